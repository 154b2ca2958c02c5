#include <memory/ost_memSpace.h>
#include <memory/ost_mem.h>
#include <debug/ost_fatal.h>
#include "memLock.h"
#include <errno.h>
#include <malloc.h>
#include <new>
#include <stdlib.h>
#include <string.h>

// The run-time library's space, over the C heap. Its footprint grows like a heap's: from the
// initial capacity, in 64 KiB steps, to the highest amount in use; it never shrinks.
namespace
{
struct CrtSpace
{
  MemLock lock;
  size_t inUse = 0;
  size_t footprint = CRT_SPACE_INITIAL_CAPACITY;
  bool reported = false;
};
} // namespace

static constexpr size_t CRT_GRANULARITY = 0x10000;

static CrtSpace &crt_space()
{
  alignas(CrtSpace) static unsigned char storage[sizeof(CrtSpace)];
  static CrtSpace *space = new (storage) CrtSpace;
  return *space;
}

static size_t usable(void *p) { return p ? malloc_usable_size(p) : 0; }

static bool grow_footprint(CrtSpace &sp)
{
  if (sp.inUse > sp.footprint)
    sp.footprint = (sp.inUse + CRT_GRANULARITY - 1) & ~(CRT_GRANULARITY - 1);
  if (sp.footprint <= CRT_FOOTPRINT_LIMIT || sp.reported)
    return false;
  sp.reported = true;
  return true;
}

void *crt_malloc(size_t sz)
{
  init_memory_manager();
  CrtSpace &sp = crt_space();
  sp.lock.enter();
  void *p = sz > OST_MEM_MAX_REQUEST ? nullptr : malloc(sz);
  sp.inUse += usable(p);
  bool report = grow_footprint(sp);
  size_t footprint = sp.footprint;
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
  size_t old = usable(p);
  void *np = sz > OST_MEM_MAX_REQUEST ? nullptr : realloc(p, sz ? sz : 1);
  if (np)
    sp.inUse = sp.inUse - old + usable(np);
  bool report = grow_footprint(sp);
  size_t footprint = sp.footprint;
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
  sp.inUse -= usable(p);
#if OSTREL_LAUNCHER
  memset(p, 0xDD, usable(p));
#endif
  free(p);
  sp.lock.leave();
}

size_t crt_msize(void *p) { return usable(p); }

size_t crt_footprint()
{
  CrtSpace &sp = crt_space();
  sp.lock.enter();
  size_t f = sp.footprint;
  sp.lock.leave();
  return f;
}
