// DDSx loading of a 2048 x 2048 DXT5 texture with its full chain (create_ddsx_tex from memory),
// against reading the same bytes through the same stream classes into a buffer, and against the
// least any loader must do: copy each level and hand it to glCompressedTexImage2D.
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_dxtDecode.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <ioSys/ost_zlibIo.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <texWriters.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Built once in main and shared by every benchmark. plain and packed carry the same body, and
// buffer holds the 32-byte header plus that body, so a whole plain file fits.
struct Fixture
{
  std::vector<uint8_t> plain, packed;
  uint32_t bodySize = 0, packedSize = 0;
  std::vector<uint8_t> buffer;
  bool driverUp = false;
};

Fixture &fixture()
{
  // A function-local static, filled by make_files in main before any benchmark runs.
  static Fixture f;
  return f;
}

// Heap-held because the driver reads settings through settings_block_getter until shutdown; main
// deletes it after shutdown_driver.
DataBlock *settings = nullptr;
const DataBlock *get_settings() { return settings; }

bool bring_up_driver()
{
  settings = new DataBlock;
  // A 64 × 64 window is enough, since the benchmarks only need the GL context.
  const char *text = "video{ resolution:t=\"64x64\"; }";
  settings->loadFromText(text, (int)strlen(text));
  settings_block_getter = get_settings;
  windowed = true;
  HWND hwnd = nullptr;
  // The window is created only if init_driver succeeds, and it provides the context the uploads
  // use.
  return init_driver() &&
         init_driver_window(nullptr, "OstrelTexBench", SW_SHOW, &hwnd, nullptr, "texbench", nullptr, nullptr);
}

void make_files(Fixture &f)
{
  // Twelve levels take a 2048 side down to 1: 2048, 1024, …, 2, 1.
  DdsxDesc d = ddsx_dxt_desc(OST_FOURCC_DXT5, 2048, 2048, 12);
  std::vector<uint8_t> body = make_ddsx_body(d, 1);
  f.bodySize = (uint32_t)body.size();
  f.plain = write_ddsx(d, body);
  d.packed = true;
  f.packed = write_ddsx(d, body);
  // The compressed length is read from bytes 28–31 of the packed file's header; memcpy avoids an
  // unaligned read and takes the host's byte order.
  memcpy(&f.packedSize, f.packed.data() + 28, 4);
  f.buffer.resize(body.size() + 32);
}

// Waits for GL, as the copy-and-upload side does, so that no work is left for the next iteration.
void finish()
{
  // Looked up on the first call, which comes after the driver's context exists.
  static PFNGLFINISHPROC gl_finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");
  gl_finish();
}

// One texture loaded from the file and destroyed; false with the error when the load fails.
bool load_once(const std::vector<uint8_t> &file)
{
  // Reads straight from the bytes in memory, so no disk time is counted.
  InPlaceMemLoadCB cb(file.data(), (int)file.size());
  BaseTexture *tex = create_ddsx_tex(cb, 0, 0, 0);
  if (!tex)
    return false;
  tex->destroy();
  // Waiting here keeps GL work left over from this load out of the next iteration's time.
  finish();
  return true;
}

void load_ddsx(benchmark::State &state, const std::vector<uint8_t> &file)
{
  Fixture &f = fixture();
  if (!f.driverUp)
  {
    state.SkipWithError("driver not up");
    return;
  }
  for (auto _ : state)
    if (!load_once(file))
    {
      state.SkipWithError(get_last_error_text());
      return;
    }
  // Every benchmark counts the uncompressed body size per iteration, including the packed ones, so
  // their throughputs compare directly.
  state.SetBytesProcessed((int64_t)state.iterations() * f.bodySize);
}

void BM_DdsxLoad_Plain(benchmark::State &state) { load_ddsx(state, fixture().plain); }

const GLenum COMPRESSED_RGBA_S3TC_DXT5 = 0x83F3;

// Each level copied out of the file and given to a new GL texture in the driver's context.
void copy_and_upload_once()
{
  Fixture &f = fixture();
// Each entry point becomes a function-local static, looked up once on the first call.
#define GL_FN(type, name) static type name = (type)SDL_GL_GetProcAddress(#name)
  GL_FN(PFNGLGENTEXTURESPROC, glGenTextures);
  GL_FN(PFNGLBINDTEXTUREPROC, glBindTexture);
  GL_FN(PFNGLDELETETEXTURESPROC, glDeleteTextures);
  GL_FN(PFNGLTEXPARAMETERIPROC, glTexParameteri);
  GL_FN(PFNGLCOMPRESSEDTEXIMAGE2DPROC, glCompressedTexImage2D);
#undef GL_FN
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // A maximum level of 11 matches the 12 levels uploaded (0–11), so the texture is complete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 11);
  // Assumes the plain file's levels follow its 32-byte header back to back, largest first.
  const uint8_t *src = f.plain.data() + 32;
  for (int l = 0; l < 12; l++)
  {
    // DXT5 stores 4 × 4 texels in 16 bytes. At level 0 the side is 2048, giving 512 blocks and 512
    // × 512 × 16 = 4194304 bytes; at level 11 the side is 1, giving (1 + 3) / 4 = 1 block and 16
    // bytes.
    int side = 2048 >> l, blocks = (side + 3) / 4, size = blocks * blocks * 16;
    // The copy through buffer stands for the copy any loader makes before handing a level to GL.
    memcpy(f.buffer.data(), src, (size_t)size);
    glCompressedTexImage2D(GL_TEXTURE_2D, l, COMPRESSED_RGBA_S3TC_DXT5, side, side, 0, size, f.buffer.data());
    src += size;
  }
  glDeleteTextures(1, &tex);
  finish();
}

void BM_CopyAndUpload_Plain(benchmark::State &state)
{
  Fixture &f = fixture();
  if (!f.driverUp)
  {
    state.SkipWithError("driver not up");
    return;
  }
  for (auto _ : state)
    copy_and_upload_once();
  state.SetBytesProcessed((int64_t)state.iterations() * f.bodySize);
}

// The two alternated round by round, so that both meet the same machine load; the medians and
// the best times of each side.
void interleaved_ratio(int rounds)
{
  std::vector<double> load, upload;
  for (int i = 0; i < rounds; i++)
  {
    auto t0 = std::chrono::steady_clock::now();
    // If a load fails, the function returns without printing anything.
    if (!load_once(fixture().plain))
      return;
    auto t1 = std::chrono::steady_clock::now();
    copy_and_upload_once();
    auto t2 = std::chrono::steady_clock::now();
    load.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    upload.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::sort(load.begin(), load.end());
  std::sort(upload.begin(), upload.end());
  // The upper middle element: with 200 rounds, the index is 100.
  double ml = load[load.size() / 2], mu = upload[upload.size() / 2];
  printf("Interleaved, %d rounds: load / upload = %.2f by medians (limit 1.30)%s (%.3f / %.3f ms), %.2f by best "
         "times (%.3f / %.3f ms)\n",
    rounds, ml / mu, ml / mu > 1.3 ? "  OVER" : "", ml, mu, load[0] / upload[0], load[0], upload[0]);
}
void BM_DdsxLoad_Packed(benchmark::State &state) { load_ddsx(state, fixture().packed); }

void BM_StreamRead_Plain(benchmark::State &state)
{
  Fixture &f = fixture();
  for (auto _ : state)
  {
    InPlaceMemLoadCB cb(f.plain.data(), (int)f.plain.size());
    // Reads the whole plain file, header included, which buffer's body + 32 bytes holds.
    cb.read(f.buffer.data(), (int)f.plain.size());
    benchmark::DoNotOptimize(f.buffer.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * f.bodySize);
}

void BM_StreamRead_Packed(benchmark::State &state)
{
  Fixture &f = fixture();
  for (auto _ : state)
  {
    InPlaceMemLoadCB cb(f.packed.data(), (int)f.packed.size());
    // The 32-byte header is read raw. ZlibLoadCB then inflates packedSize compressed bytes into
    // the body size after it, matching the layout of the plain file.
    cb.read(f.buffer.data(), 32);
    ZlibLoadCB z(cb, (int)f.packedSize);
    z.read(f.buffer.data() + 32, (int)f.bodySize);
    z.close();
    benchmark::DoNotOptimize(f.buffer.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * f.bodySize);
}

// Benchmarks run in the order they are registered here.
BENCHMARK(BM_DdsxLoad_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRead_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAndUpload_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdsxLoad_Packed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRead_Packed)->Unit(benchmark::kMillisecond);

// Keeps the best time per iteration of every benchmark for the ratios printed at the end.
class BestTimeReporter : public benchmark::ConsoleReporter
{
public:
  // The best time per iteration, keyed by function name, taken over all repetitions.
  std::map<std::string, double> best;
  void ReportRuns(const std::vector<Run> &runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
    {
      // Aggregate rows (the mean, median and deviation that repetitions add), failed runs and runs
      // with no iterations are left out.
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0)
        continue;
      std::string name = r.run_name.function_name;
      double t = r.GetAdjustedRealTime();
      auto it = best.find(name);
      if (it == best.end() || t < it->second)
        best[name] = t;
    }
  }
};
} // namespace

int main(int argc, char **argv)
{
  // The 0 keeps any values the caller already set. The offscreen and dummy drivers need no display
  // or audio device.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  Fixture &f = fixture();
  // The files are made whether or not the driver comes up, because the stream-read benchmarks do
  // not need it.
  make_files(f);
  f.driverUp = bring_up_driver();
  if (!f.driverUp)
    fprintf(stderr, "driver: %s\n", get_last_error_text());

  // A copy of argv, so --benchmark_repetitions=3 can be appended unless the caller gave a
  // repetition count; the nullptr ends it as argv is ended, and count leaves it out.
  std::vector<char *> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=3";
  bool given = false;
  for (int i = 1; i < argc; i++)
    given = given || strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  if (!given)
    args.push_back(repetitions);
  int count = (int)args.size();
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // operator[] yields 0 for a benchmark that was skipped or filtered out, and the > 0 checks then
  // leave its ratio out.
  double load = reporter.best["BM_DdsxLoad_Plain"], upload = reporter.best["BM_CopyAndUpload_Plain"];
  if (load > 0 && upload > 0)
    printf("Plain 2048x2048 DXT5: load %.3f ms, memcpy + glCompressedTexImage2D %.3f ms, load / upload = %.2f "
           "(limit 1.30)%s\n",
      load, upload, load / upload, load / upload > 1.3 ? "  OVER" : "");
  if (f.driverUp)
    interleaved_ratio(200);
  for (const char *kind : {"Plain", "Packed"})
  {
    double load = reporter.best[std::string("BM_DdsxLoad_") + kind];
    double read = reporter.best[std::string("BM_StreamRead_") + kind];
    if (load > 0 && read > 0)
      printf("%s 2048x2048 DXT5 (%u body bytes): load %.3f ms, stream read %.3f ms, load / read = %.2f\n", kind,
        f.bodySize, load, read, load / read);
  }
  // The settings are deleted only after shutdown_driver, because the driver reaches them through
  // the getter until then.
  benchmark::Shutdown();
  if (f.driverUp)
    shutdown_driver();
  delete settings;
  return 0;
}
