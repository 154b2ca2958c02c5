/*
 * Geometric queries: the point of a triangle closest to a given point, a sphere-triangle overlap
 * test built on it, and the point where three planes meet.
 */
#include <math/ost_intersect.h>
#include "vecOps.h"
#include <math.h>

using namespace vec;

Point3 closest_point_on_triangle(const Point3 &p, const Point3 &a, const Point3 &b, const Point3 &c)
{
  Point3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  float d1 = dot(ab, ap), d2 = dot(ac, ap);
  // Each early return handles one region: the vertices a, b and c, then the edges ab, ac and bc
  // through a projected parameter; only a point over the interior reaches the barycentric weights
  // at the end.
  if (d1 <= 0.f && d2 <= 0.f)
    return a;

  Point3 bp = sub(p, b);
  float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.f && d4 <= d3)
    return b;

  float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.f && d1 >= 0.f && d3 <= 0.f)
    return add(a, mul(ab, d1 / (d1 - d3)));

  Point3 cp = sub(p, c);
  float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.f && d5 <= d6)
    return c;

  float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.f && d2 >= 0.f && d6 <= 0.f)
    return add(a, mul(ac, d2 / (d2 - d6)));

  float va = d3 * d6 - d5 * d4;
  if (va <= 0.f && (d4 - d3) >= 0.f && (d5 - d6) >= 0.f)
    return add(b, mul(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));

  float den = va + vb + vc;
  if (!(den > 0.f))
    return a; // degenerate triangle
  float v = vb / den, w = vc / den;
  return add(a, add(mul(ab, v), mul(ac, w)));
}

bool sphere_hits_triangle(const Point3 &a, const Point3 &b, const Point3 &c, const BSphere3 &sphere)
{
  Point3 d = sub(closest_point_on_triangle(sphere.c, a, b, c), sphere.c);
  // The squared distance is compared strictly against the squared radius, so a sphere that only
  // touches the triangle is not a hit.
  return sphere.r2 > dot(d, d);
}

bool intersect_three_planes(const Point4 &a, const Point4 &b, const Point4 &c, Point3 &out)
{
  Point3 na = normal(a), nb = normal(b), nc = normal(c);
  Point3 bc = cross(nb, nc);
  float det = dot(na, bc);
  // Planes have the form n·x + w = 0; a zero, subnormal, infinite or NaN determinant means there
  // is no single meeting point.
  if (fpclassify(det) != FP_NORMAL)
    return false;
  Point3 sum = add(add(mul(bc, a.w), mul(cross(nc, na), b.w)), mul(cross(na, nb), c.w));
  out = Point3(-sum.x / det, -sum.y / det, -sum.z / det);
  return true;
}
