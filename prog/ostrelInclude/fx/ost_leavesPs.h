#pragma once
#include <fx/ost_animPlanes.h>

// LeavesPs: leaves born at emitter points at a steady rate swing down in zig-zag segments while
// rocking between two tilts, may land on the scene (the game's ray tracer) and lie there until
// their life ends; they fade in after birth and out before death. One quad per leaf, showing one
// cell of the texture's frame grid.

struct LeavesPsParams
{
  static constexpr int MAX_COUNT = 65536; // larger pools are refused as malformed data
  int framesAcross = 1, framesDown = 1;
  float size = 0, sizeVar = 0;
  float restOffset = 0; // height above the hit surface a landed leaf lies at
  float life = 0;
  float fadeIn = 0; // after loading: life − fade-in time
  float fadeOut = 0;
  float swingDist = 0, swingDistVar = 0, swingDrop = 0, swingDropVar = 0, swingTime = 0, swingTimeVar = 0;
  float swingSpread = 0;     // sideways deviation of each new segment
  float landingFraction = 0; // least part of the swing time a segment cut by a hit keeps
  int leafCount = 0;
  int seed = 0; // the random state
  AnimCurve swingCurve; // segment time (0..1) to progress
  TextureId texture = BAD_TEXTUREID;
  int shader = 0;
  bool sorted = false;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct LeafInstance
{
  Point3 segStart = Point3(0, 0, 0);
  Point3 segChange = Point3(0, 0, 0); // Δx, 2Δy, Δz
  float segQuad = 0;                  // −Δy
  float lifeLeft = -1;                // free at or below 0
  float segTime = 0, segDuration = 0;
  float size = 0;
  float q0[4] = {0, 0, 0, 0}, q1[4] = {0, 0, 0, 0}; // start and end orientation (x, y, z, w)
  uint16_t frame = 0;
  bool landed = false;

  // The segment's point at progress e.
  Point3 at(float e) const;
  // The segment's progress now: segment time over duration, 1 for a segment of no duration.
  float progress() const;
};

class LeavesPsEffect final : public EffectObject
{
public:
  LeavesPsParams par;
  EmitterObject *emitter = nullptr;      // counted reference
  IEffectRayTracer *rayTracer = nullptr; // not owned
  TMatrix tm;
  float tmScale = 1;
  float colorMult[3] = {1, 1, 1};
  Tab<LeafInstance> leaves{container_allocator};
  Tab<FxParticle> particles{container_allocator};
  Tab<int> sortOrder{container_allocator};
  float spawnAccumulator = 0, spawnRate = 0;

  LeavesPsEffect();
  LeavesPsEffect(const LeavesPsEffect &o);
  LeavesPsEffect &operator=(const LeavesPsEffect &) = delete;
  ~LeavesPsEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;

  // A leaf at the local point p; nothing when no slot is free.
  void spawnLeaf(const Point3 &p);
  // A segment from s along the plan direction d (distance a, drop b, duration c), cut at a hit;
  // answers whether the leaf landed.
  bool buildSegment(LeafInstance &leaf, const Point3 &s, const Point3 &d, float a, float b, float c);
  // The records render draws (m2: the combined matrix's third column).
  void buildParticles(const float m2[4]);

private:
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
  // Duration, drop and distance from three draws, then the segment; answers whether it landed.
  bool drawSegment(LeafInstance &leaf, const Point3 &s, const Point3 &d);
  // spawnLeaf in the first free slot at or after from, which moves past it: the spawns of one
  // update search on from the last (no slot frees up meanwhile), so a full pool costs one pass.
  void spawnLeafFrom(const Point3 &p, int &from);
};

EffectFactory *get_leaves_ps_factory();
