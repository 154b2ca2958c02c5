/*
 * Tests joints. It covers factory refusals, the hinge's argument order, the cap on anchor
 * correction speed, breaking past a distance, joints between sleepers, a hinge limit of zero, and
 * hinge and ball joint limits under a steady torque. ball makes gravity-free spheres. angleAboutZ
 * and twistAboutX measure how far B has turned. underTorque applies a torque before every frame
 * and returns the largest absolute value of the measure.
 */
#include "physSceneUtil.h"

using namespace physvec;

class PhysJoints : public PhysObjectScene
{
protected:
  // A sphere object of radius 0.5 (unit mass, inertia 0.1) without gravity.
  PhysObject *ball(const Point3 &p, float mass = 1)
  {
    PhysShapeDesc d;
    TMatrix local;
    local.identity();
    d.initSphere(0.5f, local);
    PhysObject *o = object(translation_tm(p), d, mass, Point3(0.1f, 0.1f, 0.1f) * mass);
    o->body->dynamics->state |= PHYS_NO_GRAVITY;
    return o;
  }
  // The angle of b's x axis, its tm row 0, within the xy plane.
  static float angleAboutZ(const PhysBody *b) { return atan2f(b->tm.m[0][1], b->tm.m[0][0]); }
  // Twist of b's y axis against the world y about the bisector of the x axes (A stays unturned).
  static float twistAboutX(const PhysBody *b)
  {
    Point3 xb(b->tm.m[0][0], b->tm.m[0][1], b->tm.m[0][2]), yb(b->tm.m[1][0], b->tm.m[1][1], b->tm.m[1][2]);
    // World y and b's y are both projected onto the plane normal to the bisector t. The sine of
    // their signed angle about t is clamped before asinf, because rounding can push it just past
    // ±1.
    Point3 t = phys_normalize(Point3(1, 0, 0) + xb);
    Point3 ra = phys_normalize(Point3(0, 1, 0) - t * t.y), rb = phys_normalize(yb - t * dot(t, yb));
    return asinf(fmaxf(-1.f, fminf(1.f, dot(cross(ra, rb), t))));
  }
  // Torque t on b every frame for the given time; answers the largest value of measure seen.
  template <class F>
  float underTorque(PhysObject *b, const Point3 &t, float seconds, F measure)
  {
    float worst = 0;
    // The frame count is rounded to nearest: 3 s at 0.05 s gives 60 frames.
    for (int f = 0; f < int(seconds / 0.05f + 0.5f); f++)
    {
      b->body->dynamics->addTorqueAtPoint(t, b->body->position);
      updatePhysWorld(0.05f);
      worst = fmaxf(worst, fabsf(measure(b->body)));
    }
    return worst;
  }
};

TEST_F(PhysJoints, FactoriesRefuseANullOrRepeatedObject)
{
  PhysObject *a = ball({0, 0, 0}), *b = ball({1, 0, 0});
  TMatrix f;
  f.identity();
  Point3 v(1, 0, 0);
  // Null or repeated objects give nullptr and register nothing with the module or the bodies. A
  // valid joint is listed once in each of the three places, and deleting its handle removes all
  // three entries.
  EXPECT_EQ(createPhysBallJoint(nullptr, b, f, v, v, 0, 0), nullptr);
  EXPECT_EQ(createPhysBallJoint(a, nullptr, f, v, v, 0, 0), nullptr);
  EXPECT_EQ(createPhysBallJoint(a, a, f, v, v, 0, 0), nullptr);
  EXPECT_EQ(createPhysHingeJoint(nullptr, b, v, v, v, v, 0, 0), nullptr);
  EXPECT_EQ(createPhysHingeJoint(a, nullptr, v, v, v, v, 0, 0), nullptr);
  EXPECT_EQ(createPhysHingeJoint(b, b, v, v, v, v, 0, 0), nullptr);
  EXPECT_EQ(physModule.joints.size(), 0);
  EXPECT_EQ(a->body->joints.size() + b->body->joints.size(), 0);

  PhysJointHandle *h = createPhysBallJoint(a, b, f, v, v, 0, 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(physModule.joints.size(), 1);
  EXPECT_EQ(a->body->joints.size(), 1);
  EXPECT_EQ(b->body->joints.size(), 1);
  del_obj(h);
  EXPECT_EQ(physModule.joints.size(), 0);
  EXPECT_EQ(a->body->joints.size() + b->body->joints.size(), 0);
}

TEST_F(PhysJoints, HingeTakesItsVectorsInRecordOrder)
{
  PhysObject *a = ball({0, 0, 0}), *b = ball({2, 0, 0});
  // position, axis, reference of B, reference of A
  PhysJointHandle *h = createPhysHingeJoint(a, b, Point3(1, 0, 0), Point3(0, 0, 3), Point3(0, 2, 0), Point3(1, 1, 0), 0.5f, 0.25f);
  ASSERT_TRUE(h);
  handles.push_back(h);
  PhysHingeJoint *j = static_cast<PhysHingeJoint *>(h->joint);
  // The vectors are normalised. pivot1A is in A's frame (A at the origin), and pivot2B is in B's
  // frame (B at x 2, so the position (1,0,0) becomes (-1,0,0)).
  EXPECT_POINT_NEAR(j->refA, phys_normalize(Point3(1, 1, 0)), 1e-6f);
  EXPECT_POINT_NEAR(j->refB, Point3(0, 1, 0), 1e-6f);
  EXPECT_POINT_NEAR(j->axisA, Point3(0, 0, 1), 1e-6f);
  // pivots half the mean bounding radius along the axis, each side of the position
  EXPECT_POINT_NEAR(j->pivot1A, Point3(1, 0, -0.5f), 1e-6f);
  EXPECT_POINT_NEAR(j->pivot2B, Point3(-1, 0, 0.5f), 1e-6f);
  EXPECT_EQ(j->limit, 0.5f);
  EXPECT_EQ(j->friction, 0.25f);
}

TEST_F(PhysJoints, AnchorCorrectionStaysWithin200PerSecond)
{
  struct Case
  {
    float gap, speed;
  } cases[] = {{0.5f, 1.5f}, {100.f, 200.f}}; // 15 % of the gap per pass, at most 200 m/s
  for (const Case &c : cases)
  {
    PhysBody *a = dynamicBody({0, 0, 0}, 1, {0, 0, 0}, 0), *b = dynamicBody({0, 0, 0}, 1, {0, 0, 0}, 0);
    NullJoint joint(a, b);
    place_body(b, Point3(c.gap, 0, 0));
    applyJointPointConstraint(&joint, Point3(0, 0, 0), Point3(0, 0, 0), 0.05f);
    Point3 rel = b->dynamics->linearVelocity - a->dynamics->linearVelocity;
    // A negative relative x velocity means b is pulled back towards a.
    EXPECT_NEAR(rel.x, -c.speed, c.speed * 1e-5f) << c.gap;
    EXPECT_EQ(joint.broken, 0);
  }
}

TEST_F(PhysJoints, SeparationBeyondTheBreakDistanceBreaksTheJoint)
{
  PhysObject *a = ball({0, 0, 0}), *b = ball({1, 0, 0});
  PhysJointHandle *h = ballJoint(a, b, Point3(0.5f, 0, 0), Point3(-1, -1, -1), Point3(1, 1, 1));
  h->joint->breakDistance = 0.5f;
  // b's anchor now sits 0.4 from a's, inside the 0.5 break distance. At 2.1 the gap is 1.1, so a
  // single solve breaks the joint and applies no pull.
  place_body(b->body, Point3(1.4f, 0, 0));
  run(0.05f);
  EXPECT_EQ(h->joint->broken, 0);
  EXPECT_LT(b->body->position.x, 1.4f);
  place_body(b->body, Point3(2.1f, 0, 0));
  a->body->dynamics->stopMotion();
  b->body->dynamics->stopMotion();
  Point3 v = b->body->dynamics->linearVelocity;
  h->joint->solve(0.05f);
  EXPECT_EQ(h->joint->broken, 1);
  EXPECT_POINT_NEAR(b->body->dynamics->linearVelocity, v, 0); // no pull once broken
}

TEST_F(PhysJoints, JointOfTwoSleepersDoesNothing)
{
  PhysObject *a = ball({0, 0, 0}), *b = ball({1, 0, 0});
  PhysJointHandle *h = ballJoint(a, b, Point3(0.5f, 0, 0), Point3(-1, -1, -1), Point3(1, 1, 1), 1, 1);
  place_body(b->body, Point3(1.5f, 0, 0));
  struct Case
  {
    bool a_sleeps, b_sleeps, acts;
  } cases[] = {{true, true, false}, {true, false, true}, {false, false, true}};
  for (const Case &c : cases)
  {
    a->body->dynamics->stopMotion();
    b->body->dynamics->stopMotion();
    // The whole state word is overwritten. Only the case where both bodies sleep must leave the
    // velocities and a's torque at zero.
    a->body->dynamics->state = c.a_sleeps ? uint32_t(PHYS_SLEEPING) : 0u;
    b->body->dynamics->state = c.b_sleeps ? uint32_t(PHYS_SLEEPING) : 0u;
    b->body->dynamics->angularVelocity = Point3(0, 0, 1);
    h->joint->preStep(0.05f);
    h->joint->solve(0.05f);
    bool moved = lengthSq(a->body->dynamics->linearVelocity) > 0 || lengthSq(b->body->dynamics->linearVelocity) > 0 ||
                 lengthSq(a->body->dynamics->torque) > 0;
    EXPECT_EQ(moved, c.acts) << c.a_sleeps << c.b_sleeps;
  }
}

TEST_F(PhysJoints, HingeWithLimitZeroHoldsEveryAngle)
{
  struct Case
  {
    float angle;
    bool corrects;
  } cases[] = {{0, false}, {0.01f, true}, {-0.01f, true}};
  for (const Case &c : cases)
  {
    PhysObject *a = ball({0, 0, 0}), *b = ball({1, 0, 0});
    PhysJointHandle *h = createPhysHingeJoint(a, b, Point3(0.5f, 0, 0), Point3(0, 0, 1), Point3(1, 0, 0), Point3(1, 0, 0), 0, 0);
    handles.push_back(h);
    // turn B about the hinge axis through the hinge position
    TMatrix4 t = rotation_z_tm(c.angle * 57.295776f, Point3(0.5f + 0.5f * cosf(c.angle), 0.5f * sinf(c.angle), 0));
    TMatrix4 inv;
    matrix44_inverse(t, inv);
    b->body->setTm(t, inv);
    h->joint->solve(0.05f);
    float w = b->body->dynamics->angularVelocity.z;
    if (c.corrects)
    {
      // Any nonzero angle must get an opposing spin; exactly zero must get none.
      EXPECT_LT(w * c.angle, 0) << "turned back, angle " << c.angle;
    }
    else
    {
      EXPECT_EQ(w, 0);
    }
    // Both masks are cleared before the next case makes new balls at the same places.
    a->body->collisionMask = b->body->collisionMask = 0;
  }
}

TEST_F(PhysJoints, HingeStaysWithinItsLimitUnderASteadyTorque)
{
  // a has zero mass and inertia.
  PhysObject *a = ball({0, 0, 0}, 0), *b = ball({1, 0, 0});
  handles.push_back(createPhysHingeJoint(a, b, Point3(0.5f, 0, 0), Point3(0, 0, 1), Point3(1, 0, 0), Point3(1, 0, 0), 0.5f, 0));
  // A torque of 0.5 for 3 s must push past 0.4 but stay under 0.6 against the 0.5 limit, while the
  // centres stay within 0.15 of their 1 apart.
  float worst = underTorque(b, Point3(0, 0, 0.5f), 3, angleAboutZ);
  EXPECT_GT(worst, 0.4f) << "the torque turns it up to the limit";
  EXPECT_LT(worst, 0.5f + 0.1f);
  EXPECT_NEAR(b->body->position.x - a->body->position.x, 1.f, 0.15f) << "and the pivots hold";
}

TEST_F(PhysJoints, BallJointStaysWithinItsTwistAndSwingLimits)
{
  struct Case
  {
    Point3 torque;
    float (*measure)(const PhysBody *);
    float limit, tolerance;
  } cases[] = {
    // Twist about the joint's x axis. The twist pair sits in the anchor's plane, off the body's
    // centre, so its pull also swings the body: larger torques overshoot further.
    {Point3(0.1f, 0, 0), twistAboutX, 0.3f, 0.2f},
    {Point3(0, 0, 0.5f), angleAboutZ, 0.6f, 0.1f}, // swing towards B's y
  };
  for (const Case &c : cases)
  {
    PhysObject *a = ball({0, 0, 0}, 0), *b = ball({1, 0, 0});
    // The limit box gives a twist limit of 0.3 about x and a swing limit of 0.6. Each measure must
    // reach 70 % of its limit and stay within the case's tolerance above it.
    ballJoint(a, b, Point3(0.5f, 0, 0), Point3(-0.3f, -0.6f, -0.6f), Point3(0.3f, 0.6f, 0.6f));
    float worst = underTorque(b, c.torque, 3, c.measure);
    EXPECT_GT(worst, c.limit * 0.7f);
    EXPECT_LT(worst, c.limit + c.tolerance);
    a->body->collisionMask = b->body->collisionMask = 0;
  }
}
