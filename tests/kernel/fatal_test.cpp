/*
 * Death tests of fatal reporting. Each child installs the tagged hooks, so every shutdown and
 * message step leaves a record on stderr. The parent parses that into a Transcript and checks the
 * order of steps, the report text (place line, message, context block) and the symbolised call
 * stack. Also covers quit_application with and without restart, null critical sections and bad
 * "%~" format sequences. A static initializer answers restart runs before any test starts.
 */
#include "fatalTestHooks.h"
#include "regexMatch.h"
#include <debug/ost_format.h>
#include <osApiWrappers/ost_critSec.h>
#include <win32/ost_win32_process.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

using ::testing::ExitedWithCode;

// A restarted copy of this program only leaves its command line in the file named here.
static const int restart_probe = []() {
  // Runs during static initialization, so a restarted copy writes its command line and exits 0
  // before any test runs.
  if (const char *mark = getenv("OST_KERNEL_TEST_RESTART_MARK"))
  {
    if (FILE *f = fopen(mark, "w"))
    {
      fputs(GetCommandLineA(), f);
      fclose(f);
    }
    _exit(0);
  }
  return 0;
}();

namespace
{
class FatalReport : public ::testing::Test
{
protected:
  // The threadsafe style runs every death test in a fresh run of this program.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

__attribute__((noipa)) void fail_at_site(int v)
{
  const char *fmt = "bad value %d at %~p3"; // "%~" is beyond the compiler's format check
  // Prints the line of the following OST_FATAL as the "<site>" record the parent matches against
  // the place line and the top stack frame.
  fprintf(stderr, "<site>%d</site>\n", __LINE__ + 1);
  // "%~p3" takes three doubles and prints "(1.000000, 2.500000, -3.000000)".
  OST_FATAL(fmt, v, 1.0, 2.5, -3.0);
}

__attribute__((noipa)) void call_site_through(int v)
{
  fail_at_site(v);
  // Work after the call keeps this frame on the stack.
  __asm__ __volatile__("");
}

// The prefix every report from this file starts with: path, comma, line, colon, newline and four
// spaces.
std::string place_line(const std::string &site) { return "tests/kernel/fatal_test.cpp," + site + ":\n    "; }

bool stack_lists_frames(const std::string &stack)
{
  std::vector<std::string> m;
  if (!regex_find(stack, "^Call stack \\(([0-9]+) frames\\):\n", &m))
    return false;
  int frames = std::stoi(m[1]);
  int listed = 0;
  for (size_t at = stack.find("\n  0x"); at != std::string::npos; at = stack.find("\n  0x", at + 1))
    listed++;
  // The stated count must be 3 to 64 and equal the number of frame lines listed.
  return frames > 2 && frames <= 64 && listed == frames;
}
} // namespace

TEST_F(FatalReport, ShowsPlaceMessageContextAndSymbolisedCallStack)
{
  EXPECT_EXIT(
    {
      install_tagged_hooks(true);
      create_main_critical_section();
      push_fatal_context("bnl: anims/hero.bnl");
      push_fatal_context("a2d id: 7");
      call_site_through(5);
    },
    ExitedWithCode(1), transcript_is([](const Transcript &t) {
      // Expected steps: a shutdown, the message, then a second shutdown.
      if (t.events != "SMS" || t.captions[0] != "FATAL ERROR")
        return false;
      std::string expected = place_line(t.site) +
                             "bad value 5 at (1.000000, 2.500000, -3.000000)"
                             "---fatal context---\nbnl: anims/hero.bnl\na2d id: 7\n~~~~~~~~~~~~~~~~~~~\n";
      if (t.reports[0] != expected)
        return false;
      std::string top = "^Call stack \\([0-9]+ frames\\):\n"
                        "  0x[0-9a-f]+ kernel_test! \\(anonymous namespace\\)::fail_at_site\\(int\\)  \\+[0-9]+/[0-9]+\n"
                        "      [^\n]*tests/kernel/fatal_test\\.cpp\\(" + t.site + "\\)    \\+[0-9]+\n"
                        "  0x[0-9a-f]+ kernel_test! \\(anonymous namespace\\)::call_site_through\\(int\\)  \\+[0-9]+/[0-9]+\n"
                        "      [^\n]*tests/kernel/fatal_test\\.cpp\\([0-9]+\\)    \\+[0-9]+\n";
      return regex_find(t.stacks[0], top) && stack_lists_frames(t.stacks[0]);
    }));
}

TEST_F(FatalReport, WithoutShutdownEndsWithOneAndSkipsTheShutdownHook)
{
  EXPECT_EXIT(
    {
      install_tagged_hooks();
      create_main_critical_section();
      OST_FATAL_NO_SHUTDOWN("no memory for %d bytes", 64);
    },
    ExitedWithCode(1), transcript_is([](const Transcript &t) {
      // No shutdown step at all, only the message.
      return t.events == "M" && t.reports[0].find(",") != std::string::npos &&
             t.reports[0].substr(t.reports[0].find(":\n    ")) == ":\n    no memory for 64 bytes";
    }));
}

TEST_F(FatalReport, BeforeAnyLocationNamesUnknownPlaceAndNoFrames)
{
  EXPECT_EXIT(
    {
      install_tagged_hooks();
      fatal("plain %s", "failure");
    },
    ExitedWithCode(1), transcript_is([](const Transcript &t) {
      // Without a recorded place the report names "<unknown>,0" and lists no frames.
      return t.events == "SMS" && t.reports[0] == "<unknown>,0:\n    plain failure" &&
             t.stacks[0] == "Call stack (0 frames):\n";
    }));
}

// The free space after the place line is 4096 minus its length; a text that needs more
// (its terminator included) is cut at the buffer's last byte and the context block is dropped.
TEST_F(FatalReport, LongMessageIsCutAndLeavesNoRoomForContext)
{
  // With free space F, F - 1 characters plus the terminator fill 4096 exactly; F and F + 900
  // characters are cut. Every case gives 4095 characters and leaves no room for the context block.
  for (int extra : {-1, 0, 900}) // message length relative to the free space
  {
    EXPECT_EXIT(
      {
        install_tagged_hooks();
        push_fatal_context("lvl: levels/big.bin");
        int line = __LINE__ + 3;
        int free_space = 4096 - snprintf(nullptr, 0, "%s,%d:\n    ", "tests/kernel/fatal_test.cpp", line);
        std::string msg(size_t(free_space + extra), 'a');
        OST_FATAL("%s", msg.c_str());
      },
      ExitedWithCode(1), transcript_is([](const Transcript &t) {
        const std::string &r = t.reports[0];
        // Adds 6 to skip the colon, the newline and the four spaces.
        size_t text = r.find(":\n    ") + 6;
        // cut or not, the text leaves only the terminator's byte free
        return r.size() == 4095 && r.find("---fatal context---") == std::string::npos &&
               r.find_first_not_of('a', text) == std::string::npos && t.stacks[0].rfind("Call stack (", 0) == 0;
      }));
  }
}

// The message's "%~" expansion is not bound by the kernel's 512-byte format buffer: the
// report's text writer expands it whole.
TEST_F(FatalReport, MessageExpansionPassesTheFormatBuffer)
{
  EXPECT_EXIT(
    {
      install_tagged_hooks();
      std::string fmt = std::string(600, 'x') + " at %~p2";
      OST_FATAL(fmt.c_str(), 1.0, 2.0);
    },
    ExitedWithCode(1), transcript_is([](const Transcript &t) {
      const std::string &r = t.reports[0];
      // The "%~p2" expansion must still appear whole after 600 characters.
      return r.substr(r.find(":\n    ") + 6) == std::string(600, 'x') + " at (1.000000, 2.000000)";
    }));
}

TEST_F(FatalReport, ContextBlockIsCutAtTheEndOfTheReport)
{
  EXPECT_EXIT(
    {
      install_tagged_hooks();
      push_fatal_context("bnl: anims/hero.bnl");
      int line = __LINE__ + 3;
      int free_space = 4096 - snprintf(nullptr, 0, "%s,%d:\n    ", "tests/kernel/fatal_test.cpp", line);
      std::string msg(size_t(free_space - 10), 'b');
      OST_FATAL("%s", msg.c_str());
    },
    ExitedWithCode(1), transcript_is([](const Transcript &t) {
      const std::string &r = t.reports[0];
      // F - 10 message characters leave 9 for the context block, "---fatal ".
      return r.size() == 4095 && r.substr(r.size() - 9) == "---fatal ";
    }));
}

static void report_from_second_thread_hook(const char *caption, const char *report, const char *call_stack);

// Quits when given a non-null argument, reports otherwise; the hook records the thread's exit code
// in either case.
static unsigned __stdcall second_reporter(void *quit)
{
  if (quit)
    quit_application(0, false);
  OST_FATAL("second report");
}

static void report_from_second_thread_hook(const char *caption, const char *report, const char *call_stack)
{
  // While the first report's hook runs, a second thread first reports, then quits.
  for (uintptr_t quit : {uintptr_t(0), uintptr_t(1)})
  {
    HANDLE th = (HANDLE)_beginthreadex(nullptr, 0, second_reporter, (void *)quit, 0, nullptr);
    WaitForSingleObject(th, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(th, &code);
    CloseHandle(th);
    fprintf(stderr, "<%s>%u</%s>\n", quit ? "quit" : "second", unsigned(code), quit ? "quit" : "second");
  }
  // The first report is shown only after both threads end.
  tagged_message_hook(caption, report, call_stack);
}

TEST_F(FatalReport, SecondThreadReportingOrQuittingMeanwhileEndsWith13)
{
  EXPECT_EXIT(
    {
      install_tagged_hooks();
      create_main_critical_section();
      fatal_message_hook = report_from_second_thread_hook;
      OST_FATAL("first report");
    },
    ExitedWithCode(1), transcript_is([](const Transcript &t) {
      // The first report still comes out whole.
      return t.events == "SMS" && t.reports[0].substr(t.reports[0].size() - 12) == "first report";
    }));
  EXPECT_EXIT(
    {
      install_tagged_hooks();
      create_main_critical_section();
      fatal_message_hook = report_from_second_thread_hook;
      OST_FATAL("first report");
    },
    ExitedWithCode(1), ::testing::AllOf(::testing::HasSubstr("<second>13</second>"), ::testing::HasSubstr("<quit>13</quit>")));
}

// A second thread fails while the first report is being built: the first report keeps
// its own place and call stack.
static int second_failure_in_context_hook(char *, int)
{
  // Starts a second report while the first is still being built, waits for it, and adds an empty
  // context block.
  HANDLE th = (HANDLE)_beginthreadex(nullptr, 0, second_reporter, nullptr, 0, nullptr);
  WaitForSingleObject(th, INFINITE);
  CloseHandle(th);
  return 0;
}

TEST_F(FatalReport, SecondThreadFailingMeanwhileLeavesTheFirstPlaceAndStack)
{
  EXPECT_EXIT(
    {
      install_tagged_hooks(true);
      create_main_critical_section();
      fatal_context_hook = second_failure_in_context_hook;
      call_site_through(3);
    },
    ExitedWithCode(1), transcript_is([](const Transcript &t) {
      // The stack is the first report's: fail_at_site is there, second_reporter is not.
      return t.events == "SMS" && t.reports[0].rfind(place_line(t.site), 0) == 0 &&
             t.stacks[0].find("fail_at_site") != std::string::npos &&
             t.stacks[0].find("second_reporter") == std::string::npos;
    }));
}

// A shutdown hook that fails in its turn: the report shown is the first fatal's, with the second's
// text on a line of its own after it; the hook runs once and the status is 1.
static void failing_shutdown_hook()
{
  // Records its shutdown step, then fails again.
  tagged_shutdown_hook();
  OST_FATAL("incorrect needMtSync refcount=%d", 0);
}

TEST_F(FatalReport, AFatalInTheShutdownKeepsTheFirstReportAsTheHeadline)
{
  EXPECT_EXIT(
    {
      install_tagged_hooks();
      create_main_critical_section();
      fatal_shutdown_hook = failing_shutdown_hook;
      OST_FATAL("thrown from the act callback");
    },
    ExitedWithCode(1), ::testing::AllOf(transcript_is([](const Transcript &t) {
      // One shutdown and one message: the hook is not run again, and the second text stays out of
      // the report.
      return t.events == "SM" && t.reports.size() == 1 &&
             t.reports[0].find(":\n    thrown from the act callback") != std::string::npos &&
             t.reports[0].find("needMtSync") == std::string::npos && t.stacks[0].rfind("Call stack (", 0) == 0;
    }),
      ::testing::ContainsRegex("</stack>\nanother fatal error during the shutdown that followed: "
                               "tests/kernel/fatal_test\\.cpp,[0-9]+: incorrect needMtSync refcount=0\n")));
}

// The report and its stack in the message box; "-quiet" drops the box, not the text, which
// still goes to stderr.
TEST_F(FatalReport, DefaultMessageHookShowsTheBoxOrUnderQuietTheTextOnStderr)
{
  // Prints the box's caption and text to stderr instead of opening a window.
  static const auto box = [](HWND, LPCSTR text, LPCSTR caption, UINT) {
    fprintf(stderr, "box %s: %s\n", caption, text);
    return IDOK;
  };
  EXPECT_EXIT(
    {
      win32_set_message_box_handler(box);
      OST_FATAL("shown %d", 1);
    },
    ExitedWithCode(1), ::testing::ContainsRegex("box FATAL ERROR: tests/kernel/fatal_test\\.cpp,[0-9]+:\n    shown 1\nCall stack \\("));
  EXPECT_EXIT(
    {
      win32_set_message_box_handler(box);
      fatal_quiet = true;
      OST_FATAL("quiet %d", 1);
    },
    ExitedWithCode(1), ::testing::AllOf(::testing::Not(::testing::HasSubstr("box")),
      ::testing::ContainsRegex("FATAL ERROR: tests/kernel/fatal_test\\.cpp,[0-9]+:\n    quiet 1\nCall stack \\(")));
}

TEST_F(FatalReport, QuitRunsShutdownHookUnlessCodeIsMinusOne)
{
  struct Case
  {
    int code;
    int exit_status;
    const char *events;
  };
  // Code -1 skips the shutdown hook and exits 1; 0 and 3 run it and exit with that code.
  for (Case c : {Case{-1, 1, ""}, Case{0, 0, "S"}, Case{3, 3, "S"}})
  {
    EXPECT_EXIT(
      {
        install_tagged_hooks();
        create_main_critical_section();
        quit_application(c.code, false);
      },
      ExitedWithCode(c.exit_status), transcript_is([c](const Transcript &t) { return t.events == c.events; }));
  }
}

TEST_F(FatalReport, QuitWithRestartStartsTheSameCommandLineAndExits)
{
  // The death test runs in a fresh copy of this program: the file's name reaches it
  // through the environment, and only the copy it restarts acts on the mark.
  if (!getenv("OST_KERNEL_TEST_RESTART_FILE"))
  {
    // mkstemp picks a unique name; the file is removed so that only the restarted copy creates it.
    char name[] = "/tmp/ost_restart_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    unlink(name);
    // Set before the death test so the re-run child inherits it; the surrounding check keeps the
    // child from picking a new name.
    setenv("OST_KERNEL_TEST_RESTART_FILE", name, 1);
  }
  std::string mark = getenv("OST_KERNEL_TEST_RESTART_FILE");

  EXPECT_EXIT(
    {
      install_tagged_hooks();
      setenv("OST_KERNEL_TEST_RESTART_MARK", getenv("OST_KERNEL_TEST_RESTART_FILE"), 1);
      quit_application(0, true);
    },
    ExitedWithCode(0), transcript_is([](const Transcript &t) { return t.events == "S"; }));
  // Unset so later death tests carry no restart file.
  unsetenv("OST_KERNEL_TEST_RESTART_FILE");

  std::string line;
  // The restarted copy runs on its own, so the file is polled up to 500 times, 10 ms apart.
  for (int i = 0; i < 500 && line.empty(); i++)
  {
    if (FILE *f = fopen(mark.c_str(), "r"))
    {
      char buf[4096] = {};
      size_t n = fread(buf, 1, sizeof(buf) - 1, f);
      fclose(f);
      line.assign(buf, n);
    }
    if (line.empty())
      usleep(10000);
  }
  unlink(mark.c_str());
  EXPECT_NE(line.find("--gtest_filter=FatalReport.QuitWithRestartStartsTheSameCommandLineAndExits"), std::string::npos)
    << line;
  // The restarted line carries the death-test flag, so it is the child's own command line.
  EXPECT_NE(line.find("--gtest_internal_run_death_test="), std::string::npos) << "the restarted command line is the child's own";
}

TEST_F(FatalReport, NullCriticalSectionStopsWithoutShutdown)
{
  void (*ops[])() = {
    [] { enter_critical_section(nullptr); },
    [] { leave_critical_section(nullptr); },
    [] { try_enter_critical_section(nullptr); },
  };
  for (auto op : ops)
    EXPECT_EXIT(
      {
        install_tagged_hooks();
        op();
      },
      ExitedWithCode(1), transcript_is([](const Transcript &t) {
        // The report comes from the critical section code, with no shutdown step.
        return t.events == "M" && regex_find(t.reports[0], "^prog/engine2/kernel/critSec\\.cpp,[0-9]+:\n    critical section is NULL!$");
      }));
}

TEST_F(FatalReport, BadFormatSequencesAreFatal)
{
  struct Case
  {
    const char *fmt;
    const char *text;
  } cases[] = {
    {"at %~p5", "invalid %~p"},
    {"%~p", "invalid %~p"},
    {"%~tx", "invalid %~t"},
    {"%~b4", "invalid %~b"},
    {"%~q", "unknown %~"},
    {"end %~", "unknown %~"},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(
      {
        install_tagged_hooks();
        char buf[64];
        preprocess_ostrel_format_str(buf, sizeof(buf), c.fmt);
      },
      ExitedWithCode(1), transcript_is([&c](const Transcript &t) {
        // The text after the place line names the bad sequence.
        return t.reports.size() == 1 &&
               regex_find(t.reports[0], "^prog/engine2/kernel/formatStr\\.cpp,[0-9]+:\n    ") &&
               t.reports[0].substr(t.reports[0].find(":\n    ") + 6) == c.text;
      })) << c.fmt;
}
