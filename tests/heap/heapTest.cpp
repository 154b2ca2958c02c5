/*
 * Tests the engine heap through a layer over the system's virtual-memory calls that records each
 * call and can refuse it. fake_alloc and fake_free sort each call into reserve, map, commit,
 * decommit or release and log it in the global fake. They then pass it on to VirtualAlloc and
 * VirtualFree, so the memory handed out is real. The MoreCore tests drive the pool table directly
 * with exact sizes, and the HeapSpace tests build a space on a pool table of its own to check
 * block layout, direct mapping, trimming and resizing. churn runs seeded random work against a
 * model, and each test that reads fake resets it first.
 */
#include <memory/ost_dlHeap.h>
#include <memory/ost_mem.h>
#include <memory/ost_memSpace.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
constexpr size_t KB = 1024, MB = 1024 * 1024;

// A virtual-memory layer over the real one that records every call and refuses what a test asks.
struct FakeVm
{
  size_t maxReserve = SIZE_MAX; // reservations (reserve only) above this fail
  // Commit calls return null before reaching the system.
  bool refuseCommit = false;
  // MEM_RELEASE calls return FALSE before reaching the system; decommits are never refused.
  bool refuseRelease = false;
  // Every reserve-only size in call order, refused ones included.
  std::vector<size_t> reserveTries;
  std::vector<std::pair<DWORD, size_t>> maps; // reserve-and-commit calls: type, size
  // Address and size of each commit and decommit.
  std::vector<std::pair<char *, size_t>> commits, decommits;
  // Base address of each release that went through.
  std::vector<char *> releases;
};
// Shared by fake_alloc and fake_free, so tests reset it before reading it.
FakeVm fake;

// Sorts calls by type flags: reserve without commit is a pool reservation, reserve with commit a
// direct mapping, and anything else a commit. Only reservations and commits can be refused.
LPVOID fake_alloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
  if ((type & MEM_RESERVE) && !(type & MEM_COMMIT))
  {
    fake.reserveTries.push_back(size);
    if (size > fake.maxReserve)
      return nullptr;
  }
  else if (type & MEM_RESERVE)
    fake.maps.push_back({type, size});
  else
  {
    if (fake.refuseCommit)
      return nullptr;
    fake.commits.push_back({(char *)address, size});
  }
  // Granted calls reach VirtualAlloc, so the tests write to real memory.
  return VirtualAlloc(address, size, type, protect);
}

BOOL fake_free(LPVOID address, SIZE_T size, DWORD type)
{
  if (type == MEM_RELEASE)
  {
    if (fake.refuseRelease)
      return FALSE;
    fake.releases.push_back((char *)address);
  }
  else
    fake.decommits.push_back({(char *)address, size});
  return VirtualFree(address, size, type);
}

// The query entry goes straight to VirtualQuery.
const HeapVirtualMemory fake_vm = {fake_alloc, fake_free, VirtualQuery};

class MoreCoreTest : public ::testing::Test
{
protected:
  MoreCorePools mc{&fake_vm};
  // Clears the log and the refusal switches that the previous test left behind.
  void SetUp() override { fake = FakeVm(); }
  // Releases every pool this test reserved.
  void TearDown() override { release_more_core(mc); }
};

TEST_F(MoreCoreTest, FirstGrowthReservesThePoolAndCommitsWholeSteps)
{
  char *first = (char *)more_core(mc, 1);
  // 0x20000000 bytes is 512 MiB, the first pool granted at the first try.
  EXPECT_EQ(fake.reserveTries, std::vector<size_t>{0x20000000});
  ASSERT_EQ(mc.usedPools, 1);
  EXPECT_EQ(first, mc.base[0]);
  EXPECT_EQ(mc.committedNow, 64 * KB); // a 1-byte request commits 64 KiB
  // A zero increment grows nothing and returns the current break, 64 KiB in.
  EXPECT_EQ(more_core(mc, 0), first + 64 * KB);

  // 64 KiB + 1 rounds up to two 64 KiB steps, so 128 KiB is committed at the old break, 192 KiB in
  // all.
  char *second = (char *)more_core(mc, 64 * KB + 1);
  EXPECT_EQ(second, first + 64 * KB); // contiguous
  EXPECT_EQ(mc.committedNow, 192 * KB);
  EXPECT_EQ(mc.committedMax, 192 * KB);
  // left counts pool bytes not yet committed: 512 MiB less 192 KiB.
  EXPECT_EQ(mc.left[0], 512 * MB - 192 * KB);
  EXPECT_EQ(mc.top[0], first + 192 * KB);
  ASSERT_EQ(fake.commits.size(), 2u);
  EXPECT_EQ(fake.commits[1], std::make_pair(second, 128 * KB));
}

TEST_F(MoreCoreTest, FirstPoolSizeHalvesOnARefusedReservation)
{
  struct Case
  {
    size_t maxReserve;
    size_t pool;
    size_t tries;
  } cases[] = {{SIZE_MAX, 512 * MB, 1}, {300 * MB, 256 * MB, 2}, {64 * MB, 64 * MB, 4}, {2 * MB, 2 * MB, 9}};
  // Each try is 512 MiB >> i. A 300 MiB cap refuses 512 and takes 256 in 2 tries, and a 2 MiB cap
  // takes 9 tries, 512 down to 2.
  for (const Case &c : cases)
  {
    MoreCorePools pools(&fake_vm);
    fake = FakeVm();
    fake.maxReserve = c.maxReserve;
    more_core(pools, 0);
    EXPECT_EQ(pools.firstPoolSize, c.pool);
    // more_core(pools, 0) commits nothing, so the whole pool is left.
    EXPECT_EQ(pools.left[0], c.pool);
    ASSERT_EQ(fake.reserveTries.size(), c.tries);
    for (size_t i = 0; i < c.tries; i++)
      EXPECT_EQ(fake.reserveTries[i], (512 * MB) >> i);
    release_more_core(pools);
  }
}

using MoreCoreDeathTest = MoreCoreTest;

TEST_F(MoreCoreDeathTest, NoFirstPoolDownTo2MiBIsFatal)
{
  // Every size down to 2 MiB is refused, so the process ends through an assert with status 1.
  fake.maxReserve = 2 * MB - 1;
  EXPECT_EXIT(more_core(mc, 1), ::testing::ExitedWithCode(1), "win32MoreCore.cpp,[0-9]+:\n +assert");
}

TEST_F(MoreCoreTest, GrowthBeyondEveryPoolOpensANewPoolOfAtLeast128MiB)
{
  fake.maxReserve = 2 * MB;
  // 0x180000 (1.5 MiB) in a 2 MiB pool leaves 0x80000, 512 KiB.
  char *first = (char *)more_core(mc, 0x180000);
  EXPECT_EQ(mc.left[0], 0x80000u);
  fake.maxReserve = SIZE_MAX;
  fake.reserveTries.clear();

  // 1 MiB does not fit the 512 KiB left, so a second pool is reserved. Its first try, 128 MiB, is
  // granted, and 127 MiB stays after the commit.
  char *p = (char *)more_core(mc, MB);
  EXPECT_EQ(fake.reserveTries, std::vector<size_t>{128 * MB});
  ASSERT_EQ(mc.usedPools, 2);
  EXPECT_EQ(p, mc.base[1]);
  EXPECT_EQ(mc.left[1], 127 * MB);
  EXPECT_EQ(more_core(mc, 0), p + MB);
  EXPECT_EQ(mc.committedNow, 0x180000u + MB);
  EXPECT_EQ(mc.base[0], first);

  // Larger than the usual pool: the pool is as large as the request.
  char *big = (char *)more_core(mc, 130 * MB);
  ASSERT_EQ(mc.usedPools, 3);
  EXPECT_EQ(big, mc.base[2]);
  EXPECT_EQ(mc.left[2], 0u);
  // The newest pool is full: the next growth goes to the newest pool with room.
  EXPECT_EQ(more_core(mc, 64 * KB), p + MB);
}

// The size of each new pool steps down 1 MiB per refusal: 128, 127 … 100 is 29 tries, and 1 MiB
// committed leaves 99 MiB.
TEST_F(MoreCoreTest, RefusedNewPoolIsAskedAgainSmallerInMiBSteps)
{
  fake.maxReserve = 2 * MB;
  more_core(mc, 0x180000);
  fake.maxReserve = 100 * MB;
  fake.reserveTries.clear();
  more_core(mc, MB);
  ASSERT_EQ(fake.reserveTries.size(), 29u); // 128, 127, ... 100 MiB
  EXPECT_EQ(fake.reserveTries.back(), 100 * MB);
  EXPECT_EQ(mc.left[1], 99 * MB);
}

TEST_F(MoreCoreDeathTest, NoNewPoolIsFatalWithTheLastRequest)
{
  fake.maxReserve = 2 * MB;
  more_core(mc, 0x180000);
  // Reservations are capped below the 1 MiB request. The report gives the request, the 1.5 MiB
  // committed, the pool count and both pool sizes.
  fake.maxReserve = 512 * KB;
  EXPECT_EXIT(more_core(mc, MB), ::testing::ExitedWithCode(1),
    "cannot map another 1048576 bytes\ntotal commited by now: 1572864\nusedPools=1 first_pool_sz=2097152 "
    "next_pool_sz=134217728");
}

TEST_F(MoreCoreDeathTest, RefusedCommitIsFatal)
{
  more_core(mc, 0);
  fake.refuseCommit = true;
  // The one-byte request is reported as its 64 KiB commit step.
  EXPECT_EXIT(more_core(mc, 1), ::testing::ExitedWithCode(1),
    "cannot allocate 65536 bytes\ntotal commited by now: 0\nusedPools=2 first_pool_sz=536870912 "
    "next_pool_sz=134217728");
}

// Out of memory past 2 GiB committed: the report gives the true total, and the status is 1.
TEST_F(MoreCoreDeathTest, TheReportCountsPast2GiB)
{
  more_core(mc, 0);
  fake.refuseCommit = true;
  // Writing the counter directly stands for 3 GiB committed, which the report must print in full.
  mc.committedNow = size_t(3) << 30;
  EXPECT_EXIT(more_core(mc, 1), ::testing::ExitedWithCode(1),
    "cannot allocate 65536 bytes\ntotal commited by now: 3221225472\nusedPools=2 ");
}

TEST_F(MoreCoreTest, TrimDecommitsDownToTheNewEnd)
{
  char *first = (char *)more_core(mc, 192 * KB);
  // A negative increment gives back the top: 192 KiB less 128 KiB leaves the break at first + 64
  // KiB, and the range above it is decommitted in one call.
  EXPECT_EQ(more_core(mc, -(intptr_t)(128 * KB)), first + 64 * KB);
  ASSERT_EQ(fake.decommits.size(), 1u);
  EXPECT_EQ(fake.decommits[0], std::make_pair(first + 64 * KB, 128 * KB));
  EXPECT_EQ(mc.committedNow, 64 * KB);
  // committedMax keeps the 192 KiB peak while committedNow falls.
  EXPECT_EQ(mc.committedMax, 192 * KB);
  EXPECT_EQ(mc.left[0], 512 * MB - 64 * KB);
  // The decommitted range is handed out again, and reads as fresh memory.
  char *again = (char *)more_core(mc, 64 * KB);
  EXPECT_EQ(again, first + 64 * KB);
}

TEST_F(MoreCoreTest, TrimOfAWholePoolReleasesItAndCompactsTheTable)
{
  fake.maxReserve = 2 * MB;
  char *pool0 = (char *)more_core(mc, 0x180000);
  fake.maxReserve = 4 * MB;
  char *pool1 = (char *)more_core(mc, MB);     // a 4 MiB pool, 3 MiB left
  char *pool2 = (char *)more_core(mc, 3 * MB); // does not fit the 3 MiB left: a third pool
  ASSERT_EQ(mc.usedPools, 3);
  // Pool 2 has only 1 MiB left, so 2 MiB goes to pool 1 at its break. Pool 1 then holds 3 MiB, and
  // the break is at its top.
  EXPECT_EQ(more_core(mc, 2 * MB), pool1 + MB); // the newest pool with room
  size_t before = mc.committedNow;

  // Trimming those 3 MiB empties pool 1, so it is released instead of decommitted, and pool 2
  // moves down into its slot.
  char *brk = (char *)more_core(mc, -(intptr_t)(3 * MB));
  EXPECT_EQ(fake.releases, std::vector<char *>{pool1});
  ASSERT_EQ(mc.usedPools, 2);
  EXPECT_EQ(mc.base[0], pool0);
  EXPECT_EQ(mc.base[1], pool2);
  EXPECT_EQ(brk, pool2 + 3 * MB); // the top of the newest remaining pool
  EXPECT_EQ(mc.committedNow, before - 3 * MB);
}

// A space fed by a pool table of its own.
class HeapSpaceTest : public MoreCoreTest
{
protected:
  MemSpace *ms = nullptr;
  void SetUp() override
  {
    MoreCoreTest::SetUp();
    // The space grows from mc and maps large blocks through the same fake_vm, so both kinds of
    // call reach fake.
    ms = create_more_core_space(mc, &fake_vm);
  }
  void TearDown() override
  {
    destroy_more_core_space(ms);
    MoreCoreTest::TearDown();
  }
};

TEST_F(HeapSpaceTest, UsableSizesFollowTheBlockLayout)
{
  // Header word plus 16-byte alignment; a padded size of 4 MiB or more is mapped apart and carries
  // a second word and the mapping's foot.
  struct Case
  {
    // Worked: 25 + 8 header is 33, rounded to 48, less the header gives 40. 4 MiB - 64 pads to 4
    // MiB - 48 and stays in the pools, while 4 MiB pads past 4 MiB and gets a 4 MiB + 64 KiB
    // mapping with 48 bytes of overhead.
    size_t request, usable;
  } cases[] = {{0, 24}, {1, 24}, {24, 24}, {25, 40}, {100, 104}, {1000, 1000}, {4 * MB - 64, 4 * MB - 56},
    {4 * MB, 4 * MB + 64 * KB - 48}};
  for (const Case &c : cases)
  {
    void *p = space_malloc(ms, c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 16, 0u);
    EXPECT_EQ(heap_usable_size(p), c.usable) << c.request;
    space_free(ms, p);
  }
  // A null pointer has usable size 0.
  EXPECT_EQ(heap_usable_size(nullptr), 0u);
}

TEST_F(HeapSpaceTest, LargeRequestsAreMappedApartAndReturnedWhenFreed)
{
  void *small = space_malloc(ms, 100);
  size_t committed = mc.committedNow;
  fake.maps.clear();
  void *big = space_malloc(ms, 4 * MB);
  ASSERT_EQ(fake.maps.size(), 1u);
  // One top-down reserve-and-commit of the padded block, rounded to whole 64 KiB steps.
  EXPECT_EQ(fake.maps[0].first, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN);
  EXPECT_EQ(fake.maps[0].second, 4 * MB + 64 * KB);
  EXPECT_EQ(mc.committedNow, committed); // the pools are not touched
  memset(big, 1, heap_usable_size(big));
  space_free(ms, big);
  ASSERT_EQ(fake.releases.size(), 1u);
  // The release gets the mapping's base, on a 64 KiB boundary.
  EXPECT_EQ((uintptr_t)fake.releases[0] & 0xFFFF, 0u);

  void *below = space_malloc(ms, 4 * MB - 64);
  EXPECT_EQ(fake.maps.size(), 1u); // below the threshold: from the pools
  // Served from the pools, which commit more than the request.
  EXPECT_GT(mc.committedNow, committed + 4 * MB - 64);
  space_free(ms, below);
  space_free(ms, small);
}

// True when /proc/self/maps shows a mapping that holds the address.
bool mapped_in_proc(const void *p)
{
  // A file that cannot be opened counts as no mapping.
  FILE *f = fopen("/proc/self/maps", "r");
  if (!f)
    return false;
  uintptr_t a = (uintptr_t)p, lo, hi;
  bool found = false;
  char line[512];
  while (!found && fgets(line, sizeof(line), f))
    found = sscanf(line, "%lx-%lx", &lo, &hi) == 2 && a >= lo && a < hi;
  fclose(f);
  return found;
}

TEST(HeapLargeBlocks, FreedLargeBlockIsUnmappedAtOnceAndLeavesTheStatisticsEven)
{
  // For sizes from 4 MiB up, after free neither end of the block is mapped, and the current byte
  // and block counts are back at their start.
  for (size_t size : {4 * MB, 5 * MB, 33 * MB})
  {
    MemStats s0;
    get_mem_stats(s0);
    char *p = (char *)default_allocator->alloc(size);
    memset(p, 1, size);
    ASSERT_TRUE(mapped_in_proc(p)) << size;
    ASSERT_TRUE(mapped_in_proc(p + size - 1)) << size;
    default_allocator->free(p);
    EXPECT_FALSE(mapped_in_proc(p)) << size;
    EXPECT_FALSE(mapped_in_proc(p + size - 1)) << size;
    MemStats s1;
    get_mem_stats(s1);
    EXPECT_EQ(s1.memNow, s0.memNow) << size;
    EXPECT_EQ(s1.ptrNow, s0.ptrNow) << size;
  }
}

TEST(HeapLargeBlocksDeathTest, SecondFreeOfALargeBlockIsTheBadBlockReport)
{
  // The threadsafe style re-executes the test binary for each death statement instead of forking
  // the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case
  {
    const char *what;
    void (*twice)();
  } cases[] = {
    {"allocator", [] {
       void *p = default_allocator->alloc(5 * MB);
       default_allocator->free(p);
       default_allocator->free(p);
     }},
    {"realloc of a freed block", [] {
       void *p = default_allocator->alloc(5 * MB);
       default_allocator->free(p);
       default_allocator->realloc(p, 10);
     }},
    {"user space", [] {
       MemSpace *ms = create_mem_space(64 * KB);
       void *p = space_malloc(ms, 5 * MB);
       space_free(ms, p);
       space_free(ms, p);
     }},
    {"run-time library space", [] {
       void *p = crt_malloc(5 * MB);
       crt_free(p);
       crt_free(p);
     }},
  };
  // Each path frees a 5 MiB mapped block twice, or reallocs it after free, and must die with the
  // heap's own report.
  for (const Case &c : cases)
    EXPECT_DEATH(c.twice(), "heap: bad block given to the heap") << c.what;
}

TEST_F(HeapSpaceTest, RefusedUnmappingIsReportedAndTheBlockStaysCounted)
{
  char *big = (char *)space_malloc(ms, 5 * MB);
  memset(big, 7, 5 * MB);
  size_t footprint = space_footprint(ms);
  // With release refused, space_free returns false and writes to stderr. The block stays mapped,
  // counted and readable.
  fake.refuseRelease = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(space_free(ms, big));
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("heap: cannot unmap the block at"), std::string::npos) << report;
  EXPECT_EQ(space_footprint(ms), footprint);
  EXPECT_EQ(big[5 * MB - 1], 7); // still mapped and the caller's
  EXPECT_EQ(heap_usable_size(big), 5 * MB + 64 * KB - 48);
  fake.refuseRelease = false;
  // Once release is allowed, the same pointer frees normally and the footprint drops by more than
  // the block.
  EXPECT_TRUE(space_free(ms, big));
  EXPECT_LT(space_footprint(ms), footprint - 5 * MB);
}

TEST_F(HeapSpaceTest, BlockMappedBeforeTheFirstPoolIsFreedLikeAnyOther)
{
  void *big = space_malloc(ms, 5 * MB); // the space's first request: no pool yet
  EXPECT_EQ(mc.usedPools, 0);
  void *small = space_malloc(ms, 100);
  EXPECT_EQ(mc.usedPools, 1);
  // A block mapped before any pool existed still goes back with one release.
  space_free(ms, big);
  EXPECT_EQ(fake.releases.size(), 1u);
  space_free(ms, small);
}

TEST_F(HeapSpaceTest, GrowthPastAFullPoolGoesOnInANewPool)
{
  fake.maxReserve = 2 * MB;
  std::vector<char *> blocks{(char *)space_malloc(ms, 100)};
  fake.maxReserve = SIZE_MAX;
  // Twelve 300 KiB blocks, 3600 KiB in all, outgrow the 2 MiB first pool.
  for (int i = 1; i <= 12; i++)
  {
    char *p = (char *)space_malloc(ms, 300 * KB);
    ASSERT_NE(p, nullptr);
    memset(p, i, 300 * KB);
    blocks.push_back(p);
  }
  EXPECT_EQ(mc.usedPools, 2);
  // With no mapped blocks live, the footprint is exactly what the pools have committed.
  EXPECT_EQ(space_footprint(ms), mc.committedNow);
  for (int i = 1; i <= 12; i++)
  {
    EXPECT_EQ(blocks[i][0], i);
    EXPECT_EQ(blocks[i][300 * KB - 1], i);
  }
  size_t peak = mc.committedNow;
  for (char *p : blocks)
    space_free(ms, p);
  // space_trim returns true when it gave memory back.
  EXPECT_TRUE(space_trim(ms, 0));
  EXPECT_LT(mc.committedNow, peak - MB); // the top, in the new pool, goes back
  size_t after = mc.committedNow;
  void *again = space_malloc(ms, MB); // the first pool's free room serves it
  // No new commit is made, because the request fits free space that is already committed.
  EXPECT_EQ(mc.committedNow, after);
  space_free(ms, again);
}

TEST_F(HeapSpaceTest, FreedTopBeyondTheThresholdIsTrimmedBackToThePools)
{
  std::vector<void *> blocks;
  for (int i = 0; i < 300; i++)
    blocks.push_back(space_malloc(ms, 10 * KB));
  // 300 blocks of 10 KiB commit at least 3000 KiB from the pools.
  EXPECT_GE(mc.committedNow, 3000 * KB);
  size_t footprint = space_footprint(ms);
  EXPECT_EQ(footprint, mc.committedNow);

  for (int i = 0; i < 100; i++) // a freed top below the trim threshold stays committed
    space_free(ms, blocks[299 - i]);
  EXPECT_TRUE(fake.decommits.empty());
  EXPECT_EQ(mc.committedNow, footprint);

  for (int i = 100; i < 300; i++)
    space_free(ms, blocks[299 - i]);
  ASSERT_FALSE(fake.decommits.empty());
  // Freeing the rest trims on its own, to under the threshold plus 128 KiB.
  EXPECT_LT(mc.committedNow, HEAP_TRIM_THRESHOLD + 128 * KB);
  EXPECT_EQ(space_footprint(ms), mc.committedNow);
  EXPECT_TRUE(space_trim(ms, 0));
  // An explicit trim with no pad leaves at most 128 KiB.
  EXPECT_LE(mc.committedNow, 128 * KB);
  EXPECT_EQ(space_footprint(ms), mc.committedNow);
  // The maximum footprint keeps the peak from before any free.
  EXPECT_EQ(space_max_footprint(ms), footprint);

  void *p = space_malloc(ms, 3 * MB); // grows again from the same pool
  ASSERT_NE(p, nullptr);
  // The same pool serves 3 MiB again, and no new pool is reserved.
  EXPECT_EQ(mc.usedPools, 1);
  space_free(ms, p);
}

TEST_F(HeapSpaceTest, ResizeInPlaceCutsBlocksAndKeepsMappedOnesWhereTheyWouldMove)
{
  char *p = (char *)space_malloc(ms, 1000);
  char *after = (char *)space_malloc(ms, 100);
  // 1000 shrinks to exactly 200, since 200 + 8 is a multiple of 16.
  EXPECT_TRUE(space_resize_in_place(ms, p, 200));
  EXPECT_EQ(heap_usable_size(p), 200u);
  EXPECT_FALSE(space_resize_in_place(ms, p, 5000)); // boxed in by the next block

  // A free neighbour is taken in: the block grows where it is.
  char *x = (char *)space_malloc(ms, 1000);
  char *y = (char *)space_malloc(ms, 1000);
  char *z = (char *)space_malloc(ms, 100);
  memset(x, 'x', 1000);
  space_free(ms, y);
  // y's freed space follows x, so x grows over it without moving, and its bytes stay put.
  EXPECT_TRUE(space_resize_in_place(ms, x, 1800));
  EXPECT_GE(heap_usable_size(x), 1800u);
  EXPECT_LT(heap_usable_size(x), 2000u);
  EXPECT_EQ(x[999], 'x');
  space_free(ms, z);
  space_free(ms, x);

  char *big = (char *)space_malloc(ms, 8 * MB);
  // A mapped block's usable size includes its rounding to 64 KiB, so a small shrink changes
  // nothing.
  size_t bigSize = heap_usable_size(big);
  EXPECT_TRUE(space_resize_in_place(ms, big, 8 * MB - 1000)); // keeps its mapping as it is
  EXPECT_EQ(heap_usable_size(big), bigSize);
  EXPECT_FALSE(space_resize_in_place(ms, big, MB)); // would lose more than two granules
  EXPECT_FALSE(space_resize_in_place(ms, big, 200)); // small blocks are never mapped
  EXPECT_EQ(heap_usable_size(big), bigSize);
  space_free(ms, big);
  space_free(ms, after);
  space_free(ms, p);
}

// Random work against a model: every block keeps its content and no two live blocks overlap.
void churn(MemSpace *ms, unsigned seed, int steps, bool with_large)
{
  // Model of a live block: the requested size, its fill byte and its slot in order.
  struct Block
  {
    size_t size;
    unsigned char fill;
    size_t index; // in order
  };
  // The fixed seed makes each run repeat the same requests.
  std::mt19937 rng(seed);
  std::map<char *, Block> live; // by address, for the overlap check
  std::vector<char *> order;    // for picking a block at random
  // Reads every (1 + upto/64)th byte, about 64 samples. add writes with this same stride, so only
  // written bytes are compared.
  auto check = [&](char *p, size_t upto) {
    const Block &b = live[p];
    for (size_t i = 0; i < upto; i += 1 + upto / 64)
      ASSERT_EQ((unsigned char)p[i], b.fill) << "block " << (void *)p << " offset " << i;
  };
  auto add = [&](char *p, size_t sz) {
    ASSERT_NE(p, nullptr);
    ASSERT_GE(heap_usable_size(p), sz);
    // live is ordered by address, so lower_bound gives the next block and its predecessor the
    // previous one. The new block must end before the one and start after the end of the other.
    auto next = live.lower_bound(p);
    if (next != live.end())
    {
      ASSERT_LE(p + heap_usable_size(p), next->first);
    }
    if (next != live.begin())
    {
      auto prev = std::prev(next);
      ASSERT_LE(prev->first + heap_usable_size(prev->first), p);
    }
    unsigned char fill = (unsigned char)rng();
    for (size_t i = 0; i < sz; i += 1 + sz / 64) // the bytes that check() reads
      p[i] = (char)fill;
    live[p] = {sz, fill, order.size()};
    order.push_back(p);
  };
  // Removes p in constant time: the last entry of order takes p's slot, and its index is fixed
  // before the pop.
  auto remove = [&](char *p) {
    size_t i = live[p].index;
    order[i] = order.back();
    live[order[i]].index = i;
    order.pop_back();
    live.erase(p);
  };
  // 60% of sizes are under 64 and 30% under 1 KiB. The rest are under 128 KiB, except that with
  // with_large 0.5% are 4 to 5 MiB and so are mapped apart.
  auto size = [&]() -> size_t {
    unsigned r = rng() % 1000;
    if (r < 600)
      return rng() % 64;
    if (r < 900)
      return rng() % 1024;
    if (r < 995 || !with_large)
      return rng() % (128 * KB);
    return 4 * MB + rng() % MB;
  };
  for (int step = 0; step < steps; step++)
  {
    // Ops 0-3 malloc (always when nothing is live), 4 memalign, 5-7 free, 8-9 realloc.
    unsigned op = rng() % 10;
    if (order.empty() || op < 4)
    {
      size_t sz = size();
      add((char *)space_malloc(ms, sz), sz);
    }
    else if (op == 4)
    {
      // Powers of two from 16 to 4096.
      size_t align = (size_t)16 << (rng() % 9);
      size_t sz = size();
      char *p = (char *)space_memalign(ms, align, sz);
      ASSERT_EQ((uintptr_t)p % align, 0u);
      add(p, sz);
    }
    else
    {
      char *p = order[rng() % order.size()];
      // check reads live[p], so it and this copy come before remove. Removing before add also lets
      // realloc return p itself without the overlap check seeing two blocks.
      Block b = live[p];
      check(p, b.size);
      remove(p);
      if (op < 8)
        space_free(ms, p);
      else
      {
        // keep is how much realloc must preserve. The check stride follows the old size, the
        // stride add wrote with.
        size_t sz = size(), keep = std::min(sz, b.size);
        char *np = (char *)space_realloc(ms, p, sz);
        ASSERT_NE(np, nullptr);
        for (size_t i = 0; i < keep; i += 1 + b.size / 64)
          ASSERT_EQ((unsigned char)np[i], b.fill) << "moved block, offset " << i;
        add(np, sz);
      }
    }
  }
  // Everything still live is checked and freed, so the space ends empty.
  for (char *p : order)
  {
    check(p, live[p].size);
    space_free(ms, p);
  }
}

TEST_F(HeapSpaceTest, RandomWorkKeepsEveryBlockIntactAndGivesTheMemoryBack)
{
  churn(ms, 1, 40000, true);
  EXPECT_LE(mc.committedNow, 2 * MB + 128 * KB); // at most the trim threshold stays
  // After churn no bytes are in use.
  EXPECT_EQ(space_used(ms), 0u);
}

// A growable user space starting at 64 KiB gets more memory as mappings through fake_vm.
TEST(HeapUserSpace, RandomWorkInAGrowingSpace)
{
  fake = FakeVm();
  MemSpace *ms = create_mem_space(64 * KB, false, &fake_vm);
  ASSERT_NE(ms, nullptr);
  churn(ms, 2, 30000, true);
  EXPECT_GT(fake.maps.size(), 2u); // grew by mappings
  // destroy_mem_space returns a nonzero byte count here.
  EXPECT_GT(destroy_mem_space(ms), 0u);
  EXPECT_EQ(fake.releases.size(), fake.maps.size()) << "every mapping is released";
}

TEST(HeapUserSpace, FixedSpaceServesItsCapacityAndNeverMaps)
{
  fake = FakeVm();
  MemSpace *ms = create_mem_space(MB, true, &fake_vm);
  ASSERT_EQ(fake.maps.size(), 1u);
  EXPECT_EQ(fake.maps[0].second, MB + 64 * KB); // capacity and header, rounded up a whole granule
  void *a = space_malloc(ms, 900 * KB);
  ASSERT_NE(a, nullptr);
  // A further 200 KiB does not fit beside 900 KiB in 1 MiB. A fixed space maps nothing more, not
  // for large blocks and not for realloc.
  EXPECT_EQ(space_malloc(ms, 200 * KB), nullptr);
  EXPECT_EQ(space_malloc(ms, 4 * MB), nullptr);
  EXPECT_EQ(space_realloc(ms, a, 2 * MB), nullptr);
  EXPECT_EQ(fake.maps.size(), 1u);
  EXPECT_GE(space_used(ms), 900 * KB);
  space_free(ms, a);
  // Destroying returns the size of the space's one mapping.
  EXPECT_EQ(destroy_mem_space(ms), MB + 64 * KB);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(HeapSanitizer, FreedBlocksAndHeadersArePoisoned)
{
  MemSpace *ms = create_mem_space(64 * KB);
  volatile char *p = (char *)space_malloc(ms, 100);
  p[0] = 1;
  p[103] = 2; // the whole usable size is the caller's
  // The byte past the usable size and the header byte before the block are both poisoned.
  EXPECT_DEATH(p[104] = 3, "use-after-poison");
  EXPECT_DEATH(p[-1] = 3, "use-after-poison");
  space_free(ms, (void *)p);
  // After free, the whole block is poisoned.
  EXPECT_DEATH(p[10] = 3, "use-after-poison");
  destroy_mem_space(ms);
}

TEST(HeapSanitizer, EngineAllocatorBlocksArePoisonedWhenFreed)
{
  volatile char *p = (char *)default_allocator->alloc(40);
  p[39] = 1;
  default_allocator->free((void *)p);
  EXPECT_DEATH(p[0] = 1, "use-after-poison");
}
#endif

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// Kept out of line so the three malloc results pass through its own frame, not the test's.
__attribute__((noinline)) void hand_library_blocks(void **a, void **b, void **c)
{
  *a = malloc(40);
  *b = malloc(40);
  *c = malloc(40);
}
// Clears the stack below the caller, where the library blocks' addresses passed through.
__attribute__((noinline)) void scrub_stack()
{
  // volatile keeps the zeroing writes from being removed.
  volatile char junk[16384];
  for (size_t i = 0; i < sizeof(junk); i++)
    junk[i] = 0;
}

// The leak checker sees C library blocks that only heap blocks point to: the global space, a
// space of its own and a directly mapped large block are all roots. The control case shows that
// the check finds a block nothing points to.
TEST(HeapLeakRoots, LibraryBlocksHeldOnlyByHeapBlocksAreNotLeaks)
{
  MemSpace *own = create_mem_space(0);
  ASSERT_NE(own, nullptr);
  void **inGlobal = (void **)default_allocator->alloc(sizeof(void *));
  void **inOwn = (void **)space_malloc(own, sizeof(void *));
  void **inLarge = (void **)default_allocator->alloc(8 * MB);
  // Each library block's only pointer lives in a heap block: the global space, own, and a slot
  // deep in the large mapped block.
  hand_library_blocks(inGlobal, inOwn, inLarge + MB);
  scrub_stack();
  // No leak is found, so all three places are scanned as roots.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);

  // The XOR hides the only reference, so this block must count as a leak. The recoverable check
  // lets the test go on.
  volatile uintptr_t hidden = (uintptr_t)malloc(40) ^ 0x5a5a5a5a;
  EXPECT_NE(__lsan_do_recoverable_leak_check(), 0);
  free((void *)(hidden ^ 0x5a5a5a5a));

  // The library blocks are freed first, while the pointers to them can still be read, then the
  // heap blocks and the space.
  free(*inGlobal);
  free(*inOwn);
  free(inLarge[MB]);
  default_allocator->free(inGlobal);
  default_allocator->free(inLarge);
  space_free(own, inOwn);
  destroy_mem_space(own);
}
#endif
