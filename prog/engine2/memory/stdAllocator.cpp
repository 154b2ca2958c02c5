#include <memory/ost_mem.h>
#include <memory/ost_memSpace.h>
#include <memory/ost_dlHeap.h>
#include <debug/ost_fatal.h>
#include "memLock.h"
#include <atomic>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// One instance per role; default_allocator and object_allocator share the first. They are
// constant-initialised, so the roles are bound before any static initialiser runs.
static constinit StdDlmallocAllocator role_allocs[5];

constinit IMemoryAllocator *default_allocator = &role_allocs[0];
constinit IMemoryAllocator *object_allocator = &role_allocs[0];
constinit IMemoryAllocator *global_allocator = &role_allocs[1];
constinit IMemoryAllocator *container_allocator = &role_allocs[2];
constinit IMemoryAllocator *string_allocator = &role_allocs[3];
constinit IMemoryAllocator *memstream_allocator = &role_allocs[4];

static bool memory_manager_inited = false;

void init_memory_manager()
{
  if (memory_manager_inited)
    return;
  memory_manager_inited = true;
  default_allocator = object_allocator = &role_allocs[0];
  global_allocator = &role_allocs[1];
  container_allocator = &role_allocs[2];
  string_allocator = &role_allocs[3];
  memstream_allocator = &role_allocs[4];
}

static struct MemoryManagerInit
{
  MemoryManagerInit() { init_memory_manager(); }
} memory_manager_init;

// Statistics record. Every update is a plain read-modify-write: exact under the statistics
// lock, and exact without it while only one thread uses the heap. The relaxed atomics only
// keep a thread that allocates outside multithreaded use from tearing a counter (it may lose
// an update then); no update pays for a locked instruction. The 32-bit counters wrap.
static std::atomic<int64_t> st_malloc_calls{0}, st_free_calls{0};
static std::atomic<int32_t> st_realloc_calls{0}, st_mem_now{0}, st_mem_max{0}, st_ptr_now{0}, st_ptr_max{0};

static inline void count_call(std::atomic<int64_t> &c)
{
  c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

static inline int32_t add_to(std::atomic<int32_t> &c, uint32_t d)
{
  int32_t v = (int32_t)((uint32_t)c.load(std::memory_order_relaxed) + d);
  c.store(v, std::memory_order_relaxed);
  return v;
}

static inline void raise_max(std::atomic<int32_t> &max, int32_t v)
{
  if (v > max.load(std::memory_order_relaxed))
    max.store(v, std::memory_order_relaxed);
}

static void count_block_in(void *p)
{
  raise_max(st_mem_max, add_to(st_mem_now, (uint32_t)mem_usable_size(p)));
  if (p)
    raise_max(st_ptr_max, add_to(st_ptr_now, 1));
}

static void count_block_out(void *p)
{
  add_to(st_mem_now, 0u - (uint32_t)mem_usable_size(p));
  if (p)
    add_to(st_ptr_now, 0u - 1u);
}

static void check_block(void *p);
// Multithreaded use and the statistics lock.
static std::atomic<int> mt_users{0};

// Constant-initialised and never destroyed: threads may still allocate during exit.
static constinit MemLock stat_lock_obj;
static MemLock &stat_lock() { return stat_lock_obj; }

#if OSTREL_HEAP_POISON
// Sanitizer builds: the unlocked heap used by two threads at once is a fault of the caller
// (it did not enter multithreaded use); say so before the heap gets corrupted.
static std::atomic<int> unlocked_users{0};
static void enter_unlocked()
{
  if (unlocked_users.fetch_add(1, std::memory_order_acquire) != 0)
  {
    fputs("heap: used by two threads at once outside multithreaded memory use\n", stderr);
    abort();
  }
}
static void leave_unlocked() { unlocked_users.fetch_sub(1, std::memory_order_release); }
#else
static void enter_unlocked() {}
static void leave_unlocked() {}
#endif

namespace
{
struct StatGuard
{
  MemLock *held = nullptr;
  StatGuard()
  {
    if (mt_users.load(std::memory_order_acquire) > 0)
    {
      held = &stat_lock();
      held->enter();
    }
    else
      enter_unlocked();
  }
  ~StatGuard()
  {
    if (held)
      held->leave();
    else
      leave_unlocked();
  }
};
} // namespace

void enter_multithreaded_memory_use()
{
  MemLock &lock = stat_lock();
  lock.enter();
  mt_users.fetch_add(1, std::memory_order_acq_rel);
  lock.leave();
}

void leave_multithreaded_memory_use()
{
  MemLock &lock = stat_lock();
  lock.enter();
  if (mt_users.load(std::memory_order_acquire) > 0)
    mt_users.fetch_sub(1, std::memory_order_acq_rel);
  lock.leave();
}

int get_multithreaded_memory_users() { return mt_users.load(std::memory_order_acquire); }

// Static mark: a small registry of objects that live in static storage.
static constexpr int MAX_STATIC_MARKS = 64;
static std::atomic<const void *> static_marks[MAX_STATIC_MARKS];
static std::atomic<int> static_mark_count{0};

bool is_static_marked(const void *p)
{
  if (!p)
    return false;
  if (p >= (const void *)role_allocs && p < (const void *)(role_allocs + 5)) // the role allocators live for good
    return true;
  if (static_mark_count.load(std::memory_order_acquire) == 0)
    return false;
  for (auto &m : static_marks)
    if (m.load(std::memory_order_relaxed) == p)
      return true;
  return false;
}

bool mark_static_object(const void *p)
{
  if (!p || is_static_marked(p))
    return p != nullptr;
  for (auto &m : static_marks)
  {
    const void *expected = nullptr;
    if (m.compare_exchange_strong(expected, p))
    {
      static_mark_count.fetch_add(1, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void unmark_static_object(const void *p)
{
  for (auto &m : static_marks)
  {
    const void *expected = p;
    if (p && m.compare_exchange_strong(expected, nullptr))
    {
      static_mark_count.fetch_sub(1, std::memory_order_release);
      return;
    }
  }
}

#if OSTREL_HEAP_POISON
// Defined (non-zero) by a program whose sanitizer runs put the engine allocators on the C library
// heap unless told otherwise: varnok, whose exit's leak check then sees the engine's blocks too.
extern "C" const int ostrel_system_heap_by_default __attribute__((weak));

// Sanitizer builds: OSTREL_SYSTEM_HEAP=1 in the environment puts the engine allocators on the C
// library heap for the whole run, where the leak checker sees every block; 0 keeps them on the
// engine heap; without it (or empty) the program's default holds.
static bool system_heap()
{
  static const bool on = [] {
    const char *v = getenv("OSTREL_SYSTEM_HEAP");
    if (v && (v[0] == '0' || v[0] == '1'))
      return v[0] == '1';
    return &ostrel_system_heap_by_default && ostrel_system_heap_by_default != 0;
  }();
  return on;
}
#else
static constexpr bool system_heap() { return false; }
#endif

size_t mem_usable_size(const void *p)
{
  if (system_heap())
    return p ? malloc_usable_size(const_cast<void *>(p)) : 0;
  // The block's header word also holds the in-use bit of the block before it, which another
  // thread's free rewrites: read it under the heap's lock in multithreaded use.
  if (p && mt_users.load(std::memory_order_acquire) > 0)
  {
    stat_lock().enter();
    size_t n = heap_usable_size(p);
    stat_lock().leave();
    return n;
  }
  return heap_usable_size(p);
}

size_t mem_array_size(size_t count, size_t elem_size)
{
  size_t bytes;
  if (__builtin_mul_overflow(count, elem_size, &bytes))
    bytes = SIZE_MAX;
  if (bytes > OST_MEM_MAX_REQUEST)
    OST_FATAL("Not enough memory to alloc %zu bytes", bytes);
  return bytes;
}

static void *heap_alloc(size_t sz)
{
  if (sz > OST_MEM_MAX_REQUEST)
    return nullptr;
  return system_heap() ? malloc(sz) : space_malloc(global_mem_space(), sz);
}

static void *heap_memalign(size_t align, size_t sz)
{
  void *p = nullptr;
  if (!system_heap())
    return space_memalign(global_mem_space(), align, sz);
  return posix_memalign(&p, align < sizeof(void *) ? sizeof(void *) : align, sz) == 0 ? p : nullptr;
}

static void *heap_realloc(void *p, size_t sz)
{
  return system_heap() ? ::realloc(p, sz) : space_realloc(global_mem_space(), p, sz);
}

// The bad-block report for a block that cannot be live, before anything reads its header.
static void check_block(void *p)
{
  if (!system_heap())
    space_check_block(global_mem_space(), p);
}

// False when the block's mapping could not be given back: it stays counted. usable receives the
// block's usable size.
static bool heap_release(void *p, size_t &usable)
{
  if (system_heap())
  {
    usable = mem_usable_size(p);
    ::free(p);
    return true;
  }
#if OSTREL_LAUNCHER
  check_block(p);
  memset(p, 0xDD, mem_usable_size(p));
#endif
  return space_free(global_mem_space(), p, &usable);
}

void mem_free(void *p)
{
  StatGuard guard;
  count_call(st_free_calls);
  if (!p)
    return;
  size_t usable;
  if (!heap_release(p, usable))
    return;
  add_to(st_mem_now, 0u - (uint32_t)usable);
  add_to(st_ptr_now, 0u - 1u);
}

char *dup_string(IMemoryAllocator *a, const char *s)
{
  if (!s)
    return nullptr;
  size_t len = strlen(s) + 1;
  char *p = (char *)a->alloc(len);
  memcpy(p, s, len);
  return p;
}

// The allocator holds no state, so a statically marked one stays usable as it is.
void StdDlmallocAllocator::destroy()
{
  if (is_static_marked(this))
    return;
  this->~StdDlmallocAllocator();
  mem_free(this);
}

size_t StdDlmallocAllocator::getSize(void *p) { return mem_usable_size(p); }

void *StdDlmallocAllocator::tryAlloc(size_t sz)
{
  StatGuard guard;
  void *p = heap_alloc(sz);
  count_block_in(p);
  count_call(st_malloc_calls);
  return p;
}

void *StdDlmallocAllocator::alloc(size_t sz)
{
  void *p = tryAlloc(sz);
  if (!p)
    OST_FATAL("Not enough memory to alloc %zu bytes", sz);
  return p;
}

void *StdDlmallocAllocator::allocAligned(size_t sz, size_t alignment, void **out)
{
  size_t align = alignment ? alignment : heap_page_size();
  void *p = nullptr;
  {
    StatGuard guard;
    if (sz <= OST_MEM_MAX_REQUEST && (align & (align - 1)) == 0)
      p = heap_memalign(align, sz);
    count_block_in(p);
    count_call(st_malloc_calls);
  }
  if (!p)
    OST_FATAL("Not enough memory to alloc %zu bytes (alignment: %zu)", sz, alignment);
  if (out)
    *out = p;
  return p;
}

// Where the heap could cut the block only by moving it (a mapped block), it stays as it is
// and nothing is counted.
void StdDlmallocAllocator::shrink(void *p, size_t sz)
{
  check_block(p);
  if (!p || mem_usable_size(p) <= sz)
    return;
  StatGuard guard;
  size_t old = mem_usable_size(p);
  if (system_heap() || !space_resize_in_place(global_mem_space(), p, sz))
    return;
  add_to(st_realloc_calls, 1);
  add_to(st_mem_now, 0u - (uint32_t)old);
  raise_max(st_mem_max, add_to(st_mem_now, (uint32_t)mem_usable_size(p)));
}

bool StdDlmallocAllocator::resizeInplace(void *p, size_t sz) { return p ? mem_usable_size(p) >= sz : sz == 0; }

void *StdDlmallocAllocator::realloc(void *p, size_t sz)
{
  void *np;
  {
    StatGuard guard;
    add_to(st_realloc_calls, 1);
    check_block(p);
    count_block_out(p);
    // A zero size still answers a block, as the heap does.
    np = sz > OST_MEM_MAX_REQUEST ? nullptr : heap_realloc(p, sz ? sz : 1);
    count_block_in(np ? np : p); // a failed resize leaves the old block in place
  }
  if (!np)
    OST_FATAL("Not enough memory in realloc(%p,%zu) call", p, sz);
  return np;
}

void StdDlmallocAllocator::free(void *p) { mem_free(p); }

void get_mem_stats(MemStats &out)
{
  StatGuard guard;
  out.mallocCalls = st_malloc_calls.load(std::memory_order_relaxed);
  out.freeCalls = st_free_calls.load(std::memory_order_relaxed);
  out.reallocCalls = st_realloc_calls.load(std::memory_order_relaxed);
  out.memNow = st_mem_now.load(std::memory_order_relaxed);
  out.memMax = st_mem_max.load(std::memory_order_relaxed);
  out.ptrNow = st_ptr_now.load(std::memory_order_relaxed);
  out.ptrMax = st_ptr_max.load(std::memory_order_relaxed);
}

// Appends one line; a line that does not fit is cut and terminated at the buffer's end.
static void stats_line(char *&next, int &left, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void stats_line(char *&next, int &left, const char *fmt, ...)
{
  if (left <= 0)
    return;
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(next, left, fmt, args);
  va_end(args);
  if (n < 0 || n >= left)
  {
    next += left - 1;
    *next = 0;
    left = 0;
    return;
  }
  next += n;
  left -= n;
}

void dump_mem_stats(int size, char *buf)
{
  if (!buf || size <= 0)
    return;
  buf[0] = 0;
  MemStats st;
  get_mem_stats(st);
  MoreCoreStats mc;
  get_more_core_stats(mc);

  char *next = buf;
  int left = size;
  stats_line(next, left, "--- Mem stats ---\n");
  stats_line(next, left, "  calls(malloc/realloc/free):  %9d/%9d/%9d\n", (int)(uint32_t)st.mallocCalls, st.reallocCalls,
    (int)(uint32_t)st.freeCalls);
  stats_line(next, left, "  memory(max/now):             %9d/%9d  (%6d/%6d K)\n", st.memMax, st.memNow, st.memMax >> 10,
    st.memNow >> 10);
  stats_line(next, left, "  pointers(max/now):           %9d/%9d\n", st.ptrMax, st.ptrNow);
  stats_line(next, left, "  commited(max/now):           %6d/%6d K\n", mc.committedMax >> 10, mc.committedNow >> 10);
}

void get_more_core_stats(MoreCoreStats &out)
{
  MoreCorePools &mc = global_more_core();
  EnterCriticalSection(&mc.lock);
  out.committedNow = (int32_t)mc.committedNow;
  out.committedMax = (int32_t)mc.committedMax;
  out.usedPools = mc.usedPools;
  LeaveCriticalSection(&mc.lock);
}
