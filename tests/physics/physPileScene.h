#pragma once
#include <physics/ost_physObject.h>
#include <physics/ost_physJoints.h>
#include <physics/ost_physSolver.h>
#include <math.h>
#include <vector>

// Scenes shared by the determinism test and the benchmarks, described engine-neutrally (boxes,
// capsules along x, ball joints) so other engines can build the same: "pile" (boxes dropped in
// columns, chains of capsules falling on them), "rest" (a grid of boxes on one static box),
// "tower" (a stack) and "chain" (capsules hanging from a static box). Body 0 is always the
// static floor box.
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
  Point3 lo = Point3(-0.5f, -0.8f, -0.8f), hi = Point3(0.5f, 0.8f, 0.8f); // twist, swing y, swing z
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
  // n capsules of 1 m (radius 0.2, 0.5 kg) laid out along x from the side of a static 1 m box at
  // height 12, each joined to the one before (the first to the box) by a ball joint whose
  // limits never bind, so that the chain swings down freely. Body 1 is the box.
  static PhysSceneSpec chain(int n)
  {
    PhysSceneSpec s;
    s.floor(40);
    const float y = 12.f;
    s.box(Point3(1, 1, 1), 0, Point3(0, y, 0));
    for (int l = 0; l < n; l++)
    {
      s.bodies.push_back(PhysSceneBody{true, Point3(0, 0, 0), 0.2f, 1.f, 0.5f, Point3(1.f + l, y, 0)});
      PhysSceneJoint j{int(s.bodies.size()) - 2, int(s.bodies.size()) - 1, Point3(0.5f + l, y, 0)};
      j.lo = Point3(-1.5f, -3.1f, -3.1f), j.hi = Point3(1.5f, 3.1f, 3.1f);
      s.joints.push_back(j);
    }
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
      joints.push_back(createPhysBallJoint(objects[j.a], objects[j.b], f, j.lo, j.hi, 0.1f, 0.1f));
    }
  }
  // The largest distance between the two bodies' anchor points over the ball joints.
  float worstJointGap() const
  {
    float worst = 0;
    for (const PhysJointHandle *h : joints)
      if (const PhysBallJoint *j = h ? static_cast<const PhysBallJoint *>(h->joint) : nullptr)
      {
        Point3 pa = phys_transform_point(j->anchorA, j->bodyA->tm), pb = phys_transform_point(j->anchorB, j->bodyB->tm);
        Point3 d(pa.x - pb.x, pa.y - pb.y, pa.z - pb.z);
        float gap = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        worst = gap > worst ? gap : worst;
      }
    return worst;
  }
  void releaseJoints()
  {
    for (PhysJointHandle *h : joints)
      del_obj(h);
    joints.clear();
  }
};
