// Whole-world stepping: the same scenes, 10 s at a fixed 0.05 s step, in our physics, Bullet
// (single precision, btDbvtBroadphase, the default sequential-impulse solver) and ODE
// (dWorldQuickStep, hash space, double precision). Reported: time per simulated second,
// bodies asleep at the end and the tower's drift; the ratios against Bullet at the end.
#include "../../tests/physics/physPileScene.h"
#include "../common/ratioReporter.h"
#include <memory/ost_mem.h>
#include <btBulletDynamicsCommon.h>
#include <ode/ode.h>
#include <math.h>
#include <stdio.h>
#include <string>

namespace
{
const float STEP = 0.05f;
const int STEPS = 200; // 10 s

struct Scene
{
  const char *name;
  PhysSceneSpec spec;
  double limit; // against Bullet, 0: reported only
};

std::vector<Scene> &scenes()
{
  static std::vector<Scene> s = {
    {"pile", PhysSceneSpec::pile(5, 8, 10, 10), 1.5},
    {"rest", PhysSceneSpec::rest(40, 50), 2.0},
    {"tower", PhysSceneSpec::tower(10), 0},
  };
  return s;
}

// Horizontal distance of the last body from where it started.
float drift(const PhysSceneSpec &spec, float x, float z)
{
  const Point3 &p = spec.bodies.back().pos;
  return sqrtf((x - p.x) * (x - p.x) + (z - p.z) * (z - p.z));
}

void report(benchmark::State &state, int sleepers, float last_drift)
{
  state.counters["asleep"] = sleepers;
  state.counters["drift_m"] = last_drift;
}

void BM_Ours(benchmark::State &state, const Scene *scene)
{
  int sleepers = 0;
  float last_drift = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    PhysWorld *world = new_obj<PhysWorld>();
    currentPhysWorld = world;
    set_phys_time_step(STEP);
    PhysPileScene built;
    built.build(world, scene->spec);
    state.ResumeTiming();
    for (int i = 0; i < STEPS; i++)
      updatePhysWorld(STEP);
    state.PauseTiming();
    sleepers = 0;
    for (PhysObject *o : built.objects)
      if ((o->body->dynamics->state & (PHYS_SLEEPING | PHYS_STATIC)) == PHYS_SLEEPING)
        sleepers++;
    const Point3 &p = built.objects.back()->body->position;
    last_drift = drift(scene->spec, p.x, p.z);
    built.releaseJoints();
    currentPhysWorld = nullptr;
    del_obj(world);
    state.ResumeTiming();
  }
  report(state, sleepers, last_drift);
}

void BM_Bullet(benchmark::State &state, const Scene *scene)
{
  int sleepers = 0;
  float last_drift = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
    world.setGravity(btVector3(0, -9.81f, 0));
    std::vector<btCollisionShape *> shapes;
    std::vector<btRigidBody *> bodies;
    std::vector<btTypedConstraint *> joints;
    for (const PhysSceneBody &b : scene->spec.bodies)
    {
      btCollisionShape *shape = b.capsule ? (btCollisionShape *)new btCapsuleShapeX(b.radius, b.length - 2 * b.radius)
                                          : new btBoxShape(btVector3(b.size.x * 0.5f, b.size.y * 0.5f, b.size.z * 0.5f));
      btVector3 inertia(0, 0, 0);
      if (b.mass > 0)
        shape->calculateLocalInertia(b.mass, inertia);
      btTransform tm;
      tm.setIdentity();
      tm.setOrigin(btVector3(b.pos.x, b.pos.y, b.pos.z));
      btRigidBody::btRigidBodyConstructionInfo info(b.mass, nullptr, shape, inertia);
      info.m_startWorldTransform = tm;
      info.m_friction = 0.7f;
      btRigidBody *body = new btRigidBody(info);
      world.addRigidBody(body);
      shapes.push_back(shape);
      bodies.push_back(body);
    }
    for (const PhysSceneJoint &j : scene->spec.joints)
    {
      btRigidBody *a = bodies[j.a], *b = bodies[j.b];
      btVector3 p(j.pos.x, j.pos.y, j.pos.z);
      btTypedConstraint *c = new btPoint2PointConstraint(*a, *b, a->getCenterOfMassTransform().inverse() * p,
        b->getCenterOfMassTransform().inverse() * p);
      world.addConstraint(c, true);
      joints.push_back(c);
    }
    state.ResumeTiming();
    for (int i = 0; i < STEPS; i++)
      world.stepSimulation(STEP, 1, STEP);
    state.PauseTiming();
    sleepers = 0;
    for (btRigidBody *b : bodies)
      if (!b->isStaticObject() && b->getActivationState() == ISLAND_SLEEPING)
        sleepers++;
    const btVector3 &p = bodies.back()->getCenterOfMassPosition();
    last_drift = drift(scene->spec, p.x(), p.z());
    for (btTypedConstraint *c : joints)
    {
      world.removeConstraint(c);
      delete c;
    }
    for (btRigidBody *b : bodies)
    {
      world.removeRigidBody(b);
      delete b;
    }
    for (btCollisionShape *s : shapes)
      delete s;
    state.ResumeTiming();
  }
  report(state, sleepers, last_drift);
}

struct OdeWorld
{
  dWorldID world;
  dJointGroupID contacts;
};

void ode_near(void *data, dGeomID g1, dGeomID g2)
{
  OdeWorld *w = (OdeWorld *)data;
  dBodyID b1 = dGeomGetBody(g1), b2 = dGeomGetBody(g2);
  if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact))
    return;
  dContact c[8];
  int n = dCollide(g1, g2, 8, &c[0].geom, sizeof(dContact));
  for (int i = 0; i < n; i++)
  {
    c[i].surface.mode = dContactApprox1;
    c[i].surface.mu = 0.7;
    dJointAttach(dJointCreateContact(w->world, w->contacts, &c[i]), b1, b2);
  }
}

void BM_Ode(benchmark::State &state, const Scene *scene)
{
  int sleepers = 0;
  float last_drift = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    OdeWorld w{dWorldCreate(), dJointGroupCreate(0)};
    dSpaceID space = dHashSpaceCreate(0);
    dWorldSetGravity(w.world, 0, -9.81, 0);
    dWorldSetAutoDisableFlag(w.world, 1);
    dWorldSetQuickStepNumIterations(w.world, 12);
    std::vector<dBodyID> bodies;
    for (const PhysSceneBody &b : scene->spec.bodies)
    {
      dGeomID g;
      dMass m;
      if (b.capsule)
      {
        g = dCreateCapsule(space, b.radius, b.length - 2 * b.radius);
        dMassSetCapsuleTotal(&m, b.mass > 0 ? b.mass : 1, 3, b.radius, b.length - 2 * b.radius);
      }
      else
      {
        g = dCreateBox(space, b.size.x, b.size.y, b.size.z);
        dMassSetBoxTotal(&m, b.mass > 0 ? b.mass : 1, b.size.x, b.size.y, b.size.z);
      }
      if (b.mass <= 0)
      {
        dGeomSetPosition(g, b.pos.x, b.pos.y, b.pos.z);
        bodies.push_back(nullptr);
        continue;
      }
      dBodyID body = dBodyCreate(w.world);
      dBodySetMass(body, &m);
      dGeomSetBody(g, body);
      dBodySetPosition(body, b.pos.x, b.pos.y, b.pos.z);
      if (b.capsule)
      {
        dMatrix3 r;
        dRFromAxisAndAngle(r, 0, 1, 0, M_PI / 2); // ODE capsules lie along z
        dBodySetRotation(body, r);
      }
      bodies.push_back(body);
    }
    for (const PhysSceneJoint &j : scene->spec.joints)
    {
      dJointID jt = dJointCreateBall(w.world, 0);
      dJointAttach(jt, bodies[j.a], bodies[j.b]);
      dJointSetBallAnchor(jt, j.pos.x, j.pos.y, j.pos.z);
    }
    state.ResumeTiming();
    for (int i = 0; i < STEPS; i++)
    {
      dSpaceCollide(space, &w, ode_near);
      dWorldQuickStep(w.world, STEP);
      dJointGroupEmpty(w.contacts);
    }
    state.PauseTiming();
    sleepers = 0;
    for (dBodyID b : bodies)
      if (b && !dBodyIsEnabled(b))
        sleepers++;
    const dReal *p = dBodyGetPosition(bodies.back());
    last_drift = drift(scene->spec, float(p[0]), float(p[2]));
    dJointGroupDestroy(w.contacts);
    dSpaceDestroy(space);
    dWorldDestroy(w.world);
    state.ResumeTiming();
  }
  report(state, sleepers, last_drift);
}
} // namespace

int main(int argc, char **argv)
{
  dInitODE2(0);
  for (Scene &s : scenes())
  {
    benchmark::RegisterBenchmark((std::string("ours/") + s.name).c_str(), BM_Ours, &s)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark((std::string("bullet/") + s.name).c_str(), BM_Bullet, &s)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark((std::string("ode/") + s.name).c_str(), BM_Ode, &s)->Unit(benchmark::kMillisecond)->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-8s %16s %16s %16s %8s\n", "scene", "ours ms/sim s", "bullet ms/sim s", "ode ms/sim s", "ratio");
  for (const Scene &s : scenes())
  {
    auto t = [&](const char *engine) {
      auto it = reporter.times.find(std::string(engine) + "/" + s.name + "/iterations:1");
      return it == reporter.times.end() ? -1.0 : it->second / (STEPS * STEP);
    };
    double ours = t("ours"), bullet = t("bullet"), ode = t("ode");
    double ratio = ours / bullet;
    printf("%-8s %16.2f %16.2f %16.2f %7.2fx%s\n", s.name, ours, bullet, ode, ratio,
      s.limit > 0 && ratio > s.limit ? "  (over the limit)" : "");
  }
  benchmark::Shutdown();
  dCloseODE();
  return 0;
}
