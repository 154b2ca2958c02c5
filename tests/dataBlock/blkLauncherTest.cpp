/*
 * Checks how DataBlock loading reports trouble. Each test builds text, files in a temporary
 * directory or a binary image, loads it, and then matches the captured log lines or a thrown
 * OstrelException. The LauncherBlk fixture turns the three fatal switches off, so reports are
 * logged and loads answer false; a test that wants an exception turns one switch back on. Failed
 * loads are also checked to leave the block empty and invalid, while misfit values only log and
 * the load still succeeds.
 */
#include "blkTestUtil.h"
#include <gtest/gtest.h>

// The launcher's build: syntax errors and bad files answer false with a report in the log,
// fatal reports are exceptions, and misfit values and wrong-type reads are logged.

namespace
{
// The fixture holds one LogCapture for the whole test, and tests read it through has() and the
// static LogCapture::lines().
struct LauncherBlk : public ::testing::Test
{
  LogCapture log;
  // With all three switches off, syntax errors, missing files and type conflicts log and answer
  // instead of throwing.
  void SetUp() override { blk_type_conflict_is_fatal = blk_missing_file_is_fatal = blk_bad_file_is_fatal = false; }
  // Setting them all back to true after each test keeps this fixture's settings from reaching
  // tests outside it.
  void TearDown() override { blk_type_conflict_is_fatal = blk_missing_file_is_fatal = blk_bad_file_is_fatal = true; }
  // Joins every captured line with newlines, only to show the whole log in a failure message.
  std::string lines() const
  {
    std::string all;
    for (auto &l : LogCapture::lines())
      all += l + "\n";
    return all;
  }
};
} // namespace

TEST_F(LauncherBlk, SyntaxErrorsAnswerFalseAndReportFileLineAndMessage)
{
  struct
  {
    const char *text;
    int line;
    const char *message;
  } cases[] = {
    {"a:i=1\n\n}", 3, "unexpected '}' in top block"},
    {"a{\n  :i=1\n}", 2, "expected identifier"},
    {"a:\n=1", 2, "expected type identifier"},
    {"a:q=1", 1, "unknown type"},
    {"a:i 1", 1, "expected '='"},
    {"a:t=\"open\nb:i=1", 1, "unclosed string"},
    {"a:t='x~", 2, "unclosed string"},
    {"a:i=1\nname", 3, "unexpected EOF"},
    {"a:i=", 2, "unexpected EOF"},
    {"a\n:\ni\n=\n", 6, "unexpected EOF"},
    {"x y", 1, "syntax error"},
    {"\xEF\xBB\xBF\xEF\xBB\xBFv:i=1", 1, "expected identifier"},
    {"v:t=ab/*comment", 2, "unclosed string"},
  };
  for (auto &c : cases)
  {
    // Clearing between cases keeps one case's reports out of the next one's failure dump.
    LogCapture::lines().clear();
    DataBlock b;
    // A parameter added before the load shows that a failed load leaves the block invalid with no
    // parameters, not holding what it had.
    b.addInt("stale", 1);
    EXPECT_FALSE(load_text(b, c.text, "cfg/test.blk")) << c.text;
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(b.paramCount(), 0);
    // For the first case this is BLK error 'cfg/test.blk',3: unexpected '}' in top block.
    std::string expected = "BLK error 'cfg/test.blk'," + std::to_string(c.line) + ": " + c.message;
    EXPECT_TRUE(log.has(expected)) << c.text << "\nexpected: " << expected << "\nlog:\n" << lines();
  }
}

TEST_F(LauncherBlk, SyntaxErrorWithoutFileNameNamesUnknown)
{
  DataBlock b;
  // Text loaded without a file name puts <unknown> where the file goes, and the next load shows
  // the same block becomes valid again.
  EXPECT_FALSE(b.loadFromText("}", 1));
  EXPECT_TRUE(log.has("BLK error '<unknown>',1: unexpected '}' in top block")) << lines();
  EXPECT_TRUE(load_text(b, "ok:i=1"));
  EXPECT_TRUE(b.isValid());
}

TEST_F(LauncherBlk, SyntaxErrorThrowsWhileTheSwitchIsOn)
{
  // With this switch on, the syntax error throws, and the report holds the usual BLK error line
  // after a colon, a newline and indentation.
  blk_bad_file_is_fatal = true;
  DataBlock b;
  try
  {
    load_text(b, "a:i=1\n}", "x.blk");
    // Reached only if the load returned instead of throwing.
    ADD_FAILURE() << "no exception";
  }
  catch (const OstrelException &e)
  {
    EXPECT_NE(e.report.find(":\n    BLK error 'x.blk',2: unexpected '}' in top block"), std::string::npos) << e.report;
  }
  // Even when it throws, the load leaves the block invalid.
  EXPECT_FALSE(b.isValid());
}

TEST_F(LauncherBlk, ErrorInsideAnIncludeNamesTheCallersFileWithLineOfTheInclude)
{
  TempDir dir;
  dir.write("inc.blk", "fine:i=1\n\nbroken:x=2\n");
  dir.write("main.blk", "first:i=1\ninclude inc.blk\n");
  DataBlock b;
  EXPECT_FALSE(b.load(dir.file("main.blk").c_str()));
  EXPECT_TRUE(log.has("BLK error '" + dir.file("main.blk") + "',3: unknown type")) << lines();
}

TEST_F(LauncherBlk, LineCountResumesAfterAnInclude)
{
  TempDir dir;
  dir.write("inc.blk", "a:i=1\nb:i=2\nc:i=3\n");
  dir.write("main.blk", "include inc.blk\nv:p2=bad\n");
  DataBlock b;
  ASSERT_TRUE(b.load(dir.file("main.blk").c_str()));
  EXPECT_TRUE(log.has("invalid point2 value in line 2 of '" + dir.file("main.blk") + "'")) << lines();
}

TEST_F(LauncherBlk, IncludeLoopAnswersFalse)
{
  DataBlock b;
  std::string file = test_data_dir() + "/loop1.blk";
  EXPECT_FALSE(b.load(file.c_str()));
  // The report names the path of loop1.blk both as the failing file and as the recursive include.
  EXPECT_TRUE(log.has("BLK error '" + file + "',2: recursive include of '" + file + "'")) << lines();
}

TEST_F(LauncherBlk, MissingIncludeIsLoggedWithBothNames)
{
  DataBlock b;
  std::string file = test_data_dir() + "/missing_inc.blk";
  EXPECT_FALSE(b.load(file.c_str()));
  // Two reports come out: one names the missing include, expected in the including file's
  // directory, together with the file that asked for it; the other is the usual BLK error line.
  EXPECT_TRUE(log.has("can't open include file '" + test_data_dir() + "/missing.blk' for '" + file + "'")) << lines();
  EXPECT_TRUE(log.has("BLK error '" + file + "',2: can't open include file")) << lines();
}

TEST_F(LauncherBlk, MisfitValuesAreLoggedAndStoredAsFarAsRead)
{
  DataBlock b;
  ASSERT_TRUE(load_text(b,
    "a:p2=1\nb:p3=1,2\nc:p4=x\nd:ip2=1\ne:ip3=1,2\nf:b=maybe\ng:c=1,2\nh:m=[[1,2,3]]\nok:p2=1,2\nok2:c=1,2,3\n",
    "cfg/v.blk"));
  // Each of the eight misfit values logs one report with its line and file, and the two ok lines
  // log nothing, which the count of exactly eight lines checks.
  const char *expected[] = {"invalid point2 value in line 1 of 'cfg/v.blk'", "invalid point3 value in line 2 of 'cfg/v.blk'",
    "invalid point4 value in line 3 of 'cfg/v.blk'", "invalid ipoint2 value in line 4 of 'cfg/v.blk'",
    "invalid ipoint3 value in line 5 of 'cfg/v.blk'", "invalid boolean value in line 6 of 'cfg/v.blk'",
    "invalid z3dcolor value in line 7 of 'cfg/v.blk'", "invalid TMatrix value in line 8 of 'cfg/v.blk'"};
  for (const char *e : expected)
    EXPECT_TRUE(log.has(e)) << e << "\n" << lines();
  EXPECT_EQ(LogCapture::lines().size(), 8u) << lines();
  // b:p3=1,2 keeps the two values it read, so y is 2.
  EXPECT_EQ(b.getPoint3("b", Point3(0, 0, 0)).y, 2.f);
  // g:c=1,2 likewise keeps 1 and 2, and the compared color has 255 for the two components that
  // were not given.
  EXPECT_EQ(b.getZ3dcolor("g", Z3DCOLOR(0u)).u, Z3DCOLOR(1, 2, 255, 255).u);
}

TEST_F(LauncherBlk, WrongTypeReadIsLogged)
{
  DataBlock b;
  ASSERT_TRUE(load_text(b, "sect{ speed:r=1.5 }", "cfg/game.blk"));
  // speed holds a real, so getInt answers the default 3 and logs the block, parameter, expected
  // type and file.
  EXPECT_EQ(b.getBlockByName("sect")->getInt("speed", 3), 3);
  EXPECT_TRUE(log.has("BLK param wrong type: block='sect', param='speed' TYPE_INT expected (type 2!=3) in file<cfg/game.blk>"))
    << lines();
}

TEST_F(LauncherBlk, FileNameTagNamesTheFileInConflictReports)
{
  TempDir dir;
  dir.write("conf.blk", "x:r=1\nx:i=2\n");
  DataBlock b;
  ASSERT_TRUE(b.load(dir.file("conf.blk").c_str()));
  // A file load makes name 0 of the map the path with a leading \xFF byte, and resolveFilename
  // answers the path from it.
  EXPECT_EQ(std::string(b.getNameMap()->getName(0)), "\xFF" + dir.file("conf.blk"));
  EXPECT_STREQ(b.resolveFilename(), dir.file("conf.blk").c_str());
  // The second x has another type, so it is refused with a report naming the first type and this
  // file.
  EXPECT_TRUE(log.has("BLK param 'x' already exists with type: TYPE_REAL in file <" + dir.file("conf.blk") + ">")) << lines();
  EXPECT_EQ(b.paramCount(), 1);
  // Name id 0 is the file tag, so x gets id 1.
  EXPECT_EQ(b.getParamNameId(0), 1);
}

TEST_F(LauncherBlk, TagTravelsThroughTheBinaryForm)
{
  DataBlock a;
  ASSERT_TRUE(load_text(a, "v:i=1", "from.blk"));
  std::string bin = blk_binary(a);
  DataBlock b;
  MemLoad in(bin);
  ASSERT_TRUE(b.loadFromStream(in.cb, "other.bin"));
  // The binary carries the tag of from.blk, so resolveFilename answers that rather than the stream
  // name, and the saved text shows no trace of the tag.
  EXPECT_STREQ(b.resolveFilename(), "from.blk");
  EXPECT_EQ(blk_text(b), "v:i=1\r\n");
}

TEST_F(LauncherBlk, MissingFileLogsEveryNameForm)
{
  DataBlock b;
  EXPECT_FALSE(b.load("/nonexistent/cfg"));
  // A failed load tries the name as given and with .blk, .bin and .blk.bin appended, lists all
  // four in one report, and then logs BLK not found.
  EXPECT_TRUE(log.has("Unable to load BLK from files \"/nonexistent/cfg\", \"/nonexistent/cfg.blk\", "
                      "\"/nonexistent/cfg.bin\", \"/nonexistent/cfg.blk.bin\""))
    << lines();
  EXPECT_TRUE(log.has("BLK not found: '/nonexistent/cfg'")) << lines();
  // An empty name gets its own report.
  EXPECT_FALSE(b.load(""));
  EXPECT_TRUE(log.has("invalid BLK filename: ''")) << lines();
}

TEST_F(LauncherBlk, MissingFileThrowsWhileTheSwitchIsOn)
{
  blk_missing_file_is_fatal = true;
  DataBlock b;
  // With the missing-file switch on, the same load throws.
  EXPECT_THROW(b.load("/nonexistent/cfg"), OstrelException);
}

TEST_F(LauncherBlk, ShortBinaryIsAReadErrorAndAnswersFalse)
{
  DataBlock a;
  a.addStr("k", "value");
  a.addNewBlock("b")->addInt("i", 1);
  std::string bin = blk_binary(a);
  // Cutting five bytes off the end leaves the stream shorter than its contents need.
  bin.resize(bin.size() - 5);
  DataBlock b;
  MemLoad in(bin);
  // The read error leaves the block invalid with no parameters or blocks, and the report uses the
  // name given to loadFromStream.
  EXPECT_FALSE(b.loadFromStream(in.cb, "cut.bin"));
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_EQ(b.blockCount(), 0);
  EXPECT_TRUE(log.has("BLK read error: 'cut.bin'")) << lines();
}

TEST_F(LauncherBlk, HugeNameCountFailsAtTheStreamsEnd)
{
  // The image is 19 bytes in all. The expected outcome is a read error once those bytes run out.
  std::string bin = std::string("blk \0" "1.1", 8) + std::string("\0\0\0\0", 4) + std::string("\xFF\xFF\xFF\x7F", 4) +
                    std::string("\x01\0a", 3);
  DataBlock b;
  MemLoad in(bin);
  EXPECT_FALSE(b.loadFromStream(in.cb, "names.bin"));
  EXPECT_TRUE(log.has("BLK read error: 'names.bin'")) << lines();
}

TEST_F(LauncherBlk, ResettingASubBlockIsReported)
{
  DataBlock b;
  DataBlock *c = b.addNewBlock("c");
  // reset on a child is reported, and it keeps the tree's shared map.
  c->reset();
  EXPECT_TRUE(log.has("trying to reset child datablock")) << lines();
  EXPECT_EQ(c->getNameMap(), b.getNameMap());
}

TEST_F(LauncherBlk, TypeConflictThrowsWhileTheSwitchIsOn)
{
  blk_type_conflict_is_fatal = true;
  DataBlock b;
  b.addInt("x", 1);
  // The conflict throws before anything is added, so x stays the only parameter.
  EXPECT_THROW(b.addStr("x", "s"), OstrelException);
  EXPECT_EQ(b.paramCount(), 1);
}

TEST_F(LauncherBlk, DamagedTextAndBinaryNeverReadOutOfBounds)
{
  const std::string text = "name:t=\"settings\"\nv:i=0x10\np:p3=1,2,3\nm:m=[[1,0,0] [0,1,0] [0,0,1] [1,2,3]]\n"
                           "video{ mode:t='window'; size:ip2=800,600; /* note */ c:c=1,2,3,4\n inner{ deep:b=yes; } }\n"
                           "s:t=\"a~tb~\"c\"\n";
  DataBlock src;
  ASSERT_TRUE(load_text(src, text));
  // The same content as text and as binary, and both forms go through loadFromStream.
  const std::string forms[] = {text, blk_binary(src)};
  // A fixed seed with a linear congruential step damages the inputs the same way on every run.
  uint32_t seed = 7;
  auto rnd = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (const std::string &form : forms)
    for (int i = 0; i < 400; i++)
    {
      std::string bad = form;
      // Each round overwrites one to four bytes. One round in four also cuts the input to a random
      // length, which can be zero.
      int flips = 1 + rnd() % 4;
      for (int f = 0; f < flips; f++)
        bad[rnd() % bad.size()] = (char)rnd();
      if (rnd() % 4 == 0)
        bad.resize(rnd() % bad.size());
      DataBlock b;
      MemLoad in(bad);
      // Nothing is asserted: the test passes as long as every load, and the text save of each
      // damaged input that loads, finishes.
      if (b.loadFromStream(in.cb, "damaged"))
        blk_text(b);
    }
}
