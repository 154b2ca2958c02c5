/*
 * Drives game_main_scene.act() and checks what it does each act: the game-over wait and the level
 * script's onFinish, pausing, ostrel.prepare_game_level, the float traps and joystick hot-plug
 * handling. The MainSceneAct fixture starts a Squirrel VM whose onFinish counts its calls into
 * root-table globals, and it resets the game-over globals and act_dt around each test.
 * FakePadDriver takes the place of the joystick class driver, so a test can plug and pull pads and
 * read back the default pad, the rumble and the calls the act made. The last three tests call
 * perspectiveScales, ShaderLodSelector::select and sky_view_tm directly, without the fixture.
 */
#include "../input/inertJoystick.h"
#include <mainScene.h>
#include <gameHooks.h>
#include <gameJoystick.h>
#include <gameStartup.h>
#include <levelFlow.h>
#include <commonScriptApi.h>
#include <motionBackground.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <bindSquirrel/ost_sqBind.h>
#include <guiLua/ost_userInput.h>
#include <input/ost_input.h>
#include <math/ost_tmatrixOps.h>
#include <startup/ost_startup.h>
#include <gtest/gtest.h>
#include <fenv.h>
#include <math.h>
#include <string.h>
#include <memory>
#include <vector>

namespace
{
// The level script's onFinish counts its calls and answers ::answer.
class MainSceneAct : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // act_dt is put back in TearDown, so a test that changes the step does not affect the next
    // one.
    savedDt = act_dt;
    // At 0.01 s per act, a game_over_wait_time of 3 s lasts 300 acts.
    act_dt = 0.01f;
    SquirrelVM::init();
    // The script defines the root-table globals calls and answer. A failed compile or run aborts
    // the test before it starts.
    ASSERT_TRUE(run("::calls <- 0; ::answer <- true;\n"
                    "function onFinish() { ::calls++; return ::answer; }\n"));
    game_over = false;
    game_over_wait_time = 0;
    reinit_request = 0;
    current_scene_path = "levels/overtest.bin";
    level_script_name = "";
  }
  void TearDown() override
  {
    game_over = false;
    game_over_wait_time = 0;
    reinit_request = 0;
    act_dt = savedDt;
    SquirrelVM::shutdown();
  }
  // Compiles text into a closure and calls it with the root table as this. It returns false on a
  // compile error or a runtime error.
  static bool run(const char *text)
  {
    HSQUIRRELVM vm = SquirrelVM::getVMPtr();
    if (SQ_FAILED(sq_compilebuffer(vm, text, SQInteger(strlen(text)), "test", SQTrue)))
      return false;
    sq_pushroottable(vm);
    bool ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
    // Pops the closure, so the VM stack is back where it was before the compile.
    sq_pop(vm, 1);
    return ok;
  }
  static int calls() { return SquirrelVM::getRootTable().getValue("calls").toInt(); }
  // A restart is a bit within the LEVEL_RESTART_GROUP mask of reinit_request, not a whole value.
  static bool restartRequested() { return (reinit_request & LEVEL_RESTART_GROUP) != 0; }
  float savedDt = 0;
};

// The wait delays the first onFinish by its time in acts; an answer of true never restarts.
TEST_F(MainSceneAct, GameOverWaitDelaysTheFinishCallback)
{
  game_over = true;
  game_over_wait_time = 3;
  int acts = 0;
  // The limit of 1000 ends the loop if onFinish is never called.
  while (calls() == 0 && acts < 1000)
  {
    game_main_scene.act();
    acts++;
  }
  // 3 s / 0.01 s = 300 waiting acts, so the first call happens on act 301.
  EXPECT_EQ(acts, 301) << "300 acts of waiting, the finish call in the next";
  for (int i = 0; i < 5; i++)
    game_main_scene.act();
  // The first call plus one call on each of the five later acts gives 6.
  EXPECT_EQ(calls(), 6) << "true: called again every act";
  EXPECT_FALSE(restartRequested());
}

// Wait 0 calls onFinish on every act while it answers true; false restarts the level once.
TEST_F(MainSceneAct, GameOverWithoutWaitCallsEveryActAndFalseRestarts)
{
  game_main_scene.act();
  EXPECT_EQ(calls(), 0) << "not over yet";
  game_over = true;
  for (int i = 0; i < 3; i++)
    game_main_scene.act();
  EXPECT_EQ(calls(), 3);
  EXPECT_FALSE(restartRequested());
  ASSERT_TRUE(run("::answer = false;"));
  // Captured output shows how many restart messages the two acts print.
  testing::internal::CaptureStdout();
  game_main_scene.act();
  game_main_scene.act();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(restartRequested());
  EXPECT_STREQ(current_scene_path.str(), "levels/overtest.bin");
  // Two acts with a false answer print the message only once, so the restart is requested a single
  // time.
  EXPECT_EQ(out, "\nrestarting to load scene: levels/overtest.bin") << "one restart request";
}

// The paused game and a frozen scene hold the rule.
TEST_F(MainSceneAct, GameOverWaitsWhilePaused)
{
  game_over = true;
  // Any nonzero pause phase holds back the onFinish call for that act.
  game_pause_phase = 1;
  game_main_scene.act();
  game_pause_phase = 0;
  EXPECT_EQ(calls(), 0);
  game_main_scene.act();
  EXPECT_EQ(calls(), 1);
}

// Ten acts of 0.01 s, whatever step the main loop had, and no frame.
TEST_F(MainSceneAct, PrepareGameLevelAdvancesATenthOfASecond)
{
  // Starts from a 20 Hz step so the test can show that preparation forces 100 Hz.
  act_dt = 0.05f;
  act_period_usec = 50000;
  act_rate = 20;
  const int t0 = game_time_ms, frames = game_main_scene.framesDrawn;
  ASSERT_TRUE(run("::acts <- 0; function script_update_cutscene(dt) { ::acts++; }\n"));
  // Binding makes ostrel.prepare_game_level callable from the script.
  bind_common_script_api();
  ASSERT_TRUE(run("ostrel.prepare_game_level();"));
  // Ten acts of 10 ms add up to 100 ms of game time.
  EXPECT_EQ(game_time_ms - t0, 100);
  EXPECT_EQ(SquirrelVM::getRootTable().getValue("acts").toInt(), 10);
  EXPECT_EQ(act_dt, 0.01f);
  EXPECT_EQ(act_period_usec, 10000);
  EXPECT_EQ(act_rate, 100);
  EXPECT_EQ(game_main_scene.framesDrawn, frames) << "nothing drawn";
}

// With float exceptions on, each game act starts with exactly the invalid, divide-by-zero and
// overflow traps, whatever other code left; they end with the act. Off: no traps in the act.
TEST_F(MainSceneAct, GameActRestoresTheFloatTraps)
{
  // These are static so the capture-less lambdas can reach them.
  static std::vector<int> seen;
  static int (*change)() = nullptr;
  seen.clear();
  game_hook_services.updateMusic = [](float) {
    // fegetexcept reports which traps are enabled at this point inside the act.
    seen.push_back(fegetexcept());
    if (change)
      change();
  };
  const bool saved = float_exceptions_on;
  float_exceptions_on = true;
  // Inside this act the hook turns off two traps. The next act must turn them back on by itself.
  change = [] { return fedisableexcept(FE_DIVBYZERO | FE_OVERFLOW); };
  game_main_scene.act();
  // The act leaves no traps enabled once it returns.
  EXPECT_EQ(fegetexcept(), 0) << "traps end with the act";
  change = [] { return fedisableexcept(FE_INVALID); };
  game_main_scene.act();
  change = nullptr;
  game_main_scene.act();
  const int trapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
  // All three acts started with the full set, even after the previous act had turned some traps
  // off.
  EXPECT_EQ(seen, (std::vector<int>{trapped, trapped, trapped}));
  // flags raised before the act are cleared by it
  float_exceptions_on = false;
  seen.clear();
  // volatile keeps the compiler from folding 1/0, so the divide-by-zero flag is really raised
  // before the act.
  volatile float zero = 0;
  volatile float x = 1.f / zero;
  (void)x;
  static int flagsInAct = -1;
  change = [] { return flagsInAct = fetestexcept(FE_ALL_EXCEPT); };
  game_main_scene.act();
  EXPECT_EQ(flagsInAct & FE_DIVBYZERO, 0);
  // With float exceptions off, the act runs with no traps at all.
  EXPECT_EQ(seen, (std::vector<int>{0}));
  change = nullptr;
  float_exceptions_on = saved;
  game_hook_services.updateMusic = nullptr;
}

// Fake pads: a user id each, a rumble record; the driver reports a changed list once per plug.
class FakePad final : public InertJoystickDevice
{
public:
  explicit FakePad(int id) : id(id) {}
  int id;
  // -1 means setRumble was never called. A flush sets both values to 0.
  float rumble[2] = {-1, -1};
  int getUserId() override { return id; }
  void setRumble(float l, float r) override { rumble[0] = l, rumble[1] = r; }
};

// plug and pull change the pending set and mark the list as changed. refreshDeviceList copies that
// set into listed, clears the changed flag and drops a default pad that is no longer present, the
// way a rescan would.
class FakePadDriver final : public JoystickClassDriver
{
public:
  std::vector<std::unique_ptr<FakePad>> plugged; // what the next rescan finds
  // These are raw pointers into plugged, or into graveyard after a pull, and they stay valid until
  // the next refresh.
  std::vector<FakePad *> listed;                 // what the driver lists
  FakePad *def = nullptr;
  bool changed = false, autoDefault = false, enabled = false;
  int updates = 0;
  JoystickClient *client = nullptr;
  int clientSets = 0;

  void plug(int id)
  {
    plugged.push_back(std::make_unique<FakePad>(id));
    changed = true;
  }
  void pull(int id)
  {
    for (size_t i = 0; i < plugged.size(); i++)
      if (plugged[i]->id == id)
      {
        // The pulled pad is kept alive because listed can still point at it until the next
        // refresh.
        graveyard.push_back(std::move(plugged[i]));
        plugged.erase(plugged.begin() + long(i));
      }
    changed = true;
  }
  void enable(bool on) override { enabled = on; }
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override {}
  void refreshDeviceList() override
  {
    listed.clear();
    for (auto &p : plugged)
      listed.push_back(p.get());
    changed = false;
    // a pad that went is no longer the default
    bool found = false;
    for (FakePad *p : listed)
      found |= p == def;
    if (!found)
      def = nullptr;
  }
  int getDeviceCount() override { return int(listed.size()); }
  void updateDevices() override { updates++; }
  // An index out of range returns nullptr.
  FakePad *getDevice(int i) override { return i >= 0 && i < int(listed.size()) ? listed[size_t(i)] : nullptr; }
  JoystickDevice *getDeviceByUserId(unsigned short id) override
  {
    for (FakePad *p : listed)
      if (p->id == id)
        return p;
    return nullptr;
  }
  bool isDeviceListChanged() override { return changed; }
  void setClient(JoystickClient *c) override
  {
    client = c;
    // The count of setClient calls is how the test counts the game joystick's handling of a
    // changed list.
    clientSets++;
  }
  JoystickDevice *getDefaultJoystick() override { return def; }
  // The cast relies on every device being a FakePad.
  void setDefaultJoystick(JoystickDevice *d) override { def = static_cast<FakePad *>(d); }
  void enableAutoDefault(bool on) override { autoDefault = on; }
  JoystickClassDriver *setSecondaryDriver(JoystickClassDriver *) override { return nullptr; }

private:
  std::vector<std::unique_ptr<FakePad>> graveyard;
};

TEST_F(MainSceneAct, HotPlugKeepsTheDefaultPadWhileItStays)
{
  FakePadDriver drv;
  JoystickClassDriver *saved = joystick_class_driver;
  joystick_class_driver = &drv;
  // Both globals point at drv. Only joystick_class_driver is restored at the end, and the other is
  // set back to null.
  game_joystick_class_driver = &drv;
  // A reference, so every read sees the current count.
  const int &joystickUpdates = drv.clientSets; // the game joystick's update hands every pad its client
  drv.plug(1);
  drv.plug(2);
  drv.refreshDeviceList();
  // Pad 1 is the default and the list is already refreshed, so the first act finds nothing
  // changed.
  drv.setDefaultJoystick(drv.getDevice(0));
  game_main_scene.act();
  EXPECT_EQ(joystickUpdates, 0) << "no change, no handling";

  drv.plug(3);
  // autoDefault is set so the test can see the act turn it off while the default pad stays.
  drv.autoDefault = true;
  game_main_scene.act();
  ASSERT_NE(drv.def, nullptr);
  EXPECT_EQ(drv.def->id, 1) << "another pad in: the default stays";
  EXPECT_FALSE(drv.autoDefault);
  EXPECT_TRUE(drv.enabled);
  EXPECT_EQ(drv.updates, 0) << "no input flush";
  EXPECT_EQ(joystickUpdates, 1);

  drv.pull(2);
  game_main_scene.act();
  ASSERT_NE(drv.def, nullptr);
  EXPECT_EQ(drv.def->id, 1) << "another pad out: the default stays";
  EXPECT_FALSE(drv.autoDefault);
  EXPECT_EQ(drv.updates, 0);

  drv.pull(1);
  game_main_scene.act();
  EXPECT_EQ(drv.def, nullptr) << "the default pad out: cleared";
  EXPECT_TRUE(drv.autoDefault);
  EXPECT_EQ(drv.updates, 1) << "input flushed: the pads polled";
  // After the pulls, listed[0] is pad 3, the only pad left.
  EXPECT_EQ(drv.listed[0]->rumble[0], 0.f) << "and the rumble stopped";
  EXPECT_EQ(drv.listed[0]->rumble[1], 0.f);
  EXPECT_TRUE(drv.enabled) << "pad 3 is left";

  drv.pull(3);
  game_main_scene.act();
  EXPECT_FALSE(drv.enabled) << "no pads: the driver off";
  EXPECT_TRUE(drv.autoDefault);
  // Four changed lists were handled: pad 3 plugged, then pads 2, 1 and 3 pulled.
  EXPECT_EQ(joystickUpdates, 4);

  EXPECT_EQ(drv.client, game_joystick_client());
  game_joystick_class_driver = nullptr;
  joystick_class_driver = saved;
  release_user_input();
}

// Projection factor 1.3 on 1280 x 720: vertical 1.3 x 4/3, horizontal that x 720/1280.
TEST(MainScenePerspective, FactorGivesTheScales)
{
  GameMainScene s;
  float wk, hk;
  // 1.3 × 4/3 = 1.7333 vertically, and 1.7333 × 720/1280 = 0.975 horizontally.
  s.perspectiveScales(1280, 720, wk, hk);
  EXPECT_FLOAT_EQ(hk, 1.7333334f);
  EXPECT_FLOAT_EQ(wk, 0.975f);
  s.projectionFactor = 1.f;
  s.perspectiveScales(1024, 768, wk, hk);
  // 1 × 4/3 × 768/1024 = 1.
  EXPECT_FLOAT_EQ(wk, 1.f) << "the factor is the horizontal scale on a 4:3 screen";
}

// Radius 9 (m = 0.5): level 1 within 9 + 4 = 13, 2 within 9 + 10 = 19, else 3; small objects use
// the full distances; the switches.
TEST(ShaderLodSelector, LevelsByDistanceAndRadius)
{
  ShaderLodSelector sel;
  // With the camera at the origin, the distance is simply the sphere centre's z.
  main_camera_pos = Point3(0, 0, 0);
  struct
  {
    float dist, radius;
    int level;
  } cases[] = {
    {12.9f, 9, 1}, {13.1f, 9, 2}, {18.9f, 9, 2}, {19.1f, 9, 3},
    {8.9f, 1, 1}, {9.1f, 1, 2}, {20.9f, 1, 2}, {21.1f, 1, 3}, // m = 2.5 > 1: 1 + 8 and 1 + 20
  };
  for (const auto &c : cases)
  {
    BSphere3 s;
    s.c = Point3(0, 0, c.dist);
    s.r = c.radius;
    BBox3 box;
    box.lim[0] = Point3(-1, -1, c.dist - 1);
    box.lim[1] = Point3(1, 1, c.dist + 1);
    EXPECT_EQ(sel.select(s, box), c.level) << c.dist << " " << c.radius;
  }
  BSphere3 s;
  s.c = Point3(0, 0, 2);
  s.r = 1;
  BBox3 box;
  // The box is 6 units wide in x. A size limit of 5 rejects it with -1, and a limit of 6 lets it
  // through.
  box.lim[0] = Point3(-3, 0, 0);
  box.lim[1] = Point3(3, 1, 1);
  sel.alwaysFar = true;
  EXPECT_EQ(sel.select(s, box), 3);
  sel.sizeLimitOn = true;
  sel.sizeLimit = 5;
  EXPECT_EQ(sel.select(s, box), -1) << "6 units wide";
  sel.sizeLimit = 6;
  EXPECT_EQ(sel.select(s, box), 3);
}

// The sky's view: no translation; the level's angle turns x to (cos a, 0, sin a); a tilted up
// vector turns the vertical to it.
TEST(SkyView, RotationWithoutTranslationTurnedForAngleAndUp)
{
  TMatrix view;
  view.identity();
  // The translation (5, -7, 9) must not appear in the sky's matrix.
  tmops::set_axis(view, 3, Point3(5, -7, 9));
  TMatrix out;
  sky_view_tm(view, Point3(0, 1, 0), false, 0, out);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_EQ(out.m[r][c], r == c ? 1.f : 0.f) << r << c;
  const float a = 0.5f;
  sky_view_tm(view, Point3(0, 1, 0), false, a, out);
  Point3 x = tmops::rotate(out, Point3(1, 0, 0)), z = tmops::rotate(out, Point3(0, 0, 1));
  EXPECT_NEAR(x.x, cosf(a), 1e-6f);
  EXPECT_NEAR(x.z, sinf(a), 1e-6f);
  EXPECT_NEAR(z.x, -sinf(a), 1e-6f);
  EXPECT_NEAR(z.z, cosf(a), 1e-6f);
  // the turn is by the angle |(0, 1, 0) x up| = sin 0.3 towards up
  Point3 up(sinf(0.3f), cosf(0.3f), 0);
  sky_view_tm(view, up, true, 0, out);
  Point3 y = tmops::rotate(out, Point3(0, 1, 0));
  EXPECT_NEAR(y.x, sinf(sinf(0.3f)), 1e-5f);
  EXPECT_NEAR(y.y, cosf(sinf(0.3f)), 1e-5f);
  EXPECT_NEAR(y.z, 0.f, 1e-6f);
  EXPECT_EQ(out.m[3][0], 0.f);
  // With the flag false, the tilted up vector is ignored.
  sky_view_tm(view, up, false, 0, out);
  EXPECT_EQ(tmops::rotate(out, Point3(0, 1, 0)).x, 0.f) << "not tilted: no turn";
  // the turn comes before the view's rotation
  TMatrix turnedView;
  turnedView.identity();
  tmops::set_axis(turnedView, 0, Point3(0, 0, -1));
  // This view maps x to -z and z to x. Turning x by a gives (cos a, 0, sin a), and the view then
  // gives (sin a, 0, -cos a).
  tmops::set_axis(turnedView, 2, Point3(1, 0, 0));
  sky_view_tm(turnedView, Point3(0, 1, 0), false, a, out);
  Point3 xv = tmops::rotate(out, Point3(1, 0, 0));
  EXPECT_NEAR(xv.x, sinf(a), 1e-6f);
  EXPECT_NEAR(xv.z, -cosf(a), 1e-6f);
}
} // namespace
