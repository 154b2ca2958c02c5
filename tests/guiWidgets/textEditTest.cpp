// The text edit through synthetic keys and clicks: typing, limits, caret steps over UTF-8,
// Enter, the clipboard keys against a fake clipboard, focus, blinking.
#include "guiWidgetsTestUtil.h"
#include <util/ost_winUtil.h>
#include <stdio.h>

namespace
{
enum : int
{
  TK_BACK = 0x0E,
  TK_RETURN = 0x1C,
  TK_LCONTROL = 0x1D,
  TK_A = 0x1E,
  TK_X = 0x2D,
  TK_C = 0x2E,
  TK_V = 0x2F,
  TK_B = 0x30,
  TK_HOME = 0xC7,
  TK_LEFT = 0xCB,
  TK_RIGHT = 0xCD,
  TK_END = 0xCF,
  TK_DELETE = 0xD3,
};

class FakeClipboard final : public GuiClipboard
{
public:
  std::string text;
  bool readable = true;
  int sets = 0;
  bool getText(char *buf, bool) override
  {
    if (!readable)
      return false;
    snprintf(buf, CLIPBOARD_TEXT_BUF_SIZE, "%s", text.c_str());
    return true;
  }
  bool setText(const char *t, bool) override
  {
    text = t;
    sets++;
    return true;
  }
};
} // namespace

class GuiTextEditTest : public GuiWidgetsTest
{
protected:
  FakeClipboard clip;
  GuiTextEdit *te = nullptr;
  bool savedUtf8 = false;
  void SetUp() override
  {
    GuiWidgetsTest::SetUp();
    savedUtf8 = StdGuiRender::utf8_text;
    StdGuiRender::utf8_text = true;
    set_gui_clipboard(&clip);
    te = add<GuiTextEdit>(10, 100, 200, 20, "StdTextEdit", "SolidBox");
    set_keyboard_focus(te);
  }
  void TearDown() override
  {
    set_gui_clipboard(nullptr);
    StdGuiRender::utf8_text = savedUtf8;
    GuiWidgetsTest::TearDown();
  }
  void setProp(const char *name, const char *v) { te->getPropertiesAccess()->setText(te->getPropertiesAccess()->findProp(name), v); }
  void setReal(const char *name, float v) { te->getPropertiesAccess()->setReal(te->getPropertiesAccess()->findProp(name), v); }
  int ctrl(int code)
  {
    key(KEYBOARD_DOWN_EVENT, TK_LCONTROL);
    int r = stroke(code);
    key(KEYBOARD_UP_EVENT, TK_LCONTROL);
    return r;
  }
};

TEST_F(GuiTextEditTest, TypingLimitAndText)
{
  EXPECT_EQ(te->getPropertiesAccess()->getPropCount(), 19);
  setReal("maxCharCount", 3);
  EXPECT_EQ(stroke(TK_A, 'a'), 1);
  EXPECT_EQ(stroke(TK_A, 'b'), 1);
  EXPECT_EQ(stroke(TK_A, 0xE9), 1); // one character of two bytes
  EXPECT_EQ(stroke(TK_A, 'd'), 0);
  EXPECT_STREQ(te->text.str(), "ab\xC3\xA9");
  EXPECT_EQ(events(), "GUI_TEXT_EDIT_CHANGED GUI_TEXT_EDIT_CHANGED GUI_TEXT_EDIT_CHANGED");
  EXPECT_EQ(stroke(TK_A, 7), 0); // a control character is not text

  // Writing the text sends nothing, cuts to the limit and puts the caret at the end.
  setProp("text", "wxyz");
  EXPECT_STREQ(te->text.str(), "wxy");
  EXPECT_EQ(te->caret, 3);
  EXPECT_EQ(events(), "");
  setReal("maxCharCount", 2);
  EXPECT_STREQ(te->text.str(), "wx");
  setReal("maxCharCount", -5); // below -1 counts as 0
  EXPECT_STREQ(te->text.str(), "");
  EXPECT_EQ(stroke(TK_A, 'a'), 0);
  setReal("maxCharCount", -1);
  EXPECT_EQ(stroke(TK_A, 'a'), 1);

  // A paste is cut to the limit and drops control characters.
  setReal("maxCharCount", 4);
  setProp("text", "ab");
  clip.text = "x\ny\t12";
  EXPECT_EQ(ctrl(TK_V), 1);
  EXPECT_STREQ(te->text.str(), "abxy");
  EXPECT_EQ(te->caret, 4);
  events();

  // Without UTF-8 the code page takes the character, or refuses it.
  StdGuiRender::utf8_text = false;
  setReal("maxCharCount", -1);
  setProp("text", "");
  EXPECT_EQ(stroke(TK_A, 0x20AC), 1);
  EXPECT_EQ(stroke(TK_A, 0x0100), 0);
  EXPECT_EQ(stroke(TK_A, 0xE9), 1);
  EXPECT_STREQ(te->text.str(), "\x80\xE9");
}

// A typed character is inserted as the window layer's conversions give it (UTF-8, or the code
// page without UTF-8); their stand-in for a character they cannot encode is refused.
TEST_F(GuiTextEditTest, TypedBytesAreTheConversionsOfTheCharacter)
{
  struct
  {
    char16_t c;
    const char *utf8, *acp; // null: refused
  } const rows[] = {
    {u'a', "a", "a"},
    {u'?', "?", "?"},
    {0xE9, "\xC3\xA9", "\xE9"},
    {0xFF, "\xC3\xBF", "\xFF"},
    {0x20AC, "\xE2\x82\xAC", "\x80"},
    {0x0178, "\xC5\xB8", "\x9F"},
    {0x0081, "\xC2\x81", "\x81"}, // the code page's unassigned bytes keep their C1 characters
    {0x009D, "\xC2\x9D", "\x9D"},
    {0x0416, "\xD0\x96", nullptr},
    {0x4E2D, "\xE4\xB8\xAD", nullptr},
    {0xD800, nullptr, nullptr},
    {0xDFFF, nullptr, nullptr},
    {0xFFFD, "\xEF\xBF\xBD", nullptr},
  };
  for (bool utf8 : {true, false})
    for (const auto &r : rows)
    {
      SCOPED_TRACE(testing::Message() << (utf8 ? "utf8 " : "code page ") << std::hex << int(r.c));
      StdGuiRender::utf8_text = utf8;
      setProp("text", "");
      const char *want = utf8 ? r.utf8 : r.acp;
      EXPECT_EQ(stroke(TK_A, r.c), want ? 1 : 0);
      EXPECT_STREQ(te->text.str(), want ? want : "");
      char conv[9];
      if (want)
      {
        ASSERT_NE(utf8 ? wchar_to_utf8(r.c, conv) : wchar_to_acp(r.c, conv), nullptr);
        EXPECT_STREQ(te->text.str(), conv);
      }
    }
  events();
}

TEST_F(GuiTextEditTest, CaretStepsAndReleases)
{
  struct
  {
    const char *text;
    std::vector<int> keys;
    const char *after;
    int caret;
  } const cases[] = {
    {"a\xC3\xA9z", {TK_LEFT}, "a\xC3\xA9z", 3},
    {"a\xC3\xA9z", {TK_LEFT, TK_LEFT}, "a\xC3\xA9z", 1},
    {"a\xC3\xA9z", {TK_HOME, TK_RIGHT, TK_RIGHT}, "a\xC3\xA9z", 3},
    {"a\xC3\xA9", {TK_BACK}, "a", 1},
    {"a\xC3\xA9z", {TK_HOME, TK_RIGHT, TK_DELETE}, "az", 1},
    {"ab", {TK_HOME, TK_BACK}, "ab", 0},
    {"ab", {TK_END, TK_DELETE}, "ab", 2},
  };
  for (const auto &c : cases)
  {
    setProp("text", c.text);
    for (int k : c.keys)
      EXPECT_EQ(stroke(k), 1) << c.text;
    EXPECT_STREQ(te->text.str(), c.after) << c.text;
    EXPECT_EQ(te->caret, c.caret) << c.text;
  }
  events();
  // Backspace at 0 and delete at the end change nothing.
  setProp("text", "");
  EXPECT_EQ(stroke(TK_BACK), 1);
  EXPECT_EQ(events(), "");

  // A release answers its press, unless the pressed key is still held.
  EXPECT_EQ(key(KEYBOARD_DOWN_EVENT, TK_A, 'a'), 1);
  EXPECT_EQ(key(KEYBOARD_DOWN_EVENT, TK_B, 'b'), 1);
  EXPECT_EQ(key(KEYBOARD_UP_EVENT, TK_A), 0);
  EXPECT_EQ(key(KEYBOARD_UP_EVENT, TK_B), 1);
  EXPECT_EQ(key(KEYBOARD_DOWN_EVENT, TK_RETURN), 0);
  EXPECT_EQ(key(KEYBOARD_UP_EVENT, TK_RETURN), 0);
  events();

  // Enter: passed on without handleEnterKey, else reported and consumed.
  te->handleEnterKey = true;
  EXPECT_EQ(stroke(TK_RETURN), 1);
  EXPECT_EQ(events(), "GUI_TEXT_EDIT_ENTER_KEY");
}

TEST_F(GuiTextEditTest, ClipboardKeys)
{
  struct
  {
    const char *text;
    bool password;
    int key;
    const char *after, *clipboard, *events;
  } const cases[] = {
    {"hello", false, TK_C, "hello", "hello", ""},
    {"hello", true, TK_C, "hello", "old", ""},
    {"hello", false, TK_X, "", "hello", "GUI_TEXT_EDIT_CHANGED"},
    {"hello", true, TK_X, "hello", "old", ""},
    {"", false, TK_X, "", "old", ""},
    {"ab", false, TK_V, "abold", "old", "GUI_TEXT_EDIT_CHANGED"},
  };
  for (const auto &c : cases)
  {
    setProp("text", c.text);
    te->password = c.password;
    clip.text = "old";
    events();
    EXPECT_EQ(ctrl(c.key), 1) << c.text;
    EXPECT_STREQ(te->text.str(), c.after) << c.text << c.key;
    EXPECT_EQ(clip.text, c.clipboard) << c.text << c.key;
    EXPECT_EQ(events(), c.events) << c.text << c.key;
    EXPECT_FALSE(te->ctrlDown);
  }
  // A paste that reads nothing still reports a change.
  te->password = false;
  clip.readable = false;
  EXPECT_EQ(ctrl(TK_V), 1);
  EXPECT_EQ(events(), "GUI_TEXT_EDIT_CHANGED");
}

TEST_F(GuiTextEditTest, FocusByClickAndBlink)
{
  set_keyboard_focus(nullptr);
  mouse(MOUSE_LBDOWN_EVENT, 50, 110, 1);
  EXPECT_EQ(win->focusNode(), te);
  EXPECT_EQ(win->captureNode(), te);
  mouse(MOUSE_LBUP_EVENT, 50, 110, 0);
  mouse(MOUSE_LBDOWN_EVENT, 400, 400, 1);
  EXPECT_EQ(win->focusNode(), nullptr);
  EXPECT_EQ(win->captureNode(), nullptr);

  std::vector<bool> phases;
  for (float dt : {0.1f, 0.1f, 0.1f, 0.1f, 0.12f, 0.6f})
  {
    timeStep(dt);
    phases.push_back(te->caretVisible);
  }
  EXPECT_EQ(phases, (std::vector<bool>{true, true, false, false, true, false}));

  // Losing the focus forgets Ctrl and the last result.
  set_keyboard_focus(te);
  key(KEYBOARD_DOWN_EVENT, TK_LCONTROL);
  EXPECT_TRUE(te->ctrlDown);
  set_keyboard_focus(nullptr);
  EXPECT_FALSE(te->ctrlDown);
  EXPECT_EQ(te->lastKeyResult, 0);
}
