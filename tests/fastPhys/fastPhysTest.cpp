/*
 * Tests FastPhysSystem, a point-based physics system loaded from a byte stream and bound to a
 * GeomNodeTree. Each test builds points and an ordered action list with Fph3Writer. Rig then loads
 * a node chain, computes its world matrices, loads the stream and calls init with the tree, in
 * that order. Steps run through update(dt), and the tests check point positions, velocities,
 * accelerations or node matrices against hand-worked numbers. Malformed streams must end the
 * process with exit code 1 and a load-exception message.
 */
#include <3d/ost_geomNodeTree.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <phys/ost_fastPhys.h>
#include <fastPhysWriter.h>
#include <nodeTreeWriter.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <math.h>
#include <functional>

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// Substrings of the fatal message: one for a stream whose file id check fails, one for an action
// whose data fails validation.
const char BAD_ID[] = "exception: IGenLoad::LoadException(\"bad file ID\",cb.tell())";
const char BAD_ACTION[] = "exception: IGenLoad::LoadException(\"invalid action\",cb.tell())";

// A chain node0 (origin) - node1 (x = 1) - node2 (x = 2), world matrices valid.
struct Rig
{
  GeomNodeTree tree;
  FastPhysSystem sys;

  // nodes sets the chain length. World matrices are computed before the system loads and binds to
  // the tree.
  explicit Rig(const Fph3Writer &w, int nodes = 3)
  {
    std::vector<uint8_t> t = write_node_tree(make_node_chain(nodes));
    InPlaceMemLoadCB tcb(t.data(), int(t.size()));
    tree.load(tcb);
    tree.calcWtm();
    std::vector<uint8_t> f = w.build();
    InPlaceMemLoadCB cb(f.data(), int(f.size()));
    sys.load(cb);
    sys.init(&tree);
  }
  // A direct reference into sys.points, used to seed and read a point's state.
  FastPhysPoint &pt(int i) { return sys.points[i]; }
};

// Loads without a tree or init; used only inside EXPECT_EXIT, where a bad stream ends the process.
void load_only(const std::vector<uint8_t> &f)
{
  FastPhysSystem sys;
  InPlaceMemLoadCB cb(f.data(), int(f.size()));
  sys.load(cb);
}

// Copies the value once, so v is evaluated a single time, then compares each component within
// 1e-5.
#define EXPECT_P3(v, ex, ey, ez)      \
  do                                  \
  {                                   \
    Point3 v_ = (v);                  \
    EXPECT_NEAR(v_.x, (ex), 1e-5f);   \
    EXPECT_NEAR(v_.y, (ey), 1e-5f);   \
    EXPECT_NEAR(v_.z, (ez), 1e-5f);   \
  } while (0)

// One integration step against hand-computed values.
TEST(FastPhys, IntegrationSteps)
{
  struct Case
  {
    const char *what;
    float gravity, damping, dt;
    Point3 vel0, acc0, pos, vel;
  } cases[] = {
    {"gravity", 10, 0, 0.1f, {0, 0, 0}, {0, 0, 0}, {0, -0.05f, 0}, {0, -1, 0}},
    {"gathered acceleration", 0, 0, 0.5f, {0, 0, 0}, {4, 0, 0}, {0.5f, 0, 0}, {2, 0, 0}},
    {"damping", 0, 1, 0.25f, {2, 0, 0}, {0, 0, 0}, {0.5f, 0, 0}, {1.5f, 0, 0}},
    {"damping times dt is 1", 0, 2, 0.5f, {1, 0, 0}, {0, 0, 0}, {0.5f, 0, 0}, {0, 0, 0}},
    {"damping times dt above 1", 0, 4, 0.5f, {1, 3, 0}, {0, 0, 0}, {0.5f, 1.5f, 0}, {0, 0, 0}},
    {"zero step", 10, 1, 0, {1, 0, 0}, {5, 5, 5}, {0, 0, 0}, {1, 0, 0}},
  };
  // In these cases, position gains v0·dt + a·dt²/2, velocity gains a·dt, and damping scales it by
  // 1 − min(damping·dt, 1). Gravity 10 over 0.1 gives y −0.05 and v −1, and damping 1 over 0.25
  // turns 2 into 1.5. The gathered acceleration is cleared even after a zero step.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Fph3Writer w;
    w.points = {{c.gravity, c.damping, 0}};
    // Integrates points [0, 1); the end must not pass the point count.
    w.integrate(false, 0, 1);
    Rig rig(w);
    rig.pt(0).vel = c.vel0;
    rig.pt(0).acc = c.acc0;
    rig.sys.update(c.dt);
    EXPECT_P3(rig.pt(0).pos, c.pos.x, c.pos.y, c.pos.z);
    EXPECT_P3(rig.pt(0).vel, c.vel.x, c.vel.y, c.vel.z);
    EXPECT_P3(rig.pt(0).acc, 0, 0, 0);
  }
}

TEST(FastPhys, SteadyWindAndItsDriftingOffset)
{
  Fph3Writer w;
  // The third point value scales the wind: point 0 gains 600 · 2 · 0.001 = 1.2 in x, and point 1
  // with 0 gains nothing.
  w.points = {{0, 0, 2}, {0, 0, 0}};
  w.integrate(false, 0, 2);
  Rig rig(w);
  rig.sys.windStrength = 1.f;
  rig.sys.windVel = Point3(600, -600, 10);
  rig.sys.update(0.001f);
  EXPECT_NEAR(rig.pt(0).vel.x, 600 * 2 * 0.001f, 1e-4f);
  EXPECT_P3(rig.pt(1).vel, 0, 0, 0);
  // windOfs still advances by windVel·dt at zero strength: 600 · 1.001 = 600.6. The next step
  // reaches ±1200.6 in x and y, both past ±1000 and so reset to 0, while z reaches 20.01.
  rig.sys.windStrength = 0.f;
  rig.sys.update(1.f);
  EXPECT_NEAR(rig.sys.windOfs.x, 600.6f, 1e-3f);
  rig.sys.update(1.f); // past +-1000: back to 0
  EXPECT_EQ(rig.sys.windOfs.x, 0.f);
  EXPECT_EQ(rig.sys.windOfs.y, 0.f);
  EXPECT_NEAR(rig.sys.windOfs.z, 20.01f, 1e-3f);
}

TEST(FastPhys, PointsPinnedToNodes)
{
  Fph3Writer w;
  w.points = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  // Node names match regardless of case, so point 0 lands at node1's x = 1 plus offset (0, 1, 0).
  // An unknown name leaves the bare offset as the position.
  w.setPointToNode(false, 0, {0, 1, 0}, "NODE1");
  w.setPointToNode(false, 1, {0, 1, 0}, "nowhere");
  w.movePointWithNode(false, 2, {0, 0, 1}, "node2");
  Rig rig(w);
  rig.pt(0).vel = Point3(5, 5, 5);
  rig.sys.update(0.5f);
  EXPECT_P3(rig.pt(0).pos, 1, 1, 0);
  EXPECT_P3(rig.pt(0).vel, 0, 0, 0);
  EXPECT_P3(rig.pt(1).pos, 0, 1, 0);
  EXPECT_P3(rig.pt(2).pos, 2, 0, 1);
  EXPECT_P3(rig.pt(2).vel, 0, 0, 0);

  // Moving node2 up 3 over a 0.5 s step gives the moved point velocity 3 / 0.5 = 6; a zero step
  // keeps it, and reset clears it.
  rig.tree.nodes[2].tm.m[3][1] = 3.f; // node2 moves up by 3
  rig.tree.invalidateWtm();
  rig.tree.calcWtm();
  rig.sys.update(0.5f);
  EXPECT_P3(rig.pt(2).pos, 2, 3, 1);
  EXPECT_P3(rig.pt(2).vel, 0, 6, 0);
  rig.sys.update(0.f); // a zero step keeps the velocity
  EXPECT_P3(rig.pt(2).vel, 0, 6, 0);
  rig.sys.reset();
  EXPECT_P3(rig.pt(2).vel, 0, 0, 0);
}

TEST(FastPhys, RigidLinkMovesOnlyTheSecondPoint)
{
  Fph3Writer w;
  w.points = {{0, 0, 0}, {0, 0, 0}};
  w.setPointToNode(true, 1, {1, 0, 0}, "node0");
  // A link of length 1 pulls point 1 from distance 2 back to 1, while point 0 stays put.
  w.rigidLink(false, 0, 1, 1.f);
  Rig rig(w);
  rig.pt(1).pos = Point3(2, 0, 0);
  rig.pt(1).vel = Point3(1, 1, 0);
  rig.sys.update(0.5f);
  EXPECT_P3(rig.pt(1).pos, 1, 0, 0);
  // radial part (1, 0, 0) removed, the rest (0, 1, 0) damped by min(0.5 * 1, 1)
  EXPECT_P3(rig.pt(1).vel, 0, 0.5f, 0);
  EXPECT_P3(rig.pt(0).pos, 0, 0, 0);

  rig.pt(1).pos = Point3(0, 0, 0); // coinciding points are left alone
  rig.pt(1).vel = Point3(3, 0, 0);
  rig.sys.update(0.5f);
  EXPECT_P3(rig.pt(1).pos, 0, 0, 0);
  EXPECT_P3(rig.pt(1).vel, 3, 0, 0);
}

TEST(FastPhys, LengthLimitsPushBothPoints)
{
  Fph3Writer w;
  w.points = {{0, 0, 0}, {0, 0, 0}};
  w.setPointToNode(true, 1, {1, 0, 0}, "node0");
  // Limits [0.5, 2]: at distance 3 the excess of 1 is split, so each point moves 0.5 and shares
  // the closing speed 0.5.
  w.lengthLimits(false, 0, 1, 0.5f, 2.f);
  Rig rig(w);
  rig.pt(1).pos = Point3(3, 0, 0);
  rig.pt(1).vel = Point3(1, 0, 0);
  rig.sys.update(0.1f);
  EXPECT_P3(rig.pt(1).pos, 2.5f, 0, 0);
  EXPECT_P3(rig.pt(0).pos, 0.5f, 0, 0);
  EXPECT_P3(rig.pt(1).vel, 0.5f, 0, 0);
  EXPECT_P3(rig.pt(0).vel, 0.5f, 0, 0);

  rig.pt(0).pos = Point3(0, 0, 0);
  // A distance of 0.2 is 0.3 short, so each point moves 0.15 outward, and velocities are
  // untouched.
  rig.pt(1).pos = Point3(0.2f, 0, 0); // short, moving apart already: positions only
  rig.pt(0).vel = Point3(0, 0, 0);
  rig.pt(1).vel = Point3(1, 0, 0);
  rig.sys.update(0.1f);
  EXPECT_P3(rig.pt(1).pos, 0.35f, 0, 0);
  EXPECT_P3(rig.pt(0).pos, -0.15f, 0, 0);
  EXPECT_P3(rig.pt(1).vel, 1, 0, 0);
}

TEST(FastPhys, ConePushesPointsOutAlongItsNormal)
{
  Fph3Writer w;
  w.points.assign(5, {0, 0, 0});
  // Points 0 to 2 form a point list and (3, 4, 0) a segment. The inside point 0 is pushed up to y
  // 2 and loses its inward velocity, the outside point 1 stays, and point 2 moves by −depth along
  // (sin 0.5, cos 0.5, 0).
  w.cone(false, "node0", {0, 0, 0}, {0, 1, 0}, 2.f, 0.5f, {0, 1, 2}, {{3, 4, 0}});
  Rig rig(w);
  rig.pt(0).pos = Point3(0, 1, 0);
  rig.pt(0).vel = Point3(1, -3, 0);
  rig.pt(1).pos = Point3(0, 3, 0);
  rig.pt(2).pos = Point3(1, 0, 0);
  rig.pt(3).pos = Point3(0, 1, 0);
  rig.pt(4).pos = Point3(0, 1, 0);
  rig.sys.update(0.1f);
  EXPECT_P3(rig.pt(0).pos, 0, 2, 0);
  EXPECT_P3(rig.pt(0).vel, 1, 0, 0);
  EXPECT_P3(rig.pt(1).pos, 0, 3, 0);
  float s = sinf(0.5f), c = cosf(0.5f), depth = s - 2.f;
  EXPECT_P3(rig.pt(2).pos, 1 - s * depth, -c * depth, 0);
  EXPECT_P3(rig.pt(3).pos, 0, 1, 0); // 0 subdivisions: never corrected
}

TEST(FastPhys, SegmentsTakeTheDeepestSample)
{
  Fph3Writer w;
  w.points.assign(2, {0, 0, 0});
  // Segment (0, 1, 1) samples its two ends; only the inside end, point 1, is pushed out to y 2 and
  // stopped.
  w.wedge(false, "node0", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 2.f, 0.5f, {}, {{0, 1, 1}});
  Rig rig(w);
  rig.pt(0).pos = Point3(0, 5, 0);   // t = 0: outside
  rig.pt(1).pos = Point3(0, 1, 0);   // t = 1: depth -1 along (0, 1, 0)
  rig.pt(1).vel = Point3(0, -2, 0);
  rig.sys.update(0.1f);
  EXPECT_P3(rig.pt(0).pos, 0, 5, 0);
  EXPECT_P3(rig.pt(1).pos, 0, 2, 0);
  EXPECT_P3(rig.pt(1).vel, 0, 0, 0);
}

TEST(FastPhys, WedgeSideNormalFollowsTheSignOfTheSecondAxis)
{
  Fph3Writer w;
  w.points.assign(1, {0, 0, 0});
  w.wedge(false, "node0", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 2.f, 0.5f, {0}, {});
  Rig rig(w);
  // Its component along the second axis (1, 0, 0) is negative, which selects the mirrored side
  // normal.
  rig.pt(0).pos = Point3(-1, -0.5f, 0);
  rig.sys.update(0.1f);
  float s = sinf(0.5f), c = cosf(0.5f);
  float depth = s * 1.f + c * -0.5f - 2.f; // n = (-sin, cos, 0)
  EXPECT_P3(rig.pt(0).pos, -1 - (-s) * depth, -0.5f - c * depth, 0);
}

TEST(FastPhys, DirectionSpringPullsTowardsTheTarget)
{
  Fph3Writer w;
  w.points.assign(2, {0, 0, 0});
  w.dirSpring(false, 0, 1, {0, 1, 0}, "node1", 2.f);
  // A spring bound to a missing node must add nothing, or its factor 100 would swamp the checked
  // values.
  w.dirSpring(false, 0, 1, {0, 1, 0}, "missing", 100.f);
  Rig rig(w);
  rig.pt(1).pos = Point3(1, 0, 0);
  rig.sys.update(0.f); // a tiny step: no force
  EXPECT_P3(rig.pt(0).acc, 0, 0, 0);
  // With no integrate action, acc keeps the spring's ±2 along (0, 1, 0) and can be read directly.
  rig.sys.update(0.1f);
  EXPECT_P3(rig.pt(0).acc, 0, -2, 0);
  EXPECT_P3(rig.pt(1).acc, 0, 2, 0);
}

TEST(FastPhys, LimitedLinkKeepsTheLinkInsideItsCone)
{
  for (const char *node : {"node1", "missing"})
  {
    SCOPED_TRACE(node);
    Fph3Writer w;
    w.points.assign(2, {0, 0, 0});
    w.setPointToNode(true, 1, {0, 1, 0}, "node0");
    // Both cases end at distance 1 from point 0; with node1 the link is also turned into the cone,
    // so that y = 0.5.
    w.limitedLink(false, 0, 1, 0.f, {0, 1, 0}, 0.5f, node);
    Rig rig(w);
    rig.pt(1).pos = Point3(2, 0, 0);
    rig.sys.update(0.1f);
    if (strcmp(node, "node1") == 0)
      EXPECT_P3(rig.pt(1).pos, sqrtf(0.75f), 0.5f, 0);
    else
      EXPECT_P3(rig.pt(1).pos, 1, 0, 0); // only the length
  }
}

TEST(FastPhys, OrientNodeTurnsTheNodeTowardsTheLink)
{
  Fph3Writer w;
  w.points.assign(2, {0, 0, 0});
  // Node1's x axis turns onto the link direction (0, 1, 0), so y becomes (-1, 0, 0). Its position
  // stays at (1, 0, 0) in both the world and the local matrix.
  w.orientNode(false, 0, 1, {1, 0, 0}, "node1");
  Rig rig(w);
  rig.pt(0).pos = Point3(1, 0, 0);
  rig.pt(1).pos = Point3(1, 1, 0);
  rig.sys.update(0.1f);
  const GeomNodeTree::Node &n = rig.tree.nodes[1];
  EXPECT_P3(tmops::axis(n.wtm, 0), 0, 1, 0);
  EXPECT_P3(tmops::axis(n.wtm, 1), -1, 0, 0);
  EXPECT_P3(tmops::axis(n.wtm, 3), 1, 0, 0);
  EXPECT_P3(tmops::axis(n.tm, 0), 0, 1, 0);
  EXPECT_P3(tmops::axis(n.tm, 3), 1, 0, 0);
}

TEST(FastPhys, ResetClearsIntegratedVelocities)
{
  Fph3Writer w;
  w.points.assign(1, {10, 0, 0});
  w.integrate(false, 0, 1);
  Rig rig(w);
  // Gravity 10 over 0.1 s leaves y at −0.05; reset clears velocity and acceleration but keeps the
  // position.
  rig.sys.update(0.1f);
  rig.pt(0).acc = Point3(1, 1, 1);
  rig.sys.reset();
  EXPECT_P3(rig.pt(0).vel, 0, 0, 0);
  EXPECT_P3(rig.pt(0).acc, 0, 0, 0);
  EXPECT_NEAR(rig.pt(0).pos.y, -0.05f, 1e-6f);
}

TEST(FastPhys, BadStreamsAreFatal)
{
  Fph3Writer good;
  good.points.assign(2, {0, 0, 0});
  std::vector<uint8_t> bad_id = good.build();
  // Overwriting one header byte must fail the file id check.
  bad_id[3] = '4';
  EXPECT_EXIT(load_only(bad_id), ExitedWithCode(1), HasSubstr(BAD_ID));

  struct Case
  {
    const char *what;
    std::function<void(Fph3Writer &)> add;
  } cases[] = {
    {"unknown kind", [](Fph3Writer &w) { w.raw(false, 11, {0, 0}); }},
    {"kind 0", [](Fph3Writer &w) { w.raw(true, 0, {}); }},
    {"integrate end past the points", [](Fph3Writer &w) { w.integrate(false, 0, 3); }},
    {"integrate negative start", [](Fph3Writer &w) { w.integrate(false, -1, 1); }},
    {"pinned point", [](Fph3Writer &w) { w.setPointToNode(true, 2, {0, 0, 0}, "n"); }},
    {"moved point", [](Fph3Writer &w) { w.movePointWithNode(false, -1, {0, 0, 0}, "n"); }},
    {"rigid link", [](Fph3Writer &w) { w.rigidLink(false, 0, 5, 1); }},
    {"length limits", [](Fph3Writer &w) { w.lengthLimits(false, 7, 0, 1, 1); }},
    {"orient node", [](Fph3Writer &w) { w.orientNode(false, 0, 2, {1, 0, 0}, "n"); }},
    {"cone point list", [](Fph3Writer &w) { w.cone(false, "n", {}, {0, 1, 0}, 1, 1, {0, 1, 2}, {}); }},
    {"cone segment", [](Fph3Writer &w) { w.cone(false, "n", {}, {0, 1, 0}, 1, 1, {}, {{0, 9, 1}}); }},
    {"wedge segment", [](Fph3Writer &w) { w.wedge(false, "n", {}, {0, 1, 0}, {1, 0, 0}, 1, 1, {}, {{-3, 0, 1}}); }},
    {"segment subdivisions past 4096", [](Fph3Writer &w) { w.cone(false, "n", {}, {0, 1, 0}, 1, 1, {}, {{0, 1, 4097}}); }},
    {"negative point list", [](Fph3Writer &w) { w.raw(false, 7, {1, 0x6e, 0, 0, 0, 0, 0, 0, 0, 0, -1}); }},
    {"direction spring", [](Fph3Writer &w) { w.dirSpring(false, 2, 0, {0, 1, 0}, "n", 1); }},
    {"limited link", [](Fph3Writer &w) { w.limitedLink(false, 0, 2, 1, {0, 1, 0}, 0.5f, "n"); }},
  };
  // Each case adds one invalid action to a valid two-point stream, for example an index past 1, a
  // negative index, or more than 4096 subdivisions.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Fph3Writer w;
    w.points.assign(2, {0, 0, 0});
    c.add(w);
    EXPECT_EXIT(load_only(w.build()), ExitedWithCode(1), HasSubstr(BAD_ACTION));
  }
}
} // namespace
