#include "sqTestUtil.h"
#include <math.h>

// Scripts that try to corrupt native objects through the binding: each ends in a clean script
// error, and the objects involved are left as they were.

static int hostile_int = 7;

struct HostileCase
{
  const char *script;
  const char *error;
};

TEST_F(SqTest, HostileScriptsGetCleanErrors)
{
  sq_register_global_int(SquirrelVM::getRootTable(), "gInt", &hostile_int);
  const HostileCase cases[] = {
    // constructors on an instance of another class, or run a second time
    {"Point3.constructor.call(DataBlock(), 1, 2, 3)", "Invalid Instance Type"},
    {"DataBlock.constructor.call(Point3())", "Invalid Instance Type"},
    {"TMatrix.constructor.call(BSphere3())", "Invalid Instance Type"},
    {"BezierSpline.constructor.call(Color3(), [Point3(), Point3(1, 0, 0)])", "Invalid Instance Type"},
    {"Point3(1, 2, 3).constructor(4, 5, 6)", "the instance already holds a native object"},
    {"DataBlock().constructor()", "the instance already holds a native object"},
    {"DataBlock().addBlock(\"a\").constructor()", "the instance already holds a native object"},
    {"class Twice extends Point3 { constructor() { Point3.constructor.call(this, 1, 2, 3); Point3.constructor.call(this, 4, 5, 6) } } Twice()",
      "the instance already holds a native object"},
    // bound-variable records moved where they address something else
    {"::_vgInt = Point3()._vy; local x = ::gInt", "the index 'gInt' does not exist"},
    {"::_vgInt = Point3()._vy; ::gInt = 5", "the index 'gInt' does not exist"},
    {"local p = Point3(); p._vx = BSphere3()._vr2; local x = p.x", "the index 'x' does not exist"},
    {"local p = Point3(); p._vx = BSphere3()._vr2; p.x = 1", "the index 'x' does not exist"},
    {"local c = Color4(); c._vr = ::_vgInt; local x = c.r", "the index 'r' does not exist"},
    {"local s = BSphere3(); s._vc = Point3()._vx; local x = s.c", "the index 'c' does not exist"},
  };
  for (const HostileCase &c : cases)
    EXPECT_EQ(err(c.script), c.error) << c.script;
  EXPECT_EQ(hostile_int, 7);
  // binding the variable again puts its own record back
  sq_register_global_int(SquirrelVM::getRootTable(), "gInt", &hostile_int);
  EXPECT_EQ(i("::gInt"), 7);
}

TEST_F(SqTest, RefusedConstructorsLeaveTheirInstancesWorking)
{
  run("b <- DataBlock()\nb.setInt(\"n\", 4)\np <- Point3(1, 2, 3)\n"
      "try { Point3.constructor.call(b, 1, 2, 3) } catch (e) {}\n"
      "try { DataBlock.constructor.call(p) } catch (e) {}\n"
      "try { p.constructor(7, 8, 9) } catch (e) {}");
  EXPECT_EQ(i("b.getInt(\"n\", 0)"), 4);
  EXPECT_FLOAT_EQ(f("p.x + p.y + p.z"), 6.f);
  // a derived class still attaches its object once, through its base's constructor
  run("class Derived extends Point3 { constructor() { Point3.constructor.call(this, 1, 2, 3) } }");
  EXPECT_FLOAT_EQ(f("Derived().y"), 2.f);
  // the same owner's record under another name still reads that owner's member
  EXPECT_FLOAT_EQ(f("(function() { local q = Point3(1, 2, 3); q._vx = q._vz; return q.x })()"), 3.f);
}

TEST_F(SqTest, PushedInstancesTakeTheirClassByTypeTag)
{
  // replacing the root names does not change what native code pushes
  run("b <- DataBlock()\nsphere <- BSphere3(Point3(1, 2, 3), 4)\n::DataBlock <- Point3\n::Point3 <- DataBlock");
  EXPECT_EQ(i("(function() { local sub = b.addBlock(\"sub\"); sub.setInt(\"n\", 5); return sub.getInt(\"n\", 0) })()"), 5);
  EXPECT_EQ(i("b.getBlockByName(\"sub\").getInt(\"n\", 0)"), 5);
  run("sphere.c.x = 10");
  EXPECT_FLOAT_EQ(f("sphere.c.x + sphere.c.y"), 12.f);
  EXPECT_FLOAT_EQ(f("math.makeTM(sphere.c, 0.0)[3].x"), 0.f); // copies come from the registry too

  HSQUIRRELVM v = vm();
  DataBlock blk;
  blk.setReal("r", 1.5f);
  int top = sq_gettop(v);
  Push(v, &blk);
  SquirrelRef pushed;
  pushed.setFromStack(-1);
  sq_settop(v, top);
  SquirrelVM::getRootTable().setValue("pushed", pushed);
  EXPECT_FLOAT_EQ(f("pushed.getReal(\"r\", 0.0)"), 1.5f);
  pushed.reset();
  run("pushed = null");
}

TEST(SqMathTable, AngleNormalisationEndsForEveryInput)
{
  // ordinary angles keep the stepwise answer
  auto stepwise = [](float a) {
    while (a > 3.1415927f)
      a -= 6.2831855f;
    while (a < -3.1415927f)
      a += 6.2831855f;
    return a;
  };
  for (float a : {0.f, 1.f, -1.f, 3.1415927f, -3.1415927f, 3.2f, -3.2f, 7.f, 100.f, -100.f, 255.9f, -255.9f})
    EXPECT_EQ(norm_s_ang(a), stepwise(a)) << a;
  // far angles are reduced by whole turns; non-finite ones come back as they are
  for (float a : {2.0e8f, -2.0e8f, 1.0e38f, -3.4e38f, 12345.678f, 1.0e6f})
  {
    float r = norm_s_ang(a);
    EXPECT_LE(fabsf(r), 3.1415927f) << a;
    EXPECT_NEAR(r, (float)remainder((double)a, (double)6.2831855f), 1e-3f) << a;
  }
  EXPECT_EQ(norm_s_ang(INFINITY), INFINITY);
  EXPECT_EQ(norm_s_ang(-INFINITY), -INFINITY);
  EXPECT_TRUE(isnan(norm_s_ang(NAN)));
}

TEST_F(SqTest, AngleNormalisationOfFarAnglesFromScripts)
{
  EXPECT_LE(fabsf(f("math.norm_s_ang(2.0e8)")), 3.1415927f);
  EXPECT_LE(fabsf(f("math.norm_s_ang(-1.0e30)")), 3.1415927f);
}

TEST_F(SqTest, ABlockThatCannotBeAddedIsAScriptError)
{
  DataBlock probe;
  DataBlock *b = &probe;
  for (int depth = 0; b && depth <= DataBlock::MAX_LOAD_DEPTH; depth++)
    b = b->addBlock("n");
  ASSERT_EQ(b, nullptr);

  run("deep <- DataBlock()\nlocal b = deep\n"
      "for (local i = 0; i < 10000; i++) { try { b = b.addBlock(\"n\") } catch (e) { ::lastError <- e; break } }");
  EXPECT_EQ(s("lastError"), "the block cannot be added (blocks nest too deep)");
  run("::lastError <- null\nlocal b = deep\n"
      "for (local i = 0; i < 10000; i++) { try { b = b.addNewBlock(\"n\") } catch (e) { ::lastError <- e; break } }");
  EXPECT_EQ(s("lastError"), "the block cannot be added (blocks nest too deep)");
  run("::lastError <- null\nlocal b = deep\nwhile (b.blockCount()) b = b.getBlock(0)\n"
      "try { b.n = DataBlock() } catch (e) { ::lastError <- e }");
  EXPECT_EQ(s("lastError"), "the index 'n' does not exist"); // a failed _set reads as a missing index
  run("deep = null");
}
