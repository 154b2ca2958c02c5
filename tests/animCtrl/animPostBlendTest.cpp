/*
 * Tests the quaternion and matrix helpers that post-blend controllers use, and the lookup of tree
 * nodes by name. It also drives two post-blend controllers, rotateNode and alignNode, against node
 * trees built in memory from a NodeTreeSpec. Each fixture adds the controller from settings text,
 * loads a chain of nodes, and calls init, which resolves target names into node indices stored in
 * the controller's state parameter. process then reads the parameters and a weight and writes
 * matrices into the tree, and the tests compare single axes of those matrices.
 */
#include "animCtrlTestUtil.h"
#include <anim/ost_animPostBlend.h>
#include <ioSys/ost_memIo.h>
#include <nodeTreeWriter.h>
#include <gmock/gmock.h>
#include <math.h>

using namespace animtest;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// Serialises the spec to bytes and loads the tree from memory. The byte vector lives until load
// returns.
void load_tree(GeomNodeTree &tree, const NodeTreeSpec &spec)
{
  std::vector<uint8_t> bytes = write_node_tree(spec);
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  tree.load(cb);
}

// Rows are the axes here: row 0 becomes (cos a, sin a, 0), so a = pi/2 turns the x axis onto (0,
// 1, 0).
TMatrix rot_z(float a)
{
  TMatrix m;
  m.identity();
  m.m[0][0] = cosf(a), m.m[0][1] = sinf(a);
  m.m[1][0] = -sinf(a), m.m[1][1] = cosf(a);
  return m;
}

// Turns the x axis to (cos a, 0, -sin a) and the z axis to (sin a, 0, cos a).
TMatrix rot_y(float a)
{
  TMatrix m;
  m.identity();
  m.m[0][0] = cosf(a), m.m[0][2] = -sinf(a);
  m.m[2][0] = sinf(a), m.m[2][2] = cosf(a);
  return m;
}

// Compares row k of the matrix with want. Row 3 is the translation.
void expect_axis(const TMatrix &m, int k, Point3 want, float eps, const char *what)
{
  EXPECT_NEAR(m.m[k][0], want.x, eps) << what << " axis " << k;
  EXPECT_NEAR(m.m[k][1], want.y, eps) << what << " axis " << k;
  EXPECT_NEAR(m.m[k][2], want.z, eps) << what << " axis " << k;
}

TEST(AnimMatrixToQuat, SignsFollowTheSearchOrder)
{
  // h is sqrt(1/2), the quaternion component of a quarter turn. In cycle the axes map x to y, y to
  // z and z to x, a 120-degree turn about (1,1,1) whose quaternion is (0.5, 0.5, 0.5, 0.5).
  const float h = 0.70710677f, pi = 3.14159265f;
  TMatrix mirror;
  mirror.identity();
  mirror.m[2][2] = -1.f;
  TMatrix cycle = {};
  cycle.m[0][1] = cycle.m[1][2] = cycle.m[2][0] = 1.f;
  TMatrix flip_x;
  flip_x.identity();
  flip_x.m[1][1] = flip_x.m[2][2] = -1.f;
  TMatrix ident;
  ident.identity();
  struct
  {
    const char *what;
    TMatrix m;
    Quat q;
  } cases[] = {
    {"identity", ident, {0, 0, 0, 1}},
    {"+90 about z", rot_z(pi / 2), {0, 0, h, h}},
    // z and w of opposite signs: z stays + (tried first), w takes the sign
    {"-90 about z", rot_z(-pi / 2), {0, 0, h, -h}},
    {"-90 about y", rot_y(-pi / 2), {0, h, 0, -h}},
    {"180 about x", flip_x, {1, 0, 0, 0}},
    {"120 about (1,1,1)", cycle, {0.5f, 0.5f, 0.5f, 0.5f}},
    {"mirror: z axis negated first", mirror, {0, 0, 0, 1}},
  };
  for (auto &c : cases)
  {
    Quat q = anim_matrix_to_quat(c.m);
    EXPECT_NEAR(q.x, c.q.x, 1e-5f) << c.what;
    EXPECT_NEAR(q.y, c.q.y, 1e-5f) << c.what;
    EXPECT_NEAR(q.z, c.q.z, 1e-5f) << c.what;
    EXPECT_NEAR(q.w, c.q.w, 1e-5f) << c.what;
  }
}

TEST(AnimMatrixToQuat, RotationsComeBackThroughTheScaledMatrix)
{
  // Composes a z turn with a y turn, converts the result to a quaternion and back with a scale of
  // 2, and expects each axis of the original doubled, within 2e-3.
  for (float a = -3.f; a <= 3.f; a += 0.37f)
  {
    TMatrix m, back;
    anim_apply_tm(rot_z(a), rot_y(a * 0.7f), m);
    anim_quat_to_matrix(anim_matrix_to_quat(m), 2.f, back);
    for (int k = 0; k < 3; k++)
    {
      Point3 want = tmops::mul(tmops::axis(m, k), 2.f);
      expect_axis(back, k, want, 2e-3f, "scaled 2");
    }
  }
}

TEST(AnimPostBlend, RootNameIsNodeZeroWithoutLookup)
{
  GeomNodeTree tree;
  NodeTreeSpec spec = make_node_chain(4);
  spec.nodes[0].name = "hips";
  spec.nodes[2].name = "::rootX";
  load_tree(tree, spec);
  // "::root" gives index 0 even though node 0 is named "hips", while "::rootX" is looked up like
  // any other name.
  EXPECT_EQ(anim_resolve_tree_node(tree, "::root"), 0);
  EXPECT_EQ(anim_resolve_tree_node(tree, "::rootX"), 2);
  EXPECT_EQ(anim_resolve_tree_node(tree, "::roo"), -1);
  EXPECT_EQ(anim_resolve_tree_node(tree, "node3"), 3);
  EXPECT_EQ(anim_resolve_tree_node(tree, "hand"), -1);
  GeomNodeTree empty;
  // In an empty tree even "::root" is -1.
  EXPECT_EQ(anim_resolve_tree_node(empty, "::root"), -1);
}

struct RotateFixture
{
  TestGraph g{0};
  GeomNodeTree tree;
  AnimRotateNodeCtrl *rn;

  explicit RotateFixture(const char *targets)
  {
    std::string text = std::string("rotateNode{ name:t=\"rn\"; param:t=\"ang\"; axis_course:t=\"crs\"; ") + targets + " }";
    rn = static_cast<AnimRotateNodeCtrl *>(g.add(text.c_str()));
    load_tree(tree, make_node_chain(10, true));
    tree.calcWtm();
    rn->init(g.state(), tree);
  }
  // Reads the controller's state parameter as the array of resolved target indices.
  const int *indices() { return (const int *)g.state().getParamPtr(rn->varId); }
};

TEST(AnimRotateNode, TargetsRunInTreeOrderWithUnresolvedOnesLast)
{
  RotateFixture f("targetNode:t=\"node7\"; targetNode:t=\"nobody\"; targetNode:t=\"node3\"; targetNode:t=\"node5\"");
  EXPECT_EQ(f.rn->getClassName(), std::string("AnimPostBlendCtrl"));
  EXPECT_TRUE(f.rn->isSubOf(ANIMPOSTBLEND_CTRL_IID));
  ASSERT_EQ(f.rn->targetNodes.num, 4);
  const int *idx = f.indices();
  // The targets were listed as 7, nobody, 3 and 5. init orders them 3, 5, 7 and puts the
  // unresolved one at the end as -1.
  EXPECT_EQ(idx[0], 3);
  EXPECT_EQ(idx[1], 5);
  EXPECT_EQ(idx[2], 7);
  EXPECT_EQ(idx[3], -1);

  // the unresolved target is skipped, the others are turned
  // the angle is shared by all four targets, the unresolved one included
  f.g.state().setParam(f.g.param("ang"), 2.f * 3.14159265f);
  f.rn->process(f.g.state(), 1.f, f.tree);
  for (int i : {3, 5, 7})
  {
    expect_axis(f.tree.nodes[i].wtm, 0, Point3(0, 1, 0), 1e-5f, "turned");
    EXPECT_TRUE(f.tree.getTmFlag(i));
    // Turning the node keeps its translation: x stays at 1.
    EXPECT_FLOAT_EQ(f.tree.nodes[i].wtm.m[3][0], 1.f);
  }
  expect_axis(f.tree.nodes[4].wtm, 0, Point3(1, 0, 0), 0.f, "untouched");
  // lastValidWtm ends at 7, the largest index that was turned.
  EXPECT_EQ(f.tree.lastValidWtm, 7);
}

TEST(AnimRotateNode, WeightDecidesBetweenWritingBlendingAndNothing)
{
  const float quarter = 3.14159265f / 2.f, h = 0.70710677f;
  struct
  {
    float weight;
    Point3 x;
    float eps;
  } cases[] = {{1.f, {0, 1, 0}, 1e-6f}, {0.999f, {0, 1, 0}, 1e-6f}, {0.5f, {h, h, 0}, 2e-2f}, {0.001f, {1, 0, 0}, 0.f},
    {0.f, {1, 0, 0}, 0.f}};
  for (auto &c : cases)
  {
    RotateFixture f("targetNode:t=\"node2\"");
    f.g.state().setParam(f.g.param("ang"), quarter);
    f.rn->process(f.g.state(), c.weight, f.tree);
    expect_axis(f.tree.nodes[2].wtm, 0, c.x, c.eps, ("weight " + std::to_string(c.weight)).c_str());
  }
}

TEST(AnimRotateNode, CourseTurnsTheAxisAndZeroAxesBehave)
{
  const float quarter = 3.14159265f / 2.f;
  {
    // a course of 90 degrees turns the default z axis about y to -x; the angle then turns about that
    RotateFixture f("targetNode:t=\"node1\"; kCourseAdd:r=90");
    f.g.state().setParam(f.g.param("ang"), quarter);
    f.rn->process(f.g.state(), 1.f, f.tree);
    expect_axis(f.tree.nodes[1].wtm, 0, Point3(1, 0, 0), 1e-5f, "x on the axis");
    expect_axis(f.tree.nodes[1].wtm, 1, Point3(0, 0, -1), 1e-5f, "y turned");
  }
  {
    // With a zero rotAxis the course has no effect, and the node turns as if no course were given.
    RotateFixture f("targetNode:t=\"node1\"; rotAxis:p3=0,0,0; kCourseAdd:r=90");
    f.g.state().setParam(f.g.param("ang"), quarter);
    f.rn->process(f.g.state(), 1.f, f.tree);
    expect_axis(f.tree.nodes[1].wtm, 0, Point3(0, 1, 0), 1e-5f, "dirAxis unrotated");
  }
  {
    // With a zero dirAxis nothing is turned, and x stays where it was loaded.
    RotateFixture f("targetNode:t=\"node1\"; dirAxis:p3=0,0,0");
    f.g.state().setParam(f.g.param("ang"), quarter);
    f.rn->process(f.g.state(), 1.f, f.tree);
    expect_axis(f.tree.nodes[1].wtm, 0, Point3(1, 0, 0), 1e-6f, "no axis");
  }
}

TEST(AnimRotateNode, MissingKeysStopWithTheirMessages)
{
  struct
  {
    const char *text, *msg;
  } cases[] = {
    {"rotateNode{ param:t=\"a\"; axis_course:t=\"c\" }", "not found 'name' param"},
    {"rotateNode{ name:t=\"r\"; axis_course:t=\"c\" }", "not found 'param' param"},
    {"rotateNode{ name:t=\"r\"; param:t=\"a\" }", "not found 'axis_course' param"},
    {"alignNode{ targetNode:t=\"a\" }", "not found 'name' param"},
  };
  // Each case runs in its own death test, so each missing key can be checked separately.
  for (auto &c : cases)
    EXPECT_EXIT(
      {
        TestGraph g(0);
        g.add(c.text);
      },
      ExitedWithCode(1), HasSubstr(c.msg))
      << c.text;
}

struct AlignFixture
{
  TestGraph g{0};
  GeomNodeTree tree;
  AnimAlignNodeCtrl *an;

  // Builds a chain of four nodes and gives node 3, the usual source, src_local's rotation part as
  // its local matrix.
  AlignFixture(const char *keys, const TMatrix &src_local)
  {
    std::string text = std::string("alignNode{ name:t=\"an\"; ") + keys + " }";
    an = static_cast<AnimAlignNodeCtrl *>(g.add(text.c_str()));
    NodeTreeSpec spec = make_node_chain(4, true);
    memcpy(spec.nodes[3].tm, src_local.m, sizeof(float) * 9);
    load_tree(tree, spec);
    an->init(g.state(), tree);
  }
};

TEST(AnimAlignNode, DefaultScaleExchangesXAndZOfTheSource)
{
  TMatrix src = rot_z(0.6f);
  AlignFixture f("targetNode:t=\"node1\"; srcNode:t=\"node3\"", src);
  const int *idx = (const int *)f.g.state().getParamPtr(f.an->varId);
  // The state holds the target index first and the source index second.
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[1], 3);
  f.an->process(f.g.state(), 1.f, f.tree);
  const TMatrix &w = f.tree.nodes[1].wtm;
  // With the default keys the target takes the source's axes with x and z exchanged and y kept.
  expect_axis(w, 0, tmops::axis(src, 2), 1e-6f, "x from z");
  expect_axis(w, 1, tmops::axis(src, 1), 1e-6f, "y kept");
  expect_axis(w, 2, tmops::axis(src, 0), 1e-6f, "z from x");
  EXPECT_FLOAT_EQ(w.m[3][0], 1.f);
  // the parent (node 0) is the identity at the origin: local equals world
  for (int k = 0; k < 3; k++)
    expect_axis(f.tree.nodes[1].tm, k, tmops::axis(w, k), 1e-6f, "local");
  // lastValidWtm is left at the target's index, 1.
  EXPECT_EQ(f.tree.lastValidWtm, 1);
}

TEST(AnimAlignNode, SmallWeightOrUnresolvedNodeDoesNothing)
{
  TMatrix src = rot_z(0.6f);
  {
    AlignFixture f("targetNode:t=\"node1\"; srcNode:t=\"node3\"", src);
    f.an->process(f.g.state(), 0.001f, f.tree);
    // A weight of 0.001 leaves the target's local matrix unchanged.
    expect_axis(f.tree.nodes[1].tm, 0, Point3(1, 0, 0), 0.f, "weight 0.001");
  }
  {
    AlignFixture f("targetNode:t=\"node1\"; srcNode:t=\"nobody\"", src);
    f.an->process(f.g.state(), 1.f, f.tree);
    // An unresolved source also leaves the target unchanged.
    expect_axis(f.tree.nodes[1].tm, 0, Point3(1, 0, 0), 0.f, "no source");
  }
}

TEST(AnimAlignNode, ATargetWithoutParentTakesTheWorldMatrixAsLocal)
{
  TMatrix src = rot_z(0.6f);
  // The target is node 0, which has no parent.
  AlignFixture f("targetNode:t=\"::root\"; srcNode:t=\"node3\"; scale:p3=1,1,1; rot_euler:p3=0,0,0", src);
  f.an->process(f.g.state(), 1.f, f.tree);
  const GeomNodeTree::Node &root = f.tree.nodes[0];
  for (int k = 0; k < 4; k++)
    expect_axis(root.tm, k, tmops::axis(root.wtm, k), 0.f, "root local");
  expect_axis(root.wtm, 0, tmops::axis(src, 2), 1e-6f, "root world");
}

TEST(AnimAlignNode, UseLocalTakesTheSourceRelativeToTheTargetsLocalRotation)
{
  AlignFixture f("targetNode:t=\"node1\"; srcNode:t=\"node3\"; useLocal:b=yes", rot_z(0.6f));
  TMatrix t = rot_z(0.3f);
  // Replaces node 1's local rotation. Invalidating the world matrices makes the tree rebuild them
  // from the new local one before process reads them.
  memcpy(f.tree.nodes[1].tm.m, t.m, sizeof(float) * 9);
  f.tree.invalidateWtm();
  f.an->process(f.g.state(), 1.f, f.tree);
  // transposed local (-0.3) after the source (0.6): 0.3 about z, then x and z exchanged
  expect_axis(f.tree.nodes[1].wtm, 2, Point3(cosf(0.3f), sinf(0.3f), 0), 1e-6f, "z from the aligned x");
  expect_axis(f.tree.nodes[1].wtm, 0, Point3(0, 0, 1), 1e-6f, "x from z");
}

TEST(AnimAlignNode, EulerAnglesBuildTheAlignRotation)
{
  TMatrix src;
  src.identity();
  AlignFixture f("targetNode:t=\"node1\"; srcNode:t=\"node3\"; rot_euler:p3=0,0,90", src);
  // Z of 90 degrees: axes (0,-1,0), (1,0,0), (0,0,1)
  expect_axis(f.an->alignTm, 0, Point3(0, -1, 0), 1e-6f, "align");
  expect_axis(f.an->alignTm, 1, Point3(1, 0, 0), 1e-6f, "align");
  f.an->process(f.g.state(), 1.f, f.tree);
  // The aligned x, (0,-1,0), ends up as the target's z axis.
  expect_axis(f.tree.nodes[1].wtm, 2, Point3(0, -1, 0), 1e-6f, "z from the aligned x");
}
} // namespace
