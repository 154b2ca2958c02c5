#pragma once
#include <fx/ost_effectParams.h>

// InsectsPs: a fixed swarm, each insect flying a chain of cubic segments between random targets
// (emitter points, or the unit cube without an emitter), drawn as camera-facing quads.

struct InsectsPsParams
{
  static constexpr int MAX_INSECTS = 65536; // more is refused as malformed data
  float speed = 0, speedSpread = 0, size = 0, sizeSpread = 0;
  int insectCount = 0;
  int seed = 0;
  uint32_t color = 0xFFFFFFFF;
  float additiveAlphaScale = 0;
  TextureId texture = BAD_TEXTUREID;
  int shaderMode = 0;
  bool sorted = false;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

// The current segment: position(t) = segmentStart + segmentVelocity·t + squareTerm·t² + cubeTerm·t³.
struct Insect
{
  Point3 cubeTerm = Point3(0, 0, 0), squareTerm = Point3(0, 0, 0), segmentVelocity = Point3(0, 0, 0),
         segmentStart = Point3(0, 0, 0);
  float segmentTime = 0, segmentDuration = 0, size = 0;

  Point3 position(float t) const;
  Point3 velocity(float t) const;
};

class InsectsPsEffect final : public EffectObject
{
public:
  // Segments never last less than this, so that their terms stay finite.
  static constexpr float MIN_SEGMENT = 0.001f;

  InsectsPsParams par;
  EmitterObject *emitter = nullptr; // counted reference
  TMatrix transform;
  float transformScale = 1;
  uint32_t drawColor = 0xFFFFFFFF;
  Tab<Insect> insects{container_allocator};
  Tab<FxParticle> quads{container_allocator};
  Tab<int> sortOrder{container_allocator};

  InsectsPsEffect();
  InsectsPsEffect(const InsectsPsEffect &o);
  InsectsPsEffect &operator=(const InsectsPsEffect &) = delete;
  ~InsectsPsEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;

  void setInsectCount(int n);
  void pickTarget(Point3 &pos, Point3 &vel);
  static void retarget(Insect &in, const Point3 &target, const Point3 &target_vel);
  // The draw records as render makes them (m2: the combined matrix's third column).
  void buildQuads(const Point3 &right, const Point3 &up, const float m2[4]);

private:
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
};

EffectFactory *get_insects_ps_factory();
