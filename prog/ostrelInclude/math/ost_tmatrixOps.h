#pragma once
#include <math/ost_tmatrix.h>
#include <math.h>

// Inline vector and TMatrix arithmetic for the animation and physics code. Points are row
// vectors: p·M = p.x·axis0 + p.y·axis1 + p.z·axis2 (+ position for points).
namespace tmops
{
inline Point3 add(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Point3 sub(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Point3 mul(const Point3 &a, float k) { return Point3(a.x * k, a.y * k, a.z * k); }
inline float dot(const Point3 &a, const Point3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length_sq(const Point3 &a) { return dot(a, a); }
inline float length(const Point3 &a) { return sqrtf(dot(a, a)); }
inline Point3 cross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline Point3 axis(const TMatrix &m, int r) { return Point3(m.m[r][0], m.m[r][1], m.m[r][2]); }
inline void set_axis(TMatrix &m, int r, const Point3 &v)
{
  m.m[r][0] = v.x;
  m.m[r][1] = v.y;
  m.m[r][2] = v.z;
}

// v through the 3x3 part only.
inline Point3 rotate(const TMatrix &m, const Point3 &v)
{
  return Point3(v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
    v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]);
}
inline Point3 transform(const TMatrix &m, const Point3 &p) { return add(rotate(m, p), axis(m, 3)); }

// a·b: a applied first, then b; out must be neither a nor b.
inline void mul_tm_to(const TMatrix &__restrict a, const TMatrix &__restrict b, TMatrix &__restrict out)
{
  for (int k = 0; k < 4; k++)
    for (int c = 0; c < 3; c++)
      out.m[k][c] = a.m[k][0] * b.m[0][c] + a.m[k][1] * b.m[1][c] + a.m[k][2] * b.m[2][c] + (k == 3 ? b.m[3][c] : 0.f);
}

// a·b: a applied first, then b.
inline void mul_tm(const TMatrix &a, const TMatrix &b, TMatrix &out)
{
  TMatrix r;
  for (int k = 0; k < 3; k++)
    set_axis(r, k, rotate(b, axis(a, k)));
  set_axis(r, 3, transform(b, axis(a, 3)));
  out = r;
}

// Inverse of the 3x3 part through its cofactors; false (out untouched) when singular.
inline bool inverse33(const TMatrix &m, TMatrix &out)
{
  const float(*a)[3] = m.m;
  float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  float c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  float c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  float det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  if (det == 0.f || !isfinite(det))
    return false;
  float k = 1.f / det;
  TMatrix r;
  r.m[0][0] = c00 * k;
  r.m[1][0] = c01 * k;
  r.m[2][0] = c02 * k;
  r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
  r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
  r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
  r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
  r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
  r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
  r.m[3][0] = r.m[3][1] = r.m[3][2] = 0.f;
  out = r;
  return true;
}

// Full inverse: the 3x3 inverse and the position -pos·inverse. False when singular.
inline bool inverse_tm(const TMatrix &m, TMatrix &out)
{
  TMatrix r;
  if (!inverse33(m, r))
    return false;
  set_axis(r, 3, mul(rotate(r, axis(m, 3)), -1.f));
  out = r;
  return true;
}
} // namespace tmops
