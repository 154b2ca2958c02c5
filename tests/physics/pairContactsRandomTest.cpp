#include "physTestUtil.h"
#include "physMeshTestUtil.h"
#include <random>
#include <string>

using namespace physvec;

namespace
{
enum Kind
{
  SPHERE,
  CAPSULE,
  CYLINDER,
  BOX,
  TRIANGLE,
};

struct Dims
{
  float r, len;
  Point3 size;
};

struct Posed
{
  PhysBody body;
  Kind kind;
  Dims dims;
  Point3 axis[3]; // rows of the rotation

  Posed(Kind k, const Dims &d) : kind(k), dims(d)
  {
    body.dynamics = new_obj<PhysBodyDynamics>(&body);
    PhysShape *s;
    switch (k)
    {
      case SPHERE: s = new_obj<PhysSphereShape>(&body, d.r); break;
      case CAPSULE: s = new_obj<PhysCapsuleShape>(&body, d.r, d.len); break;
      case CYLINDER: s = new_obj<PhysCylinderShape>(&body, d.r, d.len); break;
      default: s = new_obj<PhysBoxShape>(&body, d.size); break;
    }
    body.setShape(s);
  }

  // The shape's farthest point along the unit direction d, relative to its centre.
  Point3 support(const Point3 &d) const
  {
    auto sgn = [](float v) { return v < 0 ? -1.f : 1.f; };
    Point3 z = axis[2];
    float zd = dot(z, d);
    switch (kind)
    {
      case SPHERE: return d * dims.r;
      case CAPSULE: return z * (sgn(zd) * dims.len * 0.5f) + d * dims.r;
      case CYLINDER: return z * (sgn(zd) * dims.len * 0.5f) + phys_normalize(d - z * zd) * dims.r;
      default:
        return axis[0] * (sgn(dot(axis[0], d)) * dims.size.x * 0.5f) + axis[1] * (sgn(dot(axis[1], d)) * dims.size.y * 0.5f) +
               z * (sgn(zd) * dims.size.z * 0.5f);
    }
  }
  // Half of the shape's thinnest dimension.
  float thinnest() const
  {
    switch (kind)
    {
      case SPHERE:
      case CAPSULE: return dims.r;
      case CYLINDER: return std::min(dims.r, dims.len * 0.5f);
      default: return std::min(dims.size.x, std::min(dims.size.y, dims.size.z)) * 0.5f;
    }
  }
  void place(const Point3 &p)
  {
    TMatrix4 m;
    m.identity();
    for (int i = 0; i < 3; i++)
      m.m[i][0] = axis[i].x, m.m[i][1] = axis[i].y, m.m[i][2] = axis[i].z;
    m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
    TMatrix4 inv;
    matrix44_inverse(m, inv);
    body.setTm(m, inv);
  }
};

struct Rng
{
  std::mt19937 gen{29};
  float uni(float a, float b) { return std::uniform_real_distribution<float>(a, b)(gen); }
  Point3 unit()
  {
    for (;;)
    {
      Point3 v(uni(-1, 1), uni(-1, 1), uni(-1, 1));
      float l = length(v);
      if (l > 0.1f && l <= 1)
        return v / l;
    }
  }
  // A random rotation; every 8th one keeps the axes aligned with the world's.
  void rotation(Point3 *rows)
  {
    if (gen() % 8 == 0)
    {
      rows[0] = Point3(1, 0, 0), rows[1] = Point3(0, 1, 0), rows[2] = Point3(0, 0, 1);
      return;
    }
    Point3 x = unit(), t = unit();
    Point3 y = phys_normalize(t - x * dot(x, t));
    rows[0] = x, rows[1] = y, rows[2] = cross(x, y);
  }
  Dims dims(Kind k)
  {
    switch (k)
    {
      case SPHERE: return Dims{uni(0.3f, 1.5f), 0, {}};
      case CAPSULE: return Dims{uni(0.2f, 1.f), uni(0.2f, 3.f), {}};
      case CYLINDER: return Dims{uni(0.3f, 1.5f), uni(0.3f, 3.f), {}};
      default: return Dims{0, 0, Point3(uni(0.3f, 3.f), uni(0.3f, 3.f), uni(0.3f, 3.f))};
    }
  }
};

struct Config
{
  Kind own, other;
};
// Every handled pair and each primitive against a triangle.
const Config configs[] = {{SPHERE, SPHERE}, {SPHERE, CAPSULE}, {SPHERE, CYLINDER}, {SPHERE, BOX}, {CAPSULE, CAPSULE},
  {CAPSULE, CYLINDER}, {CAPSULE, BOX}, {CYLINDER, CYLINDER}, {CYLINDER, BOX}, {BOX, BOX}, {SPHERE, TRIANGLE},
  {CAPSULE, TRIANGLE}, {CYLINDER, TRIANGLE}, {BOX, TRIANGLE}};
const char *kind_names[] = {"sphere", "capsule", "cylinder", "box", "triangle"};
} // namespace

// The own shape's farthest point along -d is put at the other's farthest point along d, then
// pushed in by s along -d: the shapes overlap by at most s (moving the own shape back by s
// separates them), which stays below 0.45 of the thinner shape's half size; some poses are
// slightly apart.
TEST(PairContactsRandom, ShallowPosesGiveUnitNormalsAndNonNegativeDepths)
{
  const int POSES = 100000;
  const int VARIANTS = 8;
  Rng rng;
  std::vector<std::unique_ptr<Posed>> own[4], other[4];
  for (int k = 0; k < 4; k++)
    for (int v = 0; v < VARIANTS; v++)
    {
      own[k].push_back(std::make_unique<Posed>(Kind(k), rng.dims(Kind(k))));
      other[k].push_back(std::make_unique<Posed>(Kind(k), rng.dims(Kind(k))));
    }
  PhysBody level;
  TestMeshShape *mesh = new_obj<TestMeshShape>(&level);
  mesh->addTriangle(make_level_triangle({-3, 0, -3}, {-3, 0, 6}, {6, 0, -3}));
  level.setShape(mesh);

  int counts[14] = {}, with_contacts[14] = {}, failures = 0;
  for (int i = 0; i < POSES && failures < 10; i++)
  {
    int ci = i % 14;
    const Config &c = configs[ci];
    Posed &a = *own[c.own][rng.gen() % VARIANTS];
    rng.rotation(a.axis);
    PhysBody *ob;
    bool overlapping;
    if (c.other == TRIANGLE)
    {
      Point3 n(0, 1, 0);
      float s = rng.uni(-0.05f, 0.45f * a.thinnest());
      Point3 base(rng.uni(-4, 4), 0, rng.uni(-4, 4));
      a.place(base - a.support(-n) - n * s);
      overlapping = s > 0.01f && fabsf(base.x) < 2.5f && fabsf(base.z) < 2.5f && base.x + base.z < 2.5f;
      ob = &level;
    }
    else
    {
      Posed &b = *other[c.other][rng.gen() % VARIANTS];
      rng.rotation(b.axis);
      b.place(Point3(0, 0, 0));
      Point3 d = rng.unit();
      float s = rng.uni(-0.05f, 0.45f * std::min(a.thinnest(), b.thinnest()));
      a.place(b.support(d) - a.support(-d) - d * s);
      overlapping = s > 0.01f;
      b.body.shape->contactCount = 0;
      ob = &b.body;
    }
    PhysShape *sh = a.body.shape;
    sh->contactCount = sh->touchedCount = 0;
    ASSERT_EQ(sh->collideShape(ob, ob->shape), 1);
    counts[ci] += overlapping;
    with_contacts[ci] += overlapping && sh->contactCount > 0;
    for (int k = 0; k < sh->contactCount; k++)
    {
      const PhysContact &r = sh->contacts[k];
      float nl = length(r.normal);
      bool ok = r.body == ob && fabsf(nl - 1) < 1e-3f && r.depth >= 0 && std::isfinite(r.depth) &&
                std::isfinite(r.point.x + r.point.y + r.point.z);
      if (!ok)
      {
        failures++;
        ADD_FAILURE() << kind_names[c.own] << " against " << kind_names[c.other] << ", pose " << i << ", record " << k
                      << ": normal length " << nl << ", depth " << r.depth;
        break;
      }
    }
  }
  // overlapping poses of every pair mostly give contacts; the cylinder pair works on prisms
  // whose few samples miss many of the rim-against-rim touches these poses produce
  for (int ci = 0; ci < 14; ci++)
    EXPECT_GT(with_contacts[ci], counts[ci] * (ci == 7 ? 4 : 9) / 10)
      << with_contacts[ci] << " of " << counts[ci] << ", " << kind_names[configs[ci].own] << " against " << kind_names[configs[ci].other];
}

namespace
{
// The capsule-box handler as the generic routines spell it out: the face farthest from the
// centre, the axis clipped to it as a quad, the closest points, three spheres on the face.
int generic_capsule_box(PhysCapsuleShape *cap, PhysBody *other, const PhysBoxShape *box)
{
  auto value = [](const float *pl, const Point3 &p) { return pl[0] * p.x + pl[1] * p.y + pl[2] * p.z + pl[3]; };
  int f = 0;
  for (int j = 1; j < 6; j++)
    if (value(box->facePlanes[j], cap->centre) > value(box->facePlanes[f], cap->centre))
      f = j;
  Point3 v[4];
  float edges[4][4];
  for (int k = 0; k < 4; k++)
  {
    v[k] = box->worldCorners[PhysBoxShape::faceCorners[f][k]];
    for (int i = 0; i < 4; i++)
      edges[k][i] = -box->facePlanes[PhysBoxShape::faceNeighbours[f][k]][i];
  }
  Point3 a, b, x, y;
  clipSegmentToQuad(v, box->facePlanes[f], edges, cap->endA, cap->endB, a, b);
  closestPointsOfSegments(cap->endA, cap->endB, a, b, x, y);
  if (length(y - x) > cap->radius)
    return 1;
  for (const Point3 &s : {x, closestPointOnSegment(cap->endA, cap->endB, a), closestPointOnSegment(cap->endA, cap->endB, b)})
    if (!addSphereQuadContacts(cap, other, v, box->facePlanes[f], edges, s, cap->radius))
      return 0;
  return 1;
}
} // namespace

// The capsule-box handler takes shortcuts (the nearest edge of the face measured for all four
// edges at once, a clip skipped when the axis lies outside an edge, repeated spheres copied):
// its records must be those of the generic routines, byte for byte. Poses near corners and
// edges, axis-aligned ones with ties, flat boxes and capsules of zero length.
static void capsule_box_against_generic()
{
  Rng rng;
  int with_contacts = 0;
  for (int i = 0; i < 20000; i++)
  {
    bool aligned = i % 4 == 0, degenerate = i % 5 == 1;
    Dims cd{rng.uni(0.05f, 1.f), rng.uni(0.f, 2.f), {}}, bd{0, 0, Point3(rng.uni(0.1f, 2.f), rng.uni(0.1f, 2.f), rng.uni(0.1f, 2.f))};
    if (degenerate)
    {
      if (rng.gen() % 2)
        cd.len = 0;
      else
        bd.size[rng.gen() % 3] = rng.gen() % 2 ? 0.f : 1e-5f;
    }
    Posed a(CAPSULE, cd), ref(CAPSULE, cd), b(BOX, bd);
    for (Posed *p : {&a, &b})
    {
      rng.rotation(p->axis);
      if (aligned)
      {
        // the axes permuted with signs
        int perm = rng.gen() % 3;
        Point3 e[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
        p->axis[0] = e[perm] * (rng.gen() % 2 ? 1.f : -1.f);
        p->axis[1] = e[(perm + 1) % 3] * (rng.gen() % 2 ? 1.f : -1.f);
        p->axis[2] = cross(p->axis[0], p->axis[1]);
      }
    }
    for (int r = 0; r < 3; r++)
      ref.axis[r] = a.axis[r];
    b.place(Point3(0, 0, 0));
    Point3 d = rng.unit();
    float s = aligned ? float(int(rng.gen() % 7) - 4) * 0.125f : rng.uni(-0.3f, 0.3f);
    Point3 at = b.support(d) - a.support(-d) - d * s;
    a.place(at);
    ref.place(at);
    PhysShape *sa = a.body.shape, *sr = ref.body.shape;
    sa->contactCount = sa->touchedCount = sr->contactCount = sr->touchedCount = 0;
    b.body.shape->contactCount = 0;
    int got = sa->collideShape(&b.body, b.body.shape);
    int want = generic_capsule_box((PhysCapsuleShape *)sr, &b.body, (PhysBoxShape *)b.body.shape);
    ASSERT_EQ(got, want) << "pose " << i;
    ASSERT_EQ(sa->contactCount, sr->contactCount) << "pose " << i;
    ASSERT_EQ(sa->touchedCount, sr->touchedCount) << "pose " << i;
    with_contacts += sa->contactCount > 0;
    for (int k = 0; k < sa->contactCount; k++)
      ASSERT_EQ(memcmp(&sa->contacts[k], &sr->contacts[k], sizeof(PhysContact)), 0) << "pose " << i << ", record " << k;
  }
  EXPECT_GT(with_contacts, 5000);
}

TEST(PairContactsRandom, CapsuleBoxMatchesTheGenericRoutines)
{
  capsule_box_against_generic();
}
