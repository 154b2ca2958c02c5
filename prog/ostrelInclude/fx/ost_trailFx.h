#pragma once
#include <fx/ost_effectParams.h>
#include <fx/ost_flowPs.h>
#include <fx/ost_ribbonTrail.h>
#include <math/ost_colorF.h>

// Ribbon trails drawn as camera-facing or owner-oriented strips of quads, newest sample first,
// in runs of at most FxInterface::QUADS_PER_BATCH quads.
//
// TrailFx: trails whose points the owner supplies (getNewTrailId, then addTrailPoint); points
// move with their velocity and age out; a slot is free again once its last point has gone.
// TrailFlowFx: a particle system whose invisible particles drop trail points that drift under
// drag and gravity. Both draw in pass 2.

// Where strips go: room for runs of quads (four vertices each), flushed between runs.
class TrailQuadSink
{
public:
  // Room for quads·4 vertices, or null (nothing more is written).
  virtual FxVertex *reserve(int quads) = 0;
  virtual void flush() = 0;

protected:
  ~TrailQuadSink() = default;
};

// The effect renderer's quad buffer as a sink.
class FxQuadBufferSink final : public TrailQuadSink
{
public:
  FxVertex *reserve(int quads) override;
  void flush() override;
};

// Writes strips of vertex pairs as quads: each pair after a strip's first closes a quad with the
// pair before it. total is the number of quads that will be written.
class TrailStripWriter
{
public:
  static constexpr int RUN_QUADS = 1000;

  TrailStripWriter(TrailQuadSink &sink, int total);
  void startStrip() { havePrev = false; }
  // minus and plus: the strip's two edges at one sample.
  void addPair(const FxVertex &minus, const FxVertex &plus);

private:
  TrailQuadSink &sink;
  int left = 0;
  FxVertex *run = nullptr;
  int runLeft = 0;
  FxVertex prev[2];
  bool havePrev = false;
};

// Starts the effect renderer's batch with a trail's shader kind (kinds 0 to 3; others keep the
// current shader) and its texture in slot 0; the caller writes its strips and ends the batch.
void trail_begin_batch(const StdFxShaderParams &sp);

// Quads a ribbon draws: one per sample after the first.
inline int ribbon_quads(const RibbonTrail &r) { return r.count >= 2 ? r.count - 1 : 0; }
// The span of a ribbon's samples (at least 2), trail_time when above it or not above 0.
float trail_tex_span(const RibbonTrail &r, float trail_time);
// The texture coordinate along a trail: the age over the span, capped at 1, times repeat, minus
// the scroll.
inline float trail_tex_along(float span, float age, float repeat, float scroll)
{
  float f = age / span;
  return repeat * (f < 1 ? f : 1.f) - scroll;
}

// Effects that draw owner-fed trails.
class TrailEffectBase : public EffectObject
{
public:
  bool isSubOf(uint32_t id) override { return id == TRAIL_EFFECT_CLASS_ID || id == EFFECT_CLASS_ID; }
  // A free trail slot for the colour and texture strip, or -1.
  virtual int getNewTrailId(const Color4 &color, int frame) = 0;
  virtual void addTrailPoint(int id, const Point3 &pos, const Point3 &vel, const Point3 &side) = 0;
};

struct TrailFxParams
{
  // More trail points than this over all slots is refused as malformed data.
  static constexpr int64_t MAX_POINTS = 1 << 20;

  int maxTrails = 0, segments = 2;
  float trailTime = 1;
  int frames = 1;
  float texRepeat = 1, texScroll = 0, additiveAlpha = 1;
  StdFxShaderParams shaderParams;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

// Ribbon samples: pos, vec1 the velocity, vec2 the half-width vector.
struct TrailSlot
{
  RibbonTrail trail;
  float color[3];
  float across0, across1;
  float scroll;
  uint8_t alpha;
  bool inUse;
};

class TrailFxEffect final : public TrailEffectBase
{
public:
  TrailFxParams par;
  Tab<TrailSlot> slots{container_allocator};
  int freeFrom = 0; // the trail searches resume here: slots below are taken until the next update

  TrailFxEffect() = default;
  TrailFxEffect(const TrailFxEffect &o);
  TrailFxEffect &operator=(const TrailFxEffect &) = delete;
  ~TrailFxEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t, void *) override {}
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float dt) override;
  void render(int pass) override;
  int getNewTrailId(const Color4 &color, int frame) override;
  void addTrailPoint(int id, const Point3 &pos, const Point3 &vel, const Point3 &side) override;

  // Quads render would draw.
  int quadCount() const;
  // The strips into a sink (render without the renderer's batch, shader and texture).
  void renderTo(TrailQuadSink &sink) const;

private:
  void clearSlots();
};

// TrailFlowFx records (versions 2, 1 and 3).
struct TrailFlowFxColor
{
  uint32_t color = 0xFFFFFFFF;
  float brightness = 1, additiveAlpha = 1;
  CubicCurve red, green, blue, alpha;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct TrailFlowFxSize
{
  float scale = 1;
  CubicCurve size;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct TrailFlowFxParams
{
  static constexpr int MAX_COUNT = 65536;
  static constexpr int64_t MAX_POINTS = 1 << 20;

  int count = 0, segments = 0;
  float trailTime = 0;
  int frames = 1;
  float texRepeat = 1, texScroll = 0;
  TrailFlowFxColor color;
  TrailFlowFxSize size;
  float life = 0, lifeVar = 0, velocityFactor = 0, directionFactor = 0, wanderRate = 0, normalFactor = 0;
  Point3 offset = Point3(0, 0, 0);
  float gravity = 0, drag = 0;
  int seed = 0;
  StdFxShaderParams shaderParams;
  bool burst = false;
  float spawnScale = 1;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

// Ribbon samples: pos, vec1 the velocity, vec2 the up vector.
struct TrailFlowParticle
{
  RibbonTrail trail;
  float color[3];
  float across0, across1;
  float scroll;
  uint8_t alpha;
  float u, v, w; // emitter coordinates
  float life, initialLife;
  Point3 wanderA, wanderB;
  float phase;
};

class TrailFlowFxEffect final : public ParticleEffectBase
{
public:
  TrailFlowFxParams par;
  EmitterObject *emitter = nullptr; // counted reference
  TMatrix transform;
  float transformScale = 1;
  Tab<TrailFlowParticle> particles{container_allocator};
  Color4 colorMult = Color4(1, 1, 1, 1);
  float accumulator = 0, spawnRate = 0, maxSpawnRate = 0;
  bool burstDone = false;

  TrailFlowFxEffect();
  TrailFlowFxEffect(const TrailFlowFxEffect &o);
  TrailFlowFxEffect &operator=(const TrailFlowFxEffect &) = delete;
  ~TrailFlowFxEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;
  void spawnParticles(EmitterObject *e, float amount) override { emitParticles(e, amount * par.spawnScale); }
  virtual void emitParticles(EmitterObject *e, float amount);

  // The slots: count records, each ribbon of segments over trailTime; rates from count and life.
  void rebuildSlots();
  int quadCount() const;
  // The strips seen from cam_pos into a sink.
  void renderTo(TrailQuadSink &sink, const Point3 &cam_pos) const;
  // The packed colour of a sample of age fraction t.
  uint32_t sampleColor(const TrailFlowParticle &p, float t) const;

private:
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
  void spawnAt(int i, float u, float v, float w, EmitterObject *src);
  void addTrailPoint(TrailFlowParticle &p, EmitterObject *src);
  void newWanderDirection(TrailFlowParticle &p);
  void freeParticles();
};

EffectFactory *get_trail_fx_factory();
EffectFactory *get_trail_flow_fx_factory();
