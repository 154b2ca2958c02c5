// Console reporter that remembers each benchmark's best time per iteration and prints
// time ratios of paired benchmarks against their limits once every run is known.
#pragma once
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class TimeRatioReporter : public benchmark::ConsoleReporter
{
public:
  std::map<std::string, double> best; // seconds per iteration

  void ReportRuns(const std::vector<Run> &runs) override
  {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
      {
        // real time where the benchmark asked for it (file reads), else processor time
        std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
        bool real = r.run_name.time_type == "real_time";
        double t = (real ? r.real_accumulated_time : r.cpu_accumulated_time) / double(r.iterations);
        if (!best.count(name) || t < best[name])
          best[name] = t;
      }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints ours / baseline and whether it stays within the limit; false when it does not.
  bool printRatio(const char *what, const std::string &ours, const std::string &baseline, double limit)
  {
    if (!best.count(ours) || !best.count(baseline) || best[baseline] <= 0)
      return true;
    double ratio = best[ours] / best[baseline];
    bool ms = best[baseline] > 1e-3;
    double unit = ms ? 1e3 : 1e6;
    char lim[32] = "no limit"; // a limit of 0 or less: a figure shown without one
    if (limit > 0)
      snprintf(lim, sizeof(lim), "limit %.2f", limit);
    printf("%-56s %6.3f (%s)%s  %.1f %s vs %.1f %s\n", what, ratio, lim, limit <= 0 || ratio <= limit ? "" : "  OVER",
      best[ours] * unit, ms ? "ms" : "us", best[baseline] * unit, ms ? "ms" : "us");
    return limit <= 0 || ratio <= limit;
  }
};

struct TimeRatioCheck
{
  const char *what, *ours, *baseline;
  double limit;
};

// The whole program: setup, every benchmark, then the ratios; teardown may be null.
inline int run_time_ratio_benchmarks(int argc, char **argv, void (*setup)(), std::initializer_list<TimeRatioCheck> checks,
  void (*teardown)() = nullptr)
{
  benchmark::Initialize(&argc, argv);
  setup();
  TimeRatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  printf("\ntime ratios:\n");
  for (const TimeRatioCheck &c : checks)
    rep.printRatio(c.what, c.ours, c.baseline, c.limit);
  if (teardown)
    teardown();
  benchmark::Shutdown();
  return 0;
}
