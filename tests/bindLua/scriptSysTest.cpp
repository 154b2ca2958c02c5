/*
 * Tests the Lua script system: how states are created, how register hooks and global helpers are
 * set up, how script names are found, the current-folder tracking, float conversion, and the fatal
 * path every script error takes. The small C functions in the anonymous namespace are registered
 * into states so scripts can record the current script folder, load a nested file or mark which
 * hook ran. Each failing case runs as a death test in a child process. The child's stderr carries
 * the tagged report and debug log that lua_fatal_is matches, and it prints "survived" only if the
 * code returned.
 */
#include "luaTestUtil.h"
#include <memory/ost_mem.h>
#include <math.h>

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

namespace
{
// Filled by record_folder in call order; CurrentFolderFollowsNestedRuns clears it before loading
// so that earlier tests leave nothing in it.
std::vector<std::string> folders_seen;

// Lua-callable, returns no results; it samples lua_current_script_folder at the moment of the
// call, so each folder() call in a script shows the folder the loader set for that script.
int record_folder(lua_State *)
{
  folders_seen.push_back(lua_current_script_folder.str());
  return 0;
}

// Loads the file named by argument 1 from inside a running script, so that load is nested within
// the outer file's run.
int run_file(lua_State *L)
{
  lua_load_script_file(L, lua_tostring(L, 1));
  return 0;
}

// Both hooks write the same global with different text, so after both are registered under one
// name the value shows which function that name ended up bound to.
int hook_first(lua_State *L)
{
  lua_pushstring(L, "first");
  lua_setglobal(L, "hook_ran");
  return 0;
}

int hook_second(lua_State *L)
{
  lua_pushstring(L, "second");
  lua_setglobal(L, "hook_ran");
  return 0;
}

// Shows that a hook, once called from script, can create globals in the state it runs in.
int hook_makes_table(lua_State *L)
{
  lua_create_global_table("made_by_hook", L);
  return 0;
}

// Pushes the global, reads its type name and pops it, so the stack is left as it was; an absent
// global gives "nil".
std::string global_type(lua_State *L, const char *name)
{
  lua_getglobal(L, name);
  std::string t = luaL_typename(L, -1);
  lua_pop(L, 1);
  return t;
}
} // namespace

TEST_F(LuaTest, FreshStateRunsCommonAndOffersOnlyTheHooks)
{
  L = lua_script_init();
  ASSERT_NE(L, nullptr);
  // A value set by the start-up script that lua_script_init runs, and that script leaves nothing
  // on the stack.
  EXPECT_EQ(num("common_runs"), 1);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(global_type(L, "__registerDebugFunctions"), "function");
  EXPECT_EQ(global_type(L, "__registerSystemFunctions"), "function");
  for (const char *lib : {"coroutine", "table", "string", "math", "debug"})
    EXPECT_EQ(global_type(L, lib), "table") << lib;
  // Before registration only the standard libraries listed above exist; io, os and require never
  // appear, and the engine tables appear only after __registerSystemFunctions.
  for (const char *absent : {"io", "os", "require", "ostrel", "console", "game", "Color", "Vector3"})
    EXPECT_EQ(global_type(L, absent), "nil") << absent;

  run("__registerSystemFunctions()");
  for (const char *present : {"ostrel", "console", "game", "Color", "Vector3"})
    EXPECT_EQ(global_type(L, present), "table") << present;
  EXPECT_FALSE(truth("ostrel.__DEBUG")); // the debug functions come with their own hook
  run("__registerDebugFunctions()");
  EXPECT_TRUE(truth("ostrel.__DEBUG ~= nil and ostrel.include ~= nil"));
}

TEST_F(LuaTest, StateMemoryComesFromTheEngineHeap)
{
  MemStats before, after;
  get_mem_stats(before);
  L = lua_script_init();
  get_mem_stats(after);
  // The state's allocations are counted in the engine heap's live-pointer total, so creating one
  // adds more than 100 blocks.
  EXPECT_GT(after.ptrNow - before.ptrNow, 100);
}

TEST_F(LuaTest, HooksReachOnlyStatesCreatedAfterThem)
{
  // Created before any hook is added, so it must not see __registerTestA.
  lua_State *early = lua_script_init();
  lua_add_register_hook("__registerTestA", hook_first);
  lua_add_register_hook("__registerTestA", hook_second); // same name: only the function changes
  L = lua_script_init();
  EXPECT_EQ(global_type(early, "__registerTestA"), "nil");
  run("__registerTestA()");
  EXPECT_EQ(str("hook_ran"), "second");
  lua_close(early);

  lua_add_register_hook("__registerTestB", hook_makes_table);
  // A hook added after L was created reaches only the next state, so L is recreated before
  // __registerTestB is called.
  lua_close(L);
  L = lua_script_init();
  run("__registerTestB()");
  EXPECT_EQ(global_type(L, "made_by_hook"), "table");
}

TEST_F(LuaTest, ScriptNamesResolveAgainstTheScriptsFolder)
{
  writeFile("scripts/LuaSys/probe.lua", "probe = 1");
  writeFile("scripts/LuaSys/menu/start.lua", "start = 1");
  writeFile("menu/own.lua", "own = 1");
  writeFile("scripts/LuaSys/menu/own.lua", "own = 2");
  struct
  {
    const char *name, *path;
  } cases[] = {
    {"::probe.lua", "scripts/LuaSys/probe.lua"},
    {"menu/start.lua", "scripts/LuaSys/menu/start.lua"}, // not found as given
    {"menu/own.lua", "menu/own.lua"},                    // found as given first
  };
  L = lua_script_init();
  for (auto &c : cases)
  {
    RecordingObserver obs;
    // Set for exactly one load and cleared right after it, so each observer records that load's
    // path alone.
    lua_load_observer = &obs;
    EXPECT_TRUE(lua_load_script_file(L, c.name));
    lua_load_observer = nullptr;
    EXPECT_THAT(obs.loaded, ElementsAre(c.path)) << c.name;
    EXPECT_TRUE(obs.failed.empty());
  }
  // The last case loaded menu/own.lua from the working folder rather than the scripts copy, which
  // would set own to 2.
  EXPECT_EQ(num("own"), 1);
  // A null state makes the load return false.
  EXPECT_FALSE(lua_load_script_file(nullptr, "::probe.lua"));
}

TEST_F(LuaTest, CurrentFolderFollowsNestedRuns)
{
  writeFile("scripts/LuaSys/outer.lua", "folder() run_file('menu/inner.lua') folder()");
  writeFile("scripts/LuaSys/menu/inner.lua", "folder()");
  // The expected folder for this file is "drive:", so the colon ends the folder part just as a
  // slash does.
  writeFile("drive:x.lua", "folder()");
  L = lua_script_init();
  lua_register_global_function("folder", L, record_folder);
  lua_register_global_function("run_file", L, run_file);
  folders_seen.clear();
  lua_load_script_file(L, "::outer.lua");
  lua_load_script_file(L, "drive:x.lua");
  // Once the nested inner.lua returns, the outer script's folder is back in place for its second
  // folder() call.
  EXPECT_THAT(folders_seen, ElementsAre("scripts/LuaSys/", "scripts/LuaSys/menu/", "scripts/LuaSys/", "drive:"));
  // After all the loads the folder is restored to the empty value the fixture set.
  EXPECT_STREQ(lua_current_script_folder.str(), "");
}

TEST_F(LuaTest, StackIsEmptyAfterARun)
{
  writeFile("scripts/LuaSys/ret.lua", "return 1, 2, 3");
  L = lua_script_init();
  // These caller values and the script's three results are all gone after the load, which leaves
  // the stack empty.
  lua_pushnumber(L, 7);
  lua_pushstring(L, "caller's");
  EXPECT_TRUE(lua_load_script_file(L, "::ret.lua"));
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaTest, GlobalTablesAndNumbers)
{
  L = lua_script_init();
  run("kept = 5 existing = {1}");
  // A name that already holds a value is left alone, even when that value is the number 5 and not
  // a table.
  lua_create_global_table("kept", L);
  lua_create_global_table("existing", L);
  lua_create_global_table("fresh", L);
  EXPECT_EQ(num("kept"), 5);
  EXPECT_EQ(num("existing[1]"), 1);
  EXPECT_EQ(str("type(fresh)"), "table");
  lua_register_table_function("fresh", L, "f", record_folder);
  EXPECT_EQ(str("type(fresh.f)"), "function");
  lua_register_global_number(L, 0.1f, "ev");
  EXPECT_TRUE(truth("ev == 0.1")); // the float reaches Lua in its shortest decimal form
}

// Floats become the double of their shortest decimal: the quick path without text and the
// text path beyond it agree with the decimal written out.
TEST(LuaFloatNumbers, AFloatBecomesTheDoubleOfItsShortestDecimal)
{
  struct
  {
    float f;
    double d;
  } cases[] = {
    {2.5f, 2.5}, {0.1f, 0.1}, {-0.7f, -0.7}, {1.f / 3.f, 0.33333334}, {0.00097656f, 0.00097656},
    {0.0009765625f, 0.0009765625}, {16777215.f, 16777215.0}, {8388607.5f, 8388607.5}, {123.456f, 123.456},
    {1e-5f, 1e-05}, {3e30f, 3e30}, {16777218.f, 16777218.0}, {1.1754944e-38f, 1.1754944e-38}, {0.f, 0.0},
    {1.0000001f, 1.0000001}, {0.99999994f, 0.99999994},
  };
  // For example, 1.f/3.f as a plain double is 0.3333333432674408, but here it becomes 0.33333334,
  // the shortest decimal that reads back as the same float.
  for (auto &c : cases)
    EXPECT_EQ(lua_float_to_number(c.f), c.d) << c.f;
  // NaN stays NaN and infinities pass through unchanged.
  EXPECT_TRUE(isnan(lua_float_to_number(NAN)));
  EXPECT_EQ(lua_float_to_number(-INFINITY), -INFINITY);
}

TEST_F(LuaTest, ProtectedCallsReturnResultsWhenNothingFails)
{
  L = lua_script_init();
  run("a, b, c = pcall(function(x) return x, 2 end, 1)");
  EXPECT_TRUE(truth("a == true and b == 1 and c == 2"));
  run("a, b = xpcall(function() return 'ok' end, function() return 'handler' end)");
  EXPECT_TRUE(truth("a == true and b == 'ok'"));
  run("co = coroutine.create(function(x) local y = coroutine.yield(x + 1) return y * 2 end)"
      "r1, v1 = coroutine.resume(co, 1) r2, v2 = coroutine.resume(co, 10) r3, v3 = coroutine.resume(co)");
  EXPECT_TRUE(truth("r1 and v1 == 2 and r2 and v2 == 20"));
  // Resuming a finished coroutine is not a script error: it returns false and a message, and the
  // run goes on.
  EXPECT_TRUE(truth("r3 == false and v3 == 'cannot resume dead coroutine'"));
  run("gen = coroutine.wrap(function() coroutine.yield(1) coroutine.yield(2) end) w1, w2 = gen(), gen()");
  EXPECT_TRUE(truth("w1 == 1 and w2 == 2"));
  run("collectgarbage(0) collectgarbage() collectgarbage('collect')"); // the older numeric form works
}

// Each error ends the program with the exception report, however the script guards it.
TEST_F(LuaTest, EveryScriptErrorIsFatal)
{
  // Each message must appear in the child's debug log before the report.
  struct
  {
    const char *code, *message;
  } cases[] = {
    {"local t = nil; t.x = 1", "attempt to index local 't'"},
    {"error('plain')", "plain"},
    {"pcall(error, 'inside pcall') guarded = true", "inside pcall"},
    {"xpcall(function() error('inside xpcall') end, function() print('handler ran') end)", "inside xpcall"},
    {"coroutine.resume(coroutine.create(function() error('inside coroutine') end))", "inside coroutine"},
    {"coroutine.wrap(function() error('inside wrap') end)()", "inside wrap"},
    {"string.gsub('abc', '%w', function(c) return c .. {} end)", "attempt to concatenate"},
    {"pcall(string.rep)", "bad argument #1 to '?' (string expected, got no value)"},
    {"__registerDebugFunctions()", "attempt to index global 'ostrel' (a nil value)"},
  };
  // Each case gets its own child and a fresh state; a case that doesn't die prints "survived" and
  // exits with 0, which fails the match.
  for (auto &c : cases)
    EXPECT_EXIT(
      {
        install_child_hooks();
        L = lua_script_init();
        run(c.code);
        fprintf(stderr, "survived\n");
        _exit(0);
      },
      ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, c.message))
      << c.code;
}

TEST_F(LuaTest, MissingFileIsFatalWithoutTellingTheObserver)
{
  EXPECT_EXIT(
    {
      install_child_hooks();
      L = lua_script_init();
      RecordingObserver obs;
      lua_load_observer = &obs;
      lua_load_script_file(L, "nowhere.lua");
    },
    ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, "<log>LUA load file: cannot open nowhere.lua: No such file or directory\n</log>"));
}

TEST_F(LuaTest, CompileErrorTellsTheObserverTheLastPathThenStops)
{
  writeFile("scripts/LuaSys/menu/broken.lua", "x = = 1");
  writeFile("scripts/LuaSys/packed.lua", "\x1bLua\x51");
  // "menu/broken.lua" is not found as given, so both names end up being tried under
  // scripts/LuaSys.
  for (const char *name : {"menu/broken.lua", "::packed.lua"})
    EXPECT_EXIT(
      {
        install_child_hooks();
        L = lua_script_init();
        struct : LuaLoadObserver
        {
          void onFileLoaded(lua_State *, const char *path) override { fprintf(stderr, "<loaded>%s</loaded>\n", path); }
          void onFileLoadFailed(lua_State *, const char *path) override { fprintf(stderr, "<failed>%s</failed>\n", path); }
        } obs;
        lua_load_observer = &obs;
        lua_load_script_file(L, name);
      },
      ExitedWithCode(1), ::testing::AllOf(lua_fatal_is(LUA_EXCEPTION, "LUA load file: "),
                           ::testing::HasSubstr(std::string("<failed>scripts/LuaSys/") + (name[0] == ':' ? name + 2 : name)),
                           ::testing::Not(::testing::HasSubstr("<loaded>"))))
      << name;
}

// One line per call level, innermost first; a level lost to a tail call has a line of its own.
TEST_F(LuaTest, StackReportListsTheCallLevels)
{
  struct Case
  {
    const char *call, *lines;
  };
  // In the second case outer's call is a tail call, so outer's level is lost, inner's name is
  // unknown, and a tail-call line stands in for the lost level.
  const Case cases[] = {
    {"  inner()\n",
      "  global Lua function 'inner' (scripts/LuaSys/deep.lua line: 5, defined at:4)\n"
      "  global Lua function 'outer' (scripts/LuaSys/deep.lua line: 2, defined at:1)\n"},
    {"  return inner()\n",
      "   Lua function '(null)' (scripts/LuaSys/deep.lua line: 5, defined at:4)\n"
      "   tail function '' (=(tail call) line: -1, defined at:-1)\n"},
  };
  for (const Case &c : cases)
  {
    writeFile("scripts/LuaSys/deep.lua", std::string("function outer()\n") + c.call +
                                           "end\n"
                                           "function inner()\n"
                                           "  error('deep')\n"
                                           "end\n"
                                           "outer()\n");
    EXPECT_EXIT(
      {
        install_child_hooks();
        L = lua_script_init();
        lua_load_script_file(L, "::deep.lua");
      },
      ExitedWithCode(1),
      lua_fatal_is(LUA_EXCEPTION, std::string("<log>Error in C++ program occuried while executing script.\n"
                                              "See C++ error report in 'debug' or 'except' file.\n"
                                              "LUA Stack:\n"
                                              "  C++ function\n") +
                                    c.lines + "  main function (scripts/LuaSys/deep.lua line: 7)\n</log>"))
      << c.call;
  }
}

// An error raised with no protected call at all reaches the panic function.
TEST_F(LuaTest, UnprotectedErrorEndsInThePanicReport)
{
  // Calling nil with lua_call, outside any protected call, raises an error that reaches the panic
  // function, whose report differs from the exception report.
  EXPECT_EXIT(
    {
      install_child_hooks();
      L = lua_script_init();
      lua_pushnil(L);
      lua_call(L, 0, 0);
    },
    ExitedWithCode(1), lua_fatal_is("Fatal error in C++ program occuried. Script stopped!\n(see debug file for details)",
                         "LUA Stack:\n"));
}
