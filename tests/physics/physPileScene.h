#pragma once
#include <physics/ost_physObject.h>
#include <physics/ost_physJoints.h>
#include <physics/ost_physSolver.h>
#include <vector>

// The "pile" scene shared by the determinism test and the benchmark: a static floor box, boxes
// dropped in columns and chains of ball-jointed capsules falling on them. Objects belong to the
// world; the joint handles are the caller's.
struct PhysPileScene
{
  std::vector<PhysObject *> objects;
  std::vector<PhysJointHandle *> joints;

  static TMatrix4 at(float x, float y, float z)
  {
    TMatrix4 m;
    m.identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
  }

  PhysObject *add(PhysWorld *world, PhysShapeDesc &desc, float mass, const Point3 &inertia, const TMatrix4 &tm)
  {
    PhysObject *o = phys_create_object(world);
    physModule.worldObjects.push_back(o, 8);
    PhysShapeDesc *list[] = {&desc};
    buildCollisionShape(list, o, 1);
    o->body->dynamics->setMass(inertia, mass);
    TMatrix4 inv;
    matrix44_inverse(tm, inv);
    o->body->setTm(tm, inv);
    objects.push_back(o);
    return o;
  }
  PhysObject *addBox(PhysWorld *world, const Point3 &size, float mass, const TMatrix4 &tm)
  {
    PhysShapeDesc d;
    TMatrix local;
    local.identity();
    d.initBox(local, size.x, size.y, size.z);
    float k = mass / 12.f;
    return add(world, d, mass,
      Point3(k * (size.y * size.y + size.z * size.z), k * (size.x * size.x + size.z * size.z), k * (size.x * size.x + size.y * size.y)), tm);
  }
  // Along x.
  PhysObject *addCapsule(PhysWorld *world, float radius, float len, float mass, const TMatrix4 &tm)
  {
    PhysShapeDesc d;
    TMatrix local;
    local.identity();
    d.initCapsule(radius, len, local);
    float ia = 0.4f * mass * radius * radius, ib = mass * (len * len / 12.f + radius * radius / 4.f);
    return add(world, d, mass, Point3(ia, ib, ib), tm);
  }

  // columns × columns stacks of height boxes, and chain_count chains of links capsules above them.
  void build(PhysWorld *world, int columns, int height, int chain_count, int links)
  {
    addBox(world, Point3(60, 1, 60), 0, at(0, 0, 0));
    float span = (columns - 1) * 1.6f;
    for (int i = 0; i < columns; i++)
      for (int k = 0; k < columns; k++)
        for (int h = 0; h < height; h++)
          addBox(world, Point3(1, 1, 1), 1, at(i * 1.6f - span * 0.5f + 0.05f * h, 1.2f + h * 1.1f, k * 1.6f - span * 0.5f));
    for (int c = 0; c < chain_count; c++)
    {
      float y = 2.f + height * 1.1f + c * 0.8f, z = (c % 5) * 1.6f - span * 0.5f, x0 = -links * 0.5f;
      PhysObject *prev = nullptr;
      for (int l = 0; l < links; l++)
      {
        PhysObject *link = addCapsule(world, 0.2f, 1.f, 0.5f, at(x0 + l * 1.f + 0.5f, y, z));
        if (prev)
        {
          TMatrix f;
          f.identity();
          f.m[3][0] = x0 + l * 1.f, f.m[3][1] = y, f.m[3][2] = z;
          joints.push_back(createPhysBallJoint(prev, link, f, Point3(-0.5f, -0.8f, -0.8f), Point3(0.5f, 0.8f, 0.8f), 0.1f, 0.1f));
        }
        prev = link;
      }
    }
  }
  void releaseJoints()
  {
    for (PhysJointHandle *h : joints)
      del_obj(h);
    joints.clear();
  }
};
