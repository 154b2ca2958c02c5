// The mist shell round the camera and its texture.
#include "mistFx.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <d3d9/ost_d3d9.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>
#include <fx/ost_effectObject.h>
#include <math/ost_tmatrix.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <squirrel.h>
#include <math.h>
#include <string.h>

// Holds the one mist effect state that every function here reads and writes. mist_fx_init clones
// the effect named by the script, gives it a MistEmitter, creates the 512 x 256 texture, binds it
// to the global shader texture and pre-warms the effect. Each frame, mist_fx_update moves the
// emitter ahead of the camera, advances the effect and draws it into that texture between the two
// stage-hook calls. mist_fx_release unbinds and frees the texture and deletes the effect. Because
// init begins with a release, calling init again replaces the old effect and texture rather than
// adding to them.
MistFxState mist_fx;
void (*mist_fx_stage_hook)(int stage) = nullptr;

EmitterObject *MistEmitter::clone()
{
  MistEmitter *e = new MistEmitter;
  // The copy keeps both radii and the current centre, so a cloned emitter starts where the
  // original is.
  e->outerRadius = outerRadius;
  e->innerRadius = innerRadius;
  e->centre = centre;
  return e;
}

void MistEmitter::setParam(uint32_t id, void *value)
{
  // Column 3 of the matrix is its translation, so only the position is used. Any other id, or a
  // null value, is ignored.
  if (id == HUID_TM && value)
    centre = ((const TMatrix *)value)->getcol(3);
}

void MistEmitter::getEmitPoint(Point3 &pos, Point3 &normal, Point3 &vel, float u, float v, float w)
{
  // With z = 1 - 2v, the side length sqrt(1 - z*z) equals 2*sqrt(v(1-v)), so d is always a unit
  // vector. For example, v = 0.5 and u = 0 give d = (1, 0, 0).
  float s = sqrtf(v * (1 - v));
  float a = 2 * float(M_PI) * u;
  Point3 d(2 * s * cosf(a), 2 * s * sinf(a), 1 - 2 * v);
  // sqrt(w) places more points toward the outer radius than a linear w would. With the defaults, w
  // = 0.25 gives r = 50 + 0.5 * 50 = 75.
  float r = innerRadius + sqrtf(w) * (outerRadius - innerRadius);
  pos = Point3(centre.x + d.x * r, centre.y + d.y * r, centre.z + d.z * r);
  normal = d;
  vel = Point3(0, 0, 0);
}

void MistEmitter::getEmitterCenter(Point3 &pos, float &radius)
{
  pos = centre;
  radius = outerRadius;
}

void set_mist_fx_name(const char *name)
{
  mist_fx.name.setStr(name);
}

static int mist_required_var(const char *name)
{
  // A missing variable stops the program, so the ids stored in the state are always valid after
  // init.
  int id = find_shader_var_id(name);
  if (id < 0)
    OST_FATAL("Shader variable '%s' not found.", name);
  return id;
}

void mist_fx_init(const Point3 &start_pos)
{
  mist_fx_release();
  MistFxState &m = mist_fx;
  m.updates = 0;
  m.fx = clone_effect_resource(m.name.str());
  if (m.fx)
    m.fx->setParam(HUID_EMITTER, new MistEmitter);
  m.mistEnableVar = mist_required_var("mist_enable");
  // mist_enable is later written with set_global_shader_int, which is why it must be a global
  // variable.
  if (find_global_shader_var(m.mistEnableVar) < 0)
    OST_FATAL("Shader variable '%s' is not global.", "mist_enable");
  m.tex = create_tex(nullptr, 512, 256, 0xF6, 1, "mist@tex");
  if (!m.tex)
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  m.tex->setAddressMode(D3DTADDRESS_CLAMP);
  // The managed name matches the name given to create_tex.
  m.texId = add_managed_texture_basetex("mist@tex", m.tex);
  m.mistTexVar = mist_required_var("mist_tex");
  set_global_shader_texture(m.mistTexVar, m.texId);
  // Setting prevPos to start_pos makes the first pre-warm step predict no motion, so the emitter
  // starts exactly at start_pos.
  m.prevPos = start_pos;
  // The number of steps comes from repeatedly subtracting 0.1f in float until the value is no
  // longer above 0. It is not an exact 5 / 0.1.
  for (float left = 5.0f; left > 0; left -= 0.1f)
    mist_update_effect(start_pos, 0.1f);
}

void mist_update_effect(const Point3 &p, float dt)
{
  MistFxState &m = mist_fx;
  if (!m.fx)
    return;
  TMatrix tm;
  tm.identity();
  Point3 at = p;
  // The tiny threshold avoids dividing by zero. With dt near 0, the centre is simply p.
  if (fabsf(dt) >= 0x1p-64f)
  {
    // (p - prevPos) / dt is the velocity, and k scales it to 3 seconds of travel. For example,
    // moving 2 units in dt = 0.5 gives at = p + 2 * 6 = p + 12 along that axis.
    float k = 3 / dt;
    at = Point3(p.x + (p.x - m.prevPos.x) * k, p.y + (p.y - m.prevPos.y) * k, p.z + (p.z - m.prevPos.z) * k);
  }
  // prevPos is updated on every call, so the next call measures its motion from this position.
  m.prevPos = p;
  tm.m[3][0] = at.x, tm.m[3][1] = at.y, tm.m[3][2] = at.z;
  m.fx->setParam(HUID_EMITTER_TM, &tm);
  m.fx->update(dt);
  m.updates++;
}

void mist_fx_update(const Point3 &camera_pos, float dt)
{
  MistFxState &m = mist_fx;
  // Without a texture (before init or after release), neither stage hook is called.
  if (!m.tex)
    return;
  if (mist_fx_stage_hook)
    mist_fx_stage_hook(0);
  mist_update_effect(camera_pos, dt);
  settex(nullptr, 0);
  // Pending instanced draws are flushed here so they land on the current target, before the target
  // switches to the mist texture.
  flush_instancing();
  mark_shader_globals_changed();
  // If beginscene fails, the function returns without the stage 1 hook call.
  if (!beginscene())
    return;
  RenderTargetDesc saved;
  // The saved target is put back after drawing, so the rest of the frame keeps its own target.
  get_render_target_desc(saved);
  set_render_target(m.tex, 0, false);
  if (m.fx)
  {
    clearview(1, Z3DCOLOR(0x00000000), 1);
    reset_shader_state_cache();
    // mist_enable is 0 only while the effect draws into the mist texture, and is 1 again for the
    // rest of the frame.
    set_global_shader_int(m.mistEnableVar, 0);
    m.fx->render(2);
    set_global_shader_int(m.mistEnableVar, 1);
    restore_fixed_pipeline_states();
  }
  else
    clearview(1, Z3DCOLOR(0xFFFFFFFF), 1);
  set_render_target_desc(saved);
  endscene();
  if (mist_fx_stage_hook)
    mist_fx_stage_hook(1);
}

void mist_fx_release()
{
  MistFxState &m = mist_fx;
  // The guards let release run on a state that was never initialised, which is what happens on
  // init's first call.
  if (m.mistTexVar >= 0)
    set_global_shader_texture(m.mistTexVar, BAD_TEXTUREID);
  if (m.texId != BAD_TEXTUREID)
    remove_managed_texture(m.texId);
  m.texId = BAD_TEXTUREID;
  if (m.tex)
    m.tex->destroy();
  m.tex = nullptr;
  delete m.fx;
  m.fx = nullptr;
}

static SQInteger sq_set_mist_fx_name(HSQUIRRELVM v)
{
  const SQChar *name = nullptr;
  // The stack holds the root table or this at index 1 and the single argument at index 2, so
  // exactly two entries are accepted.
  if (sq_gettop(v) != 2 || sq_gettype(v, 2) != OT_STRING || SQ_FAILED(sq_getstring(v, 2, &name)))
    return sq_throwerror(v, "Incorrect function argument");
  set_mist_fx_name(name);
  return 0;
}

void bind_mist_fx()
{
  HSQUIRRELVM vm = SquirrelVM::getVMPtr();
  sq_pushroottable(vm);
  sq_pushstring(vm, "set_mist_fx_name", -1);
  sq_newclosure(vm, sq_set_mist_fx_name, 0);
  // At index -3 is the root table, below the key and the closure. newslot pops those two, and the
  // pop below removes the root table.
  sq_newslot(vm, -3, SQFalse);
  sq_pop(vm, 1);
}
