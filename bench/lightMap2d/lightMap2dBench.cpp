// LightMap2D::sample at 1 000 000 random points of a 100 352-triangle map (a 224 x 224 grid of
// quads, cell size 2) against a plain loop blending the same three vertex records per point,
// found beforehand, with the same barycentric weights. The points lie up to 8 above the ground,
// so most of them blend two layers (six records); a second run takes points above the top layer,
// where the sample blends three records as the plain loop does.
#include "../common/timeRatio.h"
#include <ioSys/ost_memIo.h>
#include <scene/ost_lightMap2d.h>
#include <lightMapWriter.h>
#include <math.h>
#include <random>
#include <vector>

namespace
{
constexpr int QUADS = 224, POINTS = 1000000;

LightMap2D map;
std::vector<Point3> points, highPoints;
struct Given
{
  const float *rec[3];
  float u, v;
};
std::vector<Given> given;

void setup()
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  LightMapDesc d;
  d.heights[0] = 0.5f, d.heights[1] = 2, d.heights[2] = 6;
  d.cellSize = 2;
  for (int z = 0; z <= QUADS; z++)
    for (int x = 0; x <= QUADS; x++)
    {
      LightMapVertex v;
      v.pos[0] = float(x), v.pos[1] = 0.1f * unit(rng), v.pos[2] = float(z);
      for (int l = 0; l < 3; l++)
        for (int k = 0; k < 27; k++)
          v.layer[l][k] = unit(rng);
      d.verts.push_back(v);
    }
  for (int z = 0; z < QUADS; z++)
    for (int x = 0; x < QUADS; x++)
    {
      int i = z * (QUADS + 1) + x;
      d.tris.push_back(make_light_map_triangle(d.verts, i, i + 1, i + QUADS + 1));
      d.tris.push_back(make_light_map_triangle(d.verts, i + 1, i + QUADS + 2, i + QUADS + 1));
    }
  bin_light_map_cells(d, 0);
  std::vector<uint8_t> b = write_light_map(d);
  InPlaceMemLoadCB cb(b.data(), int(b.size()));
  if (!map.load(cb))
    abort();

  points.resize(POINTS);
  highPoints.resize(POINTS);
  given.resize(POINTS);
  SH9 out;
  for (int i = 0; i < POINTS; i++)
  {
    points[i] = Point3(QUADS * unit(rng), 0.2f + 8.f * unit(rng), QUADS * unit(rng));
    if (!map.sample(points[i], out))
      abort();
    const LightMap2D::Triangle &t = map.faces[map.lastTri];
    int layer = points[i].y < d.heights[1] ? 0 : points[i].y < d.heights[2] ? 1 : 2;
    for (int k = 0; k < 3; k++)
      given[i].rec[k] = map.verts[t.idx[k]].layer[layer].data();
    given[i].u = map.lastU, given[i].v = map.lastV;
    highPoints[i] = Point3(points[i].x, 7.f + points[i].y, points[i].z);
  }
}

void BM_LightMapSample(benchmark::State &state)
{
  const std::vector<Point3> &at = state.range(0) ? highPoints : points;
  SH9 out;
  for (auto _ : state)
  {
    float sum = 0;
    for (const Point3 &p : at)
    {
      map.sample(p, out);
      sum += out.data()[13];
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_LightMapSample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_PlainBlend(benchmark::State &state)
{
  float out[27];
  for (auto _ : state)
  {
    float sum = 0;
    for (const Given &g : given)
    {
      float w = 1.f - g.u - g.v;
      for (int k = 0; k < 27; k++)
        out[k] = g.rec[0][k] * w + g.rec[1][k] * g.u + g.rec[2][k] * g.v;
      benchmark::DoNotOptimize(out);
      sum += out[13];
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainBlend)->Unit(benchmark::kMillisecond)->Repetitions(3);
} // namespace

int main(int argc, char **argv)
{
  return run_time_ratio_benchmarks(argc, argv, setup,
    {{"LightMap2D::sample / plain three-record blend", "BM_LightMapSample/0", "BM_PlainBlend", 3.0},
      {"the same, points above the top layer", "BM_LightMapSample/1", "BM_PlainBlend", 3.0}});
}
