/*
 * Tests the launcher's ShellExecuteA emulation, both through the script's shellExecute and
 * directly, along with window lookup by class and title and registered window message ids.
 * LauncherShell starts an empty script and points OSTREL_RECORD_FILE at record.txt. recorder then
 * links the recording program under the name a test launches. The record lists the working folder,
 * the name or path the program was started as, and each argument on its own line. Comparing
 * records therefore shows how names are resolved, ".exe" dropped, parameters split and the folder
 * chosen.
 */
#include "ostrelPaths.h"
#include "scriptTestUtil.h"
#include <sdlwin/ost_sdlwin.h>
#include <win32/ost_win32_shell.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

class LauncherShell : public LauncherScriptTest
{
protected:
  void SetUp() override
  {
    LauncherScriptTest::SetUp();
    // Set before startScript so that programs the script starts inherit it through the
    // environment.
    setenv("OSTREL_RECORD_FILE", (dir / "record.txt").c_str(), 1);
    ASSERT_TRUE(startScript(""));
  }
  void TearDown() override
  {
    unsetenv("OSTREL_RECORD_FILE");
    LauncherScriptTest::TearDown();
  }
  // A symlink lets the one recording program be found under whatever name the test uses.
  void recorder(const std::string &path) { ASSERT_EQ(symlink(LAUNCHER_RECORD_PROGRAM, path.c_str()), 0); }
  // Started programs run on their own, so the record is polled for up to five seconds.
  std::string record() { return launcher_wait_for_file(dir / "record.txt"); }
};

TEST_F(LauncherShell, AnExeNameStartsTheProgramWithoutTheEndingAndSplitArguments)
{
  recorder(dir / "varnok");
  // "varnok.exe" finds "varnok" in the current folder. The quoted "a b" arrives as one argument
  // and -dev as another.
  EXPECT_TRUE(eval("shellExecute(\"varnok.exe\", \"-dev \\\"a b\\\"\", \"\", 1)").toBool());
  EXPECT_EQ(record(), dir.path + "\n" + dir / "varnok" + "\n-dev\na b\n");
}

TEST_F(LauncherShell, ParameterTextNeverReachesAShell)
{
  recorder(dir / "game");
  mkdir((dir / "work").c_str(), 0755);
  // Every word, including ';', backticks, "$(y)" and '|', arrives as a literal argument. The stat
  // below confirms that no file named "pwned" was made.
  EXPECT_TRUE(eval("shellExecute(\"game\", \"a;touch pwned `x` $(y) | z\", \"work\", SW_SHOWNORMAL)").toBool());
  EXPECT_EQ(record(), dir / "work" + "\n" + dir / "game" + "\na;touch\npwned\n`x`\n$(y)\n|\nz\n");
  struct stat st;
  EXPECT_NE(stat((dir / "pwned").c_str(), &st), 0);
}

TEST_F(LauncherShell, TheWorkingFolderIsTheFilesFolderWhenNoneIsGiven)
{
  mkdir((dir / "bin").c_str(), 0755);
  recorder(dir / "bin/tool");
  // With an empty folder argument, the file's own folder "bin" becomes the working folder; the
  // backslash and ".exe" are resolved to dir/bin/tool.
  EXPECT_TRUE(eval("shellExecute(makeFullPath(getCurDir(), \"bin\\\\tool.exe\"), \"\", \"\", 1)").toBool());
  EXPECT_EQ(record(), dir / "bin" + "\n" + dir / "bin/tool" + "\n");
}

TEST_F(LauncherShell, OtherFilesOpenWithXdgOpen)
{
  mkdir((dir / "path").c_str(), 0755);
  recorder(dir / "path/xdg-open");
  // PATH is narrowed so the only xdg-open found is the recorder. It is restored before the checks
  // so that a failing check cannot leave it changed.
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir / "path").c_str(), 1);
  launcher_write_file(dir / "readme.txt", "text");
  bool started = eval("shellExecute(\"readme.txt\", \"-ignored\", \"\", 1)").toBool();
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(started);
  // A non-program file is passed to xdg-open as its only argument; "-ignored" is dropped.
  EXPECT_EQ(record(), dir.path + "\nxdg-open\n" + dir / "readme.txt" + "\n");
}

TEST_F(LauncherShell, FailuresAnswerShellErrorCodes)
{
  struct Case
  {
    const char *verb, *file, *folder;
    intptr_t code;
  } cases[] = {
    {"open", "absent.exe", "", SE_ERR_FNF},
    {"open", "", "", SE_ERR_FNF},
    {"print", "absent", "", SE_ERR_NOASSOC},
    {nullptr, LAUNCHER_RECORD_PROGRAM, "no/such/folder", SE_ERR_PNF},
  };
  // Calls the emulation directly. A missing or empty file gives SE_ERR_FNF, the "print" verb gives
  // SE_ERR_NOASSOC, and a missing working folder gives SE_ERR_PNF even with a null verb and an
  // existing program.
  for (const Case &c : cases)
    EXPECT_EQ((intptr_t)ShellExecuteA(nullptr, c.verb, c.file, "", c.folder, 1), c.code) << c.file;
  // The script's shellExecute reports the failure as false.
  EXPECT_FALSE(eval("shellExecute(\"absent.exe\", \"\", \"\", 1)").toBool());
}

TEST_F(LauncherShell, WindowExistsSeesPublishedWindows)
{
  // A char16_t array is cast to LPCWSTR for the wide calls, since the wide strings here are
  // 16-bit.
  static const char16_t cls_name[] = u"LauncherTestClass";
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = (LPCWSTR)cls_name;
  RegisterClassW(&wc);
  // The process id in the title keeps windows of other test processes from matching.
  std::string title = "Launcher test window " + std::to_string(getpid());
  EXPECT_FALSE(eval("windowExists(\"LauncherTestClass\", \"" + title + "\")").toBool());
  HWND hwnd = CreateWindowExW(0, (LPCWSTR)cls_name, (LPCWSTR)u"first", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
    nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  std::u16string wide(title.begin(), title.end());
  SetWindowTextW(hwnd, (LPCWSTR)wide.c_str());
  // Class names match regardless of case, but the title must be the current text, not "first"
  // given at creation.
  EXPECT_TRUE(eval("windowExists(\"launchertestclass\", \"" + title + "\")").toBool());
  EXPECT_FALSE(eval("windowExists(\"LauncherTestClass\", \"first\")").toBool());
  EXPECT_FALSE(eval("windowExists(\"OtherClass\", \"" + title + "\")").toBool());
  EXPECT_EQ(FindWindowA("LauncherTestClass", title.c_str()), hwnd);
  DestroyWindow(hwnd);
  EXPECT_FALSE(eval("windowExists(\"LauncherTestClass\", \"" + title + "\")").toBool());
  UnregisterClassW((LPCWSTR)cls_name, nullptr);

  // An entry of a process that has ended is dropped.
  pid_t child = fork();
  if (child == 0)
    _exit(0);
  waitpid(child, nullptr, 0);
  // The entry file is named after a child that has already been reaped, and it holds the class, a
  // NUL and the title. The lookup finds the process gone, skips the entry and deletes its file.
  std::string stale = std::string(sdlwin_window_directory()) + "/" + std::to_string(child) + ".10010";
  launcher_write_file(stale, std::string("StaleClass") + '\0' + "stale");
  EXPECT_EQ(FindWindowA("StaleClass", "stale"), nullptr);
  EXPECT_EQ(launcher_read_file(stale), "<missing>");
}

TEST(LauncherWindowMessages, RegisteredIdsDependOnTheNameOnly)
{
  UINT a = RegisterWindowMessageA("Tessary_client_crossprocess_msg__");
  // Registered ids fall in 0xC000 to 0xFFFF. The same name in any letter case gives the same id,
  // and an empty name gives 0.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("TESSARY_CLIENT_CROSSPROCESS_MSG__"), a);
  EXPECT_NE(RegisterWindowMessageA("another message"), a);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}
