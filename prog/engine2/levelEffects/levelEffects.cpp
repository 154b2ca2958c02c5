// Level effects: emitters from the placement blocks, advanced, view-tested and drawn each frame.
#include <scene/ost_levelEffects.h>
#include <3d/ost_drv3d.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_dataBlock.h>
#include <math.h>
#include <scene/ost_visibility.h>

// Holds the effects that create_level_effects makes; clear_level_effects deletes them.
Tab<LevelEffect> level_effects;

namespace
{
const float DEFAULT_RADIUS = 10.0f;

// A missing parameter, or one of another type, gives def.
bool get_bool(const CompactDataBlock &blk, const char *name, bool def)
{
  int i = blk.findParam(name);
  return i >= 0 && blk.getParamType(i) == DataBlock::TYPE_BOOL ? blk.getBool(i) : def;
}

// Gives the effect its placement: either the matrix itself, or a scaled placement without
// rotation at the same point and the rotation (unit axes, no translation) for the emitter.
void place_effect(EffectObject &fx, const CompactDataBlock &blk, TMatrix &tm)
{
  int i = blk.findParam("matrix");
  if (i >= 0 && blk.getParamType(i) == DataBlock::TYPE_MATRIX)
    tm = blk.getTm(i);
  else
    tm.identity();
  // Without the emmiterEditing flag, the whole matrix goes to HUID_TM.
  if (!get_bool(blk, "emmiterEditing", false))
  {
    fx.setParam(HUID_TM, &tm);
    return;
  }
  TMatrix scaled, emitter;
  scaled.identity();
  emitter.identity();
  // Each of the first three rows yields its length as a scale and the row divided by that length
  // as an emitter axis. A row (0,2,0) gives scale 2 and axis (0,1,0); a zero row stays zero.
  for (int axis = 0; axis < 3; axis++)
  {
    float len = sqrtf(tm.m[axis][0] * tm.m[axis][0] + tm.m[axis][1] * tm.m[axis][1] + tm.m[axis][2] * tm.m[axis][2]);
    scaled.m[axis][axis] = len;
    for (int k = 0; k < 3; k++)
      emitter.m[axis][k] = len > 0 ? tm.m[axis][k] / len : 0.0f;
  }
  for (int k = 0; k < 3; k++)
  {
    // Only the scaled placement keeps the translation.
    scaled.m[3][k] = tm.m[3][k];
    emitter.m[3][k] = 0;
  }
  fx.setParam(HUID_TM, &scaled);
  fx.setParam(HUID_EMITTER_TM, &emitter);
}

} // namespace

void create_level_effects(const CompactDataBlock *root)
{
  if (!root)
    return;
  for (int b = 0; b < root->blockCount(); b++)
  {
    const CompactDataBlock &blk = *root->getBlock(b);
    int nameParam = blk.findParam("name");
    const char *name = nameParam >= 0 ? blk.getStr(nameParam) : nullptr;
    // A block without a name, or whose effect resource cannot be cloned, adds nothing.
    if (!name)
      continue;
    EffectObject *fx = clone_effect_resource(name);
    if (!fx)
      continue;
    TMatrix tm;
    place_effect(*fx, blk, tm);
    LevelEffect rec;
    rec.effect = fx;
    // The view test centres on column 3 of the placement and uses maxRadius, or 10 when it is
    // absent.
    rec.pos = tm.getcol(3);
    rec.radius = get_param_real(blk, "maxRadius", DEFAULT_RADIUS);
    rec.visible = true;
    rec.updateWhenInvisible = get_bool(blk, "updateWhenInvisible", false);
    level_effects.push_back(rec, 8);
  }
}

void update_level_effects(float dt)
{
  // A hidden effect advances only when updateWhenInvisible is set.
  for (LevelEffect &e : level_effects)
    if (e.visible || e.updateWhenInvisible)
      e.effect->update(dt);
}

void render_level_effects(int pass)
{
  TMatrix4 viewProj;
  float extents[4];
  get_combined_tm(viewProj, extents);
  for (LevelEffect &e : level_effects)
  {
    // Visibility is recomputed only in pass 0 and later passes reuse it, so pass 0 must come first
    // each frame for the current view to apply.
    if (pass == 0)
      e.visible = is_sphere_in_clip_volume(viewProj, extents, e.pos, e.radius);
    if (e.visible)
      e.effect->render(pass);
  }
}

void set_level_effects_ray_tracer(void *ray_tracer)
{
  for (LevelEffect &e : level_effects)
    e.effect->setParam(HUID_RAYTRACER, ray_tracer);
}

void level_effects_before_device_reset()
{
  for (LevelEffect &e : level_effects)
    e.effect->releaseDeviceResources();
}

void clear_level_effects()
{
  for (LevelEffect &e : level_effects)
  {
    // Each effect is deleted before the records are cleared.
    delete e.effect;
    e.effect = nullptr;
  }
  level_effects.clear();
}
