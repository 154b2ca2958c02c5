// Whole-world stepping: the same scenes at a fixed 0.05 s step in our physics, Bullet (single
// precision, btDbvtBroadphase, the default sequential-impulse solver, btDiscreteDynamicsWorld
// stepped once per step) and ODE (dWorldQuickStep, hash space, double precision). The engines
// run in alternated rounds (ours, Bullet, ODE, then the next round in another order), so that
// all meet the same machine load; reported are the medians of the rounds: the thread's processor
// time per simulated second, and beside it how well each engine holds the scene: the top body's sag (largest drop
// below where it started), its horizontal drift at the end, the worst joint gap (largest
// distance between a joint's two anchor points over the run) and the bodies asleep at the end.
// The time ratios against Bullet close the report.
#include "../../tests/physics/physPileScene.h"
#include <memory/ost_mem.h>
#include <benchmark/benchmark.h>
#include "bulletScene.h"
#include "../common/benchLength.h"
#include <btBulletDynamicsCommon.h>
#include <ode/ode.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <time.h>
#include <string>
#include <vector>

namespace
{
const float STEP = 0.05f;

struct Scene
{
  const char *name;
  PhysSceneSpec spec;
  int steps;
  double limit; // time against Bullet, 0: reported only
  bool sleeping = true; // false: no engine puts bodies to sleep
};

std::vector<Scene> &scenes()
{
  static std::vector<Scene> s = {
    {"pile", PhysSceneSpec::pile(5, 8, 10, 10), 200, 2.0},
    {"rest", PhysSceneSpec::rest(40, 50), 200, 2.0},
    {"stack3", PhysSceneSpec::tower(3), 200, 0},
    {"stack10", PhysSceneSpec::tower(10), 200, 0},
    {"chain10", PhysSceneSpec::chain(10), 400, 0},
    // Sleeping spares each engine a different share of the work: the same scenes with it off.
    {"pile-ns", PhysSceneSpec::pile(5, 8, 10, 10), 200, 1.5, false},
    {"rest-ns", PhysSceneSpec::rest(40, 50), 200, 1.5, false},
  };
  return s;
}

// One run of one engine on one scene.
struct Outcome
{
  double ms = 0;
  float sag = 0, drift = 0, gap = 0;
  int asleep = 0;
};

// Follows the last body of the scene (the top of a stack, the end of a chain) step by step.
struct Watch
{
  const PhysSceneSpec &spec;
  Outcome &out;
  void step(const Point3 &top, float gap)
  {
    out.sag = std::max(out.sag, spec.bodies.back().pos.y - top.y);
    out.gap = std::max(out.gap, gap);
  }
  void end(const Point3 &top)
  {
    const Point3 &p = spec.bodies.back().pos;
    out.drift = sqrtf((top.x - p.x) * (top.x - p.x) + (top.z - p.z) * (top.z - p.z));
  }
};

// The thread's processor time: on a loaded machine the time the thread waits for a core is not
// counted against the engine that happened to be running.
struct Clock
{
  using time_point = double;
  static double now()
  {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
  }
};

double ms_since(Clock::time_point t0) { return Clock::now() - t0; }

// The measures are taken between the steps and are not timed.
Outcome run_ours(const Scene &scene)
{
  Outcome out;
  Watch watch{scene.spec, out};
  PhysWorld *world = new_obj<PhysWorld>();
  currentPhysWorld = world;
  set_phys_time_step(STEP);
  if (!scene.sleeping)
    physModule.sleepLinearSpeedSq = physModule.sleepAngularSpeedSq = 0;
  PhysPileScene built;
  built.build(world, scene.spec);
  const PhysBody *top = built.objects.back()->body;
  for (int i = 0; i < scene.steps; i++)
  {
    Clock::time_point t0 = Clock::now();
    updatePhysWorld(STEP);
    out.ms += ms_since(t0);
    watch.step(top->position, built.worstJointGap());
  }
  watch.end(top->position);
  for (PhysObject *o : built.objects)
    if ((o->body->dynamics->state & (PHYS_SLEEPING | PHYS_STATIC)) == PHYS_SLEEPING)
      out.asleep++;
  built.releaseJoints();
  currentPhysWorld = nullptr;
  del_obj(world);
  return out;
}

Point3 to_point(const btVector3 &v) { return Point3(v.x(), v.y(), v.z()); }

Outcome run_bullet(const Scene &scene)
{
  Outcome out;
  Watch watch{scene.spec, out};
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0, -9.81f, 0));
  std::vector<btCollisionShape *> shapes;
  std::vector<btRigidBody *> bodies;
  std::vector<btPoint2PointConstraint *> joints;
  for (const PhysSceneBody &b : scene.spec.bodies)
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
    if (!scene.sleeping)
      body->setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(body);
    shapes.push_back(shape);
    bodies.push_back(body);
  }
  for (const PhysSceneJoint &j : scene.spec.joints)
  {
    btRigidBody *a = bodies[j.a], *b = bodies[j.b];
    btVector3 p(j.pos.x, j.pos.y, j.pos.z);
    btPoint2PointConstraint *c = new btPoint2PointConstraint(*a, *b, a->getCenterOfMassTransform().inverse() * p,
      b->getCenterOfMassTransform().inverse() * p);
    world.addConstraint(c, true);
    joints.push_back(c);
  }
  const btRigidBody *top = bodies.back();
  for (int i = 0; i < scene.steps; i++)
  {
    Clock::time_point t0 = Clock::now();
    world.stepSimulation(STEP, 1, STEP);
    out.ms += ms_since(t0);
    float gap = 0;
    for (const btPoint2PointConstraint *c : joints)
    {
      btVector3 pa = c->getRigidBodyA().getCenterOfMassTransform() * c->getPivotInA();
      btVector3 pb = c->getRigidBodyB().getCenterOfMassTransform() * c->getPivotInB();
      gap = std::max(gap, float((pa - pb).length()));
    }
    watch.step(to_point(top->getCenterOfMassPosition()), gap);
  }
  watch.end(to_point(top->getCenterOfMassPosition()));
  for (btRigidBody *b : bodies)
    if (!b->isStaticObject() && b->getActivationState() == ISLAND_SLEEPING)
      out.asleep++;
  release_bullet_scene(world, joints, bodies, shapes);
  return out;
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

Outcome run_ode(const Scene &scene)
{
  Outcome out;
  Watch watch{scene.spec, out};
  OdeWorld w{dWorldCreate(), dJointGroupCreate(0)};
  dSpaceID space = dHashSpaceCreate(0);
  dWorldSetGravity(w.world, 0, -9.81, 0);
  dWorldSetAutoDisableFlag(w.world, scene.sleeping ? 1 : 0);
  dWorldSetQuickStepNumIterations(w.world, 12);
  std::vector<dBodyID> bodies;
  for (const PhysSceneBody &b : scene.spec.bodies)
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
  std::vector<dJointID> joints;
  for (const PhysSceneJoint &j : scene.spec.joints)
  {
    dJointID jt = dJointCreateBall(w.world, 0);
    dJointAttach(jt, bodies[j.a], bodies[j.b]);
    dJointSetBallAnchor(jt, j.pos.x, j.pos.y, j.pos.z);
    joints.push_back(jt);
  }
  auto top = [&] {
    const dReal *p = dBodyGetPosition(bodies.back());
    return Point3(float(p[0]), float(p[1]), float(p[2]));
  };
  for (int i = 0; i < scene.steps; i++)
  {
    Clock::time_point t0 = Clock::now();
    dSpaceCollide(space, &w, ode_near);
    dWorldQuickStep(w.world, STEP);
    dJointGroupEmpty(w.contacts);
    out.ms += ms_since(t0);
    float gap = 0;
    for (dJointID j : joints)
    {
      dVector3 a, b;
      dJointGetBallAnchor(j, a);
      dJointGetBallAnchor2(j, b);
      gap = std::max(gap, float(sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]))));
    }
    watch.step(top(), gap);
  }
  watch.end(top());
  for (dBodyID b : bodies)
    if (b && !dBodyIsEnabled(b))
      out.asleep++;
  dJointGroupDestroy(w.contacts);
  dSpaceDestroy(space);
  dWorldDestroy(w.world);
  return out;
}

// The median of each measure over the rounds.
Outcome median(std::vector<Outcome> runs)
{
  auto mid = [&](auto get) {
    std::vector<double> v;
    for (const Outcome &o : runs)
      v.push_back(get(o));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Outcome m;
  m.ms = mid([](const Outcome &o) { return o.ms; });
  m.sag = float(mid([](const Outcome &o) { return o.sag; }));
  m.drift = float(mid([](const Outcome &o) { return o.drift; }));
  m.gap = float(mid([](const Outcome &o) { return o.gap; }));
  m.asleep = int(mid([](const Outcome &o) { return o.asleep; }));
  return m;
}
} // namespace

// Rounds per scene: 3, 5 with --long, or PHYS_WORLD_ROUNDS (at least 3). Each scene runs half its
// simulated time by default (the whole with --long), so that the program ends within a minute.
// PHYS_WORLD_SCENES: a comma list of scene names to run (all by default).
int main(int argc, char **argv)
{
  bool long_form = bench_long_form(argc, argv);
  if (!long_form)
    for (Scene &s : scenes())
      s.steps /= 2;
  benchmark::Initialize(&argc, argv);
  if (const char *only = getenv("PHYS_WORLD_SCENES"))
  {
    std::string list = std::string(",") + only + ",";
    std::vector<Scene> &all = scenes();
    auto unlisted = [&](const Scene &s) { return list.find(std::string(",") + s.name + ",") == std::string::npos; };
    all.erase(std::remove_if(all.begin(), all.end(), unlisted), all.end());
  }
  dInitODE2(0);
  const char *env = getenv("PHYS_WORLD_ROUNDS");
  int rounds = std::max(3, env ? atoi(env) : long_form ? 5 : 3);
  Outcome (*const engines[3])(const Scene &) = {run_ours, run_bullet, run_ode};
  const char *names[3] = {"ours", "bullet", "ode"};
  printf("%d alternated rounds per scene, medians; step %.2f s\n\n", rounds, STEP);
  printf("%-8s %-7s %12s %9s %9s %9s %7s\n", "scene", "engine", "ms/sim s", "sag m", "drift m", "gap m", "asleep");
  std::vector<double> ratios;
  for (const Scene &s : scenes())
  {
    std::vector<Outcome> runs[3];
    for (int r = 0; r < rounds; r++)
      for (int k = 0; k < 3; k++)
      {
        int e = (r + k) % 3; // each engine takes each place in the order
        runs[e].push_back(engines[e](s));
      }
    Outcome m[3];
    for (int e = 0; e < 3; e++)
    {
      m[e] = median(runs[e]);
      printf("%-8s %-7s %12.2f %9.4f %9.4f %9.4f %7d\n", s.name, names[e], m[e].ms / (s.steps * STEP), m[e].sag, m[e].drift, m[e].gap,
        m[e].asleep);
    }
    ratios.push_back(m[0].ms / m[1].ms);
  }
  printf("\n%-8s %10s\n", "scene", "ours/bullet");
  for (size_t i = 0; i < scenes().size(); i++)
  {
    const Scene &s = scenes()[i];
    char lim[32] = "no limit";
    if (s.limit > 0)
      snprintf(lim, sizeof(lim), "limit %.2f", s.limit);
    printf("%-8s %9.2fx (%s)%s\n", s.name, ratios[i], lim, s.limit > 0 && ratios[i] > s.limit ? "  OVER" : "");
  }
  dCloseODE();
  benchmark::Shutdown();
  return 0;
}
