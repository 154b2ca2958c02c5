/*
 * Checks that in this build failures surface as SquirrelError exceptions carrying their message
 * text. These include compile and run errors from run and binding errors from registration, calls
 * and pushes. Errors inside natives wrapped with SQ_NATIVE, or thrown by the binding itself,
 * become script errors that err can read. thrown runs a callable and returns the caught
 * description, or a marker when nothing was thrown.
 */
#include "sqTestUtil.h"

// The launcher's build throws SquirrelError where the game reports fatally; failures inside
// natives become script errors that scripts can catch.

static std::string thrown(void (*f)())
{
  try
  {
    f();
  }
  catch (const SquirrelError &e)
  {
    return e.desc;
  }
  return "<nothing thrown>";
}

TEST_F(SqTest, CompileAndRunFailuresThrowTheMachinesError)
{
  EXPECT_EQ(thrown([] { run("local = 1"); }), "expected 'IDENTIFIER'");
  EXPECT_EQ(thrown([] { run("throw \"oops\""); }), "oops");
  // A thrown non-string value has no text of its own, so the description is generic.
  EXPECT_EQ(thrown([] { run("throw 5"); }), "unknown error");
  // The VM keeps working after the exceptions above.
  EXPECT_EQ(i("1 + 1"), 2) << "the machine goes on";
}

static SQInteger count_params(HSQUIRRELVM v) { return sq_pushinteger(v, sq_gettop(v)), 1; }
static SQInteger read_int(HSQUIRRELVM v) { return sq_pushinteger(v, get_script_int(v, 2)), 1; }
static SQInteger read_color(HSQUIRRELVM v) { return sq_pushfloat(v, GetInstance<Color3>(v, 2)->r), 1; }

TEST_F(SqTest, BindingFailuresThrowTheirText)
{
  EXPECT_EQ(thrown([] {
    register_global_function(count_params, "long", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn");
  }),
    "CreateFunction: typeMask string too long.");
  EXPECT_EQ(thrown([] { SquirrelFunction<>(SquirrelVM::getRootTable(), "missing")(); }), "SquirrelFunction<> call failed");
  EXPECT_EQ(thrown([] { register_int_var_info(eval("[1]"), 1, "K"); }), "Could not create UserData.");
  EXPECT_EQ(thrown([] {
    // Replacing the class registry with an empty table leaves Push no class to copy Point3 into.
    SquirrelVM::getClassRegistry() = SquirrelVM::createTable();
    Push(SquirrelVM::getVMPtr(), Point3(0, 0, 0));
  }),
    "Push(): could not create INSTANCE copy of Point3");
}

TEST_F(SqTest, FailuresInsideNativesAreScriptErrors)
{
  // Wrapped in SQ_NATIVE, a failing reader becomes a catchable script error instead of a fatal
  // one.
  register_global_function(SQ_NATIVE(read_int), "readInt", "*");
  register_global_function(SQ_NATIVE(read_color), "readColor", "*");
  EXPECT_EQ(err("readInt(\"x\")"), "sq_get*() failed (type error)");
  EXPECT_EQ(err("readColor({})"), "GetInstance: Invalid argument type");
  EXPECT_NE(err("Point3() + 1"), "");
  EXPECT_THAT(err("TMatrix(1, 2)"), ::testing::HasSubstr("Invalid param count 3"));
  EXPECT_THAT(err("ostrel.fatal(\"stop\")"), ::testing::HasSubstr("Script caused fatal error:\nstop\n"));
  bind_int_constant(3, "THREE");
  EXPECT_EQ(i("THREE"), 3);
  // Assigning to a bound constant fails and leaves the value unchanged.
  EXPECT_NE(err("THREE = 4"), "");
  EXPECT_EQ(i("THREE"), 3);
}
