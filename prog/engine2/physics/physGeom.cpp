// Closest points, segment clipping and the sphere contact emitters used by the pair
// handlers, plus the axis-angle rotation of the joints.
#include <physics/ost_physGeom.h>
#include <algorithm>
#include <xmmintrin.h>

using namespace physvec;

// The value is a·p + d for the plane (a, b, c, d).
static float plane_value(const float *pl, const Point3 &p) { return pl[0] * p.x + pl[1] * p.y + pl[2] * p.z + pl[3]; }
static Point3 plane_normal(const float *pl) { return Point3(pl[0], pl[1], pl[2]); }

// Handles segments that reduce to a point first. It then tries end pairs, then an end against the
// interior of the other segment, then the parallel case, and last the general solution.
void closestPointsOfSegments(const Point3 &p0, const Point3 &p1, const Point3 &q0, const Point3 &q1, Point3 &x, Point3 &y)
{
  if (phys_points_equal(p0, p1))
  {
    x = p0;
    y = closestPointOnSegment(q0, q1, x);
    return;
  }
  if (phys_points_equal(q0, q1))
  {
    y = q0;
    x = closestPointOnSegment(p0, p1, y);
    return;
  }
  // The products of the four end pairs in lanes, (C, H, J, L) with D1 and (G, I, K, M) with D2,
  // each lane summed in dot's order. Rules 4-7 become one mask (x > -eps is -x < eps, the
  // negation being exact), so the first end pair that holds costs one branch.
  const float eps = PHYS_EPS;
  Point3 d1 = p1 - p0, d2 = q1 - q0;
  // Lane k holds q − p for the k-th end pair. on1 and on2 are its dot products with d1 and d2.
  const __m128 wx = _mm_sub_ps(_mm_setr_ps(q0.x, q1.x, q1.x, q0.x), _mm_setr_ps(p0.x, p1.x, p0.x, p1.x));
  const __m128 wy = _mm_sub_ps(_mm_setr_ps(q0.y, q1.y, q1.y, q0.y), _mm_setr_ps(p0.y, p1.y, p0.y, p1.y));
  const __m128 wz = _mm_sub_ps(_mm_setr_ps(q0.z, q1.z, q1.z, q0.z), _mm_setr_ps(p0.z, p1.z, p0.z, p1.z));
  const __m128 on1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, _mm_set1_ps(d1.x)), _mm_mul_ps(wy, _mm_set1_ps(d1.y))),
    _mm_mul_ps(wz, _mm_set1_ps(d1.z)));
  const __m128 on2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, _mm_set1_ps(d2.x)), _mm_mul_ps(wy, _mm_set1_ps(d2.y))),
    _mm_mul_ps(wz, _mm_set1_ps(d2.z)));
  const __m128 eps4 = _mm_set1_ps(eps);
  int ends = _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_mul_ps(on1, _mm_setr_ps(1, -1, 1, -1)), eps4),
    _mm_cmplt_ps(_mm_mul_ps(on2, _mm_setr_ps(-1, 1, 1, -1)), eps4)));
  if (ends)
  {
    // lanes: (P0, Q0), (P1, Q1), (P0, Q1), (P1, Q0)
    int k = __builtin_ctz(unsigned(ends));
    // For example, lane 3 gives P1 and Q0.
    x = (k & 1) ? p1 : p0;
    y = (k == 1 || k == 2) ? q1 : q0;
    return;
  }
  float e1[4], e2[4];
  _mm_storeu_ps(e1, on1);
  _mm_storeu_ps(e2, on2);
  const float C = e1[0], H = e1[1], J = e1[2], L = e1[3], G = e2[0], I = e2[1], K = e2[2], M = e2[3];
  float N = dot(d1, d1), O = dot(d2, d2), U = dot(d1, d2);
  // q0 projects onto the p segment when C ≥ −eps and L < eps, at parameter c = C/N. It is accepted
  // when the offset from that foot does not point back along d2. For p running from (0,0,0) to
  // (2,0,0) and q0 = (1,1,0): C = 2, N = 4, c = 0.5 and x = (1,0,0).
  if (C > -eps && L < eps)
  {
    float c = C / N;
    if (dot((q0 - p0) - d1 * c, d2) > -eps)
    {
      x = p0 + d1 * c, y = q0;
      return;
    }
  }
  // This is the same test for q1, with the opposite sign on the d2 check.
  if (J > -eps && H < eps)
  {
    float j = J / N;
    if (dot((q1 - p0) - d1 * j, d2) < eps)
    {
      x = p0 + d1 * j, y = q1;
      return;
    }
  }
  // This is the same test with p0 projected onto the q segment at parameter −G/O.
  if (G < eps && K > -eps)
  {
    float g = -G / O;
    if (dot(p0 - (q0 + d2 * g), d1) > -eps)
    {
      x = p0, y = q0 + d2 * g;
      return;
    }
  }
  // This is the same test with p1 projected onto the q segment at parameter −M/O.
  if (M < eps && I > -eps)
  {
    float m = -M / O;
    if (dot(p1 - (q0 + d2 * m), d1) < eps)
    {
      x = p1, y = q0 + d2 * m;
      return;
    }
  }
  // V equals −|d1×d2|², which is near zero for parallel segments. The nearest of the four end
  // pairs is then taken.
  float V = U * U - O * N;
  if (fabsf(V) < eps)
  {
    const Point3 *pairs[4][2] = {{&p0, &q0}, {&p1, &q1}, {&p0, &q1}, {&p1, &q0}};
    float best = 1e6f;
    x = p0, y = q0;
    for (auto &pr : pairs)
    {
      float dist = length(*pr[0] - *pr[1]);
      if (dist < best)
      {
        best = dist;
        x = *pr[0], y = *pr[1];
      }
    }
    return;
  }
  // Solves the 2x2 system for s and t, then clamps each to [0, 1] on its own.
  float s = physClamp01((U * G - O * C) / V), t = physClamp01((N * G - U * C) / V);
  x = p0 + d1 * s;
  y = q0 + d2 * t;
}

// Moves both ends onto the polygon's plane by their plane values. It then clips the segment
// against each edge plane, where a positive value lies inside. If a clipped end is still outside,
// both outputs fall back to the edge point nearest the segment.
void clipSegmentToPolygon(const PhysPolygon &poly, const Point3 &s0, const Point3 &s1, Point3 &a, Point3 &b)
{
  Point3 n = plane_normal(poly.plane);
  const Point3 pa = s0 - n * plane_value(poly.plane, s0);
  const Point3 pb = s1 - n * plane_value(poly.plane, s1);
  // The edge values are those of the unclipped ends, so every cut is a parameter along the
  // unclipped segment: the latest entry and the earliest exit win, whatever the edge order.
  float t_in = 0, t_out = 1;
  for (int k = 0; k < poly.count; k++)
  {
    float w = plane_value(poly.edgePlanes[k], s0), u = plane_value(poly.edgePlanes[k], s1);
    if ((w > 0) == (u > 0))
      continue;
    // An end at w = −1 with u = 3 enters at t = 1/4.
    if (w <= 0)
      t_in = std::max(t_in, -w / (u - w));
    else
      t_out = std::min(t_out, w / (w - u));
  }
  Point3 ca = pa + (pb - pa) * t_in, cb = pa + (pb - pa) * t_out;
  bool inside = true;
  for (int k = 0; k < poly.count && inside; k++)
    inside = plane_value(poly.edgePlanes[k], ca) > -PHYS_EPS && plane_value(poly.edgePlanes[k], cb) > -PHYS_EPS;
  if (inside)
  {
    a = ca, b = cb;
    return;
  }
  float best = 1e6f;
  a = b = ca;
  for (int k = 0; k < poly.count; k++)
  {
    Point3 x, y;
    closestPointsOfSegments(s0, s1, poly.v[k], poly.v[(k + 1) % poly.count], x, y);
    float dist = length(x - y);
    if (dist < best)
    {
      best = dist;
      a = b = y;
    }
  }
}

void clipSegmentToTriangle(const Point3 *v, const float *plane, const float (*edge_planes)[4], const Point3 &s0,
  const Point3 &s1, Point3 &a, Point3 &b)
{
  clipSegmentToPolygon(PhysPolygon{v, 3, plane, edge_planes}, s0, s1, a, b);
}

void clipSegmentToQuad(const Point3 *v, const float *plane, const float (*edge_planes)[4], const Point3 &s0,
  const Point3 &s1, Point3 &a, Point3 &b)
{
  clipSegmentToPolygon(PhysPolygon{v, 4, plane, edge_planes}, s0, s1, a, b);
}

// Projects the ends onto the plane and finds f, the foot of the perpendicular from the centre to
// their line. If the line misses the disc, both outputs go to the nearest rim point. Otherwise
// each end is clamped to the chord: r = 5 and h = 3 give a half chord of 4.
void clipSegmentToDisc(const float *plane, const Point3 &c, float r, const Point3 &a, const Point3 &b, Point3 &out_b, Point3 &out_a)
{
  Point3 n = plane_normal(plane);
  Point3 pa = a - n * plane_value(plane, a), pb = b - n * plane_value(plane, b);
  Point3 u = phys_normalize(pa - pb);
  Point3 f = pb + u * dot(u, c - pb);
  float h = length(f - c);
  if (h > r)
  {
    out_b = out_a = c + (f - c) * (r / h);
    return;
  }
  float half = sqrtf(r * r - h * h);
  Point3 flow = f - u * half, fhigh = f + u * half;
  float uc = dot(u, c), ulow = dot(u, flow), uhigh = dot(u, fhigh);
  // An end below the centre along u is clamped to flow; one above it is clamped to fhigh.
  auto clamp_end = [&](const Point3 &p) {
    float up = dot(u, p);
    if (up < uc)
      return up < ulow ? flow : p;
    return up > uhigh ? fhigh : p;
  };
  out_b = clamp_end(pb);
  out_a = clamp_end(pa);
}

// Coincident or separated centres add nothing and report 1. The normal points from the other
// sphere to this one, and the depth is ra + rb − h: radii 1 and 1 at distance 1.5 give 0.5.
int addSphereSphereContact(PhysShape *own, const Point3 &c, float ra, PhysBody *other, const Point3 &o, float rb)
{
  Point3 e = c - o;
  float h = length(e);
  if (h <= PHYS_EPS || h > ra + rb)
    return 1;
  Point3 n = e / h;
  return addContact(own, other, c - n * ra, n, ra + rb - h, 1);
}

// Only a centre in front of the plane within r counts. A face contact is made when the deepest
// point lies inside every edge. Otherwise each edge enabled in edge_mask is tested against the
// centre. With r = 1 and g = 0.25 the face depth is 0.75.
static int sphere_polygon_contacts(PhysShape *own, PhysBody *other, const PhysPolygon &poly, int edge_mask, const Point3 &c, float r)
{
  Point3 n = plane_normal(poly.plane);
  float g = plane_value(poly.plane, c);
  if (g < 0 || g > r)
    return 1;
  Point3 p = c - n * r;
  bool inside = true;
  for (int k = 0; k < poly.count && inside; k++)
    inside = plane_value(poly.edgePlanes[k], p) > -PHYS_EPS;
  if (inside)
    return addContact(own, other, p, n, r - g, 0);

  Point3 q = c - n * g;
  for (int k = 0; k < poly.count; k++)
  {
    if (!(edge_mask & (1 << k)))
      continue;
    const float *ep = poly.edgePlanes[k];
    // m is how far the projected centre lies past the edge plane. Values below PHYS_EPS or above r
    // skip the edge.
    float m = -plane_value(ep, q);
    if (m < PHYS_EPS || m > r)
      continue;
    const Point3 &v0 = poly.v[k], &v1 = poly.v[(k + 1) % poly.count];
    Point3 kp = q + plane_normal(ep) * m;
    Point3 e = v1 - v0;
    // The edge point is clamped to v0 or v1 by projecting onto the edge direction.
    if (dot(e, kp) > dot(e, v1))
      kp = v1;
    else if (dot(e, kp) < dot(e, v0))
      kp = v0;
    float s = length(c - kp);
    if (s > r)
      continue;
    Point3 nrm = (c - kp) / s;
    if (!addContact(own, other, c - nrm * r, nrm, r - s, 1))
      return 0;
  }
  return 1;
}

int addSphereTriangleContacts(PhysShape *own, PhysBody *other, const Point3 *v, const float *plane,
  const float (*edge_planes)[4], int edge_mask, const Point3 &c, float r)
{
  return sphere_polygon_contacts(own, other, PhysPolygon{v, 3, plane, edge_planes}, edge_mask, c, r);
}

int addSphereQuadContacts(PhysShape *own, PhysBody *other, const Point3 *v, const float *plane,
  const float (*edge_planes)[4], const Point3 &c, float r)
{
  // A quad tests all four of its edges.
  return sphere_polygon_contacts(own, other, PhysPolygon{v, 4, plane, edge_planes}, 0xF, c, r);
}

// The centre must lie in front of the plane within ra. A projected centre inside the disc radius
// gives a face contact; otherwise the nearest rim point is used.
int addSphereDiscContact(PhysShape *own, PhysBody *other, const float *plane, const Point3 &dc, float rb, const Point3 &c, float ra)
{
  Point3 n = plane_normal(plane);
  float h = plane_value(plane, c);
  if (h < 0 || h > ra)
    return 1;
  Point3 e = (c - n * h) - dc;
  float v = length(e);
  if (v < rb)
    return addContact(own, other, c - n * ra, n, ra - h, 1);
  Point3 rim = dc + e * (rb / v);
  float f = length(c - rim);
  if (f > ra || f <= PHYS_EPS) // a centre on the rim itself has no direction to push along
    return 1;
  Point3 nrm = (c - rim) / f;
  return addContact(own, other, c - nrm * ra, nrm, ra - f, 1);
}

// Converts degrees to radians with π/180 and builds the transpose of the column-vector Rodrigues
// matrix. The axis (0,0,1) at 90° gives the rows (0,1,0), (−1,0,0) and (0,0,1).
void rotationFromAxisAngle(PhysMat3 &out, const Point3 &axis, float angle_deg)
{
  Point3 a = phys_normalize(axis);
  float x = a.x, y = a.y, z = a.z;
  float th = angle_deg * 0.017453292f;
  float c = cosf(th), s = sinf(th), t = 1.f - c;
  float r[3][3] = {{t * x * x + c, t * x * y + z * s, t * x * z - y * s}, {t * x * y - z * s, t * y * y + c, t * y * z + x * s},
    {t * x * z + y * s, t * y * z - x * s, t * z * z + c}};
  memcpy(out.m, r, sizeof(r));
}
