#pragma once
// Frames whose stages are timed through the game against the same device calls replayed by a
// plain loop: rounds alternate which goes first; each stage's medians and their ratio become
// counters and a printed line.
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
    printf("%-10s %.3f ms vs %.3f ms recorded loop: ratio %.3f (limit %.2f)%s\n", names[p], s, l, l > 0 ? s / l : 0,
      limit, l > 0 && s / l > limit ? "  OVER" : "");
  }
}
