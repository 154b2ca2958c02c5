/*
 * Tests SimplePBlock, a table of typed parameters keyed by a four-character code: filling it from
 * DataBlock text, its setters, its text dump, and the fatal report for parameter types it cannot
 * hold. pblock_fourcc makes the codes, so names that share their first four characters collide on
 * one entry. Dumps and reports are compared as whole strings.
 */
#include <pblock/ost_simplePBlock.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <util/ost_string.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>

namespace
{
// Loads settings text into the block and fails the test if it does not parse; the file name only
// labels the text.
DataBlock *load_blk(DataBlock &b, const std::string &text)
{
  EXPECT_TRUE(b.loadFromText(text.data(), int(text.size()), "material.blk"));
  return &b;
}

std::string dump(const SimplePBlock &pb)
{
  String s;
  simple_pblock_dump(s, pb);
  return s.str();
}

// Writes each fatal report to stderr between tags, so the death-test matcher can see where the
// report ends.
void report_hook(const char *, const char *report, const char *) { fprintf(stderr, "<report>%s</report>\n", report); }

::testing::Matcher<const std::string &> fatal_report_is(const std::string &msg)
{
  // Requires the message right after the report's indented header and right before the closing
  // tag, so a longer message does not match.
  return ::testing::HasSubstr(":\n    " + msg + "</report>");
}
} // namespace

TEST(PBlockFourcc, CodesHoldTheFirstFourCharactersPadded)
{
  // The first character is the low byte, and each following character goes 8 bits higher.
  EXPECT_EQ(pblock_fourcc("friction"), int('f' | 'r' << 8 | 'i' << 16 | 'c' << 24));
  EXPECT_EQ(pblock_fourcc("fric"), pblock_fourcc("friction"));
  EXPECT_EQ(pblock_fourcc("ab"), int('a' | 'b' << 8 | ' ' << 16 | ' ' << 24));
  // Missing characters are filled with spaces (0x20), so both the empty and the null name give
  // four spaces.
  EXPECT_EQ(pblock_fourcc(""), 0x20202020);
  EXPECT_EQ(pblock_fourcc(nullptr), 0x20202020);
  // Bytes above 0x7F keep their value instead of sign-extending into the higher bytes.
  EXPECT_EQ(pblock_fourcc("\xE9t\xE9"), int(0xE9 | 't' << 8 | 0xE9 << 16 | ' ' << 24));
}

TEST(SimplePBlock, FillsFromABlockAndDumps)
{
  DataBlock b;
  load_blk(b, "name:t=\"steel\"\n"
              "hard:i=-7\n"
              "friction:r=0.25\n"
              "dir:p3=1,2.5,-3\n"
              "ok:b=yes\n"
              "tint:c=10,20,30,40\n");
  SimplePBlock pb;
  pb.fromDataBlock(b);
  ASSERT_EQ(pb.entries.size(), 6);
  EXPECT_STREQ(pb.get(pblock_fourcc("name"))->s, "steel");
  EXPECT_EQ(pb.get(pblock_fourcc("hard"))->i, -7);
  EXPECT_EQ(pb.get(pblock_fourcc("fric"))->r, 0.25f);
  EXPECT_EQ(pb.get(pblock_fourcc("tint"))->type, DataBlock::TYPE_Z3DCOLOR);
  // The dump shows each code as four characters, spaces included, then its index, a type letter
  // and the value. Reals print with four decimals, and the text parameter shows as s.
  EXPECT_EQ(dump(pb), "count=6 name(0):s=steel hard(1):i=-7 fric(2):r=0.2500 dir (3):p=(1.0000 2.5000 -3.0000)"
                      " ok  (4):b=true tint(5):c=(10 20 30 40)");
}

TEST(SimplePBlock, NamesSharingTheirFirstFourCharactersShareAnEntry)
{
  DataBlock b;
  // All three names produce the code fric, so one entry remains and the last value, 0.1, wins.
  load_blk(b, "frictionStatic:r=0.5\nfrictionDynamic:r=0.3\nfric:r=0.1\n");
  SimplePBlock pb;
  pb.fromDataBlock(b);
  ASSERT_EQ(pb.entries.size(), 1);
  EXPECT_EQ(pb.entries[0].r, 0.1f);
}

TEST(SimplePBlock, FillingAgainKeepsOnlyTheSecondBlock)
{
  DataBlock a, b;
  load_blk(a, "name:t=\"first\"\nsize:i=1\n");
  load_blk(b, "mass:r=2\nname:t=\"second\"\n");
  SimplePBlock pb;
  pb.fromDataBlock(a);
  // The second fill discards everything from the first, including the size entry.
  pb.fromDataBlock(b);
  EXPECT_EQ(dump(pb), "count=2 mass(0):r=2.0000 name(1):s=second");
  EXPECT_EQ(pb.find(pblock_fourcc("size")), -1);
}

TEST(SimplePBlock, SettersReplaceValuesAndTypesUnderOneCode)
{
  SimplePBlock pb;
  int code = pblock_fourcc("snd");
  pb.setStr(code, "hit.wav");
  // Setting an entry to its own text must leave the text intact.
  pb.setStr(code, pb.get(code)->s); // its own text
  EXPECT_STREQ(pb.get(code)->s, "hit.wav");
  pb.setInt(code, 5); // the string is freed, the entry becomes an int
  ASSERT_EQ(pb.entries.size(), 1);
  EXPECT_EQ(pb.entries[0].type, DataBlock::TYPE_INT);
  EXPECT_EQ(pb.entries[0].i, 5);
  pb.setStr(code, "again");
  pb.setBool(pblock_fourcc("on"), false);
  pb.setColor(pblock_fourcc("col"), Z3DCOLOR(1, 2, 3, 4));
  pb.setPoint3(pblock_fourcc("pos"), Point3(0.5f, 0, -1));
  pb.setReal(pblock_fourcc("k"), 1.5f);
  EXPECT_EQ(dump(pb), "count=5 snd (0):s=again on  (1):b=false col (2):c=(1 2 3 4) pos (3):p=(0.5000 0.0000 -1.0000)"
                      " k   (4):r=1.5000");
}

TEST(SimplePBlock, EntriesOfOtherTypesDumpAsUnknown)
{
  SimplePBlock pb;
  // Only the code and type are set, so the dump must not need a value for a type it cannot print.
  SimplePBlock::Entry *e = pb.entries.push_back_uninit();
  e->code = pblock_fourcc("mtx");
  e->type = DataBlock::TYPE_MATRIX;
  EXPECT_EQ(dump(pb), "count=1 mtx (0):?#???");
}

TEST(SimplePBlock, FreeingStringsLeavesTheTable)
{
  SimplePBlock::Entry e[3] = {};
  e[0].type = DataBlock::TYPE_STRING;
  e[0].s = dup_string(string_allocator, "a");
  // The zero initializer leaves this string null, and freeing must tolerate it.
  e[1].type = DataBlock::TYPE_STRING; // null string
  e[2].type = DataBlock::TYPE_INT;
  e[2].i = 42;
  free_pblock_strings(3, e);
  EXPECT_NE(e[0].s, nullptr); // pointers stay; the caller empties the table
  EXPECT_EQ(e[2].i, 42);
}

TEST(SimplePBlockDeath, UnsupportedParameterTypeIsFatal)
{
  const struct
  {
    const char *text, *report;
  } cases[] = {
    {"mat{ uv:p2=1,2\n}", "param type 4 of param uv in mat is not supported!"},
    {"mat{ a:i=1\n m:m=[[1,0,0][0,1,0][0,0,1][0,0,0]]\n}", "param type 11 of param m in mat is not supported!"},
    {"mat{ ip:ip3=1,2,3\n}", "param type 8 of param ip in mat is not supported!"},
  };
  for (const auto &c : cases)
    EXPECT_EXIT(
      {
        fatal_message_hook = report_hook;
        DataBlock b;
        load_blk(b, c.text);
        SimplePBlock pb;
        pb.fromDataBlock(*b.getBlockByName("mat"));
      },
      ::testing::ExitedWithCode(1), fatal_report_is(c.report));
}
