#include "kernelObjects.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KEPT_POISON(p, n) __asan_poison_memory_region((p), (n))
#define KEPT_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define KEPT_POISON(p, n) ((void)(p), (void)(n))
#define KEPT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using namespace win32;

namespace
{

const uintptr_t GRANULARITY = 0x10000;

// The bookkeeping takes its memory from the C library: the engine heap, which may serve the
// program's operator new, calls in here while it grows.
template <class T>
struct SysAlloc
{
  using value_type = T;
  SysAlloc() = default;
  template <class U>
  SysAlloc(const SysAlloc<U> &) {}
  T *allocate(size_t n)
  {
    if (void *p = malloc(n * sizeof(T)))
      return (T *)p;
    abort();
  }
  void deallocate(T *p, size_t) { free(p); }
  template <class U>
  bool operator==(const SysAlloc<U> &) const { return true; }
};

// One reservation: its pages' states, 0 for reserved and otherwise the PAGE_*
// protection of a committed page; kept marks decommitted pages still resident (see decommit).
struct Reservation
{
  size_t size = 0;
  DWORD allocationProtect = 0;
  std::vector<uint8_t, SysAlloc<uint8_t>> pages;
  std::vector<bool, SysAlloc<bool>> kept;
};

// Decommitted ranges whose pages were kept, oldest first (pages committed since are skipped).
struct KeptRange
{
  uintptr_t reservation;
  size_t first, count;
};

// At most this much decommitted memory stays resident, in at most this many ranges.
constexpr size_t KEEP_LIMIT = 16u << 20;
constexpr size_t KEEP_RANGES = 16;

struct VirtualMemory
{
  std::mutex m;
  std::map<uintptr_t, Reservation, std::less<uintptr_t>, SysAlloc<std::pair<const uintptr_t, Reservation>>> reservations;
  std::deque<KeptRange, SysAlloc<KeptRange>> keptRanges;
  size_t keptPages = 0;
};

// Never destroyed: the heap may still map and release during exit.
VirtualMemory &vm()
{
  alignas(VirtualMemory) static unsigned char storage[sizeof(VirtualMemory)];
  static VirtualMemory *v = new (storage) VirtualMemory;
  return *v;
}

size_t page_size()
{
  static const size_t size = (size_t)sysconf(_SC_PAGESIZE);
  return size;
}

bool protection_from(DWORD protect, int &prot)
{
  switch (protect)
  {
    case PAGE_NOACCESS: prot = PROT_NONE; return true;
    case PAGE_READONLY: prot = PROT_READ; return true;
    case PAGE_READWRITE: prot = PROT_READ | PROT_WRITE; return true;
    case PAGE_EXECUTE: prot = PROT_EXEC; return true;
    case PAGE_EXECUTE_READ: prot = PROT_READ | PROT_EXEC; return true;
    case PAGE_EXECUTE_READWRITE: prot = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
    default: return false;
  }
}

// The reservation holding [addr, addr + size); null when the range is not inside one.
std::pair<const uintptr_t, Reservation> *find_reservation(uintptr_t addr, size_t size)
{
  auto &r = vm().reservations;
  auto it = r.upper_bound(addr);
  if (it == r.begin())
    return nullptr;
  --it;
  if (addr < it->first || addr - it->first >= it->second.size || size > it->second.size - (addr - it->first))
    return nullptr;
  return &*it;
}

// Enters a reservation of size bytes at base whose pages all have the given state (0: reserved).
void *record_reservation(void *base, size_t size, DWORD protect, uint8_t page_state)
{
  Reservation r;
  r.size = size;
  r.allocationProtect = protect;
  r.pages.assign(size / page_size(), page_state);
  r.kept.assign(size / page_size(), false);
  vm().reservations[(uintptr_t)base] = std::move(r);
  return base;
}

// align: of a reservation at no fixed address (a multiple of the granularity).
void *reserve(uintptr_t want, size_t size, DWORD protect, uintptr_t align = GRANULARITY)
{
  void *base;
  if (want)
  {
    base = mmap((void *)want, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (base == MAP_FAILED)
      return nullptr;
    if ((uintptr_t)base != want)
    {
      munmap(base, size);
      errno = EEXIST;
      return nullptr;
    }
  }
  else
  {
    size_t span = size + align;
    void *p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
      return nullptr;
    uintptr_t start = ((uintptr_t)p + align - 1) & ~(align - 1);
    if (start > (uintptr_t)p)
      munmap(p, start - (uintptr_t)p);
    uintptr_t end = start + size, spanEnd = (uintptr_t)p + span;
    if (spanEnd > end)
      munmap((void *)end, spanEnd - end);
    base = (void *)start;
  }
  return record_reservation(base, size, protect, 0);
}

constexpr size_t HUGE_COMMIT = 2u << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Calls f(first, count) for each run of kept pages in [first, first + count), unmarking them (and
// lifting the sanitizer's poison from them).
template <class F>
void take_kept(uintptr_t base, Reservation &r, size_t first, size_t count, F f)
{
  for (size_t i = first; i < first + count;)
  {
    if (!r.kept[i])
    {
      i++;
      continue;
    }
    size_t j = i;
    while (j < first + count && r.kept[j])
      r.kept[j++] = false;
    vm().keptPages -= j - i;
    KEPT_UNPOISON((void *)(base + i * page_size()), (j - i) * page_size());
    f(i, j - i);
    i = j;
  }
}

void drop_pages(uintptr_t at, size_t size)
{
  madvise((void *)at, size, MADV_DONTNEED);
  mprotect((void *)at, size, PROT_NONE);
}

// Gives the pages of the oldest kept range back to the system.
void drop_oldest_kept()
{
  VirtualMemory &v = vm();
  KeptRange k = v.keptRanges.front();
  v.keptRanges.pop_front();
  auto it = v.reservations.find(k.reservation);
  if (it == v.reservations.end())
    return;
  take_kept(k.reservation, it->second, k.first, k.count,
    [&](size_t i, size_t n) { drop_pages(k.reservation + i * page_size(), n * page_size()); });
}

bool commit(std::pair<const uintptr_t, Reservation> &res, uintptr_t start, size_t size, DWORD protect, int prot)
{
  const size_t page = page_size();
  size_t first = (start - res.first) / page, count = size / page;
  // Committed pages read as zeros: kept pages (still resident and writable) are cleared, or given
  // back where the new protection does not allow writing.
  take_kept(res.first, res.second, first, count, [&](size_t i, size_t n) {
    if (prot & PROT_WRITE)
      memset((void *)(res.first + i * page), 0, n * page);
    else
      drop_pages(res.first + i * page, n * page);
  });
  if (mprotect((void *)start, size, prot) != 0)
    return false;
  // Large commits take huge pages where the system offers them and are filled in at once: a fresh
  // 4 KB page costs a fault each (dear on a virtual machine), which dominates filling a big block
  // (5 MiB: about 13 ms faulted page by page here, 2 ms filled in at once on huge pages). The heap
  // commits such ranges for blocks it hands out at once.
  if (size >= HUGE_COMMIT)
  {
    madvise((void *)start, size, MADV_HUGEPAGE);
    if (prot & PROT_WRITE)
      madvise((void *)start, size, MADV_POPULATE_WRITE); // older systems refuse it: faults as before
  }
  for (size_t i = 0; i < count; i++)
    res.second.pages[first + i] = (uint8_t)protect;
  return true;
}

// A decommitted range of read-write pages up to KEEP_LIMIT keeps its pages resident and mapped
// (the oldest kept ranges go back first): a range decommitted and committed again, as the heap's
// top is when it is trimmed and grows again, then costs neither fresh page faults nor page-table
// changes, which are dear on a virtual machine. Committing again clears them. Other ranges go back
// at once. Kept pages stay mapped: a stray access to them is reported only in sanitizer builds, where
// they are poisoned until committed again or given back.
void decommit(std::pair<const uintptr_t, Reservation> &res, uintptr_t start, size_t size)
{
  VirtualMemory &v = vm();
  Reservation &r = res.second;
  const size_t page = page_size();
  size_t first = (start - res.first) / page, count = size / page;
  bool keep = size <= KEEP_LIMIT;
  size_t fresh = 0;
  for (size_t i = first; i < first + count && keep; i++)
    if (r.pages[i])
    {
      keep = r.pages[i] == PAGE_READWRITE;
      fresh++;
    }
  if (keep && fresh)
  {
    while (!v.keptRanges.empty() && (v.keptRanges.size() >= KEEP_RANGES || (v.keptPages + fresh) * page > KEEP_LIMIT))
      drop_oldest_kept();
    for (size_t i = first; i < first + count; i++)
      if (r.pages[i])
      {
        r.kept[i] = true;
        r.pages[i] = 0;
        KEPT_POISON((void *)(res.first + i * page), page);
      }
    v.keptPages += fresh;
    v.keptRanges.push_back({res.first, first, count});
    return;
  }
  take_kept(res.first, r, first, count, [](size_t, size_t) {});
  drop_pages(start, size);
  for (size_t i = 0; i < count; i++)
    r.pages[first + i] = 0;
}

} // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect)
{
  const DWORD known = MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN;
  int prot;
  if (size == 0 || (allocation_type & ~known) || !(allocation_type & (MEM_COMMIT | MEM_RESERVE)) ||
      !protection_from(protect, prot) || size > ((size_t)1 << 46))
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t page = page_size();
  std::lock_guard<std::mutex> lk(vm().m);
  uintptr_t addr = (uintptr_t)address;
  if ((allocation_type & MEM_RESERVE) || !address)
  {
    uintptr_t base = addr & ~(GRANULARITY - 1);
    size_t span = ((addr + size + page - 1) & ~(page - 1)) - base;
    if (!addr)
      span = (size + page - 1) & ~(page - 1);
    // Reserved and committed at once (the heap's large blocks): on huge-page bounds.
    bool whole = !addr && (allocation_type & MEM_COMMIT) && span >= HUGE_COMMIT;
    void *p = reserve(base, span, protect, whole ? HUGE_COMMIT : GRANULARITY);
    if (!p)
    {
      SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    if (allocation_type & MEM_COMMIT)
    {
      auto *res = find_reservation((uintptr_t)p, span);
      if (!commit(*res, (uintptr_t)p, span, protect, prot))
      {
        munmap(p, span);
        vm().reservations.erase((uintptr_t)p);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
    }
    return p;
  }
  uintptr_t start = addr & ~(page - 1);
  uintptr_t end = (addr + size + page - 1) & ~(page - 1);
  auto *res = find_reservation(start, end - start);
  if (!res)
  {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (!commit(*res, start, end - start, protect, prot))
  {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return (LPVOID)start;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type)
{
  std::lock_guard<std::mutex> lk(vm().m);
  uintptr_t addr = (uintptr_t)address;
  if (free_type == MEM_RELEASE)
  {
    auto it = vm().reservations.find(addr);
    if (size != 0 || it == vm().reservations.end())
    {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    take_kept(it->first, it->second, 0, it->second.pages.size(), [](size_t, size_t) {});
    std::erase_if(vm().keptRanges, [&](const KeptRange &k) { return k.reservation == addr; });
    munmap(address, it->second.size); // gone at once: a stale pointer into it faults
    vm().reservations.erase(it);
    return TRUE;
  }
  if (free_type == MEM_DECOMMIT)
  {
    const size_t page = page_size();
    uintptr_t start = addr & ~(page - 1), end;
    if (size == 0)
    {
      auto it = vm().reservations.find(addr);
      if (it == vm().reservations.end())
      {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      end = addr + it->second.size;
    }
    else
      end = (addr + size + page - 1) & ~(page - 1);
    auto *res = find_reservation(start, end - start);
    if (!res)
    {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    decommit(*res, start, end - start);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD new_protect, PDWORD old_protect)
{
  int prot;
  if (!protection_from(new_protect, prot) || size == 0)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t page = page_size();
  std::lock_guard<std::mutex> lk(vm().m);
  uintptr_t start = (uintptr_t)address & ~(page - 1);
  uintptr_t end = ((uintptr_t)address + size + page - 1) & ~(page - 1);
  auto *res = find_reservation(start, end - start);
  if (!res)
  {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  size_t first = (start - res->first) / page, count = (end - start) / page;
  for (size_t i = 0; i < count; i++)
    if (res->second.pages[first + i] == 0)
    {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
  if (old_protect)
    *old_protect = res->second.pages[first];
  commit(*res, start, end - start, new_protect, prot);
  return TRUE;
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length)
{
  if (!info || length < sizeof(MEMORY_BASIC_INFORMATION))
  {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const size_t page = page_size();
  uintptr_t start = (uintptr_t)address & ~(page - 1);
  std::lock_guard<std::mutex> lk(vm().m);
  auto *res = find_reservation(start, 1);
  if (!res)
  {
    unsigned char vec;
    bool mapped = mincore((void *)start, page, &vec) == 0 || errno != ENOMEM;
    info->BaseAddress = (PVOID)start;
    info->AllocationBase = mapped ? (PVOID)start : nullptr;
    info->AllocationProtect = mapped ? PAGE_READWRITE : 0;
    info->RegionSize = page;
    info->State = mapped ? MEM_COMMIT : MEM_FREE;
    info->Protect = mapped ? PAGE_READWRITE : PAGE_NOACCESS;
    info->Type = mapped ? MEM_PRIVATE : 0;
    return sizeof(MEMORY_BASIC_INFORMATION);
  }
  const auto &pages = res->second.pages;
  size_t first = (start - res->first) / page, last = first;
  while (last + 1 < pages.size() && pages[last + 1] == pages[first])
    last++;
  info->BaseAddress = (PVOID)start;
  info->AllocationBase = (PVOID)res->first;
  info->AllocationProtect = res->second.allocationProtect;
  info->RegionSize = (last + 1 - first) * page;
  info->State = pages[first] ? MEM_COMMIT : MEM_RESERVE;
  info->Protect = pages[first];
  info->Type = MEM_PRIVATE;
  return sizeof(MEMORY_BASIC_INFORMATION);
}

void GetSystemInfo(LPSYSTEM_INFO info)
{
  *info = SYSTEM_INFO();
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = (DWORD)page_size();
  info->lpMinimumApplicationAddress = (LPVOID)GRANULARITY;
  info->lpMaximumApplicationAddress = (LPVOID)(uintptr_t)0x7FFFFFFEFFFFull;
  DWORD_PTR processMask = 0, systemMask = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask);
  info->dwActiveProcessorMask = systemMask;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = n > 0 ? (DWORD)n : 1;
  info->dwProcessorType = 8664;
  info->dwAllocationGranularity = (DWORD)GRANULARITY;
  info->wProcessorLevel = 6;
}
