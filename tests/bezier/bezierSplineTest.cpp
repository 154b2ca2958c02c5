/*
 * Tests build_bezier_spline and the BezierSpline queries. A point list becomes a chain of cubic
 * segments, each holding its own length and its running end distance along the whole curve.
 * Position, tangent and segment lookups all take that overall arc length. Cases cover too few
 * points, a straight two-point segment, Catmull-Rom style coefficients, closing the curve,
 * distance lookup with clamping and extrapolation, rebuilding, the fixed segment layout and the
 * root runtime descriptor.
 */
#include <bezier/ost_bezierSpline.h>
#include <util/ost_zObject.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

// Compares each coordinate separately within eps, which defaults to 1e-4.
static void expect_point(const Point3 &p, float x, float y, float z, float eps = 1e-4f)
{
  EXPECT_NEAR(p.x, x, eps);
  EXPECT_NEAR(p.y, y, eps);
  EXPECT_NEAR(p.z, z, eps);
}

TEST(BezierSpline, FewerThanTwoPointsBuildNothing)
{
  BezierSpline s;
  Point3 one[1] = {Point3(1, 2, 3)};
  EXPECT_FALSE(build_bezier_spline(one, s, 1, false));
  // Zero points fail even when a closed curve is requested.
  EXPECT_FALSE(build_bezier_spline(one, s, 0, true));
  EXPECT_EQ(s.segCount, 0);
  Point3 two[2] = {Point3(0, 0, 0), Point3(1, 0, 0)};
  ASSERT_TRUE(build_bezier_spline(two, s, 2, false));
  // A failed build must not clear the one-segment spline built just before.
  EXPECT_FALSE(build_bezier_spline(one, s, 1, false));
  EXPECT_EQ(s.segCount, 1) << "a failed build leaves the spline unchanged";
}

TEST(BezierSpline, TwoPointsMakeOneStraightSegment)
{
  BezierSpline s;
  Point3 pts[2] = {Point3(1, 1, 1), Point3(4, 5, 1)};
  ASSERT_TRUE(build_bezier_spline(pts, s, 2, true));
  // Two points give an open spline even though a closed one was requested.
  EXPECT_FALSE(s.closed) << "two points never close";
  ASSERT_EQ(s.segCount, 1);
  // The points differ by (3, 4, 0), so the length is 5.
  EXPECT_NEAR(s.len, 5.f, 0.01f);
  EXPECT_FLOAT_EQ(s.segs[0].end, s.len);
  expect_point(s.getPoint(0), 1, 1, 1);
  expect_point(s.getPoint(s.len), 4, 5, 1, 1e-3f);
  Point3 d = s.getTangent(s.len / 2);
  // The test holds for any tangent parallel to (3, 4, 0), whatever its length: 3k·4 = 4k·3.
  EXPECT_NEAR(d.x * 4.f, d.y * 3.f, 1e-4f) << "the tangent runs along the line";
}

TEST(BezierSpline, SegmentsPassThroughTheirPointsWithCatmullRomCoefficients)
{
  BezierSpline s;
  Point3 q[4] = {Point3(0, 0, 0), Point3(2, 0, 0), Point3(2, 2, 0), Point3(0, 3, 1)};
  // Four points on an open curve make three segments, one per neighbouring pair.
  ASSERT_TRUE(build_bezier_spline(q, s, 4, false));
  ASSERT_EQ(s.segCount, 3);
  for (int j = 0; j < 3; j++)
  {
    expect_point(s.segs[j].point(0), q[j].x, q[j].y, q[j].z);
    expect_point(s.segs[j].point(1), q[j + 1].x, q[j + 1].y, q[j + 1].z);
  }
  // middle segment: P0 = q0, P1 = q1, P2 = q2, P3 = q3
  const BezierSplineSegment &m = s.segs[1];
  // Worked numbers for q: c1 is half of q2 minus q0, which is (1, 1, 0), and c2 is (0 - 5 + 4 - 0,
  // 0 - 0 + 4 - 1.5, 0 - 0 + 0 - 0.5) = (-1, 2.5, -0.5).
  expect_point(m.c1, 0.5f * (q[2].x - q[0].x), 0.5f * (q[2].y - q[0].y), 0.5f * (q[2].z - q[0].z));
  expect_point(m.c2, q[0].x - 2.5f * q[1].x + 2 * q[2].x - 0.5f * q[3].x, q[0].y - 2.5f * q[1].y + 2 * q[2].y - 0.5f * q[3].y,
    q[0].z - 2.5f * q[1].z + 2 * q[2].z - 0.5f * q[3].z);
  // the distance-to-parameter cubic meets its four points
  for (int j = 0; j < 3; j++)
  {
    const BezierSplineSegment &g = s.segs[j];
    // paramAt maps a distance within the segment to its curve parameter. The fitted cubic must
    // return 0, 1/3, 2/3 and 1 at the matching arc lengths.
    EXPECT_NEAR(g.paramAt(0), 0.f, 1e-6f);
    EXPECT_NEAR(g.paramAt(g.arcLength(1.f / 3.f)), 1.f / 3.f, 1e-4f);
    EXPECT_NEAR(g.paramAt(g.arcLength(2.f / 3.f)), 2.f / 3.f, 1e-4f);
    EXPECT_NEAR(g.paramAt(g.len), 1.f, 1e-4f);
  }
  float sum = 0;
  for (int j = 0; j < 3; j++)
  {
    sum += s.segs[j].len;
    // end is the running sum of segment lengths, so segment j ends at the total length of segments
    // 0 through j.
    EXPECT_NEAR(s.segs[j].end, sum, 1e-5f);
  }
  EXPECT_NEAR(s.len, sum, 1e-5f);
}

TEST(BezierSpline, AClosedCurveReturnsToItsFirstPoint)
{
  BezierSpline open, closed;
  Point3 q[3] = {Point3(0, 0, 0), Point3(10, 0, 0), Point3(10, 0, 10)};
  ASSERT_TRUE(build_bezier_spline(q, open, 3, false));
  ASSERT_TRUE(build_bezier_spline(q, closed, 3, true));
  EXPECT_EQ(open.segCount, 2);
  ASSERT_EQ(closed.segCount, 3);
  EXPECT_TRUE(closed.closed);
  // The third segment exists only when closed. It runs from the last point back to the first.
  expect_point(closed.segs[2].point(0), 10, 0, 10);
  expect_point(closed.segs[2].point(1), 0, 0, 0);
  EXPECT_NEAR(closed.len, closed.segs[0].len + closed.segs[1].len + closed.segs[2].len, 1e-4f);
  // The chord from (10,0,10) to (0,0,0) is √200 ≈ 14.14, and no curve between those points is
  // shorter than its chord.
  EXPECT_GT(closed.segs[2].len, 14.f);
}

TEST(BezierSpline, DistancesFindTheirSegments)
{
  BezierSpline s;
  // Gaps of 1, 2, 3, 4 and 5 give segments of differing length, so the lookup cannot rely on even
  // spacing.
  Point3 q[6] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(3, 0, 0), Point3(6, 0, 0), Point3(10, 0, 0), Point3(15, 0, 0)};
  ASSERT_TRUE(build_bezier_spline(q, s, 6, false));
  float u;
  for (int j = 0; j < s.segCount; j++)
  {
    // The middle distance of segment j lies strictly inside it, so the lookup must return j with u
    // strictly between 0 and 1.
    float mid = s.segs[j].end - s.segs[j].len / 2;
    EXPECT_EQ(s.getSegmentAtDist(mid, u), j);
    EXPECT_GT(u, 0.f);
    EXPECT_LT(u, 1.f);
  }
  // A negative distance clamps to the start of segment 0. A distance past the end stays on the
  // last segment with u above 1.
  EXPECT_EQ(s.getSegmentAtDist(-5.f, u), 0);
  EXPECT_EQ(u, 0.f) << "clamped on the first segment";
  EXPECT_EQ(s.getSegmentAtDist(s.len + 3.f, u), s.segCount - 1);
  EXPECT_GT(u, 1.f) << "extrapolated past the end";
  // segs[1].end is where the second segment meets the third, which is the shared input point q[2]
  // = (3, 0, 0).
  expect_point(s.getPoint(s.segs[1].end), 3, 0, 0, 1e-3f); // a boundary is the shared point
}

TEST(BezierSpline, BuildingAgainReplacesTheSegments)
{
  // new_bezier_spline is paired with delete_camera_path_object, which also accepts null.
  BezierSpline *s = new_bezier_spline();
  Point3 a[3] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0)};
  Point3 b[2] = {Point3(0, 0, 0), Point3(0, 7, 0)};
  ASSERT_TRUE(build_bezier_spline(a, *s, 3, false));
  // Rebuilding replaces the earlier two segments with a single segment of length 7.
  ASSERT_TRUE(build_bezier_spline(b, *s, 2, false));
  EXPECT_EQ(s->segCount, 1);
  EXPECT_NEAR(s->len, 7.f, 0.01f);
  delete_camera_path_object(s);
  delete_camera_path_object(nullptr);
}

TEST(BezierSpline, ASegmentIsSeventeenFloats)
{
  // The size and the offsets of p0 and c3 are pinned, so any change to the segment's fields must
  // keep this layout.
  EXPECT_EQ(sizeof(BezierSplineSegment), 17 * sizeof(float));
  EXPECT_EQ(offsetof(BezierSplineSegment, p0), 5 * sizeof(float));
  EXPECT_EQ(offsetof(BezierSplineSegment, c3), 14 * sizeof(float));
}

TEST(RuntimeClass, TheRootDescriptor)
{
  // This global is the descriptor that ZObjectBase6::getRuntimeClass is expected to return in the
  // ZObject tests.
  const RuntimeClassDesc &d = zruntime_object_class_desc;
  EXPECT_STREQ(d.name, "ZRuntimeObject");
  EXPECT_EQ(d.size, 8);
  EXPECT_EQ(d.flags, 0xFFFF);
  EXPECT_EQ(d.create, nullptr);
  EXPECT_EQ(d.parent, nullptr);
}
