/*
 * Tests SquirrelRef, the native handle to a script value. It covers how the handle holds and drops
 * its reference, takes values off the stack, measures length, reads and writes slots raw or
 * through delegates, and reads attributes and instance pointers. It also checks how a handle
 * behaves when released after the machine is gone. Liveness is watched from script through a weak
 * reference, so dropping the last handle shows as that weak reference turning null.
 */
#include "sqTestUtil.h"

// A table that the script can only see through a weak reference, "w".
static SquirrelRef weakly_watched_table(SqTest *)
{
  // mk keeps only a weak reference in the root slot w. Once the second run returns, the table's
  // only strong holder is the returned handle.
  SquirrelVM::runScript(SquirrelVM::compileBuffer("function mk() { local t = { v = 3 }\n w <- t.weakref()\n return t }", "t"));
  return SquirrelVM::runScript(SquirrelVM::compileBuffer("return mk()", "t"));
}

TEST_F(SqTest, AHandleKeepsItsValueAliveUntilItDropsIt)
{
  SquirrelRef a = weakly_watched_table(this);
  SquirrelRef copy(a);
  a.reset();
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(b("w != null"));
  EXPECT_EQ(copy.getValue("v").toInt(), 3);

  copy = copy; // the new reference is added before the old one is dropped
  EXPECT_TRUE(b("w != null"));
  // Assigning an empty handle drops the last strong reference, which frees the table and turns w
  // null.
  copy = SquirrelRef();
  EXPECT_TRUE(b("w == null"));
}

TEST_F(SqTest, AHandleTakesAStackSlotWithoutChangingTheStack)
{
  HSQUIRRELVM v = vm();
  int top = sq_gettop(v);
  sq_pushinteger(v, 11);
  sq_pushstring(v, "text", -1);
  SquirrelRef r;
  // Index -2 is the integer, pushed first. Reading a slot leaves the stack as it is, as the top
  // check after both reads shows.
  r.setFromStack(-2);
  EXPECT_EQ(r.getType(), OT_INTEGER);
  EXPECT_EQ(r.toInt(), 11);
  r.setFromStack(-1);
  EXPECT_STREQ(r.toString(), "text");
  EXPECT_EQ(sq_gettop(v), top + 2);
  sq_settop(v, top);
}

TEST_F(SqTest, LengthCountsCharactersElementsAndSlots)
{
  struct Case
  {
    const char *expr;
    int len;
  } cases[] = {{"\"abcd\"", 4}, {"[1, 2, 3]", 3}, {"{ a = 1, b = 2 }", 2}, {"{}", 0}, {"17", 0}, {"1.5", 0},
    {"Point3()", 0}, {"null", 0}};
  // Only strings, arrays and tables have a length; integers, floats, instances and null all count
  // 0.
  for (const Case &c : cases)
    EXPECT_EQ(eval(c.expr).len(), c.len) << c.expr;
  void *ud = nullptr;
  SquirrelRef t = SquirrelVM::createTable();
  // newUserData creates a userdata slot and getUserData hands back its memory. Userdata also
  // reports length 0.
  ASSERT_TRUE(t.newUserData("u"));
  ASSERT_TRUE(t.getUserData("u", &ud));
  EXPECT_NE(ud, nullptr);
  EXPECT_EQ(t.getValue("u").len(), 0);
}

TEST_F(SqTest, SlotReadsFollowTheMachineReadRules)
{
  SquirrelRef t = eval("{ one = 1, yes = true, name = \"n\", f = 2.5 }");
  EXPECT_TRUE(t.getBool("yes"));
  EXPECT_FALSE(t.getBool("one")); // only the boolean true counts
  EXPECT_FALSE(t.getBool("missing"));
  EXPECT_STREQ(t.getString("name"), "n");
  // getString answers null for a non-string slot as well as for a missing one.
  EXPECT_EQ(t.getString("one"), nullptr);
  EXPECT_EQ(t.getString("missing"), nullptr);
  EXPECT_TRUE(t.exists("f"));
  EXPECT_FALSE(t.exists("g"));
  EXPECT_TRUE(t.getValue("missing").isNull());

  SquirrelRef arr = eval("[\"a\", 5]");
  EXPECT_STREQ(arr.getString(0), "a");
  EXPECT_EQ(arr.getValue(1).toInt(), 5);
  // An index past the end gives a null handle instead of an error.
  EXPECT_TRUE(arr.getValue(9).isNull());

  // A missing key leaves only the handle's value and the machine's error.
  HSQUIRRELVM v = vm();
  int top = sq_gettop(v);
  // The caller restores the stack itself with settop after reading the error.
  EXPECT_FALSE(t.getSlot("nothing"));
  EXPECT_EQ(sq_gettop(v), top + 1);
  sq_getlasterror(v);
  const char *e = nullptr;
  sq_getstring(v, -1, &e);
  EXPECT_STREQ(e, "the index doesn't exist");
  sq_settop(v, top);
}

TEST_F(SqTest, ReadsThroughADelegateSeeItsSlotsButRawReadsDoNot)
{
  SquirrelRef t = SquirrelVM::createTable();
  SquirrelRef d = SquirrelVM::createTable();
  ASSERT_TRUE(d.newUserData("u"));
  ASSERT_TRUE(t.setDelegate(d));
  void *p = nullptr;
  // getUserData follows the delegate and finds u in d. The raw read looks in t alone and leaves
  // its out pointer untouched.
  EXPECT_TRUE(t.getUserData("u", &p));
  EXPECT_NE(p, nullptr);
  void *q = nullptr;
  EXPECT_FALSE(t.rawGetUserData("u", &q));
  EXPECT_EQ(q, nullptr);
  // The table pointers are compared because getDelegate returns a separate handle to the same
  // table.
  EXPECT_EQ(t.getDelegate().getObject()._unVal.pTable, d.getObject()._unVal.pTable);
}

TEST_F(SqTest, RawWritesCreateTableSlotsButOnlyReplaceArrayElements)
{
  SquirrelRef t = SquirrelVM::createTable();
  EXPECT_TRUE(t.setValue("a", eval("5")));
  // Integer keys work as well as string keys.
  EXPECT_TRUE(t.setValue(3, "three"));
  EXPECT_EQ(t.getValue("a").toInt(), 5);
  EXPECT_STREQ(t.getString(3), "three");

  SquirrelRef arr = eval("[0, 0]");
  EXPECT_TRUE(arr.setValue(1, eval("9")));
  // Index 2 is past the end of a two-element array. The raw write does not grow the array and
  // fails, so the length stays 2.
  EXPECT_FALSE(arr.setValue(2, eval("9")));
  EXPECT_EQ(arr.len(), 2);
  EXPECT_EQ(arr.getValue(1).toInt(), 9);

  // An integer has no slots, so the write fails.
  EXPECT_FALSE(eval("7").setValue("x", t));
}

TEST_F(SqTest, DelegatesOnlyGoOnTablesAndUserData)
{
  SquirrelRef arr = eval("[1]");
  SquirrelRef d = SquirrelVM::createTable();
  // An array takes no delegate, and a table takes only a table, or an empty handle, as its
  // delegate.
  EXPECT_FALSE(arr.setDelegate(d));
  EXPECT_TRUE(arr.getDelegate().isNull());
  SquirrelRef t = SquirrelVM::createTable();
  EXPECT_FALSE(t.setDelegate(eval("[1]")));
  EXPECT_TRUE(t.setDelegate(d));
  EXPECT_FALSE(d.setDelegate(t)); // a delegate cycle
  // An empty handle removes the delegate.
  EXPECT_TRUE(t.setDelegate(SquirrelRef()));
  EXPECT_TRUE(t.getDelegate().isNull());
}

TEST_F(SqTest, InstancePointerOfANonInstanceIsNullWithoutAnError)
{
  HSQUIRRELVM v = vm();
  // Clearing the error first means the null last error below shows that getInstanceUP set none.
  sq_reseterror(v);
  EXPECT_EQ(eval("{}").getInstanceUP(), nullptr);
  sq_getlasterror(v);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_pop(v, 1);
  EXPECT_NE(eval("Point3(1, 2, 3)").getInstanceUP(), nullptr);
}

TEST_F(SqTest, AttributesOfAClassAndOfItsMembers)
{
  run("class A </ tag = \"cls\" /> { </ kind = 4 /> m = 1 }");
  SquirrelRef a = eval("A");
  // A null member name asks for the class's own attributes, and a member name asks for that
  // member's.
  EXPECT_STREQ(a.getAttributes(nullptr).getString("tag"), "cls");
  EXPECT_EQ(a.getAttributes("m").getValue("kind").toInt(), 4);
  EXPECT_TRUE(a.getAttributes("missing").isNull());
  // Values that are not classes have no attributes.
  EXPECT_TRUE(eval("{}").getAttributes(nullptr).isNull());
}

TEST_F(SqTest, AHandleReleasedAfterShutdownOnlyForgetsItsValue)
{
  SquirrelRef *r = new SquirrelRef(eval("{ a = 1 }"));
  // The machine is gone before the handle is reset, so reset can only forget the value.
  // startScripts gives TearDown a machine to shut down again.
  shutdown_script_system();
  r->reset();
  EXPECT_TRUE(r->isNull());
  delete r;
  startScripts();
}
