#pragma once
#include <stddef.h>
#include <stdint.h>
#include <win32/ost_win32_memory.h>
#include <win32/ost_win32_thread.h>

// The engine heap: Doug Lea's malloc 2.8.3 algorithm with its memory spaces. No space locks
// itself; the allocator layer (statistics lock, run-time library space lock) does that.
// Block layout: a size word in front of every block, bit 0 "previous in use", bit 1 "in use",
// bits 3 and up the block size; a directly mapped block has bit 0 clear and bit 0 of the word
// in front of the size word set. Usable size: block size minus one word (two when mapped).
//
// Every space takes its memory through a virtual-memory layer of the Win32 shape, so tests can
// put a fake one under a space of their own. In sanitizer builds free blocks and headers are
// poisoned and the mappings are leak-checker roots.

struct HeapVirtualMemory
{
  LPVOID (*alloc)(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect);
  BOOL (*free)(LPVOID address, SIZE_T size, DWORD free_type);
  SIZE_T (*query)(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);
};

// The system's own layer (the Win32 stand-in).
extern const HeapVirtualMemory win32_virtual_memory;

constexpr uint32_t HEAP_SPACE_MAGIC = 0x58585858;
constexpr size_t HEAP_MMAP_THRESHOLD = 0x400000;
constexpr size_t HEAP_TRIM_THRESHOLD = 0x200000;

// Pool table of the more-core routine, which feeds the global space from large reserved
// address ranges committed in 64 KiB steps.
constexpr int MORECORE_MAX_POOLS = 64;
constexpr size_t MORECORE_FIRST_POOL_SIZE = 0x20000000;
constexpr size_t MORECORE_NEXT_POOL_SIZE = 0x8000000;
constexpr size_t MORECORE_COMMIT_STEP = 0x10000;

struct MoreCorePools
{
  char *base[MORECORE_MAX_POOLS] = {};
  char *top[MORECORE_MAX_POOLS] = {};
  size_t left[MORECORE_MAX_POOLS] = {};
  int usedPools = 0;
  size_t firstPoolSize = MORECORE_FIRST_POOL_SIZE;
  size_t committedNow = 0, committedMax = 0;
  char *brk = nullptr;
  const HeapVirtualMemory *vm;
  CRITICAL_SECTION lock;

  explicit MoreCorePools(const HeapVirtualMemory *v);
  ~MoreCorePools();
  MoreCorePools(const MoreCorePools &) = delete;
  MoreCorePools &operator=(const MoreCorePools &) = delete;
};

// The routine: grows (count > 0), trims (count < 0) or reports the break (count 0), like sbrk.
// Exhausted address space is fatal (without shutdown hooks).
void *more_core(MoreCorePools &mc, intptr_t count);
// Releases every pool of a table of the caller's (the spaces it fed are gone with them).
void release_more_core(MoreCorePools &mc);
// The process-wide table behind the global space.
MoreCorePools &global_more_core();

struct MemSpace;

// The global space (created on first use, fed by global_more_core()).
MemSpace *global_mem_space();
// A contiguous space fed by a pool table of the caller's; directly mapped blocks go through vm.
MemSpace *create_more_core_space(MoreCorePools &mc, const HeapVirtualMemory *vm);
void destroy_more_core_space(MemSpace *ms); // forgets the space; its pools stay with mc

// A user space (mspace): its first segment maps capacity plus its own header at once; it grows
// by further mappings unless it is of fixed size. Null when the first mapping fails.
MemSpace *create_mem_space(size_t capacity, bool fixed_size = false, const HeapVirtualMemory *vm = &win32_virtual_memory);
// Releases every mapping of the space; answers the bytes released.
size_t destroy_mem_space(MemSpace *ms);

void *space_malloc(MemSpace *ms, size_t bytes);
// False when the block's own mapping could not be given back (reported on stderr; the block stays
// the caller's). A block the heap does not hold, a mapped one freed already among them, ends in the
// heap's "bad block given to the heap" report.
// usable_out (optional) receives the block's usable size (0 for null).
bool space_free(MemSpace *ms, void *p, size_t *usable_out = nullptr);
// The bad-block report for a pointer that cannot be a live block of the space, decided without
// reading its header: a directly mapped block (it starts on the granularity) that is no longer mapped.
void space_check_block(MemSpace *ms, const void *p);
// A null block is allocated; null when the space cannot serve (the block is kept then).
void *space_realloc(MemSpace *ms, void *p, size_t bytes);
// Resizes without moving; false (nothing changed) where the heap would have to move the block.
bool space_resize_in_place(MemSpace *ms, void *p, size_t bytes);
void *space_memalign(MemSpace *ms, size_t alignment, size_t bytes);
bool space_trim(MemSpace *ms, size_t pad);
size_t space_footprint(const MemSpace *ms);
// Bytes of the footprint not free (block headers and the space's own record included).
size_t space_used(const MemSpace *ms);
size_t space_max_footprint(const MemSpace *ms);

// Usable size of a block from its header (0 for null or a block not in use).
size_t heap_usable_size(const void *p);

// The heap's page size and allocation granularity (powers of two, else the program aborts).
size_t heap_page_size();
size_t heap_granularity();
