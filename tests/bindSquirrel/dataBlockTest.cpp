/*
 * Checks how script instances of DataBlock relate to the native blocks behind them. A block handed
 * out by native code is referred to, not owned, so collecting its instance leaves the block alive.
 * Once a block is destroyed, any instance that referred to it reports "Invalid Instance Type"
 * instead of using it. The block can be destroyed by native code on any thread, by a script
 * operation on it or a parent, or by a new block at the same address. native_blk is shared through
 * get_native_blk, so each test that sets it deletes it and resets it to null before ending.
 */
#include "sqTestUtil.h"
#include <thread>

TEST_F(SqTest, DataBlockScript) { runFixture("datablock.nut"); }

static DataBlock *native_blk = nullptr;
// Bound as the script function nativeBlk, so each call reads native_blk at that moment; once it is
// reset to null, scripts get null back.
static DataBlock *get_native_blk() { return native_blk; }

TEST_F(SqTest, ABlockFromNativeCodeIsReferredNotOwned)
{
  native_blk = new DataBlock;
  native_blk->setInt("n", 4);
  bind_root_native(get_native_blk, "nativeBlk");
  run("kept <- nativeBlk()\nkept.m = 2");
  EXPECT_EQ(native_blk->getInt("m", 0), 2);
  EXPECT_TRUE(b("kept == nativeBlk()"));
  // Dropping the last script reference and collecting must not free the native block, because the
  // instance only refers to it.
  run("kept = null\ncollectgarbage()");
  EXPECT_EQ(native_blk->getInt("n", 0), 4); // the instance did not free it
  delete native_blk;
  native_blk = nullptr;
  EXPECT_TRUE(b("nativeBlk() == null"));
}

TEST_F(SqTest, AnInstanceOfADestroyedBlockIsRefusedNotUsed)
{
  native_blk = new DataBlock;
  bind_root_native(get_native_blk, "nativeBlk");
  // subKept is a child of kept, so deleting the parent must invalidate the child's instance as
  // well.
  run("kept <- nativeBlk()\nsubKept <- kept.addBlock(\"s\")");
  delete native_blk;
  native_blk = nullptr;
  EXPECT_EQ(err("kept.paramCount()"), "Invalid Instance Type");
  EXPECT_EQ(err("subKept.addBlock(\"t\")"), "Invalid Instance Type");
  // A dead instance passed as an argument is reported as a bad argument, not as a bad this.
  EXPECT_EQ(err("DataBlock().setFrom(kept)"), "Incorrect function argument");
  EXPECT_SQ_FATAL(run("local x = kept.n"), "sqplus/SqPlus.h", 538,
    "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
}

TEST_F(SqTest, ScriptOperationsThatDestroyBlocksInvalidateTheirInstances)
{
  struct Case
  {
    const char *destroy;
  } cases[] = {{"b.removeBlock(\"s\")"}, {"b.removeBlockById(0)"}, {"b.clearData()"}, {"b.reset()"},
    {"b.setFrom(DataBlock())"}, {"b.loadFromText(\"x:i=1\", 5)"}, {"b = null"}};
  for (const Case &c : cases)
  {
    // Each case rebuilds b with child s and grandchild ss, so every destroying operation starts
    // from the same tree and must invalidate both descendants, including when b = null lets the
    // root be collected.
    run("b <- DataBlock()\ns <- b.addBlock(\"s\")\nss <- s.addBlock(\"deeper\")");
    run(c.destroy);
    EXPECT_EQ(err("s.paramCount()"), "Invalid Instance Type") << c.destroy;
    EXPECT_EQ(err("ss.blockCount()"), "Invalid Instance Type") << c.destroy;
  }
  // a block that is still alive keeps its instance working
  run("b <- DataBlock()\ns <- b.addBlock(\"s\")\nb.addBlock(\"t\")\nb.removeBlock(\"t\")");
  // Removing a sibling leaves s valid, so paramCount works and returns 0.
  EXPECT_EQ(i("s.paramCount()"), 0);
}

TEST_F(SqTest, ABlockDestroyedOnAnotherThreadIsForgottenToo)
{
  native_blk = new DataBlock;
  bind_root_native(get_native_blk, "nativeBlk");
  run("kept <- nativeBlk()");
  // The block is deleted on another thread and joined, and the main thread's lookup must still see
  // it as gone.
  std::thread([] { delete native_blk; }).join();
  native_blk = nullptr;
  EXPECT_EQ(err("kept.paramCount()"), "Invalid Instance Type");
}

TEST_F(SqTest, AnAddressReusedByANewBlockGetsANewInstance)
{
  DataBlock *first = new DataBlock;
  native_blk = first;
  bind_root_native(get_native_blk, "nativeBlk");
  run("old <- nativeBlk()");
  // Destroying in place and constructing at the same address shows instances are not matched by
  // address alone: old stays invalid while nativeBlk() yields a new instance that sees the fresh
  // block.
  first->~DataBlock();
  native_blk = new (first) DataBlock; // the same address
  native_blk->setInt("fresh", 1);
  EXPECT_EQ(err("old.paramCount()"), "Invalid Instance Type");
  EXPECT_EQ(i("nativeBlk().fresh"), 1);
  EXPECT_TRUE(b("nativeBlk() != old"));
  delete native_blk;
  native_blk = nullptr;
}

TEST_F(SqTest, ATypeConflictIsReportedByTheBlock)
{
  EXPECT_EXIT(
    {
      fatal_message_hook = sq_report_to_stderr;
      blk_type_conflict_is_fatal = true;
      run("local b = DataBlock()\nb.x = 5\nb.x = 2.5");
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("BLK param 'x' already exists with type: "));
}

TEST_F(SqTest, MembersOfAnInstanceWithoutABlockAreFatal)
{
  // The script constructor skips the base constructor, so the instance never gets a native block.
  run("class Hollow extends DataBlock { constructor() {} }");
  EXPECT_EQ(err("Hollow().paramCount()"), "Invalid Instance Type");
  EXPECT_SQ_FATAL(run("Hollow().x = 1"), "sqplus/SqPlus.h", 538,
    "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
}
