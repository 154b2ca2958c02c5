// The 100,000-triangle level of the static-scene benchmarks: a rolling terrain of 200 x 200 quads
// over size x size metres with boxes standing on it (1,667 boxes of 12 triangles).
#pragma once
#include <rtDumpWriter.h>
#include <math.h>
#include <stdint.h>
#include <random>

inline float bench_level_height(float x, float z)
{
  return 20 * sinf(x * 0.013f) * cosf(z * 0.011f) + 6 * sinf(x * 0.051f + z * 0.037f);
}

// Adds the level's vertices and faces to mesh; the boxes are placed by rng.
inline void build_bench_level_mesh(RtDumpDesc &mesh, float size, std::mt19937 &rng)
{
  const int N = 200;
  const float step = size / N;
  for (int j = 0; j <= N; j++)
    for (int i = 0; i <= N; i++)
    {
      float x = i * step, z = j * step;
      mesh.verts.insert(mesh.verts.end(), {x, bench_level_height(x, z), z});
    }
  for (int j = 0; j < N; j++)
    for (int i = 0; i < N; i++)
    {
      uint32_t a = j * (N + 1) + i, b = a + 1, c = a + N + 1, d = c + 1;
      mesh.faces.insert(mesh.faces.end(), {a, c, b, b, c, d});
    }
  std::uniform_real_distribution<float> pos(20, size - 20), ext(1, 8);
  while (mesh.faceCount() < 100000 - 11)
  {
    float cx = pos(rng), cz = pos(rng), hx = ext(rng), hz = ext(rng), hy = ext(rng) * 2;
    float y0 = bench_level_height(cx, cz) - 1;
    uint32_t base = uint32_t(mesh.verts.size() / 3);
    for (int k = 0; k < 8; k++)
      mesh.verts.insert(mesh.verts.end(), {cx + (k & 1 ? hx : -hx), y0 + (k & 2 ? hy : 0), cz + (k & 4 ? hz : -hz)});
    static const uint32_t q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (auto &f : q)
      mesh.faces.insert(mesh.faces.end(), {base + f[0], base + f[1], base + f[2], base + f[0], base + f[2], base + f[3]});
  }
  mesh.faceFlags.assign(mesh.faceCount(), 3);
}
