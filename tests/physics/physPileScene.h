#pragma once
#include <physics/ost_physObject.h>
#include <physics/ost_physJoints.h>
#include <physics/ost_physSolver.h>
#include <vector>

// Scenes shared by the determinism test and the benchmarks, described engine-neutrally (boxes,
// capsules along x, ball joints) so other engines can build the same: "pile" (boxes dropped in
// columns, chains of capsules falling on them), "rest" (a grid of boxes on one static box) and
// "tower" (a stack). Body 0 is always the static floor box.
struct PhysSceneBody
{
  bool capsule;
  Point3 size; // box edges
  float radius, length; // capsule, total length
  float mass; // 0: static
  Point3 pos;
};

struct PhysSceneJoint
{
  int a, b;
  Point3 pos;
};

struct PhysSceneSpec
{
  std::vector<PhysSceneBody> bodies;
  std::vector<PhysSceneJoint> joints;

  void box(const Point3 &size, float mass, const Point3 &p) { bodies.push_back(PhysSceneBody{false, size, 0, 0, mass, p}); }
  void floor(float side) { box(Point3(side, 1, side), 0, Point3(0, 0, 0)); }

  static PhysSceneSpec pile(int columns, int height, int chains, int links)
  {
    PhysSceneSpec s;
    s.floor(60);
    float span = (columns - 1) * 1.6f;
    for (int i = 0; i < columns; i++)
      for (int k = 0; k < columns; k++)
        for (int h = 0; h < height; h++)
          s.box(Point3(1, 1, 1), 1, Point3(i * 1.6f - span * 0.5f + 0.05f * h, 1.2f + h * 1.1f, k * 1.6f - span * 0.5f));
    for (int c = 0; c < chains; c++)
    {
      float y = 2.f + height * 1.1f + c * 0.8f, z = (c % 5) * 1.6f - span * 0.5f, x0 = -links * 0.5f;
      for (int l = 0; l < links; l++)
      {
        s.bodies.push_back(PhysSceneBody{true, Point3(0, 0, 0), 0.2f, 1.f, 0.5f, Point3(x0 + l + 0.5f, y, z)});
        if (l)
          s.joints.push_back(PhysSceneJoint{int(s.bodies.size()) - 2, int(s.bodies.size()) - 1, Point3(x0 + l, y, z)});
      }
    }
    return s;
  }
  // nx × nz boxes resting on the floor, 1.2 apart.
  static PhysSceneSpec rest(int nx, int nz)
  {
    PhysSceneSpec s;
    s.floor(1.2f * (nx > nz ? nx : nz) + 2);
    for (int i = 0; i < nx; i++)
      for (int k = 0; k < nz; k++)
        s.box(Point3(1, 1, 1), 1, Point3((i - nx * 0.5f) * 1.2f, 1.f, (k - nz * 0.5f) * 1.2f));
    return s;
  }
  static PhysSceneSpec tower(int n)
  {
    PhysSceneSpec s;
    s.floor(20);
    for (int h = 0; h < n; h++)
      s.box(Point3(1, 1, 1), 1, Point3(0, 1.f + h, 0));
    return s;
  }
};

// A scene built in the current world. The objects belong to the world; the joint handles are
// released by releaseJoints before the world goes.
struct PhysPileScene
{
  std::vector<PhysObject *> objects;
  std::vector<PhysJointHandle *> joints;

  static TMatrix4 at(const Point3 &p)
  {
    TMatrix4 m;
    m.identity();
    m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
    return m;
  }

  PhysObject *add(PhysWorld *world, PhysShapeDesc &desc, float mass, const Point3 &inertia, const Point3 &p)
  {
    PhysObject *o = phys_create_object(world);
    physModule.worldObjects.push_back(o, 8);
    PhysShapeDesc *list[] = {&desc};
    buildCollisionShape(list, o, 1);
    o->body->dynamics->setMass(inertia, mass);
    TMatrix4 tm = at(p), inv;
    matrix44_inverse(tm, inv);
    o->body->setTm(tm, inv);
    objects.push_back(o);
    return o;
  }

  void build(PhysWorld *world, const PhysSceneSpec &spec)
  {
    TMatrix local;
    local.identity();
    for (const PhysSceneBody &b : spec.bodies)
    {
      PhysShapeDesc d;
      float m = b.mass;
      if (b.capsule)
      {
        d.initCapsule(b.radius, b.length, local); // along x
        float r = b.radius, len = b.length;
        add(world, d, m, Point3(0.4f * m * r * r, m * (len * len / 12.f + r * r / 4.f), m * (len * len / 12.f + r * r / 4.f)), b.pos);
      }
      else
      {
        const Point3 &s = b.size;
        float k = m / 12.f;
        d.initBox(local, s.x, s.y, s.z);
        add(world, d, m, Point3(k * (s.y * s.y + s.z * s.z), k * (s.x * s.x + s.z * s.z), k * (s.x * s.x + s.y * s.y)), b.pos);
      }
    }
    for (const PhysSceneJoint &j : spec.joints)
    {
      TMatrix f;
      f.identity();
      f.m[3][0] = j.pos.x, f.m[3][1] = j.pos.y, f.m[3][2] = j.pos.z;
      joints.push_back(
        createPhysBallJoint(objects[j.a], objects[j.b], f, Point3(-0.5f, -0.8f, -0.8f), Point3(0.5f, 0.8f, 0.8f), 0.1f, 0.1f));
    }
  }
  void releaseJoints()
  {
    for (PhysJointHandle *h : joints)
      del_obj(h);
    joints.clear();
  }
};
