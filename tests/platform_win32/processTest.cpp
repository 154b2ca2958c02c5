/*
 * Tests the process side of the Win32 layer on a POSIX host. It covers restarting a program with
 * CreateProcessA, capturing and quoting the command line, the module file name, exit codes of
 * ExitProcess and ExitThread, message boxes, debug output, the local app-data folder and the time
 * sources. The restart tests start RESTART_CHILD with posix_spawn and pass it a file inside a
 * fresh TempFolder directory. They then read back the one line that each run of the child appends.
 * They poll with eventually because a restarted run can still be writing after the child that
 * started it has exited.
 */
#include "ostrelPaths.h"
#include "win32TestThreads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Declared here so run_child can hand the test's own environment to posix_spawn.
extern char **environ;

namespace
{

// Fixture that gives each test its own directory under /tmp and deletes it, with everything
// inside, after the test.
class TempFolder : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp rewrites the trailing X's in place, so the template must be a writable array; after
    // the call it holds the created path.
    char tmpl[] = "/tmp/ost_win32_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    // The single quotes keep the shell from splitting or expanding the path before rm sees it.
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir;
};

// A file that does not exist yet yields an empty vector rather than an error, which lets
// eventually poll before the child has written anything.
std::vector<std::string> read_lines(const std::string &path)
{
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Returns the child's exit status, or -1 when the spawn fails or the child does not exit normally
// (for example, it is killed by a signal). posix_spawn does not search PATH, so args[0] must be a
// path to the program.
int run_child(const std::vector<std::string> &args)
{
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  // The argv array must end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

using Restart = TempFolder;

TEST_F(Restart, StartsTheSameProgramWithTheSameArgumentsAndNoInheritedDescriptors)
{
  std::string out = dir + "/runs.txt";
  // After the output file and the mode, the arguments are chosen to need quoting: an embedded
  // space, an embedded quote, trailing backslashes and an empty argument.
  std::vector<std::string> args = {RESTART_CHILD, out, "restart", "plain", "with space", "quote\"inside",
    "back\\slash\\", ""};
  // The first run exits 0 right after it starts the second, so the second run's line may not exist
  // yet.
  ASSERT_EQ(run_child(args), 0);
  ASSERT_TRUE(eventually([&] { return read_lines(out).size() >= 2; })) << "the restarted run did not report";
  std::vector<std::string> lines = read_lines(out);
  // The child joins the arguments after the mode with '|'. The final empty argument therefore
  // leaves a trailing '|'.
  const std::string expected_args = "plain|with space|quote\"inside|back\\slash\\|";
  EXPECT_EQ(lines[0], expected_args + " probe:closed");
  // The child probes descriptor 42 before it opens it. So the first line is closed by
  // construction, and only the second line shows whether the restarted process inherited the
  // descriptor.
  EXPECT_EQ(lines[1], expected_args + " probe:closed") << "the second run saw the first run's descriptor";
  // The child restarts only when the file had no lines. A third line after this pause would mean
  // the restarted run started yet another one.
  Sleep(20);
  EXPECT_EQ(read_lines(out).size(), 2u);
}

// The emulated CreateProcessA must split the command line by the Windows rules. Backslashes are
// literal unless they come before a quote. 2n backslashes and a quote give n backslashes, and the
// quote opens or closes a quoted part. 2n+1 backslashes and a quote give n backslashes and a
// literal quote. For example, a + three backslashes + quote + b becomes a\"b, and four backslashes
// + quote + f g + quote becomes \\f g.
TEST_F(Restart, CreateProcessSplitsACommandLineAsTheSystemDoes)
{
  std::string out = dir + "/runs.txt";
  // Mode "once" makes the child write a single line and not restart.
  std::string cmd = std::string("\"") + RESTART_CHILD + "\" " + out +
                    " once a\\\\\\\"b \"c d\"e \\\\\\\\\"f g\" \"\" h\\i";
  PROCESS_INFORMATION pi = {};
  // The handles are not inheritable and no startup info is given. Both returned handles must be
  // closed by the caller.
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_GT(pi.dwProcessId, 0u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  ASSERT_TRUE(eventually([&] { return read_lines(out).size() == 1; }));
  EXPECT_EQ(read_lines(out)[0], "a\\\"b|c de|\\\\f g||h\\i probe:closed");
}

TEST(Process, CreateProcessFailsForAMissingProgram)
{
  char cmd[] = "/nonexistent/program arg";
  EXPECT_FALSE(CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr));
  // A program that cannot be found fails the call and reports ERROR_FILE_NOT_FOUND through
  // GetLastError.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(Process, CommandLineIsCapturedAndQuoted)
{
  int argc = 0;
  const char *const *argv = win32_get_argv(&argc);
  ASSERT_GE(argc, 1);
  EXPECT_THAT(argv[0], ::testing::HasSubstr("platform_win32_test"));
  // The captured vector ends with a null pointer at argv[argc], like the argv of main.
  EXPECT_EQ(argv[argc], nullptr);
  EXPECT_THAT(GetCommandLineA(), ::testing::StartsWith(argv[0]));

  // The original arguments are copied to strings so they can be installed again at the end of the
  // test.
  std::vector<std::string> saved(argv, argv + argc);
  const char *args[] = {"prog", "a b", "", "x\"y", "c:\\dir\\", nullptr};
  // The count excludes the trailing null pointer.
  win32_set_command_line(5, args);
  EXPECT_STREQ(GetCommandLineA(), "prog \"a b\" \"\" \"x\\\"y\" c:\\dir\\");
  EXPECT_STREQ(win32_get_argv(&argc)[3], "x\"y");
  EXPECT_EQ(argc, 5);

  std::vector<const char *> restore;
  for (const std::string &a : saved)
    restore.push_back(a.c_str());
  win32_set_command_line((int)restore.size(), restore.data());
}

TEST(Process, ModuleFileNameIsTheExecutable)
{
  char expected[PATH_MAX] = {};
  // readlink does not add a terminator, so the buffer starts zeroed and one byte is held back.
  ASSERT_GT(readlink("/proc/self/exe", expected, sizeof(expected) - 1), 0);
  char path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  // On success, the length returned excludes the terminator.
  EXPECT_EQ(n, strlen(expected));
  EXPECT_STREQ(path, expected);

  char small[8];
  // When the path does not fit, the call returns the full buffer size (8) and sets
  // ERROR_INSUFFICIENT_BUFFER. The buffer holds the first 7 characters plus a terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), sizeof(small));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), std::string(expected, 7));
}

TEST(ProcessDeathTest, ExitProcessWithMinusOneEndsWithStatus255)
{
  // The "threadsafe" style runs each death statement in a re-executed copy of the test binary
  // instead of a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A POSIX exit status keeps only the low 8 bits, so (UINT)-1 is seen as 255.
  EXPECT_EXIT(ExitProcess((UINT)-1), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(ExitProcess(3), ::testing::ExitedWithCode(3), "");
}

// ExitThread(13) in a second thread ends only that thread. The process goes on to print the
// thread's code and exit with 7, which both the status and the stderr pattern check.
TEST(ProcessDeathTest, ASecondThreadEndingWith13LeavesTheProcessRunning)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      HANDLE t = start_thread([] { ExitThread(13); });
      WaitForSingleObject(t, INFINITE);
      DWORD code = 0;
      GetExitCodeThread(t, &code);
      fprintf(stderr, "still here, thread code %u\n", code);
      ExitProcess(7);
    },
    ::testing::ExitedWithCode(7), "still here, thread code 13");
}

TEST(MessageBox, HeadlessFormWritesCaptionAndText)
{
  ::testing::internal::CaptureStderr();
  // With the default handler, the call writes "caption: text" and a newline to stderr and returns
  // IDOK, whatever the type flags.
  EXPECT_EQ(MessageBoxA(nullptr, "something broke\nline two", "FATAL ERROR", MB_ICONERROR), IDOK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "FATAL ERROR: something broke\nline two\n");
}

static std::string last_box;
// Stands in for a window layer. It records caption, text and type as "caption|text|type" and
// returns IDCANCEL, so the test can see that the handler's result reaches MessageBoxA's caller.
static int recording_box(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
  last_box = std::string(caption) + "|" + text + "|" + std::to_string(type);
  return IDCANCEL;
}

TEST(MessageBox, WindowLayerCanInstallItsOwnHandler)
{
  // The setter returns the handler it replaces. Before any change, that is
  // win32_headless_message_box.
  Win32MessageBoxHandler previous = win32_set_message_box_handler(recording_box);
  EXPECT_EQ(previous, &win32_headless_message_box);
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OKCANCEL), IDCANCEL);
  // MB_OKCANCEL has the value 1, so the type reaches the handler unchanged.
  EXPECT_EQ(last_box, "c|t|1");
  // Passing nullptr installs the headless form again, as the stderr output below shows, and
  // returns recording_box as the previous handler.
  EXPECT_EQ(win32_set_message_box_handler(nullptr), &recording_box);
  ::testing::internal::CaptureStderr();
  MessageBoxA(nullptr, "t", "c", MB_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "c: t\n");
}

TEST(DebugOutput, GoesToStderrAsItIs)
{
  ::testing::internal::CaptureStderr();
  // Nothing is added between calls or at the end, so two pieces join into "abcdef" with just the
  // one newline that was written.
  OutputDebugStringA("abc");
  OutputDebugStringA("def\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "abcdef\n");
}

using LocalAppData = TempFolder;

// The local app-data folder resolves to XDG_DATA_HOME when that variable is absolute, and
// otherwise to HOME/.local/share. These environment variables stay changed after the test.
TEST_F(LocalAppData, FollowsXdgDataHomeThenHome)
{
  char path[MAX_PATH];
  setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
  setenv("HOME", (dir + "/home").c_str(), 1);
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_EQ(std::string(path), dir + "/xdg");

  // A relative XDG_DATA_HOME is skipped, so the lookup falls back to HOME.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), dir + "/home/.local/share");
  struct stat st;
  EXPECT_NE(stat(path, &st), 0) << "not created without CSIDL_FLAG_CREATE";
  // Only with CSIDL_FLAG_CREATE does the call create the directory it returns.
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_EQ(stat(path, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  WCHAR wide[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, wide), S_OK);
  // The wide form returns the same kind of absolute path, as 16-bit units.
  EXPECT_EQ(wide[0], u'/');

  // The value is 301 characters long, more than MAX_PATH (260), so it cannot fit in the caller's
  // buffer.
  setenv("XDG_DATA_HOME", ("/" + std::string(300, 'x')).c_str(), 1);
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path), E_FAIL) << "longer than MAX_PATH";
  // This folder id is not the local app-data id, and the call refuses it with E_INVALIDARG.
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0005, nullptr, 0, path), E_INVALIDARG);
}

TEST(Time, PerformanceCounterIsMonotonicAt10MHz)
{
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  // At 10,000,000 counts per second, the 20 ms sleep should add about 200000 counts. The check
  // allows 190000 (19 ms) to absorb timer rounding, and GetTickCount gets the same 1 ms slack.
  EXPECT_EQ(f.QuadPart, 10000000);
  QueryPerformanceCounter(&a);
  DWORD t0 = GetTickCount();
  unsigned long long c0 = __rdtsc();
  Sleep(20);
  QueryPerformanceCounter(&b);
  EXPECT_GE(b.QuadPart - a.QuadPart, 190000);
  EXPECT_GE(GetTickCount() - t0, 19u);
  // __rdtsc only has to move forward, since its rate is not fixed.
  EXPECT_GT(__rdtsc(), c0);
}

TEST(Time, LocalTimeHasSaneFields)
{
  SYSTEMTIME t;
  GetLocalTime(&t);
  // Only the ranges of the fields are checked, so the test passes at any time of day.
  EXPECT_GE(t.wYear, 2024);
  EXPECT_TRUE(t.wMonth >= 1 && t.wMonth <= 12);
  EXPECT_TRUE(t.wDay >= 1 && t.wDay <= 31);
  EXPECT_LE(t.wDayOfWeek, 6);
  EXPECT_LE(t.wHour, 23);
  EXPECT_LE(t.wMilliseconds, 999);
}
