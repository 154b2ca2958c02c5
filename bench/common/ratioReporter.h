// Console output as usual, plus the CPU time per iteration of every benchmark by name (the
// median when runs are repeated), for the ratios printed after the run.
#pragma once
#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

class CpuTimeReporter : public benchmark::ConsoleReporter
{
public:
  std::map<std::string, double> times;

  void ReportRuns(const std::vector<Run> &reports) override
  {
    for (const Run &r : reports)
    {
      if (r.error_occurred)
        continue;
      if (r.run_type == Run::RT_Iteration && !times.count(r.run_name.str()))
        times[r.run_name.str()] = r.GetAdjustedCPUTime();
      else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(reports);
  }
};
