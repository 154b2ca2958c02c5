/*
 * Tests draw_physics_debug by passing it a PhysDebugDraw that records each call's kind, colour and
 * key points. The fixture gives every test a new PhysWorld as currentPhysWorld. Bodies built with
 * body<S>() are registered with that world, then unregistered and deleted in TearDown. The tests
 * cover an empty level, colour chosen by dynamics state bits, a zero-length cylinder, the
 * cylinder's choice of perpendicular at the 0.9 boundary, boxes and compound children, water boxes
 * drawn after bodies, and the "ph d" console toggle.
 */
#include <physDebugView.h>
#include <waterBuoyancy.h>
#include <console/ost_console.h>
#include <gameApp/gameApp.h>
#include <gameConsole.h>
#include <memory/ost_mem.h>
#include <physics/ost_physShape.h>
#include <physics/ost_physWorld.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string>
#include <vector>

namespace
{
struct PdvRecorder final : PhysDebugDraw
{
  std::vector<std::string> log;
  std::vector<uint32_t> colors;
  std::vector<Point3> pts;
  // The radius is stored as the x of an extra point, so each sphere adds two entries to pts.
  void sphere(const Point3 &c, float r, uint32_t color) override { add("sphere", color), pts.push_back(c), pts.push_back({r, 0, 0}); }
  void capsule(const Point3 &a, const Point3 &b, float, uint32_t color) override { add("capsule", color), pts.push_back(a), pts.push_back(b); }
  // Only the box's upper corner is kept; for a box made centred on the origin its coordinates are
  // the half extents.
  void bbox(const TMatrix &, const BBox3 &box, uint32_t color) override { add("bbox", color), pts.push_back(box.lim[1]); }
  void begin() override { log.push_back("begin"); }
  void line(const Point3 &a, const Point3 &b, uint32_t color) override { add("line", color), pts.push_back(a), pts.push_back(b); }
  void circle(const Point3 &c, const Point3 &, const Point3 &, float, uint32_t color) override { add("circle", color), pts.push_back(c); }
  void end() override { log.push_back("end"); }
  // Water boxes get a fixed colour and record their translation column, so a test can tell them
  // apart by position.
  void waterBox(const WaterBox &box) override { add("water", 0xFF00FF00u), pts.push_back(box.tm.getcol(3)); }
  void add(const char *what, uint32_t c) { log.push_back(what), colors.push_back(c); }
};

class PhysDebugViewTest : public ::testing::Test
{
protected:
  PhysWorld *world = nullptr;
  std::vector<PhysBody *> made;
  void SetUp() override
  {
    world = new_obj<PhysWorld>();
    currentPhysWorld = world;
  }
  void TearDown() override
  {
    for (PhysBody *b : made)
    {
      // The body is unregistered before it is deleted, so the world never lists freed memory.
      unregisterPhysBody(b);
      del_obj(b);
    }
    currentPhysWorld = nullptr;
    del_obj(world);
  }
  template <class S, class... A>
  S *body(bool dynamic, uint32_t state, A... a)
  {
    PhysBody *b = new_obj<PhysBody>();
    if (dynamic)
      b->dynamics = new_obj<PhysBodyDynamics>(b);
    S *s = new_obj<S>(b, a...);
    b->setShape(s);
    TMatrix4 m, inv;
    m.identity();
    inv.identity();
    b->setTm(m, inv);
    registerPhysBody(b);
    if (b->dynamics)
      b->dynamics->state = state; // registration wakes the body
    made.push_back(b);
    return s;
  }
};
} // namespace

TEST_F(PhysDebugViewTest, EmptyLevelDrawsNothing)
{
  PdvRecorder r;
  draw_physics_debug(&r);
  EXPECT_TRUE(r.log.empty());
}

TEST_F(PhysDebugViewTest, ColourBySleepBits)
{
  body<PhysSphereShape>(false, 0, 1.f);
  body<PhysSphereShape>(true, 0x4000000u | 0x8000000u, 1.f);
  body<PhysSphereShape>(true, 0x8000000u, 1.f);
  body<PhysSphereShape>(true, 0, 1.f);
  PdvRecorder r;
  draw_physics_debug(&r);
  // The colours follow body creation order. A static body and a dynamic body with neither bit set
  // draw in the same colour, while both bits set and only the higher bit set each give their own
  // colour.
  EXPECT_EQ(r.colors, (std::vector<uint32_t>{0xFF00FF00u, 0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u}));
}

TEST_F(PhysDebugViewTest, DegenerateCylinderCollapsesWithoutNaN)
{
  PhysCylinderShape *c = body<PhysCylinderShape>(false, 0, 0.5f, 1.f);
  c->capCentres[0] = c->capCentres[1] = Point3(1, 2, 3);
  PdvRecorder r;
  draw_physics_debug(&r);
  // Only the cylinder is wrapped in begin and end. It draws four lines and two circles, and every
  // point keeps the cap centre's x and z even though the axis has zero length.
  EXPECT_EQ(r.log, (std::vector<std::string>{"begin", "line", "line", "line", "line", "circle", "circle", "end"}));
  for (const Point3 &p : r.pts)
  {
    EXPECT_TRUE(isfinite(p.x) && isfinite(p.y) && isfinite(p.z));
    EXPECT_FLOAT_EQ(p.x, 1.f);
    EXPECT_FLOAT_EQ(p.z, 3.f);
  }
}

TEST_F(PhysDebugViewTest, CylinderReferenceDirectionSwitchesAboveNineTenths)
{
  // This searches for a float y that makes (0.9, y, 0) exactly unit length: first step down while
  // the length is above 1, then up while it is below. The case then sits on the 0.9 boundary
  // itself, not near it.
  float y = sqrtf(1.f - 0.81f);
  while (sqrtf(0.9f * 0.9f + y * y) > 1.f)
    y = nextafterf(y, 0.f);
  while (sqrtf(0.9f * 0.9f + y * y) < 1.f)
    y = nextafterf(y, 1.f);
  ASSERT_EQ(sqrtf(0.9f * 0.9f + y * y), 1.f);
  struct
  {
    Point3 d;
    bool offsetInZ; // u from (1, 0, 0) lies along z for these axes
  } cases[] = {{Point3(0.9f, y, 0), true}, {Point3(1, 0, 0), false}, {Point3(0, 1, 0), true}};
  for (auto &k : cases)
  {
    PhysCylinderShape *c = body<PhysCylinderShape>(false, 0, 1.f, 1.f);
    c->capCentres[0] = Point3(0, 0, 0);
    c->capCentres[1] = k.d;
    PdvRecorder r;
    draw_physics_debug(&r);
    ASSERT_GE(r.pts.size(), 2u);
    Point3 first = r.pts[0]; // a + r·u
    // With radius 1 and the first cap at the origin, the first line starts at u, so |z| near 1
    // means u was taken along z.
    EXPECT_EQ(fabsf(first.z) > 0.99f, k.offsetInZ) << k.d.x;
    // Each case's body is removed, so the next draw sees only that case's cylinder.
    unregisterPhysBody(made.back());
    del_obj(made.back());
    made.pop_back();
  }
}

TEST_F(PhysDebugViewTest, BoxHalfExtentsAndCompoundChildren)
{
  body<PhysBoxShape>(false, 0, Point3(2, 4, 6));
  PhysBody *b = new_obj<PhysBody>();
  PhysCompoundShape *c = new_obj<PhysCompoundShape>(b);
  TMatrix4 id;
  id.identity();
  c->addSphere(0.5f, id);
  c->addBox(Point3(1, 1, 1), id);
  b->setShape(c);
  b->setTm(id, id);
  registerPhysBody(b);
  made.push_back(b);
  PdvRecorder r;
  draw_physics_debug(&r);
  EXPECT_EQ(r.log, (std::vector<std::string>{"bbox", "sphere", "bbox"}));
  // The box was made with size (2, 4, 6), and the recorded upper corner's y is 2, half of 4.
  EXPECT_FLOAT_EQ(r.pts[0].y, 2.f);
}

TEST_F(PhysDebugViewTest, WaterVolumesFollowTheBodiesInListOrder)
{
  body<PhysSphereShape>(false, 0, 1.f);
  water_buoyancy = water_buoyancy_create();
  PdvRecorder empty;
  draw_physics_debug(&empty);
  EXPECT_EQ(empty.log, (std::vector<std::string>{"sphere"})) << "a water object without volumes adds nothing";
  for (float x : {5.f, -3.f})
  {
    WaterBox *w = new WaterBox;
    w->tm.identity();
    w->tm.m[3][0] = x;
    water_buoyancy->boxes.push_back(w);
  }
  PdvRecorder r;
  draw_physics_debug(&r);
  // The water object is destroyed before the ASSERT, so a failed check cannot leave it behind.
  water_buoyancy_destroy(water_buoyancy);
  ASSERT_EQ(r.log, (std::vector<std::string>{"sphere", "water", "water"}));
  EXPECT_EQ(r.colors[1], 0xFF00FF00u);
  // The sphere fills pts[0] and pts[1], so the two boxes land at pts[2] and pts[3] in the order
  // they were pushed.
  EXPECT_FLOAT_EQ(r.pts[2].x, 5.f);
  EXPECT_FLOAT_EQ(r.pts[3].x, -3.f);
}

TEST(PhysDebugToggle, PhDFlips)
{
  bool was = phys_debug_enabled;
  const char *phd[] = {"ph", "d"}, *phx[] = {"ph", "x"};
  EXPECT_TRUE(phys_debug_console_command(phd, 2));
  EXPECT_NE(phys_debug_enabled, was);
  // An unknown subcommand returns false and leaves the flag alone, which is why the next "ph d"
  // restores the starting value.
  EXPECT_FALSE(phys_debug_console_command(phx, 2));
  EXPECT_TRUE(phys_debug_console_command(phd, 2));
  EXPECT_EQ(phys_debug_enabled, was);
}

TEST(PhysDebugToggle, ConsoleCommandPhD)
{
  register_level_console();
  bool was = phys_debug_enabled;
  ASSERT_TRUE(console_exec("ph d"));
  EXPECT_NE(phys_debug_enabled, was);
  // "PH" is accepted too, so the command name matches here regardless of letter case.
  ASSERT_TRUE(console_exec("PH d"));
  EXPECT_EQ(phys_debug_enabled, was);
  unregister_level_console();
}
