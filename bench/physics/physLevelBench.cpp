// Level-scale physics. (1) 50 walker capsules (upright: no rotation) and 5 ragdolls (11 bodies,
// 10 joints, each ragdoll one body group with face caches) on a 100,000-triangle terrain, 10 s at
// 0.05 s steps: our level mesh shape against Bullet (single precision, btBvhTriangleMeshShape over
// the same triangles, the same capsules, boxes and spheres, cone-twist and hinge joints), in
// alternated rounds; only the steps are timed; reported: the median times per simulated second and
// their ratio (limit 2.0). (2) A ragdoll group moving 0.1 m a step: the group's face-cache refresh
// against the tracer's box query on the group box (limit 0.5).
#include "../common/alternated.h"
#include <physics/ost_physMesh.h>
#include <physics/ost_physSysInstance.h>
#include <physics/ost_physSolver.h>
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
} // namespace

// Rounds: PHYS_LEVEL_ROUNDS (default 5); runs of the cache comparison: PHYS_LEVEL_RUNS (default 5).
int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  const char *env = getenv("PHYS_LEVEL_ROUNDS");
  int rounds = std::max(3, env ? atoi(env) : 5);
  env = getenv("PHYS_LEVEL_RUNS");
  int runs = std::max(1, env ? atoi(env) : 5);
  terrain();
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
  return ratio <= 2.0 && ok ? 0 : 1;
}
