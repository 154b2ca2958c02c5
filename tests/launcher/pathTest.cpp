/*
 * Table-driven checks of the launcher path helpers: joining, absolute-path detection, ordering,
 * splitting, extension removal and folder extraction. Inputs mix '/' and '\', drive letters,
 * trailing separators, empty strings and null pointers. Where a String is produced, its stored
 * length is also checked against strlen.
 */
#include <launcherUtils.h>
#include <gtest/gtest.h>
#include <string>

TEST(LauncherPaths, MakePathJoinsAndNormalizes)
{
  struct Case
  {
    const char *folder, *name, *expected;
  } cases[] = {
    {"C:\\Games", "save", "C:/Games/save"},
    {"C:\\Games", "", "C:\\Games/"},
    {"C:\\Games\\", "", "C:\\Games\\"},
    {"data/", nullptr, "data/"},
    {"a", "D:\\x", "D:/x"},
    {"", "save", "./save"},
    {nullptr, "save", "./save"},
    {"a", "/abs", "/abs"},
    {"data", "ui\\img.png", "data/ui/img.png"},
    {"data/", "main.html", "data/main.html"},
    {"./data", "x.blk", "data/x.blk"},
    {"", "", ""},
    {nullptr, nullptr, ""},
    {"", "./", "./"},
  };
  // A joined name has its backslashes turned to '/', an absolute name replaces the folder, an
  // empty folder becomes "./" and a leading "./" is dropped. An empty name leaves the folder
  // unconverted and adds '/' only when the folder lacks a trailing separator.
  for (const Case &c : cases)
  {
    String s = make_path(c.folder, c.name);
    EXPECT_STREQ(s.str(), c.expected) << (c.folder ? c.folder : "(null)") << " + " << (c.name ? c.name : "(null)");
    EXPECT_EQ(s.length(), (int)strlen(s.str()));
  }
}

TEST(LauncherPaths, AbsoluteForms)
{
  // A drive form needs a letter before ':', and a network form needs two backslashes; one leading
  // backslash is not absolute.
  EXPECT_TRUE(is_absolute_path("C:\\x"));
  EXPECT_TRUE(is_absolute_path("d:"));
  EXPECT_TRUE(is_absolute_path("\\\\server"));
  EXPECT_TRUE(is_absolute_path("/usr"));
  EXPECT_FALSE(is_absolute_path("\\x"));
  EXPECT_FALSE(is_absolute_path("1:"));
  EXPECT_FALSE(is_absolute_path("data/x"));
  EXPECT_FALSE(is_absolute_path(""));
  EXPECT_FALSE(is_absolute_path(nullptr));
}

TEST(LauncherPaths, CompareFoldsCaseSeparatorsAndOneTrailingSeparator)
{
  struct Case
  {
    const char *a, *b;
    int expected;
  } cases[] = {
    {"Data/x", "data\\X\\", 0},
    {"Main.HTML", "main.html", 0},
    {"ui\\img.png", "ui/img.png", 0},
    {"a", "a/", 0},
    {"a/", "a", 0},
    {"a//", "a", 1},
    {"a", "a\\\\", -1},
    {"./main.html", "main.html", -1},
    {"ab", "a", 1},
    {"a", "b", -1},
    {"a/b", "a0", -1}, // '/' (0x2F) before '0' (0x30)
    {"a\\b", "a0", -1}, // '\' orders as '/' does, or a tree keyed by one misses the other
    {"", "", 0},
    {"", "a", -1},
    {"a", "", 1},
    {nullptr, nullptr, 0},
    {nullptr, "", -1},
    {"", nullptr, 1},
    {"\xC4", "\xE4", -1}, // bytes beyond ASCII compare unsigned, unfolded in the C locale
  };
  // Only one trailing separator is ignored, so "a//" sorts after "a"; null sorts before the empty
  // string.
  for (const Case &c : cases)
  {
    EXPECT_EQ(PathCompare::compare(c.a, c.b), c.expected) << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
    // Swapping the arguments must negate the result, which keeps the order usable as a tree key.
    EXPECT_EQ(PathCompare::compare(c.b, c.a), -c.expected) << "reversed";
  }
}

TEST(LauncherPaths, SplitPathAtLastSeparator)
{
  struct Case
  {
    const char *path, *folder, *name;
  } cases[] = {
    {"C:\\Games\\varnok.exe", "C:\\Games", "varnok.exe"},
    {"/x", "", "x"},
    {"a/b/", "a/b", ""},
    {"C:x", "C", "x"},
    {"plain", "", "plain"},
    {"", "", ""},
    {nullptr, "", ""},
  };
  // The folder part drops the separator it was split at; ':' also splits, so "C:x" gives "C" and
  // "x".
  for (const Case &c : cases)
  {
    Tab<char> folder;
    String name("old");
    split_path(c.path, folder, name);
    // The folder always holds at least its terminating zero, even when empty.
    ASSERT_GT(folder.num, 0);
    EXPECT_STREQ(folder.data, c.folder) << (c.path ? c.path : "(null)");
    EXPECT_STREQ(name.str(), c.name) << (c.path ? c.path : "(null)");
  }
}

TEST(LauncherPaths, FileNameWithoutLastExtension)
{
  struct Case
  {
    const char *path, *expected;
  } cases[] = {
    {"a.b.c", "a.b"},
    {".x", ""},
    {"dir.d/name", "name"},
    {"C:\\pages\\main.html", "main"},
    {"C:name", "C:name"},
    {"x.y:z", "x.y:z"},
    {"noext", "noext"},
    {"", ""},
    {nullptr, ""},
  };
  // Only a dot after the last '/' or '\' starts an extension, and a ':' after the last dot keeps
  // the name whole, as "x.y:z" shows.
  for (const Case &c : cases)
    EXPECT_STREQ(file_name_without_ext(c.path).str(), c.expected) << (c.path ? c.path : "(null)");
}

TEST(LauncherPaths, PathFolderKeepsTheLastSlash)
{
  struct Case
  {
    const char *path, *expected;
  } cases[] = {
    {"C:\\Games\\varnok.exe", "C:/Games/"},
    {"varnok.exe", ""},
    {"a//b/../c/d.txt", "a/c/"},
    {"", ""},
  };
  for (const Case &c : cases)
  {
    String s(c.path);
    path_folder(s);
    EXPECT_STREQ(s.str(), c.expected) << c.path;
    EXPECT_EQ(s.length(), (int)strlen(s.str()));
  }
}
