/*
 * Tests contact generation between pairs of primitive shapes (sphere, capsule, cylinder, box) and
 * between each primitive and a level triangle. Each table case builds two unregistered bodies with
 * make_shape and LooseBody and poses them with pose_tm. It zeroes the own shape's counters, calls
 * collideShape and compares the stored records in buffer order against hand-computed point, normal
 * and depth. Further tests cover refineTriangleContacts, a nearly full buffer, repeated
 * capsule-edge records meeting records already in the buffer, which body of a box-sphere pair
 * stores the records when one body sleeps (through collectContacts in a world fixture), and how
 * setTm derives invWorldTm.
 */
#include "physTestUtil.h"
#include "physMeshTestUtil.h"
#include <string>

using namespace physvec;

namespace
{
// 1/sqrt(2), the cosine of 45 degrees, used for diagonal normals, the 45-degree turn and edge
// depths such as 0.5 - 0.3 * sqrt(2).
const float S = 0.70710678f;

// pose_tm copies the three rows straight into the upper 3x3 of a TMatrix4, so row i of the matrix
// is local axis i.
struct Rot
{
  Point3 x, y, z; // rows: the local axes in world space
};
const Rot ID{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Right-handed: y cross z = (0,1,0) x (0,0,1) = (1,0,0), the x row.
const Rot AXIS_X{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};  // local z along world x
// Right-handed: (1,0,0) x (0,0,-1) = (0,1,0), the z row; a cylinder or capsule posed with it
// stands along world y.
const Rot AXIS_Y{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}; // local z along world y (upright)
// A 45-degree turn about z; x cross y gives (0,0,2*S*S) = (0,0,1).
const Rot TURN_Z45{{S, S, 0}, {-S, S, 0}, {0, 0, 1}};

// Rows 0 to 2 hold the rotation and row 3 the translation, so points transform as row vectors;
// column 3 keeps the identity's 0,0,0,1.
TMatrix4 pose_tm(const Rot &r, const Point3 &p)
{
  TMatrix4 m;
  m.identity();
  const Point3 rows[4] = {r.x, r.y, r.z, p};
  for (int i = 0; i < 4; i++)
    m.m[i][0] = rows[i].x, m.m[i][1] = rows[i].y, m.m[i][2] = rows[i].z;
  return m;
}

enum class SpecKind
{
  SPHERE,
  CAPSULE,
  CYLINDER,
  BOX,
};

struct ShapeSpec
{
  SpecKind kind;
  float a, b = 0, c = 0; // radius/length, radius/height or the box size
};

// The box takes a, b, c as its full size, so CUBE (2,2,2) spans -1..1 on each axis; the other
// kinds take a as the radius and b as the length.
PhysShape *make_shape(PhysBody *b, const ShapeSpec &s)
{
  switch (s.kind)
  {
    case SpecKind::SPHERE: return new_obj<PhysSphereShape>(b, s.a);
    case SpecKind::CAPSULE: return new_obj<PhysCapsuleShape>(b, s.a, s.b);
    case SpecKind::CYLINDER: return new_obj<PhysCylinderShape>(b, s.a, s.b);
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
  // The inverse is computed here and passed to setTm together with the matrix.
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

// The own shape collects against the other, and expect lists the records in the order they should
// sit in the own buffer; an empty list means no records at all.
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

// The count is asserted first so that a mismatch stops the helper before expect[i] is read past
// its end; records are then compared by index within 1e-4, so the handler's ordering is part of
// the checked behaviour.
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

// Both bodies are built fresh for each case, so no record or transform carries over between cases.
void run_pair(const PairCase &pc)
{
  LooseBody own(pc.own), other(pc.other);
  own.place(pc.ownRot, pc.ownPos);
  other.place(pc.otherRot, pc.otherPos);
  PhysShape *s = own.body.shape;
  // collideShape appends after contactCount, so both counters are cleared to make the buffer hold
  // only this pair's records.
  s->contactCount = s->touchedCount = 0;
  // A return of 1 means the handler finished; FullBufferStopsAHandler shows 0 when the buffer
  // fills up.
  EXPECT_EQ(s->collideShape(&other.body, other.body.shape), 1) << pc.name;
  expect_records(s, pc.expect, pc.name);
  // Every record must name the other body as its partner.
  for (int i = 0; i < s->contactCount; i++)
    EXPECT_EQ(s->contacts[i].body, &other.body);
}

// Worked example, "sphere-box edge": BALL at (1.5,1.5,0) against the cube edge x = y = 1 is
// 0.5*sqrt(2) = 0.707 away, so depth = 1 - 0.707 = 0.293, normal (S,S,0), and point = centre -
// normal * radius = (1.5-S,1.5-S,0), the own sphere's deepest point.
const ShapeSpec BALL{SpecKind::SPHERE, 1.f};
const ShapeSpec SMALL_BALL{SpecKind::SPHERE, 0.5f};
const ShapeSpec CAPS{SpecKind::CAPSULE, 0.5f, 2.f};
const ShapeSpec SHORT_CAPS{SpecKind::CAPSULE, 0.5f, 1.f};
// Radius 1 and length 2: caps at plus and minus 1 along local z.
const ShapeSpec CYL{SpecKind::CYLINDER, 1.f, 2.f};
const ShapeSpec CUBE{SpecKind::BOX, 2.f, 2.f, 2.f};
// Size 4 x 2 x 4; placed at y = -1 in the cases, its top face lies at y = 0.
const ShapeSpec SLAB{SpecKind::BOX, 4.f, 2.f, 4.f};
// Pair cases whose centres coincide or lie inside the other shape ("same centre", "centre within
// the radius", "centre inside") expect no records.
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
  {"cylinder-cylinder crossing", CYL, AXIS_X, {0, 1.9f, 0}, CYL, ID, O, {{{0, 0.9f, 0}, UP, 0.1f}, {{0, 1, 0}, UP, 0.1f}}},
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

// Test names from the case names, other characters than letters and digits as '_'.
template <class C>
std::string case_name(const ::testing::TestParamInfo<C> &info)
{
  // gtest parameter names allow only letters, digits and underscores, e.g. "sphere-sphere apart"
  // becomes "sphere_sphere_apart".
  std::string n = info.param.name;
  for (char &c : n)
    if (!isalnum((unsigned char)c))
      c = '_';
  return n;
}

class PairTable : public ::testing::TestWithParam<PairCase>
{};

TEST_P(PairTable, GivesTheHandComputedRecords) { run_pair(GetParam()); }

// One test per pair_cases entry, named by case_name.
INSTANTIATE_TEST_SUITE_P(Poses, PairTable, ::testing::ValuesIn(pair_cases), case_name<PairCase>);

// The same numbers as SHORT_CAPS; the triangle cases lay it along world x with AXIS_X.
const ShapeSpec LYING_CAPS{SpecKind::CAPSULE, 0.5f, 1.f};

struct TriangleCase
{
  const char *name;
  ShapeSpec own;
  Rot ownRot;
  Point3 ownPos;
  // Chooses big_triangle for shapes wider than the small triangle.
  bool big;
  std::vector<Rec> expect;
};

// Both triangles lie in y = 0 facing up; edge 2 (from c2 back to c0) is masked out.
TestTriangle small_triangle() { return make_level_triangle({0, 0, 0}, {0, 0, 2}, {2, 0, 0}); }
// Its long edge is x + z = 4, so a CUBE at the origin lies well inside, while "box over a triangle
// edge" at x = -4 straddles the edge x = -4.
TestTriangle big_triangle() { return make_level_triangle({-4, 0, -4}, {-4, 0, 8}, {8, 0, -4}); }

// Worked example, "sphere edge": the ball (radius 0.5) at (-0.3,0.3,1) lies outside the edge x = 0
// from (0,0,0) to (0,0,2), 0.3*sqrt(2) = 0.424 from (0,0,1), so depth is 0.076 with normal
// (-S,S,0). "sphere masked edge" sits past edge 2 (z = 0) and expects nothing. In "box corners
// deeper than half an edge" the cube's bottom at y = -1.1 gives no records.
const TriangleCase triangle_cases[] = {
  {"sphere apart", SMALL_BALL, ID, {0.5f, 0.6f, 0.5f}, false, {}},
  {"sphere touching", SMALL_BALL, ID, {0.5f, 0.5f, 0.5f}, false, {{{0.5f, 0, 0.5f}, UP, 0}}},
  {"sphere face", SMALL_BALL, ID, {0.5f, 0.3f, 0.5f}, false, {{{0.5f, -0.2f, 0.5f}, UP, 0.2f}}},
  {"sphere deep", SMALL_BALL, ID, {0.5f, 0, 0.5f}, false, {{{0.5f, -0.5f, 0.5f}, UP, 0.5f}}},
  {"sphere edge", SMALL_BALL, ID, {-0.3f, 0.3f, 1}, false,
    {{{-0.3f + 0.5f * S, 0.3f - 0.5f * S, 1}, {-S, S, 0}, 0.5f - 0.3f * 1.41421356f}}},
  {"sphere masked edge", SMALL_BALL, ID, {1, 0.3f, -0.3f}, false, {}},

  {"capsule apart", LYING_CAPS, AXIS_X, {0.8f, 0.6f, 0.6f}, false, {}},
  {"capsule lying", LYING_CAPS, AXIS_X, {0.8f, 0.3f, 0.6f}, false,
    {{{0.3f, -0.2f, 0.6f}, UP, 0.2f}, {{0.3f, -0.2f, 0.6f}, UP, 0.2f}, {{1.3f, -0.2f, 0.6f}, UP, 0.2f}}},
  {"capsule crossing an edge", LYING_CAPS, AXIS_X, {1.5f, 0.3f, 1}, false,
    {{{1, -0.2f, 1}, UP, 0.2f}, {{1, -0.2f, 1}, UP, 0.2f}, {{1, -0.2f, 1}, UP, 0.2f}}},

  {"cylinder apart", CYL, AXIS_Y, {0, 1.1f, 0}, true, {}},
  {"cylinder standing", CYL, AXIS_Y, {0, 0.9f, 0}, true,
    {{{-1, -0.1f, 0}, UP, 0.1f}, {{-1, -0.1f, 0}, UP, 0.1f}, {{S, -0.1f, S}, UP, 0.1f}, {{S, -0.1f, S}, UP, 0.1f},
      {{0, -0.1f, -1}, UP, 0.1f}, {{0, -0.1f, -1}, UP, 0.1f}, {{0, 0, -1}, UP, 0.1f}, {{0, 0, 1}, UP, 0.1f},
      {{1, 0, 0}, UP, 0.1f}, {{-1, 0, 0}, UP, 0.1f}}},
  {"cylinder lying", CYL, AXIS_X, {0, 0.9f, 0}, true, {{{-1, -0.1f, 0}, UP, 0.1f}, {{1, -0.1f, 0}, UP, 0.1f}}},

  {"box apart", CUBE, ID, {0, 1.1f, 0}, true, {}},
  {"box resting", CUBE, ID, {0, 0.9f, 0}, true,
    {{{1, -0.1f, -1}, UP, 0.1f}, {{-1, -0.1f, -1}, UP, 0.1f}, {{1, -0.1f, 1}, UP, 0.1f}, {{-1, -0.1f, 1}, UP, 0.1f}}},
  {"box corners deeper than half an edge", CUBE, ID, {0, -0.1f, 0}, true, {}},
  {"box over a triangle edge", CUBE, ID, {-4, 0.9f, 0}, true,
    {{{-3, -0.1f, -1}, UP, 0.1f}, {{-3, -0.1f, 1}, UP, 0.1f}, {{-4, 0, -1}, UP, 0.1f}, {{-4, 0, 1}, UP, 0.1f}}},
};

class TriangleTable : public ::testing::TestWithParam<TriangleCase>
{};

TEST_P(TriangleTable, GivesTheHandComputedRecords)
{
  const TriangleCase &tc = GetParam();
  LooseBody own(tc.own);
  own.place(tc.ownRot, tc.ownPos);
  // Records against the mesh must name this level body.
  PhysBody level; // static: no dynamics block
  TestMeshShape *mesh = new_obj<TestMeshShape>(&level);
  mesh->addTriangle(tc.big ? big_triangle() : small_triangle());
  level.setShape(mesh);
  PhysShape *s = own.body.shape;
  // Cleared for the same reason as in run_pair: collideShape appends.
  s->contactCount = s->touchedCount = 0;
  EXPECT_EQ(s->collideShape(&level, mesh), 1);
  expect_records(s, tc.expect, tc.name);
  for (int i = 0; i < s->contactCount; i++)
    EXPECT_EQ(s->contacts[i].body, &level);
}

INSTANTIATE_TEST_SUITE_P(Triangles, TriangleTable, ::testing::ValuesIn(triangle_cases), case_name<TriangleCase>);

// The centroid of (0,0,0), (0,0,2), (2,0,0) is (2/3,0,2/3); a positive value for each edge plane
// there means inside is the positive side. A mask of 3 sets bits 0 and 1 and leaves edge 2 out.
TEST(PairContacts, LevelTriangleEdgePlanesPointInwards)
{
  TestTriangle t = small_triangle();
  EXPECT_POINT_NEAR(Point3(t.plane[0], t.plane[1], t.plane[2]), UP, 1e-6f);
  Point3 centroid(2.f / 3, 0, 2.f / 3);
  for (int k = 0; k < 3; k++)
    EXPECT_GT(t.edgePlanes[k][0] * centroid.x + t.edgePlanes[k][1] * centroid.y + t.edgePlanes[k][2] * centroid.z +
                t.edgePlanes[k][3],
      0.f);
  EXPECT_EQ(t.edgeMask, 3);
}

// Two overlapping shapes of the same kind, 0.5 apart along y: the first call shows the pose does
// produce records. The second call pre-seeds the other shape's buffer with a record naming the own
// body and checks that the pair then adds nothing while still returning 1.
TEST(PairContacts, SameKindPairHandledFromTheOtherSideAddsNothing)
{
  const ShapeSpec kinds[] = {BALL, CAPS, CYL, CUBE};
  for (const ShapeSpec &k : kinds)
  {
    LooseBody own(k), other(k);
    own.place(AXIS_Y, {0, 0.5f, 0});
    other.place(AXIS_Y, O);
    PhysShape *s = own.body.shape, *t = other.body.shape;
    s->contactCount = 0;
    t->contactCount = 0;
    s->collideShape(&other.body, t);
    EXPECT_GT(s->contactCount, 0) << int(k.kind);

    s->contactCount = s->touchedCount = 0;
    // Fields in order: partner body, point, normal, depth, mergeable flag.
    t->contacts[0] = PhysContact{&own.body, O, UP, 0.1f, 0};
    t->contactCount = 1;
    EXPECT_EQ(s->collideShape(&other.body, t), 1);
    EXPECT_EQ(s->contactCount, 0) << int(k.kind);
    // Reset so the seeded record does not remain in the other shape's buffer.
    t->contactCount = 0;
  }
}

// An upright CYL at y = 0.95 has its bottom at -0.05, 0.05 below the small triangle's plane; the
// five records each test one condition for replacing a tilted normal with the plane normal.
TEST(PairContacts, RefinementMovesMergeableRecordsOntoThePlane)
{
  LooseBody own(CYL);
  own.place(AXIS_Y, {0, 0.95f, 0});
  TestTriangle t = small_triangle();
  PhysShape *s = own.body.shape;
  PhysBody *b = &own.body;
  s->contactCount = 0;
  const Point3 tilted(0.6f, 0.8f, 0);
  s->contacts[s->contactCount++] = PhysContact{b, {0.5f, -0.05f, 0.5f}, tilted, 0.2f, 1};  // refined
  s->contacts[s->contactCount++] = PhysContact{b, {0.5f, -0.05f, 0.5f}, tilted, 0.01f, 1}; // deeper than its depth
  s->contacts[s->contactCount++] = PhysContact{b, {0.5f, -0.05f, 0.5f}, tilted, 0.2f, 0};  // not mergeable
  s->contacts[s->contactCount++] = PhysContact{b, {-0.5f, -0.05f, 0.5f}, tilted, 0.2f, 1}; // outside an edge
  s->contacts[s->contactCount++] = PhysContact{b, {0.5f, 0, 0.5f}, tilted, 0.2f, 1};       // on the plane
  // Only records 0 to 3 are passed; record 0 becomes UP with depth 0.05, its distance below the
  // plane, while records 1 to 3 keep their tilted normal and record 1 keeps depth 0.01.
  EXPECT_EQ(s->refineTriangleContacts(t.plane, t.edgePlanes, 0, 4), 1);
  EXPECT_POINT_NEAR(s->contacts[0].normal, UP, 1e-6f);
  EXPECT_NEAR(s->contacts[0].depth, 0.05f, 1e-6f);
  for (int i = 1; i < 4; i++)
    EXPECT_POINT_NEAR(s->contacts[i].normal, tilted, 0);
  EXPECT_EQ(s->contacts[1].depth, 0.01f);
  // A record lying on the plane is left tilted.
  s->refineTriangleContacts(t.plane, t.edgePlanes, 4, 5);
  EXPECT_POINT_NEAR(s->contacts[4].normal, tilted, 0);
}

// An upright CYL at y = 1.9 overlaps the cube's top (y = 1) by 0.1, which yields several records.
// With one slot left, the handler fills it and returns 0, and contactCount stops at
// PHYS_MAX_CONTACTS.
TEST(PairContacts, FullBufferStopsAHandler)
{
  LooseBody own(CYL), other(CUBE);
  own.place(AXIS_Y, {0, 1.9f, 0});
  other.place(ID, O);
  PhysShape *s = own.body.shape;
  s->contactCount = PHYS_MAX_CONTACTS - 1;
  s->touchedCount = 0;
  EXPECT_EQ(s->collideShape(&other.body, other.body.shape), 0);
  EXPECT_EQ(s->contactCount, PHYS_MAX_CONTACTS);
}

// A capsule along z beside the box edge x = y = 1: the clip onto face +x falls back to the
// edge, all three spheres sit at the capsule's end A, and each adds the same edge record.
// What the buffer already holds decides what the repeats do.
struct RepeatCase
{
  const char *name;
  int before;       // records in the buffer before the pair (all at the edge record's point but the first)
  int oldMergeable; // the last earlier record: mergeable, at the point, normal 90 degrees away
  float oldDepth;
  // The expected return of collideShape and the expected contactCount afterwards.
  int result, count;
  int firstNew; // index of the first record of the pair, -1 when none is stored
};

// With before = 1 the only record is the conflicting one at index 0. A deeper one (0.5) is
// overwritten, so firstNew is 0 and the count is 3; a shallower one stays alone with count 1. A
// non-mergeable one stays, and three records follow at index 1.
const RepeatCase repeat_cases[] = {
  {"empty buffer", 0, 0, 0, 1, 3, 0},
  {"shallower conflicting record drops every repeat", 1, 1, 0.01f, 1, 1, -1},
  {"deeper conflicting record is replaced then repeats are appended", 1, 1, 0.5f, 1, 3, 0},
  {"record not mergeable does not conflict", 1, 0, 0.01f, 1, 4, 1},
  {"buffer two short of full takes two and stops", PHYS_MAX_CONTACTS - 2, 0, 0.01f, 0, PHYS_MAX_CONTACTS, PHYS_MAX_CONTACTS - 2},
};

class CapsuleEdgeRepeats : public ::testing::TestWithParam<RepeatCase>
{};

TEST_P(CapsuleEdgeRepeats, FollowTheMergeRuleEachTime)
{
  const RepeatCase &rc = GetParam();
  LooseBody own(SHORT_CAPS), other(CUBE), third(BALL);
  // SHORT_CAPS along z at (1.3,1.3,0): its axis is 0.3*sqrt(2) = 0.424 from the box edge x = y =
  // 1, with end A at z = -0.5.
  own.place(ID, {1.3f, 1.3f, 0});
  other.place(ID, O);
  // The edge record's point is end A pushed back by the radius along n, which lands on the
  // capsule's surface.
  const Point3 n(S, S, 0), at = Point3(1.3f, 1.3f, -0.5f) - n * 0.5f;
  // 0.5 - 0.424 = 0.076, the radius minus the axis distance to the edge.
  const float depth = 0.5f - 0.3f * 1.41421356f;
  PhysShape *s = own.body.shape;
  s->touchedCount = 0;
  for (int i = 0; i < rc.before; i++)
  {
    bool last = i == rc.before - 1;
    // Earlier records belong to a third body, lie at (i,9,9) with depth 1 and are not mergeable;
    // only the last one sits at the edge point, with normal (S,-S,0), whose dot product with n is
    // 0.
    s->contacts[i] = PhysContact{&third.body, last ? at : Point3(float(i), 9, 9), Point3(S, -S, 0), last ? rc.oldDepth : 1.f,
      last ? rc.oldMergeable : 0};
  }
  s->contactCount = rc.before;
  // Copied before the call because the call may overwrite this slot.
  const PhysContact old = rc.before ? s->contacts[rc.before - 1] : PhysContact{};
  EXPECT_EQ(s->collideShape(&other.body, other.body.shape), rc.result);
  ASSERT_EQ(s->contactCount, rc.count);
  for (int i = 0; i < s->contactCount; i++)
  {
    SCOPED_TRACE(i);
    const PhysContact &c = s->contacts[i];
    // Records before firstNew, or all of them when nothing new is stored, are not this pair's; of
    // those only the conflicting last one is compared.
    if (rc.firstNew < 0 || i < rc.firstNew)
    {
      if (i == rc.before - 1)
      {
        EXPECT_EQ(memcmp(&c, &old, sizeof(c)), 0); // kept as it was
      }
      continue;
    }
    EXPECT_EQ(c.body, &other.body);
    EXPECT_POINT_NEAR(c.point, at, 1e-4f);
    EXPECT_POINT_NEAR(c.normal, n, 1e-4f);
    EXPECT_NEAR(c.depth, depth, 1e-4f);
    EXPECT_EQ(c.mergeable, 1);
    // the repeats are copies of the first, float for float
    EXPECT_EQ(memcmp(&c, &s->contacts[rc.firstNew], sizeof(c)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, CapsuleEdgeRepeats, ::testing::ValuesIn(repeat_cases), case_name<RepeatCase>);
} // namespace

using PairCollection = PhysWorldTest;

// The sphere (radius 1 at y 1.5) sleeps, so the box stores the sphere's record itself. The point
// is the sphere's lowest point (0,0.5,0), the normal (0,-1,0) points from the sphere towards the
// box, the depth is 1 - 0.5, the record is not mergeable, and the sphere's buffer stays empty.
TEST_F(PairCollection, BoxAgainstASleepingSphereTakesItsRecordsReversed)
{
  PhysBoxShape *box = addBody<PhysBoxShape>(O, true, Point3(2, 2, 2));
  PhysSphereShape *ball = addBody<PhysSphereShape>({0, 1.5f, 0}, true, 1.f);
  ball->owner->dynamics->state |= PHYS_SLEEPING;
  box->collectContacts();
  ASSERT_EQ(box->contactCount, 1);
  const PhysContact &c = box->contacts[0];
  EXPECT_EQ(c.body, ball->owner);
  EXPECT_POINT_NEAR(c.point, Point3(0, 0.5f, 0), 1e-6f);
  EXPECT_POINT_NEAR(c.normal, Point3(0, -1, 0), 1e-6f);
  EXPECT_NEAR(c.depth, 0.5f, 1e-6f);
  EXPECT_EQ(c.mergeable, 0);
  EXPECT_EQ(ball->contactCount, 0);
}

// With both awake the box stores nothing for the pair; the sphere's own collection stores it, with
// the normal pointing up towards the sphere.
TEST_F(PairCollection, BoxAgainstAnAwakeSphereStoresNothing)
{
  PhysBoxShape *box = addBody<PhysBoxShape>(O, true, Point3(2, 2, 2));
  PhysSphereShape *ball = addBody<PhysSphereShape>({0, 1.5f, 0}, true, 1.f);
  box->collectContacts();
  EXPECT_EQ(box->contactCount, 0);
  ball->collectContacts();
  ASSERT_EQ(ball->contactCount, 1);
  EXPECT_POINT_NEAR(ball->contacts[0].normal, Point3(0, 1, 0), 1e-6f);
}

// A sleeping compound with a sphere child gives the box no records, unlike the plain sleeping
// sphere above.
TEST_F(PairCollection, BoxAgainstACompoundWithASphereChildGetsNothing)
{
  PhysBoxShape *box = addBody<PhysBoxShape>(O, true, Point3(2, 2, 2));
  PhysCompoundShape *comp = addBody<PhysCompoundShape>({0, 1.5f, 0}, true);
  comp->addSphere(1.f, translation_tm(O));
  place_body(comp->owner, {0, 1.5f, 0});
  comp->owner->dynamics->state |= PHYS_SLEEPING;
  box->collectContacts();
  EXPECT_EQ(box->contactCount, 0);
  // the compound's own collection does reach the box
  comp->owner->dynamics->state &= ~PHYS_SLEEPING;
  comp->collectContacts();
  EXPECT_EQ(comp->contactCount, 1);
}

// The capsule (radius 0.5) tops out at y = 0.5 and the sleeping sphere a bottoms out at 0.2,
// giving point (0,0.2,0.5) with a downward normal. The cylinder's side is at x = 6 and sphere b's
// leftmost point at 5.8, so the depth is 0.2 and the normal is (-1,0,0).
TEST_F(PairCollection, CapsuleAndCylinderTakeSleepingSpheresReversed)
{
  PhysCapsuleShape *cap = addBody<PhysCapsuleShape>(O, true, 0.5f, 2.f);
  PhysCylinderShape *cyl = addBody<PhysCylinderShape>({5, 0, 0}, true, 1.f, 2.f);
  PhysSphereShape *a = addBody<PhysSphereShape>({0, 1.2f, 0.5f}, true, 1.f);
  PhysSphereShape *b = addBody<PhysSphereShape>({6.3f, 0, 0}, true, 0.5f);
  a->owner->dynamics->state |= PHYS_SLEEPING;
  b->owner->dynamics->state |= PHYS_SLEEPING;
  cap->collectContacts();
  ASSERT_EQ(cap->contactCount, 1);
  EXPECT_POINT_NEAR(cap->contacts[0].point, Point3(0, 0.2f, 0.5f), 1e-5f);
  EXPECT_POINT_NEAR(cap->contacts[0].normal, Point3(0, -1, 0), 1e-6f);
  cyl->collectContacts();
  ASSERT_EQ(cyl->contactCount, 1);
  EXPECT_POINT_NEAR(cyl->contacts[0].point, Point3(5.8f, 0, 0), 1e-5f);
  EXPECT_POINT_NEAR(cyl->contacts[0].normal, Point3(-1, 0, 0), 1e-6f);
  EXPECT_NEAR(cyl->contacts[0].depth, 0.2f, 1e-5f);
}

// worldTm·invWorldTm against the identity, within tol (0: exactly the identity inverse).
static void expect_inverse(const PhysShape *s, float tol)
{
  TMatrix4 p;
  phys_tm_mul(p, s->worldTm, s->invWorldTm);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      if (tol > 0)
        EXPECT_NEAR(p.m[r][c], r == c ? 1.f : 0.f, tol) << r << c;
      else
        EXPECT_EQ(s->invWorldTm.m[r][c], r == c ? 1.f : 0.f) << r << c;
}

// Doubling the y row keeps the matrix invertible, so the product must be the identity within 1e-5.
// Zeroing the z row makes it singular, and setTm must then store the identity as the inverse.
TEST(ShapeWorldTm, InverseUndoesAnAffineMatrixAndASingularOneGivesTheIdentity)
{
  PhysBody b;
  PhysBoxShape *box = new_obj<PhysBoxShape>(&b, Point3(1, 1, 1));
  b.setShape(box);
  TMatrix4 m = pose_tm(TURN_Z45, {3, -2, 5});
  for (int j = 0; j < 3; j++)
    m.m[1][j] *= 2.f; // scaled y axis
  box->setTm(m);
  expect_inverse(box, 1e-5f);
  for (int j = 0; j < 3; j++)
    m.m[2][j] = 0; // zero z axis
  box->setTm(m);
  expect_inverse(box, 0);
}

// A rigid pose must invert within 1e-6. Negating the z row gives determinant -1, and for that
// setTm must store the identity as the inverse.
TEST(ShapeWorldTm, RigidMatricesInvertAndMirroredOnesGiveTheIdentity)
{
  PhysBody b;
  PhysCapsuleShape *cap = new_obj<PhysCapsuleShape>(&b, 0.5f, 1.f);
  b.setShape(cap);
  TMatrix4 m = pose_tm(TURN_Z45, {3, -2, 5});
  cap->setTm(m);
  expect_inverse(cap, 1e-6f);
  for (int j = 0; j < 3; j++)
    m.m[2][j] = -m.m[2][j]; // mirrored: determinant -1
  cap->setTm(m);
  expect_inverse(cap, 0);
}
