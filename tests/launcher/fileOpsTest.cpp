/*
 * Exercises the launcher's file helpers, copy_file, read_whole_file, read_text_file and
 * delete_folder_tree, on real files in a temporary folder. Each test owns a LauncherTempDir, and
 * most enter it through LauncherCwd so that relative names such as "src.bin" resolve inside it;
 * everything is removed when the test ends. Cases that change process-wide state, such as a file
 * size limit or an ignored signal, run inside EXPECT_EXIT children. Undeletable entries come from
 * a read-only folder or, for root, the immutable flag, and are restored before cleanup.
 */
#include "launcherTestUtil.h"
#include <launcherUtils.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

TEST(LauncherFiles, CopyFileCopiesAndHonoursOverwrite)
{
  LauncherTempDir dir;
  LauncherCwd cwd(dir.path);
  // Filled with a varying pattern rather than zeros, so a chunk written at the wrong offset would
  // fail the comparison; for example, index 251 gives 251*7 + 1 = 1758, which wraps to byte 222.
  std::string big(200000, 0);
  for (size_t i = 0; i < big.size(); i++)
    big[i] = char(i * 7 + i / 251);
  launcher_write_file(dir / "src.bin", big);
  launcher_write_file(dir / "old.bin", "old");

  EXPECT_TRUE(copy_file("src.bin", "copy.bin", false));
  EXPECT_EQ(launcher_read_file(dir / "copy.bin"), big);
  // Without the overwrite flag an existing destination makes the copy fail, and the next check
  // shows that its old contents are untouched.
  EXPECT_FALSE(copy_file("src.bin", "old.bin", false));
  EXPECT_EQ(launcher_read_file(dir / "old.bin"), "old");
  EXPECT_TRUE(copy_file("src.bin", "old.bin", true));
  EXPECT_EQ(launcher_read_file(dir / "old.bin"), big);
  EXPECT_FALSE(copy_file("missing.bin", "x.bin", true));
  EXPECT_FALSE(copy_file("src.bin", "", true));
  EXPECT_FALSE(copy_file("src.bin", nullptr, true));
}

TEST(LauncherFiles, CopyFileOntoItselfLeavesTheFile)
{
  LauncherTempDir dir;
  LauncherCwd cwd(dir.path);
  launcher_write_file(dir / "Data.bin", "keep me");
  // The same name in another case, and the same file by another spelling.
  EXPECT_FALSE(copy_file("Data.bin", "DATA.BIN", true));
  // Each spelling names the source itself, so opening the destination for writing would truncate
  // it; the final check proves the content survived.
  EXPECT_FALSE(copy_file("Data.bin", "./Data.bin", true));
  EXPECT_FALSE(copy_file("Data.bin", (dir / "Data.bin").c_str(), true));
  EXPECT_EQ(launcher_read_file(dir / "Data.bin"), "keep me");
}

// In a child: the file size limit makes writes past 100000 bytes fail.
static bool launcher_copy_under_size_limit()
{
  // Ignoring SIGXFSZ turns a write past the limit into an error return instead of killing the
  // process.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = {100000, 100000};
  setrlimit(RLIMIT_FSIZE, &lim);
  bool copied = copy_file("src.bin", "dest.bin", true);
  struct stat st;
  // Passes only when copy_file reported failure and removed dest.bin rather than leaving a partial
  // copy behind.
  return !copied && stat("dest.bin", &st) != 0;
}

TEST(LauncherFiles, CopyFileDetectsAShortWriteAndRemovesThePartialCopy)
{
  LauncherTempDir dir;
  LauncherCwd cwd(dir.path);
  launcher_write_file(dir / "src.bin", std::string(300000, 'x'));
  // The child calls _exit, so its destructors never run and the temporary folder is left for the
  // parent to remove.
  EXPECT_EXIT(_exit(launcher_copy_under_size_limit() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(LauncherFiles, ReadWholeFileAndTextFile)
{
  LauncherTempDir dir;
  LauncherCwd cwd(dir.path);
  // An embedded zero byte checks that the read is length-based, not string-based.
  launcher_write_file(dir / "a.txt", std::string("ab\0c", 4));
  launcher_write_file(dir / "empty.txt", "");
  mkdir((dir / "sub").c_str(), 0755);

  Tab<char> data;
  ASSERT_TRUE(read_whole_file("a.txt", data));
  EXPECT_EQ(std::string(data.data, data.num), std::string("ab\0c", 4));
  ASSERT_TRUE(read_whole_file((dir / "a.txt").c_str(), data));
  // Reusing data shows that the buffer is replaced, not appended to: it still holds 4 bytes.
  EXPECT_EQ(data.num, 4);
  Tab<char> text;
  ASSERT_TRUE(read_text_file("a.txt", text));
  // The text variant appends a terminating zero, so 4 bytes become 5.
  ASSERT_EQ(text.num, 5);
  EXPECT_EQ(text.data[4], 0);

  EXPECT_FALSE(read_whole_file("empty.txt", data));
  EXPECT_FALSE(read_whole_file("missing.txt", data));
  EXPECT_FALSE(read_whole_file("sub", data));
  EXPECT_FALSE(read_whole_file("", data));
  EXPECT_FALSE(read_whole_file(nullptr, data));
  EXPECT_FALSE(read_text_file("empty.txt", text));
}

TEST(LauncherFiles, DeleteFolderTreeRemovesLinksNotTheirTargets)
{
  LauncherTempDir dir;
  LauncherCwd cwd(dir.path);
  mkdir((dir / "outside").c_str(), 0755);
  launcher_write_file(dir / "outside/precious.txt", "precious");
  mkdir((dir / "tree").c_str(), 0755);
  mkdir((dir / "tree/sub").c_str(), 0755);
  mkdir((dir / "tree/sub/deeper").c_str(), 0755);
  launcher_write_file(dir / "tree/a.txt", "a");
  launcher_write_file(dir / "tree/sub/deeper/b.txt", "b");
  // Three kinds of link inside the tree: one to a folder outside it, one to a file outside it, and
  // one to nothing. Deletion must remove the links without following them.
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/sub/link_dir").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside/precious.txt").c_str(), (dir / "tree/link_file").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "tree/dangling").c_str()), 0);

  EXPECT_TRUE(delete_folder_tree("tree"));
  struct stat st;
  EXPECT_NE(lstat((dir / "tree").c_str(), &st), 0);
  EXPECT_EQ(launcher_read_file(dir / "outside/precious.txt"), "precious");

  // A link given as the folder itself goes; its target stays.
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "link_top").c_str()), 0);
  EXPECT_TRUE(delete_folder_tree((dir / "link_top").c_str()));
  EXPECT_NE(lstat((dir / "link_top").c_str(), &st), 0);
  EXPECT_EQ(launcher_read_file(dir / "outside/precious.txt"), "precious");

  EXPECT_FALSE(delete_folder_tree("missing"));
  EXPECT_FALSE(delete_folder_tree(""));
  EXPECT_FALSE(delete_folder_tree(nullptr));
}

// Makes dir/name undeletable: a read-only folder for ordinary users, the immutable flag for root.
static bool launcher_make_undeletable(const std::string &dir, const std::string &name, bool on)
{
  // Ordinary users need write permission on the folder to unlink an entry, so 0555 blocks it; root
  // ignores that, hence the immutable flag set through ioctl.
  if (geteuid() != 0)
    return chmod(dir.c_str(), on ? 0555 : 0755) == 0;
  int fd = open((dir + "/" + name).c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// An entry that cannot go is logged and passed over: everything else goes.
TEST(LauncherFiles, DeleteFolderTreeGoesOnPastAFileItCannotDelete)
{
  LauncherTempDir dir;
  LauncherCwd cwd(dir.path);
  mkdir((dir / "tree").c_str(), 0755);
  mkdir((dir / "tree/locked").c_str(), 0755);
  mkdir((dir / "tree/a").c_str(), 0755);
  mkdir((dir / "tree/z").c_str(), 0755);
  launcher_write_file(dir / "tree/locked/stuck.txt", "stuck");
  launcher_write_file(dir / "tree/a/first.txt", "a");
  launcher_write_file(dir / "tree/z/last.txt", "z");
  launcher_write_file(dir / "tree/top.txt", "t");
  if (!launcher_make_undeletable(dir / "tree/locked", "stuck.txt", true))
    GTEST_SKIP() << "no way to make a file undeletable here";
  EXPECT_FALSE(delete_folder_tree("tree"));
  launcher_make_undeletable(dir / "tree/locked", "stuck.txt", false);
  EXPECT_EQ(launcher_read_file(dir / "tree/locked/stuck.txt"), "stuck");
  struct stat st;
  EXPECT_EQ(stat((dir / "tree").c_str(), &st), 0);
  // Folders a and z sort on either side of locked, so their removal shows that the walk goes on
  // past the failure whatever order entries are visited in.
  for (const char *gone : {"tree/a", "tree/z", "tree/top.txt"})
    EXPECT_NE(lstat((dir / gone).c_str(), &st), 0) << gone;
  EXPECT_TRUE(delete_folder_tree("tree")) << "the next try removes the rest";
}

// Paths far past the old 260-character limit, nearly at the system's own.
TEST(LauncherFiles, DeleteFolderTreeRemovesPathsUpToTheSystemLimit)
{
  LauncherTempDir dir;
  std::string path = dir / "deep", level(60, 'd');
  mkdir(path.c_str(), 0755);
  // Each pass adds 61 characters. On Linux, where PATH_MAX is 4096, the loop ends once the length
  // plus 76 reaches 4095, so the deepest folder stays under 4080 characters and "/f.txt" still
  // fits.
  while (path.size() + level.size() + 16 < PATH_MAX - 1)
  {
    path += "/" + level;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
  }
  launcher_write_file(path + "/f.txt", "deep");
  launcher_write_file(dir / "deep/" + std::string(250, 'L'), "long name");
  EXPECT_TRUE(delete_folder_tree((dir / "deep").c_str()));
  struct stat st;
  EXPECT_NE(lstat((dir / "deep").c_str(), &st), 0);
}
