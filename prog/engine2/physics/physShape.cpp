// Shape base: the contact buffer, contact collection against the world and the reverse
// collision that borrows a sleeping body's buffer.
#include <physics/ost_physShape.h>
#include "physPairUtil.h"
#include <physics/ost_physQuery.h>
#include <generic/ost_sort.h>
#include <memory/ost_mem.h>

using namespace physvec;

PhysShape::PhysShape(PhysBody *o, int t) : type(t), owner(o)
{
  worldTm.identity();
  contacts = (PhysContact *)object_allocator->alloc(sizeof(PhysContact) * PHYS_MAX_CONTACTS);
  touchedBodies = (PhysBody **)object_allocator->alloc(sizeof(PhysBody *) * PHYS_MAX_TOUCHED);
}

PhysShape::~PhysShape()
{
  mem_free(contacts);
  mem_free(touchedBodies);
}

// Affine matrices (last column 0, 0, 0, 1) are inverted through their 3x3 part, with the
// general inverse's rule: a determinant below 1e-6 gives the identity.
static void affine_inverse(const TMatrix4 &m, TMatrix4 &out)
{
  const float(*a)[4] = m.m;
  float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1], c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2],
        c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  float det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  if (det < 1e-6f)
  {
    out.identity();
    return;
  }
  float inv = 1.f / det;
  float r[3][3] = {{c00 * inv, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv, (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv},
    {c01 * inv, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv, (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv},
    {c02 * inv, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv, (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv}};
  for (int i = 0; i < 3; i++)
  {
    // The cofactor matrix divided by the determinant, stored transposed, gives the inverse of the
    // 3x3 part.
    for (int j = 0; j < 3; j++)
      out.m[i][j] = r[i][j];
    out.m[i][3] = 0;
  }
  // Matrices here carry the translation in row 3, so the inverse translation is minus that row
  // times the inverted 3x3: a pure translation (1, 2, 3) with an identity 3x3 gives (-1, -2, -3).
  for (int j = 0; j < 3; j++)
    out.m[3][j] = -(a[3][0] * r[0][j] + a[3][1] * r[1][j] + a[3][2] * r[2][j]);
  out.m[3][3] = 1;
}

// A rotation (rows of unit length within 1e-6, at right angles within 1e-6) and a translation
// are inverted by transposing: the result equals the cofactor inverse within rounding.
static bool rigid_inverse(const TMatrix4 &m, TMatrix4 &out)
{
  const float(*a)[4] = m.m;
  float l0 = a[0][0] * a[0][0] + a[0][1] * a[0][1] + a[0][2] * a[0][2];
  float l1 = a[1][0] * a[1][0] + a[1][1] * a[1][1] + a[1][2] * a[1][2];
  float l2 = a[2][0] * a[2][0] + a[2][1] * a[2][1] + a[2][2] * a[2][2];
  float d01 = a[0][0] * a[1][0] + a[0][1] * a[1][1] + a[0][2] * a[1][2];
  float d02 = a[0][0] * a[2][0] + a[0][1] * a[2][1] + a[0][2] * a[2][2];
  float d12 = a[1][0] * a[2][0] + a[1][1] * a[2][1] + a[1][2] * a[2][2];
  const float e = 2e-6f;
  // The tolerance is compared against squared row lengths and pairwise row dot products, so no
  // square roots are taken.
  if (!(fabsf(l0 - 1) < e && fabsf(l1 - 1) < e && fabsf(l2 - 1) < e && fabsf(d01) < e && fabsf(d02) < e && fabsf(d12) < e))
    return false;
  // a mirrored frame (determinant -1) keeps the general rule
  float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) + a[0][1] * (a[1][2] * a[2][0] - a[1][0] * a[2][2]) +
              a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (det < 0)
    return false;
  for (int i = 0; i < 3; i++)
  {
    // Orthonormal rows make the transpose the inverse, with no division by the determinant.
    for (int j = 0; j < 3; j++)
      out.m[i][j] = a[j][i];
    out.m[i][3] = 0;
  }
  for (int j = 0; j < 3; j++)
    out.m[3][j] = -(a[3][0] * a[j][0] + a[3][1] * a[j][1] + a[3][2] * a[j][2]);
  out.m[3][3] = 1;
  return true;
}

void PhysLazyInverse::compute() const
{
  const TMatrix4 &m = of;
  // A last column of (0, 0, 0, 1) marks an affine matrix, which tries the rigid inverse before the
  // cofactor one; anything else takes the general 4x4 inverse. The cache is written before valid
  // is set.
  if (m.m[0][3] == 0 && m.m[1][3] == 0 && m.m[2][3] == 0 && m.m[3][3] == 1)
  {
    if (!rigid_inverse(m, cache))
      affine_inverse(m, cache);
  }
  else
    matrix44_inverse(m, cache);
  valid = true;
}

int PhysShape::collideTriangleFull(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int edge_mask)
{
  // The edge tests run only when the face test reports a hit, and their result is the one
  // returned.
  if (!collideTriangle(other, v, plane, edge_planes, edge_mask))
    return 0;
  return collideTriangleEdges(other, v, plane, edge_planes, edge_mask);
}

// Dereferences dynamics: collideReverse checks it is present before calling.
static bool is_sleeping(PhysBody *b) { return b->dynamics->state & PHYS_SLEEPING; }

static void wake_by_contact(PhysBodyDynamics *d)
{
  // sleepChanges counts only real sleeping-to-awake transitions; the island solver regathers its
  // solvable bodies when this counter moves.
  if (d->state & PHYS_SLEEPING)
    physModule.sleepChanges++;
  // PHYS_WOKEN lets this body wake, in turn, the sleepers it touches later in the same step.
  d->state = (d->state & ~PHYS_SLEEPING) | PHYS_WOKEN;
  d->sleepTimer = 0;
}

// addContacts, inline in both callers (for addContact the loop goes away)
__attribute__((always_inline)) static inline int add_records(PhysShape *s, PhysBody *other, const PhysContact *recs, int n)
{
  if (n <= 0)
    return 1;
  // the wake rule changes nothing a second time for the same pair, so once for all records
  PhysBody *own = s->owner;
  if (own->dynamics && other->dynamics && !physModule.sleepRecheckRunning)
  {
    uint32_t a = own->dynamics->state, b = other->dynamics->state;
    // Only a body that is awake and was woken this step passes wakefulness to a sleeping partner;
    // two sleepers, or two bodies neither woken, leave each other as they are.
    if (!(a & PHYS_SLEEPING) && (a & PHYS_WOKEN) && (b & PHYS_SLEEPING))
      wake_by_contact(other->dynamics);
    else if (!(b & PHYS_SLEEPING) && (b & PHYS_WOKEN) && (a & PHYS_SLEEPING))
      wake_by_contact(own->dynamics);
  }

  bool listed = false; // other is in the touched list
  for (int r = 0; r < n; r++)
  {
    const PhysContact &rec = recs[r];
    // A zero return tells the caller to stop; records stored before it stay in the buffer.
    if (s->contactCount >= PHYS_MAX_CONTACTS)
      return 0;
    bool stored = false, dropped = false;
    if (rec.mergeable)
      for (int i = 0; i < s->contactCount; i++)
      {
        PhysContact &old = s->contacts[i];
        // all three tests at once: the outcome is hard to predict
        if (!((old.mergeable != 0) & phys_points_equal(old.point, rec.point) & !(dot(old.normal, rec.normal) > 0.5f)))
          continue;
        if (rec.depth > old.depth)
          dropped = true;
        else
        {
          physpair::copyContact(&old, &rec);
          stored = true;
        }
        break;
      }
    if (dropped)
      continue;
    if (!stored)
      physpair::copyContact(s->contacts + s->contactCount++, &rec);

    if (listed)
      continue;
    for (int i = 0; i < s->touchedCount && !listed; i++)
      listed = s->touchedBodies[i] == other;
    if (listed)
      continue;
    // Returns 0 even though this record's contact was already stored above.
    if (s->touchedCount >= PHYS_MAX_TOUCHED)
      return 0;
    s->touchedBodies[s->touchedCount++] = other;
    listed = true;
  }
  return 1;
}

int addContacts(PhysShape *s, PhysBody *other, const PhysContact *recs, int n) { return add_records(s, other, recs, n); }

int addContact(PhysShape *s, PhysBody *other, const Point3 &point, const Point3 &normal, float depth, int mergeable)
{
  // The record's body is the other body, as add_records expects for the touched list.
  const PhysContact rec{other, point, normal, depth, mergeable};
  return add_records(s, other, &rec, 1);
}

static int deeper_first(const void *a, const void *b)
{
  // Sorts in descending order of depth; the comparator never reports two records as equal.
  return ((const PhysContact *)b)->depth > ((const PhysContact *)a)->depth ? 1 : -1;
}

static bool joined_by_unbroken_joint(PhysBody *a, PhysBody *b)
{
  // Only b's joint list is searched, so the joint must be registered on b.
  for (PhysJoint *j : b->joints)
    if (!j->broken && ((j->bodyA == a && j->bodyB == b) || (j->bodyA == b && j->bodyB == a)))
      return true;
  return false;
}

void PhysShape::collectContacts()
{
  PhysBody *a = owner;
  bool own_static = a->isStatic();
  contactCount = 0;
  touchedCount = 0;

  PhysBody *found[PHYS_MAX_CONTACTS];
  // At most PHYS_MAX_CONTACTS candidates are taken from the box query, filtered by the owner's
  // collision mask.
  int n = collectPhysBodiesInBox(boundsMin, boundsMax, PHYS_MAX_CONTACTS, found, a->collisionMask);
  int filter_size = physCollisionFilterSize();
  for (int i = 0; i < n; i++)
  {
    PhysBody *b = found[i];
    if (b == a)
      continue;
    // The material filter applies only when both indices lie inside the table; otherwise the pair
    // collides.
    if (a->materialIndex >= 0 && a->materialIndex < filter_size && b->materialIndex >= 0 && b->materialIndex < filter_size &&
        !physPairCollides(a->materialIndex, b->materialIndex))
      continue;
    bool other_static = b->isStatic();
    if (own_static && other_static)
      continue;
    if (joined_by_unbroken_joint(a, b))
      continue;
    int r;
    // A grouped owner against a static body, or a static owner against a grouped body, goes
    // through the group's face cache; every other pair is collided directly.
    if (a->group && other_static)
      r = a->group->collideThroughGroupCache(this, b, b->shape);
    else if (own_static && b->group)
      r = b->group->collideStaticThroughGroupCache(this, b, b->shape);
    else
      r = collideShape(b, b->shape);
    // A zero result means a buffer is full, so the remaining candidates are skipped.
    if (!r)
      break;
  }
  sort_array(deeper_first, sizeof(PhysContact), contacts, contactCount);
}

void collideReverse(PhysShape *s, PhysBody *other)
{
  PhysModule &m = physModule;
  PhysBody *own = s->owner;
  // The flag blocks a reverse collision from starting inside the collideShape call below.
  if (m.reverseCollisionRunning || other == own || !own || !other || !other->shape || !other->dynamics)
    return;
  if (!is_sleeping(other))
  {
    // An awake partner first gets a zero-time sleep update. If it stays awake, its own collection
    // handles the pair.
    other->dynamics->updateSleep(0);
    if (!is_sleeping(other))
      return;
  }

  PhysShape *t = other->shape;
  // The sleeper's buffers are borrowed: its contacts are discarded and its touched count is
  // restored afterwards.
  int saved_touched = t->touchedCount;
  t->contactCount = 0;
  t->touchedCount = 0;
  m.reverseCollisionRunning = true;
  t->collideShape(own, s);
  m.reverseCollisionRunning = false;

  for (int i = 0; i < t->contactCount; i++)
  {
    const PhysContact &c = t->contacts[i];
    // Only contacts against the owner are copied. The normal is negated to face from the owner's
    // side, and the copies are not mergeable.
    if (c.body == own && !addContact(s, other, c.point, -c.normal, c.depth, 0))
      break;
  }
  t->contactCount = 0;
  t->touchedCount = saved_touched;
}
