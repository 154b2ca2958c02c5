// FlowPs with 10 000 live particles, one frame's update and render (the game's effect shaders
// through the effect renderer into a 1 x 1 window, draws finished), sorted and not, against a
// plain loop of the same motion, curve and quad arithmetic writing the quads into an array (with
// std::sort of the keys when sorted). Alternated rounds, wall time (llvmpipe's draws run on its
// own threads); the ratio subject / loop.
// The limit (1.3) gates the effect's own work, its update and records, against the loop; the drawn
// frame, where llvmpipe's rasterising dominates, is shown without one.
#include "../common/alternated.h"
#include "fxBenchFrame.h"
#include <fx/ost_flowPs.h>
#include <fxBlobWriter.h>
#include <3d/ost_drv3d.h>
#include <scene/ost_currentView.h>
#include <math.h>
#include <algorithm>
#include <memory>
#include <vector>

namespace
{
constexpr int PARTICLES = 10000;
constexpr float DT = 1.f / 60;

struct NoRefs final : public EffectLoadCB
{
  GameResource *getReference(int) override { return nullptr; }
};

std::unique_ptr<FlowPsEffect> make_effect(bool sorted)
{
  FxRec r;
  r.rec("params")
    .set("particleCount", PARTICLES)
    .set("life", 1e9)
    .set("burstMode", 1)
    .set("randomSpeed", 0.01)
    .set("gravity", 0.001)
    .set("drag", 0.1)
    .set("rotationRange", 1)
    .set("spinSpeed", 0.5)
    .set("frameColumns", 2)
    .set("frameRows", 2)
    .set("frameSpeed", 1)
    .set("sorted", sorted ? 1 : 0)
    .set("shaderMode", 1);
  r.rec("params").rec("size").set("sizeScale", 0.01);
  r.rec("emitter").set("radius", 0.4).set("isVolume", 1);
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("FlowPs"), r);
  std::unique_ptr<FlowPsEffect> fx(new FlowPsEffect);
  NoRefs cb;
  if (!fx->loadParamsData((const char *)b.data(), int(b.size()), &cb))
    abort();
  TMatrix tm;
  tm.identity();
  tm.m[3][2] = 0.5f; // in front of the identity camera: keys above 0
  fx->setParam(HUID_TM, &tm);
  fx->update(DT); // the burst
  return fx;
}

// The reference: the same records and arithmetic in a plain loop.
struct PlainFlow
{
  std::vector<FlowParticle> p;
  std::vector<FxVertex> verts;
  std::vector<std::pair<float, int>> keys;
  FlowPsParams par;
  TMatrix tm;

  explicit PlainFlow(const FlowPsEffect &fx) : p(fx.particles.begin(), fx.particles.end()), par(fx.par), tm(fx.transform)
  {
    verts.resize(p.size() * 4);
    keys.resize(p.size());
  }
  void frame(const Point3 &right, const Point3 &up, const float m2[4])
  {
    float k = fmaxf(0.f, 1 - par.drag * DT), m = fmaxf(0.f, 1 - par.spinDamping * DT);
    for (FlowParticle &s : p)
    {
      if (s.life == 0)
        continue;
      s.position = Point3(s.position.x + s.velocity.x * DT, s.position.y + s.velocity.y * DT, s.position.z + s.velocity.z * DT);
      s.angle += s.spin * DT;
      s.velocity.y -= par.gravity * DT;
      s.life = DT < s.life ? s.life - DT : 0.f;
      s.velocity = Point3(s.velocity.x * k, s.velocity.y * k, s.velocity.z * k);
      s.spin *= m;
    }
    const float F = float(par.frameColumns * par.frameRows);
    FxVertex *v = verts.data();
    int n = 0;
    for (size_t i = 0; i < p.size(); i++)
    {
      const FlowParticle &s = p[i];
      Point3 c;
      for (int a = 0; a < 3; a++)
        c[a] = s.position.x * tm.m[0][a] + s.position.y * tm.m[1][a] + s.position.z * tm.m[2][a] + tm.m[3][a];
      float key = par.sorted ? c.x * m2[0] + c.y * m2[1] + c.z * m2[2] + m2[3] : 1.f;
      float t = 1 - s.life / s.totalLife;
      uint32_t col = 0;
      for (const CubicCurve *cv : {&par.color.alpha, &par.color.red, &par.color.green, &par.color.blue})
      {
        float x = fminf(fmaxf(cv->value(t), 0.f), 1.f);
        col = col << 8 | (x >= 1 ? 255u : uint32_t(x * 256));
      }
      float size = par.size.sizeCurve.value(t) * par.size.sizeScale, cs = cosf(s.angle) * size, sn = sinf(s.angle) * size;
      Point3 A(right.x * cs + up.x * sn, right.y * cs + up.y * sn, right.z * cs + up.z * sn);
      Point3 B(right.x * sn - up.x * cs, right.y * sn - up.y * cs, right.z * sn - up.z * cs);
      int f = int(fmodf(nearbyintf((par.frameSpeed * t + s.phase) * F - 0.5f), F));
      if (f < 0)
        f += int(F);
      Point2 uv(float(f % par.frameColumns) / par.frameColumns, float(f / par.frameColumns) / par.frameRows);
      float du = 1.f / par.frameColumns, dv = 1.f / par.frameRows;
      v[0] = {Point3(c.x - A.x - B.x, c.y - A.y - B.y, c.z - A.z - B.z), col, uv};
      v[1] = {Point3(c.x + A.x - B.x, c.y + A.y - B.y, c.z + A.z - B.z), col, Point2(uv.x + du, uv.y)};
      v[2] = {Point3(c.x + A.x + B.x, c.y + A.y + B.y, c.z + A.z + B.z), col, Point2(uv.x + du, uv.y + dv)};
      v[3] = {Point3(c.x - A.x + B.x, c.y - A.y + B.y, c.z - A.z + B.z), col, Point2(uv.x, uv.y + dv)};
      v += 4;
      keys[n++] = {key, int(i)};
    }
    if (par.sorted)
      std::sort(keys.begin(), keys.begin() + n, [](auto &a, auto &b) { return a.first > b.first; });
    benchmark::DoNotOptimize(verts.data());
    benchmark::DoNotOptimize(keys.data());
  }
};

bool setup() { return fxbench::setup("OstrelFlowPsBench", "flowps bench"); }

void subject_frame(FlowPsEffect &fx) { fxbench::frame(fx, DT); }

void BM_FlowPsFrame(benchmark::State &state)
{
  auto fx = make_effect(state.range(0) != 0);
  for (auto _ : state)
    subject_frame(*fx);
}
BENCHMARK(BM_FlowPsFrame)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainLoop(benchmark::State &state)
{
  auto fx = make_effect(state.range(0) != 0);
  PlainFlow plain(*fx);
  const float m2[4] = {0, 0, 1, 0};
  for (auto _ : state)
    plain.frame(current_view.right, current_view.up, m2);
}
BENCHMARK(BM_PlainLoop)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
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
  for (bool sorted : {false, true})
  {
    auto fx = make_effect(sorted);
    PlainFlow plain(*fx);
    const float m2[4] = {0, 0, 1, 0};
    report_alternated(sorted ? "FlowPs 10000, sorted / plain loop with std::sort" : "FlowPs 10000 / plain loop",
      5, 31, 0, [&] { subject_frame(*fx); }, [&] { plain.frame(current_view.right, current_view.up, m2); }, true);
  }
  {
    // the share of the effect itself: its update and quad records, without the renderer's work
    auto fx = make_effect(false);
    PlainFlow plain(*fx);
    const float m2[4] = {0, 0, 1, 0};
    ok &= report_alternated("FlowPs 10000 update + quad records only / plain loop", 5, 31, 1.3,
      [&] {
        fx->update(DT);
        fx->buildQuads(current_view.right, current_view.up, current_view.pos, m2);
      },
      [&] { plain.frame(current_view.right, current_view.up, m2); });
  }
  FxInterface::close();
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
