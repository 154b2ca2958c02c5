// The video player against plain loops doing the same work:
//  - convert_yuv420_to_rgb32 on a 1280 x 720 picture against a per-pixel loop of the same
//    formula (limit 0.5);
//  - OggVideoPlayer::advance through a generated 1280 x 720 clip of 60 frames (250 with --long) (open, every frame
//    decoded and copied into the ring's textures) against the decode loop of libtheora's example
//    player on the same file (page out, packet out, th_decode_packetin, th_decode_ycbcr_out;
//    limit 1.15); in RGB mode against the same loop converting each picture with
//    convert_yuv420_to_rgb32 (limit 1.15); the time per frame is shown against the movie loop's
//    10 ms budget.
#include "common/alternated.h"
#include "common/benchLength.h"
#include "common/driverBringUp.h"
#include <clipWrite.h>
#include <algorithm>
#include <ogg/ogg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <theora/theoradec.h>
#include <unistd.h>
#include <vector>
#include <videoPlayer/ost_oggVideo.h>

namespace
{
void BM_ConvertYuv720p(benchmark::State &state)
{
  const int w = 1280, h = 720;
  std::vector<uint8_t> Y(w * h), U(w / 2 * h / 2), V(w / 2 * h / 2), out(w * h * 4);
  uint32_t seed = 7;
  for (auto *p : {&Y, &U, &V})
    for (uint8_t &b : *p)
      b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
  auto subject = [&] {
    convert_yuv420_to_rgb32(out.data(), w * 4, Y.data(), U.data(), V.data(), w, w / 2, w, h, false);
    benchmark::DoNotOptimize(out.data());
  };
  auto reference = [&] {
    convert_yuv420_to_rgb32_ref(out.data(), w * 4, Y.data(), U.data(), V.data(), w, w / 2, w, h);
    benchmark::DoNotOptimize(out.data());
  };
  for (auto _ : state)
    state.counters["ratio"] = time_alternated(21, subject, reference).median;
  report_alternated("convert_yuv420_to_rgb32 1280x720 vs per-pixel loop", 5, 21, 0.5, subject, reference);
}
BENCHMARK(BM_ConvertYuv720p)->Iterations(1)->Unit(benchmark::kMillisecond);

int64_t bench_now = 0;

// The decode loop of libtheora's example player; with rgb, each picture is also converted into it
// (1280 x 720, 32 bits) by convert_yuv420_to_rgb32.
int plain_decode(const char *path, std::vector<uint8_t> *rgb = nullptr)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    abort();
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  ogg_stream_state to;
  bool haveStream = false;
  th_info ti;
  th_comment tc;
  th_setup_info *setup = nullptr;
  th_info_init(&ti);
  th_comment_init(&tc);
  th_dec_ctx *dec = nullptr;
  int headers = 0, frames = 0;
  ogg_page og;
  ogg_packet op;
  for (;;)
  {
    while (ogg_sync_pageout(&oy, &og) > 0)
    {
      if (!haveStream)
      {
        ogg_stream_init(&to, ogg_page_serialno(&og));
        haveStream = true;
      }
      ogg_stream_pagein(&to, &og);
      while (ogg_stream_packetout(&to, &op) > 0)
      {
        if (headers < 3)
        {
          if (th_decode_headerin(&ti, &tc, &setup, &op) < 0)
            abort();
          if (++headers == 3)
            dec = th_decode_alloc(&ti, setup);
          continue;
        }
        ogg_int64_t gp;
        if (th_decode_packetin(dec, &op, &gp) == 0)
        {
          th_ycbcr_buffer yuv;
          th_decode_ycbcr_out(dec, yuv);
          if (rgb)
          {
            const uint8_t *py = yuv[0].data + (ptrdiff_t)ti.pic_y * yuv[0].stride + ti.pic_x;
            const uint8_t *pu = yuv[1].data + (ptrdiff_t)(ti.pic_y / 2) * yuv[1].stride + ti.pic_x / 2;
            const uint8_t *pv = yuv[2].data + (ptrdiff_t)(ti.pic_y / 2) * yuv[2].stride + ti.pic_x / 2;
            convert_yuv420_to_rgb32(rgb->data(), int(ti.pic_width) * 4, py, pu, pv, yuv[0].stride, yuv[1].stride,
              int(ti.pic_width), int(ti.pic_height), false);
          }
          benchmark::DoNotOptimize(yuv[0].data[0]);
          frames++;
        }
      }
    }
    char *b = ogg_sync_buffer(&oy, 4096);
    size_t n = fread(b, 1, 4096, f);
    if (!n)
      break;
    ogg_sync_wrote(&oy, (long)n);
  }
  th_decode_free(dec);
  th_setup_free(setup);
  th_comment_clear(&tc);
  th_info_clear(&ti);
  if (haveStream)
    ogg_stream_clear(&to);
  ogg_sync_clear(&oy);
  fclose(f);
  return frames;
}

int clip_frames = 60; // 250 with --long
bool driver = false;   // brought up before the first row
std::string clip_path; // the clip of both modes, in a folder of its own

void BM_Advance720p(benchmark::State &state)
{
  if (!driver)
  {
    state.SkipWithError("no driver");
    return;
  }
  // One clip for both modes, removed at the end.
  static char tmpl[] = "/tmp/ostrel_videobench_XXXXXX";
  if (clip_path.empty() && mkdtemp(tmpl))
    clip_path = std::string(tmpl) + "/720p.ogv";
  if (clip_path.empty())
  {
    state.SkipWithError("no folder for the clip");
    return;
  }
  const std::string &path = clip_path;
  ClipSpec s;
  s.picW = 1280;
  s.picH = 720;
  s.frames = clip_frames;
  s.moving = true;
  s.quality = 40;
  static const bool written = write_clip(path.c_str(), s);
  if (!written)
    abort();
  static const OggVideoClock clock = {[]() -> int64_t { return bench_now; },
    [](int64_t from) -> int64_t { return bench_now - from; }};
  set_ogg_video_clock(&clock);
  int decoded = 0;
  const bool yuv = state.range(0) != 0;
  std::vector<uint8_t> rgb(size_t(s.picW) * s.picH * 4);
  auto subject = [&] {
    bench_now = 0;
    IGenVideoPlayer *p = create_ogg_video_player(path.c_str(), yuv);
    p->start(0);
    while (!p->isFinished())
    {
      bench_now += 40000 * 32; // every frame in the ring is due: the ring empties
      p->advance(1000000000);
    }
    delete p;
  };
  auto reference = [&] { decoded = plain_decode(path.c_str(), yuv ? nullptr : &rgb); };
  // Three alternated runs; the run with the median ratio gives the figures shown.
  std::vector<AlternatedRatio> runs;
  for (auto _ : state)
    for (int k = 0; k < 3; k++)
      runs.push_back(time_alternated(3, subject, reference));
  std::sort(runs.begin(), runs.end(), [](const AlternatedRatio &x, const AlternatedRatio &y) { return x.median < y.median; });
  printf("  runs:");
  for (const AlternatedRatio &r : runs)
    printf(" %.3f", r.median);
  printf("\n");
  const AlternatedRatio &a = runs[runs.size() / 2];
  state.counters["ratio"] = a.median;
  char title[128];
  snprintf(title, sizeof(title),
    yuv ? "advance 1280x720 %d frames (YUV) vs plain libtheora decode loop"
        : "advance 1280x720 %d frames (RGB) vs plain libtheora decode + convert loop",
    s.frames);
  print_alternated(title, a, 1.15, 3);
  printf("  %d frames; player %.2f ms a frame, plain loop %.2f ms a frame: %s the 10 ms budget\n", decoded,
    a.subjectUs / 1000.0 / s.frames, a.referenceUs / 1000.0 / s.frames,
    a.subjectUs / 1000.0 / s.frames <= 10.0 ? "within" : "over");
  set_ogg_video_clock(nullptr);
}
BENCHMARK(BM_Advance720p)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

// A clip of 60 frames by default, 250 with --long; every line is printed as it comes.
int main(int argc, char **argv)
{
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (bench_long_form(argc, argv))
    clip_frames = 250;
  benchmark::Initialize(&argc, argv);
  // The driver's start sets the C library's heap thresholds: up before the first row, it gives
  // every row the same allocator, whether the row runs alone or after the others.
  driver = benchdriver::bring_up_driver("OstrelVideoBench", "video bench");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!clip_path.empty())
  {
    unlink(clip_path.c_str());
    rmdir(clip_path.substr(0, clip_path.rfind('/')).c_str());
  }
  return 0;
}
