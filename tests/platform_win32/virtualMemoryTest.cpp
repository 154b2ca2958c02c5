/*
 * Tests VirtualAlloc, VirtualFree and VirtualQuery in the ways a heap uses them. Regions are
 * reserved, committed in 64 KiB steps, decommitted and released, and recommitted pages read as
 * zeros. Decommitted pages may be kept resident up to a bound, large mappings are aligned to huge
 * pages, and reserved or released memory faults when touched. The helpers query, all_zero,
 * resident_pages and mapped read the layer's view of a range and the kernel's view (through
 * mincore), so the tests can check the two against each other.
 */
#include <win32/ost_win32.h>

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <vector>

namespace
{

MEMORY_BASIC_INFORMATION query(const void *p)
{
  MEMORY_BASIC_INFORMATION mbi;
  // Filling the structure with 0xCC first means a field the call fails to set cannot match an
  // expected value by chance.
  memset(&mbi, 0xCC, sizeof(mbi));
  EXPECT_EQ(VirtualQuery(p, &mbi, sizeof(mbi)), sizeof(mbi));
  return mbi;
}

bool all_zero(const char *p, size_t n)
{
  for (size_t i = 0; i < n; i++)
    if (p[i])
      return false;
  return true;
}

} // namespace

TEST(VirtualMemory, SystemInfoGivesPageSizeAndA64KiBGranularity)
{
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(si.dwAllocationGranularity, 0x10000u);
  // The page size must be at least 4096 and a power of two. x & (x - 1) is zero only for powers of
  // two.
  EXPECT_TRUE(si.dwPageSize >= 4096 && (si.dwPageSize & (si.dwPageSize - 1)) == 0);
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
  EXPECT_NE(si.dwActiveProcessorMask, 0u);
}

TEST(VirtualMemory, ReserveCommitDecommitReleaseAsTheHeapUsesThem)
{
  // 8 MiB is reserved and committed in 64 KiB steps, matching the allocation granularity checked
  // above.
  const size_t pool = 8 << 20, step = 0x10000;
  char *base = (char *)VirtualAlloc(nullptr, pool, MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ((uintptr_t)base % 0x10000, 0u);

  MEMORY_BASIC_INFORMATION mbi = query(base);
  EXPECT_EQ(mbi.BaseAddress, base);
  EXPECT_EQ(mbi.AllocationBase, base);
  EXPECT_EQ(mbi.State, (DWORD)MEM_RESERVE);
  EXPECT_EQ(mbi.RegionSize, pool);

  // Commit 64 KiB steps at the top, as the heap grows.
  for (int i = 0; i < 3; i++)
  {
    char *at = base + i * step;
    ASSERT_EQ(VirtualAlloc(at, step, MEM_COMMIT, PAGE_READWRITE), at);
    EXPECT_TRUE(all_zero(at, step));
    memset(at, 0x5A, step);
  }
  // A query inside the second step reports a region that starts at that step and covers both
  // same-state committed steps that follow, steps 1 and 2, so it is 2 * step long.
  mbi = query(base + step + 100);
  EXPECT_EQ(mbi.BaseAddress, base + step);
  EXPECT_EQ(mbi.AllocationBase, base);
  EXPECT_EQ(mbi.State, (DWORD)MEM_COMMIT);
  EXPECT_EQ(mbi.Protect, (DWORD)PAGE_READWRITE);
  EXPECT_EQ(mbi.RegionSize, 2 * step);
  // The uncommitted remainder is one reserved region of pool - 3 * step bytes.
  mbi = query(base + 3 * step);
  EXPECT_EQ(mbi.State, (DWORD)MEM_RESERVE);
  EXPECT_EQ(mbi.RegionSize, pool - 3 * step);

  // Trim: decommit the top step; committing it again gives zero pages.
  ASSERT_TRUE(VirtualFree(base + 2 * step, step, MEM_DECOMMIT));
  mbi = query(base);
  EXPECT_EQ(mbi.State, (DWORD)MEM_COMMIT);
  EXPECT_EQ(mbi.RegionSize, 2 * step);
  EXPECT_EQ(query(base + 2 * step).State, (DWORD)MEM_RESERVE);
  ASSERT_EQ(VirtualAlloc(base + 2 * step, step, MEM_COMMIT, PAGE_READWRITE), base + 2 * step);
  EXPECT_TRUE(all_zero(base + 2 * step, step));
  EXPECT_EQ((unsigned char)base[step], 0x5A) << "pages that stayed committed keep their data";

  // MEM_RELEASE needs size 0 and the exact base address; anything else fails and keeps the
  // reservation.
  EXPECT_FALSE(VirtualFree(base, pool, MEM_RELEASE)) << "release takes size 0";
  EXPECT_FALSE(VirtualFree(base + step, 0, MEM_RELEASE)) << "release takes the base";
  ASSERT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
  EXPECT_EQ(query(base).State, (DWORD)MEM_FREE);
  // After release, committing inside the old range fails with ERROR_INVALID_ADDRESS.
  EXPECT_EQ(VirtualAlloc(base, step, MEM_COMMIT, PAGE_READWRITE), nullptr) << "released";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_ADDRESS);
}

TEST(VirtualMemory, RecommittedPagesReadAsZerosWhateverTheyHeldAndHowTheyComeBack)
{
  const size_t step = 0x10000;
  char *base = (char *)VirtualAlloc(nullptr, 6 * step, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(base, nullptr);
  memset(base, 0x5A, 6 * step);
  // Steps 1 to 5 are decommitted, then step 2 again. Decommitting pages that are already
  // decommitted succeeds and leaves them reserved.
  ASSERT_TRUE(VirtualFree(base + step, 5 * step, MEM_DECOMMIT));
  ASSERT_TRUE(VirtualFree(base + 2 * step, step, MEM_DECOMMIT)); // twice: still reserved
  EXPECT_EQ(query(base + step).State, (DWORD)MEM_RESERVE);

  struct Case
  {
    size_t offset, size;
    DWORD protect;
  } cases[] = {{step, step, PAGE_READWRITE}, {2 * step, step, PAGE_READONLY},
    {3 * step, step / 2, PAGE_READWRITE}, {3 * step + step / 2, step / 2, PAGE_READWRITE},
    {4 * step, step, PAGE_EXECUTE_READWRITE}, {5 * step, step, PAGE_EXECUTE_READ}};
  for (const Case &c : cases)
  {
    char *at = base + c.offset;
    ASSERT_EQ(VirtualAlloc(at, c.size, MEM_COMMIT, c.protect), at) << c.offset;
    EXPECT_TRUE(all_zero(at, c.size)) << c.offset;
    EXPECT_EQ(query(at).Protect, c.protect);
  }
  // Writable again after being committed read-only: still zeros, and keeps what is written.
  ASSERT_EQ(VirtualAlloc(base + 2 * step, step, MEM_COMMIT, PAGE_READWRITE), base + 2 * step);
  EXPECT_TRUE(all_zero(base + 2 * step, step));
  base[2 * step] = 7;
  // Committing pages that are already committed succeeds and keeps their data.
  ASSERT_EQ(VirtualAlloc(base + 2 * step, step, MEM_COMMIT, PAGE_READWRITE), base + 2 * step);
  EXPECT_EQ(base[2 * step], 7) << "committing committed pages keeps their data";
  // Step 0 was never decommitted, so it still holds the fill pattern.
  EXPECT_EQ((unsigned char)base[step - 1], 0x5A);
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

// How many pages of [p, p + n) are resident.
size_t resident_pages(const char *p, size_t n)
{
  const size_t page = 4096;
  // One mincore entry covers each 4096-byte page, and its low bit is set when the page is
  // resident. n is expected to be a multiple of 4096.
  std::vector<unsigned char> vec(n / page);
  EXPECT_EQ(mincore((void *)p, n, vec.data()), 0);
  size_t count = 0;
  for (unsigned char v : vec)
    count += v & 1;
  return count;
}

TEST(VirtualMemory, DecommittedPagesKeptResidentStayWithinTheBound)
{
  // Ranges of 6 MiB: two are kept, a third pushes the oldest out; 20 MiB at once is never kept.
  const size_t chunk = 6 << 20, pages = chunk / 4096;
  // Three 6 MiB ranges come first, then a 20 MiB range. All are written so every page is resident
  // before the decommits.
  char *base = (char *)VirtualAlloc(nullptr, 3 * chunk + (20 << 20), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(base, nullptr);
  memset(base, 1, 3 * chunk + (20 << 20));
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(VirtualFree(base + i * chunk, chunk, MEM_DECOMMIT));
  // The bound holds two 6 MiB ranges. The third decommit pushes the oldest out, so its pages are
  // no longer resident.
  EXPECT_EQ(resident_pages(base, chunk), 0u) << "the oldest range went back";
  EXPECT_EQ(resident_pages(base + chunk, chunk), pages);
  EXPECT_EQ(resident_pages(base + 2 * chunk, chunk), pages);
  ASSERT_TRUE(VirtualFree(base + 3 * chunk, 20 << 20, MEM_DECOMMIT));
  // A 20 MiB decommit is larger than the whole bound, so it is dropped at once and leaves the two
  // kept ranges in place.
  EXPECT_EQ(resident_pages(base + 3 * chunk, 20 << 20), 0u);
  EXPECT_EQ(resident_pages(base + chunk, chunk), pages) << "a range never kept pushes none out";
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(query(base + i * chunk).State, (DWORD)MEM_RESERVE);
  // A page that went back faults on any access, even though the range is still reserved.
  EXPECT_DEATH({ *(volatile char *)base = 1; }, "") << "pages that went back are not accessible";
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer, kept pages are poisoned, so a write into them is reported as
  // use-after-poison rather than silently landing.
  EXPECT_DEATH({ *(volatile char *)(base + chunk + 5) = 1; }, "use-after-poison") << "kept pages are poisoned";
#endif

  // Committed again, kept or not, they read as zeros.
  for (size_t i = 0; i < 3; i++)
  {
    ASSERT_EQ(VirtualAlloc(base + i * chunk, chunk, MEM_COMMIT, PAGE_READWRITE), base + i * chunk);
    EXPECT_TRUE(all_zero(base + i * chunk, chunk)) << i;
  }
  ASSERT_TRUE(VirtualFree(base, 0, MEM_RELEASE));

  // A released reservation takes its kept pages along: the bound is free for others again.
  char *other = (char *)VirtualAlloc(nullptr, 2 * chunk, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(other, nullptr);
  memset(other, 2, 2 * chunk);
  ASSERT_TRUE(VirtualFree(other, 2 * chunk, MEM_DECOMMIT));
  // Both 6 MiB ranges of the new reservation are kept, which fills the bound exactly. That only
  // works if releasing base dropped its own kept ranges.
  EXPECT_EQ(resident_pages(other, 2 * chunk), 2 * pages);
  ASSERT_TRUE(VirtualFree(other, 0, MEM_RELEASE));
}

// Whether [p, p + n) is mapped at all (mincore refuses unmapped ranges).
bool mapped(const char *p, size_t n)
{
  // One entry per 4096-byte page; n is expected to be a multiple of 4096.
  std::vector<unsigned char> vec(n / 4096);
  return mincore((void *)p, n, vec.data()) == 0;
}

TEST(VirtualMemory, ReleasedMappingsAreGoneAtOnce)
{
  // A stale pointer into a released range faults (the heap's large blocks rely on it), whatever
  // the protection; a new mapping of the same size reads zeros.
  const size_t size = 8 << 20;
  const DWORD both = MEM_RESERVE | MEM_COMMIT;
  for (DWORD protect : {(DWORD)PAGE_READWRITE, (DWORD)PAGE_READONLY})
  {
    char *first = (char *)VirtualAlloc(nullptr, size, both, protect);
    ASSERT_NE(first, nullptr);
    // A PAGE_READONLY mapping cannot be written, so only the writable one is filled. A read-only
    // mapping must still be unmapped on release.
    if (protect == PAGE_READWRITE)
      memset(first, 0x5A, size);
    ASSERT_TRUE(VirtualFree(first, 0, MEM_RELEASE));
    EXPECT_EQ(query(first).State, (DWORD)MEM_FREE);
    // mincore fails on a range that is not mapped at all, so false here means the mapping is gone,
    // not just protected.
    EXPECT_FALSE(mapped(first, size)) << protect;
    EXPECT_DEATH({ (void)*(volatile char *)(first + 9); }, "") << protect;
  }
  char *again = (char *)VirtualAlloc(nullptr, size, both, PAGE_READWRITE);
  ASSERT_NE(again, nullptr);
  // An 8 MiB mapping starts on a 2 MiB boundary.
  EXPECT_EQ((uintptr_t)again % (2 << 20), 0u) << "large mappings lie on huge-page bounds";
  EXPECT_TRUE(all_zero(again, size));
  ASSERT_TRUE(VirtualFree(again, 0, MEM_RELEASE));
}

TEST(VirtualMemory, ReserveAndCommitInOneCallForDirectMappings)
{
  const size_t size = (4 << 20) + 0x10000;
  // Reserving and committing 4 MiB + 64 KiB in one call, with MEM_TOP_DOWN accepted, gives one
  // committed region of exactly that size, usable at both ends.
  char *p = (char *)VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  p[size - 1] = 2;
  MEMORY_BASIC_INFORMATION mbi = query(p);
  EXPECT_EQ(mbi.BaseAddress, p);
  EXPECT_EQ(mbi.State, (DWORD)MEM_COMMIT);
  EXPECT_EQ(mbi.RegionSize, size);
  EXPECT_EQ(mbi.AllocationProtect, (DWORD)PAGE_READWRITE);
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualMemory, ReservingAtAnAddressNeedsItFree)
{
  char *p = (char *)VirtualAlloc(nullptr, 0x40000, MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(p, nullptr);
  // An address inside an existing reservation cannot be reserved again.
  EXPECT_EQ(VirtualAlloc(p + 0x10000, 0x10000, MEM_RESERVE, PAGE_READWRITE), nullptr);
  ASSERT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  // After release, that address can be reserved and committed at exactly the requested place.
  char *again = (char *)VirtualAlloc(p + 0x10000, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  EXPECT_EQ(again, p + 0x10000);
  // EXPECT_EQ does not stop the test, so the release is guarded in case the call returned nullptr.
  if (again)
  {
    EXPECT_TRUE(VirtualFree(again, 0, MEM_RELEASE));
  }
}

TEST(VirtualMemory, BadRequestsFail)
{
  // Size zero, an unknown protection value and MEM_DECOMMIT as an allocation type are each
  // rejected. The last one leaves ERROR_INVALID_PARAMETER.
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE, 0x12345), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_DECOMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  int local = 0;
  // A stack address was never allocated by VirtualAlloc, so releasing it fails, while VirtualQuery
  // still reports it as committed.
  EXPECT_FALSE(VirtualFree(&local, 0, MEM_RELEASE));
  EXPECT_EQ(query(&local).State, (DWORD)MEM_COMMIT) << "memory mapped by others is described as in use";

  char *p = (char *)VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_READWRITE);
  // The commit would end at 0x8000 + 0x10000, past the end of the 0x10000-byte reservation, so it
  // fails.
  EXPECT_EQ(VirtualAlloc(p + 0x8000, 0x10000, MEM_COMMIT, PAGE_READWRITE), nullptr) << "past the reservation";
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualMemoryDeathTest, ReservedPagesAreNotAccessible)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char *p = (char *)VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(p, nullptr);
  // Reserved but uncommitted pages fault on the first write.
  EXPECT_DEATH({ *(volatile char *)p = 1; }, "");
  VirtualFree(p, 0, MEM_RELEASE);
}
