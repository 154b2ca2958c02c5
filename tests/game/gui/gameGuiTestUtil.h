#pragma once
// Fixture of the game GUI tests: the GUI brought up headless as the game does it, the game's
// GUI library ("scripts/luasys/gui.lua" of the demo data) behind a folder of the test's own scripts, and a
// Squirrel machine with the bridge's natives and a few helpers of its own.
#include "guiStartup/guiStartTestUtil.h"
#include <gameGuiScreen.h>
#include <gameGuiLua.h>
#include <gameGuiBridge.h>
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_luaBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_files.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline void gg_report_to_stderr(const char *, const char *report, const char *)
{
  fprintf(stderr, "<report>%s</report>\n", report);
}

// Runs body in a child that must end with a fatal report whose message is msg.
#define EXPECT_GG_FATAL(body, msg)                                                              \
  EXPECT_EXIT(                                                                                  \
    {                                                                                           \
      fatal_message_hook = gg_report_to_stderr;                                                 \
      body;                                                                                     \
    },                                                                                          \
    ::testing::ExitedWithCode(1), ::testing::HasSubstr(std::string(":\n    ") + (msg) + "</report>"))

class GameGuiTest : public GuiStartTest
{
protected:
  std::string scriptsDir;

  void SetUp() override
  {
    GTEST_FLAG_SET(death_test_style, "fast");
    GuiStartTest::SetUp();
    clear_base_paths();
    scriptsDir = tmp + "/";
    add_base_path(scriptsDir.c_str()); // kept by pointer
    add_base_path(OSTREL_GUI_LIBRARY_DIR "/");
    SquirrelVM::init();
    bind_call_gui_lua();
    sqrun("::runs <- \"\"\n"
          "function t_log(s) { ::runs += s }\n"
          "function t_array() { return [10, 20] }\n"
          "function t_typeof(x) { return typeof x }\n"
          "function t_nested() { return {a = [{b = \"deep\"}]} }\n"
          "function t_deep(n) { local t = \"leaf\"; for (local i = 0; i < n; i++) t = [t]; return t }\n"
          "function t_cycle() { local t = {}; t.me <- t; return t }\n"
          "function t_fail() { throw \"squirrel failed\" }\n"
          "function t_fn() { return [function() {}] }\n"
          "::t_num <- 3\n"
          "::t_null <- null\n");
  }
  void TearDown() override
  {
    game_gui().closeScripts(true);
    run_main_thread_actions();
    SquirrelVM::shutdown();
    GuiStartTest::TearDown();
    clear_base_paths();
  }

  void script(const std::string &name, const std::string &text)
  {
    std::filesystem::create_directories(std::filesystem::path(tmp + "/" + name).parent_path());
    std::string line = text + "\n";
    writeFile(name, std::vector<uint8_t>(line.begin(), line.end()));
  }
  static void sqrun(const std::string &code) { SquirrelVM::runScript(SquirrelVM::compileBuffer(code.c_str(), "t")); }
  static SquirrelRef sq(const std::string &expr) { return SquirrelVM::runScript(SquirrelVM::compileBuffer(("return " + expr).c_str(), "t")); }
  static std::string sqs(const std::string &expr)
  {
    SquirrelRef r = sq(expr);
    return r.getType() == OT_STRING ? r.toString() : "<" + std::to_string(r.getType()) + ">";
  }
  static int sqTop() { return int(sq_gettop(SquirrelVM::getVMPtr())); }
  static lua_State *L() { return game_gui().getState(); }
  // Runs Lua text in the GUI state as the screen's own call.
  static bool lua(const char *code)
  {
    lua_State *l = L();
    if (!l || luaL_loadstring(l, code) != 0)
      return false;
    return gui_script_call(l, 0, 0, true);
  }
  static std::string luaGlobalType(const char *name)
  {
    lua_getglobal(L(), name);
    std::string t = luaL_typename(L(), -1);
    lua_pop(L(), 1);
    return t;
  }
  // The text of the error strip's visual, "" when the root is no strip.
  static std::string stripText()
  {
    GuiNode *n = game_gui().getRootNode();
    auto *v = n ? dynamic_cast<StdGuiSimpleTextVisual *>(n->getFrontVisual()) : nullptr;
    return v ? v->text.str() : "";
  }
  static std::string gameFile(const char *name)
  {
    std::ifstream f(std::string(OSTREL_GUI_LIBRARY_DIR "/") + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};
