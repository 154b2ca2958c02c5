/*
 * Starts the launcher program as a separate process on a pack written by writePack and checks its
 * exit codes, output and the registry values its scripts set. Scripts report that they ran by
 * writing under Software\StartTest in HKEY_CURRENT_USER, which reg_int reads back, giving -1 when
 * the key or value is absent. Some tests also open a window in the test process, so the started
 * launcher meets a running window with the same caption.
 */
#include "ostrelPaths.h"
#include "appTestUtil.h"
#include <registry/ost_registry.h>
#include <unistd.h>

namespace
{
// Runs the launcher from a link in the folder (which holds its "launcher.dat") with the
// arguments; its exit code, its output in out.
int run_launcher(const std::string &folder, const std::vector<std::string> &args, std::string *out = nullptr,
  pid_t *started = nullptr)
{
  return launcher_run_program(LAUNCHER_PROGRAM, folder, args, out, started);
}

const char *const LOC = "default_lang:t=\"English\"\n";

// Reads a 4-byte DWORD value.
int reg_int(const char *value)
{
  HKEY k;
  DWORD v = 0, size = 4, type = 0;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\StartTest", 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return -1;
  LONG r = RegQueryValueExA(k, value, nullptr, &type, (LPBYTE)&v, &size);
  RegCloseKey(k);
  return r == ERROR_SUCCESS ? (int)v : -1;
}
} // namespace

class LauncherStartup : public LauncherAppTest
{
protected:
  void writePack(const std::string &script, bool with_settings = true)
  {
    std::map<std::string, std::string> files = {{"script.nut", script}, {"localization.blk", LOC},
      {"main.html", "<body>start</body>"}};
    // The settings hold the fixture's caption, so a started launcher uses the caption of the
    // test's own window.
    if (with_settings)
      files["settings.blk"] = "caption:t=\"" + caption + "\"\nsize:ip2=200,100\n";
    openPack(files);
    pack.reset();
  }
};

TEST_F(LauncherStartup, ExitFromOnInitCompleteEndsWithZero)
{
  writePack("function onInitComplete() { exit(); }");
  EXPECT_EQ(run_launcher(dir.path, {"-nocheck"}), 0);
}

TEST_F(LauncherStartup, WithoutSettingsTheStartFails)
{
  writePack("function onInitComplete() { exit(); }", false);
  std::string out;
  // Without settings.blk the start fails with exit code 1 and reports initApplication failed.
  EXPECT_EQ(run_launcher(dir.path, {}, &out), 1);
  EXPECT_NE(out.find("initApplication failed"), std::string::npos) << out;
}

TEST_F(LauncherStartup, GameExplorerSwitchesEndAtOnce)
{
  writePack("function onInitComplete() { setRegInt(HKEY_CURRENT_USER, \"Software\\\\StartTest\", \"ran\", 1); }");
  EXPECT_EQ(run_launcher(dir.path, {"-ge_install"}), 0);
  EXPECT_EQ(run_launcher(dir.path, {"-ge_remove_saves"}), 0);
  // -1 shows the script's value was never written by either run.
  EXPECT_EQ(reg_int("ran"), -1) << "no window, no onInitComplete";
}

// A second launcher with the caption of a running one restores it and ends; with -nocheck it opens.
TEST_F(LauncherStartup, ASecondLauncherRestoresTheFirst)
{
  ASSERT_TRUE(open("", {{"main.html", "<body></body>"}}, 200, 100));
  ShowWindow(app_window_handle, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(app_window_handle));
  writePack("function onInitComplete() { setRegInt(HKEY_CURRENT_USER, \"Software\\\\StartTest\", \"opened\", 1); exit(); }");
  // The second launcher exits 0 without running onInitComplete, as opened stays unset.
  EXPECT_EQ(run_launcher(dir.path, {}), 0);
  EXPECT_EQ(reg_int("opened"), -1);
  // Restoring happens in this process's loop, so the fake clock is stepped 200 ms per pump, up to
  // 100 times.
  for (int i = 0; i < 100 && IsIconic(app_window_handle); i++)
  {
    LauncherFakeClock::now() += 200;
    pump();
  }
  EXPECT_FALSE(IsIconic(app_window_handle)) << "restored on request";
  EXPECT_EQ(run_launcher(dir.path, {"-nocheck"}), 0);
  EXPECT_EQ(reg_int("opened"), 1);
}

// The restarted launcher gets " -nocheck" appended: it passes the single-instance check that a
// window with its caption would stop it at.
TEST_F(LauncherStartup, RestartStartsTheLauncherAgainWithNocheck)
{
  ASSERT_TRUE(open("", {{"main.html", "<body></body>"}}, 200, 100));
  writePack("function onInitComplete() {"
            "  local runs = getRegInt(HKEY_CURRENT_USER, \"Software\\\\StartTest\", \"runs\", 0) + 1;"
            "  setRegInt(HKEY_CURRENT_USER, \"Software\\\\StartTest\", \"runs\", runs);"
            "  if (runs == 1) restartLauncher(); else exit(); }");
  // The first run sets runs to 1 and restarts; the restarted launcher sets 2 and exits.
  EXPECT_EQ(run_launcher(dir.path, {"-nocheck"}), 0);
  // The restarted process outlives run_launcher, so the test polls every 20 ms for up to 10
  // seconds.
  for (int i = 0; i < 500 && reg_int("runs") < 2; i++)
    usleep(20000);
  EXPECT_EQ(reg_int("runs"), 2);
}
