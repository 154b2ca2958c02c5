// Ball and hinge joints as chains of point constraints, their friction, and the joint handles
// of the object layer.
#include <physics/ost_physJoints.h>
#include <physics/ost_physGeom.h>
#include <memory/ost_mem.h>

using namespace physvec;

// Degrees per radian. rotate_about uses it to pass degrees to rotationFromAxisAngle.
static const float RAD_TO_DEG = 57.295776f;
static const float HALF_PI = 1.5707964f;

static Point3 world_dir(const Point3 &v, const PhysBodyDynamics *d) { return phys_mat3_apply(v, d->rotation); }
// Into the block's frame by the transposed rotation.
static Point3 local_dir(const Point3 &v, const PhysBodyDynamics *d)
{
  // The transpose undoes world_dir for a pure rotation, taking a world direction back into the
  // body's frame.
  const PhysMat3 &r = d->rotation;
  return Point3(v.x * r.m[0][0] + v.y * r.m[0][1] + v.z * r.m[0][2], v.x * r.m[1][0] + v.y * r.m[1][1] + v.z * r.m[1][2],
    v.x * r.m[2][0] + v.y * r.m[2][1] + v.z * r.m[2][2]);
}
static Point3 world_point(const Point3 &q, const PhysBodyDynamics *d) { return phys_transform_point(q, d->tm); }

// When both bodies sleep, preStep and solve do nothing for the joint.
static bool both_asleep(const PhysJoint *j)
{
  return (j->bodyA->dynamics->state & PHYS_SLEEPING) && (j->bodyB->dynamics->state & PHYS_SLEEPING);
}

// Computes n·(I⁻¹n) with the world inverse inertia, which is the body's angular mobility about the
// axis n.
static float inertia_along(const PhysBodyDynamics *d, const Point3 &n) { return dot(n, phys_mat3_apply(n, d->invInertiaWorld)); }

// v rotated about axis by angle (radians), through the shape layer's rotation routine.
static Point3 rotate_about(const Point3 &v, const Point3 &axis, float angle)
{
  PhysMat3 r;
  rotationFromAxisAngle(r, axis, angle * RAD_TO_DEG);
  return phys_mat3_apply(v, r);
}

// Clamps rounding overshoot past ±1, where asinf would return NaN. The result stays within ±π/2.
static float clamped_asin(float s) { return s >= 1.f ? HALF_PI : s <= -1.f ? -HALF_PI : asinf(s); }

// The impulse is equal and opposite: +impulse goes to A at pa and -impulse to B at pb. A static
// body receives none, but both bodies lose PHYS_UNTOUCHED either way.
void applyJointImpulsePair(PhysJoint *joint, const Point3 &pa, const Point3 &pb, const Point3 &impulse)
{
  PhysBodyDynamics *a = joint->bodyA->dynamics, *b = joint->bodyB->dynamics;
  if (!(a->state & PHYS_STATIC))
    a->applyImpulseAtPoint(impulse, pa);
  if (!(b->state & PHYS_STATIC))
    b->applyImpulseAtPoint(-impulse, pb);
  a->state &= ~PHYS_UNTOUCHED;
  b->state &= ~PHYS_UNTOUCHED;
}

// Share of a joint's anchor gap closed per pass.
static const float PHYS_JOINT_GAP_CORRECTION = 0.15f;

void applyJointPointConstraint(PhysJoint *joint, const Point3 &q_a, const Point3 &q_b, float dt)
{
  if (joint->broken)
    return;
  PhysBodyDynamics *a = joint->bodyA->dynamics, *b = joint->bodyB->dynamics;
  // The anchors are stored in body space and mapped through each body's current transform. Their
  // relative velocity times dt predicts the drift over the step.
  Point3 pa = world_point(q_a, a), pb = world_point(q_b, b);
  Point3 ra = pa - a->position, rb = pb - b->position;
  Point3 va = a->linearVelocity + cross(a->angularVelocity, ra);
  Point3 vb = b->linearVelocity + cross(b->angularVelocity, rb);
  Point3 gap = pa - pb, drift = (va - vb) * dt;
  // Once the predicted separation exceeds breakDistance, the joint is marked broken. Every later
  // call then returns at the top, and nothing here clears the flag.
  if (length(gap + drift) > joint->breakDistance)
  {
    joint->broken = 1;
    return;
  }
  // Only part of the gap is closed per visit: closing all of it (over many joint passes) turns
  // the correction into speed that the step keeps, and a hanging chain swung out at nearly twice
  // free fall while stretching further.
  Point3 e = gap * PHYS_JOINT_GAP_CORRECTION + drift;
  float d = length(e);
  if (d < 1e-6f)
    return;
  Point3 n = e / d;
  // k is the effective mass along n: both inverse masses plus the rotational terms
  // ((I⁻¹(r×n))×r)·n for each lever arm.
  float k = 1.f / (a->invMass + b->invMass + dot(n, cross(phys_mat3_apply(cross(ra, n), a->invInertiaWorld), ra)) +
                    dot(n, cross(phys_mat3_apply(cross(rb, n), b->invInertiaWorld), rb)));
  // The error is turned into a closing speed capped at maxLinearSpeed. Example: d = 0.01 with dt =
  // 0.01 gives speed 1, and the impulse is -k along n on A and +k along n on B.
  float speed = d / dt;
  if (speed > physModule.maxLinearSpeed)
    speed = physModule.maxLinearSpeed;
  applyJointImpulsePair(joint, pa, pb, n * (-speed * k));
}

static bool angular_correction(PhysBodyDynamics *a, PhysBodyDynamics *b, const Point3 &n, float den, float bound, float &u)
{
  // A near-zero denominator means neither body can turn about n, so no correction is made.
  if (!float_is_not_tiny(den))
    return false;
  // u cancels the relative spin about n, divided by the combined mobility, and is clamped to
  // ±bound. The bound is the friction limit.
  u = dot(n, b->angularVelocity - a->angularVelocity) / den;
  u = u < -bound ? -bound : u > bound ? bound : u;
  return true;
}

void jointAngularDrag(PhysBodyDynamics *a, PhysBodyDynamics *b, const Point3 &n, float dt, const Point3 &point, float bound)
{
  float u;
  // Putting dt into the denominator makes u a torque for addTorqueAtPoint. jointAngularImpulse
  // uses the same formula without dt and applies u as an impulse.
  if (!angular_correction(a, b, n, dt * (inertia_along(a, n) + inertia_along(b, n)), bound, u))
    return;
  a->addTorqueAtPoint(n * u, point);
  b->addTorqueAtPoint(n * -u, point);
}

void jointAngularImpulse(PhysBodyDynamics *a, PhysBodyDynamics *b, const Point3 &n, const Point3 &point, float bound)
{
  float u;
  if (!angular_correction(a, b, n, inertia_along(a, n) + inertia_along(b, n), bound, u))
    return;
  a->applyAngularImpulseAtPoint(n * u, point);
  b->applyAngularImpulseAtPoint(n * -u, point);
}

static Point3 local_point_of(const PhysBody *b, const Point3 &p) { return phys_transform_point(p, b->invTm); }
static Point3 local_dir_of(const PhysBody *b, const Point3 &v) { return phys_transform_dir(v, b->invTm); }

PhysBallJoint::PhysBallJoint(PhysBody *a, PhysBody *b, const TMatrix &f, const Point3 &lo_, const Point3 &hi_, float swing_friction,
  float twist_friction) :
  PhysJoint(a, b), lo(lo_), hi(hi_), swingFriction(swing_friction), twistFriction(twist_friction)
{
  // Column 3 of the frame is the pivot. Column 0 is the twist axis, column 1 the twist reference
  // and column 2 the second swing axis. All are stored in each body's own frame so they follow the
  // bodies.
  Point3 o = f.getcol(3);
  Point3 x = phys_normalize(f.getcol(0)), y = phys_normalize(f.getcol(1)), z = phys_normalize(f.getcol(2));
  anchorA = local_point_of(a, o);
  anchorB = local_point_of(b, o);
  twistAxisA = local_dir_of(a, x);
  twistAxisB = local_dir_of(b, x);
  refA = local_dir_of(a, y);
  refB = local_dir_of(b, y);
  swingZB = local_dir_of(b, z);
}

void PhysBallJoint::preStep(float dt)
{
  if (both_asleep(this))
    return;
  PhysBodyDynamics *a = bodyA->dynamics, *b = bodyB->dynamics;
  Point3 xa = world_dir(twistAxisA, a), xb = world_dir(twistAxisB, b);
  Point3 anchor = world_point(anchorA, a);
  Point3 s = cross(xa, xb);
  float sl = length(s);
  if (float_is_not_tiny(sl))
    jointAngularDrag(a, b, s / sl, dt, anchor, swingFriction * dt * 0.5f);
  jointAngularDrag(a, b, phys_normalize(xa + xb), dt, anchor, twistFriction * dt * 0.5f);
}

// Direction of the swing clamped onto the elliptic cone, from the swing components u, w.
static Point3 swing_target(const Point3 &xb, const Point3 &yb, const Point3 &zb, float u, float w, float sy, float sz)
{
  // (nx, ny) is (sz²u, sy²w) normalized. q is then the point on the ellipse with semi-axes sy and
  // sz whose outward normal is (nx, ny): for example, with sy = sz every q is at radius sy along
  // (u, w).
  float nx = sz * sz * u, ny = sy * sy * w;
  float nl = sqrtf(nx * nx + ny * ny);
  if (nl > 0)
    nx /= nl, ny /= nl;
  else
    nx = ny = 0;
  float qx = sy * sy * nx, qy = sz * sz * ny;
  float qr = sqrtf(sy * sy * nx * nx + sz * sz * ny * ny);
  if (qr != 0)
    qx /= qr, qy /= qr;

  float vx, vy, nvx, nvy;
  if (sy > sz)
  {
    float sign = u >= 0 ? 1.f : -1.f;
    vx = sign * sy, vy = 0, nvx = sign, nvy = 0;
  }
  else
  {
    float sign = w >= 0 ? 1.f : -1.f;
    vx = 0, vy = sign * sz, nvx = 0, nvy = sign;
  }
  float c1 = (u - qx) * ny - (w - qy) * nx;
  float c2 = (u - vx) * nvy - (w - vy) * nvx;
  float x = qx, y = qy;
  // When c1 and c2 have opposite signs, x is interpolated between qx and the vertex coordinate. y
  // is then put back on the ellipse, keeping qy's sign.
  if (c1 != c2 && sy * sy != 0 && c1 * c2 < 0)
  {
    x = (c2 * qx - vx * c1) / (c2 - c1);
    float rad = 1.f - x * x / (sy * sy);
    y = rad > 0 ? sz * sqrtf(rad) : 0;
    if (qy < 0)
      y = -y;
  }
  float alpha = sqrtf(x * x + y * y);
  // The result turns xb by the angle |(x, y)| toward yb·x + zb·y. At alpha = 0 the factor is sin 0
  // = 0, so xb comes back unchanged.
  float factor = alpha == 0 ? sinf(alpha) : sinf(alpha) / alpha;
  return phys_normalize(xb * cosf(alpha) + (yb * x + zb * y) * factor);
}

void PhysBallJoint::solve(float dt)
{
  if (both_asleep(this))
    return;
  PhysBodyDynamics *a = bodyA->dynamics, *b = bodyB->dynamics;
  float len = bodyA->boundingRadius + bodyB->boundingRadius;
  Point3 xa = world_dir(twistAxisA, a), xb = world_dir(twistAxisB, b);
  Point3 yb = world_dir(refB, b), zb = world_dir(swingZB, b);

  float u = dot(xa, yb), w = dot(xa, zb);
  // The sign of each swing component picks the lo or hi bound, which gives four quarter-ellipses.
  // The allowed angle is the ellipse radius along (u, w): with sy = sz = 0.5 it is 0.5 in every
  // direction, and with u = w = 0 it falls back to hi.y.
  float sy = u >= 0 ? hi.y : lo.y, sz = w >= 0 ? hi.z : lo.z;
  float den = sqrtf(sz * sz * u * u + sy * sy * w * w);
  float allowed = den != 0 ? sz * sy * sqrtf(u * u + w * w) / den : hi.y;
  float c = dot(xa, xb);
  // Clamping keeps acosf inside its domain, so theta lies in [0, π].
  float theta = c <= -1.f ? 3.1415927f : c >= 1.f ? 0.f : acosf(c);
  bool swing_limit = theta > allowed;
  Point3 swing_qa, swing_qb;
  if (swing_limit)
  {
    Point3 target = swing_target(xb, yb, zb, u, w, sy, sz);
    // The limit is enforced as a second point pair placed len (the sum of the bounding radii) out
    // from the anchors. A's twist-axis tip is pulled toward a point on B along the clamped
    // direction, which turns the bodies back.
    swing_qb = anchorB + local_dir(target, b) * len;
    swing_qa = anchorA + twistAxisA * len;
  }

  Point3 t = phys_normalize(xa + xb);
  Point3 ra = world_dir(refA, a), rb = world_dir(refB, b);
  // Twist is measured about the bisector t. Both references are projected onto the plane normal to
  // t, and phi is the signed angle between them.
  ra = phys_normalize(ra - t * dot(t, ra));
  rb = phys_normalize(rb - t * dot(t, rb));
  float phi = clamped_asin(dot(cross(ra, rb), t));
  bool twist_limit = false;
  Point3 twist_qa, twist_qb;
  if (phi > hi.x || phi < lo.x)
  {
    // excess is the overshoot past the bound that was crossed. Example: hi.x = 0.3 and phi = 0.5
    // give excess 0.2, and B's target point is A's reference turned by 0.2 about t.
    float excess = phi > hi.x ? phi - hi.x : phi - lo.x;
    twist_limit = true;
    twist_qa = anchorA + local_dir(ra, a) * len;
    twist_qb = anchorB + local_dir(rotate_about(ra, t, excess), b) * len;
  }

  // The anchor pair is solved first, then the limit pairs. Each pair is checked against
  // breakDistance and can break the joint, which stops the pairs after it.
  applyJointPointConstraint(this, anchorA, anchorB, dt);
  if (swing_limit)
    applyJointPointConstraint(this, swing_qa, swing_qb, dt);
  if (twist_limit)
    applyJointPointConstraint(this, twist_qa, twist_qb, dt);

  Point3 anchor = world_point(anchorA, a);
  Point3 s = cross(xa, xb);
  float sl = length(s);
  if (float_is_not_tiny(sl))
    jointAngularDrag(a, b, s / sl, dt, anchor, swingFriction * dt * 0.5f);
  jointAngularDrag(a, b, t, dt, anchor, twistFriction * dt * 0.5f);
}

PhysHingeJoint::PhysHingeJoint(PhysBody *a, PhysBody *b, const Point3 &pos, const Point3 &axis, const Point3 &ref_a,
  const Point3 &ref_b, float limit_, float friction_) :
  PhysJoint(a, b), limit(limit_), friction(friction_)
{
  Point3 ax = phys_normalize(axis);
  axisA = local_dir_of(a, ax);
  axisB = local_dir_of(b, ax);
  // The two pivots sit h on either side of pos along the axis, with h the mean bounding radius.
  // Example: radii 1 and 0.5 put them 1.5 apart. Holding both pivots pins the axis direction as
  // well as the position.
  float h = (a->boundingRadius + b->boundingRadius) * 0.5f;
  Point3 p1 = pos - ax * h, p2 = pos + ax * h;
  pivot1A = local_point_of(a, p1);
  pivot1B = local_point_of(b, p1);
  pivot2A = local_point_of(a, p2);
  pivot2B = local_point_of(b, p2);
  refA = local_dir_of(a, phys_normalize(ref_a));
  refB = local_dir_of(b, phys_normalize(ref_b));
}

void PhysHingeJoint::preStep(float dt)
{
  if (both_asleep(this))
    return;
  PhysBodyDynamics *a = bodyA->dynamics, *b = bodyB->dynamics;
  Point3 mid = world_point((pivot1A + pivot2A) * 0.5f, a);
  jointAngularDrag(a, b, world_dir(axisA, a), dt, mid, friction * dt * 0.5f);
}

void PhysHingeJoint::solve(float dt)
{
  if (both_asleep(this))
    return;
  PhysBodyDynamics *a = bodyA->dynamics, *b = bodyB->dynamics;
  applyJointPointConstraint(this, pivot1A, pivot1B, dt);
  applyJointPointConstraint(this, pivot2A, pivot2B, dt);

  // The hinge angle is measured about the mean of both bodies' axes, from the references projected
  // onto the plane normal to that axis.
  Point3 n = phys_normalize(world_dir(axisA, a) + world_dir(axisB, b));
  Point3 ra = world_dir(refA, a), rb = world_dir(refB, b);
  ra = phys_normalize(ra - n * dot(n, ra));
  rb = phys_normalize(rb - n * dot(n, rb));
  float theta = clamped_asin(dot(cross(ra, rb), n));
  Point3 mid_a = (pivot1A + pivot2A) * 0.5f, mid_b = (pivot1B + pivot2B) * 0.5f;
  // The limit is symmetric. Example: limit 0.5 and theta 0.7 give excess 0.2, corrected by one
  // extra point pair at the pivot midpoints.
  if (theta > limit || theta < -limit)
  {
    float excess = theta > limit ? theta - limit : theta + limit;
    float len = bodyA->boundingRadius + bodyB->boundingRadius;
    Point3 qa = mid_a + local_dir(ra, a) * len;
    Point3 qb = mid_b + local_dir(rotate_about(ra, n, excess), b) * len;
    applyJointPointConstraint(this, qa, qb, dt);
  }
  // Hinge friction acts as an angular impulse here, in addition to the torque drag applied in
  // preStep.
  jointAngularImpulse(a, b, world_dir(axisA, a), world_point(mid_a, a), friction * dt * 0.5f);
}

static bool joinable(PhysObject *a, PhysObject *b)
{
  // A joint needs two distinct objects whose bodies are distinct and both have dynamics. Otherwise
  // the creators return nullptr.
  return a && b && a != b && a->body && b->body && a->body != b->body && a->body->dynamics && b->body->dynamics;
}

PhysJointHandle *createPhysBallJoint(PhysObject *a, PhysObject *b, const TMatrix &frame, const Point3 &lo, const Point3 &hi,
  float swing_friction, float twist_friction)
{
  if (!joinable(a, b))
    return nullptr;
  PhysJoint *j = new_obj<PhysBallJoint>(a->body, b->body, frame, lo, hi, swing_friction, twist_friction);
  // The joint is registered with the module before its handle is made.
  registerPhysJoint(j);
  return new_obj<PhysBallJointHandle>(j);
}

PhysJointHandle *createPhysHingeJoint(PhysObject *a, PhysObject *b, const Point3 &vec_a, const Point3 &vec_b, const Point3 &vec_c,
  const Point3 &vec_d, float value_a, float value_b)
{
  if (!joinable(a, b))
    return nullptr;
  // Argument mapping: vec_a is the pivot, vec_b the axis, vec_d A's reference, vec_c B's
  // reference, value_a the limit and value_b the friction.
  PhysJoint *j = new_obj<PhysHingeJoint>(a->body, b->body, vec_a, vec_b, vec_d, vec_c, value_a, value_b);
  registerPhysJoint(j);
  return new_obj<PhysHingeJointHandle>(j);
}
