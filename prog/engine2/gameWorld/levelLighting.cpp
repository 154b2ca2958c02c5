// Level lighting: cached light-map samples and level point lights.
#include <gameWorld/ost_levelLighting.h>
#include <memory/ost_mem.h>
#include <scene/ost_lightMap2d.h>
#include <bit>
#include <math.h>

LightMap2D *levelLightMap = nullptr;
Tab<LevelLight> levelLights{container_allocator};

static SH9 default_sample() { return SH9{}; }

// A valid cache answers without sampling when pos is strictly inside the reuse radius, compared
// squared. The cache is refreshed only by samples the light map covers.
bool get_light_sample_cached(LevelLightCache *cache, const Point3 &pos, SH9 &out)
{
  if (cache && cache->valid)
  {
    Point3 d(pos.x - cache->pos.x, pos.y - cache->pos.y, pos.z - cache->pos.z);
    if (d.x * d.x + d.y * d.y + d.z * d.z < cache->reuseRadiusSq)
    {
      out = cache->sample;
      return true;
    }
  }
  bool covered = false;
  // With no light map, out becomes the default sample and the result is false.
  if (levelLightMap)
    covered = levelLightMap->sample(pos, out);
  else
    out = default_sample();
  if (cache && covered)
  {
    cache->pos = pos;
    cache->sample = out;
    cache->valid = true;
  }
  return covered;
}

int add_level_light(const Point3 &pos, const Point3 &color, int32_t kind)
{
  return levelLights.push_back(LevelLight{pos, color, kind}, 32);
}

// Deletes the old map unless the same one is set again. The module owns the map it holds.
void set_level_light_map(LightMap2D *map)
{
  if (levelLightMap != map)
    delete levelLightMap;
  levelLightMap = map;
}

void release_level_lighting()
{
  levelLights.clearAndShrink();
  set_level_light_map(nullptr);
}

// Adds a light of colour c from direction d into nine SH coefficients, each channel scaled by
// factor and the order-2 basis value for d. d is expected to be unit length.
void sh_add_directional_light(const Point3 &d, SH9 &sh, const Point3 &c, float factor)
{
  const float basis[9] = {0.2820948f, 0.4886025f * d.y, 0.4886025f * d.z, 0.4886025f * d.x, 1.0925484f * d.x * d.y,
    1.0925484f * d.y * d.z, 0.3153916f * (3 * d.z * d.z - 1), 1.0925484f * d.x * d.z,
    0.5462742f * (d.x * d.x - d.y * d.y)};
  for (int i = 0; i < 9; i++)
  {
    float k = basis[i] * factor;
    sh.coef[i].x += c.x * k;
    sh.coef[i].y += c.y * k;
    sh.coef[i].z += c.z * k;
  }
}

// Inverse square root: a bit-level estimate refined by two Newton steps. It is used only when q is
// positive.
float fast_rsqrt(float q)
{
  float y = std::bit_cast<float>(uint32_t(0x5f3759df) - (std::bit_cast<uint32_t>(q) >> 1));
  y = y * (1.5f - 0.5f * q * y * y);
  y = y * (1.5f - 0.5f * q * y * y);
  return y;
}

// Strength falls off as 1/dist, with dist clamped to 0.9. A light whose kind shares a bit with
// mask uses 1.5, e.g. dist 3 gives 0.5, and others use 7, giving about 2.33. A light at p adds
// with zero direction.
void addLevelLightToSH(const Point3 &p, SH9 &sh, const LevelLight &light, uint8_t mask)
{
  Point3 v(light.pos.x - p.x, light.pos.y - p.y, light.pos.z - p.z);
  float q = v.x * v.x + v.y * v.y + v.z * v.z;
  float dist = sqrtf(q);
  bool matched = (mask & uint8_t(light.kind)) != 0;
  float k = (matched ? 1.5f : 7.f) / fmaxf(dist, 0.9f);
  Point3 L(light.color.x * k, light.color.y * k, light.color.z * k);
  Point3 dir(0, 0, 0);
  if (q > 0)
  {
    float r = fast_rsqrt(q);
    dir = Point3(v.x * r, v.y * r, v.z * r);
  }
  sh_add_directional_light(dir, sh, L, 0.96f);
  // Matched lights also add 0.3 of their colour to the constant term.
  if (matched)
  {
    sh.coef[0].x += light.color.x * 0.3f;
    sh.coef[0].y += light.color.y * 0.3f;
    sh.coef[0].z += light.color.z * 0.3f;
  }
}

void addLevelLightsToSH(const Point3 &p, SH9 &sh, uint8_t mask)
{
  for (const LevelLight &l : levelLights)
    addLevelLightToSH(p, sh, l, mask);
}

// Samples the light map without a cache. Per channel, it weights the band-0 coefficient and the
// length of the three band-1 coefficients, stored at indices 3, 6 and 9 plus the channel.
Point3 lightMapMaxColor(const Point3 &p)
{
  SH9 s;
  get_light_sample_cached(nullptr, p, s);
  auto ch = [&](int c) {
    const float *f = s.data();
    float s0 = f[c], s1 = f[3 + c], s2 = f[6 + c], s3 = f[9 + c];
    return 0.88622755f * s0 + 1.0233277f * sqrtf(s1 * s1 + s2 * s2 + s3 * s3);
  };
  return Point3(ch(0), ch(1), ch(2));
}
