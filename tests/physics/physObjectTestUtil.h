/*
 * Helpers for the query tests: translation matrices, sphere and box descriptions centred on their
 * body, and a fixture method that builds an object from a list of descriptions, appends it to the
 * module's object list, places it and sets its collision mask.
 */
#pragma once
#include "physTestUtil.h"
#include <physics/ost_physObject.h>
#include <physics/ost_physQuery.h>

inline TMatrix tm_at(const Point3 &p)
{
  TMatrix m;
  m.identity();
  m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
  return m;
}

inline PhysShapeDesc sphere_desc(float r)
{
  PhysShapeDesc d;
  d.initSphere(r, tm_at(Point3(0, 0, 0)));
  return d;
}

inline PhysShapeDesc box_desc(float x, float y, float z)
{
  PhysShapeDesc d;
  d.initBox(tm_at(Point3(0, 0, 0)), x, y, z);
  return d;
}

// Objects owned by the world (freed with it), each with the shape of its descriptions.
class PhysObjectTest : public PhysWorldTest
{
protected:
  PhysObject *addObject(const Point3 &p, std::vector<PhysShapeDesc> copies, int mask = 1)
  {
    PhysObject *o = phys_create_object(world);
    physModule.worldObjects.push_back(o, 8);
    // The pointers point into the by-value copies, which stay alive until the call to
    // buildCollisionShape is done.
    std::vector<PhysShapeDesc *> list;
    for (PhysShapeDesc &d : copies)
      list.push_back(&d);
    buildCollisionShape(list.data(), o, int(list.size()));
    place_body(o->body, p);
    o->body->collisionMask = mask;
    return o;
  }
};
