/*
 * Tests two ways natives are exposed to scripts. Raw SQInteger functions are registered with a
 * type mask. Direct-call bindings check and convert each argument from the native signature and
 * push the result according to its C++ type. Also covers member methods on ScriptClassDef
 * instances and the readers for bools, numbers and strings on the stack. Each direct-call native
 * writes to the shared string got, which is reset before every call so a refused call can be seen
 * not to have reached the native.
 */
#include "sqTestUtil.h"
#include <string>

// Returns the stack size, which includes the implicit this, so m_any(1, 2, 3) gives 4.
static SQInteger count_params(HSQUIRRELVM v) { return sq_pushinteger(v, sq_gettop(v)), 1; }

TEST_F(SqTest, TypeMasksCheckEveryParameterAndTheCount)
{
  register_global_function(count_params, "m_none");
  // The mask types the script arguments, 's' for the first and 'n|b|s' for the second; calls with
  // one or three arguments are refused, so the count must match exactly.
  register_global_function(count_params, "m_pair", "sn|b|s");
  register_global_function(count_params, "m_any", "*");
  register_global_function(count_params, "m_inst", "x");
  struct Case
  {
    const char *call;
    bool ok;
  } cases[] = {
    {"m_none()", true},
    {"m_none(1)", false},
    {"m_pair(\"a\", 1)", true},
    {"m_pair(\"a\", 1.5)", true},
    {"m_pair(\"a\", false)", true},
    {"m_pair(\"a\", \"b\")", true},
    {"m_pair(\"a\", null)", false},
    {"m_pair(1, 1)", false},
    {"m_pair(\"a\")", false},
    {"m_pair(\"a\", 1, 2)", false},
    {"m_any()", true},
    {"m_any(1, [], {}, null)", true},
    {"m_inst(Point3())", true},
    {"m_inst({})", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(err(c.call).empty(), c.ok) << c.call << ": " << err(c.call);
  EXPECT_EQ(i("m_any(1, 2, 3)"), 4);
  // this may be a table, a class or an instance
  run("class K {}\nK.f <- m_none");
  // Both calls pass with no arguments, whatever object arrives as this.
  EXPECT_EQ(err("K.f()"), "");
  EXPECT_EQ(err("K().f()"), "");
}

TEST_F(SqTest, AMaskOf58CharactersFitsAnd59IsFatal)
{
  // "s" plus 28 "|s" is 57 characters; the leading "n" makes 58, and "nn" makes 59.
  std::string alternatives = "s";
  for (int k = 0; k < 28; k++)
    alternatives += "|s";
  std::string mask58 = "n" + alternatives, mask59 = "nn" + alternatives;
  ASSERT_EQ(mask58.size(), 58u);
  ASSERT_EQ(mask59.size(), 59u);
  register_global_function(count_params, "fits", mask58.c_str());
  EXPECT_EQ(err("fits(1, \"a\")"), "");
  // One character over the limit is reported fatally at registration time, before any call.
  EXPECT_SQ_FATAL(register_global_function(count_params, "long", mask59.c_str()), SQVM_SRC, 229,
    "exception: SquirrelError(_T(\"CreateFunction: typeMask string too long.\"))");
}

// Natives of the direct-call binding; each records what it was given.
static std::string got;
static void take_int(int x) { got = "int " + std::to_string(x); }
static void take_float(float x) { got = "float " + std::to_string(x); }
static void take_bool(bool x) { got = x ? "true" : "false"; }
static void take_string(const char *s) { got = std::string("string ") + s; }
static void take_point(const Point3 &p) { got = "point " + std::to_string(int(p.x + p.y + p.z)); }
// SqOrNull lets script null through as b.p == nullptr while other values that are not DataBlocks
// are still refused.
static void take_block(SqOrNull<DataBlock> b) { got = b.p ? "block" : "no block"; }
// The type is masked with _RT_MASK so cases compare plain numbers; take_value() with no argument
// is still accepted.
static void take_value(SquirrelRef r) { got = "type " + std::to_string(r.getType() & _RT_MASK); }
static void take_three(int a, const char *s, float f) { got = std::to_string(a) + s + std::to_string(int(f)); }
static int refuse_odd(int x)
{
  // Failing here gives the same error text as a refused argument, which the refuse_odd(3) case
  // expects.
  if (x & 1)
    sq_arg_error();
  return x;
}

TEST_F(SqTest, DirectCallArgumentsAreCheckedAndConverted)
{
  SquirrelRef &root = SquirrelVM::getRootTable();
  bind_table_native(root, take_int, "take_int");
  bind_table_native(root, take_float, "take_float");
  bind_table_native(root, take_bool, "take_bool");
  bind_table_native(root, take_string, "take_string");
  bind_table_native(root, take_point, "take_point");
  bind_table_native(root, take_block, "take_block");
  bind_table_native(root, take_value, "take_value");
  bind_table_native(root, take_three, "take_three");
  bind_root_native(refuse_odd, "refuse_odd");
  run("class MyPoint extends Point3 {}");
  const std::string bad = "Incorrect function argument";
  // Float to int truncates toward zero (2.9 gives 2, -2.9 gives -2). take_bool takes null and
  // numbers by truth but refuses strings and arrays. A script class derived from Point3 passes as
  // Point3, while the class itself does not. Extra trailing arguments are ignored, but missing
  // ones are refused.
  struct Case
  {
    const char *call;
    std::string result; // what the native got, or the error
  } cases[] = {
    {"take_int(7)", "int 7"},
    {"take_int(2.9)", "int 2"},
    {"take_int(-2.9)", "int -2"},
    {"take_int(\"7\")", bad},
    {"take_int(true)", bad},
    {"take_int()", bad},
    {"take_float(3)", "float 3.000000"},
    {"take_float(0.5)", "float 0.500000"},
    {"take_float(null)", bad},
    {"take_bool(null)", "false"},
    {"take_bool(0)", "false"},
    {"take_bool(0.0)", "false"},
    {"take_bool(false)", "false"},
    {"take_bool(2)", "true"},
    {"take_bool(0.1)", "true"},
    {"take_bool(\"\")", bad},
    {"take_bool([])", bad},
    {"take_string(\"abc\")", "string abc"},
    {"take_string(null)", bad},
    {"take_string(1)", bad},
    {"take_point(Point3(1, 2, 3))", "point 6"},
    {"take_point(MyPoint(1, 1, 1))", "point 3"},
    {"take_point({ x = 1 })", bad},
    {"take_point(Color3())", bad},
    {"take_point(Point3)", bad},
    {"take_block(null)", "no block"},
    {"take_block(DataBlock())", "block"},
    {"take_block(Point3())", bad},
    {"take_block(1)", bad},
    {"take_value([])", "type 64"},
    {"take_value()", "type 1"},
    {"take_three(1, \"x\", 2.5)", "1x2"},
    {"take_three(1, \"x\")", bad},
    {"take_three(1, 2, 3)", bad},
    {"take_three(1, \"x\", 2, \"extra\")", "1x2"},
    {"refuse_odd(3)", bad},
  };
  for (const Case &c : cases)
  {
    // Reset before each call so a refused case can prove the native never ran.
    got = "<not called>";
    std::string e = err(c.call);
    // On success the native's record is compared; on failure the error text is.
    EXPECT_EQ(e.empty() ? got : e, c.result) << c.call;
    if (!e.empty())
    {
      EXPECT_EQ(got, "<not called>") << c.call;
    }
  }
  EXPECT_EQ(i("refuse_odd(4)"), 4);
}

static int r_int() { return -5; }
static float r_float() { return 0.25f; }
static bool r_bool() { return true; }
static const char *r_string() { return "text"; }
static const char *r_null_string() { return nullptr; }
static void r_none() {}
// Returns the current refValue so the script can compare the result by identity with its own
// array.
static SquirrelRef r_ref() { return SquirrelVM::getRootTable().getValue("refValue"); }
static Point3 r_point() { return Point3(1, 2, 3); }
static TMatrix r_tm()
{
  TMatrix tm;
  tm.identity();
  // This is the element the script reads back as r_tm()[3].y.
  tm.m[3][1] = 8;
  return tm;
}
// Static so the pointer returned by r_block stays valid after the call.
static DataBlock result_block;
static DataBlock *r_block() { return &result_block; }
static DataBlock *r_null_block() { return nullptr; }

TEST_F(SqTest, DirectCallResultsArePushedByType)
{
  bind_root_native(r_int, "r_int");
  bind_root_native(r_float, "r_float");
  bind_root_native(r_bool, "r_bool");
  bind_root_native(r_string, "r_string");
  bind_root_native(r_null_string, "r_null_string");
  bind_root_native(r_none, "r_none");
  bind_root_native(r_ref, "r_ref");
  bind_root_native(r_point, "r_point");
  bind_root_native(r_tm, "r_tm");
  bind_root_native(r_block, "r_block");
  bind_root_native(r_null_block, "r_null_block");
  run("refValue <- [1, 2]");
  struct Case
  {
    const char *expr;
    const char *type;
  } cases[] = {{"r_int()", "integer"}, {"r_float()", "float"}, {"r_bool()", "bool"}, {"r_string()", "string"},
    {"r_null_string()", "null"}, {"r_none()", "null"}, {"r_ref()", "array"}, {"r_point()", "instance"},
    {"r_tm()", "instance"}, {"r_block()", "instance"}, {"r_null_block()", "null"}};
  // A null char pointer and a null DataBlock pointer both arrive as script null, as does the
  // result of a void native.
  for (const Case &c : cases)
    EXPECT_EQ(s(std::string("typeof ") + c.expr), c.type) << c.expr;
  EXPECT_EQ(i("r_int()"), -5);
  EXPECT_FLOAT_EQ(f("r_float()"), 0.25f);
  EXPECT_EQ(s("r_string()"), "text");
  EXPECT_TRUE(b("r_ref() == refValue"));
  EXPECT_TRUE(b("r_point() instanceof Point3 && r_point().z == 3"));
  EXPECT_TRUE(b("r_tm() instanceof TMatrix && r_tm()[3].y == 8"));
  EXPECT_TRUE(b("r_block() instanceof DataBlock"));
}

struct Counter
{
  int n = 0;
  void add(int k) { n += k; }
  int get() const { return n; }
};

TEST_F(SqTest, MethodsRunOnTheInstancesNativeObject)
{
  ScriptClassDef<Counter> def("Counter");
  bind_table_method(def.cls, "add", &Counter::add);
  bind_table_method(def.cls, "get", &Counter::get);
  // 3.9 converts to 3, so the total is 2 + 3 = 5.
  run("c <- Counter()\nc.add(2)\nc.add(3.9)");
  EXPECT_EQ(i("c.get()"), 5);
  // Calling through the class, or with a table as this, is refused because this is not an
  // instance.
  EXPECT_EQ(err("Counter.add(1)"), "the object is not a class instance");
  EXPECT_EQ(err("Counter.get.call({})"), "the object is not a class instance");
  EXPECT_EQ(err("c.add(\"x\")"), "Incorrect function argument");
  // an instance of another class is refused rather than taken for a Counter
  EXPECT_EQ(err("Counter.add.call(Point3(), 1)"), "Invalid Instance Type");
  // a script class derived from Counter without a native object of its own
  run("class Sub extends Counter { constructor() {} }");
  EXPECT_EQ(err("Sub().add(1)"), "Invalid Instance Type");
}

// Reads the argument with get_script_int without checking its type; with mask "*" a string gets
// through and makes the read fatal.
static SQInteger read_int_of_param2(HSQUIRRELVM v) { return sq_pushinteger(v, get_script_int(v, 2)), 1; }

TEST_F(SqTest, StackReadersOfTheWrongKindAreFatal)
{
  register_global_function(read_int_of_param2, "readInt", "*");
  EXPECT_EQ(i("readInt(3.7)"), 3);
  EXPECT_SQ_FATAL(run("readInt(\"3\")"), "sqplus/sqplus.h", 2132,
    "exception: SquirrelError(_T(\"sq_get*() failed (type error)\"))");
}

TEST_F(SqTest, StackReaderTests)
{
  HSQUIRRELVM v = vm();
  int top = sq_gettop(v);
  // Six pushes, so indices -6 to -1 address null, 0, 0.5, true, "s" and a table.
  sq_pushnull(v);
  sq_pushinteger(v, 0);
  sq_pushfloat(v, 0.5f);
  sq_pushbool(v, SQTrue);
  sq_pushstring(v, "s", -1);
  sq_newtable(v);
  // Null, integers and floats all count as bool, but only integers and floats count as numbers;
  // truth is false for null and 0 and true for 0.5, true, a string and a table.
  struct Case
  {
    int idx;
    bool isBool, isNumber, isString, truth;
  } cases[] = {{-6, true, false, false, false}, {-5, true, true, false, false}, {-4, true, true, false, true},
    {-3, true, false, false, true}, {-2, false, false, true, true}, {-1, false, false, false, true}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(match_script_bool(v, c.idx), c.isBool) << c.idx;
    EXPECT_EQ(match_script_number(v, c.idx), c.isNumber) << c.idx;
    EXPECT_EQ(match_script_string(v, c.idx), c.isString) << c.idx;
    EXPECT_EQ(get_script_bool(v, c.idx), c.truth) << c.idx;
  }
  EXPECT_TRUE(get_script_bool_strict(v, -3));
  // get_script_bool gives true for the float 0.5 at -4, but the strict reader returns false for
  // it.
  EXPECT_FALSE(get_script_bool_strict(v, -4));
  EXPECT_FLOAT_EQ(get_script_float(v, -5), 0.f);
  // The float 0.5 at -4 reads as integer 0.
  EXPECT_EQ(get_script_int(v, -4), 0);
  EXPECT_STREQ(get_script_string(v, -2), "s");
  // Restores the stack to its size before the pushes.
  sq_settop(v, top);
}
