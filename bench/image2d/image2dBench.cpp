/*
 * Measures how fast decode_dxt_blocks and rescale_image run under Google Benchmark. Each DXT case
 * decodes one 512x512 image from pseudo-random block bytes into a 4-byte-per-pixel buffer. Each
 * rescale case fills a TexImage32 with random pixels once, then rescales it every iteration.
 */
#include <3d/ost_dxtDecode.h>
#include <3d/ost_imageRescale.h>
#include <memory/ost_mem.h>
#include <benchmark/benchmark.h>
#include <vector>

namespace
{
std::vector<uint8_t> random_blocks(size_t bytes)
{
  std::vector<uint8_t> b(bytes);
  uint32_t x = 12345;
  for (uint8_t &v : b)
  {
    // Fixed seed and fixed LCG steps, so every run decodes the same bytes; the top byte is kept
    // because the low bits of this generator repeat quickly.
    x = x * 1664525u + 1013904223u;
    v = (uint8_t)(x >> 24);
  }
  return b;
}

void BM_DecodeDxt(benchmark::State &state, uint32_t format, int block_bytes)
{
  const int size = 512;
  // One block covers 4x4 pixels, so 128x128 blocks: 131072 bytes for DXT1 (8-byte blocks), 262144
  // for DXT3/DXT5 (16-byte blocks).
  std::vector<uint8_t> src = random_blocks((size_t)(size / 4) * (size / 4) * block_bytes);
  std::vector<uint8_t> dst((size_t)size * size * 4);
  for (auto _ : state)
  {
    // Destination pitch is 2048 bytes per pixel row; source pitch is one row of 128 blocks.
    decode_dxt_blocks(dst.data(), size * 4, size, size, src.data(), size / 4 * block_bytes, format);
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["Mpix/s"] =
    benchmark::Counter((double)size * size * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_Rescale(benchmark::State &state)
{
  const int sw = (int)state.range(0), sh = (int)state.range(1), dw = (int)state.range(2), dh = (int)state.range(3);
  // Allocates 4 bytes ahead of the pixels, the room taken here by the 16-bit w and h.
  TexImage32 *src = (TexImage32 *)default_allocator->alloc(4 + (size_t)sw * sh * 4);
  src->w = (uint16_t)sw;
  src->h = (uint16_t)sh;
  std::vector<uint8_t> px = random_blocks((size_t)sw * sh * 4);
  std::copy(px.begin(), px.end(), src->pixels());
  for (auto _ : state)
  {
    TexImage32 *img = src;
    rescale_image(dw, img, dh);
    benchmark::DoNotOptimize(img);
    default_allocator->free(img);
  }
  default_allocator->free(src);
  // Source pixels read per second.
  state.counters["Mpix/s"] = benchmark::Counter((double)sw * sh * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK_CAPTURE(BM_DecodeDxt, dxt1, OST_FOURCC_DXT1, 8);
BENCHMARK_CAPTURE(BM_DecodeDxt, dxt3, OST_FOURCC_DXT3, 16);
BENCHMARK_CAPTURE(BM_DecodeDxt, dxt5, OST_FOURCC_DXT5, 16);
// Arguments are source width, source height, target width, target height: halving, a non-uniform
// shrink, doubling and a 32x shrink.
BENCHMARK(BM_Rescale)->Args({1024, 1024, 512, 512})->Args({1024, 768, 800, 600})->Args({512, 512, 1024, 1024})->Args({2048, 2048, 64, 64});
BENCHMARK_MAIN();
