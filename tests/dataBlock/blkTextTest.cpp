/*
 * Tests the text form of DataBlock: how each typed value is parsed, the syntax around values
 * (blanks, comments, quoting, braces, NUL bytes, byte order mark), type conflicts between
 * parameters of one name, include resolution and loops, and the writer's output and round trips.
 * Most tests parse a literal through parse() and read values back with getters whose defaults
 * differ from the expected results, so a parameter that is missing shows up as a failure.
 * BlkReportsOff scopes and the blk_* globals decide whether an error stops the process, fails the
 * load or is ignored. Death tests run the fatal cases in a child and match its report through
 * install_report_hook and fatal_report_is. Tests that change a global flag or the default
 * allocator set it back before they end.
 */
#include "blkTestUtil.h"
#include <gtest/gtest.h>
#include <math.h>

using ::testing::ExitedWithCode;

namespace
{
// Records a failure that includes the text when the load fails, but still returns the block so the
// caller's checks run and show what was read.
DataBlock *parse(DataBlock &b, const std::string &text)
{
  EXPECT_TRUE(load_text(b, text)) << text;
  return &b;
}
} // namespace

TEST(BlkTextValues, IntegersDetectTheirBase)
{
  struct
  {
    const char *text;
    int value;
  } cases[] = {{"0x10", 16}, {"010", 8}, {"12abc", 12}, {"-5", -5}, {"+7", 7}, {"0X1f", 31}, {"0x", 0}, {"09", 0},
    {"abc", 0}, {"\"42\"", 42}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}, {"1 2", 1}};
  // Each case below uses strtol-like base detection: "0x" with no digits gives 0, and "09" starts
  // in octal and stops at the 9, giving 0. Trailing junk and anything after a blank are ignored, a
  // quoted number is still read, and values out of range clamp to the int limits.
  for (auto &c : cases)
  {
    DataBlock b;
    // A fresh block for each case keeps an earlier "v" from being found or from causing a type
    // conflict.
    parse(b, std::string("v:i=") + c.text);
    EXPECT_EQ(b.getInt("v", -1), c.value) << c.text;
  }
}

TEST(BlkTextValues, RealsTakeTheLeadingNumber)
{
  struct
  {
    const char *text;
    float value;
  } cases[] = {{"1.5", 1.5f}, {"-2", -2.f}, {".25", .25f}, {"1e3", 1000.f}, {"3.5kg", 3.5f}, {"+4", 4.f},
    {"0x10", 16.f}, {"junk", 0.f}, {"1.", 1.f}, {"2.5e", 2.5f}};
  // Reals take the longest leading number: "0x10" reads as hex 16, "2.5e" stops before an exponent
  // that has no digits, and "junk" gives 0.
  for (auto &c : cases)
  {
    DataBlock b;
    parse(b, std::string("v:r=") + c.text);
    EXPECT_EQ(b.getReal("v", -1), c.value) << c.text;
  }
  DataBlock b;
  // Both a spelled-out infinity and an overflowing exponent load as infinity rather than failing.
  parse(b, "v:r=inf\nw:r=1e999");
  EXPECT_TRUE(isinf(b.getReal("v", 0)));
  EXPECT_TRUE(isinf(b.getReal("w", 0)));
}

TEST(BlkTextValues, VectorsKeepWhatCouldBeRead)
{
  DataBlock b;
  parse(b, "a:p2=1,2\n"
           "b:p2= 1 ,  2 \n"
           "c:p2=3\n"
           "d:p3=1,2,3\n"
           "e:p3=1 2 3\n"
           "f:p4=1,2,3,4\n"
           "g:ip2=0x10, 010\n"
           "h:ip3=1,-2,x\n"
           "k:p3=1,\"2\",3\n");
  EXPECT_EQ(b.getPoint2("a", Point2(9, 9)), Point2(1, 2));
  EXPECT_EQ(b.getPoint2("b", Point2(9, 9)), Point2(1, 2));
  // Components that are not given become 0, not the default's 9.
  EXPECT_EQ(b.getPoint2("c", Point2(9, 9)), Point2(3, 0));
  EXPECT_EQ(b.getPoint3("d", Point3(9, 9, 9)).z, 3.f);
  Point3 e = b.getPoint3("e", Point3(9, 9, 9)); // the comma is required
  EXPECT_EQ(e.x, 1.f);
  EXPECT_EQ(e.y, 0.f);
  EXPECT_EQ(b.getPoint4("f", Point4(0, 0, 0, 0)), Point4(1, 2, 3, 4));
  // Integer vector components detect their base one by one: 0x10 is 16 and 010 is 8.
  EXPECT_EQ(b.getIPoint2("g", IPoint2(0, 0)), IPoint2(16, 8));
  EXPECT_EQ(b.getIPoint3("h", IPoint3(9, 9, 9)), IPoint3(1, -2, 0));
  // Unlike a scalar int, a quoted component inside a vector ends the reading, so y is 0.
  Point3 k = b.getPoint3("k", Point3(9, 9, 9));
  EXPECT_EQ(k.x, 1.f);
  EXPECT_EQ(k.y, 0.f);
}

TEST(BlkTextValues, BooleansAcceptSixWordsInAnyCase)
{
  struct
  {
    const char *text;
    bool value;
  } cases[] = {{"yes", true}, {"On", true}, {"TRUE", true}, {"1", true}, {"no", false}, {"OFF", false},
    {"false", false}, {"0", false}, {"2", false}, {"y", false}, {"\"yes\"", true}};
  for (auto &c : cases)
  {
    DataBlock b;
    parse(b, std::string("v:b=") + c.text);
    EXPECT_EQ(b.getBool("v", !c.value), c.value) << c.text;
    // The parameter stays TYPE_BOOL whatever the word; index 0 because it is the only parameter.
    EXPECT_EQ(b.getParamType(0), DataBlock::TYPE_BOOL);
  }
}

TEST(BlkTextValues, ColoursPackRedGreenBlueAlpha)
{
  struct
  {
    const char *text;
    int r, g, b, a;
  } cases[] = {{"1,2,3", 1, 2, 3, 255}, {"256,0,0,0", 0, 0, 0, 0}, {"10, 20, 30, 40", 10, 20, 30, 40},
    {"-1,0,0", 255, 0, 0, 255}, {"5", 5, 255, 255, 255}, {"x", 255, 255, 255, 255}, {"0x10,1,1", 0, 255, 255, 255}};
  // Each component keeps its low 8 bits (256 gives 0 and -1 gives 255), and components that are
  // missing or unreadable become 255. "0x10" reads 0 and then stops at the x, so the other three
  // stay 255.
  for (auto &c : cases)
  {
    DataBlock b;
    parse(b, std::string("v:c=") + c.text);
    Z3DCOLOR v = b.getZ3dcolor("v", Z3DCOLOR(0u));
    EXPECT_EQ(v.r, c.r) << c.text;
    EXPECT_EQ(v.g, c.g) << c.text;
    EXPECT_EQ(v.b, c.b) << c.text;
    EXPECT_EQ(v.a, c.a) << c.text;
  }
}

TEST(BlkTextValues, MatrixRowsAndPartialMatrixKeepsIdentity)
{
  DataBlock b;
  parse(b, "m:m=[[1,2,3] [4,5,6] [7,8,9] [10,11,12]]\n"
           "n:m=[[ 1 , 2 , 3 ][4,5,6][7,8,9][10,11,12]]\n"
           "p:m=[[2,0,0] [0,2\n"
           "q:m=garbage\n");
  // The matrix is written as four rows of three; m[3][0] is the first element of the fourth row.
  TMatrix m = b.getTm("m", TMatrix());
  EXPECT_EQ(m.m[0][2], 3.f);
  EXPECT_EQ(m.m[3][0], 10.f);
  TMatrix n = b.getTm("n", TMatrix());
  // Blanks around the numbers and brackets make no difference down to the byte.
  EXPECT_EQ(memcmp(&m, &n, sizeof(m)), 0);
  // The text stops after [0,2, so everything not read keeps its identity value, which is why
  // m[2][2] is 1.
  TMatrix p = b.getTm("p", TMatrix());
  EXPECT_EQ(p.m[0][0], 2.f);
  EXPECT_EQ(p.m[1][1], 2.f);
  EXPECT_EQ(p.m[2][2], 1.f);
  TMatrix q = b.getTm("q", TMatrix()), id;
  id.identity();
  EXPECT_EQ(memcmp(&q, &id, sizeof(q)), 0);
}

TEST(BlkTextValues, StringsQuotedAndUnquoted)
{
  DataBlock b;
  parse(b, "a:t=plain text   \n"
           "b:t=before // comment\n"
           "c:t=\"in ~\"double~\" quotes\"\n"
           "d:t='it~'s here'\n"
           "e:t=\"tab~tnl~ncr~rtilde~~x~q\"\n"
           "f:t=\"mixed 'quotes'\"\n"
           "g:t=ab/*note*/cd\n"
           "h:t=xy/*open\n"
           "still comment*/ k:i=5\n"
           "i:t=\"\"\n"
           "j:t=semi;l:t=colon\n");
  // An unquoted value loses its trailing blanks.
  EXPECT_STREQ(b.getStr("a", nullptr), "plain text");
  EXPECT_STREQ(b.getStr("b", nullptr), "before");
  // The tilde escapes: ~" gives a quote, ~t a tab, ~n and ~r line breaks, ~~ a tilde, and any
  // other letter (~q) gives the letter itself.
  EXPECT_STREQ(b.getStr("c", nullptr), "in \"double\" quotes");
  EXPECT_STREQ(b.getStr("d", nullptr), "it's here");
  EXPECT_STREQ(b.getStr("e", nullptr), "tab\tnl\ncr\rtilde~xq");
  EXPECT_STREQ(b.getStr("f", nullptr), "mixed 'quotes'");
  // A block comment inside an unquoted value is removed and the two parts are joined.
  EXPECT_STREQ(b.getStr("g", nullptr), "abcd");
  // A comment left open runs across lines, and parsing picks up right after it, so k on the same
  // line is still read.
  EXPECT_STREQ(b.getStr("h", nullptr), "xy");
  EXPECT_EQ(b.getInt("k", 0), 5);
  EXPECT_STREQ(b.getStr("i", nullptr), "");
  // A semicolon ends an unquoted value and starts the next parameter.
  EXPECT_STREQ(b.getStr("j", nullptr), "semi");
  EXPECT_STREQ(b.getStr("l", nullptr), "colon");
}

TEST(BlkTextSyntax, BlanksAndCommentsMayStandBetweenEveryPart)
{
  DataBlock b;
  parse(b, "a /*1*/ : /*2*/ i /*3*/ = /*4*/ 7; b:i=8\n"
           "c\n:\nr\n=\n2.5\n"
           "/* nested /* comment */ still */ d:i=1\r\n"
           "\x1A e { f:b=yes; } // trailing\n");
  // Comments may stand between every token.
  EXPECT_EQ(b.getInt("a", 0), 7);
  EXPECT_EQ(b.getInt("b", 0), 8);
  // Newlines between the name, colon, type, equals sign and value are accepted.
  EXPECT_EQ(b.getReal("c", 0), 2.5f);
  EXPECT_EQ(b.getInt("d", 0), 1);
  // A leading \x1A byte and a // comment after the closing brace do not stop the block from being
  // read.
  EXPECT_TRUE(b.getBlockByName("e")->getBool("f", false));
}

TEST(BlkTextSyntax, MissingClosingBraceEndsAtEndOfText)
{
  DataBlock b;
  // Both blocks are left open; the end of the text closes them, and y lands in the inner one.
  parse(b, "a{ b{ x:i=1\n y:i=2");
  DataBlock *inner = b.getBlockByName("a")->getBlockByName("b");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->getInt("y", 0), 2);
}

// Where a syntax error fails the load (the player's files), a text cut short inside a block still
// loads by the end-of-text rule; a text cut inside a value does not.
TEST(BlkTextSyntax, ATextEndingInsideABlockLoadsWhereSyntaxErrorsFail)
{
  BlkReportsOff quiet(BlkReportsOff::SYNTAX);
  DataBlock b;
  // This load succeeds even though SYNTAX reports are off, which would otherwise turn a syntax
  // error into a failed load.
  EXPECT_TRUE(load_text(b, "a{ b{ x:i=1\n y:i=2"));
  EXPECT_EQ(b.getBlockByNameEx("a")->getBlockByNameEx("b")->getInt("y", 0), 2);
  EXPECT_TRUE(load_text(b, "a{ b{ x:i=1 }"));
  EXPECT_EQ(b.getBlockByNameEx("a")->getBlockByNameEx("b")->getInt("x", 0), 1);
  // A string still open at the end of the text is a syntax error, so this load fails.
  EXPECT_FALSE(load_text(b, "a{ b{ s:t=\"cut"));
}

TEST(BlkTextSyntax, QuotedNamesAndIdentifierCharacters)
{
  DataBlock b;
  parse(b, "\"my block\"{ \"key with blank\":i=1; }\n9-lives_x:t=ok\n'~t':i=2");
  // Quoted names may hold blanks, for blocks as well as parameters.
  EXPECT_EQ(b.getBlockByName("my block")->getInt("key with blank", 0), 1);
  // An unquoted name may start with a digit and contain - and _.
  EXPECT_STREQ(b.getStr("9-lives_x", nullptr), "ok");
  // A name in apostrophes takes tilde escapes, so '~t' names a tab.
  EXPECT_EQ(b.getInt("\t", 0), 2);
}

TEST(BlkTextSyntax, TextEndsAtItsFirstNulByte)
{
  DataBlock b;
  // The explicit length of 18 keeps the NUL and the "c" line inside the buffer (6 + 5 + 1 + 6
  // bytes), so only the parser can make c disappear.
  std::string text("a:i=1\nb:i=2\0c:i=3\n", 18);
  ASSERT_TRUE(load_text(b, text));
  EXPECT_EQ(b.getInt("b", 0), 2);
  EXPECT_FALSE(b.paramExists("c"));
}

TEST(BlkTextSyntax, ByteOrderMarkIsSkipped)
{
  DataBlock b;
  // The UTF-8 byte order mark is skipped both in text held in memory and in a file on disk.
  ASSERT_TRUE(load_text(b, "\xEF\xBB\xBFv:i=3\n"));
  EXPECT_EQ(b.getInt("v", 0), 3);
  DataBlock f;
  ASSERT_TRUE(f.load((test_data_dir() + "/bom.blk").c_str()));
  EXPECT_STREQ(f.getStr("name", nullptr), "bom");
}

TEST(BlkTextSyntax, ParamOfAnotherTypeIsSkipped)
{
  DataBlock b;
  {
    BlkReportsOff quiet(BlkReportsOff::TYPE_CONFLICT);
    // x's first parameter makes it an int, so the real is dropped and the later int is kept.
    parse(b, "x:i=1\nx:r=2\nx:i=3\n");
  }
  // The scope has ended, so the fatal switch is back to what it was before.
  EXPECT_TRUE(blk_type_conflict_is_fatal);
  EXPECT_EQ(b.paramCount(), 2);
  // The two kept parameters are 1 and 3; the dropped real leaves no gap.
  EXPECT_EQ(b.getInt(1), 3);
}

// A name's first parameter in each block sets its type there: a sub-block starts afresh, and
// the enclosing block's first types hold again after it.
TEST(BlkTextSyntax, DuplicateNamesAreCheckedPerBlock)
{
  struct
  {
    const char *text, *expect;
  } cases[] = {
    {"a:i=1\nb{ a:r=2; a:r=3; a:i=4; }\na:i=5\na:r=6\nc{ a:t=\"x\"; }\n",
      "a:i=1\nb{ a:r=2; a:r=3; }\na:i=5\nc{ a:t=\"x\"; }\n"},
    {"b{ b{ x:i=1; } x:r=2; b{ x:t=\"s\"; x:i=3; } x:r=4; x:i=5; }\nx:b=yes\n",
      "b{ b{ x:i=1; } x:r=2; b{ x:t=\"s\"; } x:r=4; }\nx:b=yes\n"},
    {"p:i=1\nq:r=2\np:i=3\nq:i=4\np:r=5\n", "p:i=1\nq:r=2\np:i=3\n"},
    {"x:i=1\nb{ x:r=2; }\nx:r=3\n", "x:i=1\nb{ x:r=2; }\n"},
  };
  // In the first case, a is an int at the top level but starts afresh as a real inside b, so a:i=4
  // is dropped. After b, a:i=5 is kept and a:r=6 is dropped, and a in c is new again. In the
  // fourth case, x:r=3 is dropped because the top-level x is still an int.
  for (auto &c : cases)
  {
    DataBlock got, want;
    {
      BlkReportsOff quiet(BlkReportsOff::TYPE_CONFLICT);
      parse(got, c.text);
    }
    // The expected text is parsed with reports on, so it must hold no conflict of its own.
    parse(want, c.expect);
    // Comparing the written text checks order and nesting as well as values.
    EXPECT_EQ(blk_text(got), blk_text(want)) << c.text;
  }
}

// While reports are off for a file the program can do without, a syntax error fails the load
// instead; nested scopes give back what the outer one set.
TEST(BlkTextSyntax, SyntaxErrorFailsTheLoadWhileReportsAreOff)
{
  {
    BlkReportsOff outer(BlkReportsOff::SYNTAX | BlkReportsOff::BAD);
    {
      BlkReportsOff inner(BlkReportsOff::MISSING);
      // The inner scope turns off only MISSING.
      EXPECT_FALSE(blk_missing_file_is_fatal);
    }
    // Leaving the inner scope restores what the outer one set, and the outer one left MISSING on.
    EXPECT_TRUE(blk_missing_file_is_fatal);
    EXPECT_FALSE(blk_bad_file_is_fatal);
    EXPECT_TRUE(blk_syntax_error_fails_load);
    DataBlock b;
    // "x y" has no colon or brace after the name, which is a syntax error, so the load returns
    // false instead of stopping the process.
    EXPECT_FALSE(load_text(b, "a:i=1\nx y"));
  }
  // Leaving the outer scope restores both switches.
  EXPECT_FALSE(blk_syntax_error_fails_load);
  EXPECT_TRUE(blk_bad_file_is_fatal);
}

// A syntax error stops the game with a report naming the file, the line and the message.
TEST(BlkTextSyntaxDeathTest, SyntaxErrorsAreFatalWithTheirMessage)
{
  // The threadsafe style runs each death test in a freshly started copy of the test program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct
  {
    const char *text, *message;
  } cases[] = {{"a:i=1\n}", "BLK error 'test.blk',2: unexpected '}' in top block"},
    {"a:q=1", "BLK error 'test.blk',1: unknown type"}, {"a:t=\"open\n\"", "BLK error 'test.blk',1: unclosed string"},
    {"b{\n\n  x y\n}", "BLK error 'test.blk',3: syntax error"}};
  blk_bad_file_is_fatal = false; // not a switch of syntax errors
  for (auto &c : cases)
    EXPECT_EXIT(
      {
        install_report_hook();
        DataBlock b;
        load_text(b, c.text);
      },
      ExitedWithCode(1), fatal_report_is(c.message))
      << c.text;
  blk_bad_file_is_fatal = true;
}

TEST(BlkTextInclude, IncludeResolvesAgainstTheIncludingFile)
{
  DataBlock b;
  // The order fromA, fromB, afterB shows the included parameters placed at the include point,
  // between the including file's own.
  ASSERT_TRUE(b.load((test_data_dir() + "/cfg/a.blk").c_str()));
  ASSERT_EQ(b.paramCount(), 3);
  EXPECT_STREQ(b.getParamName(0), "fromA");
  EXPECT_STREQ(b.getParamName(1), "fromB");
  EXPECT_STREQ(b.getParamName(2), "afterB");
  EXPECT_STREQ(b.getBlockByName("inner")->getStr("deep", nullptr), "yes");
}

TEST(BlkTextInclude, IncludeInsideABlockFillsThatBlock)
{
  DataBlock b;
  ASSERT_TRUE(b.load((test_data_dir() + "/inc_block.blk").c_str()));
  DataBlock *outer = b.getBlockByName("outer");
  ASSERT_NE(outer, nullptr);
  ASSERT_EQ(outer->paramCount(), 3);
  EXPECT_STREQ(outer->getParamName(1), "fromB");
  EXPECT_EQ(outer->getInt("after", 0), 4);
  EXPECT_NE(outer->getBlockByName("inner"), nullptr);
  // The included parameters go into outer, and top still lands in the top block after outer
  // closes.
  EXPECT_EQ(b.getInt("top", 0), 5);
}

TEST(BlkTextInclude, NameStartingWithSlashIsOpenedUnchanged)
{
  TempDir dir;
  dir.write("lib/common.blk", "shared:i=11\n");
  // The absolute name is opened as written, while 'sub/x.blk' resolves against game/, the folder
  // of main.blk.
  dir.write("game/main.blk", "include \"" + dir.file("lib/common.blk") + "\"\nown:i=1\ninclude 'sub/x.blk'\n");
  // This relative name resolves against game/sub, the folder of x.blk, so it reaches the same
  // common.blk a second time.
  dir.write("game/sub/x.blk", "nested:i=2\ninclude ../../lib/common.blk\n");
  blk_type_conflict_is_fatal = false;
  DataBlock b;
  ASSERT_TRUE(b.load(dir.file("game/main.blk").c_str()));
  // The switch is set back right after the load, before any assertion can return early.
  blk_type_conflict_is_fatal = true;
  EXPECT_EQ(b.getInt("shared", 0), 11);
  EXPECT_EQ(b.getInt("nested", 0), 2);
  // shared, own, nested and the second shared: the repeated int is kept as a further parameter.
  EXPECT_EQ(b.paramCount(), 4);
}

// Forwards to the real allocator and counts the requests for large blocks.
struct LargeBlockCounter final : IMemoryAllocator
{
  IMemoryAllocator *real;
  int large = 0;
  explicit LargeBlockCounter(IMemoryAllocator *r) : real(r) {}
  // A request of at least 1 << 20 = 1048576 bytes adds 1; the bool converts to 0 or 1.
  void count(size_t sz) { large += sz >= (1 << 20); }
  void destroy() override {}
  bool isEmpty() override { return false; }
  size_t getSize(void *p) override { return real->getSize(p); }
  // The comma operator counts the size first and then returns the real allocator's result.
  void *alloc(size_t sz) override { return count(sz), real->alloc(sz); }
  void *tryAlloc(size_t sz) override { return count(sz), real->tryAlloc(sz); }
  void *allocAligned(size_t sz, size_t a, void **out) override { return count(sz), real->allocAligned(sz, a, out); }
  // Calls that do not ask for new memory are forwarded without being counted.
  void shrink(void *p, size_t sz) override { real->shrink(p, sz); }
  bool resizeInplace(void *p, size_t sz) override { return real->resizeInplace(p, sz); }
  void *realloc(void *p, size_t sz) override { return count(sz), real->realloc(p, sz); }
  void free(void *p) override { real->free(p); }
};

// A thousand includes of 6.5 KB each: the text buffer must not be copied once per include.
TEST(BlkTextInclude, ManyIncludesGrowTheTextGeometrically)
{
  TempDir dir;
  std::string main;
  for (int i = 0; i < 1000; i++)
  {
    std::string name = "part" + std::to_string(i) + ".blk";
    // Each part holds one comment line of 6500 characters plus one int, so the whole text is about
    // 6.5 MB. If the text were copied once per include, each of the roughly 840 includes after the
    // first 1 MB (about 161 parts) would ask for a large block. Doubling needs only about three
    // such requests.
    dir.write(name, "// " + std::string(6500, 'c') + "\nv" + std::to_string(i) + ":i=" + std::to_string(i) + "\n");
    main += "include " + name + "\n";
  }
  dir.write("main.blk", main);
  LargeBlockCounter counter(default_allocator);
  IMemoryAllocator *saved = default_allocator;
  default_allocator = &counter;
  DataBlock b;
  bool ok = b.load(dir.file("main.blk").c_str());
  // The real allocator is put back before the ASSERT, which would otherwise return with the
  // counter still installed.
  default_allocator = saved;
  ASSERT_TRUE(ok);
  EXPECT_EQ(b.paramCount(), 1000);
  EXPECT_EQ(b.getInt("v999", 0), 999);
  EXPECT_LT(counter.large, 20) << "requests for blocks of 1 MB or more";
}

TEST(BlkTextIncludeDeathTest, IncludeLoopsEndWithAnError)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string dir = test_data_dir();
  struct
  {
    std::string file, message;
  } cases[] = {{dir + "/self.blk", "BLK error '" + dir + "/self.blk',2: recursive include of '" + dir + "/self.blk'"},
    {dir + "/loop1.blk", "BLK error '" + dir + "/loop2.blk',2: recursive include of '" + dir + "/loop1.blk'"},
    {dir + "/sub/dd.blk", "BLK error '" + dir + "/sub/dd.blk',2: recursive include of '" + dir + "/sub/../sub/dd.blk'"},
    {dir + "/missing_inc.blk", "BLK error '" + dir + "/missing_inc.blk',2: can't open include file"}};
  for (auto &c : cases)
    EXPECT_EXIT(
      {
        install_report_hook();
        DataBlock b;
        b.load(c.file.c_str());
      },
      ExitedWithCode(1), fatal_report_is(c.message))
      << c.file;
}

TEST(BlkTextWriter, ParamsThenIndentLineThenBlocksSeparatedByEmptyLines)
{
  DataBlock b;
  b.addInt("a", 1);
  b.addStr("b c", "x\ty");
  DataBlock *s1 = b.addNewBlock("s1");
  s1->addReal("p", 1.5f);
  s1->addNewBlock("deep")->addBool("q", false);
  b.addNewBlock("s2");
  // Lines end in CR LF and each level indents by two spaces. Parameters come first, then one
  // indented empty line, then the sub-blocks separated by empty lines. A name with a blank is
  // quoted, and the tab in the value is written as ~t.
  EXPECT_EQ(blk_text(b), "a:i=1\r\n"
                         "\"b c\":t=\"x~ty\"\r\n"
                         "\r\n"
                         "s1{\r\n"
                         "  p:r=1.5\r\n"
                         "  \r\n"
                         "  deep{\r\n"
                         "    q:b=no\r\n"
                         "  }\r\n"
                         "}\r\n"
                         "\r\n"
                         "s2{\r\n"
                         "}\r\n");
}

TEST(BlkTextWriter, EveryTypeHasItsForm)
{
  DataBlock b;
  TMatrix tm;
  tm.identity();
  tm.m[3][0] = 0.5f;
  b.addStr("s", "q\"~\r\n'");
  b.addInt("i", -3);
  b.addReal("r", 0.1f);
  b.addPoint2("p2", Point2(1, 2.5f));
  b.addPoint3("p3", Point3(1, 2, 3));
  b.addPoint4("p4", Point4(1, 2, 3, 1e10f));
  b.addIPoint2("ip2", IPoint2(1, -2));
  b.addIPoint3("ip3", IPoint3(1, 2, 3));
  b.addBool("b", true);
  b.addZ3dcolor("c", Z3DCOLOR(1, 2, 3, 4));
  b.addTm("m", tm);
  // A parameter added without a name is written with the empty quoted name "".
  b.addInt(nullptr, 5);
  // Strings are always written in double quotes, with " as ~", ~ as ~~ and line breaks as ~r and
  // ~n, while the apostrophe is written as is. Reals use the shortest form, such as 0.1 and 1e+10,
  // and vector components are separated by ", ".
  EXPECT_EQ(blk_text(b), "s:t=\"q~\"~~~r~n'\"\r\n"
                         "i:i=-3\r\n"
                         "r:r=0.1\r\n"
                         "p2:p2=1, 2.5\r\n"
                         "p3:p3=1, 2, 3\r\n"
                         "p4:p4=1, 2, 3, 1e+10\r\n"
                         "ip2:ip2=1, -2\r\n"
                         "ip3:ip3=1, 2, 3\r\n"
                         "b:b=yes\r\n"
                         "c:c=1, 2, 3, 4\r\n"
                         "m:m=[[1, 0, 0] [0, 1, 0] [0, 0, 1] [0.5, 0, 0]]\r\n"
                         "\"\":i=5\r\n");
}

TEST(BlkTextWriter, ApostropheStringAndQuotedNameReadBackUnchanged)
{
  DataBlock b;
  parse(b, "\"odd name\":t='say ~'hi~''\nblock{ \"a b\"{ v:t=\"~~\" } }");
  std::string text = blk_text(b);
  // An apostrophe-quoted value is written back in double quotes, with the ~' escape turned into a
  // plain apostrophe.
  EXPECT_NE(text.find("\"odd name\":t=\"say 'hi'\""), std::string::npos) << text;
  DataBlock again;
  parse(again, text);
  EXPECT_STREQ(again.getStr("odd name", nullptr), "say 'hi'");
  EXPECT_STREQ(again.getBlockByName("block")->getBlockByName("a b")->getStr("v", nullptr), "~");
  // Writing the reparsed tree gives the same text, so the round trip is stable.
  EXPECT_EQ(blk_text(again), text);
}

TEST(BlkTextWriter, SaveToTextFileWritesTheSameText)
{
  TempDir dir;
  DataBlock b;
  b.addInt("v", 1);
  b.addNewBlock("x")->addStr("s", "t");
  ASSERT_TRUE(b.saveToTextFile(dir.file("out.blk").c_str()));
  FILE *f = fopen(dir.file("out.blk").c_str(), "rb");
  // 256 bytes hold this small tree's text, so one read gets it all.
  char buf[256];
  size_t n = fread(buf, 1, sizeof(buf), f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), blk_text(b));
  // A folder that does not exist makes the save return false.
  EXPECT_FALSE(b.saveToTextFile(dir.file("no/such/folder/out.blk").c_str()));
}

// Every name the tree can hold comes back from the writer's text, as a block's, a parameter's
// and a sub-block parameter's name; the text itself is written again unchanged.
TEST(BlkTextWriter, EveryNameReadsBackFromTheWritersText)
{
  const char *const names[] = {"", " ", "two words", " lead", "tab\there", "line\nend", "cr\rx", "\"dq\"", "it's",
    "{", "}", "a{b}", "a:b", "a=b", ";", "//c", "/*c*/", "~", "~t", "na\xC3\xAFve", "\xE6\x97\xA5\xE6\x9C\xAC",
    "\xFF\x80", "include", "9-lives_x", "\x1A", "\x01"};
  // With SYNTAX off, a name that does not round-trip fails the load and reaches the ASSERT below
  // instead of ending the process.
  BlkReportsOff quiet(BlkReportsOff::SYNTAX);
  for (const char *name : names)
  {
    SCOPED_TRACE(::testing::PrintToString(std::string(name)));
    DataBlock b;
    // The same name is used for a parameter and a block at the top level, and for a string, a
    // block and a bool one level down.
    b.addInt(name, 7);
    DataBlock *sub = b.addNewBlock(name);
    sub->addStr(name, name);
    sub->addNewBlock(name)->addBool(name, true);
    std::string text = blk_text(b);
    DataBlock again;
    ASSERT_TRUE(load_text(again, text)) << text;
    ASSERT_EQ(again.paramCount(), 1);
    EXPECT_STREQ(again.getParamName(0), name);
    EXPECT_EQ(again.getInt(0), 7);
    ASSERT_EQ(again.blockCount(), 1);
    const DataBlock &s = *again.getBlock(0);
    EXPECT_STREQ(s.getBlockName(), name);
    ASSERT_EQ(s.paramCount(), 1);
    EXPECT_STREQ(s.getParamName(0), name);
    EXPECT_STREQ(s.getStr(0), name);
    ASSERT_EQ(s.blockCount(), 1);
    EXPECT_STREQ(s.getBlock(0)->getBlockName(), name);
    EXPECT_STREQ(s.getBlock(0)->getParamName(0), name);
    EXPECT_EQ(blk_text(again), text);
  }
}
