/*
 * Drives run_work_cycle one pass at a time against the fake clock. Each test sets fake::usec to
 * the microseconds since the reset in install(), runs a pass, and counts acts and draws on a
 * CountingScene or a Hooks object. The cases cover fixed and variable step, stall limits, yielding
 * when early, pausing when inactive, nested passes, a lost device, and hooks that replace or hold
 * back the scene. They also cover present statistics, start-up module reinitialisation, the
 * main-thread action queue and scene switching. MainLoop's SetUp installs the fakes before
 * pointing current_scene at its scene, because install() clears current_scene.
 */
#include "fakeDriver.h"
#include <startup/ost_startup.h>
#include <memory/ost_mem.h>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
struct CountingScene final : EngineScene
{
  int acts = 0, draws = 0, nestAt = -1, depth = 0;
  std::vector<int> drawUsec;
  void act() override
  {
    acts++;
    // Only the act numbered nestAt starts a nested run_work_cycle, and only from the outer level.
    if (acts == nestAt && depth == 0)
    {
      depth++;
      run_work_cycle(); // a modal loop inside a pass
      depth--;
    }
  }
  void draw() override { draws++; }
  void beforeDraw(int usec, float) override { drawUsec.push_back(usec); }
  void selected(EngineScene *) override {}
  void deselected(EngineScene *) override {}
};

class MainLoop : public ::testing::Test
{
protected:
  CountingScene scene;
  void SetUp() override
  {
    fake::install();
    current_scene = &scene;
  }
  void TearDown() override { fake::uninstall(); }
};

TEST_F(MainLoop, FixedStepRunsWholeActsAndCarriesTheRest)
{
  // 35000 us at a 10000 us period is three whole acts. act_clock stops at 30000, and the 5000 left
  // over wait for the next pass.
  fake::usec = 35000;
  run_work_cycle();
  EXPECT_EQ(scene.acts, 3);
  EXPECT_EQ(act_clock, 30000);
  EXPECT_FLOAT_EQ(frame_game_time, 0); // cleared by the drawn frame
  EXPECT_EQ(scene.draws, 1);
}

TEST_F(MainLoop, FixedStepStallRunsAtMost25ActsAndResetsTheClocks)
{
  // 900000 us would be 90 acts. The pass stops at 25 and moves act_clock up to the current time,
  // dropping the backlog.
  fake::usec = 900000;
  run_work_cycle();
  EXPECT_EQ(scene.acts, 25);
  EXPECT_EQ(act_clock, 900000);
  ASSERT_EQ(scene.drawUsec.size(), 1u);
  EXPECT_EQ(scene.drawUsec[0], 0); // the frame clock was reset too
}

TEST_F(MainLoop, FixedStepKeepsActingWhileThePreviousFrameCannotBePresented)
{
  // The last frame was never presented and presenting fails again, so 20000 us gives two acts and
  // no draw.
  frame_presented = false;
  fake::present_ok = false;
  fake::usec = 20000;
  run_work_cycle();
  EXPECT_EQ(scene.acts, 2);
  EXPECT_EQ(scene.draws, 0);
}

TEST_F(MainLoop, VariableStepStallGivesOneTenthOfASecondAct)
{
  frame_period_usec = 16666;
  last_frame_usec = 5;
  // A one-second gap in variable step becomes a single act of 100000 us, with act_dt 0.1 s and
  // act_rate 10.
  fake::usec = 1000000;
  run_work_cycle();
  EXPECT_EQ(scene.acts, 1);
  EXPECT_EQ(act_period_usec, 100000);
  EXPECT_EQ(act_dt, 100000 * 0.000001f);
  EXPECT_EQ(act_rate, 10);
}

TEST_F(MainLoop, VariableStepActsOnlyAfterAPresentOrAfter200000Usec)
{
  struct Case
  {
    int lastFrame;
    int64_t elapsed;
    int acts;
  } cases[] = {{0, 200000, 0}, {0, 200001, 1}, {-1, 150000, 0}, {7, 1000, 1}};
  for (const Case &c : cases)
  {
    fake::install();
    CountingScene s;
    current_scene = &s;
    frame_period_usec = 16666;
    last_frame_usec = c.lastFrame;
    fake::usec = c.elapsed;
    run_work_cycle();
    EXPECT_EQ(s.acts, c.acts) << "last frame " << c.lastFrame << ", elapsed " << c.elapsed;
    if (c.acts)
    {
      EXPECT_EQ(act_period_usec, int(c.elapsed + 2 < 100000 ? c.elapsed + 2 : 100000));
    }
    current_scene = nullptr;
  }
}

TEST_F(MainLoop, EarlyPassYieldsInsteadOfDrawing)
{
  struct Case
  {
    int64_t sinceFrame;
    bool draws;
  } cases[] = {{8000, false}, {8333, true}, {8400, true}};
  for (const Case &c : cases)
  {
    fake::install();
    CountingScene s;
    current_scene = &s;
    frame_period_usec = 16666;
    sleep_when_early = true;
    last_frame_usec = 1;
    fake::usec = c.sinceFrame;
    run_work_cycle();
    EXPECT_EQ(s.acts, 1);
    EXPECT_EQ(s.draws, c.draws ? 1 : 0) << c.sinceFrame;
    EXPECT_EQ(fake::zero_sleeps, c.draws ? 0 : 1) << c.sinceFrame;
    current_scene = nullptr;
  }
}

TEST_F(MainLoop, InactiveFullScreenPausesWhenAsked)
{
  app_active = false;
  windowed = false;
  pause_when_inactive = true;
  fake::usec = 50000;
  run_work_cycle();
  EXPECT_EQ(scene.acts, 0);
  EXPECT_EQ(fake::sleeps, 2); // the pump's 100 ms and the pass's 200 ms
  // act_clock follows the clock while paused, so no acts pile up for later.
  EXPECT_EQ(act_clock, 50000);

  pause_when_inactive = false;
  // The 20000 us since the paused pass give exactly two acts.
  fake::usec = 70000;
  run_work_cycle();
  EXPECT_EQ(scene.acts, 2); // acts go on, nothing is drawn
  EXPECT_EQ(scene.draws, 0);
  EXPECT_EQ(last_frame_usec, 1);
}

TEST_F(MainLoop, PassesNestAndTheInnerPassActsAndDraws)
{
  scene.nestAt = 1;
  fake::usec = 20000;
  run_work_cycle();
  // The outer pass gives 2 acts over 20000 us, plus the nested pass's 1 act; each pass draws once.
  EXPECT_EQ(scene.acts, 3);
  EXPECT_EQ(scene.draws, 2);
}

TEST_F(MainLoop, ALostDeviceSkipsDrawingButNotActing)
{
  // A failing resetDevice stands for a lost device: the act still runs, but no draw or present
  // follows.
  fake::device_ok = false;
  fake::usec = 10000;
  run_work_cycle();
  EXPECT_EQ(scene.acts, 1);
  EXPECT_EQ(scene.draws, 0);
  EXPECT_EQ(fake::presents, 0);
}

struct Hooks final : WorkCycleHooks
{
  int acts = 0, updates = 0, draws = 0;
  bool actScene = true, drawSceneFlag = true, clearFlag = true, overrideRender = false;
  void act() override { acts++; }
  void update(int) override { updates++; }
  void draw(int) override { draws++; }
  void beforeRender(bool &draw_scene, bool &clear_screen) override
  {
    if (overrideRender)
      draw_scene = drawSceneFlag, clear_screen = clearFlag;
  }
  bool canCloseWindow() override { return false; }
  bool canActScene() override { return actScene; }
  void reserved(int) override {}
  void drawFps(float, float, float) override {}
};

TEST_F(MainLoop, WithoutASceneTheHooksActAndTheFrameIsCleared)
{
  current_scene = nullptr;
  Hooks hooks;
  work_cycle_hooks = &hooks;
  fake::usec = 20000;
  run_work_cycle();
  EXPECT_EQ(hooks.acts, 2);
  EXPECT_EQ(hooks.updates, 1);
  EXPECT_EQ(hooks.draws, 1);
  EXPECT_EQ(fake::clears, 1);
  // With no scene, the hooks take the scene's place: two acts for 20000 us, one update, one draw,
  // and one clear with flags 7.
  EXPECT_EQ(fake::last_clear_flags, 7);

  hooks.overrideRender = true;
  hooks.drawSceneFlag = false;
  hooks.clearFlag = false;
  fake::usec = 40000;
  run_work_cycle();
  EXPECT_EQ(fake::clears, 1);
}

TEST_F(MainLoop, HooksCanHoldTheSceneBack)
{
  Hooks hooks;
  hooks.actScene = false;
  work_cycle_hooks = &hooks;
  fake::usec = 30000;
  run_work_cycle();
  EXPECT_EQ(hooks.acts, 3);
  EXPECT_EQ(scene.acts, 0);
}

TEST_F(MainLoop, FirstPresentAfterAResetSkipsTheStatistics)
{
  // Static because the hooks are captureless lambdas stored as function pointers.
  static int pre = 0, post = 0;
  pre = post = 0;
  present_hook_pre = [] { pre++; };
  present_hook_post = [] { post++; };
  // -1 marks a reset. The first present only starts timing: it sets last_frame_usec to 0 and skips
  // the pre hook. The next present, 20000 us later, records the frame time and calls both hooks.
  last_frame_usec = -1;
  fake::usec = 1000000000;
  on_frame_presented();
  EXPECT_EQ(last_frame_usec, 0);
  EXPECT_EQ(pre, 0);
  EXPECT_EQ(post, 1);

  fake::usec += 20000;
  on_frame_presented();
  EXPECT_EQ(last_frame_usec, 20000);
  EXPECT_EQ(pre, 1);
  EXPECT_EQ(post, 2);
  present_hook_pre = present_hook_post = nullptr;
}

TEST_F(MainLoop, ReinitRequestReinitialisesTheNamedModulesOnce)
{
  struct Module final : StartupModule
  {
    int inits = 0, terms = 0;
    Module() : StartupModule(50, 0x1000) {}
    const char *getName() override { return "level"; }
    void doInit() override { inits++; }
    void doTerm() override { terms++; }
  } m;
  register_startup_module(&m);
  // The module is inited once here. The pending flag plus its bit 0x1000 makes the next pass term
  // and init it again, clear both bits and reset the timers.
  init_startup_modules(0x1000);
  fake::usec = 5000;
  reinit_request |= REINIT_PENDING | 0x1000;
  run_work_cycle();
  EXPECT_EQ(m.terms, 1);
  EXPECT_EQ(m.inits, 2);
  EXPECT_EQ(reinit_request & (REINIT_PENDING | 0x1000), 0u);
  EXPECT_EQ(act_clock, 5000); // the timers were reset
  run_work_cycle();
  EXPECT_EQ(m.inits, 2);
  term_startup_modules(0x1000);
  unregister_startup_module(&m);
}

// Shared by the Action objects: the ids in the order they ran, and a destructor count kept atomic
// because actions are posted from several threads.
std::vector<int> ran;
std::atomic<int> destroyed{0};
struct Action final : MainThreadAction
{
  int id;
  bool postsAnother;
  Action(int i, bool p = false) : id(i), postsAnother(p) {}
  ~Action() override { destroyed++; }
  void run() override
  {
    ran.push_back(id);
    if (postsAnother)
      post_main_thread_action(new_obj<Action>(id + 100));
  }
};

TEST(MainThreadActions, ActionsPostedDuringARunRunInTheSameCallInOrder)
{
  ran.clear();
  destroyed = 0;
  // A null post is dropped. The two real actions and the one that action 1 posts all run in this
  // single call, with 101 after 2, and the queue deletes all three.
  post_main_thread_action(nullptr);
  post_main_thread_action(new_obj<Action>(1, true));
  post_main_thread_action(new_obj<Action>(2));
  run_main_thread_actions();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 101}));
  EXPECT_EQ(destroyed, 3);
}

TEST(MainThreadActions, OtherThreadsMayPost)
{
  ran.clear();
  destroyed = 0;
  enter_multithreaded_memory_use(); // as the game's start-up does: the threads share the heap
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 150; i++)
        post_main_thread_action(new_obj<Action>(t * 1000 + i));
    });
  for (auto &t : threads)
    t.join();
  leave_multithreaded_memory_use();
  run_main_thread_actions();
  EXPECT_EQ(ran.size(), 600u);
  EXPECT_EQ(destroyed, 600);
  for (int t = 0; t < 4; t++) // each thread's actions keep their order
  {
    int last = -1;
    for (int id : ran)
      if (id / 1000 == t)
      {
        EXPECT_GT(id, last);
        last = id;
      }
  }
}

// An action for the outermost pass waits while passes are nested and then runs with the others,
// behind the actions queued before it; one that queues itself again from a nested pass does not
// run again in the same call.
TEST(MainThreadActions, OuterActionsWaitForTheOutermostPass)
{
  ran.clear();
  destroyed = 0;
  post_outer_main_thread_action(nullptr);
  post_outer_main_thread_action(new_obj<Action>(1));
  post_main_thread_action(new_obj<Action>(2));
  work_cycle_depth = 2;
  run_main_thread_actions();
  EXPECT_EQ(ran, (std::vector<int>{2}));
  work_cycle_depth = 1;
  post_main_thread_action(new_obj<Action>(3));
  run_main_thread_actions();
  work_cycle_depth = 0;
  EXPECT_EQ(ran, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(destroyed, 3);
}

TEST(SceneSwitch, OldSceneIsDeselectedBeforeTheNewOneIsSelected)
{
  struct Scene final : EngineScene
  {
    std::vector<std::string> *log;
    const char *name;
    void act() override {}
    void draw() override {}
    void beforeDraw(int, float) override {}
    void selected(EngineScene *) override { log->push_back(std::string(name) + "+" + (current_scene ? "set" : "null")); }
    void deselected(EngineScene *) override { log->push_back(std::string(name) + "-"); }
  };
  std::vector<std::string> log;
  Scene a, b;
  a.log = b.log = &log;
  a.name = "a";
  b.name = "b";
  current_scene = nullptr;
  switch_current_scene(&a);
  switch_current_scene(&b);
  // selected sees current_scene still null, so the switch sets current_scene only after selecting,
  // and the old scene is deselected first.
  EXPECT_EQ(log, (std::vector<std::string>{"a+null", "a-", "b+null"}));
  EXPECT_EQ(current_scene, &b);
  current_scene = nullptr;
}
} // namespace
