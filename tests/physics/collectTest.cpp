/*
 * Tests how shapes collect contacts. ScriptedShape replays a fixed list of records through
 * addContact, so each test can pick exactly which contacts a pair produces. The tests check the
 * caps on contacts and touched bodies, how records at one point merge, and that batch and single
 * adds match. They also cover the rules that keep pairs apart, borrowing records from a sleeping
 * body, waking across contacts, compound children and capsule normal adjustment.
 */
#include "physTestUtil.h"
#include <cstddef>
#include <cstring>
#include <random>

using namespace physvec;

namespace
{
// A sphere-kind shape whose pair operation adds the contacts it was given for the body it
// meets, in order, stopping when the buffer is full.
class ScriptedShape : public PhysSphereShape
{
public:
  // Filled by add in call order; collideShape replays only the entries whose body is the one being
  // met.
  std::vector<PhysContact> script;

  ScriptedShape(PhysBody *owner, float radius) : PhysSphereShape(owner, radius) {}
  void add(PhysBody *other, const Point3 &point, const Point3 &normal, float depth, int mergeable = 0)
  {
    script.push_back(PhysContact{other, point, normal, depth, mergeable});
  }
  // Returning 0 as soon as addContact refuses a record is what ends collection in the capacity
  // tests below.
  int collideShape(PhysBody *other, PhysShape *) override
  {
    for (const PhysContact &c : script)
      if (c.body == other && !addContact(this, other, c.point, c.normal, c.depth, c.mergeable))
        return 0;
    return 1;
  }
};
} // namespace

using PhysCollection = PhysWorldTest;

// The depths (i*37)%140 * 0.01 run through 0..1.39 in scrambled order, because 37 and 140 share no
// factor. Sorting is therefore visible in the result.
TEST_F(PhysCollection, The129thContactStopsCollection)
{
  PhysBody *late = addBody<ScriptedShape>({0, 0, 0}, true, 1.f)->owner; // visited last
  PhysBody *other = addBody<ScriptedShape>({0, 0, 0}, true, 1.f)->owner;
  ScriptedShape *s = addBody<ScriptedShape>({0, 0, 0}, true, 1.f);
  for (int i = 0; i < 140; i++)
    s->add(other, Point3(float(i), 0, 0), Point3(0, 1, 0), float((i * 37) % 140) * 0.01f);
  s->add(late, Point3(0, 5, 0), Point3(0, 1, 0), 9.f);

  s->collectContacts();
  // The buffer fills, and the refusal stops collection before the late body is reached, so only
  // one body is touched.
  ASSERT_EQ(s->contactCount, PHYS_MAX_CONTACTS);
  EXPECT_EQ(s->touchedCount, 1);
  for (int i = 0; i < s->contactCount; i++)
  {
    EXPECT_EQ(s->contacts[i].body, other);
    // Records with x from 0 to 127 fit; the one at x = 128 was refused.
    EXPECT_LT(s->contacts[i].point.x, 128.f) << "record 129 was refused";
    if (i > 0)
    {
      // Records are kept deepest first.
      EXPECT_GE(s->contacts[i - 1].depth, s->contacts[i].depth);
    }
  }
}

// Each of the 33 bodies gives one record. The 33rd record is stored, but the touched list stays at
// its cap, and the refusal stops the late body from being reached.
TEST_F(PhysCollection, AContactWithA33rdBodyIsKeptButEndsCollection)
{
  PhysBody *late = addBody<ScriptedShape>({0, 0, 0}, true, 1.f)->owner;
  std::vector<PhysBody *> others;
  for (int i = 0; i < 33; i++)
    others.push_back(addBody<ScriptedShape>({0, 0, 0}, true, 1.f)->owner);
  ScriptedShape *s = addBody<ScriptedShape>({0, 0, 0}, true, 1.f);
  for (int i = 0; i < 33; i++)
    s->add(others[i], Point3(float(i), 0, 0), Point3(0, 1, 0), 0.1f);
  s->add(late, Point3(0, 5, 0), Point3(0, 1, 0), 0.1f);

  s->collectContacts();
  EXPECT_EQ(s->contactCount, 33);
  EXPECT_EQ(s->touchedCount, PHYS_MAX_TOUCHED);
  for (int i = 0; i < s->contactCount; i++)
    EXPECT_NE(s->contacts[i].body, late);
}

TEST_F(PhysCollection, MergeableContactsAtOnePointKeepTheShallowerWhenFarApart)
{
  PhysBody *other = addBareBody(true);
  // 0.5235988 rad is 30 degrees.
  const float c30 = cosf(0.5235988f), s30 = sinf(0.5235988f);
  struct Case
  {
    const char *what;
    Point3 n2;
    float d1, d2;
    int mergeable1, count;
    float firstDepth;
  } cases[] = {
    {"90 deg, new shallower replaces", {1, 0, 0}, 0.3f, 0.1f, 1, 1, 0.1f},
    {"90 deg, new deeper is dropped", {1, 0, 0}, 0.1f, 0.3f, 1, 1, 0.1f},
    {"30 deg, both kept", {s30, c30, 0}, 0.3f, 0.1f, 1, 2, 0.3f},
    {"old record not mergeable", {1, 0, 0}, 0.3f, 0.1f, 0, 2, 0.3f},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    PhysSphereShape *s = addBody<PhysSphereShape>({0, 0, 0}, true, 1.f);
    EXPECT_EQ(addContact(s, other, {1, 1, 1}, {0, 1, 0}, c.d1, c.mergeable1), 1);
    // The second point differs by 5e-7 in z, which counts as the same point. The outcome then
    // depends on the angle between the normals and on whether the first record is mergeable.
    EXPECT_EQ(addContact(s, other, {1, 1, 1 + 5e-7f}, c.n2, c.d2, 1), 1);
    EXPECT_EQ(s->contactCount, c.count);
    EXPECT_FLOAT_EQ(s->contacts[0].depth, c.firstDepth);
    EXPECT_EQ(s->touchedCount, 1);
  }
}

// addContacts on a batch against addContact once per record on a twin shape: the same return
// value, records, touched list and wake states, over buffers near empty and near full, touched
// lists near full (with or without the other body), records that merge, replace or are dropped,
// and every sleep state of both bodies.
TEST_F(PhysCollection, AddContactsMatchesOneAddContactPerRecord)
{
  // Twin shapes and twin other bodies receive the same start state. Twin 0 takes the batch through
  // addContacts and twin 1 takes it one record at a time. The fillers (added with false) are what
  // fill the touched lists.
  PhysSphereShape *shape[2] = {addBody<PhysSphereShape>({0, 0, 0}, true, 1.f), addBody<PhysSphereShape>({0, 0, 0}, true, 1.f)};
  PhysBody *other[2] = {addBareBody(true), addBareBody(true)};
  std::vector<PhysBody *> fillers;
  for (int i = 0; i < PHYS_MAX_TOUCHED; i++)
    fillers.push_back(addBareBody(false));
  // points[1] lies 5e-7 from points[0] so records can merge; points[2] is far from both. The
  // normals are the same as, at 90 degrees to, at 30 degrees to, and opposite to (0,1,0).
  const Point3 points[3] = {{1, 1, 1}, {1, 1, 1 + 5e-7f}, {2, 1, 1}};
  const Point3 normals[4] = {{0, 1, 0}, {1, 0, 0}, {0.5f, 0.8660254f, 0}, {0, -1, 0}};
  const uint32_t states[4] = {0, PHYS_SLEEPING, PHYS_WOKEN, PHYS_SLEEPING | PHYS_WOKEN};
  // Start counts sit at empty, near empty and within three of full, so a batch of up to four
  // records crosses the cap.
  const int counts[7] = {0, 1, 3, PHYS_MAX_CONTACTS - 3, PHYS_MAX_CONTACTS - 2, PHYS_MAX_CONTACTS - 1, PHYS_MAX_CONTACTS};
  const int touched[4] = {0, 5, PHYS_MAX_TOUCHED - 1, PHYS_MAX_TOUCHED};
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(29);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto record = [&](PhysBody *body) {
    return PhysContact{body, points[pick(3)], normals[pick(4)], float(pick(100)) * 0.01f, pick(2)};
  };
  for (int round = 0; round < 4000; round++)
  {
    SCOPED_TRACE(round);
    // one start for both twins
    const int count = counts[pick(7)], listed = touched[pick(4)], n = pick(5);
    const bool other_listed = listed > 0 && pick(2);
    std::vector<PhysContact> start(count), batch(n);
    for (PhysContact &c : start)
      c = record(pick(3) ? fillers[pick(3)] : nullptr); // null: the other body's record
    for (PhysContact &c : batch)
      c = record(nullptr);
    const uint32_t own_state = states[pick(4)], other_state = states[pick(4)];
    int ret[2];
    for (int t = 0; t < 2; t++)
    {
      PhysShape *s = shape[t];
      for (int i = 0; i < count; i++)
      {
        s->contacts[i] = start[i];
        if (!start[i].body)
          s->contacts[i].body = other[t];
      }
      s->contactCount = count;
      for (int i = 0; i < listed; i++)
        s->touchedBodies[i] = fillers[i];
      // Putting the other body in the middle of the list checks that it is found anywhere, not
      // just at the end.
      if (other_listed)
        s->touchedBodies[listed / 2] = other[t];
      s->touchedCount = listed;
      // A sleepTimer of 1 makes any reset done by a wake visible when the twins are compared.
      s->owner->dynamics->state = own_state, s->owner->dynamics->sleepTimer = 1.f;
      other[t]->dynamics->state = other_state, other[t]->dynamics->sleepTimer = 1.f;
      std::vector<PhysContact> recs = batch;
      for (PhysContact &c : recs)
        c.body = other[t];
      if (t == 0)
        ret[t] = addContacts(s, other[t], recs.data(), n);
      else
      {
        ret[t] = 1;
        // Mirrors collideShape: stop at the first refusal and report 0.
        for (const PhysContact &c : recs)
          if (!addContact(s, other[t], c.point, c.normal, c.depth, c.mergeable))
          {
            ret[t] = 0;
            break;
          }
      }
    }
    // the twins' records, with each twin's other body standing for the same one
    auto same_body = [&](PhysBody *a, PhysBody *b) { return a == b || (a == other[0] && b == other[1]); };
    ASSERT_EQ(ret[0], ret[1]);
    ASSERT_EQ(shape[0]->contactCount, shape[1]->contactCount);
    for (int i = 0; i < shape[0]->contactCount; i++)
    {
      const PhysContact &a = shape[0]->contacts[i], &b = shape[1]->contacts[i];
      ASSERT_TRUE(same_body(a.body, b.body)) << i;
      // Compares every byte from point to the end of the record, since the body pointers differ
      // between the twins by design.
      ASSERT_EQ(memcmp(&a.point, &b.point, sizeof(PhysContact) - offsetof(PhysContact, point)), 0) << i;
    }
    ASSERT_EQ(shape[0]->touchedCount, shape[1]->touchedCount);
    for (int i = 0; i < shape[0]->touchedCount; i++)
      ASSERT_TRUE(same_body(shape[0]->touchedBodies[i], shape[1]->touchedBodies[i])) << i;
    for (PhysBody *b : {shape[0]->owner, other[0]})
    {
      PhysBody *twin = b == other[0] ? other[1] : shape[1]->owner;
      // Both the owner and the other body must end in the same sleep state and with the same timer
      // value as their twins.
      ASSERT_EQ(b->dynamics->state, twin->dynamics->state);
      ASSERT_EQ(b->dynamics->sleepTimer, twin->dynamics->sleepTimer);
    }
  }
}

// Each kind applies one rule that should keep the pair apart. Only a broken joint and no rule at
// all still produce contacts.
TEST_F(PhysCollection, PairsKeptApartProduceNothing)
{
  enum Kind
  {
    MASKS,
    BOTH_STATIC,
    JOINT,
    BROKEN_JOINT,
    FILTER,
    NONE
  };
  struct Case
  {
    Kind kind;
    bool contacts;
  } cases[] = {{MASKS, false}, {BOTH_STATIC, false}, {JOINT, false}, {BROKEN_JOINT, true}, {FILTER, false}, {NONE, true}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(int(c.kind));
    bool dynamic = c.kind != BOTH_STATIC;
    ScriptedShape *other = addBody<ScriptedShape>({0, 0, 0}, dynamic, 1.f);
    ScriptedShape *s = addBody<ScriptedShape>({0.5f, 0, 0}, dynamic, 1.f);
    s->add(other->owner, {0, 0, 0}, {1, 0, 0}, 0.5f);
    // Built for every case but registered only for the two joint kinds, and unregistered again
    // before the next case.
    TestJoint joint(s->owner, other->owner);
    if (c.kind == MASKS)
      other->owner->collisionMask = 2;
    if (c.kind == JOINT || c.kind == BROKEN_JOINT)
    {
      joint.broken = c.kind == BROKEN_JOINT;
      registerPhysJoint(&joint);
    }
    if (c.kind == FILTER)
    {
      other->owner->materialIndex = 6;
      s->owner->materialIndex = 7;
      // Disables collision between materials 6 and 7, the pair's two materials.
      setPhysCollisionFilter(6, 7, false);
    }
    s->collectContacts();
    EXPECT_EQ(s->contactCount > 0, c.contacts);
    if (c.kind == JOINT || c.kind == BROKEN_JOINT)
      unregisterPhysJoint(&joint);
    // keep the next case's pair to itself
    s->owner->collisionMask = other->owner->collisionMask = 0;
  }
}

TEST_F(PhysCollection, AStaticBodyCollectsAgainstADynamicOne)
{
  ScriptedShape *other = addBody<ScriptedShape>({0, 0, 0}, true, 1.f);
  ScriptedShape *s = addBody<ScriptedShape>({0, 0, 0}, false, 1.f);
  s->add(other->owner, {0, 0, 0}, {1, 0, 0}, 0.5f);
  s->collectContacts();
  // A static shape still collects its own record against a dynamic body.
  EXPECT_EQ(s->contactCount, 1);
}

TEST_F(PhysCollection, ReverseCollisionBorrowsASleepingBodysRecords)
{
  ScriptedShape *sphere = addBody<ScriptedShape>({0, 0, 0}, true, 1.f);
  PhysBoxShape *box = addBody<PhysBoxShape>({1.5f, 0, 0}, true, Point3(2, 2, 2));
  PhysBody *third = addBareBody(true);
  sphere->add(box->owner, {0.5f, 0, 0}, {-1, 0, 0}, 0.5f);
  sphere->add(box->owner, {0.5f, 0.2f, 0}, {-1, 0, 0}, 0.25f);
  sphere->add(third, {0.5f, 0.4f, 0}, {-1, 0, 0}, 0.75f);
  // the sphere's touched count survives the borrowing
  sphere->touchedBodies[0] = third;
  sphere->touchedCount = 1;

  box->collectContacts();
  // An awake sphere collects the pair itself, so the box gets nothing from it.
  EXPECT_EQ(box->contactCount, 0) << "an awake sphere collects the pair itself";

  sphere->owner->dynamics->state |= PHYS_SLEEPING;
  box->collectContacts();
  // The box borrows only the two records aimed at it, not the one for the third body. Each comes
  // back with its normal negated, the same point and depth, and mergeable 0.
  ASSERT_EQ(box->contactCount, 2);
  EXPECT_EQ(box->contacts[0].body, sphere->owner);
  EXPECT_POINT_NEAR(box->contacts[0].point, Point3(0.5f, 0, 0), 0);
  EXPECT_POINT_NEAR(box->contacts[0].normal, Point3(1, 0, 0), 0);
  EXPECT_FLOAT_EQ(box->contacts[0].depth, 0.5f);
  EXPECT_EQ(box->contacts[0].mergeable, 0);
  EXPECT_FLOAT_EQ(box->contacts[1].depth, 0.25f);
  // The sphere's contact buffer ends empty, but its touched count is left alone, and the
  // reverse-collision flag is cleared again.
  EXPECT_EQ(sphere->contactCount, 0);
  EXPECT_EQ(sphere->touchedCount, 1);
  EXPECT_FALSE(physModule.reverseCollisionRunning);
}

TEST_F(PhysCollection, AWokenBodyWakesTheSleeperItTouches)
{
  ScriptedShape *other = addBody<ScriptedShape>({0, 0, 0}, true, 1.f);
  ScriptedShape *s = addBody<ScriptedShape>({0, 0, 0}, true, 1.f);
  s->owner->dynamics->state |= PHYS_WOKEN;
  other->owner->dynamics->state |= PHYS_SLEEPING;
  other->owner->dynamics->sleepTimer = 3;
  // A record from a PHYS_WOKEN owner wakes a sleeping partner: PHYS_SLEEPING is cleared,
  // PHYS_WOKEN is set and the timer drops from 3 to 0.
  addContact(s, other->owner, {0, 0, 0}, {0, 1, 0}, 0.1f, 0);
  uint32_t st = other->owner->dynamics->state;
  EXPECT_FALSE(st & PHYS_SLEEPING);
  EXPECT_TRUE(st & PHYS_WOKEN);
  EXPECT_EQ(other->owner->dynamics->sleepTimer, 0.f);
}

TEST_F(PhysCollection, CompoundCopiesEachChildsContacts)
{
  ScriptedShape *other = addBody<ScriptedShape>({0, 0, 0}, true, 1.f);
  PhysCompoundShape *c = addBody<PhysCompoundShape>({0, 0, 0}, true);
  c->addBox({1, 1, 1}, translation_tm({0.5f, 0, 0}));
  c->addBox({1, 1, 1}, translation_tm({-0.5f, 0, 0}));
  place_body(c->owner, {0, 0, 0});
  // each child box takes the sleeping sphere's records through the reverse collision
  other->add(c->owner, {0.5f, 0, 0}, {1, 0, 0}, 0.2f);
  other->owner->dynamics->state |= PHYS_SLEEPING;
  c->collectContacts();
  // Two records, one from each child box, both against the same single touched body.
  ASSERT_EQ(c->contactCount, 2);
  EXPECT_EQ(c->touchedCount, 1);
  for (int i = 0; i < 2; i++)
  {
    EXPECT_EQ(c->contacts[i].body, other->owner);
    EXPECT_POINT_NEAR(c->contacts[i].normal, Point3(-1, 0, 0), 0);
    EXPECT_EQ(c->contacts[i].mergeable, 0);
  }
}

namespace
{
// Upright capsule of radius 0.5: axis from y = -0.5 to y = 0.5.
TMatrix4 upright()
{
  // Maps local z onto world y (row 2 becomes (0,1,0)), so the capsule axis stands upright.
  TMatrix4 m;
  m.identity();
  m.m[1][1] = 0, m.m[1][2] = -1;
  m.m[2][1] = 1, m.m[2][2] = 0;
  return m;
}
} // namespace

// Kind 0 is a character capsule, kind 1 a walker capsule, and kind 2 a character capsule that is
// falling.
TEST_F(PhysCollection, CharacterCapsulesTurnSideNormalsHorizontal)
{
  struct Rec
  {
    Point3 point, normal, character, walker;
  } recs[] = {
    {{0, -1.f, 0}, {0.8f, 0.6f, 0}, {0.8f, 0.6f, 0}, {0.8f, 0.6f, 0}},               // bottom cap
    {{0, 0, 0}, {0, 0.98f, 0.198997f}, {0, 0.98f, 0.198997f}, {0, 0.98f, 0.198997f}}, // floor normal
    {{0.5f, 0.2f, 0}, {0.6f, -0.8f, 0}, {1, 0, 0}, {1, 0, 0}},                        // side
    {{0, 1.f, 0}, {0.6f, -0.8f, 0}, {0, -1, 0}, {0.6f, -0.8f, 0}},                     // top
  };
  for (int kind = 0; kind < 3; kind++)
  {
    SCOPED_TRACE(kind);
    ScriptedShape *other = addBody<ScriptedShape>({0, 0, 0}, true, 2.f);
    other->owner->dynamics->state |= PHYS_SLEEPING;
    PhysLocalCapsuleShape *cap = kind == 1 ? (PhysLocalCapsuleShape *)addBody<PhysWalkerCapsuleShape>({0, 0, 0}, true, 0.5f, 1.f, upright())
                                           : addBody<PhysCharacterCapsuleShape>({0, 0, 0}, true, 0.5f, 1.f, upright());
    ASSERT_NEAR(cap->endA.y, -0.5f, 1e-6f);
    bool falling = kind == 2;
    if (falling)
      cap->owner->dynamics->linearVelocity = Point3(0, -0.02f, 0);
    for (int i = 0; i < 4; i++)
      other->add(cap->owner, recs[i].point, -recs[i].normal, 0.1f * (i + 1));
    cap->collectContacts();
    ASSERT_EQ(cap->contactCount, 4);
    for (int i = 0; i < 4; i++)
    {
      const PhysContact &c = cap->contacts[3 - i]; // deepest first
      // Side contacts turn horizontal for both capsule types, and a top contact turns to straight
      // down only for the character. A falling capsule keeps every normal as given.
      Point3 want = falling ? recs[i].normal : (kind == 1 ? recs[i].walker : recs[i].character);
      SCOPED_TRACE(i);
      EXPECT_POINT_NEAR(c.normal, want, 1e-5f);
      EXPECT_POINT_NEAR(c.point, recs[i].point, 0);
    }
    // Zeroed masks keep this case's pair away from the next case's bodies.
    other->owner->collisionMask = cap->owner->collisionMask = 0;
  }
}
