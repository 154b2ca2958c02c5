// 60 frames (1000 with --long) of the demo level as the game runs them at 1280 x 720 (a fixed 0.01 s act per
// frame): the milliseconds per frame of the act, the draw and the present; and each frame's draw
// against its own device calls, recorded as it drew and issued again by a plain loop. Each draw
// and present ends with glFinish so that llvmpipe's rasterising counts where it was caused. The
// game's frame and the loop's alternate frame by frame, and the act moves from after the pair to
// between its halves every other frame, so that neither side always runs on caches the other
// warmed. Counters: mean and median milliseconds; the draw's ratio (game / loop) against 1.3; then
// what recording adds to the game's draw (20 more frames, 200 with --long, recorded and not in turn);
// and the main thread's page faults per frame in the draw (fresh memory the draw touches: zero in a
// steady state that reuses its buffers).
#include "demoGame.h"
#include "../common/benchLength.h"
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>
#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

namespace
{
int FRAMES = 60, RECORDING_COST_FRAMES = 20;
int WARM_UP_FRAMES = 10;
const double DRAW_RATIO_LIMIT = 1.3;

double now_ms()
{
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double thread_cpu_ms()
{
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// The main thread's page faults so far (minor and major).
long thread_page_faults()
{
  rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_minflt + ru.ru_majflt;
}

// Wall milliseconds of fn and the finish after it; the main thread's processor milliseconds into
// cpu and its page faults into faults when given (the rasteriser's threads not counted).
template <class Fn>
double timed(Fn &&fn, std::vector<double> *cpu = nullptr, std::vector<double> *faults = nullptr)
{
  double t0 = now_ms(), c0 = thread_cpu_ms();
  long f0 = thread_page_faults();
  fn();
  demogame::finish();
  if (cpu)
    cpu->push_back(thread_cpu_ms() - c0);
  if (faults)
    faults->push_back(double(thread_page_faults() - f0));
  return now_ms() - t0;
}

// The act; when it ended the level (the heroine lost: the level restarts), the reload is waited
// for and the new level's first act is the one timed.
double act_in_level(int &restarts)
{
  double t = timed(demogame::act);
  while (!demogame::level_running())
  {
    restarts++;
    if (!demogame::wait_for_level(120))
      break;
    t = timed(demogame::act);
  }
  return t;
}

double mean(const std::vector<double> &v) { return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_DemoFrames(benchmark::State &state)
{
  if (!demogame::level_running())
  {
    state.SkipWithError("the demo level is not running");
    return;
  }
  for (int i = 0; i < WARM_UP_FRAMES; i++)
  {
    demogame::act();
    demogame::draw(false);
    demogame::present();
  }
  std::vector<double> act, draw, present, loopDraw, loopPresent, drawCpu, loopCpu, drawFaults, loopFaults;
  size_t calls = 0;
  int framesRun = 0, restarts = 0;
  for (auto _ : state)
  {
    act.push_back(act_in_level(restarts));
    for (int f = 0; f < FRAMES && demogame::level_running(); f++, framesRun++)
    {
      draw.push_back(timed([] { demogame::draw(true); }, &drawCpu, &drawFaults));
      present.push_back(timed(demogame::present));
      calls += demogame::recorder->ops[0].size();
      bool actBetween = f & 1;
      if (actBetween && f + 1 < FRAMES)
        act.push_back(act_in_level(restarts));
      loopDraw.push_back(timed(demogame::replay_draw, &loopCpu, &loopFaults));
      loopPresent.push_back(timed(demogame::present_replayed));
      if (!actBetween && f + 1 < FRAMES)
        act.push_back(act_in_level(restarts));
    }
  }
  if (framesRun < FRAMES)
  {
    state.SkipWithError("the demo level ended before the last frame");
    return;
  }
  // The recorder's own cost inside the game's draw: frames drawn with and without recording, alternated.
  std::vector<double> recorded, unrecorded;
  for (int f = 0; f < RECORDING_COST_FRAMES && demogame::level_running(); f++)
  {
    act_in_level(restarts);
    bool record = f & 1;
    (record ? recorded : unrecorded).push_back(timed([record] { demogame::draw(record); }));
    demogame::present();
  }
  double drawMean = mean(draw), loopMean = mean(loopDraw);
  double drawMedian = median(draw), loopMedian = median(loopDraw);
  state.counters["act_ms"] = mean(act);
  state.counters["draw_ms"] = drawMean;
  state.counters["present_ms"] = mean(present);
  state.counters["draw_loop_ms"] = loopMean;
  state.counters["present_loop_ms"] = mean(loopPresent);
  state.counters["draw_ratio"] = loopMean > 0 ? drawMean / loopMean : 0;
  state.counters["draw_ratio_by_medians"] = loopMedian > 0 ? drawMedian / loopMedian : 0;
  state.counters["calls_per_frame"] = double(calls) / framesRun;
  state.counters["level_restarts"] = restarts;
  state.counters["draw_cpu_ms"] = mean(drawCpu);
  state.counters["draw_loop_cpu_ms"] = mean(loopCpu);
  state.counters["draw_page_faults"] = mean(drawFaults);
  state.counters["draw_loop_page_faults"] = mean(loopFaults);
  state.counters["draw_unrecorded_ms"] = median(unrecorded);
  state.counters["recording_ms"] = median(recorded) - median(unrecorded);
  printf("demo, %d frames at 1280x720 (%d level restart(s) waited out): act %.3f ms (median %.3f), draw %.3f ms "
         "(median %.3f), present %.3f ms (median %.3f) per frame\n",
    framesRun, restarts, mean(act), median(act), drawMean, drawMedian, mean(present), median(present));
  printf("draw %.3f ms vs %.3f ms recorded loop (%.0f device calls a frame): ratio %.3f by means, %.3f by medians "
         "(limit %.2f)%s\n",
    drawMean, loopMean, double(calls) / framesRun, loopMean > 0 ? drawMean / loopMean : 0,
    loopMedian > 0 ? drawMedian / loopMedian : 0, DRAW_RATIO_LIMIT,
    loopMean > 0 && drawMean / loopMean > DRAW_RATIO_LIMIT ? "  OVER" : "");
  printf("main thread's processor time in the draw: %.3f ms vs %.3f ms in the loop\n", mean(drawCpu), mean(loopCpu));
  printf("main thread's page faults per frame in the draw: %.1f (median %.0f) vs %.1f (median %.0f) in the loop\n",
    mean(drawFaults), median(drawFaults), mean(loopFaults), median(loopFaults));
  printf("the recorder's share of the game's draw: %.3f ms (medians of %d frames recorded and not, alternated: %.3f vs %.3f ms)\n",
    median(recorded) - median(unrecorded), int(recorded.size() + unrecorded.size()), median(recorded),
    median(unrecorded));
}
BENCHMARK(BM_DemoFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

int run_benchmarks()
{
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
} // namespace

int main(int argc, char **argv)
{
  if (bench_long_form(argc, argv))
    FRAMES = 1000, RECORDING_COST_FRAMES = 200, WARM_UP_FRAMES = 20;
  benchmark::Initialize(&argc, argv);
  if (!demogame::run(argv[0], "1280x720", run_benchmarks))
  {
    fprintf(stderr, "demo bench: the game folder's settings could not be used\n");
    return 2;
  }
  return 0;
}
