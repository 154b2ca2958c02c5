// The program's global operator new and delete on the engine heap (memory_new), as the game and
// the launcher link them. Sanitizer builds keep the system allocator.
#include <memory/ost_mem.h>
#include <ioSys/ost_dataBlock.h>
#include <gtest/gtest.h>
#include <functional>
#include <new>
#include <stdint.h>
#include <vector>

// Zero when operator new is left to the system allocator; each test checks it first.
extern "C" const int ostrel_global_new_routed;

namespace
{
// A snapshot of the heap counters at this moment.
MemStats stats()
{
  MemStats s;
  get_mem_stats(s);
  return s;
}

TEST(HeapRouting, NewOfAnEngineClassAndVectorGrowthShowInTheStatistics)
{
  if (!ostrel_global_new_routed)
  {
    // Unrouted, a new must leave the heap's malloc counter alone, and the test then ends as
    // skipped.
    MemStats s0 = stats();
    int *p = new int(5);
    MemStats s1 = stats();
    delete p;
    EXPECT_EQ(s1.mallocCalls, s0.mallocCalls) << "sanitizer builds: the system allocator serves operator new";
    GTEST_SKIP() << "sanitizer build: operator new is not routed";
  }

  MemStats s0 = stats();
  DataBlock *blk = new DataBlock;
  MemStats s1 = stats();
  EXPECT_GE(s1.mallocCalls, s0.mallocCalls + 1);
  EXPECT_GE(s1.ptrNow, s0.ptrNow + 1);
  EXPECT_GE(mem_usable_size(blk), sizeof(DataBlock)); // a heap block: its header says so
  // memNow grows by at least the object's size.
  EXPECT_GE(s1.memNow - s0.memNow, (int32_t)sizeof(DataBlock));

  // Every growth step of a vector is one allocation and (after the first) one release.
  std::vector<uint64_t> v;
  // Counts capacity changes, each of which is one new buffer.
  int growths = 0;
  MemStats g0 = stats();
  for (int i = 0; i < 5000; i++)
  {
    size_t cap = v.capacity();
    v.push_back(i);
    growths += v.capacity() != cap;
  }
  MemStats g1 = stats();
  ASSERT_GT(growths, 5);
  EXPECT_EQ(g1.mallocCalls - g0.mallocCalls, growths);
  // The first growth has no old buffer to free, so frees are one fewer than allocations.
  EXPECT_EQ(g1.freeCalls - g0.freeCalls, growths - 1);
  // Only the final buffer is left, and memNow counts its usable size, not the bytes in use.
  EXPECT_EQ(g1.ptrNow, g0.ptrNow + 1);
  EXPECT_EQ(g1.memNow - g0.memNow, (int32_t)mem_usable_size(v.data()));
  EXPECT_GE(g1.memMax, g1.memNow);

  // Assigning an empty vector frees the buffer. With blk deleted too, the counts return to where
  // they started.
  v = std::vector<uint64_t>();
  delete blk;
  MemStats s2 = stats();
  EXPECT_EQ(s2.ptrNow, s0.ptrNow);
  EXPECT_EQ(s2.memNow, s0.memNow);
}

TEST(HeapRouting, EveryFormOfNewAndDeleteGoesThroughTheHeap)
{
  if (!ostrel_global_new_routed)
    GTEST_SKIP() << "sanitizer build: operator new is not routed";
  struct Form
  {
    const char *name;
    size_t align;
    std::function<void *()> make;
    std::function<void(void *)> drop;
  };
  // Alignments for the aligned forms: 64 and 4096 bytes.
  const std::align_val_t a64{64}, a4k{4096};
  const Form forms[] = {
    {"new/delete", 16, [] { return ::operator new(40); }, [](void *p) { ::operator delete(p); }},
    {"new[]/delete[]", 16, [] { return ::operator new[](40); }, [](void *p) { ::operator delete[](p); }},
    {"sized delete", 16, [] { return ::operator new(40); }, [](void *p) { ::operator delete(p, 40); }},
    {"sized delete[]", 16, [] { return ::operator new[](40); }, [](void *p) { ::operator delete[](p, 40); }},
    {"nothrow", 16, [] { return ::operator new(40, std::nothrow); }, [](void *p) { ::operator delete(p, std::nothrow); }},
    {"nothrow[]", 16, [] { return ::operator new[](40, std::nothrow); }, [](void *p) { ::operator delete[](p, std::nothrow); }},
    {"aligned 64", 64, [&] { return ::operator new(40, a64); }, [&](void *p) { ::operator delete(p, a64); }},
    {"aligned 4096[]", 4096, [&] { return ::operator new[](40, a4k); }, [&](void *p) { ::operator delete[](p, a4k); }},
    {"sized aligned", 64, [&] { return ::operator new(40, a64); }, [&](void *p) { ::operator delete(p, 40, a64); }},
    {"sized aligned[]", 64, [&] { return ::operator new[](40, a64); }, [&](void *p) { ::operator delete[](p, 40, a64); }},
    {"nothrow aligned", 64, [&] { return ::operator new(40, a64, std::nothrow); },
      [&](void *p) { ::operator delete(p, a64, std::nothrow); }},
    {"nothrow aligned[]", 4096, [&] { return ::operator new[](40, a4k, std::nothrow); },
      [&](void *p) { ::operator delete[](p, a4k, std::nothrow); }},
    {"zero bytes", 16, [] { return ::operator new(0); }, [](void *p) { ::operator delete(p); }},
  };
  // Each form, zero bytes included, must give a non-null block aligned as asked, with exactly one
  // allocation and one release. memNow must move by the block's usable size each way.
  for (const Form &f : forms)
  {
    MemStats s0 = stats();
    void *p = f.make();
    MemStats s1 = stats();
    ASSERT_NE(p, nullptr) << f.name;
    EXPECT_EQ((uintptr_t)p % f.align, 0u) << f.name;
    EXPECT_EQ(s1.mallocCalls, s0.mallocCalls + 1) << f.name;
    EXPECT_EQ(s1.ptrNow, s0.ptrNow + 1) << f.name;
    EXPECT_EQ(s1.memNow - s0.memNow, (int32_t)mem_usable_size(p)) << f.name;
    f.drop(p);
    MemStats s2 = stats();
    EXPECT_EQ(s2.freeCalls, s1.freeCalls + 1) << f.name;
    EXPECT_EQ(s2.ptrNow, s0.ptrNow) << f.name;
    EXPECT_EQ(s2.memNow, s0.memNow) << f.name;
  }
}

TEST(HeapRoutingDeathTest, DeletingABlockTwiceIsTheHeapsReport)
{
  if (!ostrel_global_new_routed)
    GTEST_SKIP() << "sanitizer build: operator new is not routed";
  // The threadsafe style re-executes the binary for the death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The 6 MiB buffer is above the 4 MiB direct-mapping size. Deleting the vector frees it, so the
  // second delete must end in the heap's report.
  EXPECT_DEATH(
    {
      std::vector<char> *v = new std::vector<char>(6 << 20);
      // kept through a volatile slot: the compiler must not see the second delete coming
      char *volatile data = v->data();
      delete v;
      ::operator delete(data); // the vector's 6 MiB block, gone with it
    },
    "heap: bad block given to the heap");
}
} // namespace
