#pragma once
#include <math/ost_point3.h>

// Nine RGB spherical-harmonics coefficients, basis functions in the order 1, y, z, x, xy,
// yz, z² term, xz, x² - y². A set whose last float is NaN is in the reduced form: bands
// 0 and 1, then two direction vectors (floats 12-14 and 15-17) and six floats carried along.
struct SH9
{
  Point3 coef[9];

  float *data() { return &coef[0].x; }
  const float *data() const { return &coef[0].x; }
  bool isReduced() const;
};

static_assert(sizeof(SH9) == 27 * sizeof(float), "SH9 is 27 floats");

// Irradiance for a unit normal (Ramamoorthi and Hanrahan's weights).
void sh_eval_irradiance(Point3 &out, const Point3 &normal, const SH9 &sh);
// Rotates the lighting by m (column-vector convention: band 1 as (x, y, z) becomes m·v).
// out may be src.
void sh_rotate(const float m[3][3], const SH9 &src, SH9 &out);
// Light from a cone towards dir (unit) whose half-angle has the cosine cos_half.
void sh_add_cone_light(const Point3 &dir, SH9 &sh, const Point3 &color, float cos_half);
// Spherical light at pos (relative to the receiver) with the squared radius radius2.
void sh_add_sphere_light(const Point3 &pos, const Point3 &color, float radius2, SH9 &sh);
