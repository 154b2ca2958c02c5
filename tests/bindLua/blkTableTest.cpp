/*
 * Tests the two-way conversion between DataBlock settings and Lua tables. lua_push_datablock_table
 * turns a block into nested tables. create_datablock_from_lua_table fills a block from a table.
 * Each returns false when some entry has no counterpart, yet still converts the rest. The dump
 * helper flattens a block into sorted "path.name:type=value" lines, so whole results compare at
 * once whatever order the Lua table was walked in. Each test first calls systemState to get a
 * state with the classes registered, then reads results back through the fixture's str, num and
 * truth helpers.
 */
#include "luaTestUtil.h"
#include <algorithm>

namespace
{
// One line per parameter, "path.name:type=value", sorted (table traversal has no order).
void dump(const DataBlock &b, const std::string &prefix, std::vector<std::string> &out)
{
  for (int i = 0; i < b.paramCount(); i++)
  {
    // v collects the "type=value" text; reals are printed with %g, so 0.5 prints as "0.5" and 2 as
    // "2", which matches how the expected lines are written.
    std::string v;
    char buf[128];
    switch (b.getParamType(i))
    {
      case DataBlock::TYPE_STRING: v = std::string("t=") + b.getStr(i); break;
      case DataBlock::TYPE_INT: v = "i=" + std::to_string(b.getInt(i)); break;
      // The comma operator formats into buf first and then copies the text into v, keeping each
      // case to one statement.
      case DataBlock::TYPE_REAL: snprintf(buf, sizeof(buf), "r=%g", b.getReal(i)), v = buf; break;
      case DataBlock::TYPE_BOOL: v = b.getBool(i) ? "b=yes" : "b=no"; break;
      case DataBlock::TYPE_POINT3:
        snprintf(buf, sizeof(buf), "p3=%g,%g,%g", b.getPoint3(i).x, b.getPoint3(i).y, b.getPoint3(i).z), v = buf;
        break;
      case DataBlock::TYPE_Z3DCOLOR:
      {
        Z3DCOLOR c = b.getZ3dcolor(i);
        snprintf(buf, sizeof(buf), "c=%d,%d,%d,%d", c.r, c.g, c.b, c.a), v = buf;
        break;
      }
      // Types the tests never expect, such as p2 or matrices, all print as "other", so a stray one
      // still shows up in a comparison.
      default: v = "other"; break;
    }
    out.push_back(prefix + b.getParamName(i) + ":" + v);
  }
  // Sub-blocks come after the parameters and add their name and a dot to the prefix, so graphics {
  // brightness = 2 } yields "graphics.brightness:r=2".
  for (int i = 0; i < b.blockCount(); i++)
    dump(*b.getBlock(i), prefix + b.getBlock(i)->getBlockName() + ".", out);
}

std::vector<std::string> dump(const DataBlock &b)
{
  std::vector<std::string> out;
  dump(b, "", out);
  // Sorting makes the result independent of the order in which the converter walked the Lua table.
  std::sort(out.begin(), out.end());
  return out;
}

// ASSERT_TRUE inside a void helper only returns from the helper: the calling test keeps running,
// but the failure is recorded.
void load(DataBlock &b, const std::string &text) { ASSERT_TRUE(b.loadFromText(text.data(), (int)text.size(), "test.blk")); }
} // namespace

TEST_F(LuaTest, BlockBecomesATable)
{
  systemState();
  DataBlock blk;
  load(blk, "name:t=\"Varnok\"\n"
            "level:i=3\n"
            "speed:r=0.5\n"
            "pos:p3=1,2,3\n"
            "on:b=yes\n"
            "tint:c=10,20,30,40\n"
            "graphics {\n  brightness:r=1.5\n  shadows:b=no\n}\n");
  // True means every parameter had a Lua form; p3 becomes a Vector3 object and c a Color object,
  // as the tostring checks below show.
  EXPECT_TRUE(lua_push_datablock_table(L, blk));
  lua_setglobal(L, "s");
  EXPECT_EQ(str("s.name"), "Varnok");
  EXPECT_EQ(num("s.level"), 3);
  EXPECT_EQ(num("s.speed"), 0.5);
  EXPECT_EQ(str("s.pos"), "Vector3(1.0000 2.0000 3.0000)");
  EXPECT_TRUE(truth("s.on == true and s.graphics.shadows == false"));
  EXPECT_EQ(str("s.tint"), "Color(10 20 30 40)");
  EXPECT_EQ(num("s.graphics.brightness"), 1.5);
}

TEST_F(LuaTest, BlockParametersWithoutALuaFormAreLeftOut)
{
  systemState();
  DataBlock blk;
  load(blk, "a:i=1\nsize:p2=1,2\ninner {\n  m:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,0]]\n  ok:i=2\n}\n");
  // The p2 parameter and the matrix in the sub-block have no Lua form, so the result is false, yet
  // the other parameters are still set, including ok inside inner.
  EXPECT_FALSE(lua_push_datablock_table(L, blk));
  lua_setglobal(L, "s");
  EXPECT_TRUE(truth("s.a == 1 and s.size == nil and s.inner.m == nil and s.inner.ok == 2"));
}

TEST_F(LuaTest, LaterEntriesOfOneNameWin)
{
  systemState();
  DataBlock blk;
  // Duplicates are written in file order into the same table slot: a ends as 2, the sub-block b
  // overwrites the parameter b:i=5, and the second c block replaces the first.
  load(blk, "a:i=1; a:i=2; b:i=5; b { x:i=1; } c { n:i=1; } c { n:i=2; }");
  EXPECT_TRUE(lua_push_datablock_table(L, blk));
  lua_setglobal(L, "s");
  EXPECT_EQ(num("s.a"), 2);
  EXPECT_EQ(num("s.b.x"), 1); // the sub-block replaces the parameter
  EXPECT_EQ(num("s.c.n"), 2);
}

TEST_F(LuaTest, TableBecomesABlock)
{
  systemState();
  // Keys 1 and 2 become parameters named "1" and "2"; the true key and the table key are dropped
  // without affecting the result, which stays true.
  run("t = { name = 'Varnok', speed = 0.5, on = true, tint = Color(1, 2, 3, 4), pos = Vector3(1, 2, 3),"
      "      graphics = { brightness = 2 }, [1] = 5, [2] = 6, [true] = 'skipped', [{}] = 'skipped', _x9 = '' }");
  lua_getglobal(L, "t");
  DataBlock blk;
  EXPECT_TRUE(create_datablock_from_lua_table(blk, L, -1));
  // Every Lua number is stored as a real, so speed, the integer keys and graphics.brightness all
  // appear with type r.
  EXPECT_EQ(dump(blk), (std::vector<std::string>{"1:r=5", "2:r=6", "_x9:t=", "graphics.brightness:r=2", "name:t=Varnok",
                         "on:b=yes", "pos:p3=1,2,3", "speed:r=0.5", "tint:c=1,2,3,4"}));
}

TEST_F(LuaTest, EntriesThatCannotBeConvertedMakeTheResultFalse)
{
  systemState();
  // Each case gives one table and the lines expected after conversion: the bad entry is dropped,
  // the rest kept, and the call returns false.
  struct
  {
    const char *table;
    std::vector<std::string> converted;
  } cases[] = {
    {"{ ['my key'] = 1, ok = 2 }", {"ok:r=2"}},
    {"{ f = print, ok = 2 }", {"ok:r=2"}},
    {"{ deleted = (function() local c = Color() c:delete() return c end)(), ok = 2 }", {"ok:r=2"}},
    {"{ co = coroutine.create(function() end), ok = 2 }", {"ok:r=2"}},
    {"{ [1.5] = 1, [100000] = 2, ok = 2 }", {"ok:r=2"}}, // "1.5" and "1e+05" are no names
    {"{ sub = { ['a.b'] = 1, fine = true } }", {"sub.fine:b=yes"}},
  };
  for (auto &c : cases)
  {
    run(std::string("t = ") + c.table);
    lua_getglobal(L, "t");
    DataBlock blk;
    // lua_gettop gives the table's absolute index; the stack is emptied after each case, so every
    // table lands at the same place.
    EXPECT_FALSE(create_datablock_from_lua_table(blk, L, lua_gettop(L))) << c.table;
    EXPECT_EQ(dump(blk), c.converted) << c.table;
    lua_settop(L, 0);
  }
}

TEST_F(LuaTest, ATableInsideItselfIsNotFollowed)
{
  systemState();
  // t.self and t.inner.back point back at t; the converter drops them instead of recursing, and
  // reports false.
  run("t = { a = 1, inner = { b = 2 } } t.inner.back = t t.self = t");
  lua_getglobal(L, "t");
  DataBlock blk;
  EXPECT_FALSE(create_datablock_from_lua_table(blk, L, -1));
  EXPECT_EQ(dump(blk), (std::vector<std::string>{"a:r=1", "inner.b:r=2"}));
}

TEST_F(LuaTest, ConversionIntoAnExistingBlock)
{
  systemState();
  DataBlock blk;
  load(blk, "speed:r=1; keep:t=\"yes\"; graphics { gamma:r=1; }");
  run("t = { speed = 2, graphics = { brightness = 3 } }");
  lua_getglobal(L, "t");
  lua_pushnil(L);
  // Index -1 is the nil just pushed; the call returns false and leaves blk as loaded.
  EXPECT_FALSE(create_datablock_from_lua_table(blk, L, -1)); // not a table: nothing changes
  // Index -2 is the table below the nil. Matching parameters are overwritten and others kept, and
  // the table's graphics merges into the existing sub-block, so two parameters and one block
  // remain.
  EXPECT_TRUE(create_datablock_from_lua_table(blk, L, -2));
  EXPECT_EQ(blk.paramCount(), 2);
  EXPECT_EQ(blk.blockCount(), 1);
  EXPECT_EQ(dump(blk), (std::vector<std::string>{"graphics.brightness:r=3", "graphics.gamma:r=1", "keep:t=yes", "speed:r=2"}));
}

TEST_F(LuaTest, SettingsSurviveTheRoundTrip)
{
  systemState();
  DataBlock blk;
  load(blk, "name:t=\"a\"; speed:r=0.25; on:b=no; tint:c=1,2,3,4; pos:p3=1,2,3; video { width:r=800; mode { w:t=\"x\"; } }");
  // The table stays at -1 and is converted straight back; equal dumps show that names, types and
  // values survive, nested blocks included.
  lua_push_datablock_table(L, blk);
  DataBlock back;
  EXPECT_TRUE(create_datablock_from_lua_table(back, L, -1));
  EXPECT_EQ(dump(back), dump(blk));
}
