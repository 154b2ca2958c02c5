// The engine heap against the C library's malloc on one mixed workload: strings, small objects
// and growing containers with short and long lifetimes, the same operations for every heap.
#include <memory/ost_dlHeap.h>
#include <memory/ost_mem.h>
#include <benchmark/benchmark.h>
#include <random>
#include <stdlib.h>
#include <string.h>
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

struct EngineHeap
{
  static void *alloc(size_t n) { return space_malloc(global_mem_space(), n); }
  static void *resize(void *p, size_t n) { return space_realloc(global_mem_space(), p, n); }
  static void release(void *p) { space_free(global_mem_space(), p); }
};

// The whole allocator path that engine code takes: statistics and the role pointer included.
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

// At least a second each: the figures are the steady state, after the heaps have grown to the
// workload (the first pass commits the engine heap's pools and faults their pages in).
BENCHMARK(BM_MixedWorkload<GlibcHeap>)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MixedWorkload<EngineHeap>)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MixedWorkload<EngineAllocator>)->Unit(benchmark::kMillisecond)->MinTime(1.0);
} // namespace

BENCHMARK_MAIN();
