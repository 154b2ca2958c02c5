/*
 * Exercises the Color and Vector3 Lua classes: construction, arithmetic, field and index access,
 * methods, deletion, and the engine-side push, get and check functions. Color channels are bytes:
 * values are truncated toward zero and wrap modulo 256, while Vector3 keeps floats. Each Case
 * pairs an expression with the text str() produces from it. Misuse is checked in forked children
 * with EXPECT_EXIT, where a Lua error ends the process with code 1 and a debug log that names the
 * error.
 */
#include "luaTestUtil.h"

using ::testing::ExitedWithCode;

namespace
{
struct Case
{
  const char *expr, *text;
};
} // namespace

TEST_F(LuaTest, ColorConstruction)
{
  systemState();
  // Channels truncate toward zero and wrap modulo 256: 300 gives 44, -10 gives 246, and -1.9
  // truncates to -1 and wraps to 255. Strings convert, other non-numbers give 0, and 1e10 and NaN
  // both end as 0. With no fourth argument alpha is 255, but Color('7', {}, nil, 'x') gets alpha
  // 0.
  Case cases[] = {
    {"Color()", "Color(0 0 0 255)"},
    {"Color(300, -10, 0)", "Color(44 246 0 255)"},
    {"Color(1, 2, 3, 4)", "Color(1 2 3 4)"},
    {"Color(1.9, -1.9, 255.99)", "Color(1 255 255 255)"},
    {"Color('7', {}, nil, 'x')", "Color(7 0 0 0)"},
    {"Color(1e10, 0/0, 3)", "Color(0 0 3 255)"},
    {"Color(Color(5, 6, 7, 8))", "Color(5 6 7 8)"},
    {"Color(nil)", "Color(0 0 0 255)"},
    {"Color:new(9, 8, 7)", "Color(9 8 7 255)"},
    {"Color.new(Color)", "Color(0 0 0 255)"},
  };
  for (auto &c : cases)
    EXPECT_EQ(str(c.expr), c.text) << c.expr;
  // The instance metatable is the global Color class table itself.
  EXPECT_TRUE(truth("getmetatable(Color()) == Color"));
}

TEST_F(LuaTest, ColorOperatorsWrapEachChannel)
{
  systemState();
  // Each channel, alpha included, wraps on its own: 10 + 250 = 260 gives 4, and 40 - 41 gives 255.
  // Unary minus negates only r, g and b. Products wrap (200 * 2 = 400 gives 144, 6 * 100 = 600
  // gives 88) and fractions truncate (3 * 0.5 gives 1, 50 / 7 gives 7). A nil operand yields nil
  // instead of an error.
  Case cases[] = {
    {"Color(10, 20, 30, 40) + Color(250, 250, 250, 250)", "Color(4 14 24 34)"},
    {"Color(10, 20, 30, 40) - Color(20, 10, 30, 41)", "Color(246 10 0 255)"},
    {"-Color(0, 1, 255, 128)", "Color(0 255 1 128)"},
    {"Color(200, 1, 2, 3) * 2", "Color(144 2 4 6)"},
    {"Color(200, 1, 2, 3) * '0.5'", "Color(100 0 1 1)"},
    {"Color(3, 4, 5, 6) * Color(100, 100, 100, 100)", "Color(44 144 244 88)"},
    {"Color(100, 50, 20, 10) / Color(3, 7, 2, 4)", "Color(33 7 10 2)"},
    {"Color(100, 50, 20, 10) / 2", "Color(50 25 10 5)"},
    {"Color(100, 50, 20, 10) / 0.5", "Color(200 100 40 20)"},
    {"Color(1, 2, 3) + nil", "nil"},
    {"(debug.getmetatable(Color()).__mul(nil, 2))", "nil"},
  };
  for (auto &c : cases)
    EXPECT_EQ(str(c.expr), c.text) << c.expr;
}

TEST_F(LuaTest, ColorFieldsAndMethods)
{
  systemState();
  run("c = Color(1, 2, 3)");
  // Indices 1 to 4 map to r, g, b and a. A fractional index truncates (1.9 gives 1), a numeric
  // string is accepted, and upper-case field names work too.
  EXPECT_EQ(num("c[4]"), 255);
  EXPECT_EQ(num("c[1.9]"), 1);
  EXPECT_EQ(num("c['2']"), 2);
  EXPECT_EQ(num("c.B"), 3);
  EXPECT_EQ(str("type(c.zero)"), "function");
  EXPECT_EQ(num("c:rgbsum()"), 6);
  // Compared exactly against the float product 6 * 0.33333334f, not against 6 / 3.
  EXPECT_EQ(num("c:average()"), (double)(6.0f * 0.33333334f));
  EXPECT_EQ(num("c:brightness()"), 1.815);
  // Writes convert like the constructor: 300 wraps to 44, the non-numeric 'x' gives 0 and the
  // string '7' converts. c.q = 5 has no effect and raises nothing here, while setting 'red' or ''
  // is fatal in the test below.
  run("c.r = 300 c[2] = 'x' c.A = '7' c.q = 5");
  EXPECT_EQ(str("c"), "Color(44 0 3 7)");
  run("c:zero()");
  EXPECT_EQ(str("c"), "Color(0 0 0 0)");

  // Deleting twice raises nothing. The alias e sees the same deleted object: it prints as "NULL
  // value", and fields, methods and arithmetic on it give nil.
  run("d = Color(1, 2, 3) e = d d:delete() d:delete()");
  EXPECT_EQ(str("e"), "NULL value");
  EXPECT_EQ(str("e.r"), "nil");
  EXPECT_EQ(str("(e:rgbsum())"), "nil");
  EXPECT_EQ(str("e + Color()"), "nil");
}

TEST_F(LuaTest, Vector3ValuesAndOperators)
{
  systemState();
  // A non-numeric argument gives 0, and negating 0 gives -0, which prints with its sign.
  Case cases[] = {
    {"Vector3()", "Vector3(0.0000 0.0000 0.0000)"},
    {"Vector3(1, '2', {})", "Vector3(1.0000 2.0000 0.0000)"},
    {"Vector3(Vector3(1, 2, 3))", "Vector3(1.0000 2.0000 3.0000)"},
    {"Vector3(nil)", "Vector3(0.0000 0.0000 0.0000)"},
    {"Vector3(1, 2, 3) + Vector3(0.5, 0.5, 0.5)", "Vector3(1.5000 2.5000 3.5000)"},
    {"Vector3(1, 2, 3) - Vector3(3, 2, 1)", "Vector3(-2.0000 0.0000 2.0000)"},
    {"-Vector3(1, -2, 0)", "Vector3(-1.0000 2.0000 -0.0000)"},
    {"Vector3(1, 2, 3) * Vector3(2, 3, 4)", "Vector3(2.0000 6.0000 12.0000)"},
    {"Vector3(1, 2, 3) * 2", "Vector3(2.0000 4.0000 6.0000)"},
    {"Vector3(1, 2, 3) / Vector3(2, 4, 8)", "Vector3(0.5000 0.5000 0.3750)"},
    {"Vector3(1, 2, 3) / 4", "Vector3(0.2500 0.5000 0.7500)"},
    {"Vector3(1, 2, 3) + nil", "nil"},
  };
  for (auto &c : cases)
    EXPECT_EQ(str(c.expr), c.text) << c.expr;

  EXPECT_EQ(num("Vector3(3, 4, 0):length()"), 5);
  // Normalising the zero vector leaves it zero; (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
  run("v = Vector3(0, 0, 0) v:normalize() w = Vector3(0, 3, 4) w:normalize()");
  EXPECT_EQ(str("v"), "Vector3(0.0000 0.0000 0.0000)");
  EXPECT_EQ(str("w"), "Vector3(0.0000 0.6000 0.8000)");
  run("w:identity()");
  EXPECT_EQ(str("w"), "Vector3(1.0000 1.0000 1.0000)");
  // zero() clears every earlier write, so only the final z = 0.25 survives; the junk string and
  // the unknown q raise nothing.
  run("w.X = 5 w[2] = 'junk' w['3'] = 7 w.q = 1 w:zero() w.z = 0.25");
  EXPECT_EQ(str("w"), "Vector3(0.0000 0.0000 0.2500)");
  EXPECT_EQ(num("Vector3(1, 2, 3)[3]"), 3);
  EXPECT_EQ(num("Vector3(1, 2, 3).Y"), 2);
  // The value is stored as a float, yet it reads back equal to the Lua literal 0.1.
  EXPECT_TRUE(truth("Vector3(0.1, 0, 0).x == 0.1"));
  run("d = Vector3(1, 2, 3) d:delete() d:delete()");
  EXPECT_EQ(str("d"), "NULL value");
  EXPECT_EQ(str("d.x"), "nil");
  EXPECT_TRUE(truth("getmetatable(Vector3()) == Vector3"));
}

// Bad uses stop the program; the debug log names the error.
TEST_F(LuaTest, BadUsesOfTheClassesAreFatal)
{
  // If an expression does not stop the program, the child prints "survived" and exits with 0,
  // which fails the exit-code check. Color() + nil gives nil above, but + 1 is a type error. With
  // the number first (2 * Color()), the left operand is the one checked. A divisor of 1e-30 counts
  // as zero just like 0. A Color divisor names its first zero channel, here G, before A.
  Case cases[] = {
    {"Color(1, 2)", "expected Color(), Color(Color from) or Color(r, g, b [,a])!"},
    {"Color(Vector3())", "Color expected, got userdata"},
    {"local x = Color(1, 2, 3)[5]", "Color - invalid index: 5"},
    {"local x = Color(1, 2, 3).q", "field or method 'q' in class 'Color' does not exist!"},
    {"Color(1, 2, 3)[7] = 1", "Color - invalid index: 7"},
    {"Color(1, 2, 3).red = 1", "can't set 'red' to class 'Color'!"},
    {"Color(1, 2, 3)[''] = 1", "can't set '' to class 'Color'!"},
    {"local x = Color() / 0", "Color - divide by zero number!"},
    {"local x = Color() / 1e-30", "Color - divide by zero number!"},
    {"local x = Color(1, 1, 1, 1) / Color(1, 0, 1, 0)", "Color - divide by zero G!"},
    {"local x = Color() * {}", "arg #2 must be Color or number!"},
    {"local x = Color() + 1", "Color expected, got number"},
    {"local x = 2 * Color()", "Color expected, got number"},
    {"Vector3(1, 2)", "expected Vector3(), Vector3(Vector3 from) or Vector3(x, y, z)!"},
    {"local x = Vector3()[4]", "Vector3 - invalid index: 4"},
    {"local x = Vector3().w", "field or method 'w' in class 'Vector3' does not exist!"},
    {"Vector3().xy = 1", "can't set 'xy' to class 'Vector3'!"},
    {"local x = Vector3(1, 1, 1) / 0", "Vector3 - divide by zero number!"},
    {"local x = Vector3(1, 1, 1) / Vector3(1, 1e-30, 0)", "Vector3 - divide by zero Y!"},
    {"local x = Vector3() * 'abc'", "arg #2 must be Vector3 or number!"},
    {"local x = Vector3() + Color()", "Vector3 expected, got userdata"},
  };
  for (auto &c : cases)
    EXPECT_EXIT(
      {
        install_child_hooks();
        systemState();
        run(c.expr);
        fprintf(stderr, "survived\n");
        _exit(0);
      },
      ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, c.text))
      << c.expr;
}

TEST_F(LuaTest, MethodTableIsFoundThroughTheGlobalAtLookup)
{
  systemState();
  // A method added to the global Color table after an object exists is still found through that
  // object.
  run("c = Color() Color.extra = function(self) return 'extra' end");
  EXPECT_EQ(str("c:extra()"), "extra");
  // The child inherits the parent's state, c included. Replacing the global Color with a number
  // makes every method lookup fail, even for the built-in zero.
  EXPECT_EXIT(
    {
      install_child_hooks();
      run("Color = 5 local m = c.zero");
    },
    ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, "field or method 'zero' in class 'Color' does not exist!"));
}

TEST_F(LuaTest, EngineSidePushAndGet)
{
  systemState();
  // Stack after these pushes: 1 Color, 2 Vector3, 3 nil, 4 number, 5 a userdata of no class. Index
  // 9 is past the top.
  lua_push_color(L, Z3DCOLOR(1, 2, 3, 4));
  lua_push_vector3(L, Point3(1.5f, 2, 3));
  lua_pushnil(L);
  lua_pushnumber(L, 3);
  lua_newuserdata(L, 16);
  EXPECT_EQ(lua_get_color(L, 1), Z3DCOLOR(1, 2, 3, 4));
  EXPECT_EQ(lua_get_vector3(L, 2).x, 1.5f);
  // A check returns nullptr for anything that is not its class instead of raising; with the flag
  // true, nil is also accepted quietly.
  EXPECT_NE(lua_check_color(L, 1, false), nullptr);
  EXPECT_EQ(lua_check_color(L, 2, false), nullptr); // a Vector3
  EXPECT_EQ(lua_check_color(L, 3, true), nullptr);  // nil: no error
  EXPECT_EQ(lua_check_color(L, 4, false), nullptr);
  EXPECT_EQ(lua_check_vector3(L, 5, false), nullptr); // a userdata of no class
  EXPECT_EQ(lua_check_vector3(L, 9, false), nullptr); // missing
  // Clearing the stack leaves index 1 empty for the children below, which inherit this state.
  lua_settop(L, 0);

  EXPECT_EXIT(
    {
      install_child_hooks();
      lua_pushnil(L);
      lua_get_color(L, 1);
    },
    ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, "Color expected, got nil"));
  // An absent index is "no value", which is not nil, so the nil allowance does not apply and the
  // check is fatal.
  EXPECT_EXIT(
    {
      install_child_hooks();
      lua_check_vector3(L, 1, true); // a missing argument is not nil
    },
    ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, "Vector3 expected, got no value"));
}

// A state whose scripts never registered the classes still gets working objects.
TEST_F(LuaTest, PushingRegistersTheClassWhenMissing)
{
  // lua_script_init gives a bare state without the class setup systemState does; pushing a Color
  // registers the class, so tostring works.
  L = lua_script_init();
  lua_push_color(L, Z3DCOLOR(9, 8, 7, 6));
  lua_setglobal(L, "c");
  EXPECT_EQ(str("c"), "Color(9 8 7 6)");
}

TEST_F(LuaTest, ObjectIdentityComparison)
{
  systemState();
  // lua_objects_equal compares identity: a and b are one object, c is an equal but separate one,
  // and a number never matches.
  lua_register_global_function("same", L, lua_objects_equal);
  run("a = Color(1, 2, 3) b = a c = Color(1, 2, 3)");
  EXPECT_TRUE(truth("same(a, b)"));
  EXPECT_FALSE(truth("same(a, c)"));
  EXPECT_FALSE(truth("same(a, 5)"));

  int objects[2];
  lua_pushlightuserdata(L, &objects[0]);
  lua_setglobal(L, "light0");
  lua_pushlightuserdata(L, &objects[1]);
  lua_setglobal(L, "light1");
  // A full userdata whose first word holds &objects[0] counts as the same object as the light
  // userdata with that address, but not as one with another address.
  void **full = (void **)lua_newuserdata(L, sizeof(void *));
  *full = &objects[0];
  lua_setglobal(L, "wraps0");
  EXPECT_TRUE(truth("same(light0, light0)"));
  EXPECT_FALSE(truth("same(light0, light1)"));
  EXPECT_TRUE(truth("same(light0, wraps0)"));
  EXPECT_FALSE(truth("same(light1, wraps0)"));
}
