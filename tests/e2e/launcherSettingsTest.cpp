// The launcher's Settings reach the game: the demo launcher, its page driven by a few lines added
// to its script, chooses a full-screen mode and presses Play; the game then starts in that mode
// and asks to keep it. Both run offscreen with dummy audio and one temporary data home.
#include "ostrelPaths.h"
#include "varnokRun.h"
#include <unzip/ost_unzip.h>

namespace
{
using e2e::GameRun;
using e2e::read_file;
using e2e::write_file;

// The demo script's page start, then the player's choice on the Settings page and Play.
constexpr const char *CHOOSE_AND_PLAY = "\ndemoInit <- onInitComplete;\n"
                                        "function onInitComplete()\n"
                                        "{\n"
                                        "  demoInit();\n"
                                        "  showSettings();\n"
                                        "  setValueStr(\"RESOLUTION\", \"1024 x 768\");\n"
                                        "  chooseResolution();\n"
                                        "  uncheck(\"WINDOWED\");\n"
                                        "  chooseWindowed();\n"
                                        "  play();\n"
                                        "}\n";

class LauncherSettingsRun : public ::testing::Test
{
protected:
  e2e::RunFolder folder;
  std::string dir, home, work;

  void SetUp() override
  {
    ASSERT_TRUE(folder.make("ostrel_launcher_settings"));
    dir = folder.dir;
    home = folder.home();
    // Hard links need the build's file system: the programs' folder is made there.
    work = std::string(LAUNCHER_E2E_WORK_DIR) + "/launcher_settings_" + std::to_string(getpid());
    mkdir(work.c_str(), 0755);
  }
  void TearDown() override
  {
    nftw(work.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
    folder.remove();
  }

};

TEST_F(LauncherSettingsRun, AModeChosenInTheLauncherIsTheOneTheGameStartsInAndAsksToKeep)
{
  // The launcher: its demo pack as loose files with the choice added, the game's folder beside
  // its own, and a recording program in place of the game.
  const std::string bin = work + "/bin", pack = bin + "/pack";
  mkdir(bin.c_str(), 0755);
  ASSERT_EQ(unzip_archive_to_folder(LAUNCHER_DEMO_PACK, pack.c_str()), UNZ_OK);
  ASSERT_TRUE(write_file(pack + "/script.nut", read_file(pack + "/script.nut") + CHOOSE_AND_PLAY));
  ASSERT_EQ(link(LAUNCHER_PROGRAM, (bin + "/launcher").c_str()), 0) << strerror(errno);
  ASSERT_EQ(link(RECORDING_PROGRAM, (bin + "/varnok").c_str()), 0) << strerror(errno);
  ASSERT_EQ(symlink(OSTREL_GAME_DIR, (work + "/game").c_str()), 0) << strerror(errno);
  const std::string shipped = read_file(std::string(OSTREL_GAME_DIR) + "/settings.blk");
  ASSERT_NE(shipped.find("resolution:t=\"1280x720\""), std::string::npos) << "the shipped mode is another one";

  const std::string out = dir + "/launcher_out.txt";
  e2e::ProgramEnd end = e2e::run_program(dir, bin, {bin + "/launcher", "-nocheck", "-data:pack"}, out, 60,
    {"OSTREL_LAUNCH_RECORD=" + dir + "/launched.txt", "TMPDIR=" + dir + "/run",
      "OSTREL_LAUNCH_RECORD_PROCESSORS=" + dir + "/processors.txt"});
  const std::string output = read_file(out);
  EXPECT_EQ(end.exitCode, 0) << output;
  std::string launched;
  for (int i = 0; i < 100 && launched.empty(); i++, usleep(50000))
    launched = read_file(dir + "/launched.txt");
  EXPECT_EQ(launched.rfind("launched " + bin + "/varnok", 0), 0u) << launched << output;
  EXPECT_NE(launched.find("cwd=" + std::string(OSTREL_GAME_DIR)), std::string::npos) << launched;
  // The launcher runs on one processor; the game it starts on every one the launcher was given.
  std::string given = read_file("/proc/self/status");
  given = given.substr(given.find("Cpus_allowed_list:"));
  EXPECT_EQ(read_file(dir + "/processors.txt"), given.substr(0, given.find('\n') + 1));

  // Written to the player's copy, the one the game reads first, beside every shipped key.
  const std::string chosen = read_file(home + "settings.blk");
  EXPECT_NE(chosen.find("testResolution:t=\"1024 x 768\""), std::string::npos) << chosen << output;
  EXPECT_NE(chosen.find("testWindowed:b=no"), std::string::npos) << chosen;
  EXPECT_NE(chosen.find("useHdr:t=\"fake\""), std::string::npos) << chosen;
  EXPECT_EQ(read_file(std::string(OSTREL_GAME_DIR) + "/settings.blk"), shipped);

  // The game: it comes up in the mode on test and asks to keep it, counting down; unanswered, its
  // watchdog starts the launcher after 15 s (a recording one here) and the mode is not kept. (The
  // answer, Keep, is the game's own video-test cases'; input replay starts with the first level.)
  const std::string game_bin = work + "/game_bin";
  mkdir(game_bin.c_str(), 0755);
  const std::string program = game_bin + "/varnok";
  ASSERT_EQ(link(VARNOK_PROGRAM, program.c_str()), 0) << strerror(errno);
  ASSERT_EQ(link(RECORDING_PROGRAM, (game_bin + "/launcher").c_str()), 0) << strerror(errno);
  unlink((dir + "/launched.txt").c_str());
  GameRun r = e2e::run_game(dir, {"-quiet"}, "", program, 60, {"OSTREL_LAUNCH_RECORD=" + dir + "/launched.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r["window"], "1024x768 1024x768") << "the mode on test";
  EXPECT_GE(r.seconds, 15.0) << "the question waited for its answer";
  launched.clear();
  for (int i = 0; i < 100 && launched.empty(); i++, usleep(50000))
    launched = read_file(dir + "/launched.txt");
  EXPECT_EQ(launched.rfind("launched " + game_bin + "/launcher argc=1", 0), 0u) << launched;
  const std::string after = read_file(home + "settings.blk");
  EXPECT_EQ(after.find("testResolution"), std::string::npos) << after;
  EXPECT_NE(after.find("resolution:t=\"1280x720\""), std::string::npos) << "not kept unanswered\n" << after;
  EXPECT_NE(after.find("useHdr:t=\"fake\""), std::string::npos) << after;
}
} // namespace
