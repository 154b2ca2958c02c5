// Water buoyancy steps against hand-computed impulses and the fixed stepping
// from a script.
#include "../gameWorld/levelPhysicsTestUtil.h"
#include <waterBuoyancy.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <memory/ost_mem.h>
#include <physics/ost_physObject.h>
#include <physics/ost_physShape.h>
#include <squirrel.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string>

namespace
{
// Each test gets a fresh level physics world from SetUp, and TearDown releases it.
class Buoyancy : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(setup_test_level_physics(RtDumpDesc())); }
  void TearDown() override { release_test_level_physics(); }

  // A ball of radius r (0.2) and mass m at p, at rest (or with the velocities given).
  PhysObject *body(const Point3 &p, float m, const Point3 &v = Point3(0, 0, 0), const Point3 &w = Point3(0, 0, 0),
    float r = 0.2f)
  {
    PhysObject *o = phys_create_object(currentPhysWorld);
    // Bodies are listed in the module's world objects, which is where the water box's query finds
    // them.
    physModule.worldObjects.push_back(o, 8);
    o->body->setShape(new_obj<PhysSphereShape>(o->body, r));
    TMatrix4 t, inv;
    t.identity();
    // The translation goes in the fourth row, and setTm receives the inverse as well.
    t.m[3][0] = p.x, t.m[3][1] = p.y, t.m[3][2] = p.z;
    matrix44_inverse(t, inv);
    o->body->setTm(t, inv);
    o->body->dynamics->setMass(Point3(m, m, m), m);
    o->body->dynamics->setLinearVelocity(v);
    o->body->dynamics->setAngularVelocity(w);
    return o;
  }
  // A box of water from (-5, -5, -5) to (5, surface, 5).
  static WaterBox *box(float surface, float strength)
  {
    WaterBox *b = new WaterBox;
    b->tm.identity();
    b->strength = strength;
    b->worldMin = Point3(-5, -5, -5);
    b->worldMax = Point3(5, surface, 5);
    return b;
  }
};

// One step's impulse per case, read back as the change of the body's velocity (J / m).
TEST_F(Buoyancy, OneStepGivesTheHandComputedImpulse)
{
  const float dt = 0.01f;
  struct Case
  {
    const char *what;
    Point3 pos, vel;
    float strength;
    Point3 dv; // expected velocity change
    // Radius only changes what the query finds; the impulse cases below imply a fixed 0.3
    // half-size box around the centre.
    float radius = 0.2f;
    // How many bodies the water box query is expected to report.
    size_t found = 1; // bodies the query finds
  } cases[] = {
    {"at rest fully under, s 800: m dt 9.81 up", Point3(0, -1, 0), Point3(0, 0, 0), 800, Point3(0, dt * 9.81f, 0)},
    {"touching the surface from above (p.y - 0.3 = h): nothing", Point3(0, 1.3f, 0), Point3(0, 0, 0), 800, Point3(0, 0, 0), 0.5f},
    {"half under", Point3(0, 1, 0), Point3(0, 0, 0), 800, Point3(0, 0.5f * dt * 9.81f, 0)},
    {"moving: drag takes dt of the velocity", Point3(1, -1, 2), Point3(2, -1, 4), 400,
      Point3(-dt * 2, dt * (0.5f * 9.81f + 1), -dt * 4)},
    {"outside the box sideways", Point3(5.6f, -1, 0), Point3(0, 0, 0), 800, Point3(0, 0, 0), 0.2f, 0},
    {"found by the query, its 0.3 box outside", Point3(5.5f, -1, 0), Point3(0, 0, 0), 800, Point3(0, 0, 0), 1, 1},
    {"its 0.3 box overlapping on x counts", Point3(5.15f, -1, 0), Point3(0, 0, 0), 800, Point3(0, dt * 9.81f, 0)},
  };
  // Each case clears the world list and destroys its body afterwards, so the next case's query
  // sees only its own body.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    PhysObject *o = body(c.pos, 3, c.vel, Point3(0, 0, 0), c.radius);
    WaterBox *b = box(1, c.strength);
    // The expected lift is dt·9.81·(strength/800)·(fraction under). At y=1 with the surface at 1,
    // the box spans 0.7..1.3, half under, giving 0.5. Drag subtracts dt times the velocity: a y
    // velocity of -1 adds dt.
    water_box_update(*b);
    EXPECT_EQ(size_t(b->found.size()), c.found);
    Point3 v = o->body->dynamics->linearVelocity;
    EXPECT_NEAR(v.x - c.vel.x, c.dv.x, 1e-5f);
    EXPECT_NEAR(v.y - c.vel.y, c.dv.y, 1e-5f);
    EXPECT_NEAR(v.z - c.vel.z, c.dv.z, 1e-5f);
    delete b;
    physModule.worldObjects.clear();
    phys_destroy_object(o);
  }
}

TEST_F(Buoyancy, StaticAndMasslessBodiesAreLeftAlone)
{
  // A zero-mass body and a static one are both found, yet their velocities must not change.
  PhysObject *still = body(Point3(0, -1, 0), 0);
  PhysObject *pinned = body(Point3(1, -1, 0), 2);
  pinned->body->dynamics->state |= PHYS_STATIC;
  WaterBox *b = box(1, 800);
  water_box_update(*b);
  EXPECT_EQ(b->found.size(), 2);
  EXPECT_EQ(still->body->dynamics->linearVelocity.y, 0);
  EXPECT_EQ(pinned->body->dynamics->linearVelocity.y, 0);
  delete b;
}

TEST_F(Buoyancy, SpinIsDampedByOnePercentAStep)
{
  PhysObject *o = body(Point3(0, -1, 0), 1, Point3(0, 0, 0), Point3(2, 0, -1));
  WaterBox *b = box(1, 800);
  water_box_update(*b);
  Point3 w = o->body->dynamics->angularVelocity;
  // One step scales spin by 0.99: (2,0,-1) becomes (1.98,0,-0.99).
  EXPECT_NEAR(w.x, 2 * 0.99f, 1e-5f);
  EXPECT_NEAR(w.z, -0.99f, 1e-5f);
  delete b;
}

// 0.035 s from 0: four steps (the spin shows them: 0.99^4), -0.005 left; nothing at or below 0.
TEST_F(Buoyancy, FixedStepsRunWhileTimeIsLeft)
{
  PhysObject *o = body(Point3(0, -1, 0), 1, Point3(0, 0, 0), Point3(1, 0, 0));
  WaterBuoyancy *wb = water_buoyancy_create();
  wb->boxes.push_back(box(1, 800));
  // Steps of 0.01 run while time is above 0: 0.035, 0.025, 0.015 and 0.005 give four steps and
  // leave -0.005, so the next call runs none.
  wb->timeLeft += 0.035f;
  water_buoyancy_act(*wb);
  EXPECT_NEAR(wb->timeLeft, -0.005f, 1e-6f);
  EXPECT_NEAR(o->body->dynamics->angularVelocity.x, powf(0.99f, 4), 1e-5f);
  water_buoyancy_act(*wb);
  EXPECT_NEAR(o->body->dynamics->angularVelocity.x, powf(0.99f, 4), 1e-5f);
  // Exactly 0.01 runs one step and ends at 0, adding a fifth factor of 0.99.
  wb->timeLeft = 0.01f;
  water_buoyancy_act(*wb);
  EXPECT_NEAR(o->body->dynamics->angularVelocity.x, powf(0.99f, 5), 1e-5f);
  water_buoyancy_destroy(wb);
  // This expectation requires destroy to clear the caller's pointer.
  EXPECT_EQ(wb, nullptr);
}

} // namespace
