// Segment tests per primitive and closest points of segments, ours and ODE's side by side on
// the same fixed inputs; the time ratios are printed at the end.
#include <physics/ost_physGeom.h>
#include <memory/ost_mem.h>
#include "../common/ratioReporter.h"
#include <ode/ode.h>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace physvec;

namespace
{
// Two fixed input sets are built once and shared by both sides: segments aimed from a sphere of
// radius 6 toward each shape, and random segment pairs with some parallel and some degenerate
// cases. Each entry of kinds gives our shape and the ODE geom with the same size arguments, so
// both sides test the same primitive. main registers an ours and an ode benchmark for each case,
// with names that differ only in that prefix. It runs them through CpuTimeReporter, looks both
// times up by those names and compares their ratio with the case's limit.
const int SEGMENTS = 100000;
const int PAIRS = 1000000;

// The make factory builds our shape owned by the given body, and makeOde builds an ODE geom
// outside any space (space 0) that is positioned at the origin.
struct Kind
{
  const char *name;
  PhysShape *(*make)(PhysBody *);
  dGeomID (*makeOde)();
};

const Kind kinds[] = {
  {"sphere", [](PhysBody *b) -> PhysShape * { return new_obj<PhysSphereShape>(b, 1.f); }, [] { return dCreateSphere(0, 1); }},
  {"capsule", [](PhysBody *b) -> PhysShape * { return new_obj<PhysCapsuleShape>(b, 0.5f, 2.f); },
    [] { return dCreateCapsule(0, 0.5, 2); }},
  {"cylinder", [](PhysBody *b) -> PhysShape * { return new_obj<PhysCylinderShape>(b, 1.f, 2.f); },
    [] { return dCreateCylinder(0, 1, 2); }},
  {"box", [](PhysBody *b) -> PhysShape * { return new_obj<PhysBoxShape>(b, Point3(2, 2, 2)); },
    [] { return dCreateBox(0, 2, 2, 2); }},
};

struct Segment
{
  Point3 p0, p1;
};

// Starts on a sphere of radius 6; even segments aim at a point inside the shape, odd ones
// at a point well beside it. Each is 12 long, so a hit lies on it.
std::vector<Segment> make_segments()
{
  // A fixed seed, so every run and both benchmarks trace the same 100,000 segments.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  std::vector<Segment> segs(SEGMENTS);
  for (int i = 0; i < SEGMENTS; i++)
  {
    Point3 s = phys_normalize(Point3(u(rng), u(rng), u(rng))) * 6.f;
    // Even i aims inside a cube of half-size 0.4 around the origin, and odd i aims at a point on a
    // sphere of radius 3.
    Point3 target = (i & 1) ? phys_normalize(Point3(u(rng), u(rng), u(rng))) * 3.f : Point3(u(rng), u(rng), u(rng)) * 0.4f;
    if (i & 1) // push the miss target off the line through the origin
      target = target + phys_normalize(cross(target - s, Point3(0.3f, 1, 0.2f))) * 3.f;
    // The end is 12 along the aim direction. Starting 6 from the origin, an even segment passes
    // within about 0.4 of the centre and ends about 6 beyond it, so it crosses the whole shape.
    segs[i] = Segment{s, s + phys_normalize(target - s) * 12.f};
  }
  return segs;
}

const std::vector<Segment> &segments()
{
  // The static is built on the first call, and each benchmark makes that call before its timed
  // loop, so generation is never timed.
  static std::vector<Segment> s = make_segments();
  return s;
}

void BM_Ours(benchmark::State &state, const Kind *k)
{
  PhysBody body;
  body.setShape(k->make(&body));
  const std::vector<Segment> &segs = segments();
  int hits = 0;
  for (auto _ : state)
  {
    // Reset on each iteration, so the counter reports the hits of one pass rather than a running
    // total.
    hits = 0;
    Point3 pt, n;
    for (const Segment &s : segs)
      hits += body.shape->intersectSegment(s.p0, s.p1, pt, n);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
}

void BM_Ode(benchmark::State &state, const Kind *k)
{
  dGeomID geom = k->makeOde();
  dGeomID ray = dCreateRay(0, 12);
  const std::vector<Segment> &segs = segments();
  int hits = 0;
  for (auto _ : state)
  {
    hits = 0;
    dContactGeom c;
    for (const Segment &s : segs)
    {
      // An ODE ray takes an origin, a direction and its own length. Dividing by the segment length
      // of 12 gives the unit direction, and the ray made with length 12 covers the same segment.
      Point3 d = (s.p1 - s.p0) * (1.f / 12.f);
      dGeomRaySet(ray, s.p0.x, s.p0.y, s.p0.z, d.x, d.y, d.z);
      // Only one contact is asked for, so each call adds 0 or 1, and the hits count compares
      // directly with ours.
      hits += dCollide(ray, geom, 1, &c, sizeof(c));
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
  dGeomDestroy(ray);
  dGeomDestroy(geom);
}

// A dVector3 is an array, and arrays cannot be vector elements, so each point is wrapped in a
// struct.
struct OdePoint
{
  dVector3 v;
};

struct PairSet
{
  std::vector<Point3> f;   // p0 p1 q0 q1 per pair
  std::vector<OdePoint> d; // the same in double
};

const PairSet &pairs()
{
  static PairSet set = [] {
    PairSet s;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-2.f, 2.f);
    s.f.resize(size_t(PAIRS) * 4);
    s.d.resize(size_t(PAIRS) * 4);
    // Each pair takes 4 consecutive points in both arrays: p0 p1 for the first segment and q0 q1
    // for the second.
    for (int i = 0; i < PAIRS; i++)
    {
      Point3 *p = &s.f[size_t(i) * 4];
      for (int k = 0; k < 4; k++)
        p[k] = Point3(u(rng), u(rng), u(rng));
      // For i % 20 equal to 0 or 1 (10% of pairs), q1 = q0 + 0.7·(p1 − p0), which makes the
      // segments parallel. For i % 20 equal to 2 (5% of pairs), the first segment has zero length.
      int kind = i % 20;
      if (kind < 2) // parallel
        p[3] = p[2] + (p[1] - p[0]) * 0.7f;
      else if (kind == 2) // degenerate
        p[1] = p[0];
      for (int k = 0; k < 4; k++)
      {
        dReal *v = s.d[size_t(i) * 4 + k].v;
        // The fourth entry of a dVector3 is padding and is set to 0.
        v[0] = p[k].x, v[1] = p[k].y, v[2] = p[k].z, v[3] = 0;
      }
    }
    return s;
  }();
  return set;
}

void BM_ClosestOurs(benchmark::State &state)
{
  const PairSet &s = pairs();
  for (auto _ : state)
  {
    float sum = 0;
    for (int i = 0; i < PAIRS; i++)
    {
      const Point3 *p = &s.f[size_t(i) * 4];
      Point3 x, y;
      closestPointsOfSegments(p[0], p[1], p[2], p[3], x, y);
      // Feeding one coordinate of each result into the sum keeps every call observable.
      sum += x.x + y.y;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_ClosestOde(benchmark::State &state)
{
  const PairSet &s = pairs();
  for (auto _ : state)
  {
    double sum = 0;
    for (int i = 0; i < PAIRS; i++)
    {
      const OdePoint *p = &s.d[size_t(i) * 4];
      dVector3 x, y;
      dClosestLineSegmentPoints(p[0].v, p[1].v, p[2].v, p[3].v, x, y);
      sum += x[0] + y[1];
    }
    benchmark::DoNotOptimize(sum);
  }
}

} // namespace

int main(int argc, char **argv)
{
  dInitODE2(0);
  std::vector<std::pair<std::string, double>> limits;
  for (const Kind &k : kinds)
  {
    // &k points into the static kinds array, so it stays valid for as long as the benchmarks run.
    benchmark::RegisterBenchmark((std::string("ours/segment/") + k.name).c_str(), BM_Ours, &k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ode/segment/") + k.name).c_str(), BM_Ode, &k)->Unit(benchmark::kMillisecond);
    // A limit of 1.0 means our segment test may not be slower than ODE's. The closest-point case
    // allows 1.2.
    limits.push_back({std::string("segment/") + k.name, 1.0});
  }
  benchmark::RegisterBenchmark("ours/closest", BM_ClosestOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ode/closest", BM_ClosestOde)->Unit(benchmark::kMillisecond);
  limits.push_back({"closest", 1.2});

  benchmark::Initialize(&argc, argv);
  CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-18s %10s %10s %8s\n", "case", "ours ms", "ode ms", "ratio");
  for (const auto &[name, limit] : limits)
  {
    auto ours = reporter.times.find("ours/" + name), ode = reporter.times.find("ode/" + name);
    // A case missing from the reporter is skipped. This happens when a filter excludes one side.
    if (ours == reporter.times.end() || ode == reporter.times.end())
      continue;
    // For example, ours at 30 ms and ODE at 25 ms gives 1.20x, which is above the 1.0 segment
    // limit and so prints OVER.
    double ratio = ours->second / ode->second;
    printf("%-18s %10.3f %10.3f %7.2fx (limit %.2f)%s\n", name.c_str(), ours->second, ode->second, ratio, limit,
      ratio > limit ? "  OVER" : "");
  }
  benchmark::Shutdown();
  dCloseODE();
  return 0;
}
