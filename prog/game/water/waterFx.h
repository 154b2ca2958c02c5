#pragma once
// The level's water surface (waves, caustics, refraction) and the rain around the camera. The
// level script switches them on (load_water_map, enable_rain_fx); until then every pass returns
// at once. The main scene renders the maps before the frame, the surface in the opaque pass and
// the rain in the transparent pass, and releases both when the level unloads. Script functions
// run where the level script runs; the passes on the main thread.
#include <3d/ost_texMgr.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>

class BaseTexture;
class EffectObject;
class PostFxRenderer;
class ShaderMaterial;
class ShaderMesh;
typedef struct SQVM *HSQUIRRELVM;

struct WaterFxState
{
  ShaderMaterial *surfaceMaterial = nullptr;
  ShaderMesh *surfaceMesh = nullptr;
  PostFxRenderer *waveFx = nullptr, *causticFx = nullptr;
  BaseTexture *waveMap = nullptr, *causticMap = nullptr, *refractMap = nullptr;
  TextureId waveMapId = BAD_TEXTUREID, causticMapId = BAD_TEXTUREID, refractMapId = BAD_TEXTUREID;
  TextureId wavesTexture = BAD_TEXTUREID, distanceTexture = BAD_TEXTUREID;
  float waterLevel = 0;
  EffectObject *rippleFx = nullptr;

  int originVar = -1, fxMapVar = -1, texVar = -1, texszVar = -1, texRangeVar = -1, paramsVar = -1;
  int distMapVar = -1, distMapTmVar = -1, refractTexVar = -1, causticTexVar = -1;
  int mistEnableVar = -1; // "mist_enable", a global

  // Rain.
  TextureId dropletsTexture = BAD_TEXTUREID;
  float rainPhase = 0;
};
extern WaterFxState water_fx;

// The script-visible floats.
extern float caustic_shift, caustic_depth, water_wave_tile, water_map_range;

// The environment's refraction switch (true at start): the level load sets it from `refractEnvi`
// of the game parameters' block water. No pass of this water reads it: the refraction map always
// draws through water_fx_scene_render.
extern bool water_refract_envi;

// What draws the scene for the refraction map (the main scene's reflection entry); null draws
// nothing.
extern void (*water_fx_scene_render)();

// Told where the passes begin (benchmarks time them): WATER_STAGE_* below. Null by default.
enum
{
  WATER_STAGE_WAVES,
  WATER_STAGE_CAUSTICS,
  WATER_STAGE_REFRACTION,
  WATER_STAGE_MAPS_DONE,
  WATER_STAGE_SURFACE,
  WATER_STAGE_SURFACE_DONE,
  WATER_STAGE_RAIN,
  WATER_STAGE_RAIN_DONE,
};
extern void (*water_fx_stage_hook)(int stage);

// Makes the surface, its passes and targets and binds the global textures. A water already
// loaded is released first; x1 = x0 or z1 = z0 (or extents that are not finite) changes nothing
// and answers false.
bool water_fx_init(const char *dist_map_name, float x0, float z0, float x1, float z1, float level);
// The ripple effect: a running copy of the named effect while the water is loaded (the previous
// copy is destroyed); nothing otherwise.
void water_fx_set_ripple(const char *name);
void water_fx_before_render();
void water_fx_render();
void water_fx_render_trans();
void water_fx_release();
// Rain on with the droplets texture resource of that name (phase 0); off.
void rain_fx_enable(const char *texture_name);
void rain_fx_release();
// The act's game time added to the rain phase, wrapped to [0, 1).
void rain_fx_act(float dt);

// The rain's quads for the camera's world matrix (rows right, up, forward, position) and the
// phase: 12 quads of 4 vertices, in drawing order.
struct RainVertex
{
  Point3 pos;
  uint32_t color;
  float u, v;
};
void rain_fx_build_quads(const TMatrix &camera, float phase, RainVertex out[48]);

// load_water_map, set_rain_ripple_fx, enable_rain_fx, close_rain_fx and the four floats in the
// root table of the script machine (SquirrelVM).
void bind_water_fx();
