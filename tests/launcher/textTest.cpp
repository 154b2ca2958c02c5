/*
 * Tests the launcher's conversions between UTF-16 text and the system code page. wide_to_ansi and
 * ansi_to_wide fill a Tab buffer whose num counts the terminating zero. The fixture switches the
 * process locale to C.UTF-8 before each test and back to "C" after it, because the code page
 * follows the locale.
 */
#include <launcherUtils.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <string>

// The system code page is the locale's character set; the launcher's start-up sets the locale.
class LauncherCodePage : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // setlocale answers null when the locale is not installed, so the test is skipped rather than
    // failed.
    if (!setlocale(LC_ALL, "C.UTF-8"))
      GTEST_SKIP() << "no C.UTF-8 locale";
  }
  // Restoring "C" leaves later tests in the same process with the default locale.
  void TearDown() override { setlocale(LC_ALL, "C"); }
};

// Converts and checks that num includes the terminator, then returns the text without it; an empty
// input must still give num 1 and so an empty string.
static std::string launcher_ansi(const char16_t *w)
{
  Tab<char> out;
  wide_to_ansi(w, out);
  EXPECT_GT(out.num, 0);
  EXPECT_EQ(out.data[out.num - 1], 0) << "terminated";
  return std::string(out.data, out.num - 1);
}

TEST_F(LauncherCodePage, WideToAnsiSizesTheTargetToTheConvertedText)
{
  struct Case
  {
    const char16_t *wide;
    const char *ansi;
  } cases[] = {
    {u"", ""},
    {u"plain", "plain"},
    {u"Grüße €", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
    {u"\u20AC\u20AC\u20AC\u20AC", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"}, // 3 bytes a character
    {u"\U0001F600", "\xF0\x9F\x98\x80"},
    {u"a\xD800z", "a?z"}, // an unpaired surrogate
  };
  for (const Case &c : cases)
    EXPECT_EQ(launcher_ansi(c.wide), c.ansi);
  // A null input must give a buffer holding only the terminator.
  Tab<char> out;
  wide_to_ansi(nullptr, out);
  ASSERT_EQ(out.num, 1);
  EXPECT_EQ(out.data[0], 0);
}

TEST_F(LauncherCodePage, AnsiToWideAnswersTheUnitsWritten)
{
  struct Case
  {
    const char *ansi;
    std::u16string wide;
  } cases[] = {
    {"", u""},
    {"plain", u"plain"},
    {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", u"Grüße €"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},
    {"a\xFFz", u"a\uFFFDz"}, // not UTF-8
  };
  for (const Case &c : cases)
  {
    Tab<char16_t> out;
    // n counts UTF-16 units without the terminator, so the code point above U+FFFF counts as 2 (a
    // surrogate pair).
    int n = ansi_to_wide(c.ansi, out);
    ASSERT_EQ(n, (int)c.wide.size()) << c.ansi;
    ASSERT_EQ(out.num, n + 1);
    EXPECT_EQ(std::u16string(out.data, n), c.wide) << c.ansi;
    EXPECT_EQ(out.data[n], 0);
  }
}

TEST(LauncherCodePageAscii, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
  // A plain TEST has no TearDown, but it leaves the locale at "C", which is the fixture's reset
  // value anyway; "C" cannot encode the accented letter, so it turns into '?'.
  setlocale(LC_ALL, "C");
  Tab<char> out;
  wide_to_ansi(u"caf\u00E9!", out);
  EXPECT_STREQ(out.data, "caf?!");
}
