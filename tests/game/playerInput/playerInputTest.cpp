// The player input controller "sample": the hero's input from the "tps" shortcuts, the mouse and a
// pad (fake XInput pads through the real driver), its cameras, camera zones, the field of view and
// set_hero_control.
#include <gameApp/gameScriptApi.h>
#include "../characters/controllersTestUtil.h"
#include <gameWorld/walkerTestUtil.h>
#include <playerInputCtrl.h>
#include <gameHooks.h>
#include <motionBackground.h>
#include <console/ost_console.h>
#include <gameWorld/ost_levelChunks.h>
#include <gui/ost_shortcuts.h>
#include <util/ost_nameMap.h>
#include <sdlwin/ost_xinput.h>
#include <workCycle/ost_mainWindow.h>
#include <gtest/gtest.h>
#include <thread>

namespace
{
DataBlock pi_settings;
const DataBlock *pi_settings_getter() { return &pi_settings; }

JoystickClassDriver *pi_driver = nullptr;
// The threads that asked for the pad driver.
std::vector<std::thread::id> pi_pad_readers;
JoystickClassDriver *pi_pad_driver()
{
  pi_pad_readers.push_back(std::this_thread::get_id());
  return pi_driver;
}
int pi_game_time = 0;
int pi_time() { return pi_game_time; }
std::vector<bool> pi_hero_control;
void pi_hero_control_switch(bool on) { pi_hero_control.push_back(on); }

class PiConsole final : public ConsoleDriver
{
public:
  bool visible = true;
  void init(const char *) override {}
  void deactivate() override {}
  const char *puts(const char *t) override { return t; }
  void show() override { visible = true; }
  void hide() override { visible = false; }
  bool isVisible() override { return visible; }
  void clear() override {}
  void setSize(float) override {}
  void save(const char *) override {}
};
PiConsole pi_console;

// Slot i of the "tps" group is held by the keyboard key 0x10 + i.
int pi_key(int slot) { return 0x10 + slot; }

class PiTest : public CtTest
{
protected:
  ParagraphWalker *hero = nullptr;
  RefPtr<SamplePlayerController> ctrl;
  const DataBlock *(*savedGetter)() = nullptr;
  JoystickClassDriver *(*savedPadDriver)() = nullptr;
  void (*savedSwitch)(bool) = nullptr;
  float savedDt = 0.f;

  void SetUp() override
  {
    CtTest::SetUp();
    savedGetter = settings_block_getter;
    savedPadDriver = player_pad_driver;
    savedSwitch = hero_control_shortcuts_switch;
    settings_block_getter = pi_settings_getter;
    pi_settings.reset();
    player_pad_driver = pi_pad_driver;
    player_input_game_time = pi_time;
    hero_control_shortcuts_switch = pi_hero_control_switch;
    pi_hero_control.clear();
    pi_pad_readers.clear();
    pi_game_time = 4321;
    savedDt = act_dt;
    act_dt = 0.01f;
    player_input_idle_time = 0.f;
    register_tps_shortcuts();
    for (int i = 0; i < TPS_SHORTCUT_COUNT; i++)
      if (tps_shortcut_ids[i] >= 0)
      {
        ShortcutButton b{SHORTCUT_DEV_KEYBOARD, pi_key(i)};
        shortcut_clear_combinations(tps_shortcut_ids[i]);
        shortcut_add_combination(tps_shortcut_ids[i], 1, &b);
      }
    reset_shortcut_input();
    hero = addWalker<ParagraphWalker>(Point3(0, 0, 0));
    ctrl = new SamplePlayerController;
    hero->controller = ctrl.get();
    ctrl->setControlledEntity(hero);
  }
  void TearDown() override
  {
    release_player_input();
    reset_shortcut_input();
    ctrl.release();
    if (pi_driver)
      pi_driver->destroy();
    pi_driver = nullptr;
    xinput_use_fake_pads(false);
    delete level_chunk_handler.cameraPaths;
    level_chunk_handler.cameraPaths = nullptr;
    set_console_driver(nullptr, nullptr);
    settings_block_getter = savedGetter;
    player_pad_driver = savedPadDriver;
    hero_control_shortcuts_switch = savedSwitch;
    player_input_defers_switch = nullptr;
    act_dt = savedDt;
    game_pause_phase = 0;
    CtTest::TearDown();
  }
  // "controls{a:r=1 b:b=yes}": the keys go one a line.
  void controls(const char *text)
  {
    std::string blk;
    for (const char *p = text; *p; p++)
      blk += *p == '{' ? "{\n" : *p == '}' ? "\n}\n" : *p == ' ' ? "\n" : std::string(1, *p);
    pi_settings.reset();
    ASSERT_TRUE(pi_settings.loadFromText(blk.c_str(), int(blk.size()))) << blk;
  }
  PlayerInputController *take()
  {
    set_hero_control(hero);
    return get_player_input();
  }
  void hold(std::initializer_list<int> slots)
  {
    reset_shortcut_input();
    for (int s : slots)
      shortcut_key_down(pi_key(s));
  }
  void plugPad(int n, const XINPUT_GAMEPAD &g)
  {
    xinput_use_fake_pads(true);
    xinput_fake_connect(n, true);
    xinput_fake_set_gamepad(n, g);
    if (!pi_driver)
      pi_driver = create_xinput_joystick_class_driver();
    else
      pi_driver->refreshDeviceList();
    pi_driver->setDefaultJoystick(pi_driver->getDevice(0));
  }
};

// The level's camera paths: one sphere zone of radius 3 round the origin whose fixed camera stands
// at cam_pos looking along +z.
void add_zone_camera(const Point3 &cam_pos)
{
  CameraPaths *paths = new CameraPaths;
  level_chunk_handler.cameraPaths = paths;
  CameraPath *path = new CameraPath;
  CameraPathKey k{};
  k.rot = {0, 0, 0, 1};
  k.pos = cam_pos;
  k.weight = 1.f;
  k.fov = 1.f;
  path->keys.push_back(k);
  paths->paths.push_back(path);
  CameraZone z;
  z.kind = CameraZone::SPHERE;
  z.center = Point3(0, 0, 0);
  z.radius = 3.f;
  z.radiusSq = 9.f;
  z.paths.push_back(path);
  paths->zones.push_back(z);
}

XINPUT_GAMEPAD pi_pad(int lx, int ly, int rx, int ry)
{
  XINPUT_GAMEPAD g{};
  g.sThumbLX = int16_t(lx);
  g.sThumbLY = int16_t(ly);
  g.sThumbRX = int16_t(rx);
  g.sThumbRY = int16_t(ry);
  return g;
}
} // namespace

TEST_F(PiTest, TpsGroupNamesItsSlots)
{
  ShortcutGroup *g = get_shortcut_group("tps");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->ids.size(), TPS_SHORTCUT_COUNT);
  EXPECT_EQ(tps_shortcut_ids[TPS_UNNAMED_17], -1);
  EXPECT_EQ(tps_shortcut_ids[TPS_UNNAMED_20], -1);
  GlobalNameMap &names = event_class_name_map();
  for (int i = 0; i < TPS_SHORTCUT_COUNT; i++)
  {
    EXPECT_EQ(g->ids[i], tps_shortcut_ids[i]);
    if (tps_shortcut_names[i])
    {
      EXPECT_EQ(names.getNameId(tps_shortcut_names[i]), tps_shortcut_ids[i]) << tps_shortcut_names[i];
    }
  }
  EXPECT_STREQ(tps_shortcut_names[TPS_RUN_MODE], "tps/run_mode");
  EXPECT_STREQ(tps_shortcut_names[TPS_ACTION6], "script/action6");
  register_tps_shortcuts(); // again: the group is replaced, not registered twice
  EXPECT_EQ(find_shortcut_group("tps") >= 0, true);
}

// Keys and the run mode into the moves: always-run with the run-mode key held walks, without it
// runs; with always-run off the other way round.
TEST_F(PiTest, MovesFromKeysAndRunMode)
{
  struct Case
  {
    bool alwaysRun;
    std::initializer_list<int> keys;
    int x, z;
  } cases[] = {
    {true, {TPS_FWD}, 0, 1000},
    {true, {TPS_FWD, TPS_RUN_MODE}, 0, 250},
    {false, {TPS_FWD}, 0, 250},
    {false, {TPS_FWD, TPS_RUN_MODE}, 0, 1000},
    {true, {TPS_LEFT, TPS_FWD}, -1000, 1000},
    {true, {TPS_RIGHT, TPS_BACK}, 1000, -1000},
    {true, {TPS_LEFT, TPS_RIGHT, TPS_FWD, TPS_BACK}, 0, 0},
    {false, {TPS_BACK}, 0, -250},
    {true, {}, 0, 0},
  };
  for (const Case &c : cases)
  {
    controls(c.alwaysRun ? "controls{always_run:b=yes}" : "controls{always_run:b=no}");
    PlayerInputController *pi = take();
    switch_camera_controller(nullptr);
    switch_camera_controller(pi); // activation reads the settings
    hold(c.keys);
    pi->act(0.f, 0.f);
    EXPECT_EQ(ctrl->input.j1x, c.x) << c.alwaysRun << " " << c.keys.size();
    EXPECT_EQ(ctrl->input.j1y, c.z) << c.alwaysRun << " " << c.keys.size();
    EXPECT_EQ(ctrl->input.timeStamp, 4321);
  }
}

// Mouse turning: -(sens / f) dx and (sens / f) sign dy; moving sideways adds move x times the
// move-to-turn factor.
TEST_F(PiTest, MouseTurnsBySensitivityOverTheProjectionFactor)
{
  struct Case
  {
    const char *blk;
    float dx, dy;
    std::initializer_list<int> keys;
    float turnX, turnY;
  } cases[] = {
    {"", -100.f, 0.f, {}, 100.f / 1.3f, 0.f},
    {"controls{mouseSensitivity:r=2}", 10.f, 5.f, {}, -20.f / 1.3f, -10.f / 1.3f},
    {"controls{invertMouse:b=yes}", 0.f, 13.f, {}, 0.f, 10.f},
    {"controls{movex_to_turnx_inc_mul:r=0.001}", 0.f, 0.f, {TPS_RIGHT}, 1.f, 0.f},
  };
  for (const Case &c : cases)
  {
    controls(c.blk);
    PlayerInputController *pi = take();
    switch_camera_controller(nullptr);
    switch_camera_controller(pi);
    hold(c.keys);
    pi->act(c.dx, c.dy);
    EXPECT_FLOAT_EQ(ctrl->input.turnX, c.turnX) << c.blk;
    EXPECT_FLOAT_EQ(ctrl->input.turnY, c.turnY) << c.blk;
  }
}

// The act owns the bits 0x6F: cleared every act and set from the shortcuts; the others stay.
TEST_F(PiTest, ActionFlagsAreClearedAndSetAnew)
{
  struct Case
  {
    std::initializer_list<int> keys;
    int but;
  } cases[] = {
    {{}, 0x90},
    {{TPS_CROUCH}, 0xB0},
    {{TPS_BTN3}, 0xD0},
    {{TPS_FIRE_PRIMARY, TPS_FIRE_SECONDARY}, 0x93},
    {{TPS_JUMP}, 0x98},
    {{TPS_USE, TPS_BTN2}, 0x90},
  };
  PlayerInputController *pi = take();
  for (const Case &c : cases)
  {
    ctrl->input.but = 0xFF;
    hold(c.keys);
    pi->act(0.f, 0.f);
    EXPECT_EQ(ctrl->input.but, c.but);
  }
}

// The idle time grows by the act time and stays 0 while a fire key or script/action3..6 is held.
TEST_F(PiTest, IdleTimeStaysZeroWhileFiringOrActing)
{
  PlayerInputController *pi = take();
  const int busy[] = {TPS_FIRE_PRIMARY, TPS_FIRE_SECONDARY, TPS_ACTION3, TPS_ACTION4, TPS_ACTION5, TPS_ACTION6};
  for (int slot : busy)
  {
    hold({});
    pi->act(0.f, 0.f);
    pi->act(0.f, 0.f);
    EXPECT_GT(player_input_idle_time, 0.f);
    hold({slot});
    pi->act(0.f, 0.f);
    pi->act(0.f, 0.f);
    EXPECT_EQ(player_input_idle_time, 0.f) << slot;
  }
  hold({TPS_JUMP, TPS_FWD});
  pi->act(0.f, 0.f);
  pi->act(0.f, 0.f);
  EXPECT_FLOAT_EQ(player_input_idle_time, 0.02f);
}

TEST_F(PiTest, NothingHappensWhileTheConsoleIsOpen)
{
  PiConsole &con = pi_console;
  con.visible = true;
  set_console_driver(&con, nullptr);
  PlayerInputController *pi = take();
  ctrl->input.but = 0x6F;
  ctrl->input.j1y = 7;
  hold({TPS_FWD});
  pi->act(50.f, 0.f);
  EXPECT_EQ(ctrl->input.but, 0x6F);
  EXPECT_EQ(ctrl->input.j1y, 7);
  EXPECT_EQ(ctrl->input.turnX, 0.f);
  con.visible = false;
  pi->act(0.f, 0.f);
  EXPECT_EQ(ctrl->input.j1y, 1000);
}

TEST_F(PiTest, ActClearsTheHerosCameraShakeRequest)
{
  PlayerInputController *pi = take();
  ctrl->cameraShake = true;
  pi->act(0.f, 0.f);
  EXPECT_FALSE(ctrl->cameraShake);
}

// Activation: mouse settings, the "tps" handler, the factor 1.3, "HeroControl" on; deactivation
// clears the input, stamps the time and takes both back.
TEST_F(PiTest, ActivationAndDeactivation)
{
  controls("controls{mouseSensitivity:r=3 invertMouse:b=yes movex_to_turnx_inc_mul:r=0.5 always_run:b=no}");
  int handlers = active_shortcut_group_count();
  PlayerInputController *pi = get_player_input();
  pi->projectionFactor = 2.f;
  mouse_raw_state.deltaX = 5.f;
  pi->attach(hero);
  switch_camera_controller(pi);
  EXPECT_EQ(active_shortcut_group_count(), handlers + 1);
  EXPECT_EQ(pi->projectionFactor, 1.3f);
  EXPECT_EQ(mouse_raw_state.deltaX, 0.f);
  EXPECT_EQ(player_controls.mouseTurnSensX, 3.f);
  EXPECT_EQ(player_controls.mouseTurnSensY, 3.f);
  EXPECT_EQ(player_controls.mouseVertSign, 1.f);
  EXPECT_EQ(player_controls.moveToTurn, 0.5f);
  EXPECT_FALSE(player_controls.alwaysRun);
  EXPECT_EQ(pi_hero_control, std::vector<bool>{true});
  float fov = 0.f;
  pi->getFov(fov);
  EXPECT_EQ(fov, 1.3f);

  hold({TPS_FWD, TPS_JUMP});
  pi->act(10.f, 0.f);
  pi_game_time = 9000;
  switch_camera_controller(nullptr);
  EXPECT_EQ(active_shortcut_group_count(), handlers);
  EXPECT_EQ(pi_hero_control, (std::vector<bool>{true, false}));
  EXPECT_EQ(ctrl->input.j1y, 0);
  EXPECT_EQ(ctrl->input.but, 0);
  EXPECT_EQ(ctrl->input.turnX, 0.f);
  EXPECT_EQ(ctrl->input.timeStamp, 9000);
}

// Right stick: sens / f times sign(s) |s|^exponent; 0.5 with exponent 2 turns by a quarter. The
// raw values are kept uninverted; the left stick moves by 1000 per unit.
TEST_F(PiTest, PadSticksTurnAndMove)
{
  struct Case
  {
    const char *blk;
    int lx, ly, rx, ry;
    int moveX, moveZ;
    float turnX, turnY, rawX, rawY;
  } cases[] = {
    {"controls{turn_x_nonlin:r=2 turn_y_nonlin:r=2 turn_x_sens:r=4 turn_y_sens:r=4}", 0, 0, 16000, -16000, 0, 0,
      -1.f / 1.3f, -1.f / 1.3f, 0.5f, -0.5f},
    {"", 0, 0, 16000, 0, 0, 0, -3.5f / 1.3f, 0.f, 0.5f, 0.f},
    {"controls{invertX:b=yes invertY:b=yes}", 0, 0, 16000, 16000, 0, 0, 3.5f / 1.3f, -3.5f / 1.3f, 0.5f, 0.5f},
    {"controls{turn_x_nonlin:r=40}", 0, 0, -16000, 0, 0, 0, 7.f / 1.3f * powf(0.5f, 10.f), 0.f, -0.5f, 0.f},
    {"controls{turn_x_nonlin:r=0.2}", 0, 0, 16000, 0, 0, 0, -3.5f / 1.3f, 0.f, 0.5f, 0.f},
    {"", 16000, 32000, 0, 0, 500, 1000, 500.f * 0.f, 0.f, 0.f, 0.f},
    {"", -32767, 32767, 0, 0, -1000, 1000, 0.f, 0.f, 0.f, 0.f}, // full deflection is full speed
  };
  for (const Case &c : cases)
  {
    controls(c.blk);
    plugPad(0, pi_pad(c.lx, c.ly, c.rx, c.ry));
    PlayerInputController *pi = take();
    switch_camera_controller(nullptr);
    switch_camera_controller(pi);
    pi->act(0.f, 0.f);
    EXPECT_EQ(ctrl->input.j1x, c.moveX) << c.blk;
    EXPECT_EQ(ctrl->input.j1y, c.moveZ) << c.blk;
    EXPECT_NEAR(ctrl->input.turnX, c.turnX, 1e-5f) << c.blk;
    EXPECT_NEAR(ctrl->input.turnY, c.turnY, 1e-5f) << c.blk;
    EXPECT_FLOAT_EQ(ctrl->input.j2x, c.rawX) << c.blk;
    EXPECT_FLOAT_EQ(ctrl->input.j2y, c.rawY) << c.blk;
  }
}

TEST_F(PiTest, PadSetupReadsRumbleAndResetsIdleTime)
{
  controls("controls{rumble:b=no}");
  plugPad(1, pi_pad(0, 0, 0, 0));
  player_input_idle_time = 5.f;
  player_input_reread_pad_settings();
  PlayerInputController *pi = get_player_input();
  EXPECT_EQ(pi->padUserId, 1);
  EXPECT_FALSE(player_controls.rumble);
  EXPECT_EQ(player_input_idle_time, 0.f);
  EXPECT_EQ(pi->axes[0], 0);
  EXPECT_EQ(pi->axes[3], 3);
  player_controls.rumble = true;
}

// A pad that the driver has dropped is never touched again (the controller finds it by its id
// each act); plugged in again it is set up anew, with its axis ranges on the new device.
TEST_F(PiTest, UnpluggedPadIsNeverUsedAfterTheDriverDropsIt)
{
  plugPad(0, pi_pad(0, 32000, 0, 0));
  PlayerInputController *pi = take();
  pi->act(0.f, 0.f);
  EXPECT_EQ(ctrl->input.j1y, 1000);

  xinput_fake_connect(0, false);
  pi_driver->updateDevices();
  ASSERT_TRUE(pi_driver->isDeviceListChanged());
  pi_driver->refreshDeviceList(); // the old device object is freed
  ASSERT_EQ(pi_driver->getDeviceCount(), 0);
  pi->act(0.f, 0.f);
  EXPECT_EQ(ctrl->input.j1y, 0);
  EXPECT_EQ(pi->pad(), nullptr);

  plugPad(0, pi_pad(0, -32000, 0, 0)); // back: a new device object with the same id
  pi->act(0.f, 0.f);
  EXPECT_EQ(ctrl->input.j1y, -1000);
}

// use_tps_camera picks the camera and its kind; camera paths get the inertia 1 - d, or 1 outside
// (0, 1]; the active camera is acted once and linked to the hero.
TEST_F(PiTest, AttachPicksTheCameraAndTheCameraPathInertia)
{
  struct Case
  {
    const char *cameras;
    int kind;
    bool tps;
    float blend;
  } cases[] = {
    {"", 0, false, 0.25f},
    {"use_tps_camera:b=yes\nTpsCamera{move_inertia:r=0.4}\n", 20, true, 0.6f},
    {"link_camera{move_inertia:r=0}\n", 0, false, 1.f},
    {"link_camera{move_inertia:r=1}\n", 0, false, 1.f},
    {"link_camera{move_inertia:r=-0.5}\n", 0, false, 1.f},
    {"link_camera{move_inertia:r=0.999}\n", 0, false, 1.f - 0.999f},
  };
  level_chunk_handler.cameraPaths = new CameraPaths;
  CameraPath *path = new CameraPath;
  level_chunk_handler.cameraPaths->paths.push_back(path);
  for (const Case &c : cases)
  {
    writeFile("config/cameras.blk", c.cameras);
    path->blend = -7.f;
    PlayerInputController *pi = take();
    EXPECT_EQ(pi->cameraKind, c.kind) << c.cameras;
    ASSERT_NE(pi->activeCamera, nullptr);
    EXPECT_EQ(pi->activeCamera == pi->tpsCamera, c.tps) << c.cameras;
    EXPECT_EQ(player_controls.tpsCameraOff, !c.tps);
    EXPECT_EQ(ctrl->freeView, !c.tps);
    EXPECT_EQ(ctrl->camera, pi->activeCamera);
    EXPECT_EQ(pi->activeCamera->target.get(), hero);
    EXPECT_NE(pi->zoneTracker, nullptr);
    EXPECT_FLOAT_EQ(path->blend, c.blend) << c.cameras;
  }
  get_player_input()->detach();
  EXPECT_EQ(ctrl->camera, nullptr);
  EXPECT_EQ(get_player_input()->activeCamera, nullptr);
  EXPECT_EQ(get_player_input()->hero.get(), nullptr);
}

// A zone holding the look-at point gives the camera its override and the frame its transform;
// leaving the zone removes the override.
TEST_F(PiTest, CameraZoneOverridesTheCamera)
{
  add_zone_camera(Point3(5, 6, 7));

  PlayerInputController *pi = take();
  struct Case
  {
    Point3 heroAt;
    bool fixed;
  } cases[] = {{Point3(1, 0, 0), true}, {Point3(10, 0, 0), false}, {Point3(0, 0, 1), true}};
  for (const Case &c : cases)
  {
    hero->charState.origin = c.heroAt;
    pi->act(0.f, 0.f);
    pi->activeCamera->act(0.01f); // as the hero's act does
    EXPECT_EQ(pi->activeCamera->isFixed(), c.fixed) << ct_p3(c.heroAt);
    TMatrix tm;
    ASSERT_TRUE(pi->getCameraTm(tm));
    if (c.fixed)
      EXPECT_P3_EQ(axis(tm, 3), Point3(5, 6, 7));
    else
      EXPECT_NE(ct_p3(axis(tm, 3)), ct_p3(Point3(5, 6, 7)));
  }
}

TEST_F(PiTest, TurnCameraActsOnlyOnTheThirdPersonCamera)
{
  PlayerInputController *pi = take(); // the linked camera is active: the other stays as it is
  const float hangle = pi->tpsCamera->hangle, vangle = pi->tpsCamera->vangle;
  turn_camera_to_dir(Point3(1, 1, 0));
  EXPECT_EQ(pi->tpsCamera->hangle, hangle);
  EXPECT_EQ(pi->tpsCamera->vangle, vangle);
  writeFile("config/cameras.blk", "use_tps_camera:b=yes\nTpsCamera{min_vangle:r=-80 max_vangle:r=80}\n");
  pi = take();
  ASSERT_EQ(pi->activeCamera, pi->tpsCamera);
  turn_camera_to_dir(Point3(0, 0, 1));
  EXPECT_NEAR(pi->tpsCamera->hangle, 0.f, 1e-6f);
  turn_camera_to_dir(Point3(-1, 0, 0));
  EXPECT_NEAR(pi->tpsCamera->hangle, 3.1415927f / 2, 1e-6f);
  turn_camera_to_dir(Point3(0, 1, 1)); // 45 degrees up
  EXPECT_NEAR(pi->tpsCamera->vangle, 3.1415927f / 4, 1e-6f);
}

// W/A/S/D and the left stick move her along the camera's right and forward laid flat: a camera
// looking down walks her as a level one does, one looking straight down takes its up as forward.
TEST(CameraRelativeMove, StickAlongTheCameraLaidFlat)
{
  TMatrix level, down45, straightDown;
  camera_look_tm(Point3(0, 0, 1), Point3(0, 2, 0), Point3(0, 1, 0), level);
  const float h = sqrtf(0.5f);
  camera_look_tm(Point3(h, -h, 0), Point3(0, 2, 0), Point3(0, 1, 0), down45); // right is -z
  straightDown.identity();
  set_axis(straightDown, 1, Point3(0, 0, 1));
  set_axis(straightDown, 2, Point3(0, -1, 0));
  const struct
  {
    const char *what;
    const TMatrix &camera;
    float x, y;
    Point3 dir;
  } cases[] = {
    {"level, W", level, 0, 1000, Point3(0, 0, 1)},
    {"level, S", level, 0, -1000, Point3(0, 0, -1)},
    {"level, D", level, 1000, 0, Point3(1, 0, 0)},
    {"level, A and W", level, -1000, 1000, Point3(-h, 0, h)},
    {"level, half a stick", level, 0, 250, Point3(0, 0, 1)},
    {"down 45, W", down45, 0, 1000, Point3(1, 0, 0)},
    {"down 45, D", down45, 1000, 0, Point3(0, 0, -1)},
    {"down 45, S and D", down45, 1000, -1000, Point3(-h, 0, -h)},
    {"straight down, W", straightDown, 0, 1000, Point3(0, 0, 1)},
    {"straight down, A", straightDown, -1000, 0, Point3(-1, 0, 0)},
    {"no input", down45, 0, 0, Point3(0, 0, 0)},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_P3_NEAR(camera_move_dir(c.camera, c.x, c.y), c.dir);
  }
}

// With the third-person camera she starts with it behind her; the mouse orbits the camera, not
// her, her look follows it, and W then runs her along its new forward on the ground.
TEST_F(PiTest, MouseOrbitsTheThirdPersonCameraAndWMovesAlongIt)
{
  writeFile("config/cameras.blk", "use_tps_camera:b=yes\nTpsCamera{vangle:r=-15 max_dist:r=3}\n");
  hero->charState.dir = Point3(1, 0, 0);
  PlayerInputController *pi = take();
  ASSERT_EQ(pi->activeCamera, pi->tpsCamera);
  Point3 d = pi->tpsCamera->dir;
  EXPECT_NEAR(atan2f(d.z, d.x), 0.f, 1e-4f) << "behind her, looking where she faces";
  EXPECT_NEAR(d.y, -sinf(15.f * 0.017453292f), 1e-4f);

  hold({TPS_FWD});
  pi->act(0.f, 0.f);
  ctrl->inputStep(hero);
  EXPECT_P3_NEAR(ctrl->moveDir, Point3(1, 0, 0));

  hold({});
  for (int i = 0; i < 6; i++)
  {
    pi->act(-40.f, 0.f); // to the left
    pi->tpsCamera->act(0.01f);
  }
  for (int i = 0; i < 30; i++) // the turn dies out
  {
    pi->act(0.f, 0.f);
    pi->tpsCamera->act(0.01f);
  }
  d = pi->tpsCamera->dir;
  const float heading = atan2f(d.z, d.x);
  EXPECT_GT(heading, 0.5f) << "turned left, towards +z";
  EXPECT_LT(heading, 3.f);
  EXPECT_NEAR(d.y, -sinf(15.f * 0.017453292f), 1e-4f) << "the mouse's x leaves the pitch";
  ctrl->viewStep(hero, 0.01f);
  EXPECT_P3_NEAR(hero->charState.dir, Point3(1, 0, 0)); // the orbit does not turn her
  EXPECT_NEAR(atan2f(ctrl->lookDir.z, ctrl->lookDir.x), heading, 1e-4f) << "her look follows the camera";

  hold({TPS_FWD});
  pi->act(0.f, 0.f);
  ctrl->inputStep(hero);
  EXPECT_P3_NEAR(ctrl->moveDir, Point3(cosf(heading), 0, sinf(heading)));
}

// Leaving a camera zone, the third-person camera goes on along the zone camera's heading, so a
// held W keeps her way.
TEST_F(PiTest, LeavingAZoneTheCameraKeepsTheZoneCamerasHeading)
{
  writeFile("config/cameras.blk", "use_tps_camera:b=yes\n");
  add_zone_camera(Point3(0, 3, -5));

  hero->charState.dir = Point3(-1, 0, 0); // the camera starts looking along -x
  PlayerInputController *pi = take();
  pi->act(0.f, 0.f);
  EXPECT_TRUE(pi->tpsCamera->isFixed());
  hero->charState.origin = Point3(0, 0, 5);
  pi->act(0.f, 0.f);
  pi->tpsCamera->act(0.01f);
  EXPECT_FALSE(pi->tpsCamera->isFixed());
  const Point3 d = pi->tpsCamera->dir;
  EXPECT_NEAR(d.x, 0.f, 1e-4f);
  EXPECT_GT(d.z, 0.9f);
}

TEST_F(PiTest, FieldOfViewRoundTrips)
{
  struct Case
  {
    float set, get;
  } cases[] = {{90.f, 90.f}, {60.f, 60.f}, {0.f, 60.f}, {180.f, 60.f}, {-20.f, 60.f}, {NAN, 60.f}, {120.f, 120.f}};
  for (const Case &c : cases)
  {
    set_player_fov(c.set);
    EXPECT_NEAR(get_player_fov(), c.get, 1e-3f) << c.set;
  }
  set_player_fov(90.f);
  EXPECT_NEAR(get_player_input()->projectionFactor, 1.f, 1e-6f);
}

TEST_F(PiTest, PausedWhileFrozenOrInPausePhase)
{
  PlayerInputController *pi = take();
  EXPECT_FALSE(pi->allowsGuiMouse());
  scene->frozen = true;
  EXPECT_TRUE(pi->allowsGuiMouse());
  scene->frozen = false;
  game_pause_phase = 2;
  EXPECT_TRUE(pi->allowsGuiMouse());
  EXPECT_STREQ(pi->getName(), "sample");
  EXPECT_TRUE(pi->isValidController());
  EXPECT_FALSE(pi->onMouseEvent(0, 0, 0, 0, nullptr));
}

TEST_F(PiTest, HandPositionGoesToTheHeroController)
{
  PlayerInputController *pi = take();
  TMatrix tm = ct_yaw_tm(0.3f);
  set_axis(tm, 3, Point3(1, 2, 3));
  pi->setCameraTm(tm);
  EXPECT_TRUE(ctrl->hasHandedPos);
  EXPECT_P3_EQ(ctrl->handedPos, Point3(1, 2, 3));
}

TEST_F(PiTest, SetHeroControlFromScript)
{
  bind_game_root_functions();
  set_script_walker("t_w", hero);
  run("::set_hero_control(::t_w, true)");
  EXPECT_EQ(currentCameraController, find_player_input());
  EXPECT_EQ(get_player_input()->hero.get(), hero);
  run("::set_hero_control(::t_w, 1)"); // the flag is a bool: an integer counts
  EXPECT_EQ(get_player_input()->hero.get(), hero);
  const char *bad[] = {"::set_hero_control(::t_w)", "::set_hero_control(3, true)", "::set_hero_control(null, false)"};
  for (const char *code : bad)
    EXPECT_EQ(err(code), "Incorrect function argument") << code;
  EXPECT_EQ(get_player_input()->hero.get(), hero) << "a refused call changes nothing";
}

// The level script's set_hero_control on the loading job: the controller attaches there, but its
// activation (shortcut handlers, the pad driver's default pad) waits for the main thread; a
// switch made in between, or the controller's release, cancels it.
std::thread::id pi_loading_job;
bool pi_on_loading_job() { return std::this_thread::get_id() == pi_loading_job; }

TEST_F(PiTest, HeroControlSetOnTheLoadingJobStartsOnTheMainThread)
{
  player_input_defers_switch = pi_on_loading_job;
  auto loadSets = [this] {
    std::thread job([this] {
      pi_loading_job = std::this_thread::get_id();
      set_hero_control(hero);
    });
    job.join();
    pi_loading_job = std::thread::id();
  };
  enum
  {
    NONE,
    SWITCH,
    RELEASE
  };
  for (int between : {NONE, SWITCH, RELEASE})
  {
    SCOPED_TRACE(between);
    switch_camera_controller(nullptr);
    pi_hero_control.clear();
    pi_pad_readers.clear();
    loadSets();
    EXPECT_EQ(get_player_input()->hero.get(), hero) << "attached on the job";
    EXPECT_EQ(currentCameraController, nullptr);
    EXPECT_TRUE(pi_hero_control.empty()) << "no shortcut switch on the job";
    EXPECT_TRUE(pi_pad_readers.empty()) << "no pad read on the job";
    if (between == SWITCH)
      switch_camera_controller(get_fly_mode_controller());
    if (between == RELEASE)
      release_player_input();
    pi_hero_control.clear();
    activate_deferred_hero_control();
    if (between == NONE)
    {
      EXPECT_EQ(currentCameraController, find_player_input());
      EXPECT_EQ(pi_hero_control, std::vector<bool>{true});
      ASSERT_FALSE(pi_pad_readers.empty());
      for (std::thread::id t : pi_pad_readers)
        EXPECT_EQ(t, std::this_thread::get_id());
    }
    else
    {
      EXPECT_EQ(currentCameraController, between == SWITCH ? get_fly_mode_controller() : nullptr);
      EXPECT_TRUE(pi_hero_control.empty());
    }
    pi_hero_control.clear();
    activate_deferred_hero_control();
    EXPECT_TRUE(pi_hero_control.empty()) << "once";
  }
  switch_camera_controller(nullptr);
  player_input_defers_switch = nullptr;
  set_hero_control(hero);
  EXPECT_EQ(currentCameraController, find_player_input()) << "the main thread's call switches at once";
}

// The application hooks: the "tps" shortcuts at start-up, the controller and the fly camera's
// turbo speed 100 at level start, the detach from the hero at level end.
TEST_F(PiTest, ApplicationHooksMakeAndDetachTheController)
{
  const GameHookServices saved = game_hook_services;
  install_player_input_hooks();
  release_player_input();
  EXPECT_EQ(game_hook_services.lookupPlayerShortcuts, &register_tps_shortcuts);
  game_hook_services.createPlayerInput();
  ASSERT_NE(find_player_input(), nullptr);
  EXPECT_EQ(get_fly_mode_controller()->camera->turboSpeed, 100.f);
  set_hero_control(hero);
  EXPECT_EQ(ctrl->camera, find_player_input()->activeCamera);
  game_hook_services.detachPlayerInput();
  EXPECT_EQ(find_player_input()->hero.get(), nullptr);
  EXPECT_EQ(ctrl->camera, nullptr);
  game_hook_services = saved;
}
