#pragma once
#include <fx/ost_flowPs.h>

// RainPs: drops on exact parabolas whose impact is traced once at birth, drawn as streaks cut at
// the impact height; each landing drop births a splash lying on the hit surface.

struct RainPsColor
{
  uint32_t baseColor = 0xFFFFFFFF;
  CubicCurve red, green, blue, alpha;
  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct RainPsSize
{
  float sizeScale = 0;
  CubicCurve sizeCurve;
  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct RainPsRain
{
  uint32_t rainColor = 0;
  RainPsSize streakLength, streakWidth;
  float gravity = 0;
  Point3 dropVelocity = Point3(0, 0, 0), dropVelocitySpread = Point3(0, 0, 0);
  float fallHeight = 0;
  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct RainPsSplash
{
  RainPsColor splashColor;
  RainPsSize splashSize;
  float splashOffset = 0, splashLife = 0, splashLifeSpread = 0;
  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct RainPsParams
{
  static constexpr int MAX_COUNT = 65536; // larger pools are refused as malformed data
  int frameColumns = 0, frameRows = 0;
  RainPsRain rain;
  RainPsSplash splash;
  int dropCount = 0, splashCount = 0, seed = 0;
  StdFxShaderParams shader;
  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct RainDrop
{
  Point3 position = Point3(0, 0, 0), velocity = Point3(0, 0, 0), halfAcceleration = Point3(0, 0, 0);
  float age = 0, life = -1; // life: the fall time; free while at or below 0
  Point3 hitNormal = Point3(0, 1, 0);
};

struct RainSplash
{
  Point3 position = Point3(0, 0, 0);
  float age = 0, life = -1;
  Point3 axisX = Point3(0, 0, 0), axisY = Point3(0, 0, 0);
};

class RainPsEffect final : public EffectObject
{
public:
  // Traced falls shorter than this keep the untraced velocity.
  static constexpr float MIN_FIT_TIME = 0.001f;

  RainPsParams par;
  EmitterObject *emitter = nullptr; // counted reference
  IEffectRayTracer *rayTracer = nullptr;
  TMatrix transform;
  float transformScale = 1;
  Tab<RainDrop> drops{container_allocator};
  Tab<RainSplash> splashes{container_allocator};
  Tab<FxParticle> quads{container_allocator};
  Tab<int> sortOrder{container_allocator};
  float spawnAccumulator = 0, spawnRate = 0, spawnRateScale = 1;

  RainPsEffect();
  RainPsEffect(const RainPsEffect &o);
  RainPsEffect &operator=(const RainPsEffect &) = delete;
  ~RainPsEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;

  // Seconds to fall distance x from the drop velocity under the gravity (0 when never).
  float fallTime(float x) const;
  // Into the first free slot; the second forms search from search_from and leave it at the slot.
  void birthDrop(const Point3 &pos);
  void birthDrop(const Point3 &pos, int &search_from);
  void birthSplash(const Point3 &p, const Point3 &n);
  void birthSplash(const Point3 &p, const Point3 &n, int &search_from);
  // Where the drop lands, in world space.
  Point3 impactPoint(const RainDrop &d) const;
  // The draw records as render makes them (m2: the combined matrix's third column).
  void buildQuads(const Point3 &cam_pos, const float m2[4]);

private:
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
};

EffectFactory *get_rain_ps_factory();
