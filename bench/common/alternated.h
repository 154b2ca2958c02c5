// Subject and reference timed in alternated rounds (the order swapped every round), so that both
// meet the same machine load; the ratio of their median times (and of their best times) against
// a limit. Times are the thread's processor time (other processes' load counts less), or the wall
// clock for work that other threads do (a software rasteriser's draws).
#pragma once
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <time.h>
#include <algorithm>
#include <vector>

struct AlternatedRatio
{
  double median, best;       // subject / reference
  double subjectUs, referenceUs; // median times of one round
};

inline double clock_us(bool wall)
{
  timespec ts;
  clock_gettime(wall ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec * 1e-3;
}

template <class Subject, class Reference>
AlternatedRatio time_alternated(int rounds, Subject &&subject, Reference &&reference, bool wall = false)
{
  std::vector<double> s, r;
  auto timed = [wall](auto &fn) {
    double t0 = clock_us(wall);
    fn();
    return clock_us(wall) - t0;
  };
  subject(); // warm caches and lazy set-up on both sides
  reference();
  for (int i = 0; i < rounds; i++)
    if (i & 1)
    {
      r.push_back(timed(reference));
      s.push_back(timed(subject));
    }
    else
    {
      s.push_back(timed(subject));
      r.push_back(timed(reference));
    }
  std::sort(s.begin(), s.end());
  std::sort(r.begin(), r.end());
  double ms = s[s.size() / 2], mr = r[r.size() / 2];
  return {ms / mr, s[0] / r[0], ms, mr};
}

// Prints "what: median ratio (limit), best-time ratio, the median times"; false when over. A limit
// of 0 or less: a figure shown without one.
inline bool print_alternated(const char *what, const AlternatedRatio &a, double limit, int rounds)
{
  bool ok = limit <= 0 || a.median <= limit;
  char lim[32] = "no limit";
  if (limit > 0)
    snprintf(lim, sizeof(lim), "limit %.2f", limit);
  printf("%-60s %6.3f by medians (%s)%s, %.3f by best times; %.1f vs %.1f us, %d rounds\n", what, a.median, lim,
    ok ? "" : "  OVER", a.best, a.subjectUs, a.referenceUs, rounds);
  return ok;
}

// Several alternated runs of `rounds` rounds each: the median of their median ratios is printed
// last (machine noise moves single runs).
template <class Subject, class Reference>
bool report_alternated(const char *what, int runs, int rounds, double limit, Subject &&subject, Reference &&reference,
  bool wall = false)
{
  std::vector<double> medians;
  AlternatedRatio last{};
  for (int k = 0; k < runs; k++)
  {
    last = time_alternated(rounds, subject, reference, wall);
    medians.push_back(last.median);
  }
  std::sort(medians.begin(), medians.end());
  AlternatedRatio shown = last;
  shown.median = medians[medians.size() / 2];
  printf("  runs:");
  for (double m : medians)
    printf(" %.3f", m);
  printf("\n");
  return print_alternated(what, shown, limit, rounds);
}
