// Binary scenes: the per-frame visibility step over 5000 objects with three levels each against
// a plain Frustum::testSphere loop over their spheres; loading a 32 MB "scn2" stream against
// inflating its compressed bytes. Prints the time ratios at the end.
#include "../common/driverBringUp.h"
#include "../common/textShaderDump.h"
#include "../common/timeRatio.h"
#include <binSceneWriter.h>
#include <ioSys/ost_memIo.h>
#include <scene/ost_binaryDumpScene.h>
#include <scene/ost_currentView.h>
#include <scene/ost_visibility.h>
#include <shaders/ost_shaderMatVdata.h>
#include <string.h>
#include <math.h>
#include <stdlib.h>
#include <zlib.h>
#include <memory>

namespace
{
const char *const DUMP = R"(
global real global_transp_r 1
global int lightmap_type 0
global real lightmap_scale 1
global color4 world_view_pos 0 0 0 0
vs tint_vs model ps20
  vs_2_0
  dcl_position v0
  mov oPos, v0
end
ps tint_ps model ps20
  ps_2_0
  mov oC0, c0
end
class tint
  dyn only
    pass vs=tint_vs ps=tint_ps
  variant localsize 16
    channel float4 pos 0
endclass
)";

const int OBJECTS = 5000;
// The number of large vertex-data records in the loading scene; objects and the material vertex
// data loader both refer to it.
const int RECORDS = 9;
VisibilityChecker *vc;
std::vector<BinaryDumpScene::Lod> lods;
std::vector<BinaryDumpScene::Object> objects;

ShdDesc desc;
std::vector<uint8_t> dumpBytes;
std::vector<uint8_t> sceneBytes;
// The zlib streams of the scene (packed material vertex data, the object stream) and their sizes.
std::vector<std::pair<std::vector<uint8_t>, size_t>> packedParts;
int mvAt = 0, mvDataSize = 0;

float rnd() { return float(rand()) / RAND_MAX; }

void setup_objects()
{
  vc = new VisibilityChecker;
  vc->rangeScale = 1;
  vc->viewPos = Point3(0, 0, 0);
  // A row-vector projection with w = z. Depth is z*1.0001 - 0.10001, which is 0 at z = 0.1 and
  // equals w near z = 1000, so the frustum spans about 0.1 to 1000.
  TMatrix4 vp = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.0001f, 1}, {0, 0, -0.10001f, 0}}};
  vc->frustum.construct(vp);
  visibility_checker = vc;
  set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  // A fixed seed gives the same objects and the same noisy vertices on every run.
  srand(7);
  lods.resize(size_t(OBJECTS) * 3);
  objects.resize(OBJECTS);
  for (int i = 0; i < OBJECTS; i++)
  {
    BinaryDumpScene::Object &o = objects[size_t(i)];
    o = {};
    // z runs from -20 to 120, so some objects lie behind the camera. The xy spread widens with
    // distance, and the cube's half size is 0.25 to 1.25.
    float z = -20 + 140 * rnd(), half = 0.25f + rnd();
    Point3 c((rnd() * 2 - 1) * (fabsf(z) + 5), (rnd() * 2 - 1) * (fabsf(z) + 5), z);
    // The radius is half times the square root of 3, so the sphere just encloses the cube.
    o.sphere = BSphere3(c, half * 1.7320508f);
    o.box.lim[0] = Point3(c.x - half, c.y - half, c.z - half);
    o.box.lim[1] = Point3(c.x + half, c.y + half, c.z + half);
    o.visRange = 500;
    o.lods = &lods[size_t(i) * 3];
    // The lod distances are 0, 400 and 2500, against a visRange of 500.
    o.lods[0] = {nullptr, 0};
    o.lods[1] = {nullptr, 400};
    o.lods[2] = {nullptr, 2500};
    o.lodCount = 3;
    o.flags = BinaryDumpScene::OBJ_DRAWABLE | BinaryDumpScene::OBJ_HAS_OPAQUE;
    o.visState = uint8_t(i % 6);
  }
}

// RECORDS vertex-data records of 262 144 noisy float4 positions on a wavy grid with 32-bit indices, and
// 8000 objects of two levels over them: about 32 MB stored.
Scn2Spec big_scene()
{
  Scn2Spec s;
  s.mv = make_quads_mat_vdata("tint");
  s.packedMv = true;
  // 512 by 512 gives 262 144 vertices per record.
  const int side = 512, verts = side * side;
  for (int r = 0; r < RECORDS; r++)
  {
    VdataSpec v;
    v.numVerts = verts;
    v.stride = 16;
    v.channels = {{0x30000, 0, 0}};
    std::vector<std::array<float, 4>> pos;
    for (int z = 0; z < side; z++)
      for (int x = 0; x < side; x++)
        pos.push_back({float(x) + 0.5f * rnd(), sinf(x * 0.05f + r) * cosf(z * 0.07f) * 3.f + rnd(),
          float(z) + 0.5f * rnd(), 1});
    v.vertices = float_vertices(pos);
    std::vector<uint32_t> idx;
    for (int z = 0; z + 1 < side; z++)
      for (int x = 0; x + 1 < side; x++)
      {
        // Each grid cell adds two triangles, (a,c,b) and (b,c,d), where c and d are the next row.
        uint32_t a = uint32_t(z * side + x), b = a + 1, c = a + side, d = c + 1;
        for (uint32_t k : {a, c, b, b, c, d})
          idx.push_back(k);
      }
    v.indices = index_bytes(idx, true);
    s.mv.vdata.push_back(v);
  }
  for (int i = 0; i < 8000; i++)
  {
    // Object i uses record 2 + i % RECORDS, so records 2 to 10 are used in turn. For example, i =
    // 10 uses record 3.
    int r = 2 + i % RECORDS;
    int tris = 200 + i % 300;
    // The first index is a multiple of 3 and is kept so that start + tris stays within the wrapped
    // triangle range. For example, i = 1 gives tris 201 and start 997*3 = 2991.
    int start = (i * 997) % (side * (side - 8) * 6 / 3 - tris) * 3;
    Scn2ObjectSpec o;
    ShaderMeshSpec fine, coarse;
    fine.elems = {{0, r, 0, 0, verts, start, tris}};
    coarse.elems = {{1, r, 0, 0, verts, start, tris / 2}};
    // The coarse level starts at 900 and draws half the fine level's triangles from the same
    // start.
    o.lods = {{fine, 0}, {coarse, 900}};
    // 100 objects per row, 10 apart. For example, i = 250 sits at (500, 0, 20).
    o.center = {float(i % 100) * 10, 0, float(i / 100) * 10};
    o.radius = 5;
    s.objects.push_back(o);
  }
  return s;
}

// The zlib streams of a written scene: found by inflating from each position the writer noted.
void find_packed(const std::vector<uint8_t> &bytes, int from)
{
  // Inflates into a 1 MB scratch buffer that is overwritten each pass. Only the total output size
  // and the number of input bytes consumed are kept, and together they delimit one stream.
  z_stream z{};
  inflateInit(&z);
  std::vector<uint8_t> out(1 << 20);
  z.next_in = (Bytef *)bytes.data() + from;
  z.avail_in = uInt(bytes.size() - size_t(from));
  size_t total = 0;
  int rc;
  do
  {
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    total += out.size() - z.avail_out;
  } while (rc == Z_OK);
  size_t used = size_t(z.next_in - (bytes.data() + from));
  inflateEnd(&z);
  // Keeps only the compressed bytes with their inflated size, which is exactly what
  // BM_InflatePacked needs to uncompress them.
  packedParts.push_back({std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + long(used)), total});
}

void setup()
{
  setup_objects();
  // Without the driver or the dump the loading benchmarks cannot run, so the process stops.
  if (!benchdriver::bring_up_driver("OstrelBinSceneBench", "binary scene bench") ||
      !load_text_shader_dump(DUMP, desc, dumpBytes))
  {
    fprintf(stderr, "cannot bring the driver or the dump up\n");
    exit(1);
  }
}

// The big scene is written when a loading benchmark first runs.
void make_scene()
{
  // The scene is written once and shared by all three loading benchmarks, so its build time falls
  // outside their timing.
  if (!sceneBytes.empty())
    return;
  Scn2Layout layout;
  sceneBytes = write_scn2(big_scene(), &layout);
  mvAt = layout.offsetTable; // no lightmaps: the packed block follows the empty table
  find_packed(sceneBytes, mvAt);
  // Copied with memcpy to avoid an unaligned int read from the byte buffer.
  memcpy(&mvDataSize, &sceneBytes[20], 4);
  find_packed(sceneBytes, layout.packed);
  size_t packed = 0, unpacked = 0;
  for (auto &p : packedParts)
    packed += p.first.size(), unpacked += p.second;
  printf("scene: %.1f MB stored, %.1f MB packed inflating to %.1f MB\n", sceneBytes.size() / 1048576.0,
    packed / 1048576.0, unpacked / 1048576.0);
}

void BM_UpdateVisibility(benchmark::State &state)
{
  for (auto _ : state)
  {
    int drawn = 0;
    for (BinaryDumpScene::Object &o : objects)
      drawn += o.updateVisibility();
    benchmark::DoNotOptimize(drawn);
  }
}

void BM_FrustumSpheres(benchmark::State &state)
{
  for (auto _ : state)
  {
    int inside = 0;
    for (const BinaryDumpScene::Object &o : objects)
      inside += vc->frustum.testSphere(o.sphere.c, o.sphere.r) != 0;
    benchmark::DoNotOptimize(inside);
  }
}

void BM_LoadScene(benchmark::State &state)
{
  make_scene();
  for (auto _ : state)
  {
    // The scene is created and destroyed inside each iteration, so its teardown is timed along
    // with the load.
    BinaryDumpScene scene;
    InPlaceMemLoadCB cb(sceneBytes.data(), int(sceneBytes.size()));
    scene.load(cb, Tab<TextureId>(), true);
    benchmark::DoNotOptimize(scene.objectCount);
  }
}

// The scene's material vertex data alone (information: the part of the load that is not the scene's).
void BM_LoadMatVdata(benchmark::State &state)
{
  make_scene();
  for (auto _ : state)
  {
    // Created and released on every iteration, so each one reads the same bytes from mvAt fresh.
    ShaderMatVdata *mv = ShaderMatVdata::create(0, 2, 2 + RECORDS, mvDataSize);
    mv->addRef();
    InPlaceMemLoadCB cb(sceneBytes.data() + mvAt, int(sceneBytes.size()) - mvAt);
    mv->loadMatVdata(cb, nullptr);
    mv->delRef();
  }
}

void BM_InflatePacked(benchmark::State &state)
{
  make_scene();
  for (auto _ : state)
    for (auto &p : packedParts)
    {
      // The buffer is sized from the inflated size find_packed recorded, so uncompress has exactly
      // enough room.
      std::unique_ptr<uint8_t[]> out(new uint8_t[p.second]);
      uLongf n = uLongf(p.second);
      uncompress(out.get(), &n, p.first.data(), uLong(p.first.size()));
      benchmark::DoNotOptimize(out.get());
    }
}

BENCHMARK(BM_UpdateVisibility);
BENCHMARK(BM_FrustumSpheres);
// The loading benchmarks run for at least 2 s each, because one iteration handles tens of
// megabytes.
BENCHMARK(BM_LoadScene)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadMatVdata)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_InflatePacked)->Unit(benchmark::kMillisecond)->MinTime(2);
} // namespace

int main(int argc, char **argv)
{
  // Limits are 3.0 for visibility and 1.5 for loading. The 99 on the third pair only reports the
  // ratio.
  return run_time_ratio_benchmarks(argc, argv, setup,
    {{"updateVisibility / testSphere loop (5000 objects)", "BM_UpdateVisibility", "BM_FrustumSpheres", 3.0},
      {"scn2 load / inflate of its packed bytes", "BM_LoadScene", "BM_InflatePacked", 1.5},
      {"its material vertex data alone / inflate (information)", "BM_LoadMatVdata", "BM_InflatePacked", 99}});
}
