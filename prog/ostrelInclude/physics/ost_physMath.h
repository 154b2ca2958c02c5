#pragma once
#include <math/ost_mathBase.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

// Single-precision vector and matrix helpers of the physics module. Everything stays in
// 32-bit floats; the common geometric tolerance is PHYS_EPS.

constexpr float PHYS_EPS = 1e-6f;

// 3x3 matrix stored row by row; a row vector v maps to v·M.
struct PhysMat3
{
  float m[3][3];
};

namespace physvec
{
inline Point3 operator+(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Point3 operator-(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Point3 operator-(const Point3 &a) { return Point3(-a.x, -a.y, -a.z); }
inline Point3 operator*(const Point3 &a, float s) { return Point3(a.x * s, a.y * s, a.z * s); }
inline Point3 operator/(const Point3 &a, float s) { return Point3(a.x / s, a.y / s, a.z / s); }
inline Point3 &operator+=(Point3 &a, const Point3 &b) { return a = a + b; }
inline Point3 &operator-=(Point3 &a, const Point3 &b) { return a = a - b; }
inline float dot(const Point3 &a, const Point3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Point3 cross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float lengthSq(const Point3 &a) { return dot(a, a); }
inline float length(const Point3 &a) { return sqrtf(dot(a, a)); }
} // namespace physvec


// Scaled to unit length unless shorter than PHYS_EPS (then returned as is).
inline Point3 phys_normalize(const Point3 &v)
{
  float len = physvec::length(v);
  if (len < PHYS_EPS)
    return v;
  return physvec::operator*(v, 1.f / len);
}
// Every coordinate within PHYS_EPS (all three compared: no branches to mispredict).
inline bool phys_points_equal(const Point3 &a, const Point3 &b)
{
  return (fabsf(a.x - b.x) < PHYS_EPS) & (fabsf(a.y - b.y) < PHYS_EPS) & (fabsf(a.z - b.z) < PHYS_EPS);
}
Point3 phys_transform_point(const Point3 &p, const TMatrix4 &m);
Point3 phys_transform_dir(const Point3 &v, const TMatrix4 &m);
Point3 phys_row(const TMatrix4 &m, int r);
void phys_tm_mul(TMatrix4 &out, const TMatrix4 &a, const TMatrix4 &b); // a then b

void phys_mat3_zero(PhysMat3 &m);
void phys_mat3_identity(PhysMat3 &m);
void phys_mat3_mul(PhysMat3 &out, const PhysMat3 &a, const PhysMat3 &b);
void phys_mat3_transpose(PhysMat3 &out, const PhysMat3 &a);
// Cofactor inverse; a determinant below PHYS_EPS gives the identity.
void phys_mat3_inverse(PhysMat3 &out, const PhysMat3 &a);
// v·M; inline, the solver's inner loops use it for every impulse.
inline Point3 phys_mat3_apply(const Point3 &v, const PhysMat3 &m)
{
  return Point3(v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
    v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]);
}
// Identity within PHYS_EPS per element.
bool phys_tm_is_identity(const TMatrix4 &m);
// The upper 3x3 of a transform, and the transform with its translation cleared.
void phys_tm_rotation3(PhysMat3 &out, const TMatrix4 &m);
void phys_tm_rotation(TMatrix4 &out, const TMatrix4 &m);
// x = normalise(row 0), z = normalise(x × row 1), y = normalise(z × x).
void phys_orthonormalize(PhysMat3 &m);
