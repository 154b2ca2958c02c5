// The run-time library's own memory space: the engine's malloc, calloc, realloc and free.
#include <memory/ost_memSpace.h>
#include <memory/ost_dlHeap.h>
#include <memory/ost_mem.h>
#include <debug/ost_fatal.h>
#include "dlHeapInternal.h"
#include "memLock.h"
#include <errno.h>
#include <new>
#include <string.h>

namespace
{
struct CrtSpace
{
  MemLock lock;
  MemSpace *space = nullptr;
  bool reported = false;
};
} // namespace

// Never destroyed: threads may still allocate during exit.
static CrtSpace &crt_space()
{
  alignas(CrtSpace) static unsigned char storage[sizeof(CrtSpace)];
  static CrtSpace *space = new (storage) CrtSpace;
  return *space;
}

// Under the space's lock: the space is made on first use.
static MemSpace *crt_heap(CrtSpace &sp)
{
  if (!sp.space)
    sp.space = create_mem_space(CRT_SPACE_INITIAL_CAPACITY);
  return sp.space;
}

// True once: the footprint went past the limit for the first time.
static bool footprint_overflow(CrtSpace &sp, size_t &footprint)
{
  footprint = sp.space ? space_footprint(sp.space) : 0;
  if (footprint <= CRT_FOOTPRINT_LIMIT || sp.reported)
    return false;
  sp.reported = true;
  return true;
}

void *crt_malloc(size_t sz)
{
  init_memory_manager();
  CrtSpace &sp = crt_space();
  sp.lock.enter();
  MemSpace *heap = crt_heap(sp);
  void *p = heap && sz <= OST_MEM_MAX_REQUEST ? space_malloc(heap, sz) : nullptr;
  size_t footprint;
  bool report = footprint_overflow(sp, footprint);
  sp.lock.leave();
  if (report)
  {
    crt_free(p); // the launcher's report is an exception: the block would be lost
    OST_FATAL("Too large footprint for CRT mempool: %zu, last alloc:(%zu)", footprint, sz);
  }
  if (!p)
    errno = ENOMEM;
  return p;
}

void *crt_calloc(size_t count, size_t sz)
{
  size_t bytes = mem_array_size(count, sz);
  void *p = crt_malloc(bytes);
  if (p)
    memset(p, 0, bytes);
  return p;
}

void *crt_realloc(void *p, size_t sz)
{
  init_memory_manager();
  CrtSpace &sp = crt_space();
  sp.lock.enter();
  MemSpace *heap = crt_heap(sp);
  void *np = heap && sz <= OST_MEM_MAX_REQUEST ? space_realloc(heap, p, sz ? sz : 1) : nullptr;
  size_t footprint;
  bool report = footprint_overflow(sp, footprint);
  sp.lock.leave();
  if (report)
    OST_FATAL("Too large footprint for CRT mempool: %zu, last realloc(%p, %zu)", footprint, p, sz);
  if (!np)
    errno = ENOMEM;
  return np;
}

void *crt_realloc_array(void *p, size_t count, size_t sz)
{
  return crt_realloc(p, mem_array_size(count, sz));
}

void crt_free(void *p)
{
  init_memory_manager();
  if (!p)
    return;
  CrtSpace &sp = crt_space();
  sp.lock.enter();
  if (!sp.space)
    dlheap::heap_abort("bad block given to the heap");
  space_check_block(sp.space, p);
#if OSTREL_LAUNCHER
  memset(p, 0xDD, heap_usable_size(p));
#endif
  space_free(sp.space, p);
  sp.lock.leave();
}

size_t crt_msize(void *p) { return heap_usable_size(p); }

size_t crt_footprint()
{
  CrtSpace &sp = crt_space();
  sp.lock.enter();
  size_t f = sp.space ? space_footprint(sp.space) : 0;
  sp.lock.leave();
  return f;
}
