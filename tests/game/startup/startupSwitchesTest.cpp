// Command-line switches, the save folder and the search paths.
#include "startupTestUtil.h"
#include <gameStartup.h>
#include <gameux/ost_gameux.h>
#include <ioSys/ost_vromfs.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <algorithm>

namespace
{
struct SwitchCase
{
  std::vector<std::string> args;
  bool dev, quiet;
  std::string mod;
  std::vector<std::string> addPaths;
  bool debugText = false;
};

TEST(StartupSwitches, TableOfArguments)
{
  const SwitchCase cases[] = {
    {{"varnok", "-DEV"}, true, false, "", {}},
    {{"varnok", "/dev"}, true, false, "", {}},
    {{"varnok", "-devx"}, false, false, "", {}},
    {{"varnok", "dev"}, false, false, "", {}},
    {{"varnok", "-QuIeT"}, false, true, "", {}},
    {{"varnok", "-DebugText"}, false, false, "", {}, true},
    {{"varnok", "/debugtext"}, false, false, "", {}, true},
    {{"varnok", "-debug"}, false, false, "", {}},
    {{"varnok", "-debugtext:yes"}, false, false, "", {}},
    {{"varnok", "-mod:abc"}, false, false, "abc", {}},
    {{"varnok", "-modXabc"}, false, false, "abc", {}},
    {{"varnok", "/mod:abc"}, false, false, "abc", {}},
    {{"varnok", "-model"}, false, false, "l", {}}, // the character after "mod" is skipped
    {{"varnok", "-MOD:abc"}, false, false, "", {}},
    // "-mod" alone names nothing and reads nothing past its end; an empty name is none.
    {{"varnok", "-mod"}, false, false, "", {}},
    {{"varnok", "-mod:"}, false, false, "", {}},
    {{"varnok", "-mod:one", "-mod:two"}, false, false, "two", {}},
    {{"varnok", "-mod:one", "-mod"}, false, false, "one", {}},
    {{"varnok", "-addpath:data"}, false, false, "", {"data/"}},
    {{"varnok", "-addpath:data/"}, false, false, "", {"data/"}},
    {{"varnok", "/ADDPATH:x\\y"}, false, false, "", {"x/y/"}},
    {{"varnok", "-addpath:a", "-addpath:b"}, false, false, "", {"a/", "b/"}},
    // The program's own path is no switch.
    {{"-dev"}, false, false, "", {}},
  };
  for (const SwitchCase &c : cases)
  {
    std::vector<const char *> argv;
    for (const std::string &a : c.args)
      argv.push_back(a.c_str());
    StartupSwitches sw;
    parse_startup_switches(int(argv.size()), argv.data(), sw);
    std::string where = c.args.back();
    EXPECT_EQ(sw.dev, c.dev) << where;
    EXPECT_EQ(sw.quiet, c.quiet) << where;
    EXPECT_EQ(sw.debugText, c.debugText) << where;
    EXPECT_EQ(sw.modName, c.mod) << where;
    EXPECT_EQ(sw.addPaths, c.addPaths) << where;
    EXPECT_EQ(has_startup_switch(int(argv.size()), argv.data(), "dev"), c.dev) << where;
  }
}

// The search paths and the save folder for a command line, in a fresh folder with its own data
// home.
class StartupPaths : public ::testing::Test
{
protected:
  StartupTempFolder dir;
  std::string dataHome, oldDataHome;
  bool hadDataHome = false;

  void SetUp() override
  {
    const char *old = getenv("XDG_DATA_HOME");
    hadDataHome = old != nullptr;
    oldDataHome = old ? old : "";
    dataHome = dir.path + "/data home";
    mkdir(dataHome.c_str(), 0755);
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  }
  void TearDown() override
  {
    if (hadDataHome)
      setenv("XDG_DATA_HOME", oldDataHome.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    clear_base_paths();
    dev_mode = false;
    startup_set_args({"startup_test"});
  }
  std::vector<std::string> run(const std::vector<std::string> &args)
  {
    startup_set_args(args);
    init_process_paths();
    add_entry_base_paths();
    return startup_base_paths();
  }
};

TEST_F(StartupPaths, ModFolderOrderAndAddPathsOnce)
{
  std::vector<std::string> paths =
    run({"varnok", "-mod:abc", "-addpath:data/", "-addpath:data", "-addpath:more"});
  std::vector<std::string> want = {dataHome + "/abc/", dir.path + "/abc/", "", "data/", "more/"};
  EXPECT_EQ(paths, want);
  EXPECT_FALSE(dev_mode);
  EXPECT_STREQ(save_folder.str(), (dataHome + "/abc/").c_str());
  EXPECT_STREQ(mod_folder_path.str(), (dir.path + "/abc/").c_str());
  struct stat st;
  EXPECT_EQ(stat((dataHome + "/abc").c_str(), &st), 0) << "the save folder is made";
}

TEST_F(StartupPaths, ModXGivesTheSameFolders)
{
  std::vector<std::string> paths = run({"varnok", "-modXabc"});
  std::vector<std::string> want = {dataHome + "/abc/", dir.path + "/abc/", ""};
  EXPECT_EQ(paths, want);
}

TEST_F(StartupPaths, WithoutModTheGameTitleNamesBoth)
{
  std::vector<std::string> paths = run({"varnok", "-mod"});
  std::vector<std::string> want = {dataHome + "/Varnok/", dir.path + "/Varnok/", ""};
  EXPECT_EQ(paths, want);
  EXPECT_STREQ(folder_word, "Varnok");
}

// "Saves" comes first on the search paths: the player's files written there are read back.
TEST_F(StartupPaths, DevModeMakesSavesTheFirstSearchPath)
{
  std::vector<std::string> paths = run({"varnok", "-DEV", "-addpath:x"});
  std::vector<std::string> want = {"Saves/", dir.path + "/Varnok/", "", "x/"};
  EXPECT_EQ(paths, want);
  EXPECT_TRUE(dev_mode);
  EXPECT_STREQ(save_folder.str(), "Saves/");
  struct stat st;
  EXPECT_EQ(stat((dir.path + "/Saves").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(stat((dataHome + "/Varnok").c_str(), &st), 0) << "no save folder in the data home";
}

// Saves killed half-way (the game's settings, a hotkey file in a subfolder) leave no temporary
// file in the player's data folder once the game starts again; a save still being written by
// a living process keeps its own, and the saved files stay whole.
TEST_F(StartupPaths, AStartAfterKilledSavesLeavesNoTemporaryFile)
{
  std::string folder = dataHome + "/Varnok/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder + "config").c_str(), 0755), 0);
  const std::string a(1 << 22, 'a'), b(1 << 22, 'b');
  set_player_data_folder(folder.c_str());
  ASSERT_TRUE(save_player_file("settings.blk", a));
  srand(unsigned(time(nullptr)));
  for (int round = 0; round < 12; round++)
  {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
      freopen("/dev/null", "w", stdout);
      for (int i = 0;; i++)
        save_player_file(i % 3 ? "settings.blk" : "config/hotkey.blk", i & 1 ? a : b);
    }
    usleep(useconds_t(2000 + rand() % 40000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  // what a kill between the naming and the rename leaves, and the form a living writer holds
  dir.write("data home/Varnok/settings.blk.tmp-k1LLed", "half");
  dir.write("data home/Varnok/config/hotkey.blk.tmp-k1LLed", "half");
  dir.write("data home/Varnok/common_save.blk.tmp-L1ving", "being written");
  int living = open((folder + "common_save.blk.tmp-L1ving").c_str(), O_RDONLY);
  ASSERT_GE(living, 0);
  ASSERT_EQ(flock(living, LOCK_EX), 0);

  run({"varnok"});
  std::vector<std::string> left;
  for (const char *sub : {"", "config/"})
    if (DIR *d = opendir((folder + sub).c_str()))
    {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' && strcmp(e->d_name, "config") != 0)
          left.push_back(std::string(sub) + e->d_name);
      closedir(d);
    }
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = {"common_save.blk.tmp-L1ving", "settings.blk"};
  if (access((folder + "config/hotkey.blk").c_str(), F_OK) == 0)
    want.push_back("config/hotkey.blk");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  std::string settings = dir.read("data home/Varnok/settings.blk");
  EXPECT_TRUE(settings == a || settings == b) << settings.size() << " bytes";
  close(living);
}

TEST_F(StartupPaths, LongModNameIsNeverCut)
{
  std::string name(300, 'm');
  std::vector<std::string> paths = run({"varnok", "-mod:" + name});
  EXPECT_STREQ(mod_folder_path.str(), (dir.path + "/" + name + "/").c_str());
  EXPECT_STREQ(save_folder.str(), (dataHome + "/" + name + "/").c_str());
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[1], dir.path + "/" + name + "/");
}

TEST_F(StartupPaths, PackedImageAbsentMountsNothing)
{
  VromfsImage *before = mounted_vromfs;
  testing::internal::CaptureStdout();
  run({"varnok"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(mounted_vromfs, before);
}

// An image that does not mount says why in one line; the game goes on with the folders.
TEST_F(StartupPaths, PackedImageThatDoesNotMountSaysWhy)
{
  VromfsImage *before = mounted_vromfs;
  dir.write("ob.vromfs.bin", std::string("VRFS\0\0PC", 8) + std::string(4, '\xFF'));
  testing::internal::CaptureStdout();
  run({"varnok"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
    "varnok: \"ob.vromfs.bin\" not mounted: truncated; files come from the folders only\n");
  EXPECT_EQ(mounted_vromfs, before);
}

// An image name taken by a folder says so, as any image that does not mount.
TEST_F(StartupPaths, PackedImageThatIsAFolderSaysSo)
{
  VromfsImage *before = mounted_vromfs;
  mkdir((dir.path + "/ob.vromfs.bin").c_str(), 0755);
  testing::internal::CaptureStdout();
  run({"varnok"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
    "varnok: \"ob.vromfs.bin\" not mounted: a folder; files come from the folders only\n");
  EXPECT_EQ(mounted_vromfs, before);
}
} // namespace

namespace
{
// The parental check through the Game Explorer stand-in: no library allows the game, a listed
// account is refused.
TEST(StartupParental, GameExplorerDecides)
{
  StartupTempFolder dir;
  const char *old_lib = getenv("OSTREL_GAME_EXPLORER");
  const char *old_common = getenv("OSTREL_COMMON_APPDATA");
  std::string keep_lib = old_lib ? old_lib : "", keep_common = old_common ? old_common : "";
  unsetenv("OSTREL_GAME_EXPLORER");
  EXPECT_TRUE(check_game_explorer_access()) << "no Game Explorer on the system";
  setenv("OSTREL_GAME_EXPLORER", "1", 1);
  setenv("OSTREL_COMMON_APPDATA", dir.path.c_str(), 1);
  EXPECT_TRUE(check_game_explorer_access());
  dir.write("ostrel/gameux/denied_users", "someone else\n" + gameux_account_name() + "\n");
  EXPECT_FALSE(check_game_explorer_access());
  dir.write("ostrel/gameux/denied_users", "someone else\n");
  EXPECT_TRUE(check_game_explorer_access());
  if (old_lib)
    setenv("OSTREL_GAME_EXPLORER", keep_lib.c_str(), 1);
  else
    unsetenv("OSTREL_GAME_EXPLORER");
  if (old_common)
    setenv("OSTREL_COMMON_APPDATA", keep_common.c_str(), 1);
  else
    unsetenv("OSTREL_COMMON_APPDATA");
}
} // namespace
