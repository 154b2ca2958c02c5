// Water surface, its maps, and the rain around the camera.
#include "waterFx.h"
#include <postfx.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_mesh.h>
#include <3d/ost_renderTarget.h>
#include <d3d9/ost_d3d9.h>
#include <bindSquirrel/ost_sqVar.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_currentView.h>
#include <shaders/ost_dynShaderBuf.h>
#include <shaders/ost_fxInterface.h>
#include <shaders/ost_postFx.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderCode.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderMesh.h>
#include <shaders/ost_shaderVars.h>
#include <squirrel.h>
#include <math.h>
#include <string.h>

WaterFxState water_fx;
// These are the script-visible tuning values. They are read on every frame, so a script write
// takes effect on the next frame.
float caustic_shift = 0.004f, caustic_depth = 0.00005f, water_wave_tile = 5.0f, water_map_range = 20.0f;
void (*water_fx_scene_render)() = nullptr;
bool water_refract_envi = true;
void (*water_fx_stage_hook)(int stage) = nullptr;

namespace
{
// A texture resource by name with a reference, BAD_TEXTUREID when the name names none.
TextureId take_texture_resource(const char *name)
{
  // The class is checked before the resource is fetched, so a name that belongs to a resource of
  // another type answers BAD_TEXTUREID instead of a texture id.
  if (!name || !*name || get_game_resource_class_id_by_name(name) != TEXTURE_GAMERES_CLASSID)
    return BAD_TEXTUREID;
  GameResource *res = get_game_resource_by_name(name);
  // This keeps the reference that get_game_resource_by_name takes; drop_texture_resource releases
  // it.
  return res ? texture_id_of_game_res(res) : BAD_TEXTUREID;
}

void drop_texture_resource(TextureId &id)
{
  if (id != BAD_TEXTUREID)
    release_game_resource(game_res_of_texture_id(id));
  // The id is reset so that a second drop of the same id does nothing.
  id = BAD_TEXTUREID;
}

int required_var(const char *name)
{
  int id = find_shader_var_id(name);
  if (id < 0)
    OST_FATAL("Shader variable '%s' not found.", name);
  return id;
}

// Makes a square target of the given flags and levels; a driver failure is fatal. The target is
// registered as a managed texture under reg_name, and that id is written to id so that shaders can
// bind it.
BaseTexture *make_target(int size, int flags, int levels, const char *debug_name, const char *reg_name, TextureId &id,
  bool clamp)
{
  BaseTexture *t = create_tex(nullptr, size, size, flags, levels, debug_name);
  if (!t)
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  if (clamp)
    t->setAddressMode(D3DTADDRESS_CLAMP);
  id = add_managed_texture_basetex(reg_name, t);
  return t;
}

Point3 camera_pos() { return current_view.pos; }

void stage(int s)
{
  if (water_fx_stage_hook)
    water_fx_stage_hook(s);
}
} // namespace

bool water_fx_init(const char *dist_map_name, float x0, float z0, float x1, float z1, float level)
{
  // The reciprocals of the extents are computed first, so an empty extent (an infinite reciprocal)
  // is rejected before the water already loaded is released. With x0 = -100 and x1 = 100, sx =
  // 0.005.
  float sx = 1.f / (x1 - x0), sz = 1.f / (z1 - z0);
  if (!isfinite(sx) || !isfinite(sz) || !isfinite(x0) || !isfinite(z0) || !isfinite(level))
    return false;
  // Releasing first lets a level call load_water_map again without leaking. Release only acts on
  // the members that are set.
  water_fx_release();
  WaterFxState &w = water_fx;

  Mesh quad;
  build_postfx_quad_mesh(quad);
  w.surfaceMaterial = new_shader_material_by_name("water_surface_fx", "");
  if (!w.surfaceMaterial)
    OST_FATAL("can't create ShaderMaterial for water surface");
  // This reference is given back by the delRef in water_fx_release.
  w.surfaceMaterial->addRef();
  w.surfaceMesh = create_shader_mesh_from_mesh(quad, *w.surfaceMaterial);
  quad.clear();

  w.originVar = required_var("water_origin");
  w.fxMapVar = required_var("water_fx_map");
  w.texVar = required_var("tex");
  w.texszVar = required_var("texsz_consts");
  w.texRangeVar = required_var("water_tex_range");
  w.paramsVar = required_var("params");
  w.distMapVar = required_var("water_dist_map");
  w.distMapTmVar = required_var("water_dist_map_tm");
  w.refractTexVar = required_var("water_refract_tex");
  w.causticTexVar = required_var("water_caustic_tex");
  w.mistEnableVar = required_var("mist_enable");
  // mist_enable is switched with set_global_shader_int around the ripple pass, so it has to be a
  // global variable.
  if (find_global_shader_var(w.mistEnableVar) < 0)
    OST_FATAL("Shader variable '%s' is not global.", "mist_enable");

  w.waterLevel = level;
  w.wavesTexture = take_texture_resource("water_waves_tex");
  // A missing texture leaves BAD_TEXTUREID and is not fatal; the shaders then sample nothing.
  w.distanceTexture = take_texture_resource(dist_map_name);

  w.waveMap = make_target(512, 0xF6, 1, "water fx map RT", "waterfx@waterMap", w.waveMapId, false);
  w.causticMap = make_target(1024, 0x40F6, 0, "water fx caustic RT", "waterfx@caustic", w.causticMapId, false);
  w.refractMap = make_target(512, 0x10F6, 1, "water fx refraction RT", "waterfx@refract", w.refractMapId, true);

  w.waveFx = new PostFxRenderer;
  w.waveFx->init("water_wave_fx");
  w.waveFx->getMat()->setTextureVariable(w.texVar, w.wavesTexture);
  w.causticFx = new PostFxRenderer;
  w.causticFx->init("water_caustic_fx");
  // The caustic pass reads the wave map, which is why water_fx_before_render draws the waves
  // before the caustics.
  w.causticFx->getMat()->setTextureVariable(w.texVar, w.waveMapId);

  set_global_shader_texture(w.fxMapVar, w.causticMapId);
  set_global_shader_texture(w.refractTexVar, w.refractMapId);
  set_global_shader_texture(w.distMapVar, w.distanceTexture);
  // The distance-map transform holds the scale per axis and the negated origin of the extent.
  set_global_shader_color4(w.distMapTmVar, sx, sz, -x0, -z0);
  return true;
}

void water_fx_set_ripple(const char *name)
{
  // A ripple can only be set while the water is loaded; it is otherwise ignored.
  if (!water_fx.surfaceMesh)
    return;
  delete water_fx.rippleFx;
  water_fx.rippleFx = clone_effect_resource(name);
}

void water_fx_before_render()
{
  WaterFxState &w = water_fx;
  if (!w.surfaceMesh)
    return;
  RenderTargetDesc saved;
  // The caller's render target is saved here and restored once all three maps are drawn.
  get_render_target_desc(saved);
  Point3 cam = camera_pos();
  float range = water_map_range, tile = water_wave_tile;
  set_global_shader_real(w.texRangeVar, range);
  set_global_shader_color4(w.originVar, cam.x, w.waterLevel, cam.z, 500);
  if (!beginscene())
    OST_FATAL("water_fx_before_render: d3d::begin_scene failed");

  stage(WATER_STAGE_WAVES);
  set_render_target(w.waveMap, 0, false);
  // With range 20 and tile 5 the wave texture repeats 4 times across the map. The offset of
  // cam/tile keeps the waves fixed in the world as the camera moves.
  w.waveFx->getMat()->setColor4Variable(w.texszVar, Color4(range / tile, range / tile, cam.x / tile, -cam.z / tile));
  w.waveFx->render();

  if (w.rippleFx)
  {
    // The emitter goes at the camera's place in map space: cam.x = 10 with range 20 gives x =
    // 0.25, and z is negated.
    Point3 at(cam.x / range * 0.5f, 0, cam.z / range * -0.5f);
    TMatrix emitter;
    emitter.identity();
    emitter.m[3][0] = at.x, emitter.m[3][1] = at.y, emitter.m[3][2] = at.z;
    w.rippleFx->setParam(HUID_EMITTER_TM, &emitter);

    TMatrix savedView;
    bool hadView = gettm(TM_VIEW, &savedView);
    CurrentView savedState = current_view;
    float wk, hk, zn, zf;
    // drv_get_perspective answers false once the projection was set some other way, so the
    // projection matrix itself is saved instead.
    bool hadPersp = drv_get_perspective(wk, hk, zn, zf);
    TMatrix4 savedProj;
    if (!hadPersp)
      gettm(TM_PROJ, &savedProj);
    TMatrix ident;
    ident.identity();
    settm(TM_WORLD, ident);
    // looking straight down: right +x, up +z, forward -y
    TMatrix camTm;
    camTm.identity();
    camTm.m[1][1] = 0, camTm.m[1][2] = 1;
    camTm.m[2][1] = -1, camTm.m[2][2] = 0;
    // The top-down camera sits 0.5 above the emitter plane, inside the 0.01 to 10 depth range set
    // below.
    camTm.m[3][0] = at.x, camTm.m[3][1] = 0.5f, camTm.m[3][2] = at.z;
    TMatrix view;
    tmops::inverse_tm(camTm, view);
    settm(TM_VIEW, view);
    set_current_view_tm(view);
    set_perspective(1, 1, 0.01f, 10);

    reset_shader_state_cache();
    // Mist is switched off for the ripple pass and then set back to 1, whatever its value was
    // before.
    set_global_shader_int(w.mistEnableVar, 0);
    w.rippleFx->render(2);
    set_global_shader_int(w.mistEnableVar, 1);
    // The view matrix, the current view and the projection are restored so that the rest of the
    // frame renders as before.
    restore_fixed_pipeline_states();
    if (hadView)
      settm(TM_VIEW, savedView);
    current_view = savedState;
    if (hadPersp)
      set_perspective(wk, hk, zn, zf);
    else
      settm(TM_PROJ, savedProj);
  }

  stage(WATER_STAGE_CAUSTICS);
  set_render_target(w.causticMap, 0, false);
  // The second parameter is depth divided by shift; with the defaults it is 0.00005 / 0.004 =
  // 0.0125.
  w.causticFx->getMat()->setColor4Variable(w.paramsVar, Color4(caustic_shift, caustic_depth / caustic_shift, 0, 0));
  w.causticFx->render();

  stage(WATER_STAGE_REFRACTION);
  set_render_target(w.refractMap, 0, true);
  // The caustic map is bound only while the scene draws into the refraction map, and unbound
  // afterwards so that other passes do not sample it.
  set_global_shader_texture(w.causticTexVar, w.causticMapId);
  if (water_fx_scene_render)
    water_fx_scene_render();
  set_global_shader_texture(w.causticTexVar, BAD_TEXTUREID);

  endscene();
  set_render_target_desc(saved);
  stage(WATER_STAGE_MAPS_DONE);
}

void water_fx_render()
{
  WaterFxState &w = water_fx;
  if (!w.surfaceMesh)
    return;
  int dynBlock = get_shader_block_id(-1, "mirok_dynamic_scene");
  int staticBlock = get_shader_block_id(-1, "mirok_static_scene");
  // The blocks are switched only when both exist: the dynamic block is set around the surface, and
  // then the static block is set.
  bool blocks = dynBlock >= 0 && staticBlock >= 0;
  stage(WATER_STAGE_SURFACE);
  if (blocks)
  {
    // Instanced draws that are still pending are flushed before each block change, so that they
    // draw under the block they were queued for.
    flush_instancing();
    set_shader_block(dynBlock, 1);
  }
  reset_shader_state_cache();
  ShaderMesh::renderElems(w.surfaceMesh->elems, w.surfaceMesh->numElems);
  restore_fixed_pipeline_states();
  if (blocks)
  {
    flush_instancing();
    set_shader_block(staticBlock, 1);
  }
  stage(WATER_STAGE_SURFACE_DONE);
}

void rain_fx_build_quads(const TMatrix &camera, float phase, RainVertex out[48])
{
  // Projects a row of the camera onto the XZ plane and normalises it. When the row is nearly
  // vertical (length 0.1 or less) it falls back to the up row, and when that is zero too it
  // answers a zero vector.
  auto horizontal = [&](int row) {
    Point3 r(camera.m[row][0], 0, camera.m[row][2]);
    float len = sqrtf(r.x * r.x + r.z * r.z);
    if (len <= 0.1f)
    {
      r = Point3(camera.m[1][0], 0, camera.m[1][2]);
      len = sqrtf(r.x * r.x + r.z * r.z);
    }
    return len > 0 ? Point3(r.x / len, 0, r.z / len) : Point3(0, 0, 0);
  };
  Point3 R = horizontal(0), F = horizontal(2), P = camera.getcol(3);
  // These are distances along the forward direction. Quads 0 to 9 face the camera, from 8 ahead to
  // 0.75 behind; quads 10 and 11 are drawn after right and forward are swapped, so they cross the
  // others at ±0.5 along the old right.
  static const float OFFSETS[12] = {8, 4, 2, 1, 0.5f, 0.25f, 0, -0.25f, -0.5f, -0.75f, 0.5f, -0.5f};
  const uint32_t colour = 0x10C8C8C8; // alpha 16, grey 200
  for (int q = 0; q < 12; q++)
  {
    if (q == 10)
    {
      Point3 t = R;
      R = F;
      F = t;
    }
    float d = OFFSETS[q];
    Point3 c(P.x + d * F.x, P.y + d * F.y, P.z + d * F.z);
    // The half-width grows with distance: d = 8 gives L = 28, a quad 56 wide, and d = -0.75 gives
    // L = 19.25. u runs from u0 to u0 + L.
    float L = d + 20, u0 = d * 0.36787945f;
    // Each quad reaches 20 below and 20 above the camera's height. v runs from phase - 2 to phase
    // + 2, so the phase scrolls the droplets.
    Point3 lo(c.x - L * R.x, P.y - 20, c.z - L * R.z), hi(c.x + L * R.x, P.y - 20, c.z + L * R.z);
    RainVertex *v = out + q * 4;
    v[0] = {lo, colour, u0, phase - 2};
    v[1] = {hi, colour, u0 + L, phase - 2};
    v[2] = {Point3(hi.x, P.y + 20, hi.z), colour, u0 + L, phase + 2};
    v[3] = {Point3(lo.x, P.y + 20, lo.z), colour, u0, phase + 2};
  }
}

void water_fx_render_trans()
{
  WaterFxState &w = water_fx;
  // Rain is drawn only while enable_rain_fx holds a droplets texture.
  if (w.dropletsTexture == BAD_TEXTUREID)
    return;
  stage(WATER_STAGE_RAIN);
  FxInterface::beginRender();
  FxInterface::setShader(FxInterface::SHADER_ABLEND_PARTICLES);
  FxInterface::setTexture(w.dropletsTexture, 0);
  TMatrix camera;
  // The view matrix is inverted to get the camera's world matrix that rain_fx_build_quads expects.
  tmops::inverse_tm(current_view.viewTm, camera);
  RainVertex quads[48];
  rain_fx_build_quads(camera, w.rainPhase, quads);
  if (DynShaderQuadBuffer *qb = FxInterface::getQuadBuffer())
  {
    // When addQuads gives no room nothing is written, but the buffer is still flushed.
    if (FxVertex *v = (FxVertex *)qb->addQuads(12))
    {
      for (int i = 0; i < 48; i++)
        v[i] = {quads[i].pos, quads[i].color, Point2(quads[i].u, quads[i].v)};
    }
    qb->flush();
  }
  FxInterface::endRender();
  stage(WATER_STAGE_RAIN_DONE);
}

void water_fx_release()
{
  WaterFxState &w = water_fx;
  delete w.rippleFx;
  w.rippleFx = nullptr;
  // fxMapVar is set only once water_fx_init reaches its variable lookups, so the global textures
  // are unbound only after a load.
  if (w.fxMapVar >= 0)
  {
    set_global_shader_texture(w.fxMapVar, BAD_TEXTUREID);
    set_global_shader_texture(w.distMapVar, BAD_TEXTUREID);
    set_global_shader_texture(w.refractTexVar, BAD_TEXTUREID);
    set_global_shader_texture(w.causticTexVar, BAD_TEXTUREID);
  }
  if (w.surfaceMesh)
  {
    w.surfaceMesh->clear();
    delete_built_shader_mesh(w.surfaceMesh);
    w.surfaceMesh = nullptr;
  }
  if (w.surfaceMaterial)
    w.surfaceMaterial->delRef();
  w.surfaceMaterial = nullptr;
  delete w.waveFx;
  delete w.causticFx;
  w.waveFx = w.causticFx = nullptr;
  drop_texture_resource(w.distanceTexture);
  drop_texture_resource(w.wavesTexture);
  release_postfx_target(w.waveMap, w.waveMapId);
  release_postfx_target(w.causticMap, w.causticMapId);
  release_postfx_target(w.refractMap, w.refractMapId);
}

void rain_fx_enable(const char *texture_name)
{
  // The previous texture is dropped before the new one is taken, so enabling rain again does not
  // leak a reference.
  drop_texture_resource(water_fx.dropletsTexture);
  water_fx.dropletsTexture = take_texture_resource(texture_name);
  water_fx.rainPhase = 0;
}

void rain_fx_release()
{
  drop_texture_resource(water_fx.dropletsTexture);
  // Both variables are looked up with required_var here, so a shader set that lacks either one is
  // fatal on close.
  set_global_shader_texture(required_var("droplets_map"), BAD_TEXTUREID);
  set_global_shader_texture(required_var("rain_cubemap"), BAD_TEXTUREID);
}

void rain_fx_act(float dt)
{
  float p = water_fx.rainPhase + dt;
  // The phase wraps: 0.9 + 0.25 = 1.15 becomes 0.15.
  water_fx.rainPhase = p - floorf(p);
}

namespace
{
bool number_arg(HSQUIRRELVM v, int idx, float &out)
{
  SQObjectType t = sq_gettype(v, idx);
  SQFloat f = 0;
  // Integers are accepted too, and sq_getfloat converts them.
  if ((t != OT_INTEGER && t != OT_FLOAT) || SQ_FAILED(sq_getfloat(v, idx, &f)))
    return false;
  out = float(f);
  return true;
}

bool string_arg(HSQUIRRELVM v, int idx, const SQChar *&out)
{
  return sq_gettype(v, idx) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, idx, &out));
}

SQInteger sq_load_water_map(HSQUIRRELVM v)
{
  const SQChar *name = nullptr;
  float n[6];
  // Eight stack slots are the root table, the name and six numbers; the first five numbers become
  // x0, z0, x1, z1 and the level.
  if (sq_gettop(v) != 8 || !string_arg(v, 2, name))
    return sq_throwerror(v, "Incorrect function argument");
  for (int i = 0; i < 6; i++)
    if (!number_arg(v, 3 + i, n[i]))
      return sq_throwerror(v, "Incorrect function argument");
  // An extent that water_fx_init rejects raises the same script error as a bad argument.
  if (!water_fx_init(name, n[0], n[1], n[2], n[3], n[4]))
    return sq_throwerror(v, "Incorrect function argument");
  return 0;
}

// A native of one string argument.
template <void (*F)(const char *)>
SQInteger sq_string_native(HSQUIRRELVM v)
{
  const SQChar *name = nullptr;
  if (sq_gettop(v) != 2 || !string_arg(v, 2, name))
    return sq_throwerror(v, "Incorrect function argument");
  F(name);
  return 0;
}

SQInteger sq_close_rain_fx(HSQUIRRELVM v)
{
  // The only slot is the root table, so close_rain_fx takes no script arguments.
  if (sq_gettop(v) != 1)
    return sq_throwerror(v, "Incorrect function argument");
  rain_fx_release();
  return 0;
}
} // namespace

void bind_water_fx()
{
  HSQUIRRELVM vm = SquirrelVM::getVMPtr();
  const struct
  {
    const char *name;
    SQFUNCTION fn;
  } fns[] = {{"load_water_map", sq_load_water_map}, {"set_rain_ripple_fx", sq_string_native<water_fx_set_ripple>},
    {"enable_rain_fx", sq_string_native<rain_fx_enable>}, {"close_rain_fx", sq_close_rain_fx}};
  sq_pushroottable(vm);
  for (const auto &f : fns)
  {
    sq_pushstring(vm, f.name, -1);
    sq_newclosure(vm, f.fn, 0);
    // Each name is added to the root table (at -3 under the name and the closure) as a new slot
    // holding its closure; the root table is popped after the loop.
    sq_newslot(vm, -3, SQFalse);
  }
  sq_pop(vm, 1);
  SquirrelRef root = SquirrelVM::getRootTable();
  // The floats are registered by address, so a script write changes the globals that the render
  // passes read.
  sq_register_global_float(root, "caustic_shift", &caustic_shift);
  sq_register_global_float(root, "caustic_depth", &caustic_depth);
  sq_register_global_float(root, "water_wave_tile", &water_wave_tile);
  sq_register_global_float(root, "water_map_range", &water_map_range);
}
