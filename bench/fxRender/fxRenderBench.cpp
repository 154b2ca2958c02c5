// FxInterface::renderParticles of 100 000 particles with an index array into a 1 x 1 window (the
// draws finished each run) against a plain loop writing the same quads into an array plus
// std::sort of the keys.
#include "../common/timeRatio.h"
#include "../common/driverBringUp.h"
#include "../common/textShaderDump.h"
#include <shaders/ost_fxInterface.h>
#include <shaders/ost_shaderDump.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int PARTICLES = 100000;

std::vector<FxParticle> particles;
std::vector<int> indices;
std::vector<uint8_t> dump;
// glFinish ends each timed run, so the rasterising counts.
PFNGLFINISHPROC gl_finish;

// One pass-through vertex and pixel shader, with each effect class listed using it over position,
// colour and texcoord channels.
std::string shader_source()
{
  std::string s = "regs 16\n"
                  "vs fx_vs model ps20 ps2a ps2b ps30\n  vs_2_0\n  dcl_position v0\n  dcl_color v1\n"
                  "  mov oPos, v0\n  mov oD0, v1\nend\n"
                  "ps fx_ps model ps20 ps2a ps2b ps30\n  ps_2_0\n  dcl v0\n  mov oC0, v0\nend\n";
  for (const char *c : {"ablend_particles", "additive_trails", "addsmooth_particles", "atest_particles", "ablend_2d",
         "additive_2d", "addsmooth_2d", "atest_2d"})
    s += std::string("class ") + c +
         "\n  classvar texture tex\n  dyn only\n    pass vs=fx_vs ps=fx_ps\n  variant localsize 16\n    dyns only\n"
         "    channel float3 pos 0\n    channel color vcol 0\n    channel float2 tc 0\nendclass\n";
  return s;
}

void setup()
{
  if (!benchdriver::bring_up_driver("OstrelFxBench", "fx bench", "1x1"))
    abort();
  gl_finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");
  ShdDesc d;
  if (!load_text_shader_dump(shader_source().c_str(), d, dump))
    abort();
  // The quad and face caps are set before init.
  FxInterface::maxQuads = 4096;
  FxInterface::maxFaces = 2048;
  FxInterface::init();

  // Seed 3 gives the same particles on every run, and the sort keys lie at 0.001 or more.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  particles.resize(PARTICLES);
  for (FxParticle &p : particles)
  {
    p.pos = Point3(unit(rng) * 2 - 1, unit(rng) * 2 - 1, 0.5f);
    p.right = Point3(0.01f, 0, 0);
    p.up = Point3(0, 0.01f, 0);
    p.color = 0x80FFFFFF;
    p.uvRight = Point2(1, 0);
    p.uvUp = Point2(0, 1);
    p.uv0 = Point2(0, 0);
    p.sortKey = unit(rng) + 1e-3f;
  }
  indices.resize(PARTICLES);
}

void teardown() { FxInterface::close(); }

void BM_RenderParticles(benchmark::State &state)
{
  for (auto _ : state)
  {
    // The indices are refilled each iteration, so every run starts from the identity order.
    for (int i = 0; i < PARTICLES; i++)
      indices[i] = i;
    beginscene();
    FxInterface::renderParticles(particles.data(), PARTICLES, indices.data());
    endscene();
    gl_finish();
  }
}
BENCHMARK(BM_RenderParticles)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_PlainQuadsAndSort(benchmark::State &state)
{
  std::vector<FxVertex> quads(size_t(PARTICLES) * 4);
  std::vector<float> keys(PARTICLES);
  for (auto _ : state)
  {
    for (int i = 0; i < PARTICLES; i++)
      keys[i] = particles[i].sortKey;
    // The keys are sorted in descending order.
    std::sort(keys.begin(), keys.end(), std::greater<float>());
    FxVertex *v = quads.data();
    for (const FxParticle &p : particles)
    {
      const Point3 &c = p.pos, &r = p.right, &u = p.up;
      // Corners c ± u ± r, starting at −u − r; with uv0 = (0, 0), their uvs are (0, 0), (1, 0),
      // (1, 1), (0, 1).
      v[0] = {Point3(c.x - u.x - r.x, c.y - u.y - r.y, c.z - u.z - r.z), p.color, p.uv0};
      v[1] = {Point3(c.x - u.x + r.x, c.y - u.y + r.y, c.z - u.z + r.z), p.color,
        Point2(p.uv0.x + p.uvRight.x, p.uv0.y + p.uvRight.y)};
      v[2] = {Point3(c.x + u.x + r.x, c.y + u.y + r.y, c.z + u.z + r.z), p.color,
        Point2(p.uv0.x + p.uvRight.x + p.uvUp.x, p.uv0.y + p.uvRight.y + p.uvUp.y)};
      v[3] = {Point3(c.x + u.x - r.x, c.y + u.y - r.y, c.z + u.z - r.z), p.color,
        Point2(p.uv0.x + p.uvUp.x, p.uv0.y + p.uvUp.y)};
      v += 4;
    }
    benchmark::DoNotOptimize(quads.data());
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_PlainQuadsAndSort)->Unit(benchmark::kMillisecond)->Repetitions(3);
} // namespace

int main(int argc, char **argv)
{
  // The render may take at most twice the plain quads plus sort; teardown closes the renderer.
  return run_time_ratio_benchmarks(argc, argv, setup,
    {{"FxInterface::renderParticles / plain quads + std::sort", "BM_RenderParticles", "BM_PlainQuadsAndSort", 2.0}},
    teardown);
}
