#pragma once
#include <math/ost_point3.h>

// 4 rows of 3 floats: three axes and the position (a point p maps to p·M).
struct TMatrix
{
  float m[4][3];

  void identity()
  {
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++)
        m[r][c] = (r == c) ? 1.f : 0.f;
  }
  Point3 getcol(int r) const { return Point3(m[r][0], m[r][1], m[r][2]); }
};

// 4x4 matrix, row-vector convention: rows 0-2 the axes, row 3 the position.
struct TMatrix4
{
  float m[4][4];

  void identity()
  {
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++)
        m[r][c] = (r == c) ? 1.f : 0.f;
  }
};

void matrix44_copy(TMatrix4 &dst, const TMatrix4 &src);
// a·b (a applied first); out may be a or b.
void matrix44_mul(const TMatrix4 &a, const TMatrix4 &b, TMatrix4 &out);
// The identity when the determinant is below 1e-6 (negative ones included).
void matrix44_inverse(const TMatrix4 &src, TMatrix4 &result);

// Sphere {x, y, z, r} against the clip volume of a combined 4x4 matrix with four column
// extents: 0 inside, 0xFFF crossing a plane, bits of 0x1FFF000 outside (0x20FFF behind the
// near plane, 0x10FFF beyond the far one, 0x1FFF left, 0x2FFF right, 0x8FFF below, 0x4FFF above).
int test_sphere_vs_frustum_planes(const TMatrix4 &m, const float extents[4], const float sphere[4]);
