// Capsule and cylinder segment tests against a plain formulation of the same rule, with no
// early rejections, over random shapes, placements and segments.
#include "physTestUtil.h"
#include <algorithm>
#include <random>

using namespace physvec;

namespace
{
bool ref_sphere(const Point3 &p0, const Point3 &p1, const Point3 &c, float r, Point3 &out_point, Point3 &out_normal)
{
  Point3 d = p1 - p0;
  float dd = dot(d, d);
  float t = dot(c - p0, d) / dd;
  if (t < 0 && lengthSq(p0 - c) > r * r)
    return false;
  if (t > 1 && lengthSq(p1 - c) > r * r)
    return false;
  Point3 p = p0 + d * t;
  float h2 = lengthSq(p - c);
  if (h2 > r * r)
    return false;
  Point3 point = p - d * (sqrtf(r * r - h2) / sqrtf(dd));
  float s = dot(point - p0, d);
  if (s < 0 || s > dd)
    return false;
  out_point = point;
  out_normal = phys_normalize(point - c);
  return true;
}

// Closest points of axis and segment; the sphere sits on the axis, moved from the closest
// point by the depth over the sine of the angle, and is kept on the axis segment.
bool ref_capsule(const Point3 &a, const Point3 &b, float r, const Point3 &p0, const Point3 &p1, Point3 &out_point,
  Point3 &out_normal)
{
  if (length(p1 - p0) < PHYS_EPS)
    return false;
  Point3 x, y;
  closestPointsOfSegments(a, b, p0, p1, x, y);
  float gap = length(x - y);
  if (gap > r)
    return false;
  float e = r - gap;
  Point3 c = x;
  if (length(b - a) < PHYS_EPS)
    c = a;
  else
  {
    Point3 u = phys_normalize(b - a), v = phys_normalize(p1 - p0);
    float l = dot(u, v);
    if (1.f - fabsf(l) > PHYS_EPS)
      c = x - u * (e * l / sqrtf(1.f - l * l));
    else
      c = l < 0 ? b : a;
    float s = dot(c - a, u) / length(b - a);
    c = s < 0 ? a : (s > 1 ? b : c);
  }
  return ref_sphere(p0, p1, c, r, out_point, out_normal);
}

bool ref_cylinder(const PhysCylinderShape &cyl, const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal)
{
  if (length(p1 - p0) < PHYS_EPS)
    return false;
  Point3 d = p1 - p0;
  for (int i = 0; i < 2; i++)
  {
    const float *pl = cyl.capPlanes[i];
    Point3 n(pl[0], pl[1], pl[2]);
    float dn = dot(d, n);
    if (dn > -PHYS_EPS)
      continue;
    float f = -(dot(n, p0) + pl[3]) / dn;
    if (f < 0 || f > 1)
      continue;
    Point3 h = p0 + d * f;
    if (length(h - cyl.capCentres[i]) < cyl.radius)
    {
      out_point = h;
      out_normal = n;
      return true;
    }
  }
  Point3 pt, nrm;
  if (!ref_capsule(cyl.capCentres[0], cyl.capCentres[1], cyl.radius, p0, p1, pt, nrm))
    return false;
  for (const float *pl : cyl.capPlanes)
    if (dot(Point3(pl[0], pl[1], pl[2]), pt) + pl[3] > 0)
      return false;
  out_point = pt;
  out_normal = nrm;
  return true;
}

TMatrix4 random_tm(std::mt19937 &rng)
{
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  TMatrix4 m;
  m.identity();
  Point3 axis = phys_normalize(Point3(u(rng), u(rng), u(rng)));
  PhysMat3 rot;
  rotationFromAxisAngle(rot, axis, u(rng) * 180.f);
  float stretch = 0.5f + (u(rng) + 1.f); // the axis row may be scaled
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      m.m[i][j] = rot.m[i][j] * (i == 2 ? stretch : 1.f);
  Point3 at(u(rng) * 5, u(rng) * 5, u(rng) * 5);
  m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z;
  return m;
}

// Segments of every kind around the shape: through it, grazing it, along and across the axis,
// starting inside, short and long.
void random_segment(std::mt19937 &rng, const Point3 &centre, const Point3 &axis, float reach, Point3 &p0, Point3 &p1)
{
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  Point3 dir = phys_normalize(Point3(u(rng), u(rng), u(rng)));
  int kind = int(rng() % 4);
  if (kind == 0) // along the axis
    dir = phys_normalize(axis + dir * 0.001f * u(rng));
  Point3 target = centre + Point3(u(rng), u(rng), u(rng)) * reach;
  float before = reach * (kind == 3 ? 0.3f : 2.f) * (u(rng) + 1.2f);
  p0 = target - dir * before;
  p1 = target + dir * (reach * (u(rng) + 1.1f));
}

struct Outcome
{
  int hits = 0, misses = 0;
};

// Near the axis direction the sphere shift divides by the sine of the angle, so rounding
// grows by its inverse there.
void compare(bool hit, bool ref_hit, const Point3 &pt, const Point3 &ref_pt, const Point3 &n, const Point3 &ref_n,
  const Point3 &axis, const Point3 &d, Outcome &o)
{
  ASSERT_EQ(hit, ref_hit);
  if (!hit)
  {
    o.misses++;
    return;
  }
  o.hits++;
  float sine = length(cross(phys_normalize(axis), phys_normalize(d)));
  float tol = 2e-4f * std::max(1.f, 0.01f / std::max(sine, 1e-4f));
  EXPECT_POINT_NEAR(pt, ref_pt, tol);
  EXPECT_POINT_NEAR(n, ref_n, tol);
}

// 200 random shapes placed by random (axis-stretched) matrices, 500 segments each; every
// outcome must match the plain formulation, and both hits and misses must be common.
template <class S, class Make, class Axis, class Reach, class Ref>
void compare_shapes(unsigned seed, Make make, Axis axis_of, Reach reach_of, Ref ref_of)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  Outcome o;
  for (int shape = 0; shape < 200; shape++)
  {
    PhysBody b;
    S *s = make(b, rng, shape);
    b.setShape(s);
    TMatrix4 m = random_tm(rng), inv;
    matrix44_inverse(m, inv);
    b.setTm(m, inv);
    Point3 axis = axis_of(*s);
    float reach = reach_of(*s);
    for (int i = 0; i < 500; i++)
    {
      SCOPED_TRACE(testing::Message() << "shape " << shape << " segment " << i);
      Point3 p0, p1, pt(9, 9, 9), n(9, 9, 9), rpt(7, 7, 7), rn(7, 7, 7);
      random_segment(rng, s->centre, axis, reach, p0, p1);
      bool hit = s->intersectSegment(p0, p1, pt, n);
      bool ref = ref_of(*s, p0, p1, rpt, rn);
      ASSERT_NO_FATAL_FAILURE(compare(hit, ref, pt, rpt, n, rn, axis, p1 - p0, o));
    }
  }
  EXPECT_GT(o.hits, 20000);
  EXPECT_GT(o.misses, 20000);
}
} // namespace

TEST(PhysShapeSegments, CapsuleMatchesPlainFormulation)
{
  compare_shapes<PhysCapsuleShape>(
    28,
    [](PhysBody &b, std::mt19937 &rng, int shape) {
      std::uniform_real_distribution<float> u(0.f, 1.f);
      float r = 0.05f + 2.f * u(rng), len = shape % 10 == 0 ? 0.f : 0.1f + 3.f * u(rng); // some are spheres
      return new_obj<PhysCapsuleShape>(&b, r, len);
    },
    [](const PhysCapsuleShape &s) { return s.endB - s.endA; },
    [](const PhysCapsuleShape &s) { return length(s.endB - s.endA) * 0.5f + s.radius; },
    [](const PhysCapsuleShape &s, const Point3 &p0, const Point3 &p1, Point3 &pt, Point3 &n) {
      return ref_capsule(s.endA, s.endB, s.radius, p0, p1, pt, n);
    });
}

TEST(PhysShapeSegments, CylinderMatchesPlainFormulation)
{
  compare_shapes<PhysCylinderShape>(
    29,
    [](PhysBody &b, std::mt19937 &rng, int) {
      std::uniform_real_distribution<float> u(0.f, 1.f);
      float r = 0.05f + 2.f * u(rng), h = 0.1f + 3.f * u(rng);
      return new_obj<PhysCylinderShape>(&b, r, h);
    },
    [](const PhysCylinderShape &s) { return s.capCentres[1] - s.capCentres[0]; },
    [](const PhysCylinderShape &s) { return sqrtf(lengthSq(s.capCentres[1] - s.centre) + s.radius * s.radius); },
    [](const PhysCylinderShape &s, const Point3 &p0, const Point3 &p1, Point3 &pt, Point3 &n) {
      return ref_cylinder(s, p0, p1, pt, n);
    });
}
