// Level services against plain loops of the same distances over arrays, in alternated rounds
// (thread time): shape_hits_geometry of a sensor of 8 lines and 8 spheres against 1M capsules, and
// a scripted trigger's act over 2,000 entities (a box region; the capsules stay outside).
#include "../common/alternated.h"
#include "../common/benchLength.h"
#include <characters/scriptedTrigger.h>
#include <sceneSensor.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <vector>

using namespace tmops;

namespace
{
// One million capsules for the shape test, each converted once into a plain record so both loops
// read the same data.
constexpr int CAPSULES = 1000000;
constexpr int ENTITIES = 2000;

// State of the generator below, shared by both runs: make_capsules resets it to 1 and TriggerRun
// to 7, so each set of positions is the same on every run.
uint32_t bench_rnd = 1;
float frand(float lo, float hi)
{
  bench_rnd = bench_rnd * 1664525u + 1013904223u;
  // The top 24 bits scaled by 2^-24 give a value in [0, 1); from state 1 the next state is
  // 1015568748, whose top bits 3967065 give 0.2365, so frand(0, 8) returns about 1.89.
  return lo + (hi - lo) * float(bench_rnd >> 8) * (1.f / 16777216.f);
}

// --- shape_hits_geometry ---------------------------------------------------------------------

// Lines along x at y 0 (below every capsule), spheres at y 2 among the capsules.
void make_sensor(SceneSensor &s)
{
  // Eight lines at z 0 to 7, each from x 0 to x 8.
  for (int k = 0; k < 8; k++)
    s.addLine(Point3(0, 0, float(k)), Point3(8, 0, 0));
  // The spheres run diagonally: x from 0.5 up to 7.5 while z falls from 7.5 to 0.5.
  for (int k = 0; k < 8; k++)
    s.addSphere(Point3(k + 0.5f, 2, 7.5f - k), 0.3f);
}

// Standing capsules from y 1 to 3 spread over the sensor, radius 0.05: a few touch a sphere.
std::vector<WalkerCapsule> make_capsules()
{
  std::vector<WalkerCapsule> caps(CAPSULES);
  bench_rnd = 1;
  for (WalkerCapsule &c : caps)
  {
    float x = frand(0, 8), z = frand(0, 8);
    c.set(Point3(x, 1, z), Point3(x, 3, z), 1.f, 0.05f);
  }
  return caps;
}

struct PlainCapsule
{
  // Start point, direction, length and radius, then the bounding box; direction times length gives
  // the axis.
  float ax, ay, az, dx, dy, dz, len, r;
  float lo[3], hi[3];
};
struct PlainSensor
{
  // Six floats per line, so loops over it step by 6.
  std::vector<float> ls; // start x y z, vector x y z
  // Four floats per sphere, stepped by 4.
  std::vector<float> sp; // centre x y z, radius
  float lo[3], hi[3];
};

// The same closest points of two segments, written over plain floats.
inline float plain_seg_seg(const float *p, const float *d1, const float *q, const float *d2, float *on)
{
  // Closest points of p + s*d1 and q + t*d2 with s and t in [0, 1]; returns the squared distance
  // and writes the point on the first segment to on. For a line from (0,0,0) along (8,0,0) and an
  // axis from (x,1,z) along (0,2,0), t clamps to 0 and s = x/8, giving distance squared 1 + z*z,
  // never within a 0.05 radius.
  float r[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  float a = d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2], e = d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2];
  float f = d2[0] * r[0] + d2[1] * r[1] + d2[2] * r[2];
  float s = 0.f, t = 0.f;
  // A segment shorter than about 1e-6 is treated as a point.
  if (a <= 1e-12f)
    t = e <= 1e-12f ? 0.f : fminf(fmaxf(f / e, 0.f), 1.f);
  else
  {
    float c = d1[0] * r[0] + d1[1] * r[1] + d1[2] * r[2];
    if (e <= 1e-12f)
      s = fminf(fmaxf(-c / a, 0.f), 1.f);
    else
    {
      float b = d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2], den = a * e - b * b;
      // Parallel segments (den 0) take s = 0.
      s = den > 0.f ? fminf(fmaxf((b * f - c * e) / den, 0.f), 1.f) : 0.f;
      t = (b * s + f) / e;
      // Once t is clamped, s is recomputed against the clamped end.
      if (t < 0.f)
      {
        t = 0.f;
        s = fminf(fmaxf(-c / a, 0.f), 1.f);
      }
      else if (t > 1.f)
      {
        t = 1.f;
        s = fminf(fmaxf((b - c) / a, 0.f), 1.f);
      }
    }
  }
  float dd = 0.f;
  for (int i = 0; i < 3; i++)
  {
    on[i] = p[i] + d1[i] * s;
    float k = on[i] - (q[i] + d2[i] * t);
    dd += k * k;
  }
  return dd;
}

inline bool plain_boxes(const float *alo, const float *ahi, const float *blo, const float *bhi)
{
  // Boxes that only touch count as overlapping.
  return !(alo[0] > bhi[0] || alo[1] > bhi[1] || alo[2] > bhi[2] || ahi[0] < blo[0] || ahi[1] < blo[1] || ahi[2] < blo[2]);
}

bool plain_hits(const PlainCapsule &c, const PlainSensor &s, float *out)
{
  // The whole-sensor box rejects most capsules before any line or sphere is tested.
  if (!plain_boxes(s.lo, s.hi, c.lo, c.hi))
    return false;
  float a[3] = {c.ax, c.ay, c.az}, axis[3] = {c.dx * c.len, c.dy * c.len, c.dz * c.len};
  for (size_t i = 0; i < s.ls.size(); i += 6)
    if (plain_seg_seg(&s.ls[i], &s.ls[i + 3], a, axis, out) <= c.r * c.r)
      return true;
  for (size_t i = 0; i < s.sp.size(); i += 4)
  {
    const float *sc = &s.sp[i];
    float sr = sc[3];
    // A negative radius skips the sphere.
    if (sr < 0.f)
      continue;
    float slo[3] = {sc[0] - sr, sc[1] - sr, sc[2] - sr}, shi[3] = {sc[0] + sr, sc[1] + sr, sc[2] + sr};
    if (!plain_boxes(slo, shi, c.lo, c.hi))
      continue;
    // Projects the sphere centre onto the capsule axis and clamps it to [0, len] to find the
    // nearest axis point.
    float u = (sc[0] - c.ax) * c.dx + (sc[1] - c.ay) * c.dy + (sc[2] - c.az) * c.dz;
    u = u < 0.f ? 0.f : (u > c.len ? c.len : u);
    float p[3] = {c.ax + c.dx * u, c.ay + c.dy * u, c.az + c.dz * u};
    float d[3] = {sc[0] - p[0], sc[1] - p[1], sc[2] - p[2]};
    float dl = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A centre lying exactly on the axis (dl 0) counts as no hit here.
    if (dl <= c.r + sr && dl > 0.f)
    {
      for (int k = 0; k < 3; k++)
        out[k] = p[k] + d[k] * (c.r / dl);
      return true;
    }
  }
  return false;
}

struct ShapeRun
{
  SceneSensor sensor;
  // The capsules are made before the constructor body runs; the sensor is built in the body.
  std::vector<WalkerCapsule> caps = make_capsules();
  PlainSensor ps;
  std::vector<PlainCapsule> pcaps;
  int hits = 0;

  ShapeRun()
  {
    make_sensor(sensor);
    for (const SceneSensor::Line &l : sensor.lines)
      ps.ls.insert(ps.ls.end(), {l.start.x, l.start.y, l.start.z, l.dir.x * l.length, l.dir.y * l.length, l.dir.z * l.length});
    for (const SceneSensor::Sphere &sp : sensor.spheres)
      ps.sp.insert(ps.sp.end(), {sp.centre.x, sp.centre.y, sp.centre.z, sp.radius});
    for (int i = 0; i < 3; i++)
    {
      // Reads boxMin and boxMax as three consecutive floats, which requires Point3 to store x, y,
      // z contiguously.
      ps.lo[i] = (&sensor.boxMin.x)[i];
      ps.hi[i] = (&sensor.boxMax.x)[i];
    }
    for (const WalkerCapsule &c : caps)
      pcaps.push_back(PlainCapsule{c.a.x, c.a.y, c.a.z, c.dir.x, c.dir.y, c.dir.z, c.len, c.radius,
        {c.boxMin.x, c.boxMin.y, c.boxMin.z}, {c.boxMax.x, c.boxMax.y, c.boxMax.z}});
  }
  int subject()
  {
    int n = 0;
    Point3 out;
    for (const WalkerCapsule &c : caps)
      n += shape_hits_geometry(c, sensor, out);
    // Keeps the last contact point live so the loop is not removed.
    benchmark::DoNotOptimize(out);
    return n;
  }
  int reference()
  {
    int n = 0;
    float out[3];
    for (const PlainCapsule &c : pcaps)
      n += plain_hits(c, ps, out);
    benchmark::DoNotOptimize(out);
    return n;
  }
};

// --- trigger act -------------------------------------------------------------------------------

class BenchBody final : public WalkerCollision
{
public:
  WalkerCapsule cap;
  Point3 origin;
  BenchBody() : WalkerCollision(nullptr) {}
  const WalkerCapsule &getClipCapsule() override { return cap; }
  Point3 getOrigin() override { return origin; }
};
class BenchEntity final : public GameEntity
{
public:
  BenchBody body;
  // The static_cast makes the void pointer address the WalkerCollision part of body.
  void *getCollisionFacet() override { return static_cast<WalkerCollision *>(&body); }
};

struct TriggerRun
{
  GameScene *scene = new GameScene;
  ScriptedTrigger *trigger;
  // The bodies' records as the plain loop reads them: the capsule record and the position.
  struct PlainBody
  {
    WalkerCapsule cap;
    float o[3];
  };
  std::vector<PlainBody> bodies;
  TMatrix itm;

  TriggerRun()
  {
    // Balanced by delRef in the destructor, which also clears both current-scene pointers set
    // here.
    scene->addRef();
    BaseGameScene::currentScene = scene;
    currentGameScene = scene;
    bench_rnd = 7;
    for (int i = 0; i < ENTITIES; i++)
    {
      auto *e = new BenchEntity;
      float x = frand(-50, 50), z = frand(-50, 50);
      // Keeps every body out of the box region: the region spans -2 to 2, so x = -2.9 with z
      // inside 3 becomes 7.1.
      if (fabsf(x) < 3 && fabsf(z) < 3)
        x += 10;
      e->body.origin = Point3(x, 0, z);
      e->body.cap.set(Point3(x, 0.4f, z), Point3(x, 1.4f, z), 1.f, 0.4f);
      bodies.push_back(PlainBody{e->body.cap, {x, 0, z}});
    }
    trigger = new ScriptedTrigger;
    TMatrix box;
    box.identity();
    // Scaling the identity by 4 makes the region's unit cube (±0.5 in plainIn) span -2 to 2 on
    // each axis.
    box.m[0][0] = 4;
    box.m[1][1] = 4;
    box.m[2][2] = 4;
    trigger->setBoxRegion(box);
    // plainIn tests points in the region's own space through this inverse.
    inverse_tm(box, itm);
    scene->addAndRemoveQueuedObjects();
  }
  ~TriggerRun()
  {
    scene->clear();
    BaseGameScene::currentScene = nullptr;
    currentGameScene = nullptr;
    scene->delRef();
  }
  void subject() { trigger->act(0.01f, 0); }
  bool plainIn(const float *p) const
  {
    float q[3];
    for (int c = 0; c < 3; c++)
      q[c] = p[0] * itm.m[0][c] + p[1] * itm.m[1][c] + p[2] * itm.m[2][c] + itm.m[3][c];
    return q[0] > -0.5f && q[0] < 0.5f && q[1] > -0.5f && q[1] < 0.5f && q[2] > -0.5f && q[2] < 0.5f;
  }
  int reference()
  {
    int n = 0;
    // Visits the bodies from last to first.
    for (int i = int(bodies.size()) - 1; i >= 0; i--)
    {
      const PlainBody &pb = bodies[i];
      // The probe points are the upper capsule end, the origin raised by the radius, and their
      // midpoint.
      const float *top = pb.cap.a.y > pb.cap.b.y ? &pb.cap.a.x : &pb.cap.b.x;
      float p[3] = {pb.o[0], pb.o[1] + pb.cap.radius, pb.o[2]}, m[3];
      for (int c = 0; c < 3; c++)
        m[c] = (top[c] + p[c]) * 0.5f;
      // A body counts once if any probe point is inside; with the positions above the count stays
      // 0.
      n += plainIn(top) || plainIn(p) || plainIn(m);
    }
    benchmark::DoNotOptimize(n);
    return n;
  }
};

void BM_ShapeHitsGeometry1M(benchmark::State &state)
{
  // Static so the million capsules are built once for all repetitions.
  static ShapeRun run;
  for (auto _ : state)
    benchmark::DoNotOptimize(run.subject());
}
BENCHMARK(BM_ShapeHitsGeometry1M)->Unit(benchmark::kMillisecond);

void BM_TriggerAct2000(benchmark::State &state)
{
  // Built per benchmark call so its destructor resets the scene pointers afterwards.
  TriggerRun run;
  for (auto _ : state)
    run.subject();
}
BENCHMARK(BM_TriggerAct2000)->Unit(benchmark::kMicrosecond);
} // namespace

// Google Benchmark's timings and five runs of the capsule rounds only with --long.
int main(int argc, char **argv)
{
  setvbuf(stdout, nullptr, _IOLBF, 0);
  bool long_form = bench_long_form(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Google Benchmark's timings run only with --long.
  if (long_form)
    benchmark::RunSpecifiedBenchmarks();
  printf("\nalternated rounds (thread time):\n");
  ShapeRun shapes;
  // The two loops must count the same hits before their times are compared.
  if (shapes.subject() != shapes.reference())
  {
    printf("shape_hits_geometry and the plain loop disagree\n");
    return 1;
  }
  printf("capsules touching the sensor: %d of %d\n", shapes.reference(), CAPSULES);
  // Three runs of nine rounds by default, five of fifteen with --long; the limit is 1.2.
  bool ok = report_alternated("shape_hits_geometry 8 lines + 8 spheres x 1M capsules / plain", long_form ? 5 : 3,
    long_form ? 15 : 9, 1.2,
    [&] { shapes.subject(); }, [&] { shapes.reference(); });
  TriggerRun trig;
  // The report comes before && ok so the trigger rounds run even when the capsule rounds failed.
  ok = report_alternated("ScriptedTrigger act, box region, 2000 entities / plain", 5, 201, 1.2, [&] { trig.subject(); },
    [&] { trig.reference(); }) && ok;
  return ok ? 0 : 1;
}
