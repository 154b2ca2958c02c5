/*
 * Tests Frustum, built from a matrix into six camPlanes, signMasks and eight corner points. Fixed
 * cases on an identity matrix cover the clip volume: x and y from -1 to 1 and z from 0 to 1. A
 * perspective matrix covers the camera case. The plane-by-plane tests testSphereMasked and
 * testBoxMasked are compared over a grid with sphereOutsidePlanes and boxOutsidePlanes, which
 * answer for all planes at once. Masks use bit i for camPlanes[i]: 0 right, 1 left, 2 top, 3
 * bottom, 4 far, 5 near.
 */
#include <math/ost_frustum.h>
#include <gtest/gtest.h>
#include <math.h>

namespace
{
// With the identity matrix, the planes are the clip volume itself, which keeps expected values
// easy to trace.
Frustum identity_frustum()
{
  TMatrix4 m;
  m.identity();
  return Frustum(m);
}

void expect_plane(const Point4 &p, float x, float y, float z, float w)
{
  EXPECT_FLOAT_EQ(p.x, x);
  EXPECT_FLOAT_EQ(p.y, y);
  EXPECT_FLOAT_EQ(p.z, z);
  EXPECT_FLOAT_EQ(p.w, w);
}

// Left-handed perspective (depth 0..1), 90 degrees both ways, near 1, far 100.
TMatrix4 perspective()
{
  TMatrix4 m = {};
  float zn = 1.f, zf = 100.f;
  m.m[0][0] = 1.f;
  m.m[1][1] = 1.f;
  // With w = z from m[2][3], depth is (z * 100 - 100) / 99 / z. That gives 0 at z = 1 and 1 at z =
  // 100.
  m.m[2][2] = zf / (zf - zn);
  m.m[2][3] = 1.f;
  m.m[3][2] = -zn * zf / (zf - zn);
  return m;
}

BBox3 box(Point3 a, Point3 b)
{
  BBox3 bb;
  bb.lim[0] = a;
  bb.lim[1] = b;
  return bb;
}
} // namespace

TEST(Frustum, ConstructionZeroFillsThePlanes)
{
  Frustum f;
  for (const Point4 &p : f.camPlanes)
    EXPECT_EQ(p, Point4(0, 0, 0, 0));
}

TEST(Frustum, IdentityMatrixGivesTheClipVolume)
{
  Frustum f = identity_frustum();
  expect_plane(f.camPlanes[0], -1, 0, 0, 1); // x <= 1
  expect_plane(f.camPlanes[1], 1, 0, 0, 1);  // x >= -1
  expect_plane(f.camPlanes[2], 0, -1, 0, 1); // y <= 1
  expect_plane(f.camPlanes[3], 0, 1, 0, 1);  // y >= -1
  expect_plane(f.camPlanes[4], 0, 0, -1, 1); // z <= 1
  expect_plane(f.camPlanes[5], 0, 0, 1, 0);  // z >= 0
  // These masks match one bit per axis (1 for x, 2 for y, 4 for z), set where the plane normal's
  // component is negative.
  const uint8_t masks[6] = {1, 0, 2, 0, 4, 0};
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(f.signMasks[i], masks[i]) << i;
  // corner i: y = -1 with bit 1, x = 1 with bit 2, z = 1 with bit 0
  for (int i = 0; i < 8; i++)
  {
    EXPECT_FLOAT_EQ(f.points[i].x, (i & 4) ? 1.f : -1.f) << i;
    EXPECT_FLOAT_EQ(f.points[i].y, (i & 2) ? -1.f : 1.f) << i;
    EXPECT_FLOAT_EQ(f.points[i].z, (i & 1) ? 1.f : 0.f) << i;
  }
}

TEST(Frustum, PerspectivePlanesAreNormalised)
{
  Frustum f(perspective());
  for (const Point4 &p : f.camPlanes)
    EXPECT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 1.f, 1e-6f);
  // After normalising, the near plane is z - 1 >= 0, so w = -1; the far plane is 100 - z >= 0, so
  // w = 100.
  EXPECT_NEAR(f.camPlanes[5].w, -1.f, 1e-5f); // near plane z >= 1
  EXPECT_NEAR(f.camPlanes[4].w, 100.f, 1e-3f); // far plane z <= 100
  // At 90 degrees the side planes are x = plus or minus z, so the far right corner sits at x =
  // 100.
  EXPECT_NEAR(f.points[7].x, 100.f, 1e-2f);    // far corner x = z
  EXPECT_NEAR(f.points[7].z, 100.f, 1e-2f);
}

TEST(Frustum, SphereTests)
{
  Frustum f(perspective());
  struct Case
  {
    Point3 c;
    float r;
    int res;
  } cases[] = {
    {Point3(0, 0, 50), 1.f, Frustum::INSIDE},
    {Point3(0, 0, 50), 60.f, Frustum::INTERSECT},
    {Point3(0, 0, 0.5f), 0.2f, Frustum::OUTSIDE},     // before the near plane
    {Point3(0, 0, 0.5f), 0.6f, Frustum::INTERSECT},
    {Point3(30, 0, 10), 5.f, Frustum::OUTSIDE},       // right of x = z
    {Point3(0, 0, 150), 10.f, Frustum::OUTSIDE},
    {Point3(0, 0, 99), 2.f, Frustum::INTERSECT},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(f.testSphere(c.c, c.r), c.res) << c.c.x << "," << c.c.y << "," << c.c.z << " r " << c.r;
    unsigned mask = 0xFF;
    // Every starting hint, from none (-1) through plane 5, must give the same answer; mask is
    // overwritten each time.
    for (int last = -1; last < 6; last++)
      EXPECT_EQ(f.testSphereMasked(c.c, c.r, last, mask), c.res);
  }
}

TEST(Frustum, SphereMaskedReportsCrossedPlanes)
{
  Frustum f = identity_frustum();
  unsigned mask = 0;
  EXPECT_EQ(f.testSphereMasked(Point3(0.9f, 0.f, 0.95f), 0.2f, -1, mask), Frustum::INTERSECT);
  // Centre x 0.9 with radius 0.2 crosses x = 1 (bit 0), and z 0.95 crosses z = 1 (bit 4).
  EXPECT_EQ(mask, (1u << 0) | (1u << 4));
  EXPECT_EQ(f.testSphereMasked(Point3(0.f, 0.f, 0.5f), 0.1f, 3, mask), Frustum::INSIDE);
  // A sphere fully inside crosses no plane, so the mask left from the previous call is cleared.
  EXPECT_EQ(mask, 0u);
}

TEST(Frustum, BoxTests)
{
  Frustum f = identity_frustum();
  struct Case
  {
    Point3 mn, mx;
    int res;
  } cases[] = {
    {Point3(-0.5f, -0.5f, 0.2f), Point3(0.5f, 0.5f, 0.8f), Frustum::INSIDE},
    {Point3(0.5f, -0.5f, 0.2f), Point3(1.5f, 0.5f, 0.8f), Frustum::INTERSECT},
    {Point3(-3.f, -3.f, -3.f), Point3(3.f, 3.f, 3.f), Frustum::INTERSECT},
    {Point3(1.1f, -0.5f, 0.2f), Point3(1.5f, 0.5f, 0.8f), Frustum::OUTSIDE},
    {Point3(-0.5f, -0.5f, -0.8f), Point3(0.5f, 0.5f, -0.1f), Frustum::OUTSIDE},
    {Point3(-0.5f, -2.f, 0.2f), Point3(0.5f, -1.5f, 0.8f), Frustum::OUTSIDE},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(f.testBox(c.mn, c.mx), c.res);
    int last = -1;
    unsigned out = 0;
    // 0x3F tests all six planes.
    EXPECT_EQ(f.testBoxMasked(box(c.mn, c.mx), last, 0x3F, out), c.res);
  }
}

TEST(Frustum, BoxMaskedTestsOnlyTheMaskedPlanes)
{
  Frustum f = identity_frustum();
  BBox3 outside_right = box(Point3(2, 0, 0.5f), Point3(3, 0.5f, 0.6f));
  int last = -1;
  unsigned out = 0xFF;

  // With mask 0 no plane is tested, so even a box far outside reports inside, and last is left
  // alone.
  EXPECT_EQ(f.testBoxMasked(outside_right, last, 0, out), Frustum::INSIDE);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(last, -1);

  EXPECT_EQ(f.testBoxMasked(outside_right, last, 0x3E, out), Frustum::INSIDE); // right plane not tested
  EXPECT_EQ(f.testBoxMasked(outside_right, last, 0x3F, out), Frustum::OUTSIDE);
  EXPECT_EQ(last, 0); // the rejecting plane is remembered

  BBox3 straddling = box(Point3(0.5f, 0.5f, 0.5f), Point3(1.5f, 1.5f, 0.6f));
  EXPECT_EQ(f.testBoxMasked(straddling, last, 0x3F, out), Frustum::INTERSECT);
  EXPECT_EQ(out, (1u << 0) | (1u << 2));
  EXPECT_EQ(last, 0);
  // Testing only the top plane reports only bit 2, even though the box also crosses the right
  // plane.
  EXPECT_EQ(f.testBoxMasked(straddling, last, 0x04, out), Frustum::INTERSECT);
  EXPECT_EQ(out, 1u << 2);

  BBox3 below = box(Point3(0, -3, 0.5f), Point3(0.5f, -2, 0.6f));
  EXPECT_EQ(f.testBoxMasked(below, last, 0x3F, out), Frustum::OUTSIDE);
  // The box lies wholly below y = -1, so the bottom plane, 3, rejects it.
  EXPECT_EQ(last, 3);
}

TEST(Frustum, AllPlanesAtOnceGiveThePlaneBits)
{
  Frustum f = identity_frustum();
  struct Case
  {
    Point3 c;
    float r;
    unsigned out, crossed;
  } spheres[] = {
    {Point3(0, 0, 0.5f), 0.1f, 0, 0},
    {Point3(0.9f, 0, 0.95f), 0.2f, 0, (1u << 0) | (1u << 4)},
    {Point3(3, 0, 0.5f), 0.5f, 1u << 0, 0},
    {Point3(3, -3, 0.5f), 0.5f, (1u << 0) | (1u << 3), 0},
    {Point3(0, 0, -2), 0.5f, 1u << 5, 0},
    {Point3(0, 0, 0.5f), -1.f, (1u << 4) | (1u << 5), 0}, // an empty sphere: no bits past the six planes
  };
  for (const Case &c : spheres)
  {
    unsigned crossed = 0xFF;
    EXPECT_EQ(f.sphereOutsidePlanes(c.c, c.r, crossed), c.out) << c.c.x << "," << c.c.y << "," << c.c.z;
    if (!c.out)
    {
      EXPECT_EQ(crossed, c.crossed);
    }
    // Whatever the result, no bit above the six planes may be set.
    EXPECT_EQ(crossed & ~0x3Fu, 0u);
  }

  struct BoxCase
  {
    Point3 mn, mx;
    unsigned out, crossed;
  } boxes[] = {
    {Point3(-0.5f, -0.5f, 0.2f), Point3(0.5f, 0.5f, 0.8f), 0, 0},
    {Point3(0.5f, 0.5f, 0.5f), Point3(1.5f, 1.5f, 0.6f), 0, (1u << 0) | (1u << 2)},
    {Point3(2, -3, 0.5f), Point3(3, -2, 0.6f), (1u << 0) | (1u << 3), 0},
    {Point3(-3, -3, -3), Point3(3, 3, 3), 0, 0x3F},
  };
  for (const BoxCase &c : boxes)
  {
    unsigned crossed = 0xFF;
    EXPECT_EQ(f.boxOutsidePlanes(box(c.mn, c.mx), crossed), c.out) << c.mn.x << "," << c.mn.y << "," << c.mn.z;
    // Only bits for planes that did not reject are compared. The big box straddles all six planes,
    // giving 0x3F.
    EXPECT_EQ(crossed & ~c.out, c.crossed);
  }
}

// Over a grid of spheres and boxes, the all-planes answers agree with the plane-by-plane tests.
TEST(Frustum, AllPlanesAtOnceAgreeWithThePlaneByPlaneTests)
{
  // The default frustum has all-zero planes, so every distance is 0; it is included to check that
  // both paths agree on that degenerate case too.
  Frustum frusta[] = {Frustum(), identity_frustum(), Frustum(perspective())};
  for (const Frustum &f : frusta)
    for (float x = -120; x <= 120; x += 7.5f)
      for (float z = -10; z <= 120; z += 6.5f)
        for (float r : {0.f, 0.5f, 4.f, 30.f})
        {
          Point3 c(x, x * 0.37f - 5, z);
          SCOPED_TRACE(::testing::Message() << x << "," << c.y << "," << z << " r " << r);
          unsigned crossed, mask;
          unsigned out = f.sphereOutsidePlanes(c, r, crossed);
          int res = f.testSphereMasked(c, r, -1, mask);
          // A sphere is outside exactly when some plane bit is set. Crossed planes need only agree
          // when it is not outside.
          EXPECT_EQ(out != 0, res == Frustum::OUTSIDE);
          if (!out)
          {
            EXPECT_EQ(crossed, mask);
          }

          // The box is deliberately asymmetric about the centre, so each face lies at a different
          // distance from it.
          BBox3 b = box(Point3(c.x - r, c.y - r * 0.5f, c.z - r), Point3(c.x + r, c.y + r, c.z + r * 0.25f));
          unsigned box_out = f.boxOutsidePlanes(b, crossed);
          for (int i = 0; i < 6; i++)
          {
            int last = -1;
            // Only plane i is tested, so its outside result must match bit i of the all-planes
            // answer.
            res = f.testBoxMasked(b, last, 1u << i, mask);
            EXPECT_EQ((box_out >> i) & 1, unsigned(res == Frustum::OUTSIDE)) << "plane " << i;
            if (res != Frustum::OUTSIDE)
            {
              EXPECT_EQ((crossed >> i) & 1, mask >> i & 1) << "plane " << i;
            }
          }
        }
}

// The sphere moves from centre along dir; direction sign matters, so the same start can hit or
// miss. A zero dir leaves the sphere still, and only its place counts.
TEST(Frustum, SweptSphere)
{
  Frustum f(perspective());
  struct Case
  {
    Point3 dir, centre;
    float r;
    bool hits;
  } cases[] = {
    {Point3(-1, 0, 0), Point3(100, 0, 50), 1.f, true},    // moves in from the right
    {Point3(1, 0, 0), Point3(100, 0, 50), 1.f, false},    // moves away
    {Point3(0, 0, 1), Point3(0, 0, -50), 1.f, true},      // from behind the camera
    {Point3(0, 0, 1), Point3(0, 200, -50), 1.f, false},   // parallel, far above
    {Point3(0, -1, 0), Point3(0, 300, 50), 1.f, true},    // falls through
    {Point3(0, 0, 0), Point3(0, 0, 50), 1.f, true},       // still, inside
    {Point3(0, 0, 0), Point3(0, 0, 500), 1.f, false},     // still, outside
  };
  for (const Case &c : cases)
    EXPECT_EQ(sweep_sphere_hits_frustum(c.dir, c.centre, f, c.r), c.hits)
      << c.centre.x << "," << c.centre.y << "," << c.centre.z;
}
