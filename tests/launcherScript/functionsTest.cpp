/*
 * Tests the launcher's script-facing helpers: version comparison, path joining, registry access,
 * script inclusion, folders and files, the restart flag, localized texts and control access before
 * the window exists. The table tests call the C++ functions directly; the others go through the
 * script machine with eval, evalString and scriptError.
 */
#include "scriptTestUtil.h"
#include <registry/ost_registry.h>
#include <scriptFunctions.h>
#include <gmock/gmock.h>
#include <string.h>

TEST(LauncherFunctions, CompareStrVersionTable)
{
  struct Case
  {
    // The two version strings and the expected sign of comparing a with b.
    const char *a, *b;
    int result;
  } cases[] = {
    {"1.2.10", "1.2.9", 1},
    {"1.0", "1.0.0", -1},
    {"2", "2.", 0},
    {"", "0", -1},
    {"1..2", "1.2", 0},
    {".3.", "3", 0},
    {"3a", "3", 0},
    {"b", "0", 0},
    {" 4", "+4", 0},
    {"1.2", "1.10", -1},
    {"-1", "0", -1},
    {"", "", 0},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(compareStrVersion(c.a, c.b), c.result) << c.a << " vs " << c.b;
    // Each case is also checked reversed with the sign flipped, so the comparison must be
    // antisymmetric.
    EXPECT_EQ(compareStrVersion(c.b, c.a), -c.result) << c.b << " vs " << c.a;
  }
}

TEST(LauncherFunctions, PathFunctionsTable)
{
  struct Case
  {
    const char *folder, *name, *full;
  } joins[] = {
    {"C:\\Games", "save", "C:/Games/save"},
    {"C:\\Games", "", "C:\\Games/"},
    {"a", "D:\\x", "D:/x"},
    {"", "save", "./save"},
    {"", "", ""},
  };
  for (const Case &c : joins)
    EXPECT_STREQ(makeFullPath(c.folder, c.name), c.full) << c.folder << " + " << c.name;
  // getFolder keeps everything up to the last separator, converted to '/', and gives "" when there
  // is none.
  EXPECT_STREQ(getFolder("C:\\Games\\varnok.exe"), "C:/Games/");
  EXPECT_STREQ(getFolder("varnok.exe"), "");
}

TEST_F(LauncherScriptTest, RegistryFunctionsThroughTheScript)
{
  ASSERT_TRUE(startScript(""));
  // Values of other types than the reader accepts give the default.
  HKEY k;
  // Values written directly through the registry API use types the script readers refuse, so the
  // reads return their defaults.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Types", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
    ERROR_SUCCESS);
  // The length 7 counts the terminating zero of the six-character text.
  RegSetValueExA(k, "expand", 0, REG_EXPAND_SZ, (const BYTE *)"%HOME%", 7);
  uint64_t q = 5;
  RegSetValueExA(k, "qword", 0, REG_QWORD, (const BYTE *)&q, 8);
  RegCloseKey(k);
  EXPECT_EQ(evalString("getRegString(HKEY_CURRENT_USER, \"Software\\\\Types\", \"expand\", \"def\")"), "def");
  EXPECT_EQ(eval("getRegInt(HKEY_CURRENT_USER, \"Software\\\\Types\", \"qword\", -7)").toInt(), -7);

  EXPECT_TRUE(eval("setRegString(HKEY_CURRENT_USER, \"Software\\\\Test\\\\Sub\", \"name\", \"text\")").toBool());
  // Each setter creates missing keys on the way, as "Software\\Test\\Sub" did not exist before.
  EXPECT_TRUE(eval("setRegInt(HKEY_LOCAL_MACHINE, \"Software\\\\Test\", \"count\", -5)").toBool());
  EXPECT_EQ(evalString("getRegString(HKEY_CURRENT_USER, \"Software\\\\Test\\\\Sub\", \"name\", \"\")"), "text");
  EXPECT_EQ(eval("getRegInt(HKEY_LOCAL_MACHINE, \"Software\\\\Test\", \"count\", 0)").toInt(), -5);
  // The same path under the other root is a separate key, so the default 9 comes back.
  EXPECT_EQ(eval("getRegInt(HKEY_CURRENT_USER, \"Software\\\\Test\", \"count\", 9)").toInt(), 9); // other root
  EXPECT_TRUE(eval("regKeyExists(HKEY_CURRENT_USER, \"Software\\\\Test\\\\Sub\")").toBool());

  EXPECT_TRUE(eval("deleteRegValue(HKEY_LOCAL_MACHINE, \"Software\\\\Test\", \"count\")").toBool());
  // The value is already gone, so the second delete reports false.
  EXPECT_FALSE(eval("deleteRegValue(HKEY_LOCAL_MACHINE, \"Software\\\\Test\", \"count\")").toBool());

  // A key directly under the root, an empty path and a '/' path are all refused.
  EXPECT_FALSE(eval("deleteRegKey(HKEY_CURRENT_USER, \"Software\")").toBool()); // directly under the root
  EXPECT_FALSE(eval("deleteRegKey(HKEY_CURRENT_USER, \"\")").toBool());
  EXPECT_FALSE(eval("deleteRegKey(HKEY_CURRENT_USER, \"Software/Test\")").toBool()); // '/' is part of a name
  // A trailing backslash is accepted, and the key goes with its subkeys, leaving the unrelated
  // Types key in place.
  EXPECT_TRUE(eval("deleteRegKey(HKEY_CURRENT_USER, \"Software\\\\Test\\\\\")").toBool());
  EXPECT_FALSE(eval("regKeyExists(HKEY_CURRENT_USER, \"Software\\\\Test\\\\Sub\")").toBool());
  EXPECT_FALSE(eval("regKeyExists(HKEY_CURRENT_USER, \"Software\\\\Test\")").toBool());
  EXPECT_TRUE(eval("regKeyExists(HKEY_CURRENT_USER, \"Software\\\\Types\")").toBool());
}

TEST_F(LauncherScriptTest, IncludeScriptRunsTheFileEachTime)
{
  // Both include paths differ from the stored "lib/part.nut" only in case and separator, yet each
  // runs the file, so count ends at 2. The missing and broken includes do not stop the script.
  ASSERT_TRUE(startScript("count <- 0; includeScript(\"lib/Part.nut\"); includeScript(\"LIB\\\\part.nut\");"
                          "includeScript(\"missing.nut\"); includeScript(\"bad.nut\"); after <- true;",
    {{"lib/part.nut", "count++;"}, {"bad.nut", "local x = ;"}}));
  EXPECT_EQ(eval("count").toInt(), 2);
  EXPECT_TRUE(eval("after").toBool()); // a broken include logs and the including script goes on
  EXPECT_THAT(ScriptTestLog::take(), ::testing::HasSubstr("Squirrel error "));
}

TEST_F(LauncherScriptTest, FoldersFilesAndTheRestartFlag)
{
  ASSERT_TRUE(startScript(""));
  // getMyDocuments ends with '/', while getCurDir is the bare test folder.
  EXPECT_EQ(evalString("getMyDocuments()"), dir / "user/");
  EXPECT_EQ(evalString("getCurDir()"), dir.path);
  launcher_write_file(dir / "present.txt", "x");
  EXPECT_TRUE(eval("fileExists(\"present.txt\")").toBool());
  EXPECT_TRUE(eval("fileExists(\"./present.txt\")").toBool());
  // A trailing slash on a file name makes it a folder path, so the file is not found.
  EXPECT_FALSE(eval("fileExists(\"present.txt/\")").toBool());
  EXPECT_FALSE(eval("fileExists(\"absent.txt\")").toBool());
  EXPECT_FALSE(launcher_settings.restartRequested);
  // restartLauncher only sets the flag; the test checks that nothing else is needed to see it.
  eval("restartLauncher()");
  EXPECT_TRUE(launcher_settings.restartRequested);
}

TEST_F(LauncherScriptTest, LocalizedTextsThroughTheScript)
{
  ASSERT_TRUE(load_launcher_settings(openPack({{"settings.blk", "a:i=1\n"},
                                       {"localization.blk", "default_lang:t=\"English\"\n"},
                                       {"main.csv", "key;<English>\nfn_hello;Hello\nfn_empty;\nfn_notext\n"},
                                       {"script.nut", ""}}),
    launcher_settings));
  EXPECT_EQ(evalString("getLocText(\"fn_hello\")"), "Hello");
  // Keys match case-insensitively.
  EXPECT_EQ(evalString("getLocText(\"FN_HELLO\")"), "Hello");
  EXPECT_EQ(evalString("getLocText(\"fn_empty\")"), "");
  EXPECT_EQ(evalString("getLocText(\"fn_absent\")"), "");
  EXPECT_EQ(evalString("getLocTextEx(\"fn_hello\", \"d\")"), "Hello");
  // For an absent key getLocTextEx gives "", not its second argument "d".
  EXPECT_EQ(evalString("getLocTextEx(\"fn_absent\", \"d\")"), "");
}

TEST_F(LauncherScriptTest, BeforeTheWindowExistsEveryControlIdIsUnknown)
{
  ASSERT_TRUE(startScript(""));
  // Before the window exists every id is unknown.
  EXPECT_EQ(scriptError("setValue(\"x\", 1)"), "");
  EXPECT_EQ(eval("getValue(\"i\", 0)").getType(), OT_NULL);
}
