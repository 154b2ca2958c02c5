#pragma once
#include <fx/ost_effectParams.h>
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
// The same for any value: at or below 0 (and NaN) 0.
inline uint32_t any_to_byte(float c) { return c > 0 ? to_byte(c) : 0u; }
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
} // namespace fxvec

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
