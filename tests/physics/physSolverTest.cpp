/*
 * Checks how body dynamics turns contacts into solver rows and how solving them changes velocities
 * and reports impulses. Each test builds point masses or bare bodies, sets materials and hand-made
 * contacts through the scene helpers, and calls prepareContactRows with the step length before any
 * solveContacts pass, because solving reads the rows that preparation filled. The expectations
 * cover combined material values, penetration bias, restitution, the friction limit, rows skipped
 * for joined bodies, support counting, the untouched and sleeping states, and the impulses sent to
 * contact listeners. RecordingListener keeps those impulses per body so the two sides of one
 * contact can be compared.
 */
#include "physSceneUtil.h"
#include <physics/ost_physJoints.h>
#include <physics/ost_physObject.h>

using namespace physvec;

namespace
{
// One listener callback's normal and friction impulses, stored in call order.
struct Report
{
  Point3 impulse, friction;
};

// Collects every contact report for one body; attach must run before solving so the body's
// dynamics already points at this listener's holder.
struct RecordingListener : IPhysContactListener
{
  std::vector<Report> reports;
  // Handed to the body by address, so the listener must stay alive through any solve that reports
  // through it.
  PhysContactReportHolder holder;

  void attach(PhysBody *b)
  {
    holder.listener = this;
    holder.body = b;
    b->dynamics->contactListener = &holder;
  }
  void onPhysContact(PhysObject *, const Point3 &, const Point3 &, int, int, const Point3 &normal_impulse,
    const Point3 &friction_impulse, const Point3 &, const Point3 &) override
  {
    // Only the two impulse vectors are kept; every other argument is ignored.
    reports.push_back(Report{normal_impulse, friction_impulse});
  }
};

} // namespace

class PhysSolverRows : public PhysSceneTest
{
protected:
  // Point masses: no rotation, so the normal inverse mass is the sum of inverse masses.
  PhysBody *pointMass(const Point3 &p, float m) { return dynamicBody(p, m, Point3(0, 0, 0)); }
  PhysBody *slideOnGround(float slide);
};

// Materials combine by product: static 0.9·0.9 = 0.81 and dynamic 0.7·0.7 = 0.49. Two unit point
// masses give a normal inverse mass of 1 + 1 = 2.
TEST_F(PhysSolverRows, DefaultMaterialsGiveTheirProductsAndASmallBias)
{
  PhysBody *a = pointMass({0, 1, 0}, 1), *b = pointMass({0, 0, 0}, 1);
  setMaterial(a, 0.9f, 0.7f, 0);
  setMaterial(b, 0.9f, 0.7f, 0);
  setContacts(a, {contact(b, {0, 0.5f, 0}, {0, 1, 0}, 0.01f)});
  a->dynamics->prepareContactRows(0.05f);
  const PhysContactRow &r = a->dynamics->contactRows[0];
  EXPECT_EQ(r.skipRow, 0);
  EXPECT_FLOAT_EQ(r.bounce, 0);
  EXPECT_FLOAT_EQ(r.staticMu, 0.81f);
  EXPECT_FLOAT_EQ(r.dynamicMu, 0.49f);
  EXPECT_FLOAT_EQ(r.normalInvMass, 2);
  // This is the same value as the first BiasTable case, where the other body has no dynamics, so
  // the neighbour's mass does not change the bias.
  EXPECT_NEAR(r.biasSpeed, 0.00008f, 1e-9f);
}

TEST_F(PhysSolverRows, BiasTable)
{
  struct Case
  {
    float depth, h, bounce, bias;
  } cases[] = {
    {0.01f, 0.05f, 0, 0.00008f}, // (0.04)² · 0.05
    {0.01f, 0.05f, 0.25f, 0.0016f}, // squared, not scaled
    {0.5f, 0.05f, 0.25f, 2.f}, // at least 1: linear
    {0.5f, 0.05f, 0, 0.1f}, // linear, then scaled by 0.05
    {100.f, 0.05f, 0.25f, 200.f}, // clamped to the speed limit
  };
  for (const Case &c : cases)
  {
    PhysBody *a = pointMass({0, 1, 0}, 1);
    setMaterial(a, 0.9f, 0.7f, c.bounce);
    // A bare body without dynamics acts as immovable ground, so only A's material counts.
    PhysBody *ground = addBareBody(false);
    setContacts(a, {contact(ground, {0, 0.5f, 0}, {0, 1, 0}, c.depth)});
    a->dynamics->prepareContactRows(c.h);
    // The tolerance is relative to the expected bias, so the 0.00008 case is checked as tightly as
    // the 200 case.
    EXPECT_NEAR(a->dynamics->contactRows[0].biasSpeed, c.bias, c.bias * 1e-5f) << c.depth << " " << c.bounce;
  }
}

// Restitutions 0.5 and 0.5 combine to 0.25. The impulse then scales the approach speed -2 by 1 +
// 0.25 = 1.25 and divides by the normal inverse mass 1 + 1/3 for masses 1 and 3.
TEST_F(PhysSolverRows, HalfRestitutionsBounceWithAQuarter)
{
  PhysBody *a = pointMass({0, 1, 0}, 1), *b = pointMass({0, 0, 0}, 3);
  setMaterial(a, 0.9f, 0.7f, 0.5f);
  setMaterial(b, 0.9f, 0.7f, 0.5f);
  a->dynamics->linearVelocity = Point3(0, -2, 0);
  setContacts(a, {contact(b, {0, 0.5f, 0}, {0, 1, 0}, 0)});
  a->dynamics->prepareContactRows(0.05f);
  EXPECT_FLOAT_EQ(a->dynamics->contactRows[0].bounce, 0.25f);
  a->dynamics->solveContacts(0.05f, false);
  // g = 1.25·2 / (4/3) = 1.875, so A goes from -2 to -0.125 and B, three times heavier, moves at
  // -0.625.
  float nim = 1.f + 1.f / 3.f, g = -1.25f * -2.f / nim;
  EXPECT_NEAR(a->dynamics->linearVelocity.y, -2.f + g, 1e-5f);
  EXPECT_NEAR(b->dynamics->linearVelocity.y, -g / 3.f, 1e-5f);
  // The one impulse shows up both in A's total and in B's maximum.
  EXPECT_FLOAT_EQ(a->dynamics->totalImpulse, g);
  EXPECT_FLOAT_EQ(b->dynamics->maxImpulse, g);
}

// A point mass (static friction 0.81, friction 0.49) sliding at slide along x onto a one-sided
// ground row at vn = -1, after one velocity pass of the row.
PhysBody *PhysSolverRows::slideOnGround(float slide)
{
  PhysBody *a = pointMass({0, 1, 0}, 1);
  // The ground has no dynamics, so A's own 0.81 and 0.49 are used unchanged.
  setMaterial(a, 0.81f, 0.49f, 0);
  PhysBody *ground = addBareBody(false);
  a->dynamics->linearVelocity = Point3(slide, -1, 0);
  setContacts(a, {contact(ground, {0, 0.5f, 0}, {0, 1, 0}, 0)});
  a->dynamics->prepareContactRows(0.05f);
  // One velocity pass: the normal impulse jn = 1 cancels vn = -1.
  a->dynamics->solveContacts(0.05f, false);
  return a;
}

// With jn = 1, slide 0.5 is below 0.81, yet the solve removes only 0.49 of it (0.245). Slide 2 is
// above 0.81 and loses the dynamic limit 0.49·1 = 0.49.
TEST_F(PhysSolverRows, FrictionClampTable)
{
  // One-sided row against a body without dynamics: A's own values; jn = 1 from vn = -1.
  struct Case
  {
    float slide, friction;
  } cases[] = {{0.5f, 0.5f * 0.49f}, {2.f, 1.f * 0.49f}};
  for (const Case &c : cases)
  {
    PhysBody *a = slideOnGround(c.slide);
    EXPECT_NEAR(a->dynamics->linearVelocity.x, c.slide - c.friction, 1e-6f) << c.slide;
    EXPECT_NEAR(a->dynamics->linearVelocity.y, 0, 1e-6f);
  }
}

// The second visit at vn = -0.01 adds 0.01 of normal impulse, for 1.01 in total. Holding case:
// 0.255 again loses 0.49 of itself, leaving about 0.130. Sliding case: the limit grows to
// 0.49·1.01 = 0.4949, and 0.49 of it is already used, so only 0.0049 more is taken, leaving
// 1.5051.
TEST_F(PhysSolverRows, FrictionLimitCoversTheNormalImpulseOfTheWholeStep)
{
  // A second visit with a small approach speed: the row's limit is mu times all the normal
  // impulse it gave in the step (1.01), not the 0.01 of that visit alone.
  struct Case
  {
    const char *what;
    float slide, after_first, after_second;
  } cases[] = {
    {"holding: the second visit stops half the sliding again", 0.5f, 0.5f - 0.245f, 0.255f - 0.255f * 0.49f},
    {"sliding: the limit grows by the second visit's normal share", 2.f, 2.f - 0.49f, 1.51f - 0.49f * 0.01f},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    PhysBody *a = slideOnGround(c.slide);
    EXPECT_NEAR(a->dynamics->linearVelocity.x, c.after_first, 1e-5f);
    // No prepareContactRows runs before the second solve, so the row keeps the normal impulse it
    // built up in the first visit.
    a->dynamics->linearVelocity.y = -0.01f;
    a->dynamics->solveContacts(0.05f, false);
    EXPECT_NEAR(a->dynamics->linearVelocity.x, c.after_second, 1e-5f);
  }
}

// While a registered joint links A and B, the row is marked skipped, gives no support and leaves
// A's velocity at -1.
TEST_F(PhysSolverRows, JoinedBodiesSkipTheirRowsUntilTheJointBreaks)
{
  PhysBody *a = pointMass({0, 1, 0}, 1), *b = pointMass({0, 0, 0}, 1);
  NullJoint joint(a, b);
  registerPhysJoint(&joint);
  a->dynamics->linearVelocity = Point3(0, -1, 0);
  setContacts(a, {contact(b, {0, 0.5f, 0}, {0, 1, 0}, 0.1f)});
  a->dynamics->prepareContactRows(0.05f);
  EXPECT_EQ(a->dynamics->contactRows[0].skipRow, 1);
  EXPECT_EQ(a->dynamics->supportCount(), 0) << "a skipped row is no support";
  a->dynamics->solveContacts(0.05f, false);
  EXPECT_FLOAT_EQ(a->dynamics->linearVelocity.y, -1);

  joint.broken = 1;
  // The first solve applied nothing, so A is cleared of PHYS_UNTOUCHED by hand; otherwise the next
  // solve would skip it, as UntouchedBodyIsSkippedInTheNextPass shows.
  a->dynamics->state &= ~PHYS_UNTOUCHED;
  a->dynamics->prepareContactRows(0.05f);
  EXPECT_EQ(a->dynamics->contactRows[0].skipRow, 0);
  EXPECT_EQ(a->dynamics->supportCount(), 1);
  a->dynamics->solveContacts(0.05f, false);
  EXPECT_GT(a->dynamics->linearVelocity.y, -1);
  // The joint lives on the stack, so it must leave the registry before the test returns.
  unregisterPhysJoint(&joint);
}

TEST_F(PhysSolverRows, SupportCountsContactsUnderEachBody)
{
  PhysBody *a = pointMass({0, 1, 0}, 1), *b = pointMass({0, 0, 0}, 1);
  // A counts two supports although one of their normals points down, so the normal's sign does not
  // decide it; the third normal, mostly along x, is too steep.
  setContacts(a, {contact(b, {0, 0.5f, 0}, {0, 1, 0}, 0), contact(b, {0.2f, 0.5f, 0}, {0, -1, 0}, 0),
                   contact(b, {0, 0.5f, 0}, {1, 0.29f, 0}, 0)}); // the last is too steep to count
  a->dynamics->prepareContactRows(0.05f);
  EXPECT_EQ(a->dynamics->supportCount(), 2) << "both points lie below A";
  EXPECT_EQ(b->dynamics->supportCount(), 0) << "and above B";
}

// The position pass (last argument true) runs on the static ground's row against a sleeping box
// whose timer is 1. Depth 0.05 keeps the squared bias at or below 0.04, so the box stays
// untouched. Depth 2 exceeds it: the box wakes, its timer resets and its velocity becomes exactly
// the bias.
TEST_F(PhysSolverRows, SleeperTakesOnlyAnImpulseAboveTheThreshold)
{
  // Position pass of a static body's reaction row on a sleeping body: the bias decides the size.
  struct Case
  {
    float depth;
    bool wakes;
  } cases[] = {{0.05f, false}, {2.f, true}};
  for (const Case &c : cases)
  {
    PhysBody *ground = staticBody({0, 0, 0});
    PhysBody *box = pointMass({0, 1, 0}, 1);
    PhysBodyDynamics *d = box->dynamics;
    d->state |= PHYS_SLEEPING;
    d->sleepTimer = 1.f;
    setMaterial(ground, 1, 1, 0);
    setContacts(ground, {contact(box, {0, 0.5f, 0}, {0, -1, 0}, c.depth)});
    ground->dynamics->prepareContactRows(0.05f);
    ground->dynamics->solveContacts(0.05f, true);
    float dv = ground->dynamics->contactRows[0].biasSpeed;
    if (c.wakes)
    {
      // 0.04 is the square of a 0.2 speed.
      EXPECT_GT(dv * dv, 0.04f);
      EXPECT_FALSE(d->state & PHYS_SLEEPING);
      EXPECT_TRUE(d->state & PHYS_WOKEN);
      EXPECT_EQ(d->sleepTimer, 0) << "reaction rows restart the timer";
      EXPECT_NEAR(d->linearVelocity.y, dv, 1e-6f);
    }
    else
    {
      EXPECT_LE(dv * dv, 0.04f);
      EXPECT_TRUE(d->state & PHYS_SLEEPING);
      EXPECT_EQ(d->sleepTimer, 1.f);
      EXPECT_EQ(d->linearVelocity.y, 0);
    }
  }
}

TEST_F(PhysSolverRows, UntouchedBodyIsSkippedInTheNextPass)
{
  PhysBody *a = pointMass({0, 1, 0}, 1);
  setMaterial(a, 0.9f, 0.7f, 0);
  PhysBody *ground = addBareBody(false);
  setContacts(a, {contact(ground, {0, 0.5f, 0}, {0, 1, 0}, 0)});
  a->dynamics->prepareContactRows(0.05f);
  // Nothing reaches A, so the solve marks it PHYS_UNTOUCHED; after that even an approach at -1 is
  // ignored until the flag is cleared, and then the row stops it.
  a->dynamics->solveContacts(0.05f, false); // at rest: nothing reaches A
  EXPECT_TRUE(a->dynamics->state & PHYS_UNTOUCHED);
  a->dynamics->linearVelocity = Point3(0, -1, 0);
  a->dynamics->solveContacts(0.05f, false);
  EXPECT_FLOAT_EQ(a->dynamics->linearVelocity.y, -1) << "skipped";
  a->dynamics->state &= ~PHYS_UNTOUCHED;
  a->dynamics->solveContacts(0.05f, false);
  EXPECT_NEAR(a->dynamics->linearVelocity.y, 0, 1e-6f);
}

// The row sits on the static ground with the box as the other body; each body's listener gets
// exactly one report. The box's impulses add up to its mass 2 times its velocity change, and the
// ground's report is the exact negation, checked with zero tolerance.
TEST_F(PhysSolverRows, ReactionReportCarriesWhatTheMovingBodyReceivedNegated)
{
  PhysBody *ground = staticBody({0, 0, 0});
  PhysBody *box = pointMass({0, 1, 0}, 2);
  RecordingListener on_ground, on_box;
  on_ground.attach(ground);
  on_box.attach(box);
  box->dynamics->linearVelocity = Point3(1, -1, 0);
  setContacts(ground, {contact(box, {0, 0.5f, 0}, {0, -1, 0}, 0)});
  ground->dynamics->prepareContactRows(0.05f);
  ground->dynamics->solveContacts(0.05f, false);
  ASSERT_EQ(on_ground.reports.size(), 1u);
  ASSERT_EQ(on_box.reports.size(), 1u);
  const Report &g = on_ground.reports[0], &b = on_box.reports[0];
  Point3 dv = box->dynamics->linearVelocity - Point3(1, -1, 0);
  EXPECT_POINT_NEAR(b.impulse + b.friction, dv * 2.f, 1e-5f);
  EXPECT_POINT_NEAR(g.impulse, -b.impulse, 0);
  EXPECT_POINT_NEAR(g.friction, -b.friction, 0);
  EXPECT_LT(b.friction.x, 0) << "friction opposes the sliding";
}

TEST_F(PhysSolverRows, ContactWithoutSlidingIsNotReported)
{
  PhysBody *a = pointMass({0, 1, 0}, 1);
  setMaterial(a, 0.9f, 0.7f, 0);
  PhysBody *ground = addBareBody(false);
  RecordingListener on_a;
  on_a.attach(a);
  a->dynamics->linearVelocity = Point3(0, -1, 0);
  setContacts(a, {contact(ground, {0, 0.5f, 0}, {0, 1, 0}, 0)});
  a->dynamics->prepareContactRows(0.05f);
  a->dynamics->solveContacts(0.05f, false);
  // A straight approach with no tangential speed is stopped but produces no report.
  EXPECT_TRUE(on_a.reports.empty());
  EXPECT_NEAR(a->dynamics->linearVelocity.y, 0, 1e-6f);
}
