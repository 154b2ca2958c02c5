/*
 * Tests the code-page conversions between UTF-8, the ANSI code page and UTF-16, and the ANSI case
 * tables. to_wide and to_narrow use the usual two calls: the first has no buffer and returns the
 * size needed, and the second fills a buffer of exactly that size and must return the same count.
 * Because they pass explicit lengths, no terminator is converted or counted. The -1 length rules
 * are covered separately in SizesFollowTheSystem.
 */
#include <win32/ost_win32.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

std::u16string to_wide(UINT cp, const std::string &s, DWORD flags = 0)
{
  int n = MultiByteToWideChar(cp, flags, s.data(), (int)s.size(), nullptr, 0);
  std::u16string out((size_t)n, u'\0');
  // A zero size means an empty input or a failed conversion. The second call is skipped because a
  // zero output size would turn it into another size query.
  if (n)
  {
    EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), (int)s.size(), out.data(), n), n);
  }
  return out;
}

std::string to_narrow(UINT cp, const std::u16string &s, BOOL *used_default = nullptr)
{
  // used_default is passed to both calls, so the caller sees whether any character had no mapping.
  int n = WideCharToMultiByte(cp, 0, s.data(), (int)s.size(), nullptr, 0, nullptr, used_default);
  std::string out((size_t)n, '\0');
  if (n)
  {
    EXPECT_EQ(WideCharToMultiByte(cp, 0, s.data(), (int)s.size(), out.data(), n, nullptr, used_default), n);
  }
  return out;
}

} // namespace

// WCHAR must be two bytes so that a std::u16string can be handed straight to the wide APIs.
TEST(Text, WcharIsA16BitUnit)
{
  static_assert(sizeof(WCHAR) == 2, "UTF-16 code unit");
}

// The cases cover ASCII, two-, three- and four-byte sequences, a surrogate pair and the highest
// code point. They also show that a leading byte-order mark is kept as U+FEFF rather than
// stripped.
TEST(Text, Utf8RoundTripsThroughUtf16)
{
  struct Case
  {
    const char *utf8;
    std::u16string utf16;
  } cases[] = {
    {"plain", u"plain"},
    {"caf\xC3\xA9", u"caf\u00E9"},
    {"\xE2\x82\xAC 5", u"\u20AC 5"},
    {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
    {"\xEF\xBB\xBFx", u"\uFEFFx"},
    {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
  };
  for (const Case &k : cases)
  {
    EXPECT_EQ(to_wide(CP_UTF8, k.utf8), k.utf16) << k.utf8;
    EXPECT_EQ(to_narrow(CP_UTF8, k.utf16), k.utf8) << k.utf8;
  }
}

// With no flags, bad input is not rejected: as the cases show, each byte of a bad sequence becomes
// one U+FFFD. MB_ERR_INVALID_CHARS turns the same input into a failure that returns 0 with
// ERROR_NO_UNICODE_TRANSLATION.
TEST(Text, InvalidUtf8BecomesReplacementOrFailsOnRequest)
{
  struct Case
  {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
    {"a\xFF" "b", u"a\uFFFDb"},
    {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong
    {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
    {"\xE2\x82", u"\uFFFD\uFFFD"},          // cut short
    {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case &k : cases)
  {
    EXPECT_EQ(to_wide(CP_UTF8, k.utf8), k.utf16);
    WCHAR out[16];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, k.utf8.data(), (int)k.utf8.size(), out, 16), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
  }
  // An unpaired high surrogate is replaced by U+FFFD in the UTF-8 output rather than encoded.
  // WC_ERR_INVALID_CHARS makes a lone low surrogate fail instead.
  EXPECT_EQ(to_narrow(CP_UTF8, u"x\xD800y"), "x\xEF\xBF\xBDy") << "unpaired surrogate";
  char out[16];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xDC00", 1, out, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
}

TEST(Text, SizesFollowTheSystem)
{
  // -1 converts through the terminating zero and counts it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, nullptr, 0), 4);
  WCHAR w[4];
  // The length -1 counts the terminator. "ab" plus one two-byte sequence gives three units and a
  // zero, which exactly fills w[4].
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, w, 4), 4);
  EXPECT_EQ(w[2], u'\u00E9');
  EXPECT_EQ(w[3], 0);
  // "abcd" with -1 needs five units, one more than the buffer holds, so nothing is returned and
  // the error is ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, w, 4), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  // An explicit length of 0 is an invalid parameter, not an empty result.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", 0, w, 4), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

  char s[3];
  // U+20AC takes three UTF-8 bytes plus the terminator, so a 3-byte buffer is too small.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, s, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  BOOL used = FALSE;
  // For UTF-8, a non-null used-default pointer makes the call fail, even for plain ASCII.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, s, 3, nullptr, &used), 0) << "no default char in UTF-8";
  // A code page the layer does not know fails the conversion.
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, w, 4), 0);
}

TEST(Text, AnsiCodePageIsWindows1252)
{
  EXPECT_EQ(GetACP(), 1252u);
  // Byte 0x81 has no assigned character and maps to U+0081 in both directions.
  EXPECT_EQ(to_wide(CP_ACP, "\x80\x81\x8A\x9F\xE9\xFF"), u"\u20AC\u0081\u0160\u0178\u00E9\u00FF");
  BOOL used = TRUE;
  EXPECT_EQ(to_narrow(CP_ACP, u"\u20AC\u0081\u00E9", &used), "\x80\x81\xE9");
  EXPECT_FALSE(used);
  EXPECT_EQ(to_narrow(CP_ACP, u"\u4E2D\xD83D\xDE00!", &used), "?" "?!");
  EXPECT_TRUE(used);
  char s[4];
  // A caller-given default character replaces '?'.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E2D", 1, s, 4, "#", nullptr), 1);
  EXPECT_EQ(s[0], '#');
}

TEST(Text, CaseTablesFollowTheAnsiCodePage)
{
  char text[] = "abc\xE9\xFF\x9A\xF7\xDF XYZ";
  // CharUpperA converts in place with the code page's case table. Bytes the table has no
  // counterpart for stay unchanged in both directions.
  CharUpperA(text);
  EXPECT_STREQ(text, "ABC\xC9\x9F\x8A\xF7\xDF XYZ");
  CharLowerA(text);
  EXPECT_STREQ(text, "abc\xE9\xFF\x9A\xF7\xDF xyz");
  // A "pointer" whose value fits in the low word is treated as a single character, and the mapped
  // character comes back as the pointer value.
  EXPECT_EQ((uintptr_t)CharUpperA((LPSTR)(uintptr_t)'q'), (uintptr_t)'Q');
  EXPECT_EQ((uintptr_t)CharLowerA((LPSTR)(uintptr_t)0xC0), 0xE0u);
  char buf[] = {'a', 0, 'b'};
  // The explicit length carries the conversion past the embedded zero, so all three bytes are
  // processed.
  EXPECT_EQ(CharUpperBuffA(buf, 3), 3u);
  EXPECT_EQ(buf[2], 'B');
}
