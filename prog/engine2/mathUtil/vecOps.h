/*
 * Inline Point3 arithmetic (sum, difference, scale, dot, cross) and two Point4 plane helpers,
 * which read a Point4 as a normal in xyz and an offset in w.
 */
#pragma once
#include <math/ost_point3.h>
#include <math/ost_point4.h>

// Small vector helpers for the math utilities (the shared Point3 has no operators).
namespace vec
{
inline Point3 add(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Point3 sub(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Point3 mul(const Point3 &a, float k) { return Point3(a.x * k, a.y * k, a.z * k); }
inline float dot(const Point3 &a, const Point3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Point3 cross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline Point3 normal(const Point4 &p) { return Point3(p.x, p.y, p.z); }
// This is a signed distance only for a unit normal; otherwise it is scaled by the normal's length.
inline float plane_dist(const Point4 &p, const Point3 &v) { return p.x * v.x + p.y * v.y + p.z * v.z + p.w; }
} // namespace vec
