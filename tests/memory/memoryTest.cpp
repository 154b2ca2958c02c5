/*
 * Tests the memory layer: the allocator roles bound by init_memory_manager, and the counters that
 * alloc, realloc, shrink and free update. It also covers the dump_mem_stats text, fatal exits on
 * exhausted memory or overflowing sizes, the CRT heap and the fixed-capacity sound space. Most
 * tests snapshot MemStats or MoreCoreStats before and after a step and compare the change, so
 * blocks left by other tests do not matter. Death tests run the failing call in a child process.
 * Objects marked static are destroyed without their storage being freed.
 */
#include <memory/ost_mem.h>
#include <memory/ost_memSpace.h>
#include <gtest/gtest.h>
#include <errno.h>
#include <new>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Returns the counters by value, so later calls cannot change a snapshot already taken.
MemStats stats()
{
  MemStats s;
  get_mem_stats(s);
  return s;
}
} // namespace

TEST(Memory, RolesAreBoundAndDefaultIsTheObjectAllocator)
{
  init_memory_manager();
  IMemoryAllocator *roles[] = {default_allocator, object_allocator, global_allocator, container_allocator,
    string_allocator, memstream_allocator};
  for (IMemoryAllocator *a : roles)
  {
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->isEmpty());
    void *p = a->alloc(10);
    // getSize reports the usable size, which may be larger than the request, hence GE.
    EXPECT_GE(a->getSize(p), 10u);
    a->free(p);
  }
  EXPECT_EQ(default_allocator, object_allocator);
  MemStats s0;
  get_mem_stats(s0);
  string_allocator->destroy(); // a static object: reset, never freed
  MemStats s1;
  get_mem_stats(s1);
  EXPECT_EQ(s1.freeCalls, s0.freeCalls);
  EXPECT_NE(global_allocator, container_allocator);
  EXPECT_NE(string_allocator, memstream_allocator);
}

TEST(Memory, AllocAndFreeKeepTheStatistics)
{
  MemStats s0 = stats();
  void *p = container_allocator->alloc(100);
  size_t sz = container_allocator->getSize(p);
  MemStats s1 = stats();
  EXPECT_EQ(s1.mallocCalls, s0.mallocCalls + 1);
  // memNow grows by the usable size that getSize reports, not by the 100 bytes requested.
  EXPECT_EQ(s1.memNow, s0.memNow + (int)sz);
  EXPECT_EQ(s1.ptrNow, s0.ptrNow + 1);
  EXPECT_GE(s1.memMax, s1.memNow);
  EXPECT_GE(s1.ptrMax, s1.ptrNow);

  container_allocator->free(p);
  MemStats s2 = stats();
  EXPECT_EQ(s2.freeCalls, s0.freeCalls + 1);
  EXPECT_EQ(s2.memNow, s0.memNow);
  EXPECT_EQ(s2.ptrNow, s0.ptrNow);
  // memMax is a high-water mark, so a free leaves it at the peak.
  EXPECT_EQ(s2.memMax, s1.memMax);
}

TEST(Memory, FreeOfNullCountsACallOnly)
{
  MemStats s0 = stats();
  global_allocator->free(nullptr);
  mem_free(nullptr);
  MemStats s1 = stats();
  // Each null free counts as one call, whether it goes through an allocator or through mem_free,
  // and changes no size or pointer count.
  EXPECT_EQ(s1.freeCalls, s0.freeCalls + 2);
  EXPECT_EQ(s1.memNow, s0.memNow);
  EXPECT_EQ(s1.ptrNow, s0.ptrNow);
}

TEST(Memory, ReallocMovesTheCountsToTheNewBlock)
{
  MemStats s0 = stats();
  // A realloc of null allocates, but it counts as a realloc call, not a malloc, while ptrNow still
  // rises by one.
  char *p = (char *)default_allocator->realloc(nullptr, 16);
  memcpy(p, "0123456789abcde", 16);
  MemStats s1 = stats();
  EXPECT_EQ(s1.reallocCalls, s0.reallocCalls + 1);
  EXPECT_EQ(s1.mallocCalls, s0.mallocCalls);
  EXPECT_EQ(s1.ptrNow, s0.ptrNow + 1);

  // Growing to 4000 may move the block; the old contents are kept, and ptrNow does not change
  // because one block replaced another.
  p = (char *)default_allocator->realloc(p, 4000);
  EXPECT_STREQ(p, "0123456789abcde");
  MemStats s2 = stats();
  EXPECT_EQ(s2.reallocCalls, s0.reallocCalls + 2);
  EXPECT_EQ(s2.ptrNow, s0.ptrNow + 1);
  EXPECT_EQ(s2.memNow, s0.memNow + (int)default_allocator->getSize(p));

  // a zero size still answers a block
  p = (char *)default_allocator->realloc(p, 0);
  ASSERT_NE(p, nullptr);
  default_allocator->free(p);
  EXPECT_EQ(stats().ptrNow, s0.ptrNow);
}

TEST(Memory, TryAllocBeyondTheHeapAnswersNullAndCountsTheCall)
{
  MemStats s0 = stats();
  // 2^40 bytes cannot be served; tryAlloc returns null instead of exiting, yet still counts one
  // malloc call.
  EXPECT_EQ(default_allocator->tryAlloc(size_t(1) << 40), nullptr);
  MemStats s1 = stats();
  EXPECT_EQ(s1.mallocCalls, s0.mallocCalls + 1);
  EXPECT_EQ(s1.memNow, s0.memNow);
  EXPECT_EQ(s1.ptrNow, s0.ptrNow);
}

TEST(Memory, ShrinkAtOrAboveTheUsableSizeCountsNothing)
{
  void *p = default_allocator->alloc(64);
  size_t sz = default_allocator->getSize(p);
  MemStats s0 = stats();
  // A shrink to the usable size or larger, or of null, changes nothing and counts as no realloc.
  default_allocator->shrink(p, sz);
  default_allocator->shrink(p, sz + 100);
  default_allocator->shrink(nullptr, 0);
  MemStats s1 = stats();
  EXPECT_EQ(s1.reallocCalls, s0.reallocCalls);
  EXPECT_EQ(default_allocator->getSize(p), sz);
  default_allocator->free(p);
}

TEST(Memory, ShrinkCutsInPlaceAndCountsOnlyWhatTheHeapCut)
{
  char *p = (char *)default_allocator->alloc(1000);
  MemStats s0 = stats();
  default_allocator->shrink(p, 100);
  MemStats s1 = stats();
  // Asking for 100 leaves 104 usable bytes, and memNow is expected to fall by 1000 - 104 = 896 for
  // this block.
  EXPECT_EQ(default_allocator->getSize(p), 104u);
  EXPECT_EQ(s1.reallocCalls, s0.reallocCalls + 1);
  EXPECT_EQ(s1.memNow, s0.memNow - 1000 + 104);
  EXPECT_EQ(s1.ptrNow, s0.ptrNow);

  // A mapped block keeps its mapping when it would lose up to two granules (counted), and
  // stays as it is when it could only be cut by moving it (not counted).
  char *big = (char *)default_allocator->alloc(8 << 20);
  size_t bigSize = default_allocator->getSize(big);
  s0 = stats();
  default_allocator->shrink(big, (8 << 20) - 1000);
  EXPECT_EQ(stats().reallocCalls, s0.reallocCalls + 1);
  // memNow does not change because the mapped block keeps its size.
  EXPECT_EQ(stats().memNow, s0.memNow);
  default_allocator->shrink(big, 1 << 20);
  default_allocator->shrink(big, 100);
  EXPECT_EQ(stats().reallocCalls, s0.reallocCalls + 1);
  EXPECT_EQ(default_allocator->getSize(big), bigSize);
  default_allocator->free(big);
  default_allocator->free(p);
}

TEST(Memory, FreedMemoryGoesBackToThePoolsAndTheReportShowsIt)
{
  MoreCoreStats mc0, mc1, mc2;
  get_more_core_stats(mc0);
  std::vector<void *> blocks;
  for (int i = 0; i < 60; i++)
    blocks.push_back(container_allocator->alloc(60000)); // below the mapping threshold: from the pools
  get_more_core_stats(mc1);
  // Committed memory must grow by at least 60 × 60000 = 3,600,000 bytes, less 0x10000 of slack.
  EXPECT_GE(mc1.committedNow, mc0.committedNow + 60 * 60000 - 0x10000);
  EXPECT_GE(mc1.usedPools, 1);
  for (int i = 59; i >= 0; i--)
    container_allocator->free(blocks[i]);
  get_more_core_stats(mc2);
  // After the frees, committed memory must fall by more than 1 MiB, while committedMax keeps the
  // peak.
  EXPECT_LT(mc2.committedNow, mc1.committedNow - 0x100000);
  EXPECT_GE(mc2.committedMax, mc1.committedNow);

  char buf[512];
  dump_mem_stats(sizeof(buf), buf);
  char line[96];
  // The report prints committed sizes in KiB (value >> 10) in six-wide fields.
  snprintf(line, sizeof(line), "  commited(max/now):           %6d/%6d K\n", mc2.committedMax >> 10,
    mc2.committedNow >> 10);
  EXPECT_NE(strstr(buf, line), nullptr) << buf;
}

TEST(Memory, ResizeInplaceOnlyAsksWhetherTheBlockHolds)
{
  // resizeInplace changes nothing: it answers whether the block already holds the size, and null
  // holds only zero bytes.
  EXPECT_TRUE(default_allocator->resizeInplace(nullptr, 0));
  EXPECT_FALSE(default_allocator->resizeInplace(nullptr, 1));
  void *p = default_allocator->alloc(40);
  size_t sz = default_allocator->getSize(p);
  EXPECT_TRUE(default_allocator->resizeInplace(p, sz));
  EXPECT_FALSE(default_allocator->resizeInplace(p, sz + 1));
  EXPECT_EQ(default_allocator->getSize(p), sz);
  EXPECT_EQ(default_allocator->getSize(nullptr), 0u);
  default_allocator->free(p);
}

TEST(Memory, AllocAlignedWithZeroAlignmentGivesAPageAlignedBlock)
{
  void *out = nullptr;
  void *p = default_allocator->allocAligned(100, 0, &out);
  EXPECT_EQ(p, out);
  // Alignment 0 gives a page-aligned block, the page size read here through sysconf; the return
  // value and *out are the same pointer.
  EXPECT_EQ((uintptr_t)p % (uintptr_t)sysconf(_SC_PAGESIZE), 0u);
  default_allocator->free(p);

  p = default_allocator->allocAligned(100, 64, &out);
  EXPECT_EQ((uintptr_t)p % 64, 0u);
  EXPECT_GE(default_allocator->getSize(p), 100u);
  default_allocator->free(p);
}

TEST(Memory, DupStringCopiesTheTerminator)
{
  // Null in gives null out; an empty string still gets a block holding the terminator.
  EXPECT_EQ(dup_string(string_allocator, nullptr), nullptr);
  char *e = dup_string(string_allocator, "");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[0], 0);
  string_allocator->free(e);
  const char *src = "abc";
  char *c = dup_string(string_allocator, src);
  EXPECT_NE(c, src);
  EXPECT_STREQ(c, "abc");
  string_allocator->free(c);
}

TEST(Memory, StatisticsReportHasTheFixedLayout)
{
  void *held = default_allocator->alloc(100); // the heap has committed its first step
  char buf[512];
  dump_mem_stats(sizeof(buf), buf);
  MemStats s = stats();
  MoreCoreStats mc;
  get_more_core_stats(mc);
  char expected[512];
  snprintf(expected, sizeof(expected),
    "--- Mem stats ---\n"
    "  calls(malloc/realloc/free):  %9d/%9d/%9d\n"
    "  memory(max/now):             %9d/%9d  (%6d/%6d K)\n"
    "  pointers(max/now):           %9d/%9d\n"
    "  commited(max/now):           %6d/%6d K\n",
    (int)s.mallocCalls, s.reallocCalls, (int)s.freeCalls, s.memMax, s.memNow, s.memMax >> 10, s.memNow >> 10, s.ptrMax,
    s.ptrNow, mc.committedMax >> 10, mc.committedNow >> 10);
  EXPECT_GT(mc.committedNow, 0); // the heap runs on its pools
  // Freed only after the dump and both snapshots, so the report and the expected text describe the
  // same state.
  default_allocator->free(held);
  EXPECT_STREQ(buf, expected);
}

TEST(Memory, StatisticsReportIsCutAtTheBufferEnd)
{
  char buf[32];
  memset(buf, 'x', sizeof(buf));
  // With a 10-byte limit the report stops after 9 characters and a terminator; bytes past the
  // limit keep their 'x' fill.
  dump_mem_stats(10, buf);
  EXPECT_STREQ(buf, "--- Mem s");
  EXPECT_EQ(buf[10], 'x');

  dump_mem_stats(25, buf);
  EXPECT_STREQ(buf, "--- Mem stats ---\n  call"); // 18 + 6 characters and the terminator
}

TEST(Memory, MultithreadedUseKeepsTheCountsExact)
{
  const int before = get_multithreaded_memory_users(); // the test main has entered once
  enter_multithreaded_memory_use();
  EXPECT_EQ(get_multithreaded_memory_users(), before + 1);
  MemStats s0 = stats();
  constexpr int THREADS = 4, ROUNDS = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([] {
      for (int i = 0; i < ROUNDS; i++)
      {
        void *p = container_allocator->alloc(16 + i % 64);
        p = container_allocator->realloc(p, 200);
        container_allocator->free(p);
      }
    });
  for (auto &t : threads)
    t.join();
  MemStats s1 = stats();
  EXPECT_EQ(s1.mallocCalls, s0.mallocCalls + THREADS * ROUNDS);
  EXPECT_EQ(s1.freeCalls, s0.freeCalls + THREADS * ROUNDS);
  EXPECT_EQ(s1.reallocCalls, s0.reallocCalls + THREADS * ROUNDS);
  EXPECT_EQ(s1.memNow, s0.memNow);
  EXPECT_EQ(s1.ptrNow, s0.ptrNow);
  leave_multithreaded_memory_use();
  EXPECT_EQ(get_multithreaded_memory_users(), before);
  for (int i = 0; i <= before; i++)
    leave_multithreaded_memory_use(); // never below zero
  EXPECT_EQ(get_multithreaded_memory_users(), 0);
  // Enters again as many times as before, so later tests see the count the test main set up.
  for (int i = 0; i < before; i++)
    enter_multithreaded_memory_use();
}

// A block's usable size is read while another thread frees the block before it (whose free
// rewrites this block's header word): every size stays whole (ThreadSanitizer sees the race).
TEST(Memory, UsableSizeBesideAFreeOfTheBlockBefore)
{
  // Entered before the freer thread starts and left only after it is joined.
  enter_multithreaded_memory_use();
  constexpr int BLOCKS = 4000;
  std::vector<void *> blocks(BLOCKS);
  for (void *&b : blocks)
    b = container_allocator->alloc(40);
  std::thread freer([&] {
    for (int i = 0; i < BLOCKS; i += 2)
      container_allocator->free(blocks[i]);
  });
  int small = 0;
  for (int round = 0; round < 4; round++)
    for (int i = 1; i < BLOCKS; i += 2)
      small += container_allocator->getSize(blocks[i]) < 40;
  freer.join();
  for (int i = 1; i < BLOCKS; i += 2)
    container_allocator->free(blocks[i]);
  leave_multithreaded_memory_use();
  EXPECT_EQ(small, 0);
}

namespace
{
// Counts destructor calls, so a test can tell destruction apart from freeing.
struct Tracked
{
  static int destroyed;
  int value = 7;
  virtual ~Tracked() { destroyed++; }
};
int Tracked::destroyed = 0;
} // namespace

TEST(Memory, StaticallyMarkedObjectIsDestroyedButNotFreed)
{
  static Tracked holder; // static storage: freeing it would be caught by the sanitizer
  Tracked::destroyed = 0;
  ASSERT_TRUE(mark_static_object(&holder));
  EXPECT_TRUE(is_static_marked(&holder));
  MemStats s0 = stats();
  // del_obj on a marked object runs the destructor but makes no free call.
  del_obj(&holder);
  EXPECT_EQ(Tracked::destroyed, 1);
  EXPECT_EQ(stats().freeCalls, s0.freeCalls);
  unmark_static_object(&holder);
  EXPECT_FALSE(is_static_marked(&holder));
  new (&holder) Tracked; // back to life for its own destructor at exit
}

TEST(Memory, HeapObjectIsNeverStaticallyMarked)
{
  Tracked::destroyed = 0;
  // A new_obj object is not marked, so del_obj both destroys it and frees its block, and ptrNow
  // falls by one.
  Tracked *t = new_obj<Tracked>();
  EXPECT_FALSE(is_static_marked(t));
  MemStats s0 = stats();
  del_obj(t);
  EXPECT_EQ(Tracked::destroyed, 1);
  EXPECT_EQ(stats().ptrNow, s0.ptrNow - 1);
}

TEST(Memory, AllocatorObjectDestroyFreesItUnlessMarked)
{
  MemStats s0 = stats();
  void *mem = object_allocator->alloc(sizeof(StdDlmallocAllocator));
  // Built in a block from object_allocator; destroy on this unmarked allocator frees that block,
  // so ptrNow returns to its start.
  IMemoryAllocator *a = new (mem) StdDlmallocAllocator;
  a->destroy();
  EXPECT_EQ(stats().ptrNow, s0.ptrNow);

  static StdDlmallocAllocator fixed;
  // Marked first, so destroy on this static allocator makes no free call; it is unmarked
  // afterwards so the marked set is as it was.
  mark_static_object(&fixed);
  MemStats s1 = stats();
  fixed.destroy();
  EXPECT_EQ(stats().freeCalls, s1.freeCalls);
  unmark_static_object(&fixed);
}

using MemoryDeathTest = ::testing::Test;

TEST_F(MemoryDeathTest, AllocBeyondTheHeapIsFatal)
{
  // alloc does not return null like tryAlloc: it prints the size and exits with code 1.
  EXPECT_EXIT(default_allocator->alloc(size_t(1) << 31), ::testing::ExitedWithCode(1),
    "Not enough memory to alloc 2147483648 bytes");
}

TEST_F(MemoryDeathTest, AllocAlignedFailureIsFatalWithTheAlignment)
{
  void *out;
  // The parentheses are escaped because the death-test pattern is a regular expression.
  EXPECT_EXIT(default_allocator->allocAligned(100, 48, &out), ::testing::ExitedWithCode(1),
    "Not enough memory to alloc 100 bytes \\(alignment: 48\\)");
}

TEST_F(MemoryDeathTest, ReallocFailureIsFatalWithTheOldBlock)
{
  void *p = default_allocator->alloc(8);
  char expected[96];
  // The expected pattern holds the old pointer printed with %p, so the message must name the block
  // being resized.
  snprintf(expected, sizeof(expected), "Not enough memory in realloc\\(%p,4294967296\\) call", p);
  EXPECT_EXIT(default_allocator->realloc(p, size_t(1) << 32), ::testing::ExitedWithCode(1), expected);
  default_allocator->free(p);
}

TEST_F(MemoryDeathTest, ArraySizeOverflowIsFatalInsteadOfWrapping)
{
  // A zero count gives 0 even with SIZE_MAX as the size; 0x10000 × 0x10000 = 4294967296 is fatal
  // and printed as is, and a product that overflows size_t is printed as SIZE_MAX.
  EXPECT_EQ(mem_array_size(1000, 12), 12000u);
  EXPECT_EQ(mem_array_size(0, SIZE_MAX), 0u);
  EXPECT_EXIT(mem_array_size(0x10000, 0x10000), ::testing::ExitedWithCode(1),
    "Not enough memory to alloc 4294967296 bytes");
  EXPECT_EXIT(mem_array_size(SIZE_MAX / 2, 4), ::testing::ExitedWithCode(1),
    "Not enough memory to alloc 18446744073709551615 bytes");
}

TEST(CrtMemory, CallocClearsAndOverflowingProductsAreFatal)
{
  unsigned char *p = (unsigned char *)crt_calloc(100, 3);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 300; i++)
    ASSERT_EQ(p[i], 0) << i;
  EXPECT_GE(crt_msize(p), 300u);
  crt_free(p);

  // As with mem_array_size, an overflowing count × size is reported as SIZE_MAX instead of
  // wrapping to a small block.
  EXPECT_EXIT(crt_calloc(SIZE_MAX / 2, 3), ::testing::ExitedWithCode(1),
    "Not enough memory to alloc 18446744073709551615 bytes");
  EXPECT_EXIT(crt_realloc_array(nullptr, 0x10000, 0x10000), ::testing::ExitedWithCode(1),
    "Not enough memory to alloc 4294967296 bytes");
}

TEST(CrtMemory, ReallocOfNullAllocatesAndKeepsContent)
{
  // crt_realloc of null allocates, and crt_realloc_array then grows the block to 100 × 4 = 400
  // bytes, keeping the first six.
  char *p = (char *)crt_realloc(nullptr, 6);
  ASSERT_NE(p, nullptr);
  memcpy(p, "hello", 6);
  p = (char *)crt_realloc_array(p, 100, 4);
  EXPECT_STREQ(p, "hello");
  EXPECT_GE(crt_msize(p), 400u);
  crt_free(p);
  crt_free(nullptr);
  EXPECT_EQ(crt_msize(nullptr), 0u);
  EXPECT_GE(crt_footprint(), CRT_SPACE_INITIAL_CAPACITY);
}

TEST(CrtMemory, FootprintGrowsInWholeSteps)
{
  size_t f0 = crt_footprint();
  // A request one byte larger than the whole footprint forces growth, in multiples of 0x10000.
  void *p = crt_malloc(f0 + 1);
  size_t f1 = crt_footprint();
  EXPECT_GT(f1, f0);
  EXPECT_EQ(f1 % 0x10000, 0u);
  crt_free(p);
  EXPECT_EQ(crt_footprint(), f1); // never shrinks
}

class SoundSpaceTest : public ::testing::Test
{
protected:
  // Each test gets a fresh space in the global sound_mem_space, which the mspace_ calls use
  // without taking it as an argument; TearDown clears the pointer so no later code sees a
  // destroyed space.
  void SetUp() override { sound_mem_space = create_sound_mspace(); }
  void TearDown() override
  {
    destroy_sound_mspace(sound_mem_space);
    sound_mem_space = nullptr;
  }
};

TEST_F(SoundSpaceTest, SpaceHasItsCapacityAndServesBlocks)
{
  ASSERT_NE(sound_mem_space, nullptr);
  EXPECT_EQ(sound_mem_space->capacity, 0x2800000u);
  EXPECT_FALSE(is_static_marked(sound_mem_space));

  char *a = (char *)mspace_alloc(100);
  memset(a, 'a', 100);
  // mspace_realloc of null allocates, so the two blocks bring used space to at least 150 bytes.
  char *b = (char *)mspace_realloc(nullptr, 50);
  ASSERT_NE(b, nullptr);
  EXPECT_GE(mspace_used(sound_mem_space), 150u);
  a = (char *)mspace_realloc(a, 5000);
  for (int i = 0; i < 100; i++)
    ASSERT_EQ(a[i], 'a');
  mspace_free(b);
  mspace_free(nullptr);
  // a stays allocated: destroying the space releases it (the leak checker would tell)
}

TEST_F(SoundSpaceTest, ExhaustedSpaceIsFatal)
{
  // The space maps its capacity and its own header rounded up to 64 KiB, and never grows.
  EXPECT_EXIT(mspace_alloc(0x2810000), ::testing::ExitedWithCode(1), "Not enough memory to alloc 42008576 bytes");
  // Large blocks are not mapped apart either: the third 16 MiB block no longer fits.
  EXPECT_EXIT(
    {
      mspace_alloc(0x1000000);
      mspace_alloc(0x1000000);
      mspace_alloc(0x1000000);
    },
    ::testing::ExitedWithCode(1), "Not enough memory to alloc 16777216 bytes");
  // A 32 MiB block fits in the 40 MiB capacity, but growing it to 48 MiB = 50331648 bytes cannot
  // and is fatal.
  void *p = mspace_alloc(0x2000000);
  EXPECT_EXIT(mspace_realloc(p, 0x2000000 + 0x1000000), ::testing::ExitedWithCode(1),
    "Not enough memory to realloc 50331648 bytes");
  mspace_free(p);
}

TEST(SoundSpace, StaticallyMarkedRecordIsNotFreed)
{
  static SoundMemSpace fixed;
  SoundMemSpace *made = create_sound_mspace();
  // The record is copied into static storage, and the original's space pointer is cleared before
  // that original is destroyed, so the space now belongs to the static copy.
  fixed = *made;
  made->space = nullptr;
  destroy_sound_mspace(made);

  mark_static_object(&fixed);
  sound_mem_space = &fixed;
  mspace_alloc(10);
  destroy_sound_mspace(&fixed); // releases the block and the space, but not the record
  // destroy clears the record's space pointer even though the marked record itself is not freed.
  EXPECT_EQ(fixed.space, nullptr);
  unmark_static_object(&fixed);
  sound_mem_space = nullptr;
}
