/*
 * Checks fatal reports that throw OstrelException instead of shutting down. The exception carries
 * the report text, the call stack and a code, and the shutdown hook never runs. Reports must work
 * again after a catch and from a second thread.
 */
#include <debug/ost_fatal.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

static int shutdowns = 0;

TEST(LauncherFatal, ReportThrowsWithTheReportText)
{
  // Reports lock this section, so it must exist first.
  create_main_critical_section();
  fatal_shutdown_hook = [] { shutdowns++; };
  push_fatal_context("blk: config/launcher.blk");
  // Two rounds show that a second report works after the first is caught.
  for (int round = 0; round < 2; round++)
  {
    try
    {
      OST_FATAL("cannot load %s", "settings.blk");
      FAIL() << "fatal returned";
    }
    catch (const OstrelException &e)
    {
      std::string report = e.what();
      // The report starts with the source path and a comma before the line number.
      EXPECT_EQ(report.rfind("tests/kernel/fatal_launcher_test.cpp,", 0), 0u) << report;
      // The message follows ":\n    " and the context block comes right after it, with no
      // separator.
      EXPECT_NE(report.find(":\n    cannot load settings.blk---fatal context---\nblk: config/launcher.blk\n"), std::string::npos)
        << report;
      EXPECT_EQ(e.callStack.rfind("Call stack (", 0), 0u);
      // OST_FATAL gives code 1; the no-shutdown form gives -1.
      EXPECT_EQ(e.code, 1);
    }
  }
  pop_fatal_context();
  EXPECT_EQ(shutdowns, 0) << "the launcher goes on: no shutdown";

  try
  {
    OST_FATAL_NO_SHUTDOWN("no memory");
  }
  catch (const std::exception &e)
  {
    EXPECT_NE(std::string(e.what()).find(":\n    no memory"), std::string::npos);
    EXPECT_EQ(static_cast<const OstrelException &>(e).code, -1);
  }

  // The section is left after each report, so another thread reports too.
  bool caught = false;
  std::thread([&] {
    try
    {
      OST_FATAL("from a worker");
    }
    catch (const OstrelException &)
    {
      caught = true;
    }
  }).join();
  EXPECT_TRUE(caught);
  // Resets the global hook so later tests see none.
  fatal_shutdown_hook = nullptr;
}
