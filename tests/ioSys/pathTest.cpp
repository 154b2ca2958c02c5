/*
 * Checks the path helpers and the letter-case tables. normalize_path is run against a table of
 * inputs and expected outputs. The table is followed by path comparison, folder and extension
 * extraction, and the Windows-1252 upper/lower tables behind stricmp_ci and strnicmp_ci.
 */
#include "ioTestUtil.h"
#include <string.h>

namespace
{
struct NormCase
{
  const char *in, *out;
};

// Rules shown by the table: outer whitespace and quotes go, and backslashes become '/' except a
// leading one. Repeated slashes and "." steps are dropped. ".." removes the name before it, but a
// ".." with nothing before it stays, as after "/" or "c:/". A drive without a slash keeps its form
// ("c:a/../b" gives "c:b"). Quotes inside a name, "..." and "..b" are left as they are.
const NormCase normalize_cases[] = {
  {"  \"C:\\Games\\Varnok\\data.blk\"  ", "C:/Games/Varnok/data.blk"},
  {"./a//b/./c/../d", "a/b/d"},
  {"../x", "../x"},
  {"../../x", "../../x"},
  {"a/../../x", "../x"},
  {"a/..", ""},
  {"/../x", "/../x"},
  {"c:/a/../b", "c:/b"},
  {"c:a/../b", "c:b"},
  {"c:/../b", "c:/../b"},
  {"c:./x", "c:x"},
  {"a/./", "a/"},
  {"a/.", "a/"},
  {"./././a", "a"},
  {"\\x\\y", "\\x/y"},
  {"a///b", "a/b"},
  {"\t\r\n a b \n", "a b"},
  {"\"a\" \"b\"", "a b"},
  {"\" x \"", "x"},
  {"a\"b", "a\"b"},
  {"a/.../b", "a/.../b"},
  {"a/..b/c", "a/..b/c"},
  {".", "."},
  {"/", "/"},
  {"", ""},
};

TEST(PathNormalisation, FollowsTheRulesStepByStep)
{
  for (const NormCase &c : normalize_cases)
  {
    // Normalisation works in place, so each input is copied into a writable buffer first.
    char buf[DF_MAX_PATH];
    strcpy(buf, c.in);
    normalize_path(buf);
    EXPECT_STREQ(buf, c.out) << "input: [" << c.in << "]";
  }
}

TEST(PathNormalisation, PathsCompareEqualAfterNormalisingWithoutLetterCase)
{
  init_case_tables();
  // Two nulls compare equal; one null never equals a string.
  EXPECT_TRUE(paths_equal(nullptr, nullptr));
  EXPECT_FALSE(paths_equal("a", nullptr));
  EXPECT_FALSE(paths_equal(nullptr, "a"));
  // Both sides are normalised and then compared without letter case, so "x/.." vanishes and Config
  // matches config.
  EXPECT_TRUE(paths_equal("Config\\Settings.BLK", "./config/x/../settings.blk"));
  EXPECT_FALSE(paths_equal("config/a.blk", "config/b.blk"));
}

TEST(PathNormalisation, FolderOfAPathEndsAfterItsLastSlashOrFirstColon)
{
  // The input is normalised first, so "./a/../b/c.txt" gives "b/". A drive with no slash ends at
  // its colon.
  const NormCase cases[] = {
    {"data\\levels\\map.bin", "data/levels/"},
    {"c:map.bin", "c:"},
    {"map.bin", ""},
    {"./a/../b/c.txt", "b/"},
  };
  for (const NormCase &c : cases)
  {
    char dest[DF_MAX_PATH];
    EXPECT_STREQ(get_file_folder(c.in, dest), c.out) << c.in;
  }
}

TEST(PathNormalisation, ExtensionIsTheLastDotOfTheFileName)
{
  EXPECT_EQ(get_file_ext(nullptr), nullptr);
  EXPECT_EQ(get_file_ext(""), nullptr);
  // A dot in a folder name does not count; only a dot after the last separator does.
  EXPECT_EQ(get_file_ext("data/tools.v2/readme"), nullptr);
  EXPECT_EQ(get_file_ext("data\\tools.v2\\readme"), nullptr);
  const char *p = "a/b.c.d";
  // The result points into the input at the last dot: p + 5 is ".d".
  EXPECT_EQ(get_file_ext(p), p + 5);
  EXPECT_STREQ(get_file_ext("x.blk"), ".blk");
}

TEST(CaseTables, CompareThroughTheUpperCaseTable)
{
  init_case_tables();
  EXPECT_LT(stricmp_ci("abc", "ABD"), 0);
  EXPECT_EQ(stricmp_ci("abc", "ABC"), 0);
  EXPECT_GT(stricmp_ci("abcd", "ABC"), 0);
  EXPECT_LT(stricmp_ci("ab", "abc"), 0);
  EXPECT_EQ(strnicmp_ci("abcX", "ABCy", 3), 0);
  EXPECT_NE(strnicmp_ci("abcX", "ABCy", 4), 0);
  // A count beyond both lengths stops at the terminators, which match.
  EXPECT_EQ(strnicmp_ci("ab", "AB", 10), 0);
  // Bytes above 127 compare as unsigned: 0xE9 sorts after 'Z'.
  EXPECT_GT(stricmp_ci("\xE9", "Z"), 0);
}

TEST(CaseTables, FollowWindows1252)
{
  init_case_tables();
  struct Pair
  {
    unsigned char upper, lower;
  };
  // Each line holds an upper-case letter and its lower-case pair, both ASCII and above 127.
  const Pair pairs[] = {{'A', 'a'}, {'Z', 'z'}, {0xC0, 0xE0}, {0xDE, 0xFE}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}};
  for (const Pair &p : pairs)
  {
    EXPECT_EQ(upper_case_table[p.lower], p.upper) << int(p.lower);
    EXPECT_EQ(lower_case_table[p.upper], p.lower) << int(p.upper);
  }
  // Signs and letters without a pair map to themselves.
  for (int c : {0xD7, 0xF7, 0xDF, 0xB5, 0x83, int('1'), int('_')})
  {
    EXPECT_EQ(upper_case_table[c], c) << int(c);
    EXPECT_EQ(lower_case_table[c], c) << int(c);
  }
  // Accented letters in mixed case compare equal through the tables.
  EXPECT_EQ(stricmp_ci("\xC9t\xE9", "\xE9T\xC9"), 0);
}
} // namespace
