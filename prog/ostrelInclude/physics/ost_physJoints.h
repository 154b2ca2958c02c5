#pragma once
#include <physics/ost_physObject.h>

// Ball and hinge joints: soft chains of point constraints. Every anchor or limit correction is
// a demand that two body points coincide, solved by one shared routine; friction is a bounded
// angular correction about an axis. Joint vectors are kept in the bodies' local frames, taken
// from the bodies' matrices at creation. A broken joint applies no point constraint any more
// (and no longer keeps its bodies from colliding); its friction goes on.

// Ball joint: swing inside an elliptic cone around the twist axis, twist within [lo.x, hi.x].
class PhysBallJoint : public PhysJoint
{
public:
  Point3 anchorA, anchorB;
  Point3 twistAxisA, twistAxisB;
  Point3 refA, refB, swingZB;
  Point3 lo, hi; // x: twist range; y, z: swing limits on the negative / positive side of B's y and z
  float swingFriction, twistFriction;

  // frame: axes x (twist), y, z (swing reference) and the anchor as origin, in world space.
  PhysBallJoint(PhysBody *a, PhysBody *b, const TMatrix &frame, const Point3 &lo, const Point3 &hi, float swing_friction,
    float twist_friction);
  void preStep(float dt) override;
  void solve(float dt) override;
};

// Hinge joint: two pivots on the axis, one each side of the position, and a symmetric angle limit.
class PhysHingeJoint : public PhysJoint
{
public:
  Point3 axisA, axisB;
  Point3 pivot1A, pivot1B, pivot2A, pivot2B;
  Point3 refA, refB;
  float limit, friction;

  PhysHingeJoint(PhysBody *a, PhysBody *b, const Point3 &pos, const Point3 &axis, const Point3 &ref_a, const Point3 &ref_b,
    float limit, float friction);
  void preStep(float dt) override;
  void solve(float dt) override;
};

// Pulls the point q_a of body A and q_b of body B (body-local) together within one step.
void applyJointPointConstraint(PhysJoint *joint, const Point3 &q_a, const Point3 &q_b, float dt);
// Impulse at pa on A and its negation at pb on B (static sides skipped).
void applyJointImpulsePair(PhysJoint *joint, const Point3 &pa, const Point3 &pb, const Point3 &impulse);
// Relative spin of A and B about axis n damped within bound b: as torques, or as angular impulses.
void jointAngularDrag(PhysBodyDynamics *a, PhysBodyDynamics *b, const Point3 &n, float dt, const Point3 &point, float bound);
void jointAngularImpulse(PhysBodyDynamics *a, PhysBodyDynamics *b, const Point3 &n, const Point3 &point, float bound);

class PhysBallJointHandle : public PhysJointHandle
{
public:
  using PhysJointHandle::PhysJointHandle;
};

class PhysHingeJointHandle : public PhysJointHandle
{
public:
  using PhysJointHandle::PhysJointHandle;
};

// Null, and nothing made, for a null object or one object given twice.
PhysJointHandle *createPhysBallJoint(PhysObject *a, PhysObject *b, const TMatrix &frame, const Point3 &lo, const Point3 &hi,
  float swing_friction, float twist_friction);
// Record order: position, axis, reference of B, reference of A, limit, friction.
PhysJointHandle *createPhysHingeJoint(PhysObject *a, PhysObject *b, const Point3 &vec_a, const Point3 &vec_b,
  const Point3 &vec_c, const Point3 &vec_d, float value_a, float value_b);
