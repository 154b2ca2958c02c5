#pragma once
#include <fx/ost_animPlanes.h>

// Blood2Ps and BloodPs: bursts of blood drops thrown from a spawn point on ballistic arcs, drawn as
// streaks along their velocity and ended by the game's ray tracer or a fall height; a drop that
// hits leaves a splash lying on the surface. Blood2Ps picks a splash frame from a floor or a wall
// set; BloodPs splashes only on floors and plays the frame grid over the splash life.

struct BloodPsSize
{
  float scale = 1;
  AnimCurve curve; // P(t) = t
};

struct BloodPsColor
{
  uint32_t baseColor = 0xFFFFFFFF;
  AnimCurve red, green, blue, alpha;
};

struct BloodPsRain
{
  uint32_t dropColor = 0xFFFFFFFF;
  BloodPsSize length, width;
  float gravity = 0; // positive pulls down world y
  float speed = 0, speedVar = 0;
  float spread = 0; // velocity jitter per axis
  float fallHeight = 0;
};

struct BloodPsSplash
{
  BloodPsColor color;
  BloodPsSize size;
  float offset = 0; // along the surface normal
  float life = 0, lifeVar = 0;
};

struct BloodPsParams
{
  static constexpr int MAX_COUNT = 65536; // larger pools are refused as malformed data
  int framesAcross = 1, framesDown = 1;
  int floorFrames = 1, wallFrames = 1; // Blood2Ps only
  float floorAngle = 0;                // degrees
  BloodPsRain drops;
  float splashLead = 0; // seconds before the impact that the splash appears
  BloodPsSplash splash;
  float dropsPerUnit = 0;
  int maxDrops = 0, maxSplashes = 0;
  int seed = 0; // the random state
  StdFxShaderParams shader;

  // blood2: the Blood2Ps layout (version 1); else BloodPs' (version 2).
  bool load(const char *&p, int &left, EffectLoadCB *cb, bool blood2);
};

// One flying drop.
struct BloodDrop
{
  Point3 start = Point3(0, 0, 0), velocity = Point3(0, 0, 0), halfAccel = Point3(0, 0, 0);
  float age = 0;
  float impactTime = -1; // free at or below 0
  float splashTime = 0;
  Point3 hitNormal = Point3(0, 0, 0); // zero when nothing was hit

  // Where the drop is at time a.
  Point3 at(float a) const;
};

struct BloodSplashInstance
{
  Point3 pos = Point3(0, 0, 0);
  float age = 0, life = -1; // free at or below 0
  Point3 axis1 = Point3(0, 0, 0), axis2 = Point3(0, 0, 0); // scaled by the splash size
  int64_t frame = 0; // Blood2Ps only
};

// The drops, splashes and drawing of both blood effects.
class BloodPsEffectBase : public EffectObject
{
public:
  BloodPsParams par;
  IEffectRayTracer *rayTracer = nullptr; // not owned
  Tab<BloodDrop> drops{container_allocator};
  Tab<BloodSplashInstance> splashes{container_allocator};
  Tab<FxParticle> particles{container_allocator}; // drops, then splashes
  Tab<int> sortOrder{container_allocator};
  float colorMult[3] = {1, 1, 1};
  Point3 spawnPos = Point3(0, 0, 0), spawnDir = Point3(1, 0, 0);
  float floorCos = 1;

  BloodPsEffectBase(const BloodPsEffectBase &o);
  BloodPsEffectBase &operator=(const BloodPsEffectBase &) = delete;
  ~BloodPsEffectBase() override;

  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;

  // One drop from the spawn position along the spawn direction into the first free slot; false
  // when no slot is free. The second form searches from search_from and leaves it at the slot.
  bool spawnDrop();
  bool spawnDrop(int &search_from);
  // floor(drops per unit × amount) drops, as many as there are free slots; at most one try per
  // slot of the pool.
  void spawn(float amount);
  void spawnSplash(const Point3 &p, const Point3 &n);
  void spawnSplash(const Point3 &p, const Point3 &n, int &search_from);
  // The records render draws, from the camera at cam_pos (m2: the combined matrix's third column).
  void buildParticles(const Point3 &cam_pos, const float m2[4]);

protected:
  explicit BloodPsEffectBase(bool blood2);
  bool blood2;
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
};

class Blood2PsEffect final : public BloodPsEffectBase
{
public:
  Blood2PsEffect() : BloodPsEffectBase(true) {}
  EffectObject *clone() override;
};

class BloodPsEffect final : public BloodPsEffectBase
{
public:
  BloodPsEffect() : BloodPsEffectBase(false) {}
  EffectObject *clone() override;
};

// Seconds until a drop thrown with vertical speed vy under gravity g has dropped h (0 when never).
float blood_fall_time(float g, float vy, float h);

EffectFactory *get_blood_ps_factory();
EffectFactory *get_blood2_ps_factory();
