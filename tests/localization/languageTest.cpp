/*
 * Tests how POSIX locale names map to Windows language ids and names, and how LC_ALL, LC_MESSAGES
 * and LANG take precedence over one another. Also tests how the current language is chosen from a
 * DataBlock, and how load_localization reads the CSV files listed in a locTable block. Locale
 * cases set environment variables through ScopedLocale. Loading cases write files into a
 * LocTempDir, build blocks with load_blk, and read results back through get_localized_text_id and
 * get_localized_text.
 */
#include "locTestUtil.h"
#include <ioSys/ost_dataBlock.h>

// Per the cases, only the part before the dot or @ decides. Chinese maps by region: TW is
// traditional, CN or bare zh is simplified, and HK and SG keep their own ids but are named
// English. de_AT still gives 0x0407. pt_BR and pt_PT differ by id but share a name. Languages
// without a name of their own, such as sv and uk, keep their id yet are named English. Unknown,
// empty, C, POSIX and over-long names all give 0x0409.
TEST(UiLanguage, LocaleNamesGiveWindowsLanguageIds)
{
  const struct
  {
    const char *locale;
    uint16_t id;
    const char *name;
  } cases[] = {
    {"zh_TW.UTF-8", 0x0404, "TChinese"},
    {"zh_CN.GB2312", 0x0804, "SChinese"},
    {"zh", 0x0804, "SChinese"},
    {"zh_HK.UTF-8", 0x0C04, "English"},
    {"zh_SG", 0x1004, "English"},
    {"cs_CZ.UTF-8", 0x0405, "Czech"},
    {"de_DE.UTF-8@euro", 0x0407, "German"},
    {"de_AT", 0x0407, "German"},
    {"es_ES", 0x040A, "Spanish"},
    {"fr_CA.UTF-8", 0x040C, "French"},
    {"hu_HU", 0x040E, "Hungarian"},
    {"it_IT", 0x0410, "Italian"},
    {"ja_JP.eucJP", 0x0411, "Japanese"},
    {"ko_KR.UTF-8", 0x0412, "Korean"},
    {"pl_PL", 0x0415, "Polish"},
    {"pt_BR.UTF-8", 0x0416, "Portuguese"},
    {"pt_PT", 0x0816, "Portuguese"},
    {"ro_RO", 0x0418, "Romanian"},
    {"ru_RU.KOI8-R", 0x0419, "Russian"},
    {"en_GB.UTF-8", 0x0409, "English"},
    {"sv_SE", 0x041D, "English"},
    {"uk_UA", 0x0422, "English"},
    {"C", 0x0409, "English"},
    {"C.UTF-8", 0x0409, "English"},
    {"POSIX", 0x0409, "English"},
    {"", 0x0409, "English"},
    {"xx_YY", 0x0409, "English"},
    {"averyveryverylonglanguagename_XX", 0x0409, "English"},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(ui_language_from_locale(c.locale), c.id) << c.locale;
    EXPECT_STREQ(ui_language_name(ui_language_from_locale(c.locale)), c.name) << c.locale;
  }
  EXPECT_EQ(ui_language_from_locale(nullptr), 0x0409);
}

// Names follow the primary language, as 0x0C07 shows. The exception is Chinese, where only 0x0404
// and 0x0804 are named; the bare 0x0004 and 0x1404 fall back to English, as does 0.
TEST(UiLanguage, NamesComeFromThePrimaryLanguageAndChineseSubLanguage)
{
  EXPECT_STREQ(ui_language_name(0x0404), "TChinese");
  EXPECT_STREQ(ui_language_name(0x0804), "SChinese");
  EXPECT_STREQ(ui_language_name(0x0004), "English");
  EXPECT_STREQ(ui_language_name(0x1404), "English");
  EXPECT_STREQ(ui_language_name(0x0C07), "German"); // any sub-language of German
  EXPECT_STREQ(ui_language_name(0x0000), "English");
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG. An unset variable or an empty one is
// skipped, as the third case shows with two empty strings.
TEST(UiLanguage, LocaleVariablesInPrecedenceOrder)
{
  {
    ScopedLocale loc("de_DE", "fr_FR", "ru_RU");
    EXPECT_STREQ(get_ui_language_name(), "German");
  }
  {
    ScopedLocale loc(nullptr, "fr_FR", "ru_RU");
    EXPECT_STREQ(get_ui_language_name(), "French");
  }
  {
    ScopedLocale loc("", "", "zh_TW.UTF-8");
    EXPECT_STREQ(get_ui_language_name(), "TChinese");
    EXPECT_EQ(get_user_default_ui_language(), 0x0404);
  }
  {
    ScopedLocale loc(nullptr, nullptr, nullptr);
    EXPECT_STREQ(get_ui_language_name(), "English");
  }
}

namespace
{
void load_blk(DataBlock &b, const std::string &text)
{
  // An ASSERT inside a void helper returns only from the helper, so a failed load is reported but
  // the calling test goes on.
  ASSERT_TRUE(b.loadFromText(text.data(), int(text.size()), "localization.blk"));
}
} // namespace

// The user interface language wins only if it is listed under full_translation, matched regardless
// of case (german matches de_DE). Otherwise default_lang is used, and if that is missing, English.
// A lang that is not text and keys other than lang do not count.
TEST(CurrentLanguage, FullTranslationsOfTheUserInterfaceLanguageWin)
{
  const struct
  {
    const char *locale, *blk, *lang;
  } cases[] = {
    {"de_DE", "default_lang:t=\"Russian\"\nfull_translation{ lang:t=\"English\"; lang:t=\"german\" }", "German"},
    {"fr_FR", "default_lang:t=\"Russian\"\nfull_translation{ lang:t=\"English\"; lang:t=\"german\" }", "Russian"},
    {"de_DE", "full_translation{ lang:i=1; other:t=\"German\" }", "English"},
    {"de_DE", "", "English"},
    {"zh_TW", "full_translation{ lang:t=\"TChinese\" }", "TChinese"},
  };
  for (const auto &c : cases)
  {
    ScopedLocale loc(c.locale, nullptr, nullptr);
    DataBlock b;
    load_blk(b, c.blk);
    EXPECT_STREQ(get_current_language(b), c.lang) << c.locale << " / " << c.blk;
  }
}

TEST(LoadLocalization, LaterFilesOverrideEarlierOnes)
{
  LocTempDir dir;
  std::string a = dir.write("a.csv", "key;<English>;<German>\r\nll/one;One;Eins\r\nll/two;Two;Zwei\r\n");
  std::string b = dir.write("b.csv", "key;<German>\nll/two;Zwei!\nll/three;Drei\n");
  DataBlock blk;
  // Cleared so the block can hold file both as text and as an integer without that being fatal.
  blk_type_conflict_is_fatal = false;
  // b.csv comes after a.csv, so its Zwei! replaces Zwei. Its German text is found by name even
  // though German is its first value column.
  load_blk(blk, "locTable{ file:t=\"" + a + "\"; file:i=3; other:t=\"x.csv\"; file:t=\"" + dir.path +
                  "/missing.csv\"; file:t=\"" + b + "\" }");
  EXPECT_FALSE(load_localization(blk, "German")); // two bad entries, but every file is tried
  EXPECT_STREQ(get_localized_text(get_localized_text_id("ll/one")), "Eins");
  EXPECT_STREQ(get_localized_text(get_localized_text_id("ll/two")), "Zwei!");
  EXPECT_STREQ(get_localized_text(get_localized_text_id("ll/three")), "Drei");
  ASSERT_NE(get_localization_table(), nullptr);
}

TEST(LoadLocalization, MissingKeysHaveNoEntryAndEmptyText)
{
  LocTempDir dir;
  std::string a = dir.write("m.csv", "key;<English>\r\nmk/Key;Value\r\n");
  DataBlock blk;
  load_blk(blk, "locTable{ file:t=\"" + a + "\" }");
  ScopedLocale loc("fr_FR", nullptr, nullptr);
  // With LC_ALL fr_FR and no language given, the current language comes from an empty block and so
  // is English.
  EXPECT_TRUE(load_localization(blk, nullptr)); // current language: English by default
  EXPECT_STREQ(get_localized_text(get_localized_text_id("mk/Key")), "Value");
  EXPECT_EQ(get_localized_text_id("mk/key"), nullptr); // exact comparison
  EXPECT_EQ(get_localized_text_id("mk/none"), nullptr);
  EXPECT_EQ(get_localized_text_id(nullptr), nullptr);
  // A null id reads as an empty string rather than null.
  EXPECT_STREQ(get_localized_text(nullptr), "");
}

TEST(LoadLocalization, NoFilesListedLoadsNothing)
{
  DataBlock blk;
  // An empty block lists no files, so nothing fails, yet a table still exists afterwards.
  EXPECT_TRUE(load_localization(blk, "English"));
  EXPECT_NE(get_localization_table(), nullptr);
}
