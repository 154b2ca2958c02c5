/*
 * Tests the geometry helpers used to make contacts: closest points between segments and on a
 * segment, and clipping a segment to a triangle, a quad or a disc. It also covers the emitters
 * that add sphere contacts against a sphere, a triangle, a quad and a disc, and the construction
 * of a rotation from an axis and an angle. Each check compares results with hand-computed points
 * within a small tolerance.
 */
#include "physTestUtil.h"
#include <random>

using namespace physvec;

TEST(ClosestPointsOfSegments, EachRuleGivesItsPair)
{
  struct Case
  {
    const char *rule;
    Point3 p0, p1, q0, q1, x, y;
  } cases[] = {
    {"degenerate first", {0, 0, 0}, {1e-7f, 0, 0}, {-1, 1, 0}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}},
    {"degenerate second", {-1, 0, 0}, {1, 0, 0}, {0.5f, 2, 0}, {0.5f, 2, 5e-7f}, {0.5f, 0, 0}, {0.5f, 2, 0}},
    {"P0 Q0", {0, 0, 0}, {1, 0, 0}, {-1, 1, 0}, {-1, 2, 0}, {0, 0, 0}, {-1, 1, 0}},
    {"P1 Q1", {0, 0, 0}, {1, 0, 0}, {3, 2, 0}, {2, 1, 0}, {1, 0, 0}, {2, 1, 0}},
    {"P0 Q1", {0, 0, 0}, {1, 0, 0}, {-2, 3, 0}, {-1, 1, 0}, {0, 0, 0}, {-1, 1, 0}},
    {"P1 Q0", {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 3, 0}, {1, 0, 0}, {2, 1, 0}},
    {"on P, Q0", {0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, 3, 0}, {2, 0, 0}, {2, 1, 0}},
    {"on P, Q1", {0, 0, 0}, {4, 0, 0}, {2, 3, 0}, {2, 1, 0}, {2, 0, 0}, {2, 1, 0}},
    {"P0, on Q", {2, 1, 0}, {2, 3, 0}, {0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, 0, 0}},
    {"P1, on Q", {2, 3, 0}, {2, 1, 0}, {0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, 0, 0}},
    // short segments count as parallel; equal end distances keep the first pair
    {"parallel tie", {0, 0, 0}, {0.01f, 0, 0}, {0.005f, 0.005f, 1}, {0.005f, -0.005f, 1}, {0, 0, 0}, {0.005f, 0.005f, 1}},
    {"parallel nearer", {0, 0, 0}, {0.01f, 0, 0}, {0.007f, 0.005f, 1}, {0.007f, -0.005f, 1}, {0.01f, 0, 0},
      {0.007f, -0.005f, 1}},
    {"general", {-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, {0, 0, 0}, {0, 0, 1}},
  };
  // Each case is built so that one rule of closestPointsOfSegments decides the pair. For example,
  // the 1e-7 first segment is treated as a single point at the origin.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.rule);
    Point3 x, y;
    closestPointsOfSegments(c.p0, c.p1, c.q0, c.q1, x, y);
    EXPECT_POINT_NEAR(x, c.x, 1e-5f);
    EXPECT_POINT_NEAR(y, c.y, 1e-5f);
  }
}

TEST(ClosestPointsOfSegments, NeverFartherThanSampledPairs)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2.f, 2.f);
  // Brute force over a 65x65 grid of samples along both segments gives a distance the result must
  // not exceed, allowing 1e-4 of slack.
  for (int n = 0; n < 300; n++)
  {
    Point3 p0(u(rng), u(rng), u(rng)), p1(u(rng), u(rng), u(rng)), q0(u(rng), u(rng), u(rng)), q1(u(rng), u(rng), u(rng));
    Point3 x, y;
    closestPointsOfSegments(p0, p1, q0, q1, x, y);
    float best = 1e9f;
    for (int i = 0; i <= 64; i++)
      for (int j = 0; j <= 64; j++)
        best = std::min(best, length((p0 + (p1 - p0) * (i / 64.f)) - (q0 + (q1 - q0) * (j / 64.f))));
    EXPECT_LE(length(x - y), best + 1e-4f) << n;
  }
}

TEST(ClosestPointOnSegment, ClampsAndHandlesDegenerate)
{
  // The projection lands at t = 0.5; points past either end clamp to that end.
  EXPECT_POINT_NEAR(closestPointOnSegment({0, 0, 0}, {2, 0, 0}, {1, 5, 0}), Point3(1, 0, 0), 1e-6f);
  EXPECT_POINT_NEAR(closestPointOnSegment({0, 0, 0}, {2, 0, 0}, {-3, 1, 0}), Point3(0, 0, 0), 1e-6f);
  EXPECT_POINT_NEAR(closestPointOnSegment({0, 0, 0}, {2, 0, 0}, {9, 1, 0}), Point3(2, 0, 0), 1e-6f);
  // squared length below 1e-6: the start
  EXPECT_POINT_NEAR(closestPointOnSegment({1, 1, 1}, {1.0005f, 1, 1}, {9, 1, 0}), Point3(1, 1, 1), 1e-6f);
}

namespace
{
// Triangle (0,0,0) (2,0,0) (0,2,0) in the plane z = 0, normal +z, edge planes pointing in.
struct Tri
{
  Point3 v[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  float plane[4] = {0, 0, 1, 0};
  // Each edge is (nx, ny, nz, d), positive inside. For the hypotenuse, (0,0) gives 0 + 1.414 > 0,
  // and (2,0) gives -1.414 + 1.414 = 0, on the edge.
  float edges[3][4] = {{0, 1, 0, 0}, {-0.70710678f, -0.70710678f, 0, 1.41421356f}, {1, 0, 0, 0}};
};
// Square [0,2]x[0,2] at z = 0.
struct Quad
{
  Point3 v[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  float plane[4] = {0, 0, 1, 0};
  float edges[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 2}, {0, -1, 0, 2}, {1, 0, 0, 0}};
};
} // namespace

TEST(ClipSegmentToTriangle, ProjectsClipsOrFallsBackToTheBoundary)
{
  Tri t;
  struct Case
  {
    Point3 s0, s1, a, b;
  } cases[] = {
    {{0.5f, 0.5f, 1}, {1, 0.5f, 1}, {0.5f, 0.5f, 0}, {1, 0.5f, 0}},
    {{-1, 0.5f, 1}, {1, 0.5f, -1}, {0, 0.5f, 0}, {1, 0.5f, 0}},
    {{1, 0.5f, 0}, {-1, 0.5f, 0}, {1, 0.5f, 0}, {0, 0.5f, 0}},
    {{3, 3, 0}, {4, 3, 0}, {1, 1, 0}, {1, 1, 0}},
  };
  for (const Case &c : cases)
  {
    Point3 a, b;
    clipSegmentToTriangle(t.v, t.plane, t.edges, c.s0, c.s1, a, b);
    EXPECT_POINT_NEAR(a, c.a, 1e-5f);
    EXPECT_POINT_NEAR(b, c.b, 1e-5f);
  }
}

TEST(ClipSegmentToQuad, ASegmentCrossingTwoEdgesKeepsBothCuts)
{
  Quad q;
  Point3 a, b;
  // The segment is projected from z = 3 and cut at both x = 0 and x = 2.
  clipSegmentToQuad(q.v, q.plane, q.edges, {-1, 1, 3}, {3, 1, 3}, a, b);
  EXPECT_POINT_NEAR(a, Point3(0, 1, 0), 1e-5f);
  EXPECT_POINT_NEAR(b, Point3(2, 1, 0), 1e-5f);
}

TEST(ClipSegmentToDisc, ClampsToTheChordOrTheNearestRim)
{
  const float plane[4] = {0, 0, 1, 0};
  struct Case
  {
    Point3 a, b, outB, outA;
  } cases[] = {
    {{-3, 0, 1}, {3, 0, 1}, {1, 0, 0}, {-1, 0, 0}},
    {{-3, 2, 0}, {3, 2, 0}, {0, 1, 0}, {0, 1, 0}},
    {{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}, {-0.5f, 0, 0}},
  };
  for (const Case &c : cases)
  {
    Point3 ob, oa;
    clipSegmentToDisc(plane, Point3(0, 0, 0), 1, c.a, c.b, ob, oa);
    EXPECT_POINT_NEAR(ob, c.outB, 1e-5f);
    EXPECT_POINT_NEAR(oa, c.outA, 1e-5f);
  }
}

class ContactEmitters : public ::testing::Test
{
protected:
  // Bare bodies that are not registered in any world; only own gets a shape, of radius 1.
  PhysBody own, other;
  PhysSphereShape *shape;
  void SetUp() override
  {
    shape = new_obj<PhysSphereShape>(&own, 1.f);
    own.setShape(shape);
  }
};

TEST_F(ContactEmitters, SphereSphere)
{
  // Returns 1 even when no contact is added. Coincident centres give no direction, and centres 3
  // apart are farther than 1 + 1.
  EXPECT_EQ(addSphereSphereContact(shape, {0, 0, 0}, 1, &other, {0, 0, 0}, 1), 1);
  EXPECT_EQ(shape->contactCount, 0) << "coincident centres give no contact";
  addSphereSphereContact(shape, {0, 0, 0}, 1, &other, {3, 0, 0}, 1);
  EXPECT_EQ(shape->contactCount, 0);
  addSphereSphereContact(shape, {0, 0, 0}, 1, &other, {1.5f, 0, 0}, 1);
  ASSERT_EQ(shape->contactCount, 1);
  const PhysContact &c = shape->contacts[0];
  EXPECT_EQ(c.body, &other);
  // Centres 1.5 apart give depth 2 - 1.5 = 0.5. The point lies on own's surface at (1,0,0), with
  // the normal pointing from other back toward own.
  EXPECT_POINT_NEAR(c.normal, Point3(-1, 0, 0), 1e-6f);
  EXPECT_POINT_NEAR(c.point, Point3(1, 0, 0), 1e-6f);
  EXPECT_NEAR(c.depth, 0.5f, 1e-6f);
  EXPECT_EQ(c.mergeable, 1);
}

TEST_F(ContactEmitters, SphereTriangleFaceAndEdges)
{
  Tri t;
  // centre in the face plane, deepest point inside: face contact of depth r
  addSphereTriangleContacts(shape, &other, t.v, t.plane, t.edges, 0, {0.5f, 0.5f, 0}, 0.25f);
  ASSERT_EQ(shape->contactCount, 1);
  EXPECT_NEAR(shape->contacts[0].depth, 0.25f, 1e-6f);
  EXPECT_POINT_NEAR(shape->contacts[0].normal, Point3(0, 0, 1), 1e-6f);
  EXPECT_POINT_NEAR(shape->contacts[0].point, Point3(0.5f, 0.5f, -0.25f), 1e-6f);
  EXPECT_EQ(shape->contacts[0].mergeable, 0);

  // behind the face or too far: nothing
  shape->contactCount = 0;
  // A centre below the plane, or 0.3 above it, which is more than r = 0.25, gives nothing.
  addSphereTriangleContacts(shape, &other, t.v, t.plane, t.edges, 7, {0.5f, 0.5f, -0.1f}, 0.25f);
  addSphereTriangleContacts(shape, &other, t.v, t.plane, t.edges, 7, {0.5f, 0.5f, 0.3f}, 0.25f);
  EXPECT_EQ(shape->contactCount, 0);

  // over edge 0 (y = 0) from outside: only with its mask bit
  Point3 c(1, -0.1f, 0.1f);
  // Mask 6 lacks bit 0, so edge 0 is skipped; mask 1 enables it.
  addSphereTriangleContacts(shape, &other, t.v, t.plane, t.edges, 6, c, 0.25f);
  EXPECT_EQ(shape->contactCount, 0);
  addSphereTriangleContacts(shape, &other, t.v, t.plane, t.edges, 1, c, 0.25f);
  ASSERT_EQ(shape->contactCount, 1);
  const PhysContact &e = shape->contacts[0];
  // The nearest edge point is (1,0,0), at distance sqrt(0.1^2 + 0.1^2) = sqrt(0.02), about 0.141,
  // so the depth is 0.25 - 0.141. Edge contacts are mergeable and face contacts are not.
  float s = sqrtf(0.02f);
  EXPECT_NEAR(e.depth, 0.25f - s, 1e-5f);
  EXPECT_POINT_NEAR(e.normal, Point3(0, -0.1f / s, 0.1f / s), 1e-5f);
  EXPECT_EQ(e.mergeable, 1);
}

TEST_F(ContactEmitters, SphereQuadUsesAllEdges)
{
  Quad q;
  // The centre lies past the x = 2 edge. The nearest point is (2,1,0), so the normal is the
  // normalised offset (0.1,0,0.1), and no edge mask is needed.
  addSphereQuadContacts(shape, &other, q.v, q.plane, q.edges, {2.1f, 1, 0.1f}, 0.25f);
  ASSERT_EQ(shape->contactCount, 1);
  EXPECT_POINT_NEAR(shape->contacts[0].normal, phys_normalize(Point3(0.1f, 0, 0.1f)), 1e-5f);
}

TEST_F(ContactEmitters, SphereDisc)
{
  const float plane[4] = {0, 0, 1, 0};
  addSphereDiscContact(shape, &other, plane, {0, 0, 0}, 1, {0.5f, 0, 0.1f}, 0.25f);
  ASSERT_EQ(shape->contactCount, 1);
  // Inside the rim the depth is r minus the height, 0.25 - 0.1 = 0.15, along the plane normal.
  EXPECT_NEAR(shape->contacts[0].depth, 0.15f, 1e-6f);
  EXPECT_POINT_NEAR(shape->contacts[0].normal, Point3(0, 0, 1), 1e-6f);

  shape->contactCount = 0;
  addSphereDiscContact(shape, &other, plane, {0, 0, 0}, 1, {1.1f, 0, 0.1f}, 0.25f);
  ASSERT_EQ(shape->contactCount, 1);
  // Past the rim the normal runs from the nearest rim point (1,0,0) toward the centre.
  EXPECT_POINT_NEAR(shape->contacts[0].normal, phys_normalize(Point3(0.1f, 0, 0.1f)), 1e-5f);

  // centre exactly on the rim: no direction, no contact
  shape->contactCount = 0;
  addSphereDiscContact(shape, &other, plane, {0, 0, 0}, 1, {1, 0, 0}, 0.25f);
  EXPECT_EQ(shape->contactCount, 0);
  // behind the disc
  addSphereDiscContact(shape, &other, plane, {0, 0, 0}, 1, {0, 0, -0.1f}, 0.25f);
  EXPECT_EQ(shape->contactCount, 0);
}

TEST(RotationFromAxisAngle, RotatesRowVectorsAboutTheAxis)
{
  PhysMat3 m;
  // The axis length 5 is normalised and the angle is in degrees. Rotating (1,0,0) by 90 degrees
  // about z gives (0,1,0), and 180 degrees about x sends (0,1,0) to (0,-1,0).
  rotationFromAxisAngle(m, {0, 0, 5}, 90);
  EXPECT_POINT_NEAR(phys_mat3_apply({1, 0, 0}, m), Point3(0, 1, 0), 1e-6f);
  rotationFromAxisAngle(m, {1, 0, 0}, 180);
  EXPECT_POINT_NEAR(phys_mat3_apply({0, 1, 0}, m), Point3(0, -1, 0), 1e-6f);
}
