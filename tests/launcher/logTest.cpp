/*
 * Tests the launcher logger: launcher_log's single debugger line per call, and the leveled writer
 * behind log_debug and debug_internal::log with its per-level files, prefixes and source places.
 * It also covers the fatal, BLK-error, assertion and floating-point side effects. Debugger output
 * is captured through win32_set_debug_output_sink into debugger_lines, behind a mutex because one
 * test logs from two threads. The fixture resets logger state in SetUp and TearDown and restores
 * the fatal and BLK hooks, so destinations, enable bits and hooks do not carry over between tests.
 */
#include "launcherTestUtil.h"
#include <launcherLog.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <win32/ost_win32_process.h>
#include <fenv.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

static std::mutex debugger_lock;
static std::vector<std::string> debugger_lines;

static void launcher_test_sink(const char *text)
{
  std::lock_guard<std::mutex> guard(debugger_lock);
  debugger_lines.push_back(text);
}

class LauncherLog : public ::testing::Test
{
protected:
  void SetUp() override
  {
    launcher_log_reset();
    debugger_lines.clear();
    win32_set_debug_output_sink(launcher_test_sink);
  }
  void TearDown() override
  {
    win32_set_debug_output_sink(nullptr);
    launcher_log_reset();
    fatal_message_hook = nullptr;
    blk_log_hook = saved_blk_hook;
  }
  // Captured when the fixture is built, before install_launcher_log_hooks can replace it, so
  // TearDown can put it back.
  void (*saved_blk_hook)(const char *) = blk_log_hook;
  void setDestinations(const LauncherTempDir &dir)
  {
    launcher_log_set_path(LOGFILE_MAIN, (dir / "logs/launcher.log").c_str());
    launcher_log_set_path(LOGFILE_ERROR, (dir / "logs/errors.log").c_str());
    launcher_log_set_path(LOGFILE_WARNING, (dir / "logs/warnings.log").c_str());
    launcher_log_set_path(LOGFILE_FATAL, (dir / "logs/fatal.log").c_str());
    launcher_log_set_path(LOGFILE_NAME, (dir / "names/logname.txt").c_str());
    launcher_log_set_enable_bits(LOGBIT_MAIN | LOGBIT_ERROR | LOGBIT_WARNING);
  }
};

TEST_F(LauncherLog, LauncherLogWritesOneLineToTheDebugger)
{
  struct Case
  {
    std::string text, expected;
  } cases[] = {
    {"", "\n"},
    {"abc", "abc\n"},
    {"abc\n", "abc\n"},
    {"two\n\n", "two\n\n"},
    {std::string(3000, 'y'), std::string(3000, 'y') + "\n"}, // longer than the formatting hint
  };
  // A newline is appended only when the text lacks one, and a 3000-character line arrives whole in
  // one sink call.
  for (const Case &c : cases)
  {
    debugger_lines.clear();
    launcher_log("%s", c.text.c_str());
    ASSERT_EQ(debugger_lines.size(), 1u);
    EXPECT_EQ(debugger_lines[0], c.expected);
  }
  debugger_lines.clear();
  launcher_log("%d-%s", 5, "x");
  EXPECT_EQ(debugger_lines, std::vector<std::string>{"5-x\n"});
}

TEST_F(LauncherLog, TwoThreadsLogWholeLines)
{
  auto writer = [](char c) {
    // Line lengths run from 40 to 89, so an interleaved or split write would break a line's
    // expected text.
    for (int i = 0; i < 500; i++)
      launcher_log("%s %d", std::string(40 + i % 50, c).c_str(), i);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  ASSERT_EQ(debugger_lines.size(), 1000u);
  int counts[2] = {};
  for (const std::string &line : debugger_lines)
  {
    char c = line[0];
    ASSERT_TRUE(c == 'a' || c == 'b') << line;
    // Each thread's lines must arrive in order: the 'a' line with i = 50 must read 40 'a's, a
    // space and "50".
    int i = counts[c - 'a']++;
    EXPECT_EQ(line, std::string(40 + i % 50, c) + " " + std::to_string(i) + "\n");
  }
}

TEST_F(LauncherLog, WithoutDestinationsTheLeveledWriterIsSilent)
{
  LauncherTempDir dir;
  launcher_log_set_enable_bits(LOGBIT_MAIN | LOGBIT_ERROR | LOGBIT_WARNING); // bits without paths
  log_debug("initApplication failed");
  // Every level from FATAL to REMARK, with bits enabled but no paths, so nothing opens and the
  // debugger copy, which follows the main file, stays empty.
  for (int lev = LOGLEVEL_FATAL; lev <= LOGLEVEL_REMARK; lev++)
    debug_internal::log(lev, true, "level %d", lev);
  install_launcher_log_hooks();
  try
  {
    OST_FATAL("silent %s", "fatal");
  }
  catch (const OstrelException &)
  {
  }
  EXPECT_TRUE(debugger_lines.empty());
}

TEST_F(LauncherLog, LinesCarryLevelPrefixAndTheNextLinesSourcePlace)
{
  LauncherTempDir dir;
  setDestinations(dir);
  log_debug("debug %d", 1);
  // The place applies to the next line only and reaches the files, not the debugger; it is written
  // as ". prog/x.cpp,12: ".
  set_log_location("./\\prog/x.cpp", 12);
  debug_internal::log(LOGLEVEL_ERR, true, "bad %s", "thing");
  debug_internal::log(LOGLEVEL_WARN, true, "w");
  // Without the newline flag the next call continues the same line: the file gets "[R] r tail",
  // while the debugger gets two pieces.
  debug_internal::log(LOGLEVEL_REMARK, false, "r ");
  debug_internal::log(LOGLEVEL_DEBUG, true, "tail");
  debug_internal::log(LOGLEVEL_ERR, true, "100%%");
  flush_log_files();

  EXPECT_EQ(launcher_read_file(dir / "logs/launcher.log"),
    "debug 1\n"
    "[E] . prog/x.cpp,12: bad thing\n"
    "[W] w\n"
    "[R] r tail\n"
    "[E] 100%\n");
  EXPECT_EQ(launcher_read_file(dir / "logs/errors.log"), "[E] . prog/x.cpp,12: bad thing\n[E] 100%\n");
  EXPECT_EQ(launcher_read_file(dir / "logs/warnings.log"), "[W] w\n");
  EXPECT_EQ(launcher_read_file(dir / "logs/fatal.log"), "<missing>");
  EXPECT_EQ(debugger_lines,
    (std::vector<std::string>{"debug 1\n", "[E] bad thing\n", "[W] w\n", "[R] r ", "tail\n", "[E] 100%\n"}));
  // The main file's path without its last five characters, written once.
  EXPECT_EQ(launcher_read_file(dir / "names/logname.txt"), dir / "logs/launche");
}

TEST_F(LauncherLog, FatalLinesAreAppendedToTheFatalFile)
{
  LauncherTempDir dir;
  launcher_log_set_path(LOGFILE_FATAL, (dir / "fatal.log").c_str());
  launcher_write_file(dir / "fatal.log", "earlier\n");
  // Fatal lines are appended after the existing "earlier" line and are there without a flush.
  debug_internal::log(LOGLEVEL_FATAL, true, "first");
  debug_internal::log(LOGLEVEL_FATAL, true, "second");
  EXPECT_EQ(launcher_read_file(dir / "fatal.log"), "earlier\n[F] first\n[F] second\n");
  EXPECT_TRUE(debugger_lines.empty()) << "the debugger copy comes with the main file only";
}

TEST_F(LauncherLog, TimePrefixAtLineStart)
{
  LauncherTempDir dir;
  setDestinations(dir);
  launcher_log_set_switches(true, true, false);
  log_debug("a");
  debug_internal::log(LOGLEVEL_ERR, false, "b");
  // The time stamp comes only at a line start, so "c", which continues b's line, gets its level
  // prefix but no time.
  debug_internal::log(LOGLEVEL_ERR, true, "c");
  EXPECT_THAT(launcher_read_file(dir / "logs/launcher.log"),
    ::testing::MatchesRegex(" *[0-9]+\\.[0-9][0-9] \\[D\\] a\n"
                            " *[0-9]+\\.[0-9][0-9] \\[E\\] b\\[E\\] c\n"));
}

TEST_F(LauncherLog, AFileThatCannotOpenClearsItsBit)
{
  LauncherTempDir dir;
  launcher_write_file(dir / "file", "not a folder");
  // A path under a regular file cannot be opened, so the main bit is cleared while the error bit
  // stays.
  launcher_log_set_path(LOGFILE_MAIN, (dir / "file/launcher.log").c_str());
  launcher_log_set_enable_bits(LOGBIT_MAIN | LOGBIT_ERROR);
  log_debug("lost");
  EXPECT_EQ(launcher_log_enable_bits(), LOGBIT_ERROR);
  EXPECT_TRUE(debugger_lines.empty());
}

TEST_F(LauncherLog, LogDebugResetsTheFloatingPointState)
{
  feenableexcept(FE_DIVBYZERO);
  feraiseexcept(FE_INEXACT | FE_UNDERFLOW);
  log_debug("x");
  // The raised flags are cleared and the enabled trap is turned off.
  EXPECT_EQ(fetestexcept(FE_ALL_EXCEPT), 0);
  EXPECT_EQ(fegetexcept(), 0);

  launcher_log_set_switches(false, false, true);
  log_debug("y");
  // With the third switch set, the same call instead enables traps for invalid, divide-by-zero and
  // overflow; they are turned off again so later tests do not trap.
  EXPECT_EQ(fegetexcept(), FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  fedisableexcept(FE_ALL_EXCEPT);
}

TEST_F(LauncherLog, FatalReportsGoToTheFatalLevel)
{
  LauncherTempDir dir;
  setDestinations(dir);
  install_launcher_log_hooks();
  std::string report, stack;
  try
  {
    OST_FATAL("no %s", "settings");
  }
  catch (const OstrelException &e)
  {
    report = e.report;
    stack = e.callStack;
  }
  ASSERT_NE(report.find(":\n    no settings"), std::string::npos) << report;
  // The fatal file already holds the header, report and call stack before any flush; the main file
  // matches only after flush_log_files.
  EXPECT_EQ(launcher_read_file(dir / "logs/fatal.log"), "[F] FATAL ERROR:\n" + report + "\n" + stack + "\n");
  flush_log_files();
  EXPECT_EQ(launcher_read_file(dir / "logs/launcher.log"), "[F] FATAL ERROR:\n" + report + "\n" + stack + "\n");
}

TEST_F(LauncherLog, SettingsErrorsReachTheErrorLevel)
{
  LauncherTempDir dir;
  setDestinations(dir);
  install_launcher_log_hooks();
  // Makes a bad BLK text return false instead of being fatal; the second value's string is never
  // closed.
  blk_bad_file_is_fatal = false;
  DataBlock blk;
  const char text[] = "a:i=1\nb:t=\"unterminated";
  EXPECT_FALSE(blk.loadFromText(text, sizeof(text) - 1, "settings.blk"));
  blk_bad_file_is_fatal = true;
  flush_log_files();
  EXPECT_THAT(launcher_read_file(dir / "logs/errors.log"), ::testing::StartsWith("[E] BLK error 'settings.blk',"));
}

TEST_F(LauncherLog, ALevelOutOfRangeEndsTheLauncherWithCodeOne)
{
  LauncherTempDir dir;
  // An out-of-range level ends the process with code 1 even without destinations.
  EXPECT_EXIT(debug_internal::log(5, true, "x"), ::testing::ExitedWithCode(1), "");

  // With destinations the report and the exit line reach the log.
  EXPECT_EXIT(
    {
      setDestinations(dir);
      install_launcher_log_hooks();
      debug_internal::log(LOGLEVEL_REMARK + 1, true, "x");
    },
    ::testing::ExitedWithCode(1),
    "\\[F\\] FATAL ERROR:\nprog/game/_launcher/launcherLog.cpp,[0-9]+:\n    assert failed in "
    "prog/game/_launcher/launcherLog.cpp:[0-9]+,vlog\\(\\) :\n\"lev >= LOGLEVEL_FATAL && lev <= LOGLEVEL_REMARK\"\n");
  // The child wrote into the parent's temporary folder, so its files can be read here after it
  // exited.
  std::string log = launcher_read_file(dir / "logs/launcher.log");
  EXPECT_THAT(log, ::testing::StartsWith("[F] FATAL ERROR:\nprog/game/_launcher/launcherLog.cpp,"));
  EXPECT_THAT(log, ::testing::EndsWith("\nExit with code 1\n"));
  EXPECT_THAT(launcher_read_file(dir / "logs/fatal.log"), ::testing::HasSubstr("assert failed in "));
}

TEST_F(LauncherLog, AFailedAssertionEndsTheLauncher)
{
  int value = 0;
  EXPECT_EXIT(LAUNCHER_ASSERT(value == 1), ::testing::ExitedWithCode(1), "");
}
