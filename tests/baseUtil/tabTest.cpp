/*
 * Tests Tab, a growable array with data, num, total and an allocator, and the C-level tab_*
 * helpers that work on its storage(). The tests cover insertion and erasure at and beyond the
 * bounds, growth that follows a granularity and the allocator's real block size, sorted insertion
 * and binary search, and copying and moving. They also cover sort_array against std::sort,
 * SmallTab, and death tests for growth requests whose byte counts exceed 32 bits.
 */
#include <generic/ost_sort.h>
#include <generic/ost_tab.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>

namespace
{
// Returns -1, 0 or 1 by comparing rather than subtracting, so extreme ints cannot overflow.
int cmp_int(const void *a, const void *b)
{
  int x = *(const int *)a, y = *(const int *)b;
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::vector<int> items(const Tab<int> &t) { return std::vector<int>(t.begin(), t.end()); }

Tab<int> tab_of(std::initializer_list<int> v)
{
  Tab<int> t;
  t.append((int)v.size(), v.begin());
  return t;
}
} // namespace

TEST(Tab, InsertingNothingChangesNothingAndAnswersThePosition)
{
  Tab<int> t = tab_of({1, 2, 3});
  int *data = t.data;
  // A count of 0 or -2 inserts nothing and keeps the data pointer. The given position comes back
  // unchanged, even 7, which is past the end.
  EXPECT_EQ(tab_insert_items(8, sizeof(int), t.storage(), 7, 0, nullptr), 7);
  EXPECT_EQ(tab_insert_items(8, sizeof(int), t.storage(), 1, -2, nullptr), 1);
  EXPECT_EQ(t.data, data);
  EXPECT_EQ(items(t), (std::vector<int>{1, 2, 3}));
}

TEST(Tab, InsertAtEveryPlace)
{
  struct Case
  {
    int at;
    int answer;
    std::vector<int> result;
  } cases[] = {
    {0, 0, {8, 9, 1, 2, 3}},
    {1, 1, {1, 8, 9, 2, 3}},
    {3, 3, {1, 2, 3, 8, 9}},
    {100, 3, {1, 2, 3, 8, 9}}, // beyond the end appends
  };
  const int src[] = {8, 9};
  for (const Case &c : cases)
  {
    // The same cases run with a reallocating insert and with an insert inside spare capacity.
    for (int reserve : {0, 16}) // grown by the insert, or moved within its storage
    {
      Tab<int> t = tab_of({1, 2, 3});
      t.reserve(reserve);
      EXPECT_EQ(t.insert(c.at, 2, src), c.answer) << c.at;
      EXPECT_EQ(items(t), c.result) << c.at << " reserve " << reserve;
    }
  }
}

TEST(Tab, GrowthFollowsTheGranularityAndTheRealBlockSize)
{
  Tab<int> t(container_allocator);
  EXPECT_EQ(t.getAllocator(), container_allocator);
  int v = 5;
  // Granularity 8 gives at least 8 slots, and total is the real block size divided by the element
  // size.
  t.insert(0, 1, &v, 8);
  EXPECT_GE(t.total, 8);
  EXPECT_EQ((size_t)t.total, container_allocator->getSize(t.data) / sizeof(int));
  int first = t.total;
  int *data = t.data;
  while (t.num < first)
    t.push_back(t.num);
  EXPECT_EQ(t.data, data); // capacity follows the real block size: no growth until it is full
  t.push_back(0);
  // Growth rounds up to a multiple of 8; for example, if first is 8 the new total is at least 16.
  EXPECT_GE(t.total, (first + 1 + 7) / 8 * 8);
  EXPECT_EQ((size_t)t.total, container_allocator->getSize(t.data) / sizeof(int));

  Tab<int> g;
  EXPECT_EQ(g.getAllocator(), default_allocator);
  g.insert(0, 3, nullptr, 0); // granularity below 1 counts as 1
  EXPECT_EQ(g.num, 3);
  EXPECT_GE(g.total, 3);
}

TEST(Tab, PushBackOfOwnElementSurvivesGrowth)
{
  Tab<int> t = tab_of({42});
  for (int i = 0; i < 40; i++)
    t.push_back(t[0]);
  t.append(1, &t[3]);
  EXPECT_EQ(t.num, 42);
  for (int x : t)
    EXPECT_EQ(x, 42);
}

TEST(Tab, EraseAtTheBounds)
{
  Tab<int> t = tab_of({1, 2, 3, 4});
  t.erase(0);
  EXPECT_EQ(items(t), (std::vector<int>{2, 3, 4}));
  t.erase(2);
  EXPECT_EQ(items(t), (std::vector<int>{2, 3}));
  // Out-of-range positions are ignored, and erase(1, 10) is cut at the end of the array.
  t.erase(5);
  t.erase(-1);
  EXPECT_EQ(items(t), (std::vector<int>{2, 3}));
  t.erase(1, 10);
  EXPECT_EQ(items(t), (std::vector<int>{2}));
  t = tab_of({1, 2, 3});
  // erase_fast moves the last element into the gap, so {1, 2, 3} becomes {3, 2}.
  t.erase_fast(0);
  EXPECT_EQ(items(t), (std::vector<int>{3, 2}));
}

TEST(Tab, FreeAndResizeExact)
{
  Tab<int> t = tab_of({1, 2, 3});
  // tab_free releases the storage and zeroes data, num and total.
  tab_free(t.storage());
  EXPECT_EQ(t.data, nullptr);
  EXPECT_EQ(t.num, 0);
  EXPECT_EQ(t.total, 0);

  t.resizeExact(0); // nothing: no storage, no elements
  EXPECT_EQ(t.data, nullptr);
  t.resizeExact(5);
  EXPECT_EQ(t.num, 5);
  EXPECT_EQ((size_t)t.total, default_allocator->getSize(t.data) / sizeof(int));
  int *data = t.data;
  t.resizeExact(5); // same count: kept
  EXPECT_EQ(t.data, data);
  // Resizing to zero frees the storage instead of keeping capacity.
  t.resizeExact(0);
  EXPECT_EQ(t.data, nullptr);
  EXPECT_EQ(t.total, 0);
}

TEST(Tab, CopyKeepsTheAllocator)
{
  Tab<int> a(global_allocator);
  a.push_back(1);
  a.push_back(2);
  Tab<int> b(a);
  EXPECT_EQ(b.getAllocator(), global_allocator);
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(items(b), items(a));
  // The move takes over the source's storage and leaves the source's data null.
  Tab<int> c(std::move(a));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(items(c), (std::vector<int>{1, 2}));
}

TEST(Tab, SortedInsertKeepsOrder)
{
  Tab<int> t;
  for (int v : {5, 1, 9, 5, 3, 7, 0, 9, 4, 6, 2, 8})
    t.insert_sorted(v, cmp_int);
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  EXPECT_EQ(t.num, 12);

  // no comparison: appended
  Tab<int> u = tab_of({3, 1});
  int v = 0;
  // Without a comparison function, the value is appended and its index, 2, is returned.
  EXPECT_EQ(tab_insert_sorted(sizeof(int), &v, u.storage(), 8, nullptr), 2);
}

TEST(Tab, SearchFindsEqualElementsOnly)
{
  Tab<int> t = tab_of({1, 3, 5, 7, 9, 11});
  for (int k : {1, 3, 5, 7, 9, 11})
    EXPECT_EQ(t.find(k, cmp_int), (k - 1) / 2) << k;
  for (int k : {0, 2, 4, 6, 8, 10, 12})
    EXPECT_EQ(t.find(k, cmp_int), -1) << k;
  // linear byte comparison without a comparison
  EXPECT_EQ(t.find(9), 4);
  EXPECT_EQ(t.find(4), -1);
  int k = 1;
  // An empty array, a null array or a null key each give null without calling the comparison.
  EXPECT_EQ(tab_bsearch(0, t.data, &k, sizeof(int), cmp_int), nullptr);
  EXPECT_EQ(tab_bsearch(6, nullptr, &k, sizeof(int), cmp_int), nullptr);
  EXPECT_EQ(tab_bsearch(6, t.data, nullptr, sizeof(int), cmp_int), nullptr);
}

TEST(Tab, SearchInOneElementComparesOnlyThatElement)
{
  static std::vector<const void *> seen;
  seen.clear();
  int one[2] = {5, 999};
  auto cmp = [](const void *a, const void *b) -> int {
    seen.push_back(b);
    return cmp_int(a, b);
  };
  int k = 6;
  // With a count of 1, the sentinel 999 after the element must never reach the comparison.
  EXPECT_EQ(tab_bsearch(1, one, &k, sizeof(int), cmp), nullptr);
  k = 5;
  EXPECT_EQ(tab_bsearch(1, one, &k, sizeof(int), cmp), &one[0]);
  for (const void *p : seen)
    EXPECT_EQ(p, &one[0]);
}

TEST(Sort, SortsLikeTheStandardSort)
{
  // The fixed seed makes the run repeatable, and values modulo 50 give many duplicates.
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 3, 10, 100, 1000})
  {
    std::vector<int> v(n);
    for (int &x : v)
      x = int(rng() % 50);
    std::vector<int> expected = v;
    std::sort(expected.begin(), expected.end());
    sort_array(cmp_int, sizeof(int), v.data(), n);
    EXPECT_EQ(v, expected) << n;
  }
  std::vector<int> desc(500);
  for (int i = 0; i < 500; i++)
    desc[i] = 500 - i;
  sort_array(cmp_int, sizeof(int), desc.data(), 500);
  EXPECT_TRUE(std::is_sorted(desc.begin(), desc.end()));
}

namespace
{
struct Keyed
{
  int key;
  int id;
  char pad[300]; // larger than the sort's local scratch
};
// Subtracting is fine here because the keys are small.
int cmp_keyed(const void *a, const void *b) { return ((const Keyed *)a)->key - ((const Keyed *)b)->key; }
} // namespace

TEST(Sort, EqualElementsAreLeftInPlaceOrTerminate)
{
  Keyed two[2] = {{1, 0, {}}, {1, 1, {}}};
  sort_array(cmp_keyed, sizeof(Keyed), two, 2);
  EXPECT_EQ(two[0].id, 0);
  EXPECT_EQ(two[1].id, 1);

  std::vector<Keyed> same(2000);
  for (int i = 0; i < 2000; i++)
    same[i] = {3, i, {}};
  // 2000 equal keys check that the sort finishes when every comparison returns 0.
  sort_array(cmp_keyed, sizeof(Keyed), same.data(), 2000);
  for (const Keyed &k : same)
    EXPECT_EQ(k.key, 3);

  int v[3] = {3, 1, 2};
  // A null comparison function or null data leaves the array untouched.
  sort_array(nullptr, sizeof(int), v, 3);
  sort_array(cmp_int, sizeof(int), nullptr, 3);
  EXPECT_EQ(v[0], 3);
}

TEST(SmallTab, ResizeDiscardsAndAssignCopies)
{
  SmallTab<int> s;
  s.resize(3);
  EXPECT_EQ(s.size(), 3);
  const int src[] = {4, 5, 6};
  int *data = s.data;
  s.assign(src, 3); // same count: storage kept
  EXPECT_EQ(s.data, data);
  EXPECT_EQ(s[2], 6);
  s.assign(src, 2);
  EXPECT_EQ(s.size(), 2);
  EXPECT_EQ(s[1], 5);
  s.resize(0);
  EXPECT_EQ(s.data, nullptr);
}

using TabDeathTest = ::testing::Test;

TEST_F(TabDeathTest, GrowthBeyondTheHeapIsFatalInsteadOfWrapping)
{
  Tab<int64_t> t;
  t.push_back(1);
  // One element plus 0x40000000 more, rounded up to a multiple of 8, is 0x40000008 elements of 8
  // bytes. The insert needs 0x80000000 elements. Both byte counts are reported without wrapping to
  // 32 bits.
  EXPECT_EXIT(t.append(0x40000000), ::testing::ExitedWithCode(1), "Not enough memory to alloc 8589934656 bytes");
  EXPECT_EXIT(t.insert(0, 0x7FFFFFFF), ::testing::ExitedWithCode(1), "Not enough memory to alloc 17179869184 bytes");
}
