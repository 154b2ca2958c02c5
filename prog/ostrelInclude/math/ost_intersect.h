#pragma once
#include <math/ost_bsphere.h>
#include <math/ost_point3.h>
#include <math/ost_point4.h>
#include <math/ost_tmatrixOps.h>

// Closest point of the triangle a, b, c to p, by the regions of the triangle's parameter plane
// (three vertex, three edge regions and the face); a degenerate triangle answers a.
Point3 closest_point_on_triangle(const Point3 &p, const Point3 &a, const Point3 &b, const Point3 &c);

// True when the sphere's squared radius exceeds the squared distance from its centre to
// the triangle a, b, c.
bool sphere_hits_triangle(const Point3 &a, const Point3 &b, const Point3 &c, const BSphere3 &sphere);

// The point common to three planes (normal x, y, z and distance w; n·p + w = 0). False,
// leaving out alone, when the normals are dependent (a determinant that is zero, denormal,
// infinite or NaN).
bool intersect_three_planes(const Point4 &a, const Point4 &b, const Point4 &c, Point3 &out);

// Ray against the triangle v0, v0 + edge1, v0 + edge2 with back faces rejected (determinant below
// 1e-6): on a hit nearer than maxT (units of dir), maxT becomes the distance and u, v the
// barycentric coordinates of edge1 and edge2.
inline bool ray_intersect_triangle(const Point3 &edge1, const Point3 &edge2, const Point3 &v0, const Point3 &origin,
  const Point3 &dir, float &maxT, float &u, float &v)
{
  using namespace tmops;
  Point3 p = cross(dir, edge2);
  float det = dot(edge1, p);
  if (det < 0.000001f)
    return false;
  Point3 s = sub(origin, v0);
  float uu = dot(s, p);
  if (uu < -det * 0.000001f || uu > det * 1.00000095f)
    return false;
  Point3 q = cross(s, edge1);
  float vv = dot(dir, q);
  if (vv < -det * 0.000001f || uu + vv > det * 1.00000095f)
    return false;
  float t = dot(edge2, q) / det;
  if (t <= 0 || t >= maxT)
    return false;
  u = uu / det;
  v = vv / det;
  maxT = t;
  return true;
}
