#pragma once
#include <fx/ost_effectParams.h>
#include <math.h>

// AnimPlanesFx and AnimPlanes2Fx: textured planes whose size, scale, colour, rotation and offset
// follow cubic curves over each plane's life; each plane description drives one plane placed at
// an emitter point, with a randomised life and an optional repeat. AnimPlanes2Fx plays a grid of
// texture frames over the life. Drawn in pass 2 through the effect renderer. The curve records
// are shared with LensFlareFx.

// How a curve's time is made from the life fraction: t = timeScale·time − (phaseMin + (phaseMax −
// phaseMin)·phase), then wrapped by the mode.
struct AnimCurveTime
{
  enum
  {
    REPEAT = 0,
    CLAMP = 1,
    ACCUMULATE = 2,
  };
  float timeScale = 1, phaseMin = 0, phaseMax = 0;
  int wrapMode = -1; // other values: no wrapping
};

// c0 + c1·t + c2·t² + c3·t³; new curves are P(t) = t.
struct AnimCurve
{
  float c[4] = {0, 1, 0, 0};
  float at(float t) const { return ((c[3] * t + c[2]) * t + c[1]) * t + c[0]; }
};

// The curve at time with the phase selector (0..1): repeat wraps t into one period (the nearest
// integer to t − 0.5, ties to even, taken off), clamp holds P(0) below 0 and P(1) above 1,
// accumulate adds (P(1) − P(0)) per whole period.
inline float evaluate_anim_curve(const AnimCurve &curve, const AnimCurveTime &ct, float time, float phase)
{
  float t = ct.timeScale * time - (ct.phaseMin + (ct.phaseMax - ct.phaseMin) * phase);
  switch (ct.wrapMode)
  {
    case AnimCurveTime::REPEAT: return curve.at(t - rintf(t - 0.5f));
    case AnimCurveTime::CLAMP:
      if (t <= 0)
        return curve.c[0];
      if (t >= 1)
        return curve.c[0] + curve.c[1] + curve.c[2] + curve.c[3];
      return curve.at(t);
    case AnimCurveTime::ACCUMULATE:
    {
      float n = rintf(t - 0.5f);
      return (curve.at(1) - curve.at(0)) * n + curve.at(t - n);
    }
    default: return curve.at(t);
  }
}

struct AnimNormScalar
{
  AnimCurve curve;
  AnimCurveTime time;
  float eval(float t, float phase) const { return evaluate_anim_curve(curve, time, t, phase); }
};

struct AnimScalar
{
  float scale = 1;
  AnimCurve curve;
  AnimCurveTime time;
  float eval(float t, float phase) const { return scale * evaluate_anim_curve(curve, time, t, phase); }
};

struct AnimRgb
{
  AnimCurve r, g, b;
  AnimCurveTime time;
};

struct AnimColor
{
  uint32_t baseColor = 0xFFFFFFFF;
  float additiveAlpha = 1; // not in the lens-flare record
  AnimNormScalar alpha, brightness;
  AnimRgb rgb;
};

struct AnimTc
{
  float u = 0, v = 0, uSize = 1024, vSize = 1024; // in 1/1024 of the texture
};

struct AnimLife
{
  float life = 1, lifeVar = 0, delay = 0, delayVar = 0;
  bool repeat = false;
  float repeatDelay = 0, repeatDelayVar = 0;
};

// The loader names of one family of records, as the version report gives them.
struct AnimRecordNames
{
  const char *curveTime, *normScalar, *scalar, *rgb, *color, *tc, *life;
};
extern const AnimRecordNames anim_plane_names, anim_plane2_names, lens_flare_names;

// Record loaders of the shared layout: versions 1 (curve time, scalars, rgb, tc), 2 (life) and the
// colour's (2 with the additive alpha, 1 without, as lens flares keep it).
namespace animrec
{
bool load(const char *&p, int &left, AnimCurveTime &v, const AnimRecordNames &n);
bool load(const char *&p, int &left, AnimNormScalar &v, const AnimRecordNames &n);
bool load(const char *&p, int &left, AnimScalar &v, const AnimRecordNames &n);
bool load(const char *&p, int &left, AnimRgb &v, const AnimRecordNames &n);
bool load(const char *&p, int &left, AnimColor &v, const AnimRecordNames &n, bool with_additive_alpha);
bool load(const char *&p, int &left, AnimTc &v, const AnimRecordNames &n);
bool load(const char *&p, int &left, AnimLife &v, const AnimRecordNames &n);
bool load_curve(const char *&p, int &left, AnimCurve &c);
} // namespace animrec

// One plane description (version 3; AnimPlanes2Fx appends the frame grid).
struct AnimPlaneParams
{
  AnimLife life;
  AnimColor color;
  AnimScalar size, scaleX, scaleY, rot1, rot2, spin, offsetX, offsetY, offsetZ;
  AnimTc tc;
  bool placeAtEmitted = false, orientToNormal = false, attachToEmitter = false;
  float startSpin = 0, startSpinVar = 0;
  bool randomSpinDir = false;
  Point3 offset = Point3(0, 0, 0);
  int orientation = 0; // 0 camera-facing, 1 turning about its y axis, others lying in x-z
  float cameraShift = 0;
  int framesAcross = 1, framesDown = 1; // AnimPlanes2Fx only
  float frameCycles = 1;

  // with_frames: the AnimPlanes2Fx layout.
  bool load(const char *&p, int &left, bool with_frames, const AnimRecordNames &n, const char *name);
};

// The blob sizes of one description.
enum
{
  ANIM_PLANE_BLOB_SIZE = 660,
  ANIM_PLANE2_BLOB_SIZE = 672,
};

struct AnimPlaneInstance
{
  float age = 0;
  float life = -2; // -2 pending first spawn, -1 finished for ever, > 0 alive
  TMatrix tm;
  float startSpin = 0, spinSign = 1;
  float r[9] = {}; // phase selectors: size, alpha, brightness, colour, rotation, spin, scale x, scale y, offset
  AnimPlaneInstance() { tm.identity(); }
};

// The camera a frame of effects is drawn from: its axes and position, the combined
// world-view-projection matrix and the projection.
struct FxCameraFrame
{
  Point3 pos, right, up, forward;
  TMatrix4 combined, proj;
};
// The current view, combined matrix and projection of the driver.
void fx_current_camera_frame(FxCameraFrame &cam);

// The ids that AnimPlanesFx and LensFlareFx take alike: HUID_EMITTER (a counted reference),
// HUID_EMITTER_TM (to the emitter), HUID_COLOR_MULT (3 floats), HUID_SEED (set only) and HUID_TM
// (with its first axis' length as the scale); others are ignored or answer null.
void fx_placed_set_param(uint32_t id, void *value, EmitterObject *&emitter, TMatrix &tm, float &tm_scale,
  float color_mult[3], int &seed);
void *fx_placed_get_param(uint32_t id, void *value, EmitterObject *emitter, const TMatrix &tm, const float color_mult[3]);

class AnimPlanesFxEffect : public EffectObject
{
public:
  // Descriptions above this count are refused as malformed data.
  static constexpr int MAX_PLANES = 65536;

  int seed = 0; // the random state
  StdFxShaderParams shader;
  Tab<AnimPlaneParams> planes{container_allocator};
  EmitterObject *emitter = nullptr; // counted reference
  TMatrix tm;
  float tmScale = 1;
  float colorMult[3] = {1, 1, 1};
  Tab<AnimPlaneInstance> instances{container_allocator};
  Tab<FxParticle> particles{container_allocator};
  Tab<int> sortOrder{container_allocator};

  AnimPlanesFxEffect();
  AnimPlanesFxEffect(const AnimPlanesFxEffect &o);
  AnimPlanesFxEffect &operator=(const AnimPlanesFxEffect &) = delete;
  ~AnimPlanesFxEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;

  // The records render draws, from the given camera.
  void buildParticles(const FxCameraFrame &cam);
  // The packed colour of a plane at life fraction t.
  uint32_t planeColor(const AnimPlaneParams &pp, const AnimPlaneInstance &in, float t) const;
  void spawn(AnimPlaneInstance &in, const AnimPlaneParams &pp, float start_offset);

protected:
  bool frameGrid = false; // AnimPlanes2Fx
  uint32_t &rng() { return *(uint32_t *)&seed; }
};

class AnimPlanes2FxEffect final : public AnimPlanesFxEffect
{
public:
  AnimPlanes2FxEffect() { frameGrid = true; }
  EffectObject *clone() override;
};

// The frame of an n-frame grid at life fraction t with the given cycles: the nearest integer to
// n·cycles·t − 0.5 (ties to even), wrapped into 0..n−1.
int64_t anim_plane_frame(int64_t frame_count, float cycles, float t);

EffectFactory *get_anim_planes_fx_factory();
EffectFactory *get_anim_planes2_fx_factory();
