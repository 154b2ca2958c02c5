// ShellsPs with 300 resting shells of a 100-vertex mesh, and TrailFlowFx with 100 particles
// drawing 32-segment ribbons: one frame's update and render (the game's shaders into a 1 x 1
// window, draws finished) against a plain loop of the same transforms, lighting and packing into
// an array. Alternated rounds, wall time; subject / loop.
// The limit (1.3) gates the effect's own work, its update and records, against the loop; the drawn
// frame, where llvmpipe's rasterising dominates, is shown without one.
#include "../common/alternated.h"
#include "fxBenchFrame.h"
#include <fx/ost_shellsPs.h>
#include <fx/ost_trailFx.h>
#include <fxBlobWriter.h>
#include <math/ost_sh.h>
#include <scene/ost_currentView.h>
#include <math.h>
#include <memory>
#include <vector>

namespace
{
// One 60 Hz step, shared by the effects' updates and the plain loops.
constexpr float DT = 1.f / 60;

// Returns nullptr for every reference, so loading needs no game resources.
struct NoRefs final : public EffectLoadCB
{
  GameResource *getReference(int) override { return nullptr; }
};

// A 10 x 10 grid of vertices (162 triangles) bent into a half tube.
FxShellMesh tube_mesh()
{
  FxShellMesh m;
  for (int j = 0; j < 10; j++)
    for (int i = 0; i < 10; i++)
    {
      // Ten columns sweep a from 0 to π at radius 0.005, and rows lie 0.002 apart along z; the
      // normals point outward.
      float a = float(i) / 9 * 3.1415927f;
      m.positions.push_back({cosf(a) * 0.005f, sinf(a) * 0.005f, float(j) * 0.002f});
      m.normals.push_back({cosf(a), sinf(a), 0});
      m.texcoords.push_back({float(i) / 9, float(j) / 9});
    }
  for (int j = 0; j < 9; j++)
    for (int i = 0; i < 9; i++)
    {
      // Each grid cell becomes two triangles: cell 0 gives {0, 1, 11} and {0, 11, 10}.
      int v = j * 10 + i;
      m.indices.insert(m.indices.end(), {v, v + 1, v + 11, v, v + 11, v + 10});
    }
  return m;
}

std::unique_ptr<ShellsPsEffect> make_shells()
{
  FxRec r;
  // The speed of 0 leaves the shells where they spawn.
  r.rec("params").set("life", 1e9).set("speed", 0).set("friction", 1);
  FxShellMesh mesh = tube_mesh();
  std::vector<uint8_t> b = write_shells_ps_blob(r, &mesh);
  std::unique_ptr<ShellsPsEffect> fx(new ShellsPsEffect);
  NoRefs cb;
  if (!fx->loadParamsData((const char *)b.data(), int(b.size()), &cb))
    abort();
  // Only the first nine of the 27 lighting coefficients are set; aggregate initialisation zeroes
  // the rest.
  float sh[27] = {0.6f, 0.5f, 0.4f, 0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f};
  fx->setParam(HUID_SH_LIGHTING, sh);
  // Spawns 300 shells on a 20 × 15 grid, 0.04 apart, from (-0.4, -0.3) to (0.36, 0.26) at z 0.5.
  // The emitter transform must be set before each spawn.
  for (int i = 0; i < 300; i++)
  {
    TMatrix tm;
    tm.identity();
    tm.m[3][0] = float(i % 20) * 0.04f - 0.4f, tm.m[3][1] = float(i / 20) * 0.04f - 0.3f, tm.m[3][2] = 0.5f;
    fx->setParam(HUID_EMITTER_TM, &tm);
    fx->setParam(HUID_SPAWN, nullptr);
    // The shell just spawned is taken as the last in the list.
    ShellParticle &s = fx->shells.back();
    s.settled = true;
    s.angularVelocity = Point3(0.3f, 0.2f, 0.5f); // keeps turning: the friction is 1
  }
  return fx;
}

std::unique_ptr<TrailFlowFxEffect> make_trails()
{
  FxRec r;
  // With burst on, all 100 trails start together; 60 updates cover one second, twice the trail
  // time.
  r.rec("params").set("count", 100).set("segments", 32).set("trailTime", 0.5).set("life", 1e9).set("burst", 1).set(
    "directionFactor", 0.3).set("wanderRate", 2).set("gravity", 0.1).set("drag", 0.5);
  r.rec("params").rec("size").set("scale", 0.005);
  r.rec("emitter").set("radius", 0.3);
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("TrailFlowFx"), r);
  std::unique_ptr<TrailFlowFxEffect> fx(new TrailFlowFxEffect);
  NoRefs cb;
  if (!fx->loadParamsData((const char *)b.data(), int(b.size()), &cb))
    abort();
  TMatrix tm;
  tm.identity();
  tm.m[3][2] = 0.5f;
  fx->setParam(HUID_EMITTER_TM, &tm);
  for (int i = 0; i < 60; i++) // the ribbons fill
    fx->update(DT);
  return fx;
}

Point3 padd(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
Point3 psub(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
Point3 pmul(const Point3 &a, float k) { return Point3(a.x * k, a.y * k, a.z * k); }
Point3 pcross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
Point3 pnorm(const Point3 &a)
{
  float l = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
  // A zero vector comes back unchanged instead of dividing by zero.
  return l > 0 ? pmul(a, 1 / l) : a;
}
// The same byte mapping as the effects: × 256, saturating at 0 and 255.
uint32_t plain_byte(float c) { return c >= 1 ? 255u : c <= 0 ? 0u : uint32_t(c * 256); }

struct PlainShells
{
  std::vector<ShellParticle> s;
  std::vector<ShellVertex> v;
  std::vector<Point3> n;
  std::vector<DynShadersVertex> out;
  SH9 sh;
  explicit PlainShells(const ShellsPsEffect &fx) :
    s(fx.shells.begin(), fx.shells.end()),
    v(fx.shellVertices.begin(), fx.shellVertices.end()),
    n(fx.shellNormals.begin(), fx.shellNormals.end()),
    sh(fx.lightingTemplate)
  {
    // One output vertex per mesh vertex per shell: 300 × 100.
    out.resize(s.size() * v.size());
  }
  void frame()
  {
    DynShadersVertex *o = out.data();
    for (ShellParticle &p : s)
    {
      float *q = p.orientation;
      const Point3 &w = p.angularVelocity;
      // The quaternion's rate for angular velocity w, with q stored as x, y, z, w. It is
      // integrated over half a step's product and then renormalised to length 1.
      float d[4] = {q[3] * w.x + q[1] * w.z - q[2] * w.y, q[3] * w.y - q[0] * w.z + q[2] * w.x,
        q[3] * w.z + q[0] * w.y - q[1] * w.x, -q[0] * w.x - q[1] * w.y - q[2] * w.z};
      float len = 0;
      for (int k = 0; k < 4; k++)
        q[k] += 0.5f * d[k] * DT, len += q[k] * q[k];
      len = 1 / sqrtf(len);
      for (int k = 0; k < 4; k++)
        q[k] *= len;
      float x = q[0], y = q[1], z = q[2], W = q[3];
      // The rows of the rotation matrix of the unit quaternion.
      Point3 r0(2 * (x * x + W * W) - 1, 2 * (x * y + W * z), 2 * (x * z - W * y));
      Point3 r1(2 * (x * y - W * z), 2 * (y * y + W * W) - 1, 2 * (y * z + W * x));
      Point3 r2(2 * (x * z + W * y), 2 * (y * z - W * x), 2 * (z * z + W * W) - 1);
      for (size_t i = 0; i < v.size(); i++, o++)
      {
        Point3 nn = padd(padd(pmul(r0, n[i].x), pmul(r1, n[i].y)), pmul(r2, n[i].z));
        Point3 pp = padd(padd(padd(pmul(r0, v[i].pos.x), pmul(r1, v[i].pos.y)), pmul(r2, v[i].pos.z)), p.position);
        Point3 c;
        // Lights each vertex by evaluating the SH irradiance along its rotated normal.
        sh_eval_irradiance(c, nn, sh);
        // The normal is packed into the colour as 0.5n + 0.5: (0, 0, 1) becomes 128, 128, 255.
        Point3 un = pnorm(nn);
        *o = DynShadersVertex{pp.x, pp.y, pp.z,
          0xFF000000u | plain_byte(0.5f * un.x + 0.5f) << 16 | plain_byte(0.5f * un.y + 0.5f) << 8 |
            plain_byte(0.5f * un.z + 0.5f),
          0xFF000000u | plain_byte(c.x) << 16 | plain_byte(c.y) << 8 | plain_byte(c.z), v[i].u, v[i].v};
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
};

struct PlainTrails
{
  std::vector<std::vector<TrailPoint>> pts;
  std::vector<FxVertex> out;
  TrailFlowFxParams par;
  explicit PlainTrails(const TrailFlowFxEffect &fx) : par(fx.par)
  {
    size_t total = 0;
    for (const TrailFlowParticle &p : fx.particles)
    {
      pts.emplace_back();
      for (int i = 0; i < p.trail.count; i++)
        pts.back().push_back(p.trail.at(i));
      total += pts.back().size();
    }
    // Two vertices per trail point.
    out.resize(total * 2);
  }
  void frame(const Point3 &cam)
  {
    // The per-frame drag factor: with a drag of 0.5, it is 1 − 0.5/60 ≈ 0.9917.
    float k = 1 - par.drag * DT;
    FxVertex *o = out.data();
    const TrailFlowFxColor &c = par.color;
    for (std::vector<TrailPoint> &r : pts)
    {
      for (TrailPoint &p : r)
      {
        // Each point moves by its velocity, which is then damped and pulled down by gravity.
        p.pos = padd(p.pos, pmul(p.vec1, DT));
        p.vec1 = pmul(p.vec1, k);
        p.vec1.y -= par.gravity * DT;
      }
      // Mirroring the second point through the first makes point 0's direction r[1] − r[0]. Each
      // trail needs at least two points.
      Point3 prev = psub(pmul(r[0].pos, 2), r[1].pos);
      for (size_t i = 0; i < r.size(); i++)
      {
        // t runs from 0 to (n − 1)/n and never reaches 1: with 32 points, the last is 31/32.
        float t = float(i) / float(r.size());
        Point3 W = r[i].pos;
        Point3 g = psub(W, prev);
        prev = W;
        // The half-width runs across the trail and the view ray, scaled by brightness, the size
        // curve and the size scale.
        Point3 side = pmul(pnorm(pcross(g, psub(W, cam))), c.brightness * par.size.size.value(t) * par.size.scale);
        uint32_t col = plain_byte(c.alpha.value(t)) << 24 | plain_byte(c.red.value(t)) << 16 |
                       plain_byte(c.green.value(t)) << 8 | plain_byte(c.blue.value(t));
        float u = t * par.texRepeat;
        *o++ = FxVertex{psub(W, side), col, Point2(u, 1)};
        *o++ = FxVertex{padd(W, side), col, Point2(u, 0)};
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
};

// Strips written into memory in place of the renderer's quad buffer.
struct MemorySink final : public TrailQuadSink
{
  // Room for 4000 quads; reserve returns nullptr for any larger request.
  std::vector<FxVertex> v = std::vector<FxVertex>(4000 * 4);
  FxVertex *reserve(int quads) override { return quads * 4 <= int(v.size()) ? v.data() : nullptr; }
  void flush() override { benchmark::DoNotOptimize(v.data()); }
};

bool setup() { return fxbench::setup("OstrelTrailsShellsBench", "trails and shells bench"); }

void BM_ShellsPsFrame(benchmark::State &state)
{
  auto fx = make_shells();
  for (auto _ : state)
    fxbench::frame(*fx, DT);
}
BENCHMARK(BM_ShellsPsFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TrailFlowFxFrame(benchmark::State &state)
{
  auto fx = make_trails();
  for (auto _ : state)
    fxbench::frame(*fx, DT);
}
BENCHMARK(BM_TrailFlowFxFrame)->UseRealTime()->Unit(benchmark::kMillisecond);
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
    auto fx = make_shells();
    PlainShells plain(*fx);
    report_alternated("ShellsPs 300 shells x 100 vertices / plain loop", 5, 31, 0,
      [&] { fxbench::frame(*fx, DT); }, [&] { plain.frame(); }, true);
    ok &= report_alternated("ShellsPs update + vertices only / plain loop", 5, 31, 1.3,
      [&] {
        fx->update(DT);
        for (const ShellParticle &s : fx->shells)
        {
          // One 100-vertex buffer, matching the tube mesh, is reused for every shell and round.
          static std::vector<DynShadersVertex> v(100);
          fx->buildVertices(s, v.data());
          benchmark::DoNotOptimize(v.data());
        }
      },
      [&] { plain.frame(); });
  }
  {
    auto fx = make_trails();
    PlainTrails plain(*fx);
    report_alternated("TrailFlowFx 100 ribbons x 32 segments / plain loop", 5, 31, 0,
      [&] { fxbench::frame(*fx, DT); }, [&] { plain.frame(current_view.pos); }, true);
    MemorySink sink;
    ok &= report_alternated("TrailFlowFx update + strips into memory / plain loop", 5, 31, 1.3,
      [&] {
        fx->update(DT);
        // Strips go into memory in place of the renderer.
        fx->renderTo(sink, current_view.pos);
      },
      [&] { plain.frame(current_view.pos); });
  }
  // The shells' factory is released before the effect renderer closes.
  get_shells_ps_factory()->release();
  FxInterface::close();
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
