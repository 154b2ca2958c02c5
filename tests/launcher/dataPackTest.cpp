#include "launcherTestUtil.h"
#include <fileManager.h>
#include <zipWriter.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <win32/ost_win32_process.h>
#include <mutex>
#include <string>
#include <algorithm>
#include <dirent.h>
#include <vector>

// Guards pack_log across threads that write debug output.
static std::mutex pack_log_lock;
static std::string pack_log;
static void pack_test_sink(const char *text)
{
  std::lock_guard<std::mutex> guard(pack_log_lock);
  pack_log += text;
}

// Reads a whole entry into a string; "<null>" stands for a missing entry so a failed comparison
// still prints text.
static std::string pack_text(MemGeneralLoadCB *cb)
{
  if (!cb)
    return "<null>";
  std::string s(cb->size(), 0);
  cb->tryRead(&s[0], cb->size());
  return s;
}

class LauncherDataPack : public ::testing::Test
{
protected:
  void SetUp() override
  {
    pack_log.clear();
    // Each test starts with an empty log, so the empty and substring checks see only its own
    // messages.
    win32_set_debug_output_sink(pack_test_sink);
  }
  void TearDown() override
  {
    win32_set_debug_output_sink(nullptr);
    const char *args[] = {"launcher"};
    // Leaves only the program name so later tests see no switches.
    win32_set_command_line(1, args);
  }
  static void commandLine(std::vector<const char *> args)
  {
    // The program name goes first, where argv[0] would be.
    args.insert(args.begin(), "launcher");
    win32_set_command_line((int)args.size(), args.data());
  }
  // A fresh temporary directory for each test.
  LauncherTempDir dir;
};

TEST_F(LauncherDataPack, PackEntriesAreFoundInTheLauncherPathOrder)
{
  ZipWriter zip;
  zip.add("main.html", "<html>main</html>");
  zip.addFolder("ui/");
  zip.add("ui/img.png", std::string(5000, 'p'), 0);
  zip.add("empty.txt", "");
  zip.add("Dup.txt", "first");
  zip.add("dup.TXT", "second");
  zip.add("deep/a/b/c.nut", "print(1)");
  ASSERT_TRUE(zip.write((dir / "launcher.dat").c_str()));
  LauncherCwd cwd(dir.path);
  commandLine({});
  FileManager fm;

  // With no -data switch the folder stays empty and launcher.dat is read.
  EXPECT_TRUE(fm.folder.empty());
  EXPECT_EQ(pack_text(fm.getFile("Main.HTML")), "<html>main</html>");
  EXPECT_EQ(pack_text(fm.getFile("main.html")), "<html>main</html>");
  // Names are looked up as written; a leading ./ is not stripped.
  EXPECT_EQ(fm.getFile("./main.html"), nullptr);
  EXPECT_EQ(pack_text(fm.getFile("ui\\img.png")), std::string(5000, 'p'));
  // Backslashes and a trailing slash on a file name are accepted, but a folder entry is never a
  // file.
  EXPECT_EQ(pack_text(fm.getFile("UI/IMG.PNG/")), std::string(5000, 'p'));
  EXPECT_EQ(fm.getFile("ui/"), nullptr);
  EXPECT_EQ(fm.getFile("ui"), nullptr);
  // Dup.txt and dup.TXT are one key, and the first one stays.
  EXPECT_EQ(pack_text(fm.getFile("dup.txt")), "first");
  EXPECT_EQ(pack_text(fm.getFile("deep\\A\\b\\C.nut")), "print(1)");
  EXPECT_EQ(fm.getFile(""), nullptr);
  // Five files: main.html, img.png, empty.txt, Dup.txt and c.nut; the folder entry and the second
  // duplicate are not counted.
  EXPECT_EQ(fm.files.size(), 5);
  // A sound archive logs nothing.
  EXPECT_TRUE(pack_log.empty()) << pack_log;

  MemGeneralLoadCB *empty = fm.getFile("empty.txt");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size(), 0);

  MemGeneralLoadCB *a = fm.getFile("main.html");
  char c;
  a->read(&c, 1);
  EXPECT_EQ(a->tell(), 1);
  MemGeneralLoadCB *b = fm.getFile("MAIN.html");
  // Looking up the same file again gives the same reader, rewound to the start.
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->tell(), 0);
}

TEST_F(LauncherDataPack, TheDataSwitchServesALooseFolder)
{
  ZipWriter zip;
  zip.add("pages/main.html", "packed");
  ASSERT_TRUE(zip.write((dir / "launcher.dat").c_str()));
  mkdir((dir / "dev").c_str(), 0755);
  mkdir((dir / "dev/pages").c_str(), 0755);
  mkdir((dir / "dev/pages/Sub").c_str(), 0755);
  launcher_write_file(dir / "dev/pages/main.html", "loose");
  launcher_write_file(dir / "dev/pages/Sub/x.css", "css");
  launcher_write_file(dir / "dev/settings.blk", "a:i=1");
  launcher_write_file(dir / "dev/empty.txt", "");
  LauncherCwd cwd(dir.path);

  struct Case
  {
    std::vector<const char *> args;
    bool loose;
  } cases[] = {
    {{"-data:dev"}, true},
    {{"-DATA:dev"}, true},
    {{"/data=dev"}, true}, // the first and the sixth characters are not examined
    {{"-quiet", "-data:dev"}, true},
    {{"-data:missing"}, false},
    {{"-data"}, false},
    {{"-data:"}, false},
    {{"-data", "-data:dev"}, true},     // "-data" alone is passed over
    {{"-data:missing", "-data:dev"}, false}, // the first switch ends the scan
    {{}, false},
  };
  for (const Case &c : cases)
  {
    commandLine(c.args);
    FileManager fm;
    std::string what = c.args.empty() ? "(none)" : c.args.back();
    if (c.loose)
    {
      EXPECT_EQ(fm.folder.str(), dir / "dev") << what;
      // The folder Sub is found as sub since lookups ignore case.
      EXPECT_EQ(pack_text(fm.getFile("pages/main.html")), "loose") << what;
      EXPECT_EQ(pack_text(fm.getFile("PAGES\\sub\\x.css")), "css") << what;
      EXPECT_EQ(pack_text(fm.getFile("settings.blk")), "a:i=1") << what;
      // The loose folder leaves out empty files and folder names, so 3 of the 4 files written are
      // served.
      EXPECT_EQ(fm.getFile("empty.txt"), nullptr) << what;
      EXPECT_EQ(fm.getFile("pages"), nullptr) << what;
      EXPECT_EQ(fm.files.size(), 3) << what;
    }
    else
    {
      // Without a usable switch the packed archive is read instead.
      EXPECT_TRUE(fm.folder.empty()) << what;
      EXPECT_EQ(pack_text(fm.getFile("pages/main.html")), "packed") << what;
      EXPECT_EQ(fm.files.size(), 1) << what;
    }
  }
}

TEST_F(LauncherDataPack, BrokenEntriesAreLeftOutWithALogLine)
{
  ZipWriter zip;
  zip.add("good.txt", "good");
  // Each broken entry below differs from a good one in a single recorded field or flag.
  zip.add("badcrc.txt", std::string(3000, 'c')).crcXor = 1;
  zip.add("badcrc_stored.txt", "stored", 0).crcXor = 0x80000000u;
  zip.add("encrypted.txt", "secret").extraFlags = 1;
  zip.add("bzip2.txt", "method").recordedMethod = 12;
  zip.add("pastend.txt", "past").recordedCompSize = 0x7FFFFFF0;
  zip.add("offset.txt", "offset").recordedOffset = 0x7FFFFFF0;
  zip.add("bomb.txt", std::string(100, 'b')).recordedSize = 0x7FFFFFF0; // no buffer of 2 GB is made
  // A recorded size smaller than the data is reported as broken compressed data.
  zip.add("short.txt", std::string(4000, 's')).recordedSize = 10;
  zip.add("last.txt", "last");
  ASSERT_TRUE(zip.write((dir / "launcher.dat").c_str()));
  LauncherCwd cwd(dir.path);
  commandLine({});
  FileManager fm;

  EXPECT_EQ(pack_text(fm.getFile("good.txt")), "good");
  EXPECT_EQ(pack_text(fm.getFile("last.txt")), "last");
  // Only the two intact entries are kept, and entries after a broken one are still read.
  EXPECT_EQ(fm.files.size(), 2);
  const char *lines[] = {
    "launcher.dat: badcrc.txt: CRC mismatch\n",
    "launcher.dat: badcrc_stored.txt: CRC mismatch\n",
    "launcher.dat: encrypted.txt: encrypted entry\n",
    "launcher.dat: bzip2.txt: unsupported compression method\n",
    "launcher.dat: pastend.txt: entry lies outside the archive\n",
    "launcher.dat: offset.txt: entry lies outside the archive\n",
    "launcher.dat: bomb.txt: impossible entry sizes\n",
    "launcher.dat: short.txt: broken compressed data\n",
  };
  for (const char *line : lines)
    EXPECT_THAT(pack_log, ::testing::HasSubstr(line));
}

TEST_F(LauncherDataPack, ATruncatedCentralDirectoryReadsOnlyWhatIsThere)
{
  ZipWriter zip;
  for (int i = 0; i < 4; i++)
    zip.add("file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
  std::vector<uint8_t> bytes = zip.build();
  // Cut the last central record short: the end record now points past its start.
  bytes.erase(bytes.end() - 22 - 10, bytes.end() - 22);
  FILE *f = fopen((dir / "launcher.dat").c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  LauncherCwd cwd(dir.path);
  commandLine({});
  FileManager fm;
  // Three of four records are read; the partial fourth is dropped with a log line.
  EXPECT_EQ(fm.files.size(), 3);
  EXPECT_EQ(pack_text(fm.getFile("file2.txt")), "content 2");
  EXPECT_THAT(pack_log, ::testing::HasSubstr("launcher.dat: central directory ends early, 3 entries read"));

  // More entries claimed than recorded.
  ZipWriter more;
  more.add("only.txt", "only");
  more.recordedCount = 50;
  ASSERT_TRUE(more.write((dir / "launcher.dat").c_str()));
  // open reads the archive again into the same FileManager, replacing the entries it held.
  fm.open();
  EXPECT_EQ(fm.files.size(), 1);
  EXPECT_EQ(pack_text(fm.getFile("only.txt")), "only");
}

TEST_F(LauncherDataPack, AMissingPackGivesAnEmptyMap)
{
  LauncherCwd cwd(dir.path);
  commandLine({});
  FileManager fm;
  EXPECT_EQ(fm.files.size(), 0);
  EXPECT_EQ(fm.getFile("settings.blk"), nullptr);
  // A missing archive is logged and leaves an empty map.
  EXPECT_THAT(pack_log, ::testing::HasSubstr("launcher.dat: cannot read the archive"));
  // A file that is not an archive also gives an empty map.
  launcher_write_file(dir / "launcher.dat", "PK not really");
  fm.open();
  EXPECT_EQ(fm.files.size(), 0);
}

// Lists every file and folder under root as relative paths joined with /, walking folders with an
// explicit stack, then sorts them so the readdir order does not matter.
static std::vector<std::string> pack_listing(const std::string &root)
{
  std::vector<std::string> out;
  std::vector<std::string> stack{""};
  while (!stack.empty())
  {
    std::string rel = stack.back();
    stack.pop_back();
    DIR *d = opendir((root + "/" + rel).c_str());
    if (!d)
      continue;
    while (dirent *e = readdir(d))
    {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
        continue;
      std::string name = rel.empty() ? e->d_name : rel + "/" + e->d_name;
      out.push_back(name);
      // Only entries marked as folders are descended into.
      if (e->d_type == DT_DIR)
        stack.push_back(name);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LauncherDataPack, UnzipToFolderRecreatesFoldersAndOverwrites)
{
  ZipWriter zip;
  zip.addFolder("empty_dir/");
  zip.add("a.txt", "new a");
  // A backslash in a name and a leading ./ come out as an ordinary folder and file: sub/b.txt and
  // dot.txt.
  zip.add("sub\\b.txt", "b", 0);
  zip.add("sub/deeper/c.txt", std::string(70000, 'c'));
  zip.add("./dot.txt", "dot");
  ASSERT_TRUE(zip.write((dir / "addon.zip").c_str()));
  mkdir((dir / "out").c_str(), 0755);
  // An existing file is overwritten by the archive's copy.
  launcher_write_file(dir / "out/a.txt", "old a");

  EXPECT_TRUE(unzip_to_folder((dir / "addon.zip").c_str(), (dir / "out").c_str()));
  EXPECT_EQ(pack_listing(dir / "out"),
    (std::vector<std::string>{"a.txt", "dot.txt", "empty_dir", "sub", "sub/b.txt", "sub/deeper", "sub/deeper/c.txt"}));
  EXPECT_EQ(launcher_read_file(dir / "out/a.txt"), "new a");
  EXPECT_EQ(launcher_read_file(dir / "out/sub/deeper/c.txt"), std::string(70000, 'c'));

  // The target folder and its parents are made, and a trailing slash is accepted.
  EXPECT_TRUE(unzip_to_folder((dir / "addon.zip").c_str(), (dir / "made/here/").c_str()));
  EXPECT_EQ(launcher_read_file(dir / "made/here/sub/b.txt"), "b");
  // A missing archive fails.
  EXPECT_FALSE(unzip_to_folder((dir / "missing.zip").c_str(), (dir / "out2").c_str()));
}

TEST_F(LauncherDataPack, UnzipToFolderRefusesEscapingArchivesBeforeWriting)
{
  struct Case
  {
    const char *name;
    bool link;
  } cases[] = {
    {"../evil.txt", false},
    {"sub/../../evil.txt", false},
    {"..\\evil.txt", false},
    {"sub\\..\\..\\evil.txt", false},
    {"..", false},
    {"/tmp/evil.txt", false},
    {"\\evil.txt", false},
    {"C:evil.txt", false},
    {"C:\\evil.txt", false},
    {"link", true},
  };
  for (const Case &c : cases)
  {
    ZipWriter zip;
    zip.add("first.txt", "harmless");
    if (c.link)
      zip.addSymlink(c.name, "/etc");
    else
      zip.add(c.name, "evil");
    zip.add("last.txt", "harmless");
    ASSERT_TRUE(zip.write((dir / "bad.zip").c_str()));
    // The bad name or link sits between two harmless entries; the whole archive is checked first,
    // so not even first.txt is written.
    EXPECT_FALSE(unzip_to_folder((dir / "bad.zip").c_str(), (dir / "out").c_str())) << c.name;
    struct stat st;
    EXPECT_NE(stat((dir / "out").c_str(), &st), 0) << c.name << ": nothing is written";
    EXPECT_NE(stat((dir / "evil.txt").c_str(), &st), 0) << c.name;
  }
}

TEST_F(LauncherDataPack, UnzipToFolderRefusesADamagedArchive)
{
  ZipWriter zip;
  zip.add("a.txt", "a");
  // An archive claiming more entries than it holds is refused before the output folder is made.
  zip.recordedCount = 3;
  ASSERT_TRUE(zip.write((dir / "cut.zip").c_str()));
  EXPECT_FALSE(unzip_to_folder((dir / "cut.zip").c_str(), (dir / "out").c_str()));
  struct stat st;
  EXPECT_NE(stat((dir / "out").c_str(), &st), 0);
  launcher_write_file(dir / "not.zip", std::string(100, 'x'));
  EXPECT_FALSE(unzip_to_folder((dir / "not.zip").c_str(), (dir / "out").c_str()));
  EXPECT_NE(stat((dir / "out").c_str(), &st), 0);
}

TEST_F(LauncherDataPack, UnzipToFolderSkipsABrokenEntryAndReportsIt)
{
  ZipWriter zip;
  zip.add("good.txt", "good");
  zip.add("bad.txt", std::string(1000, 'x')).crcXor = 4;
  zip.add("after.txt", "after");
  ASSERT_TRUE(zip.write((dir / "addon.zip").c_str()));
  // A broken entry makes the call fail, yet the entries before and after it are still written.
  EXPECT_FALSE(unzip_to_folder((dir / "addon.zip").c_str(), (dir / "out").c_str()));
  EXPECT_EQ(pack_listing(dir / "out"), (std::vector<std::string>{"after.txt", "good.txt"}));
}

TEST(LauncherDynMap, TreeInAnArrayKeepsInsertionOrderAndTheFirstOfEqualKeys)
{
  DynMap<String, int, PathCompare> map;
  const char *keys[] = {"m", "c", "x", "a", "e", "M/", "z", "b"};
  int value = 0;
  for (const char *k : keys)
    map.insert(String(k), value++);
  EXPECT_EQ(map.size(), 7) << "\"M/\" equals \"m\"";
  EXPECT_EQ(*map.find("M"), 0);
  EXPECT_STREQ(map.record(0).key.str(), "m");
  // Records stay in insertion order and link by index: m is the root with c smaller and x greater,
  // a and e hang under c, z under x, and b under a.
  EXPECT_EQ(map.record(0).smaller, 1);
  EXPECT_EQ(map.record(0).greater, 2);
  EXPECT_EQ(map.record(1).smaller, 3);
  EXPECT_EQ(map.record(1).greater, 4);
  EXPECT_EQ(map.record(2).greater, 5);
  EXPECT_EQ(map.record(3).greater, 6);
  EXPECT_EQ(map.find("q"), nullptr);

  // Removing record 0 moves c to index 0 and leaves every other key findable.
  map.removeAt(0);
  ASSERT_EQ(map.size(), 6);
  EXPECT_STREQ(map.record(0).key.str(), "c");
  EXPECT_EQ(map.find("m"), nullptr);
  for (const char *k : {"c", "x", "a", "e", "z", "b"})
    EXPECT_NE(map.find(k), nullptr) << k;
  // B is found regardless of case with 7, the value inserted for b.
  EXPECT_EQ(*map.find("B"), 7);
  map.clear();
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(map.find("c"), nullptr);
}

TEST(LauncherDynMap, BothSeparatorSpellingsFindOneKey)
{
  DynMap<String, int, PathCompare> map;
  int i = 0;
  for (const char *k : {"a0", "a/b", "a.c", "a\\d", "a1"})
    map.insert(String(k), i++);
  EXPECT_EQ(*map.find("a\\b"), 1);
  EXPECT_EQ(*map.find("a/d"), 3);
  // Case, separator and a trailing slash are all ignored.
  EXPECT_EQ(*map.find("A/B/"), 1);
}
