// Nearest-hit rays on a 100k-triangle level mesh (a rolling terrain with blocks standing on it): the
// static-scene tracer against Bullet's btBvhTriangleMeshShape::performRaycast with a nearest-hit
// triangle callback, on the same triangles and rays in the same run. OSTREL_RT_BENCH_RAYS sets the
// ray count (default 1,000,000); OSTREL_RT_BENCH_CELL and OSTREL_RT_BENCH_LEAF the builder's cell size
// (default 12 m) and leaf size (default 8). The repetitions of both run in random order.
#include "../common/benchLevelMesh.h"
#include "../common/interleavedArgs.h"
#include "../common/timeRatio.h"
#include <scene/ost_staticSceneRayTracer.h>
#include <ioSys/ost_memIo.h>
#include <rtDumpWriter.h>
#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <math.h>
#include <random>
#include <stdlib.h>
#include <vector>

namespace
{
// A seeded level mesh is built once in setup, serialised with write_rt_entry and loaded back as a
// static scene ray tracer. The same vertex and index arrays are given to a Bullet BVH mesh. Rays
// of 150 m start above the terrain in random directions. Each benchmark traces all rays per
// iteration and keeps its hit count in a global that teardown prints, so the two counts can be
// compared. main hands both benchmarks, setup, teardown and a 1.5 limit on the tracer/Bullet ratio
// to run_time_ratio_benchmarks.
const float SIZE = 1000;
int ray_count = 1000000;
RtDumpDesc mesh;
StaticRayTracerSlot slot;
std::vector<int> bt_indices;
btTriangleIndexVertexArray *bt_array = nullptr;
btBvhTriangleMeshShape *bt_shape = nullptr;
std::vector<float> ray_from, ray_dir;
const float RAY_LEN = 150;
long hits_ours = 0, hits_bullet = 0;

void build_mesh()
{
  std::mt19937 rng(3);
  build_bench_level_mesh(mesh, SIZE, rng);
  // When the variable is unset, the cell size is 12 on all three axes.
  mesh.cellSize[0] = mesh.cellSize[1] = mesh.cellSize[2] = getenv("OSTREL_RT_BENCH_CELL") ? float(atof(getenv("OSTREL_RT_BENCH_CELL"))) : 12;
  mesh.blockShift = 4;
  mesh.leafSize = getenv("OSTREL_RT_BENCH_LEAF") ? atoi(getenv("OSTREL_RT_BENCH_LEAF")) : 8;
  std::vector<uint8_t> entry = write_rt_entry(mesh, true, false);
  InPlaceMemLoadCB cb(entry.data(), int(entry.size()));
  load_static_scene_ray_tracer(cb, slot);
  // The benchmarks use slot.tracer without a check, so a failed load stops the program here.
  if (!slot.tracer)
    abort();

  // Bullet's array reads int indices with a stride of 3 ints, and vertices with a stride of 3
  // floats.
  bt_indices.assign(mesh.faces.begin(), mesh.faces.end());
  bt_array = new btTriangleIndexVertexArray(mesh.faceCount(), bt_indices.data(), 3 * sizeof(int),
    int(mesh.verts.size() / 3), mesh.verts.data(), 3 * sizeof(float));
  // The true argument is Bullet's useQuantizedAabbCompression flag, and the BVH is built in the
  // constructor.
  bt_shape = new btBvhTriangleMeshShape(bt_array, true);

  // Rays from above the ground in random directions.
  std::uniform_real_distribution<float> px(0, SIZE), py(0, 40);
  std::normal_distribution<float> n;
  for (int i = 0; i < ray_count; i++)
  {
    float x = px(rng), z = px(rng);
    // Each ray starts between 0.5 and 40.5 m above the terrain height at (x, z).
    ray_from.insert(ray_from.end(), {x, bench_level_height(x, z) + 0.5f + py(rng), z});
    // Normally distributed components, once normalised, give evenly spread directions.
    float d[3] = {n(rng), n(rng), n(rng)}, l = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    ray_dir.insert(ray_dir.end(), {d[0] / l, d[1] / l, d[2] / l});
  }
}

// Returning f makes Bullet's triangle callback clip the ray to that fraction, so any later report
// is nearer and tri ends as the nearest triangle's index.
struct NearestTri : btTriangleRaycastCallback
{
  int tri = -1;
  NearestTri(const btVector3 &from, const btVector3 &to) : btTriangleRaycastCallback(from, to, 0) {}
  btScalar reportHit(const btVector3 &, btScalar f, int, int index) override
  {
    tri = index;
    return f;
  }
};

void BM_Tracer(benchmark::State &state)
{
  for (auto _ : state)
  {
    long hits = 0;
    for (int i = 0; i < ray_count; i++)
    {
      // mt passes the ray's maximum length. A result of 0 or more counts as a hit.
      float mt = RAY_LEN;
      const float *o = &ray_from[i * 3], *d = &ray_dir[i * 3];
      hits += slot.tracer->traceRay(Point3(d[0], d[1], d[2]), Point3(o[0], o[1], o[2]), mt) >= 0;
    }
    hits_ours = hits;
    benchmark::DoNotOptimize(hits);
  }
}

void BM_Bullet(benchmark::State &state)
{
  for (auto _ : state)
  {
    long hits = 0;
    for (int i = 0; i < ray_count; i++)
    {
      const float *o = &ray_from[i * 3], *d = &ray_dir[i * 3];
      // Bullet takes two end points, so the ray becomes from + dir·150.
      btVector3 from(o[0], o[1], o[2]), to(o[0] + d[0] * RAY_LEN, o[1] + d[1] * RAY_LEN, o[2] + d[2] * RAY_LEN);
      NearestTri cb(from, to);
      bt_shape->performRaycast(&cb, from, to);
      hits += cb.tri >= 0;
    }
    hits_bullet = hits;
    benchmark::DoNotOptimize(hits);
  }
}

void setup()
{
  if (const char *e = getenv("OSTREL_RT_BENCH_RAYS"))
    ray_count = atoi(e) > 0 ? atoi(e) : ray_count;
  build_mesh();
  printf("%d triangles, %d rays of %.0f m, cells of %.0f m, leaves of %d\n", mesh.faceCount(), ray_count, RAY_LEN,
    mesh.cellSize[0], mesh.leafSize);
}

void teardown()
{
  printf("hits: tracer %ld, bullet %ld\n", hits_ours, hits_bullet);
  // The tracer slot is cleared, and the Bullet shape is deleted before the index array it refers
  // to.
  slot.clear();
  delete bt_shape;
  delete bt_array;
}
} // namespace

// Each iteration is one full pass over all rays, repeated 3 times per benchmark.
BENCHMARK(BM_Tracer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Bullet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

int main(int argc, char **argv)
{
  InterleavedArgs args(argc, argv);
  return run_time_ratio_benchmarks(args.argc, args.argv, setup,
    {{"tracer / bullet, nearest hit", "BM_Tracer", "BM_Bullet", 1.5}}, teardown);
}
