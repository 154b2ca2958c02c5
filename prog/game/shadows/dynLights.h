#pragma once
// Dynamic omni lights: up to four point lights added and moved by scripts; each frame the ones
// that can touch the view go to the shaders as omni_lights_count, omni_light_pos%d and
// omni_light_col%d. Main thread only.
#include <generic/ost_tab.h>
#include <math/ost_colorF.h>
#include <math/ost_point3.h>
#include <stdint.h>

class DataBlock;
class Frustum;

enum
{
  DYN_LIGHTS_MAX = 4,
};

struct OmniLight
{
  Point3 pos;
  Color3 color; // linear, may exceed 1
  uint8_t priority; // larger is more important
  uint8_t visible;  // passed the view test last frame (1 when just added)
};

struct DynLights
{
  OmniLight lights[DYN_LIGHTS_MAX];
  uint16_t keys[DYN_LIGHTS_MAX]; // 0: free slot
  int used = 0;
  uint16_t nextKey = 1;
  bool enabled = true;   // graphics/dynlight
  bool supported = false; // the device and the shader dump can show them
  Point3 lastCamera = Point3(0, 0, 0);
  int countVar = -1, posVar[DYN_LIGHTS_MAX], colVar[DYN_LIGHTS_MAX];
};
extern DynLights dyn_lights;

// Eight times the colour's luminance.
float dyn_light_reach(const Color3 &c);

// Resets the table; the lights stay off below pixel shader 2.0 or with a dump of the "ps20" class
// or lower (dump_model: shader model index, 5 "ps2b" and up qualify). graphics may be null.
void dyn_lights_init(uint32_t ps_models, int dump_model, const DataBlock *graphics);
// The same from the driver's capabilities, the loaded dump and the settings' graphics block.
void dyn_lights_init();
// Frees every slot (a level's unload and every restart request); what the device supports stays.
void dyn_lights_clear();
// The new light's key, or -1 when no slot can be had.
int dyn_lights_add(const Color3 &color, const Point3 &pos, int priority);
// Moves and recolours the light of that key; an unknown key changes nothing.
void dyn_lights_update(const Color3 &color, const Point3 &pos, int key);
// The slot holding that key, or -1.
int dyn_lights_slot(int key);
// Frees the slot of that key; false (nothing changed) for an unknown or stale key.
bool dyn_lights_remove(int key);
// The slot to replace for a light of priority p among the slots of visibility v, or -1.
int dyn_lights_pick_replace(int p, bool v);
// Per frame before the world is drawn: visibility against the frustum and the shader variables.
void dyn_lights_set_shader_vars(const Point3 &camera, const Frustum &view_frustum);
// The same with the frustum of the driver's current view and projection.
void dyn_lights_set_shader_vars(const Point3 &camera);

// Appends every used light to the level's light list (levelLights, which the characters'
// lighting reads), of kind 1 when its priority is 3 (the hero's own light), else 0; nothing while
// the lights are off.
void dyn_lights_export();
