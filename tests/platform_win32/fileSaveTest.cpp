// Files written whole and the sweep of the temporary files that killed writers leave.
#include <win32/ost_win32_fileSave.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace
{
// Gives each test a fresh mkdtemp folder and deletes it afterwards. Helpers read and write whole
// files and list every name under the folder.
class FileSave : public ::testing::Test
{
protected:
  std::string dir;

  void SetUp() override
  {
    char tmpl[] = "/tmp/ost_filesave_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // The (void)! form discards system's result without an unused-result warning, and the quotes
  // keep the path one shell word.
  void TearDown() override { (void)!system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  static std::string read(const std::string &p)
  {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void put(const std::string &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
  // Every name under the folder, with its subfolders' names in front.
  std::set<std::string> names(const std::string &sub = "") const
  {
    std::set<std::string> out;
    DIR *d = opendir((dir + sub).c_str());
    // When opendir fails, as for a missing subfolder, d is null and the listing is empty.
    while (dirent *e = d ? readdir(d) : nullptr)
    {
      std::string n = e->d_name;
      if (n == "." || n == "..")
        continue;
      // sub always starts with '/', so substr(1) turns "/config" plus "hotkey.blk.tmp-000000" into
      // "config/hotkey.blk.tmp-000000".
      out.insert(sub.empty() ? n : sub.substr(1) + "/" + n);
      struct stat st;
      // lstat does not follow links, so a link to a folder is listed but never entered; that is
      // why "inside/folder" appears without its contents.
      if (lstat((dir + sub + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        for (const std::string &inner : names(sub + "/" + n))
          out.insert(inner);
    }
    if (d)
      closedir(d);
    return out;
  }
  int tempCount(const std::string &sub = "") const
  {
    int n = 0;
    for (const std::string &name : names(sub))
      n += is_write_temp_name(name.substr(name.rfind('/') + 1).c_str());
    return n;
  }
};

TEST(FileSaveNames, TheTemporaryFormIsTheTargetTmpAndSixLettersOrDigits)
{
  struct
  {
    const char *name;
    bool temp;
  } cases[] = {
    {"settings.blk.tmp-a1B2c3", true}, {"x.tmp-ZZZZZZ", true}, {"settings.blk.tmp", false},
    {"settings.blk.tmp-a1B2c", false}, {"settings.blk.tmp-a1B2c3d", false}, {"settings.blk.tmp-a1B2.3", false},
    {".tmp-a1B2c3", false}, {"settings.blk.XXXXXX", false}, {"settings.blk", false}, {"", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_write_temp_name(c.name), c.temp) << c.name;
}

TEST_F(FileSave, AWriteReplacesTheFileWholeAndLeavesNothingElse)
{
  ASSERT_EQ(write_file_whole(path("a.blk").c_str(), "first", 5), 0);
  ASSERT_EQ(write_file_whole(path("a.blk").c_str(), "second\n", 7), 0);
  EXPECT_EQ(read(path("a.blk")), "second\n");
  // The second write fully replaced the first, and no temporary name remains beside it.
  EXPECT_EQ(names(), std::set<std::string>{"a.blk"});
  struct stat st;
  ASSERT_EQ(stat(path("a.blk").c_str(), &st), 0);
  // The lambda reads the umask by setting and restoring it. The group and other bits must equal
  // read-only (0044) less whatever the umask clears.
  EXPECT_EQ(st.st_mode & 0077, 0044 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  // An explicit mode is kept exactly, checked over all nine permission bits.
  ASSERT_EQ(write_file_whole(path("private").c_str(), "p", 1, 0600), 0);
  ASSERT_EQ(stat(path("private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A refused write (a missing folder, a folder in the file's place) keeps what was there and leaves
// no temporary file.
TEST_F(FileSave, ARefusedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
  // Zero means success; other results are errno values, here ENOENT for the missing folder.
  EXPECT_EQ(write_file_whole(path("none/a.blk").c_str(), "x", 1), ENOENT);
  ASSERT_EQ(mkdir(path("taken").c_str(), 0755), 0);
  put(path("taken/keep"), "k");
  EXPECT_NE(write_file_whole(path("taken").c_str(), "x", 1), 0);
  EXPECT_EQ(read(path("taken/keep")), "k");
  EXPECT_EQ(tempCount(), 0);
}

// Writers killed at random moments: the file is always the old one or a new one, whole, and the
// next start's sweep leaves no temporary file.
TEST_F(FileSave, KilledWritersLeaveTheFileWholeAndTheSweepLeavesNoTemporary)
{
  // 4 MiB per version, so a write lasts long enough to be killed partway through.
  const std::string a(1 << 22, 'a'), b(1 << 22, 'b');
  ASSERT_EQ(write_file_whole(path("save.blk").c_str(), a.data(), a.size()), 0);
  srand(unsigned(time(nullptr)));
  for (int round = 0; round < 12; round++)
  {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
      // The child alternates b and a forever and never returns; only SIGKILL ends it, so it may
      // die in the middle of a write.
      for (int i = 0;; i++)
        write_file_whole(path("save.blk").c_str(), (i & 1 ? a : b).data(), a.size());
    }
    // Kills after 2 to 42 ms, seeded by the clock, so each run hits different moments.
    usleep(useconds_t(2000 + rand() % 40000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::string now = read(path("save.blk"));
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
  // Temporary files left by the killed children go only at the sweep, after which save.blk is the
  // only name left.
  remove_stale_write_temps(dir.c_str());
  EXPECT_EQ(names(), std::set<std::string>{"save.blk"});
}

// The sweep removes the temporary files no writer holds, in subfolders too; it leaves a held one,
// other names, links named like temporaries and whatever lies behind a link.
TEST_F(FileSave, TheSweepRemovesOnlyUnheldTemporariesAndFollowsNoLink)
{
  ASSERT_EQ(mkdir(path("config").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0755), 0);
  // Four of these names have the temporary form: settings.blk.tmp-aB3dE6,
  // config/hotkey.blk.tmp-000000, elsewhere/x.tmp-qwerty and held.blk.tmp-HELD00. notes.tmp-abc
  // has only three characters after the dash.
  for (const char *n : {"settings.blk.tmp-aB3dE6", "config/hotkey.blk.tmp-000000", "settings.blk.tmp",
         "settings.blk.XXXXXX", "notes.tmp-abc", "elsewhere/x.tmp-qwerty", "held.blk.tmp-HELD00"})
    put(path(n), "left");
  int held = open(path("held.blk.tmp-HELD00").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // An exclusive flock stands for a writer still at work; the sweep leaves this file while the
  // lock is held.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::string inside = dir + "/inside";
  ASSERT_EQ(mkdir(inside.c_str(), 0755), 0);
  ASSERT_EQ(symlink(path("elsewhere/x.tmp-qwerty").c_str(), (inside + "/link.tmp-linked").c_str()), 0);
  ASSERT_EQ(symlink(path("elsewhere").c_str(), (inside + "/folder").c_str()), 0);

  EXPECT_EQ(remove_stale_write_temps(inside.c_str()), 0) << "links lead nowhere";
  EXPECT_EQ(read(path("elsewhere/x.tmp-qwerty")), "left");
  // Three files go: the settings temporary, the one in config, and the one in elsewhere, reached
  // as a real folder.
  EXPECT_EQ(remove_stale_write_temps(dir.c_str()), 2 + 1) << "the elsewhere folder is a plain one here";
  std::set<std::string> want = {"config", "elsewhere", "inside", "inside/folder", "inside/link.tmp-linked",
    "settings.blk.tmp", "settings.blk.XXXXXX", "notes.tmp-abc", "held.blk.tmp-HELD00"};
  EXPECT_EQ(names(), want);
  close(held);
  // close releases the lock, so the next sweep removes the held file as well.
  EXPECT_EQ(remove_stale_write_temps(dir.c_str()), 1) << "its writer gone, the held one goes too";
  EXPECT_EQ(remove_stale_write_temps((dir + "/none").c_str()), 0);
}

// The user's data folder: the local application data (XDG) with the word, made when asked.
TEST_F(FileSave, TheUserDataFolderIsTheWordsFolderInTheDataHome)
{
  const char *old = getenv("XDG_DATA_HOME");
  std::string keep = old ? old : "";
  // The variable is saved and restored because setenv changes the whole process's environment for
  // later tests.
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  // false computes the path, with a trailing slash, without creating anything.
  EXPECT_EQ(user_data_folder("Game", false), dir + "/Game/");
  EXPECT_EQ(names(), std::set<std::string>{}) << "not made";
  EXPECT_EQ(user_data_folder("Game"), dir + "/Game/");
  EXPECT_EQ(names(), std::set<std::string>{"Game"});
  EXPECT_EQ(user_data_folder(""), "");
  if (old)
    setenv("XDG_DATA_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}
} // namespace
