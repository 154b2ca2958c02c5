#include "scriptTestUtil.h"
#include <gameSettingsFile.h>
#include <ioSys/ost_dataBlock.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>
#include <sys/stat.h>

// The Settings page's functions over the game's "settings.blk": the shipped copy in the game
// folder, the player's copy in the data home's "Varnok" folder.
class GameSettingsFile : public LauncherScriptTest
{
protected:
  void SetUp() override
  {
    LauncherScriptTest::SetUp();
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = false;
    mkdir((dir / "game").c_str(), 0755);
    launcher_write_file(dir / "game/settings.blk", SHIPPED);
    ASSERT_TRUE(startScript("GAME <- \"game\";\n"));
  }
  void TearDown() override
  {
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = true;
    LauncherScriptTest::TearDown();
  }
  std::string player() { return launcher_read_file(dir / "user/Varnok/settings.blk"); }
  // The player's copy as a block: "<missing>" when it does not parse.
  std::string playerValue(const char *block, const char *key)
  {
    std::string text = player();
    DataBlock blk;
    if (!blk.loadFromText(text.c_str(), (int)text.size()))
      return "<missing>";
    const DataBlock *b = block ? blk.getBlockByName(block) : &blk;
    if (!b || b->findParam(key) < 0)
      return "<none>";
    int i = b->findParam(key);
    return b->getParamType(i) == DataBlock::TYPE_BOOL ? (b->getBool(i) ? "yes" : "no") : b->getStr(i);
  }
  static constexpr const char *SHIPPED = "video{\n  resolution:t=\"1024 x 768\"\n  windowed:b=yes\n}\n"
                                         "graphics{\n  shadows:b=yes\n  useHdr:t=\"real\"\n}\n"
                                         "game_start{\n  scene:t=\"mainmenu\"\n}\n";
};

TEST_F(GameSettingsFile, ANewModeIsTriedAtTheNextStartAndShippedKeysStay)
{
  EXPECT_EQ(evalString("getGameSettingStr(GAME, \"video/resolution\", \"none\")"), "1024 x 768");
  ASSERT_EQ(run("ok <- setGameVideoMode(GAME, \"800 x 600\", false);"), "");
  EXPECT_EQ(evalString("ok ? \"yes\" : \"no\""), "yes") << ScriptTestLog::take();
  EXPECT_EQ(playerValue("video", "testResolution"), "800 x 600");
  EXPECT_EQ(playerValue("video", "testWindowed"), "no");
  EXPECT_EQ(playerValue("video", "resolution"), "1024 x 768") << "kept until the game confirms it";
  EXPECT_EQ(playerValue("graphics", "useHdr"), "real") << "the shipped keys are carried over";
  EXPECT_EQ(playerValue("game_start", "scene"), "mainmenu");
  EXPECT_EQ(launcher_read_file(dir / "game/settings.blk"), SHIPPED) << "the shipped copy is never written";
  // The page shows the pending choice from the player's copy.
  EXPECT_EQ(evalString("getGameSettingStr(GAME, \"video/testResolution\", \"none\")"), "800 x 600");
  EXPECT_EQ(evalString("getGameSettingBool(GAME, \"video/testWindowed\", true) ? \"yes\" : \"no\""), "no");

  // Going back to the stored mode drops the test; the window mode alone is a new mode too.
  ASSERT_EQ(run("setGameVideoMode(GAME, \"1024 X 768\", true);"), "");
  EXPECT_EQ(playerValue("video", "testResolution"), "<none>");
  EXPECT_EQ(playerValue("video", "testWindowed"), "<none>");
  ASSERT_EQ(run("setGameVideoMode(GAME, \"1024 x 768\", false);"), "");
  EXPECT_EQ(playerValue("video", "testResolution"), "1024 x 768");
  EXPECT_EQ(playerValue("video", "testWindowed"), "no");
}

TEST_F(GameSettingsFile, TheLanguageBecomesTheGamesLanguage)
{
  ASSERT_EQ(run("setGameLanguage(GAME, \"German\");"), "");
  EXPECT_EQ(playerValue(nullptr, "language"), "German");
  EXPECT_EQ(playerValue("video", "windowed"), "yes");
  // The player's copy, once there, is the one read and changed.
  launcher_write_file(dir / "game/settings.blk", "language:t=\"French\"\n");
  EXPECT_EQ(evalString("getGameSettingStr(GAME, \"language\", \"none\")"), "German");
  ASSERT_EQ(run("setGameVideoMode(GAME, \"640 x 480\", true);"), "");
  EXPECT_EQ(playerValue(nullptr, "language"), "German");
  EXPECT_EQ(playerValue("video", "testResolution"), "640 x 480");
}

// A write goes through a temporary file and a rename: none is left, and a player's copy that does
// not parse is never replaced (the game would lose every key in it).
TEST_F(GameSettingsFile, WritesAreWholeAndABrokenCopyIsLeftAlone)
{
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(run("setGameLanguage(GAME, \"English\");"), "");
  int entries = 0;
  if (DIR *d = opendir((dir / "user/Varnok").c_str()))
  {
    while (dirent *e = readdir(d))
      entries += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(entries, 1) << "only settings.blk";

  const std::string broken = "video{\n  resolution:t=\"1024 x 768\"\n}\n}\n";
  launcher_write_file(dir / "user/Varnok/settings.blk", broken);
  ASSERT_EQ(run("ok <- setGameVideoMode(GAME, \"800 x 600\", false);"), "");
  EXPECT_EQ(evalString("ok ? \"yes\" : \"no\""), "no");
  EXPECT_EQ(player(), broken);
  EXPECT_NE(ScriptTestLog::take().find("does not parse"), std::string::npos);
  ASSERT_EQ(run("ok <- setGameVideoMode(GAME, \"\", false);"), "");
  EXPECT_EQ(evalString("ok ? \"yes\" : \"no\""), "no");
}

// A settings save killed half-way leaves a temporary file beside the player's copy; the next
// launcher start removes it (and the game's own), not one a living writer holds, nor other files.
TEST_F(GameSettingsFile, AStartAfterAKilledSaveLeavesNoTemporaryFile)
{
  ASSERT_EQ(run("setGameLanguage(GAME, \"English\");"), "");
  std::string folder = dir / "user/Varnok";
  mkdir((folder + "/config").c_str(), 0755);
  for (const char *name : {"settings.blk.tmp-k1LLed", "config/hotkey.blk.tmp-k1LLed", "notes.txt", "held.blk.tmp-L1ving"})
    launcher_write_file(folder + "/" + name, "left");
  int held = open((folder + "/held.blk.tmp-L1ving").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  remove_killed_game_saves();
  std::vector<std::string> left;
  for (const char *sub : {"", "/config"})
    if (DIR *d = opendir((folder + sub).c_str()))
    {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
          left.push_back(e->d_name);
      closedir(d);
    }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config", "held.blk.tmp-L1ving", "notes.txt", "settings.blk"}));
  EXPECT_EQ(playerValue(nullptr, "language"), "English");
  close(held);
}
