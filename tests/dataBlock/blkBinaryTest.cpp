/*
 * Tests the DataBlock binary stream form, loading by file name, and compact dumps. The binary
 * tests build a tree from sample_text, write it with blk_binary and read it back through MemLoad
 * streams. Other tests assemble byte strings by hand to reach records the writer never produces,
 * and both routes are compared through blk_text. A damaged stream must make loadFromStream answer
 * false and leave the block empty and invalid. Death tests check the fatal reports in a child
 * process while the error switches are on. The compact tests damage chosen words of an image or
 * dump, and load_block_tree_dump or relocate_block_tree_dump must then answer null.
 */
#include "blkTestUtil.h"
#include <blkCompactWrite.h>
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_fileIo.h>
#include <gtest/gtest.h>
#include <functional>

using ::testing::ExitedWithCode;

namespace
{
// This is exactly the text the writer produces: CRLF line ends, two-space indents, and blank lines
// between parameters and blocks and between sibling blocks. That is why blk_text(a) can equal it
// byte for byte. "again" repeats "settings" so the binary string table can be seen holding it
// once.
const char *sample_text = "name:t=\"settings\"\r\n"
                          "count:i=-12\r\n"
                          "scale:r=0.5\r\n"
                          "uv:p2=1, 2\r\n"
                          "pos:p3=1, 2, 3\r\n"
                          "rect:p4=1, 2, 3, 4\r\n"
                          "cell:ip2=5, -6\r\n"
                          "box:ip3=7, 8, 9\r\n"
                          "on:b=yes\r\n"
                          "tint:c=10, 20, 30, 40\r\n"
                          "tm:m=[[1, 0, 0] [0, 1, 0] [0, 0, 1] [4, 5, 6]]\r\n"
                          "again:t=\"settings\"\r\n"
                          "\r\n"
                          "video{\r\n"
                          "  mode:t=\"window\"\r\n"
                          "  \r\n"
                          "  inner{\r\n"
                          "    deep:i=1\r\n"
                          "  }\r\n"
                          "}\r\n"
                          "\r\n"
                          "empty{\r\n"
                          "}\r\n";

// Reads a 32-bit value in host byte order from the given offset. Using memcpy avoids an unaligned
// access.
int32_t read_i32(const std::string &s, size_t at)
{
  int32_t v;
  memcpy(&v, s.data() + at, 4);
  return v;
}

// Returns the host-order bytes of v, used to build or patch binary images by hand.
std::string i32(int32_t v) { return std::string((const char *)&v, 4); }
} // namespace

TEST(BlkBinary, TextToBinaryToTextIsUnchanged)
{
  DataBlock a;
  ASSERT_TRUE(load_text(a, sample_text));
  ASSERT_EQ(blk_text(a), sample_text);
  std::string bin = blk_binary(a);
  DataBlock b;
  MemLoad in(bin);
  ASSERT_TRUE(b.loadFromStream(in.cb, "bin"));
  EXPECT_TRUE(b.isValid());
  EXPECT_EQ(blk_text(b), sample_text);
  // Writing the reloaded tree gives the same bytes, so the binary form loses no name or value.
  EXPECT_EQ(blk_binary(b), bin);
}

TEST(BlkBinary, LayoutHasHeaderSizeAndSharedStrings)
{
  DataBlock a;
  ASSERT_TRUE(load_text(a, sample_text));
  std::string bin = blk_binary(a);
  // Eight header bytes come first, then at offset 8 the size of the whole image.
  EXPECT_EQ(bin.substr(0, 8), std::string("blk \0" "1.1", 8));
  EXPECT_EQ(read_i32(bin, 8), (int32_t)bin.size());
  // name table right after the header; the string table holds "settings" once
  int names = read_i32(bin, 12);
  EXPECT_EQ(names, a.getNameMap()->nameCount());
  // Names start at 16, after their count. Each one is a 16-bit little-endian length followed by
  // its bytes, so the loop ends at the string table.
  size_t at = 16;
  for (int i = 0; i < names; i++)
    at += 2 + (uint8_t)bin[at] + ((uint8_t)bin[at + 1] << 8);
  EXPECT_EQ(read_i32(bin, at), 2); // "settings" once, then "window"
  // Strings use the same length-prefixed form: 8, 0, then the eight characters.
  EXPECT_EQ(bin.substr(at + 4, 10), std::string("\x08\0settings", 10));
}

TEST(BlkBinary, UnnamedBlockIsWrittenAsMinusOneAndReadBackUnnamed)
{
  DataBlock a;
  a.addNewBlock(nullptr)->addInt("v", 1);
  std::string bin = blk_binary(a);
  // header, one name, no strings, no params, one block
  size_t at = 12 + 4 + 2 + 1 + 4 + 4;
  EXPECT_EQ(read_i32(bin, at), 1);
  // The child's name id follows that count. It is written as -1 for no name and reads back as a
  // null name.
  EXPECT_EQ(read_i32(bin, at + 4), -1);
  DataBlock b;
  MemLoad in(bin);
  ASSERT_TRUE(b.loadFromStream(in.cb));
  ASSERT_EQ(b.blockCount(), 1);
  EXPECT_EQ(b.getBlock(0)->getBlockName(), nullptr);
  EXPECT_EQ(b.getBlock(0)->getInt("v", 0), 1);
}

TEST(BlkBinary, SaveAtAnOffsetCountsOnlyItsOwnBytesAndWrongSizeStillLoads)
{
  DataBlock a;
  a.addStr("k", "v");
  MemSaveCB out;
  out.write("PREFIX", 6);
  a.save(out);
  std::string all = out.str();
  // The size field at 6 + 8 counts only the block's own bytes, not the six-byte prefix.
  EXPECT_EQ(read_i32(all, 6 + 8), (int32_t)all.size() - 6);
  std::string bin = all.substr(6);
  // Overwrites the size with a wrong value; the loader does not depend on it.
  bin.replace(8, 4, i32(12345));
  DataBlock b;
  MemLoad in(bin);
  ASSERT_TRUE(b.loadFromStream(in.cb));
  EXPECT_STREQ(b.getStr("k", nullptr), "v");
}

TEST(BlkBinary, LoadingIntoASubBlockKeepsTheTreesNames)
{
  DataBlock src;
  src.addInt("alpha", 1);
  src.addNewBlock("beta")->addStr("gamma", "g");
  std::string bin = blk_binary(src);
  DataBlock root;
  root.addInt("first", 7);
  DataBlock *child = root.addNewBlock("child");
  MemLoad in(bin);
  ASSERT_TRUE(child->loadFromStream(in.cb));
  EXPECT_EQ(root.getInt("first", 0), 7);
  EXPECT_EQ(child->getInt("alpha", 0), 1);
  EXPECT_STREQ(child->getBlockByName("beta")->getStr("gamma", nullptr), "g");
  // The loaded names join the root's name map, so the child shares that map instead of holding its
  // own.
  EXPECT_EQ(child->getNameMap(), root.getNameMap());
}

TEST(BlkBinary, WrappedTextLoads)
{
  DataBlock a;
  ASSERT_TRUE(load_text(a, sample_text));
  MemSaveCB out;
  write_wrapped_block_text(out, a);
  std::string w = out.str();
  // Wrapped text has a four-byte marker, a 32-bit length, then "\0blk" before the text.
  EXPECT_EQ(w.substr(0, 4), std::string("\0\0SB", 4));
  EXPECT_EQ(w.substr(8, 4), std::string("\0blk", 4));
  DataBlock b;
  MemLoad in(w);
  ASSERT_TRUE(b.loadFromStream(in.cb, "wrapped.blk"));
  EXPECT_EQ(blk_text(b), sample_text);
}

TEST(BlkBinary, WrappedTextThatEndsEarlyFailsAndClearsValid)
{
  // A length of 100 claims more text than follows, so loading fails and the block is left empty
  // and invalid.
  std::string w = std::string("\0\0SB", 4) + i32(100) + std::string("\0blk", 4) + "a:i=1";
  DataBlock b;
  MemLoad in(w);
  EXPECT_FALSE(b.loadFromStream(in.cb));
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(b.paramCount(), 0);
  // A length near the int limit is refused the same way, with a plain false.
  std::string huge = std::string("\0\0SB", 4) + i32(0x7FFFFFF0) + std::string("\0blk", 4) + "a:i=1";
  MemLoad in2(huge);
  EXPECT_FALSE(b.loadFromStream(in2.cb));
}

TEST(BlkBinary, ShortAndUnknownStreamsAreText)
{
  struct
  {
    std::string bytes;
    int value;
  } cases[] = {{"v:i=5", 5}, {"", -1}, {"v:i=123456789012;", 2147483647}, {std::string("v:i=6\0\0\0\0\0\0\0", 12), 6}};
  for (auto &c : cases)
  {
    DataBlock b;
    MemLoad in(c.bytes);
    EXPECT_TRUE(b.loadFromStream(in.cb, "short.blk")) << c.bytes;
    EXPECT_EQ(b.getInt("v", -1), c.value) << c.bytes;
  }
}

TEST(BlkBinary, TextStreamIsReadFromWhereTheFormStarts)
{
  std::string data = "junk" + std::string("first:i=1\nsecond:i=2\n");
  MemLoad in(data);
  // Reading starts at the stream's current position, so the four junk bytes are never parsed.
  in.cb.seekto(4);
  DataBlock b;
  ASSERT_TRUE(b.loadFromStream(in.cb));
  EXPECT_EQ(b.getInt("second", 0), 2);
}

TEST(BlkBinary, BadRecordsAreRejectedAsBadFile)
{
  DataBlock a;
  a.addInt("v", 1);
  a.addNewBlock("b")->addInt("w", 2);
  std::string good = blk_binary(a);
  // header 12, names: count 3 ("v","b","w") 4+3*3, strings 4 -> root record at 37
  const size_t root = 12 + 4 + 9 + 4;
  // The root record holds the parameter count, then each parameter as a name id, one type byte and
  // a 4-byte value, then the block count. Hence root + 8 is v's type byte and root + 4 + 9 is the
  // block count.
  ASSERT_EQ(read_i32(good, root), 1);
  struct
  {
    size_t at;
    std::string bytes;
  } corruptions[] = {
    {12, i32(-1)},            // negative name count
    {root, i32(-5)},          // negative parameter count
    {root + 8, "\x0D"},       // type beyond the table
    {root + 4 + 9, i32(-2)},  // negative block count
  };
  QuietSwitches quiet;
  for (auto &c : corruptions)
  {
    std::string bad = good;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    DataBlock b;
    // The stale parameter shows that a failed load also clears what the block held before.
    b.addInt("stale", 1);
    MemLoad in(bad);
    EXPECT_FALSE(b.loadFromStream(in.cb, "bad.bin")) << c.at;
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(b.paramCount(), 0);
    EXPECT_EQ(b.blockCount(), 0);
  }
}

TEST(BlkBinary, OutOfRangeIdsGiveNoNameAndNullStrings)
{
  // This image has size 0, one name "x" and no strings. It has two root parameters whose name id 7
  // and string id 9 lie past their tables, and one block with name id 55. The assertions show that
  // type byte 2 carries an int and type byte 1 a string id.
  std::string bin = std::string("blk \0" "1.1", 8) + i32(0) + i32(1) + std::string("\x01\0x", 3) + i32(0) + i32(2) +
                    i32(7) + "\x02" + i32(42) + i32(0) + "\x01" + i32(9) + i32(1) + i32(55) + i32(0) + i32(0);
  DataBlock b;
  MemLoad in(bin);
  ASSERT_TRUE(b.loadFromStream(in.cb));
  ASSERT_EQ(b.paramCount(), 2);
  EXPECT_EQ(b.getParamNameId(0), -1);
  EXPECT_EQ(b.getInt(0), 42);
  EXPECT_STREQ(b.getParamName(1), "x");
  // A string id past the table reads as an empty string.
  EXPECT_STREQ(b.getStr(1), "");
  ASSERT_EQ(b.blockCount(), 1);
  EXPECT_EQ(b.getBlock(0)->getBlockName(), nullptr);
}

// Empty names, a block without a name and a parameter whose name id is outside the table: the
// file loads, and its text loads back with the same tree, the missing names read as empty ones.
TEST(BlkBinary, EmptyAndMissingNamesLoadAndTheirTextLoadsBack)
{
  // names "" and "v"; root: ""=1, (id 9)=2; blocks "" { v=3 }, (none) { ""=4 }
  std::string bin = std::string("blk \0" "1.1", 8) + i32(0) + i32(2) + std::string("\0\0\x01\0v", 5) + i32(0) +
                    i32(2) + i32(0) + "\x02" + i32(1) + i32(9) + "\x02" + i32(2) + i32(2) + i32(0) + i32(1) +
                    i32(1) + "\x02" + i32(3) + i32(0) + i32(-1) + i32(1) + i32(0) + "\x02" + i32(4) + i32(0);
  DataBlock b;
  MemLoad in(bin);
  ASSERT_TRUE(b.loadFromStream(in.cb));
  ASSERT_EQ(b.paramCount(), 2);
  ASSERT_EQ(b.blockCount(), 2);
  EXPECT_STREQ(b.getBlock(0)->getBlockName(), "");
  EXPECT_EQ(b.getBlock(1)->getBlockName(), nullptr);

  // Missing names are written as empty ones, so on reload the null block name becomes "" and
  // parameter id 9 gets the empty name.
  std::string text = blk_text(b);
  BlkReportsOff quiet(BlkReportsOff::SYNTAX);
  DataBlock again;
  ASSERT_TRUE(load_text(again, text)) << text;
  const int values[] = {1, 2};
  for (int i = 0; i < 2; i++)
  {
    EXPECT_STREQ(again.getParamName(i), "") << i;
    EXPECT_EQ(again.getInt(i), values[i]);
  }
  ASSERT_EQ(again.blockCount(), 2);
  EXPECT_STREQ(again.getBlock(0)->getBlockName(), "");
  EXPECT_EQ(again.getBlock(0)->getInt("v", 0), 3);
  EXPECT_STREQ(again.getBlock(1)->getBlockName(), "");
  EXPECT_EQ(again.getBlock(1)->getInt("", 0), 4);
  // The reloaded tree writes the same text, so the text form stays the same after one pass.
  EXPECT_EQ(blk_text(again), text);
}

// A name the table holds twice is one name, and a value without a name is one with the empty
// name: a second type under either is refused as in a text, so the text form loads back whole.
TEST(BlkBinary, RepeatedNamesAreOneNameToTheTypeCheck)
{
  // names "a", "a", "", "b"; root: a(0)=1, a(1)="x", a(1)=2, ""=3, (id 9)="y", b(3)=4; block a(1)
  std::string bin = std::string("blk \0" "1.1", 8) + i32(0) + i32(4) + std::string("\x01\0a\x01\0a\0\0\x01\0b", 11) +
                    i32(1) + std::string("\x01\0x", 3) + i32(6) + i32(0) + "\x02" + i32(1) + i32(1) + "\x01" + i32(0) +
                    i32(1) + "\x02" + i32(2) + i32(2) + "\x02" + i32(3) + i32(9) + "\x01" + i32(0) + i32(3) + "\x02" +
                    i32(4) + i32(1) + i32(1) + i32(0) + i32(0);
  QuietSwitches quiet;
  DataBlock b;
  MemLoad in(bin);
  ASSERT_TRUE(b.loadFromStream(in.cb));
  const struct
  {
    const char *name;
    int value;
  } kept[] = {{"a", 1}, {"a", 2}, {"", 3}, {"b", 4}};
  // Only four of the six root values stay. a(1)="x" is a string under the name already holding an
  // int, and (id 9)="y" is a string under the empty name already holding 3. Both are refused as a
  // text would refuse them.
  ASSERT_EQ(b.paramCount(), 4) << blk_text(b);
  for (int i = 0; i < 4; i++)
  {
    EXPECT_STREQ(b.getParamName(i), kept[i].name) << i;
    EXPECT_EQ(b.getInt(i), kept[i].value) << i;
  }
  // Both "a" entries share one name id, although the table lists "a" twice.
  EXPECT_EQ(b.getParamNameId(1), b.getParamNameId(0));
  ASSERT_EQ(b.blockCount(), 1);
  // The block stored under the second "a" entry is found by the name "a".
  EXPECT_EQ(b.getBlockByName("a"), b.getBlock(0));

  std::string text = blk_text(b);
  BlkReportsOff syntax(BlkReportsOff::SYNTAX);
  DataBlock again;
  ASSERT_TRUE(load_text(again, text)) << text;
  EXPECT_EQ(blk_text(again), text);
}

TEST(BlkBinary, DeepNestingIsRejected)
{
  // The header has size, name and string counts of zero and a root without parameters. Each pass
  // adds one level: a block count of 1, no name and no parameters, giving 300 levels. The final
  // zero ends the innermost block.
  std::string bin = std::string("blk \0" "1.1", 8) + i32(0) + i32(0) + i32(0) + i32(0);
  for (int i = 0; i < 300; i++)
    bin += i32(1) + i32(-1) + i32(0);
  bin += i32(0);
  QuietSwitches quiet;
  DataBlock b;
  MemLoad in(bin);
  // Nesting this deep is refused with false. The depth limit itself is not checked here.
  EXPECT_FALSE(b.loadFromStream(in.cb, "deep.bin"));
}

TEST(BlkBinaryDeathTest, ShortBinaryIsTheStreamsReadError)
{
  // In the threadsafe style the child re-runs the test binary, so the hook installed inside the
  // statement is the one active there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DataBlock a;
  a.addStr("k", "value");
  std::string bin = blk_binary(a);
  // Cutting three bytes leaves the last value short. That shows up as the stream's read error and
  // exit code 1.
  bin.resize(bin.size() - 3);
  EXPECT_EXIT(
    {
      install_report_hook();
      DataBlock b;
      MemLoad in(bin);
      b.loadFromStream(in.cb);
    },
    ExitedWithCode(1), ::testing::HasSubstr("read error"));
}

TEST(BlkBinaryDeathTest, BadBinaryIsFatalWhileTheSwitchIsOn)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A negative name count right after the header makes a bad file. With the switch on, this is
  // fatal and the report names the file.
  std::string bin = std::string("blk \0" "1.1", 8) + i32(0) + i32(-4);
  EXPECT_EXIT(
    {
      install_report_hook();
      DataBlock b;
      MemLoad in(bin);
      b.loadFromStream(in.cb, "cfg/bad.bin");
    },
    ExitedWithCode(1), fatal_report_is("Bad BLK file: 'cfg/bad.bin'"));
}

TEST(BlkLoadByName, NameFormsAreTriedInOrder)
{
  TempDir dir;
  // other.txt only serves to create the config folder.
  dir.write("config/other.txt", "");
  DataBlock v4;
  v4.addInt("form", 4);
  ASSERT_TRUE(v4.saveToBinaryFile(dir.file("config/x.blk.bin").c_str()));
  DataBlock b;
  // For "config/x" the forms x, x.blk, x.bin and x.blk.bin are tried in that order. Each file
  // added below therefore shadows the previous answer, giving 4, 3, 2, then 1.
  ASSERT_TRUE(b.load(dir.file("config/x").c_str()));
  EXPECT_EQ(b.getInt("form", 0), 4);

  dir.write("config/x.bin", "form:i=3");
  ASSERT_TRUE(b.load(dir.file("config/x").c_str()));
  EXPECT_EQ(b.getInt("form", 0), 3);
  dir.write("config/x.blk", "form:i=2");
  ASSERT_TRUE(b.load(dir.file("config/x").c_str()));
  EXPECT_EQ(b.getInt("form", 0), 2);
  dir.write("config/x", "form:i=1");
  ASSERT_TRUE(b.load(dir.file("config/x").c_str()));
  EXPECT_EQ(b.getInt("form", 0), 1);
  // A name with an explicit extension loads that file, even though plain x exists.
  ASSERT_TRUE(b.load(dir.file("config/x.blk").c_str()));
  EXPECT_EQ(b.getInt("form", 0), 2);
}

// A folder of the name is not a file: the next form of the name is tried.
TEST(BlkLoadByName, FolderOfTheNameIsPassedOver)
{
  TempDir dir;
  // Creates the inner folder beside inner.blk.
  dir.write("cfg/inner/other.txt", "");
  dir.write("cfg/inner.blk", "form:i=2");
  DataBlock b;
  ASSERT_TRUE(b.load(dir.file("cfg/inner").c_str()));
  EXPECT_EQ(b.getInt("form", 0), 2);
}

TEST(BlkLoadByName, MissingFileAnswersFalseWithSwitchesOff)
{
  QuietSwitches quiet;
  DataBlock b;
  b.addInt("stale", 1);
  // A missing file answers false, clears the stale parameter and leaves the block invalid. Empty
  // and null names answer false as well.
  EXPECT_FALSE(b.load("/nonexistent/folder/settings"));
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_FALSE(b.load(""));
  EXPECT_FALSE(b.load(nullptr));
  EXPECT_FALSE(b.load(test_data_dir().c_str())) << "a folder without a file of its name";
  EXPECT_FALSE(b.isValid());
  // The constructor loads by name in the same way.
  DataBlock c((test_data_dir() + "/cfg/b").c_str());
  EXPECT_TRUE(c.isValid());
  EXPECT_EQ(c.getInt("fromB", 0), 2);
  EXPECT_TRUE(b.load((test_data_dir() + "/cfg/b").c_str()));
  EXPECT_TRUE(b.isValid());
}

TEST(BlkLoadByNameDeathTest, MissingFileIsFatalWhileTheSwitchIsOn)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With the switch on, a missing name or an empty one ends the process with a fatal report that
  // quotes it.
  EXPECT_EXIT(
    {
      install_report_hook();
      DataBlock b("/nonexistent/settings");
    },
    ExitedWithCode(1), fatal_report_is("BLK not found: '/nonexistent/settings'"));
  EXPECT_EXIT(
    {
      install_report_hook();
      DataBlock b;
      b.load("");
    },
    ExitedWithCode(1), fatal_report_is("invalid BLK filename: ''"));
}

TEST(BlkLoadByName, SeveralMegabytesLoadChangeAndSaveInBothForms)
{
  std::string text;
  // Reserves 3 MiB for about 2.5 MiB of text (5 << 19 bytes).
  text.reserve(3 << 20);
  char unit[256];
  // A unit with a five-digit number takes about 145 bytes, so the loop makes roughly 18,000 units,
  // above the 15,000 checked.
  for (int i = 0; text.size() < (5u << 19); i++)
  {
    snprintf(unit, sizeof(unit),
      "unit%d{\n  name:t=\"unit number %d\"\n  hp:i=%d\n  speed:r=%d.25\n  pos:p3=%d, 2, 3\n  enabled:b=%s\n"
      "  weapon{ type:t=\"gun\"; ammo:i=30; }\n}\n",
      i, i, i * 7, i % 100, i, i % 2 ? "yes" : "no");
    text += unit;
  }
  TempDir dir;
  dir.write("big.blk", text);
  DataBlock b;
  ASSERT_TRUE(b.load(dir.file("big.blk").c_str()));
  int units = b.blockCount();
  ASSERT_GT(units, 15000);
  // The middle unit's change and the extra block in unit 0 must survive both the text save and the
  // binary save.
  b.getBlock(units / 2)->setInt("hp", -1);
  b.getBlock(0)->addNewBlock("extra")->addStr("note", "added");
  ASSERT_TRUE(b.saveToTextFile(dir.file("big_out.blk").c_str()));
  ASSERT_TRUE(b.saveToBinaryFile(dir.file("big_out.bin").c_str()));
  DataBlock t, bin;
  ASSERT_TRUE(t.load(dir.file("big_out.blk").c_str()));
  ASSERT_TRUE(bin.load(dir.file("big_out.bin").c_str()));
  for (DataBlock *r : {&t, &bin})
  {
    ASSERT_EQ(r->blockCount(), units);
    EXPECT_EQ(r->getBlock(units / 2)->getInt("hp", 0), -1);
    EXPECT_EQ(r->getBlock(units - 1)->getInt("hp", 0), (units - 1) * 7);
    EXPECT_EQ(r->getBlock(units - 1)->getBlockByName("weapon")->getInt("ammo", 0), 30);
    EXPECT_STREQ(r->getBlock(0)->getBlockByName("extra")->getStr("note", ""), "added");
    // Block names must survive too, checked through the next-to-last unit.
    EXPECT_STREQ(r->getBlock(units - 2)->getBlockName(), ("unit" + std::to_string(units - 2)).c_str());
  }
}

// Compact dumps.

namespace
{
// Frees the loaded tree through default_allocator when the test ends, including after a failed
// ASSERT.
struct DumpHolder
{
  CompactDataBlock *root = nullptr;
  ~DumpHolder() { default_allocator->free(root); }
};

std::string dump_of(const DataBlock &b)
{
  MemSaveCB out;
  EXPECT_TRUE(write_compact_block_dump(out, b));
  return out.str();
}
} // namespace

TEST(BlkCompact, DumpReadsBackIntoTheSameTree)
{
  DataBlock a;
  ASSERT_TRUE(load_text(a, sample_text));
  a.addNewBlock(nullptr)->addInt("anon", 3);
  std::string dump = dump_of(a);
  MemLoad in(dump);
  DumpHolder h;
  h.root = load_block_tree_dump(in.cb);
  ASSERT_NE(h.root, nullptr);
  // Loading the dump consumes exactly its own bytes.
  EXPECT_EQ(in.cb.tell(), (int)dump.size());
  EXPECT_EQ(h.root->getBlockName(), nullptr);
  EXPECT_STREQ(h.root->getParamName(0), "name");
  // An index past the parameters answers null.
  EXPECT_EQ(h.root->getParamName(99), nullptr);
  EXPECT_STREQ(h.root->getBlock(0)->getBlockName(), "video");
  DataBlock b;
  b.addInt("stale", 1);
  // setFromBinaryDump replaces the stale content, so the text matches a's exactly.
  b.setFromBinaryDump(h.root);
  EXPECT_EQ(blk_text(b), blk_text(a));
}

TEST(BlkCompact, BadImagesAnswerNull)
{
  DataBlock a;
  a.addStr("s", "text");
  a.addPoint3("p", Point3(1, 2, 3));
  a.addNewBlock("child")->addInt("i", 1);
  std::vector<uint8_t> image;
  ASSERT_TRUE(build_compact_block_image(a, image));
  auto field = [&](size_t at) {
    int32_t v;
    memcpy(&v, &image[at], 4);
    return v;
  };
  // params and subs are the offsets held in the image's first and third words. They lead to the
  // root's parameter records and its sub-block records.
  int32_t params = field(0), subs = field(8);
  struct
  {
    size_t at;
    int32_t value;
  } corruptions[] = {
    {0, (int32_t)image.size()},    // params beyond the image
    {4, 1 << 28},                  // parameter count beyond the image
    {4, -1},                       // negative count
    {8, 2},                        // misaligned sub-blocks
    {12, 3},                       // sub-block records beyond the image
    {16, 0},                       // name table on top of the root record
    {(size_t)params, 1 << 30},     // string offset outside
    {(size_t)params + 8, 0},       // point data inside the root record
    {(size_t)subs + 8, 0},         // a sub-block that is the root again
    {(size_t)subs + 16, 28},       // another name table
  };
  for (auto &c : corruptions)
  {
    std::vector<uint8_t> bad = image;
    memcpy(&bad[c.at], &c.value, 4);
    if (c.at == (size_t)subs + 8)
    {
      int32_t one = 1;
      memcpy(&bad[subs + 12], &one, 4);
    }
    // A stored dump is a 32-bit image size followed by the image.
    std::string stored = i32((int32_t)bad.size()) + std::string(bad.begin(), bad.end());
    MemLoad in(stored);
    EXPECT_EQ(load_block_tree_dump(in.cb), nullptr) << c.at;
  }
  // A negative size is refused, and so is a size too small for a root record.
  std::string neg = i32(-1);
  MemLoad in(neg);
  EXPECT_EQ(load_block_tree_dump(in.cb), nullptr);
  std::string tiny = i32(4) + i32(0);
  MemLoad in2(tiny);
  EXPECT_EQ(load_block_tree_dump(in2.cb), nullptr);
}

TEST(BlkCompact, UnterminatedNameIsRejected)
{
  DataBlock a;
  a.addInt("abc", 1);
  std::vector<uint8_t> image;
  ASSERT_TRUE(build_compact_block_image(a, image));
  // the last bytes are the only name "abc\0": cut the terminator off the image
  ASSERT_EQ(image.back(), 0);
  image.resize(image.size() - 1);
  std::vector<uint8_t> copy = image;
  EXPECT_EQ(relocate_block_tree_dump(copy.data(), (int)copy.size()), nullptr);
  EXPECT_EQ(copy, image); // a refused image is left as it was
}

TEST(BlkCompact, DamagedImagesAreRefusedOrReadSafely)
{
  DataBlock a;
  ASSERT_TRUE(load_text(a, sample_text));
  std::vector<uint8_t> image;
  ASSERT_TRUE(build_compact_block_image(a, image));
  // The fixed seed makes the same thousand damages on every run.
  uint32_t seed = 3;
  auto rnd = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  int accepted = 0;
  QuietSwitches quiet; // damaged types conflict
  for (int i = 0; i < 1000; i++)
  {
    std::vector<uint8_t> bad = image;
    // Two times in three the value is a small offset, from -32 up to 31 past the image size, so it
    // points at or near real data. Otherwise it is a random 32-bit word.
    int32_t v = rnd() % 3 ? int32_t(rnd() % (image.size() + 64)) - 32 : int32_t(rnd() << 16 | rnd());
    // Only 4-byte-aligned words are overwritten.
    size_t at = (rnd() % (image.size() / 4)) * 4;
    memcpy(&bad[at], &v, 4);
    // An accepted image must also convert to a DataBlock and print without failing. The count only
    // shows that some damage is accepted.
    if (CompactDataBlock *root = relocate_block_tree_dump(bad.data(), (int)bad.size()))
    {
      accepted++;
      DataBlock b;
      b.setFromBinaryDump(root);
      blk_text(b);
    }
  }
  EXPECT_GT(accepted, 0);
}

// A compact dump names parameters with 16-bit indexes, 65535 standing for no name: its writer
// refuses a tree that needs more, names the limit and writes nothing. The same tree reads back
// through a dump made of it while the indexes fit, and also once many names lie past 65535.
TEST(BlkCompact, WriterRefusesParameterNamesPastSixteenBitIndexes)
{
  DataBlock b;
  std::string last;
  // Blocks "g0", "g1", and so on take one new name per thousand parameters. The loop stops once
  // the map holds 65535 names, so the last parameter name gets id 65534, the highest index a dump
  // can carry.
  for (int i = 0; b.getNameMap()->nameCount() < 65535; i++)
  {
    last = "p" + std::to_string(i);
    b.addBlock(("g" + std::to_string(i / 1000)).c_str())->addInt(last.c_str(), i);
  }
  // An unnamed block holding an unnamed parameter shows that the no-name index still works while
  // the names fit.
  b.addNewBlock(nullptr)->addInt(nullptr, 7);
  ASSERT_EQ(b.getNameId(last.c_str()), 65534);
  std::string dump = dump_of(b);
  MemLoad in(dump);
  DumpHolder h;
  h.root = load_block_tree_dump(in.cb);
  ASSERT_NE(h.root, nullptr);
  DataBlock back;
  back.setFromBinaryDump(h.root);
  EXPECT_EQ(blk_text(back), blk_text(b));

  struct Case
  {
    const char *what;
    std::function<void(DataBlock &)> change;
    const char *error;
  } cases[] = {
    {"a parameter name with id 65535", [](DataBlock &t) { t.getBlock(0)->addInt("q", 1); },
      "parameter 'q' needs name index 65535"},
    {"an unnamed parameter among 65536 names",
      [](DataBlock &t) {
        t.getBlock(0)->addInt("q", 1);
        // Removing the parameter leaves "q" in the name map. That makes 65536 names while only the
        // unnamed parameter needs an index.
        t.getBlock(0)->removeParam("q");
      },
      "unnamed parameter: with 65536 names its index 65535 would name one"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    DataBlock t;
    t.setFrom(&b);
    c.change(t);
    MemSaveCB out;
    std::string error;
    EXPECT_FALSE(write_compact_block_dump(out, t, &error));
    EXPECT_EQ(error, std::string(c.error) + "; the compact dump's 16-bit name indexes stop below 65535 (65535 is no name)");
    EXPECT_TRUE(out.bytes.empty()) << "nothing is written";
    // The vector is filled beforehand to show that a refusal empties it instead of leaving old
    // bytes.
    std::vector<uint8_t> image(1, 1);
    EXPECT_FALSE(build_compact_block_image(t, image));
    EXPECT_TRUE(image.empty());
  }
}

TEST(BlkCompactDeathTest, DumpSizeBeyondTheStreamIsTheStreamsReadError)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A size past the stream's end ends in the stream's read error with exit code 1.
  std::string stored = i32(0x7FFFFFF0) + std::string(64, '\0');
  EXPECT_EXIT(
    {
      install_report_hook();
      MemLoad in(stored);
      load_block_tree_dump(in.cb);
    },
    ExitedWithCode(1), ::testing::HasSubstr("read error"));
}
