/*
 * Checks the config text parser: how lines turn into named sections of key/value pairs, which
 * lines are dropped, and how the typed getters read keys from the current section. Section names
 * and keys are matched through stricmp_ci, so init_case_tables runs before the first comparison.
 */
#include "ioTestUtil.h"
#include <ioSys/ost_cfgReader.h>

namespace
{
// Returns the value of the key in the first section whose name matches without letter case. When
// the section or the key is not found, it returns one of two markers that no tested value equals,
// so a failed expectation shows which lookup failed.
std::string value_of(const CfgReader &cfg, const char *section, const char *key)
{
  for (int i = 0; i < cfg.sectionCount(); i++)
    if (stricmp_ci(cfg.getSection(i).name, section) == 0)
    {
      const CfgReader::Pair *p = CfgReader::findPair(cfg.getSection(i), key);
      return p ? p->val : "<missing>";
    }
  return "<no section>";
}

TEST(CfgReader, SectionsKeysAndValues)
{
  init_case_tables();
  CfgReader cfg;
  // A null text is refused outright.
  EXPECT_FALSE(cfg.parse(nullptr));
  // Traced: "orphan" comes before any header and is dropped; "c==  3" yields "3"; "d" takes a
  // quoted value after a space and keeps its inner space; "e" loses an unclosed quote and its
  // trailing spaces; "keyalone" and lines starting with #, ;, ' or / store nothing; INCLUDE lines
  // get numbered keys; "[   " leaves no section, so "ignored" is dropped.
  ASSERT_TRUE(cfg.parse("orphan=1\r\n"
                        "[ Main ]\r\n"
                        "a=1\n"
                        "  b = two words  \n"
                        "c==  3\n"
                        "d \"quoted \" \n"
                        "e='open quote  \n"
                        "f=\n"
                        "keyalone\n"
                        "# comment=1\n"
                        "; comment=2\n"
                        "' comment=3\n"
                        "/ comment=4\n"
                        "A=later\n"
                        "[other]\n"
                        "INCLUDE x.inc\n"
                        "[MAIN]\n"
                        "INCLUDE=y.inc\n"
                        "[]\n"
                        "z=empty name\n"
                        "[   \n"
                        "ignored=1\n"
                        "[other\n"
                        "INCLUDE \"z.inc\"\n"));
  // [MAIN] and "[other" reuse the sections already made, so only Main, other and the empty name
  // remain.
  EXPECT_EQ(cfg.sectionCount(), 3);
  // The first spelling is kept, with its surrounding spaces trimmed.
  EXPECT_STREQ(cfg.getSection(0).name, "Main");
  EXPECT_EQ(value_of(cfg, "main", "orphan"), "<missing>");
  EXPECT_EQ(value_of(cfg, "main", "a"), "later") << "a and A are one key";
  EXPECT_EQ(value_of(cfg, "main", "B"), "two words");
  EXPECT_EQ(value_of(cfg, "main", "c"), "3");
  EXPECT_EQ(value_of(cfg, "main", "d"), "quoted ");
  EXPECT_EQ(value_of(cfg, "main", "e"), "open quote");
  EXPECT_EQ(value_of(cfg, "main", "f"), "");
  EXPECT_EQ(value_of(cfg, "main", "keyalone"), "<missing>");
  EXPECT_EQ(value_of(cfg, "main", "#"), "<missing>");
  // The INCLUDE counter runs over the whole text, not per section: 0 in other, 1 in Main, then 2
  // in other again.
  EXPECT_EQ(value_of(cfg, "other", "INCLUDE0"), "x.inc");
  EXPECT_EQ(value_of(cfg, "main", "INCLUDE1"), "y.inc");
  EXPECT_EQ(value_of(cfg, "other", "INCLUDE2"), "z.inc");
  EXPECT_EQ(value_of(cfg, "", "z"), "empty name");
  EXPECT_EQ(value_of(cfg, "main", "ignored"), "<missing>");
  EXPECT_EQ(value_of(cfg, "", "ignored"), "<missing>");

  const CfgReader::CfgDiv &main = cfg.getSection(0);
  // Each key is strictly below the next, which also shows that no key is stored twice.
  for (int i = 1; i < main.pairs.size(); i++)
    EXPECT_LT(stricmp_ci(main.pairs[i - 1].key, main.pairs[i].key), 0) << "pairs are sorted by key";
}

TEST(CfgReader, LongLinesAreCutAt511Characters)
{
  std::string text = "[s]\nlong=" + std::string(600, 'x') + "\nnext=1\n";
  CfgReader cfg;
  cfg.parse(text.c_str());
  // The 511-character cut counts "long=", which leaves 506 x. The rest of that line is dropped,
  // and the next line still parses.
  EXPECT_EQ(value_of(cfg, "s", "long"), std::string(511 - 5, 'x'));
  EXPECT_EQ(value_of(cfg, "s", "next"), "1");
}

TEST(CfgReader, TypedLookupsInTheCurrentSection)
{
  CfgReader cfg;
  cfg.parse("[q]\n"
            "b1=Yes\nb2=0x10\nb3=0\nb4=maybe\nb5=OFF\nb6=010\n"
            "i=0x1f\nr=2.5\n"
            "p3=1,2,3\np5=1, 2.5 ,3,4,5\n");
  // Yes is true; OFF and maybe are false. Numeric text is true when it is nonzero, so 0x10 and 010
  // are true and 0 is false.
  EXPECT_TRUE(cfg.getBool("b1"));
  EXPECT_TRUE(cfg.getBool("b2"));
  EXPECT_FALSE(cfg.getBool("b3"));
  EXPECT_FALSE(cfg.getBool("b4"));
  EXPECT_FALSE(cfg.getBool("b5"));
  EXPECT_TRUE(cfg.getBool("b6"));
  EXPECT_FALSE(cfg.getBool("missing"));
  // Hex text is read: 0x1f gives 31.
  EXPECT_EQ(cfg.getInt("i", 0), 31);
  EXPECT_EQ(cfg.getInt("none", -7), -7);
  EXPECT_FLOAT_EQ(cfg.getReal("r", 0), 2.5f);
  Point4 def(9, 9, 9, 9);
  // Three numbers are not enough, so the whole default comes back rather than a partly filled
  // point. With five numbers, the fifth is ignored.
  EXPECT_EQ(cfg.getPoint4("p3", def), def);
  EXPECT_EQ(cfg.getPoint4("p5", def), Point4(1, 2.5f, 3, 4));
  EXPECT_EQ(cfg.getPoint4("none", def), def);
  EXPECT_STREQ(cfg.getStr("r", nullptr), "2.5");

  // Parsing again replaces the old sections. The blank header at the end leaves no current
  // section, so lookups find nothing until setCurrentSection names one, matched without letter
  // case.
  cfg.parse("[a]\nx=1\n[   \n");
  EXPECT_FALSE(cfg.getBool("x")) << "no current section: nothing is found";
  EXPECT_TRUE(cfg.setCurrentSection("A"));
  EXPECT_TRUE(cfg.getBool("x"));
  EXPECT_FALSE(cfg.setCurrentSection("b"));
}
} // namespace
