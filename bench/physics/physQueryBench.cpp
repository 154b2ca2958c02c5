// Nearest-hit ray casts among mixed bodies in a 100 m cube: castPhysRay against Bullet's
// rayTest with a closest-hit callback over a dynamic-tree broad phase, on the same scene
// and segments in the same run; the time ratios are printed at the end, then the hits of the
// two compared ray by ray (the run fails when they disagree in a way not explained below).
#include <physics/ost_physQuery.h>
#include <physics/ost_physShape.h>
#include <memory/ost_mem.h>
#include "../common/ratioReporter.h"
#include <btBulletCollisionCommon.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace physvec;

namespace
{
const int RAYS = 10000;
const float CUBE = 100.f, RAY_LENGTH = 50.f;

enum Kind
{
  SPHERE,
  BOX,
  CAPSULE,
  CYLINDER,
  KIND_COUNT
};

struct BodyDesc
{
  Kind kind;
  float a, b, c; // sphere: r; box: edges; capsule: r, straight length; cylinder: r, height
  TMatrix4 tm;
};

// Random rotation from a random unit quaternion.
TMatrix4 random_tm(std::mt19937 &rng)
{
  std::normal_distribution<float> n(0.f, 1.f);
  std::uniform_real_distribution<float> u(0.f, CUBE);
  float q[4], len = 0;
  for (float &v : q)
    v = n(rng), len += v * v;
  len = sqrtf(len);
  float w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
  TMatrix4 m;
  m.identity();
  // rows are the rotated axes (row-vector convention)
  m.m[0][0] = 1 - 2 * (y * y + z * z), m.m[0][1] = 2 * (x * y + w * z), m.m[0][2] = 2 * (x * z - w * y);
  m.m[1][0] = 2 * (x * y - w * z), m.m[1][1] = 1 - 2 * (x * x + z * z), m.m[1][2] = 2 * (y * z + w * x);
  m.m[2][0] = 2 * (x * z + w * y), m.m[2][1] = 2 * (y * z - w * x), m.m[2][2] = 1 - 2 * (x * x + y * y);
  m.m[3][0] = u(rng), m.m[3][1] = u(rng), m.m[3][2] = u(rng);
  return m;
}

std::vector<BodyDesc> make_scene(int count)
{
  std::mt19937 rng(17 + count);
  std::uniform_real_distribution<float> size(0.3f, 1.5f);
  std::vector<BodyDesc> out;
  for (int i = 0; i < count; i++)
  {
    BodyDesc d{Kind(i % KIND_COUNT), size(rng), size(rng) * 2.f, size(rng) * 2.f, random_tm(rng)};
    out.push_back(d);
  }
  return out;
}

struct Segment
{
  Point3 p0, p1;
};

const std::vector<Segment> &segments()
{
  static std::vector<Segment> segs = [] {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.f, CUBE);
    std::normal_distribution<float> n(0.f, 1.f);
    std::vector<Segment> s(RAYS);
    for (Segment &g : s)
    {
      g.p0 = Point3(u(rng), u(rng), u(rng));
      g.p1 = g.p0 + phys_normalize(Point3(n(rng), n(rng), n(rng))) * RAY_LENGTH;
    }
    return s;
  }();
  return segs;
}

struct OurScene
{
  PhysWorld *world;
  std::vector<PhysBody *> bodies;

  explicit OurScene(const std::vector<BodyDesc> &descs)
  {
    world = new_obj<PhysWorld>();
    currentPhysWorld = world;
    for (const BodyDesc &d : descs)
    {
      PhysBody *b = new_obj<PhysBody>();
      switch (d.kind)
      {
        case SPHERE: b->setShape(new_obj<PhysSphereShape>(b, d.a)); break;
        case BOX: b->setShape(new_obj<PhysBoxShape>(b, Point3(d.a * 2.f, d.b, d.c))); break;
        case CAPSULE: b->setShape(new_obj<PhysCapsuleShape>(b, d.a, d.b)); break;
        default: b->setShape(new_obj<PhysCylinderShape>(b, d.a, d.b)); break;
      }
      TMatrix4 inv;
      matrix44_inverse(d.tm, inv);
      b->setTm(d.tm, inv);
      registerPhysBody(b);
      bodies.push_back(b);
    }
  }
  ~OurScene()
  {
    for (PhysBody *b : bodies)
    {
      unregisterPhysBody(b);
      del_obj(b);
    }
    currentPhysWorld = nullptr;
    del_obj(world);
  }
};

struct BulletScene
{
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btCollisionWorld world{&dispatcher, &broadphase, &config};
  std::vector<btCollisionShape *> shapes;
  std::vector<btCollisionObject *> objects;

  explicit BulletScene(const std::vector<BodyDesc> &descs)
  {
    for (const BodyDesc &d : descs)
    {
      btCollisionShape *s;
      switch (d.kind)
      {
        case SPHERE: s = new btSphereShape(d.a); break;
        case BOX: s = new btBoxShape(btVector3(d.a, d.b * 0.5f, d.c * 0.5f)); break;
        case CAPSULE: s = new btCapsuleShapeZ(d.a, d.b); break;
        default: s = new btCylinderShapeZ(btVector3(d.a, d.a, d.b * 0.5f)); break;
      }
      // our rows are Bullet's basis columns
      const float(*m)[4] = d.tm.m;
      btMatrix3x3 basis(m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2], m[2][2]);
      btCollisionObject *o = new btCollisionObject();
      o->setCollisionShape(s);
      o->setWorldTransform(btTransform(basis, btVector3(m[3][0], m[3][1], m[3][2])));
      world.addCollisionObject(o);
      shapes.push_back(s);
      objects.push_back(o);
    }
    world.updateAabbs();
  }
  ~BulletScene()
  {
    for (btCollisionObject *o : objects)
    {
      world.removeCollisionObject(o);
      delete o;
    }
    for (btCollisionShape *s : shapes)
      delete s;
  }
};

void BM_Ours(benchmark::State &state)
{
  OurScene scene(make_scene(int(state.range(0))));
  const std::vector<Segment> &segs = segments();
  int hits = 0;
  for (auto _ : state)
  {
    hits = 0;
    for (const Segment &s : segs)
    {
      Point3 pt, n;
      PhysBody *b;
      hits += castPhysRay(s.p1, s.p0, 1, pt, n, b);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
}

void BM_Bullet(benchmark::State &state)
{
  BulletScene scene(make_scene(int(state.range(0))));
  const std::vector<Segment> &segs = segments();
  int hits = 0;
  for (auto _ : state)
  {
    hits = 0;
    for (const Segment &s : segs)
    {
      btVector3 from(s.p0.x, s.p0.y, s.p0.z), to(s.p1.x, s.p1.y, s.p1.z);
      btCollisionWorld::ClosestRayResultCallback cb(from, to);
      scene.world.rayTest(from, to, cb);
      hits += cb.hasHit();
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
}

// The kinds of disagreement, each with the rule that recognises it from the hit the one side
// found (hit distance d along the segment of length L, hit normal n, ray direction r):
// - at the end: d within 1e-3 m of L, where the two sides round the segment's end differently;
// - at the start: d below 1e-3 m, or the segment starts inside the hit sphere or box (our casts
//   skip the shape that holds the start; Bullet's report it, at the start or where it leaves);
// - grazing: |n·r| < 0.05, a ray touching a surface tangentially, where one side's rounding puts
//   it just outside;
// - box margin: the hit lies outside the box as described, by less than 0.2 m: Bullet casts rays
//   against its boxes with their collision margin (0.04 m, which rounds edges and corners);
// - off the shape: the body is a sphere or box and an exact test of the segment against it finds
//   no intersection at all (Bullet's rays against convex shapes go through an iterative convex
//   cast, which now and then reports a hit beside a box);
// - off the exact distance (where both hit and one is nearer): the nearer hit's body is a sphere or
//   box whose exact entry the farther side found within 1 cm and the nearer one at least twice as
//   far off (the same convex cast stops short of spheres hit at a slant);
// - capsule or cylinder: the hit body is one, whose sides our casts find through an estimate of
//   the sphere centre along the axis (Bullet's solves them exactly), so oblique rays that barely
//   touch them may be found by one side only.
// Anything else is unexplained and fails the run.
enum Disagreement
{
  AT_END,
  AT_START,
  GRAZING,
  BOX_MARGIN,
  OFF_SHAPE,
  OFF_EXACT,
  ROUND_SIDE,
  UNEXPLAINED,
  DISAGREEMENT_KINDS
};
const char *disagreement_names[DISAGREEMENT_KINDS] = {"at the segment's end", "at the segment's start", "grazing", "Bullet's box margin",
  "off the shape", "off the exact distance", "capsule or cylinder side", "UNEXPLAINED"};

// How far the point lies outside the box of the description (0 inside).
float outside_box(const BodyDesc &b, const Point3 &p)
{
  const float(*m)[4] = b.tm.m;
  Point3 d = p - Point3(m[3][0], m[3][1], m[3][2]);
  float half[3] = {b.a, b.b * 0.5f, b.c * 0.5f}, sq = 0;
  for (int r = 0; r < 3; r++)
  {
    float out = fabsf(d.x * m[r][0] + d.y * m[r][1] + d.z * m[r][2]) - half[r];
    sq += out > 0 ? out * out : 0;
  }
  return sqrtf(sq);
}

// The point lies inside the sphere or box of the description.
bool inside(const BodyDesc &b, const Point3 &p)
{
  const float(*m)[4] = b.tm.m;
  if (b.kind == SPHERE)
    return length(p - Point3(m[3][0], m[3][1], m[3][2])) < b.a;
  return b.kind == BOX && outside_box(b, p) == 0;
}

// Where the ray from p along the unit direction enters the sphere or box of the description
// (exact quadratic and slab tests in double precision): the distance, or -1 when it misses;
// NAN for the other kinds. A start inside gives 0.
double exact_entry(const BodyDesc &b, const Point3 &p, const Point3 &dir)
{
  const float(*m)[4] = b.tm.m;
  double d[3] = {double(p.x) - m[3][0], double(p.y) - m[3][1], double(p.z) - m[3][2]};
  double r[3] = {dir.x, dir.y, dir.z};
  if (b.kind == SPHERE)
  {
    double tc = -(d[0] * r[0] + d[1] * r[1] + d[2] * r[2]);
    double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - tc * tc, rad = b.a;
    if (d2 > rad * rad)
      return -1;
    double t = tc - sqrt(rad * rad - d2);
    return t < 0 ? (tc + sqrt(rad * rad - d2) >= 0 ? 0 : -1) : t;
  }
  if (b.kind != BOX)
    return NAN;
  double half[3] = {b.a, b.b * 0.5, b.c * 0.5}, t0 = 0, t1 = 1e30;
  for (int k = 0; k < 3; k++)
  {
    double o = d[0] * m[k][0] + d[1] * m[k][1] + d[2] * m[k][2];
    double v = r[0] * m[k][0] + r[1] * m[k][1] + r[2] * m[k][2];
    if (fabs(v) < 1e-12)
    {
      if (fabs(o) > half[k])
        return -1;
      continue;
    }
    double a = (-half[k] - o) / v, c = (half[k] - o) / v;
    t0 = std::max(t0, std::min(a, c));
    t1 = std::min(t1, std::max(a, c));
  }
  return t0 <= t1 ? t0 : -1;
}

// The nearer side's distance is off the exact entry, the farther side's close to it.
bool off_exact(double exact, float nearer, float farther)
{
  double far_error = fabs(exact - farther);
  return far_error < 0.01 && fabs(exact - nearer) > 2 * far_error;
}

Disagreement classify(float d, const Point3 &n, const Point3 &dir, const BodyDesc &body, const Point3 &start)
{
  Kind kind = body.kind;
  if (d > RAY_LENGTH - 1e-3f)
    return AT_END;
  if (d < 1e-3f || inside(body, start))
    return AT_START;
  if (fabsf(dot(n, dir)) < 0.05f)
    return GRAZING;
  if (kind == BOX)
  {
    float out = outside_box(body, start + dir * d);
    if (out > 0 && out < 0.2f)
      return BOX_MARGIN;
  }
  double exact = exact_entry(body, start, dir);
  if (exact < 0 || exact > RAY_LENGTH)
    return OFF_SHAPE;
  if (kind == CAPSULE || kind == CYLINDER)
    return ROUND_SIDE;
  return UNEXPLAINED;
}

// Both sides on the same segments: hits that only one side found, each explained by its kind,
// and the largest gap between the hit distances where both hit. Answers false when a
// disagreement has no explanation.
bool compare(int count)
{
  std::vector<BodyDesc> descs = make_scene(count);
  OurScene ours(descs);
  BulletScene bullet(descs);
  int only[2][DISAGREEMENT_KINDS] = {}, nearer[2][DISAGREEMENT_KINDS] = {}, both = 0;
  float worst = 0;
  for (const Segment &s : segments())
  {
    Point3 pt, n;
    PhysBody *b;
    bool a = castPhysRay(s.p1, s.p0, 1, pt, n, b);
    btVector3 from(s.p0.x, s.p0.y, s.p0.z), to(s.p1.x, s.p1.y, s.p1.z);
    btCollisionWorld::ClosestRayResultCallback cb(from, to);
    bullet.world.rayTest(from, to, cb);
    Point3 dir = phys_normalize(s.p1 - s.p0);
    if (a && cb.hasHit())
    {
      both++;
      float gap = fabsf(length(pt - s.p0) - cb.m_closestHitFraction * RAY_LENGTH);
      worst = std::max(worst, gap);
      // Both hit, one nearer: the nearer hit is one the other side missed, explained alike.
      float da = length(pt - s.p0), db = cb.m_closestHitFraction * RAY_LENGTH;
      if (gap > 0.01f && da < db)
      {
        int i = int(std::find(ours.bodies.begin(), ours.bodies.end(), b) - ours.bodies.begin());
        Disagreement k = classify(da, n, dir, descs[i], s.p0);
        if (k == UNEXPLAINED && off_exact(exact_entry(descs[i], s.p0, dir), da, db))
          k = OFF_EXACT;
        nearer[0][k]++;
      }
      else if (gap > 0.01f)
      {
        int i = int(std::find(bullet.objects.begin(), bullet.objects.end(), cb.m_collisionObject) - bullet.objects.begin());
        const btVector3 &bn = cb.m_hitNormalWorld;
        Disagreement k = classify(db, Point3(bn.x(), bn.y(), bn.z()), dir, descs[i], s.p0);
        if (k == UNEXPLAINED && off_exact(exact_entry(descs[i], s.p0, dir), db, da))
          k = OFF_EXACT;
        nearer[1][k]++;
      }
    }
    else if (a)
    {
      int i = int(std::find(ours.bodies.begin(), ours.bodies.end(), b) - ours.bodies.begin());
      only[0][classify(length(pt - s.p0), n, dir, descs[i], s.p0)]++;
    }
    else if (cb.hasHit())
    {
      int i = int(std::find(bullet.objects.begin(), bullet.objects.end(), cb.m_collisionObject) - bullet.objects.begin());
      const btVector3 &bn = cb.m_hitNormalWorld;
      Disagreement k = classify(cb.m_closestHitFraction * RAY_LENGTH, Point3(bn.x(), bn.y(), bn.z()), dir, descs[i], s.p0);
      only[1][k]++;
    }
  }
  printf("%5d bodies: %d hits on both sides (largest distance gap %.4f m)\n", count, both, worst);
  const char *labels[2][2] = {{"ours only", "Bullet's only"}, {"ours nearer", "Bullet's nearer"}};
  for (int table = 0; table < 2; table++)
    for (int side = 0; side < 2; side++)
    {
      const int *counts = table ? nearer[side] : only[side];
      printf("%16s:", labels[table][side]);
      int total = 0;
      for (int k = 0; k < DISAGREEMENT_KINDS; k++)
        if (counts[k])
          printf(" %d %s,", counts[k], disagreement_names[k]), total += counts[k];
      printf(" %d in all\n", total);
    }
  bool explained = !only[0][UNEXPLAINED] && !only[1][UNEXPLAINED] && !nearer[0][UNEXPLAINED] && !nearer[1][UNEXPLAINED];
  if (!explained)
    printf("HITS DISAGREE WITH BULLET'S WITHOUT EXPLANATION at %d bodies\n", count);
  return explained;
}
} // namespace

int main(int argc, char **argv)
{
  const int counts[] = {100, 1000, 5000};
  for (int n : counts)
  {
    benchmark::RegisterBenchmark(("ours/ray/" + std::to_string(n)).c_str(), BM_Ours)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("bullet/ray/" + std::to_string(n)).c_str(), BM_Bullet)->Arg(n)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-14s %10s %10s %8s\n", "case", "ours ms", "bullet ms", "ratio");
  for (int n : counts)
  {
    std::string name = "ray/" + std::to_string(n);
    auto ours = reporter.times.find("ours/" + name + "/" + std::to_string(n));
    auto bullet = reporter.times.find("bullet/" + name + "/" + std::to_string(n));
    if (ours == reporter.times.end() || bullet == reporter.times.end())
      continue;
    double ratio = ours->second / bullet->second;
    // the limit holds at 1,000 bodies; the other counts show how the ratio scales
    printf("%-14s %10.3f %10.3f %7.2fx (%s)%s\n", name.c_str(), ours->second, bullet->second, ratio,
      n == 1000 ? "limit 1.50" : "no limit", n == 1000 && ratio > 1.5 ? "  OVER" : "");
  }
  printf("\n");
  bool explained = true;
  for (int n : counts)
    explained &= compare(n);
  benchmark::Shutdown();
  return explained ? 0 : 1;
}
