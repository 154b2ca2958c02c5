/*
 * Tests the layer that ties a physics object to its body: creation and destruction registering the
 * body and its dynamics with the module, material choice with fallback, the wake rules of velocity
 * and impulse calls, contact reports to listeners, shape descriptions turned into shapes, and
 * joint handles. The helpers in the unnamed namespace stand in for game-side pieces.
 * RecordingListener keeps every report's arguments for later checks. MeshStandIn gives a body the
 * mesh type code with fixed bounds. FlaggedJoint signals its own destruction through a caller's
 * bool.
 */
#include "physObjectTestUtil.h"

using namespace physvec;

using PhysObjects = PhysObjectTest;

namespace
{
// One listener call's arguments, in the same order as the onPhysContact parameters, so the
// aggregate initialiser in RecordingListener maps them one to one.
struct ContactRecord
{
  PhysObject *other;
  Point3 point, normal;
  int a, b;
  Point3 normalImpulse, frictionImpulse, ownPrev, otherPrev;
};

class RecordingListener : public IPhysContactListener
{
public:
  // Reports in arrival order, so a test can tell two reports apart by index.
  std::vector<ContactRecord> got;
  void onPhysContact(PhysObject *other, const Point3 &point, const Point3 &normal, int a, int b, const Point3 &jn,
    const Point3 &jf, const Point3 &own_prev, const Point3 &other_prev) override
  {
    got.push_back(ContactRecord{other, point, normal, a, b, jn, jf, own_prev, other_prev});
  }
};

// Stands for the level mesh: only its type code matters here.
class MeshStandIn : public PhysShape
{
public:
  explicit MeshStandIn(PhysBody *owner) : PhysShape(owner, PHYS_SHAPE_MESH) {}
  // Sets the bounds to a fixed slab from y -1 to 0 on every call, so they do not follow the
  // matrix.
  void setTm(const TMatrix4 &m) override
  {
    setWorldTm(m);
    boundsMin = Point3(-100, -1, -100);
    boundsMax = Point3(100, 0, 100);
  }
  bool intersectSegment(const Point3 &, const Point3 &, Point3 &, Point3 &) override { return false; }
  int collideShape(PhysBody *, PhysShape *) override { return 1; }
  int dispatchByKind(PhysBody *, PhysShape *) override { return 1; }
  float getBoundingRadius() override { return 100; }
};

// preStep and solve do nothing, so the joint never moves its bodies. The flag pointer must outlive
// the joint; in the test it points at locals of the test body.
struct FlaggedJoint : PhysJoint
{
  bool *deleted;
  FlaggedJoint(PhysBody *a, PhysBody *b, bool *flag) : PhysJoint(a, b), deleted(flag) {}
  ~FlaggedJoint() override { *deleted = true; }
  void preStep(float) override {}
  void solve(float) override {}
};

// Compares the three axis rows and the position row, three columns each, to 1e-6.
void expect_same_tm(const TMatrix &a, const TMatrix &b)
{
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++)
      EXPECT_NEAR(a.m[i][j], b.m[i][j], 1e-6f) << i << "," << j;
}

TMatrix rotated_tm()
{
  // rows: x, y, z axes of a rotation about (1,1,1) by 120 degrees, then a position
  TMatrix m;
  m.m[0][0] = 0, m.m[0][1] = 1, m.m[0][2] = 0;
  m.m[1][0] = 0, m.m[1][1] = 0, m.m[1][2] = 1;
  m.m[2][0] = 1, m.m[2][1] = 0, m.m[2][2] = 0;
  m.m[3][0] = 4, m.m[3][1] = 5, m.m[3][2] = 6;
  return m;
}
} // namespace

// Material zero is given 0.1, 0.2 and 0.3, yet the new dynamics shows 0.9, 0.7 and 0. Creation
// therefore sets index 0 without copying that material's values.
TEST_F(PhysObjects, CreationRegistersADynamicBodyWithMaterialZero)
{
  addPhysMaterial(0.1f, 0.2f, 0.3f);
  PhysObject *o = phys_create_object(world);
  ASSERT_NE(o->body, nullptr);
  ASSERT_NE(o->body->dynamics, nullptr);
  EXPECT_EQ(o->world, world);
  EXPECT_EQ(o->body->owner, o);
  EXPECT_EQ(o->ownerEntity, nullptr);
  EXPECT_EQ(o->body->materialIndex, 0);
  EXPECT_FLOAT_EQ(o->body->dynamics->staticFriction, 0.9f);
  EXPECT_FLOAT_EQ(o->body->dynamics->friction, 0.7f);
  EXPECT_FLOAT_EQ(o->body->dynamics->restitution, 0.f);
  ASSERT_EQ(physModule.bodies.size(), 1);
  EXPECT_EQ(physModule.bodies[0], o->body);
  ASSERT_EQ(physModule.dynamics.size(), 1);
  EXPECT_EQ(physModule.dynamics[0], o->body->dynamics);

  // Destroying the object takes both the body and its dynamics block back out of the module's
  // lists.
  phys_destroy_object(o);
  EXPECT_EQ(physModule.bodies.size(), 0);
  EXPECT_EQ(physModule.dynamics.size(), 0);
}

TEST_F(PhysObjects, SetMaterialKeepsTheIndexAndFallsBackToMaterialZero)
{
  // With index 0 already present, the loop fills materials 1 to 4.
  for (int i = 1; i < 5; i++)
    addPhysMaterial(0.1f * i, 0.2f * i, 0.05f * i);
  PhysObject *o = addObject(Point3(0, 0, 0), {sphere_desc(1)});
  struct
  {
    int index, from;
  } rows[] = {{2, 2}, {4, 4}, {99, 0}, {5, 0}, {-1, 0}, {0, 0}};
  for (auto &r : rows)
  {
    SCOPED_TRACE(r.index);
    o->setMaterial(r.index);
    EXPECT_EQ(o->body->materialIndex, r.index);
    const PhysMaterial &m = world->materials[r.from];
    EXPECT_EQ(o->body->dynamics->staticFriction, m.staticFriction);
    EXPECT_EQ(o->body->dynamics->friction, m.friction);
    EXPECT_EQ(o->body->dynamics->restitution, m.restitution);
  }
  // an index outside the filter matrix collides with everything
  setPhysCollisionFilter(1, 2, false);
  // Index 99 lies outside the filter matrix, so it collides with 2 even though the filter for 1
  // and 2 was just switched off.
  EXPECT_TRUE(physPairCollides(99, 2));
}

// setVelocity sets the velocity through the body (which wakes it for a velocity that is not
// zero), then wakes it again unless it was woken this frame; setAngularVelocity only does the
// second step. A woken body therefore keeps its bit and timer only for a zero velocity.
TEST_F(PhysObjects, VelocityWakesThroughTheBodyThenUnlessWokenThisFrame)
{
  PhysObject *o = addObject(Point3(0, 0, 0), {sphere_desc(1)});
  PhysBodyDynamics *d = o->body->dynamics;
  enum Call
  {
    VELOCITY,
    VELOCITY_TWICE,
    ZERO_VELOCITY,
    ANGULAR,
  };
  const char *call_names[] = {"velocity", "velocity twice", "zero velocity", "angular velocity"};
  // Each row starts from the given state and a timer of 0.3. It then checks the state after the
  // call, and whether the timer kept 0.3 or was reset to minus sleepDelay. For example, a sleeping
  // body given a velocity once ends WOKEN. A second call then finds it woken and clears it to 0,
  // as in the first WOKEN row.
  struct
  {
    uint32_t before;
    Call call;
    uint32_t after;
    bool timer_kept;
  } rows[] = {
    {PHYS_WOKEN, VELOCITY, 0, false},
    {PHYS_WOKEN, VELOCITY_TWICE, 0, false},
    {PHYS_WOKEN, ZERO_VELOCITY, PHYS_WOKEN, true},
    {PHYS_WOKEN, ANGULAR, PHYS_WOKEN, true},
    {0, VELOCITY, 0, false},
    {0, VELOCITY_TWICE, 0, false},
    {0, ZERO_VELOCITY, 0, false},
    {0, ANGULAR, 0, false},
    {PHYS_SLEEPING, VELOCITY, PHYS_WOKEN, false},
    {PHYS_SLEEPING, VELOCITY_TWICE, 0, false},
    {PHYS_SLEEPING, ZERO_VELOCITY, PHYS_WOKEN, false},
    {PHYS_SLEEPING, ANGULAR, PHYS_WOKEN, false},
  };
  for (auto &r : rows)
  {
    SCOPED_TRACE(testing::Message() << "state " << r.before << ", " << call_names[r.call]);
    d->state = r.before;
    d->sleepTimer = 0.3f;
    Point3 v = r.call == ZERO_VELOCITY ? Point3(0, 0, 0) : Point3(1, 2, 3);
    if (r.call == ANGULAR)
      o->setAngularVelocity(Point3(0, 0.5f, 0));
    else
      o->setVelocity(v);
    if (r.call == VELOCITY_TWICE)
    {
      // The timer is reset between the two calls, so what is checked is the second call's own
      // effect on it.
      d->sleepTimer = 0.3f;
      o->setVelocity(v);
    }
    EXPECT_EQ(d->state, r.after);
    EXPECT_FLOAT_EQ(d->sleepTimer, r.timer_kept ? 0.3f : -physModule.sleepDelay);
    if (r.call != ANGULAR)
      EXPECT_POINT_NEAR(d->linearVelocity, v, 0);
  }
  // Every angular row sets this same value, and the linear calls leave it alone.
  EXPECT_POINT_NEAR(d->angularVelocity, Point3(0, 0.5f, 0), 0);

  // an impulse always restarts the timer
  d->setMass(Point3(1, 1, 1), 2);
  d->state = PHYS_WOKEN;
  d->sleepTimer = 0.3f;
  d->linearVelocity.zero();
  o->addImpulseAtPoint(d->position, Point3(4, 0, 0));
  EXPECT_POINT_NEAR(d->linearVelocity, Point3(2, 0, 0), 1e-6f);
  EXPECT_FLOAT_EQ(d->sleepTimer, -physModule.sleepDelay);
}

// A body with no dynamics block ignores the velocity, impulse and listener calls, but still stores
// the material index.
TEST_F(PhysObjects, OperationsOnABodyWithoutDynamicsDoNothing)
{
  PhysObject o;
  o.world = world;
  o.body = addBareBody(false);
  RecordingListener l;
  o.setVelocity(Point3(1, 0, 0));
  o.setAngularVelocity(Point3(1, 0, 0));
  o.addImpulseAtPoint(Point3(0, 0, 0), Point3(1, 0, 0));
  o.enableContactCallback(&l);
  EXPECT_EQ(o.listenerHolder.listener, nullptr);
  o.setMaterial(3);
  EXPECT_EQ(o.body->materialIndex, 3);
}

// Both sides hear one report. Each gets the other object, -1 in both ints, and the same point and
// normal. The second side's impulses are negated and its own and other previous velocities are
// swapped.
TEST_F(PhysObjects, ContactReportsReachBothListenersWithTheOtherSideNegated)
{
  PhysObject *a = addObject(Point3(0, 0, 0), {sphere_desc(1)});
  PhysObject *b = addObject(Point3(0, 2, 0), {sphere_desc(1)});
  RecordingListener la, lb;
  a->enableContactCallback(&la);
  EXPECT_EQ(a->body->dynamics->contactListener, &a->listenerHolder);
  b->enableContactCallback(&lb);
  a->body->dynamics->prevLinearVelocity = Point3(1, 0, 0);
  b->body->dynamics->prevLinearVelocity = Point3(0, -3, 0);

  Point3 p(0, 1, 0), n(0, -1, 0), jn(0, -2, 0), jf(0.5f, 0, 0);
  reportPhysContact(a->body, b->body, p, n, jn, jf);
  ASSERT_EQ(la.got.size(), 1u);
  ASSERT_EQ(lb.got.size(), 1u);
  const ContactRecord &ra = la.got[0], &rb = lb.got[0];
  EXPECT_EQ(ra.other, b);
  EXPECT_EQ(rb.other, a);
  EXPECT_EQ(ra.a, -1);
  EXPECT_EQ(ra.b, -1);
  EXPECT_EQ(rb.a, -1);
  EXPECT_EQ(rb.b, -1);
  for (const ContactRecord *r : {&ra, &rb})
  {
    EXPECT_POINT_NEAR(r->point, p, 0);
    EXPECT_POINT_NEAR(r->normal, n, 0);
  }
  EXPECT_POINT_NEAR(ra.normalImpulse, jn, 0);
  EXPECT_POINT_NEAR(ra.frictionImpulse, jf, 0);
  EXPECT_POINT_NEAR(rb.normalImpulse, -jn, 0);
  EXPECT_POINT_NEAR(rb.frictionImpulse, -jf, 0);
  EXPECT_POINT_NEAR(ra.ownPrev, Point3(1, 0, 0), 0);
  EXPECT_POINT_NEAR(ra.otherPrev, Point3(0, -3, 0), 0);
  EXPECT_POINT_NEAR(rb.ownPrev, Point3(0, -3, 0), 0);
  EXPECT_POINT_NEAR(rb.otherPrev, Point3(1, 0, 0), 0);

  // the listener cleared: only the other side hears
  a->enableContactCallback(nullptr);
  EXPECT_EQ(a->body->dynamics->contactListener, nullptr);
  reportPhysContact(a->body, b->body, p, n, jn, jf);
  EXPECT_EQ(la.got.size(), 1u);
  EXPECT_EQ(lb.got.size(), 2u);
}

// A report against the level body names no object, yet still passes that body's previous velocity
// (0, 7, 0). A report against a body without dynamics passes a zero previous velocity instead.
TEST_F(PhysObjects, ReportsAgainstTheLevelMeshAndStaticBodies)
{
  PhysObject *a = addObject(Point3(0, 2, 0), {sphere_desc(1)});
  RecordingListener l;
  a->enableContactCallback(&l);
  a->body->dynamics->prevLinearVelocity = Point3(0, -1, 0);

  // the level body is an object of its own, but reports name no object for it
  PhysObject *level = phys_create_object(world);
  physModule.worldObjects.push_back(level, 8);
  level->body->setShape(new_obj<MeshStandIn>(level->body));
  level->body->dynamics->prevLinearVelocity = Point3(0, 7, 0);
  PhysBody *bare = addBody<PhysSphereShape>(Point3(0, 0, 0), false, 1.f)->owner; // no dynamics block

  Point3 p(0, 1, 0), n(0, 1, 0), j(0, 1, 0);
  reportPhysContact(a->body, level->body, p, n, j, j);
  reportPhysContact(a->body, bare, p, n, j, j);
  ASSERT_EQ(l.got.size(), 2u);
  EXPECT_EQ(l.got[0].other, nullptr);
  EXPECT_POINT_NEAR(l.got[0].otherPrev, Point3(0, 7, 0), 0);
  EXPECT_EQ(l.got[1].other, nullptr);
  EXPECT_POINT_NEAR(l.got[1].otherPrev, Point3(0, 0, 0), 0);
  EXPECT_POINT_NEAR(l.got[1].ownPrev, Point3(0, -1, 0), 0);
}

// The capsule stores a length of 1.8 - 2 * 0.3 = 1.2, the total minus both caps, while the
// cylinder stores its length of 2 unchanged. Both turn the frame so that the new x row is the old
// z row and the new z row is the negated old x row. The box stores the absolute values of negative
// sizes and keeps the matrix as given.
TEST(PhysShapeDescs, InitialisersStoreDimensionsAndTheQuarterTurn)
{
  TMatrix m = rotated_tm();
  PhysShapeDesc d;
  d.initCapsule(0.3f, 1.8f, m);
  EXPECT_EQ(d.getKind(), PHYS_DESC_CAPSULE);
  EXPECT_FLOAT_EQ(d.dims[0], 0.3f);
  EXPECT_FLOAT_EQ(d.dims[1], 1.2f);
  TMatrix expect = m;
  for (int j = 0; j < 3; j++)
  {
    expect.m[0][j] = m.m[2][j];
    expect.m[2][j] = -m.m[0][j];
  }
  expect_same_tm(d.localTm, expect);

  d.initCylinder(0.5f, 2.f, m);
  EXPECT_EQ(d.getKind(), PHYS_DESC_CYLINDER);
  EXPECT_FLOAT_EQ(d.dims[0], 0.5f);
  EXPECT_FLOAT_EQ(d.dims[1], 2.f);
  expect_same_tm(d.localTm, expect);

  d.initBox(m, -2, 1, 3);
  EXPECT_EQ(d.getKind(), PHYS_DESC_BOX);
  EXPECT_EQ(d.dims[0], 2.f);
  EXPECT_EQ(d.dims[1], 1.f);
  EXPECT_EQ(d.dims[2], 3.f);
  expect_same_tm(d.localTm, m);

  // The allocating constructors store the same values as the init calls; the loop frees each one.
  PhysShapeDesc *made[] = {newBoxDesc(-1, -2, -3, m), newCapsuleDesc(0.3f, 1.8f, m), newCylinderDesc(1, 4, m)};
  EXPECT_EQ(made[0]->getKind(), PHYS_DESC_BOX);
  EXPECT_EQ(made[0]->dims[2], 3.f);
  EXPECT_EQ(made[1]->getKind(), PHYS_DESC_CAPSULE);
  EXPECT_FLOAT_EQ(made[1]->dims[1], 1.2f);
  EXPECT_EQ(made[2]->getKind(), PHYS_DESC_CYLINDER);
  expect_same_tm(made[2]->localTm, expect);
  for (PhysShapeDesc *p : made)
    del_obj(p);
}

// A single description becomes a local shape placed by the body. The sphere's centre is (10, 0, 0)
// + (1, 2, 3) = (11, 2, 3). A capsule of radius 0.5 and total 3 gets length 2, with the turn
// laying it along x, so endA.x is 10 ± 1. Box sizes 2, 4 and 6 give half extents (1, 2, 3).
TEST_F(PhysObjects, OneDescriptionGivesItsLocalShapePlacedOnTheBody)
{
  PhysShapeDesc sph;
  sph.initSphere(0.5f, tm_at(Point3(1, 2, 3)));
  PhysShapeDesc cap;
  cap.initCapsule(0.5f, 3, tm_at(Point3(0, 0, 0)));
  PhysShapeDesc cyl;
  cyl.initCylinder(1, 2, tm_at(Point3(0, 0, 0)));
  PhysShapeDesc box = box_desc(2, 4, 6);
  PhysShapeDesc chr = cap, walker = cap;
  chr.kind = PHYS_DESC_CHARACTER_CAPSULE;
  walker.kind = PHYS_DESC_WALKER_CAPSULE;

  PhysObject *o = addObject(Point3(10, 0, 0), {sph});
  auto *s = dynamic_cast<PhysLocalSphereShape *>(o->body->shape);
  ASSERT_NE(s, nullptr);
  EXPECT_POINT_NEAR(s->centre, Point3(11, 2, 3), 1e-6f);
  EXPECT_FLOAT_EQ(o->body->boundingRadius, 0.5f);

  o = addObject(Point3(10, 0, 0), {cap});
  auto *c = dynamic_cast<PhysLocalCapsuleShape *>(o->body->shape);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(dynamic_cast<PhysCharacterCapsuleShape *>(o->body->shape), nullptr);
  EXPECT_FLOAT_EQ(c->length, 2.f);
  // the quarter turn lays the axis along x
  EXPECT_NEAR(fabsf(c->endA.x - 10.f), 1.f, 1e-5f);
  EXPECT_NEAR(c->endA.y, 0.f, 1e-5f);
  EXPECT_NEAR(c->endB.z, 0.f, 1e-5f);

  o = addObject(Point3(0, 0, 0), {cyl});
  ASSERT_NE(dynamic_cast<PhysLocalCylinderShape *>(o->body->shape), nullptr);
  o = addObject(Point3(0, 0, 0), {box});
  auto *b = dynamic_cast<PhysLocalBoxShape *>(o->body->shape);
  ASSERT_NE(b, nullptr);
  EXPECT_POINT_NEAR(b->boundsMax, Point3(1, 2, 3), 1e-6f);
  o = addObject(Point3(0, 0, 0), {chr});
  ASSERT_NE(dynamic_cast<PhysCharacterCapsuleShape *>(o->body->shape), nullptr);
  EXPECT_EQ(dynamic_cast<PhysWalkerCapsuleShape *>(o->body->shape), nullptr);
  o = addObject(Point3(0, 0, 0), {walker});
  ASSERT_NE(dynamic_cast<PhysWalkerCapsuleShape *>(o->body->shape), nullptr);

  PhysShapeDesc odd = sph;
  // Kind 6 matches no shape, so the body is left with none.
  odd.kind = 6;
  o = addObject(Point3(0, 0, 0), {odd});
  EXPECT_EQ(o->body->shape, nullptr);
}

// The character capsule description is dropped when building a compound, so sphere plus character
// leaves one sphere child. Four primitives keep their order, and each keeps its local offset, such
// as the cylinder's (0, 5, 0).
TEST_F(PhysObjects, SeveralDescriptionsGiveACompoundOfThePrimitivesInOrder)
{
  PhysShapeDesc sph = sphere_desc(0.5f), chr;
  chr.initCapsule(0.3f, 1.8f, tm_at(Point3(0, 0, 0)));
  chr.kind = PHYS_DESC_CHARACTER_CAPSULE;
  PhysObject *o = addObject(Point3(0, 0, 0), {sph, chr});
  auto *c = dynamic_cast<PhysCompoundShape *>(o->body->shape);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->childCount, 1);
  EXPECT_EQ(c->children[0].shape->type, PHYS_SHAPE_SPHERE);

  PhysShapeDesc cap, cyl;
  cap.initCapsule(0.5f, 3, tm_at(Point3(0, 0, 0)));
  cyl.initCylinder(1, 2, tm_at(Point3(0, 5, 0)));
  o = addObject(Point3(0, 0, 0), {cyl, box_desc(1, 1, 1), sph, cap});
  c = dynamic_cast<PhysCompoundShape *>(o->body->shape);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->childCount, 4);
  const int types[] = {PHYS_SHAPE_CYLINDER, PHYS_SHAPE_BOX, PHYS_SHAPE_SPHERE, PHYS_SHAPE_CAPSULE};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(c->children[i].shape->type, types[i]);
  EXPECT_POINT_NEAR(static_cast<PhysCylinderShape *>(c->children[0].shape)->centre, Point3(0, 5, 0), 1e-6f);

  // no descriptions: the shape goes and the radius returns to 0.1
  buildCollisionShape(nullptr, o, 0);
  EXPECT_EQ(o->body->shape, nullptr);
  EXPECT_FLOAT_EQ(o->body->boundingRadius, 0.1f);
}

// Deleting the handle unregisters its joint from the module and from both bodies, then destroys
// it; the joint registered without a handle stays. Wrapping that kept joint in a handle and
// deleting the handle destroys it too, leaving no joints.
TEST_F(PhysObjects, DeletingAJointHandleUnregistersAndDeletesItsJoint)
{
  PhysObject *a = addObject(Point3(0, 0, 0), {sphere_desc(1)});
  PhysObject *b = addObject(Point3(0, 3, 0), {sphere_desc(1)});
  bool deleted = false, kept_deleted = false;
  auto *kept = new_obj<FlaggedJoint>(a->body, b->body, &kept_deleted);
  registerPhysJoint(kept);
  PhysJointHandle *h = new_obj<PhysJointHandle>(new_obj<FlaggedJoint>(a->body, b->body, &deleted));
  registerPhysJoint(h->joint);
  ASSERT_EQ(physModule.joints.size(), 2);
  del_obj(h);
  EXPECT_TRUE(deleted);
  ASSERT_EQ(physModule.joints.size(), 1);
  EXPECT_EQ(physModule.joints[0], kept);
  ASSERT_EQ(a->body->joints.size(), 1);
  EXPECT_EQ(b->body->joints[0], kept);
  del_obj(new_obj<PhysJointHandle>(kept));
  EXPECT_TRUE(kept_deleted);
  EXPECT_EQ(physModule.joints.size(), 0);
}
