// Capsule and cylinder segment tests against an exact double-precision formulation, with no
// early rejections, over random shapes, placements and segments.
#include "physTestUtil.h"
#include <algorithm>
#include <random>

using namespace physvec;

namespace
{
struct D3
{
  double x, y, z;
  D3(const Point3 &p) : x(p.x), y(p.y), z(p.z) {}
  D3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
  D3 operator+(const D3 &b) const { return {x + b.x, y + b.y, z + b.z}; }
  D3 operator-(const D3 &b) const { return {x - b.x, y - b.y, z - b.z}; }
  D3 operator*(double k) const { return {x * k, y * k, z * k}; }
  double dot(const D3 &b) const { return x * b.x + y * b.y + z * b.z; }
  Point3 f() const { return Point3((float)x, (float)y, (float)z); }
};

double axis_distance(const D3 &a, const D3 &ba, const D3 &p)
{
  double bb = ba.dot(ba), t = bb > 0 ? std::clamp((p - a).dot(ba) / bb, 0.0, 1.0) : 0.0;
  D3 q = p - (a + ba * t);
  return sqrt(q.dot(q));
}

// The segment's first point within r of the axis a..b, in double precision: the earliest of its
// entries into the axis's infinite cylinder (there within the ends) and into the end spheres.
// A start inside is a miss.
// How far the last reference case was from flipping between hit and miss (the start, the
// closest approach, a cylinder hit from the rim): below rounding, float and double may disagree.
double ref_margin = 0;
float ref_radius = 1; // normals are offsets over the radius: their rounding grows as it shrinks

bool ref_capsule(const Point3 &fa, const Point3 &fb, float r, const Point3 &fp0, const Point3 &fp1, Point3 &out_point,
  Point3 &out_normal)
{
  ref_margin = 1e9;
  ref_radius = r;
  if (length(fp1 - fp0) < PHYS_EPS)
    return false;
  D3 a(fa), ba = D3(fb) - D3(fa), p0(fp0), d = D3(fp1) - D3(fp0);
  Point3 x, y;
  closestPointsOfSegments(fa, fb, fp0, fp1, x, y);
  ref_margin = std::min(fabs(axis_distance(a, ba, p0) - r), fabs((double)length(x - y) - r));
  if (axis_distance(a, ba, p0) <= r)
    return false;
  double best = 2, dd = d.dot(d), bb = ba.dot(ba);
  D3 normal(0, 0, 0);
  D3 w = p0 - a;
  double qa = bb * dd - ba.dot(d) * ba.dot(d);
  if (qa > 1e-12 * bb * dd)
  {
    double qb = bb * w.dot(d) - w.dot(ba) * ba.dot(d), qc = bb * (w.dot(w) - (double)r * r) - w.dot(ba) * w.dot(ba);
    double h = qb * qb - qa * qc;
    if (h >= 0)
    {
      double t = (-qb - sqrt(h)) / qa, s = w.dot(ba) + t * ba.dot(d);
      if (t >= 0 && s >= 0 && s <= bb)
      {
        best = t;
        normal = (w + d * t - ba * (s / bb)) * (1.0 / r);
      }
    }
  }
  for (const D3 &c : {a, a + ba})
  {
    D3 oc = p0 - c;
    double qb = oc.dot(d), h = qb * qb - dd * (oc.dot(oc) - (double)r * r);
    if (h < 0)
      continue;
    double t = (-qb - sqrt(h)) / dd;
    if (t >= 0 && t < best)
    {
      best = t;
      normal = (oc + d * t) * (1.0 / r);
    }
  }
  if (best > 1)
    return false;
  out_point = (p0 + d * best).f();
  out_normal = normal.f();
  return true;
}

bool ref_cylinder(const PhysCylinderShape &cyl, const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal)
{
  ref_margin = 1e9;
  if (length(p1 - p0) < PHYS_EPS)
    return false;
  Point3 d = p1 - p0;
  double rim = 1e9; // how near the cap tests came to the rim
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
    rim = std::min(rim, fabs((double)length(h - cyl.capCentres[i]) - cyl.radius));
    if (length(h - cyl.capCentres[i]) < cyl.radius)
    {
      out_point = h;
      out_normal = n;
      return true;
    }
  }
  Point3 pt, nrm;
  bool side = ref_capsule(cyl.capCentres[0], cyl.capCentres[1], cyl.radius, p0, p1, pt, nrm);
  ref_margin = std::min(ref_margin, rim);
  if (!side)
    return false;
  for (const float *pl : cyl.capPlanes)
  {
    float v = dot(Point3(pl[0], pl[1], pl[2]), pt) + pl[3];
    ref_margin = std::min(ref_margin, (double)fabsf(v));
    if (v > 0)
      return false;
  }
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
  int hits = 0, misses = 0, borderline = 0;
};

// Near the axis direction the float solution divides by the sine of the angle, and a grazing
// segment's entry moves along it by rounding over the cosine to the normal: the tolerance
// grows by their inverses there.
void compare(bool hit, bool ref_hit, const Point3 &pt, const Point3 &ref_pt, const Point3 &n, const Point3 &ref_n,
  const Point3 &axis, const Point3 &d, Outcome &o)
{
  if (hit != ref_hit && ref_margin < 1e-4)
  {
    o.borderline++;
    return;
  }
  ASSERT_EQ(hit, ref_hit) << "margin " << ref_margin << " pt " << pt.x << "," << pt.y << "," << pt.z;
  if (!hit)
  {
    o.misses++;
    return;
  }
  o.hits++;
  float sine = length(cross(phys_normalize(axis), phys_normalize(d)));
  float cosine = fabsf(dot(phys_normalize(d), ref_n));
  float tol = 2e-4f * std::max(1.f, 0.01f / std::max(sine, 1e-4f)) * std::max(1.f, 0.2f / std::max(cosine, 1e-3f));
  EXPECT_POINT_NEAR(pt, ref_pt, tol);
  EXPECT_POINT_NEAR(n, ref_n, tol * std::max(1.f, 0.5f / ref_radius));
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
  EXPECT_LT(o.borderline, 20);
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
