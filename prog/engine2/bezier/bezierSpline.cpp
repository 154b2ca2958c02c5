/*
 * Points are turned into a chain of cubic segments in Catmull-Rom polynomial form, each running
 * from one point to the next. Each segment's arc length is measured by Gauss quadrature, a cubic
 * is fitted to map distance along the segment back to its parameter, and the cumulative end
 * distance is stored. Lookups by distance binary-search the segment by those end distances and
 * then evaluate the point or the tangent. Segments and splines come from container_allocator.
 */
#include <bezier/ost_bezierSpline.h>
#include <memory/ost_mem.h>
#include <math.h>
#include <new>

static inline Point3 add(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
static inline Point3 sub(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
static inline Point3 mul(const Point3 &a, float k) { return Point3(a.x * k, a.y * k, a.z * k); }
static inline float dot(const Point3 &a, const Point3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The polynomial p0 + c1 u + c2 u^2 + c3 u^3 is evaluated in Horner form.
Point3 BezierSplineSegment::point(float u) const { return add(p0, mul(add(c1, mul(add(c2, mul(c3, u)), u)), u)); }

// This is the derivative c1 + 2 c2 u + 3 c3 u^2.
Point3 BezierSplineSegment::tangent(float u) const { return add(c1, mul(add(mul(c2, 2.f), mul(c3, 3.f * u)), u)); }

float BezierSplineSegment::arcLength(float a) const
{
  // |P'(u)|^2 as a polynomial in u
  const float q4 = 9.f * dot(c3, c3), q3 = 12.f * dot(c2, c3), q2 = 6.f * dot(c1, c3) + 4.f * dot(c2, c2),
              q1 = 4.f * dot(c1, c2), q0 = dot(c1, c1);
  // The substitution u = a x maps [0, a] onto [0, 1], which is why the speed is scaled by a. fmaxf
  // keeps rounding from handing sqrtf a negative value.
  auto speed = [&](float x) {
    float u = a * x;
    float s2 = (((q4 * u + q3) * u + q2) * u + q1) * u + q0;
    return sqrtf(fmaxf(a * a * s2, 0.f));
  };
  // Three-point Gauss-Legendre quadrature is used, with nodes at 0.5 ± sqrt(0.15) and weights
  // 5/18, 8/18 and 5/18, where 0.0555… is 1/18.
  return (5.f * speed(0.88729835f) + 8.f * speed(0.5f) + 5.f * speed(0.11270166f)) * 0.055555556f;
}

// The cubic through (0, 0), (a1, 1/3), (a2, 2/3) and (len, 1), as k1 d + k2 d^2 + k3 d^3.
static void fit_param_cubic(BezierSplineSegment &s, float a1, float a2)
{
  const double x[3] = {a1, a2, s.len};
  const double z[3] = {1.0 / 3.0 / x[0], 2.0 / 3.0 / x[1], 1.0 / x[2]};
  s.k1 = s.k2 = s.k3 = 0.f;
  // A segment of near-zero length gets all-zero coefficients.
  if (!(x[2] > 1e-12))
    return;
  // When the sampled distances are not strictly increasing, the mapping falls back to the straight
  // line d / len.
  if (!(x[0] > 1e-12) || !(x[1] > x[0]) || !(x[2] > x[1]))
  {
    s.k1 = float(1.0 / x[2]);
    return;
  }
  // k1 + k2 d + k3 d^2 interpolates y/d at the three distances (Newton form).
  double f01 = (z[1] - z[0]) / (x[1] - x[0]);
  double f12 = (z[2] - z[1]) / (x[2] - x[1]);
  double f012 = (f12 - f01) / (x[2] - x[0]);
  // The Newton form z0 + f01 (d - x0) + f012 (d - x0)(d - x1) is expanded into monomials, and
  // multiplying by d gives k1 d + k2 d^2 + k3 d^3.
  s.k1 = float(z[0] - f01 * x[0] + f012 * x[0] * x[1]);
  s.k2 = float(f01 - f012 * (x[0] + x[1]));
  s.k3 = float(f012);
}

static void build_segment(BezierSplineSegment &s, const Point3 &P0, const Point3 &P1, const Point3 &P2, const Point3 &P3)
{
  // Tangents here are (P2 - P0) / 2 at P1 and (P3 - P1) / 2 at P2, so the curve passes through P1
  // at u = 0 and P2 at u = 1.
  s.p0 = P1;
  s.c1 = mul(sub(P2, P0), 0.5f);
  s.c2 = add(sub(P0, mul(P1, 2.5f)), sub(mul(P2, 2.f), mul(P3, 0.5f)));
  s.c3 = add(mul(sub(P3, P0), 0.5f), mul(sub(P1, P2), 1.5f));
  s.len = s.arcLength(1.f);
  fit_param_cubic(s, s.arcLength(1.f / 3.f), s.arcLength(2.f / 3.f));
}

void BezierSpline::clear()
{
  if (segs)
    container_allocator->free(segs);
  segs = nullptr;
  segCount = 0;
  len = 0.f;
}

bool build_bezier_spline(const Point3 *points, BezierSpline &spline, int count, bool closed)
{
  if (!points || count < 2)
    return false;
  spline.clear();
  // A closed loop needs at least three points, so two points always give a single open segment.
  if (count < 3)
    closed = false;
  // An open spline has count - 1 segments and a closed one has count.
  int n = closed ? count : count - 1;
  spline.segs = (BezierSplineSegment *)container_allocator->alloc(mem_array_size(n, sizeof(BezierSplineSegment)));
  spline.segCount = n;
  spline.closed = closed;
  float total = 0.f;
  for (int j = 0; j < n; j++)
  {
    const Point3 *P0, *P1 = &points[j], *P2, *P3;
    if (closed)
    {
      // In a closed spline the neighbours wrap around: with 4 points, segment 3 uses points 2, 3,
      // 0 and 1.
      P0 = &points[(j + count - 1) % count];
      P2 = &points[(j + 1) % count];
      P3 = &points[(j + 2) % count];
    }
    else
    {
      // At the ends of an open spline the missing neighbour repeats the end point: with 4 points,
      // segment 0 uses 0, 0, 1, 2 and segment 2 uses 1, 2, 3, 3.
      P0 = &points[j > 0 ? j - 1 : 0];
      P2 = &points[j + 1];
      P3 = &points[j + 2 < count ? j + 2 : count - 1];
    }
    BezierSplineSegment &s = spline.segs[j];
    build_segment(s, *P0, *P1, *P2, *P3);
    total += s.len;
    // end holds the running total, which getSegmentAtDist relies on to find segments by distance.
    s.end = total;
  }
  spline.len = total;
  return true;
}

static inline float clamp01(float u) { return u < 0.f ? 0.f : (u > 1.f ? 1.f : u); }

int BezierSpline::getSegmentAtDist(float s, float &u) const
{
  const int last = segCount - 1;
  // At least one segment must exist. Distances up to the first end, including negative ones, go to
  // segment 0 with u clamped.
  if (segCount <= 1 || s <= segs[0].end)
  {
    u = clamp01(segs[0].paramAt(s));
    return 0;
  }
  float last_start = segs[last - 1].end;
  // Distances from the last segment's start onward go to the last segment, and here u is not
  // clamped.
  if (s >= last_start)
  {
    u = segs[last].paramAt(s - last_start);
    return last;
  }
  int lo = 0, hi = last;
  for (;;)
  {
    int mid = (lo + hi) / 2;
    float start = mid > 0 ? segs[mid - 1].end : 0.f;
    // The search narrows the window by comparing s with each segment's start and end. For ends 10,
    // 25 and 30, s = 12 finds segment 1 at local distance 2.
    if (s > segs[mid].end)
    {
      if (lo == mid)
        break;
      lo = mid;
    }
    else if (s < start)
    {
      if (hi == mid)
        break;
      hi = mid;
    }
    else
    {
      u = clamp01(segs[mid].paramAt(s - start));
      return mid;
    }
  }
  // When the window cannot shrink further, segment lo is used without clamping.
  u = segs[lo].paramAt(s - (lo > 0 ? segs[lo - 1].end : 0.f));
  return lo;
}

Point3 BezierSpline::getPoint(float dist) const
{
  float u;
  int i = getSegmentAtDist(dist, u);
  return segs[i].point(u);
}

Point3 BezierSpline::getTangent(float dist) const
{
  float u;
  int i = getSegmentAtDist(dist, u);
  return segs[i].tangent(u);
}

BezierSpline *new_bezier_spline() { return new (container_allocator->alloc(sizeof(BezierSpline))) BezierSpline; }

void delete_camera_path_object(BezierSpline *spline)
{
  if (!spline)
    return;
  spline->~BezierSpline();
  // Memory goes back to container_allocator only when is_static_marked reports the spline as not
  // marked, though the destructor always runs.
  if (!is_static_marked(spline))
    container_allocator->free(spline);
}
