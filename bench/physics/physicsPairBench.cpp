// Pair contact generation, ours against ODE's dCollide (up to 16 contacts) on the same fixed
// poses: a third of them apart, a third touching, a third overlapping. Both shapes are placed
// for every pose on both sides. The time ratios are printed at the end.
#include <physics/ost_physGeom.h>
#include <memory/ost_mem.h>
#include "../common/ratioReporter.h"
#include <ode/ode.h>
#include <random>
#include <string>
#include <vector>

using namespace physvec;

namespace
{
// For each of five shape pairs, a fixed set of poses is made: the second shape sits at the origin,
// and the first is placed along a random direction using support points. The two are set apart,
// touching or overlapping by a set distance. Each pose is stored both as our TMatrix4 and as ODE
// rotation and position arrays, so both paths see the same placement. For each pair, three
// benchmarks time our collideShape after setTm on both shapes, ODE's dCollide after setting
// position and rotation, and setTm alone. main prints ours against ODE with a fixed 1.20 limit.
const int POSES = 10000;

// The values index shape_defs through pair_defs and make_poses, so their order must match that
// array.
enum Kind
{
  SPHERE,
  CAPSULE,
  CYLINDER,
  BOX,
};

// r and len are read for the sphere, capsule and cylinder, and size for the box. size holds full
// edge lengths: dCreateBox takes them as given, and support halves them.
struct ShapeDef
{
  Kind kind;
  float r, len;
  Point3 size;
};
const ShapeDef shape_defs[] = {
  {SPHERE, 0.5f, 0, {}}, {CAPSULE, 0.4f, 1.2f, {}}, {CYLINDER, 0.5f, 1.2f, {}}, {BOX, 0, 0, {1.f, 0.8f, 1.2f}}};

PhysShape *make_ours(PhysBody *b, const ShapeDef &d)
{
  switch (d.kind)
  {
    case SPHERE: return new_obj<PhysSphereShape>(b, d.r);
    case CAPSULE: return new_obj<PhysCapsuleShape>(b, d.r, d.len);
    case CYLINDER: return new_obj<PhysCylinderShape>(b, d.r, d.len);
    // The default branch covers BOX, so any other value would also build a box.
    default: return new_obj<PhysBoxShape>(b, d.size);
  }
}

dGeomID make_ode(const ShapeDef &d)
{
  switch (d.kind)
  {
    case SPHERE: return dCreateSphere(0, d.r);
    case CAPSULE: return dCreateCapsule(0, d.r, d.len);
    case CYLINDER: return dCreateCylinder(0, d.r, d.len);
    default: return dCreateBox(0, d.size.x, d.size.y, d.size.z);
  }
}

// Farthest point of the shape along the unit direction d (world axes rows), from its centre.
Point3 support(const ShapeDef &s, const Point3 *axis, const Point3 &d)
{
  // sgn gives +1 for zero, so a direction exactly along a face still picks one side.
  auto sgn = [](float v) { return v < 0 ? -1.f : 1.f; };
  float zd = dot(axis[2], d);
  switch (s.kind)
  {
    case SPHERE: return d * s.r;
    // The capsule's support is the end of its core segment on the side of d, plus the radius along
    // d.
    case CAPSULE: return axis[2] * (sgn(zd) * s.len * 0.5f) + d * s.r;
    // The cylinder's support is the cap centre on the side of d, plus a rim point toward d
    // projected onto the cap plane.
    case CYLINDER: return axis[2] * (sgn(zd) * s.len * 0.5f) + phys_normalize(d - axis[2] * zd) * s.r;
    default:
      // The box's support is the corner chosen by the sign of d on each axis. With identity axes,
      // size (1, 0.8, 1.2) and d = (0, 0, 1), it returns (0.5, 0.4, 0.6), whose dot with d is half
      // the height.
      return axis[0] * (sgn(dot(axis[0], d)) * s.size.x * 0.5f) + axis[1] * (sgn(dot(axis[1], d)) * s.size.y * 0.5f) +
             axis[2] * (sgn(zd) * s.size.z * 0.5f);
  }
}

struct Pose
{
  TMatrix4 own, other;
  dMatrix3 ownR, otherR;
  dVector3 ownP, otherP;
};

struct PairDef
{
  const char *name;
  int own, other;
};
const PairDef pair_defs[] = {{"sphere-box", SPHERE, BOX}, {"capsule-capsule", CAPSULE, CAPSULE}, {"capsule-box", CAPSULE, BOX},
  {"cylinder-cylinder", CYLINDER, CYLINDER}, {"box-box", BOX, BOX}};

// Each axis fills a row of m's 3×3 part and p fills row 3. For ODE, the same axes go into R's
// columns.
void set_pose(TMatrix4 &m, dMatrix3 R, dVector3 P, const Point3 *axis, const Point3 &p)
{
  m.identity();
  for (int i = 0; i < 3; i++)
  {
    m.m[i][0] = axis[i].x, m.m[i][1] = axis[i].y, m.m[i][2] = axis[i].z;
    for (int j = 0; j < 3; j++) // ODE: world = R·local, so R's columns are our rows
      R[j * 4 + i] = axis[i][j];
    // Each ODE matrix row is 4 wide, and its fourth entry is padding.
    R[i * 4 + 3] = 0;
  }
  m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
  P[0] = p.x, P[1] = p.y, P[2] = p.z, P[3] = 0;
}

std::vector<Pose> make_poses(const PairDef &pd)
{
  // The seed depends on the pair, so each pair has its own fixed poses. For example, capsule-box
  // gets 7 + 1·4 + 3 = 14.
  std::mt19937 rng(7 + pd.own * 4 + pd.other);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  // Rejection sampling keeps only points inside the unit ball but longer than 0.1, then normalises
  // them. This gives evenly spread directions and never divides by a tiny length.
  auto unit = [&] {
    for (;;)
    {
      Point3 v(u(rng), u(rng), u(rng));
      float l = length(v);
      if (l > 0.1f && l <= 1)
        return v / l;
    }
  };
  // This is Gram–Schmidt: y is t with its part along x removed, and z = x × y. Together they make
  // an orthonormal right-handed frame.
  auto rotation = [&](Point3 *rows) {
    Point3 x = unit(), t = unit();
    Point3 y = phys_normalize(t - x * dot(x, t));
    rows[0] = x, rows[1] = y, rows[2] = cross(x, y);
  };
  const ShapeDef &a = shape_defs[pd.own], &b = shape_defs[pd.other];
  std::vector<Pose> poses(POSES);
  for (int i = 0; i < POSES; i++)
  {
    Point3 ra[3], rb[3];
    rotation(ra);
    rotation(rb);
    Point3 d = unit();
    // apart by 0.2, touching, or pushed in by 0.15
    float s = i % 3 == 0 ? -0.2f : (i % 3 == 1 ? 0.f : 0.15f);
    Point3 pb(0, 0, 0);
    // The first shape's centre is placed so that its farthest point toward b lands on b's farthest
    // point along d, then it is shifted by −d·s. Example: a box with identity axes, d = (0, 0, 1)
    // and a sphere of radius 0.5 gives pa = (0.5, 0.4, 1.1 − s). For s = 0.15, the sphere's bottom
    // at 0.45 sits 0.15 inside the box top at 0.6.
    Point3 pa = support(b, rb, d) - support(a, ra, -d) - d * s;
    set_pose(poses[i].own, poses[i].ownR, poses[i].ownP, ra, pa);
    set_pose(poses[i].other, poses[i].otherR, poses[i].otherP, rb, pb);
  }
  return poses;
}

const std::vector<Pose> &poses_of(int pair)
{
  // There is one lazily built pose set for each of the five pair_defs entries. Each benchmark asks
  // for its set before the timed loop, so building is never timed.
  static std::vector<Pose> sets[5];
  if (sets[pair].empty())
    sets[pair] = make_poses(pair_defs[pair]);
  return sets[pair];
}

void BM_Ours(benchmark::State &state, int pair)
{
  const PairDef &pd = pair_defs[pair];
  PhysBody own, other;
  own.setShape(make_ours(&own, shape_defs[pd.own]));
  other.setShape(make_ours(&other, shape_defs[pd.other]));
  PhysShape *s = own.shape, *t = other.shape;
  const std::vector<Pose> &poses = poses_of(pair);
  long contacts = 0;
  for (auto _ : state)
  {
    contacts = 0;
    for (const Pose &p : poses)
    {
      s->setTm(p.own);
      t->setTm(p.other);
      // The counts are cleared before each call, so contactCount afterwards holds only this pose's
      // contacts.
      s->contactCount = s->touchedCount = 0;
      s->collideShape(&other, t);
      contacts += s->contactCount;
    }
    benchmark::DoNotOptimize(contacts);
  }
  // Only the last pass's total is reported, which is the count for one pass over all poses.
  state.counters["contacts"] = double(contacts);
}

// Placing both shapes alone, the part of ours that ODE defers.
void BM_Place(benchmark::State &state, int pair)
{
  const PairDef &pd = pair_defs[pair];
  PhysBody own, other;
  own.setShape(make_ours(&own, shape_defs[pd.own]));
  other.setShape(make_ours(&other, shape_defs[pd.other]));
  const std::vector<Pose> &poses = poses_of(pair);
  for (auto _ : state)
  {
    for (const Pose &p : poses)
    {
      own.shape->setTm(p.own);
      other.shape->setTm(p.other);
    }
    // DoNotOptimize on a member of the shape gives the placement loop a use.
    benchmark::DoNotOptimize(own.shape->boundsMin);
  }
}

void BM_Ode(benchmark::State &state, int pair)
{
  const PairDef &pd = pair_defs[pair];
  dGeomID a = make_ode(shape_defs[pd.own]), b = make_ode(shape_defs[pd.other]);
  const std::vector<Pose> &poses = poses_of(pair);
  dContactGeom c[16];
  long contacts = 0;
  for (auto _ : state)
  {
    contacts = 0;
    for (const Pose &p : poses)
    {
      dGeomSetPosition(a, p.ownP[0], p.ownP[1], p.ownP[2]);
      dGeomSetRotation(a, p.ownR);
      dGeomSetPosition(b, p.otherP[0], p.otherP[1], p.otherP[2]);
      dGeomSetRotation(b, p.otherR);
      // The third argument caps the result at 16 contacts. Their contents in c are overwritten
      // each time and never read.
      contacts += dCollide(a, b, 16, c, sizeof(dContactGeom));
    }
    benchmark::DoNotOptimize(contacts);
  }
  state.counters["contacts"] = double(contacts);
  dGeomDestroy(a);
  dGeomDestroy(b);
}
} // namespace

int main(int argc, char **argv)
{
  dInitODE2(0);
  for (int i = 0; i < 5; i++)
  {
    benchmark::RegisterBenchmark((std::string("ours/") + pair_defs[i].name).c_str(), BM_Ours, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ode/") + pair_defs[i].name).c_str(), BM_Ode, i)->Unit(benchmark::kMillisecond);
    // The place benchmarks are not in the ratio table; they show how much of our time is placement
    // alone.
    benchmark::RegisterBenchmark((std::string("place/") + pair_defs[i].name).c_str(), BM_Place, i)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-18s %10s %10s %8s\n", "pair", "ours ms", "ode ms", "ratio");
  for (const PairDef &pd : pair_defs)
  {
    auto ours = reporter.times.find(std::string("ours/") + pd.name), ode = reporter.times.find(std::string("ode/") + pd.name);
    if (ours == reporter.times.end() || ode == reporter.times.end())
      continue;
    // The limit is fixed at 1.2 for every pair. For example, 12 ms against 9 ms gives 1.33x, which
    // prints OVER.
    double ratio = ours->second / ode->second;
    printf("%-18s %10.3f %10.3f %7.2fx (limit 1.20)%s\n", pd.name, ours->second, ode->second, ratio,
      ratio > 1.2 ? "  OVER" : "");
  }
  benchmark::Shutdown();
  dCloseODE();
  return 0;
}
