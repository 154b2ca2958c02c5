// Level stand-in: the level start over the game world's level load, its names, the main scene with
// its camera, perspective and passes.
#include "levelStub.h"
#include <AI/navGraph.h>
#include <AI/obstacleSensor.h>
#include <enviLensFlares.h>
#include <gameHooks.h>
#include <gameFx.h>
#include <props.h>
#include <destructibles.h>
#include <mistFx.h>
#include <waterBuoyancy.h>
#include <waterFx.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <physics/ost_physWorld.h>
#include <motionBackground.h>
#include <dynLights.h>
#include <mirokPostFx.h>
#include <postfx.h>
#include <shadows.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_binaryDumpScene.h>
#include <scene/ost_currentView.h>
#include <scene/ost_levelEffects.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <startup/ost_startup.h>
#include <sdlwin/ost_sdlwin.h>
#include <win32/ost_win32.h>
#include <workCycle/ost_mainWindow.h>
#include <gameSound.h>
#include <gameSettings.h>
#include <gameStartup.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_cutscene.h>
#include <gameWorld/ost_gameEntity.h>
#include <gameWorld/ost_gameSceneScript.h>
#include <gameWorld/ost_scriptedFx.h>
#include <characters/playerInput.h>
#include <characters/paragraphWalkerScript.h>
#include <sound/ost_soundSystem.h>
#include <sqstdio.h>
#include <squirrel.h>
#include <ctype.h>
#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// The one main scene. render_scene_for_world_renderer reaches its passes through this object, and
// the header exports it for the rest of the game.
GameMainScene game_main_scene;
static Point3 sub(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
static Point3 cross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// A zero-length vector yields (0, 0, 1) instead of a division by zero, so lookAt with pos equal to
// target faces +z.
static Point3 unit(const Point3 &a)
{
  float l = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
  return l > 0 ? Point3(a.x / l, a.y / l, a.z / l) : Point3(0, 0, 1);
}

// m[0] to m[2] of cameraTm take the right, up and forward axes, and m[3] takes the position, which
// getcol(3) later reads back as the camera's place. Looking straight down, fwd is (0, -1, 0) and
// its cross with world up is zero, so right falls back to (0, 0, 1) and up comes out as (-1, 0,
// 0).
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

void GameMainScene::viewBox(const BBox3 &box)
{
  // An empty box resets the camera to the identity transform.
  if (box.isempty())
  {
    cameraTm.identity();
    return;
  }
  Point3 c((box.lim[0].x + box.lim[1].x) / 2, (box.lim[0].y + box.lim[1].y) / 2, (box.lim[0].z + box.lim[1].z) / 2);
  // The larger horizontal size sets the distance. For the box (0,0,0)-(10,4,20) the centre is
  // (5,2,10) and ext is 20, so the camera sits at (5, 11, -8): 7 above the top and 8 before the
  // near side.
  float ext = fmaxf(box.lim[1].x - box.lim[0].x, box.lim[1].z - box.lim[0].z);
  lookAt(Point3(c.x, box.lim[1].y + ext * 0.35f, box.lim[0].z - ext * 0.4f), c);
}

void GameMainScene::act()
{
  // The GUI's answer to a close request until its scripts land: the window closes.
  if (game_close_requested && main_hwnd)
  {
    // The flag is cleared before the window goes, so the next act does not destroy it again.
    // Nothing else acts this call.
    game_close_requested = false;
    close_requested = true;
    DestroyWindow(main_hwnd);
    return;
  }
  FloatTrapsScope float_traps; // the game act runs with the traps of debug/floatExceptions
  player_input_act(act_dt);
  game_act_hook();
  // This is set before the controller is asked for its transform. A controller that answers false
  // leaves cameraTm as it was.
  camera_controller_act_dt = act_dt;
  // The GUI's hooks act the controller with the mouse movement before each scene act.
  if (currentCameraController)
  {
    TMatrix tm;
    if (currentCameraController->getCameraTm(tm))
      cameraTm = tm;
  }
  // The global copy follows the controller's result, so anything reading camera_tm later in this
  // act sees the new camera.
  camera_tm = cameraTm;
  TMatrix view;
  // A transform that cannot be inverted falls back to the identity view.
  if (!tmops::inverse_tm(cameraTm, view))
    view.identity();
  postfx_motion_update(cameraTm, view);
  motion_background_act(act_dt);
  rain_fx_act(act_dt);
  // Buoyancy steps only with a physics world, outside pause, and when the buoyancy state exists.
  // Act time accumulates in timeLeft, and water_buoyancy_act runs at most once per act, once the
  // total reaches WATER_BUOYANCY_STEP.
  if (currentPhysWorld && game_pause_phase == 0 && water_buoyancy)
  {
    water_buoyancy->timeLeft += act_dt;
    if (water_buoyancy->timeLeft >= WATER_BUOYANCY_STEP)
      water_buoyancy_act(*water_buoyancy);
  }
  update_level_effects(act_dt);
  act_envi_lens_flares(act_dt);
  destr_act(act_dt);
}

void GameMainScene::beforeDraw(int real_usec, float game_sec)
{
  if (!startup_in_progress)
  {
    // Frames count only after start-up ends. The == test posts WM_CLOSE once, on the
    // framesToClose-th frame, and a value of 0 never closes.
    framesDrawn++;
    if (framesToClose > 0 && framesDrawn == framesToClose && main_hwnd)
      PostMessageW(main_hwnd, WM_CLOSE, 0, 0);
  }
  TMatrix view;
  if (!tmops::inverse_tm(cameraTm, view))
    view.identity();
  int w = 1, h = 1;
  get_screen_size(w, h);
  // hk is the projection factor times 4/3, and wk scales it by height over width. At 1.3 and
  // 1920x1080, hk is 1.7333 and wk is 1.7333*1080/1920 = 0.975. A zero size counts as 1.
  float hk = projectionFactor * 1.3333334f;
  float wk = hk * float(h > 0 ? h : 1) / float(w > 0 ? w : 1);
  set_perspective(wk, hk, level_chunk_handler.zNear, level_chunk_handler.zFar);
  TMatrix ident;
  ident.identity();
  // A failed settm is only recorded; the frame goes on with whatever transforms the device holds.
  if (!settm(TM_VIEW, view) || !settm(TM_WORLD, ident))
    set_last_error("settm");
  set_current_view_tm(view);
  update_game_sound(cameraTm);
  game_fx_update(game_sec);
  mist_fx_update(cameraTm.getcol(3), game_sec);
  // real_usec is converted to seconds for the post-effect chain.
  beforeRender(real_usec * 0.000001f);
}

void GameMainScene::beforeRender(float real_sec)
{
  // The backdrop updates only inside a scene that beginscene opened. When beginscene fails, the
  // update is skipped this frame.
  if (motion_background_standing() && beginscene())
  {
    motion_background_update();
    endscene();
  }
  render_level_effects(0);
  destr_update();
  // Shadows for the light travelling opposite to the first static scene's sun direction.
  if (level_chunk_handler.scenes.size() > 0)
    shadows_main_scene_frame(level_chunk_handler.scenes[0]->sunDir, motion_background_standing());
  // While paused, the post-effect chain gets no update.
  if (game_pause_phase == 0 && postfx)
    postfx->update(real_sec);
  water_fx_before_render();
}

void GameMainScene::draw()
{
  renderOpaque();
  renderTransparent();
}

void GameMainScene::renderOpaque()
{
  backgroundPass();
  opaquePass();
}

void GameMainScene::renderTransparent() { transparentPass(); }

void GameMainScene::backgroundPass()
{
  // A standing backdrop replaces the clear, so the screen is not cleared under it.
  if (motion_background_standing())
    motion_background_draw();
  else
    clearview(1 | 2 | 4, Z3DCOLOR(BACKGROUND_COLOR), 1.0f);
}

void GameMainScene::opaquePass()
{
  // Resort the scenes once the camera has moved more than 10 units from the last sort.
  Point3 p = cameraTm.getcol(3);
  dyn_lights_set_shader_vars(p);
  Point3 d = sub(p, resortPoint);
  // A squared distance above 100 means more than 10 units. The initial resortPoint lies 100000
  // units up, so a camera more than 10 units from it sorts on the first frame.
  bool resort = d.x * d.x + d.y * d.y + d.z * d.z > 100;
  if (resort)
    resortPoint = p;
  bool backdrop = motion_background_standing(); // the static world stands still behind it
  if (!backdrop)
    water_fx_render();
  // Behind a backdrop the loop stops at once, so no scene draws. A scene also re-sorts whenever
  // its order size differs from objectCount.
  for (BinaryDumpScene *s : level_chunk_handler.scenes)
  {
    if (backdrop)
      break;
    if (resort || s->order.size() != s->objectCount)
      s->sortObjects();
    s->render();
  }
  // States are restored after the scenes and again after the destructibles, so each following
  // drawer starts from restored fixed-pipeline states.
  restore_fixed_pipeline_states();
  if (!backdrop)
  {
    destr_render_opaque();
    restore_fixed_pipeline_states();
  }
  // The copy holds the opaque world only: it comes before level effects stage 1 and before the
  // transparent pass.
  if (captureScene && world_renderer && world_renderer->sceneTex)
    copy_current_render_target(world_renderer->sceneTex);
  motion_background_capture();
  render_level_effects(1);
}

void GameMainScene::transparentPass()
{
  // Under a standing backdrop nothing transparent draws.
  if (motion_background_standing())
    return;
  for (BinaryDumpScene *s : level_chunk_handler.scenes)
    s->renderTrans();
  restore_fixed_pipeline_states();
  destr_render_trans();
  restore_fixed_pipeline_states();
  render_level_effects(2);
  game_fx_render_trans();
  water_fx_render_trans();
}

void GameMainScene::reflectionPass()
{
  // Draws the scenes in their current order, with no re-sort and no transparent objects, and draws
  // nothing under a backdrop.
  if (motion_background_standing())
    return;
  for (BinaryDumpScene *s : level_chunk_handler.scenes)
    s->render();
  restore_fixed_pipeline_states();
}

// Uses whatever camera and sort order the main scene holds at the time; it sets no view of its
// own.
void render_scene_for_world_renderer()
{
  game_main_scene.backgroundPass();
  game_main_scene.reflectionPass();
}
