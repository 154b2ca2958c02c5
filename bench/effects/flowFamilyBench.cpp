// FlowPs2 with 20 000 live particles and turbulence, and RainPs with 10 000 falling drops: one
// frame's update and render (the game's effect shaders through the effect renderer into a 1 x 1
// window, draws finished) against a plain loop of the same motion, noise, closed-form and quad
// arithmetic writing the records into an array. Alternated rounds, wall time; subject / loop.
// The limit (1.3) gates the effect's own work, its update and records, against the loop; the drawn
// frame, where llvmpipe's rasterising dominates, is shown without one.
#include "../common/alternated.h"
#include "fxBenchFrame.h"
#include <fx/ost_flowPs2.h>
#include <fx/ost_rainPs.h>
#include <fxBlobWriter.h>
#include <3d/ost_drv3d.h>
#include <math/ost_noise.h>
#include <scene/ost_currentView.h>
#include <math.h>
#include <memory>
#include <vector>

namespace
{
constexpr float DT = 1.f / 60;

struct NoRefs final : public EffectLoadCB
{
  GameResource *getReference(int) override { return nullptr; }
};

// After loading, the effect is moved to z = 0.5, in front of the camera that fxbench::setup places
// at (0, 0, -1) looking along +z.
template <class T>
std::unique_ptr<T> load_fx(const char *cls, const FxRec &r)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema(cls), r);
  std::unique_ptr<T> fx(new T);
  NoRefs cb;
  if (!fx->loadParamsData((const char *)b.data(), int(b.size()), &cb))
    abort();
  TMatrix tm;
  tm.identity();
  tm.m[3][2] = 0.5f;
  fx->setParam(HUID_TM, &tm);
  return fx;
}

// 20 000 particles with a 1e9 life, so t = 1 - life / totalLife stays near 0. The plain copy is
// taken after the burst below, so it starts from the same particles.
std::unique_ptr<FlowPs2Effect> make_flow2()
{
  FxRec r;
  r.rec("params")
    .set("particleCount", 20000)
    .set("life", 1e9)
    .set("burstMode", 1)
    .set("randomSpeed", 0.01)
    .set("gravity", 0.001)
    .set("drag", 0.1)
    .set("rotationRange", 1)
    .set("turbulence", 0.01)
    .set("noiseScale", 3)
    .set("noiseSpeed", 0.5)
    .set("shaderMode", 1);
  r.rec("params").rec("size").set("sizeScale", 0.01);
  r.rec("emitter").set("radius", 0.4).set("isVolume", 1);
  auto fx = load_fx<FlowPs2Effect>("FlowPs2", r);
  fx->update(DT); // the burst
  return fx;
}

std::unique_ptr<RainPsEffect> make_rain()
{
  FxRec r;
  // No splashes, so the effect's records are drops only, like PlainRain's.
  r.rec("params").set("dropCount", 10000).set("splashCount", 0).rec("shader").set("shader", 1);
  r.rec("params").rec("rain").set("gravity", 1).set("fallHeight", 1e6).set("dropVelocityY", -0.01);
  r.rec("params").rec("rain").rec("streakLength").set("sizeScale", 0.01);
  r.rec("params").rec("rain").rec("streakWidth").set("sizeScale", 0.002);
  r.rec("emitter").set("geometry", 2).set("width", 0.8).set("height", 0.8).set("depth", 0.2);
  auto fx = load_fx<RainPsEffect>("RainPs", r);
  fx->spawnRateScale = 1e9f; // fill the pool at once
  fx->update(DT);
  // No more spawning after this, so the drop count stays fixed across all rounds.
  fx->spawnRateScale = 0;
  return fx;
}

Point3 padd(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
Point3 pmul(const Point3 &a, float k) { return Point3(a.x * k, a.y * k, a.z * k); }
Point3 pnorm(const Point3 &a)
{
  float l = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
  return l > 0 ? pmul(a, 1 / l) : a;
}
// Clamped byte: 0.5 gives 128, and 1 and above give 255.
uint32_t plain_byte(float c) { return c >= 1 ? 255u : c <= 0 ? 0u : uint32_t(c * 256); }

// A copy of the effect's particles and params stepped by hand; slice and time carry the turbulence
// schedule from one frame to the next.
struct PlainFlow2
{
  std::vector<FlowParticle2> p;
  std::vector<FxParticle> q;
  FlowPsParams2 par;
  int slice = 0;
  float time = 0;
  explicit PlainFlow2(const FlowPs2Effect &fx) : p(fx.particles.begin(), fx.particles.end()), par(fx.par)
  {
    q.resize(p.size());
  }
  void frame(const Point3 &right, const Point3 &up)
  {
    // Per-frame drag factor, never negative: 1 - 0.1 / 60 ≈ 0.99833.
    float k = fmaxf(0.f, 1 - par.drag * DT);
    for (FlowParticle2 &s : p)
    {
      // Euler step: position moves with the old velocity, then velocity is damped and gravity is
      // taken off y.
      s.position = padd(s.position, pmul(s.velocity, DT));
      s.velocity = Point3(s.velocity.x * k, s.velocity.y * k - par.gravity * DT, s.velocity.z * k);
      s.angle += s.spin * DT;
      s.life -= DT;
    }
    time += par.noiseSpeed * DT;
    // Turbulence reaches one fiftieth of the particles per frame. With n = 20 000, slice 0 covers
    // 0 to 400 and slice 49 covers 19 600 to 20 000, so each particle is pushed once every 50
    // frames.
    size_t n = p.size(), from = slice * n / 50, to = (slice + 1) * n / 50;
    for (size_t i = from; i < to; i++)
    {
      Point3 x = pmul(p[i].position, par.noiseScale), f;
      for (int c = 0; c < 3; c++)
      {
        // Each axis reads the noise at a time shifted by 10, so x, y and z get different values
        // from the same point.
        float t = time + 10.f * c;
        // Two octaves: the second doubles x and time and weighs half.
        f[c] = perlin_noise4(x.x, x.y, x.z, t) + 0.5f * perlin_noise4(2 * x.x, x.y, x.z, 2 * t);
      }
      // The factor 50 matches the slice count, so a particle gets the push of 50 frames in one
      // visit.
      p[i].velocity = padd(p[i].velocity, pmul(f, par.turbulence * DT * 50));
    }
    slice = (slice + 1) % 50;
    for (size_t i = 0; i < n; i++)
    {
      const FlowParticle2 &s = p[i];
      FxParticle &r = q[i];
      float t = 1 - s.life / s.totalLife;
      r.pos = s.position;
      r.sortKey = 1;
      // The curve value times the particle's own colour per channel, packed ARGB.
      r.color = plain_byte(par.color.alpha.value(t) * s.color.a) << 24 | plain_byte(par.color.red.value(t) * s.color.r) << 16 |
                plain_byte(par.color.green.value(t) * s.color.g) << 8 | plain_byte(par.color.blue.value(t) * s.color.b);
      float size = par.size.sizeCurve.value(t) * par.size.sizeScale, cs = cosf(s.angle) * size, sn = sinf(s.angle) * size;
      // The camera's right and up turned by the particle's angle: right cos + up sin, and right
      // sin - up cos, both scaled by size.
      r.right = padd(pmul(right, cs), pmul(up, sn));
      r.up = padd(pmul(right, sn), pmul(up, -cs));
      r.uvRight = Point2(1, 0);
      r.uvUp = Point2(0, 1);
      r.uv0 = Point2(0, 0);
    }
    benchmark::DoNotOptimize(q.data());
  }
};

struct PlainRain
{
  std::vector<RainDrop> d;
  std::vector<FxParticle> q;
  RainPsParams par;
  explicit PlainRain(const RainPsEffect &fx) : d(fx.drops.begin(), fx.drops.end()), par(fx.par) { q.resize(d.size()); }
  void frame(const Point3 &cam)
  {
    for (RainDrop &s : d)
      s.age += DT;
    for (size_t i = 0; i < d.size(); i++)
    {
      const RainDrop &s = d[i];
      FxParticle &r = q[i];
      float t = s.age / s.life;
      // Closed form: start + (velocity + halfAcceleration x age) x age. The direction below is
      // that of velocity + 2 halfAcceleration x age.
      Point3 p = padd(s.position, pmul(padd(s.velocity, pmul(s.halfAcceleration, s.age)), s.age));
      Point3 dir = pnorm(padd(s.velocity, pmul(s.halfAcceleration, 2 * s.age)));
      float len = par.rain.streakLength.sizeCurve.value(t) * par.rain.streakLength.sizeScale * 2;
      // The y the drop reaches at the end of its life, where it hits.
      float impactY = s.position.y + (s.velocity.y + s.halfAcceleration.y * s.life) * s.life;
      // When the streak's far end would pass impactY in its direction of travel, the length is cut
      // to reach just that height; the guard on dir.y avoids dividing by almost zero.
      if (fabsf(dir.y) >= 5.421011e-20f && (dir.y > 0 ? p.y + dir.y * len > impactY : p.y + dir.y * len < impactY))
        len = (impactY - p.y) / dir.y;
      // Half the streak, so the record sits at its middle.
      Point3 half = pmul(dir, len * 0.5f);
      r.pos = padd(p, half);
      r.right = half;
      Point3 e(p.x - cam.x, p.y - cam.y, p.z - cam.z);
      // Crossing the eye vector with the direction gives the width axis across the view, scaled by
      // the width curve.
      r.up = pmul(pnorm(Point3(e.y * dir.z - e.z * dir.y, e.z * dir.x - e.x * dir.z, e.x * dir.y - e.y * dir.x)),
        par.rain.streakWidth.sizeCurve.value(t) * par.rain.streakWidth.sizeScale);
      r.color = par.rain.rainColor;
      r.sortKey = 1;
    }
    benchmark::DoNotOptimize(q.data());
  }
};

bool setup() { return fxbench::setup("OstrelFlowFamilyBench", "flow family bench"); }

template <class Fx>
void subject_frame(Fx &fx) { fxbench::frame(fx, DT); }

void BM_FlowPs2Frame(benchmark::State &state)
{
  auto fx = make_flow2();
  for (auto _ : state)
    subject_frame(*fx);
}
BENCHMARK(BM_FlowPs2Frame)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RainPsFrame(benchmark::State &state)
{
  auto fx = make_rain();
  for (auto _ : state)
    subject_frame(*fx);
}
BENCHMARK(BM_RainPsFrame)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (!setup())
  {
    fprintf(stderr, "no driver: %s\n", drv_last_error_raw());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  printf("\nalternated frames (5 runs of 31 rounds, wall time):\n");
  bool ok = true;
  {
    auto fx = make_flow2();
    PlainFlow2 plain(*fx);
    report_alternated("FlowPs2 20000 with turbulence / plain loop", 5, 31, 0, [&] { subject_frame(*fx); },
      [&] { plain.frame(current_view.right, current_view.up); }, true);
  }
  {
    auto fx = make_rain();
    PlainRain plain(*fx);
    report_alternated("RainPs 10000 drops / plain loop", 5, 31, 0, [&] { subject_frame(*fx); },
      [&] { plain.frame(current_view.pos); }, true);
  }
  {
    // the share of the effects themselves: update and quad records, without the renderer's work
    const float m2[4] = {0, 0, 1, 0};
    auto fx = make_flow2();
    PlainFlow2 plain(*fx);
    // Only the two 1.3-limited comparisons feed ok and the exit status; the whole-frame ones above
    // are reported but not kept.
    ok &= report_alternated("FlowPs2 20000 update + quad records only / plain loop", 5, 31, 1.3,
      [&] {
        fx->update(DT);
        fx->buildQuads(current_view.right, current_view.up, current_view.forward, current_view.pos, m2);
      },
      [&] { plain.frame(current_view.right, current_view.up); });
    auto rain = make_rain();
    PlainRain plainRain(*rain);
    ok &= report_alternated("RainPs 10000 update + quad records only / plain loop", 5, 31, 1.3,
      [&] {
        rain->update(DT);
        rain->buildQuads(current_view.pos, m2);
      },
      [&] { plainRain.frame(current_view.pos); });
  }
  FxInterface::close();
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
