/*
 * Tests binding native values as script variables: integer constants, global int, float, bool,
 * string, user pointer and instance variables, and the records they leave in the root table. The
 * cases check how a write converts by the variable's kind or is refused with a catchable error.
 * They also check that writes to constants and wrong type and access combinations end fatally at
 * fixed places in SqPlus. Further cases cover re-binding a name, which replaces its record, and
 * the first bound variable on a table taking over its delegate. Bound variables are static so
 * their addresses stay valid while the machine uses them.
 */
#include "sqTestUtil.h"

// The fatal message shared by the checks that report only a generic SquirrelError.
static const char MSG_S[] = "exception: SquirrelError(msg.s)";
static const char SQPLUS_CPP[] = "sqplus/SqPlus.cpp";

TEST_F(SqTest, AnIntegerConstantReadsItsValueAndCannotBeAssigned)
{
  bind_int_constant(42, "ANSWER");
  bind_int_constant(-7, "NEGATIVE");
  EXPECT_EQ(i("ANSWER + NEGATIVE"), 35);
  // A function body reads the constant when it is called, through the root table.
  run("function inner() { return ANSWER }");
  EXPECT_EQ(i("inner()"), 42);
  // Writing to a constant ends the process rather than raising a catchable error.
  EXPECT_SQ_FATAL(run("ANSWER = 1"), SQPLUS_CPP, 81, MSG_S);
}

TEST_F(SqTest, WritesToBoundVariablesConvertByTheVariablesKind)
{
  static int iv = 0;
  static float fv = 0.f;
  static bool bv = true;
  SquirrelRef &root = SquirrelVM::getRootTable();
  sq_register_global_int(root, "iv", &iv);
  sq_register_global_float(root, "fv", &fv);
  sq_register_global_bool(root, "bv", &bv);
  struct Case
  {
    const char *code;
    int i;
    float f;
    bool b;
  } cases[] = {
    {"iv = 2.75", 2, 0, true},
    {"iv = -2.75", -2, 0, true},
    {"iv = \"123\"", 0, 0, true},
    {"iv = true", 0, 0, true},
    {"fv = 3", 0, 3.f, true},
    {"fv = \"1.5\"", 0, 0.f, true},
    {"bv = 1", 0, 0, false},
    {"bv = true", 0, 0, true},
    {"bv = \"true\"", 0, 0, false},
  };
  // Each case starts from known values, so only the written variable changes. A float truncates
  // toward zero into an int (2.75 gives 2, -2.75 gives -2), while a string or bool written to an
  // int gives 0. Only the boolean true stores true in bv, so 1 and "true" leave it false.
  for (const Case &c : cases)
  {
    iv = 0, fv = 0.f, bv = true;
    run(c.code);
    EXPECT_EQ(iv, c.i) << c.code;
    EXPECT_FLOAT_EQ(fv, c.f) << c.code;
    EXPECT_EQ(bv, c.b) << c.code;
  }
  // Native changes show through on the next script read.
  iv = 9, fv = 0.5f, bv = false;
  EXPECT_EQ(i("iv"), 9);
  EXPECT_FLOAT_EQ(f("fv"), 0.5f);
  EXPECT_FALSE(b("bv"));
  // the assignment's value is the stored one
  EXPECT_EQ(i("iv = 4.5"), 4);
}

TEST_F(SqTest, BindingANameAgainReplacesItsRecord)
{
  SquirrelRef &root = SquirrelVM::getRootTable();
  bind_int_constant(1, "TWICE");
  // The second binding replaces the first, so TWICE reads 2.
  bind_int_constant(2, "TWICE");
  EXPECT_EQ(i("TWICE"), 2);
  int hidden = 0;
  // Counts root slots named _vTWICE, the hidden record of TWICE, to show there is exactly one
  // after binding twice.
  run("foreach (k, v in getroottable()) if (k == \"_vTWICE\") hiddenCount <- (\"hiddenCount\" in getroottable() ? hiddenCount : 0) + 1");
  hidden = i("hiddenCount");
  EXPECT_EQ(hidden, 1);
  EXPECT_FALSE(root.exists("nothing_bound"));
}

TEST_F(SqTest, TheTypeNamesOfBoundTypesAreKeptByTag)
{
  static float water = 0.f;
  bind_int_constant(1, "ONE");
  sq_register_global_float(SquirrelVM::getRootTable(), "water", &water);
  // __SqTypes maps a key made from each type tag to the name of the bound type.
  SquirrelRef types = SquirrelVM::getRootTable().getValue("__SqTypes");
  EXPECT_STREQ(types.getString(sq_type_tag_key(&sq_int_type_tag)), "int");
  EXPECT_STREQ(types.getString(sq_type_tag_key(&sq_float_type_tag)), "float");
  EXPECT_STREQ(types.getString(sq_type_tag_key(SqClassTag<Point3>::tag())), "Point3"); // BSphere3.c
}

TEST_F(SqTest, AFirstBoundVariableReplacesADelegateWithoutSet)
{
  // t starts with a plain table as its delegate, which is where oldSlot comes from.
  run("old <- { oldSlot = 5 }\nt <- delegate old : {}");
  SquirrelRef t = SquirrelVM::getRootTable().getValue("t");
  EXPECT_EQ(i("t.oldSlot"), 5);
  // The first registered variable swaps that delegate for one that serves bound variables, so
  // oldSlot can no longer be read.
  register_int_var_info(t, 3, "K");
  EXPECT_EQ(i("t.K"), 3);
  EXPECT_NE(err("t.oldSlot"), "");
  SquirrelRef d = t.getDelegate();
  register_int_var_info(t, 4, "L");
  EXPECT_EQ(t.getDelegate().getObject()._unVal.pTable, d.getObject()._unVal.pTable); // kept once it serves
  EXPECT_EQ(i("t.K + t.L"), 7);
  // An unknown name reports the missing index.
  EXPECT_EQ(err("t.M"), "the index 'M' does not exist");
}

TEST_F(SqTest, AVariableRecordThatCannotBeCreatedIsFatal)
{
  // An array cannot take the variable's userdata record, so the binding ends fatally.
  EXPECT_SQ_FATAL(register_int_var_info(eval("[1]"), 3, "K"), "sqplus/sqplus.h", 307,
    "exception: SquirrelError(_T(\"Could not create UserData.\"))");
}

TEST_F(SqTest, StringVariablesKeepWithinTheirBuffers)
{
  static ScriptStringVar<4> buf;
  SquirrelRef &root = SquirrelVM::getRootTable();
  // The buffer has room for 4 characters, so the eight-character write keeps "abcd".
  sq_register_global_string(root, "sbuf", (ScriptStringVarBase *)&buf);
  sq_register_const_string(root, "NAME", "ostrel");
  run("sbuf = \"abcdefgh\"");
  EXPECT_STREQ(buf.s, "abcd");
  EXPECT_EQ(s("sbuf"), "abcd");
  // A non-string write raises a catchable error instead.
  EXPECT_NE(err("sbuf = 5"), "");
  EXPECT_EQ(s("NAME"), "ostrel");
  // A constant string ends fatally on assignment, like a constant int.
  EXPECT_SQ_FATAL(run("NAME = \"x\""), SQPLUS_CPP, 81, MSG_S);
}

TEST_F(SqTest, WrongKindsAndAccessesOfVariablesAreFatal)
{
  static ScriptStringVar<8> buf;
  static int target = 0;
  SquirrelRef &root = SquirrelVM::getRootTable();
  VarInfo vi;
  // VarInfo is filled by hand to make combinations the register helpers do not: a const string
  // without constant access, a string buffer with constant access, and an instance of the class
  // named NoSuchClass.
  init_var_info(vi, (intptr_t) "text", VAR_TYPE_CONST_STRING, nullptr, &sq_int_type_tag, nullptr, 8, VAR_ACCESS_READ_ONLY,
    "const SQChar *");
  sq_bind_table_var(root, "cstrNotConst", vi);
  init_var_info(vi, (intptr_t)&buf, VAR_TYPE_STRING, nullptr, &sq_int_type_tag, nullptr, 9, VAR_ACCESS_CONSTANT, "str");
  sq_bind_table_var(root, "bufConst", vi);
  sq_register_global_user_pointer(root, "ptr", &target);
  init_var_info(vi, (intptr_t)&target, VAR_TYPE_INSTANCE, nullptr, &sq_int_type_tag, nullptr, 4, 0, "NoSuchClass");
  sq_bind_table_var(root, "orphan", vi);

  // A user pointer reads as userdata, and two reads compare equal.
  EXPECT_EQ(s("typeof ptr"), "userdata");
  EXPECT_TRUE(b("ptr == ptr"));
  EXPECT_SQ_FATAL(run("local x = cstrNotConst"), SQPLUS_CPP, 208,
    "exception: SquirrelError(_T(\"getVar(): Invalid type+access: 'const SQChar *' without VAR_ACCESS_CONSTANT\"))");
  EXPECT_SQ_FATAL(run("local x = bufConst"), SQPLUS_CPP, 202,
    "exception: SquirrelError(_T(\"getVar(): Invalid type+access: 'ScriptStringVarBase' with VAR_ACCESS_CONSTANT (use "
    "VAR_ACCESS_READ_ONLY instead)\"))");
  // Writing to a user pointer ends fatally.
  EXPECT_SQ_FATAL(run("ptr = 1"), SQPLUS_CPP, 130, MSG_S);
  EXPECT_SQ_FATAL(run("local x = orphan"), SQPLUS_CPP, 189, MSG_S);
}

TEST_F(SqTest, AGlobalInstanceVariableRefersToTheNativeValue)
{
  static Point3 spot(1, 2, 3);
  // The lambda copies a whole Point3 into spot when the script assigns an instance to it.
  sq_register_global_instance(SquirrelVM::getRootTable(), "spot", &spot, SqClassTag<Point3>::tag(),
    [](void *d, const void *s) { memcpy(d, s, sizeof(Point3)); }, sizeof(Point3), "Point3");
  // Reading spot gives an instance over the native value, so a member write changes spot itself.
  run("spot.y = 20");
  EXPECT_FLOAT_EQ(spot.y, 20.f);
  EXPECT_TRUE(b("spot instanceof Point3 && spot.z == 3"));
  // assigning an instance copies it in
  run("spot = Point3(4, 5, 6)");
  EXPECT_FLOAT_EQ(spot.x, 4.f);
  EXPECT_FLOAT_EQ(spot.z, 6.f);
  run("spot = spot"); // onto itself
  // Copying spot onto itself leaves its values as they were.
  EXPECT_FLOAT_EQ(spot.y, 5.f);
  // The assignment copied p, so changing p afterwards leaves spot.x at 7.
  run("local p = Point3(7, 8, 9); spot = p; p.x = 0");
  EXPECT_FLOAT_EQ(spot.x, 7.f);
  // An instance of another class ends fatally instead of being copied.
  EXPECT_SQ_FATAL(run("spot = TMatrix()"), SQPLUS_CPP, 113, "exception: SquirrelError(_T(\"INSTANCE type assignment mismatch\"))");
}

TEST_F(SqTest, AnInstanceCannotBeAssignedToAValueVariable)
{
  static int count = 3;
  static float level = 0.5f;
  static bool on = true;
  SquirrelRef &root = SquirrelVM::getRootTable();
  sq_register_global_int(root, "count", &count);
  sq_register_global_float(root, "level", &level);
  sq_register_global_bool(root, "on", &on);
  // Assigning an instance to a value variable fails with a catchable error that names the variable
  // as a missing index, such as "the index 'count' does not exist". The native values stay
  // untouched.
  for (const char *c : {"count = Point3()", "level = TMatrix()", "on = Point3(1, 1, 1)"})
    EXPECT_EQ(err(c), std::string("the index '") + std::string(c, strchr(c, ' ')) + "' does not exist") << c;
  EXPECT_EQ(count, 3);
  EXPECT_FLOAT_EQ(level, 0.5f);
  EXPECT_TRUE(on);
  // Plain values still assign afterwards, with the int 2 converted for the float.
  run("count = 4; level = 2; on = false");
  EXPECT_EQ(count, 4);
  EXPECT_FLOAT_EQ(level, 2.f);
  EXPECT_FALSE(on);
}
