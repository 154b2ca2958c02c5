// The more-core routine: feeds the global space from large reserved pools committed in 64 KiB steps.
#include <memory/ost_dlHeap.h>
#include <debug/ost_fatal.h>
#include "heapPoison.h"
#include <new>

#if OSTREL_HEAP_POISON
#include <atomic>

// Sanitizer builds: fresh reservations are placed one after another in the root window, which is
// registered with the leak checker once. Addresses are never reused; a taken one is skipped.
static LPVOID window_alloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect)
{
  // Only address-free reservations no larger than a quarter of the window are placed in it; fixed
  // addresses, plain commits and big reservations go straight to VirtualAlloc.
  if (address || !(allocation_type & MEM_RESERVE) || size > HEAP_ROOT_WINDOW_SIZE / 4)
    return VirtualAlloc(address, size, allocation_type, protect);
  static std::atomic<uintptr_t> next{HEAP_ROOT_WINDOW_BASE};
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true))
    __lsan_register_root_region((void *)HEAP_ROOT_WINDOW_BASE, HEAP_ROOT_WINDOW_SIZE);
  // Reservations of 2 MiB or more align to 2 MiB, others to 64 KiB; the claimed span rounds up to
  // 64 KiB, so a 0x12345-byte request claims 0x20000 bytes.
  const uintptr_t align = size >= (2u << 20) ? (2u << 20) : 0x10000;
  const uintptr_t span = (size + 0xFFFF) & ~(uintptr_t)0xFFFF;
  for (int tries = 0; tries < 16; tries++)
  {
    uintptr_t at = next.load(), start;
    // The compare-exchange claims [start, start + span) by moving the cursor past it; on a race,
    // at is reloaded and start recomputed.
    do
      start = (at + align - 1) & ~(align - 1);
    while (!next.compare_exchange_weak(at, start + span));
    // The cursor has already moved past the window's end, so this and every later call stops here
    // and falls back.
    if (start + span > HEAP_ROOT_WINDOW_BASE + HEAP_ROOT_WINDOW_SIZE)
      break;
    // The address is fixed, so MEM_TOP_DOWN is dropped. If something else already holds the
    // address, the slot is lost and the next one is tried, at most 16 in all.
    if (LPVOID p = VirtualAlloc((LPVOID)start, size, allocation_type & ~MEM_TOP_DOWN, protect))
      return p;
  }
  return VirtualAlloc(nullptr, size, allocation_type, protect);
}
const HeapVirtualMemory win32_virtual_memory = {window_alloc, VirtualFree, VirtualQuery};
#else
const HeapVirtualMemory win32_virtual_memory = {VirtualAlloc, VirtualFree, VirtualQuery};
#endif

// The first reservation is halved on failure, and failing at this size or below is fatal; e.g. 8
// MiB tries 8, 4 and 2 MiB before stopping.
static constexpr size_t FIRST_POOL_LAST_TRY = 0x200000;
static constexpr size_t POOL_SIZE_STEP = 0x100000;

MoreCorePools::MoreCorePools(const HeapVirtualMemory *v) : vm(v) { InitializeCriticalSection(&lock); }

MoreCorePools::~MoreCorePools() { DeleteCriticalSection(&lock); }

// Never destroyed: static destructors may still free into the heap at exit.
MoreCorePools &global_more_core()
{
  // Placement new into static bytes means no destructor is ever registered for the object; it is
  // built once, on the first call.
  alignas(MoreCorePools) static unsigned char storage[sizeof(MoreCorePools)];
  static MoreCorePools *mc = new (storage) MoreCorePools(&win32_virtual_memory);
  return *mc;
}

namespace
{
struct PoolLock
{
  CRITICAL_SECTION &cs;
  explicit PoolLock(CRITICAL_SECTION &c) : cs(c) { EnterCriticalSection(&cs); }
  ~PoolLock() { LeaveCriticalSection(&cs); }
};
} // namespace

static void reserve_first_pool(MoreCorePools &mc)
{
  void *p;
  while (!(p = mc.vm->alloc(nullptr, mc.firstPoolSize, MEM_RESERVE, PAGE_READWRITE)))
  {
    if (mc.firstPoolSize <= FIRST_POOL_LAST_TRY)
      OST_FATAL_NO_SHUTDOWN("assert");
    mc.firstPoolSize /= 2;
  }
  heap_reserved(p, mc.firstPoolSize);
  mc.base[0] = mc.top[0] = (char *)p;
  mc.left[0] = mc.firstPoolSize;
  mc.committedNow = 0;
  mc.brk = (char *)p;
  mc.usedPools = 1;
}

static bool commit_at(MoreCorePools &mc, int i, size_t count)
{
  return mc.vm->alloc(mc.top[i], count, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

static void *grow(MoreCorePools &mc, size_t count)
{
  count = (count + MORECORE_COMMIT_STEP - 1) & ~(MORECORE_COMMIT_STEP - 1);
  int used = -1;
  // Newest pools are tried first. A pool needs strictly more bytes left than count, and a failed
  // commit just moves on to the next older pool.
  for (int i = mc.usedPools - 1; i >= 0 && used < 0; i--)
    if (mc.left[i] > count && commit_at(mc, i, count))
      used = i;
  if (used < 0 && mc.usedPools < MORECORE_MAX_POOLS)
  {
    size_t req = count > MORECORE_NEXT_POOL_SIZE ? count : MORECORE_NEXT_POOL_SIZE;
    void *p;
    // On failure the request drops by POOL_SIZE_STEP while it is more than that above count, else
    // to count itself; once a count-sized reservation fails, the loop ends with p null.
    while (!(p = mc.vm->alloc(nullptr, req, MEM_RESERVE, PAGE_READWRITE)) && req > count)
      req = req - count > POOL_SIZE_STEP ? req - POOL_SIZE_STEP : count;
    if (!p)
      OST_FATAL_NO_SHUTDOWN(
        "cannot map another %zu bytes\ntotal commited by now: %zu\nusedPools=%d first_pool_sz=%zu next_pool_sz=%zu",
        req, size_t(mc.committedNow), mc.usedPools, size_t(mc.firstPoolSize), size_t(MORECORE_NEXT_POOL_SIZE));
    heap_reserved(p, req);
    int i = mc.usedPools++;
    mc.base[i] = mc.top[i] = (char *)p;
    mc.left[i] = req;
    if (commit_at(mc, i, count))
      used = i;
  }
  if (used < 0)
    OST_FATAL_NO_SHUTDOWN(
      "cannot allocate %zu bytes\ntotal commited by now: %zu\nusedPools=%d first_pool_sz=%zu next_pool_sz=%zu",
      count, size_t(mc.committedNow), mc.usedPools, size_t(mc.firstPoolSize), size_t(MORECORE_NEXT_POOL_SIZE));

  char *answer = mc.top[used];
  heap_poison(answer, count);
  mc.top[used] += count;
  mc.brk = mc.top[used];
  mc.left[used] -= count;
  mc.committedNow += count;
  if (mc.committedNow > mc.committedMax)
    mc.committedMax = mc.committedNow;
  return answer;
}

// Gives pool i back to the system; answers its committed bytes.
static size_t release_pool(MoreCorePools &mc, int i)
{
  size_t committed = mc.top[i] - mc.base[i];
  heap_unpoison(mc.base[i], committed);
  heap_releasing(mc.base[i], committed + mc.left[i]);
  mc.vm->free(mc.base[i], 0, MEM_RELEASE);
  return committed;
}

// Walks pools newest first and removes the count bytes that end at brk. brk is cleared so that
// only a partly cut pool sets it; otherwise the last remaining pool's top is used.
static void trim(MoreCorePools &mc, size_t count)
{
  char *oldEnd = mc.brk;
  char *newEnd = mc.brk - count;
  mc.brk = nullptr;
  const uintptr_t page = (uintptr_t)heap_page_size();
  for (int i = mc.usedPools - 1; i >= 0; i--)
  {
    if (!(mc.base[i] < oldEnd && mc.top[i] > newEnd))
      continue;
    // Pool cut in the middle: with 4 KiB pages, newEnd at base + 0x1800 and top at base + 0x10000,
    // pages from base + 0x2000 are decommitted. left and committedNow still change by the full
    // 0xE800.
    if (newEnd > mc.base[i])
    {
      size_t cut = mc.top[i] - newEnd;
      // A partly used page stays committed.
      char *from = (char *)(((uintptr_t)newEnd + page - 1) & ~(page - 1));
      if (from < mc.top[i])
      {
        heap_unpoison(from, mc.top[i] - from);
        mc.vm->free(from, mc.top[i] - from, MEM_DECOMMIT);
      }
      mc.left[i] += cut;
      mc.committedNow -= cut;
      mc.top[i] = newEnd;
      mc.brk = newEnd;
    }
    else if (mc.top[i] <= oldEnd)
    {
      mc.committedNow -= release_pool(mc, i);
      for (int j = i; j + 1 < mc.usedPools; j++)
      {
        mc.base[j] = mc.base[j + 1];
        mc.top[j] = mc.top[j + 1];
        mc.left[j] = mc.left[j + 1];
      }
      mc.usedPools--;
    }
  }
  if (!mc.brk && mc.usedPools)
    mc.brk = mc.top[mc.usedPools - 1];
}

// A positive count grows and answers the new memory's start, a negative one trims, and zero
// answers brk; the first pool is reserved on first use.
void *more_core(MoreCorePools &mc, intptr_t count)
{
  PoolLock guard(mc.lock);
  if (mc.usedPools == 0)
    reserve_first_pool(mc);
  if (count > 0)
    return grow(mc, (size_t)count);
  if (count < 0)
    trim(mc, (size_t)-count);
  return mc.brk;
}

void release_more_core(MoreCorePools &mc)
{
  PoolLock guard(mc.lock);
  for (int i = 0; i < mc.usedPools; i++)
    release_pool(mc, i);
  mc.usedPools = 0;
  mc.committedNow = 0;
  mc.brk = nullptr;
}
