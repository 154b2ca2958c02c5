// The game's main scene: act, camera, game over, gamepad hot-plug, beforeDraw and the frame's
// preparation.
#include "mainScene.h"
#include <destructibles.h>
#include <enviLensFlares.h>
#include <gameFx.h>
#include <gameJoystick.h>
#include <gameHooks.h>
#include <gameSettings.h>
#include <gameStartup.h>
#include <levelFlow.h>
#include <coreModule.h>
#include <mirokPostFx.h>
#include <mistFx.h>
#include <motionBackground.h>
#include <postfx.h>
#include <shadows.h>
#include <waterBuoyancy.h>
#include <waterFx.h>
#include <3d/ost_drv3d.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_gameSceneScript.h>
#include <gameWorld/ost_levelChunks.h>
#include <input/ost_input.h>
#include <math/ost_tmatrixOps.h>
#include <osApiWrappers/ost_jobManager.h>
#include <physics/ost_physSolver.h>
#include <physics/ost_physWorld.h>
#include <scene/ost_binaryDumpScene.h>
#include <scene/ost_currentView.h>
#include <scene/ost_levelEffects.h>
#include <scene/ost_rendInstMgr.h>
#include <scene/ost_treeWind.h>
#include <scene/ost_visibility.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderCode.h>
#include <shaders/ost_shaderFuncs.h>
#include <win32/ost_win32.h>
#include <workCycle/ost_mainWindow.h>
#include <fenv.h>
#include <math.h>

// The one main scene; render_scene_for_world_renderer below draws through it.
GameMainScene game_main_scene;
ActSwitches act_switches;
RenderSwitches d3d_switches;
bool main_scene_shadows_off = false;
TMatrix main_camera_tm, main_view_tm; // zero-initialised statics
Point3 main_camera_pos(0, 0, 0);
// Identity until the first beforeDraw, whose get_combined_tm overwrites it every frame.
TMatrix4 main_view_proj_tm = [] {
  TMatrix4 m;
  m.identity();
  return m;
}();
MainSceneBlocks main_scene_blocks;

static Point3 sub(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
static Point3 cross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
static Point3 unit(const Point3 &a)
{
  float l = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
  // A zero vector gives +Z rather than dividing by zero, so lookAt with target equal to pos looks
  // along +Z.
  return l > 0 ? Point3(a.x / l, a.y / l, a.z / l) : Point3(0, 0, 1);
}

// Writes right, up, forward and position as rows 0 to 3 of cameraTm. Right comes from world up
// crossed with forward, so a forward parallel to world up gives a zero cross and falls back to +Z.
// Example: pos (0,0,-10) looking at the origin gives forward (0,0,1), right (1,0,0) and up
// (0,1,0).
void GameMainScene::lookAt(const Point3 &pos, const Point3 &target)
{
  Point3 fwd = unit(sub(target, pos));
  Point3 right = unit(cross(Point3(0, 1, 0), fwd));
  Point3 up = cross(fwd, right);
  const Point3 axes[4] = {right, up, fwd, pos};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      cameraTm.m[r][c] = axes[r][c];
}

// An empty box resets the camera to identity. Otherwise the eye looks at the box centre from above
// and in front of it. Example: box (0,0,0)-(10,2,4) gives centre (5,1,2) and ext 10, so the eye is
// at (5, 5.5, -4).
void GameMainScene::viewBox(const BBox3 &box)
{
  if (box.isempty())
  {
    cameraTm.identity();
    return;
  }
  Point3 c((box.lim[0].x + box.lim[1].x) / 2, (box.lim[0].y + box.lim[1].y) / 2, (box.lim[0].z + box.lim[1].z) / 2);
  // Only the x and z extents set the distance; the box's height does not.
  float ext = fmaxf(box.lim[1].x - box.lim[0].x, box.lim[1].z - box.lim[0].z);
  lookAt(Point3(c.x, box.lim[1].y + ext * 0.35f, box.lim[0].z - ext * 0.4f), c);
}

static bool game_scene_frozen() { return currentGameScene && currentGameScene->frozen; }

// The physics, wind, effects and destructibles advance by dt, which is act_dt scaled by the time
// speed. The motion background and the camera controller get the unscaled act_dt.
void GameMainScene::gameAct()
{
  job_manager_release_done_jobs();
  FloatTrapsScope float_state;
  update_time_speed(act_dt);
  const float dt = get_time_speed() * act_dt;
  motion_background_act(act_dt);
  rain_fx_act(dt);
  // Physics stops while the scene is frozen, during any pause phase, or when the ph switch is off.
  if (currentPhysWorld && !game_scene_frozen() && game_pause_phase == 0 && act_switches.ph)
  {
    updatePhysWorld(dt);
    if (water_buoyancy)
    {
      // Buoyancy collects scaled time and runs once at least WATER_BUOYANCY_STEP has gathered.
      water_buoyancy->timeLeft += dt;
      if (water_buoyancy->timeLeft >= WATER_BUOYANCY_STEP)
        water_buoyancy_act(*water_buoyancy);
    }
  }
  if (act_switches.gameAct)
  {
    game_window_inactive = false;
    camera_controller_act_dt = act_dt;
    game_act_hook();
  }
  if (act_switches.wind)
    update_tree_wind(dt);
  if (act_switches.fx)
  {
    update_level_effects(dt);
    act_envi_lens_flares(dt);
  }
  destr_act(dt);
}

// Gamepad hot-plug: the default pad stays default while it is connected; once it goes, automatic
// selection picks the next one and the input is flushed.
static void handle_gamepad_hot_plug()
{
  // Nothing is done until the driver reports a changed device list.
  JoystickClassDriver *drv = joystick_class_driver;
  if (!drv || !drv->isDeviceListChanged())
    return;
  if (JoystickDevice *def = drv->getDefaultJoystick())
  {
    // The user id is read before the refresh, so the same pad can be found again in the new list.
    int id = def->getUserId();
    drv->refreshDeviceList();
    if (JoystickDevice *again = drv->getDeviceByUserId((unsigned short)id))
    {
      // The reconnected default stays pinned; automatic selection would otherwise be free to pick
      // another pad.
      drv->enableAutoDefault(false);
      drv->setDefaultJoystick(again);
    }
    else
    {
      drv->setDefaultJoystick(nullptr);
      drv->enableAutoDefault(true);
      // The default pad is gone, so the game input is flushed.
      flush_game_input();
    }
  }
  else
  {
    drv->refreshDeviceList();
    drv->setDefaultJoystick(nullptr);
    drv->enableAutoDefault(true);
  }
  // The driver stays enabled only while at least one device is present.
  drv->enable(drv->getDeviceCount() > 0);
  update_game_joystick();
}

void GameMainScene::act()
{
  gameAct();
  // The controller overrides cameraTm only when getCameraTm succeeds. Otherwise the last lookAt or
  // viewBox placement stays.
  if (currentCameraController)
  {
    TMatrix tm;
    if (currentCameraController->getCameraTm(tm))
    {
      currentCameraController->getFov(projectionFactor);
      if (currentGameScene)
        currentGameScene->applyCameraFilters(tm, projectionFactor);
      cameraTm = tm;
    }
  }
  camera_tm = cameraTm;
  TMatrix view;
  // A camera matrix that cannot be inverted gives an identity view, not an undefined one.
  if (!tmops::inverse_tm(cameraTm, view))
    view.identity();
  postfx_motion_update(cameraTm, view);
  // Example: with act_dt 0.01 and 0.004 s left, 0.004 is not above 0.005, so the wait ends. If
  // run_level_on_finish returns false, the same scene and level script restart.
  if (game_over && !game_scene_frozen() && game_pause_phase == 0)
  {
    // A remainder under half a step counts as elapsed: float steps leave a residue.
    if (game_over_wait_time > act_dt * 0.5f)
      game_over_wait_time -= act_dt;
    else if (!run_level_on_finish())
      restart_with_scene(current_scene_path.str(), level_script_name.str());
  }
  handle_gamepad_hot_plug();
}

void GameMainScene::perspectiveScales(int w, int h, float &wk, float &hk) const
{
  // Example: projectionFactor 1 at 1920x1080 gives hk 1.3333 and wk 0.75. A zero width or height
  // counts as 1.
  hk = projectionFactor * 1.3333334f;
  wk = hk * float(h > 0 ? h : 1) / float(w > 0 ? w : 1);
}

void GameMainScene::beforeDraw(int real_usec, float game_sec)
{
  // A frame drawn while a close request waits for the GUI's scripts (they answer in this frame's
  // GUI update) is no frame of the level.
  if (!startup_in_progress && game_close_requested)
    game_close_frames++;
  else if (!startup_in_progress)
  {
    framesDrawn++;
    // The test is equality, so the close is posted once, on the frame that reaches the -frames
    // count. It is not posted without a main window.
    if (framesToClose > 0 && framesDrawn == framesToClose && main_hwnd)
      PostMessageW(main_hwnd, WM_CLOSE, 0, 0);
  }
  if (currentCameraController)
  {
    // Unlike act, the FOV is read even when getCameraTm fails.
    currentCameraController->getFov(projectionFactor);
    TMatrix tm;
    if (currentCameraController->getCameraTm(tm))
    {
      if (currentGameScene)
        currentGameScene->applyCameraFilters(tm, projectionFactor);
      cameraTm = tm;
    }
  }
  main_camera_tm = cameraTm;
  if (!tmops::inverse_tm(main_camera_tm, main_view_tm))
    main_view_tm.identity();
  // The camera position is the matrix's translation column. Effects, mist and sound read it later
  // this frame.
  main_camera_pos = main_camera_tm.getcol(3);
  int w = 1, h = 1;
  get_screen_size(w, h);
  float wk, hk;
  perspectiveScales(w, h, wk, hk);
  set_perspective(wk, hk, level_chunk_handler.zNear, level_chunk_handler.zFar);
  TMatrix ident;
  ident.identity();
  // A failed settm only records the error, and the frame goes on.
  if (!settm(TM_VIEW, main_view_tm) || !settm(TM_WORLD, ident))
    set_last_error("settm");
  set_current_view_tm(main_view_tm);
  // Read after the view and perspective are both set, so it combines this frame's matrices.
  get_combined_tm(main_view_proj_tm);
  beforeRender(real_usec * 0.000001f, game_sec);
}

void GameMainScene::beforeRender(float real_sec, float game_sec)
{
  advance_shader_time(real_sec);
  if (main_scene_blocks.inUse())
  {
    flush_instancing();
    get_shader_block_state();
  }
  // The motion background updates in its own scene, and only when beginscene succeeds.
  if (motion_background_standing() && beginscene())
  {
    motion_background_update();
    endscene();
  }
  if (act_switches.gameBr)
    game_before_render_hook(int(game_sec * 1000.f));
  if (game_pause_phase == 0 && act_switches.fx)
  {
    game_fx_update(game_sec);
    render_level_effects(0);
    destr_update();
    mist_fx_update(main_camera_pos, game_sec);
  }
  // Sound keeps updating during a pause, unlike the effects and visibility work around it.
  if (act_switches.sound)
    update_sound_frame(game_sec, main_camera_tm);
  if (game_pause_phase == 0)
  {
    if (act_switches.postFx && postfx)
      postfx->update(real_sec);
    if (act_switches.vis && visibility_checker)
      set_visibility_from_camera();
    set_rendinst_visibility_view();
    for (RendInstMgr *m : level_chunk_handler.rendInsts)
      m->updateVisibility();
    // Shadows for the light travelling opposite to the first static scene's sun direction; the
    // depth shadows as the settings (or the console's "d3d shadows") ask.
    if (!main_scene_shadows_off && level_chunk_handler.scenes.size() > 0)
      shadows_main_scene_frame(level_chunk_handler.scenes[0]->sunDir,
        motion_background_standing() || single_color_background, game_graphics.shadows);
    water_fx_before_render();
  }
}

// Draws the same passes as renderOpaque followed by renderTransparent. A single-colour background
// skips the background pass.
void GameMainScene::draw()
{
  if (!single_color_background)
    backgroundPass();
  opaquePass();
  transparentPass();
}

void GameMainScene::renderOpaque()
{
  if (!single_color_background)
    backgroundPass();
  opaquePass();
}

void GameMainScene::renderTransparent() { transparentPass(); }

void GameMainScene::renderReflection()
{
  if (!single_color_background)
    backgroundPass();
  reflectionPass();
}

void render_scene_for_world_renderer() { game_main_scene.renderReflection(); }

void prepare_game_level()
{
  // Sets a 100 Hz act: 10000 µs per step, rate 100 and dt 0.01 agree. It then runs ten acts, 0.1 s
  // of act time before the time-speed scaling.
  act_period_usec = 10000;
  act_rate = 100;
  act_dt = 0.01f;
  time_speed = 1.f;
  for (int i = 0; i < 10; i++)
    game_main_scene.act();
}

