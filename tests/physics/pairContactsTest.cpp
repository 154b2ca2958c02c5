#include "physTestUtil.h"
#include "physMeshTestUtil.h"
#include <string>

using namespace physvec;

namespace
{
const float S = 0.70710678f;

struct Rot
{
  Point3 x, y, z; // rows: the local axes in world space
};
const Rot ID{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const Rot AXIS_X{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};  // local z along world x
const Rot AXIS_Y{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}; // local z along world y (upright)
const Rot TURN_Z45{{S, S, 0}, {-S, S, 0}, {0, 0, 1}};

TMatrix4 pose_tm(const Rot &r, const Point3 &p)
{
  TMatrix4 m;
  m.identity();
  const Point3 rows[4] = {r.x, r.y, r.z, p};
  for (int i = 0; i < 4; i++)
    m.m[i][0] = rows[i].x, m.m[i][1] = rows[i].y, m.m[i][2] = rows[i].z;
  return m;
}

enum Kind
{
  SPHERE,
  CAPSULE,
  CYLINDER,
  BOX,
};

struct ShapeSpec
{
  Kind kind;
  float a, b = 0, c = 0; // radius/length, radius/height or the box size
};

PhysShape *make_shape(PhysBody *b, const ShapeSpec &s)
{
  switch (s.kind)
  {
    case SPHERE: return new_obj<PhysSphereShape>(b, s.a);
    case CAPSULE: return new_obj<PhysCapsuleShape>(b, s.a, s.b);
    case CYLINDER: return new_obj<PhysCylinderShape>(b, s.a, s.b);
    default: return new_obj<PhysBoxShape>(b, Point3(s.a, s.b, s.c));
  }
}

// An awake dynamic body, not registered anywhere.
struct LooseBody
{
  PhysBody body;
  LooseBody(const ShapeSpec &s)
  {
    body.dynamics = new_obj<PhysBodyDynamics>(&body);
    body.setShape(make_shape(&body, s));
  }
  void place(const Rot &r, const Point3 &p)
  {
    TMatrix4 m = pose_tm(r, p), inv;
    matrix44_inverse(m, inv);
    body.setTm(m, inv);
  }
};

struct Rec
{
  Point3 point, normal;
  float depth;
};

struct PairCase
{
  const char *name;
  ShapeSpec own;
  Rot ownRot;
  Point3 ownPos;
  ShapeSpec other;
  Rot otherRot;
  Point3 otherPos;
  std::vector<Rec> expect;
};

void expect_records(const PhysShape *s, const std::vector<Rec> &expect, const std::string &name)
{
  ASSERT_EQ(s->contactCount, int(expect.size())) << name;
  for (int i = 0; i < s->contactCount; i++)
  {
    const PhysContact &c = s->contacts[i];
    SCOPED_TRACE(name + " record " + std::to_string(i));
    EXPECT_POINT_NEAR(c.point, expect[i].point, 1e-4f);
    EXPECT_POINT_NEAR(c.normal, expect[i].normal, 1e-4f);
    EXPECT_NEAR(c.depth, expect[i].depth, 1e-4f);
  }
}

void run_pair(const PairCase &pc)
{
  LooseBody own(pc.own), other(pc.other);
  own.place(pc.ownRot, pc.ownPos);
  other.place(pc.otherRot, pc.otherPos);
  PhysShape *s = own.body.shape;
  s->contactCount = s->touchedCount = 0;
  EXPECT_EQ(s->collideShape(&other.body, other.body.shape), 1) << pc.name;
  expect_records(s, pc.expect, pc.name);
  for (int i = 0; i < s->contactCount; i++)
    EXPECT_EQ(s->contacts[i].body, &other.body);
}

const ShapeSpec BALL{SPHERE, 1.f};
const ShapeSpec SMALL_BALL{SPHERE, 0.5f};
const ShapeSpec CAPS{CAPSULE, 0.5f, 2.f};
const ShapeSpec SHORT_CAPS{CAPSULE, 0.5f, 1.f};
const ShapeSpec CYL{CYLINDER, 1.f, 2.f};
const ShapeSpec CUBE{BOX, 2.f, 2.f, 2.f};
const ShapeSpec SLAB{BOX, 4.f, 2.f, 4.f};
const Point3 O(0, 0, 0);
const Point3 UP(0, 1, 0);

// Pose tables: the own shape collects against the other; normals point from the other
// towards the own shape.
const PairCase pair_cases[] = {
  {"sphere-sphere apart", BALL, ID, {0, 2.5f, 0}, BALL, ID, O, {}},
  {"sphere-sphere touching", BALL, ID, {0, 2, 0}, BALL, ID, O, {{{0, 1, 0}, UP, 0}}},
  {"sphere-sphere shallow", BALL, ID, {0, 1.5f, 0}, BALL, ID, O, {{{0, 0.5f, 0}, UP, 0.5f}}},
  {"sphere-sphere deep", BALL, ID, {0, 0.2f, 0}, BALL, ID, O, {{{0, -0.8f, 0}, UP, 1.8f}}},
  {"sphere-sphere same centre", BALL, ID, O, BALL, ID, O, {}},

  {"sphere-capsule apart", BALL, ID, {0, 1.6f, 0.5f}, CAPS, ID, O, {}},
  {"sphere-capsule touching", BALL, ID, {0, 1.5f, 0.5f}, CAPS, ID, O, {{{0, 0.5f, 0.5f}, UP, 0}}},
  {"sphere-capsule side", BALL, ID, {0, 1.2f, 0.5f}, CAPS, ID, O, {{{0, 0.2f, 0.5f}, UP, 0.3f}}},
  {"sphere-capsule end", BALL, ID, {0, 0, 2.2f}, CAPS, ID, O, {{{0, 0, 1.2f}, {0, 0, 1}, 0.3f}}},

  {"sphere-cylinder apart", SMALL_BALL, ID, {1.6f, 0, 0}, CYL, ID, O, {}},
  {"sphere-cylinder touching side", SMALL_BALL, ID, {1.5f, 0, 0}, CYL, ID, O, {{{1, 0, 0}, {1, 0, 0}, 0}}},
  {"sphere-cylinder side", SMALL_BALL, ID, {1.3f, 0, 0}, CYL, ID, O, {{{0.8f, 0, 0}, {1, 0, 0}, 0.2f}}},
  {"sphere-cylinder cap", SMALL_BALL, ID, {0.2f, 0, 1.3f}, CYL, ID, O, {{{0.2f, 0, 0.8f}, {0, 0, 1}, 0.2f}}},
  {"sphere-cylinder rim", SMALL_BALL, ID, {1.3f, 0, 1.3f}, CYL, ID, O,
    {{{1.3f - 0.5f * S, 0, 1.3f - 0.5f * S}, {S, 0, S}, 0.5f - 0.3f * 1.41421356f}}},
  {"sphere-cylinder centre within the radius", SMALL_BALL, ID, {0.5f, 0, 0}, CYL, ID, O, {}},

  {"sphere-box apart", BALL, ID, {0, 2.1f, 0}, CUBE, ID, O, {}},
  {"sphere-box touching", BALL, ID, {0, 2, 0}, CUBE, ID, O, {{{0, 1, 0}, UP, 0}}},
  {"sphere-box face", BALL, ID, {0, 1.5f, 0}, CUBE, ID, O, {{{0, 0.5f, 0}, UP, 0.5f}}},
  {"sphere-box edge", BALL, ID, {1.5f, 1.5f, 0}, CUBE, ID, O,
    {{{1.5f - S, 1.5f - S, 0}, {S, S, 0}, 1 - 0.5f * 1.41421356f}}},
  {"sphere-box centre inside", BALL, ID, {0.3f, 0, 0}, CUBE, ID, O, {}},

  {"capsule-capsule apart", CAPS, ID, {0, 1.1f, 0}, CAPS, ID, O, {}},
  {"capsule-capsule parallel", CAPS, ID, {0, 0.9f, 0}, CAPS, ID, O,
    {{{0, 0.4f, -1}, UP, 0.1f}, {{0, 0.4f, -1}, UP, 0.1f}, {{0, 0.4f, 1}, UP, 0.1f}}},
  {"capsule-capsule touching", CAPS, ID, {0, 1, 0}, CAPS, ID, O,
    {{{0, 0.5f, -1}, UP, 0}, {{0, 0.5f, -1}, UP, 0}, {{0, 0.5f, 1}, UP, 0}}},
  {"capsule-capsule crossing", CAPS, AXIS_X, {0, 0.8f, 0}, CAPS, ID, O, {{{0, 0.3f, 0}, UP, 0.2f}}},

  {"capsule-cylinder apart", SHORT_CAPS, ID, {1.6f, 0, 0}, CYL, ID, O, {}},
  {"capsule-cylinder side", SHORT_CAPS, ID, {1.4f, 0, 0}, CYL, ID, O,
    {{{1, 0, -0.5f}, {1, 0, 0}, 0.1f}, {{1, 0, -0.5f}, {1, 0, 0}, 0.1f}, {{1, 0, 0.5f}, {1, 0, 0}, 0.1f}}},
  {"capsule-cylinder on the cap", SHORT_CAPS, AXIS_X, {0, 0, 1.3f}, CYL, ID, O,
    {{{-0.5f, 0, 0.8f}, {0, 0, 1}, 0.2f}, {{-0.5f, 0, 0.8f}, {0, 0, 1}, 0.2f}, {{0.5f, 0, 0.8f}, {0, 0, 1}, 0.2f},
      {{0, 0, 1}, {0, 0, 1}, 0.2f}}},

  {"capsule-box apart", SHORT_CAPS, AXIS_X, {0, 1.6f, 0}, CUBE, ID, O, {}},
  {"capsule-box touching", SHORT_CAPS, AXIS_X, {0, 1.5f, 0}, CUBE, ID, O,
    {{{-0.5f, 1, 0}, UP, 0}, {{-0.5f, 1, 0}, UP, 0}, {{0.5f, 1, 0}, UP, 0}}},
  {"capsule-box lying", SHORT_CAPS, AXIS_X, {0, 1.3f, 0}, CUBE, ID, O,
    {{{-0.5f, 0.8f, 0}, UP, 0.2f}, {{-0.5f, 0.8f, 0}, UP, 0.2f}, {{0.5f, 0.8f, 0}, UP, 0.2f}}},

  {"cylinder-cylinder apart", CYL, AXIS_Y, {2.1f, 0, 0}, CYL, AXIS_Y, O, {}},
  {"cylinder-cylinder side by side", CYL, AXIS_Y, {1.9f, 0, 0}, CYL, AXIS_Y, O,
    {{{0.9f, -1, 0}, {1, 0, 0}, 0.1f}, {{0.9f, -1, 0}, {1, 0, 0}, 0.1f}, {{0.9f, 1, 0}, {1, 0, 0}, 0.1f},
      {{1, -1, 0}, {1, 0, 0}, 0.1f}, {{1, -1, 0}, {1, 0, 0}, 0.1f}, {{1, 1, 0}, {1, 0, 0}, 0.1f}}},
  {"cylinder-cylinder stacked", CYL, AXIS_Y, {0, 1.9f, 0}, CYL, AXIS_Y, O,
    {{{0, 0.9f, 1}, UP, 0.1f}, {{0, 0.9f, -1}, UP, 0.1f}, {{-1, 0.9f, 0}, UP, 0.1f}, {{1, 0.9f, 0}, UP, 0.1f},
      {{0, 1, -1}, UP, 0.1f}, {{0, 1, 1}, UP, 0.1f}, {{-1, 1, 0}, UP, 0.1f}, {{1, 1, 0}, UP, 0.1f}}},
  {"cylinder-cylinder stacked apart", CYL, AXIS_Y, {0, 2.1f, 0}, CYL, AXIS_Y, O, {}},

  {"cylinder-box apart", CYL, AXIS_Y, {0, 1.1f, 0}, SLAB, ID, {0, -1, 0}, {}},
  {"cylinder-box standing", CYL, AXIS_Y, {0, 0.9f, 0}, SLAB, ID, {0, -1, 0},
    {{{0, -0.1f, -1}, UP, 0.1f}, {{0, -0.1f, -1}, UP, 0.1f}, {{-1, -0.1f, 0}, UP, 0.1f}, {{-1, -0.1f, 0}, UP, 0.1f},
      {{0, -0.1f, 1}, UP, 0.1f}, {{0, -0.1f, 1}, UP, 0.1f}, {{1, -0.1f, 0}, UP, 0.1f}, {{1, -0.1f, 0}, UP, 0.1f},
      {{0, 0, -1}, UP, 0.1f}, {{0, 0, 1}, UP, 0.1f}, {{1, 0, 0}, UP, 0.1f}, {{-1, 0, 0}, UP, 0.1f}}},
  {"cylinder-box lying", CYL, AXIS_X, {0, 0.9f, 0}, SLAB, ID, {0, -1, 0},
    {{{-1, -0.1f, 0}, UP, 0.1f}, {{1, -0.1f, 0}, UP, 0.1f}}},

  {"box-box apart", CUBE, ID, {0, 2.1f, 0}, CUBE, ID, O, {}},
  {"box-box edge on face", CUBE, TURN_Z45, {0, 0.9f + 1.41421356f, 0}, CUBE, ID, O,
    {{{0, 0.9f, -1}, UP, 0.1f}, {{0, 0.9f, 1}, UP, 0.1f}}},
};

class PairTable : public ::testing::TestWithParam<PairCase>
{};

TEST_P(PairTable, GivesTheHandComputedRecords) { run_pair(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Poses, PairTable, ::testing::ValuesIn(pair_cases), [](const auto &info) {
  std::string n = info.param.name;
  for (char &c : n)
    if (!isalnum((unsigned char)c))
      c = '_';
  return n;
});
} // namespace
