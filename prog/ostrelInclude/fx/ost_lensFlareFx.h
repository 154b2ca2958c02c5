#pragma once
#include <fx/ost_animPlanes.h>

struct IDirect3DQuery9;
class VertexBufferObj;

// LensFlareFx: a screen-space lens flare, a chain of textured quads (elements) on the line from the
// screen centre through the projected light, animated by curves over the flare's life and faded
// by the view angle, the distance and how much of the light a hardware occlusion query sees.
// Passes 2 and 3 test and draw; the environment flares test in pass 4 and draw in pass 5.

struct LensFlareParams
{
  AnimColor color;
  AnimScalar size, scaleX, scaleY, spin, position;
  AnimTc tc;
  float startSpin = 0, startSpinVar = 0; // turns
  bool randomSpinDir = false;

  bool load(const char *&p, int &left);
};

enum
{
  LENS_FLARE_ELEMENT_BLOB_SIZE = 416,
  LENS_FLARE_OCCLUSION_POINTS = 50,
};

struct LensFlareFxParams
{
  // Elements above this count are refused as malformed data.
  static constexpr int MAX_ELEMENTS = 65536;

  AnimLife life;
  float occlusionSize = 0;
  AnimScalar size;
  AnimNormScalar alpha;
  AnimScalar rotation; // turns
  float fadeAngle = 0; // degrees
  AnimCurve fadeCurve;
  float fadeNear = 0, fadeFar = 0;
  int seed = 0;
  StdFxShaderParams shaderParams;
  Tab<LensFlareParams> elements{container_allocator};

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

// Per element: start spin, spin direction and the phase selectors r2..r10 (r2 size, r3 alpha, r4
// brightness, r5 colour, r6 unused, r7 spin, r8 scale x, r9 scale y, r10 position).
struct LensFlareInstance
{
  float startSpin = 0, spinDir = 1;
  float r[9] = {};
};

// The 50 points of the occlusion disc (radius 1, z = 0): 5 rings of 10 jittered points from a
// generator started at 1234567.
void lens_flare_disc_points(Point3 out[LENS_FLARE_OCCLUSION_POINTS]);
// The shared vertex buffer of the disc, null until a flare is made while a device exists.
VertexBufferObj *lens_flare_shared_vb();

class LensFlareFxEffect final : public EffectObject
{
public:
  LensFlareFxParams par;
  float cosFade = 1;
  EmitterObject *emitter = nullptr; // counted reference
  TMatrix tm;
  float tmScale = 1;
  float colorMult[3] = {1, 1, 1};
  int pendingFrames = 0;
  IDirect3DQuery9 *query = nullptr;
  float visibility = 0;
  float time = 0, duration = -2; // -2 not started, -1 finished, > 0 running
  float phase = 0;
  Point3 instPos = Point3(0, 0, 0);
  Tab<LensFlareInstance> inst{container_allocator};
  Tab<FxParticle> quads{container_allocator};

  LensFlareFxEffect();
  LensFlareFxEffect(const LensFlareFxEffect &o);
  LensFlareFxEffect &operator=(const LensFlareFxEffect &) = delete;
  ~LensFlareFxEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;
  void releaseDeviceResources() override;

  void restart(float delay);
  // Passes 2, 3 and 4 up to the occlusion test: false when the flare is not seen (visibility 0).
  // Fills the world point, its clip position, distance and fade.
  struct Placement
  {
    Point3 world;
    float clip[4];
    float dist, fade;
  };
  bool place(const FxCameraFrame &cam, Placement &pl, bool cutoffs) const;
  // The element quads for a placement; the count of quads drawn (sort key above 0).
  int buildQuads(const FxCameraFrame &cam, const Placement &pl);
  // The packed colour of an element with the alpha multiplier m at life fraction f.
  uint32_t elementColor(const LensFlareParams &e, const LensFlareInstance &r, float f, float m) const;
  // The occlusion query round of one pass (a query issued when none is pending, then read).
  void occlusionStep(const FxCameraFrame &cam, const Point3 &world);

private:
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
};

EffectFactory *get_lens_flare_fx_factory();
