// The environment lens flares.
#include "enviLensFlares.h"
#include <worldRenderer.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <generic/ost_tab.h>
#include <memory/ost_mem.h>
#include <math/ost_tmatrix.h>
#include <scene/ost_currentView.h>
#include <shaders/ost_renderElemCache.h>
#include <math.h>

namespace
{
// Each flare owns its effect clone and a copy of the name, which keeps one resource reference
// until the flare is released.
struct EnviLensFlare
{
  EffectObject *fx; // the flare's running copy
  Point3 offset;
  char *name; // the resource it holds a reference of
};
Tab<EnviLensFlare> flares(container_allocator);
} // namespace

void add_envi_lens_flare(const char *name, float a, float b, float d)
{
  // The class is checked before any loading, so names of other classes load nothing.
  if (!name || get_game_resource_class_id_by_name(name) != EFFECT_GAMERES_CLASSID)
    return;
  GameResource *res = get_game_resource_by_name(name);
  if (!res)
    return;
  EffectObject *fx = reinterpret_cast<EffectObject *>(res)->clone();
  if (!fx)
  {
    release_game_resource(res);
    return;
  }
  // Degrees to radians: a turns around y and b raises from the horizontal. a = 90, b = 0, d = 10
  // gives (0, 0, 10); b = 90 gives (0, 10, 0).
  a *= 0.017453292f;
  b *= 0.017453292f;
  Point3 offset(cosf(b) * cosf(a) * d, sinf(b) * d, cosf(b) * sinf(a) * d);
  flares.push_back({fx, offset, dup_string(string_allocator, name)}, 8);
  // The hooks are set at the first add and stay set.
  update_envi_lens_flares_hook = update_envi_lens_flares;
  render_envi_lens_flares_hook = render_envi_lens_flares;
}

void act_envi_lens_flares(float dt)
{
  for (EnviLensFlare &f : flares)
    f.fx->update(dt);
}

void update_envi_lens_flares()
{
  for (EnviLensFlare &f : flares)
  {
    TMatrix tm;
    tm.identity();
    const Point3 &c = current_view.pos;
    // Each flare sits at the camera position plus its offset, so it keeps a fixed direction from
    // the viewer.
    tm.m[3][0] = c.x + f.offset.x, tm.m[3][1] = c.y + f.offset.y, tm.m[3][2] = c.z + f.offset.z;
    f.fx->setParam(HUID_TM, &tm);
    f.fx->render(4);
  }
}

void render_envi_lens_flares()
{
  for (EnviLensFlare &f : flares)
  {
    // The shader state cache is reset before each flare and the fixed pipeline states restored
    // after each.
    reset_shader_state_cache();
    f.fx->render(5);
    restore_fixed_pipeline_states();
  }
}

void release_envi_lens_flares_device_resources()
{
  for (EnviLensFlare &f : flares)
    f.fx->releaseDeviceResources();
}

void release_envi_lens_flares()
{
  for (EnviLensFlare &f : flares)
  {
    // Device resources go first, then the clone, the resource reference under the kept name, and
    // the name's copy.
    f.fx->releaseDeviceResources();
    delete f.fx;
    release_game_resource_by_name(f.name);
    string_allocator->free(f.name);
  }
  flares.clearAndShrink();
}

int envi_lens_flare_count() { return flares.size(); }
// Outside the list these give null, a zero offset or an empty name.
EffectObject *envi_lens_flare(int i) { return i >= 0 && i < flares.size() ? flares[i].fx : nullptr; }
Point3 envi_lens_flare_offset(int i) { return i >= 0 && i < flares.size() ? flares[i].offset : Point3(0, 0, 0); }
const char *envi_lens_flare_name(int i) { return i >= 0 && i < flares.size() ? flares[i].name : ""; }

static SQInteger sq_add_envi_lens_flare(HSQUIRRELVM v)
{
  const SQChar *name = nullptr;
  float n[3];
  // Five stack slots: the call's environment, the name, and three numbers that may be integers or
  // floats.
  if (sq_gettop(v) != 5 || sq_gettype(v, 2) != OT_STRING || SQ_FAILED(sq_getstring(v, 2, &name)))
    return sq_throwerror(v, "Incorrect function argument");
  for (int i = 0; i < 3; i++)
  {
    SQObjectType t = sq_gettype(v, 3 + i);
    SQFloat f = 0;
    if ((t != OT_INTEGER && t != OT_FLOAT) || SQ_FAILED(sq_getfloat(v, 3 + i, &f)))
      return sq_throwerror(v, "Incorrect function argument");
    n[i] = float(f);
  }
  add_envi_lens_flare(name, n[0], n[1], n[2]);
  return 0;
}

void bind_envi_lens_flares_script_api(HSQUIRRELVM vm)
{
  sq_pushroottable(vm);
  sq_pushstring(vm, "add_envi_lens_flare", -1);
  sq_newclosure(vm, sq_add_envi_lens_flare, 0);
  // The function is added to the root table, which sq_pop then removes from the stack.
  sq_newslot(vm, -3, SQFalse);
  sq_pop(vm, 1);
}
