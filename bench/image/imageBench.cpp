#include "../common/timeRatio.h"
#include <3d/ost_imageFiles.h>
#include <3d/ost_screenshotFiles.h>
#include <memory/ost_mem.h>
#include <imageWriters.h>
#include <texWriters.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <jpeglib.h>
#include <stb_image.h>
#include <string>
#include <vector>

namespace
{
const int SIZE = 2048;

enum Pattern
{
  NOISY,   // soft gradients with noise: the JPEG, and the uncompressed TGA
  STRIPES, // flat 16-pixel stripes: the run-length best case
  MIXED,   // flat 16-pixel stripes beside noisy ones: runs and literal packets in turn
};

std::vector<uint8_t> picture(Pattern kind)
{
  std::vector<uint8_t> p((size_t)SIZE * SIZE * 4);
  uint32_t r = 777;
  for (int y = 0; y < SIZE; y++)
    for (int x = 0; x < SIZE; x++)
    {
      uint8_t *q = &p[((size_t)y * SIZE + x) * 4];
      r = r * 1664525u + 1013904223u;
      bool flat = kind == STRIPES || (kind == MIXED && (x / 16) % 2 == 0);
      if (flat)
        q[0] = uint8_t((x / 16) * 37 + y), q[1] = uint8_t(x / 16), q[2] = uint8_t(y / 8), q[3] = 255;
      else
        q[0] = uint8_t(x / 8 + (r >> 29)), q[1] = uint8_t(y / 8), q[2] = uint8_t((x + y) / 16), q[3] = 255;
    }
  return p;
}

// The TGA files: run-length best case, uncompressed, run-length mixed.
const char *const TGA_KINDS[] = {"rle", "plain", "mixed"};
const int TGA_KIND_COUNT = 3;

struct Files
{
  std::string jpg = "/tmp/ostrel_image_bench.jpg";
  std::string tga[TGA_KIND_COUNT];
  Files()
  {
    std::vector<uint8_t> p = picture(NOISY);
    save_jpeg32(p.data(), SIZE, SIZE, SIZE * 4, jpg.c_str());
    for (int k = 0; k < TGA_KIND_COUNT; k++)
    {
      tga[k] = std::string("/tmp/ostrel_image_bench_") + TGA_KINDS[k] + ".tga";
      TgaDesc d;
      d.type = k == 1 ? 2 : 10, d.bits = 32, d.width = SIZE, d.height = SIZE, d.descriptor = 0x28;
      save_bytes(tga[k], write_tga(d, picture(k == 0 ? STRIPES : k == 1 ? NOISY : MIXED)));
    }
    register_image_loader(&jpeg_image_loader);
    register_image_loader(&noext_image_loader);
    register_image_loader(&tga_image_loader);
  }
  ~Files()
  {
    remove(jpg.c_str());
    for (const std::string &t : tga)
      remove(t.c_str());
  }
};
Files &files()
{
  static Files f;
  return f;
}

void BM_LoadImageFileJpeg(benchmark::State &state)
{
  const char *name = files().jpg.c_str();
  for (auto _ : state)
  {
    TexImage32 *img = load_image_file(name, default_allocator);
    benchmark::DoNotOptimize(img);
    default_allocator->free(img);
  }
}
BENCHMARK(BM_LoadImageFileJpeg)->Unit(benchmark::kMillisecond);

struct Jmp
{
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// One decode of the file by libjpeg's own example loop, a row at a time into out (3 bytes a pixel,
// or blue, green, red, alpha with bgra); out == null takes a fresh image block from the engine heap.
void bare_decode(const char *name, uint8_t *out, bool bgra)
{
  FILE *f = fopen(name, "rb");
  jpeg_decompress_struct info;
  Jmp err;
  info.err = jpeg_std_error(&err.pub);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  if (bgra)
    info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  const size_t pitch = (size_t)SIZE * (bgra ? 4 : 3);
  uint8_t *img = out ? out : (uint8_t *)default_allocator->alloc(pitch * SIZE);
  while (info.output_scanline < info.output_height)
  {
    JSAMPROW row = &img[(size_t)info.output_scanline * pitch];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  fclose(f);
  benchmark::DoNotOptimize(img);
  if (!out)
    default_allocator->free(img);
}

void BM_BareLibjpeg(benchmark::State &state)
{
  std::vector<uint8_t> rgb((size_t)SIZE * SIZE * 3);
  for (auto _ : state)
    bare_decode(files().jpg.c_str(), rgb.data(), false);
}
BENCHMARK(BM_BareLibjpeg)->Unit(benchmark::kMillisecond);

// Bare libjpeg as above, but decoding blue, green, red, alpha into a fresh image block from the
// engine heap each time, as a loader must: a 16 MiB block is a mapping of its own, filled in at
// commit and given back when freed. Shown beside the limit: what the fresh image costs.
void BM_BareLibjpegFreshImage(benchmark::State &state)
{
  for (auto _ : state)
    bare_decode(files().jpg.c_str(), nullptr, true);
}
BENCHMARK(BM_BareLibjpegFreshImage)->Unit(benchmark::kMillisecond);

void load_tga_ours(int kind)
{
  TexImage32 *img = load_image_file(files().tga[kind].c_str(), default_allocator);
  benchmark::DoNotOptimize(img);
  default_allocator->free(img);
}

void load_tga_stb(int kind)
{
  int w, h, n;
  unsigned char *img = stbi_load(files().tga[kind].c_str(), &w, &h, &n, 4);
  benchmark::DoNotOptimize(img);
  stbi_image_free(img);
}

// The TGA files' bytes, for the decoders alone.
std::vector<uint8_t> &tga_bytes(int kind)
{
  static std::vector<uint8_t> bytes[TGA_KIND_COUNT];
  if (bytes[kind].empty())
    if (FILE *f = fopen(files().tga[kind].c_str(), "rb"))
    {
      uint8_t buf[65536];
      for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
        bytes[kind].insert(bytes[kind].end(), buf, buf + n);
      fclose(f);
    }
  return bytes[kind];
}

void decode_tga_ours(int kind)
{
  std::vector<uint8_t> &b = tga_bytes(kind);
  TexImage32 *img = load_tga32(b.data(), (int)b.size(), default_allocator);
  benchmark::DoNotOptimize(img);
  default_allocator->free(img);
}

void decode_tga_stb(int kind)
{
  std::vector<uint8_t> &b = tga_bytes(kind);
  int w, h, n;
  unsigned char *img = stbi_load_from_memory(b.data(), (int)b.size(), &w, &h, &n, 4);
  benchmark::DoNotOptimize(img);
  stbi_image_free(img);
}

// One benchmark per TGA file (the argument) for a way of loading it.
void run_tga(benchmark::State &state, void (*load)(int))
{
  for (auto _ : state)
    load((int)state.range(0));
  state.SetLabel(TGA_KINDS[state.range(0)]);
}
void BM_LoadImageFileTga(benchmark::State &state) { run_tga(state, load_tga_ours); }
void BM_StbImageTga(benchmark::State &state) { run_tga(state, load_tga_stb); }
void BM_DecodeTga(benchmark::State &state) { run_tga(state, decode_tga_ours); }
void BM_StbDecodeTga(benchmark::State &state) { run_tga(state, decode_tga_stb); }
BENCHMARK(BM_LoadImageFileTga)->DenseRange(0, TGA_KIND_COUNT - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbImageTga)->DenseRange(0, TGA_KIND_COUNT - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTga)->DenseRange(0, TGA_KIND_COUNT - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbDecodeTga)->DenseRange(0, TGA_KIND_COUNT - 1)->Unit(benchmark::kMillisecond);

double msec_of(void (*load)(int), int kind)
{
  auto t0 = std::chrono::steady_clock::now();
  load(kind);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Ours and stb_image alternated load by load on each TGA file, so that both meet the same
// machine load: from the file, and decoding bytes already in memory; the ratios of the medians.
void interleaved_tga_ratios(int rounds)
{
  printf("\nTGA, ours / stb_image, %d alternated rounds, ratio of medians (limit 1.20 from the file):\n", rounds);
  for (int k = 0; k < TGA_KIND_COUNT; k++)
  {
    std::vector<double> ours, stb, oursMem, stbMem;
    for (int i = 0; i < rounds; i++)
    {
      ours.push_back(msec_of(load_tga_ours, k));
      stb.push_back(msec_of(load_tga_stb, k));
      oursMem.push_back(msec_of(decode_tga_ours, k));
      stbMem.push_back(msec_of(decode_tga_stb, k));
    }
    double mo = median(ours), ms = median(stb), mom = median(oursMem), msm = median(stbMem);
    printf("  %-6s file %.2f%s (%.2f / %.2f ms), memory %.2f (%.2f / %.2f ms)\n", TGA_KINDS[k], mo / ms,
      mo / ms > 1.2 ? "  OVER" : "", mo, ms, mom / msm, mom, msm);
  }
}
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // the files and their bytes are made before any timing
  for (int k = 0; k < TGA_KIND_COUNT; k++)
    tga_bytes(k);
  TimeRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");
  reporter.printRatio("JPEG 2048x2048, load_image_file / bare libjpeg (best times)", "BM_LoadImageFileJpeg",
    "BM_BareLibjpeg", 1.1);
  reporter.printRatio("  the same / bare libjpeg into a fresh engine-heap image", "BM_LoadImageFileJpeg",
    "BM_BareLibjpegFreshImage", 0);
  interleaved_tga_ratios(31);
  benchmark::Shutdown();
  return 0;
}
