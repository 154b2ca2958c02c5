#pragma once
// Frames whose stages are timed through the game against the same device calls replayed by a
// plain loop: rounds alternate which goes first; each stage's medians and their ratio become
// counters and a printed line.
#include "recordingDevice.h"
#include <3d/ost_drv3d.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

inline double stage_now_ms()
{
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double stage_median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One stage's line: the median milliseconds of both sides and their ratio against the limit (0 or
// less: shown without one).
inline void print_stage_ratio(const char *name, double subject_ms, double loop_ms, double limit)
{
  double ratio = loop_ms > 0 ? subject_ms / loop_ms : 0;
  char lim[32] = "no limit";
  if (limit > 0)
    snprintf(lim, sizeof(lim), "limit %.2f", limit);
  printf("%-10s %.3f ms vs %.3f ms recorded loop: ratio %.3f (%s)%s\n", name, subject_ms, loop_ms, ratio, lim,
    limit > 0 && ratio > limit ? "  OVER" : "");
}

// subject and loop each fill count stage times (ms) for one frame.
inline void run_stage_rounds(benchmark::State &state, const char *const *names, int count, int rounds, double limit,
  void (*subject)(double *), void (*loop)(double *))
{
  std::vector<std::vector<double>> subj(static_cast<size_t>(count)), plain(static_cast<size_t>(count));
  std::vector<double> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
  for (auto _ : state)
    for (int r = 0; r < rounds; r++)
    {
      if (r & 1)
      {
        loop(b.data());
        subject(a.data());
      }
      else
      {
        subject(a.data());
        loop(b.data());
      }
      for (int p = 0; p < count; p++)
      {
        subj[p].push_back(a[p]);
        plain[p].push_back(b[p]);
      }
    }
  for (int p = 0; p < count; p++)
  {
    double s = stage_median(subj[p]), l = stage_median(plain[p]);
    state.counters[std::string(names[p]) + "_ms"] = s;
    state.counters[std::string(names[p]) + "_loop_ms"] = l;
    state.counters[std::string(names[p]) + "_ratio"] = l > 0 ? s / l : 0;
    print_stage_ratio(names[p], s, l, limit);
  }
}

// The recorded calls of every stage issued straight to the device, in frame order, each stage
// ended by finish; the times of the count timed stages into t.
inline void replay_recorded_stages(RecordingDevice &rec, const int *timed, int count, void (*finish)(), double *t)
{
  std::vector<double> all(rec.ops.size());
  beginscene();
  for (size_t p = 0; p < rec.ops.size(); p++)
  {
    double t0 = stage_now_ms();
    for (const Op &op : rec.ops[p])
      op(rec.real);
    finish();
    all[p] = stage_now_ms() - t0;
  }
  endscene();
  rec.real->Present(nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < count; i++)
    t[i] = all[size_t(timed[i])];
}

// Three frames to translate shaders and upload textures and buffers, then one recorded.
inline void warm_up_and_record(RecordingDevice &rec, void (*subject)(double *), int count)
{
  std::vector<double> t(static_cast<size_t>(count));
  for (int i = 0; i < 3; i++)
    subject(t.data());
  rec.recording = true;
  subject(t.data());
  rec.recording = false;
}
