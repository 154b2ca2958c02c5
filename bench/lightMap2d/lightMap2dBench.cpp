// LightMap2D::sample at 250 000 random points (1 000 000, and Google Benchmark's timings before
// the ratios, with --long) of a 100 352-triangle map (a 224 x 224 grid of
// quads, cell size 2) against a plain loop handed, per point, the vertex records the sample's
// algorithm reads (found beforehand): the three records of one layer blended with the same
// barycentric weights, or, where the point lies between two layers, the six records of both layers
// blended and mixed by the height. The points lie up to 8 above the ground, so most of them need
// both layers; a second pair takes points above the top layer (three records on both sides).
// The ratios come from the two loops alternated round by round (medians).
#include "../common/alternated.h"
#include "../common/benchLength.h"
#include <ioSys/ost_memIo.h>
#include <scene/ost_lightMap2d.h>
#include <lightMapWriter.h>
#include <math.h>
#include <random>
#include <vector>

namespace
{
constexpr int QUADS = 224;
int POINTS = 250000;

LightMap2D map;
std::vector<Point3> points, highPoints;
// What the algorithm reads for a point: the layer's three records, the next layer's three when
// the height mixes two (t != 0), the barycentric weights and the mix.
struct Given
{
  const float *rec[3], *next[3];
  float u, v, t;
};
std::vector<Given> given, highGiven;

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
  highGiven.resize(POINTS);
  const float *h = d.heights;
  auto read_by_algorithm = [&](const Point3 &p, Given &g) {
    SH9 out;
    if (!map.sample(p, out))
      abort();
    const LightMap2D::Triangle &t = map.faces[map.lastTri];
    const float u = map.lastU, v = map.lastV;
    const Point3 &p0 = map.verts[t.idx[0]].pos, &p1 = map.verts[t.idx[1]].pos, &p2 = map.verts[t.idx[2]].pos;
    const float above = p.y - (p0.y + (p1.y - p0.y) * u + (p2.y - p0.y) * v);
    int layer = 0;
    float mix = 0;
    if (above < h[0])
      layer = 0;
    else if (above >= h[2])
      layer = 2;
    else if (above < h[1])
      layer = 0, mix = (above - h[0]) / (h[1] - h[0]);
    else
      layer = 1, mix = (above - h[1]) / (h[2] - h[1]);
    for (int k = 0; k < 3; k++)
    {
      g.rec[k] = map.verts[t.idx[k]].layer[layer].data();
      g.next[k] = mix != 0 ? map.verts[t.idx[k]].layer[layer + 1].data() : g.rec[k];
    }
    g.u = u, g.v = v, g.t = mix;
  };
  int both = 0;
  for (int i = 0; i < POINTS; i++)
  {
    points[i] = Point3(QUADS * unit(rng), 0.2f + 8.f * unit(rng), QUADS * unit(rng));
    read_by_algorithm(points[i], given[i]);
    both += given[i].t != 0;
    highPoints[i] = Point3(points[i].x, 7.f + points[i].y, points[i].z);
    read_by_algorithm(highPoints[i], highGiven[i]);
  }
  printf("points needing both layers: %.1f %%\n", 100.0 * both / POINTS);
}

float sample_all(const std::vector<Point3> &at)
{
  SH9 out;
  float sum = 0;
  for (const Point3 &p : at)
  {
    map.sample(p, out);
    sum += out.data()[13];
  }
  return sum;
}

// The blend of the records the algorithm reads, as plainly as it can be written.
float plain_all(const std::vector<Given> &all)
{
  float out[27], sum = 0;
  for (const Given &g : all)
  {
    const float w = 1.f - g.u - g.v;
    if (g.t == 0)
      for (int k = 0; k < 27; k++)
        out[k] = g.rec[0][k] * w + g.rec[1][k] * g.u + g.rec[2][k] * g.v;
    else
      for (int k = 0; k < 27; k++)
      {
        float lo = g.rec[0][k] * w + g.rec[1][k] * g.u + g.rec[2][k] * g.v;
        float hi = g.next[0][k] * w + g.next[1][k] * g.u + g.next[2][k] * g.v;
        out[k] = lo * (1.f - g.t) + hi * g.t;
      }
    benchmark::DoNotOptimize(out);
    sum += out[13];
  }
  return sum;
}

void BM_LightMapSample(benchmark::State &state)
{
  const std::vector<Point3> &at = state.range(0) ? highPoints : points;
  for (auto _ : state)
    benchmark::DoNotOptimize(sample_all(at));
}
BENCHMARK(BM_LightMapSample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_PlainBlend(benchmark::State &state)
{
  const std::vector<Given> &all = state.range(0) ? highGiven : given;
  for (auto _ : state)
    benchmark::DoNotOptimize(plain_all(all));
}
BENCHMARK(BM_PlainBlend)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3);
} // namespace

int main(int argc, char **argv)
{
  setvbuf(stdout, nullptr, _IOLBF, 0);
  bool long_form = bench_long_form(argc, argv);
  if (long_form)
    POINTS = 1000000;
  benchmark::Initialize(&argc, argv);
  setup();
  if (long_form)
    benchmark::RunSpecifiedBenchmarks();
  printf("\nalternated rounds (5 runs of 15 rounds, processor time):\n");
  report_alternated("LightMap2D::sample / plain blend of the records it reads", 5, 15, 3.0,
    [] { benchmark::DoNotOptimize(sample_all(points)); }, [] { benchmark::DoNotOptimize(plain_all(given)); });
  report_alternated("the same, points above the top layer", 5, 15, 3.0,
    [] { benchmark::DoNotOptimize(sample_all(highPoints)); }, [] { benchmark::DoNotOptimize(plain_all(highGiven)); });
  benchmark::Shutdown();
  return 0;
}
