// A 200-point fast-physics step (integration, 199 rigid links, one cone over every point)
// against the same arithmetic written as a plain loop over arrays.
#include "../common/timeRatio.h"
#include <3d/ost_geomNodeTree.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <phys/ost_fastPhys.h>
#include <fastPhysWriter.h>
#include <nodeTreeWriter.h>
#include <math.h>

using namespace tmops;

namespace
{
constexpr int POINTS = 200;
// These values feed both the writer's setup and the plain loop, so both sides compute the same
// step.
constexpr float DT = 1.f / 60.f, GRAVITY = 9.8f, DAMPING = 0.5f, LINK_DAMP = 2.f, RADIUS = 3.f, ANGLE = 0.6f;

// Global, so that setup fills them and both benchmarks step the same system.
GeomNodeTree tree;
FastPhysSystem sys;

void start_positions(Point3 *pos)
{
  for (int i = 0; i < POINTS; i++)
    pos[i] = Point3(0.05f * i, 1.f + 0.01f * (i % 7), 0.02f * (i % 5));
}

void setup()
{
  // A one-node tree whose node, "node0", frames the cone.
  std::vector<uint8_t> t = write_node_tree(make_node_chain(1));
  InPlaceMemLoadCB tcb(t.data(), int(t.size()));
  tree.load(tcb);
  tree.calcWtm();
  Fph3Writer w;
  w.points.assign(POINTS, {GRAVITY, DAMPING, 0});
  // One integration over all points, then the links in chain order, then the cone.
  w.integrate(false, 0, POINTS);
  for (int i = 1; i < POINTS; i++)
    w.rigidLink(false, i - 1, i, LINK_DAMP);
  std::vector<int> all;
  for (int i = 0; i < POINTS; i++)
    all.push_back(i);
  w.cone(false, "node0", {0, 0, 0}, {0, 1, 0}, RADIUS, ANGLE, all, {});
  std::vector<uint8_t> f = w.build();
  InPlaceMemLoadCB cb(f.data(), int(f.size()));
  sys.load(cb);
  Point3 pos[POINTS];
  start_positions(pos);
  // The start positions are written after load and before init, matching the plain loop's start.
  for (int i = 0; i < POINTS; i++)
    sys.points[i].pos = pos[i];
  sys.init(&tree);
}

void BM_FastPhysStep(benchmark::State &state)
{
  for (auto _ : state)
  {
    sys.update(DT);
    benchmark::DoNotOptimize(sys.points[POINTS - 1].pos);
  }
}
BENCHMARK(BM_FastPhysStep)->Repetitions(5);

void BM_PlainLoop(benchmark::State &state)
{
  struct P
  {
    Point3 pos, vel, acc;
  } p[POINTS];
  Point3 start[POINTS];
  start_positions(start);
  float len[POINTS];
  for (int i = 0; i < POINTS; i++)
    p[i] = {start[i], Point3(0, 0, 0), Point3(0, 0, 0)};
  // The rest length of each link, taken from the start positions.
  for (int i = 1; i < POINTS; i++)
    len[i] = length(sub(p[i].pos, p[i - 1].pos));
  const TMatrix &node = tree.nodes[0].wtm;
  for (auto _ : state)
  {
    for (int i = 0; i < POINTS; i++)
    {
      Point3 a = p[i].acc;
      a.y -= GRAVITY;
      // pos += (vel + a·DT/2)·DT; the velocity keeps max(0, 1 − 0.5/60) of itself and gains a·DT.
      p[i].pos = add(p[i].pos, mul(add(p[i].vel, mul(a, DT * 0.5f)), DT));
      float keep = fmaxf(0.f, 1.f - DAMPING * DT);
      p[i].vel = add(mul(p[i].vel, keep), mul(a, DT));
      p[i].acc.zero();
    }
    for (int i = 1; i < POINTS; i++)
    {
      Point3 d = sub(p[i].pos, p[i - 1].pos);
      float dl = length(d);
      // Coincident points are skipped, since d has no direction.
      if (dl < 1e-19f)
        continue;
      // Restores the rest length, removes the radial relative velocity, and damps the rest by
      // min(DT × 2, 1) = 1/30.
      p[i].pos = add(p[i - 1].pos, mul(d, len[i] / dl));
      Point3 r = sub(p[i].vel, p[i - 1].vel);
      Point3 radial = mul(d, dot(r, d) / (dl * dl));
      p[i].vel = sub(p[i].vel, radial);
      p[i].vel = sub(p[i].vel, mul(sub(r, radial), fminf(DT * LINK_DAMP, 1.f)));
    }
    // The cone's apex and unit axis come from the node's world matrix.
    Point3 c = transform(node, Point3(0, 0, 0)), a1 = rotate(node, Point3(0, 1, 0));
    a1 = mul(a1, 1.f / length(a1));
    float cosA = cosf(ANGLE), sinA = sinf(ANGLE);
    for (int i = 0; i < POINTS; i++)
    {
      Point3 v = sub(p[i].pos, c), n;
      float h = dot(a1, v), depth;
      if (h >= RADIUS)
        continue;
      float vv = length_sq(v);
      // Points within the cone's angle are measured against a sphere of RADIUS; the others against
      // the side normal tilted by ANGLE. A negative depth pushes the point out along n and cancels
      // inward velocity.
      if (h >= 0.f && cosA * cosA * vv <= h * h)
      {
        if (vv >= RADIUS * RADIUS)
          continue;
        float vl = sqrtf(vv);
        n = mul(v, 1.f / vl);
        depth = vl - RADIUS;
      }
      else
      {
        Point3 pp = sub(v, mul(a1, h));
        n = add(mul(a1, cosA), mul(pp, sinA / length(pp)));
        depth = dot(n, v) - RADIUS;
      }
      if (depth >= 0.f)
        continue;
      p[i].pos = sub(p[i].pos, mul(n, depth));
      float vn = dot(p[i].vel, n);
      if (vn < 0.f)
        p[i].vel = sub(p[i].vel, mul(n, vn));
    }
    benchmark::DoNotOptimize(p[POINTS - 1].pos);
  }
}
BENCHMARK(BM_PlainLoop)->Repetitions(5);
} // namespace

int main(int argc, char **argv)
{
  // The step may take at most 1.3 times the plain loop.
  return run_time_ratio_benchmarks(argc, argv, setup,
    {{"fast-physics step / plain loop", "BM_FastPhysStep", "BM_PlainLoop", 1.3}});
}
