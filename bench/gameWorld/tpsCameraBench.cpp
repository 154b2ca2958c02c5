// 10,000 TpsCamera acts with the clip on (6 bisection steps) over the 100,000-triangle benchmark
// level, against the same acts deciding each clip sphere with Bullet's contactTest of that sphere
// on a btBvhTriangleMeshShape of the same triangles, in alternated rounds of one run. The targets
// stand next to the level's boxes, so that most acts clip. OSTREL_CAM_BENCH_RUNS and
// OSTREL_CAM_BENCH_ROUNDS set the runs (default 5) and rounds per run (default 15).
#include "../common/alternated.h"
#include "../common/benchLevelMesh.h"
#include <gameWorld/ost_cameras.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <btBulletCollisionCommon.h>
#include <math.h>
#include <stdlib.h>
#include <random>
#include <vector>

namespace
{
const float SIZE = 1000;
const int ACTS = 10000;
const float DT = 0.02f;

class BenchTarget : public GameEntity, public ICameraTarget, public ICameraMotion
{
public:
  TMatrix tm;
  BenchTarget()
  {
    tm.identity();
    addRef();
  }
  void *getCameraTargetFacet() override { return static_cast<ICameraTarget *>(this); }
  void *getMotionFacet() override { return static_cast<ICameraMotion *>(this); }
  Point3 getCameraTargetPos() override { return tmops::axis(tm, 3); }
  void getCameraTargetTm(TMatrix &m, bool) override { m = tm; }
  float getInAirTime() override { return 0; }
  Point3 getVel() override { return Point3(0, 0, 0); }
};

struct Pose
{
  Point3 pos;
  float h, v;
};

RtDumpDesc mesh;
std::vector<Pose> poses;
std::vector<int> bt_indices;
btTriangleIndexVertexArray *bt_array = nullptr;
btBvhTriangleMeshShape *bt_shape = nullptr;
btDefaultCollisionConfiguration *bt_config = nullptr;
btCollisionDispatcher *bt_dispatcher = nullptr;
btDbvtBroadphase *bt_broadphase = nullptr;
btCollisionWorld *bt_world = nullptr;
btCollisionObject *bt_level = nullptr, *bt_probe = nullptr;
btSphereShape *bt_sphere = nullptr;

struct Penetration : btCollisionWorld::ContactResultCallback
{
  bool hit = false;
  btScalar addSingleResult(btManifoldPoint &cp, const btCollisionObjectWrapper *, int, int, const btCollisionObjectWrapper *,
    int, int) override
  {
    if (cp.getDistance() < 0)
      hit = true;
    return 0;
  }
};

// Bullet's answer to TpsCamera::isBlocked: a sphere of radius r/2 halfway along -dir from s.
bool bullet_blocked(const Point3 &s, const Point3 &dir, float r)
{
  float half = r * 0.5f;
  bt_sphere->setUnscaledRadius(half);
  bt_probe->getWorldTransform().setOrigin(btVector3(s.x - dir.x * half, s.y - dir.y * half, s.z - dir.z * half));
  Penetration cb;
  bt_world->contactTest(bt_probe, cb);
  return cb.hit;
}

void set_up()
{
  std::mt19937 rng(3);
  build_bench_level_mesh(mesh, SIZE, rng);
  mesh.matNames = {"default"};
  mesh.cellSize[0] = mesh.cellSize[1] = mesh.cellSize[2] = 12;
  mesh.blockShift = 4;
  mesh.leafSize = 8;
  std::vector<uint8_t> entry = write_rt_entry(mesh, true, false);
  InPlaceMemLoadCB cb(entry.data(), int(entry.size()));
  clear_static_ray_tracers();
  if (add_static_ray_tracer(cb) < 0)
    abort();

  bt_indices.assign(mesh.faces.begin(), mesh.faces.end());
  bt_array = new btTriangleIndexVertexArray(mesh.faceCount(), bt_indices.data(), 3 * sizeof(int),
    int(mesh.verts.size() / 3), mesh.verts.data(), 3 * sizeof(float));
  bt_shape = new btBvhTriangleMeshShape(bt_array, true);
  bt_shape->setMargin(0);
  bt_config = new btDefaultCollisionConfiguration;
  bt_dispatcher = new btCollisionDispatcher(bt_config);
  bt_broadphase = new btDbvtBroadphase;
  bt_world = new btCollisionWorld(bt_dispatcher, bt_broadphase, bt_config);
  bt_level = new btCollisionObject;
  bt_level->setCollisionShape(bt_shape);
  bt_world->addCollisionObject(bt_level);
  bt_sphere = new btSphereShape(1);
  bt_probe = new btCollisionObject;
  bt_probe->setCollisionShape(bt_sphere);

  // Targets 1.7 m above the ground next to a box (the first vertex of each of the boxes' 8), any
  // heading, pitches in [-0.4, 0.6].
  const int terrainVerts = 201 * 201;
  int boxes = (int(mesh.verts.size() / 3) - terrainVerts) / 8;
  std::uniform_int_distribution<int> pick(0, boxes - 1);
  std::uniform_real_distribution<float> off(-3, 3), head(-3.14159f, 3.14159f), pitch(-0.4f, 0.6f);
  for (int i = 0; i < ACTS; i++)
  {
    const float *c = &mesh.verts[size_t(terrainVerts + pick(rng) * 8) * 3];
    float x = c[0] + off(rng), z = c[2] + off(rng);
    poses.push_back({Point3(x, bench_level_height(x, z) + 1.7f, z), head(rng), pitch(rng)});
  }
}

void tear_down()
{
  clear_static_ray_tracers();
  bt_world->removeCollisionObject(bt_level);
  delete bt_probe;
  delete bt_sphere;
  delete bt_level;
  delete bt_world;
  delete bt_broadphase;
  delete bt_dispatcher;
  delete bt_config;
  delete bt_shape;
  delete bt_array;
}

// The camera of the runs: clip on, 6 steps, no lag behind the target.
TpsCamera *make_camera(BenchTarget *t)
{
  DataBlock blk;
  blk.setReal("target_inertia", 1000);
  blk.setReal("max_dist", 4);
  blk.setReal("move_back_speed", 1000);
  blk.setBool("clip", true);
  blk.setInt("clip_iter", 6);
  return new TpsCamera(t, &blk);
}

// The camera act's pose arithmetic and clip bisection with Bullet deciding each sphere.
float bullet_act(TpsCamera &c, const Pose &p)
{
  Point3 dir(-sinf(p.h) * cosf(p.v), sinf(p.v), cosf(p.h) * cosf(p.v));
  float D = c.max_dist, d = D;
  if (bullet_blocked(p.pos, dir, D))
  {
    float lo = c.min_dist, hi = D;
    for (int i = 0; i < c.clip_iter; i++)
    {
      float mid = (lo + hi) * 0.5f;
      if (bullet_blocked(p.pos, dir, mid))
        hi = mid;
      else
        lo = mid;
    }
    d = lo;
  }
  return d;
}
} // namespace

int main()
{
  set_up();
  BenchTarget *target = new BenchTarget;
  TpsCamera *cam = make_camera(target);
  std::vector<float> ours(ACTS), theirs(ACTS);
  auto subject = [&] {
    for (int i = 0; i < ACTS; i++)
    {
      const Pose &p = poses[i];
      target->tm.m[3][0] = p.pos.x, target->tm.m[3][1] = p.pos.y, target->tm.m[3][2] = p.pos.z;
      cam->setAngles(p.h, p.v);
      cam->dist = 0; // every act starts from the target, so that the clip alone sets the distance
      cam->act(DT);
      ours[i] = cam->dist;
    }
  };
  auto reference = [&] {
    for (int i = 0; i < ACTS; i++)
      theirs[i] = bullet_act(*cam, poses[i]);
  };
  subject();
  reference();
  int clipped = 0, differ = 0;
  for (int i = 0; i < ACTS; i++)
  {
    clipped += theirs[i] < cam->max_dist;
    differ += fabsf(ours[i] - theirs[i]) > 1e-3f;
  }
  printf("%d triangles, %d acts: %d clipped by Bullet's answers, %d distances differ from ours\n", mesh.faceCount(),
    ACTS, clipped, differ);
  int runs = getenv("OSTREL_CAM_BENCH_RUNS") ? atoi(getenv("OSTREL_CAM_BENCH_RUNS")) : 5;
  int rounds = getenv("OSTREL_CAM_BENCH_ROUNDS") ? atoi(getenv("OSTREL_CAM_BENCH_ROUNDS")) : 15;
  bool ok = report_alternated("10,000 TpsCamera acts / Bullet contactTest", runs > 0 ? runs : 5, rounds > 0 ? rounds : 15,
    1.5, subject, reference);
  delete cam;
  target->delRef();
  tear_down();
  return ok ? 0 : 1;
}
