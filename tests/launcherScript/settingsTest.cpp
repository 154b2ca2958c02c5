/*
 * Tests how the launcher loads its settings block from a data pack, expands "@loc:key@" references
 * through the text tables, and picks the language from the registry. Each test builds a pack
 * through load, holding settings.blk, localization.blk, a one-line script.nut and, unless told
 * otherwise, main.csv, and hands it to load_launcher_settings. The process locale is forced to
 * German in SetUp, so the system language is one the block lists. Registry values are written
 * first, under the per-test registry roots the base fixture sets up. expand calls localize_text
 * directly once a pack with tables is loaded.
 */
#include "scriptTestUtil.h"
#include <localization/ost_localization.h>
#include <registry/ost_registry.h>
#include <gmock/gmock.h>
#include <string.h>

namespace
{
// English is the default and German a full translation, so the German column is used whenever the
// system language decides.
const char *const LOC_BLK = "default_lang:t=\"English\"\nfull_translation{ lang:t=\"German\" }\n";
// Columns are separated by ';': key, English, German. set_brace gives a lone "{" in both
// languages, so expanding it can break the block's syntax.
const char *const MAIN_CSV = "key;<English>;<German>\nset_k1;One;Eins\nset_k2;Two;Zwei\nset_title;Title;Titel\n"
                             "set_Mixed;Mixed;Gemischt\nset_brace;{;{\n";

// Wraps the text in an in-place reader and lets localize_text build a new buffer, which this
// function owns and deletes; every byte of that buffer is returned, including a trailing NUL.
std::string expand(const std::string &text)
{
  InPlaceMemLoadCB in(text.data(), (int)text.size());
  MemGeneralLoadCB *out = localize_text(in);
  std::string s((const char *)out->data(), out->size());
  delete out;
  return s;
}

// Creates the key under HKEY_CURRENT_USER and stores "language" with the given type. The size
// counts the terminating NUL, so an empty value still stores one byte. A failed ASSERT returns
// from this helper only.
void write_language(const char *key, DWORD type, const char *value)
{
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueExA(k, "language", 0, type, (const BYTE *)value, (DWORD)strlen(value) + 1);
  RegCloseKey(k);
}
} // namespace

class LauncherSettingsTest : public LauncherScriptTest
{
protected:
  void SetUp() override
  {
    LauncherScriptTest::SetUp();
    // Set after the base SetUp, so the system language seen by the loader is German.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
  }
  void TearDown() override
  {
    // Cleared before the base TearDown so the German locale does not leak into later tests.
    unsetenv("LC_ALL");
    LauncherScriptTest::TearDown();
  }
  // With with_csv false the pack has no main.csv, so no reference can resolve.
  bool load(const std::string &settings, bool with_csv = true)
  {
    std::map<std::string, std::string> files = {
      {"settings.blk", settings}, {"localization.blk", LOC_BLK}, {"script.nut", "x <- 1;"}};
    if (with_csv)
      files["main.csv"] = MAIN_CSV;
    return load_launcher_settings(openPack(files), launcher_settings);
  }
};

TEST_F(LauncherSettingsTest, ReferencesExpandInCaptionAndIconButNotInTheRegistryKey)
{
  write_language("Software\\Loc@loc:set_k1@", REG_SZ, "English");
  // regKey is taken literally, so the language comes from the key written just above, which names
  // English; hence "Title" rather than "Titel" in the caption.
  ASSERT_TRUE(load("regKey:t=\"Software\\Loc@loc:set_k1@\"\ncaption:t=\"@loc:set_title@ v1\"\n"
                   "icon:t=\"@loc:set_k2@.ico\"\nsize:ip2=800,600\n"));
  EXPECT_STREQ(launcher_settings.regKey, "Software\\Loc@loc:set_k1@");
  EXPECT_STREQ(launcher_settings.caption, "Title v1"); // the registry names English
  EXPECT_STREQ(launcher_settings.icon, "Two.ico");
  EXPECT_EQ(launcher_settings.width, 800);
  EXPECT_EQ(launcher_settings.height, 600);
  EXPECT_TRUE(launcher_settings.localized);
}

TEST_F(LauncherSettingsTest, WithoutSizeBothDimensionsAreTheSmallestInteger)
{
  ASSERT_TRUE(load("caption:t=\"\"\n", false));
  // This is INT_MIN, written as a subtraction so that the literal stays an int.
  EXPECT_EQ(launcher_settings.width, -2147483647 - 1);
  EXPECT_EQ(launcher_settings.height, -2147483647 - 1);
  EXPECT_EQ(launcher_settings.caption, nullptr); // an empty caption is stored as none
  EXPECT_STREQ(launcher_settings.regKey, "Software\\Molvany");
  EXPECT_FALSE(launcher_settings.localized);
}

TEST_F(LauncherSettingsTest, AnEmptyRegistryLanguageLoadsTheSystemLanguagesTexts)
{
  // An empty REG_SZ makes the language string empty, and the texts then follow the German locale,
  // giving "Eins" for set_k1.
  write_language("Software\\EmptyLang", REG_SZ, "");
  ASSERT_TRUE(load("regKey:t=\"Software\\EmptyLang\"\ncaption:t=\"@loc:set_k1@\"\n"));
  EXPECT_STREQ(launcher_settings.caption, "Eins");
  EXPECT_EQ(std::string(get_launcher_language()), "");
}

TEST_F(LauncherSettingsTest, TheRegistryLanguageWinsOverTheLocalizationBlock)
{
  // REG_EXPAND_SZ is not read as a plain string, so the second case falls back to the block's
  // choice, German.
  struct Case
  {
    DWORD type;
    const char *stored;
    const char *language;
  } cases[] = {
    {REG_SZ, "French", "French"},
    {REG_EXPAND_SZ, "French", "German"}, // not a plain string: the block's choice (system language listed)
  };
  for (const Case &c : cases)
  {
    write_language("Software\\LangPick", c.type, c.stored);
    ASSERT_TRUE(load("regKey:t=\"Software\\LangPick\"\n"));
    EXPECT_EQ(std::string(get_launcher_language()), c.language) << c.type;
    // Shuts the script host between cases so that the next load starts fresh; load reopens the
    // pack each time.
    shutdown_script();
  }
}

TEST_F(LauncherSettingsTest, SetLanguageWritesThePlainStringValue)
{
  ASSERT_TRUE(load("regKey:t=\"Software\\SetLang\"\n"));
  // Writes into the key loaded just before; get_launcher_language reports the new value at once.
  EXPECT_EQ(set_language_in_registry("Polish"), ERROR_SUCCESS);
  EXPECT_EQ(std::string(get_launcher_language()), "Polish");
}

TEST_F(LauncherSettingsTest, FailuresOfTheSettingsFile)
{
  // Without settings.blk the load fails before any text is expanded, so the log has no
  // localize_text line.
  EXPECT_FALSE(load_launcher_settings(openPack({{"localization.blk", LOC_BLK}}), launcher_settings));
  EXPECT_THAT(ScriptTestLog::take(), ::testing::Not(::testing::HasSubstr("localize_text")));
  // An expansion that breaks the file's syntax.
  EXPECT_FALSE(load("caption:t=\"@loc:set_k1@\"\n@loc:set_brace@\n"));
  EXPECT_FALSE(load_launcher_settings(openPack({{"settings.blk", "a:i=1\n"}, {"localization.blk", LOC_BLK}}),
    launcher_settings)); // no script.nut
}

TEST_F(LauncherSettingsTest, WithoutLocalizationBlkTheLauncherEndsOnTheAssertion)
{
  // The fatal log path and hooks must be in place before the death test, so that the child writes
  // the assertion text to fatal.log.
  launcher_log_set_path(LOGFILE_FATAL, (dir / "fatal.log").c_str());
  install_launcher_log_hooks();
  openPack({{"settings.blk", "a:i=1\n"}});
  // Runs in a child process. The pack has no localization.blk, so getCurrentLanguage hits its
  // assertion and the hooks end the process with code 1.
  EXPECT_EXIT(getCurrentLanguage(""), ::testing::ExitedWithCode(1), "");
  EXPECT_THAT(launcher_read_file(dir / "fatal.log"), ::testing::HasSubstr(",getCurrentLanguage() :\n\"cb\""));
  // Resets the log paths and hooks so later tests do not write to this fatal log.
  launcher_log_reset();
}

TEST_F(LauncherSettingsTest, ReferenceExpansionTable)
{
  // Loads the pack first so that the tables are in place for expand.
  ASSERT_TRUE(load("a:i=1\n"));
  struct Case
  {
    const char *text, *expanded;
  } cases[] = {
    {"a@loc:set_k1@b@loc:set_k2@c", "aEinsbZweic"},
    {"x@loc:key", "xkey"}, // no closing '@': the key stays, "@loc:" goes
    {"@loc:set_missing@!", "!"},
    {"@loc:SET_K1@", "Eins"}, // keys ignore letter case
    {"@loc:set_mixed@", "Gemischt"},
    {"no references", "no references"},
    {"", ""},
    {"@loc:", ""},
    {"@loc:@", ""},
  };
  for (const Case &c : cases)
  {
    std::string out = expand(c.text);
    // The expected text gets a '\0' appended because the output buffer carries its terminator.
    EXPECT_EQ(out, std::string(c.expanded) + '\0') << c.text;
  }
  // localize_text writes its own name and a newline to the debug output, which ScriptTestLog
  // collected.
  EXPECT_THAT(ScriptTestLog::take(), ::testing::HasSubstr("localize_text\n"));
}
