// Level-scale physics. (1) 50 walker capsules (upright: no rotation) and 5 ragdolls (11 bodies,
// 10 joints, each ragdoll one body group with face caches) on a 100,000-triangle terrain, 10 s at
// 0.05 s steps: our level mesh shape against Bullet (single precision, btBvhTriangleMeshShape over
// the same triangles, the same capsules, boxes and spheres, cone-twist and hinge joints), in
// alternated rounds; only the steps are timed; reported: the median times per simulated second and
// their ratio (limit 2.0). (2) A ragdoll group moving 0.1 m a step: the group's face-cache refresh
// against the tracer's box query on the group box (limit 0.5). (3) Single queries against the same
// triangles: sphere, capsule and box contacts (the level mesh shape's triangle feeding against
// Bullet's contactPairTest on the btBvhTriangleMeshShape) and rays (the shape's segment test
// against Bullet's closest-hit rayTest), each limit 1.2, with the hits of both sides compared.
#include "../common/alternated.h"
#include <physics/ost_physMesh.h>
#include <physics/ost_physSysInstance.h>
#include <physics/ost_physSolver.h>
#include <physics/ost_physShape.h>
#include <phys/ost_physResource.h>
#include <ioSys/ost_memIo.h>
#include <memory/ost_mem.h>
#include <physResWriter.h>
#include <rtDumpWriter.h>
#include "bulletScene.h"
#include <btBulletDynamicsCommon.h>
#include <math.h>
#include <string.h>
#include <algorithm>
#include <random>
#include <vector>

namespace
{
const float STEP = 0.05f;
const int STEPS = 200;
const int NX = 250, NZ = 200; // quads of 1 m: 100,000 triangles
const float CAP_R = 0.35f, CAP_LEN = 1.8f;

float ground(float x, float z) { return 0.6f * sinf(x * 0.21f) + 0.5f * cosf(z * 0.17f) + 0.2f * sinf((x + z) * 0.5f); }

struct Terrain
{
  RtDumpDesc desc;
  std::vector<uint8_t> image;
  Terrain()
  {
    desc.cellSize[0] = desc.cellSize[1] = desc.cellSize[2] = 4.f;
    float x0 = -NX * 0.5f, z0 = -NZ * 0.5f;
    for (int i = 0; i < NX; i++)
      for (int k = 0; k < NZ; k++)
      {
        float xa = x0 + i, xb = xa + 1, za = z0 + k, zb = za + 1;
        float p00[3] = {xa, ground(xa, za), za}, p10[3] = {xb, ground(xb, za), za}, p01[3] = {xa, ground(xa, zb), zb},
              p11[3] = {xb, ground(xb, zb), zb};
        desc.addTriangle(p00, p01, p11);
        desc.addTriangle(p00, p11, p10);
      }
    image = build_rtdump_image(desc);
  }
  StaticSceneRayTracer *makeTracer() const
  {
    uint8_t *buf = (uint8_t *)object_allocator->alloc(image.size());
    memcpy(buf, image.data(), image.size());
    return new StaticSceneRayTracer(buf, uint32_t(image.size()));
  }
};

const Terrain &terrain()
{
  static Terrain t;
  return t;
}

PhysicsResource *ragdoll_desc(int i)
{
  static std::vector<PhysicsResource *> descs;
  while (int(descs.size()) <= i)
  {
    int k = int(descs.size());
    std::vector<uint8_t> bytes = write_sample_ragdoll(-6.f + 3.f * k, 4.f);
    InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
    PhysicsResource *r = load_physics_resource(cb);
    r->addRef();
    descs.push_back(r);
  }
  return descs[i];
}

Point3 walker_pos(int i) { float x = -10.f + (i % 10) * 2.f, z = -6.f + (i / 10) * 2.f; return Point3(x, ground(x, z) + 1.3f, z); }
const float LIFT = 1.5f; // ragdolls start above the ground

double ms_now() { return clock_us(false) * 1e-3; }

double run_ours(bool check)
{
  PhysWorld *world = new_obj<PhysWorld>();
  currentPhysWorld = world;
  set_phys_time_step(STEP);
  StaticRayTracerSlot slot;
  slot.tracer = terrain().makeTracer();
  buildLevelPhysCollision(&slot);
  std::vector<PhysObject *> walkers;
  for (int i = 0; i < 50; i++)
  {
    PhysObject *o = phys_create_object(world);
    TMatrix frame;
    frame.identity();
    frame.m[0][0] = 0, frame.m[0][1] = 1; // the capsule's axis up
    frame.m[1][0] = 0, frame.m[1][1] = 0, frame.m[1][2] = -1;
    frame.m[2][0] = -1, frame.m[2][2] = 0;
    PhysShapeDesc *d = newCapsuleDesc(CAP_R, CAP_LEN, frame);
    buildCollisionShape(&d, o, 1);
    del_obj(d);
    TMatrix4 m, inv;
    m.identity();
    Point3 p = walker_pos(i);
    m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
    matrix44_inverse(m, inv);
    o->body->setTm(m, inv);
    o->body->dynamics->setMass(Point3(0, 0, 0), 80.f); // no turning: an upright walker
    walkers.push_back(o);
  }
  std::vector<PhysSysInstance *> dolls;
  std::vector<PhysBodyGroup *> groups;
  for (int i = 0; i < 5; i++)
  {
    PhysSysInstance *s = createPhysSysInstance(ragdoll_desc(i));
    s->createBodies();
    TMatrix lift;
    lift.identity();
    lift.m[3][1] = ground(-6.f + 3.f * i, 4.f) + LIFT;
    s->bodySet->setTm(lift);
    PhysBodyGroup *g = createPhysBodyGroup();
    s->setBodyGroup(g);
    dolls.push_back(s);
    groups.push_back(g);
  }
  double t0 = ms_now();
  for (int i = 0; i < STEPS; i++)
    updatePhysWorld(STEP);
  double ms = ms_now() - t0;
  if (check)
  {
    int below = 0;
    for (PhysObject *o : walkers)
      below += o->body->position.y < ground(o->body->position.x, o->body->position.z);
    printf("ours: walkers below the ground %d, first walker y %.3f (ground %.3f)\n", below, walkers[0]->body->position.y,
      ground(walkers[0]->body->position.x, walkers[0]->body->position.z));
  }
  for (PhysSysInstance *s : dolls)
    del_obj(s);
  for (PhysBodyGroup *g : groups)
    destroyPhysBodyGroup(g);
  for (PhysObject *o : walkers)
    phys_destroy_object(o);
  currentPhysWorld = nullptr;
  del_obj(world);
  slot.clear();
  return ms;
}

btVector3 bt(const Point3 &p) { return btVector3(p.x, p.y, p.z); }

btTransform bt_tm(const TMatrix &m)
{
  btMatrix3x3 r(m.m[0][0], m.m[1][0], m.m[2][0], m.m[0][1], m.m[1][1], m.m[2][1], m.m[0][2], m.m[1][2], m.m[2][2]);
  return btTransform(r, btVector3(m.m[3][0], m.m[3][1], m.m[3][2]));
}

struct BulletMesh
{
  btTriangleIndexVertexArray *array;
  btBvhTriangleMeshShape *shape;
  std::vector<int> idx;
  BulletMesh()
  {
    const RtDumpDesc &d = terrain().desc;
    idx.assign(d.faces.begin(), d.faces.end());
    array = new btTriangleIndexVertexArray(d.faceCount(), idx.data(), 3 * sizeof(int), int(d.verts.size() / 3),
      (btScalar *)d.verts.data(), 3 * sizeof(float));
    shape = new btBvhTriangleMeshShape(array, true);
  }
};

double run_bullet(bool check)
{
  static BulletMesh mesh; // the tree is built once, as our tracer's grid comes with the level
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0, -9.81f, 0));
  std::vector<btCollisionShape *> shapes;
  std::vector<btRigidBody *> bodies;
  std::vector<btTypedConstraint *> joints;
  auto add = [&](btCollisionShape *shape, float mass, const btTransform &tm, bool upright) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0 && !upright)
      shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
    info.m_startWorldTransform = tm;
    info.m_friction = 0.7f;
    btRigidBody *b = new btRigidBody(info);
    if (upright)
      b->setAngularFactor(0);
    world.addRigidBody(b);
    bodies.push_back(b);
    return b;
  };
  btTransform id;
  id.setIdentity();
  add(mesh.shape, 0, id, false);
  std::vector<btRigidBody *> walkers;
  btCollisionShape *cap = new btCapsuleShape(CAP_R, CAP_LEN - 2 * CAP_R);
  shapes.push_back(cap);
  for (int i = 0; i < 50; i++)
  {
    btTransform tm;
    tm.setIdentity();
    tm.setOrigin(bt(walker_pos(i)));
    walkers.push_back(add(cap, 80.f, tm, true));
  }
  for (int i = 0; i < 5; i++)
  {
    const PhysicsResource &r = *ragdoll_desc(i);
    btTransform lift;
    lift.setIdentity();
    lift.setOrigin(btVector3(0, ground(-6.f + 3.f * i, 4.f) + LIFT, 0));
    std::vector<btRigidBody *> parts;
    for (const PhysResBody *b : r.bodies)
    {
      btCollisionShape *s;
      btTransform local;
      local.setIdentity();
      if (b->capsules.size())
      {
        const PhysResCapsule &c = b->capsules[0];
        float half = sqrtf(c.b.x * c.b.x + c.b.y * c.b.y + c.b.z * c.b.z);
        s = fabsf(c.b.x) > fabsf(c.b.y) ? (btCollisionShape *)new btCapsuleShapeX(c.radius, 2 * half)
                                        : new btCapsuleShape(c.radius, 2 * half);
      }
      else if (b->boxes.size())
        s = new btBoxShape(bt(b->boxes[0].size) * 0.5f);
      else
        s = new btSphereShape(b->spheres[0].radius);
      shapes.push_back(s);
      parts.push_back(add(s, b->mass, lift * bt_tm(b->tm), false));
    }
    for (const PhysResBallJoint &j : r.ballJoints)
    {
      btTransform f = lift * bt_tm(j.tm);
      btRigidBody *a = parts[j.body1], *b = parts[j.body2];
      auto *c = new btConeTwistConstraint(*a, *b, a->getCenterOfMassTransform().inverse() * f,
        b->getCenterOfMassTransform().inverse() * f);
      c->setLimit(j.vec2.y, j.vec2.z, j.vec2.x);
      world.addConstraint(c, true);
      joints.push_back(c);
    }
    for (const PhysResHingeJoint &j : r.hingeJoints)
    {
      btRigidBody *a = parts[j.body1], *b = parts[j.body2];
      btVector3 p = lift * bt(j.vec1), ax = bt(j.vec2);
      auto *c = new btHingeConstraint(*a, *b, a->getCenterOfMassTransform().inverse() * p,
        b->getCenterOfMassTransform().inverse() * p, a->getCenterOfMassTransform().getBasis().transpose() * ax,
        b->getCenterOfMassTransform().getBasis().transpose() * ax);
      c->setLimit(-j.val1, j.val1);
      world.addConstraint(c, true);
      joints.push_back(c);
    }
  }
  double t0 = ms_now();
  for (int i = 0; i < STEPS; i++)
    world.stepSimulation(STEP, 1, STEP);
  double ms = ms_now() - t0;
  if (check)
  {
    btVector3 p = walkers[0]->getCenterOfMassPosition();
    printf("bullet: first walker y %.3f (ground %.3f)\n", p.y(), ground(p.x(), p.z()));
  }
  release_bullet_scene(world, joints, bodies, shapes);
  return ms;
}

// The group of one ragdoll walking across the terrain 0.1 m a step.
struct GroupWalk
{
  PhysWorld *world;
  StaticRayTracerSlot slot;
  PhysSysInstance *doll;
  PhysBodyGroup *group;
  PhysMeshShape *mesh;
  Tab<int> faces;
  float x = -100;
  int found = 0;

  GroupWalk()
  {
    world = new_obj<PhysWorld>();
    currentPhysWorld = world;
    slot.tracer = terrain().makeTracer();
    buildLevelPhysCollision(&slot);
    mesh = static_cast<PhysMeshShape *>(physModule.worldObjects.back()->body->shape);
    doll = createPhysSysInstance(ragdoll_desc(0));
    doll->createBodies();
    TMatrix tm;
    tm.identity();
    tm.m[3][0] = x, tm.m[3][1] = ground(x, 4.f) - 0.2f;
    doll->bodySet->setTm(tm);
    group = createPhysBodyGroup();
    doll->setBodyGroup(group);
  }
  ~GroupWalk()
  {
    del_obj(doll);
    destroyPhysBodyGroup(group);
    currentPhysWorld = nullptr;
    del_obj(world);
    slot.clear();
  }
  // The members' shape boxes moved along x by 0.1 m and to the ground there (the group reads
  // nothing else); placing the bodies themselves would cost more than both sides of the comparison.
  void move()
  {
    float nx = x + 0.1f > 100 ? -100 : x + 0.1f;
    Point3 d(nx - x, ground(nx, 4.f) - ground(x, 4.f), 0);
    x = nx;
    for (PhysBody *b : group->bodies)
    {
      b->shape->boundsMin = Point3(b->shape->boundsMin.x + d.x, b->shape->boundsMin.y + d.y, b->shape->boundsMin.z);
      b->shape->boundsMax = Point3(b->shape->boundsMax.x + d.x, b->shape->boundsMax.y + d.y, b->shape->boundsMax.z);
    }
  }
  void refresh(int n)
  {
    for (int i = 0; i < n; i++)
    {
      move();
      group->updateFaceCaches();
      found += group->caches.size() ? group->caches[0]->faceCount() : 0;
    }
  }
  void query(int n)
  {
    for (int i = 0; i < n; i++)
    {
      move();
      Point3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
      for (PhysBody *b : group->bodies)
        for (int k = 0; k < 3; k++)
        {
          lo[k] = std::min(lo[k], b->shape->boundsMin[k]);
          hi[k] = std::max(hi[k], b->shape->boundsMax[k]);
        }
      faces.clear();
      found += slot.tracer->getFacesInBox(lo, hi, faces);
    }
  }
};

// Poses over the terrain's middle, some touching, some just clear; rotations from a seeded
// generator, the same for both engines.
struct QueryPose
{
  btMatrix3x3 basis;
  btVector3 origin;
};

std::vector<QueryPose> query_poses(int n, float lift_min, float lift_max)
{
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  std::vector<QueryPose> poses(n);
  for (QueryPose &p : poses)
  {
    float x = -NX * 0.4f + u(rng) * NX * 0.8f, z = -NZ * 0.4f + u(rng) * NZ * 0.8f;
    btQuaternion q(btVector3(u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f).normalized(), u(rng) * 6.2831853f);
    p.basis.setRotation(q);
    p.origin = btVector3(x, ground(x, z) + lift_min + u(rng) * (lift_max - lift_min), z);
  }
  return poses;
}

// Rows of our matrices are the axes: the columns of Bullet's basis.
TMatrix4 our_tm(const QueryPose &p)
{
  TMatrix4 m;
  m.identity();
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      m.m[r][c] = p.basis[c][r];
  m.m[3][0] = p.origin.x(), m.m[3][1] = p.origin.y(), m.m[3][2] = p.origin.z();
  return m;
}

// What one pass of queries found: poses with a hit, contacts, the deepest depth (or nearest hit
// distance) per pose.
struct QueryHits
{
  int posesHit = 0, contacts = 0;
  std::vector<float> deepest;
};

// Compares the per-pose figures of both sides: poses where one side alone finds a hit deeper than
// graze (touches shallower than that fall either way on rounding), and how far apart the deepest
// depths (nearest distances) are where both do. Spheres and rays measure the same thing on both
// sides; for capsules and boxes our triangle contacts take the depth along the face normal up to
// the radius and Bullet's GJK/EPA the least separating move, so deep poses differ by design there.
void print_hits(const char *what, const QueryHits &a, const QueryHits &b, float tol, float graze, bool same_depth)
{
  int one_sided = 0, apart = 0;
  float worst = 0;
  std::vector<float> diffs;
  for (size_t i = 0; i < a.deepest.size(); i++)
  {
    bool ha = a.deepest[i] > -FLT_MAX, hb = b.deepest[i] > -FLT_MAX;
    if (ha != hb)
      one_sided += (ha ? a.deepest[i] : b.deepest[i]) > graze;
    else if (ha)
    {
      float d = fabsf(a.deepest[i] - b.deepest[i]);
      diffs.push_back(d);
      worst = std::max(worst, d);
      apart += d > tol;
    }
  }
  std::sort(diffs.begin(), diffs.end());
  bool same = one_sided == 0 && (!same_depth || apart == 0);
  printf("%s hits: ours %d poses (%d contacts), bullet %d poses (%d contacts); one-sided beyond %.3f m: %d; "
         "depth/distance apart by more than %.3f m in %d (median %.4f, largest %.4f m)%s\n",
    what, a.posesHit, a.contacts, b.posesHit, b.contacts, graze, one_sided, tol, apart,
    diffs.empty() ? 0.f : diffs[diffs.size() / 2], worst, same ? "" : "  DIFFERENT");
}

struct BulletDeepest : btCollisionWorld::ContactResultCallback
{
  int count = 0;
  float deepest = -FLT_MAX;
  btScalar addSingleResult(btManifoldPoint &cp, const btCollisionObjectWrapper *, int, int, const btCollisionObjectWrapper *,
    int, int) override
  {
    if (cp.getDistance() >= 0) // within the contact threshold but apart: not a hit
      return 0;
    count++;
    deepest = std::max(deepest, -cp.getDistance());
    return 0;
  }
};

// Contact queries of one shape kind against the level mesh on both engines.
struct ContactQueries
{
  std::vector<QueryPose> poses;
  PhysWorld *world;
  StaticRayTracerSlot slot;
  PhysObject *probe;
  PhysBody *meshBody;
  btCollisionShape *btShape;
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btCollisionWorld btWorld{&dispatcher, &broadphase, &config};
  btCollisionObject btMesh, btProbe;
  QueryHits ours, bullet;

  ContactQueries(PhysShape *(*make)(PhysBody *), btCollisionShape *bt_shape, float lift_min, float lift_max) :
    poses(query_poses(2000, lift_min, lift_max)), btShape(bt_shape)
  {
    world = new_obj<PhysWorld>();
    currentPhysWorld = world;
    slot.tracer = terrain().makeTracer();
    buildLevelPhysCollision(&slot);
    meshBody = physModule.worldObjects.back()->body;
    probe = phys_create_object(world);
    probe->body->setShape(make(probe->body));
    static BulletMesh mesh;
    btMesh.setCollisionShape(mesh.shape);
    btWorld.addCollisionObject(&btMesh);
    btProbe.setCollisionShape(btShape);
  }
  ~ContactQueries()
  {
    btWorld.removeCollisionObject(&btMesh);
    delete btShape;
    currentPhysWorld = world;
    phys_destroy_object(probe);
    currentPhysWorld = nullptr;
    del_obj(world);
    slot.clear();
  }
  void runOurs()
  {
    currentPhysWorld = world;
    PhysShape *s = probe->body->shape, *m = meshBody->shape;
    ours = QueryHits();
    for (const QueryPose &p : poses)
    {
      s->setTm(our_tm(p));
      s->contactCount = 0;
      s->touchedCount = 0;
      s->collideShape(meshBody, m);
      float deepest = -FLT_MAX;
      for (int i = 0; i < s->contactCount; i++)
        deepest = std::max(deepest, s->contacts[i].depth);
      ours.posesHit += s->contactCount > 0;
      ours.contacts += s->contactCount;
      ours.deepest.push_back(deepest);
    }
  }
  void runBullet()
  {
    bullet = QueryHits();
    for (const QueryPose &p : poses)
    {
      btProbe.setWorldTransform(btTransform(p.basis, p.origin));
      BulletDeepest cb;
      btWorld.contactPairTest(&btProbe, &btMesh, cb);
      bullet.posesHit += cb.count > 0;
      bullet.contacts += cb.count;
      bullet.deepest.push_back(cb.deepest);
    }
  }
};

struct RayQueries
{
  std::vector<btVector3> from, to;
  PhysWorld *world;
  StaticRayTracerSlot slot;
  PhysShape *meshShape;
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btCollisionWorld btWorld{&dispatcher, &broadphase, &config};
  btCollisionObject btMesh;
  QueryHits ours, bullet;

  RayQueries()
  {
    std::vector<QueryPose> poses = query_poses(10000, 0.5f, 6.f);
    std::mt19937 rng(777);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (const QueryPose &p : poses)
    {
      from.push_back(p.origin);
      // down and sideways, 2 to 14 m: most reach the ground, some end above it
      btVector3 d(u(rng) * 4.f, -8.f + u(rng) * 6.f, u(rng) * 4.f);
      to.push_back(p.origin + d);
    }
    world = new_obj<PhysWorld>();
    currentPhysWorld = world;
    slot.tracer = terrain().makeTracer();
    buildLevelPhysCollision(&slot);
    meshShape = physModule.worldObjects.back()->body->shape;
    static BulletMesh mesh;
    btMesh.setCollisionShape(mesh.shape);
    btWorld.addCollisionObject(&btMesh);
  }
  ~RayQueries()
  {
    btWorld.removeCollisionObject(&btMesh);
    currentPhysWorld = nullptr;
    del_obj(world);
    slot.clear();
  }
  void runOurs()
  {
    ours = QueryHits();
    Point3 pt, n;
    for (size_t i = 0; i < from.size(); i++)
    {
      Point3 a(from[i].x(), from[i].y(), from[i].z()), b(to[i].x(), to[i].y(), to[i].z());
      bool hit = meshShape->intersectSegment(a, b, pt, n);
      ours.posesHit += hit;
      ours.contacts += hit;
      ours.deepest.push_back(hit ? sqrtf((pt.x - a.x) * (pt.x - a.x) + (pt.y - a.y) * (pt.y - a.y) + (pt.z - a.z) * (pt.z - a.z)) : -FLT_MAX);
    }
  }
  void runBullet()
  {
    bullet = QueryHits();
    for (size_t i = 0; i < from.size(); i++)
    {
      btCollisionWorld::ClosestRayResultCallback cb(from[i], to[i]);
      btWorld.rayTest(from[i], to[i], cb);
      bool hit = cb.hasHit();
      bullet.posesHit += hit;
      bullet.contacts += hit;
      bullet.deepest.push_back(hit ? (cb.m_hitPointWorld - from[i]).length() : -FLT_MAX);
    }
  }
};

template <class Q> bool report_queries(const char *what, int runs, Q &q, float graze, bool same_depth)
{
  char title[96];
  snprintf(title, sizeof(title), "%s / bullet (100000 triangles)", what);
  bool ok = report_alternated(title, runs, 9, 1.2, [&] { q.runOurs(); }, [&] { q.runBullet(); });
  print_hits(what, q.ours, q.bullet, 0.001f, graze, same_depth);
  return ok;
}

PhysShape *make_sphere(PhysBody *b) { return new_obj<PhysSphereShape>(b, 0.5f); }
PhysShape *make_capsule(PhysBody *b) { return new_obj<PhysCapsuleShape>(b, CAP_R, CAP_LEN - 2 * CAP_R); }
PhysShape *make_box(PhysBody *b) { return new_obj<PhysBoxShape>(b, Point3(1.f, 0.6f, 0.8f)); }
} // namespace

// Rounds: PHYS_LEVEL_ROUNDS (default 5); runs of the cache comparison and the queries: PHYS_LEVEL_RUNS
// (default 5). PHYS_LEVEL_RAYS_ONLY=1 (ours) or 0 (Bullet): only five passes of one side's rays, for a
// profiler.
int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  const char *env = getenv("PHYS_LEVEL_ROUNDS");
  int rounds = std::max(3, env ? atoi(env) : 5);
  env = getenv("PHYS_LEVEL_RUNS");
  int runs = std::max(1, env ? atoi(env) : 5);
  terrain();
  if (const char *only = getenv("PHYS_LEVEL_RAYS_ONLY"))
  {
    RayQueries rays;
    for (int i = 0; i < 5; i++)
      atoi(only) ? rays.runOurs() : rays.runBullet();
    return 0;
  }
  run_ours(true);
  run_bullet(true);
  std::vector<double> ours, bullet;
  for (int r = 0; r < rounds; r++)
    if (r & 1)
    {
      bullet.push_back(run_bullet(false));
      ours.push_back(run_ours(false));
    }
    else
    {
      ours.push_back(run_ours(false));
      bullet.push_back(run_bullet(false));
    }
  std::sort(ours.begin(), ours.end());
  std::sort(bullet.begin(), bullet.end());
  double mo = ours[ours.size() / 2], mb = bullet[bullet.size() / 2];
  double ratio = mo / mb;
  printf("level scene (50 walkers, 5 ragdolls, 100000 triangles, 10 s at 0.05 s): ours %.1f ms/sim s, bullet %.1f "
         "ms/sim s, ratio %.3f (limit 2.00)%s, %d rounds\n",
    mo / (STEPS * STEP), mb / (STEPS * STEP), ratio, ratio <= 2.0 ? "" : "  OVER", rounds);

  GroupWalk walk;
  bool ok = report_alternated("ragdoll group face-cache refresh vs tracer box query (0.1 m/step)", runs, 15, 0.5,
    [&] { walk.refresh(200); }, [&] { walk.query(200); });
  printf("(faces seen: %d)\n", walk.found);

  // The lifts put the shapes' centres from inside reach of the ground to just clear of it.
  ContactQueries spheres(make_sphere, new btSphereShape(0.5f), 0.2f, 0.6f);
  ok &= report_queries("sphere contacts", runs, spheres, 0.f, true);
  ContactQueries capsules(make_capsule, new btCapsuleShapeZ(CAP_R, CAP_LEN - 2 * CAP_R), 0.2f, 1.0f);
  ok &= report_queries("capsule contacts", runs, capsules, 0.02f, false);
  ContactQueries boxes(make_box, new btBoxShape(btVector3(0.5f, 0.3f, 0.4f)), 0.1f, 0.7f);
  ok &= report_queries("box contacts", runs, boxes, 0.02f, false);
  RayQueries rays;
  ok &= report_queries("rays", runs, rays, -1.f, true);
  return ratio <= 2.0 && ok ? 0 : 1;
}
