#pragma once
#include <fx/ost_effectParams.h>
#include <math/ost_colorF.h>

// FlowPs: the general camera-facing particle system. A fixed pool is fed continuously (pool size
// over particle life per second) or filled in one burst; particles move with gravity and drag,
// spin, age along cubic colour and size curves, take frames of a texture atlas and are drawn in
// pass 2 through the effect renderer.

struct CubicCurve
{
  float c[4] = {0, 1, 0, 0};
  float value(float t) const { return ((c[3] * t + c[2]) * t + c[1]) * t + c[0]; }
};

struct FlowPsColor
{
  uint32_t baseColor = 0xFFFFFFFF;
  float brightness = 1, additiveAlphaScale = 1;
  CubicCurve red, green, blue, alpha;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct FlowPsSize
{
  float sizeScale = 1, stretch = 0;
  CubicCurve sizeCurve;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct FlowPsParams
{
  // Pools above this are refused as malformed data.
  static constexpr int MAX_PARTICLES = 65536;

  int frameColumns = 1, frameRows = 1;
  FlowPsColor color;
  FlowPsSize size;
  float life = 0, lifeSpread = 0, randomSpeed = 0, normalSpeed = 0;
  Point3 startVelocity = Point3(0, 0, 0);
  float gravity = 0, drag = 0, rotationRange = 0, spinSpeed = 0, spinDamping = 0, phaseSpread = 0, frameSpeed = 0;
  int particleCount = 0;
  int seed = 0;
  TextureId texture = BAD_TEXTUREID;
  int shaderMode = 0;
  bool sorted = false, useColorMult = false, burstMode = false;
  float spawnScale = 1;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct FlowParticle
{
  Point3 position = Point3(0, 0, 0), velocity = Point3(0, 0, 0);
  float life = 0; // seconds left; 0 marks a free slot
  float totalLife = 0, angle = 0, spin = 0, phase = 0;
};
static_assert(sizeof(FlowParticle) == 44, "pool slot");

class FlowPsEffect : public ParticleEffectBase
{
public:
  FlowPsParams par;
  EmitterObject *emitter = nullptr; // counted reference
  TMatrix transform;
  float transformScale = 1;
  Tab<FlowParticle> particles{container_allocator};
  Tab<FxParticle> quads{container_allocator};
  Tab<int> sortOrder{container_allocator};
  Color4 colorMult = Color4(1, 1, 1, 1);
  float spawnAccumulator = 0, spawnRate = 0, baseSpawnRate = 0, startPhase = 0;
  bool burstDone = false;

  FlowPsEffect();
  FlowPsEffect(const FlowPsEffect &o);
  FlowPsEffect &operator=(const FlowPsEffect &) = delete;
  ~FlowPsEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;
  void spawnParticles(EmitterObject *e, float amount) override { emitParticles(e, amount * par.spawnScale); }
  virtual void emitParticles(EmitterObject *e, float count);

  // The pool becomes n free slots; the spawn rates follow from n and the particle life.
  void setParticleCount(int n);
  // The draw records of the pool as render makes them, from the camera's right, up and position
  // and the combined matrix's third column (m2: rows 0..3 of column 2).
  void buildQuads(const Point3 &right, const Point3 &up, const Point3 &cam_pos, const float m2[4]);
  int liveCount() const;

private:
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
  void initParticle(FlowParticle &p, const Point3 &pos, const Point3 &normal, const Point3 &vel);
  bool takeEmitPoint(EmitterObject *e, Point3 &pos, Point3 &normal, Point3 &vel);
};

EffectFactory *get_flow_ps_factory();
