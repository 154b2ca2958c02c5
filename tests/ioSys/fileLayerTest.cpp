/*
 * Exercises the engine file layer. It covers how open flags map to C library mode strings, how a
 * name is searched through the ordered list of base paths, and how letter case and either
 * separator are matched against the disk. It also covers handle checks, folder searches across all
 * base paths, where new files and folders are placed, and lookup of loaded modules. Each FileLayer
 * case starts with an empty base path list and two fresh temporary folders. addBase keeps each
 * path string alive, because the list stores the caller's pointer.
 */
#include "ioTestUtil.h"
#include <map>
#include <set>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace iotest;

class FileLayer : public FileLayerTest
{
protected:
  // Two separate roots, so a name can exist under both and the order of the base paths decides
  // which copy is seen.
  TempDir first, second;
};

TEST(FileOpenModes, FlagsGiveTheCLibraryModeString)
{
  struct ModeCase
  {
    int flags;
    const char *mode;
  };
  // Several flag values give the same string: 2 and 6 both give wb, 8 and 10 give ab, 9 and 11
  // give a+b. 3 gives r+b, while 7 gives w+b.
  const ModeCase cases[] = {
    {1, "rb"}, {2, "wb"}, {6, "wb"}, {3, "r+b"}, {7, "w+b"}, {8, "ab"}, {10, "ab"}, {9, "a+b"}, {11, "a+b"},
  };
  for (const ModeCase &c : cases)
    EXPECT_STREQ(file_open_mode_string(c.flags), c.mode) << "flags " << c.flags;
}

TEST_F(FileLayer, OpenModesBehaveAsTheirModeStrings)
{
  addBase(first.base());
  write_file(first / "f.bin", "abc");

  // Read-write without create fails for a name that exists under no base path. With create, the
  // file is made under first, the only base path.
  EXPECT_EQ(file_open("missing.bin", DF_RDWR), 0u) << "r+b needs an existing file";
  file_ptr_t fp = file_open("made.bin", DF_RDWR | DF_CREATE);
  ASSERT_NE(fp, 0u);
  EXPECT_EQ(file_write(fp, "xy", 2), 2);
  file_close(fp);
  EXPECT_EQ(read_file(first / "made.bin"), "xy");

  fp = file_open("f.bin", DF_APPEND);
  ASSERT_NE(fp, 0u);
  // file_printf returns the number of bytes written, so "42" counts 2. Append mode adds these
  // bytes after the existing "abc".
  EXPECT_EQ(file_printf(fp, "%d", 42), 2);
  file_close(fp);
  EXPECT_EQ(read_file(first / "f.bin"), "abc42");

  fp = file_open("f.bin", DF_WRITE);
  ASSERT_NE(fp, 0u);
  file_close(fp);
  EXPECT_EQ(read_file(first / "f.bin"), "") << "wb truncates";
}

TEST_F(FileLayer, FirstBasePathHoldingTheNameWins)
{
  // The empty base path stands for the current folder, which holds no data folder here, so each
  // search falls through to first and then second.
  addBase("");
  addBase(first.base());
  addBase(second.base());
  write_file(first / "data/a.txt", "first");
  write_file(second / "data/a.txt", "second");
  write_file(second / "data/b.txt", "only second");

  // Both roots hold a.txt, and the base path added earlier wins.
  EXPECT_EQ(read_engine_file("data/a.txt"), "first");
  // A backslash works as a separator, and a name present only in the later root is still found.
  EXPECT_EQ(read_engine_file("data\\b.txt"), "only second");
  EXPECT_EQ(read_engine_file("data/none.txt"), "<none>");
  EXPECT_STREQ(find_in_base_paths("data/b.txt"), (second / "data/b.txt").c_str());
  // A folder name is reported as found by the base path search, even though file_exists refuses
  // folders.
  EXPECT_STREQ(find_in_base_paths("data"), (first / "data").c_str()) << "a folder counts as found";
  EXPECT_EQ(find_in_base_paths("data/none.txt"), nullptr);
}

TEST_F(FileLayer, EmptyBasePathIsTheCurrentFolderAndComesFirst)
{
  TempDir cwd;
  fs::path old = fs::current_path();
  // The results are taken before the old folder is restored, so the checks run with the working
  // folder back in place.
  fs::current_path(cwd.path);
  write_file(cwd / "here.txt", "current");
  write_file(first / "here.txt", "base");
  addBase("");
  addBase(first.base());
  std::string got = read_engine_file("here.txt");
  // A leading ".\" is accepted and resolved against the current folder.
  bool exists = file_exists(".\\here.txt");
  fs::current_path(old);
  EXPECT_EQ(got, "current");
  EXPECT_TRUE(exists);
}

TEST_F(FileLayer, AbsoluteNamesSkipTheBasePaths)
{
  addBase(second.base());
  write_file(first / "abs.txt", "absolute");
  // An absolute name bypasses the base path list: second is the only base, yet the file under
  // first opens. The "sub/.." part is normalised away, and the returned path shows it removed.
  std::string name = first / "sub/../abs.txt";
  EXPECT_EQ(read_engine_file(name.c_str()), "absolute");
  EXPECT_TRUE(file_exists(name.c_str()));
  EXPECT_STREQ(find_in_base_paths(name.c_str()), (first / "abs.txt").c_str());
}

TEST_F(FileLayer, NamesMatchFilesOnDiskWithoutLetterCase)
{
  addBase(first.base());
  write_file(first / "Config/Settings.blk", "settings");
  // Both the letter case and the separators differ from the disk, and the file still opens.
  EXPECT_EQ(read_engine_file("config\\SETTINGS.BLK"), "settings");
  EXPECT_TRUE(file_exists("CONFIG/settings.blk"));
  // The returned path carries the spelling found on disk, not the one asked for.
  EXPECT_STREQ(find_in_base_paths("config/settings.blk"), (first / "Config/Settings.blk").c_str());
}

TEST_F(FileLayer, FileExistsRules)
{
  addBase(first.base());
  write_file(first / "dir/f.txt", "x");
  EXPECT_TRUE(file_exists("dir/f.txt"));
  // Leading "./" and ".\" are stripped before the search.
  EXPECT_TRUE(file_exists(".\\dir/f.txt"));
  EXPECT_TRUE(file_exists("./dir/f.txt"));
  // A name ending in a separator never counts as a file.
  EXPECT_FALSE(file_exists("dir/"));
  EXPECT_FALSE(file_exists("dir\\"));
  EXPECT_FALSE(file_exists("dir/g.txt"));
  EXPECT_FALSE(file_exists(nullptr));
  // a folder is not a file, by any form of its name
  EXPECT_FALSE(file_exists("dir"));
  EXPECT_FALSE(file_exists("DIR"));
  EXPECT_FALSE(file_exists((first / "dir").c_str()));
  // Opening refuses a folder too, whether the name is relative or absolute.
  EXPECT_EQ(file_open("dir", DF_READ), file_ptr_t(0));
  EXPECT_EQ(file_open((first / "dir").c_str(), DF_READ), file_ptr_t(0));
}

TEST_F(FileLayer, AddBasePathRefusesDuplicatesAndASeventeenthPath)
{
  // Seventeen distinct names, one more than the list can take.
  std::vector<std::string> paths;
  for (int i = 0; i < 17; i++)
    paths.push_back("base" + std::to_string(i) + "/");
  // Uses add_base_path directly, because addBase asserts success and these calls are meant to
  // fail.
  EXPECT_FALSE(add_base_path(nullptr));
  EXPECT_TRUE(add_base_path(paths[0].c_str()));
  EXPECT_FALSE(add_base_path("BASE0/")) << "letter case does not make a new path";
  for (int i = 1; i < 16; i++)
    EXPECT_TRUE(add_base_path(paths[i].c_str())) << i;
  EXPECT_FALSE(add_base_path(paths[16].c_str()));
  // The stored entry is the very pointer passed in, so the string must outlive its use in the
  // list.
  EXPECT_EQ(df_base_path[15], paths[15].c_str()) << "the list keeps the caller's pointers";
}

TEST_F(FileLayer, OverlongNamesAreRefused)
{
  addBase(first.base());
  // 300 characters is longer than the layer accepts, so every call refuses the name rather than
  // truncating it.
  std::string long_name(300, 'a');
  EXPECT_EQ(file_open(long_name.c_str(), DF_READ), 0u);
  EXPECT_FALSE(file_exists(long_name.c_str()));
  EXPECT_EQ(find_in_base_paths(long_name.c_str()), nullptr);
}

TEST_F(FileLayer, DeleteRemovesOnlyTheFirstCopy)
{
  addBase(first.base());
  addBase(second.base());
  write_file(first / "t.csv", "1");
  write_file(second / "t.csv", "2");
  // Only the copy under the first base path goes, and a "./" prefix does not change which copy
  // that is.
  EXPECT_TRUE(file_delete("./t.csv"));
  EXPECT_FALSE(fs::exists(first / "t.csv"));
  EXPECT_TRUE(fs::exists(second / "t.csv"));
  // The next delete finds the remaining copy under second; after that, no copy is left and the
  // call fails.
  EXPECT_TRUE(file_delete("t.csv"));
  EXPECT_FALSE(file_delete("t.csv"));
}

TEST_F(FileLayer, HandlesOfClosedFilesAreRejected)
{
  addBase(first.base());
  write_file(first / "h.txt", "h");
  file_ptr_t fp = file_open("h.txt", DF_READ);
  ASSERT_NE(fp, 0u);
  EXPECT_EQ(fp & 1, 0u) << "disk files have even handles";
  EXPECT_EQ(file_length(fp), 1);
  EXPECT_EQ(file_close(fp), 0);
  char c;
  EXPECT_EQ(file_read(fp, &c, 1), -1);
  EXPECT_EQ(file_close(fp), -1);
  // Handle 0 is refused by every call with -1.
  EXPECT_EQ(file_close(0), -1);
  EXPECT_EQ(file_read(0, &c, 1), -1);
  EXPECT_EQ(file_length(0), -1);
  EXPECT_EQ(file_printf(0, "x"), -1);
  EXPECT_EQ(file_read(1, &c, 1), -1) << "1 alone is no file";
  EXPECT_EQ(file_read(0xFFFFFFFEu, &c, 1), -1) << "a value never handed out";
  EXPECT_EQ(file_close(0x7FFFFFF3u), -1);

  file_ptr_t again = file_open("h.txt", DF_READ);
  ASSERT_NE(again, 0u);
  // The reopened file may take the freed slot, but its handle value differs. A stale value
  // therefore fails its check instead of reaching the new file.
  EXPECT_NE(again, fp) << "the slot comes back under another value";
  EXPECT_EQ(file_read(fp, &c, 1), -1) << "the stale handle does not reach the new file";
  EXPECT_EQ(file_read(again, &c, 1), 1);
  file_close(again);
}

TEST_F(FileLayer, FolderSearchWalksEveryBasePath)
{
  addBase(first.base());
  addBase(second.base());
  write_file(first / "lv/a.blk", "aa");
  write_file(first / "lv/b.txt", "b");
  write_file(second / "lv/c.BLK", "ccc");
  // A folder whose name matches the pattern, used to show that searching with attribute 0 leaves
  // folders out.
  fs::create_directories(first / "lv/sub.blk");

  std::set<std::string> files, all;
  FindFileData fd;
  // One search covers every base path in order. The pattern matches without letter case, so c.BLK
  // under second is listed with a.blk under first.
  for (bool ok = find_first_file("lv/*.blk", 0, &fd); ok; ok = find_next_file(&fd))
  {
    files.insert(fd.name);
    EXPECT_EQ(fd.attr & DA_SUBDIR, 0);
    // The sizes come from the written contents: "aa" is 2 bytes and "ccc" is 3.
    EXPECT_EQ(fd.size, fd.name[0] == 'a' ? 2 : 3);
  }
  EXPECT_FALSE(find_next_file(&fd)) << "stays at the end";
  find_close(&fd);
  EXPECT_EQ(files, (std::set<std::string>{"a.blk", "c.BLK"}));

  // Passing DA_SUBDIR adds folders to the results, and they carry that bit in attr.
  for (bool ok = find_first_file("lv\\*.*", DA_SUBDIR, &fd); ok; ok = find_next_file(&fd))
  {
    all.insert(fd.name);
    if (std::string(fd.name) == "sub.blk")
    {
      EXPECT_NE(fd.attr & DA_SUBDIR, 0);
    }
  }
  find_close(&fd);
  EXPECT_EQ(all, (std::set<std::string>{"a.blk", "b.txt", "c.BLK", "sub.blk"})) << "never . or ..";

  EXPECT_FALSE(find_first_file("lv/*.none", 0, &fd));
  find_close(&fd);
}

TEST_F(FileLayer, FolderSearchReportsReadOnlyAndHiddenEntries)
{
  addBase(first.base());
  write_file(first / "ro.txt", "r");
  write_file(first / ".hidden", "h");
  // 0444 removes every write permission, which the search reports as read-only.
  chmod((first / "ro.txt").c_str(), 0444);
  std::map<std::string, int> attrs;
  FindFileData fd;
  for (bool ok = find_first_file("*", 0, &fd); ok; ok = find_next_file(&fd))
    attrs[fd.name] = fd.attr;
  find_close(&fd);
  // Exact equality shows that no other attribute bit is set.
  EXPECT_EQ(attrs["ro.txt"], DA_READONLY);
  EXPECT_EQ(attrs[".hidden"], DA_HIDDEN);
}

// New versions of files go under the first base path that exists, where reads look first.
TEST_F(FileLayer, WritesGoUnderTheFirstExistingBasePath)
{
  TempDir cwd;
  write_file(first / "plain", "a file, not a folder");
  write_file(second / "Config/Hotkey.blk", "older");
  // Each case gives the base paths in order, the name, and the expected result. A base that is
  // missing or is a plain file is skipped. An existing file keeps its on-disk spelling. The empty
  // base resolves to the current folder. With no usable base the result is empty, and an absolute
  // name ignores the bases and is normalised.
  const struct
  {
    std::vector<std::string> bases;
    const char *name;
    std::string want; // empty: none
  } cases[] = {
    {{first / "missing/", second.base(), cwd.base()}, "save.blk", second / "save.blk"},
    {{first / "plain/", second.base()}, "save.blk", second / "save.blk"},
    {{second.base(), first.base()}, "config/hotkey.blk", second / "Config/Hotkey.blk"},
    {{"", second.base()}, "./save.blk", cwd / "save.blk"},
    {{first / "missing/"}, "save.blk", ""},
    {{}, "save.blk", ""},
    {{second.base()}, "/abs/../other.blk", "/other.blk"},
  };
  fs::path old = fs::current_path();
  // The empty base of one case must resolve to cwd.
  fs::current_path(cwd.path);
  for (const auto &c : cases)
  {
    // Each case starts from an empty list. bases still holds the strings from earlier cases, so no
    // pointer in the list is left dangling.
    clear_base_paths();
    for (const std::string &b : c.bases)
      addBase(b.c_str());
    const char *got = base_path_for_writing(c.name);
    EXPECT_EQ(got ? std::string(got) : std::string(), c.want) << c.name;
  }
  fs::current_path(old);
}

TEST_F(FileLayer, FoldersAreCreatedInTheFirstBasePathThatTakesThem)
{
  addBase((first / "missing/").c_str());
  addBase(second.base());
  // The separators are mixed, first/missing is skipped because it does not exist, and the whole
  // chain a/b/c is made under second.
  EXPECT_TRUE(folder_create("./a/b\\c"));
  EXPECT_TRUE(fs::is_directory(second / "a/b/c"));
  EXPECT_FALSE(fs::exists(first / "missing")) << "folders of the base path itself are not made";
  EXPECT_TRUE(folder_create("a/b/c")) << "an existing folder counts";
  EXPECT_TRUE(path_exists("a/b"));
  // Only the last folder of the name is removed; a/b stays.
  EXPECT_TRUE(folder_delete("a/b/c"));
  EXPECT_FALSE(path_exists("a/b/c"));

  std::string abs = first / "x/y/z";
  // An absolute name creates every missing level along its own path.
  EXPECT_TRUE(folder_create(abs.c_str()));
  EXPECT_TRUE(fs::is_directory(abs));

  // Only the folders of a file name are made. A bare name needs none and still succeeds.
  EXPECT_TRUE(create_file_folders("logs\\today/launcher.log"));
  EXPECT_TRUE(fs::is_directory(second / "logs/today"));
  EXPECT_TRUE(create_file_folders("plain.log"));
}

TEST(LoadedModules, TheTestProgramItselfIsFound)
{
  char exe[DF_MAX_PATH] = {};
  // readlink writes no terminator, so the buffer starts zeroed and one byte is kept free for it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  void *base = nullptr;
  size_t size = 0;
  ASSERT_TRUE(find_loaded_module(exe, &base, &size));
  // A function of this program must lie inside the range reported for the program's own module.
  uintptr_t code = (uintptr_t)&find_loaded_module;
  EXPECT_GE(code, (uintptr_t)base);
  EXPECT_LT(code, (uintptr_t)base + size);

  const char *name = strrchr(exe, '/') + 1;
  void *base2 = nullptr;
  // The size pointer may be null, and the bare file name matches the same module.
  EXPECT_TRUE(find_loaded_module(name, &base2, nullptr)) << "the module name alone matches too";
  EXPECT_EQ(base2, base);
  EXPECT_FALSE(find_loaded_module("no_such_module.so", &base, &size));
}
} // namespace
