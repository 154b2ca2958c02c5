// MagneticBonuses with 2,000 particles and 10-segment trails: one frame's act and ribbon and star
// quads into an array, against a plain loop of the same motion, trail sampling (a ring of
// samples at the trail spacing, kept by age) and quad packing. Alternated rounds, thread time.
#include "../common/alternated.h"
#include <magneticBonuses.h>
#include <math.h>
#include <vector>

namespace
{
// One frame of MagneticBonuses (act, then ribbon quads for every trail and a star quad per
// particle, written into ArraySink) is timed against PlainBonuses, which does the motion, the
// trail sample ring and the quad writing by hand. spawn_all and the PlainBonuses constructor use
// the same positions and velocity, so both start from the same state. After the Google benchmarks,
// main runs both frame functions alternately through report_alternated and exits with 1 when that
// returns false.
constexpr int COUNT = 2000;
constexpr float DT = 1.f / 60;

// ArraySink hands out room for quads·4 vertices after used, growing verts and never shrinking it.
// For example, used 40 and 10 quads gives verts.data() + 40 and leaves used at 80. A returned
// pointer stays valid only until a later call grows verts.
struct ArraySink final : TrailQuadSink
{
  std::vector<FxVertex> verts;
  size_t used = 0;
  FxVertex *reserve(int quads) override
  {
    if (verts.size() < used + size_t(quads) * 4)
      verts.resize(used + size_t(quads) * 4);
    FxVertex *p = verts.data() + used;
    used += size_t(quads) * 4;
    return p;
  }
  // There is nothing to flush, because the vertices simply stay in verts.
  void flush() override {}
};

// Targets far enough that nothing is collected during the run; particles spread on a ring.
void spawn_all(MagneticBonuses &mb)
{
  // A huge maxLife keeps particles alive for the whole run.
  mb.maxLife = 1e9f;
  mb.targetPoint = Point3(0, 0, 0);
  for (int i = 0; i < COUNT; i++)
  {
    // With a step of 0.00314 rad, the 2,000 particles span about 6.28 rad, which is one full
    // circle of radius 10,000, at heights 0 to 6 from i % 7.
    float a = i * 0.00314f;
    mb.spawnBonus(Point3(cosf(a) * 1e4f, float(i % 7), sinf(a) * 1e4f), Point3(1, 2, 0), true, SquirrelFunction<void>());
  }
}

void bonus_frame(MagneticBonuses &mb, ArraySink &sink)
{
  mb.act(DT, 0);
  // used is reset before rendering, so each frame writes from the start and reuses the memory of
  // the previous one.
  sink.used = 0;
  mb.renderTrails(sink, Point3(0, 50, 0));
  mb.renderStars(sink, Point3(1, 0, 0), Point3(0, 1, 0));
  benchmark::DoNotOptimize(sink.verts.data());
}

// The same work written straight: motion, a sample per trail spacing, quads into an array.
struct PlainBonuses
{
  struct Sample
  {
    Point3 p;
    float t;
  };
  struct P
  {
    Point3 pos, vel;
    float age;
    // The ring has 11 samples, so a trail has at most 10 segments.
    Sample ring[11];
    int head = 0, count = 0;
    float clock = 0, lastKey = -1e9f;
  };
  std::vector<P> ps;
  std::vector<FxVertex> out;
  // A new sample is taken every 0.5/9 ≈ 0.0556 s. At a step of 1/60 that is every 4 frames, since
  // 3 frames give only 0.05. Samples are dropped once older than len = 0.5 s.
  float segTime = 0.5f / 9, len = 0.5f;

  PlainBonuses()
  {
    ps.resize(COUNT);
    for (int i = 0; i < COUNT; i++)
    {
      float a = i * 0.00314f;
      ps[i].pos = Point3(cosf(a) * 1e4f, float(i % 7), sinf(a) * 1e4f);
      ps[i].vel = Point3(1, 2, 0);
      ps[i].age = 0;
    }
    // This allows for up to 10 ribbon quads plus one star quad per particle.
    out.resize(size_t(COUNT) * 11 * 4);
  }
  // A zero vector returns zero instead of dividing by 0.
  static Point3 nz(const Point3 &v)
  {
    float l = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? Point3(v.x / l, v.y / l, v.z / l) : Point3(0, 0, 0);
  }
  void frame()
  {
    const Point3 tgt(0, 0, 0), cam(0, 50, 0);
    FxVertex *o = out.data();
    for (P &p : ps)
    {
      p.age += DT;
      p.pos = Point3(p.pos.x + p.vel.x * DT, p.pos.y + p.vel.y * DT, p.pos.z + p.vel.z * DT);
      // For the first 2 s, velocity is damped by (1 − DT) each frame. After that it steers toward
      // the target.
      if (p.age < 2)
        p.vel = Point3(p.vel.x * (1 - DT), p.vel.y * (1 - DT), p.vel.z * (1 - DT));
      else
      {
        Point3 d(tgt.x - p.pos.x, tgt.y - p.pos.y, tgt.z - p.pos.z);
        float r2 = d.x * d.x + d.y * d.y + d.z * d.z;
        Point3 n = nz(d), side = nz(Point3(-n.z, 0, n.x));
        // m is 1 within a radius of 3 of the target and falls off as 9/r² beyond it. At r =
        // 10,000, m ≈ 9e-8, so w is almost 5·n, straight inward at speed 5.
        float m = fminf(1.f, 9.f / r2);
        for (int k = 0; k < 3; k++)
        {
          float w = m * ((0.3f * n[k] + 0.7f * side[k]) * 5) + (1 - m) * 5 * n[k];
          // Each frame moves the velocity (1 − DT) of the way to w.
          p.vel[k] += (w - p.vel[k]) * (1 - DT);
        }
      }
      p.clock += DT;
      // A key is taken when segTime has passed or the ring is empty. Head steps back one place,
      // since (head + 10) % 11 = head − 1 mod 11, so ring[head] is the newest and older samples
      // follow it.
      if (p.clock - p.lastKey >= segTime || p.count == 0)
      {
        p.head = (p.head + 10) % 11;
        p.count = p.count < 11 ? p.count + 1 : 11;
        p.lastKey = p.clock;
      }
      // The newest slot is overwritten every frame with the current position, so the trail's head
      // follows the particle between keys.
      p.ring[p.head] = {p.pos, p.clock};
      // The oldest sample is dropped while the one after it is already len or more old. This
      // leaves one expired sample as the tail's end, and at least two samples in all.
      while (p.count > 2 && p.ring[(p.head + p.count - 2) % 11].t <= p.clock - len)
        p.count--;
      Point3 prevPlus(0, 0, 0), prevMinus(0, 0, 0), prev = p.pos;
      for (int i = 0; i < p.count; i++)
      {
        const Sample &s = p.ring[(p.head + i) % 11];
        // For i = 0, the sample is the current position, so a is zero, side becomes zero and the
        // first edge collapses to one point. Elsewhere, side is perpendicular to the segment and
        // to the camera ray, which makes the ribbon face the camera.
        Point3 a(s.p.x - prev.x, s.p.y - prev.y, s.p.z - prev.z), c(s.p.x - cam.x, s.p.y - cam.y, s.p.z - cam.z);
        Point3 side = nz(Point3(a.y * c.z - a.z * c.y, a.z * c.x - a.x * c.z, a.x * c.y - a.y * c.x));
        // f is 0 for the newest sample and reaches 1 at len old, and the colour fades as 1 − f.
        float f = fminf(1.f, (p.clock - s.t) / len);
        uint32_t col = bonus_pack_color(Color4(1 - f, 1 - f, 1 - f, 1 - f));
        Point3 plus(s.p.x + side.x * 0.05f, s.p.y + side.y * 0.05f, s.p.z + side.z * 0.05f);
        Point3 minus(s.p.x - side.x * 0.05f, s.p.y - side.y * 0.05f, s.p.z - side.z * 0.05f);
        // A quad needs the previous sample, so count samples give count − 1 quads.
        if (i)
        {
          o[0] = {prevPlus, col, Point2{f, 0}};
          o[1] = {prevMinus, col, Point2{f, 1}};
          o[2] = {minus, col, Point2{f, 1}};
          o[3] = {plus, col, Point2{f, 0}};
          o += 4;
        }
        prevPlus = plus, prevMinus = minus, prev = s.p;
      }
      // The star is a white 1×1 quad centred on the particle in the xy plane.
      o[0] = {Point3(p.pos.x - 0.5f, p.pos.y + 0.5f, p.pos.z), 0xFFFFFFFFu, Point2{0, 1}};
      o[1] = {Point3(p.pos.x - 0.5f, p.pos.y - 0.5f, p.pos.z), 0xFFFFFFFFu, Point2{0, 0}};
      o[2] = {Point3(p.pos.x + 0.5f, p.pos.y - 0.5f, p.pos.z), 0xFFFFFFFFu, Point2{1, 0}};
      o[3] = {Point3(p.pos.x + 0.5f, p.pos.y + 0.5f, p.pos.z), 0xFFFFFFFFu, Point2{1, 1}};
      o += 4;
    }
    benchmark::DoNotOptimize(out.data());
  }
};

void BM_MagneticBonusesFrame(benchmark::State &state)
{
  MagneticBonuses mb(nullptr, nullptr);
  spawn_all(mb);
  ArraySink sink;
  for (auto _ : state)
    bonus_frame(mb, sink);
}
BENCHMARK(BM_MagneticBonusesFrame)->Unit(benchmark::kMillisecond);

void BM_PlainBonusesFrame(benchmark::State &state)
{
  PlainBonuses plain;
  for (auto _ : state)
    plain.frame();
}
BENCHMARK(BM_PlainBonusesFrame)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  printf("\nalternated frames (5 runs of 61 rounds, thread time):\n");
  MagneticBonuses mb(nullptr, nullptr);
  spawn_all(mb);
  ArraySink sink;
  PlainBonuses plain;
  // The arguments are 5 runs of 61 rounds with a limit of 1.3 on the first function's time over
  // the second's.
  bool ok = report_alternated("MagneticBonuses 2000 x 10-segment trails / plain loop", 5, 61, 1.3,
    [&] { bonus_frame(mb, sink); }, [&] { plain.frame(); });
  return ok ? 0 : 1;
}
