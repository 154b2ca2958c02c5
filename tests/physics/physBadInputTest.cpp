/*
 * Checks that the physics step survives bad input: NaN, infinite or negative frame times, a zero
 * or NaN step size, and non-finite or huge velocities, masses, inertias and impulses given to the
 * top box of a two-box tower. For each case the world is rebuilt, settled for 40 frames and then
 * given the bad value. The debug log must then hold exactly one line naming the refusing call,
 * with the old values kept, or hold nothing if the value is accepted. After that, 200 frames must
 * keep the lower box finite and in place, and the frame counter must advance once per frame. The
 * smaller tests fix the detailed rules: a non-finite frame changes nothing, a negative frame adds
 * no time, the step size has a floor, a long frame damps no further than a standstill, and one
 * position pass has speed limits.
 */
#include "physPileScene.h"
#include "physTestUtil.h"
#include <math.h>
#include <functional>
#include <string>

using namespace physvec;

namespace
{
// Collects every line passed to the debug log hook. It is cleared in each SetUp, so a case sees
// only what its own apply logged.
std::vector<std::string> log_lines;
void keep_line(const char *text) { log_lines.push_back(text); }

// A floor, a box resting on it (the other body) and a box resting on that one (the subject).
class PhysBadInput : public ::testing::Test
{
public:
  PhysWorld *world = nullptr;
  PhysPileScene scene;

  void SetUp() override
  {
    // The world is made current before the step size is set and the tower is built. The hook is
    // installed last, so nothing logged while building reaches log_lines.
    world = new_obj<PhysWorld>();
    currentPhysWorld = world;
    set_phys_time_step(0.05f);
    scene.build(world, PhysSceneSpec::tower(2));
    log_lines.clear();
    phys_debug_log_hook = keep_line;
  }
  void TearDown() override
  {
    // The hook is removed first and the joints are released before the world is deleted.
    // currentPhysWorld is cleared so no stale world stays current.
    phys_debug_log_hook = nullptr;
    scene.releaseJoints();
    currentPhysWorld = nullptr;
    del_obj(world);
  }
  PhysObject *other() { return scene.objects[1]; }
  PhysObject *subject() { return scene.objects[2]; }
};

// The scalars mass and invMass are tested with the builtin; the vector fields go through
// phys_finite.
bool finite(const PhysBodyDynamics *d)
{
  return phys_finite(d->position) && phys_finite(d->linearVelocity) && phys_finite(d->angularVelocity) &&
         phys_finite(d->angularMomentum) && __builtin_isfinite(d->mass) && __builtin_isfinite(d->invMass);
}
} // namespace

TEST_F(PhysBadInput, BodyUnderTheBadValueStaysFiniteAndInPlaceAndTheWorldSteps)
{
  // These locals are captured by value in the [=] lambdas below.
  const float inf = INFINITY, nan = NAN;
  struct Case
  {
    const char *what;
    std::function<void(PhysBadInput &)> apply;
    const char *logged; // the call named in the debug log, or null
    // A glancing blow from above may tip the other body over (friction on its top face, as a real
    // box would): it must still stay on its floor, neither pushed into it nor sent off it.
    bool mayTip = false;
  } cases[] = {
    {"dt NaN", [](PhysBadInput &) { updatePhysWorld(NAN); }, nullptr},
    {"dt +inf", [](PhysBadInput &) { updatePhysWorld(INFINITY); }, nullptr},
    {"dt -1", [](PhysBadInput &) { updatePhysWorld(-1); }, nullptr},
    {"step 0", [](PhysBadInput &) { set_phys_time_step(0); }, nullptr},
    {"step NaN", [](PhysBadInput &) { set_phys_time_step(NAN); }, nullptr},
    {"velocity NaN", [=](PhysBadInput &t) { t.subject()->setVelocity(Point3(nan, 0, 0)); }, "PhysObject::setVelocity"},
    {"velocity +inf", [=](PhysBadInput &t) { t.subject()->setVelocity(Point3(0, inf, 0)); }, "PhysObject::setVelocity"},
    {"velocity -inf", [=](PhysBadInput &t) { t.subject()->setVelocity(Point3(0, -inf, 0)); }, "PhysObject::setVelocity"},
    {"velocity 1e30 sideways", [](PhysBadInput &t) { t.subject()->setVelocity(Point3(1e30f, 0, 0)); }, nullptr},
    {"velocity 1e30 up", [](PhysBadInput &t) { t.subject()->setVelocity(Point3(0, 1e30f, 0)); }, nullptr},
    {"velocity 1e30 down", [](PhysBadInput &t) { t.subject()->setVelocity(Point3(0, -1e30f, 0)); }, nullptr},
    {"velocity 1e30 down and sideways", [](PhysBadInput &t) { t.subject()->setVelocity(Point3(1e30f, -1e30f, 0)); }, nullptr, true},
    {"velocity 1e30 down, sideways both ways", [](PhysBadInput &t) { t.subject()->setVelocity(Point3(-1e30f, -1e30f, 1e30f)); }, nullptr, true},
    {"velocity 1e30 down, mostly sideways", [](PhysBadInput &t) { t.subject()->setVelocity(Point3(1e30f, -2e29f, 0)); }, nullptr, true},
    {"angular velocity NaN", [=](PhysBadInput &t) { t.subject()->setAngularVelocity(Point3(0, nan, 0)); }, "PhysObject::setAngularVelocity"},
    {"angular velocity +inf", [=](PhysBadInput &t) { t.subject()->setAngularVelocity(Point3(inf, 0, 0)); }, "PhysObject::setAngularVelocity"},
    {"angular velocity -inf", [=](PhysBadInput &t) { t.subject()->setAngularVelocity(Point3(0, 0, -inf)); }, "PhysObject::setAngularVelocity"},
    {"mass NaN", [=](PhysBadInput &t) { t.subject()->body->dynamics->setMass(Point3(1, 1, 1), nan); }, "PhysBodyDynamics::setMass"},
    {"mass +inf", [=](PhysBadInput &t) { t.subject()->body->dynamics->setMass(Point3(1, 1, 1), inf); }, "PhysBodyDynamics::setMass"},
    {"mass -inf", [=](PhysBadInput &t) { t.subject()->body->dynamics->setMass(Point3(1, 1, 1), -inf); }, "PhysBodyDynamics::setMass"},
    {"mass -1", [](PhysBadInput &t) { t.subject()->body->dynamics->setMass(Point3(1, 1, 1), -1); }, "PhysBodyDynamics::setMass"},
    {"inertia NaN", [=](PhysBadInput &t) { t.subject()->body->dynamics->setMass(Point3(nan, 1, 1), 1); }, "PhysBodyDynamics::setMass"},
    {"impulse NaN", [=](PhysBadInput &t) { t.subject()->addImpulseAtPoint(t.subject()->body->position, Point3(0, nan, 0)); },
      "PhysObject::addImpulseAtPoint"},
    {"impulse 1e20 sideways", [](PhysBadInput &t) { t.subject()->addImpulseAtPoint(t.subject()->body->position, Point3(1e20f, 0, 0)); },
      nullptr},
    {"impulse 1e20 up", [](PhysBadInput &t) { t.subject()->addImpulseAtPoint(t.subject()->body->position, Point3(0, 1e20f, 0)); },
      nullptr},
    {"impulse 1e20 down", [](PhysBadInput &t) { t.subject()->addImpulseAtPoint(t.subject()->body->position, Point3(0, -1e20f, 0)); },
      nullptr},
    {"impulse 1e20 down and sideways",
      [](PhysBadInput &t) { t.subject()->addImpulseAtPoint(t.subject()->body->position, Point3(1e20f, -1e20f, 0)); }, nullptr, true},
    {"impulse 1e20 down and sideways, off centre",
      [](PhysBadInput &t) { t.subject()->addImpulseAtPoint(t.subject()->body->position + Point3(0.3f, 0.5f, 0.2f), Point3(0, -1e20f, 1e20f)); },
      nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Every case gets a fresh world. The first iteration throws away the world gtest's SetUp
    // already made, and gtest's own TearDown frees the last one.
    TearDown();
    SetUp();
    // 40 frames of 0.05 s, which is 2 s, let the tower settle before its rest position is
    // recorded.
    for (int f = 0; f < 40; f++)
      updatePhysWorld(0.05f);
    PhysBodyDynamics *od = other()->body->dynamics, *sd = subject()->body->dynamics;
    Point3 rested = od->position;
    float mass = sd->mass;
    Point3 v = sd->linearVelocity, w = sd->angularVelocity;
    c.apply(*this);
    // A refused call must log one line that starts with the call's name (rfind at 0 is a prefix
    // test) and must leave mass and velocities exactly as they were (tolerance 0).
    if (c.logged)
    {
      ASSERT_EQ(log_lines.size(), 1u);
      EXPECT_EQ(log_lines[0].rfind(c.logged, 0), 0u) << log_lines[0];
      EXPECT_EQ(sd->mass, mass) << "kept";
      EXPECT_POINT_NEAR(sd->linearVelocity, v, 0);
      EXPECT_POINT_NEAR(sd->angularVelocity, w, 0);
    }
    else
    {
      // Huge but finite values are accepted without a log line.
      EXPECT_TRUE(log_lines.empty());
    }
    int stamp = physModule.stampCounter;
    float worst = 0, lowest = rested.y;
    for (int f = 0; f < 200; f++)
    {
      updatePhysWorld(0.05f);
      // ASSERT ends the case at the first frame where the lower box holds a non-finite value.
      ASSERT_TRUE(finite(od)) << "frame " << f;
      worst = std::max(worst, length(od->position - rested));
      lowest = std::min(lowest, od->position.y);
    }
    if (c.mayTip)
    {
      // It may land from its tumble a few centimetres deep (as any falling box does at this step).
      EXPECT_GT(lowest, rested.y - 0.1f) << "never driven into its floor";
      EXPECT_LT(worst, 5.f) << "stays on the floor's middle";
    }
    else
    {
      EXPECT_LT(worst, 0.01f) << "the other body stays where it rested";
    }
    EXPECT_TRUE(finite(sd));
    EXPECT_TRUE(__builtin_isfinite(physModule.timeAccum));
    // This also holds after a step of 0 or NaN, because such steps are clamped rather than
    // stopping the world.
    EXPECT_EQ(physModule.stampCounter, stamp + 200) << "every frame steps";
  }
}

TEST_F(PhysBadInput, NonFiniteFrameChangesNothingAndNegativeCountsAsZero)
{
  // The tower is settled first, and a known velocity is set so that any damping would show.
  for (int f = 0; f < 10; f++)
    updatePhysWorld(0.05f);
  subject()->setVelocity(Point3(1, 0, 0));
  for (float dt : {NAN, INFINITY, -INFINITY})
  {
    Point3 v = subject()->body->dynamics->linearVelocity;
    int stamp = physModule.stampCounter;
    float accum = physModule.timeAccum;
    updatePhysWorld(dt);
    // NaN and ±infinity must leave velocity, frame counter and time accumulator exactly unchanged.
    EXPECT_POINT_NEAR(subject()->body->dynamics->linearVelocity, v, 0); // not even damped
    EXPECT_EQ(physModule.stampCounter, stamp);
    EXPECT_EQ(physModule.timeAccum, accum);
  }
  float accum = physModule.timeAccum;
  // A negative frame is treated as zero: it adds no time.
  updatePhysWorld(-1);
  EXPECT_EQ(physModule.timeAccum, accum) << "no time added";
}

TEST_F(PhysBadInput, StepIsClampedToItsMinimum)
{
  // Each value is below the floor, so each is clamped to it; the remainder checked below implies a
  // floor of 1e-4.
  for (float step : {0.f, -1.f, NAN, 1e-6f})
  {
    SCOPED_TRACE(step);
    set_phys_time_step(step);
    // The accumulator is zeroed so the remainder is exact: 2.5e-4 holds two steps of 1e-4 with
    // 0.5e-4 left. The counter advances by one, once per frame and not once per step.
    physModule.timeAccum = 0;
    int stamp = physModule.stampCounter;
    // 2.5 minimal steps of time: two steps, half a step left
    updatePhysWorld(2.5e-4f);
    EXPECT_EQ(physModule.stampCounter, stamp + 1);
    EXPECT_NEAR(physModule.timeAccum, 0.5e-4f, 1e-7f);
  }
}

TEST_F(PhysBadInput, LongFrameDampsToStandstillAtMost)
{
  // With gravity off, only damping changes the 50 m/s upward speed. Over the 20 s frame it must
  // end between 0 and 2.5 and never reverse.
  subject()->body->dynamics->state |= PHYS_NO_GRAVITY;
  subject()->setVelocity(Point3(0, 50, 0));
  // 1 − 0.12·20 would be −1.4: the velocity would turn round and grow
  updatePhysWorld(20);
  EXPECT_LE(fabsf(subject()->body->dynamics->linearVelocity.y), 50 * 0.05f) << "no faster than the steps make it";
  EXPECT_GE(subject()->body->dynamics->linearVelocity.y, 0);
}

TEST_F(PhysBadInput, PositionIntegrationMovesNoFasterThanTheLimit)
{
  PhysBodyDynamics *d = subject()->body->dynamics;
  d->state |= PHYS_NO_GRAVITY;
  Point3 at = d->position;
  // as a position pass would leave it, after the force integration's clamp
  d->linearVelocity = Point3(1e20f, 0, 0);
  d->angularVelocity = Point3(0, 1e20f, 0);
  d->angularMomentum = phys_mat3_apply(d->angularVelocity, d->inertiaWorld);
  d->integratePosition(0.05f);
  // A move of 10 in 0.05 s means linear speed is capped at 200, and angular speed ends at 400.
  // Rows 0 and 2 of tm must stay finite after the fast turn.
  EXPECT_NEAR(d->position.x - at.x, 200 * 0.05f, 1e-3f);
  EXPECT_NEAR(length(d->angularVelocity), 400, 1e-2f);
  EXPECT_TRUE(phys_finite(phys_row(d->tm, 0)) && phys_finite(phys_row(d->tm, 2)));
}
