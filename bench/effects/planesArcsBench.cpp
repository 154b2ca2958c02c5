// AnimPlanesFx with 1000 planes (14 curve evaluations each: orientation by the two rotation
// curves) and LightningFx with 200 arcs of 32 segments: one frame's update and render (the game's
// effect shaders through the effect renderer into a 1 x 1 window, draws finished) against a plain
// loop of the same curve, axis, colour and strip arithmetic writing quads or strip vertices into
// arrays. Alternated rounds, wall time; subject / loop.
// The limit (1.3) gates the effect's own work, its update and records, against the loop; the drawn
// frame, where llvmpipe's rasterising dominates, is shown without one.
#include "../common/alternated.h"
#include "fxBenchFrame.h"
#include <fx/ost_animPlanes.h>
#include <fx/ost_lightningFx.h>
#include <fxBlobWriter.h>
#include <3d/ost_drv3d.h>
#include <scene/ost_currentView.h>
#include <math.h>
#include <memory>
#include <vector>

namespace
{
// One 60 Hz step; each subject and plain frame advances by it, so both sides cover the same
// simulated time per round.
constexpr float DT = 1.f / 60;
// ARCS and SEGMENTS also size the plain arcs' arrays: 200 × 33 × 2 = 13 200 vertices and 200 × 32
// × 6 = 38 400 indices.
constexpr int PLANES = 1000, ARCS = 200, SEGMENTS = 32;

// Answers every resource reference with nullptr, so the effects load from their parameter blobs
// alone.
struct NoRefs final : public EffectLoadCB
{
  GameResource *getReference(int) override { return nullptr; }
};

// Writes the record through the named class's schema and loads it into a fresh effect; a failed
// load aborts, so no benchmark ever times an effect that did not load.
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

std::unique_ptr<AnimPlanesFxEffect> make_planes()
{
  // The plane's life of 1e6 seconds, give or take 1e5, keeps every plane alive through all the
  // timed frames, so the plain loop can age its copies without respawning.
  FxRec r;
  r.rec("params").rec("shader").set("shader", 1);
  FxRec plane;
  plane.rec("life").set("life", 1e6).set("lifeVar", 1e5);
  plane.set("orientation", 2).set("randomSpinDir", 1).set("startSpinVar", 1);
  for (const char *s : {"size", "scaleX", "scaleY"})
    plane.rec(s).set("scale", 0.01).set("c1", 0.5).rec("time").set("phaseMax", 1);
  for (const char *s : {"rot1", "rot2", "spin", "offsetX", "offsetY", "offsetZ"})
    plane.rec(s).set("scale", 0.1).set("c2", 1).rec("time").set("wrapMode", 0).set("timeScale", 3);
  plane.rec("color").rec("rgb").set("r1", -0.5).set("g2", 0.3).rec("time").set("wrapMode", 2);
  plane.rec("color").rec("alpha").set("c1", -0.2);
  // The same plane record is copied PLANES times, so each plane shares the same curves and differs
  // only in its instance's random phases.
  r.rec("params").arrays["planes"] = std::vector<FxRec>(PLANES, plane);
  r.rec("emitter").set("radius", 0.4).set("isVolume", 1);
  auto fx = load_fx<AnimPlanesFxEffect>("AnimPlanesFx", r);
  TMatrix tm;
  tm.identity();
  // Sets the translation row's z, placing the effect 0.5 ahead; the plain loop's W adds this same
  // row to each plane.
  tm.m[3][2] = 0.5f;
  fx->setParam(HUID_TM, &tm);
  fx->update(DT); // every plane spawns
  return fx;
}

std::unique_ptr<LightningFxEffect> make_arcs()
{
  FxRec r;
  // A life of 1e9 keeps the arcs from fading out of the run.
  r.rec("params").set("maxArcs", ARCS).set("maxSegments", SEGMENTS).set("segmentLength", 0.001).set("life", 1e9);
  r.rec("params").set("width", 0.002).set("noise", 0.5).set("texScroll", 1).rec("shader").set("shader", 1);
  auto fx = load_fx<LightningFxEffect>("LightningFx", r);
  // A fixed seed gives the same 200 arcs on every run; fx_srnd advances s with each draw.
  uint32_t s = 5;
  for (int i = 0; i < ARCS; i++)
  {
    // Each arc runs from z 0.5 to z 0.6, its x and y ends drawn and scaled by 0.4.
    Point3 from(fx_srnd(s) * 0.4f, fx_srnd(s) * 0.4f, 0.5f), to(fx_srnd(s) * 0.4f, fx_srnd(s) * 0.4f, 0.6f);
    fx->spawnArcLine(from, Point3(0, 0.1f, 0), to, 1, Color4(1, 0.8f, 0.5f, 1), 0);
  }
  return fx;
}

// The planes' arithmetic as straight code: 14 curves, the rotated axes, the colour.
struct PlainPlanes
{
  const AnimPlanesFxEffect &src;
  std::vector<AnimPlaneInstance> inst;
  std::vector<FxParticle> q;
  // The instances are copied, so the plain loop ages its own planes and leaves the effect's state
  // to the subject.
  explicit PlainPlanes(const AnimPlanesFxEffect &fx) : src(fx), inst(fx.instances.begin(), fx.instances.end())
  {
    q.resize(inst.size());
  }
  static float curve(const AnimScalar &s, float t, float ph)
  {
    return s.scale * evaluate_anim_curve(s.curve, s.time, t, ph);
  }
  // Rotates v by a2 about z and then by a1 about x: with a2 = π/2 and a1 = 0, (1, 0, 0) becomes
  // (0, -1, 0).
  static Point3 turn(const Point3 &v, float a1, float a2)
  {
    float c2 = cosf(a2), s2 = sinf(a2), c1 = cosf(a1), s1 = sinf(a1);
    Point3 r(v.x * c2 + v.y * s2, -v.x * s2 + v.y * c2, v.z);
    return Point3(r.x, r.y * c1 + r.z * s1, -r.y * s1 + r.z * c1);
  }
  void frame()
  {
    const TMatrix &tm = src.tm;
    for (size_t i = 0; i < inst.size(); i++)
    {
      AnimPlaneInstance &in = inst[i];
      const AnimPlaneParams &pp = src.planes[int(i)];
      in.age += DT;
      FxParticle &r = q[i];
      // With lives near 1e6, t stays close to 0 for the whole run.
      float t = in.age / in.life;
      // Half the size curve gives the half-extent that scales right and up.
      float s = curve(pp.size, t, in.r[0]) * 0.5f;
      // The three offsets share the instance's phase r[8].
      Point3 o(curve(pp.offsetX, t, in.r[8]), curve(pp.offsetY, t, in.r[8]), curve(pp.offsetZ, t, in.r[8]));
      TMatrix W; // the plane's transform in the effect's
      // Composes the plane's transform with the effect's: rotation rows multiplied, and the
      // effect's translation added only to row 3.
      for (int row = 0; row < 4; row++)
        for (int col = 0; col < 3; col++)
          W.m[row][col] = in.tm.m[row][0] * tm.m[0][col] + in.tm.m[row][1] * tm.m[1][col] +
                          in.tm.m[row][2] * tm.m[2][col] + (row == 3 ? tm.m[3][col] : 0.f);
      r.pos = fx_tm_point(W, o);
      const AnimColor &c = pp.color;
      // unit clamps to [0, 1], so negative curve values such as r1 = -0.5 give 0.
      auto unit = [](float v) { return v < 0 ? 0.f : v > 1 ? 1.f : v; };
      uint32_t base = c.baseColor;
      // The base colour is read as bytes: red from bits 16 to 23, green from 8 to 15, blue from 0
      // to 7, and alpha from the top byte.
      float cr = unit(evaluate_anim_curve(c.rgb.r, c.rgb.time, t, in.r[3]) * float((base >> 16) & 255) / 255.f),
            cg = unit(evaluate_anim_curve(c.rgb.g, c.rgb.time, t, in.r[3]) * float((base >> 8) & 255) / 255.f),
            cb = unit(evaluate_anim_curve(c.rgb.b, c.rgb.time, t, in.r[3]) * float(base & 255) / 255.f);
      float a = unit(c.alpha.eval(t, in.r[1]) * float(base >> 24) / 255.f), k = c.brightness.eval(t, in.r[2]);
      // Maps [0, 1) to a byte by × 256, with 1 and above saturating to 255: 0.5 gives 128.
      auto byte = [](float v) { return v >= 1 ? 255u : v <= 0 ? 0u : uint32_t(v * 256); };
      // Alpha is quartered and scaled by additiveAlpha; the colour channels are scaled by
      // brightness k.
      r.color = byte(a * 0.25f * c.additiveAlpha) << 24 | byte(cr * k) << 16 | byte(cg * k) << 8 | byte(cb * k);
      // The rotation curves are in turns; × 2π makes radians. Both share phase r[4].
      float a1 = curve(pp.rot1, t, in.r[4]) * 6.2831855f, a2 = curve(pp.rot2, t, in.r[4]) * 6.2831855f;
      // The spin is the spin curve signed by spinSign plus the start spin, also in turns.
      float th = (curve(pp.spin, t, in.r[5]) * in.spinSign + in.startSpin) * 6.2831855f;
      // W's first and third columns, turned by the two angles, span the plane.
      Point3 f = turn(W.getcol(0), a1, a2), g = turn(W.getcol(2), a1, a2);
      // Turning the basis by th inside the plane and scaling by the half-size s, then by sx or sy,
      // gives the right and up half-vectors.
      float cs = cosf(th) * s, sn = sinf(th) * s, sx = curve(pp.scaleX, t, in.r[6]), sy = curve(pp.scaleY, t, in.r[7]);
      r.right = Point3((f.x * cs + g.x * sn) * sx, (f.y * cs + g.y * sn) * sx, (f.z * cs + g.z * sn) * sx);
      r.up = Point3((g.x * cs - f.x * sn) * sy, (g.y * cs - f.y * sn) * sy, (g.z * cs - f.z * sn) * sy);
      r.uvRight = Point2(1, 0);
      r.uvUp = Point2(0, 1);
      r.uv0 = Point2(0, 0);
      r.sortKey = 1;
    }
    // Keeps the records observable, so the compiler cannot drop the loop.
    benchmark::DoNotOptimize(q.data());
  }
};

// The arcs' strips as straight code: the fade, the colour, two vertices a point and the indices.
struct PlainArcs
{
  const LightningFxEffect &src;
  // The slots are copied for fading, while the points are read from the effect's own pool.
  std::vector<ArcSlot> slots;
  std::vector<FxVertex> v;
  std::vector<uint16_t> idx;
  explicit PlainArcs(const LightningFxEffect &fx) : src(fx), slots(fx.slots.begin(), fx.slots.end())
  {
    // Two vertices per point and SEGMENTS + 1 points per arc; six indices per segment.
    v.resize(slots.size() * (SEGMENTS + 1) * 2);
    idx.resize(slots.size() * SEGMENTS * 6);
  }
  void frame(const Point3 &cam)
  {
    FxVertex *out = v.data();
    uint16_t *ix = idx.data();
    for (ArcSlot &s : slots)
    {
      // The remaining life drops by fadeRate × DT each frame.
      s.remaining -= s.fadeRate * DT;
      s.scroll += src.par.texScroll * DT;
      // Smoothstep of the remaining life, 3r² − 2r³: r = 0.5 gives 0.5, and r = 1 gives 1.
      float e = (3 - 2 * s.remaining) * s.remaining * s.remaining;
      auto byte = [](float x) { return x >= 1 ? 255u : x <= 0 ? 0u : uint32_t(x * 256); };
      // All four channels fade by e; color[3] goes to the top byte as alpha.
      uint32_t col = byte(s.color[3] * e) << 24 | byte(s.color[0] * e) << 16 | byte(s.color[1] * e) << 8 | byte(s.color[2] * e);
      // Each slot's points start at its first entry in the shared pool.
      const ArcPoint *pts = src.points.data + s.first;
      for (int i = 0; i < s.live; i++)
      {
        const ArcPoint &pt = pts[i];
        Point3 d(pt.pos.x - cam.x, pt.pos.y - cam.y, pt.pos.z - cam.z), t = pt.tangent;
        // The tangent crossed with the ray from the camera gives a side vector across the strip as
        // seen from the camera.
        Point3 c(t.y * d.z - t.z * d.y, t.z * d.x - t.x * d.z, t.x * d.y - t.y * d.x);
        float l = sqrtf(c.x * c.x + c.y * c.y + c.z * c.z);
        // When the tangent lies along the view ray, the cross product is zero and the side becomes
        // zero rather than a division by zero.
        float k = l > 0 ? s.halfWidth / l : 0;
        Point3 side(c.x * k, c.y * k, c.z * k);
        // u runs along the arc, shifted back by the slot's scroll.
        float u = pt.along - s.scroll;
        *out++ = FxVertex{Point3(pt.pos.x - side.x, pt.pos.y - side.y, pt.pos.z - side.z), col, Point2(u, s.across1)};
        *out++ = FxVertex{Point3(pt.pos.x + side.x, pt.pos.y + side.y, pt.pos.z + side.z), col, Point2(u, s.across0)};
      }
      // Two triangles per segment over consecutive vertex pairs: for j = 0 they are {0, 1, 2} and
      // {1, 3, 2}.
      for (int j = 0; j + 1 < s.live; j++)
      {
        uint16_t b = uint16_t(2 * j);
        const uint16_t tri[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3), uint16_t(b + 2)};
        memcpy(ix, tri, sizeof(tri));
        ix += 6;
      }
    }
    benchmark::DoNotOptimize(v.data());
    benchmark::DoNotOptimize(idx.data());
  }
};

bool setup() { return fxbench::setup("OstrelPlanesArcsBench", "planes and arcs bench"); }

// The same one-frame call serves both the registered benchmarks and the alternated rounds.
template <class Fx>
void subject_frame(Fx &fx) { fxbench::frame(fx, DT); }

void BM_AnimPlanesFrame(benchmark::State &state)
{
  // The effect is made once; each iteration carries it one frame further.
  auto fx = make_planes();
  for (auto _ : state)
    subject_frame(*fx);
}
BENCHMARK(BM_AnimPlanesFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LightningFrame(benchmark::State &state)
{
  auto fx = make_arcs();
  for (auto _ : state)
    subject_frame(*fx);
}
BENCHMARK(BM_LightningFrame)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  // Without a driver nothing can render, so the error is printed and nothing is timed.
  if (!setup())
  {
    fprintf(stderr, "no driver: %s\n", drv_last_error_raw());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  printf("\nalternated frames (5 runs of 31 rounds, wall time):\n");
  // Only the reports with the 1.3 limit feed ok; the limit-0 whole-frame reports are printed
  // alone.
  bool ok = true;
  {
    auto fx = make_planes();
    // The plain loop copies the state of a freshly made effect, so both sides start from the same
    // planes.
    PlainPlanes plain(*fx);
    report_alternated("AnimPlanesFx 1000 planes / plain loop", 5, 31, 0, [&] { subject_frame(*fx); },
      [&] { plain.frame(); }, true);
    // The camera frame is fetched once, outside the timed lambdas.
    FxCameraFrame cam;
    fx_current_camera_frame(cam);
    ok &= report_alternated("AnimPlanesFx 1000 planes update + records only / plain loop", 5, 31, 1.3,
      [&] {
        fx->update(DT);
        fx->buildParticles(cam);
      },
      [&] { plain.frame(); });
  }
  {
    auto fx = make_arcs();
    PlainArcs plain(*fx);
    report_alternated("LightningFx 200 arcs of 32 segments / plain loop", 5, 31, 0, [&] { subject_frame(*fx); },
      [&] { plain.frame(current_view.pos); }, true);
    // the effect's own share: the fade and the strips into an array, without the renderer
    std::vector<FxVertex> strips(size_t(ARCS) * (SEGMENTS + 1) * 2);
    // Times the arcs' fade and strip building without the renderer.
    ok &= report_alternated("LightningFx 200 arcs update + strips only / plain loop", 5, 31, 1.3,
      [&] {
        fx->update(DT);
        FxVertex *out = strips.data();
        for (const ArcSlot &s : fx->slots)
        {
          fx->buildStrip(s, 0, s.live, current_view.pos, out);
          // Advances by two vertices per live point, so the strips pack end to end.
          out += 2 * s.live;
        }
        benchmark::DoNotOptimize(strips.data());
      },
      [&] { plain.frame(current_view.pos); });
  }
  // Closes the effect renderer before the benchmark library shuts down.
  FxInterface::close();
  benchmark::Shutdown();
  // The exit status is 1 when any gated ratio failed.
  return ok ? 0 : 1;
}
