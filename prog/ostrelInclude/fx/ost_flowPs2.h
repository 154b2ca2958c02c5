#pragma once
#include <fx/ost_flowPs.h>

// FlowPs2: FlowPs with two-colour births, explicit alive flags and a live counter that bounds
// the pool walks, a box of the live particles, wind, Perlin turbulence on a fiftieth of the pool
// per update, a cloud mode with world-anchored quad frames, and a pool-resize parameter.

struct FlowPsColor2
{
  uint32_t baseColor = 0xFFFFFFFF, baseColor2 = 0xFFFFFFFF;
  float brightness = 1, additiveAlphaScale = 1;
  CubicCurve red, green, blue, alpha;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct FlowPsParams2
{
  static constexpr int MAX_PARTICLES = FlowPsParams::MAX_PARTICLES;

  int frameColumns = 1, frameRows = 1;
  FlowPsColor2 color;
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
  float noiseScale = 0, noiseSpeed = 0, turbulence = 0, windScale = 0;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct FlowParticle2
{
  Point3 position = Point3(0, 0, 0), velocity = Point3(0, 0, 0);
  float angle = 0, spin = 0, phase = 0;
  bool alive = false;
  float life = -1, totalLife = 0;
  Color4 color = Color4(0, 0, 0, 0);
  float colorMix = 0;
};

class FlowPs2Effect : public ParticleEffectBase
{
public:
  static constexpr int NOISE_SLICES = 50;

  FlowPsParams2 par;
  EmitterObject *emitter = nullptr; // counted reference
  TMatrix transform;
  float transformScale = 1;
  Tab<FlowParticle2> particles{container_allocator};
  Tab<FxParticle> quads{container_allocator};
  Tab<int> sortOrder{container_allocator};
  Color4 colorMult = Color4(1, 1, 1, 1);
  float spawnAccumulator = 0, spawnRate = 0, baseSpawnRate = 0, startPhase = 0;
  bool burstDone = false;
  int liveCount = 0; // born minus died since the pool was sized
  Point3 boundsMin = Point3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
  Point3 boundsMax = Point3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
  Point3 windLocal = Point3(0, 0, 0);
  bool cloudMode = false;
  float noiseTime = 0;
  int noiseSlice = 0;

  FlowPs2Effect();
  FlowPs2Effect(const FlowPs2Effect &o);
  FlowPs2Effect &operator=(const FlowPs2Effect &) = delete;
  ~FlowPs2Effect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;
  void spawnParticles(EmitterObject *e, float amount) override { emitParticles(e, amount * par.spawnScale); }
  virtual void emitParticles(EmitterObject *e, float count);

  void setParticleCount(int n);
  // The draw records as render makes them; answers the count of slots visited (the records the
  // renderer is given). forward: the camera's forward row (cloud mode).
  int buildQuads(const Point3 &right, const Point3 &up, const Point3 &forward, const Point3 &cam_pos,
    const float m2[4]);

private:
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
  void initParticle(FlowParticle2 &p, const Point3 &pos, const Point3 &normal, const Point3 &vel);
  void takeEmitPoint(EmitterObject *e, Point3 &pos, Point3 &normal, Point3 &vel);
  void applyTurbulence(float dt);
};

// The noise force direction at p and time T: three samples of two octaves each.
Point3 fx_turbulence_force(const Point3 &p, float T);

EffectFactory *get_flow_ps2_factory();
