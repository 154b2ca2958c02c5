// The engine heap against the C library's malloc on one mixed workload: strings, small objects
// and growing containers with short and long lifetimes, the same operations for every heap.
//
// The engine allocator is measured the way the game uses it: multithreaded use entered, so every
// call takes the statistics lock, from one thread (the game's threads take turns at the heap; four
// threads at once gauged only how the machine shared its cores among them). The raw space (no
// lock, no statistics) runs from one thread too. Repetitions run in alternated
// (randomly interleaved) order and the ratios printed at the end are of the medians of wall time.
// Default: 9 repetitions; --benchmark_repetitions and the other Google Benchmark flags override.
#include "../common/benchLength.h"
#include "../common/interleavedArgs.h"
#include <memory/ost_dlHeap.h>
#include <memory/ost_mem.h>
#include <win32/ost_win32_thread.h>
#include "memLock.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
struct Op
{
  uint32_t slot;
  uint32_t size;
  bool grow; // realloc the slot's block to size (a container growing) instead of replacing it
};

constexpr uint32_t SLOTS = 8192;
constexpr uint32_t LONG_LIVED = 512; // slots that are rarely replaced

std::vector<Op> make_ops()
{
  std::mt19937 rng(15);
  std::vector<Op> ops;
  std::vector<uint32_t> sizes(SLOTS, 0);
  for (int i = 0; i < 200000; i++)
  {
    Op op;
    // Most work hits the short-lived slots; the long-lived ones change one time in fifty.
    op.slot = (rng() % 50 == 0) ? rng() % LONG_LIVED : LONG_LIVED + rng() % (SLOTS - LONG_LIVED);
    unsigned kind = rng() % 100;
    op.grow = false;
    if (kind < 55)
      op.size = 8 + rng() % 56; // strings
    else if (kind < 80)
      op.size = 16 + rng() % 240; // small objects
    else if (kind < 95 && sizes[op.slot])
    {
      op.size = sizes[op.slot] < 64 * 1024 ? sizes[op.slot] * 2 : sizes[op.slot] / 8; // containers grow
      op.grow = true;
    }
    else
      op.size = 256 + rng() % 16384; // buffers
    sizes[op.slot] = op.size;
    ops.push_back(op);
  }
  return ops;
}

const std::vector<Op> &ops()
{
  static const std::vector<Op> v = make_ops();
  return v;
}

struct GlibcHeap
{
  static void *alloc(size_t n) { return malloc(n); }
  static void *resize(void *p, size_t n) { return realloc(p, n); }
  static void release(void *p) { free(p); }
};

// The raw global space: no lock and no statistics (one thread only).
struct EngineSpace
{
  static void *alloc(size_t n) { return space_malloc(global_mem_space(), n); }
  static void *resize(void *p, size_t n) { return space_realloc(global_mem_space(), p, n); }
  static void release(void *p) { space_free(global_mem_space(), p); }
};

// The whole allocator path that engine code takes: role pointer, statistics and their lock.
struct EngineAllocator
{
  static void *alloc(size_t n) { return default_allocator->alloc(n); }
  static void *resize(void *p, size_t n) { return default_allocator->realloc(p, n); }
  static void release(void *p) { default_allocator->free(p); }
};

template <class Heap>
void BM_MixedWorkload(benchmark::State &state)
{
  const std::vector<Op> &work = ops();
  std::vector<void *> slots(SLOTS, nullptr);
  for (auto _ : state)
  {
    for (const Op &op : work)
    {
      void *&p = slots[op.slot];
      if (op.grow && p)
        p = Heap::resize(p, op.size);
      else
      {
        Heap::release(p);
        p = Heap::alloc(op.size);
      }
      memset(p, 0x5A, op.size < 64 ? op.size : 64);
    }
    benchmark::ClobberMemory();
  }
  for (void *&p : slots)
  {
    Heap::release(p);
    p = nullptr;
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)work.size());
}

// Wall time.
BENCHMARK(BM_MixedWorkload<GlibcHeap>)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime()->Threads(1);
BENCHMARK(BM_MixedWorkload<EngineAllocator>)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime()->Threads(1);
BENCHMARK(BM_MixedWorkload<EngineSpace>)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime()->Threads(1);

// What the lock costs: one uncontended enter and leave of the statistics lock against the Win32
// stand-in's critical section (the lock it had before) and std::mutex.
struct StatisticsLock
{
  MemLock lock;
  void enter() { lock.enter(); }
  void leave() { lock.leave(); }
};
struct Win32CriticalSection
{
  CRITICAL_SECTION cs;
  Win32CriticalSection() { InitializeCriticalSection(&cs); }
  void enter() { EnterCriticalSection(&cs); }
  void leave() { LeaveCriticalSection(&cs); }
};
struct StdMutex
{
  std::mutex m;
  void enter() { m.lock(); }
  void leave() { m.unlock(); }
};

template <class Lock>
void BM_UncontendedLock(benchmark::State &state)
{
  static Lock lock;
  for (auto _ : state)
  {
    lock.enter();
    benchmark::ClobberMemory();
    lock.leave();
  }
}
BENCHMARK(BM_UncontendedLock<StatisticsLock>);
BENCHMARK(BM_UncontendedLock<Win32CriticalSection>);
BENCHMARK(BM_UncontendedLock<StdMutex>);

// Four threads taking the lock around a short piece of work (about what a heap call does).
template <class Lock>
void BM_ContendedLock(benchmark::State &state)
{
  static Lock lock;
  static uint64_t shared[64];
  for (auto _ : state)
  {
    lock.enter();
    for (int i = 0; i < 8; i++)
      shared[(i * 8) & 63]++;
    benchmark::ClobberMemory();
    lock.leave();
  }
}
BENCHMARK(BM_ContendedLock<StatisticsLock>)->Threads(4)->UseRealTime();
BENCHMARK(BM_ContendedLock<Win32CriticalSection>)->Threads(4)->UseRealTime();
BENCHMARK(BM_ContendedLock<StdMutex>)->Threads(4)->UseRealTime();

// Medians of the repetitions by name.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
  std::map<std::string, std::vector<double>> times, cpuTimes;
  void ReportRuns(const std::vector<Run> &runs) override
  {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
      {
        times[r.run_name.str()].push_back(r.real_accumulated_time / double(r.iterations));
        cpuTimes[r.run_name.str()].push_back(r.cpu_accumulated_time / double(r.iterations));
      }
    ConsoleReporter::ReportRuns(runs);
  }
  static double median(std::vector<double> v)
  {
    if (v.empty())
      return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  // Wall time, and processor time beside it (on a busy machine the figures vary less there).
  void ratio(const char *what, const std::string &ours, const std::string &ref, double limit)
  {
    double a = median(times[ours]), b = median(times[ref]), ac = median(cpuTimes[ours]), bc = median(cpuTimes[ref]);
    if (a <= 0 || b <= 0 || ac <= 0 || bc <= 0)
      return;
    printf("%-34s wall %6.3f (target %.2f)%s  %.2f ms vs %.2f ms; processor %6.3f; %zu rounds\n", what, a / b, limit,
      a / b <= limit ? "" : " OVER", a * 1e3, b * 1e3, ac / bc, times[ours].size());
  }
};
} // namespace

int main(int argc, char **argv)
{
  // Nine rounds with --long; five by default, the lock timings' rounds of at least 0.2 s.
  bool long_form = bench_long_form(argc, argv);
  InterleavedArgs args(argc, argv, long_form ? 9 : 5, long_form ? 0 : 0.2);
  benchmark::Initialize(&args.argc, args.argv);
  ops();
  enter_multithreaded_memory_use(); // as the game's start-up does
  MedianReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  printf("\nmedian wall-time ratios (engine allocator, multithreaded use entered, against glibc malloc):\n");
  rep.ratio("one thread", "BM_MixedWorkload<EngineAllocator>/min_time:0.500/real_time/threads:1",
    "BM_MixedWorkload<GlibcHeap>/min_time:0.500/real_time/threads:1", 1.2);
  printf("uncontended enter and leave: statistics lock %.1f ns, Win32 critical section %.1f ns, std::mutex %.1f ns\n",
    MedianReporter::median(rep.cpuTimes["BM_UncontendedLock<StatisticsLock>"]) * 1e9,
    MedianReporter::median(rep.cpuTimes["BM_UncontendedLock<Win32CriticalSection>"]) * 1e9,
    MedianReporter::median(rep.cpuTimes["BM_UncontendedLock<StdMutex>"]) * 1e9);
  rep.ratio("raw space, one thread (no lock)", "BM_MixedWorkload<EngineSpace>/min_time:0.500/real_time/threads:1",
    "BM_MixedWorkload<GlibcHeap>/min_time:0.500/real_time/threads:1", 1.2);
  benchmark::Shutdown();
  return 0;
}
