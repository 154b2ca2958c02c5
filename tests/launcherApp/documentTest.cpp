/*
 * Tests the page functions that scripts call, such as reading and setting checks, values, text,
 * markup and control state, against a small page loaded in SetUp. Setters are posted to the UI
 * queue, so a read made before pump() still sees the old state, while reads always answer at once.
 * Unknown ids get fixed neutral answers instead of errors. Message boxes go through scripted_box,
 * which logs each call and returns the answer set in box_answer().
 */
#include "appTestUtil.h"

namespace
{
// Message boxes answered by the test: each records "flags caption: text" and answers the next
// answer.
std::vector<std::string> &box_log()
{
  // Function-local statics keep the log and answer alive across tests; the message box test clears
  // the log before use.
  static std::vector<std::string> log;
  return log;
}
int &box_answer()
{
  static int a = IDOK;
  return a;
}
// Records the type flags in hex ("%#x" gives e.g. "0x24"), then the caption and text, and marks a
// box whose owner is not the app window.
int scripted_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
  char flags[16];
  snprintf(flags, sizeof(flags), "%#x", type);
  box_log().push_back(std::string(flags) + " " + caption + ": " + text + (owner == app_window_handle ? "" : " (no owner)"));
  return box_answer();
}

// Puts a UTF-16 string straight into the control's value, without a script call, so getConvStr can
// be fed characters that are awkward to write in script literals.
void set_string_value(const char *id, const std::u16string &s)
{
  HLVALUE v;
  HTMLayoutValueInit(&v);
  HTMLayoutValueString(&v, (LPCWSTR)s.c_str(), (UINT)s.size());
  HTMLayoutControlSetValue(find_element_by_id(id), &v);
  HTMLayoutValueClear(&v);
}
} // namespace

class LauncherDocument : public LauncherAppTest
{
protected:
  void SetUp() override
  {
    LauncherAppTest::SetUp();
    ASSERT_TRUE(openPage("", "<body><input type='checkbox' id='cb'><input id='ed' value='7'>"
                             "<p id='para'>Some <b>bold</b> text</p><div id='box'>keep</div>"
                             "<input id='num' type='number' value='3'></body>"));
  }
};

TEST_F(LauncherDocument, ChangesArePostedAndReadsAreImmediate)
{
  // check() is only posted, so isChecked in the same expression still reads false and the
  // expression gives "no"; after pump() the check has landed.
  EXPECT_EQ(evalString("(check(\"cb\"), isChecked(\"cb\")) ? \"yes\" : \"no\""), "no");
  pump();
  EXPECT_EQ(eval("isChecked(\"cb\")").toBool(), true);
  run("uncheck(\"cb\"); disable(\"cb\");");
  EXPECT_TRUE(eval("isEnabled(\"cb\")").toBool());
  pump();
  EXPECT_FALSE(eval("isEnabled(\"cb\")").toBool());
  // After uncheck and disable the masked state is 0x80, so 0x80 is the disabled bit; after the
  // next step it is 0x40, the checked bit.
  EXPECT_EQ(eval("getControlState(\"cb\") & (STATE_CHECKED | STATE_DISABLED)").toInt(), 0x80);
  // setControlState takes the bits to set and then the bits to clear: here checked is set and
  // disabled cleared.
  run("setControlState(\"cb\", STATE_CHECKED, STATE_DISABLED); hide(\"box\");");
  pump();
  EXPECT_EQ(eval("getControlState(\"cb\") & (STATE_CHECKED | STATE_DISABLED)").toInt(), 0x40);
  EXPECT_FALSE(eval("isVisible(\"box\")").toBool());
  run("show(\"box\");");
  pump();
  EXPECT_TRUE(eval("isVisible(\"box\")").toBool());
}

TEST_F(LauncherDocument, UnknownIdsGiveTheNeutralAnswers)
{
  // A missing element reads as enabled, visible, unchecked and with state 0.
  EXPECT_EQ(evalString("isEnabled(\"nope\") + \" \" + isVisible(\"nope\") + \" \" + isChecked(\"nope\") + \" \" + "
                       "getControlState(\"nope\")"),
    "true true false 0");
  EXPECT_EQ(evalString("getValueStr(\"nope\", \"dflt\")"), "dflt");
  EXPECT_EQ(evalString("getText(\"nope\") + getHtml(\"nope\") + getConvStr(\"nope\")"), "");
  EXPECT_EQ(eval("getValueInt(\"nope\", 5)").toInt(), 5);
  EXPECT_EQ(eval("getValue(\"nope\", 1)").getType(), OT_NULL);
  // Setters on a missing id return nothing and raise no script error.
  EXPECT_EQ(run("setText(\"nope\", \"x\"); setHtml(\"nope\", \"x\"); check(\"nope\"); setValueInt(\"nope\", 1);"), "");
  // Empties the log so the next take() holds only display()'s message.
  ScriptTestLog::take();
  run("display(\"nope\", true);");
  EXPECT_EQ(ScriptTestLog::take(), "element nope not found, params were display = block\n");
}

TEST_F(LauncherDocument, ValuesKeepTheirKinds)
{
  // getValueInt does not parse text: the edit's string "7" yields the default 5.
  EXPECT_EQ(eval("getValueInt(\"ed\", 5)").toInt(), 5) << "the edit holds the text 7";
  EXPECT_EQ(evalString("getValueStr(\"ed\", \"d\")"), "7");
  EXPECT_EQ(evalString("getValue(\"ed\", 0)"), "7");
  run("setValueInt(\"num\", 42); setValueStr(\"ed\", \"typed\");");
  // setValueInt is posted, so the number input still reads 3 until pump().
  EXPECT_EQ(eval("getValueInt(\"num\", 0)").toInt(), 3) << "posted";
  pump();
  EXPECT_EQ(eval("getValueInt(\"num\", 0)").toInt(), 42);
  EXPECT_EQ(eval("getValue(\"num\", 0)").toInt(), 42);
  EXPECT_EQ(evalString("getValueStr(\"ed\", \"d\")"), "typed");
  run("setValue(\"num\", 9);");
  pump();
  EXPECT_EQ(eval("getValueInt(\"num\", 0)").toInt(), 9);
}

TEST_F(LauncherDocument, ConvStrFoldsFullWidthAndNonAsciiAndKeepsLongTexts)
{
  // Full-width A, B, 1 and 2 fold to their ASCII forms.
  set_string_value("ed", u"\uFF21\uFF22\uFF11\uFF12");
  EXPECT_EQ(evalString("getConvStr(\"ed\")"), "AB12");
  set_string_value("ed", u"caf\u00E9 \uFF41");
  // The accented e becomes a space, while the full-width a folds to a.
  EXPECT_EQ(evalString("getConvStr(\"ed\")"), "caf  a");
  std::u16string longText(300, u'x');
  set_string_value("ed", longText);
  // A 300-character value comes back whole.
  EXPECT_EQ(evalString("getConvStr(\"ed\")"), std::string(300, 'x'));
  EXPECT_EQ(evalString("getConvStr(\"cb\")"), "") << "no string value";
}

TEST_F(LauncherDocument, EmptyMarkupIsSkippedBySetHtmlAndEmptiesWithSetHtmlRaw)
{
  // setHtml with empty markup leaves the old content "keep", whereas setHtmlRaw with empty markup
  // clears it.
  run("setHtml(\"box\", \"\");");
  pump();
  EXPECT_EQ(evalString("getHtml(\"box\")"), "keep");
  run("setHtmlRaw(\"box\", \"\");");
  pump();
  EXPECT_EQ(evalString("getHtml(\"box\")"), "");
  run("setHtml(\"box\", \"<i onClick='x'>new</i>\");");
  pump();
  // The stored markup is read back with its attribute in double quotes.
  EXPECT_EQ(evalString("getHtml(\"box\")"), "<i onClick=\"x\">new</i>");
  EXPECT_EQ(evalString("getText(\"para\")"), "Some bold text");
  run("setText(\"para\", \"plain\");");
  // Unlike the markup setters, setText applies at once, with no pump() needed.
  EXPECT_EQ(evalString("getText(\"para\")"), "plain") << "set at once";
  run("setTextRaw(\"para\", \"caf\\xc3\\xa9\"); setAttribute(\"para\", \"title\", \"t1\");");
  pump();
  LPCWSTR title = nullptr;
  HTMLayoutGetAttributeByName(find_element_by_id("para"), "title", &title);
  EXPECT_EQ(std::u16string((const char16_t *)title), u"t1");
}

TEST_F(LauncherDocument, MessageBoxesHaveTheirFlagsAndTheQuestionAnswersYes)
{
  // From here every script message box is answered by scripted_box.
  win32_set_message_box_handler(scripted_box);
  box_log().clear();
  box_answer() = IDYES;
  // questMessage is true only for IDYES; the next call with IDNO gives false.
  EXPECT_TRUE(eval("questMessage(\"Sure?\", \"Q\")").toBool());
  box_answer() = IDNO;
  EXPECT_FALSE(eval("questMessageUtf(\"Sure?\", \"Q\")").toBool());
  run("infoMessage(\"i\", \"I\"); errorMessageUtf(\"e\", \"E\");");
  // 0x24 is MB_YESNO with MB_ICONQUESTION, 0x30 MB_ICONEXCLAMATION and 0x10 MB_ICONERROR; the Utf
  // variants use the same flags.
  EXPECT_EQ(box_log(), (std::vector<std::string>{"0x24 Q: Sure?", "0x24 Q: Sure?", "0x30 I: i", "0x10 E: e"}));
}

TEST_F(LauncherDocument, SetValueAndGetValueFollowTheValueType)
{
  run("setValue(\"num\", 8); setValue(\"ed\", \"t\"); setValue(\"cb\", true); setValue(\"box\", {});"
      "setValue(\"box\", null);");
  pump();
  // getValue returns an integer, string, bool or float according to what was last stored, not
  // always a string.
  SquirrelRef n = eval("getValue(\"num\", null)");
  EXPECT_EQ(n.getType(), OT_INTEGER);
  EXPECT_EQ(n.toInt(), 8);
  EXPECT_EQ(evalString("getValue(\"ed\", 1)"), "t");
  SquirrelRef b = eval("getValue(\"cb\", 1)");
  EXPECT_EQ(b.getType(), OT_BOOL);
  EXPECT_TRUE(b.toBool());
  run("setValue(\"num\", 1.5);");
  pump();
  SquirrelRef f = eval("getValue(\"num\", 1)");
  EXPECT_EQ(f.getType(), OT_FLOAT);
  EXPECT_EQ(f.toFloat(), 1.5f);
  EXPECT_EQ(eval("getValue(\"unknown\", 1)").getType(), OT_NULL);
  // getValue needs its default argument; leaving it out is a script error.
  EXPECT_EQ(scriptError("getValue(\"num\")"), "Incorrect function argument"); // a missing object
}
