/*
 * Tests single-body dynamics and the small math helpers they rely on. Most tests add a bare body
 * to the fixture's world and then call setMass, impulse, force, velocity and sleep methods on its
 * dynamics. Each test checks the resulting state flags, velocities, momenta, timers, and the
 * module's static list and version. Two tests call the math helpers directly with no world.
 */
#include "physTestUtil.h"

using namespace physvec;
using PhysBodies = PhysWorldTest;

// The cutoff is 2^-64, about 5.42e-20: 1e-20 and anything at or below zero make the body static,
// while 1e-19 and 2 do not.
TEST_F(PhysBodies, MassBelowTwoToMinus64MakesTheBodyStatic)
{
  struct Case
  {
    float mass;
    bool isStatic;
  } cases[] = {{1e-20f, true}, {1e-19f, false}, {0.f, true}, {-1e-20f, true}, {2.f, false}};
  for (const Case &c : cases)
  {
    PhysBody *b = addBareBody(true);
    // Read before setMass so the check can see one increment per switch to static. Switching back
    // to mass 3 adds a second increment (version + 2).
    int version = physModule.staticVersion;
    b->dynamics->setMass({1, 1, 1}, c.mass);
    EXPECT_EQ(bool(b->dynamics->state & PHYS_STATIC), c.isStatic) << c.mass;
    EXPECT_EQ(b->isStatic(), c.isStatic);
    bool listed = false;
    for (PhysBody *s : physModule.staticBodies)
      listed |= s == b;
    EXPECT_EQ(listed, c.isStatic);
    EXPECT_EQ(physModule.staticVersion, version + (c.isStatic ? 1 : 0));
    if (c.isStatic)
    {
      EXPECT_EQ(b->dynamics->invMass, 0.f);
      b->dynamics->setMass({1, 1, 1}, 3.f);
      EXPECT_FALSE(b->isStatic());
      EXPECT_EQ(physModule.staticVersion, version + 2);
      EXPECT_FLOAT_EQ(b->dynamics->invMass, 1.f / 3.f);
    }
  }
  // Every static case was turned dynamic again with mass 3, so no body should remain on the static
  // list.
  EXPECT_EQ(physModule.staticBodies.size(), 0);
}

TEST_F(PhysBodies, ATinyInertiaComponentZeroesTheInverseInertia)
{
  PhysBody *b = addBareBody(true);
  // One zero inertia component zeroes the whole inverse inertia. The impulse then adds no spin and
  // only linear velocity: 1 / mass 2 = 0.5 along z.
  b->dynamics->setMass({1, 0, 1}, 2);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      EXPECT_EQ(b->dynamics->invInertiaBody.m[i][j], 0.f);
  b->dynamics->applyImpulseAtPoint({0, 0, 1}, {1, 0, 0});
  EXPECT_POINT_NEAR(b->dynamics->angularVelocity, Point3(0, 0, 0), 0);
  EXPECT_POINT_NEAR(b->dynamics->linearVelocity, Point3(0, 0, 0.5f), 1e-6f);

  b->dynamics->setMass({2, 4, 8}, 2);
  // With inertia (2,4,8) the inverse is diagonal, so the y entry is 1/4.
  EXPECT_FLOAT_EQ(b->dynamics->invInertiaBody.m[1][1], 0.25f);
}

TEST_F(PhysBodies, LinearVelocityWakesOnlyWhenNotZero)
{
  struct Case
  {
    Point3 v;
    bool wakes;
  } cases[] = {{{0, 0, 0}, false}, {{0, 5e-7f, 0}, false}, {{0, 2e-6f, 0}, true}, {{-1e-6f, 0, 0}, true}};
  for (const Case &c : cases)
  {
    PhysBody *b = addBareBody(true);
    b->dynamics->state |= PHYS_SLEEPING;
    b->dynamics->sleepTimer = 1;
    b->dynamics->setLinearVelocity(c.v);
    EXPECT_EQ(!(b->dynamics->state & PHYS_SLEEPING), c.wakes) << c.v.y;
    EXPECT_EQ(bool(b->dynamics->state & PHYS_WOKEN), c.wakes);
    EXPECT_FLOAT_EQ(b->dynamics->sleepTimer, c.wakes ? -0.7f : 1.f);
  }
}

TEST_F(PhysBodies, StaticBodiesTakeNoImpulseButForcesStillWake)
{
  PhysBody *b = addBareBody(true);
  // Mass 0 makes the body static. The impulses and the torque that follow must leave its velocity,
  // momentum and torque at zero.
  b->dynamics->setMass({1, 1, 1}, 0);
  b->dynamics->state |= PHYS_SLEEPING;
  b->dynamics->applyImpulseAtPoint({1, 2, 3}, {1, 0, 0});
  b->dynamics->applyAngularImpulseAtPoint({1, 2, 3}, {1, 0, 0});
  b->dynamics->addTorqueAtPoint({1, 2, 3}, {1, 0, 0});
  EXPECT_POINT_NEAR(b->dynamics->linearVelocity, Point3(0, 0, 0), 0);
  EXPECT_POINT_NEAR(b->dynamics->angularMomentum, Point3(0, 0, 0), 0);
  EXPECT_POINT_NEAR(b->dynamics->torque, Point3(0, 0, 0), 0);
  // A force still clears PHYS_SLEEPING even though the body is static.
  b->dynamics->addForceAtPoint({1, 0, 0}, {0, 1, 0});
  EXPECT_FALSE(b->dynamics->state & PHYS_SLEEPING);
}

TEST_F(PhysBodies, ImpulseAtAPointTurnsTheBody)
{
  PhysBody *b = addBareBody(true);
  b->dynamics->setMass({2, 2, 2}, 4);
  // With mass 4, v = 4/4 = 1 along y. The angular momentum is r x J = (1,0,0) x (0,4,0) = (0,0,4),
  // and with inertia 2 that gives an angular velocity of (0,0,2).
  b->dynamics->applyImpulseAtPoint({0, 4, 0}, {1, 0, 0});
  EXPECT_POINT_NEAR(b->dynamics->linearVelocity, Point3(0, 1, 0), 1e-6f);
  EXPECT_POINT_NEAR(b->dynamics->angularMomentum, Point3(0, 0, 4), 1e-6f);
  EXPECT_POINT_NEAR(b->dynamics->angularVelocity, Point3(0, 0, 2), 1e-6f);
  // The momentum comes back as inertia times velocity: 2 * (1,0,0) = (2,0,0).
  b->dynamics->setAngularVelocity({1, 0, 0});
  EXPECT_POINT_NEAR(b->dynamics->angularMomentum, Point3(2, 0, 0), 1e-6f);
}

TEST_F(PhysBodies, SavedForcesComeBackUnlessAsleep)
{
  PhysBody *b = addBareBody(true);
  b->dynamics->addForceAtPoint({1, 2, 3}, {0, 0, 0});
  b->dynamics->saveForces();
  b->dynamics->force.zero();
  b->dynamics->restoreForces();
  EXPECT_POINT_NEAR(b->dynamics->force, Point3(1, 2, 3), 0);
  // While the body sleeps, restoreForces leaves the force at zero rather than bringing back the
  // saved (1,2,3).
  b->dynamics->state |= PHYS_SLEEPING;
  b->dynamics->restoreForces();
  EXPECT_POINT_NEAR(b->dynamics->force, Point3(0, 0, 0), 0);
}

TEST_F(PhysBodies, SetTmPlacesBodyDynamicsAndShape)
{
  PhysBoxShape *box = addBody<PhysBoxShape>({1, 2, 3}, true, Point3(2, 2, 2));
  PhysBody *b = box->owner;
  EXPECT_EQ(b->isIdentity, 0);
  EXPECT_POINT_NEAR(b->position, Point3(1, 2, 3), 0);
  EXPECT_POINT_NEAR(b->dynamics->position, Point3(1, 2, 3), 0);
  // Box centre (1,2,3) minus half extent (1,1,1) gives (0,1,2). The bounding radius is half the
  // diagonal, sqrt(2*2*3)/2 = sqrt(12)/2.
  EXPECT_POINT_NEAR(box->boundsMin, Point3(0, 1, 2), 1e-6f);
  EXPECT_NEAR(b->boundingRadius, sqrtf(12.f) * 0.5f, 1e-5f);
  // The inverse translation is -(1,2,3), so its x entry is -1.
  EXPECT_NEAR(b->dynamics->invTm.m[3][0], -1.f, 1e-6f);
  place_body(b, {0, 0, 0});
  EXPECT_EQ(b->isIdentity, 1);
  b->setShape(nullptr);
  // With no shape, the body falls back to a bounding radius of 0.1.
  EXPECT_FLOAT_EQ(b->boundingRadius, 0.1f);
}

TEST(PhysMath, SingularMatrixInvertsToIdentity)
{
  // Row 2 is twice row 1, so m is singular and the inverse comes back as the identity.
  PhysMat3 m = {{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}}, inv;
  phys_mat3_inverse(inv, m);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      EXPECT_EQ(inv.m[i][j], i == j ? 1.f : 0.f);

  // A scale-and-swap matrix with an inverse: r times its inverse must come back to the identity
  // within 1e-6.
  PhysMat3 r = {{{2, 0, 0}, {0, 0, 1}, {0, -4, 0}}}, prod;
  phys_mat3_inverse(inv, r);
  phys_mat3_mul(prod, r, inv);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      EXPECT_NEAR(prod.m[i][j], i == j ? 1.f : 0.f, 1e-6f);
}

TEST(PhysMath, NormaliseLeavesShortVectorsAlone)
{
  // A vector of length 5e-7 is returned unchanged; (0,3,4) is divided by its length 5.
  EXPECT_POINT_NEAR(phys_normalize({5e-7f, 0, 0}), Point3(5e-7f, 0, 0), 0);
  EXPECT_POINT_NEAR(phys_normalize({0, 3, 4}), Point3(0, 0.6f, 0.8f), 1e-6f);
  // The cutoff for float_is_not_tiny is inclusive at 2^-64, and negative values count as tiny.
  EXPECT_TRUE(float_is_not_tiny(0x1p-64f));
  EXPECT_FALSE(float_is_not_tiny(0x1p-65f));
  EXPECT_FALSE(float_is_not_tiny(-1e-20f));
  PhysMat3 m = {{{2, 0, 0}, {1, 1, 0}, {0, 0, 7}}};
  // Rows 1 and 2 become unit vectors at right angles to row 0 (1,0,0): (1,1,0) turns into (0,1,0).
  phys_orthonormalize(m);
  EXPECT_POINT_NEAR(Point3(m.m[1][0], m.m[1][1], m.m[1][2]), Point3(0, 1, 0), 1e-6f);
  EXPECT_POINT_NEAR(Point3(m.m[2][0], m.m[2][1], m.m[2][2]), Point3(0, 0, 1), 1e-6f);
}

TEST_F(PhysBodies, UnregisteringNullsTheBodyInTouchedLists)
{
  PhysSphereShape *s = addBody<PhysSphereShape>({0, 0, 0}, true, 1.f);
  PhysBody *gone = addBareBody(true), *kept = addBareBody(true);
  s->touchedBodies[0] = gone;
  s->touchedBodies[1] = kept;
  s->touchedCount = 2;
  // Only the slot that held the removed body is nulled; the other entries keep their places.
  unregisterPhysBody(gone);
  EXPECT_EQ(s->touchedBodies[0], nullptr);
  EXPECT_EQ(s->touchedBodies[1], kept);
  registerPhysBody(gone); // the fixture unregisters it again
}

TEST_F(PhysBodies, QuietJointedBodyFallsAsleepAfterTheDelay)
{
  PhysBody *a = addBareBody(true), *b = addBareBody(true);
  // Fixture bodies cannot sleep without a joint, so a null placeholder is pushed to satisfy that
  // check.
  a->joints.push_back(nullptr); // a joint is all the sleep test looks for
  physModule.recheckCount = 3;
  // Seven steps of 0.1 bring the timer from -0.7 to 0, which is not yet past the delay; eight more
  // steps send the body to sleep.
  for (int i = 0; i < 7; i++)
    a->dynamics->updateSleep(0.1f);
  EXPECT_FALSE(a->dynamics->state & PHYS_SLEEPING) << "-0.7 + 0.7 is not past the delay";
  for (int i = 0; i < 8; i++)
    a->dynamics->updateSleep(0.1f);
  EXPECT_TRUE(a->dynamics->state & PHYS_SLEEPING);

  b->dynamics->linearVelocity = Point3(1, 0, 0);
  // A moving body stays awake, and after one step of 0.1 its timer reads -0.6.
  b->dynamics->updateSleep(0.1f);
  EXPECT_FALSE(b->dynamics->state & PHYS_SLEEPING);
  EXPECT_NEAR(b->dynamics->sleepTimer, -0.6f, 1e-6f);
  // Removes the null placeholder before the fixture tears the body down.
  a->joints.clear();
}
