// The Squirrel-Lua bridge: the four conversion tables, wantResult, missing functions, the
// Squirrel stack on every path, the nesting limit of call_squirrel results, and the fatal
// reports of unsupported types.
#include "gameGuiTestUtil.h"

namespace
{
// Lua side of the bridge: each function is one probe that the Squirrel cases call through
// call_gui_lua. is_exact tells whether a value arrived as exactly 16777216. sq_count returns how
// many values call_squirrel handed back. sq_deep follows index 0 down n levels to reach the leaf.
const char *BRIDGE_GUI = "function echo(x) return x end\n"
                         "function kind(x) return type(x) end\n"
                         "function nothing() end\n"
                         "function is_exact(x) return x == 16777216 end\n"
                         "function count() calls = (calls or 0) + 1 return calls end\n"
                         "function sq_array() local t = call_squirrel('t_array', true)\n"
                         "  return tostring(t[0]) .. ',' .. tostring(t[1]) .. ',' .. tostring(t[2]) end\n"
                         "function sq_kind(x) return call_squirrel('t_typeof', true, x) end\n"
                         "function sq_nested() return call_squirrel('t_nested', true).a[0].b end\n"
                         "function sq_big() return call_squirrel('t_big', true) end\n"
                         "function sq_count(name, want) return select('#', call_squirrel(name, want)) end\n"
                         "function sq_deep(n) local t = call_squirrel('t_deep', true, n)\n"
                         "  for i = 1, n do t = t[0] end return t end\n"
                         "function sq_cycle() return call_squirrel('t_cycle', true) end\n"
                         "function table_result() return {} end\n"
                         "function function_result() return print end\n";

class GameGuiBridge : public GameGuiTest
{
protected:
  // The base SetUp must run first; only then can bridge.gui be registered and started, so every
  // test begins with a live Lua state.
  void SetUp() override
  {
    GameGuiTest::SetUp();
    script("bridge.gui", BRIDGE_GUI);
    start_gui_script("bridge.gui");
  }
};

// One row of the conversion table: a Squirrel expression and what show() prints for its result.
struct BridgeCase
{
  const char *expr;    // Squirrel
  const char *expect;  // typeof and value as Squirrel prints them
};
} // namespace

TEST_F(GameGuiBridge, ValuesCrossAsTheTablesSay)
{
  // show() prints typeof, a colon and the value, with an empty value for null. So a string "float"
  // prints as "string:float".
  sqrun("function t_big() { return 16777217 }\n"
        "function show(v) { return typeof v + \":\" + (v == null ? \"\" : v.tostring()) }");
  // Worked case: 16777217 goes to Lua and comes back as 16777216, so tointeger prints 16777216 and
  // is_exact answers true. Integers come back as floats (5 gives "float:5"). Omitting wantResult
  // still returns a result, as kind() without arguments gives "string:nil".
  const BridgeCase cases[] = {
    {"typeof call_gui_lua(\"echo\", true, 16777217)", "string:float"},
    {"call_gui_lua(\"echo\", true, 16777217).tointeger()", "integer:16777216"},
    {"call_gui_lua(\"is_exact\", true, 16777217)", "bool:true"},
    {"call_gui_lua(\"echo\", true, 2.5)", "float:2.5"},
    {"call_gui_lua(\"echo\", true, 5)", "float:5"},
    {"call_gui_lua(\"echo\", true, \"s\")", "string:s"},
    {"call_gui_lua(\"echo\", true, true)", "bool:true"},
    {"call_gui_lua(\"echo\", true, false)", "bool:false"},
    {"call_gui_lua(\"echo\", true, null)", "null:"},
    {"call_gui_lua(\"kind\", true, null)", "string:nil"},
    {"call_gui_lua(\"kind\", true, 1)", "string:number"},
    {"call_gui_lua(\"kind\", true, false)", "string:boolean"},
    {"call_gui_lua(\"echo\")", "null:"},
    {"call_gui_lua(\"nothing\")", "null:"},
    {"call_gui_lua(\"kind\")", "string:nil"},
    {"call_gui_lua(\"missing\", true)", "null:"},
    {"call_gui_lua(5, true)", "null:"},
    {"call_gui_lua()", "null:"},
    {"call_gui_lua(\"echo\", 1, \"x\")", "string:x"},
    {"call_gui_lua_safe(\"echo\", true, \"safe\")", "string:safe"},
    {"call_gui_lua(\"sq_array\")", "string:10,20,nil"},
    {"call_gui_lua(\"sq_kind\", true, 5)", "string:float"},
    {"call_gui_lua(\"sq_kind\", true, \"t\")", "string:string"},
    {"call_gui_lua(\"sq_kind\", true, true)", "string:bool"},
    {"call_gui_lua(\"sq_kind\")", "string:null"},
    {"call_gui_lua(\"sq_nested\")", "string:deep"},
    {"call_gui_lua(\"sq_big\").tointeger()", "integer:16777216"},
    {"call_gui_lua(\"sq_deep\", true, 64)", "string:leaf"},
  };
  for (const BridgeCase &c : cases)
  {
    // Each case must leave the Squirrel stack top as it found it, so no path leaks or over-pops
    // values.
    int top = sqTop();
    EXPECT_EQ(sqs(std::string("show(") + c.expr + ")"), c.expect) << c.expr;
    EXPECT_EQ(sqTop(), top) << c.expr;
  }
  // A Lua error closes the state, as the nesting test shows, so a live state here means no case
  // raised one.
  EXPECT_NE(L(), nullptr) << "no case failed";
}

TEST_F(GameGuiBridge, WithoutWantResultTheFunctionRunsAndTheAnswerIsNull)
{
  EXPECT_TRUE(sq("call_gui_lua(\"count\", false)").isNull());
  // The answer 2 proves the first call, which wanted no result, still ran count and set calls to
  // 1.
  EXPECT_EQ(sq("call_gui_lua(\"count\")").toFloat(), 2.f);
}

TEST_F(GameGuiBridge, WithoutAGuiStateNothingIsCalled)
{
  // Dropping the state leaves call_gui_lua with nothing to call. Both forms answer null and leave
  // the stack alone.
  close_gui_script(false);
  int top = sqTop();
  EXPECT_TRUE(sq("call_gui_lua(\"count\")").isNull());
  EXPECT_TRUE(sq("call_gui_lua(\"count\", false)").isNull());
  EXPECT_EQ(sqTop(), top);
}

// What call_squirrel gives back, and the Squirrel stack after every path.
TEST_F(GameGuiBridge, CallSquirrelAnswersOnlyForASuccessfulCallThatWantsAResult)
{
  struct
  {
    const char *name;
    bool want;
    // The number of values call_squirrel returns to Lua. Only a call that succeeds and wants a
    // result yields one.
    int results;
  } cases[] = {
    {"t_array", true, 1}, {"t_array", false, 0}, {"t_typeof", true, 0} /* wrong parameter count */, {"t_missing", true, 0}, {"t_null", true, 0},
    {"t_num", true, 0}, {"t_fail", true, 0},
  };
  for (auto &c : cases)
  {
    int top = sqTop();
    std::string expr = std::string("call_gui_lua(\"sq_count\", true, \"") + c.name + "\", " + (c.want ? "true" : "false") + ")";
    EXPECT_EQ(sq(expr).toFloat(), float(c.results)) << c.name << " " << c.want;
    EXPECT_EQ(sqTop(), top) << c.name;
  }
  int top = sqTop();
  // A call with no name, or with a table as the name, returns no values and leaves the Squirrel
  // stack as it was.
  EXPECT_TRUE(lua("assert(select('#', call_squirrel()) == 0) assert(select('#', call_squirrel({}, true)) == 0)"));
  EXPECT_EQ(sqTop(), top);
  EXPECT_NE(L(), nullptr);
}

// A result nested deeper than the limit, or holding itself, is a Lua error of the calling
// script: the error strip, the Squirrel stack as it was.
TEST_F(GameGuiBridge, AResultNestedTooDeepIsALuaErrorOfTheCaller)
{
  // A depth of 65 is one past the 64 that the first test converts. sq_cycle's result contains
  // itself, so it has no finite depth.
  for (const char *expr : {"call_gui_lua(\"sq_deep\", true, 65)", "call_gui_lua(\"sq_cycle\")"})
  {
    // The script is restarted on each pass because the previous expression's error closed the
    // state.
    start_gui_script("bridge.gui");
    int top = sqTop();
    EXPECT_TRUE(sq(expr).isNull()) << expr;
    EXPECT_EQ(sqTop(), top) << expr;
    EXPECT_EQ(L(), nullptr) << expr;
    EXPECT_NE(stripText().find("nests deeper than 64 levels"), std::string::npos) << stripText();
  }
}

TEST_F(GameGuiBridge, UnsupportedTypesAreFatal)
{
  // Squirrel-side values are reported by their type code as printed. Lua results are reported by a
  // number, and Lua arguments to call_squirrel by the Lua type name.
  EXPECT_GG_FATAL(sq("call_gui_lua(\"echo\", true, [1, 2])"), "Unsupported type 8000040");
  EXPECT_GG_FATAL(sq("call_gui_lua(\"echo\", true, {})"), "Unsupported type A000020");
  EXPECT_GG_FATAL(sq("call_gui_lua(\"table_result\")"), "Unsupported type 5");
  EXPECT_GG_FATAL(sq("call_gui_lua(\"function_result\")"), "Unsupported type 6");
  EXPECT_GG_FATAL(lua("call_squirrel('t_typeof', true, {})"), "Unsupported type table");
  EXPECT_GG_FATAL(lua("call_squirrel('t_typeof', true, print)"), "Unsupported type function");
  EXPECT_GG_FATAL(lua("call_squirrel('t_fn', true)"), "Unsupported type 8000100");
}
