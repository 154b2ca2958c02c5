#include "guiCoreTestUtil.h"
#include <guiLua/ost_guiIds.h>
#include <workCycle/ost_workCycle.h>
#include <sys/stat.h>

namespace
{
// A screen that registers the core classes, hands its scripts the window as "gui_window" and
// loads its listed files.
class TestScreen final : public GuiScript
{
public:
  std::vector<std::string> files;
  int runs = 0;
  void runScripts() override
  {
    runs++;
    register_gui_core_lua_classes(state);
    if (main_gui_window)
    {
      push_lua_object(state, static_cast<EventHandlerHub *>(main_gui_window));
      lua_setglobal(state, "gui_window");
    }
    for (const std::string &f : files)
      loadScript(f.c_str());
  }
};

class GuiScriptTest : public GuiCoreTest
{
protected:
  GuiOsWindow *window = nullptr;
  void SetUp() override
  {
    GuiCoreTest::SetUp();
    window = new GuiOsWindow(nullptr);
    main_gui_window = window;
  }
  void TearDown() override
  {
    delete window;
    GuiCoreTest::TearDown();
  }
  void setTime(const std::string &name, time_t sec)
  {
    struct timespec t[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), t, 0), 0);
  }
  void step(float dt)
  {
    TimeStepEvent e(dt);
    window->handleEvent(&e, nullptr);
  }
};
} // namespace

// A changed file is seen within one check period plus one step per listed file; the old state's
// objects and handlers go with it.
TEST_F(GuiScriptTest, ChangedFileReloadsTheScreen)
{
  writeFile("scripts/LuaSys/screen.lua", "gui_window:addHandler('GUI_HIDE_EVENT', function() hits = (hits or 0) + 1 return 0 end) "
                                         "keep = GuiNode()");
  writeFile("scripts/LuaSys/part.lua", "part = 1");
  setTime("scripts/LuaSys/screen.lua", 1000000);
  setTime("scripts/LuaSys/part.lua", 1000000);
  TestScreen screen;
  screen.files = {"::screen.lua", "part.lua"};
  screen.reload();
  screen.attach();
  screen.attach();
  ASSERT_EQ(window->findEventList(TIMESTEP_EVENT)->size(), 1);
  ASSERT_EQ(screen.getIncludedScripts().size(), 2);
  EXPECT_STREQ(screen.getIncludedScripts()[0].name, "scripts/LuaSys/screen.lua");
  EXPECT_STREQ(screen.getIncludedScripts()[1].name, "scripts/LuaSys/part.lua");
  EXPECT_EQ(screen.getIncludedScripts()[0].mtime, int64_t(1000000) * 1000000000);
  lua_State *first = screen.getState();
  ASSERT_EQ(find_script_state_record(first)->lists[SCRIPT_NODES].size(), 1);
  EXPECT_EQ(window->findEventList(GUI_HIDE_EVENT)->size(), 1);

  // Nothing changed: a whole round of checks passes quietly.
  for (int i = 0; i < 8; i++)
    step(0.5f);
  EXPECT_EQ(screen.runs, 1);

  setTime("scripts/LuaSys/part.lua", 1000001);
  int steps = 0;
  while (screen.runs == 1 && steps < 20)
  {
    step(0.5f);
    steps++;
  }
  EXPECT_EQ(screen.runs, 2);
  EXPECT_LE(steps, 4 + 2);
  EXPECT_NE(screen.getState(), nullptr);
  EXPECT_EQ(screen.getIncludedScripts().size(), 2);
  EXPECT_EQ(screen.getIncludedScripts()[1].mtime, int64_t(1000001) * 1000000000);
  // One handler: the new state's.
  EXPECT_EQ(window->findEventList(GUI_HIDE_EVENT)->size(), 1);
  Event hide(nullptr, false, GUI_HIDE_EVENT);
  window->handleEvent(&hide, nullptr);
  lua_getglobal(screen.getState(), "hits");
  EXPECT_EQ(lua_tonumber(screen.getState(), -1), 1);
  lua_pop(screen.getState(), 1);

  // A removed file reads as time 0: changed as well.
  ASSERT_EQ(unlink((dir + "/scripts/LuaSys/screen.lua").c_str()), 0);
  screen.files = {"part.lua"};
  for (int i = 0; i < 6 && screen.runs == 2; i++)
    step(0.5f);
  EXPECT_EQ(screen.runs, 3);
  EXPECT_EQ(screen.getIncludedScripts().size(), 1);

  screen.detach();
  screen.detach();
  EXPECT_EQ(window->findEventList(TIMESTEP_EVENT)->size(), 0);
  screen.close();
  EXPECT_EQ(screen.getState(), nullptr);
  EXPECT_EQ(screen.getIncludedScripts().size(), 0);
  EXPECT_EQ(window->findEventList(GUI_HIDE_EVENT)->size(), 0);
}

TEST_F(GuiScriptTest, WithoutAutoReloadOrFilesNothingIsChecked)
{
  writeFile("scripts/LuaSys/part.lua", "part = 1");
  TestScreen screen;
  screen.files = {"part.lua"};
  screen.autoReload = false;
  screen.reload();
  screen.attach();
  setTime("scripts/LuaSys/part.lua", 5);
  for (int i = 0; i < 20; i++)
    step(0.5f);
  EXPECT_EQ(screen.runs, 1);

  TestScreen empty;
  empty.reload();
  EXPECT_EQ(empty.getIncludedScripts().size(), 0);
  empty.attach();
  for (int i = 0; i < 20; i++)
    step(0.5f);
  EXPECT_EQ(empty.runs, 1);
}

TEST_F(GuiScriptTest, WithoutWindowTheScreenStaysDetached)
{
  main_gui_window = nullptr;
  TestScreen screen;
  screen.attach();
  main_gui_window = window;
  screen.detach();
  EXPECT_EQ(window->findEventList(TIMESTEP_EVENT), nullptr);
}

TEST_F(GuiScriptTest, MissingScriptRaisesCantLoad)
{
  TestScreen screen;
  screen.reload();
  EXPECT_EXIT(
    {
      install_child_hooks();
      screen.loadScript("menu/missing.lua");
      _exit(0);
    },
    ::testing::ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, "can't load menu/missing.lua"));
}

// A screen's handler that fails answers 0 and the screen hears of it from the main loop; the
// base screen's answer is the fatal report.
TEST_F(GuiScriptTest, AFailedHandlerReachesTheScreenFromTheMainLoop)
{
  writeFile("scripts/LuaSys/screen.lua", "gui_window:addHandler('GUI_HIDE_EVENT', function() error('hidden') end)");
  TestScreen screen;
  screen.files = {"::screen.lua"};
  screen.reload();
  EXPECT_EQ(gui_script_of_state(screen.getState()), &screen);
  Event e(nullptr, false, GUI_HIDE_EVENT);
  EXPECT_EQ(window->handleEvent(&e, nullptr), 0);
  EXPECT_TRUE(screen.hasPendingError());
  EXPECT_EXIT(
    {
      install_child_hooks();
      run_main_thread_actions();
      _exit(0);
    },
    ::testing::ExitedWithCode(1), lua_fatal_is("Lua error: [string \"scripts/LuaSys/screen.lua\"]:1: hidden"));
  screen.close();
  run_main_thread_actions(); // a closed state's message is dropped
  EXPECT_FALSE(screen.hasPendingError());
}

TEST_F(GuiScriptTest, StatesOfNoScreenHaveNoOwner)
{
  lua_State *l = lua_script_init();
  EXPECT_EQ(gui_script_of_state(l), nullptr);
  lua_close(l);
}

namespace
{
// A screen whose scripts ask for its start and close: "ask" is a Lua function doing that.
class AskingScreen final : public GuiScript
{
public:
  std::string text;
  std::vector<std::string> listed;
  int runs = 0;
  void runScripts() override
  {
    runs++;
    lua_register(state, "ask_start", [](lua_State *L) {
      static_cast<AskingScreen *>(gui_script_of_state(L))->requestStart(lua_tostring(L, 1));
      return 0;
    });
    lua_register(state, "ask_close", [](lua_State *L) {
      gui_script_of_state(L)->requestClose(lua_toboolean(L, 1));
      return 0;
    });
    luaL_loadstring(state, text.c_str());
    gui_script_call(state, 0, 0, true);
  }
  void listScript(const char *name) override { listed.push_back(name); }
};
} // namespace

// Requests made while the state runs wait for the main loop and add up: a script that starts
// itself twice as it loads is rebuilt once a pass; a close drops the starts before it.
TEST_F(GuiScriptTest, RequestsFromARunningStateWaitAndAddUp)
{
  AskingScreen screen;
  screen.text = "ask_start('a') ask_start('a') ask_start('b') ask_start()";
  screen.requestStart(nullptr);
  EXPECT_EQ(screen.runs, 1);
  EXPECT_TRUE(screen.isAttached());
  EXPECT_EQ(screen.waitingRequests(), 2) << "a and b, once each";
  for (int pass = 0; pass < 4; pass++)
    run_main_thread_actions();
  EXPECT_EQ(screen.runs, 5);
  EXPECT_EQ(screen.listed, (std::vector<std::string>{"a", "b", "a", "b", "a", "b", "a", "b"}));

  // Closed with unregister, started, closed again: attached as the start left it, closed.
  screen.text = "ask_start('a') ask_close(true) ask_start('b') ask_close(false)";
  screen.requestStart(nullptr);
  EXPECT_EQ(screen.waitingRequests(), 1);
  run_main_thread_actions();
  EXPECT_EQ(screen.getState(), nullptr);
  EXPECT_TRUE(screen.isAttached());
  EXPECT_EQ(screen.runs, 6);

  screen.text = "ask_start('a') ask_close(true)";
  screen.requestStart(nullptr);
  run_main_thread_actions();
  EXPECT_EQ(screen.getState(), nullptr);
  EXPECT_FALSE(screen.isAttached());
  EXPECT_EQ(screen.waitingRequests(), 0);
  run_main_thread_actions();
  EXPECT_EQ(screen.runs, 7);
}
