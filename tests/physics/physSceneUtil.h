#pragma once
#include "physTestUtil.h"
#include <physics/ost_physSolver.h>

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
