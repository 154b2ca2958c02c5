/*
 * Runs the whole launcher program against a small script pack and checks how its start behaves
 * with OSTREL_GAME_EXPLORER set or unset. Each test searches the launcher's captured output for
 * log phrases. Where a start goes ahead, it also reads the per-account saves record under the
 * common folder. The fixture builds the pack and the common/ostrel/gameux folder before each test
 * and clears the variable afterwards, so a test only sets what it needs.
 */
#include "ostrelPaths.h"
#include <launcherScript/scriptTestUtil.h>
#include <gameux/ost_gameux.h>
#include <sys/stat.h>

namespace
{
int ge_run_launcher(const std::string &folder, const std::vector<std::string> &args, std::string *out)
{
  // The exit code of the launcher program is returned, and its output text lands in out.
  return launcher_run_program(LAUNCHER_PROGRAM, folder, args, out, nullptr);
}
} // namespace

class GameLibraryStart : public LauncherScriptTest
{
protected:
  void SetUp() override
  {
    LauncherScriptTest::SetUp();
    // The script exits as soon as initialisation completes, so a run ends on its own once the
    // start checks are done.
    openPack({{"script.nut", "function onInitComplete() { exit(); }"}, {"localization.blk", "default_lang:t=\"English\"\n"},
      {"main.html", "<body>start</body>"}, {"settings.blk", "caption:t=\"GameLibraryStart\"\nsize:ip2=200,100\n"}});
    pack.reset();
    // The folders are made one level at a time because mkdir does not create parents.
    common = dir.path + "/common";
    mkdir(common.c_str(), 0755);
    mkdir((common + "/ostrel").c_str(), 0755);
    mkdir((common + "/ostrel/gameux").c_str(), 0755);
  }
  void TearDown() override
  {
    // The variable is cleared so that a test which turned the library on does not carry it into
    // the next test in the same process.
    unsetenv("OSTREL_GAME_EXPLORER");
    LauncherScriptTest::TearDown();
  }
  std::string common;
};

TEST_F(GameLibraryStart, ADeniedUserEndsTheStartBeforeAnyWindow)
{
  setenv("OSTREL_GAME_EXPLORER", "1", 1);
  FILE *f = fopen((common + "/ostrel/gameux/denied_users").c_str(), "wb");
  ASSERT_TRUE(f);
  // Listing the current account as denied makes the parental-controls check fail.
  fprintf(f, "%s\n", gameux_account_name().c_str());
  fclose(f);
  std::string out;
  EXPECT_EQ(ge_run_launcher(dir.path, {}, &out), 0);
  EXPECT_NE(out.find("Windows Vista detected, parental controls check FAILED"), std::string::npos) << out;
  // The missing "checking for copy" line shows that the start stopped before that step, and no
  // saves record was written.
  EXPECT_EQ(out.find("checking for copy"), std::string::npos) << out;
  EXPECT_EQ(launcher_read_file(common + "/Varnok/" + gameux_account_name()), "<missing>");
}

TEST_F(GameLibraryStart, AnAllowedStartRecordsTheSavesFolder)
{
  // The first pass runs without the library and the second with it. The variable stays set for the
  // second pass and TearDown clears it.
  for (bool lib : {false, true})
  {
    if (lib)
      setenv("OSTREL_GAME_EXPLORER", "1", 1);
    std::string out;
    EXPECT_EQ(ge_run_launcher(dir.path, {}, &out), 0);
    EXPECT_NE(out.find(lib ? "parental controls check OK" : "WinXP detected, parental controls disabled"),
      std::string::npos)
      << out;
    EXPECT_NE(out.find("checking for copy"), std::string::npos) << out;
    // The record holds the saves folder path followed by exactly one zero byte.
    EXPECT_EQ(launcher_read_file(common + "/Varnok/" + gameux_account_name()),
      dir.path + "/user/Varnok" + std::string(1, '\0'));
  }
}

TEST_F(GameLibraryStart, InstallAndUninstallSwitchesRegisterAndEnd)
{
  std::string out;
  EXPECT_EQ(ge_run_launcher(dir.path, {"-ge_install"}, &out), 0);
  EXPECT_NE(out.find("GDF path = " + dir.path + "/launcher"), std::string::npos) << out;
  EXPECT_NE(out.find("WinXP detected"), std::string::npos) << out;
  EXPECT_EQ(out.find("checking for copy"), std::string::npos) << out;
  EXPECT_EQ(ge_run_launcher(dir.path, {"-ge_uninstall"}, &out), 0);
  EXPECT_NE(out.find("registry keys deleted"), std::string::npos) << out;
  // A second uninstall finds nothing registered and only logs.
  EXPECT_EQ(ge_run_launcher(dir.path, {"-ge_uninstall"}, &out), 0);
  EXPECT_NE(out.find("GUID not found, probably already uninstalled"), std::string::npos) << out;
  // Without a Yes the saves stay.
  EXPECT_EQ(ge_run_launcher(dir.path, {"-ge_remove_saves"}, &out), 0);
  EXPECT_NE(out.find("ge_remove_saves called"), std::string::npos) << out;
  EXPECT_EQ(out.find("remove_folder called"), std::string::npos) << out;
}
