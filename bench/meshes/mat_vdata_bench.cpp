// Loading a 16 MB zlib-packed material vertex-data block into driver buffers against zlib's
// uncompress of the same packed bytes, in one run; prints the time ratio of the two at the end.
// A third benchmark makes and fills the same driver buffers from memory, the part of the load
// that is the driver's (buffer copies and the device upload).
#include "../common/driverBringUp.h"
#include "../common/timeRatio.h"
#include <ioSys/ost_memIo.h>
#include <shaderMeshWriter.h>
#include <3d/ost_drvBuffers.h>
#include <shaders/ost_shaderMatVdata.h>
#include <zlib.h>
#include <math.h>
#include <sys/resource.h>
#include <memory>

namespace
{
MatVdataSpec spec;
std::vector<uint8_t> stream; // header, empty name block, packed block
std::vector<uint8_t> packed; // the packed block alone
size_t unpacked_size;

// Minor page faults so far: on a loaded or virtual machine a fresh page costs more than copying it,
// so the count per pass tells more than the time does.
long minor_faults()
{
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void count_faults(benchmark::State &state, long before)
{
  state.counters["faults"] = benchmark::Counter(double(minor_faults() - before), benchmark::Counter::kAvgIterations);
}

// A wavy 1000 x 600 grid: float3 positions and float2 texture coordinates (20 bytes a vertex,
// 12 MB), then 32-bit indices of two triangles per cell (about 4 MB).
MatVdataSpec terrain()
{
  const int w = 1000, h = 600;
  VdataSpec v;
  v.numVerts = w * h;
  v.stride = 20;
  v.channels = {{0x20000, 0, 0}, {0x10000, 3, 0}};
  BinWriter vb;
  for (int z = 0; z < h; z++)
    for (int x = 0; x < w; x++)
    {
      float p[5] = {x * 0.5f, sinf(x * 0.05f) * cosf(z * 0.07f) * 3.f, z * 0.5f, x / float(w), z / float(h)};
      vb.floats(p, 5);
    }
  v.vertices = std::move(vb.buf);
  std::vector<uint32_t> idx;
  for (int z = 0; z + 1 < h && idx.size() < 1000000; z++)
    for (int x = 0; x + 1 < w && idx.size() < 1000000; x++)
    {
      uint32_t a = uint32_t(z * w + x), b = a + 1, c = a + w, d = c + 1;
      for (uint32_t i : {a, b, c, b, d, c})
        idx.push_back(i);
    }
  v.indices = index_bytes(idx, true);
  MatVdataSpec s;
  s.vdata = {v};
  return s;
}

void setup()
{
  if (!benchdriver::bring_up_driver("OstrelMatVdataBench", "mat vdata bench"))
  {
    fprintf(stderr, "cannot bring the render driver up\n");
    exit(1);
  }
  spec = terrain();
  const MatVdataSpec &s = spec;
  int32_t dataSize;
  packed = write_mat_vdata(s, true, dataSize);
  stream = write_mat_vdata_stream({}, s, true);
  unpacked_size = s.vdata[0].vertices.size() + s.vdata[0].indices.size() + size_t(-dataSize);
  printf("block and buffers: %.1f MB, packed %.1f MB\n", unpacked_size / 1048576.0, packed.size() / 1048576.0);
}

void BM_LoadMatVdata(benchmark::State &state)
{
  long faults = minor_faults();
  for (auto _ : state)
  {
    InPlaceMemLoadCB cb(stream.data(), int(stream.size()));
    int tex = cb.readInt(), mats = cb.readInt(), vdata = cb.readInt(), size = cb.readInt();
    ShaderMatVdata *mv = ShaderMatVdata::create(tex, mats, vdata, size);
    mv->addRef();
    ShaderMatVdata::loadTextureNames(cb, *mv, false);
    mv->loadMatVdata(cb, nullptr);
    state.PauseTiming();
    mv->delRef();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(unpacked_size));
  count_faults(state, faults);
}
BENCHMARK(BM_LoadMatVdata)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(3);

void BM_DriverBuffers(benchmark::State &state)
{
  long faults = minor_faults();
  const VdataSpec &v = spec.vdata[0];
  for (auto _ : state)
  {
    VertexBufferObj *vb = create_vb(0, int(v.vertices.size()), 0);
    void *p;
    vb->lock(0, 0, &p, 0);
    memcpy(p, v.vertices.data(), v.vertices.size());
    vb->unlock();
    IndexBufferObj *ib = create_ib(int(v.indices.size()), VBCF_INDEX32);
    uint32_t *q;
    ib->lock32(0, 0, &q, 0);
    memcpy(q, v.indices.data(), v.indices.size());
    ib->unlock();
    state.PauseTiming();
    vb->destroy();
    ib->destroy();
    state.ResumeTiming();
  }
  count_faults(state, faults);
}
BENCHMARK(BM_DriverBuffers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(3);

// Like the load, each pass writes into memory allocated for it (freed outside the timing, as the
// load's buffers are), so both sides meet the same allocator and the same fresh pages.
void BM_ZlibUncompress(benchmark::State &state)
{
  long faults = minor_faults();
  for (auto _ : state)
  {
    std::unique_ptr<uint8_t[]> out = std::make_unique_for_overwrite<uint8_t[]>(unpacked_size);
    uLongf len = uLongf(unpacked_size);
    if (uncompress(out.get(), &len, packed.data(), uLong(packed.size())) != Z_OK || len != unpacked_size)
      state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.get());
    state.PauseTiming();
    out.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(unpacked_size));
  count_faults(state, faults);
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(3);
} // namespace

int main(int argc, char **argv)
{
  return run_time_ratio_benchmarks(argc, argv, setup,
    {{"loadMatVdata / zlib uncompress (16 MB packed block)", "BM_LoadMatVdata", "BM_ZlibUncompress", 1.3},
      {"driver buffers alone / zlib uncompress (information)", "BM_DriverBuffers", "BM_ZlibUncompress", 99}});
}
