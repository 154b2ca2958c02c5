/*
 * Tests TextBuf, a write cursor (next) with a remaining byte count (left). Its helpers append,
 * print and put text, never write past left, and keep a byte for the terminator; text_buf_end
 * terminates at next. The tests also cover two UTF-8 to UTF-16 converters. wide_from_utf8 uses a
 * fixed buffer holding 255 units plus the terminator. utf8_to_wide_tmp takes a count, grows its
 * buffer for long text, keeps a separate buffer in each thread, and is released with
 * utf8_to_wide_tmp_release.
 */
#include <util/ost_textBuf.h>
#include <util/ost_wideText.h>
#include <memory/ost_mem.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <functional>
#include <thread>

TEST(TextBuf, AppendBoundedLeavesRoomForTheTerminator)
{
  char buf[16];
  memset(buf, '#', sizeof(buf));
  TextBuf tb(buf, 5);
  // With 5 bytes available, 4 characters and the terminator fit, leaving left at 0.
  append_bounded(5, "abcde", tb);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(tb.left, 0);
  EXPECT_EQ(tb.next, buf + 4);
  append_bounded(1, "z", tb); // no room: nothing
  EXPECT_STREQ(buf, "abcd");

  memset(buf, '#', sizeof(buf));
  TextBuf tb6(buf, 6);
  append_bounded(5, "abcde", tb6);
  EXPECT_EQ(tb6.left, 1);
  EXPECT_EQ(tb6.next, buf + 5);
  EXPECT_EQ(buf[5], '#'); // a piece that fits is not terminated
  text_buf_end(tb6);
  EXPECT_STREQ(buf, "abcde");
}

TEST(TextBuf, PrintfCutsAtTheBufferEnd)
{
  struct Case
  {
    int size;
    const char *expected;
    int left;
  } cases[] = {
    {10, "12345", 5}, // fits, terminated at next
    {6, "12345", 1},
    {5, "1234", 0}, // exactly left characters does not fit
    {1, "", 0},
  };
  for (const Case &c : cases)
  {
    char buf[16];
    memset(buf, '#', sizeof(buf));
    TextBuf tb(buf, c.size);
    text_buf_printf(tb, "%d", 12345);
    EXPECT_STREQ(buf, c.expected) << c.size;
    EXPECT_EQ(tb.left, c.left) << c.size;
  }
  char buf[4] = "##";
  // A zero-size buffer is never written, not even with a terminator.
  TextBuf none(buf, 0);
  text_buf_printf(none, "x");
  text_buf_puts(none, "x");
  EXPECT_STREQ(buf, "##");
}

TEST(TextBuf, PrintfExpandsEngineSequences)
{
  char buf[64];
  TextBuf tb(buf, sizeof(buf));
  text_buf_printf(tb, "p=%~p2;", 1.0, 2.0);
  EXPECT_STREQ(buf, "p=(1.000000, 2.000000);");
  EXPECT_EQ(tb.next, buf + strlen(buf));
}

TEST(TextBuf, PutsAdvancesOrCuts)
{
  char buf[16];
  TextBuf tb(buf, 8);
  text_buf_puts(tb, "abc");
  EXPECT_EQ(tb.left, 5);
  text_buf_puts(tb, "defg"); // 4 + 1 fits in 5
  EXPECT_EQ(tb.left, 1);
  text_buf_end(tb);
  EXPECT_STREQ(buf, "abcdefg");
  TextBuf small(buf, 4);
  // Four bytes hold three characters and the terminator.
  text_buf_puts(small, "wxyz");
  EXPECT_STREQ(buf, "wxy");
  EXPECT_EQ(small.left, 0);
}

TEST(WideText, FixedBufferFailsAt256Units)
{
  std::string s255(255, 'a'), s256(256, 'a');
  const char16_t *w = wide_from_utf8(s255.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::u16string(w), std::u16string(255, u'a'));
  // 256 units plus the terminator overflow the fixed buffer, so the result is null.
  EXPECT_EQ(wide_from_utf8(s256.c_str()), nullptr);
  EXPECT_EQ(wide_from_utf8(nullptr), nullptr);

  // a character beyond the basic plane takes two units
  std::string s254 = std::string(254, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(wide_from_utf8(s254.c_str()), nullptr);
  std::string s253 = std::string(253, 'a') + "\xF0\x9F\x98\x80";
  w = wide_from_utf8(s253.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[253], 0xD83D);
  EXPECT_EQ(w[254], 0xDE00);
  EXPECT_EQ(w[255], 0);
}

TEST(WideText, DecodesAndReplacesMalformedSequences)
{
  struct Case
  {
    const char *utf8;
    std::u16string wide;
  } cases[] = {
    {"", u""},
    {"A\xC3\xA9z", u"A\u00e9z"},
    {"\xE2\x82\xAC", u"\u20ac"},
    {"\xC3", u"\ufffd"}, // cut short
    {"\xFF" "a", u"\ufffd" "a"},
  };
  for (const Case &c : cases)
  {
    const char16_t *w = wide_from_utf8(c.utf8);
    ASSERT_NE(w, nullptr) << c.utf8;
    EXPECT_EQ(std::u16string(w), c.wide) << c.utf8;
  }
}

TEST(WideText, SharedBufferConvertsCountedText)
{
  // Empty text, a zero count and a null source all give null. A count of -1 converts up to the
  // terminator.
  EXPECT_EQ(utf8_to_wide_tmp(-1, ""), nullptr);
  EXPECT_EQ(utf8_to_wide_tmp(0, "abc"), nullptr);
  EXPECT_EQ(utf8_to_wide_tmp(5, nullptr), nullptr);
  EXPECT_EQ(std::u16string(utf8_to_wide_tmp(2, "abc")), u"ab");
  EXPECT_EQ(std::u16string(utf8_to_wide_tmp(10, "ab\0cd")), u"ab"); // a zero ends the text
  std::string big(5000, 'q');
  // 5000 units exceed any small buffer, so the shared buffer has to grow.
  const char16_t *w = utf8_to_wide_tmp(-1, big.c_str());
  EXPECT_EQ(std::u16string(w), std::u16string(5000, u'q'));
  EXPECT_EQ(std::u16string(utf8_to_wide_tmp(-1, "\xC3\xA9")), u"\u00e9");
  utf8_to_wide_tmp_release();
}

// Two threads converting texts of growing size each keep their own result (the loading job
// measures text while the frame draws the loading tip).
TEST(WideText, EachThreadKeepsItsOwnBuffer)
{
  auto convert = [](char c, char16_t w, int &bad) {
    for (int i = 1; i <= 3000; i++)
    {
      std::string text(size_t(i), c);
      const char16_t *out = utf8_to_wide_tmp(-1, text.c_str());
      if (!out || std::u16string(out) != std::u16string(size_t(i), w))
        bad++;
    }
    // Each thread releases its own buffer before it ends.
    utf8_to_wide_tmp_release();
  };
  int badA = 0, badB = 0;
  enter_multithreaded_memory_use(); // as the game's loading does: both threads use the heap
  std::thread other(convert, 'a', u'a', std::ref(badA));
  convert('b', u'b', badB);
  other.join();
  leave_multithreaded_memory_use();
  // A nonzero count would mean one thread's result was changed by the other thread's conversion.
  EXPECT_EQ(badA, 0);
  EXPECT_EQ(badB, 0);
}
