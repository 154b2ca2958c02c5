// The sound library's fixed-size memory space and its memory callbacks.
#include <memory/ost_memSpace.h>
#include <memory/ost_dlHeap.h>
#include <memory/ost_mem.h>
#include <debug/ost_fatal.h>

// While this is null, mspace_alloc and mspace_realloc stop the program and mspace_free does
// nothing.
SoundMemSpace *sound_mem_space = nullptr;

static MemSpace *sound_space() { return sound_mem_space ? sound_mem_space->space : nullptr; }

SoundMemSpace *create_sound_mspace()
{
  SoundMemSpace *rec = (SoundMemSpace *)object_allocator->alloc(sizeof(SoundMemSpace));
  rec->capacity = SOUND_MSPACE_CAPACITY;
  // The space is fixed in size and cannot grow past the capacity; if the mapping fails, space is
  // null and every later allocation is fatal.
  rec->space = create_mem_space(rec->capacity, true);
  return rec;
}

void destroy_sound_mspace(SoundMemSpace *rec)
{
  if (!rec)
    return;
  if (rec->space)
  {
    destroy_mem_space(rec->space);
    rec->space = nullptr;
  }
  // A statically marked record is not freed.
  if (!is_static_marked(rec))
    mem_free(rec);
}

void *mspace_alloc(size_t sz)
{
  MemSpace *ms = sound_space();
  void *p = ms ? space_malloc(ms, sz) : nullptr;
  // Never returns null: running out of space ends the program.
  if (!p)
    OST_FATAL("Not enough memory to alloc %zu bytes", sz);
  return p;
}

void *mspace_realloc(void *p, size_t sz)
{
  MemSpace *ms = sound_space();
  void *np = ms ? space_realloc(ms, p, sz) : nullptr;
  if (!np)
    OST_FATAL("Not enough memory to realloc %zu bytes", sz);
  return np;
}

void mspace_free(void *p)
{
  if (MemSpace *ms = sound_space())
    space_free(ms, p);
}

size_t mspace_used(const SoundMemSpace *rec) { return rec && rec->space ? space_used(rec->space) : 0; }
