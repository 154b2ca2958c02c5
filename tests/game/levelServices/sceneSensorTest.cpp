// Scene sensors: shapes and their box, the capsule tests, transform, debug outline and the script class.
#include "levelServicesFixture.h"
#include <debug/ost_debug3d.h>

using namespace tmops;
using ::testing::HasSubstr;

namespace
{
// Compares each coordinate within 1e-5 and tags any failure with the label, so a loop over a table
// reports which case went wrong.
void expect_point(const Point3 &p, float x, float y, float z, const char *what)
{
  EXPECT_NEAR(p.x, x, 1e-5f) << what;
  EXPECT_NEAR(p.y, y, 1e-5f) << what;
  EXPECT_NEAR(p.z, z, 1e-5f) << what;
}

// The capsule of the tables: axis (0,0,0)-(0,2,0), radius 0.5.
WalkerCapsule sensor_table_capsule()
{
  WalkerCapsule c;
  c.set(Point3(0, 0, 0), Point3(0, 2, 0), 1.f, 0.5f);
  return c;
}
} // namespace

// An empty sensor has no shapes and an empty box, so the test misses. The hit point must stay
// untouched on a miss, which is checked by its x keeping the 7 it was given.
TEST(SceneSensorShapes, ANewSensorIsEmptyAndHitsNothing)
{
  SceneSensor s;
  EXPECT_TRUE(s.boxEmpty());
  Point3 out(7, 7, 7);
  EXPECT_FALSE(shape_hits_geometry(sensor_table_capsule(), s, out));
  EXPECT_EQ(out.x, 7.f);
}

// The line's vector (0,0,-4) is split into the unit direction (0,0,-1) and the length 4. The box
// covers both the start (1,2,3) and the end 1,2,3 + (0,0,-4) = (1,2,-1).
TEST(SceneSensorShapes, LinesKeepUnitDirectionsAndGrowTheBox)
{
  SceneSensor s;
  s.addLine(Point3(1, 2, 3), Point3(0, 0, -4));
  ASSERT_EQ(s.lines.size(), 1);
  expect_point(s.lines[0].dir, 0, 0, -1, "dir");
  EXPECT_FLOAT_EQ(s.lines[0].length, 4.f);
  expect_point(s.boxMin, 1, 2, -1, "min");
  expect_point(s.boxMax, 1, 2, 3, "max");
  s.addLine(Point3(5, 5, 5), Point3(0, 0, 0)); // zero vector: length 0, the vector kept as dir
  expect_point(s.lines[1].dir, 0, 0, 0, "zero dir");
  EXPECT_EQ(s.lines[1].length, 0.f);
  // The zero line adds only its start to the box, so the box maximum grows from (1,2,3) to
  // (5,5,5).
  expect_point(s.boxMax, 5, 5, 5, "max with the point");
}

TEST(SceneSensorShapes, SpheresGrowTheBoxUnlessTheirRadiusIsNegative)
{
  SceneSensor s;
  s.addSphere(Point3(0, 1, 0), -3.f);
  EXPECT_TRUE(s.boxEmpty());
  EXPECT_EQ(s.spheres.size(), 1);
  s.addSphere(Point3(1, 1, 1), 0.5f);
  expect_point(s.boxMin, 0.5f, 0.5f, 0.5f, "min");
  expect_point(s.boxMax, 1.5f, 1.5f, 1.5f, "max");
  EXPECT_FLOAT_EQ(s.spheres[1].radiusSq, 0.25f);
}

TEST(SceneSensorShapes, ShapeHitsGeometryTable)
{
  struct Case
  {
    const char *what;
    bool sphere;
    Point3 a, b; // line start and vector, or sphere centre and (radius, 0, 0)
    bool hit;
    Point3 out;
  } cases[] = {
    {"line through the axis", false, {-2, 1, 0}, {4, 0, 0}, true, {0, 1, 0}},
    {"line 0.4 from the axis", false, {-2, 1, 0.4f}, {4, 0, 0}, true, {0, 1, 0.4f}},
    {"line 0.6 from the axis", false, {-2, 1, 0.6f}, {4, 0, 0}, false, {}},
    {"line ending 0.4 short", false, {-2, 1, 0}, {1.6f, 0, 0}, true, {-0.4f, 1, 0}},
    {"line ending 0.6 short", false, {-2, 1, 0}, {1.4f, 0, 0}, false, {}},
    {"line over the top end", false, {-1, 2.4f, 0}, {2, 0, 0}, true, {0, 2.4f, 0}},
    {"line beside and along the axis", false, {0.3f, -1, 0}, {0, 4, 0}, true, {0.3f, 0, 0}},
    {"zero line on the axis", false, {0, 1, 0}, {0, 0, 0}, true, {0, 1, 0}},
    {"sphere touching the side", true, {1.2f, 1, 0}, {0.8f, 0, 0}, true, {0.5f, 1, 0}},
    {"sphere short of the side", true, {1.2f, 1, 0}, {0.6f, 0, 0}, false, {}},
    {"sphere over the top", true, {0, 3.2f, 0}, {0.8f, 0, 0}, true, {0, 2.5f, 0}},
    {"sphere beside the top", true, {0, 3, 0.6f}, {0.5f, 0, 0}, false, {}},
    {"sphere of negative radius", true, {0, 1, 0}, {-0.1f, 0, 0}, false, {}},
  };
  for (const Case &c : cases)
  {
    SceneSensor s;
    if (c.sphere)
      s.addSphere(c.a, c.b.x);
    else
      s.addLine(c.a, c.b);
    // The hit point is given the marker value 9 so that a miss can be shown to leave it untouched.
    Point3 out(9, 9, 9);
    ASSERT_EQ(shape_hits_geometry(sensor_table_capsule(), s, out), c.hit) << c.what;
    if (c.hit)
      expect_point(out, c.out.x, c.out.y, c.out.z, c.what);
    else
      expect_point(out, 9, 9, 9, c.what);
  }
}

// For a sphere centred on the axis, no direction away from the axis stands out. The test therefore
// asks only that the reported point lies on the capsule's surface: at height 1 and 0.5 from the
// axis point (0,1,0).
TEST(SceneSensorShapes, ASphereCentredOnTheAxisTouchesAcrossIt)
{
  SceneSensor s;
  s.addSphere(Point3(0, 1, 0), 0.1f);
  Point3 out;
  ASSERT_TRUE(shape_hits_geometry(sensor_table_capsule(), s, out));
  EXPECT_NEAR(out.y, 1.f, 1e-6f);
  EXPECT_NEAR(length(sub(out, Point3(0, 1, 0))), 0.5f, 1e-5f);
}

// The sphere, although added first, would also hit. Lines are checked before spheres, and among
// the lines the first one added wins, so the point comes from the line at height 1.5.
TEST(SceneSensorShapes, LinesComeBeforeSpheresAndTheFirstHitWins)
{
  SceneSensor s;
  s.addSphere(Point3(1.2f, 1, 0), 0.8f);
  s.addLine(Point3(-2, 1.5f, 0), Point3(4, 0, 0));
  s.addLine(Point3(-2, 0.5f, 0), Point3(4, 0, 0));
  Point3 out;
  ASSERT_TRUE(shape_hits_geometry(sensor_table_capsule(), s, out));
  expect_point(out, 0, 1.5f, 0, "first line");
}

TEST(SceneSensorShapes, TransformScalesRadiiAndLengths)
{
  SceneSensor s;
  s.addLine(Point3(1, 0, 0), Point3(0, 3, 0));
  s.addSphere(Point3(0, 0, 1), 0.5f);
  SceneSensor t;
  s.transformTo(ls_scaled_tm(2, 2, 2, Point3(10, 0, 0)), t);
  ASSERT_EQ(t.lines.size(), 1);
  ASSERT_EQ(t.spheres.size(), 1);
  expect_point(t.lines[0].start, 12, 0, 0, "start");
  EXPECT_FLOAT_EQ(t.lines[0].length, 6.f);
  expect_point(t.lines[0].dir, 0, 1, 0, "dir");
  expect_point(t.spheres[0].centre, 10, 0, 2, "centre");
  EXPECT_FLOAT_EQ(t.spheres[0].radius, 1.f);
  expect_point(t.boxMax, 12, 6, 3, "box max");
  EXPECT_FLOAT_EQ(s.spheres[0].radius, 0.5f) << "the source stays";
  // the sphere scale is the root mean square of the row lengths: sqrt((1 + 4 + 4) / 3)
  SceneSensor u;
  // Row lengths 1, 2 and 2 give the scale sqrt(3) ≈ 1.732, so the radius 0.5 becomes about 0.866.
  s.transformTo(ls_scaled_tm(1, 2, 2, Point3(0, 0, 0)), u);
  EXPECT_NEAR(u.spheres[0].radius, 0.5f * sqrtf(3.f), 1e-5f);
}

// One queued line comes from the segment and 51 come from the sphere. Entries 1 to 48 run on the
// sphere's surface, and the last three are diameters: 49 starts at the centre minus 2 along x, and
// 51 ends at the centre plus 2 along z. The queue is cleared before and after so that other tests
// never see these lines.
TEST(SceneSensorShapes, DrawDebugQueuesOneLinePerSegmentAndFiftyOnePerSphere)
{
  fading_debug_lines.clear();
  SceneSensor s;
  s.addLine(Point3(0, 0, 0), Point3(0, 0, 2));
  s.addSphere(Point3(5, 0, 0), 2.f);
  s.drawDebug();
  ASSERT_EQ(fading_debug_lines.size(), 52);
  for (const FadingDebugLine &l : fading_debug_lines)
    EXPECT_EQ(l.color.u, 0xFFFF1414u);
  expect_point(fading_debug_lines[0].p1, 0, 0, 2, "segment end");
  for (int i = 1; i < 49; i++)
  {
    EXPECT_NEAR(length(sub(fading_debug_lines[i].p0, Point3(5, 0, 0))), 2.f, 1e-4f) << i;
    EXPECT_NEAR(length(sub(fading_debug_lines[i].p1, Point3(5, 0, 0))), 2.f, 1e-4f) << i;
  }
  expect_point(fading_debug_lines[49].p0, 3, 0, 0, "x diameter");
  expect_point(fading_debug_lines[51].p1, 5, 0, 2, "z diameter");
  fading_debug_lines.clear();
}

// The script's testObject checks lines against the entity body's ray and spheres against its
// capsule. A zero line on the axis therefore misses here, even though the plain capsule test in
// the table counts it as a hit.
TEST_F(LevelServicesTest, SensorTestObjectUsesTheBodysRayAndItsCapsule)
{
  LsCapsuleEntity *e = capsuleAt(Point3(0, 0, 0), 3.f, 0.5f); // axis (0,0.5,0)-(0,2.5,0)
  bindEntity("t_e", e);
  run("::t_s <- SceneSensor(); ::t_h <- Point3(7, 7, 7)");
  EXPECT_FALSE(b("t_s.testObject(::t_e, ::t_h)")) << "empty sensor";
  run("t_s.addLine(Point3(-2, 1, 0), Point3(4, 0, 0))");
  ASSERT_TRUE(b("t_s.testObject(::t_e, ::t_h)"));
  EXPECT_NEAR(f("t_h.x"), 0.f, 1e-5f);
  EXPECT_NEAR(f("t_h.y"), 1.f, 1e-5f);
  run("::t_s = SceneSensor(); t_s.addSphere(Point3(1.2, 2, 0), 0.8); ::t_h = Point3(7, 7, 7)");
  ASSERT_TRUE(b("t_s.testObject(::t_e, ::t_h)"));
  EXPECT_NEAR(f("t_h.x"), 0.5f, 1e-5f);
  EXPECT_NEAR(f("t_h.y"), 2.f, 1e-5f);
  // a zero line on the axis never hits by ray
  run("::t_s = SceneSensor(); t_s.addLine(Point3(0, 1, 0), Point3(0, 0, 0))");
  EXPECT_FALSE(b("t_s.testObject(::t_e, ::t_h)"));
}

// A null entity and an entity without a collision body both give false. The hit point keeps its 7s
// even though the sphere of radius 100 would enclose either one.
TEST_F(LevelServicesTest, SensorTestObjectWithoutABodyLeavesTheHitAlone)
{
  bindEntity("t_plain", new RecEntity);
  scene->addAndRemoveQueuedObjects();
  run("::t_s <- SceneSensor(); t_s.addSphere(Point3(0, 0, 0), 100); ::t_h <- Point3(7, 7, 7)");
  EXPECT_FALSE(b("t_s.testObject(null, ::t_h)"));
  EXPECT_FALSE(b("t_s.testObject(::t_plain, ::t_h)"));
  EXPECT_EQ(f("t_h.x"), 7.f);
  EXPECT_EQ(f("t_h.z"), 7.f);
}

// The script's transform returns a separate SceneSensor instance, scaled by 2 and moved by
// (0,0,5): length 1 becomes 2, radius 0.25 becomes 0.5, and the centre (0,1,0) becomes (0,2,5).
// The source sensor keeps its length of 1.
TEST_F(LevelServicesTest, SensorScriptTransformMakesANewSensor)
{
  run("::t_s <- SceneSensor(); t_s.addLine(Point3(0, 0, 0), Point3(1, 0, 0)); t_s.addSphere(Point3(0, 1, 0), 0.25)");
  run("::t_t <- t_s.transform(TMatrix(Point3(2, 0, 0), Point3(0, 2, 0), Point3(0, 0, 2), Point3(0, 0, 5)))");
  SceneSensor *src = native<SceneSensor>("t_s"), *dst = native<SceneSensor>("t_t");
  ASSERT_NE(dst, nullptr);
  ASSERT_NE(dst, src);
  EXPECT_FLOAT_EQ(dst->lines[0].length, 2.f);
  EXPECT_FLOAT_EQ(dst->spheres[0].radius, 0.5f);
  expect_point(dst->spheres[0].centre, 0, 2, 5, "centre");
  EXPECT_FLOAT_EQ(src->lines[0].length, 1.f);
  EXPECT_TRUE(b("t_t instanceof SceneSensor"));
}

// Each wrongly typed argument fails with the same argument error. Calling a method with a plain
// table as its instance fails with the class-instance error instead. drawDebug on an empty sensor
// runs without error.
TEST_F(LevelServicesTest, SensorScriptArgumentsAreChecked)
{
  run("::t_s <- SceneSensor()");
  const char *bad[] = {"t_s.addLine(1, 2)", "t_s.addSphere(Point3(0, 0, 0), \"r\")", "t_s.transform(null)",
    "t_s.testObject(1, Point3(0, 0, 0))", "t_s.testObject(null, 5)"};
  for (const char *call : bad)
    EXPECT_THAT(err(call), HasSubstr("Incorrect function argument")) << call;
  EXPECT_THAT(err("t_s.addLine.call({}, Point3(0, 0, 0), Point3(1, 0, 0))"), HasSubstr("the object is not a class instance"));
  run("t_s.drawDebug()");
}
