#include <memory/ost_mem.h>
#include <memory/ost_memSpace.h>
#include <debug/ost_fatal.h>
#include <gtest/gtest.h>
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
  EXPECT_NE(report.find("Too large footprint for CRT mempool: 327680, last alloc:(300000)"), std::string::npos)
    << report;

  void *big = crt_malloc(400000); // past the limit again: no second report
  EXPECT_NE(big, nullptr);
  crt_free(big);
  crt_free(small);
}

TEST(MemoryLauncher, ExhaustedMemoryIsAnException)
{
  EXPECT_THROW(default_allocator->alloc(size_t(1) << 31), OstrelException);
}
