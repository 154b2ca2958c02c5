// The game's act, window, level and script-error hooks.
#include <gameHooks.h>
#include <levelFlow.h>
#include <motionBackground.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_gameSceneScript.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <gui/ost_shortcuts.h>
#include <util/ost_nameMap.h>
#include <gtest/gtest.h>
#include <squirrel.h>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Each recording hook adds one line to this log, so tests can compare both which calls were made
// and their order.
std::vector<std::string> hook_calls;
void rec_mute(bool restore) { hook_calls.push_back(restore ? "mute restore" : "mute"); }
// std::to_string of a float gives six decimals, so the expected strings are built with the same
// call.
void rec_focus(float f) { hook_calls.push_back("focus " + std::to_string(f)); }
void rec_music(float dt) { hook_calls.push_back("music " + std::to_string(dt)); }
void rec_gamma(float g) { hook_calls.push_back("gamma " + std::to_string(g)); }
void rec_flush() { hook_calls.push_back("flush"); }

DataBlock hooks_settings;
const DataBlock *hooks_settings_getter() { return &hooks_settings; }

// Scans the registered window handlers for game_window_handler.
bool handler_listed()
{
  for (WndProcHandler *h : wnd_proc_handlers)
    if (h == &game_window_handler)
      return true;
  return false;
}

class GameHooks : public ::testing::Test
{
protected:
  void SetUp() override
  {
    hook_calls.clear();
    // Every service is cleared, then the five recording hooks are set; all other services stay
    // null.
    game_hook_services = {};
    GameHookServices &s = game_hook_services;
    s.muteMasterSound = rec_mute, s.setMusicFocus = rec_focus, s.updateMusic = rec_music;
    s.setDisplayGamma = rec_gamma, s.flushGameInput = rec_flush;
    game_time_ms = 0;
    game_time_frac = 0;
    game_over = false;
    game_pause_phase = 0;
    time_speed = 1.f;
    act_dt = 0.01f;
    game_window_inactive = game_close_requested = false;
    // Runs any actions posted earlier, so none of them fire during this test.
    run_main_thread_actions();
  }
  void TearDown() override
  {
    game_hook_services = {};
    // savedProbe was captured when the fixture was made, so the probe a test replaces is put back
    // here.
    game_hero_dead_probe = savedProbe;
    time_speed = 1.f;
    game_pause_phase = 0;
    settings_block_getter = nullptr;
    // The handler is removed directly and the pending actions are run, so a posted addition cannot
    // put it back after the test.
    del_wnd_proc_handler(&game_window_handler);
    run_main_thread_actions();
    if (scene)
    {
      scene->clear();
      BaseGameScene::currentScene = nullptr;
      currentGameScene = nullptr;
      scene->delRef();
    }
    if (SquirrelVM::getVMPtr())
      SquirrelVM::shutdown();
  }
  // A current game scene and a script that counts the scene's acts and the cutscene updates.
  void levelWithScript()
  {
    SquirrelVM::init();
    register_sq_math();
    scene = new GameScene;
    scene->addRef();
    BaseGameScene::currentScene = scene;
    currentGameScene = scene;
    // onUpdate counts the scene's acts in ::acts; script_update_cutscene counts cutscene updates
    // in ::cuts.
    SquirrelVM::runScript(SquirrelVM::compileBuffer(
      "::acts <- 0; ::cuts <- 0; function onUpdate(dt) { ::acts++ } function script_update_cutscene(dt) { ::cuts++ }",
      "level"));
    run_level_on_start();
  }
  // Runs "return ::name" in the VM and returns the result as an int.
  static int rootInt(const char *name)
  {
    return SquirrelVM::runScript(SquirrelVM::compileBuffer((std::string("return ::") + name).c_str(), "r")).toInt();
  }
  GameScene *scene = nullptr;
  bool (*savedProbe)() = game_hero_dead_probe;
};

TEST_F(GameHooks, GameTimeFollowsTimeSpeedAndKeepsTheFraction)
{
  struct
  {
    float speed;
    int acts, ms;
  } cases[] = {{1.f, 1, 10}, {0.5f, 1, 5}, {0.25f, 1, 2}, {0.25f, 2, 5}, {0.33f, 3, 9}};
  for (const auto &c : cases)
  {
    // Time and its fraction carry over between acts, so each case starts them at 0.
    game_time_ms = 0;
    game_time_frac = 0;
    time_speed = c.speed;
    for (int i = 0; i < c.acts; i++)
      game_act_hook();
    EXPECT_EQ(game_time_ms, c.ms) << c.speed << " x" << c.acts;
  }
  EXPECT_EQ(hook_calls.front(), "music " + std::to_string(0.01f)) << "the music first";
}

// The level's script shortcuts: loaded at the level start, polled by every act (also while
// paused), freed at the level end.
TEST_F(GameHooks, LevelScriptShortcutsLiveWithTheLevel)
{
  levelWithScript();
  // keyboard_shortcuts is defined after the level script has run; on_level_start then builds the
  // "script" shortcut group from it.
  SquirrelVM::runScript(SquirrelVM::compileBuffer(
    "::keys <- 0; keyboard_shortcuts <- { jump = { keydown = function() { ::keys++ } } }", "keys"));
  on_level_start();
  ASSERT_GE(find_shortcut_group("script"), 0);
  // Key 57 is bound to the "script/jump" event; delRef balances the getNameId lookup.
  int id = event_class_name_map().getNameId("script/jump");
  ShortcutButton b = {SHORTCUT_DEV_KEYBOARD, 57};
  shortcut_add_combination(id, 1, &b);
  event_class_name_map().delRef(id);
  shortcut_key_down(57);
  // The shortcuts are still polled while paused, so the keydown function runs once.
  game_pause_phase = 1;
  game_act_hook();
  EXPECT_EQ(rootInt("keys"), 1);
  on_level_end();
  EXPECT_EQ(find_shortcut_group("script"), -1);
  // The key is released and the shortcut input reset, so the held key does not reach the next
  // test.
  shortcut_key_up(57);
  reset_shortcut_input();
}

TEST_F(GameHooks, PausedOrFrozenOnlyTheCutsceneRuns)
{
  levelWithScript();
  game_act_hook();
  EXPECT_EQ(rootInt("acts"), 1);
  EXPECT_EQ(rootInt("cuts"), 1);
  game_pause_phase = 1;
  game_act_hook();
  EXPECT_EQ(rootInt("acts"), 1) << "the scene does not act while paused";
  EXPECT_EQ(rootInt("cuts"), 2) << "script_update_cutscene still runs";
  // Only the first, unpaused act at speed 1 added time: 0.01 s gives 10 ms.
  EXPECT_EQ(game_time_ms, 10) << "no game time passes";
  game_pause_phase = 0;
  // A frozen scene behaves like a paused one: the cutscene update runs, onUpdate does not.
  scene->frozen = true;
  game_act_hook();
  EXPECT_EQ(rootInt("acts"), 1);
  EXPECT_EQ(rootInt("cuts"), 3);
}

TEST_F(GameHooks, ADeadHeroEndsTheGame)
{
  game_hero_dead_probe = [] { return false; };
  game_act_hook();
  EXPECT_FALSE(game_over);
  game_hero_dead_probe = [] { return true; };
  game_act_hook();
  EXPECT_TRUE(game_over);
  game_over = false;
  game_hero_dead_probe = savedProbe;
  // With the saved probe and no current scene, no hero counts as dead.
  game_act_hook();
  EXPECT_FALSE(game_over) << "no scene, no hero";
}

TEST_F(GameHooks, FocusLossAndReturn)
{
  hooks_settings.addBlock("graphics")->setReal("gamma", 1.25f);
  settings_block_getter = hooks_settings_getter;
  LRESULT r = 7;
  EXPECT_EQ(game_window_handler.handleMessage(nullptr, WM_ACTIVATE, WA_INACTIVE, 0, &r), WndProcHandler::CONTINUE);
  EXPECT_TRUE(game_window_inactive);
  // Losing focus mutes the sound, sets music focus to 0, sets gamma to 1, flushes input and
  // updates the music with act_dt, in that order.
  std::vector<std::string> lost = {"mute", "focus " + std::to_string(0.f), "gamma " + std::to_string(1.f), "flush",
    "music " + std::to_string(0.01f)};
  EXPECT_EQ(hook_calls, lost);
  hook_calls.clear();
  EXPECT_EQ(game_window_handler.handleMessage(nullptr, WM_ACTIVATE, 1, 0, &r), WndProcHandler::CONTINUE);
  EXPECT_FALSE(game_window_inactive);
  // Regaining focus restores the sound and sets focus back to 1. Gamma comes from graphics.gamma
  // in the settings, 1.25 here. Input is not flushed this time.
  std::vector<std::string> back = {"mute restore", "focus " + std::to_string(1.f), "gamma " + std::to_string(1.25f),
    "music " + std::to_string(0.01f)};
  EXPECT_EQ(hook_calls, back);
  EXPECT_EQ(r, 7) << "activation leaves the result alone";
}

TEST_F(GameHooks, CloseRequestSetsTheFlagAndKeepsTheWindow)
{
  add_wnd_proc_handler(&game_window_handler);
  LRESULT r = 7;
  // Sent through the handler list: WM_CLOSE counts as handled and sets the result to 0. Other
  // messages, such as WM_SIZE, return CONTINUE.
  EXPECT_TRUE(run_wnd_proc_handlers(nullptr, WM_CLOSE, 0, 0, &r)) << "handled: no default processing";
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(game_close_requested);
  EXPECT_TRUE(game_window_inactive);
  EXPECT_EQ(game_window_handler.handleMessage(nullptr, WM_SIZE, 0, 0, &r), WndProcHandler::CONTINUE);
}

TEST_F(GameHooks, LevelStartAndEndChangeTheHandlerListOnTheMainThreadInOrder)
{
  // From another thread, on_level_start only posts the addition; it takes effect when the main
  // thread runs its actions.
  std::thread loader([] { on_level_start(); });
  loader.join();
  EXPECT_FALSE(handler_listed()) << "not from the loading thread";
  run_main_thread_actions();
  EXPECT_TRUE(handler_listed());
  // Posts remove, add, remove. None of them apply until the actions run, and then they apply in
  // posting order.
  std::thread loader2([] {
    on_level_end();
    on_level_start();
    on_level_end();
  });
  loader2.join();
  EXPECT_TRUE(handler_listed());
  run_main_thread_actions();
  EXPECT_FALSE(handler_listed()) << "the last posted removal wins";
}

TEST_F(GameHooks, LevelStartClearsTheInactiveFlag)
{
  game_window_inactive = true;
  on_level_start();
  EXPECT_FALSE(game_window_inactive);
  // Start and end each post a change; running both leaves the handler unlisted for the next test.
  on_level_end();
  run_main_thread_actions();
}

// Two threads post while the main thread runs the queue: every registration is balanced.
TEST_F(GameHooks, PostingFromTwoThreadsWhileTheMainThreadRuns)
{
  std::atomic<bool> done{false};
  // Each poster posts 500 add/remove pairs while main_like keeps running the queue.
  auto poster = [] {
    for (int i = 0; i < 500; i++)
    {
      post_window_handler_change(true);
      post_window_handler_change(false);
    }
  };
  std::thread a(poster), b(poster);
  std::thread main_like([&] {
    while (!done)
      run_main_thread_actions();
  });
  a.join();
  b.join();
  done = true;
  main_like.join();
  // Runs whatever main_like had not reached; after that the handler must be unlisted.
  run_main_thread_actions();
  EXPECT_FALSE(handler_listed());
}

TEST_F(GameHooks, ScriptErrorIsReportedAndPlayGoesOn)
{
  SquirrelVM::init();
  install_script_error_handler();
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  const char *text = "function inner() { local secret = 42; throw \"boom\" } inner()";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, text, SQInteger(strlen(text)), "lvl", SQTrue)));
  sq_pushroottable(v);
  testing::internal::CaptureStdout();
  // One argument (the root table) and no return value. SQTrue for raiseerror makes the installed
  // handler run on the throw.
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
  std::string out = testing::internal::GetCapturedStdout();
  // The closure left by sq_compilebuffer is still on the stack after the call, so it is popped
  // here.
  sq_pop(v, 1);
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(out.rfind("\nAN ERROR HAS OCCURED [boom]\n", 0), 0u) << out;
  EXPECT_NE(out.find("inner"), std::string::npos) << "the call stack";
  EXPECT_NE(out.find("secret"), std::string::npos) << "with its locals";
  EXPECT_EQ(std::string(script_error_text.str()), out);
  // A new script runs after the error, which shows the VM still works.
  SquirrelVM::runScript(SquirrelVM::compileBuffer("::after <- 1", "after"));
  EXPECT_EQ(rootInt("after"), 1);

  const char *num = "throw 5";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, num, SQInteger(strlen(num)), "n", SQTrue)));
  sq_pushroottable(v);
  testing::internal::CaptureStdout();
  sq_call(v, 1, SQFalse, SQTrue);
  out = testing::internal::GetCapturedStdout();
  sq_pop(v, 1);
  // A thrown value that is not a string is reported as "unknown".
  EXPECT_EQ(out.rfind("\nAN ERROR HAS OCCURED [unknown]\n", 0), 0u) << out;
}
} // namespace
