// The player input controller "sample" and the control settings.
#include "playerInputCtrl.h"
#include <gameHooks.h>
#include <gameJoystick.h>
#include <scriptShortcuts.h>
#include <motionBackground.h>
#include <sampleHero.h>
#include <console/ost_console.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_levelChunks.h>
#include <gameWorld/ost_walker.h>
#include <gui/ost_shortcuts.h>
#include <input/ost_input.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_tmatrixOps.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <squirrel.h>
#include <math.h>
#include <atomic>

// Builds the single PlayerInputController and uses it to turn the keyboard shortcuts, mouse motion
// and the default gamepad into the hero's TpsHeroInput each act. attach creates a link camera and
// a third-person camera, plus a zone tracker when the level has camera paths, and makes one of the
// cameras active from the config; detach frees them. activate and deactivate read the "controls"
// settings, install or remove the shortcut handler and clear the hero's input. The pad is looked
// up by user id on every act and set up again when it returns. set_hero_control can leave the
// switch to the main thread through an atomic flag that activate_deferred_hero_control consumes.
static JoystickClassDriver *game_joystick_driver() { return game_joystick_class_driver; }
static int hooks_game_time() { return game_time_ms; }

// These hooks can be replaced; every caller checks them for null before calling.
JoystickClassDriver *(*player_pad_driver)() = game_joystick_driver;
void (*hero_control_shortcuts_switch)(bool on) = enable_hero_control_shortcuts;
int (*player_input_game_time)() = hooks_game_time;

static PlayerInputController *player_input = nullptr;
// Null means the switch is never deferred.
bool (*player_input_defers_switch)() = nullptr;
// A set_hero_control made off the main thread, waiting for the main thread's switch; the
// controller that was current then (another switch since cancels it).
static std::atomic<bool> hero_control_deferred{false};
static ICameraController *hero_control_deferred_over = nullptr;

// axes[0] and axes[1] are the left stick, which moves the hero; axes[2] and axes[3] are the right
// stick, which turns the camera.
static const char *const PAD_AXIS_NAMES[4] = {"L.Thumb.h", "L.Thumb.v", "R.Thumb.h", "R.Thumb.v"};

namespace
{
// A settings block's key, or the default without the block.
struct ControlsBlock
{
  // Null when there is no getter, no settings or no "controls" block; real and flag then return
  // their defaults.
  const DataBlock *blk;
  ControlsBlock()
  {
    const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
    blk = settings ? settings->getBlockByName("controls") : nullptr;
  }
  float real(const char *name, float def) const { return blk ? blk->getReal(name, def) : def; }
  bool flag(const char *name, bool def) const { return blk ? blk->getBool(name, def) : def; }
};

// Keeps the exponent within 1..10: 0.5 gives 1, 3 stays 3, and 12 gives 10.
float clamp_nonlin(float v) { return !(v >= 1.f) ? 1.f : v > 10.f ? 10.f : v; } // NaN: 1
// The power works on the magnitude and keeps the sign: (-0.5, 2) gives -0.25.
float signed_pow(float v, float e) { return v < 0.f ? -powf(-v, e) : powf(v, e); }
// The XInput range reaches 32767 / 32000 at full deflection: a stick counts at most full.
float unit_clamp(float v) { return v < -1.f ? -1.f : v > 1.f ? 1.f : v; }
bool key_down(int slot) { return is_shortcut_pressed(tps_shortcut_ids[slot]); }
// The third-person camera's horizontal angle that looks along d's heading (hangle 0 looks along +z).
float hangle_of(const Point3 &d) { return atan2f(d.z, d.x) - 1.5707964f; }
bool console_open()
{
  ConsoleDriver *con = get_console_driver();
  return con && con->isVisible();
}
} // namespace

// Detaching frees the cameras and the zone tracker and releases the hero.
PlayerInputController::~PlayerInputController() { detach(); }

void PlayerInputController::activate()
{
  ControlsBlock c;
  player_controls.mouseTurnSensX = player_controls.mouseTurnSensY = c.real("mouseSensitivity", 1.f);
  player_controls.mouseVertSign = c.flag("invertMouse", false) ? 1.f : -1.f;
  player_controls.moveToTurn = c.real("movex_to_turnx_inc_mul", 0.f);
  player_controls.alwaysRun = c.flag("always_run", true);
  if (!tps_shortcut_group())
    register_tps_shortcuts();
  add_shortcut_handler(tps_shortcut_group());
  projectionFactor = 1.3f;
  if (activeCamera == tpsCamera && tpsCamera)
    tpsCamera->fov = projectionFactor;
  else if (activeCamera == defaultCamera && defaultCamera)
    defaultCamera->fov = projectionFactor;
  padSetup();
  mouse_raw_state.deltaX = mouse_raw_state.deltaY = 0.f;
  if (hero_control_shortcuts_switch)
    hero_control_shortcuts_switch(true);
}

void PlayerInputController::deactivate()
{
  // Zeroed sticks, turns and buttons stop the hero from continuing the last command while the
  // controller is inactive.
  if (PlayerController *pc = player_controller_of(hero.get()))
  {
    TpsHeroInput &in = pc->input;
    in.j1x = in.j1y = 0;
    in.turnX = in.turnY = 0.f;
    in.but = 0;
    in.timeStamp = player_input_game_time ? player_input_game_time() : 0;
  }
  if (hero_control_shortcuts_switch)
    hero_control_shortcuts_switch(false);
  if (ShortcutGroup *g = tps_shortcut_group())
    remove_shortcut_handler(g);
}

// Without a driver or default pad, padUserId becomes -1 and the pad settings keep their old
// values. Turn sensitivity defaults to 7, and the exponents are clamped to 1..10.
void PlayerInputController::padSetup()
{
  JoystickClassDriver *drv = player_pad_driver ? player_pad_driver() : nullptr;
  JoystickDevice *dev = drv ? drv->getDefaultJoystick() : nullptr;
  padUserId = dev ? dev->getUserId() : -1;
  if (!dev)
    return;
  for (int i = 0; i < 4; i++)
    axes[i] = dev->getAxisId(PAD_AXIS_NAMES[i]);
  ControlsBlock c;
  padTurnSens[0] = c.real("turn_x_sens", 7.f);
  padTurnSens[1] = c.real("turn_y_sens", 7.f);
  padTurnNonlin[0] = clamp_nonlin(c.real("turn_x_nonlin", 1.f));
  padTurnNonlin[1] = clamp_nonlin(c.real("turn_y_nonlin", 1.f));
  for (int a : axes)
    if (a >= 0)
      dev->setAxisLimits(a, -1.f, 1.f);
  invertX = c.flag("invertX", false);
  invertY = c.flag("invertY", false);
  player_controls.rumble = c.flag("rumble", true);
  player_input_idle_time = 0.f;
}

// Looked up by user id on every call, so a pad that has been unplugged returns null.
JoystickDevice *PlayerInputController::pad()
{
  if (padUserId < 0)
    return nullptr;
  JoystickClassDriver *drv = player_pad_driver ? player_pad_driver() : nullptr;
  JoystickDevice *dev = drv ? drv->getDeviceByUserId((unsigned short)padUserId) : nullptr;
  if (!dev)
    return nullptr;
  // A device list refresh makes the pad a new object: its axes and ranges are set again.
  for (int i = 0; i < 4; i++)
    if ((axes[i] = dev->getAxisId(PAD_AXIS_NAMES[i])) >= 0)
      dev->setAxisLimits(axes[i], -1.f, 1.f);
  return dev;
}

// While the console is open, the hero keeps the input from the last act. Without a player
// controller the input goes to a discarded scratch copy. A larger projection factor turns more
// slowly: sensitivity 1, factor 1.3 and dx 13 give turnX -10.
void PlayerInputController::act(float mouse_dx, float mouse_dy)
{
  if (console_open())
    return;
  const bool left = key_down(TPS_LEFT), right = key_down(TPS_RIGHT), fwd = key_down(TPS_FWD),
             back = key_down(TPS_BACK);
  PlayerController *pc = player_controller_of(hero.get());
  TpsHeroInput scratch;
  TpsHeroInput &in = pc ? pc->input : scratch;
  const float f = projectionFactor;

  // Only the bits in HERO_BUT_ACT_MASK are cleared; other button bits carry over between acts.
  in.but &= ~HERO_BUT_ACT_MASK;
  in.timeStamp = player_input_game_time ? player_input_game_time() : 0;
  in.turnX = -(player_controls.mouseTurnSensX / f) * mouse_dx;
  in.turnY = (player_controls.mouseTurnSensY / f) * player_controls.mouseVertSign * mouse_dy;

  JoystickDevice *p = pad();
  if (!p)
  {
    JoystickClassDriver *drv = player_pad_driver ? player_pad_driver() : nullptr;
    if (drv && drv->getDefaultJoystick())
    {
      padSetup();
      p = pad();
    }
  }
  float stickX = 0.f, stickY = 0.f;
  if (p)
  {
    auto axis_value = [p](int a) { return a >= 0 ? p->getAxisPos(a) : 0.f; };
    stickX = unit_clamp(axis_value(axes[0]));
    stickY = unit_clamp(axis_value(axes[1]));
    const float rawX = axis_value(axes[2]), rawY = axis_value(axes[3]);
    // Inversion and clamping apply only to turning; j2x and j2y receive the raw right-stick
    // values.
    const float s = unit_clamp(invertX ? -rawX : rawX), t = unit_clamp(invertY ? -rawY : rawY);
    // Sensitivity 7, factor 1.3, exponent 2 and s = 0.5 subtract about 1.35 from turnX.
    in.turnX -= (padTurnSens[0] / f) * signed_pow(s, padTurnNonlin[0]);
    in.turnY += (padTurnSens[1] / f) * signed_pow(t, padTurnNonlin[1]);
    in.j2x = rawX;
    in.j2y = rawY;
  }

  if (key_down(TPS_CROUCH))
    in.but |= HERO_BUT_CROUCH;
  if (key_down(TPS_BTN3))
    in.but |= HERO_BUT_BTN3;
  const bool firePrimary = key_down(TPS_FIRE_PRIMARY), fireSecondary = key_down(TPS_FIRE_SECONDARY);
  if (firePrimary)
    in.but |= HERO_BUT_FIRE_PRIMARY;
  if (fireSecondary)
    in.but |= HERO_BUT_FIRE_SECONDARY;
  if (key_down(TPS_JUMP))
    in.but |= HERO_BUT_JUMP;

  // Firing or holding an action from 3 to 6 resets the idle time; jump and crouch do not count.
  bool busy = firePrimary || fireSecondary;
  for (int slot = TPS_ACTION3; slot <= TPS_ACTION6 && !busy; slot++)
    busy = key_down(slot);
  if (busy)
    player_input_idle_time = 0.f;
  else
    player_input_idle_time += act_dt;

  if (pc && is_object_of_class(pc, &sample_player_controller_class_desc))
    static_cast<SamplePlayerController *>(pc)->cameraShake = false;

  const bool runHeld = key_down(TPS_RUN_MODE);
  // Full speed, r = 1000, when the run key differs from alwaysRun; otherwise 250. The stick adds
  // 1000 times its value with no limit, so forward held with r = 1000 and stick y 0.5 gives 1500.
  const int r = runHeld == player_controls.alwaysRun ? 250 : 1000;
  in.j1x = (left ? -r : 0) + (right ? r : 0) + int(1000.f * stickX);
  in.j1y = (back ? -r : 0) + (fwd ? r : 0) + int(1000.f * stickY);
  // Strafing adds turning by moveToTurn, which defaults to 0, so strafing normally adds nothing.
  in.turnX += float(in.j1x) * player_controls.moveToTurn;

  if (activeCamera && level_chunk_handler.cameraPaths)
  {
    // Inside a zone the active camera is fixed to the zone's view; outside one it is freed.
    TMatrix tm;
    if (zoneCameraTm(tm))
      activeCamera->setFixedTm(true, tm);
    else
    {
      // Out of a zone the third-person camera goes on along the zone camera's heading, so the
      // way she walks does not swing round as the view comes back to her.
      if (activeCamera == tpsCamera && tpsCamera->fixed)
      {
        const Point3 d = tmops::axis(tpsCamera->fixedTm, 2);
        // A heading looking straight up or down has no horizontal part and leaves the angle as it
        // is.
        if (d.x != 0.f || d.z != 0.f)
          tpsCamera->setAngles(hangle_of(d), tpsCamera->vangle);
      }
      tm.identity();
      activeCamera->setFixedTm(false, tm);
    }
  }
}

bool PlayerInputController::zoneCameraTm(TMatrix &tm)
{
  CameraPaths *paths = level_chunk_handler.cameraPaths;
  Walker *w = hero.get();
  if (!paths || !w || !zoneTracker)
    return false;
  // The look-at point is the hero's origin plus the link camera's offset, which attach stores.
  const Point3 at = tmops::add(w->charState.origin, lookAtOffset);
  float fov = projectionFactor;
  return paths->getCameraTm(fov, *zoneTracker, at, tm);
}

bool PlayerInputController::getCameraTm(TMatrix &tm)
{
  // The zone view takes precedence; false when there is neither a zone view nor an active camera.
  if (zoneCameraTm(tm))
    return true;
  return activeCamera && activeCamera->getCameraTm(tm);
}

void PlayerInputController::setCameraTm(const TMatrix &tm)
{
  PlayerController *pc = player_controller_of(hero.get());
  // Only a sample player controller reacts, moving its hand to the matrix's translation row.
  if (pc && is_object_of_class(pc, &sample_player_controller_class_desc))
    static_cast<SamplePlayerController *>(pc)->handPos(tmops::axis(tm, 3));
}

bool PlayerInputController::allowsGuiMouse()
{
  return (currentGameScene && currentGameScene->frozen) || game_pause_phase != 0;
}

// Earlier cameras are freed first. A null walker leaves the controller detached, with no hero.
void PlayerInputController::attach(Walker *w)
{
  detach();
  if (!w)
    return;
  CamerasConfig cfg = load_cameras_config();
  defaultCamera = new LinkCamera(w, cfg.link);
  lookAtOffset = defaultCamera->ofs;
  tpsCamera = new TpsCamera(w, cfg.tps);
  // The third-person camera starts behind her: its configured angles count from her facing.
  const Point3 facing = w->charState.dir;
  if (facing.x != 0.f || facing.z != 0.f)
    tpsCamera->setAngles(tpsCamera->hangle + hangle_of(facing), tpsCamera->vangle);
  float inertia;
  if (cfg.useTpsCamera)
  {
    activeCamera = tpsCamera;
    cameraKind = 20;
    player_controls.tpsCameraOff = false;
    inertia = tpsCamera->move_inertia;
  }
  else
  {
    activeCamera = defaultCamera;
    cameraKind = 0;
    player_controls.tpsCameraOff = true;
    inertia = defaultCamera->move_inertia;
  }
  CameraPaths *paths = level_chunk_handler.cameraPaths;
  if (paths)
  {
    // Blend is 1 - inertia when that lies in (0, 1], otherwise 1: inertia 0.3 gives 0.7, and
    // inertia 1 gives 1.
    float v = 1.f - inertia;
    paths->setBlend(v > 0.f && v <= 1.f ? v : 1.f);
  }
  // One act of 0.1 seconds places the camera before its first frame.
  activeCamera->act(0.1f);
  hero = w;
  if (PlayerController *pc = player_controller_of(w))
  {
    pc->camera = activeCamera;
    if (is_object_of_class(pc, &sample_player_controller_class_desc))
      static_cast<SamplePlayerController *>(pc)->freeView = player_controls.tpsCameraOff;
  }
  if (paths)
    zoneTracker = new CameraZoneTracker;
}

void PlayerInputController::detach()
{
  // A camera the hero's controller got from elsewhere is left in place.
  if (PlayerController *pc = player_controller_of(hero.get()))
    if (pc->camera == activeCamera)
      pc->camera = nullptr;
  hero.release();
  delete defaultCamera;
  delete tpsCamera;
  defaultCamera = nullptr;
  tpsCamera = nullptr;
  activeCamera = nullptr;
  delete zoneTracker;
  zoneTracker = nullptr;
}

void PlayerInputController::turnCamera(const Point3 &d)
{
  // Only the third-person camera can be turned.
  if (!activeCamera || activeCamera != tpsCamera)
    return;
  // (1, 1, 0) gives pitch π/4 and heading -π/2.
  const float pitch = atan2f(d.y, sqrtf(d.x * d.x + d.z * d.z));
  tpsCamera->setAngles(hangle_of(d), pitch);
}

// The one object

PlayerInputController *get_player_input()
{
  // Created on first use and freed only by release_player_input.
  if (!player_input)
    player_input = new PlayerInputController;
  return player_input;
}

PlayerInputController *find_player_input() { return player_input; }

void release_player_input()
{
  // Clearing the flag first stops a pending switch from reaching a freed controller.
  hero_control_deferred = false;
  if (!player_input)
    return;
  // The controller is unhooked from the current and saved slots before it is deleted.
  if (currentCameraController == player_input)
    switch_camera_controller(nullptr);
  if (saved_camera_controller == player_input)
    saved_camera_controller = nullptr;
  delete player_input;
  player_input = nullptr;
}

void player_input_reread_pad_settings() { get_player_input()->padSetup(); }

void set_hero_control(Walker *w)
{
  PlayerInputController *c = get_player_input();
  // Attaching happens at once on the calling thread; only the camera switch can be deferred.
  c->attach(w);
  // activation changes the shortcut handlers and reads the pad driver: main thread only
  if (player_input_defers_switch && player_input_defers_switch())
  {
    // The deferred switch applies only if this controller is still current by then.
    hero_control_deferred_over = currentCameraController;
    hero_control_deferred = true;
    return;
  }
  hero_control_deferred = false;
  switch_camera_controller(c);
}

void activate_deferred_hero_control()
{
  // exchange clears the flag, so the deferred switch runs at most once.
  if (hero_control_deferred.exchange(false) && player_input && currentCameraController == hero_control_deferred_over)
    switch_camera_controller(player_input);
}

void turn_camera_to_dir(const Point3 &dir) { get_player_input()->turnCamera(dir); }

void set_player_fov(float degrees)
{
  PlayerInputController *c = get_player_input();
  // a straight or negative angle has no finite factor: the factor stays
  if (!(degrees > 0.f && degrees < 180.f))
    return;
  // The factor is 1 / tan(half the angle): 90 degrees gives 1.
  c->projectionFactor = 1.f / tanf(degrees * 3.14159265f / 360.f);
}

// The inverse of set_player_fov: the default factor 1.3 gives about 75 degrees.
float get_player_fov() { return atan2f(1.f / get_player_input()->projectionFactor, 1.f) * 360.f / 3.14159265f; }

// Application hooks and the script function

static void create_player_input_hook()
{
  get_player_input();
  // The fly-mode camera's turbo speed is also set to 100 here.
  get_fly_mode_controller()->camera->turboSpeed = 100.f;
}

static void detach_player_input_hook()
{
  if (player_input)
    player_input->detach();
}

void install_player_input_hooks()
{
  game_hook_services.lookupPlayerShortcuts = register_tps_shortcuts;
  game_hook_services.createPlayerInput = create_player_input_hook;
  game_hook_services.detachPlayerInput = detach_player_input_hook;
}
