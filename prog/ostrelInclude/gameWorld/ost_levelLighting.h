#pragma once
// Level lighting of moving objects: the level's light map with a cached sample lookup, and the
// frame's list of level point lights added to spherical-harmonics records. Main thread only.
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <math/ost_sh.h>
#include <stdint.h>

class LightMap2D;

struct LevelLight
{
  Point3 pos;
  Point3 color;
  int32_t kind; // the low byte is a mask matched against the asker's
};

struct LevelLightCache
{
  bool valid = false;
  Point3 pos = Point3(0, 0, 0);
  float reuseRadiusSq = 0;
  SH9 sample{};
};

extern LightMap2D *levelLightMap;
// The frame's point lights; the game empties and refills it before the characters are lit.
extern Tab<LevelLight> levelLights;

// The sample at pos: the cached one while pos stays within the reuse radius, else the light map's
// (the default record without a map). The answer tells whether a map covered the point; only
// then is the cache refreshed.
bool get_light_sample_cached(LevelLightCache *cache, const Point3 &pos, SH9 &out);
int add_level_light(const Point3 &pos, const Point3 &color, int32_t kind);
// Frees the light list and the light map.
void release_level_lighting();
// Takes ownership of map (null drops the current one).
void set_level_light_map(LightMap2D *map);

// Directional light of the colour from dir (unit, or zero for a light without direction).
void sh_add_directional_light(const Point3 &dir, SH9 &sh, const Point3 &color, float factor);
void addLevelLightToSH(const Point3 &p, SH9 &sh, const LevelLight &light, uint8_t mask);
void addLevelLightsToSH(const Point3 &p, SH9 &sh, uint8_t mask);
// The brightest colour of the light-map sample at p.
Point3 lightMapMaxColor(const Point3 &p);
// 1/sqrt(q) by the bit-pattern guess and two Newton steps.
float fast_rsqrt(float q);
