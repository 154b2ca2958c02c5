#include "rtFixture.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <set>

namespace
{
struct SceneFixture : ::testing::Test
{
  RtDumpDesc desc;
  StaticRayTracerSlot slot;
  void build(const RtDumpDesc &d)
  {
    desc = d;
    load_entry(write_rt_entry(desc, true, false), slot);
    ASSERT_NE(slot.tracer, nullptr);
  }
  void TearDown() override { slot.clear(); }
};

Point3 unit_vec(std::mt19937 &rng)
{
  std::normal_distribution<float> n;
  for (;;)
  {
    float x = n(rng), y = n(rng), z = n(rng), l = sqrtf(x * x + y * y + z * z);
    if (l > 1e-3f)
      return Point3(x / l, y / l, z / l);
  }
}

// Whether a miss-match is a near tie: both hit at (almost) the same distance, or the expected hit lies on
// the very edge of its triangle, where the shifted start of a ray from outside may round the other way.
bool near_tie(const BruteHit &want, int got, float got_t)
{
  if (want.face >= 0 && got >= 0 && fabsf(want.t - got_t) <= 1e-4f * std::max(1.0f, want.t))
    return true;
  if (want.face >= 0)
  {
    float w = 1 - want.u - want.v;
    if (std::min({want.u, want.v, w}) < 2e-4f)
      return true;
  }
  return false;
}
} // namespace

TEST_F(SceneFixture, NearestHitMatchesBruteForceOnRandomRays)
{
  build(random_scene(7, 1500));
  StaticSceneRayTracer &rt = *slot.tracer;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-11, 11), len(0.5f, 45), coin(0, 1);
  int hits = 0, ties = 0, outside = 0, parallel = 0, forced = 0;
  for (int i = 0; i < 10000; i++)
  {
    Point3 o(pos(rng), pos(rng), pos(rng)), dir = unit_vec(rng);
    float mt = len(rng);
    int kind = i % 10;
    if (kind < 3)
    {
      // From outside the box, towards a point inside it.
      Point3 far = unit_vec(rng), target(pos(rng), pos(rng), pos(rng));
      o = Point3(far.x * 30, far.y * 30, far.z * 30);
      Point3 d(target.x - o.x, target.y - o.y, target.z - o.z);
      float l = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
      dir = Point3(d.x / l, d.y / l, d.z / l);
      mt = coin(rng) < 0.5f ? 70 : l;
      outside++;
    }
    else if (kind < 5)
    {
      // Along an axis, from inside or outside.
      int ax = rng() % 3;
      dir = Point3(0, 0, 0);
      dir[ax] = coin(rng) < 0.5f ? -1.f : 1.f;
      if (coin(rng) < 0.5f)
        o[ax] = -dir[ax] * 25;
      mt = 50;
      parallel++;
    }
    rt.forceSides = kind == 9 ? 3 : 0;
    forced += kind == 9;
    if (kind == 8)
    {
      rt.includeMask = StaticSceneRayTracer::FLG_CAMERA;
      rt.excludeMask = 0;
    }
    float got = mt;
    int f = rt.traceRay(dir, o, got);
    BruteHit want = brute_trace(desc, dir, o, mt, rt.includeMask, rt.excludeMask, rt.forceSides);
    if (f != want.face)
    {
      ASSERT_TRUE(near_tie(want, f, got)) << "ray " << i << ": " << f << " against " << want.face << " at " << want.t;
      ties++;
    }
    else if (f >= 0)
    {
      hits++;
      EXPECT_NEAR(got, want.t, 1e-4f * std::max(1.0f, want.t)) << "ray " << i;
      EXPECT_NEAR(rt.getHitU(), want.u, 2e-3f) << "ray " << i;
      EXPECT_NEAR(rt.getHitV(), want.v, 2e-3f) << "ray " << i;
    }
    else
      EXPECT_EQ(got, mt);
    EXPECT_EQ(rt.rayHit(dir, o, mt), want.face >= 0) << "ray " << i;
    rt.includeMask = 3;
    rt.excludeMask = 8;
  }
  EXPECT_GT(hits, 3000);
  EXPECT_LT(ties, 20);
  EXPECT_EQ(outside + parallel + forced, 6000);
}

TEST_F(SceneFixture, RaysFromInsideMatchExactly)
{
  build(random_scene(3, 1500));
  StaticSceneRayTracer &rt = *slot.tracer;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-9, 9);
  int exact = 0;
  for (int i = 0; i < 2000; i++)
  {
    Point3 o(pos(rng), pos(rng), pos(rng)), dir = unit_vec(rng);
    float got = 40;
    int f = rt.traceRay(dir, o, got);
    BruteHit want = brute_trace(desc, dir, o, 40, 3, 8, 0);
    if (f == want.face && f >= 0)
    {
      EXPECT_EQ(got, want.t);
      EXPECT_EQ(rt.getHitU(), want.u);
      EXPECT_EQ(rt.getHitV(), want.v);
      exact++;
    }
  }
  EXPECT_GT(exact, 500);
}

TEST_F(SceneFixture, SideBitsAndMasks)
{
  RtDumpDesc d;
  // Normal (V1 - V0) x (V2 - V0) = +z for each; placed at z = 1..5 along one axis-parallel ray.
  add_tri(d, -1, -1, 1, 1, -1, 1, 0, 1, 1, 0);                                          // never
  add_tri(d, -1, -1, 2, 1, -1, 2, 0, 1, 2, 1);                                          // front only
  add_tri(d, -1, -1, 3, 1, -1, 3, 0, 1, 3, 2);                                          // back only
  add_tri(d, -1, -1, 4, 1, -1, 4, 0, 1, 4, 3 | StaticSceneRayTracer::FLG_NO_PHYSICS);  // excluded
  add_tri(d, -1, -1, 5, 1, -1, 5, 0, 1, 5, 3);
  d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 0.5f;
  build(d);
  StaticSceneRayTracer &rt = *slot.tracer;
  Point3 up(0, 0, 1), down(0, 0, -1);
  struct Case
  {
    Point3 o, dir;
    uint8_t force, exclude;
    int face;
  } cases[] = {
    {Point3(0, 0, 0), up, 0, 8, 2},    // travelling along +z hits the back-only one first
    {Point3(0, 0, 6), down, 0, 8, 4},  // against the normal: the both-sided one first
    {Point3(0, 0, 4.5f), down, 0, 8, 1},
    {Point3(0, 0, 0), up, 3, 8, 1},    // forced both sides
    {Point3(0, 0, 3.5f), up, 0, 0, 3}, // nothing excluded
    {Point3(0, 0, 0.5f), up, 3, 8, 1}, // side bits 0 stay unhit even when forced
  };
  for (const Case &c : cases)
  {
    rt.forceSides = c.force;
    rt.excludeMask = c.exclude;
    float mt = 10;
    EXPECT_EQ(rt.traceRay(c.dir, c.o, mt), c.face) << c.o.z << " " << c.dir.z;
  }
  rt.forceSides = 0;
  rt.excludeMask = 8;
  // traceRayVec: the fraction of the vector.
  float f = 1;
  EXPECT_EQ(rt.traceRayVec(Point3(0, 0, 20), Point3(0, 0, 0), f), 2);
  EXPECT_NEAR(f, 3.0f / 20, 1e-6f);
  f = 1;
  EXPECT_EQ(rt.traceRayVec(Point3(0, 0, 0), Point3(0, 0, 0), f), -1);
  float mt = 2.9f;
  EXPECT_EQ(rt.traceRay(up, Point3(0, 0, 0), mt), -1);
  EXPECT_FALSE(rt.rayHit(up, Point3(0, 0, 0), 2.9f));
  EXPECT_TRUE(rt.rayHit(up, Point3(0, 0, 0), 3.1f));
  mt = 0;
  EXPECT_EQ(rt.traceRay(up, Point3(0, 0, 0), mt), -1);
}

TEST_F(SceneFixture, FindCellTellsSlotsFromSkips)
{
  RtDumpDesc d;
  add_tri(d, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f); // cell (0, 0, 0)
  add_tri(d, 30.1f, 0.1f, 0.1f, 30.9f, 0.1f, 0.1f, 30.1f, 0.9f, 0.1f); // cell (30, 0, 0)
  d.blockShift = 3;
  build(d);
  const StaticSceneRayTracer &rt = *slot.tracer;
  StaticSceneRayTracer::CellLookup c = rt.findCell(0, 0, 0);
  ASSERT_TRUE(c.isSlot());
  EXPECT_NE(*c.slot, 0u);
  c = rt.findCell(1, 0, 0); // empty cell beside it: a slot holding 0
  ASSERT_TRUE(c.isSlot());
  EXPECT_EQ(*c.slot, 0u);
  c = rt.findCell(4, 4, 4); // empty half of the first block: a 4-cell region
  ASSERT_FALSE(c.isSlot());
  EXPECT_EQ(c.skip, 3);
  c = rt.findCell(12, 0, 0); // no block there
  ASSERT_FALSE(c.isSlot());
  EXPECT_EQ(c.skip, 3);
  c = rt.findCell(30, 0, 0);
  ASSERT_TRUE(c.isSlot());
  EXPECT_NE(*c.slot, 0u);
  // A ray across the empty middle finds the far triangle.
  float mt = 40;
  EXPECT_EQ(slot.tracer->traceRay(Point3(0, 0, -1), Point3(30.3f, 0.3f, 5), mt), 1);
  EXPECT_NEAR(mt, 4.9f, 1e-5f);
}

TEST_F(SceneFixture, BoxGatherListsEachTriangleOnce)
{
  build(random_scene(9, 300));
  StaticSceneRayTracer &rt = *slot.tracer;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> pos(-12, 12), ext(0.1f, 6);
  for (int i = 0; i < 200; i++)
  {
    Point3 c(pos(rng), pos(rng), pos(rng)), e(ext(rng), ext(rng), ext(rng));
    Point3 lo(c.x - e.x, c.y - e.y, c.z - e.z), hi(c.x + e.x, c.y + e.y, c.z + e.z);
    Tab<int> got;
    got.push_back(-5);
    int n = rt.getFacesInBox(lo, hi, got);
    ASSERT_EQ(n, got.size() - 1);
    std::set<int> seen(got.begin() + 1, got.end());
    ASSERT_EQ(int(seen.size()), n) << "a triangle listed twice";
    for (int f = 0; f < desc.faceCount(); f++)
    {
      uint8_t fl = desc.faceFlags[f];
      if ((fl & 8) || !(fl & 3))
      {
        EXPECT_FALSE(seen.count(f));
        continue;
      }
      // Inside: bounds overlap the box. Listed ones at least have their sphere's box overlapping.
      bool boundsOverlap = true, sphereOverlap = true;
      const StaticSceneRayTracer::FaceInfo &fi = rt.getFaceInfo(f);
      float r = sqrtf(fi.rad2);
      for (int k = 0; k < 3; k++)
      {
        float a = desc.verts[desc.faces[f * 3] * 3 + k], b = desc.verts[desc.faces[f * 3 + 1] * 3 + k],
              cc = desc.verts[desc.faces[f * 3 + 2] * 3 + k];
        boundsOverlap &= std::min({a, b, cc}) <= hi[k] && std::max({a, b, cc}) >= lo[k];
        sphereOverlap &= fi.c[k] - r <= hi[k] && fi.c[k] + r >= lo[k];
      }
      if (boundsOverlap)
      {
        EXPECT_TRUE(seen.count(f)) << f;
      }
      if (seen.count(f))
      {
        EXPECT_TRUE(sphereOverlap) << f;
      }
    }
  }
}

TEST_F(SceneFixture, CapsuleAgainstAFloor)
{
  RtDumpDesc d;
  // Floor at y = 0 facing up (+y), two triangles.
  add_tri(d, -5, 0, -5, -5, 0, 5, 5, 0, -5, 1);
  add_tri(d, 5, 0, -5, -5, 0, 5, 5, 0, 5, 1);
  build(d);
  StaticSceneRayTracer &rt = *slot.tracer;
  StaticSceneRayTracer::CapsuleQuery q;
  Point3 contact(0, 0, 0), tri(0, 0, 0);

  // Standing capsule sunk 0.5 into the floor.
  q.set(Point3(1, 0.5f, 1), Point3(1, 2, 1), 1);
  float best = 0;
  int f = rt.collideCapsule(q, Point3(0, -1, 0), contact, tri, best);
  ASSERT_GE(f, 0);
  EXPECT_NEAR(best, -0.5f, 1e-5f);
  EXPECT_NEAR(contact.y, -0.5f, 1e-5f);
  EXPECT_NEAR(tri.y, 0, 1e-5f);
  EXPECT_NEAR(tri.x, 1, 1e-5f);

  // Above the floor: nothing.
  q.set(Point3(1, 1.5f, 1), Point3(1, 3, 1), 1);
  best = 0;
  EXPECT_EQ(rt.collideCapsule(q, Point3(0, -1, 0), contact, tri, best), -1);

  // Side filter: a front-only floor is not met from a side direction along its normal.
  q.set(Point3(1, 0.5f, 1), Point3(1, 2, 1), 1);
  best = 0;
  EXPECT_EQ(rt.collideCapsule(q, Point3(0, 1, 0), contact, tri, best), -1);
  // Edge-on side direction: tested whatever the side bits.
  best = 0;
  EXPECT_GE(rt.collideCapsule(q, Point3(1, 0, 0), contact, tri, best), 0);

  // A sphere (zero-length capsule) over the floor's edge reaches it through the edge step.
  q.set(Point3(5.5f, 0.2f, 0), Point3(5.5f, 0.2f, 0), 1);
  best = 0;
  f = rt.collideCapsule(q, Point3(0, -1, 0), contact, tri, best);
  ASSERT_GE(f, 0);
  EXPECT_NEAR(tri.x, 5, 1e-4f);
  EXPECT_NEAR(best, sqrtf(0.25f + 0.04f) - 1, 1e-4f);

  // The best value carries: a deeper hit already known is kept.
  q.set(Point3(1, 0.5f, 1), Point3(1, 2, 1), 1);
  best = -2;
  EXPECT_EQ(rt.collideCapsule(q, Point3(0, -1, 0), contact, tri, best), -1);
  // Outside the tracer's box.
  q.set(Point3(50, 0, 0), Point3(51, 0, 0), 1);
  best = 0;
  EXPECT_EQ(rt.collideCapsule(q, Point3(0, -1, 0), contact, tri, best), -1);
}

TEST_F(SceneFixture, LargeBoxesWalkTheOctreesInstead)
{
  RtDumpDesc d = random_scene(4, 150);
  d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 0.25f; // 80^3 cells: a whole-scene box is past the cell loop
  build(d);
  StaticSceneRayTracer &rt = *slot.tracer;
  Tab<int> got;
  int n = rt.getFacesInBox(Point3(-1e30f, -1e30f, -1e30f), Point3(1e30f, 1e30f, 1e30f), got);
  std::set<int> seen(got.begin(), got.end());
  EXPECT_EQ(int(seen.size()), n);
  for (int f = 0; f < desc.faceCount(); f++)
    EXPECT_EQ(seen.count(f) == 1, (desc.faceFlags[f] & 3) && !(desc.faceFlags[f] & 8)) << f;
  // A half-space box: exactly the passing triangles whose bounds reach below x = 0, at least.
  got.clear();
  rt.getFacesInBox(Point3(-1e30f, -1e30f, -1e30f), Point3(0, 1e30f, 1e30f), got);
  seen = std::set<int>(got.begin(), got.end());
  for (int f = 0; f < desc.faceCount(); f++)
  {
    float minX = std::min({desc.verts[desc.faces[f * 3] * 3], desc.verts[desc.faces[f * 3 + 1] * 3],
      desc.verts[desc.faces[f * 3 + 2] * 3]});
    if (minX < -0.01f && (desc.faceFlags[f] & 3) && !(desc.faceFlags[f] & 8))
    {
      EXPECT_TRUE(seen.count(f)) << f;
    }
  }
  // Capsules over the large box path too.
  StaticSceneRayTracer::CapsuleQuery q;
  q.set(Point3(-20, 0, 0), Point3(20, 0, 0), 15);
  Point3 contact(0, 0, 0), tri(0, 0, 0);
  float best = 0;
  EXPECT_GE(rt.collideCapsule(q, Point3(0, 0, 0), contact, tri, best), 0);
  EXPECT_LT(best, 0);
}
