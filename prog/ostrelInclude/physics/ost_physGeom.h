#pragma once
#include <physics/ost_physShape.h>
#include <xmmintrin.h>

// Geometric routines of contact generation: closest points, segment clipping against a
// triangle, a quad or a disc, and the sphere contact emitters. Planes are (n, d) with the
// value n·p + d; edge planes point into their polygon.

// v < 0 ? 0 : (v > 1 ? 1 : v) lane by lane, with masks instead of branches (which way it goes
// is hard to predict); a -0 or a NaN passes unchanged, as in the branches.
inline __m128 physClamp01Lanes(__m128 x)
{
  const __m128 one = _mm_set1_ps(1.f);
  x = _mm_andnot_ps(_mm_cmplt_ps(x, _mm_setzero_ps()), x);
  const __m128 over = _mm_cmpgt_ps(x, one);
  return _mm_or_ps(_mm_and_ps(over, one), _mm_andnot_ps(over, x));
}
inline float physClamp01(float v) { return _mm_cvtss_f32(physClamp01Lanes(_mm_set_ss(v))); }

inline Point3 closestPointOnSegment(const Point3 &start, const Point3 &end, const Point3 &p)
{
  using namespace physvec;
  Point3 a = end - start;
  float aa = dot(a, a);
  if (aa < PHYS_EPS)
    return start;
  return start + a * physClamp01(dot(p - start, a) / aa);
}
void closestPointsOfSegments(const Point3 &p0, const Point3 &p1, const Point3 &q0, const Point3 &q1, Point3 &x, Point3 &y);

// A polygon of 3 or 4 vertices with its plane and one edge plane per edge (edge k: Vk to Vk+1).
struct PhysPolygon
{
  const Point3 *v;
  int count;
  const float *plane;
  const float (*edgePlanes)[4];
};

void clipSegmentToPolygon(const PhysPolygon &poly, const Point3 &s0, const Point3 &s1, Point3 &a, Point3 &b);
void clipSegmentToTriangle(const Point3 *v, const float *plane, const float (*edge_planes)[4], const Point3 &s0,
  const Point3 &s1, Point3 &a, Point3 &b);
void clipSegmentToQuad(const Point3 *v, const float *plane, const float (*edge_planes)[4], const Point3 &s0,
  const Point3 &s1, Point3 &a, Point3 &b);
void clipSegmentToDisc(const float *plane, const Point3 &centre, float radius, const Point3 &a, const Point3 &b,
  Point3 &out_b, Point3 &out_a);

int addSphereSphereContact(PhysShape *own, const Point3 &c, float ra, PhysBody *other, const Point3 &o, float rb);
int addSphereTriangleContacts(PhysShape *own, PhysBody *other, const Point3 *v, const float *plane,
  const float (*edge_planes)[4], int edge_mask, const Point3 &c, float r);
int addSphereQuadContacts(PhysShape *own, PhysBody *other, const Point3 *v, const float *plane,
  const float (*edge_planes)[4], const Point3 &c, float r);
int addSphereDiscContact(PhysShape *own, PhysBody *other, const float *plane, const Point3 &disc_centre, float disc_radius,
  const Point3 &c, float r);

void rotationFromAxisAngle(PhysMat3 &out, const Point3 &axis, float angle_deg);
