#pragma once
#include "physTestUtil.h"
#include <physics/ost_physSolver.h>

// A joint that only joins (no constraint): islands and collision exclusion.
struct NullJoint : PhysJoint
{
  using PhysJoint::PhysJoint;
  void preStep(float) override {}
  void solve(float) override {}
};

// Bodies for solver, update and joint tests: dynamic blocks with chosen mass, and contacts
// written straight into a shape's buffer.
class PhysSceneTest : public PhysWorldTest
{
protected:
  void SetUp() override
  {
    PhysWorldTest::SetUp();
    physModule.physTimeStep = 0.05f;
  }

  // A registered dynamic body at p with a sphere shape (or none), mass m and the given inertia.
  PhysBody *dynamicBody(const Point3 &p, float m, const Point3 &inertia, float radius = 0.5f)
  {
    PhysBody *b = radius > 0 ? addBody<PhysSphereShape>(p, true, radius)->owner : addBareBody(true);
    if (radius <= 0)
      place_body(b, p);
    b->dynamics->setMass(inertia, m);
    return b;
  }
  // A body with a dynamics block made static by a zero mass.
  PhysBody *staticBody(const Point3 &p, float radius = 0.5f)
  {
    PhysBody *b = addBody<PhysSphereShape>(p, true, radius)->owner;
    b->dynamics->setMass(Point3(0, 0, 0), 0);
    return b;
  }
  static void setMaterial(PhysBody *b, float static_friction, float friction, float restitution)
  {
    b->dynamics->staticFriction = static_friction;
    b->dynamics->friction = friction;
    b->dynamics->restitution = restitution;
  }
  static void setContacts(PhysBody *b, std::initializer_list<PhysContact> list)
  {
    PhysShape *s = b->shape;
    s->contactCount = 0;
    for (const PhysContact &c : list)
      s->contacts[s->contactCount++] = c;
  }
  static PhysContact contact(PhysBody *other, const Point3 &p, const Point3 &n, float depth)
  {
    return PhysContact{other, p, n, depth, 0};
  }
};

#include <physics/ost_physObject.h>
#include <physics/ost_physJoints.h>

inline TMatrix4 rotation_z_tm(float deg, const Point3 &p)
{
  float a = deg * 0.017453292f, c = cosf(a), s = sinf(a);
  TMatrix4 m;
  m.identity();
  m.m[0][0] = c, m.m[0][1] = s, m.m[1][0] = -s, m.m[1][1] = c;
  m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
  return m;
}

// Scenes of world-owned objects: boxes and capsules with real shapes, joints through handles.
class PhysObjectScene : public PhysSceneTest
{
protected:
  std::vector<PhysJointHandle *> handles;

  void TearDown() override
  {
    for (PhysJointHandle *h : handles)
      del_obj(h);
    PhysSceneTest::TearDown();
  }
  PhysObject *object(const TMatrix4 &tm, PhysShapeDesc &desc, float mass, const Point3 &inertia)
  {
    PhysObject *o = phys_create_object(world);
    physModule.worldObjects.push_back(o, 8);
    PhysShapeDesc *list[] = {&desc};
    buildCollisionShape(list, o, 1);
    o->body->dynamics->setMass(inertia, mass);
    TMatrix4 inv;
    matrix44_inverse(tm, inv);
    o->body->setTm(tm, inv);
    return o;
  }
  // A box of edge lengths size; mass 0 makes it static.
  PhysObject *box(const TMatrix4 &tm, const Point3 &size, float mass)
  {
    PhysShapeDesc d;
    TMatrix local;
    local.identity();
    d.initBox(local, size.x, size.y, size.z);
    float k = mass / 12.f;
    return object(tm, d, mass,
      Point3(k * (size.y * size.y + size.z * size.z), k * (size.x * size.x + size.z * size.z), k * (size.x * size.x + size.y * size.y)));
  }
  PhysObject *box(const Point3 &p, const Point3 &size, float mass) { return box(translation_tm(p), size, mass); }
  // A capsule of total length len along x.
  PhysObject *capsule(const Point3 &p, float radius, float len, float mass)
  {
    PhysShapeDesc d;
    TMatrix local;
    local.identity(); // after the description's quarter turn the axis lies along x
    d.initCapsule(radius, len, local);
    float ia = 0.4f * mass * radius * radius, ib = mass * (len * len / 12.f + radius * radius / 4.f);
    return object(translation_tm(p), d, mass, Point3(ia, ib, ib));
  }
  PhysJointHandle *ballJoint(PhysObject *a, PhysObject *b, const Point3 &at, const Point3 &lo, const Point3 &hi, float swing_friction = 0,
    float twist_friction = 0)
  {
    TMatrix f;
    f.identity();
    f.m[3][0] = at.x, f.m[3][1] = at.y, f.m[3][2] = at.z;
    PhysJointHandle *h = createPhysBallJoint(a, b, f, lo, hi, swing_friction, twist_friction);
    if (h)
      handles.push_back(h);
    return h;
  }
  void run(float seconds, float dt = 0.05f)
  {
    for (int i = 0, n = int(seconds / dt + 0.5f); i < n; i++)
      updatePhysWorld(dt);
  }
};
