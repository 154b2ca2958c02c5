#pragma once
#include <fx/ost_animPlanes.h>
#include <math/ost_colorF.h>

// LightningFx: electric arcs made on demand (spawnArcLine), each a bent, jittered strip between
// two points facing the camera, with a scrolling texture, fading out over a random life. No
// transform; setParam and getParam take nothing. Pass 2.

// Effects that draw arcs between points.
class ArcLineEffectBase : public EffectObject
{
public:
  bool isSubOf(uint32_t id) override { return id == ARC_LINE_EFFECT_CLASS_ID || id == EFFECT_CLASS_ID; }
  virtual void spawnArcLine(const Point3 &from, const Point3 &bend, const Point3 &to, float width_scale,
    const Color4 &color, int frame) = 0;
};

struct LightningFxParams
{
  // More points than this over all slots is refused as malformed data.
  static constexpr int64_t MAX_POINTS = 1 << 20;

  int maxArcs = 0, maxSegments = 1;
  float segmentLength = 1;
  int frames = 1;
  float width = 0, widthVar = 0, noise = 0, texLength = 1, texScroll = 0, additiveAlpha = 1, life = 1, lifeVar = 0;
  int seed = 0;
  StdFxShaderParams shaderParams;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct ArcPoint
{
  Point3 pos, tangent;
  float along; // texture coordinate along the arc
};

struct ArcSlot
{
  int first = 0; // its points: first .. first + maxSegments in the effect's point array
  int live = 0;  // 0: free
  float remaining = 1, fadeRate = 0;
  float color[4] = {1, 1, 1, 1};
  float across0 = 0, across1 = 1;
  float scroll = 0, halfWidth = 0;
};

class LightningFxEffect final : public ArcLineEffectBase
{
public:
  // Arcs longer than this are drawn in pieces of this many segments.
  static constexpr int SEGMENTS_PER_DRAW = 250;

  LightningFxParams par;
  Tab<ArcSlot> slots{container_allocator};
  int freeFrom = 0; // the arc searches resume here: slots below are taken until the next update
  Tab<ArcPoint> points{container_allocator};

  LightningFxEffect();
  LightningFxEffect(const LightningFxEffect &o);
  LightningFxEffect &operator=(const LightningFxEffect &) = delete;
  ~LightningFxEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t, void *) override {}
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float dt) override;
  void render(int pass) override;
  void spawnArcLine(const Point3 &from, const Point3 &bend, const Point3 &to, float width_scale, const Color4 &color,
    int frame) override;

  // The packed colour a slot is drawn in.
  uint32_t slotColor(const ArcSlot &s) const;
  // The strip of points first..first+count-1 of a slot seen from cam_pos: 2·count vertices.
  void buildStrip(const ArcSlot &s, int first, int count, const Point3 &cam_pos, FxVertex *out) const;

private:
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
};

EffectFactory *get_lightning_fx_factory();
