#include <gtest/gtest.h>
#include <stdlib.h>
#include <set>
#include <string>

// Defined where the program links the engine heap (weak: other programs go without).
void enter_multithreaded_memory_use() __attribute__((weak));

namespace
{
std::set<std::string> split_names(const char *list)
{
  std::set<std::string> out;
  std::string s = list ? list : "";
  for (size_t at = 0; at < s.size();)
  {
    size_t end = s.find(':', at);
    if (end == std::string::npos)
      end = s.size();
    if (end > at)
      out.insert(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A shard placed by measured times (ostrel_test's CASE_SECONDS): OSTREL_SHARD_PLACED names every
// placed case, OSTREL_SHARD_CASES this shard's; the cases placed nowhere (new ones) go round the
// shards in GoogleTest's order. The shard runs as a filter of its cases, unsharded.
void filter_placed_shard()
{
  const char *placed = getenv("OSTREL_SHARD_PLACED");
  const char *total = getenv("GTEST_TOTAL_SHARDS"), *index = getenv("GTEST_SHARD_INDEX");
  if (!placed || !total || !index)
    return;
  const std::set<std::string> all = split_names(placed), mine = split_names(getenv("OSTREL_SHARD_CASES"));
  const int shards = atoi(total), shard = atoi(index);
  std::string filter;
  int unplaced = 0;
  const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); i++)
    for (int j = 0; j < unit.GetTestSuite(i)->total_test_count(); j++)
    {
      const testing::TestInfo &t = *unit.GetTestSuite(i)->GetTestInfo(j);
      const std::string name = std::string(t.test_suite_name()) + "." + t.name();
      if (mine.count(name) || (!all.count(name) && shards > 0 && unplaced++ % shards == shard))
        filter += (filter.empty() ? "" : ":") + name;
    }
  GTEST_FLAG_SET(filter, filter.empty() ? "-*" : filter);
  unsetenv("GTEST_TOTAL_SHARDS");
  unsetenv("GTEST_SHARD_INDEX");
}
} // namespace

// Every test program runs headless unless the caller chose otherwise.
int main(int argc, char **argv)
{
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // As the game's start-up does: test threads share the engine heap.
  if (enter_multithreaded_memory_use)
    enter_multithreaded_memory_use();
  testing::InitGoogleTest(&argc, argv);
  filter_placed_shard();
  return RUN_ALL_TESTS();
}
