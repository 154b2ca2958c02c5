// Track sampling: cubic segments for point3 and real keys, squad for rotations.
#include <anim/ost_animData.h>

namespace
{
// The key to take as it is (key >= 0), or the segment [lo, lo + 1 ... hi] with its parameter.
struct Segment
{
  int key, lo, hi;
  float s;
};

Segment find_segment(const AnimChan &ch, int t)
{
  const int32_t *times = ch.keyTimes;
  int n = ch.numKeys;
  if (n == 1 || t <= times[0])
    return {0, 0, 0, 0.f};
  if (t >= times[n - 1])
    return {n - 1, 0, 0, 0.f};
  // time[lo] <= t < time[hi] throughout; with strictly increasing times a key whose time
  // equals t ends up as lo, which gives the same key as stopping at it. No data-dependent
  // branches: the loop runs log2(n) times whatever t is.
  int lo = 0, hi = n - 1;
  while (hi - lo >= 2)
  {
    int mid = (lo + hi) / 2;
    bool below = times[mid] <= t;
    lo = below ? mid : lo;
    hi = below ? hi : mid;
  }
  if (times[lo] == t)
    return {lo, 0, 0, 0.f};
  return {-1, lo, hi, float(int64_t(t) - times[lo]) / float(int64_t(times[hi]) - times[lo])}; // any int32 times
}

Quat slerp(const Quat &from, const Quat &to, float t)
{
  Quat q;
  quat_slerp_fast(from, to, q, t);
  return q;
}
} // namespace

Point3 AnimChan::samplePoint3(int t) const
{
  if (numKeys <= 0)
    return Point3(0, 0, 0);
  const AnimKeyPoint3 *k = (const AnimKeyPoint3 *)keys;
  Segment seg = find_segment(*this, t);
  if (seg.key >= 0)
    return k[seg.key].p;
  const AnimKeyPoint3 &a = k[seg.lo];
  float s = seg.s;
  Point3 r;
  for (int c = 0; c < 3; c++)
    r[c] = ((a.k3[c] * s + a.k2[c]) * s + a.k1[c]) * s + a.p[c];
  return r;
}

float AnimChan::sampleReal(int t) const
{
  if (numKeys <= 0)
    return 0.f;
  const AnimKeyReal *k = (const AnimKeyReal *)keys;
  Segment seg = find_segment(*this, t);
  if (seg.key >= 0)
    return k[seg.key].p;
  const AnimKeyReal &a = k[seg.lo];
  return ((a.k3 * seg.s + a.k2) * seg.s + a.k1) * seg.s + a.p;
}

Quat AnimChan::sampleQuat(int t) const
{
  if (numKeys <= 0)
    return Quat{0, 0, 0, 1};
  const AnimKeyQuat *k = (const AnimKeyQuat *)keys;
  Segment seg = find_segment(*this, t);
  if (seg.key >= 0)
    return k[seg.key].p;
  float s = seg.s;
  Quat q1 = slerp(k[seg.lo].p, k[seg.hi].p, s);
  Quat q2 = slerp(k[seg.lo].a, k[seg.lo].b, s);
  return slerp(q1, q2, 2.f * s * (1.f - s));
}
