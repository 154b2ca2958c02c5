// Scripts that cannot crash the GUI: widgets deleted in their own handlers, visuals that keep a
// scale function across a reload, morph cycles, starts and closes asked for from a running call,
// odd list indices, deep node chains, outside shortcut files, refused values and shared tables
// from Squirrel. Each case runs its script text in a fresh GUI.
#include "gameGuiTestUtil.h"
#include <gui/ost_shortcuts.h>
#include <guiLua/ost_eventSys.h>
#include <ioSys/ost_dataBlock.h>
#include <guiLua/ost_guiIds.h>
#include <guiLua/ost_guiLists.h>
#include <guiLua/ost_guiWidgets.h>
#include <guiLua/ost_guiVisuals.h>
#include <startup/ost_startup.h>
#include <gameGuiState.h>
#include <fstream>
#include <functional>

namespace
{
SQInteger sq_start_b(HSQUIRRELVM)
{
  start_gui_script("b.gui");
  return 0;
}
SQInteger sq_close(HSQUIRRELVM)
{
  close_gui_script(true);
  return 0;
}
// The natives a menu's Squirrel handlers reach: h_start(name), h_close(unregister).
SQInteger sq_h_start(HSQUIRRELVM v)
{
  const SQChar *name = nullptr;
  sq_getstring(v, 2, &name);
  start_gui_script(name);
  return 0;
}
SQInteger sq_h_close(HSQUIRRELVM v)
{
  SQBool unregister = SQFalse;
  sq_getbool(v, 2, &unregister);
  close_gui_script(unregister != SQFalse);
  return 0;
}

class GuiScriptLife : public GameGuiTest
{
protected:
  void SetUp() override
  {
    GameGuiTest::SetUp();
    register_global_function(sq_start_b, "t_start_b", "*");
    register_global_function(sq_close, "t_close", "*");
    register_global_function(sq_h_start, "h_start", "*");
    register_global_function(sq_h_close, "h_close", "*");
  }
  // The text as the only script of a fresh GUI; it must run without error.
  void run(const std::string &text)
  {
    script("t.gui", text);
    start_gui_script("t.gui");
    ASSERT_NE(L(), nullptr) << stripText();
  }
  static double luaNumber(const char *name)
  {
    lua_getglobal(L(), name);
    double n = lua_tonumber(L(), -1);
    lua_pop(L(), 1);
    return n;
  }
  static bool moduleListed()
  {
    for (int i = 0; i < get_startup_module_count(); i++)
      if (get_startup_module(i) == game_gui_startup_module())
        return true;
    return false;
  }
  template <class T>
  static T *global(const char *name)
  {
    lua_getglobal(L(), name);
    T *obj = lua_get_object<T>(L(), -1);
    lua_pop(L(), 1);
    return obj;
  }
  // A pass of the main window: recalc and drawing, then the main loop's actions.
  static void pass()
  {
    main_gui_window->recalc();
    main_gui_window->render();
    run_main_thread_actions();
  }
  // A hostile script of the data folder: its text up to the first "--@@FILE name" line runs as
  // t.gui (after the prefix), each later part becomes that file. Then the passes, each a time step through the
  // main window, the script's frame(i) when the state has one, and a pass of the window.
  void runFixture(const char *file, int passes, const std::string &prefix = "")
  {
    std::ifstream in(std::string(GUI_LIFE_DATA_DIR "/") + file);
    ASSERT_TRUE(in) << file;
    std::string name = "t.gui", text = prefix, line;
    while (std::getline(in, line))
    {
      if (line.rfind("--@@FILE ", 0) == 0)
      {
        script(name, text);
        name = line.substr(9);
        text.clear();
      }
      else
        text += line + "\n";
    }
    script(name, text);
    start_gui_script("t.gui");
    for (int i = 1; i <= passes; i++)
    {
      TimeStepEvent step(0.05f);
      main_gui_window->handleEvent(&step, nullptr);
      if (L() && luaGlobalType("frame") == "function")
      {
        EXPECT_TRUE(lua(("frame(" + std::to_string(i) + ")").c_str())) << stripText();
      }
      pass();
    }
  }
  // The chunk ends the program with the binding's fatal report, its error logged before it.
  static void expectScriptDies(const std::string &chunk, const std::string &logged)
  {
    EXPECT_EXIT(
      {
        fatal_message_hook = gg_report_to_stderr;
        lua(chunk.c_str());
        fprintf(stderr, "survived\n");
        _exit(0);
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr(logged), ::testing::HasSubstr("exception: LuaException(L, errcode)")))
      << chunk;
  }
};

struct SelfDeleteCase
{
  const char *name;
  const char *script; // makes the widget w, whose handler deletes it
  std::function<void()> trigger;
};
} // namespace

// Deleting a dialog from its own button is the commonest pattern: the hub that ran the handler
// must notice it died and stop.
TEST_F(GuiScriptLife, AWidgetDeletedInItsOwnHandlerIsLeftAlone)
{
  const SelfDeleteCase cases[] = {
    {"button down",
      "w = GuiButton() root_node:addChild(w)\n"
      "w:addHandler('GUI_BUTTON_DOWN_EVENT', function() w:delete() end)",
      [] { global<GuiButton>("w")->setPressed(true, true); }},
    {"button down, more handlers after",
      "w = GuiButton() root_node:addChild(w) later = 0\n"
      "w:addHandler('GUI_BUTTON_DOWN_EVENT', function() later = later + 1 end)\n"
      "w:addHandler('GUI_BUTTON_DOWN_EVENT', function() w:delete() end)",
      [] { global<GuiButton>("w")->setPressed(true, true); }},
    {"text edit enter key",
      "w = GuiTextEdit() root_node:addChild(w) w:initControlHandlers()\n"
      "w:addHandler('GUI_TEXT_EDIT_ENTER_KEY', function() w:delete() end)",
      [] {
        GuiTextEdit *te = global<GuiTextEdit>("w");
        te->handleEnterKey = true;
        set_keyboard_focus(te);
        KeyboardStateSnapshot keys = {};
        keys.keys[0x1C >> 5] |= 1u << (0x1C & 31);
        StdPcInputEvent e(nullptr, false, KEYBOARD_DOWN_EVENT, 0x1C, 0, 0, nullptr, &keys, false);
        e.setId(GUI_KEYBOARD_EVENT);
        main_gui_window->handleEvent(&e, nullptr);
      }},
    {"visual list item selected",
      "w = GuiVisualList() root_node:addChild(w) w:addItemLast(StdGuiBoxVisual())\n"
      "w:addHandler('GUI_LIST_ITEM_SELECTED', function() w:delete() end)",
      [] { EXPECT_TRUE(lua("w:selectItem(1)")); }},
    {"slider position changed",
      "w = GuiSlider() root_node:addChild(w)\n"
      "w:addHandler('GUI_SLIDER_POS_CHANGED', function() w:delete() end)",
      [] { EXPECT_TRUE(lua("w.pos = 5")); }},
    {"the script's root",
      "w = root_node w:addHandler('GUI_HIDE_EVENT', function() w:delete() end)",
      [] { game_gui().getRootNode()->sendEvent(GUI_HIDE_EVENT); }},
    {"a node hidden by the script",
      "w = GuiNode() root_node:addChild(w) w:addHandler('GUI_HIDE_EVENT', function() w:delete() end)",
      [] { EXPECT_TRUE(lua("w:hide()")); }},
    {"a child deleting its parent while drawn",
      "w = GuiNode() root_node:addChild(w) local c = GuiNode() w:addChild(c)\n"
      "c:addHandler('RENDER_GUI_NODE_EVENT', function() w:delete() end)",
      [] { main_gui_window->render(); }},
  };
  for (const SelfDeleteCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    run(c.script);
    ASSERT_NE(global<GuiNode>("w"), nullptr);
    c.trigger();
    EXPECT_EQ(global<GuiNode>("w"), nullptr) << "the handler ran";
    ASSERT_NE(L(), nullptr);
    EXPECT_EQ(stripText(), "");
    pass();
    EXPECT_EQ(stripText(), "");
  }
}

// The window's own root deleted by its handler: the window holds it by handle.
TEST_F(GuiScriptLife, TheWindowRootDeletedInItsHandler)
{
  run("local r = gui.getMainWindowRoot()\n"
      "r:addHandler('T_KILL_ROOT', function() r:delete() end)");
  GuiNode *root = main_gui_window->getRoot();
  ASSERT_NE(root, nullptr);
  Event e(nullptr, false, gst::event_id("T_KILL_ROOT"));
  main_gui_window->handleEvent(&e, nullptr);
  EXPECT_EQ(main_gui_window->getRoot(), nullptr);
  main_gui_window->recalc();
  main_gui_window->render();
}

// A start or close asked for from Squirrel while the state runs waits for the main loop.
TEST_F(GuiScriptLife, StartsAndClosesFromARunningCallWait)
{
  script("b.gui", "b_loaded = true");
  run("function go() call_squirrel('t_start_b', false) after = true end\n"
      "function stop() call_squirrel('t_close', false) after_close = true end");
  lua_State *state = L();
  EXPECT_TRUE(lua("go()"));
  EXPECT_EQ(L(), state) << "the running state stays";
  EXPECT_EQ(luaGlobalType("after"), "boolean");
  EXPECT_EQ(game_gui().waitingRequests(), 1);
  run_main_thread_actions();
  EXPECT_EQ(game_gui().waitingRequests(), 0);
  ASSERT_NE(L(), nullptr);
  EXPECT_EQ(luaGlobalType("b_loaded"), "boolean");
  ASSERT_EQ(game_gui().getScripts().size(), 2);

  // From Squirrel into Lua and back: the close waits as well.
  sqrun("function t_stop() { call_gui_lua(\"stop\") }");
  sqrun("t_stop()");
  ASSERT_NE(L(), nullptr);
  EXPECT_EQ(luaGlobalType("after_close"), "boolean");
  run_main_thread_actions();
  EXPECT_EQ(L(), nullptr);
  EXPECT_EQ(game_gui().getScripts().size(), 0);

  // A request made outside any call runs the waiting ones first, in order.
  run("function go() call_squirrel('t_start_b', false) end");
  EXPECT_TRUE(lua("go()"));
  close_gui_script(false);
  EXPECT_EQ(game_gui().waitingRequests(), 0);
  EXPECT_EQ(L(), nullptr);
  run_main_thread_actions();
  EXPECT_EQ(L(), nullptr);
}

// A visual that keeps its scale function outlives the state that holds the function.
TEST_F(GuiScriptLife, ScaleFunctionsOfAClosedStateAreForgotten)
{
  for (const char *kind : {"GuiTilerVisual", "StdGuiPictureVisual"})
  {
    SCOPED_TRACE(kind);
    run(std::string("v = ") + kind + "() v:setScaleFunc(function(w, h) return w, h end)\n"
                                     "gui.getMainWindowRoot():setFrontVisual(v)");
    ScriptRef<GuiVisual> v = global<GuiVisual>("v");
    ASSERT_TRUE(v);
    script("t.gui", "");
    start_gui_script("t.gui"); // the reload closes the state the function lived in
    ASSERT_TRUE(v) << "the main window's root owns it";
    if (auto *t = dynamic_cast<GuiTilerVisual *>(v.get()))
    {
      EXPECT_EQ(t->scaleFunc.state(), nullptr);
      t->setPicture("missing");
    }
    if (auto *p = dynamic_cast<StdGuiPictureVisual *>(v.get()))
    {
      EXPECT_EQ(p->scaleFunc.state(), nullptr);
    }
    main_gui_window->getRoot()->setFrontVisual(nullptr, nullptr); // destroys it
    EXPECT_FALSE(v);
  }
  // Set in the new state, the function is called there.
  run("v = GuiTilerVisual() v:setScaleFunc(function(w, h) return w, h end) root_node:setFrontVisual(v)");
  EXPECT_NE(global<GuiTilerVisual>("v")->scaleFunc.state(), nullptr);
}

TEST_F(GuiScriptLife, AMorphNeverDrawsItself)
{
  run("a = GuiMorphingVisual() b = GuiMorphingVisual() h = GuiHLSwitchVisual() box = StdGuiBoxVisual()\n"
      "a:setVisual0(a)\n"
      "a:setVisual0(b) b:setVisual0(a)\n"
      "b:setVisual1(h) h:setNormalVisual(a) h:setHilightedVisual(b)\n"
      "box:addChild(a) b:setVisual0(box)\n"
      "");
  auto *a = global<GuiMorphingVisual>("a");
  auto *b = global<GuiMorphingVisual>("b");
  auto *h = global<GuiHLSwitchVisual>("h");
  ASSERT_TRUE(a && b && h);
  EXPECT_EQ(a->visual0.get(), b);
  EXPECT_EQ(b->visual0.get(), nullptr) << "a reaches b";
  EXPECT_EQ(b->visual1.get(), h);
  EXPECT_EQ(h->getNormalVisual(), nullptr) << "a reaches the switch";
  EXPECT_EQ(h->getHilitedVisual(), nullptr) << "b reaches the switch";
  EXPECT_TRUE(lua("root_node:setFrontVisual(a)"));
  pass();
}

// NaN and infinite indices saturate like every other number out of range.
TEST_F(GuiScriptLife, OddListIndicesSaturate)
{
  run("l = GuiVisualList() root_node:addChild(l) l:addItemLast(StdGuiBoxVisual())\n"
      "n = GuiNodeList() root_node:addChild(n) n:addChild(GuiNode())");
  for (const char *x : {"0/0", "1/0", "-1/0", "1e300", "-1e300", "2147483648", "-2147483649"})
  {
    std::string v = x;
    for (const std::string &chunk : {
           "l:addItem(StdGuiBoxVisual(), " + v + ")",
           "assert(l:getItem(" + v + ") == nil)",
           "l:selectItem(" + v + ")",
           "assert(l:removeItem(" + v + ") == false)",
           "assert(n:getChild(" + v + ") == nil)",
           "n:addChildAtPos(GuiNode(), " + v + ")",
         })
      EXPECT_TRUE(lua(chunk.c_str())) << chunk << "\n" << stripText();
  }
  ASSERT_NE(L(), nullptr);
  EXPECT_EQ(global<GuiVisualList>("l")->itemCount(), 8);
  EXPECT_EQ(global<GuiNodeList>("n")->childCount(), 8);
}

// root_node is the second level, under the main window's root: 254 levels fit below it.
TEST_F(GuiScriptLife, ANodeTreeStopsAtItsDepthLimit)
{
  const std::string chain = "function chain(n, count, add) for i = 1, count do local c = GuiNode() add(n, c) n = c end return n end\n"
                            "function append(n, c) n:addChild(c) end\n";
  run(chain + "bottom = chain(root_node, 254, append)");
  pass();
  expectScriptDies("chain(root_node, 20000, append)", "addChild: the node tree would be deeper than 256 levels");
  expectScriptDies("local l = GuiNodeList() chain(root_node, 253, append):addChild(l) l:addChildAtPos(GuiNode(), 1)",
    "addChildAtPos: the node tree would be deeper than 256 levels");
  // A detached chain is measured as a whole when it is hung in.
  expectScriptDies("local top = GuiNode() chain(top, 200, append) chain(root_node, 100, append):addChild(top)",
    "addChild: the node tree would be deeper than 256 levels");
  EXPECT_TRUE(lua("local top = GuiNode() chain(top, 200, append) chain(root_node, 53, append):addChild(top)"));
  pass();
}

TEST_F(GuiScriptLife, ShortcutsLoadOnlyFromInsideTheGameFolders)
{
  run("");
  for (const char *name : {"/etc/passwd", "../../etc/passwd", "a/../../x.blk", "C:x.blk", "\\\\host\\x.blk"})
    EXPECT_TRUE(lua((std::string("gui.loadShortcuts('") + name + "')").c_str())) << name;
  EXPECT_NE(L(), nullptr);
}

TEST_F(GuiScriptLife, ARefusedValueIsNoReadOnlyProperty)
{
  run("s = GuiSlider() root_node:addChild(s)");
  EXPECT_TRUE(lua("s.pos = 3"));
  expectScriptDies("s.pos = 0/0", "invalid value for property 'pos'");
  expectScriptDies("s.rect.width = 5", "cannot assign read-only property 'width'");
}

// A table reached by several paths is converted once and stays shared.
TEST_F(GuiScriptLife, SharedSquirrelTablesConvertOnce)
{
  sqrun("function t_shared(n) { local t = {leaf = 1}; for (local i = 0; i < n; i++) t = {a = t, b = [t, t]}; return t }");
  run("t = call_squirrel('t_shared', true, 40)\n"
      "local n = t for i = 1, 40 do assert(n.a == n.b[0] and n.a == n.b[1]) n = n.b[1] end\n"
      "leaf = n.leaf");
  lua_getglobal(L(), "leaf");
  EXPECT_EQ(lua_tonumber(L(), -1), 1);
  lua_pop(L(), 1);
}

// At exit the game releases the scripts' event handler objects, which live until then, and the
// shortcut table; the screen's nodes forget the released handlers.
TEST_F(GuiScriptLife, TheExitReleasesTheScriptsHandlersAndTheShortcutTableGroupsAndHistory)
{
  run("w = GuiButton() root_node:addChild(w) w:addHandler('GUI_BUTTON_DOWN_EVENT', function() end)");
  ASSERT_GT(script_handler_count(), 0);
  DataBlock keys;
  DataBlock *b = keys.addNewBlock("event");
  b->setStr("name", "t/exit");
  b = b->addNewBlock("shortcut")->addNewBlock("button");
  b->setInt("deviceId", 1);
  b->setInt("buttonId", 30);
  load_shortcuts(keys);
  int ids[1] = {name_id_with_one_ref(event_class_name_map(), "t/exit")};
  ShortcutGroup *g = register_shortcut_group("t-exit", ids, 1);
  add_shortcut_handler(g);
  shortcut_key_down(30);
  shortcut_key_down(31);
  DataBlock before, after;
  ASSERT_TRUE(save_shortcuts(before));
  ASSERT_GT(shortcut_history_size(), 0);
  release_gui_at_exit();
  EXPECT_EQ(script_handler_count(), 0);
  EXPECT_FALSE(save_shortcuts(after)) << "no binding is left";
  EXPECT_EQ(shortcut_group_count(), 0) << "the groups are freed";
  EXPECT_EQ(active_shortcut_group_count(), 0);
  EXPECT_EQ(shortcut_history_size(), 0) << "the history and its snapshots are freed";
  unregister_shortcut_group(g); // its owner letting go afterwards changes nothing
  global<GuiButton>("w")->setPressed(true, true); // no handler left to run
}

// A handler or scale function that a coroutine hands the GUI belongs to the state, not to the
// coroutine's thread: it runs after the coroutine is collected and goes when the state closes.
TEST_F(GuiScriptLife, FunctionsGivenInsideACoroutineBelongToTheState)
{
  runFixture("coroutine_handler_collected.lua", 3);
  ASSERT_NE(L(), nullptr);
  EXPECT_EQ(stripText(), "");
  EXPECT_EQ(script_handler_count(), 1);

  runFixture("coroutine_handler_after_close.lua", 3);
  EXPECT_EQ(L(), nullptr) << "frame 1 closed the GUI";
  EXPECT_EQ(script_handler_count(), 0) << "the window root's handler went with the state";

  runFixture("coroutine_tiler_after_close.lua", 3);
  ASSERT_NE(L(), nullptr) << "b.gui runs";
  EXPECT_EQ(stripText(), "");
  EXPECT_NE(dynamic_cast<StdGuiBoxVisual *>(main_gui_window->getRoot()->getBackVisual()), nullptr);

  // Handlers made in a coroutine left suspended and in one that has finished both run.
  run("n = 0\n"
      "local co = coroutine.create(function()\n"
      "  root_node:addHandler('T_PING', function() n = n + 1 return 0 end)\n"
      "  coroutine.yield()\n"
      "end)\n"
      "coroutine.resume(co)\n"
      "coroutine.wrap(function() root_node:addHandler('T_PING', function() n = n + 10 end) end)()");
  for (int i = 0; i < 2; i++)
  {
    Event e(nullptr, false, gst::event_id("T_PING"));
    game_gui().getRootNode()->handleEvent(&e, nullptr);
    EXPECT_TRUE(lua("collectgarbage()"));
  }
  EXPECT_EQ(luaNumber("n"), 22);
  EXPECT_EQ(find_script_state_record(L())->lists[SCRIPT_HANDLERS].size(), 2);
}

// A script's Event deleted by its own handler lives until the dispatch ends; an event the
// engine made is never freed by a script.
TEST_F(GuiScriptLife, AnEventDeletedInItsHandlerOutlivesTheDispatch)
{
  runFixture("event_deleted_in_its_handler.lua", 1);
  ASSERT_NE(L(), nullptr);
  EXPECT_EQ(stripText(), "");
  EXPECT_TRUE(lua("assert(string.find(tostring(ev), '(NULL)', 1, true))")) << "scripts see it deleted";

  run("seen = 0\n"
      "ev = Event('FOO_EVENT', nil, true)\n"
      "local inner = GuiNode() root_node:addChild(inner)\n"
      "inner:addHandler('FOO_EVENT', function(e) e:delete() return 0 end)\n"
      "root_node:addHandler('FOO_EVENT', function(e) seen = seen + 1 return 0 end)\n"
      "inner:handleEvent(ev)\n"
      "gui.getMainWindowRoot():addHandler('TIMESTEP_EVENT', function(e) e:delete() Event.delete(e) return 0 end)");
  EXPECT_EQ(luaNumber("seen"), 1) << "passed up to the parent after its deletion";
  TimeStepEvent step(0.05f); // the engine's own: the handler's delete leaves it alone
  main_gui_window->handleEvent(&step, nullptr);
  EXPECT_EQ(step.dt, 0.05f);
  EXPECT_EQ(stripText(), "");
}

// A script that asks for its own start while it loads is rebuilt once a pass, never more.
TEST_F(GuiScriptLife, StartsAskedForWhileLoadingAddUp)
{
  sqrun("::loads <- 0\n"
        "function t_loaded() { ::loads++ }");
  runFixture("self_start_at_load.lua", 8, "call_squirrel('t_loaded', false)\n");
  EXPECT_EQ(game_gui().waitingRequests(), 1);
  EXPECT_EQ(sqs("::loads.tostring()"), "9") << "the first load, then one a pass";
  ASSERT_EQ(game_gui().getScripts().size(), 1);
}

// What a running call asks for adds up to the screen that the requests one after another make.
TEST_F(GuiScriptLife, WaitingStartsAndClosesAddUp)
{
  struct Case
  {
    const char *asks; // Lua run as one call
    int waiting;
    const char *scripts; // listed afterwards, "closed" without a state
    bool attached;
  };
  const Case cases[] = {
    {"s('b.gui') s('b.gui') s('c.gui') s('b.gui')", 2, "t.gui,b.gui,c.gui", true},
    {"s('b.gui') c(false)", 1, "closed", true},
    {"s('b.gui') c(true)", 1, "closed", false},
    {"c(true) s('c.gui')", 2, "c.gui", true},
    {"c(true) s('b.gui') c(false) s('c.gui') s('c.gui')", 2, "c.gui", true},
    {"s('b.gui') c(false) c(true)", 1, "closed", false},
    {"c(false) c(false)", 1, "closed", true},
  };
  script("b.gui", "");
  script("c.gui", "");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.asks);
    close_gui_script(true);
    run_main_thread_actions();
    ASSERT_FALSE(game_gui().isAttached());
    // The screen a game script started: attached, its module registered.
    run("function s(n) call_squirrel('h_start', false, n) end\n"
        "function c(u) call_squirrel('h_close', false, u) end");
    run_main_thread_actions();
    ASSERT_TRUE(moduleListed());
    ASSERT_TRUE(lua(c.asks));
    EXPECT_EQ(game_gui().waitingRequests(), c.waiting);
    run_main_thread_actions();
    EXPECT_EQ(game_gui().waitingRequests(), 0);
    EXPECT_EQ(std::string(game_gui_state_text().str()), c.scripts);
    EXPECT_EQ(game_gui().isAttached(), c.attached);
    EXPECT_EQ(moduleListed(), c.attached);
  }
}

// Morphs that share one visual on both sides, 24 deep: a pass runs in no time.
TEST_F(GuiScriptLife, MorphsSharingVisualsCostAPassEach)
{
  runFixture("morph_dag_24.lua", 2);
  ASSERT_NE(L(), nullptr);
  EXPECT_EQ(stripText(), "");
  // Half-way morphs draw both sides; a switch held on both sides of the chain's top.
  run("local prev = StdGuiBoxVisual()\n"
      "for i = 1, 40 do local m = GuiMorphingVisual() m.activity = 0.5 m:setVisual0(prev) m:setVisual1(prev) prev = m end\n"
      "local h = GuiHLSwitchVisual() h:setNormalVisual(prev)\n"
      "local top = GuiMorphingVisual() top.activity = 0.5 top:setVisual0(h) top:setVisual1(h)\n"
      "root_node:setBackVisual(top)");
  pass();
  pass();
  EXPECT_EQ(stripText(), "");
}
