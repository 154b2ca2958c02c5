/*
 * Tests SquirrelFunction, which looks up a function by name on a script object and calls it with
 * that object as this. The wrapper keeps its own reference to the function, so reassigning the
 * handle it was built from does not affect later calls. A missing function or a call that throws
 * is fatal. The report is tagged by the call overload that was used, which depends on the argument
 * count.
 */
#include "sqTestUtil.h"

static const char CALL_FAILED[] = "exception: SquirrelError(_T(\"SquirrelFunction<> call failed\"))";

TEST_F(SqTest, AScriptFunctionIsCalledOnItsObject)
{
  run("obj <- { n = 0, add = function(k) { n += k } }");
  SquirrelFunction<> add(SquirrelVM::getRootTable().getValue("obj"), "add");
  add(2.5f);
  add(1.5f);
  EXPECT_FLOAT_EQ(f("obj.n"), 4.f);
  // The calls must leave the VM stack empty.
  EXPECT_EQ(sq_gettop(vm()), 0);
}

TEST_F(SqTest, TheBooleanResultIsTheTruthOfTheReturnedValue)
{
  run("function nothing() {}\nfunction two() { return 2 }\nfunction zero() { return 0.0 }\nfunction text() { return \"\" }");
  SquirrelRef &root = SquirrelVM::getRootTable();
  EXPECT_FALSE(SquirrelFunction<bool>(root, "nothing")());
  EXPECT_TRUE(SquirrelFunction<bool>(root, "two")());
  EXPECT_FALSE(SquirrelFunction<bool>(root, "zero")());
  // The bool result is the script truth of the returned value: null and 0.0 are false, while an
  // empty string is true.
  EXPECT_TRUE(SquirrelFunction<bool>(root, "text")());
}

TEST_F(SqTest, AFunctionMissingFromItsObjectIsNullAndCallingItIsFatal)
{
  SquirrelFunction<> f(SquirrelVM::getRootTable(), "noSuchFunction");
  // A missing name leaves func null rather than failing at construction.
  EXPECT_TRUE(f.func.isNull());
  EXPECT_SQ_FATAL(f(), "sqplus/sqplus.h", 1604, CALL_FAILED);
  SquirrelFunction<> empty;
  EXPECT_SQ_FATAL(empty(), "sqplus/sqplus.h", 1604, CALL_FAILED);
}

TEST_F(SqTest, AFailedCallIsFatalAtThePlaceOfItsArgumentCount)
{
  run("function fails(...) { throw \"no\" }");
  SquirrelFunction<> f(SquirrelVM::getRootTable(), "fails");
  EXPECT_SQ_FATAL(f(1.f), "sqplus/sqplus.h", 1613, CALL_FAILED);
  EXPECT_SQ_FATAL(f(1.f, 2.f), "sqplus/sqplus.h", 1623, CALL_FAILED);
  EXPECT_SQ_FATAL(f(1, 2, 3, 4), "sqplus/sqplus.h", 1646, CALL_FAILED);
  EXPECT_SQ_FATAL(f(1, 2, 3, 4, 5), "sqplus/sqplus.h", 1659, CALL_FAILED);
}

TEST_F(SqTest, AHolderDropsOnlyItsOwnReferences)
{
  run("holder <- { f = function() { return 1 } }");
  SquirrelRef obj = SquirrelVM::getRootTable().getValue("holder");
  {
    SquirrelFunction<bool> f(obj, "f");
    // Rebinding obj after f is built shows f holds its own reference; dropping f at the end of the
    // scope leaves holder.f intact.
    obj = SquirrelVM::createTable();
    EXPECT_TRUE(f());
  }
  EXPECT_TRUE(b("holder.f() == 1"));
}
