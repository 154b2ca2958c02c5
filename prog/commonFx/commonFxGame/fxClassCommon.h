#pragma once
#include <fx/ost_effectParams.h>
#include <math/ost_mathBase.h>
#include <math.h>

// Small vector and colour helpers of the effect classes, and their factory.
namespace fxvec
{
inline Point3 add(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Point3 sub(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Point3 mul(const Point3 &a, float k) { return Point3(a.x * k, a.y * k, a.z * k); }
inline float dot(const Point3 &a, const Point3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(const Point3 &a) { return sqrtf(dot(a, a)); }
inline Point3 cross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// Zero stays zero.
inline Point3 normalize(const Point3 &a)
{
  float l = length(a);
  return l > 0 ? mul(a, 1 / l) : Point3(0, 0, 0);
}
inline float clamp01(float c) { return c < 0 ? 0 : (c > 1 ? 1 : c); }
// A colour channel in 0..1 as a byte: 1 and above 255, else floor(c·256).
inline uint32_t to_byte(float c) { return c >= 1 ? 255u : uint32_t(floorf(c * 256)); }
// The same for any value: at or below 0 (and NaN) 0. Between 0 and 1 the truncation is the floor
// and needs no library call.
inline uint32_t any_to_byte(float c) { return c > 0 ? (c >= 1 ? 255u : uint32_t(c * 256)) : 0u; }
// The turbulence clock kept in (0, 1000] as repeated subtraction would, in one step: a huge speed
// would otherwise leave a value that subtracting 1000 no longer changes; infinity and NaN restart at 0.
template <class T>
inline T wrap_noise_time(T t)
{
  if (!(t > 1000))
    return t;
  if (!isfinite(t))
    return 0;
  T r = fmod(t, T(1000));
  return r > 0 ? r : T(1000);
}

// Rotations as quaternions (x, y, z, w); an all-zero quaternion stands for "no rotation found".
struct FxQuat
{
  float x = 0, y = 0, z = 0, w = 0;
};
// a ⊗ b: b applied first.
inline FxQuat quat_mul(const FxQuat &a, const FxQuat &b)
{
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
    a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Zero stays zero.
inline FxQuat quat_normalize(const FxQuat &q)
{
  float l = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return l > 0 ? FxQuat{q.x / l, q.y / l, q.z / l, q.w / l} : FxQuat{};
}
// The shortest turn taking a to b: (a × b, |a|·|b| + a·b) normalised (zero when that is zero).
inline FxQuat quat_arc(const Point3 &a, const Point3 &b)
{
  Point3 c = cross(a, b);
  return quat_normalize({c.x, c.y, c.z, length(a) * length(b) + dot(a, b)});
}
// A turn by 2a about the local axis (0 x, 1 y, 2 z): the axis component sin a, w cos a.
inline FxQuat quat_about(int axis, float a)
{
  FxQuat q;
  (&q.x)[axis] = sinf(a);
  q.w = cosf(a);
  return q;
}
// The images of the local x, y and z axes under q, as rotation-matrix rows; false (rows left
// alone) when q is all zero.
inline bool quat_rows(const FxQuat &q, Point3 rows[3])
{
  float x = q.x, y = q.y, z = q.z, w = q.w;
  if (x == 0 && y == 0 && z == 0 && w == 0)
    return false;
  rows[0] = Point3(2 * (x * x + w * w) - 1, 2 * (x * y + w * z), 2 * (x * z - w * y));
  rows[1] = Point3(2 * (x * y - w * z), 2 * (y * y + w * w) - 1, 2 * (y * z + w * x));
  rows[2] = Point3(2 * (x * z + w * y), 2 * (y * z - w * x), 2 * (z * z + w * w) - 1);
  return true;
}
// A colour packed from channels in 0..1 (a, r, g, b from the high byte).
inline uint32_t pack_color(float a, float r, float g, float b)
{
  return any_to_byte(a) << 24 | any_to_byte(r) << 16 | any_to_byte(g) << 8 | any_to_byte(b);
}
} // namespace fxvec

// The emitter ids of the particle systems' setParam: HUID_EMITTER (a counted reference),
// HUID_EMITTER_TM (to the emitter as HUID_TM) and HUID_VELOCITY (to the emitter). False for
// other ids.
inline bool fx_set_emitter_param(EmitterObject *&emitter, uint32_t id, void *value)
{
  switch (id)
  {
    case HUID_EMITTER: fx_emitter_assign(emitter, (EmitterObject *)value); return true;
    case HUID_EMITTER_TM:
      if (emitter)
        emitter->setParam(HUID_TM, value);
      return true;
    case HUID_VELOCITY:
      if (emitter)
        emitter->setParam(HUID_VELOCITY, value);
      return true;
    default: return false;
  }
}

// clone() of an effect with a random state: a copy whose state (par.seed, or seed) is one fresh
// draw of the global generator.
template <class T>
auto fx_clone_reseeded(const T &o) -> decltype(o.par.seed, (EffectObject *)nullptr)
{
  T *c = new T(o);
  c->par.seed = global_rnd();
  return c;
}
template <class T>
auto fx_clone_reseeded(const T &o) -> decltype(o.seed, (EffectObject *)nullptr)
{
  T *c = new T(o);
  c->seed = global_rnd();
  return c;
}

// The factory of an effect class with nothing shared between its objects.
template <class T>
class FxClassFactory final : public EffectFactory
{
public:
  explicit FxClassFactory(const char *class_name) : name(class_name) {}
  EffectObject *create() override { return new T; }
  void release() override {}
  const char *getName() override { return name; }
  bool isSubOf(uint32_t id) override { return id == EFFECT_CLASS_ID; }

private:
  const char *name;
};
