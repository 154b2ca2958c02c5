#pragma once
#include <math/ost_point3.h>

// A smooth curve through a list of points: Catmull-Rom cubic segments with an approximate
// arc-length parametrisation, so that callers ask for the point at a distance along it.

// 17 floats: the segment's arc length, the distance from the curve's start to its end, the
// cubic u(d) = k1 d + k2 d^2 + k3 d^3 from a distance within the segment to its parameter,
// and the polynomial p0 + c1 u + c2 u^2 + c3 u^3.
struct BezierSplineSegment
{
  float len;
  float end;
  float k1, k2, k3;
  Point3 p0, c1, c2, c3;

  float startDist() const { return end - len; }
  // Parameter of a distance measured from the segment's start.
  float paramAt(float d) const { return d * (k1 + d * (k2 + d * k3)); }
  Point3 point(float u) const;
  Point3 tangent(float u) const; // derivative by u, not normalised
  // Arc length from u = 0 to u = a (three-point Gauss-Legendre).
  float arcLength(float a) const;
};

static_assert(sizeof(BezierSplineSegment) == 17 * sizeof(float), "a segment is 17 floats");

struct BezierSpline
{
  bool closed = false;
  float len = 0.f; // total length
  BezierSplineSegment *segs = nullptr; // container_allocator
  int segCount = 0;

  BezierSpline() = default;
  BezierSpline(const BezierSpline &) = delete;
  BezierSpline &operator=(const BezierSpline &) = delete;
  ~BezierSpline() { clear(); }

  void clear();
  // Index of the segment that holds the distance and the parameter within it: clamped to
  // 0..1 on the first segment and inside the curve, extrapolated past the last segment's start.
  int getSegmentAtDist(float dist, float &u) const;
  // Need at least one segment.
  Point3 getPoint(float dist) const;
  Point3 getTangent(float dist) const;
};

// False (spline unchanged) below 2 points; fewer than 3 points never close. Builds count - 1
// segments (count when closed).
bool build_bezier_spline(const Point3 *points, BezierSpline &spline, int count, bool closed);
// A spline made with new_bezier_spline; null is ignored.
void delete_camera_path_object(BezierSpline *spline);
BezierSpline *new_bezier_spline();
