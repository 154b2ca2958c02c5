/*
 * Tests GeomNodeTree and ScaledGeomNodeTree on trees loaded from streams made by write_node_tree.
 * The areas covered are incremental world-matrix computation tracked by lastValidWtm, parent-first
 * composition of local matrices, name lookups, copying, rebuilding local matrices from flagged
 * world matrices, rejection of broken streams and per-node scales. Each test builds a
 * NodeTreeSpec, loads its bytes with load_tree and reads positions with pos after a calc call. The
 * expectations show that lastValidWtm starts at -1 and only rises, so local edits after a calc
 * take effect only after invalidateWtm.
 */
#include <3d/ost_geomNodeTree.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <nodeTreeWriter.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <math.h>
#include <functional>

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
void load_tree(GeomNodeTree &tree, const std::vector<uint8_t> &bytes)
{
  // The callback reads from the vector's buffer, so bytes must stay alive for the whole load.
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  tree.load(cb);
}

// The world position is the matrix's fourth row, and it is meaningful only once a calc call has
// reached node i.
Point3 pos(const GeomNodeTree &t, int i) { return tmops::axis(t.nodes[i].wtm, 3); }

// The chain places node i at x = i. After calcWtm, lastValidWtm equals the node count 5, so the
// next calcWtm ignores node 1's local x changing from 1 to 10. Only after invalidateWtm does node
// 4 move, to 10 + 3 = 13.
TEST(GeomNodeTree, FirstCalcWtmComputesEveryNodeTheSecondNothing)
{
  GeomNodeTree tree;
  load_tree(tree, write_node_tree(make_node_chain(5)));
  ASSERT_EQ(tree.nodeCount, 5);
  EXPECT_EQ(tree.lastValidWtm, -1);
  tree.calcWtm();
  EXPECT_EQ(tree.lastValidWtm, 5);
  for (int i = 0; i < 5; i++)
    EXPECT_FLOAT_EQ(pos(tree, i).x, float(i));
  tree.nodes[1].tm.m[3][0] = 10.f;
  tree.calcWtm();
  EXPECT_FLOAT_EQ(pos(tree, 4).x, 4.f);
  tree.invalidateWtm();
  tree.calcWtm();
  EXPECT_FLOAT_EQ(pos(tree, 4).x, 13.f);
}

TEST(GeomNodeTree, CalcWtmUpToComputesOnlyTheNodesPastTheValidOnes)
{
  GeomNodeTree tree;
  load_tree(tree, write_node_tree(make_node_chain(6)));
  // calcWtmUpTo(k) computes nodes up to index k and leaves lastValidWtm at k.
  tree.calcWtmUpTo(2);
  EXPECT_EQ(tree.lastValidWtm, 2);
  // node 2 is valid already and keeps its stale world matrix; nodes 3 and 4 follow it
  tree.nodes[2].tm.m[3][0] = 100.f;
  tree.nodes[3].tm.m[3][0] = 10.f;
  // A bound below lastValidWtm neither recomputes anything nor lowers it.
  tree.calcWtmUpTo(1);
  EXPECT_EQ(tree.lastValidWtm, 2);
  // Only nodes 3 and 4 are computed. Node 3 is node 2's stale x of 2 plus its new local 10, giving
  // 12, and node 4 is 12 + 1 = 13.
  tree.calcWtmUpTo(4);
  EXPECT_EQ(tree.lastValidWtm, 4);
  EXPECT_FLOAT_EQ(pos(tree, 2).x, 2.f);
  EXPECT_FLOAT_EQ(pos(tree, 3).x, 12.f);
  EXPECT_FLOAT_EQ(pos(tree, 4).x, 13.f);
  tree.calcWtmUpTo(5);
  EXPECT_EQ(tree.lastValidWtm, 5);
  // calcWtm reports the node count 6, whereas calcWtmUpTo(5) had already covered every node but
  // left the value at 5.
  tree.calcWtm();
  EXPECT_EQ(tree.lastValidWtm, 6);
}

TEST(GeomNodeTree, RotationsAndOffsetsCombineParentFirst)
{
  // Node 2's local offset (1,0,0) is turned by node 1 into (0,1,0) and added to node 1's position
  // (1,0,0), giving (1,1). Node 2's x axis inherits the turn, so wtm.m[0][1] is 1.
  NodeTreeSpec s = make_node_chain(3);
  // node 1 turns 90 degrees about z: its x axis becomes y
  float rot[4][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}};
  memcpy(s.nodes[1].tm, rot, sizeof(rot));
  GeomNodeTree tree;
  load_tree(tree, write_node_tree(s));
  tree.calcWtm();
  EXPECT_FLOAT_EQ(pos(tree, 2).x, 1.f);
  EXPECT_FLOAT_EQ(pos(tree, 2).y, 1.f);
  EXPECT_FLOAT_EQ(tree.nodes[2].wtm.m[0][1], 1.f);
}

TEST(GeomNodeTree, NameLookups)
{
  // The plain lookups ignore case and return the first match, so "bone" finds node 1 "Bone". The
  // Exact forms compare case-sensitively.
  NodeTreeSpec s = make_node_chain(4);
  s.nodes[1].name = "Bone";
  s.nodes[2].name = "bone";
  GeomNodeTree tree;
  load_tree(tree, write_node_tree(s));
  EXPECT_EQ(tree.findNodeIndex("BONE"), 1);
  EXPECT_EQ(tree.findNodeIndexExact("bone"), 2);
  EXPECT_EQ(tree.findNodeIndexExact("BONE"), -1);
  EXPECT_EQ(tree.findNode("bone"), tree.nodes + 1);
  EXPECT_EQ(tree.findNode("none"), nullptr);
  EXPECT_EQ(tree.findNodeExact("node3"), tree.nodes + 3);
  EXPECT_EQ(tree.getNodeIndex(tree.nodes + 3), 3);
  // The copy owns its own node array, so its pointers are foreign to tree, just like null.
  GeomNodeTree other(tree);
  EXPECT_EQ(tree.getNodeIndex(other.nodes + 1), -1);
  EXPECT_EQ(tree.getNodeIndex(nullptr), -1);
}

TEST(GeomNodeTree, EmptyTreeHasNoDataAndDoesNothing)
{
  // An empty spec loads with no node storage. Every calc, lookup and calcTmFromWtm must then do
  // nothing, and lastValidWtm stays -1.
  GeomNodeTree tree;
  load_tree(tree, write_node_tree(NodeTreeSpec{}));
  EXPECT_EQ(tree.nodeCount, 0);
  EXPECT_EQ(tree.data, nullptr);
  tree.calcWtm();
  tree.calcWtmUpTo(0);
  tree.calcTmFromWtm();
  EXPECT_EQ(tree.findNodeIndex("node0"), -1);
  EXPECT_EQ(tree.lastValidWtm, -1);
}

TEST(GeomNodeTree, CopyRebasesPointersAndKeepsFlags)
{
  GeomNodeTree tree;
  // This spec hangs nodes 1 to 3 from node 0. copyFrom must point parent, firstChild and name into
  // the copy's own storage while keeping lastValidWtm and the tm flags.
  load_tree(tree, write_node_tree(make_node_chain(4, true)));
  tree.setTmFlag(3, true);
  tree.calcWtm();
  GeomNodeTree copy;
  copy.copyFrom(tree);
  EXPECT_EQ(copy.lastValidWtm, 4);
  EXPECT_TRUE(copy.getTmFlag(3));
  EXPECT_EQ(copy.nodes[2].parent, copy.nodes);
  EXPECT_EQ(copy.nodes[0].firstChild, copy.nodes + 1);
  EXPECT_EQ(copy.nodes[0].childCount, 3);
  EXPECT_STREQ(copy.nodes[2].name, "node2");
  EXPECT_NE(copy.nodes[2].name, tree.nodes[2].name);
}

TEST(GeomNodeTree, LocalMatricesFollowFlaggedWorldMatrices)
{
  GeomNodeTree tree;
  load_tree(tree, write_node_tree(make_node_chain(4)));
  // calcTmFromWtm rebuilds the local matrix of each flagged node from its world matrix and clears
  // the flag. Node 2's world offset from node 1 is (0,2). Undoing node 1's 90-degree turn gives
  // local (2,0), and the equal rotations give an identity, so m[0][0] is 1.
  tree.calcWtm();
  // node 1's world matrix turned and moved: node 2's local matrix is derived from its own
  // new world matrix relative to node 1's
  float w1[4][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {5, 0, 0}};
  float w2[4][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {5, 2, 0}};
  memcpy(tree.nodes[1].wtm.m, w1, sizeof(w1));
  memcpy(tree.nodes[2].wtm.m, w2, sizeof(w2));
  tree.setTmFlag(2, true);
  tree.setTmFlag(0, true);
  tree.nodes[0].wtm.m[3][1] = 7.f;
  tree.calcTmFromWtm();
  EXPECT_FALSE(tree.getTmFlag(2));
  EXPECT_FLOAT_EQ(tree.nodes[2].tm.m[3][0], 2.f);
  EXPECT_NEAR(tree.nodes[2].tm.m[3][1], 0.f, 1e-6);
  EXPECT_FLOAT_EQ(tree.nodes[2].tm.m[0][0], 1.f);
  // a flagged root takes its world matrix as local
  EXPECT_FLOAT_EQ(tree.nodes[0].tm.m[3][1], 7.f);

  // With lastValidWtm back at 3, node 3 is not below it, so its flag must survive.
  tree.invalidateWtm();
  tree.calcWtmUpTo(3);
  tree.setTmFlag(3, true);
  tree.calcTmFromWtm();
  EXPECT_TRUE(tree.getTmFlag(3)); // beyond lastValidWtm - 1: left alone
}

// One field of a valid stream broken at a time.
TEST(GeomNodeTree, BrokenOffsetsAreALoadException)
{
  // The cases rely on this layout: a data size at offset 0, a second field at offset 4 that points
  // past the data when set to 50, then node records of NODE_TREE_RECORD bytes starting at D, whose
  // fields sit at the NODE_TREE_* offsets.
  std::vector<uint8_t> good = write_node_tree(make_node_chain(3));
  const int D = 8; // data start in the stream
  // Overwrites 4 bytes at byte offset at with v in host byte order.
  auto put = [](std::vector<uint8_t> &f, int at, int32_t v) { memcpy(&f[at], &v, 4); };
  struct Case
  {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> breakIt;
  } cases[] = {
    {"negative data size", [&](auto &f) { put(f, 0, -4); }},
    {"records past the data", [&](auto &f) { put(f, 4, 50); }},
    {"name past the data", [&](auto &f) { put(f, D + NODE_TREE_NAME, 100000); }},
    {"negative name", [&](auto &f) { put(f, D + NODE_TREE_NAME, -1); }},
    {"name without terminator", [&](auto &f) { put(f, D + NODE_TREE_NAME, int32_t(f.size() - D - 1)); f.back() = 'x'; }},
    {"child count past the nodes", [&](auto &f) { put(f, D + NODE_TREE_CHILD_COUNT, 3); }},
    {"negative child count", [&](auto &f) { put(f, D + NODE_TREE_CHILD_COUNT, -1); }},
    {"child inside a record", [&](auto &f) { put(f, D + NODE_TREE_FIRST_CHILD, 113); }},
    {"parent after the node", [&](auto &f) { put(f, D + NODE_TREE_RECORD + NODE_TREE_PARENT, 2 * NODE_TREE_RECORD); }},
    {"parent of itself", [&](auto &f) { put(f, D + NODE_TREE_RECORD + NODE_TREE_PARENT, NODE_TREE_RECORD); }},
    {"parent past the data", [&](auto &f) { put(f, D + NODE_TREE_RECORD + NODE_TREE_PARENT, 1 << 30); }},
  };
  // Each case breaks one field of a fresh copy of the good stream. The load must then end the
  // process with exit code 1 and report a LoadException "bad node tree".
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = good;
    c.breakIt(f);
    EXPECT_EXIT(
      {
        GeomNodeTree tree;
        load_tree(tree, f);
      },
      ExitedWithCode(1), HasSubstr("exception: IGenLoad::LoadException(\"bad node tree\""));
  }
  // A data size near the int32 limit is larger than the buffer, so the load fails while reading,
  // reported as "read error", before any tree check.
  EXPECT_EXIT(
    {
      std::vector<uint8_t> f = good;
      put(f, 0, 0x7FFFFFF0);
      put(f, 4, 1);
      GeomNodeTree tree;
      load_tree(tree, f);
    },
    ExitedWithCode(1), HasSubstr("read error"));
}

TEST(ScaledGeomNodeTree, WithoutScalesEqualsThePlainTree)
{
  // With no nodeScales set, the scaled tree's world matrices must be byte-identical to the plain
  // tree's. invalidateWtm makes the scaled tree compute its own.
  std::vector<uint8_t> bytes = write_node_tree(make_node_chain(4));
  GeomNodeTree plain;
  load_tree(plain, bytes);
  ScaledGeomNodeTree scaled;
  scaled.copyFrom(plain);
  scaled.invalidateWtm();
  plain.calcWtm();
  scaled.calcWtm();
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(memcmp(&plain.nodes[i].wtm, &scaled.nodes[i].wtm, sizeof(TMatrix)), 0);
}

TEST(ScaledGeomNodeTree, ScaleStretchesANodeAndItsChildrenButNeverTheRoot)
{
  GeomNodeTree plain;
  load_tree(plain, write_node_tree(make_node_chain(4)));
  ScaledGeomNodeTree tree;
  tree.copyFrom(plain);
  // There is one scale per node. The root's (5,5,5) is ignored, node 1's (2,1,1) doubles only its
  // x axis, and node 2 inherits that stretch. Node 2's local offset of 1 is doubled, so it lands
  // at 1 + 2 = 3.
  Point3 s[4] = {{5, 5, 5}, {2, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  ScaledGeomNodeTree::Scales holder = {s, 4};
  tree.nodeScales = &holder;
  tree.calcWtm();
  EXPECT_FLOAT_EQ(tmops::length(tmops::axis(tree.nodes[0].wtm, 0)), 1.f);
  EXPECT_FLOAT_EQ(tmops::length(tmops::axis(tree.nodes[1].wtm, 0)), 2.f);
  EXPECT_FLOAT_EQ(tmops::length(tmops::axis(tree.nodes[1].wtm, 1)), 1.f);
  EXPECT_FLOAT_EQ(tmops::length(tmops::axis(tree.nodes[2].wtm, 0)), 2.f);
  EXPECT_FLOAT_EQ(pos(tree, 1).x, 1.f); // its own position is not scaled
  EXPECT_FLOAT_EQ(pos(tree, 2).x, 3.f); // the child's offset is

  // calcWtm left lastValidWtm at the node count 4, so a bound of 2 computes nothing.
  tree.calcWtmUpTo(2); // nothing past lastValidWtm: no change
  EXPECT_EQ(tree.lastValidWtm, 4);
}

TEST(ScaledGeomNodeTree, AShortScaleHolderLeavesTheRestUnscaled)
{
  GeomNodeTree plain;
  load_tree(plain, write_node_tree(make_node_chain(4)));
  ScaledGeomNodeTree tree;
  tree.copyFrom(plain);
  // The holder has 2 entries for 4 nodes. Nodes 2 and 3 get no scale of their own but inherit node
  // 1's y stretch of 3, and their x length stays 1.
  Point3 s[2] = {{1, 1, 1}, {1, 3, 1}};
  ScaledGeomNodeTree::Scales holder = {s, 2};
  tree.nodeScales = &holder;
  tree.calcWtmUpTo(1);
  EXPECT_EQ(tree.lastValidWtm, 1);
  tree.calcWtmUpTo(3);
  EXPECT_FLOAT_EQ(tmops::length(tmops::axis(tree.nodes[1].wtm, 1)), 3.f);
  EXPECT_FLOAT_EQ(tmops::length(tmops::axis(tree.nodes[3].wtm, 1)), 3.f);
  EXPECT_FLOAT_EQ(tmops::length(tmops::axis(tree.nodes[3].wtm, 0)), 1.f);
}
} // namespace
