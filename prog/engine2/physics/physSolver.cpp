// Contact solver: one row per contact of a block's shape, then normal and friction impulses
// applied body by body in velocity passes (restitution) and position passes (penetration bias).
#include <physics/ost_physSolver.h>
#include <physics/ost_physObject.h>

using namespace physvec;

// d · ((r × d)·invInertiaWorld × r)
static float angular_term(const PhysBodyDynamics *x, const Point3 &r, const Point3 &d)
{
  return dot(d, cross(phys_mat3_apply(cross(r, d), x->invInertiaWorld), r));
}

static bool joined_unbroken(PhysBody *a, PhysBody *b)
{
  for (PhysJoint *j : a->joints)
    if (!j->broken && ((j->bodyA == a && j->bodyB == b) || (j->bodyA == b && j->bodyB == a)))
      return true;
  return false;
}

static void count_support(PhysBodyDynamics *d) { d->state = (d->state & ~PHYS_SUPPORT_MASK) | ((d->state + 1) & PHYS_SUPPORT_MASK); }

static Point3 body_position(PhysBody *b) { return b->dynamics ? b->dynamics->position : b->position; }

void PhysBodyDynamics::collide(float dt)
{
  if (!body->shape)
    return;
  body->shape->collectContacts();
  prepareContactRows(dt);
}

void PhysBodyDynamics::prepareContactRows(float h)
{
  PhysShape *s = body->shape;
  if (!s)
    return;
  const PhysModule &m = physModule;
  for (int i = 0; i < s->contactCount; i++)
  {
    const PhysContact &c = s->contacts[i];
    PhysContactRow &row = contactRows[i];
    PhysBodyDynamics *b = c.body->dynamics;
    row.skipRow = 0;
    row.applied = 0;
    row.frictionApplied.zero();
    if (b && joined_unbroken(body, c.body))
    {
      row.skipRow = 1;
      continue;
    }
    if (b)
    {
      row.bounce = restitution * b->restitution;
      row.staticMu = staticFriction * b->staticFriction;
      row.dynamicMu = friction * b->friction;
    }
    else
    {
      row.bounce = restitution;
      row.staticMu = staticFriction;
      row.dynamicMu = friction;
    }

    float k = 0;
    if (!(state & PHYS_STATIC))
      k += invMass + angular_term(this, c.point - position, c.normal);
    if (b && !(b->state & PHYS_STATIC))
      k += b->invMass + angular_term(b, c.point - b->position, c.normal);
    row.normalInvMass = k;

    float bias = c.depth / h * m.positionCorrection;
    if (bias < 1)
      bias *= bias;
    if (row.bounce < 1e-6f)
      bias *= 0.05f;
    row.biasSpeed = bias < m.maxLinearSpeed ? bias : m.maxLinearSpeed;
    // A contact shallower than the settling depth lets the bodies approach up to it within the
    // step: resting bodies stay that little way inside their support, where rounding cannot
    // lift them off it (at no depth at all the next step may find no contact and let the body
    // fall a whole step's worth).
    if (c.depth < PHYS_SETTLE_DEPTH)
      row.biasSpeed = -(PHYS_SETTLE_DEPTH - c.depth) / h;

    if (fabsf(c.normal.y) >= 0.3f)
    {
      if (dot(c.point - position, m.gravity) >= 0)
        count_support(this);
      if (b && dot(c.point - b->position, m.gravity) >= 0)
        count_support(b);
    }
  }
}

enum
{
  ROW_TWO_SIDED,
  ROW_REACTION,
  ROW_ONE_SIDED,
};

// Impulse p at lever arm r. A sleeper takes it only when it is large enough, and then wakes.
static void take_impulse(PhysBodyDynamics *x, const Point3 &p, const Point3 &r, bool sleep_threshold, bool reset_timer)
{
  if (sleep_threshold && (x->state & PHYS_SLEEPING))
  {
    if (lengthSq(p * x->invMass) <= physModule.sleepLinearSpeedSq)
      return;
    x->wakeState();
    if (reset_timer)
      x->sleepTimer = 0;
  }
  x->linearVelocity += p * x->invMass;
  x->angularMomentum += cross(r, p);
  x->angularVelocity = phys_mat3_apply(x->angularMomentum, x->invInertiaWorld);
}

static void note_impulse(PhysBodyDynamics *x, float g)
{
  if (g > x->maxImpulse)
    x->maxImpulse = g;
  x->totalImpulse += g;
}

// A row whose bodies separate faster than its pass wants (no faster than its bias in a position
// pass, not at all in a velocity pass without bounce) gives back impulse it gave earlier in the
// step, at most all of it. Impulses given one after another by the rows of one body overshoot
// (each row's push turns the body about its other contacts); without this the excess stays in
// the velocity and a resting box lifts off its support every step.
static void take_back(PhysBodyDynamics *a, PhysContactRow &row, const PhysContact &c, int kind, float vn, bool position_pass)
{
  if (row.applied <= 0 || row.normalInvMass <= 0 || (!position_pass && row.bounce >= 1e-6f))
    return;
  float excess = vn - (position_pass ? row.biasSpeed : 0.f);
  if (excess <= 1e-6f)
    return;
  float g = excess / row.normalInvMass;
  if (g > row.applied)
    g = row.applied;
  row.applied -= g;
  PhysBodyDynamics *b = c.body->dynamics;
  Point3 j = c.normal * -g;
  bool reset_timer = kind != ROW_TWO_SIDED;
  if (kind != ROW_REACTION)
  {
    a->state &= ~PHYS_UNTOUCHED;
    a->totalImpulse -= g;
    take_impulse(a, j, c.point - a->position, true, reset_timer);
  }
  if (kind != ROW_ONE_SIDED)
  {
    b->state &= ~PHYS_UNTOUCHED;
    b->totalImpulse -= g;
    take_impulse(b, -j, c.point - b->position, true, reset_timer);
  }
}

// Some moving body that a contact of d meets received an impulse since d was last solved.
static bool partner_touched(const PhysBodyDynamics *d)
{
  const PhysShape *s = d->body->shape;
  for (int i = 0; s && i < s->contactCount; i++)
  {
    const PhysBodyDynamics *b = s->contacts[i].body->dynamics;
    if (b && !(b->state & (PHYS_UNTOUCHED | PHYS_STATIC)) && !d->contactRows[i].skipRow)
      return true;
  }
  return false;
}

void PhysBodyDynamics::solveContacts(float h, bool position_pass)
{
  // Skipped when no impulse reached the body since its last solve, unless one reached a body
  // under or beside it: its rows against that body are out of date (the box a stack stands on
  // was pushed up by the floor, and the box above must follow).
  if ((state & PHYS_UNTOUCHED) && !partner_touched(this))
    return;
  if (!(state & PHYS_STATIC))
    state |= PHYS_UNTOUCHED;
  PhysShape *s = body->shape;
  if (!s)
  {
    state |= PHYS_UNTOUCHED;
    return;
  }
  bool a_static = state & PHYS_STATIC;
  for (int i = 0; i < s->contactCount; i++)
  {
    PhysContactRow &row = contactRows[i];
    if (row.skipRow)
      continue;
    const PhysContact &c = s->contacts[i];
    PhysBody *other = c.body;
    PhysBodyDynamics *b = other->dynamics;
    bool b_static = !b || (b->state & PHYS_STATIC);
    int kind;
    if (b && a_static == b_static)
      kind = ROW_TWO_SIDED;
    else if (b && a_static)
      kind = ROW_REACTION;
    else
    {
      kind = ROW_ONE_SIDED;
      if (!b && (state & PHYS_SLEEPING))
        continue;
    }
    if (b && other->joints.size() > 0)
      state &= ~PHYS_UNTOUCHED;

    const Point3 &n = c.normal;
    Point3 ra = c.point - position;
    Point3 rb = c.point - body_position(other);
    // a static or missing side contributes nothing
    auto relative_velocity = [&] {
      Point3 v(0, 0, 0);
      if (kind != ROW_REACTION)
        v += linearVelocity + cross(angularVelocity, ra);
      if (kind != ROW_ONE_SIDED)
        v -= b->linearVelocity + cross(b->angularVelocity, rb);
      return v;
    };
    Point3 vrel = relative_velocity();
    float vn = dot(vrel, n);
    bool to_a = kind != ROW_REACTION, to_b = kind != ROW_ONE_SIDED;
    bool settling = position_pass && row.biasSpeed < 0;
    if (vn > (settling ? row.biasSpeed : 0.f) + 1e-6f)
    {
      take_back(this, row, c, kind, vn, position_pass);
      continue;
    }

    float g;
    if (settling)
      g = row.biasSpeed - vn;
    else
      g = position_pass ? (row.biasSpeed > -vn ? row.biasSpeed : -vn) : -(1.f + row.bounce) * vn;
    if (g < 1e-6f || row.normalInvMass <= 0)
      continue;
    if (to_a)
      state &= ~PHYS_UNTOUCHED;
    if (to_b)
      b->state &= ~PHYS_UNTOUCHED;
    g /= row.normalInvMass;
    row.applied += g;
    if (to_a)
      note_impulse(this, g);
    if (to_b)
      note_impulse(b, g);

    Point3 j = n * g;
    bool reset_timer = kind != ROW_TWO_SIDED;
    if (to_a)
      take_impulse(this, j, ra, true, reset_timer);
    if (to_b)
      take_impulse(b, -j, rb, true, reset_timer);

    // Friction works on the sliding left after the normal impulse (with the normal speed from
    // before it): the impulses of a body's rows tilt it back and forth while they converge, and
    // friction against that passing tilt would turn it into sliding and spin of its own.
    vrel = relative_velocity();
    vrel = vrel - n * (dot(vrel, n) - vn);
    Point3 slide = vrel - n * vn;
    float slide_len = length(slide);
    if (slide_len < 1e-6f)
      continue;
    Point3 t = slide * (-1.f / slide_len);
    float vt = dot(t, vrel);
    if (vt > -1e-6f)
      continue;
    float kt = 0;
    if (to_a)
      kt += invMass + angular_term(this, ra, t);
    if (to_b)
      kt += b->invMass + angular_term(b, rb, t);
    if (kt <= 0)
      continue;
    // Coulomb's limit holds for the friction the row gave over the whole step, against the
    // normal impulse it gave so far: once the normal passes have brought the bodies to rest the
    // row still holds them (a limit from this visit's approach speed alone is gone after the
    // first visit, and the sliding that the other rows' pushes leave behind would stay).
    float jt = -vt / kt;
    Point3 needed = row.frictionApplied + t * jt;
    float needed_len = length(needed);
    Point3 total = needed_len <= row.staticMu * row.applied ? row.frictionApplied + t * (jt * row.dynamicMu)
                                                             : needed * (row.dynamicMu * row.applied / needed_len);
    Point3 fv = total - row.frictionApplied;
    row.frictionApplied = total;
    if (to_a && !(kind == ROW_TWO_SIDED && (state & PHYS_SLEEPING)))
      take_impulse(this, fv, ra, false, false);
    if (to_b && !(kind == ROW_TWO_SIDED && (b->state & PHYS_SLEEPING)))
      take_impulse(b, -fv, rb, false, false);

    // In a reaction row A's report carries the negation of what B received, which is j and fv.
    reportPhysContact(body, other, c.point, n, j, fv);
  }
}
