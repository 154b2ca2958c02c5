/*
 * Loads an animation graph from text whose leaf samples a two-key position track written to a
 * temporary file. It then checks two things: a linear controller under a constant hub blends the
 * two still poses, and a rotate-node controller under the same hub turns one node of a loaded tree
 * after the blend.
 */
#include "animCtrlTestUtil.h"
#include <anim/ost_animPostBlend.h>
#include <animWriter.h>
#include <ioSys/ost_memIo.h>
#include <nodeTreeWriter.h>
#include <gtest/gtest.h>
#include <stdio.h>

using namespace AnimV20;

namespace
{
// Positions of "n1": (0,0,0) at key 0 and (10,0,0) at key 10; still leaves sample the two ends.
std::string write_a2d()
{
  AnimSpec spec;
  AnimSpec::Track t{"n1", 1.f, {0, 10}, {}};
  for (float x : {0.f, 10.f})
  {
    // Each key is pushed as twelve floats that are zero except the first, x, so the still at start
    // 0 reads x = 0 and the one at start 10 reads x = 10.
    float key[12] = {x, 0, 0};
    t.keys.insert(t.keys.end(), key, key + 12);
  }
  spec.point3.push_back(AnimSpec::Channel{ANIM_WR_POS, {t}});
  std::vector<uint8_t> bytes = write_anim_v200(spec);
  std::string path = ::testing::TempDir() + "animCtrlGraph.a2d";
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

TEST(AnimCtrlGraph, ALoadedGraphBlendsThroughItsControllersAndPostBlendNodes)
{
  register_anim_ctrl_kinds();
  std::string text = "animGraph{\n root:t=\"top\"\n AnimBlendNodeLeaf{\n  a2d:t=\"" + write_a2d() +
                     "\"\n"
                     "  still{\n name:t=\"A\"\n start:i=0\n }\n  still{\n name:t=\"B\"\n start:i=10\n }\n }\n"
                     " AnimBlendCtrl{\n"
                     "  linear{\n name:t=\"lin\"\n varname:t=\"v\"\n"
                     "   child{\n name:t=\"A\"\n start:r=0\n end:r=1\n }\n child{\n name:t=\"B\"\n start:r=0.5\n end:r=2\n }\n }\n"
                     "  rotateNode{\n name:t=\"aim\"\n param:t=\"aimAngle\"\n axis_course:t=\"aimCourse\"\n"
                     "   targetNode:t=\"node2\"\n }\n"
                     "  hub{\n name:t=\"top\"\n const:b=yes\n child{\n name:t=\"lin\"\n }\n child{\n name:t=\"aim\"\n }\n }\n"
                     " }\n}\n";
  DataBlock blk;
  ASSERT_TRUE(blk.loadFromText(text.c_str(), (int)text.size()));
  AnimationGraph *g = new AnimationGraph;
  g->addRef();
  ASSERT_TRUE(g->load(*blk.getBlockByName("animGraph"), "", nullptr));
  ASSERT_NE(g->getRoot(), nullptr);
  ASSERT_NE(g->getBlendNodePtr("aim"), nullptr);
  {
    AnimStateHolder st(*g);
    g->resetNodes(st);
    GeomNodeTree tree;
    std::vector<uint8_t> bytes = write_node_tree(make_node_chain(4, true));
    InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
    tree.load(cb);
    g->blender.initPostBlendCtrls(st, tree);

    // v = 0.75 lies inside both children's ranges, and n1 is expected at x = 5, midway between
    // still A (0) and still B (10).
    st.setParam(g->getParamId("v"), 0.75f);
    st.setParam(g->getParamId("aimAngle"), 3.14159265f / 2.f);
    ASSERT_TRUE(g->blender.blend(g->getRoot(), st, nullptr));
    TMatrix tm;
    ASSERT_TRUE(g->blender.getNodeTm(g->blender.getNodeId("n1"), tm));
    EXPECT_NEAR(tm.m[3][0], 5.f, 1e-5f);

    // World matrices are built from the tree before the post-blend pass. The quarter-turn aim then
    // shows as 1 in the y entry of node 2's x row, while node 1 keeps 0.
    tree.calcWtm();
    g->blender.processPostBlendCtrls(st, tree);
    EXPECT_NEAR(tree.nodes[2].wtm.m[0][1], 1.f, 1e-5f);
    EXPECT_NEAR(tree.nodes[1].wtm.m[0][1], 0.f, 1e-6f);
  }
  g->delRef();
}
} // namespace
