// The command line with alternated rounds by default: the benchmarks' repetitions run in random
// order across benchmarks (so that subject and reference meet the same machine load), and a number
// of repetitions, unless the command line sets either.
#pragma once
#include <string.h>
#include <string>
#include <vector>

class InterleavedArgs
{
public:
  int argc = 0;
  char **argv = nullptr;

  // repetitions 0: each benchmark's own; min_time 0: the library's (seconds a repetition runs at least).
  InterleavedArgs(int in_argc, char **in_argv, int repetitions = 0, double min_time = 0)
  {
    bool reps = false, interleave = false, time = false;
    for (int i = 1; i < in_argc; i++)
    {
      reps |= strncmp(in_argv[i], "--benchmark_repetitions", 23) == 0;
      interleave |= strncmp(in_argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
      time |= strncmp(in_argv[i], "--benchmark_min_time", 20) == 0;
    }
    if (!interleave)
      added.push_back("--benchmark_enable_random_interleaving=true");
    if (!reps && repetitions > 0)
      added.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    if (!time && min_time > 0)
      added.push_back("--benchmark_min_time=" + std::to_string(min_time));
    args.assign(in_argv, in_argv + in_argc);
    for (std::string &a : added)
      args.push_back(&a[0]);
    argc = (int)args.size();
    args.push_back(nullptr);
    argv = args.data();
  }
  InterleavedArgs(const InterleavedArgs &) = delete; // argv points into this object
  InterleavedArgs &operator=(const InterleavedArgs &) = delete;

private:
  std::vector<std::string> added;
  std::vector<char *> args;
};
