#include "luaTestUtil.h"

using ::testing::ExitedWithCode;

// Scripts that try to pass an object of one class as another: each stops with the type error
// (every Lua error is fatal), never reads an object as the wrong class.

static const char ROTATE_PRIVATE_KEYS[] =
  "local r = debug.getregistry() local keys = {} "
  "for k, v in pairs(r) do if type(k) == 'userdata' and type(v) == 'table' then keys[#keys + 1] = k end end "
  "local first = r[keys[1]] for i = 1, #keys - 1 do r[keys[i]] = r[keys[i + 1]] end r[keys[#keys]] = first ";

TEST_F(LuaTest, AnObjectNeverPassesAsAnotherClass)
{
  struct Case
  {
    std::string script, log;
  };
  const Case cases[] = {
    {"local r = debug.getregistry() r.Vector3 = r.Color local n = Vector3.length(Color(1, 2, 3))", "Vector3 expected, got userdata"},
    {"local r = debug.getregistry() r.Color = r.Vector3 local n = Color.rgbsum(Vector3(1, 2, 3))", "Color expected, got userdata"},
    {"local c = Color(1, 2, 3) debug.setmetatable(c, debug.getmetatable(Vector3())) local n = c:length()",
      "Vector3 expected, got userdata"},
    {"local v = Vector3(1, 2, 3) debug.setmetatable(v, debug.getmetatable(Color())) local s = tostring(v)",
      "Color expected, got userdata"},
    {std::string(ROTATE_PRIVATE_KEYS) + "local n = Vector3(3, 4, 0):length()", "Color expected, got userdata"},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(
      {
        install_child_hooks();
        systemState();
        run(c.script);
      },
      ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, c.log))
      << c.script;
}

TEST_F(LuaTest, RegistryNamesDoNotChangeTheClasses)
{
  systemState();
  run("local r = debug.getregistry() r.Vector3 = r.Color r.Color = nil");
  EXPECT_EQ(num("(Vector3(1, 2, 3) + Vector3(1, 1, 1)).x"), 2);
  EXPECT_EQ(str("Color(1, 2, 3)"), "Color(1 2 3 255)");
  EXPECT_EQ(num("Vector3(3, 4, 0):length()"), 5);
  DataBlock blk;
  run("t = { c = Color(1, 2, 3), v = Vector3(4, 5, 6) }");
  lua_getglobal(L, "t");
  EXPECT_TRUE(create_datablock_from_lua_table(blk, L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(blk.getPoint3("v", Point3(0, 0, 0)).y, 5.f);
}

TEST_F(LuaTest, CollectingAnObjectWithAForeignMetatableFreesIt)
{
  systemState();
  // The collector finds the object through its payload: nothing leaks and nothing raises.
  run("local c = Color(1, 2, 3) debug.setmetatable(c, debug.getmetatable(Vector3())) c = nil collectgarbage('collect')");
  run(std::string(ROTATE_PRIVATE_KEYS) + "local v = Vector3(1, 2, 3) v = nil collectgarbage('collect')");
}

TEST_F(LuaTest, EngineFloatsReachLuaInTheirShortestDecimalForm)
{
  systemState();
  DataBlock blk;
  blk.setReal("volume", 0.7f);
  blk.setReal("third", 1.f / 3.f);
  blk.setReal("big", 1.0e20f);
  blk.setInt("count", 16777217); // not a float: rounds to 16777216
  lua_push_datablock_table(L, blk);
  lua_setglobal(L, "settings");
  EXPECT_TRUE(truth("settings.volume == 0.7"));
  EXPECT_TRUE(truth("settings.third == 0.33333334"));
  EXPECT_TRUE(truth("settings.big == 1e20"));
  EXPECT_TRUE(truth("settings.count == 16777216"));
  EXPECT_EQ(str("settings.volume"), "0.7");
  EXPECT_TRUE(truth("Vector3(0.7, 0.1, -2.3).z == -2.3"));
  EXPECT_TRUE(truth("Color(10, 20, 30):average() == 20"));
  // and back: the value stored is the same float
  run("settings.volume = settings.volume");
  lua_getglobal(L, "settings");
  DataBlock back;
  EXPECT_TRUE(create_datablock_from_lua_table(back, L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(back.getReal("volume", 0.f), 0.7f);
}

// Checks the stack report after the overflow: one line for each of the thousands of levels.
static void count_report_lines(const char *text)
{
  if (strncmp(text, "Error in C++ program", 20) != 0)
    return;
  static const char LEVEL[] = "  global Lua function 'deeper' (test line: 1, defined at:1)\n";
  int lines = 0, deeper = 0;
  for (const char *p = text; *p; lines++)
  {
    const char *end = strchr(p, '\n');
    if (!end)
      break;
    if (end + 1 - p == (ptrdiff_t)strlen(LEVEL) && strncmp(p, LEVEL, end + 1 - p) == 0)
      deeper++;
    p = end + 1;
  }
  // three heading lines, one per level of deeper() and the main chunk's
  fprintf(stderr, "<log>%s</log>\n", deeper > 10000 && lines == 3 + deeper + 1 ? "every level reported" : "levels missing");
}

TEST_F(LuaTest, TheStackOverflowReportHasALinePerLevel)
{
  EXPECT_EXIT(
    {
      fatal_message_hook = report_to_stderr;
      lua_debug_log_hook = count_report_lines;
      systemState();
      run("function deeper(n) return 1 + deeper(n + 1) end deeper(0)");
    },
    ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, "every level reported"));
}
