#include "luaTestUtil.h"
#include <guiLua/ost_guiScript.h>
#include <math/ost_mathBase.h>
#include <util/ost_screenLog.h>

namespace
{
// A screen whose scripts the test loads itself.
class SettingsScreen final : public GuiScript
{
public:
  void runScripts() override {}
};
} // namespace

// A GUI screen's state runs the shared start-up script and then the settings script, which
// uses the engine tables and classes on the settings block it is handed.
TEST_F(LuaTest, SettingsScreenScript)
{
  SettingsScreen screen;
  screen.reload();
  L = screen.getState();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(num("common_runs"), 1);

  DataBlock settings;
  const char text[] = "graphics { brightness:r=1; gamma:r=2.2; }";
  ASSERT_TRUE(settings.loadFromText(text, sizeof(text) - 1, "settings.blk"));
  ASSERT_TRUE(lua_push_datablock_table(L, settings));
  lua_setglobal(L, "settings");

  global_rnd_state = 1;
  uint32_t seed = 1 * 1103515245u + 12345u;
  screen_log_clear();
  screen.loadScript("::settings.lua");
  L = nullptr; // the screen closes its own state

  lua_State *S = screen.getState();
  auto field = [S](const char *name) {
    lua_getglobal(S, "results");
    lua_getfield(S, -1, name);
    std::string v = lua_isboolean(S, -1) ? (lua_toboolean(S, -1) ? "true" : "false") : lua_tostring(S, -1);
    lua_pop(S, 2);
    return v;
  };
  EXPECT_EQ(field("tint"), "Color(44 246 0 255)");
  EXPECT_EQ(field("tintR"), "44");
  EXPECT_EQ(field("doubled"), "144");
  EXPECT_EQ(field("sum"), "Color(4 14 24 34)");
  EXPECT_EQ(field("upLength"), "5");
  EXPECT_EQ(field("upText"), "Vector3(0.6000 0.8000 0.0000)");
  EXPECT_EQ(field("menu"), "true");
  EXPECT_EQ(field("helper"), "menu");
  EXPECT_EQ(field("title"), "Settings");
  EXPECT_EQ(field("roll"), std::to_string(int((seed >> 16) & 0x7FFF) % 6 + 1));
  EXPECT_EQ(field("consoleShown"), "true");
  EXPECT_FALSE(console.visible);
  ASSERT_EQ(console.lines.size(), 1);
  EXPECT_EQ(console.lines[0], "settings screen ready");
  ASSERT_EQ(screen_log_count(), 1);
  EXPECT_EQ(screen_log_entry(0)->color, Z3DCOLOR(0, 255, 0));
  screen_log_clear();

  lua_getglobal(S, "settings");
  DataBlock changed;
  EXPECT_TRUE(create_datablock_from_lua_table(changed, S, -1));
  const DataBlock *g = changed.getBlockByName("graphics");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getReal("brightness", 0), 1.5f);
  EXPECT_EQ(g->getReal("gamma", 0), 2.2f);
  EXPECT_EQ(g->getZ3dcolor("tint", Z3DCOLOR(0u)), Z3DCOLOR(44, 246, 0, 255));
  EXPECT_STREQ(changed.getBlockByName("player")->getStr("name", ""), "Varnok");

  // The screen lists the files loaded into its own state; common.lua ran before the state was its own.
  std::vector<std::string> files;
  for (const GuiScript::IncludedScript &f : screen.getIncludedScripts())
    files.push_back(f.name);
  EXPECT_EQ(files, (std::vector<std::string>{"scripts/LuaSys/settings.lua", "scripts/LuaSys/menu/start.lua",
                     "scripts/LuaSys/menu/helper.lua"}));
}
