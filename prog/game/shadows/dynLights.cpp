// Dynamic omni lights: slots, keys, replacement and the per-frame shader variables.
#include "dynLights.h"
#include <3d/ost_drv3d.h>
#include <gameWorld/ost_levelLighting.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_frustum.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <workCycle/ost_mainWindow.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

// The single table every function here reads and writes; a non-zero entry in keys marks a slot as
// held, and used counts those entries.
DynLights dyn_lights;

namespace
{
// The channels weighted 0.299, 0.587 and 0.114, so white (1, 1, 1) has luminance 1 and a reach of
// 8.
float luminance(const Color3 &c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

float distance(const Point3 &a, const Point3 &b)
{
  float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return sqrtf(x * x + y * y + z * z);
}

constexpr int FIRST_QUALIFYING_DUMP = 5; // "ps2b", then "ps2a" and "ps30"
} // namespace

// Radius of the sphere tested against the view. Colour (1, 0.5, 0) has luminance 0.299 + 0.2935 =
// 0.5925 and a reach of 4.74; a black light reaches 0 and is never counted visible.
float dyn_light_reach(const Color3 &c) { return 8.f * luminance(c); }

// Slots, keys and variable ids are reset before the capability check, so an unsupported device is
// left with an empty table, all ids -1 and supported false, and dyn_lights_set_shader_vars then
// returns at once.
void dyn_lights_init(uint32_t ps_models, int dump_model, const DataBlock *graphics)
{
  DynLights &d = dyn_lights;
  memset(d.lights, 0, sizeof(d.lights));
  memset(d.keys, 0, sizeof(d.keys));
  d.used = 0;
  d.supported = false;
  d.countVar = -1;
  for (int i = 0; i < DYN_LIGHTS_MAX; i++)
    d.posVar[i] = d.colVar[i] = -1;
  if (!(ps_models & DRV_PS_2_0) || dump_model < FIRST_QUALIFYING_DUMP || dump_model > 7)
    return;
  d.supported = true;
  // Without a graphics block, enabled keeps its current value, which is true at start.
  if (graphics)
    d.enabled = graphics->getBool("dynlight", d.enabled);
  // Keys restart at 1 on each supported init; dyn_lights_clear does not reset them.
  d.nextKey = 1;
  d.countVar = find_shader_var_id("omni_lights_count");
  char name[32];
  for (int i = 0; i < DYN_LIGHTS_MAX; i++)
  {
    snprintf(name, sizeof(name), "omni_light_pos%d", i);
    d.posVar[i] = find_shader_var_id(name);
    snprintf(name, sizeof(name), "omni_light_col%d", i);
    d.colVar[i] = find_shader_var_id(name);
  }
}

// Unlike init, this keeps supported, enabled, the variable ids and nextKey, so the keys handed out
// after a clear differ from earlier ones until the counter wraps.
void dyn_lights_clear()
{
  memset(dyn_lights.lights, 0, sizeof(dyn_lights.lights));
  memset(dyn_lights.keys, 0, sizeof(dyn_lights.keys));
  dyn_lights.used = 0;
}

// settings_block_getter may be unset; graphics is then null and enabled keeps its value.
void dyn_lights_init()
{
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  dyn_lights_init(get_driver_caps().psModels, shader_model_index,
    settings ? settings->getBlockByName("graphics") : nullptr);
}

// Only held slots with the asked visibility and a priority not above p are candidates. The lowest
// score among lower-priority slots wins, and a same-priority slot is taken only when no lower one
// exists. Example: p 2, slot A of priority 1 scoring 0.3, slot B of priority 2 scoring 0.1: A is
// chosen.
int dyn_lights_pick_replace(int p, bool v)
{
  const DynLights &d = dyn_lights;
  int lower = -1, same = -1;
  float lowerScore = 0, sameScore = 0;
  for (int i = 0; i < DYN_LIGHTS_MAX; i++)
  {
    const OmniLight &l = d.lights[i];
    if (!d.keys[i] || bool(l.visible) != v || l.priority > p)
      continue;
    // Luminance over the distance to lastCamera, the camera of the last set_shader_vars call;
    // closer than 1 unit, a light scores its full luminance.
    float score = luminance(l.color) / fmaxf(distance(l.pos, d.lastCamera), 1.f);
    if (l.priority < p)
    {
      if (lower < 0 || score < lowerScore)
        lower = i, lowerScore = score;
    }
    else if (same < 0 || score < sameScore)
      same = i, sameScore = score;
  }
  return lower >= 0 ? lower : same;
}

// While a slot is free, the first free one is taken. With all four held, a light that failed the
// last view test is replaced before a visible one, and -1 means every held light outranks
// priority.
int dyn_lights_add(const Color3 &color, const Point3 &pos, int priority)
{
  DynLights &d = dyn_lights;
  int slot = -1;
  if (d.used >= DYN_LIGHTS_MAX)
  {
    slot = dyn_lights_pick_replace(priority, false);
    if (slot < 0)
      slot = dyn_lights_pick_replace(priority, true);
    if (slot < 0)
      return -1;
  }
  else
    for (int i = 0; i < DYN_LIGHTS_MAX && slot < 0; i++)
      if (!d.keys[i])
        slot = i;
  if (slot < 0)
    return -1;
  // A replaced slot already held a light, so used is lowered here; after the increment below it
  // still equals the number of non-zero keys.
  if (d.keys[slot])
    d.used--;
  d.keys[slot] = d.nextKey;
  d.nextKey++;
  // Keys run from 1 to 0xFFFE. After 0xFFFE is handed out, the counter would reach 0xFFFF, which
  // dyn_lights_slot rejects, so it goes back to 1; 0 stays the free-slot mark.
  if (d.nextKey == 0xFFFF || d.nextKey == 0)
    d.nextKey = 1;
  OmniLight &l = d.lights[slot];
  l.pos = pos;
  l.color = color;
  l.priority = uint8_t(priority);
  // A new light counts as visible until the next set_shader_vars, so pick_replace treats it as on
  // screen.
  l.visible = 1;
  d.used++;
  return d.keys[slot];
}

// Keys outside 1..0xFFFE can never be held and fail before the search. A removed key is not found
// again unless the counter has wrapped and handed it out anew.
int dyn_lights_slot(int key)
{
  if (key <= 0 || key >= 0xFFFF)
    return -1;
  for (int i = 0; i < DYN_LIGHTS_MAX; i++)
    if (dyn_lights.keys[i] == key)
      return i;
  return -1;
}

void dyn_lights_update(const Color3 &color, const Point3 &pos, int key)
{
  int i = dyn_lights_slot(key);
  if (i < 0)
    return;
  dyn_lights.lights[i].pos = pos;
  dyn_lights.lights[i].color = color;
}

bool dyn_lights_remove(int key)
{
  int i = dyn_lights_slot(key);
  if (i < 0)
    return false; // the used count never drops below the lights held
  dyn_lights.keys[i] = 0;
  dyn_lights.used--;
  return true;
}

// Recomputes the visibility of every held light. With lights disabled, only the count is set to 0;
// the position and colour variables keep their last values and the visible flags stay as they
// were.
void dyn_lights_set_shader_vars(const Point3 &camera, const Frustum &frustum)
{
  DynLights &d = dyn_lights;
  if (!d.supported)
    return;
  if (!d.enabled)
  {
    if (d.countVar >= 0)
      set_global_shader_int(d.countVar, 0);
    return;
  }
  // Kept for the distance scores of dyn_lights_pick_replace.
  d.lastCamera = camera;
  const OmniLight *list[DYN_LIGHTS_MAX];
  int n = 0;
  for (int i = 0; i < DYN_LIGHTS_MAX; i++)
  {
    if (!d.keys[i])
      continue;
    OmniLight &l = d.lights[i];
    l.visible = 0;
    float reach = dyn_light_reach(l.color);
    // A sphere that is only partly inside the view counts. A reach below 0.001 (a luminance below
    // 0.000125) is dropped.
    if (reach >= 0.001f && frustum.testSphere(l.pos, reach) != Frustum::OUTSIDE)
    {
      l.visible = 1;
      // The list follows slot order, not priority.
      if (n < DYN_LIGHTS_MAX)
        list[n++] = &l;
    }
  }
  if (d.countVar >= 0)
    set_global_shader_int(d.countVar, n);
  // Unused entries are written as zeros, so a light that has gone since the last frame leaves no
  // values in its variables.
  for (int i = 0; i < DYN_LIGHTS_MAX; i++)
  {
    const OmniLight *l = i < n ? list[i] : nullptr;
    if (d.posVar[i] >= 0)
      set_global_shader_color4(d.posVar[i], l ? l->pos.x : 0, l ? l->pos.y : 0, l ? l->pos.z : 0, 0);
    if (d.colVar[i] >= 0)
      set_global_shader_color4(d.colVar[i], l ? l->color.r : 0, l ? l->color.g : 0, l ? l->color.b : 0, 0);
  }
}

// Builds the frustum from the driver's current combined matrix, so this frame's view and
// projection must already be set.
void dyn_lights_set_shader_vars(const Point3 &camera)
{
  TMatrix4 vp;
  get_combined_tm(vp);
  dyn_lights_set_shader_vars(camera, Frustum(vp));
}

// Runs only while supported and enabled, and exports every held slot whether or not it passed the
// last view test.
void dyn_lights_export()
{
  const DynLights &d = dyn_lights;
  if (!d.supported || !d.enabled)
    return;
  for (int i = 0; i < DYN_LIGHTS_MAX; i++)
    if (d.keys[i])
    {
      const OmniLight &l = d.lights[i];
      add_level_light(l.pos, Point3(l.color.r, l.color.g, l.color.b), l.priority == 3 ? 1 : 0);
    }
}
