#pragma once
#include <generic/ost_tab.h>
#include <math/ost_point3.h>

// Effects a level places: one running copy of an "Effect" game resource per emitter block of
// the level's placement data, each with a bounding sphere for the view test. The list owns the
// effects; it is filled when a level is loaded and emptied when it is unloaded (main thread).

class EffectObject;
class CompactDataBlock;

struct LevelEffect
{
  EffectObject *effect;
  Point3 pos;
  float radius;
  bool visible;             // last pass-0 view test; true when created
  bool updateWhenInvisible;
};

extern Tab<LevelEffect> level_effects;

// One effect per direct sub-block of root with a "name" of an "Effect" resource: placed by its
// "matrix" ("emmiterEditing" splits it into a scaled placement and an emitter rotation), with
// "maxRadius" (10) and "updateWhenInvisible". Other blocks are skipped.
void create_level_effects(const CompactDataBlock *root);
// Advances the effects that were visible at the last pass 0 or are updated when invisible.
void update_level_effects(float dt);
// Pass 0 repeats the view test of every effect against the driver's combined matrix; every pass
// draws the visible ones.
void render_level_effects(int pass);
void set_level_effects_ray_tracer(void *ray_tracer);
void level_effects_before_device_reset();
// Destroys the effects; the list keeps its storage.
void clear_level_effects();
