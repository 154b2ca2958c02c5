/*
 * Tests two free functions of the FTP client. parse_ftp_list_line takes one LIST reply line with
 * its length and gives a name and size for plain files only. ftp_mask_matches checks wildcard
 * masks.
 */
#include <ftpClient.h>
#include <gtest/gtest.h>
#include <string.h>

// One listing case; name and size are checked only when the line is accepted.
struct FtpListLineCase
{
  const char *line;
  bool accepted;
  const char *name;
  uint64_t size;
};

TEST(FtpListLine, UnixAndDosFormsGiveNameAndSize)
{
  // Both Unix and DOS lines are read, and a trailing '\r' is dropped. Sizes above 32 bits such as
  // 5000000000 pass, but a value too large for 64 bits fails. Folders, links, empty names, "." and
  // "..", slashes, backslashes, drive colons and negative sizes are refused.
  const FtpListLineCase cases[] = {
    {"-rw-r--r--   1 owner    group          1234 Jan 01 00:00 setup.exe", true, "setup.exe", 1234},
    {"-rw-r--r--   1 owner    group          1234 Jan 01 00:00 setup.exe\r", true, "setup.exe", 1234},
    {"-rw-r--r--   1 owner    group             0 Jan 01  2020 new levels.blk", true, "new levels.blk", 0},
    {"-rw-r--r--   1 o g 5000000000 Jan 01 00:00 big.zip", true, "big.zip", 5000000000ull},
    {"01-01-20  12:00PM                 77 a.blk", true, "a.blk", 77},
    {"01-01-20  12:00PM       <DIR>          addons", false, "", 0},
    {"drwxr-xr-x   2 owner    group          4096 Jan 01 00:00 sub", false, "", 0},
    {"lrwxrwxrwx   1 owner    group            10 Jan 01 00:00 x -> /etc/passwd", false, "", 0},
    {"-rw-r--r--   1 owner    group             5 Jan 01 00:00 ..", false, "", 0},
    {"-rw-r--r--   1 owner    group             5 Jan 01 00:00 .", false, "", 0},
    {"-rw-r--r--   1 owner    group             5 Jan 01 00:00 /etc/x", false, "", 0},
    {"-rw-r--r--   1 owner    group             5 Jan 01 00:00 a/../b", false, "", 0},
    {"-rw-r--r--   1 owner    group             5 Jan 01 00:00 a\\b", false, "", 0},
    {"-rw-r--r--   1 owner    group             5 Jan 01 00:00 c:x", false, "", 0},
    {"-rw-r--r--   1 owner    group             5 Jan 01 00:00 ", false, "", 0},
    {"-rw-r--r--   1 owner    group           -5 Jan 01 00:00 neg", false, "", 0},
    {"-rw-r--r--   1 owner    group  99999999999999999999 Jan 01 00:00 huge", false, "", 0},
    {"total 12", false, "", 0},
    {"", false, "", 0},
  };
  for (const FtpListLineCase &c : cases)
  {
    SimpleString name;
    uint64_t size = 0;
    EXPECT_EQ(parse_ftp_list_line(c.line, strlen(c.line), name, size), c.accepted) << c.line;
    if (c.accepted)
    {
      EXPECT_STREQ(name.str(), c.name) << c.line;
      EXPECT_EQ(size, c.size) << c.line;
    }
  }
}

TEST(FtpListLine, ControlCharactersInNamesAreRefused)
{
  // The explicit length lets the parser see the bytes after the NUL, which it refuses like the ESC
  // below.
  const char line[] = "-rw-r--r-- 1 o g 5 Jan 01 00:00 a\0b";
  SimpleString name;
  uint64_t size;
  EXPECT_FALSE(parse_ftp_list_line(line, sizeof(line) - 1, name, size));
  const char esc[] = "-rw-r--r-- 1 o g 5 Jan 01 00:00 a\033[2Jb";
  EXPECT_FALSE(parse_ftp_list_line(esc, sizeof(esc) - 1, name, size));
}

TEST(FtpMask, WildcardsMatchWithoutRegardToCase)
{
  struct
  {
    const char *mask, *name;
    bool match;
  } cases[] = {
    {"*", "anything", true},
    {"*.blk", "a.BLK", true},
    {"*.blk", "a.blk.zip", false},
    {"setup.exe", "SETUP.EXE", true},
    {"setup.exe", "setup.ex", false},
    {"?.txt", "1.txt", true},
    {"?.txt", "12.txt", false},
    {"1.0.*.txt", "1.0.0.5.txt", true},
    {"a*b*c", "aXXbYYc", true},
    {"a*b*c", "aXXbYY", false},
    {"", "", true},
    {"", "x", false},
  };
  // '*' matches any run and '?' exactly one character, regardless of letter case; the whole name
  // must match, so an empty mask matches only an empty name.
  for (auto &c : cases)
    EXPECT_EQ(ftp_mask_matches(c.mask, c.name), c.match) << c.mask << " " << c.name;
}
