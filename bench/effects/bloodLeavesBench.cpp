// Blood2Ps with 2000 flying drops and 500 splashes, and LeavesPs with 5000 falling leaves: one
// frame's update and render (the game's effect shaders through the effect renderer into a 1 x 1
// window, draws finished) against a plain loop of the same motion, streak, colour and quaternion
// arithmetic writing the records into an array. Alternated rounds, wall time; subject / loop.
// The limit (1.3) gates the effect's own work, its update and records, against the loop; the drawn
// frame, where llvmpipe's rasterising dominates, is shown without one.
#include "../common/alternated.h"
#include "fxBenchFrame.h"
#include <fx/ost_bloodPs.h>
#include <fx/ost_leavesPs.h>
#include <fxBlobWriter.h>
#include <scene/ost_currentView.h>
#include <math.h>
#include <memory>
#include <vector>

namespace
{
// One 60 Hz step, shared by the effects and the plain loops so both advance their ages alike.
constexpr float DT = 1.f / 60;

struct NoRefs final : public EffectLoadCB
{
  // Every reference the record asks for resolves to null, so the effect loads with nothing behind
  // any reference.
  GameResource *getReference(int) override { return nullptr; }
};

// Serialises the record through the class's schema and loads it into a new effect; a load failure
// aborts, since there would be nothing to time.
template <class T>
std::unique_ptr<T> load_fx(const char *cls, const FxRec &r)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema(cls), r);
  std::unique_ptr<T> fx(new T);
  NoRefs cb;
  if (!fx->loadParamsData((const char *)b.data(), int(b.size()), &cb))
    abort();
  return fx;
}

// Asks for 2000 drops through one HUID_SPAWN with maxDrops 2000, and spawns 500 splashes one by
// one. Motion values are tiny and the splash life is 1e9, so b.age / b.life stays near 0
// throughout.
std::unique_ptr<Blood2PsEffect> make_blood()
{
  FxRec r;
  r.rec("params").set("maxDrops", 2000).set("maxSplashes", 500).set("dropsPerUnit", 1).set("framesAcross", 2).set(
    "framesDown", 2);
  r.rec("params").rec("drops").set("gravity", 1e-4).set("speed", 1e-4).set("spread", 1e-4).set("fallHeight", 1e6);
  r.rec("params").rec("drops").rec("length").set("scale", 0.01);
  r.rec("params").rec("drops").rec("width").set("scale", 0.002);
  r.rec("params").rec("splash").set("life", 1e9);
  r.rec("params").rec("splash").rec("size").set("scale", 0.01);
  r.rec("params").rec("shader").set("useColorMult", 1);
  auto fx = load_fx<Blood2PsEffect>("Blood2Ps", r);
  Point3 pos(0, 0, 0.5f), dir(0, -1, 0);
  fx->setParam(HUID_SPAWN_POS, &pos);
  fx->setParam(HUID_SPAWN_DIR, &dir);
  float amount = 2000;
  fx->setParam(HUID_SPAWN, &amount);
  // x = (i % 25) x 0.03 - 0.4 spans -0.4 to 0.32 in 25 spots, so each spot holds 20 splashes, all
  // at y = -0.3 with an upward normal.
  for (int i = 0; i < 500; i++)
    fx->spawnSplash(Point3(float(i % 25) * 0.03f - 0.4f, -0.3f, 0.5f), Point3(0, 1, 0));
  return fx;
}

std::unique_ptr<LeavesPsEffect> make_leaves()
{
  FxRec r;
  r.rec("params").set("leafCount", 5000).set("life", 1e9).set("size", 0.005).set("swingTime", 1e6).set(
    "swingDist", 0.1).set("swingDrop", 0.05).set("framesAcross", 2).set("framesDown", 2).set("fadeOut", 1);
  r.rec("emitter").set("geometry", 2).set("width", 0.8).set("height", 0.8).set("depth", 0.2);
  auto fx = load_fx<LeavesPsEffect>("LeavesPs", r);
  // x spans -0.35 to 0.35 and y spans -0.25 to 0.27. Because 71 and 53 share no factor, positions
  // are distinct for the first 71 x 53 = 3763 leaves and then repeat.
  for (int i = 0; i < 5000; i++)
    fx->spawnLeaf(Point3(float(i % 71) * 0.01f - 0.35f, float(i % 53) * 0.01f - 0.25f, 0.5f));
  return fx;
}

Point3 padd(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
Point3 pmul(const Point3 &a, float k) { return Point3(a.x * k, a.y * k, a.z * k); }
Point3 pcross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
Point3 pnorm(const Point3 &a)
{
  float l = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
  return l > 0 ? pmul(a, 1 / l) : a;
}
// Clamps to a byte: 0.5 gives 128, and anything from 1 up gives 255 rather than the 256 that c *
// 256 would give at 1.
uint32_t plain_byte(float c) { return c >= 1 ? 255u : c <= 0 ? 0u : uint32_t(c * 256); }
// Horner form of c0 + c1 t + c2 t² + c3 t³.
float cubic(const AnimCurve &c, float t) { return ((c.c[3] * t + c.c[2]) * t + c.c[1]) * t + c.c[0]; }

// Copies the effect's drops, splashes and params at construction so it starts from the same state;
// q holds one record per drop, followed by one per splash.
struct PlainBlood
{
  std::vector<BloodDrop> d;
  std::vector<BloodSplashInstance> s;
  std::vector<FxParticle> q;
  BloodPsParams par;
  explicit PlainBlood(const Blood2PsEffect &fx) :
    d(fx.drops.begin(), fx.drops.end()), s(fx.splashes.begin(), fx.splashes.end()), par(fx.par)
  {
    q.resize(d.size() + s.size());
  }
  void frame(const Point3 &cam)
  {
    for (BloodDrop &b : d)
      b.age += DT;
    for (BloodSplashInstance &b : s)
      b.age += DT;
    const BloodPsRain &r = par.drops;
    for (size_t i = 0; i < d.size(); i++)
    {
      const BloodDrop &b = d[i];
      FxParticle &o = q[i];
      float a = b.age, u = a / b.impactTime;
      // Closed-form flight: start + velocity a + halfAccel a². The w below is its derivative,
      // velocity + 2 halfAccel a.
      Point3 x = padd(b.start, padd(pmul(b.velocity, a), pmul(b.halfAccel, a * a)));
      Point3 w = padd(b.velocity, pmul(b.halfAccel, 2 * a));
      o.up = pmul(w, r.length.scale * cubic(r.length.curve, u));
      // Crossing the camera-to-drop vector with the velocity gives a width axis across the view;
      // pnorm leaves a zero vector as it is.
      o.right = pmul(pnorm(pcross(Point3(x.x - cam.x, x.y - cam.y, x.z - cam.z), w)), r.width.scale * cubic(r.width.curve, u));
      o.pos = padd(x, o.up);
      o.color = r.dropColor;
      o.uvRight = Point2(0.5f, 0);
      o.uvUp = Point2(0, 0.5f);
      o.uv0 = Point2(0, 0);
      o.sortKey = 1;
    }
    const BloodPsColor &c = par.splash.color;
    for (size_t i = 0; i < s.size(); i++)
    {
      const BloodSplashInstance &b = s[i];
      FxParticle &o = q[d.size() + i];
      float t = b.age / b.life;
      o.color = plain_byte(cubic(c.alpha, t)) << 24 | plain_byte(cubic(c.red, t)) << 16 |
                plain_byte(cubic(c.green, t)) << 8 | plain_byte(cubic(c.blue, t));
      float k = cubic(par.splash.size.curve, t);
      o.pos = b.pos;
      o.right = pmul(b.axis1, k);
      o.up = pmul(b.axis2, k);
      o.uvRight = Point2(0.5f, 0);
      o.uvUp = Point2(0, 0.5f);
      // Frame index to 2 x 2 atlas cell: frame 3 gives uv0 (0.5, 0.5), and frame 1 gives (0.5, 0).
      o.uv0 = Point2(float(b.frame % 2) * 0.5f, float(b.frame / 2) * 0.5f);
      o.sortKey = 1;
    }
    benchmark::DoNotOptimize(q.data());
  }
};

struct PlainLeaves
{
  std::vector<LeafInstance> l;
  std::vector<FxParticle> q;
  LeavesPsParams par;
  explicit PlainLeaves(const LeavesPsEffect &fx) : l(fx.leaves.begin(), fx.leaves.end()), par(fx.par)
  {
    q.resize(l.size());
  }
  void frame()
  {
    for (LeafInstance &f : l)
      f.lifeLeft -= DT, f.segTime += DT;
    for (size_t i = 0; i < l.size(); i++)
    {
      const LeafInstance &f = l[i];
      FxParticle &o = q[i];
      float e = cubic(par.swingCurve, f.segTime / f.segDuration);
      // Eased along the swing segment: start + change x e, plus segQuad x e² on y only, which
      // bends the path vertically.
      o.pos = Point3(f.segStart.x + f.segChange.x * e, f.segStart.y + f.segChange.y * e + f.segQuad * e * e,
        f.segStart.z + f.segChange.z * e);
      float L = f.lifeLeft;
      // The fade factor stays 1 until lifeLeft drops below fadeOut. Alpha is smoothstep 3x² - 2x³,
      // so x = 0.5 gives 0.5 and byte 128, while RGB is always white.
      float x = L < par.fadeOut ? L / par.fadeOut : 1;
      o.color = plain_byte((3 - 2 * x) * x * x) << 24 | 0xFFFFFF;
      float b[4];
      float dotq = 0;
      for (int k = 0; k < 4; k++)
        dotq += f.q0[k] * f.q1[k];
      // Normalised lerp from q0 to q1 by e; when their dot is negative, q0 is flipped so the blend
      // takes the shorter way round.
      float s0 = dotq < 0 ? -(1 - e) : 1 - e, len = 0;
      for (int k = 0; k < 4; k++)
        b[k] = f.q0[k] * s0 + f.q1[k] * e, len += b[k] * b[k];
      len = 1 / sqrtf(len);
      float X = b[0] * len, Y = b[1] * len, Z = b[2] * len, W = b[3] * len;
      // The first two axes of the rotation matrix of the unit quaternion (X, Y, Z, W), written
      // with 2(X² + W²) - 1 on the diagonal and scaled by leaf size.
      o.right = pmul(Point3(2 * (X * X + W * W) - 1, 2 * (X * Y + W * Z), 2 * (X * Z - W * Y)), f.size);
      o.up = pmul(Point3(2 * (X * Y - W * Z), 2 * (Y * Y + W * W) - 1, 2 * (Y * Z + W * X)), f.size);
      o.uvRight = Point2(0.5f, 0);
      o.uvUp = Point2(0, 0.5f);
      o.uv0 = Point2(float(f.frame % 2) * 0.5f, float(f.frame / 2) * 0.5f);
      o.sortKey = 1;
    }
    benchmark::DoNotOptimize(q.data());
  }
};

bool setup() { return fxbench::setup("OstrelBloodLeavesBench", "blood and leaves bench"); }

void BM_Blood2PsFrame(benchmark::State &state)
{
  // Built outside the loop, so creation is untimed and each iteration continues the previous
  // frame's state.
  auto fx = make_blood();
  for (auto _ : state)
    fxbench::frame(*fx, DT);
}
BENCHMARK(BM_Blood2PsFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LeavesPsFrame(benchmark::State &state)
{
  auto fx = make_leaves();
  for (auto _ : state)
    fxbench::frame(*fx, DT);
}
BENCHMARK(BM_LeavesPsFrame)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (!setup())
  {
    fprintf(stderr, "no driver: %s\n", drv_last_error_raw());
    return 1;
  }
  // Registered benchmarks run first; each alternated comparison below builds its own fresh effect
  // and plain copy.
  benchmark::RunSpecifiedBenchmarks();
  printf("\nalternated frames (5 runs of 31 rounds, wall time):\n");
  bool ok = true;
  {
    auto fx = make_blood();
    PlainBlood plain(*fx);
    // Its result is not kept, so only the two 1.3-limited comparisons below decide the exit code.
    report_alternated("Blood2Ps 2000 drops + 500 splashes / plain loop", 5, 31, 0,
      [&] { fxbench::frame(*fx, DT); }, [&] { plain.frame(current_view.pos); }, true);
  }
  {
    auto fx = make_leaves();
    PlainLeaves plain(*fx);
    report_alternated("LeavesPs 5000 leaves / plain loop", 5, 31, 0, [&] { fxbench::frame(*fx, DT); },
      [&] { plain.frame(); }, true);
  }
  {
    // the share of the effects themselves: update and quad records, without the renderer's work
    const float m2[4] = {0, 0, 1, 0};
    auto fx = make_blood();
    PlainBlood plain(*fx);
    // Each 1.3-limited result is ANDed into ok, which sets the exit status.
    ok &= report_alternated("Blood2Ps update + quad records only / plain loop", 5, 31, 1.3,
      [&] {
        fx->update(DT);
        fx->buildParticles(current_view.pos, m2);
      },
      [&] { plain.frame(current_view.pos); });
    auto leaves = make_leaves();
    PlainLeaves plainLeaves(*leaves);
    ok &= report_alternated("LeavesPs update + quad records only / plain loop", 5, 31, 1.3,
      [&] {
        leaves->update(DT);
        leaves->buildParticles(m2);
      },
      [&] { plainLeaves.frame(); });
  }
  FxInterface::close();
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
