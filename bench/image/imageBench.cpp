#include <3d/ost_imageFiles.h>
#include <3d/ost_screenshotFiles.h>
#include <memory/ost_mem.h>
#include <imageWriters.h>
#include <texWriters.h>
#include <benchmark/benchmark.h>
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

// Soft gradients with noise for the JPEG; flat 16-pixel stripes for the run-length TGA.
std::vector<uint8_t> picture(bool stripes)
{
  std::vector<uint8_t> p((size_t)SIZE * SIZE * 4);
  uint32_t r = 777;
  for (int y = 0; y < SIZE; y++)
    for (int x = 0; x < SIZE; x++)
    {
      uint8_t *q = &p[((size_t)y * SIZE + x) * 4];
      r = r * 1664525u + 1013904223u;
      if (stripes)
        q[0] = uint8_t((x / 16) * 37 + y), q[1] = uint8_t(x / 16), q[2] = uint8_t(y / 8), q[3] = 255;
      else
        q[0] = uint8_t(x / 8 + (r >> 29)), q[1] = uint8_t(y / 8), q[2] = uint8_t((x + y) / 16), q[3] = 255;
    }
  return p;
}

struct Files
{
  std::string jpg = "/tmp/ostrel_image_bench.jpg", tga = "/tmp/ostrel_image_bench.tga";
  Files()
  {
    std::vector<uint8_t> p = picture(false);
    save_jpeg32(p.data(), SIZE, SIZE, SIZE * 4, jpg.c_str());
    TgaDesc d;
    d.type = 10, d.bits = 32, d.width = SIZE, d.height = SIZE, d.descriptor = 0x28;
    save_bytes(tga, write_tga(d, picture(true)));
    register_image_loader(&jpeg_image_loader);
    register_image_loader(&noext_image_loader);
    register_image_loader(&tga_image_loader);
  }
  ~Files()
  {
    remove(jpg.c_str());
    remove(tga.c_str());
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

void BM_BareLibjpeg(benchmark::State &state)
{
  const char *name = files().jpg.c_str();
  std::vector<uint8_t> rgb((size_t)SIZE * SIZE * 3);
  for (auto _ : state)
  {
    FILE *f = fopen(name, "rb");
    jpeg_decompress_struct info;
    Jmp err;
    info.err = jpeg_std_error(&err.pub);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height)
    {
      JSAMPROW row = &rgb[(size_t)info.output_scanline * SIZE * 3];
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    fclose(f);
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_BareLibjpeg)->Unit(benchmark::kMillisecond);

void BM_LoadImageFileRleTga(benchmark::State &state)
{
  const char *name = files().tga.c_str();
  for (auto _ : state)
  {
    TexImage32 *img = load_image_file(name, default_allocator);
    benchmark::DoNotOptimize(img);
    default_allocator->free(img);
  }
}
BENCHMARK(BM_LoadImageFileRleTga)->Unit(benchmark::kMillisecond);

void BM_StbImageRleTga(benchmark::State &state)
{
  const char *name = files().tga.c_str();
  for (auto _ : state)
  {
    int w, h, n;
    unsigned char *img = stbi_load(name, &w, &h, &n, 4);
    benchmark::DoNotOptimize(img);
    stbi_image_free(img);
  }
}
BENCHMARK(BM_StbImageRleTga)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
