#pragma once
#include <stddef.h>
#include <stdint.h>

// Memory spaces beside the main heap: the run-time library's own space and the
// fixed-size space of the sound library, plus the counters of the heap's more-core routine.

// Run-time library memory: served by one space with a footprint limit (256 MiB, the
// launcher 256 KiB), reported once. Requests whose count * size cannot be expressed answer
// null (errno ENOMEM), as the C library does.
void *crt_malloc(size_t sz);
void *crt_calloc(size_t count, size_t sz);
void *crt_realloc(void *p, size_t sz);
void *crt_realloc_array(void *p, size_t count, size_t sz); // no clearing
void crt_free(void *p);
size_t crt_msize(void *p);
size_t crt_footprint();

constexpr size_t CRT_SPACE_INITIAL_CAPACITY = 0x10000;
#if OSTREL_LAUNCHER
constexpr size_t CRT_FOOTPRINT_LIMIT = 0x40000;
#else
constexpr size_t CRT_FOOTPRINT_LIMIT = 0x10000000;
#endif

// Sound memory space: a record {space, capacity} made from object_allocator. The space maps
// its capacity at creation and never grows.
struct MemSpace;
struct SoundMemSpace
{
  MemSpace *space;
  size_t capacity;
};
constexpr size_t SOUND_MSPACE_CAPACITY = 0x2800000;

// Owned by the sound subsystem: set at its start-up, cleared at its shutdown.
extern SoundMemSpace *sound_mem_space;

SoundMemSpace *create_sound_mspace();
// Releases every mapping of the space, then frees the record unless it carries the static mark.
void destroy_sound_mspace(SoundMemSpace *rec);
// The sound library's callbacks; they use the space of sound_mem_space. Exhausted space is fatal.
void *mspace_alloc(size_t sz);
void *mspace_realloc(void *p, size_t sz);
void mspace_free(void *p);
size_t mspace_used(const SoundMemSpace *rec);

// Committed bytes of the heap's more-core routine (shown by dump_mem_stats).
struct MoreCoreStats
{
  int32_t committedNow;
  int32_t committedMax;
  int32_t usedPools;
};
void get_more_core_stats(MoreCoreStats &out);
