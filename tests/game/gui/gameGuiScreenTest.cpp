// The game GUI screen: the scripts list and its rebuilds, the "game gui" start-up module, close
// with and without unregistering, and the error strip shown for a Lua error of the screen.
#include "gameGuiTestUtil.h"
#include <guiLua/ost_guiIds.h>

namespace
{
// Walks the startup module list from the start and returns the first module whose name matches
// exactly by strcmp, or nullptr when none does, so a test can tell whether "game gui" is
// registered.
StartupModule *listed_module(const char *name)
{
  for (int i = 0; i < get_startup_module_count(); i++)
    if (strcmp(get_startup_module(i)->getName(), name) == 0)
      return get_startup_module(i);
  return nullptr;
}

// Counts the handlers on the main window's timestep list; when that list does not exist yet the
// count is 0, so a baseline taken before a start can be compared with the count after it.
int timestep_handlers()
{
  EventHandlerList *l = main_gui_window->findEventList(TIMESTEP_EVENT);
  return l ? l->size() : 0;
}

// Collects the names of the scripts the GUI state included, in load order; a null name becomes ""
// so the comparisons never read a null pointer.
std::vector<std::string> included_names()
{
  std::vector<std::string> out;
  for (const GuiScript::IncludedScript &s : game_gui().getIncludedScripts())
    out.push_back(s.name ? s.name : "");
  return out;
}
} // namespace

// Each start rebuilds the state and reruns the whole list: start a logs "a", start b reruns a and
// b ("ab"), and a second start of a adds nothing to the list but reruns both ("ab"), giving
// "aabab".
TEST_F(GameGuiTest, StartingTwiceListsOnceAndRerunsEveryListedScriptOnceInOrder)
{
  script("a.gui", "call_squirrel('t_log', false, 'a')");
  script("b.gui", "call_squirrel('t_log', false, 'b')");
  GuiNode *main_root = main_gui_window->getRoot();
  int children = main_root->childCount();

  start_gui_script("a.gui");
  start_gui_script("b.gui");
  start_gui_script("a.gui");

  EXPECT_EQ(sqs("::runs"), "aabab");
  ASSERT_EQ(game_gui().getScripts().size(), 2);
  EXPECT_STREQ(game_gui().getScripts()[0].str(), "a.gui");
  EXPECT_STREQ(game_gui().getScripts()[1].str(), "b.gui");
  std::vector<std::string> files = included_names();
  // The include list may hold entries loaded before the library, so only its last three names are
  // compared.
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(files.end() - 3, files.end()),
    (std::vector<std::string>{"scripts/luasys/gui.lua", "a.gui", "b.gui"}))
    << "the GUI library loads first, then the listed scripts";

  GuiNode *root = game_gui().getRootNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getParent(), main_root);
  // Only one child is added across three rebuilds, so each rebuild removed the previous root.
  EXPECT_EQ(main_root->childCount(), children + 1) << "each rebuild replaced the root";
  EXPECT_EQ(root->rect.xSize.parentWidth, 100.f);
  EXPECT_EQ(root->rect.ySize.parentHeight, 100.f);
  // The Lua global root_node must be bound to the same C++ node the screen reports.
  lua_getglobal(L(), "root_node");
  EXPECT_EQ(lua_get_object<GuiNode>(L(), -1), root);
  lua_pop(L(), 1);
  EXPECT_EQ(luaGlobalType("call_squirrel"), "function");

  // A null name rebuilds the state from the existing list without adding anything to it.
  start_gui_script(nullptr);
  EXPECT_EQ(game_gui().getScripts().size(), 2) << "no name: a rebuild only";
}

TEST_F(GameGuiTest, GuiLuaRunsBeforeTheGameFunctionsExist)
{
  // The game's own library is copied with one line appended that captures call_squirrel at load
  // time; a nil capture shows the library ran before that function was registered.
  script("scripts/luasys/gui.lua", gameFile("scripts/luasys/gui.lua") + "\nearly_call_squirrel = call_squirrel\n");
  script("a.gui", "");
  start_gui_script("a.gui");
  EXPECT_EQ(luaGlobalType("early_call_squirrel"), "nil");
  EXPECT_EQ(luaGlobalType("call_squirrel"), "function");
}

TEST_F(GameGuiTest, TheModuleJoinsTheListOnceFromTheMainThread)
{
  script("a.gui", "");
  start_gui_script("a.gui");
  start_gui_script("a.gui");
  // Starting only queues the registration, and two queued requests still give a single entry after
  // the main loop runs.
  EXPECT_EQ(listed_module("game gui"), nullptr) << "registration waits for the main loop";
  run_main_thread_actions();
  StartupModule *m = listed_module("game gui");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, game_gui().getModule());
  EXPECT_EQ(m->priority, 50);
  EXPECT_EQ(m->mask, 1u);
  int count = 0;
  for (int i = 0; i < get_startup_module_count(); i++)
    count += get_startup_module(i) == m;
  EXPECT_EQ(count, 1);
}

TEST_F(GameGuiTest, CloseWithoutUnregisterStaysAttachedAndAReinitLoadsOnlyGuiLua)
{
  script("a.gui", "call_squirrel('t_log', false, 'a')");
  // Baseline before the start, because other code may already have timestep handlers attached.
  int handlers = timestep_handlers();
  start_gui_script("a.gui");
  run_main_thread_actions();
  EXPECT_EQ(timestep_handlers(), handlers + 1);

  // Closing without unregistering clears the state, root, script list and includes, but leaves the
  // timestep handler and the startup module in place.
  close_gui_script(false);
  EXPECT_EQ(L(), nullptr);
  EXPECT_EQ(game_gui().getRootNode(), nullptr);
  EXPECT_EQ(game_gui().getScripts().size(), 0);
  EXPECT_TRUE(included_names().empty());
  EXPECT_EQ(timestep_handlers(), handlers + 1) << "still attached";
  StartupModule *m = listed_module("game gui");
  ASSERT_NE(m, nullptr) << "still registered";

  // Cycling the still-registered module rebuilds a state from the emptied list, so only the
  // library is included and a.gui is not run again.
  m->term(1);
  m->init(1);
  ASSERT_NE(L(), nullptr);
  EXPECT_NE(game_gui().getRootNode(), nullptr);
  std::vector<std::string> files = included_names();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.back(), "scripts/luasys/gui.lua");
  EXPECT_EQ(sqs("::runs"), "a") << "the list was emptied";

  // Closing with unregister removes both the module and the timestep handler.
  close_gui_script(true);
  EXPECT_EQ(listed_module("game gui"), nullptr);
  EXPECT_EQ(timestep_handlers(), handlers);
  EXPECT_EQ(L(), nullptr);
}

// A start and a close with unregister in one pass leave the module out: the close came last.
TEST_F(GameGuiTest, CloseWithUnregisterBeforeTheMainLoopRanKeepsTheModuleOut)
{
  script("a.gui", "");
  // The start queues a registration and the close queues an unregistration; once the main loop
  // runs them in order, the module is absent.
  start_gui_script("a.gui");
  close_gui_script(true);
  run_main_thread_actions();
  EXPECT_EQ(listed_module("game gui"), nullptr);
}

TEST_F(GameGuiTest, ALuaErrorOfACallShowsTheErrorStripUntilTheNextStart)
{
  script("hud.gui", "function boom() error('boom!') end function ok() return 1 end");
  start_gui_script("hud.gui");
  // The Squirrel stack height is recorded so the failed call can be shown to leave it balanced.
  int top = sqTop();
  // A Lua error in a direct call answers null, closes the state and puts a strip holding the
  // message in place of the root.
  EXPECT_TRUE(sq("call_gui_lua(\"boom\")").isNull());
  EXPECT_EQ(sqTop(), top);
  EXPECT_EQ(L(), nullptr) << "the state closed once the call had returned";
  EXPECT_NE(stripText().find("boom!"), std::string::npos) << stripText();
  EXPECT_TRUE(sq("call_gui_lua(\"ok\")").isNull()) << "no state: null";

  // A new start removes the strip and the rebuilt state answers calls again.
  start_gui_script("hud.gui");
  EXPECT_EQ(stripText(), "");
  EXPECT_EQ(sq("call_gui_lua(\"ok\")").toFloat(), 1.f);
}

// A handler's error waits for the main loop: the handler and its hub are still running when the
// call returns.
TEST_F(GameGuiTest, AHandlerErrorShowsTheStripFromTheMainLoop)
{
  // The handler fails inside sendEvent; the error is only recorded there, so the state stays open
  // until the main loop handles it.
  script("hud.gui", "root_node:addHandler('GUI_HIDE_EVENT', function() error('hud failed') end)");
  start_gui_script("hud.gui");
  lua_State *state = L();
  GuiNode *root = game_gui().getRootNode();
  EXPECT_EQ(root->sendEvent(GUI_HIDE_EVENT), 0);
  EXPECT_EQ(L(), state);
  EXPECT_TRUE(game_gui().hasPendingError());
  EXPECT_EQ(root->sendEvent(GUI_HIDE_EVENT), 0) << "a second error waits behind the first";
  // The main-thread action closes the state, shows the strip and clears the pending flag.
  run_main_thread_actions();
  EXPECT_EQ(L(), nullptr);
  EXPECT_NE(stripText().find("hud failed"), std::string::npos) << stripText();
  EXPECT_FALSE(game_gui().hasPendingError());
}

TEST_F(GameGuiTest, AWaitingErrorOfAStateThatWasRebuiltIsDropped)
{
  script("hud.gui", "root_node:addHandler('GUI_HIDE_EVENT', function() error('old') end)");
  start_gui_script("hud.gui");
  // The error is queued against the first state; the restart before the main loop runs makes it
  // stale, so no strip appears and the new state stays open.
  game_gui().getRootNode()->sendEvent(GUI_HIDE_EVENT);
  start_gui_script("hud.gui");
  run_main_thread_actions();
  EXPECT_NE(L(), nullptr);
  EXPECT_EQ(stripText(), "");
}

// Lua, Squirrel, then Lua again: the inner error cannot close the state the outer call runs in.
TEST_F(GameGuiTest, AnErrorInANestedCallWaitsUntilTheStateRunsNothing)
{
  // Squirrel's t_inner calls back into Lua, so the Lua error happens two calls deep inside outer;
  // outer keeps running and sets after, and the close waits for the main loop.
  sqrun("function t_inner() { return call_gui_lua(\"boom\") }");
  script("hud.gui", "function boom() error('deep') end\n"
                    "function outer() local r = call_squirrel('t_inner', true) after = true return r end");
  start_gui_script("hud.gui");
  int top = sqTop();
  EXPECT_TRUE(sq("call_gui_lua(\"outer\")").isNull());
  EXPECT_EQ(sqTop(), top);
  ASSERT_NE(L(), nullptr);
  EXPECT_EQ(luaGlobalType("after"), "boolean") << "the outer function went on";
  run_main_thread_actions();
  EXPECT_EQ(L(), nullptr);
  EXPECT_NE(stripText().find("deep"), std::string::npos) << stripText();
}

TEST_F(GameGuiTest, AnErrorWithoutAStateOrMainWindowIsFatal)
{
  // The state here is not the screen's, so the error cannot become a strip and is reported as
  // fatal in a child process.
  EXPECT_GG_FATAL(
    {
      lua_State *l = luaL_newstate();
      lua_pushstring(l, "no screen");
      game_gui().onScriptError(l);
    },
    "Lua error: no screen");
  script("hud.gui", "function boom() error('no window') end");
  // With no main window there is nowhere to put a strip, so the screen's own error is fatal too,
  // with the chunk name in the message.
  EXPECT_GG_FATAL(
    {
      start_gui_script("hud.gui");
      main_gui_window = nullptr;
      sq("call_gui_lua(\"boom\")");
    },
    "Lua error: [string \"hud.gui\"]:1: no window");
}

// Other screens keep the fatal policy.
TEST_F(GameGuiTest, ScriptHandlersOfOtherStatesStayFatal)
{
  // A state made apart from the screen and called through gui_script_call without the screen flag
  // keeps the exception report.
  EXPECT_GG_FATAL(
    {
      lua_State *l = lua_script_init();
      lua_load_script_file(l, "scripts/luasys/gui.lua");
      lua_pushcfunction(l, [](lua_State *s) -> int { return luaL_error(s, "plain"); });
      gui_script_call(l, 0, 0);
    },
    "exception: LuaException(L, errcode)\n    plain");
}

// The strip as drawn: black text on the "StdBox" box, four font heights high across the screen.
TEST_F(GameGuiTest, TheErrorStripIsBlackTextOnABoxFourFontHeightsHigh)
{
  // A real font is loaded so the font height is measurable; requiring it above 1 makes four font
  // heights differ from four pixels.
  loadBoxFont();
  int fw = 0, fh = 0;
  gui_font_unit(fw, fh);
  main_gui_window->setFontUnit(fw, fh);
  ASSERT_GT(fh, 1);
  script("hud.gui", "function boom() error('WWWWWWWW') end");
  start_gui_script("hud.gui");
  sq("call_gui_lua(\"boom\")");
  GuiNode *strip = game_gui().getRootNode();
  ASSERT_NE(strip, nullptr);
  ASSERT_NE(strip->renderer.get(), nullptr);
  auto *text = dynamic_cast<StdGuiSimpleTextVisual *>(strip->getFrontVisual());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->textColor, Z3DCOLOR(0xFF000000u));
  // The layout is recalculated before the strip's rect is read.
  main_gui_window->recalc();
  const GuiScreenMetrics &m = main_gui_window->getMetrics();
  EXPECT_EQ(strip->rect.width, float(m.screenWidth));
  EXPECT_EQ(strip->rect.height, float(4 * m.fontHeight));

  // The clear colour differs from the box fill and the text, so untouched pixels below the strip
  // can be told apart.
  const DWORD clear = 0xFF204060u;
  EXPECT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(clear), 1.0f));
  gui_work_cycle_hooks->draw(20000);
  std::vector<DWORD> px = readFrame();
  inScene = beginscene();
  int x0 = int(strip->rect.x), y0 = int(strip->rect.y);
  int w = int(strip->rect.width), h = int(strip->rect.height);
  // The row three pixels below the strip must lie inside the frame for the check below it.
  ASSERT_LE(y0 + h + 4, H);
  auto at = [&](int x, int y) { return px[size_t(y) * W + x]; };
  EXPECT_EQ(at(x0 + 4, y0 + h / 2), 0xFF969696u) << std::hex << at(x0 + 4, y0 + h / 2) << " the box's inside";
  EXPECT_EQ(at(x0 + w - 4, y0 + h / 2), 0xFF969696u) << "across the width";
  EXPECT_EQ(at(x0 + w / 2, y0 + h + 3), clear) << "nothing below the strip";
  // Pure black pixels are counted inside and outside the strip; more than 8*4 = 32 inside shows
  // the glyphs were drawn, and none outside shows the text stays within the strip.
  int black = 0, black_outside = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (at(x, y) == 0xFF000000u)
        (y >= y0 && y < y0 + h && x >= x0 && x < x0 + w ? black : black_outside)++;
  EXPECT_GT(black, 8 * 4) << "the message's glyphs";
  EXPECT_EQ(black_outside, 0);

  // The next start replaces the strip with a fresh root.
  start_gui_script("hud.gui");
  EXPECT_EQ(stripText(), "") << "the next start replaces the strip";
}
