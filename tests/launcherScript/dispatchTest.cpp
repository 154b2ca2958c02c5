/*
 * Binds plain C++ functions of several signatures as script functions and checks how script
 * arguments convert, how results come back, how errors are reported, and that the catalogue's
 * constants and functions are all bound. The helpers write what they received into dispatch_seen,
 * which each case clears before its call and compares afterwards. The fixture starts an empty
 * script first, so registration has a machine to bind into.
 */
#include "scriptTestUtil.h"
#include <scriptApi.h>
#include <scriptDispatch.h>
#include <gmock/gmock.h>
#include <string.h>

namespace
{
// Record of the last helper call; "" means no helper ran, as when the argument check refused the
// call.
std::string dispatch_seen;
void seen_int(int v) { dispatch_seen = "int " + std::to_string(v); }
void seen_float(float v) { dispatch_seen = "float " + std::to_string(v); }
bool seen_text(const char *t)
{
  dispatch_seen = std::string("text ") + t;
  return true;
}
void seen_text_bool(const char *t, bool b) { dispatch_seen = std::string(t) + (b ? " true" : " false"); }
void seen_objects(SquirrelRef a, SquirrelRef b, SquirrelRef c)
{
  // One digit per argument, so "objects 111" means null, integer and table arrived in that order
  // unchanged.
  dispatch_seen = "objects " + std::to_string(a.getType() == OT_NULL) + std::to_string(b.getType() == OT_INTEGER) +
                  std::to_string(c.getType() == OT_TABLE);
}
// A null pointer result reaches the script as null, not as an empty string.
const char *null_text() { return nullptr; }
SquirrelRef echo_object(const char *, SquirrelRef o) { return o; }
// With a float first argument, 3.7 truncates to 3 and strlen("abcd") adds 4, giving 7.
int sum_int_text(int a, const char *b) { return a + (int)strlen(b); }
} // namespace

class LauncherDispatch : public LauncherScriptTest
{
protected:
  void SetUp() override
  {
    LauncherScriptTest::SetUp();
    // ASSERT inside SetUp stops the test if the machine does not start, before any registration.
    ASSERT_TRUE(startScript(""));
    register_script_function(seen_int, "seenInt");
    register_script_function(seen_float, "seenFloat");
    register_script_function(seen_text, "seenText");
    register_script_function(seen_text_bool, "seenTextBool");
    register_script_function(seen_objects, "seenObjects");
    register_script_function(null_text, "nullText");
    register_script_function(echo_object, "echoObject");
    register_script_function(sum_int_text, "sumIntText");
  }
};

TEST_F(LauncherDispatch, ArgumentKindsAcceptAndConvert)
{
  struct Case
  {
    // Floats truncate toward zero (2.9 to 2, -2.9 to -2) and integers widen to floats; extra
    // arguments are ignored, while missing ones, strings for numbers and null for text are refused
    // by the argument check. A bool parameter refuses a string with the same message, but 1, null
    // or 0.5 pass the check and fail later in sq_get with a type error. SquirrelRef parameters
    // take any type, yet all three must be present.
    const char *call, *error, *seen;
  } cases[] = {
    {"seenInt(2.9)", "", "int 2"},
    {"seenInt(-2.9)", "", "int -2"},
    {"seenInt(7)", "", "int 7"},
    {"seenInt(\"7\")", "Incorrect function argument", ""},
    {"seenInt(true)", "Incorrect function argument", ""},
    {"seenInt()", "Incorrect function argument", ""},
    {"seenFloat(3)", "", "float 3.000000"},
    {"seenFloat(null)", "Incorrect function argument", ""},
    {"seenText(\"a\", \"ignored\")", "", "text a"},
    {"seenText(null)", "Incorrect function argument", ""},
    {"seenText(1)", "Incorrect function argument", ""},
    {"seenText()", "Incorrect function argument", ""},
    {"seenTextBool(\"d\", true)", "", "d true"},
    {"seenTextBool(\"d\", false)", "", "d false"},
    {"seenTextBool(\"d\", 1)", "sq_get*() failed (type error)", ""},
    {"seenTextBool(\"d\", null)", "sq_get*() failed (type error)", ""},
    {"seenTextBool(\"d\", 0.5)", "sq_get*() failed (type error)", ""},
    {"seenTextBool(\"d\", \"x\")", "Incorrect function argument", ""},
    {"seenTextBool(\"d\")", "Incorrect function argument", ""},
    {"seenObjects(null, 1, {})", "", "objects 111"},
    {"seenObjects(null, 1)", "Incorrect function argument", ""},
    {"sumIntText(\"x\", 2)", "Incorrect function argument", ""},
  };
  for (const Case &c : cases)
  {
    dispatch_seen.clear();
    // scriptError gives "" on success, otherwise the error text.
    EXPECT_EQ(scriptError(c.call), c.error) << c.call;
    EXPECT_EQ(dispatch_seen, c.seen) << c.call;
  }
}

TEST_F(LauncherDispatch, ResultsReachTheScript)
{
  EXPECT_EQ(eval("nullText()").getType(), OT_NULL);
  EXPECT_EQ(eval("sumIntText(3.7, \"abcd\")").toInt(), 7);
  EXPECT_EQ(evalString("echoObject(\"\", \"kept\")"), "kept");
  EXPECT_EQ(eval("echoObject(\"\", [1, 2]).len()").toInt(), 2);
  // A void function gives null to the script.
  EXPECT_EQ(eval("seenInt(1)").getType(), OT_NULL);
}

TEST_F(LauncherDispatch, AFailedConversionLeavesTheMachineUsable)
{
  // bad passes 1 where a bool is needed, so the conversion fails inside a script function called
  // by name.
  ASSERT_EQ(run("function bad() { seenTextBool(\"id\", 1); } function good() { seenTextBool(\"id\", true); return true; }"),
    "");
  bool result = true;
  // The failure makes invoke_script_function return false and logs the type error; good then runs
  // normally on the same machine.
  EXPECT_FALSE(invoke_script_function("bad", &result, true));
  EXPECT_THAT(ScriptTestLog::take(), ::testing::HasSubstr("sq_get*() failed (type error)"));
  EXPECT_TRUE(invoke_script_function("good", &result, true));
  EXPECT_TRUE(result);
  EXPECT_EQ(dispatch_seen, "id true");
}

TEST_F(LauncherDispatch, ConstantsReadAsIntegersAndRefuseWrites)
{
  // HKEY_LOCAL_MACHINE comes out negative because its top bit is set and the script reads it as a
  // signed integer.
  EXPECT_EQ(eval("HKEY_LOCAL_MACHINE").toInt(), -2147483646);
  EXPECT_EQ(eval("SW_SHOWMAXIMIZED").toInt(), 3);
  EXPECT_EQ(eval("STATE_PRESSED").toInt(), 0x4000000);
  EXPECT_EQ(eval("STATE_POPUP").toInt(), 0x40000000);
  // The binding refuses the write in the table's _set handler; Squirrel 2.2 then reports the
  // assignment as a missing index.
  EXPECT_EQ(scriptError("SW_SHOWMAXIMIZED = 4"), "the index 'SW_SHOWMAXIMIZED' does not exist");
  EXPECT_EQ(eval("SW_SHOWMAXIMIZED").toInt(), 3);
  // The binding also keeps a __SqTypes table in the root table.
  SquirrelRef types = SquirrelVM::getRootTable().getValue("__SqTypes");
  EXPECT_EQ(types.getType(), OT_TABLE);
}

TEST_F(LauncherDispatch, TheInterfaceBindsEveryCatalogueEntry)
{
  // Fixed counts: adding or removing a catalogue entry must update these and the order list below
  // together.
  ASSERT_EQ(launcher_script_constant_count, 34);
  ASSERT_EQ(launcher_script_function_count, 90);
  for (int i = 0; i < launcher_script_constant_count; i++)
    EXPECT_EQ(eval(launcher_script_constants[i].name).toInt(), launcher_script_constants[i].value)
      << launcher_script_constants[i].name;
  for (int i = 0; i < launcher_script_function_count; i++)
    EXPECT_EQ(eval(std::string("typeof ") + launcher_script_functions[i].name).toString(), std::string("function"))
      << launcher_script_functions[i].name;
  // The catalogue keeps the interface's order.
  const char *order[] = {"exit", "debug", "sleep", "registerCallbacks", "registerFtpCallbacks",
    "registerFtpCallbacks2", "registerContentCallbacks", "setControlState", "getControlState", "enable", "disable",
    "isEnabled", "check", "uncheck", "isChecked", "show", "hide", "display", "isVisible", "getHtml", "getText",
    "setHtml", "setHtmlRaw", "setAttribute", "setAttributeRaw", "setStyleAttribute", "setText", "setTextRaw",
    "setValueInt", "setValueReal", "setValueStr", "setValueBool", "setValue", "getValueBool", "getValueInt",
    "getValueStr", "getConvStr", "getValueReal", "getValue", "includeScript", "checkUpdates", "getUpdatesInfo",
    "runUpdate", "checkAddons", "runAddonDownload", "stopAddonDownload", "deleteAddon", "makeFullPath", "createPath",
    "getFolder", "getCurDir",
    "getMyDocuments", "fileExists", "mutexExists", "shellExecute", "getDefaultLanguage", "getLocText", "getLocTextEx",
    "regKeyExists", "getRegString", "getRegInt", "deleteRegKey", "deleteRegValue", "setRegString", "setRegInt",
    "compareStrVersion", "getVideoModes", "getDefResolution", "fillAddonsList", "infoMessage", "infoMessageUtf",
    "errorMessage", "errorMessageUtf", "questMessage", "questMessageUtf", "playSound", "stopSound", "setLanguage",
    "getLanguage", "restartLauncher", "windowExists", "isTessaryInstalled", "isTessaryRun", "runTessary",
    "loginTessary", "forceLoginTessary", "isTessaryLoggedIn", "getTessaryLoggedNick", "getTessaryStatus",
    "tessaryCheckUpdates"};
  // The lengths are compared first, so a missing or extra entry fails here rather than as a run of
  // shifted names.
  ASSERT_EQ(launcher_script_function_count, (int)(sizeof(order) / sizeof(order[0])));
  for (int i = 0; i < launcher_script_function_count; i++)
    EXPECT_STREQ(launcher_script_functions[i].name, order[i]);
}

TEST_F(LauncherDispatch, DebugWritesItsTextUnchanged)
{
  // take() empties the log first so only debug's output is compared.
  ScriptTestLog::take();
  EXPECT_EQ(run("debug(\"50% %s %d\");"), "");
  // The text is written as given plus a newline, so "%s" and "%d" are not treated as format
  // directives.
  EXPECT_EQ(ScriptTestLog::take(), "50% %s %d\n");
}
