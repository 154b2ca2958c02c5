/*
 * Tests sphere_hits_triangle and intersect_three_planes. The sphere tests use a right triangle in
 * z = 0 and put each sphere centre where the nearest point is on the face, an edge or a vertex.
 * They then check that the hit result changes as the radius crosses the true distance. The plane
 * tests check the solved point, and check that a degenerate or non-finite system returns false
 * without writing the output.
 */
#include <math/ost_intersect.h>
#include <gtest/gtest.h>
#include <math.h>

TEST(SphereHitsTriangle, DistanceComesFromTheNearestRegion)
{
  // The legs have length 2; for example the centre (4, -1, 0) projects past b on both edges that
  // meet at b, so b is nearest and the squared distance is 2² + 1² = 5.
  const Point3 a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  struct Case
  {
    Point3 centre;
    float dist2; // squared distance to the triangle
  } cases[] = {
    {Point3(0.5f, 0.5f, 3.f), 9.f},    // face
    {Point3(-1.f, -1.f, 0.f), 2.f},    // vertex a
    {Point3(4.f, -1.f, 0.f), 5.f},     // vertex b
    {Point3(-1.f, 3.f, 1.f), 3.f},     // vertex c
    {Point3(1.f, -2.f, 0.f), 4.f},     // edge ab
    {Point3(-3.f, 1.f, 0.f), 9.f},     // edge ac
    {Point3(2.f, 2.f, 0.f), 2.f},      // edge bc
    {Point3(0.5f, 0.5f, 0.f), 0.f},    // inside
  };
  for (const Case &k : cases)
  {
    // The squared radius is 1% plus 1e-6 above the true squared distance, so the sphere reaches
    // past the triangle; the 1e-6 keeps the radius positive for the inside case, whose distance is
    // 0.
    EXPECT_TRUE(sphere_hits_triangle(a, b, c, BSphere3(k.centre, sqrtf(k.dist2 * 1.01f + 1e-6f))))
      << k.centre.x << "," << k.centre.y << "," << k.centre.z;
    if (k.dist2 > 0.f)
    {
      // A radius 1% short of the distance must miss; the inside case is skipped because no radius
      // is shorter than zero.
      EXPECT_FALSE(sphere_hits_triangle(a, b, c, BSphere3(k.centre, sqrtf(k.dist2 * 0.99f))))
        << k.centre.x << "," << k.centre.y << "," << k.centre.z;
    }
  }
}

TEST(SphereHitsTriangle, TouchingIsNotHitting)
{
  BSphere3 s(Point3(0.5f, 0.5f, 1.f), 1.f);
  // The centre is 1 above the face and the radius is exactly 1, so the distance equals the radius;
  // the test requires that touching counts as no hit.
  EXPECT_FALSE(sphere_hits_triangle(Point3(0, 0, 0), Point3(2, 0, 0), Point3(0, 2, 0), s));
}

TEST(IntersectThreePlanes, FindsTheCommonPoint)
{
  Point3 p(0, 0, 0);
  // Each Point4 is (nx, ny, nz, d) with n·p + d = 0, so x - 1 = 0, y - 2 = 0 and z - 3 = 0 meet at
  // (1, 2, 3).
  ASSERT_TRUE(intersect_three_planes(Point4(1, 0, 0, -1), Point4(0, 1, 0, -2), Point4(0, 0, 1, -3), p));
  EXPECT_FLOAT_EQ(p.x, 1.f);
  EXPECT_FLOAT_EQ(p.y, 2.f);
  EXPECT_FLOAT_EQ(p.z, 3.f);

  float k = 1.f / sqrtf(2.f);
  // With unit normals these planes are x + y = 2, y = x and z = 5; k is inexact, so the point (1,
  // 1, 5) is checked only to 1e-6.
  ASSERT_TRUE(intersect_three_planes(Point4(k, k, 0, -k * 2), Point4(-k, k, 0, 0), Point4(0, 0, -1, 5), p));
  EXPECT_NEAR(p.x, 1.f, 1e-6f);
  EXPECT_NEAR(p.y, 1.f, 1e-6f);
  EXPECT_NEAR(p.z, 5.f, 1e-6f);
}

TEST(IntersectThreePlanes, DependentNormalsLeaveTheOutputAlone)
{
  const Point4 cases[][3] = {
    {Point4(1, 0, 0, 0), Point4(1, 0, 0, -1), Point4(0, 0, 1, 0)},         // parallel
    {Point4(1, 0, 0, 0), Point4(0, 1, 0, 0), Point4(1, 1, 0, 0)},          // coplanar normals
    {Point4(1e-20f, 0, 0, 0), Point4(0, 1e-20f, 0, 0), Point4(0, 0, 1, 0)}, // denormal determinant
    {Point4(NAN, 0, 0, 0), Point4(0, 1, 0, 0), Point4(0, 0, 1, 0)},
    {Point4(INFINITY, 0, 0, 0), Point4(0, 1, 0, 0), Point4(0, 0, 1, 0)},
  };
  for (const auto &c : cases)
  {
    // The output starts at a known value so the test can show that a failed solve writes nothing;
    // the denormal case has determinant 1e-40, below float's normal range, and must be rejected
    // like a true zero.
    Point3 p(7, 8, 9);
    EXPECT_FALSE(intersect_three_planes(c[0], c[1], c[2], p));
    EXPECT_EQ(p.x, 7.f);
    EXPECT_EQ(p.y, 8.f);
    EXPECT_EQ(p.z, 9.f);
  }
}
