/*
 * Tests the window-title, character-conversion and clipboard helpers on the SDL-backed Win32
 * layer. The Title fixture brings up video and creates a 64 x 64 popup as main_hwnd; win_set_title
 * writes to it, and title() reads the text back as UTF-16. Each test destroys the window again.
 * The clipboard tests check the UTF-8 and ANSI views of one clipboard and how text is cut to
 * CLIPBOARD_TEXT_BUF_SIZE.
 */
#include <util/ost_winUtil.h>
#include <util/ost_wndProc.h>
#include <sdlwin/ost_sdlwin.h>
#include <gtest/gtest.h>
#include <string>

namespace
{
class Title : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(sdlwin_init_video());
    WNDCLASSW wc = {0, DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"TitleTest"};
    RegisterClassW(&wc);
    main_hwnd = CreateWindowExW(0, u"TitleTest", u"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override
  {
    DestroyWindow(main_hwnd);
    main_hwnd = nullptr;
  }
  std::u16string title()
  {
    // The buffer is static, so each call overwrites the last result; n is the count of UTF-16
    // units copied.
    static char16_t buf[8192];
    int n = GetWindowTextW(main_hwnd, buf, 8192);
    return std::u16string(buf, n);
  }
};

TEST(TitleWithoutWindow, AnswersFalse)
{
  main_hwnd = nullptr;
  EXPECT_FALSE(win_set_title("Varnok"));
}

TEST_F(Title, Utf8TitleIsSet)
{
  EXPECT_TRUE(win_set_title("Varnok \xE2\x82\xAC"));
  EXPECT_EQ(title(), u"Varnok \u20AC");
}

TEST_F(Title, TooLongTitleIsCutNotFatal)
{
  std::string t(5000, 'x');
  EXPECT_TRUE(win_set_title(t.c_str()));
  // 5000 ASCII bytes come back cut to 4095 UTF-16 units.
  EXPECT_EQ(title().size(), 4095u);
  // a cut never splits a surrogate pair
  std::string emoji(4094, 'y');
  // 4094 'y' plus a four-byte character, which becomes a surrogate pair, plus "zz" would cut at
  // 4095 inside the pair. So the whole pair is dropped and 4094 units remain.
  emoji += "\xF0\x9F\x98\x80zz";
  EXPECT_TRUE(win_set_title(emoji.c_str()));
  EXPECT_EQ(title().size(), 4094u);
}

TEST_F(Title, MalformedUtf8IsRepairedNotFatal)
{
  EXPECT_TRUE(win_set_title("bad \xC3 end \xFF"));
  EXPECT_EQ(title(), u"bad \uFFFD end \uFFFD");
}

TEST(CharConversion, OneWideCharacter)
{
  char buf[9];
  ASSERT_NE(wchar_to_utf8(u'\u20AC', buf), nullptr);
  EXPECT_STREQ(buf, "\xE2\x82\xAC");
  ASSERT_NE(wchar_to_acp(u'\u20AC', buf), nullptr);
  EXPECT_STREQ(buf, "\x80");
  ASSERT_NE(wchar_to_acp(u'\u0416', buf), nullptr);
  EXPECT_STREQ(buf, "?");
  // A null buffer yields null rather than a write.
  EXPECT_EQ(wchar_to_utf8(u'a', nullptr), nullptr);
}

TEST(Clipboard, TextRoundTrips)
{
  ASSERT_TRUE(sdlwin_init_video());
  char buf[CLIPBOARD_TEXT_BUF_SIZE];
  EXPECT_FALSE(clipboard_set_text(""));
  EXPECT_FALSE(clipboard_get_text(nullptr));

  ASSERT_TRUE(clipboard_set_text_utf8("caf\xC3\xA9 \xE2\x82\xAC"));
  ASSERT_TRUE(clipboard_get_text_utf8(buf));
  EXPECT_STREQ(buf, "caf\xC3\xA9 \xE2\x82\xAC");
  ASSERT_TRUE(clipboard_get_text(buf)); // the ANSI view of the same text
  EXPECT_STREQ(buf, "caf\xE9 \x80");

  ASSERT_TRUE(clipboard_set_text("plain \xE9"));
  ASSERT_TRUE(clipboard_get_text_utf8(buf));
  EXPECT_STREQ(buf, "plain \xC3\xA9");
}

TEST(Clipboard, LongTextIsCutToTheBuffer)
{
  ASSERT_TRUE(sdlwin_init_video());
  std::string t(3000, 'a');
  ASSERT_TRUE(clipboard_set_text(t.c_str()));
  char buf[CLIPBOARD_TEXT_BUF_SIZE];
  ASSERT_TRUE(clipboard_get_text(buf));
  EXPECT_EQ(strlen(buf), 2047u);
  std::string euros;
  for (int i = 0; i < 1000; i++)
    euros += "\xE2\x82\xAC";
  ASSERT_TRUE(clipboard_set_text_utf8(euros.c_str()));
  ASSERT_TRUE(clipboard_get_text_utf8(buf));
  // 3000 bytes of three-byte characters would cut at 2047, in the middle of one character, so the
  // text stops at 682 * 3 = 2046.
  EXPECT_EQ(strlen(buf), 2046u); // 682 whole characters
}

TEST(Clipboard, EmptyClipboardReadsAsEmptyText)
{
  ASSERT_TRUE(sdlwin_init_video());
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  // The buffer starts non-empty, so the test proves that an empty clipboard writes an empty string
  // rather than leaving the buffer alone.
  char buf[CLIPBOARD_TEXT_BUF_SIZE] = "stale";
  EXPECT_TRUE(clipboard_get_text(buf));
  EXPECT_STREQ(buf, "");
}
} // namespace
