#include <memory/ost_mem.h>
#include <memory/ost_memSpace.h>
#include <debug/ost_fatal.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>

TEST(MemoryLauncher, CrtFootprintLimitIsReportedOnce)
{
  EXPECT_EQ(CRT_FOOTPRINT_LIMIT, 0x40000u);
  void *small = crt_malloc(1000);
  std::string report;
  try
  {
    crt_malloc(300000);
  }
  catch (const OstrelException &e)
  {
    report = e.report;
  }
  // The footprint is the space's own figure: its first mapping and the one the request added.
  char expected[96];
  snprintf(expected, sizeof(expected), "Too large footprint for CRT mempool: %zu, last alloc:(300000)", crt_footprint());
  EXPECT_GT(crt_footprint(), CRT_FOOTPRINT_LIMIT);
  EXPECT_NE(report.find(expected), std::string::npos) << report;

  void *big = crt_malloc(400000); // past the limit again: no second report
  EXPECT_NE(big, nullptr);
  crt_free(big);
  crt_free(small);
}

TEST(MemoryLauncher, ExhaustedMemoryIsAnException)
{
  EXPECT_THROW(default_allocator->alloc(size_t(1) << 31), OstrelException);
}
