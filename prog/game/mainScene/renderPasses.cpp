// The main scene's render passes: background, opaque, static scenes, reflection, transparent,
// sky and scene multiply colour, the fog, and the shader level-of-detail selector.
#include "mainScene.h"
#include <destructibles.h>
#include <dynLights.h>
#include <gameHooks.h>
#include <gameFx.h>
#include <levelFlow.h>
#include <motionBackground.h>
#include <waterFx.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvStates.h>
#include <3d/ost_drvTextures.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_debug3d.h>
#include <debug/ost_fatal.h>
#include <gameWorld/ost_cutscene.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_levelChunks.h>
#include <gameWorld/ost_levelPhysics.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_binaryDumpScene.h>
#include <scene/ost_legacyFlares.h>
#include <scene/ost_levelEffects.h>
#include <scene/ost_occluders.h>
#include <scene/ost_rendInstMgr.h>
#include <scene/ost_treeWind.h>
#include <scene/ost_visibility.h>
#include <shaders/ost_postFx.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderCode.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderVars.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <math.h>

// Draws a frame of the main scene in passes that GameMainScene and the world renderer call.
// opaquePass sets lights, visibility, fog and the shader blocks, then draws water, the static
// scenes, destructibles, the sky, the multiply colour, the game scene and effects. reflectionPass
// draws only the static scenes and sky, and transparentPass draws the see-through parts, flares
// and water effects. The passes share main_scene_blocks, whose blocks are switched only while a
// frame block exists, and shader_lod_selector, which is reset around each static draw so
// "shader_lod" is 0 between them. d3d_switches gates each part.
ShaderLodSelector shader_lod_selector;
bool draw_occluders_enabled = false;

// A missing device or a failed SetRenderState is only recorded through set_last_error; the frame
// goes on.
static void set_device_state(D3DRENDERSTATETYPE state, DWORD value)
{
  IDirect3DDevice9 *d = get_d3d_device();
  if (!d || FAILED(d->SetRenderState(state, value)))
    set_last_error("setstate error");
}

// Nothing happens until the game core has filled the frame block, or for a block id of -1. Pending
// instanced draws are flushed before the block changes.
static void set_block(int block, int layer)
{
  if (!main_scene_blocks.inUse() || block < 0)
    return;
  if (is_instancing_enabled())
    flush_instancing();
  set_shader_block(block, layer);
}
// Layer 0 holds the frame block, 1 the static-scene block and 2 the dynamic block.
static void set_frame_block() { set_block(main_scene_blocks.frame, 0); }
static void set_static_block() { set_block(main_scene_blocks.staticScene, 1); }
static void set_dyn_block() { set_block(main_scene_blocks.dynScene, 2); }

// A name with no shader variable is skipped. The globals are marked changed only when
// set_global_shader_int returns true.
static void set_global_int(const char *name, int value)
{
  int id = find_shader_var_id(name);
  if (id >= 0 && set_global_shader_int(id, value))
    mark_shader_globals_changed();
}

// True only with a current game scene that has either selective flag set; the opaque and
// transparent passes then leave out the destructibles.
static bool selective_rendering()
{
  return currentGameScene && (currentGameScene->selectiveRendering || currentGameScene->specialSelectiveRendering);
}

// Shader level-of-detail selector.

int ShaderLodSelector::select(const BSphere3 &sphere, const BBox3 &box) const
{
  // A result of -1 hides the object; otherwise the result is level 1, 2 or 3.
  if (sizeLimitOn)
  {
    float side = fmaxf(fmaxf(box.lim[1].x - box.lim[0].x, box.lim[1].y - box.lim[0].y), box.lim[1].z - box.lim[0].z);
    if (side > sizeLimit)
      return -1;
  }
  if (alwaysFar)
    return 3;
  Point3 d = tmops::sub(sphere.c, main_camera_pos);
  float d2 = tmops::length_sq(d);
  float r = sphere.r;
  // Objects with r under 4 have m above 1 and use the full distances. Larger objects scale them by
  // 5/(r+1). With r = 1 the limits are 9 and 21, so a camera 10 away gives level 2. With r = 9, m
  // is 0.5 and the limits are 13 and 19.
  float m = 5.f / (r + 1.f);
  float nearD = r + (m > 1.f ? nearDist : nearDist * m);
  float farD = r + (m > 1.f ? farDist : farDist * m);
  // Squared distances are compared, so no square root is taken.
  return d2 < nearD * nearD ? 1 : d2 < farD * farD ? 2 : 3;
}

// counter holds level - 1, so a level equal to the one applied last sets nothing. For example,
// with counter 0, level 1 is skipped.
void ShaderLodSelector::apply(int level)
{
  if (level == counter + 1)
    return;
  counter = level - 1;
  set_global_int("shader_lod", level - 1);
}

// After reset, counter 0 stands for level 1, so the first level-1 draw does not touch the variable
// again.
void ShaderLodSelector::reset()
{
  counter = 0;
  set_global_int("shader_lod", 0);
}

void attach_shader_lod_selector()
{
  // Covers each object of every scene loaded now; scenes loaded later get no hook from this call.
  for (BinaryDumpScene *s : level_chunk_handler.scenes)
    for (int i = 0; i < s->objectCount; i++)
      s->objects[i].drawHook = &shader_lod_selector;
  shader_lod_selector.reset();
}

// Fog.

// The same fog for the shader model 3.0 classes, which get no fixed-function fog: (curve, start,
// end, density) and the colour; curve 0 while the fog is off. Start and end are the device's
// defaults, which the table fog keeps. Dumps without the variables skip them.
static void set_shader_fog(int curve, uint32_t color, float density)
{
  const int params = find_shader_var_id("scene_fog_params"), colour = find_shader_var_id("scene_fog_color");
  if (find_global_shader_var(params) >= 0)
    set_global_shader_color4(params, float(curve), 0.f, 1.f, density);
  if (find_global_shader_var(colour) >= 0)
    set_global_shader_color4(colour, float((color >> 16) & 0xFF) / 255.f, float((color >> 8) & 0xFF) / 255.f,
      float(color & 0xFF) / 255.f, 1.f);
}

// Called at the start of the opaque, reflection and transparent passes, so a change of
// game_use_fog takes effect within the frame. Fog on: shader fog mode 2, table fog type 2, curve 2
// for exp2 fog and 1 otherwise, and range fog only if the device has it. Fog off: mode and type 0,
// and the shader gets curve 0 with density 0.
void GameMainScene::setFog()
{
  const LevelChunkHandler &h = level_chunk_handler;
  if (game_use_fog)
  {
    shader_scene_fog = {h.fogColor, 2, h.fogDensity};
    set_fog_type(2);
    set_fog_color(Z3DCOLOR(h.fogColor));
    set_fog_curve(h.fogExp2 ? 2 : 1);
    set_fog_density(h.fogDensity);
    set_device_state(D3DRS_RANGEFOGENABLE, device_has_range_fog ? TRUE : FALSE);
    set_shader_fog(h.fogExp2 ? 2 : 1, h.fogColor, h.fogDensity);
  }
  else
  {
    shader_scene_fog.mode = 0;
    set_fog_type(0);
    set_shader_fog(0, h.fogColor, 0.f);
  }
}

// Unlike set_shader_fog, a missing variable here is fatal.
static void set_required_color4(const char *name, float r, float g, float b, float a)
{
  int id = find_shader_var_id(name);
  if (find_global_shader_var(id) < 0)
    OST_FATAL("Shader variable '%s' not found.", name);
  set_global_shader_color4(id, r, g, b, a);
}

static void set_light_fog()
{
  const LevelChunkHandler &h = level_chunk_handler;
  // The negated >= also skips a NaN density, not only densities below 0.00001 in size.
  if (!(fabsf(h.layeredFogDensity) >= 0.00001f))
    return;
  // z holds the camera's height above the fog layer: camera y 12 and level 5 give 7.
  set_required_color4("lfog_level_and_vpos", 0, 0, main_camera_pos.y - h.layeredFogLevel, h.layeredFogLevel);
  uint32_t c = h.layeredFogColor;
  set_required_color4("lfog_color_and_density", float((c >> 16) & 0xFF) / 255.f, float((c >> 8) & 0xFF) / 255.f,
    float(c & 0xFF) / 255.f, h.layeredFogDensity);
  mark_shader_globals_changed();
}

// The level's flares: the point flares under their own states, then the lens flares.
static void render_flares()
{
  // Point flares are drawn only when the first slot is filled, and their render states are
  // restored before the lens flares.
  if (point_flares[0])
  {
    set_point_flare_render_states();
    render_point_flares();
    restore_point_flare_render_states();
  }
  render_level_flares();
}

// Passes.

void GameMainScene::backgroundPass()
{
  // There are three cases. A standing motion background draws itself, fetching the block state
  // first when blocks are in use. A visible environment scene, outside wireframe, is cleared with
  // flags 2 | 4 only. Anything else is cleared with all three flags to BACKGROUND_COLOR.
  if (motion_background_standing())
  {
    if (main_scene_blocks.inUse())
      get_shader_block_state();
    motion_background_draw();
  }
  else if (!wireframe && level_chunk_handler.envScene && d3d_switches.envi)
    clearview(2 | 4, Z3DCOLOR(0), 1.0f);
  else
    clearview(1 | 2 | 4, Z3DCOLOR(BACKGROUND_COLOR), 1.0f);
}

void GameMainScene::staticScenePass()
{
  if (motion_background_standing())
    return;
  // Scenes are resorted once the camera is more than 10 units (100 squared) from where they were
  // last sorted. The starting resortPoint at y 100000 makes the first frame resort.
  bool resort = tmops::length_sq(tmops::sub(main_camera_pos, resortPoint)) > 100.f;
  if (resort)
    resortPoint = main_camera_pos;
  // The selector is reset before and after the scenes, so "shader_lod" is 0 for the render
  // instances and whatever draws next.
  shader_lod_selector.reset();
  reset_shader_state_cache();
  set_tree_wind_shader_vars();
  if (d3d_switches.world)
    for (BinaryDumpScene *s : level_chunk_handler.scenes)
    {
      // A scene whose order list no longer matches its object count is sorted even without camera
      // movement.
      if (resort || s->order.size() != s->objectCount)
        s->sortObjects();
      s->render();
    }
  restore_fixed_pipeline_states();
  shader_lod_selector.reset();
  if (d3d_switches.world && level_chunk_handler.rendInsts.size() > 0)
  {
    // Render instances draw under the dynamic block; the static block is restored afterwards for
    // the rest of the pass.
    set_dyn_block();
    for (RendInstMgr *m : level_chunk_handler.rendInsts)
      m->render();
    restore_fixed_pipeline_states();
    set_static_block();
  }
}

void GameMainScene::opaquePass()
{
  dyn_lights_set_shader_vars(main_camera_pos);
  if (visibility_checker)
    set_visibility_from_camera();
  setFog();
  set_light_fog();
  set_frame_block();
  if (!single_color_background)
  {
    set_static_block();
    if (!motion_background_standing())
      water_fx_render();
    // Two passes follow. The first, with z_pass 1 and colour writes off, lays depth only. The
    // second, with mask 15 and an EQUAL depth test, shades only the front pixels; it reuses the
    // first pass's visibility so both passes draw the same objects.
    if (use_scene_z_pass)
    {
      set_global_int("z_pass", 1);
      set_color_write_mask(0);
      staticScenePass();
      set_color_write_mask(15);
      set_device_state(D3DRS_ZFUNC, D3DCMP_EQUAL);
      set_global_int("z_pass", 0);
      scene_reuse_last_visibility = true;
      staticScenePass();
      scene_reuse_last_visibility = false;
      // z_pass 2 and LESSEQUAL are what every later draw expects. Leaving EQUAL set would drop
      // most later geometry.
      set_global_int("z_pass", 2);
      set_device_state(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    }
    else
    {
      set_global_int("z_pass", 2);
      staticScenePass();
    }
    if (!selective_rendering())
    {
      set_dyn_block();
      destr_render_opaque();
      set_static_block();
    }
  }
  // The clear runs when either single-colour flag is set, and each flag adds its own clear flags.
  if (single_color_background || single_color_background_clear)
    clearview((single_color_background ? 1 : 0) | (single_color_background_clear ? 2 | 4 : 0),
      Z3DCOLOR(single_color_background_color), 1.0f);
  set_frame_block();
  if (!single_color_background)
    skyPass();
  sceneMultiplyPass();
  // The captured scene includes the sky and multiply colour but not the game scene or effects
  // drawn after it.
  if (should_capture_scene && world_renderer && world_renderer->sceneTex)
    copy_current_render_target(world_renderer->sceneTex);
  motion_background_capture();
  set_dyn_block();
  if (d3d_switches.phys && currentGameScene)
  {
    currentGameScene->render(false);
    restore_fixed_pipeline_states();
  }
  if (d3d_switches.fx)
  {
    reset_shader_state_cache();
    render_level_effects(1);
    restore_fixed_pipeline_states();
  }
}

// Only the fog, blocks, static scenes and sky go into reflections; water, destructibles, the game
// scene and effects are left out.
void GameMainScene::reflectionPass()
{
  if (visibility_checker)
    set_visibility_from_camera();
  setFog();
  set_light_fog();
  set_frame_block();
  set_static_block();
  set_global_int("z_pass", 2);
  staticScenePass();
  set_frame_block();
  if (!single_color_background)
    skyPass();
}

void GameMainScene::transparentPass()
{
  setFog();
  const bool backdrop = motion_background_standing();
  if (!backdrop)
  {
    // A frozen scene that hides on freeze passes false as the second argument.
    const bool hidden = currentGameScene && currentGameScene->frozen && currentGameScene->hideOnFreeze;
    game_fx_render_trans(d3d_switches.fx && !(currentGameScene && currentGameScene->selectiveRendering),
      currentGameScene && !hidden && d3d_switches.fx);
  }
  if (d3d_switches.world && !single_color_background && !backdrop)
  {
    shader_lod_selector.reset();
    for (BinaryDumpScene *s : level_chunk_handler.scenes)
      s->renderTrans();
    restore_fixed_pipeline_states();
    shader_lod_selector.reset();
    for (RendInstMgr *m : level_chunk_handler.rendInsts)
      m->renderTrans();
    restore_fixed_pipeline_states();
  }
  if (!backdrop)
  {
    if (d3d_switches.fx)
      render_level_effects(2);
    if (d3d_switches.flares)
      render_flares();
  }
  // Destructibles and the game's transparent hook draw even while the motion background stands.
  if (!selective_rendering())
    destr_render_trans();
  if (d3d_switches.phys)
    game_render_trans_hook();
  if (d3d_switches.fx && !backdrop)
  {
    set_frame_block();
    set_dyn_block();
    reset_shader_state_cache();
    water_fx_render_trans();
    restore_fixed_pipeline_states();
  }
  if (draw_occluders_enabled && occluder_set)
    draw_occluders_debug();
}

// The sky's view: the view's rotation without translation, after the turn of the vertical axis to
// the world's up vector (while it is tilted) and the level's sky angle about the vertical.
void sky_view_tm(const TMatrix &view, const Point3 &up, bool tilted, float angle, TMatrix &out)
{
  TMatrix turn;
  turn.identity();
  // With no tilt, or an up vector parallel to y (cross product shorter than 0.000001), the turn
  // stays identity.
  if (tilted)
  {
    Point3 axis = tmops::cross(Point3(0, 1, 0), up);
    float len = tmops::length(axis);
    if (len > 0.000001f)
    {
      Point3 k = tmops::mul(axis, 1.f / len);
      float c = cosf(len), s = sinf(len);
      // Rodrigues: v' = v c + (k x v) s + k (k.v)(1 - c), rows are the images of the unit axes
      for (int i = 0; i < 3; i++)
      {
        Point3 e(i == 0, i == 1, i == 2);
        Point3 v = tmops::add(tmops::add(tmops::mul(e, c), tmops::mul(tmops::cross(k, e), s)),
          tmops::mul(k, tmops::dot(k, e) * (1 - c)));
        tmops::set_axis(turn, i, v);
      }
    }
  }
  if (angle != 0)
  {
    TMatrix rot;
    rot.identity();
    float c = cosf(angle), s = sinf(angle);
    // Rows 0 and 2 rotate about the vertical by angle radians; row 1 stays (0, 1, 0).
    tmops::set_axis(rot, 0, Point3(c, 0, s));
    tmops::set_axis(rot, 2, Point3(-s, 0, c));
    TMatrix t;
    tmops::mul_tm(turn, rot, t);
    turn = t;
  }
  TMatrix viewRot = view;
  // Clearing the translation row keeps the sky centred on the camera wherever it moves.
  tmops::set_axis(viewRot, 3, Point3(0, 0, 0));
  tmops::mul_tm(turn, viewRot, out);
}

void GameMainScene::skyPass()
{
  BinaryDumpScene *sky = level_chunk_handler.envScene;
  if (motion_background_standing() || !d3d_switches.envi || !sky)
    return;
  TMatrix savedView;
  // If the device view cannot be read, the frame's view matrix is used to restore it afterwards.
  if (!gettm(TM_VIEW, &savedView))
    savedView = main_view_tm;
  int x, y, w, h;
  float zn, zf;
  bool haveView = getview(x, y, w, h, zn, zf);
  // The depth range is set to 1..1 for the sky draw. The saved range is restored only if getview
  // succeeded.
  if (haveView)
    setview(x, y, w, h, 1.f, 1.f);
  TMatrix skyView;
  sky_view_tm(main_view_tm, worldUp, worldUpTilted, level_chunk_handler.envRotation, skyView);
  settm(TM_VIEW, skyView);
  reset_shader_state_cache();
  sky->render();
  restore_fixed_pipeline_states();
  settm(TM_VIEW, savedView);
  reset_shader_state_cache();
  if (haveView)
    setview(x, y, w, h, zn, zf);
}

namespace
{
// The level's multiply pass (the level load makes it, the unload frees it).
PostFxRenderer *level_multiply = nullptr;
int level_multiply_color = -1;
} // namespace

void create_scene_multiply_pass()
{
  // Freeing any earlier pass first means a second level load does not leave the old one behind.
  release_scene_multiply_pass();
  level_multiply = new PostFxRenderer;
  level_multiply->init("multiply_post_fx");
  level_multiply_color = find_shader_var_id("color");
  if (level_multiply_color < 0)
    OST_FATAL("Shader variable '%s' not found.", "color");
}

void release_scene_multiply_pass()
{
  delete level_multiply;
  level_multiply = nullptr;
  level_multiply_color = -1;
}

void GameMainScene::sceneMultiplyPass()
{
  const Color4 &c = scene_mul_color;
  // Exact opaque white is skipped, since multiplying by it leaves the image as it is.
  if (c.r == 1.f && c.g == 1.f && c.b == 1.f && c.a == 1.f)
    return;
  // a level loaded without the restarter has no pass of its own: one is made for the use
  PostFxRenderer own;
  PostFxRenderer *multiply = level_multiply;
  int color = level_multiply_color;
  // The fallback pass lives on the stack and is initialised again every frame that needs it.
  if (!multiply)
  {
    own.init("multiply_post_fx");
    multiply = &own;
    color = find_shader_var_id("color");
  }
  if (main_scene_blocks.inUse())
    get_shader_block_state();
  multiply->getMat()->setColor4Variable(color, c);
  multiply->render();
  // The post effect changes block state, so the frame block is set again for the passes after it.
  set_frame_block();
}

void draw_camera_path_debug()
{
  const BezierSpline *path = lastBuiltSpline;
  if (!path)
    return;
  const Z3DCOLOR white(0xFFFFFFFF);
  begin_debug_draw(true);
  // The arguments given to splineDist run from 0 through 1.0 in steps of 0.01, one segment per
  // step.
  for (int i = 0; i < 100; i++)
    add_debug_line(path->getPoint(splineDist(*path, float(i) * 0.01f)),
      path->getPoint(splineDist(*path, float(i + 1) * 0.01f)), white, white);
  end_debug_draw();
  if (lastBuiltSplinePoints)
    for (const Point3 &k : *lastBuiltSplinePoints)
      draw_debug_sphere(k, 0.2f, white);
}
