#pragma once
#include <fx/ost_effectParams.h>

// EmitterFlowPs: a flow of invisible flying emitters, each driving its own instance of a
// sub-effect (normally a FlowPs2) whose particles live out after the emitter lands.

struct EmitterFlowPsParams
{
  static constexpr int MAX_EMITTERS = 4096; // larger pools are refused as malformed data

  EffectObject *subEffect = nullptr; // the resource's prototype; one resource reference held
  float life = 0, lifeSpread = 0, randomSpeed = 0, normalSpeed = 0;
  Point3 startVelocity = Point3(0, 0, 0);
  float gravity = 0, drag = 0, rotationRange = 0, spinSpeed = 0, spinDamping = 0, phaseSpread = 0;
  int emitterCount = 0;
  int seed = 0;
  float spawnScale = 1, noiseScale = 0, noiseSpeed = 0, turbulence = 0, unused = 0;
  bool burstMode = false;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct FlowEmitter
{
  Point3 position = Point3(0, 0, 0), velocity = Point3(0, 0, 0);
  TMatrix orientation; // only the three axes are used
  float life = -1, totalLife = 0, angle = 0, spin = 0, phase = 0;
  EmitterObject *elementEmitter = nullptr; // counted reference
  EffectObject *effect = nullptr;          // owned

  FlowEmitter() { orientation.identity(); }
};

class EmitterFlowPsEffect final : public ParticleEffectBase
{
public:
  static constexpr int NOISE_SLICES = 20;

  EmitterFlowPsParams par;
  TMatrix transform;
  float transformScale = 1;
  bool burstDone = false;
  int noiseSlice = 0;
  EmitterObject *emitter = nullptr;    // counted reference
  EffectObject *prototype = nullptr;   // owned clone of the sub-effect
  EmitterObject *subEmitter = nullptr; // the prototype's emitter, owned by it
  Tab<FlowEmitter> emitters{container_allocator};
  float spawnAccumulator = 0, spawnRate = 0, baseSpawnRate = 0, startPhase = 0;
  double noiseTime = 0;

  EmitterFlowPsEffect();
  EmitterFlowPsEffect(const EmitterFlowPsEffect &) = delete;
  EmitterFlowPsEffect &operator=(const EmitterFlowPsEffect &) = delete;
  ~EmitterFlowPsEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;
  void spawnParticles(EmitterObject *e, float amount) override { emitParticles(e, amount * par.spawnScale); }
  virtual void emitParticles(EmitterObject *e, float count);

  // Whether an element's sub-effect still has live particles.
  static bool effectAlive(EffectObject *fx);
  bool isFree(const FlowEmitter &el) const { return el.life <= 0 && !effectAlive(el.effect); }

private:
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
  void resizePool(int n);
  void attachInstances();
  void birth(FlowEmitter &el, const Point3 &pos, const Point3 &normal, const Point3 &vel);
  void takeEmitPoint(EmitterObject *e, Point3 &pos, Point3 &normal, Point3 &vel);
};

EffectFactory *get_emitter_flow_ps_factory();
