/*
 * Exercises the DataBlock tree itself: typed parameters read by name and by position, type
 * conflicts, duplicate names, and adding, finding and removing sub-blocks. It also covers the
 * per-thread empty block from getBlockByNameEx, copying with setFrom and the copying addNewBlock,
 * reset and clearData. Further tests check the limits on nesting depth and on block name ids. All
 * blocks of one tree reference a single NameMap, so a name's id holds across the tree. Helpers
 * build matrices, deep chains and trees with hundreds of thousands of names, whose round trips
 * through text and binary must change nothing.
 */
#include "blkTestUtil.h"
#include <gtest/gtest.h>
#include <functional>
#include <thread>

using ::testing::ExitedWithCode;

namespace
{
// Fills all twelve cells with distinct values, base + 3*row + column, so make_tm(1) holds 1 to 12.
TMatrix make_tm(float base)
{
  TMatrix tm;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      tm.m[r][c] = base + r * 3 + c;
  return tm;
}

// Compares raw bytes, so equal means bit for bit.
bool same_tm(const TMatrix &a, const TMatrix &b) { return memcmp(&a, &b, sizeof(a)) == 0; }
} // namespace

TEST(BlkModel, NewRootIsEmptyValidAndUnnamed)
{
  DataBlock b;
  EXPECT_TRUE(b.isValid());
  EXPECT_TRUE(b.isRootBlock());
  EXPECT_EQ(b.getBlockName(), nullptr);
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_EQ(b.blockCount(), 0);
  EXPECT_STREQ(b.resolveFilename(), "unknown");
  // The new root is the only reference to its map.
  EXPECT_EQ(b.getNameMap()->getRefCount(), 1);
}

TEST(BlkModel, EveryTypeReadsBackByNameAndByPosition)
{
  DataBlock b;
  TMatrix tm = make_tm(1);
  // add returns the new parameter's index, counted from 0 in the order of adding.
  EXPECT_EQ(b.addStr("s", "text"), 0);
  EXPECT_EQ(b.addInt("i", -7), 1);
  b.addReal("r", 2.5f);
  b.addPoint2("p2", Point2(1, 2));
  b.addPoint3("p3", Point3(1, 2, 3));
  b.addPoint4("p4", Point4(1, 2, 3, 4));
  b.addIPoint2("ip2", IPoint2(-1, 2));
  b.addIPoint3("ip3", IPoint3(-1, 2, -3));
  b.addBool("b", true);
  b.addZ3dcolor("c", Z3DCOLOR(10, 20, 30, 40));
  b.addTm("m", tm);
  ASSERT_EQ(b.paramCount(), 11);
  EXPECT_STREQ(b.getStr("s", "def"), "text");
  EXPECT_EQ(b.getInt("i", 0), -7);
  EXPECT_EQ(b.getReal("r", 0), 2.5f);
  EXPECT_EQ(b.getPoint2("p2", Point2(0, 0)), Point2(1, 2));
  EXPECT_EQ(b.getPoint4("p4", Point4(0, 0, 0, 0)), Point4(1, 2, 3, 4));
  EXPECT_EQ(b.getIPoint2("ip2", IPoint2(0, 0)), IPoint2(-1, 2));
  EXPECT_EQ(b.getIPoint3("ip3", IPoint3(0, 0, 0)), IPoint3(-1, 2, -3));
  EXPECT_TRUE(b.getBool("b", false));
  // The four arguments 10, 20, 30, 40 come back packed as 0x0A, 0x14, 0x1E in the lower bytes and
  // 0x28 in the top byte.
  EXPECT_EQ(b.getZ3dcolor("c", Z3DCOLOR(0u)).u, 0x280A141Eu);
  EXPECT_TRUE(same_tm(b.getTm("m", TMatrix()), tm));
  // p3 was the fifth parameter added, so its index is 4; likewise c is index 9 and m index 10.
  Point3 p3 = b.getPoint3(4);
  EXPECT_EQ(p3.z, 3.f);
  EXPECT_EQ(b.getParamType(9), DataBlock::TYPE_Z3DCOLOR);
  EXPECT_STREQ(b.getParamName(10), "m");
}

TEST(BlkModel, PositionalGettersAnswerZeroValuesForBadIndexOrType)
{
  DataBlock b;
  b.addInt("i", 5);
  // The only parameter is an int, so a getter of another type, or any index past it or below 0,
  // answers a zero value.
  EXPECT_EQ(b.getStr(0), nullptr);
  EXPECT_EQ(b.getInt(1), 0);
  EXPECT_EQ(b.getInt(-1), 0);
  EXPECT_FALSE(b.getBool(0));
  EXPECT_EQ(b.getReal(0), 0.f);
  EXPECT_EQ(b.getIPoint3(0), IPoint3(0, 0, 0));
  TMatrix id;
  id.identity();
  // getTm of a bad index answers the identity matrix rather than all zeros.
  EXPECT_TRUE(same_tm(b.getTm(0), id));
  EXPECT_EQ(b.getParamType(3), DataBlock::TYPE_NONE);
  EXPECT_EQ(b.getParamNameId(3), -1);
  EXPECT_EQ(b.getParamName(3), nullptr);
  EXPECT_EQ(b.getBlock(0), nullptr);
}

TEST(BlkModel, GetterLooksOnlyAtTheFirstParameterOfTheName)
{
  // QuietSwitches keeps the conflicts below from ending the test, while the death test further
  // down sees the same conflict reported fatally.
  QuietSwitches quiet;
  DataBlock b;
  b.addStr("x", "s");
  EXPECT_EQ(b.addInt("x", 3), -1); // a second "x" of another type is refused
  // The int read finds the string x first and answers the default 5.
  EXPECT_EQ(b.getInt("x", 5), 5);
  EXPECT_EQ(b.getInt("missing", 9), 9);
  EXPECT_STREQ(b.getStr("x", nullptr), "s");
  // A second parameter of the same type is accepted, but getStr still reads the first one.
  b.addStr("x", "second");
  EXPECT_STREQ(b.getStr("x", nullptr), "s");
}

TEST(BlkModel, SetterOfAnotherTypeReportsConflictAndKeepsValue)
{
  QuietSwitches quiet;
  DataBlock b;
  b.addReal("x", 1.5f);
  // setInt on a real returns -1 and leaves both the value and the count as they were.
  EXPECT_EQ(b.setInt("x", 1), -1);
  EXPECT_EQ(b.getReal("x", 0), 1.5f);
  EXPECT_EQ(b.paramCount(), 1);
  EXPECT_EQ(b.addReal("y", 1), 1);
  EXPECT_EQ(b.addInt("y", 1), -1);
  EXPECT_EQ(b.paramCount(), 2);
}

TEST(BlkModelDeathTest, TypeConflictReportNamesTypeAndFile)
{
  // The threadsafe style runs the statement in a fresh process, so the report hook is installed
  // inside it. The conflict must end that process with code 1, and the report names <unknown>
  // because no file was loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      install_report_hook();
      DataBlock b;
      b.addReal("x", 1.5f);
      b.setInt("x", 1);
    },
    ExitedWithCode(1), fatal_report_is("BLK param 'x' already exists with type: TYPE_REAL in file <unknown>"));
}

TEST(BlkModel, SetterReplacesFirstOrAppends)
{
  DataBlock b;
  // set returns the index it wrote: an existing name keeps its index, and a new name is appended
  // at the end.
  EXPECT_EQ(b.setStr("name", "a"), 0);
  EXPECT_EQ(b.setInt("n", 1), 1);
  EXPECT_EQ(b.setStr("name", "b"), 0);
  EXPECT_EQ(b.setInt("n", 2), 1);
  EXPECT_STREQ(b.getStr("name", nullptr), "b");
  EXPECT_EQ(b.getInt("n", 0), 2);
  EXPECT_EQ(b.paramCount(), 2);
  EXPECT_EQ(b.setTm("m", make_tm(0)), 2);
  EXPECT_EQ(b.setPoint3("p", Point3(1, 2, 3)), 3);
}

TEST(BlkModel, SetterOfANewNameNeverWritesAnUnnamedParameter)
{
  DataBlock b;
  // The null name makes this parameter unnamed. setInt with a new name appends rather than reusing
  // it, while setInt with null finds it and overwrites it at index 0.
  b.addInt(nullptr, 1);
  EXPECT_EQ(b.setInt("fresh", 2), 1);
  EXPECT_EQ(b.getInt(0), 1);
  EXPECT_EQ(b.getInt("fresh", 0), 2);
  EXPECT_EQ(b.setInt(nullptr, 3), 0); // a null name still means the unnamed one
  EXPECT_EQ(b.getInt(0), 3);
}

TEST(BlkModel, DuplicateNamesAreKeptAndRemovedTogether)
{
  DataBlock b;
  b.addInt("x", 1);
  b.addInt("y", 9);
  b.addInt("x", 2);
  EXPECT_EQ(b.paramCount(), 3);
  EXPECT_EQ(b.getInt("x", 0), 1);
  EXPECT_EQ(b.findParam("x"), 0);
  // removeParam drops every x, here both of them, and answers false once none is left.
  EXPECT_TRUE(b.removeParam("x"));
  EXPECT_EQ(b.paramCount(), 1);
  EXPECT_FALSE(b.paramExists("x"));
  EXPECT_FALSE(b.removeParam("x"));
  EXPECT_FALSE(b.removeParam("never"));
  EXPECT_EQ(b.getInt("y", 0), 9);
}

TEST(BlkModel, RemovedStringsAreFreedAndNamesStayInTheMap)
{
  DataBlock b;
  b.addStr("s", "one");
  b.addStr("s", "two");
  b.setStr("s", "three");
  int names = b.getNameMap()->nameCount();
  EXPECT_TRUE(b.removeParam("s"));
  EXPECT_EQ(b.getNameMap()->nameCount(), names);
  // Removing parameters does not shrink the map, so s keeps its id 0.
  EXPECT_EQ(b.getNameId("s"), 0);
}

TEST(BlkModel, UnknownNameFindsTheFirstUnnamedBlock)
{
  DataBlock b;
  b.addNewBlock("named");
  // With no unnamed block, an unknown name finds nothing. Once an unnamed block exists, an unknown
  // name and a null name both find it.
  EXPECT_EQ(b.getBlockByName("never-seen"), nullptr);
  DataBlock *unnamed = b.addNewBlock(nullptr);
  EXPECT_EQ(b.getBlockByName("never-seen"), unnamed);
  EXPECT_EQ(b.getBlockByName(nullptr), unnamed);
  EXPECT_EQ(unnamed->getBlockName(), nullptr);
}

TEST(BlkModel, AddBlockReusesTheFirstOfTheNameButNeverAnUnnamedOne)
{
  DataBlock b;
  DataBlock *unnamed = b.addNewBlock(nullptr);
  DataBlock *a = b.addBlock("a");
  EXPECT_NE(a, unnamed);
  // addBlock returns the first existing block of that name and creates one only when none exists,
  // while addNewBlock always appends.
  EXPECT_EQ(b.addBlock("a"), a);
  EXPECT_NE(b.addNewBlock("a"), a);
  EXPECT_EQ(b.blockCount(), 3);
  EXPECT_EQ(b.getBlockByName("a"), a);
  EXPECT_FALSE(a->isRootBlock());
  EXPECT_EQ(a->getNameMap(), b.getNameMap());
  // The root and its three children each hold a reference to the one map, which makes 4.
  EXPECT_EQ(b.getNameMap()->getRefCount(), 4);
}

TEST(BlkModel, RemoveBlockRemovesEveryBlockOfTheNameKeepingOrder)
{
  DataBlock b;
  for (const char *n : {"k", "a", "k", "b", "c"})
    b.addNewBlock(n);
  // Both k blocks go, and the rest keep their order a, b, c.
  EXPECT_TRUE(b.removeBlock("k"));
  ASSERT_EQ(b.blockCount(), 3);
  EXPECT_STREQ(b.getBlock(0)->getBlockName(), "a");
  EXPECT_STREQ(b.getBlock(1)->getBlockName(), "b");
  EXPECT_STREQ(b.getBlock(2)->getBlockName(), "c");
  EXPECT_FALSE(b.removeBlock("k"));
  EXPECT_FALSE(b.removeBlock("zzz"));
  // Index 1 is b. Afterwards only two blocks remain, so index 2 is out of range and answers false.
  EXPECT_TRUE(b.removeBlockById(1));
  EXPECT_FALSE(b.removeBlockById(2));
  EXPECT_STREQ(b.getBlock(1)->getBlockName(), "c");
}

TEST(BlkModel, ExBlockIsEmptyAndForgetsWhatWasAddedAtTheNextCall)
{
  DataBlock b;
  DataBlock *real = b.addNewBlock("real");
  EXPECT_EQ(b.getBlockByNameEx("real"), real);
  // For a name with no block, getBlockByNameEx answers a non-null empty block.
  DataBlock *e = b.getBlockByNameEx("missing");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->paramCount(), 0);
  e->addInt("v", 4);
  e->addNewBlock("sub");
  EXPECT_EQ(e->getInt("v", 0), 4);
  // The next call empties that block again, dropping what was added through the earlier pointer.
  DataBlock *again = b.getBlockByNameEx("missing");
  EXPECT_EQ(again->paramCount(), 0);
  EXPECT_EQ(again->blockCount(), 0);
  EXPECT_EQ(again->getInt("v", 11), 11);
}

TEST(BlkModel, ExBlockOfAnotherThreadIsNotTheCallersOwn)
{
  DataBlock b;
  DataBlock *mine = b.getBlockByNameEx("none");
  mine->addInt("v", 1);
  DataBlock *theirs = nullptr;
  int seen = -1;
  // The thread makes 1000 calls, each emptying its own block, and then counts parameters after one
  // more call.
  std::thread t([&] {
    DataBlock local;
    for (int i = 0; i < 1000; i++)
      local.getBlockByNameEx("x")->addInt("v", i);
    theirs = local.getBlockByNameEx("x");
    seen = theirs->paramCount();
  });
  t.join();
  // The other thread's block is a different object, and its resets leave this thread's parameter
  // in place.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(mine->getInt("v", 0), 1); // untouched by the other thread's resets
}

TEST(BlkModel, SetFromCopiesNamesBetweenDifferentMapsAndKeepsOwnName)
{
  DataBlock src;
  src.addInt("zeta", 1);
  DataBlock *s1 = src.addNewBlock("child");
  s1->addStr("text", "hello");
  s1->addNewBlock("grand")->addPoint3("pos", Point3(1, 2, 3));
  src.addNewBlock(nullptr)->addBool("flag", true);

  DataBlock dst;
  dst.addInt("old", 5);
  DataBlock *target = dst.addNewBlock("target");
  target->addInt("gone", 1);
  // setFrom replaces target's parameters and blocks with copies of src's but keeps the name
  // target. src and dst are separate roots with separate maps, so every name is entered into dst's
  // map.
  target->setFrom(&src);
  EXPECT_STREQ(target->getBlockName(), "target");
  EXPECT_EQ(target->paramCount(), 1);
  EXPECT_EQ(target->getInt("zeta", 0), 1);
  EXPECT_FALSE(target->paramExists("gone"));
  ASSERT_EQ(target->blockCount(), 2);
  EXPECT_STREQ(target->getBlockByName("child")->getStr("text", ""), "hello");
  EXPECT_EQ(target->getBlockByName("child")->getBlockByName("grand")->getPoint3("pos", Point3(0, 0, 0)).y, 2.f);
  // The unnamed child of src stays unnamed in the copy.
  EXPECT_EQ(target->getBlock(1)->getBlockName(), nullptr);
  EXPECT_TRUE(target->getBlock(1)->getBool("flag", false));
  // The rest of dst is untouched.
  EXPECT_EQ(dst.getInt("old", 0), 5);
}

TEST(BlkModel, SetFromOwnDescendantCopiesBeforeClearing)
{
  DataBlock b;
  DataBlock *c = b.addNewBlock("c");
  c->addInt("v", 3);
  c->addNewBlock("d")->addStr("s", "deep");
  // c lives inside b, so clearing b first would destroy the source. The result shows the data was
  // copied before b was cleared.
  b.setFrom(c);
  EXPECT_EQ(b.getInt("v", 0), 3);
  ASSERT_EQ(b.blockCount(), 1);
  EXPECT_STREQ(b.getBlock(0)->getBlockName(), "d");
  EXPECT_STREQ(b.getBlock(0)->getStr("s", ""), "deep");
}

TEST(BlkModel, CopyOfUnnamedRootWithNullNameIsUnnamed)
{
  DataBlock src;
  src.addInt("a", 1);
  src.addNewBlock("inner")->addInt("b", 2);
  DataBlock dst;
  // With a null name the copy takes the source's name, and src is an unnamed root, so the copy has
  // none.
  DataBlock *copy = dst.addNewBlock(&src, nullptr);
  EXPECT_EQ(copy->getBlockName(), nullptr);
  EXPECT_EQ(copy->getInt("a", 0), 1);
  EXPECT_EQ(copy->getBlockByName("inner")->getInt("b", 0), 2);
  // A named source keeps its name when the given name is null, and a given name replaces it.
  EXPECT_STREQ(dst.addNewBlock(src.getBlock(0), nullptr)->getBlockName(), "inner");
  EXPECT_STREQ(dst.addNewBlock(src.getBlock(0), "renamed")->getBlockName(), "renamed");
  // A null source answers null.
  EXPECT_EQ(dst.addNewBlock(nullptr, "x"), nullptr);
}

TEST(BlkModel, CopyOfABlockIntoItselfEnds)
{
  DataBlock b;
  DataBlock *a = b.addNewBlock("a");
  a->addInt("v", 1);
  a->addNewBlock("x");
  // The copy is taken from a before the new block is appended, so it holds only x and not itself;
  // a ends with x and copy.
  DataBlock *copy = a->addNewBlock(a, "copy");
  EXPECT_EQ(copy->getInt("v", 0), 1);
  EXPECT_EQ(copy->blockCount(), 1);
  EXPECT_EQ(a->blockCount(), 2);
}

TEST(BlkModel, ResetGivesRootAFreshMapAndClearKeepsName)
{
  DataBlock b;
  b.addInt("a", 1);
  DataBlock *c = b.addNewBlock("c");
  c->addInt("v", 1);
  // clearData empties the block but keeps its name.
  c->clearData();
  EXPECT_STREQ(c->getBlockName(), "c");
  EXPECT_EQ(c->paramCount(), 0);
  NameMap *old = b.getNameMap();
  b.setBlockName("root");
  // reset on the root drops its name and blocks and gives it a new, empty map.
  b.reset();
  EXPECT_NE(b.getNameMap(), old);
  EXPECT_EQ(b.getNameMap()->nameCount(), 0);
  EXPECT_EQ(b.getBlockName(), nullptr);
  EXPECT_EQ(b.blockCount(), 0);
}

TEST(BlkModel, ResetOfASubBlockKeepsTheTreesMap)
{
  DataBlock b;
  DataBlock *c = b.addNewBlock("c");
  c->addInt("v", 1);
  // reset on a child keeps the shared map, so names added afterwards still go into the tree's map
  // and the saved binary reads back.
  c->reset();
  EXPECT_EQ(c->getNameMap(), b.getNameMap());
  c->addInt("w", 2);
  DataBlock copy;
  MemSaveCB out;
  b.save(out);
  MemLoad in(out.str());
  ASSERT_TRUE(copy.loadFromStream(in.cb, "x"));
  EXPECT_EQ(copy.getBlock(0)->getInt("w", 0), 2);
}

TEST(BlkModel, SetParamsFromSkipsNothingButTypeNoneAndReplacesAll)
{
  DataBlock src, dst;
  src.addStr("a", "1");
  // The unnamed parameter is copied too and keeps name id -1.
  src.addInt(nullptr, 2);
  dst.addReal("old", 1);
  dst.setParamsFrom(&src);
  ASSERT_EQ(dst.paramCount(), 2);
  EXPECT_STREQ(dst.getStr("a", ""), "1");
  EXPECT_EQ(dst.getParamNameId(1), -1);
  // A null source and the block itself both leave the parameters as they were.
  dst.setParamsFrom(nullptr);
  EXPECT_EQ(dst.paramCount(), 2);
  dst.setParamsFrom(&dst);
  EXPECT_EQ(dst.paramCount(), 2);
}

TEST(BlkModel, TypeTextsForMessages)
{
  EXPECT_STREQ(DataBlock::typeName(0), "TYPE_NONE");
  EXPECT_STREQ(DataBlock::typeName(10), "TYPE_Z3DCOLOR");
  EXPECT_STREQ(DataBlock::typeName(11), "TYPE_MATRIX");
  // Numbers outside the known range, above or below, answer "unknown".
  EXPECT_STREQ(DataBlock::typeName(12), "unknown");
  EXPECT_STREQ(DataBlock::typeName(-1), "unknown");
}

namespace
{
// A chain of n blocks below b; answers the deepest.
DataBlock *chain(DataBlock *b, int n)
{
  // Stops early when addNewBlock answers null, so the result is null if the limit cut the chain.
  for (int i = 0; i < n && b; i++)
    b = b->addNewBlock("d");
  return b;
}

// Matches a part of any captured line rather than a whole line.
bool logged(const LogCapture &log, const char *part)
{
  for (const std::string &l : log.lines())
    if (l.find(part) != std::string::npos)
      return true;
  return false;
}
} // namespace

// Every way of building a tree stops at the loaders' depth, with a logged error.
TEST(BlkModel, NoWayOfBuildingATreeGoesPastTheDepthLimit)
{
  LogCapture log;
  DataBlock root;
  // root is at depth 0, so the deepest of MAX_LOAD_DEPTH chained blocks sits at the limit and can
  // take no child.
  DataBlock *deepest = chain(&root, DataBlock::MAX_LOAD_DEPTH);
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->addNewBlock("x"), nullptr);
  EXPECT_EQ(deepest->addBlock("x"), nullptr);
  EXPECT_EQ(deepest->blockCount(), 0);
  EXPECT_TRUE(logged(log, "blocks nest at most 256 deep"));

  DataBlock small;
  chain(&small, 2)->addInt("leaf", 1);
  DataBlock *at254 = &root;
  // MAX_LOAD_DEPTH - 2 steps down from root reach the block at depth 254.
  for (int i = 0; i < DataBlock::MAX_LOAD_DEPTH - 2; i++)
    at254 = at254->getBlock(0);
  log.lines().clear();
  // small is two blocks deep below its root, so a copy placed at depth 255 would put its lowest
  // block at 257.
  EXPECT_EQ(at254->addNewBlock(&small, "copy"), nullptr) << "the copy would reach depth 257";
  EXPECT_TRUE(logged(log, "copy of block"));
  int before = at254->blockCount();
  // setFrom on the block at depth 255 would put small's chain at 256 and 257, so it is refused and
  // the block keeps its one child.
  at254->getBlock(0)->setFrom(&small);
  EXPECT_EQ(at254->getBlock(0)->blockCount(), 1) << "setFrom leaves the block unchanged";
  EXPECT_EQ(at254->blockCount(), before);

  // The same copy directly under root fits easily.
  DataBlock *ok = root.addNewBlock(&small, "copy");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->getBlock(0)->getBlock(0)->getInt("leaf", 0), 1);

  DataBlock copy;
  // Copying the whole root into another root keeps every level, since the copy also starts at
  // depth 0.
  copy.setFrom(&root);
  DataBlock *w = &copy;
  int depth = 0;
  while (w->blockCount())
    w = w->getBlock(0), depth++;
  EXPECT_EQ(depth, DataBlock::MAX_LOAD_DEPTH) << "a whole tree at the limit copies";
}

// The saved text of a tree at the limit loads again, and its indentation stays bounded.
TEST(BlkModel, TreeAtTheDepthLimitSavesAndLoads)
{
  DataBlock root;
  chain(&root, DataBlock::MAX_LOAD_DEPTH)->addInt("v", 7);
  MemSaveCB out;
  // A chain at the limit must save in under 300000 bytes, which bounds the indentation per line.
  root.saveText(out);
  EXPECT_LT(out.bytes.size(), 300000u);
  DataBlock back;
  ASSERT_TRUE(back.loadFromText(out.bytes.data(), (int)out.bytes.size()));
  DataBlock *w = &back;
  while (w->blockCount())
    w = w->getBlock(0);
  EXPECT_EQ(w->getInt("v", 0), 7);

  MemSaveCB far;
  // Saving from a starting depth of 1<<20 must still stay small, since the indentation is capped.
  root.getBlock(0)->saveText(far, 1 << 20);
  EXPECT_LT(far.bytes.size(), 600000u) << "a huge starting depth is capped";
}

namespace
{
// Adds parameters named p0, p1, ... until the tree's map holds count names, a thousand to an
// unnamed sub-block of b (adders look for the first of a name: one long block is quadratic).
void fill_names(DataBlock &b, int count)
{
  // The loop tests the map's size, not i, so a name already in the map adds a parameter without
  // counting. The new unnamed group made every 1000 parameters needs no name id.
  DataBlock *group = nullptr;
  for (int i = 0; b.getNameMap()->nameCount() < count; i++)
  {
    if (i % 1000 == 0)
      group = b.addNewBlock(nullptr);
    group->addInt(("p" + std::to_string(i)).c_str(), i);
  }
}

// 400 blocks g0 ... g399 of 1000 parameters each, p0 ... p399999 (one with a nested block):
// the block names were added first, so each has a 16-bit id.
void build_wide_tree(DataBlock &root)
{
  const int groups = 400, per_group = 1000;
  // g0 to g399 and inner enter the map before any parameter name, so they get the lowest ids.
  for (int g = 0; g < groups; g++)
    root.addNewBlock(("g" + std::to_string(g)).c_str());
  root.getBlock(groups - 1)->addNewBlock("inner")->addStr("where", "last");
  for (int g = 0; g < groups; g++)
    for (int j = 0; j < per_group; j++)
    {
      int i = g * per_group + j;
      // Each addInt must return j, its index in a group that so far holds only parameters. A
      // failing ASSERT here leaves only this helper, so the caller checks HasFatalFailure.
      ASSERT_EQ(root.getBlock(g)->addInt(("p" + std::to_string(i)).c_str(), i), j);
    }
  root.addInt("top", 1);
}

void expect_wide_tree(const DataBlock &b, const char *how)
{
  SCOPED_TRACE(how);
  ASSERT_EQ(b.blockCount(), 400);
  EXPECT_GE(b.getNameMap()->nameCount(), 400000);
  EXPECT_EQ(b.getInt("top", 0), 1);
  // The sample straddles the 16-bit boundary at 65535, and i / 1000 picks the group: 65536 lies in
  // g65.
  for (int i : {0, 65534, 65535, 65536, 123456, 399999})
  {
    const DataBlock *g = b.getBlockByName(("g" + std::to_string(i / 1000)).c_str());
    ASSERT_NE(g, nullptr) << i;
    EXPECT_EQ(g->getInt(("p" + std::to_string(i)).c_str(), -1), i);
  }
  const DataBlock *inner = b.getBlockByName("g399")->getBlockByName("inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_STREQ(inner->getStr("where", ""), "last");
}
} // namespace

// Block names take 16-bit ids (0xFFFF is no name); a block whose name would need id 65535 or
// more is refused, and the name does not enter the map. Parameter names take 32-bit ids.
TEST(BlkModel, BlockNamesStopAtSixteenBitIdsWithoutEnteringTheMap)
{
  LogCapture log;
  DataBlock root, src;
  src.addInt("v", 1);
  // Names p0 to p65533 fill ids 0 to 65533, so lastName gets id 65534, the highest a block name
  // may take, and the map then holds 65535 names.
  fill_names(root, DataBlock::MAX_BLOCK_NAME_ID);
  DataBlock *last = root.addNewBlock("lastName");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(root.getNameId("lastName"), DataBlock::MAX_BLOCK_NAME_ID);
  const int count = root.getNameMap()->nameCount();
  ASSERT_EQ(count, 65535);

  // Each case tries to bring in the new name tooMany, which would need id 65535, and the loop
  // checks that neither the blocks nor the map changed.
  struct Case
  {
    const char *what;
    std::function<bool()> refused;
  } cases[] = {
    {"addNewBlock", [&] { return root.addNewBlock("tooMany") == nullptr; }},
    {"addBlock", [&] { return root.addBlock("tooMany") == nullptr; }},
    {"copying addNewBlock", [&] { return root.addNewBlock(&src, "tooMany") == nullptr; }},
    {"setBlockName", [&] {
       // Renaming is refused as well, leaving the old name.
       last->setBlockName("tooMany");
       return strcmp(last->getBlockName(), "lastName") == 0;
     }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    LogCapture::lines().clear();
    int blocks = root.blockCount();
    EXPECT_TRUE(c.refused());
    EXPECT_EQ(root.blockCount(), blocks);
    EXPECT_EQ(root.getNameMap()->nameCount(), count) << "a refused name stays out of the map";
    EXPECT_EQ(root.getNameId("tooMany"), -1);
    EXPECT_TRUE(log.has("BLK block 'tooMany' refused: block names take 16-bit ids below 65535, and this name would "
                        "need id 65535 in <unknown>"));
  }
  EXPECT_NE(root.addNewBlock("p7"), nullptr) << "names already held name blocks";
  EXPECT_EQ(root.addNewBlock(nullptr)->getBlockName(), nullptr) << "unnamed blocks need no id";

  // Parameters go on past the 16-bit range, to 400,000 names and beyond.
  EXPECT_GE(root.addInt("tooMany", 5), 0);
  // As a parameter, tooMany takes id 65535, and from then on it cannot name a block.
  EXPECT_EQ(root.getNameId("tooMany"), 65535);
  EXPECT_EQ(root.addNewBlock("tooMany"), nullptr) << "a name past the range names parameters only";
  // fill_names restarts at p0, and p0 to p65533 are already in the map. From p65534 on, each name
  // gets its number plus 2, so p399000 has id 399002, and filling stops after p399997 with 400000
  // names.
  fill_names(root, 400000);
  EXPECT_GE(root.setReal("realAfter", 2.5f), 0);
  EXPECT_GE(root.addParam("textAfter", DataBlock::TYPE_STRING, "t", 1, nullptr), 0);
  // realAfter took id 400000, so textAfter gets 400001.
  EXPECT_EQ(root.getNameId("textAfter"), 400001);
  EXPECT_EQ(root.getInt("tooMany", 0), 5);
  EXPECT_GT(root.getNameId("p399000"), 399000);
  EXPECT_EQ(root.getReal("realAfter", 0), 2.5f);
}

// A tree whose 400,000 parameter names lie around 400 named blocks goes through text, binary
// and copies unchanged. In its text the block names come after more than 65535 other names,
// so the text load moves them to the front of the map.
TEST(BlkModel, FourHundredThousandParameterNamesRoundTrip)
{
  DataBlock root;
  build_wide_tree(root);
  // A failing ASSERT inside build_wide_tree only returns from that helper, so the test stops here.
  if (HasFatalFailure())
    return;
  expect_wide_tree(root, "built");
  std::string text = blk_text(root);

  DataBlock from_text;
  ASSERT_TRUE(load_text(from_text, text));
  expect_wide_tree(from_text, "text");
  // Saving the tree loaded from text gives the same text back.
  EXPECT_EQ(blk_text(from_text), text);
  // The text load puts block names ahead of parameter names in the map, so g399 gets a small id.
  EXPECT_LE(from_text.getNameId("g399"), 400) << "block names moved to the front";

  for (const DataBlock *src : {&root, &from_text})
  {
    // The built tree and the text-loaded one order their names differently, yet each must save a
    // binary that loads back to the same tree and text.
    DataBlock from_binary;
    MemLoad in(blk_binary(*src));
    ASSERT_TRUE(from_binary.loadFromStream(in.cb, "wide.bin"));
    expect_wide_tree(from_binary, "binary");
    EXPECT_EQ(blk_text(from_binary), text);
  }

  // Copies add parameters first: the block names are put into the map ahead of them.
  DataBlock copy;
  copy.setFrom(&from_text);
  expect_wide_tree(copy, "setFrom");
  DataBlock holder;
  DataBlock *sub = holder.addNewBlock(&from_text, "copy");
  ASSERT_NE(sub, nullptr);
  expect_wide_tree(*sub, "copying addNewBlock");
  EXPECT_EQ(blk_text(copy), text);
}

// Every block name of a text must fit the 16-bit ids: 65535 distinct ones load, one more is an
// error. A sub-block shares its tree's map, so its text cannot move names to the front.
TEST(BlkModelDeathTest, TextNeedingMoreBlockNamesThanSixteenBitIdsIsALoadError)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string blocks;
  // i runs up to MAX_BLOCK_NAME_ID inclusive, giving 65535 blocks b0 to b65534. They fit although
  // x:i=1 comes first, because the load moves block names ahead of x.
  for (int i = 0; i <= DataBlock::MAX_BLOCK_NAME_ID; i++)
    blocks += "b" + std::to_string(i) + "{}\n";
  DataBlock fits;
  ASSERT_TRUE(load_text(fits, "x:i=1\n" + blocks));
  EXPECT_EQ(fits.blockCount(), 65535);
  EXPECT_STREQ(fits.getBlock(65534)->getBlockName(), "b65534");

  std::string params;
  for (int i = 0; i < 70000; i++)
    params += "p" + std::to_string(i) + ":i=1\n";
  // One more distinct block name would need id 65535, and the load ends the process with this
  // report.
  EXPECT_DEATH(
    {
      DataBlock b;
      load_text(b, blocks + "oneMore{}\n", "many.blk");
    },
    "too many block names: block names take ids below 65535");
  // A sub-block's text loads into the tree's existing map after 70000 parameter names, so late
  // cannot be moved below 65535.
  EXPECT_DEATH(
    {
      DataBlock b;
      load_text(*b.addNewBlock("holder"), params + "late{}\n", "many.blk");
    },
    "too many block names: block names take ids below 65535");
}
