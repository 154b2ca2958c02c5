// Camera filters of the game scene.
#include <gameWorld/ost_cameraFilters.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

void SceneCameraFilter::removeAndDestroy()
{
  // Matching slots are nulled rather than erased, so the other filters keep their positions in the
  // scene's list. The object then deletes itself, so callers must return without touching it
  // again.
  if (scene)
    for (CameraFilter *&slot : scene->cameraFilters)
      if (slot == this)
        slot = nullptr;
  delete this;
}

// A duration of 0.001 or less makes the filter permanent. keepFactor and prevWeight always sum to
// 1.
CameraSmoothFilter::CameraSmoothFilter(GameScene *s, bool blend_pos, bool blend_dir, bool blend_fov, float weight,
  float duration) :
  SceneCameraFilter(s),
  timed(duration > 0.001f),
  blendPos(blend_pos),
  blendDir(blend_dir),
  blendFov(blend_fov),
  keepFactor(1.f - weight),
  prevWeight(weight),
  timeLeft(duration)
{
  prevTm.identity();
}

void CameraSmoothFilter::update(float dt)
{
  if (!timed)
    return;
  timeLeft -= dt;
  if (timeLeft <= 0.f)
    removeAndDestroy();
}

void CameraSmoothFilter::apply(TMatrix &tm, float &fov)
{
  // The first frame only records the camera and leaves it unchanged.
  if (pendingFirst)
  {
    prevTm = tm;
    prevFov = fov;
    pendingFirst = false;
    return;
  }
  // Each blended value is w times previous plus (1 − w) times current. For example, weight 0.8
  // with previous fov 60 and new fov 70 gives 62. The output becomes the next previous, so this
  // acts as an exponential smoother.
  float w = prevWeight, k = keepFactor;
  if (blendFov)
    fov = w * prevFov + k * fov;
  if (blendPos)
    set_axis(tm, 3, add(mul(axis(prevTm, 3), w), mul(axis(tm, 3), k)));
  if (blendDir)
    for (int r = 0; r < 3; r++)
    {
      Point3 v = add(mul(axis(prevTm, r), w), mul(axis(tm, r), k));
      float l = length(v);
      // Blended axes are renormalised; an axis whose blend cancels to zero length becomes zero.
      set_axis(tm, r, l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0));
    }
  prevTm = tm;
  prevFov = fov;
}

CameraShakePosFilter::CameraShakePosFilter(GameScene *s, const Point3 &dir, float amp, float damp, float freq,
  float threshold) :
  SceneCameraFilter(s),
  shakeDir(dir),
  amplitude(amp),
  endThreshold(threshold),
  frequency(freq),
  damping(damp),
  shakeOffset(mul(dir, amp))
{}

void CameraShakePosFilter::update(float dt)
{
  // The envelope decays as amplitude times e^(−damping·elapsed). With amplitude 1, damping 2 and
  // threshold 0.05, the filter removes itself once elapsed passes about 1.5.
  float e = amplitude * expf(-elapsed * damping);
  if (endThreshold > e)
  {
    removeAndDestroy();
    return;
  }
  float s = e * sinf(elapsed * frequency);
  shakeOffset = mul(shakeDir, s);
  elapsed += dt;
}

void CameraShakePosFilter::apply(TMatrix &tm, float &) { set_axis(tm, 3, add(axis(tm, 3), shakeOffset)); }

static const float SHAKE_DEG_TO_RAD = 0.017453292f;

// The angles are in degrees. They are converted to radians and used as the shake direction with
// amplitude 1, so each offset component is an angle.
CameraShakeDirFilter::CameraShakeDirFilter(GameScene *s, const Point3 &angles, float damp, float freq, float threshold) :
  CameraShakePosFilter(s, mul(angles, SHAKE_DEG_TO_RAD), 1.f, damp, freq, threshold)
{}

// v rotated about the unit axis of n by a (right-handed); a zero axis leaves v.
static Point3 rotate_about(const Point3 &n, float a, const Point3 &v)
{
  float l = length(n);
  if (!(l > 0.f))
    return v;
  Point3 u = mul(n, 1.f / l);
  float c = cosf(a), s = sinf(a);
  return add(add(mul(v, c), mul(cross(u, v), s)), mul(u, dot(u, v) * (1.f - c)));
}

void CameraShakeDirFilter::apply(TMatrix &tm, float &)
{
  // Offset x turns forward about up, y pitches it about the side axis, and z rolls up about the
  // new forward. The three axes are then rebuilt from crosses so they stay orthogonal.
  Point3 u = axis(tm, 1), f = axis(tm, 2);
  Point3 f1 = rotate_about(u, shakeOffset.x, f);
  Point3 s = cross(u, f1);
  Point3 f2 = rotate_about(s, -shakeOffset.y, f1);
  Point3 u2 = rotate_about(f2, -shakeOffset.z, cross(f2, s));
  set_axis(tm, 2, f2);
  set_axis(tm, 1, u2);
  set_axis(tm, 0, cross(u2, f2));
}

CameraShakeFovFilter::CameraShakeFovFilter(GameScene *s, float amp, float damp, float freq, float threshold) :
  SceneCameraFilter(s), amplitude(amp), endThreshold(threshold), frequency(freq), damping(damp), shakeOffset(amp)
{}

void CameraShakeFovFilter::update(float dt)
{
  float e = amplitude * expf(-elapsed * damping);
  if (endThreshold > e)
  {
    removeAndDestroy();
    return;
  }
  // The offset uses elapsed from before this step's dt is added, so the first update yields sin(0)
  // = 0.
  float t = elapsed;
  elapsed += dt;
  shakeOffset = e * sinf(t * frequency);
}

void CameraShakeFovFilter::apply(TMatrix &, float &fov) { fov += shakeOffset; }
