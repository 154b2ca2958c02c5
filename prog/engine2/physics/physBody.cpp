// Rigid bodies: placement, shape installation, mass properties, impulses and the sleep test.
#include <physics/ost_physShape.h>
#include <memory/ost_mem.h>

using namespace physvec;

// The body starts at the identity transform, with its inverse also the identity.
PhysBody::PhysBody() : joints(container_allocator)
{
  tm.identity();
  invTm.identity();
}

PhysBody::~PhysBody()
{
  // Leaves its group before the dynamics and the shape it owns are deleted.
  if (group)
    group->removeBody(this);
  del_obj(dynamics);
  dynamics = nullptr;
  del_obj(shape);
  shape = nullptr;
}

// A body without dynamics counts as static.
bool PhysBody::isStatic() const { return !dynamics || (dynamics->state & PHYS_STATIC); }

// Position is row 3 of tm. With dynamics, placement goes through PhysBodyDynamics::setTm, which
// also moves the shape and wakes the body. Without dynamics the shape is moved directly.
void PhysBody::setTm(const TMatrix4 &new_tm, const TMatrix4 &new_inv)
{
  tm = new_tm;
  invTm = new_inv;
  isIdentity = phys_tm_is_identity(tm) ? 1 : 0;
  position = phys_row(tm, 3);
  if (dynamics)
    dynamics->setTm(tm);
  else if (shape)
    shape->setTm(tm);

  // The group is marked dirty only when the shape's valid bounds leave the group's box.
  if (group && shape && shape->boundsValid() && group->boxLeaves(shape->boundsMin, shape->boundsMax))
    group->dirty = true;
  if (physBoxQueryAccel)
    physBoxGridMoved(this);
}

// Deletes the previous shape, which the body owns. It then replays the current transform so the
// new shape is positioned at once. With no shape, the bounding radius falls back to 0.1.
void PhysBody::setShape(PhysShape *new_shape)
{
  del_obj(shape);
  shape = new_shape;
  if (shape)
    shape->owner = this;
  if (dynamics)
    dynamics->setTm(tm);
  TMatrix4 t = tm, it = invTm;
  setTm(t, it);
  boundingRadius = shape ? shape->getBoundingRadius() : 0.1f;
}

// The timer goes negative, and updateSleep only counts it back up. With sleepDelay 1 and h 0.1, a
// resting body climbs from -1 past 1, about 21 steps, before it can sleep.
void wakePhysBody(PhysBodyDynamics *d)
{
  d->wakeState();
  d->sleepTimer = -physModule.sleepDelay;
}

// The inertia starts at zero but its inverse at identity, until setMass sets real values. Only the
// PHYS_SUPPORT_MASK state bits survive, and option bits 0 and 1 are cleared.
PhysBodyDynamics::PhysBodyDynamics(PhysBody *b) : body(b)
{
  position.zero();
  phys_mat3_identity(rotation);
  tm.identity();
  invTm.identity();
  stopMotion();
  phys_mat3_zero(inertiaBody);
  phys_mat3_zero(inertiaWorld);
  phys_mat3_identity(invInertiaBody);
  phys_mat3_identity(invInertiaWorld);
  if (body->shape)
    setTm(body->tm);
  state &= PHYS_SUPPORT_MASK;
  options &= ~3u;
  maxImpulse = totalImpulse = 0;
  sleepTimer = -physModule.sleepDelay;
  islandIndex = -1;
  contactListener = nullptr;
}

// rotationᵀ·M·rotation
static void to_world(PhysMat3 &out, const PhysMat3 &rot, const PhysMat3 &m)
{
  PhysMat3 rt, tmp;
  phys_mat3_transpose(rt, rot);
  phys_mat3_mul(tmp, rt, m);
  phys_mat3_mul(out, tmp, rot);
}

// Zeroes every velocity, momentum and force, including the saved ones. Mass, inertia and placement
// are untouched.
void PhysBodyDynamics::stopMotion()
{
  linearVelocity.zero();
  angularVelocity.zero();
  angularMomentum.zero();
  prevLinearVelocity.zero();
  force.zero();
  torque.zero();
  savedForce.zero();
  savedTorque.zero();
}

// Moving the shape drops its contact and touched counts, so contacts from the old placement are
// not kept. The inverse is computed here, and the world inertia is rotated to match before the
// body is woken.
void PhysBodyDynamics::setTm(const TMatrix4 &new_tm)
{
  if (PhysShape *s = body->shape)
  {
    s->setTm(new_tm);
    s->contactCount = 0;
    s->touchedCount = 0;
  }
  position = phys_row(new_tm, 3);
  phys_tm_rotation3(rotation, new_tm);
  tm = new_tm;
  matrix44_inverse(new_tm, invTm);
  updateWorldInertia();
  wakePhysBody(this);
}

// Must follow every change of rotation or of body inertia, because both world tensors are derived
// from them.
void PhysBodyDynamics::updateWorldInertia()
{
  to_world(inertiaWorld, rotation, inertiaBody);
  to_world(invInertiaWorld, rotation, invInertiaBody);
}

// A mass too small to pass float_is_not_tiny makes the body static; a tiny negative mass counts as
// zero. For example, m = 2 gives invMass 0.5. Only a change between static and dynamic updates the
// static-body list, sleepChanges and staticVersion.
void PhysBodyDynamics::setMass(const Point3 &inertia, float m)
{
  // A mass that is not finite or below zero, or an inertia that is not finite, is refused.
  if (!__builtin_isfinite(m) || (m < 0 && float_is_not_tiny(m)) || !phys_finite(inertia))
  {
    phys_debug_log("PhysBodyDynamics::setMass: refused mass %g, inertia (%g, %g, %g), the body keeps its mass", double(m),
      double(inertia.x), double(inertia.y), double(inertia.z));
    return;
  }
  bool was_static = state & PHYS_STATIC;
  bool now_static = !float_is_not_tiny(m);
  if (now_static != was_static)
    physModule.sleepChanges++;
  if (now_static)
  {
    state |= PHYS_STATIC;
    mass = invMass = 0;
    phys_mat3_zero(inertiaBody);
    phys_mat3_zero(inertiaWorld);
    phys_mat3_zero(invInertiaBody);
    phys_mat3_zero(invInertiaWorld);
  }
  else
  {
    state &= ~PHYS_STATIC;
    mass = m;
    invMass = 1.f / m;
    phys_mat3_zero(inertiaBody);
    inertiaBody.m[0][0] = inertia.x;
    inertiaBody.m[1][1] = inertia.y;
    inertiaBody.m[2][2] = inertia.z;
    // Any inertia component below 2^-64 zeroes the whole inverse tensor, so impulses then give no
    // angular velocity.
    if (inertia.x < 0x1p-64f || inertia.y < 0x1p-64f || inertia.z < 0x1p-64f)
      phys_mat3_zero(invInertiaBody);
    else
      phys_mat3_inverse(invInertiaBody, inertiaBody);
    updateWorldInertia();
  }
  if (was_static == now_static)
    return;
  Tab<PhysBody *> &reg = physModule.staticBodies;
  if (now_static)
  {
    // The registry gets its allocator on first use, while it has no storage.
    if (!reg.data)
      reg.allocator = container_allocator;
    reg.push_back(body, 8);
  }
  else
  {
    // Only the first registry entry for this body is removed.
    for (int i = 0; i < reg.size(); i++)
      if (reg[i] == body)
      {
        reg.erase(i);
        break;
      }
  }
  physModule.staticVersion++;
}

void PhysBodyDynamics::setLinearVelocity(const Point3 &v)
{
  linearVelocity = v;
  // Only a component of at least PHYS_EPS wakes the body, so setting a zero velocity leaves its
  // sleep state alone.
  if (fabsf(v.x) >= PHYS_EPS || fabsf(v.y) >= PHYS_EPS || fabsf(v.z) >= PHYS_EPS)
    wakePhysBody(this);
}

void PhysBodyDynamics::setAngularVelocity(const Point3 &w)
{
  angularVelocity = w;
  // The momentum is derived from the world inertia so that later impulses build on it. A static
  // body has zero inertia, so its momentum becomes zero.
  angularMomentum = phys_mat3_apply(w, inertiaWorld);
}

// Adds j/mass to the linear velocity and d×j to the angular momentum, then recomputes the angular
// velocity from the whole momentum. With mass 2, j = (0, 4, 0) and d = (1, 0, 0), the linear
// velocity gains (0, 2, 0) and the momentum gains (0, 0, 4).
void PhysBodyDynamics::applyImpulseAtPoint(const Point3 &j, const Point3 &point)
{
  if (state & PHYS_STATIC)
    return;
  Point3 d = point - position;
  linearVelocity += j * invMass;
  angularMomentum += cross(d, j);
  angularVelocity = phys_mat3_apply(angularMomentum, invInertiaWorld);
}

void PhysBodyDynamics::applyAngularImpulseAtPoint(const Point3 &a, const Point3 &point)
{
  if (state & PHYS_STATIC)
    return;
  Point3 d = point - position;
  angularMomentum += a;
  angularVelocity = phys_mat3_apply(angularMomentum, invInertiaWorld);
  linearVelocity += cross(d, a) * invMass;
}

void PhysBodyDynamics::addForceAtPoint(const Point3 &f, const Point3 &point)
{
  if (!(state & PHYS_STATIC))
  {
    force += f;
    torque += cross(point - position, f);
  }
  // The wake happens even for a static body, whose force stays unchanged.
  wakePhysBody(this);
}

// Unlike addForceAtPoint, this does not wake the body.
void PhysBodyDynamics::addTorqueAtPoint(const Point3 &t, const Point3 &point)
{
  if (state & PHYS_STATIC)
    return;
  torque += t;
  force += cross(point - position, t);
}

void PhysBodyDynamics::saveForces()
{
  savedForce = force;
  savedTorque = torque;
}

void PhysBodyDynamics::restoreForces()
{
  // A sleeping body gets zero force and torque instead of the saved values.
  if (state & PHYS_SLEEPING)
  {
    force.zero();
    torque.zero();
    return;
  }
  force = savedForce;
  torque = savedTorque;
}

// A record against b in another body's buffer: that body handled the pair in this step, so
// b's own collection skipped it although the two touch.
static bool pair_held_by_other(PhysBody *b)
{
  // Scans every contact of every other body, so the cost grows with the module's total contact
  // count.
  for (PhysBody *o : physModule.bodies)
    if (o != b && o->shape)
      for (int i = 0; i < o->shape->contactCount; i++)
        if (o->shape->contacts[i].body == b)
          return true;
  return false;
}

// A body can rest only if it touches something and has at least two supports, or if it has joints.
// Otherwise, or when it moves too fast, it is woken and its timer counts up to zero. A resting
// body sleeps once its timer passes sleepDelay and its touched count equals the last snapshot.
// Otherwise the snapshot is retaken and its velocities are zeroed.
void PhysBodyDynamics::updateSleep(float h)
{
  PhysShape *s = body->shape;
  int touched = s ? s->touchedCount : 0;
  bool candidate = (touched > 0 && supportCount() >= 2) || body->joints.size() > 0;
  PhysModule &m = physModule;
  if (!candidate || lengthSq(linearVelocity) >= m.sleepLinearSpeedSq || lengthSq(angularVelocity) >= m.sleepAngularSpeedSq)
  {
    wakeState();
    if (sleepTimer < 0)
      sleepTimer += h;
    else
      sleepTimer = 0;
    return;
  }

  sleepTimer += h;
  if (!(state & PHYS_SLEEPING))
  {
    if (sleepTimer > m.sleepDelay && touchSnapshot() == touched)
    {
      state |= PHYS_SLEEPING;
      physModule.sleepChanges++;
      stopMotion();
    }
    else
    {
      setTouchSnapshot(touched);
      linearVelocity.zero();
      angularVelocity.zero();
      prevLinearVelocity.zero();
      if (state & PHYS_SLEEPING)
        physModule.sleepChanges++;
      state &= ~(PHYS_SLEEPING | PHYS_WOKEN);
    }
  }

  // At most three re-checks run while recheckCount stays below 3. Each one pulls the timer back to
  // sleepDelay, and a body without joints collects contacts anew. If it has none and no other body
  // holds a record against it, it is woken.
  if (m.recheckCount < 3 && sleepTimer > m.sleepDelay + m.sleepRecheckTime)
  {
    sleepTimer = m.sleepDelay;
    if (body->joints.size() == 0 && s)
    {
      // The re-check only asks whether anything still touches; the touched list the sleep test
      // compares against stays as it was.
      PhysBody *touched_before[PHYS_MAX_TOUCHED];
      int touched_count = s->touchedCount;
      memcpy(touched_before, s->touchedBodies, sizeof(PhysBody *) * touched_count);
      // Its island's sleepers all carry the wake form until their own sleep update in this
      // step: taken as woken neighbours they would wake the stack at every re-check.
      m.sleepRecheckRunning = true;
      s->collectContacts();
      m.sleepRecheckRunning = false;
      if (s->contactCount == 0 && !pair_held_by_other(body))
      {
        wakeState();
        sleepTimer = 0;
      }
      memcpy(s->touchedBodies, touched_before, sizeof(PhysBody *) * touched_count);
      s->touchedCount = touched_count;
      // Woken by the collection itself (a touching body of the island still carries the wake
      // form): the body is solved in this step, on the contacts just found, rather than falling
      // a whole step without them.
      if (!(state & PHYS_SLEEPING) && s->contactCount && h > 0)
      {
        prepareContactRows(h);
        m.recheckCount++;
        return;
      }
    }
    // Contacts that are not solved in this step are dropped.
    if (s)
      s->contactCount = 0;
    m.recheckCount++;
  }
}
