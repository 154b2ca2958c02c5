// The ray test of a dynamic model level (20 000 triangles of a wavy grid placed by a turned and
// moved node) against a plain ray_intersect_triangle loop over the same triangles already
// transformed; 64 rays straight down per iteration. Prints the time ratio at the end.
#include "../common/driverBringUp.h"
#include "../common/textShaderDump.h"
#include "../common/timeRatio.h"
#include <dynSceneWriter.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_dynamicScene.h>
#include <math.h>

using namespace tmops;

namespace
{
// Text dump for one class, lit: v0 passes through, the pixel shader writes c0, and the channels
// float3 pos, color norm and float2 tc match LitVertex's 12 + 4 + 8 = 24 bytes.
const char *const DUMP = R"(
global real global_transp_r 1
global color4 world_view_pos 0 0 0 0
vs lit_vs model ps20
  vs_2_0
  dcl_position v0
  mov oPos, v0
end
ps lit_ps model ps20
  ps_2_0
  mov oC0, c0
end
class lit
  dyn only
    pass vs=lit_vs ps=lit_ps
  variant localsize 16
    channel float3 pos 0
    channel color norm 0
    channel float2 tc 0
endclass
)";

// 101 x 101 = 10 201 vertices and 100 x 100 x 2 = 20 000 triangles.
const int GRID = 100; // cells a side, two triangles each

ShdDesc desc;
std::vector<uint8_t> dumpBytes;
DynamicRenderableSceneLodsResource *model;
DynamicRenderableSceneInstance *inst;
std::vector<Point3> worldTris; // three corners per triangle
std::vector<Point3> rayFrom;

struct LitVertex
{
  float x, y, z;
  uint8_t n[4];
  float u, v;
};

// Fills verts and idx, which setup reuses to build worldTris, and returns a one-level, one-rigid
// model over them. Vertex (x, z) sits at index z * 101 + x with height sin(0.3x)cos(0.2z), which
// stays inside [-1, 1].
DynLodsSpec grid_model(std::vector<LitVertex> &verts, std::vector<uint32_t> &idx)
{
  for (int z = 0; z <= GRID; z++)
    for (int x = 0; x <= GRID; x++)
      verts.push_back({float(x), sinf(x * 0.3f) * cosf(z * 0.2f), float(z), {128, 255, 128, 0}, x / float(GRID),
        z / float(GRID)});
  for (int z = 0; z < GRID; z++)
    for (int x = 0; x < GRID; x++)
    {
      // Cell corners: b is one step along x, c one row on in z, d diagonal; cell (0, 0) gives 0,
      // 1, 101, 102.
      uint32_t a = uint32_t(z * (GRID + 1) + x), b = a + 1, c = a + GRID + 1, d = c + 1;
      for (uint32_t i : {a, c, b, b, c, d}) // facing +y
        idx.push_back(i);
    }
  DynLodsSpec s;
  s.mv = make_quads_mat_vdata("lit");
  VdataSpec v;
  v.numVerts = int32_t(verts.size());
  v.stride = 24;
  v.channels = {{0x20000, 0, 0}, {0x40000, 1, 0}, {0x10000, 3, 0}};
  v.vertices.assign((const uint8_t *)verts.data(), (const uint8_t *)(verts.data() + verts.size()));
  v.indices = index_bytes(idx, false);
  s.mv.vdata = {v};
  s.nodeNames = {"root"};
  ShaderMeshSpec m;
  // One element over all vertices and the 20 000 triangles.
  m.elems = {{0, 0, 0, 0, v.numVerts, 0, int32_t(idx.size() / 3)}};
  DynRigidSpec r;
  r.meshes = {m};
  DynLevelSpec l;
  l.rigids = {r};
  s.levels = {l};
  return s;
}

void setup()
{
  if (!benchdriver::bring_up_driver("OstrelTraceRayBench", "trace ray bench") ||
      !load_text_shader_dump(DUMP, desc, dumpBytes))
  {
    fprintf(stderr, "cannot bring the driver or the dump up\n");
    exit(1);
  }
  std::vector<LitVertex> verts;
  std::vector<uint32_t> idx;
  std::vector<uint8_t> bytes = write_dyn_lods(grid_model(verts, idx));
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  model = DynamicRenderableSceneLodsResource::load(cb, 0);
  model->addRef();
  inst = new DynamicRenderableSceneInstance(model);
  // The y entries are left as identity, so local y stays world y, and the rays cast straight down
  // in world space also run straight down through the model.
  TMatrix &tm = inst->nodes[0].wtm; // a quarter turn about y, moved
  tm.identity();
  tm.m[0][0] = 0, tm.m[0][2] = -1, tm.m[2][0] = 1, tm.m[2][2] = 0;
  tm.m[3][0] = 5, tm.m[3][1] = -2, tm.m[3][2] = 300;
  for (uint32_t i : idx)
  {
    const LitVertex &v = verts[i];
    worldTris.push_back(transform(tm, Point3(v.x, v.y, v.z)));
  }
  // 8 x 8 origins: local x runs from 3.3 to 3.3 + 1.5 x 7 x 11/8 ≈ 17.74 and z from 2.7 to ≈
  // 17.14, at height 10 above the surface's top of 1, then moved by the same matrix.
  for (int k = 0; k < 64; k++)
    rayFrom.push_back(transform(tm, Point3(3.3f + 1.5f * (k % 8) * 11.f / 8, 10, 2.7f + 1.5f * (k / 8) * 11.f / 8)));
  printf("triangles: %zu\n", worldTris.size() / 3);
}

void BM_TraceRay(benchmark::State &state)
{
  DynamicRenderableSceneResource &l = *inst->curLodRes;
  int hits = 0;
  for (auto _ : state)
    for (const Point3 &from : rayFrom)
    {
      // 1000 is far beyond the at most 11 units from an origin down to the surface.
      float t = 1000;
      Point3 n;
      Point2 uv;
      bool trans;
      hits += l.traceRay(*inst, from, Point3(0, -1, 0), t, &n, &trans, &uv);
      benchmark::DoNotOptimize(t);
    }
  // Every origin lies over the grid, so any miss means the two tests are not doing the same work.
  if (hits != int(state.iterations()) * 64)
    state.SkipWithError("every ray must hit");
}
BENCHMARK(BM_TraceRay)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);

void BM_PlainTriangleLoop(benchmark::State &state)
{
  int hits = 0;
  for (auto _ : state)
    for (const Point3 &from : rayFrom)
    {
      // The same t goes to every triangle call, so what one call leaves in it is where the next
      // starts.
      float t = 1000, u, v;
      bool hit = false;
      for (size_t i = 0; i < worldTris.size(); i += 3)
      {
        const Point3 &p0 = worldTris[i], &p1 = worldTris[i + 1], &p2 = worldTris[i + 2];
        hit |= ray_intersect_triangle(sub(p1, p0), sub(p2, p0), p0, from, Point3(0, -1, 0), t, u, v);
      }
      // OR-ing counts a ray once, however many triangles it crosses.
      hits += hit;
      benchmark::DoNotOptimize(t);
    }
  if (hits != int(state.iterations()) * 64)
    state.SkipWithError("every ray must hit");
}
BENCHMARK(BM_PlainTriangleLoop)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);
} // namespace

int main(int argc, char **argv)
{
  return run_time_ratio_benchmarks(argc, argv, setup,
    {{"traceRay / plain triangle loop (20 000 triangles)", "BM_TraceRay", "BM_PlainTriangleLoop", 2.0}});
}
