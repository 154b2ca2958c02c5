// 100 000 add_debug_line calls (a flush every 5000, to no device: the batching and the CPU
// transform alone) against a plain loop writing the same transformed vertices into an array.
#include "../common/timeRatio.h"
#include <debug/ost_debug3d.h>
#include <stdint.h>

namespace
{
// Both benchmarks use the same line count, so their items per second compare directly.
const int LINES = 100000;

// Deterministic points on a grid 1024 wide: i = 1500 gives (476, 1, 4).
Point3 point(int i) { return Point3(float(i & 1023), float(i >> 10), float(i & 7)); }

void setup_transform(TMatrix &tm)
{
  // A rotation about z with cos 0.8 and sin 0.6, then a translation by (3, -2, 5). Both benchmarks
  // use this same matrix.
  tm = {{{0.8f, 0.6f, 0.f}, {-0.6f, 0.8f, 0.f}, {0.f, 0.f, 1.f}, {3.f, -2.f, 5.f}}};
}

void BM_AddDebugLine(benchmark::State &state)
{
  // Set before timing, so the lines go through the same transform that the plain loop applies.
  setup_transform(debug_transform);
  const Z3DCOLOR c0(255, 0, 0, 255), c1(0, 255, 0, 255);
  for (auto _ : state)
  {
    for (int i = 0; i < LINES; i++)
      add_debug_line(point(i), point(i + 1), c0, c1);
    flush_debug_lines();
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

struct PlainVertex
{
  float x, y, z;
  uint32_t c;
};
// Room for one batch of lines, at two vertices per line.
PlainVertex plain[DEBUG_LINE_BUFFER_LINES * 2];

inline void plain_put(PlainVertex &v, const TMatrix &t, const Point3 &p, uint32_t c)
{
  // Row-vector transform: the point times the first three rows, plus row 3 as the translation.
  v.x = p.x * t.m[0][0] + p.y * t.m[1][0] + p.z * t.m[2][0] + t.m[3][0];
  v.y = p.x * t.m[0][1] + p.y * t.m[1][1] + p.z * t.m[2][1] + t.m[3][1];
  v.z = p.x * t.m[0][2] + p.y * t.m[1][2] + p.z * t.m[2][2] + t.m[3][2];
  v.c = c;
}

void BM_PlainLoop(benchmark::State &state)
{
  TMatrix tm;
  setup_transform(tm);
  for (auto _ : state)
  {
    int n = 0;
    for (int i = 0; i < LINES; i++)
    {
      plain_put(plain[n * 2], tm, point(i), 0xFFFF0000u);
      plain_put(plain[n * 2 + 1], tm, point(i + 1), 0xFF00FF00u);
      // Wraps at the batch size, as the batched path does. DoNotOptimize keeps the written
      // vertices from being discarded.
      if (++n == DEBUG_LINE_BUFFER_LINES)
      {
        benchmark::DoNotOptimize(plain);
        n = 0;
      }
    }
    benchmark::DoNotOptimize(plain);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

BENCHMARK(BM_AddDebugLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char **argv)
{
  // The setup is empty. The one check reports add_debug_line time over plain-loop time against a
  // limit of 2.0.
  return run_time_ratio_benchmarks(argc, argv, [] {},
    {{"add_debug_line x 100000 / plain loop", "BM_AddDebugLine", "BM_PlainLoop", 2.0}});
}
