/*
 * Tests AnimationGraph's registries of parameters and blend nodes, the resolving of node handles
 * while nodes are created on two threads, and the AnimBlender's weighted mixing of position,
 * rotation and scale channels. It also covers loading graphs from settings text and from files,
 * and the blender's registry of leaves and post-blend controllers. TestMixCtrl is registered as
 * the kind "testMix", so a graph can split a weight between named children by fixed factors, and
 * mix_graph wraps leaf text and such a mix named "m" as the root. GraphFixture builds a graph from
 * text using the given AnimSpecs, which the leaves reach by a2d_id. GraphFiles writes into a
 * temporary folder and clears the graph and animation caches after each test.
 */
#include "animGraphTestUtil.h"
#include "ioSys/ioTestUtil.h"
#include <3d/ost_geomNodeTree.h>
#include <set>
#include <thread>
#include <vector>

using namespace animtest;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// A test controller: hands fixed shares of its weight to named children ("child", "w" pairs).
class TestMixCtrl : public IAnimBlendNode
{
public:
  // Each child holds a reference taken in create and released in the destructor.
  std::vector<std::pair<IAnimBlendNode *, float>> children;
  ~TestMixCtrl() override
  {
    for (auto &c : children)
      c.first->delRef();
  }
  void destroy() override {}
  // Each child gets the incoming weight multiplied by its own factor, so the children's shares add
  // up to w times the sum of the factors.
  void collectWeights(AnimStateHolder &st, float w, float *lw) override
  {
    for (auto &c : children)
      c.first->collectWeights(st, w * c.second, lw);
  }
  void resetState(AnimStateHolder &) override {}

  static IAnimBlendNode *create(AnimationGraph &g, const DataBlock &blk)
  {
    TestMixCtrl *m = new TestMixCtrl;
    // Every "child" parameter must be followed directly by its factor, which is read at index i +
    // 1. A name that is not registered yet is fatal.
    for (int i = 0; i < blk.paramCount(); i++)
      if (strcmp(blk.getParamName(i), "child") == 0)
      {
        IAnimBlendNode *n = g.getBlendNodePtr(blk.getStr(i));
        if (!n)
          OST_FATAL("blend node <%s> not found!", blk.getStr(i));
        n->addRef();
        m->children.push_back({n, blk.getReal(i + 1)});
      }
    return m;
  }
};

void register_test_mix() { register_anim_ctrl_kind("testMix", TestMixCtrl::create); }

std::string mix_graph(const std::string &leaves, const std::string &mix)
{
  register_test_mix();
  // The mix is named "m" and is the graph's root, so blending starts from it.
  return "animGraph{ root:t=\"m\"\n" + leaves + "\nAnimBlendCtrl{ testMix{ name:t=\"m\"\n" + mix + "} } }\n";
}

// One constant track on "hip" for each of position, scale and rotation.
AnimSpec pose_spec(Point3 pos, float angle, Point3 scl = Point3(1, 1, 1))
{
  AnimSpec s;
  s.point3.push_back({ANIM_WR_POS, {const_track("hip", pos)}});
  s.point3.push_back({ANIM_WR_SCALE, {const_track("hip", scl)}});
  s.quat.push_back({ANIM_WR_ROT, {const_rot_track("hip", angle)}});
  return s;
}

// Leaf "a" takes its animation from a2d_id 0 and "b" from a2d_id 1, so each needs its own
// AnimSpec.
const char *TWO_STILL_LEAVES = "AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"a\"; start:i=0; } }\n"
                               "AnimBlendNodeLeaf{ a2d_id:i=1; still{ name:t=\"b\"; start:i=0; } }";

TEST(AnimGraphParams, IdsTypesAndInlineSlots)
{
  RefPtr<AnimationGraph> g = new AnimationGraph;
  int t = g->addParamId("::GlobalTime", APT_TIMER);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(g->addParamId("::GlobalTime", APT_TIMER), 0);
  // With a 4-byte head slot and 8 bytes per continuation slot, 28 bytes need (28 - 4) / 8 = 3
  // continuations.
  int st = g->addInlineParamId("state", 28, APT_FIFO3);
  EXPECT_EQ(st, 1);
  for (int i = 0; i < 3; i++)
  {
    std::string name = "state?+" + std::to_string(i);
    EXPECT_EQ(g->getParamId(name.c_str()), st + 1 + i);
    EXPECT_EQ(g->getParamType(st + 1 + i), APT_INLINE_CONT);
  }
  EXPECT_EQ(g->addInlineParamId("state", 28, APT_FIFO3), st);
  // Asking again for the same name, with the same size or a smaller one, returns the existing id.
  EXPECT_EQ(g->addInlineParamId("state", 20, APT_FIFO3), st);
  struct Case
  {
    int size, conts;
  } cases[] = {{4, 0}, {5, 1}, {12, 1}, {13, 2}, {8, 1}};
  for (const Case &c : cases)
  {
    std::string name = "inl" + std::to_string(c.size);
    int id = g->addInlineParamId(name.c_str(), c.size, APT_INLINE);
    EXPECT_EQ(g->getParamCount(), id + 1 + c.conts) << c.size;
  }
}

TEST(AnimGraphParams, ConflictsStop)
{
  struct Case
  {
    std::function<void(AnimationGraph &)> act;
    const char *text;
  } cases[] = {
    {[](AnimationGraph &g) {
       g.addParamId("x", 1);
       g.addParamId("x", 2);
     },
      "adding param <x> type=2 while such param with type 1 already exists!"},
    {[](AnimationGraph &g) {
       g.addInlineParamId("f", 28, 6);
       g.addInlineParamId("f", 36, 6);
     },
      "adding param <f> type=6 while such param with type 6 already exists (max_size=28 need_size=36)!"},
    {[](AnimationGraph &g) {
       g.addInlineParamId("f", 8, 5);
       g.addInlineParamId("f", 8, 6);
     },
      "adding param <f> type=6 while such param with type 5 already exists (max_size=12 need_size=8)!"},
    {[](AnimationGraph &g) {
       g.addParamId("q?+1", 1);
       g.addInlineParamId("q", 28, 5);
     },
      "cannot create sequence for inlineptr: i=1; size_bytes=28, name=q"},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(
      {
        AnimationGraph g;
        c.act(g);
      },
      ExitedWithCode(1), HasSubstr(c.text));
}

TEST(AnimGraphNodes, LaterNameReplacesAndNamesComeFromTheLastEntry)
{
  RefPtr<AnimationGraph> g = new AnimationGraph;
  RefPtr<IAnimBlendNode> a = new AnimBlendNodeNull, b = new AnimBlendNodeNull;
  EXPECT_EQ(g->registerBlendNode("x", a.get()), 0);
  EXPECT_EQ(g->registerBlendNode("y", a.get()), 1);
  // A node registered under two names reports the name of its most recent registration.
  EXPECT_STREQ(g->getBlendNodeName(a.get()), "y");
  g->registerBlendNode("x", b.get());
  EXPECT_EQ(g->getBlendNodePtr("x"), b.get());
  // Replacing "x" with b drops that entry's reference to a, leaving one reference for the test's
  // pointer and one for the "y" entry.
  EXPECT_EQ(a->getRefCount(), 2);
  EXPECT_EQ(g->getBlendNodeName(nullptr), nullptr);
  EXPECT_EQ(g->getBlendNodePtr("none"), nullptr);
}

TEST(AnimGraphNodes, HandlesOfDeadNodesResolveToNothing)
{
  RefPtr<IAnimBlendNode> a = new AnimBlendNodeNull;
  uint32_t h = a->getHandle();
  // A live node's handle is never 0.
  EXPECT_NE(h, 0u);
  EXPECT_EQ(IAnimBlendNode::fromHandle(h), a.get());
  a = nullptr;
  EXPECT_EQ(IAnimBlendNode::fromHandle(h), nullptr);
  RefPtr<IAnimBlendNode> b = new AnimBlendNodeNull;
  EXPECT_NE(b->getHandle(), h);
  // A node created after the first one died gets a different handle, and the dead node's handle
  // still resolves to nothing.
  EXPECT_EQ(IAnimBlendNode::fromHandle(h), nullptr);
  EXPECT_EQ(IAnimBlendNode::fromHandle(0), nullptr);
}

// A level's loading worker makes graph nodes while the main thread animates the menu's characters:
// each thread's handles keep resolving to their nodes while the other grows the table.
TEST(AnimGraphNodes, HandlesResolveWhileAnotherThreadMakesNodes)
{
  // Each thread makes 6000 nodes and, after each one, checks that its first handle still resolves
  // to its first node.
  auto make_and_look = [](std::vector<RefPtr<IAnimBlendNode>> &made, int &wrong) {
    made.push_back(new AnimBlendNodeNull);
    const uint32_t first = made[0]->getHandle();
    for (int i = 1; i < 6000; i++)
    {
      made.push_back(new AnimBlendNodeNull);
      wrong += IAnimBlendNode::fromHandle(first) != made[0].get();
    }
  };
  std::vector<RefPtr<IAnimBlendNode>> mine, theirs;
  int wrongMine = 0, wrongTheirs = 0;
  std::thread worker([&] { make_and_look(theirs, wrongTheirs); });
  make_and_look(mine, wrongMine);
  worker.join();
  EXPECT_EQ(wrongMine, 0);
  EXPECT_EQ(wrongTheirs, 0);
  std::set<uint32_t> seen;
  for (auto *made : {&mine, &theirs})
    for (auto &n : *made)
    {
      EXPECT_EQ(IAnimBlendNode::fromHandle(n->getHandle()), n.get());
      seen.insert(n->getHandle());
    }
  // Every handle made by either thread is distinct from all the others.
  EXPECT_EQ(seen.size(), mine.size() + theirs.size());
}

TEST(AnimBlend, WeightedMixOfPositionScaleAndRotation)
{
  const float HALF_PI = 1.5707964f;
  GraphFixture f(mix_graph(TWO_STILL_LEAVES, "child:t=\"a\"; w:r=0.25; child:t=\"b\"; w:r=0.75"),
    {pose_spec(Point3(1, 0, 0), 0, Point3(1, 1, 1)), pose_spec(Point3(3, 0, 4), HALF_PI, Point3(2, 2, 2))});
  AnimStateHolder st(*f.graph);
  AnimBlender &b = f.graph->blender;
  ASSERT_TRUE(b.blend(f.graph->getRoot(), st, nullptr));
  int hip = b.getNodeId("hip");
  ASSERT_EQ(hip, 0);
  AnimBlendRec3 *pos, *scl;
  AnimBlendRecQuat *rot;
  ASSERT_TRUE(b.getNodeResults(hip, &pos, &rot, &scl));
  EXPECT_EQ(pos->count, 2);
  // The position mixes as 0.25 * 1 + 0.75 * 3 = 2.5 in x and 0.75 * 4 = 3 in z. The scale mixes as
  // 0.25 * 1 + 0.75 * 2 = 1.75.
  EXPECT_FLOAT_EQ(pos->value[0].x, 2.5f);
  EXPECT_FLOAT_EQ(pos->value[0].z, 3.0f);
  EXPECT_FLOAT_EQ(scl->value[0].y, 1.75f);
  TMatrix tm;
  ASSERT_TRUE(b.getNodeTm(hip, tm));
  // about 3/4 of the way to a quarter turn about z: first axis (cos, sin, 0) scaled by 1.75
  float ang = atan2f(tm.m[0][1], tm.m[0][0]);
  EXPECT_NEAR(ang, 0.75f * HALF_PI, 0.02f);
  EXPECT_NEAR(tm.m[0][0] * tm.m[0][0] + tm.m[0][1] * tm.m[0][1], 1.75f * 1.75f, 1e-3f);
  EXPECT_NEAR(tm.m[2][2], 1.75f, 1e-5f);
  EXPECT_FLOAT_EQ(tm.m[3][0], 2.5f);
  // The blender has only the one node, index 0, so index 1 and index -1 give no results.
  EXPECT_FALSE(b.getNodeTm(1, tm));
  EXPECT_FALSE(b.getNodeResults(-1, &pos, &rot, &scl));
}

TEST(AnimBlend, OneContributionKeepsItsValueAndNoWeightKeepsThePose)
{
  // b's factor, 0.0005, is below 0.001, so a is the only contributor.
  GraphFixture f(mix_graph(TWO_STILL_LEAVES, "child:t=\"a\"; w:r=0.3; child:t=\"b\"; w:r=0.0005"),
    {pose_spec(Point3(5, 6, 7), 0), pose_spec(Point3(100, 0, 0), 0)});
  AnimStateHolder st(*f.graph);
  AnimBlender &b = f.graph->blender;
  ASSERT_TRUE(b.blend(f.graph->getRoot(), st, nullptr));
  TMatrix tm;
  ASSERT_TRUE(b.getNodeTm(0, tm));
  EXPECT_FLOAT_EQ(tm.m[3][0], 5.f); // unscaled by 0.3; b is under 0.001
  EXPECT_FLOAT_EQ(tm.m[0][0], 1.f);
  // nothing weighted: false, and the last pose stays
  RefPtr<IAnimBlendNode> none = new AnimBlendNodeNull;
  EXPECT_FALSE(b.blend(none.get(), st, nullptr));
  TMatrix tm2;
  ASSERT_TRUE(b.getNodeTm(0, tm2));
  // A blend that contributes nothing leaves the stored matrix exactly as it was, byte for byte.
  EXPECT_EQ(memcmp(&tm, &tm2, sizeof(tm)), 0);
}

TEST(AnimBlend, EighthContributionStops)
{
  std::string leaves, mix;
  std::vector<AnimSpec> specs;
  for (int i = 0; i < 8; i++)
  {
    leaves += "AnimBlendNodeLeaf{ a2d_id:i=" + std::to_string(i) + "; still{ name:t=\"l" + std::to_string(i) +
              "\"; start:i=0; } }\n";
    mix += "child:t=\"l" + std::to_string(i) + "\"; w:r=0.125\n";
    specs.push_back(pose_spec(Point3(float(i), 0, 0), 0));
  }
  // Eight leaves all contribute to the single "hip" node.
  GraphFixture f(mix_graph(leaves, mix), specs);
  AnimStateHolder st(*f.graph);
  // The blend exits once the eighth contribution to one node arrives.
  EXPECT_EXIT(f.graph->blender.blend(f.graph->getRoot(), st, nullptr), ExitedWithCode(1),
    HasSubstr("pos: Need to increase max anims for node 7 and name=hip, j=0, targetChN=0: 7"));
}

TEST(AnimBlend, ForeignLeavesTouchOnlyTheFilterNode)
{
  AnimSpec s;
  s.point3.push_back({ANIM_WR_POS, {const_track("hip", Point3(1, 2, 3)), const_track("knee", Point3(5, 5, 5))}});
  s.point3.push_back({ANIM_WR_SCALE, {const_track("hip", Point3(1, 1, 1))}});
  GraphFixture f("animGraph{ root:t=\"a\" AnimBlendNodeLeaf{ a2d_id:i=0\n"
                 " continuous{ name:t=\"a\"; start:i=0; end:i=1; foreignAnimation:b=yes; } } }",
    {s});
  AnimStateHolder st(*f.graph);
  AnimBlender &b = f.graph->blender;
  b.build();
  // The filter names "hip" as the node a foreign leaf may affect.
  AnimForeignFilter filter{b.getNodeId("hip"), 3.f, Point3(2, 3, 4), 1.f};
  ASSERT_TRUE(b.blend(f.graph->getRoot(), st, &filter));
  AnimBlendRec3 *pos, *scl;
  AnimBlendRecQuat *rot;
  ASSERT_TRUE(b.getNodeResults(filter.node, &pos, &rot, &scl));
  ASSERT_TRUE(pos && scl);
  EXPECT_FLOAT_EQ(pos->value[0].x, 2.f);
  EXPECT_FLOAT_EQ(pos->value[0].y, 7.f);
  EXPECT_FLOAT_EQ(pos->value[0].z, 12.f);
  EXPECT_FLOAT_EQ(scl->value[0].x, 3.f);
  ASSERT_TRUE(b.getNodeResults(b.getNodeId("knee"), &pos, &rot, &scl));
  // knee's track is ignored under the filter, so knee has no position record.
  EXPECT_EQ(pos, nullptr);
  // without a filter the leaf is an ordinary one
  ASSERT_TRUE(b.blend(f.graph->getRoot(), st, nullptr));
  ASSERT_TRUE(b.getNodeResults(b.getNodeId("knee"), &pos, &rot, &scl));
  ASSERT_TRUE(pos);
  EXPECT_FLOAT_EQ(pos->value[0].x, 5.f);
}

TEST(AnimBlend, NodeIndicesFollowTheBuildOrder)
{
  AnimSpec s1, s2;
  s1.point3.push_back({ANIM_WR_POS, {const_track("a", Point3(0, 0, 0)), const_track("b", Point3(0, 0, 0))}});
  s1.quat.push_back({ANIM_WR_ROT, {const_rot_track("c", 0)}});
  s2.point3.push_back({ANIM_WR_POS, {const_track("d", Point3(0, 0, 0)), const_track("a", Point3(0, 0, 0))}});
  GraphFixture f("animGraph{ root:t=\"x\" AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"x\"; start:i=0; } }\n"
                 "AnimBlendNodeLeaf{ a2d_id:i=1; still{ name:t=\"y\"; start:i=0; } } }",
    {s1, s2});
  AnimBlender &b = f.graph->blender;
  b.build();
  // last leaf first, each channel from its last node
  const char *order[] = {"a", "d", "b", "c"};
  // "a" appears in both leaves but is counted once, giving four nodes.
  ASSERT_EQ(b.getNodeCount(), 4);
  for (int i = 0; i < 4; i++)
    EXPECT_STREQ(b.getNodeName(i), order[i]);
}

TEST(AnimBlend, OriginVelocityFromTracksAndAddMove)
{
  AnimSpec s = simple_spec();
  s.point3.push_back({ANIM_WR_LIN_VEL, {const_track("origin_lin_vel_node_name", Point3(0.1f, 0, 0))}});
  s.point3.push_back({ANIM_WR_ANG_VEL, {const_track("origin_ang_vel_node_name", Point3(0, 0.2f, 0))}});
  GraphFixture f(mix_graph("AnimBlendNodeLeaf{ a2d_id:i=0\n"
                           " continuous{ name:t=\"a\"; start:i=0; end:i=29; time:r=1; addMoveDist:r=2; addMoveDirH:r=90; own_timer:b=yes;"
                           " timeScaleParam:t=\"speed\"; }\n"
                           " continuous{ name:t=\"b\"; start:i=0; end:i=29; time:r=1; disable_origin_vel:b=yes; } }",
                   "child:t=\"a\"; w:r=0.5; child:t=\"b\"; w:r=0.5"),
    {s});
  AnimStateHolder st(*f.graph);
  f.graph->resetNodes(st);
  // After resetNodes the speed parameter starts at 1.
  EXPECT_EQ(st.getParam(f.param("speed")), 1.f);
  auto *a = f.node<AnimBlendNodeLeafContinuous>("a");
  // Leaf a's own timer is linked to the "speed" parameter.
  EXPECT_EQ(st.getParamLink(a->timerParamId), f.param("speed"));
  st.setParam(f.param("speed"), 2.f);
  AnimBlender &b = f.graph->blender;
  b.build();
  b.calcOriginVel(f.graph->getRoot(), st);
  // k 2, rate 30: lin 0.1 * 60 plus addMove (0, 0, 2) * 2; only a counts
  EXPECT_NEAR(b.originLinVel.x, 6.f, 1e-4f);
  EXPECT_NEAR(b.originLinVel.z, 4.f, 1e-4f);
  EXPECT_NEAR(b.originAngVel.y, 12.f, 1e-4f);
  // the linked timer runs at twice the frame time
  float t0 = st.getParam(a->timerParamId);
  st.advance(0.25f);
  // Advancing 0.25 seconds at speed 2 moves the linked timer by 0.5.
  EXPECT_FLOAT_EQ(st.getParam(a->timerParamId), t0 + 0.5f);
}

TEST(AnimGraphLoad, DontUseAnimKeepsNothing)
{
  // With dont_use_anim set, the graph keeps no root, no parameters and no time parameter.
  GraphFixture f("animGraph{ dont_use_anim:b=yes; root:t=\"a\"; }", {});
  EXPECT_EQ(f.graph->getRoot(), nullptr);
  EXPECT_EQ(f.graph->getParamCount(), 0);
  EXPECT_EQ(f.graph->timeParamId, -1);
}

TEST(AnimGraphLoad, GlobalTimeComesFirst)
{
  GraphFixture f("animGraph{ root:t=\"a\" AnimBlendNodeLeaf{ a2d_id:i=0\n"
                 " continuous{ name:t=\"a\"; start:i=0; end:i=29; } continuous{ start:i=0; end:i=29; } } }",
    {simple_spec()});
  // The global time parameter is created first and takes id 0.
  EXPECT_EQ(f.graph->timeParamId, 0);
  EXPECT_EQ(f.graph->getParamType(0), APT_TIMER);
  EXPECT_STREQ(f.graph->getParamName(0), "::GlobalTime");
  EXPECT_EQ(f.graph->blender.getLeafCount(), 2); // the nameless leaf blends too
  EXPECT_EQ(f.graph->getRoot(), f.node("a"));
}

TEST(AnimGraphLoad, SkippedItems)
{
  // a bad a2d_id, an unknown mask, an unknown leaf kind and an unknown controller kind create nothing
  GraphFixture f("animGraph{ root:t=\"a\"\n"
                 " AnimBlendNodeLeaf{ a2d_id:i=5; still{ name:t=\"bad\"; start:i=0; } }\n"
                 " AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"a\"; start:i=0; }\n"
                 "   still{ name:t=\"masked\"; start:i=0; apply_node_mask:t=\"nope\"; } wobble{ name:t=\"w\"; } }\n"
                 " AnimBlendCtrl{ planar{ name:t=\"p\"; } }\n"
                 " AnimBlendCtrl{ use:b=no; null{ name:t=\"off\"; } } }",
    {simple_spec()});
  EXPECT_EQ(f.graph->blender.getLeafCount(), 1);
  // None of the skipped items is registered under its name.
  for (const char *n : {"bad", "masked", "w", "p", "off"})
    EXPECT_EQ(f.node(n), nullptr) << n;
}

TEST(AnimGraphLoad, MasksRestrictTheAnimation)
{
  AnimSpec s = simple_spec();
  s.point3[0].tracks.push_back(const_track("knee", Point3(1, 1, 1)));
  GraphFixture f("animGraph{ root:t=\"a\"\n"
                 " nodeMask{ name:t=\"legs\"; node:t=\"knee\"; node:t=\"foot\"; }\n"
                 " AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"a\"; start:i=0; }\n"
                 "   still{ name:t=\"b\"; start:i=0; apply_node_mask:t=\"legs\"; }\n"
                 "   still{ name:t=\"c\"; start:i=0; apply_node_mask:t=\"legs\"; } } }",
    {s});
  AnimData *whole = f.node<AnimBlendNodeLeaf>("a")->anim;
  AnimData *b = f.node<AnimBlendNodeLeaf>("b")->anim;
  // The unmasked leaf has both hip and knee positions.
  EXPECT_EQ(whole->pos.nodeNum, 2);
  ASSERT_EQ(b->pos.nodeNum, 1);
  // The "legs" mask also names "foot", which has no track here, so only knee is kept.
  EXPECT_STREQ(b->pos.nodeName[0], "knee");
  // Rotation exists only on hip, which is outside the mask, so no rotation tracks are left.
  EXPECT_EQ(b->rot.nodeNum, 0);
  EXPECT_EQ(f.node<AnimBlendNodeLeaf>("c")->anim, b); // made once per leaf block
  // Two references to the shared masked data, one from b and one from c.
  EXPECT_EQ(b->getRefCount(), 2);
}

TEST(AnimGraphLoad, ControllersByKindIgnoringCase)
{
  register_test_mix();
  // The kind is matched regardless of case: "TESTMIX" and "testmix" both build test mixes.
  GraphFixture f("animGraph{ root:t=\"m\"\n" + std::string(TWO_STILL_LEAVES) +
                   "\nAnimBlendCtrl{ TESTMIX{ name:t=\"m\"; child:t=\"a\"; w:r=1; } testmix{ child:t=\"b\"; w:r=1; } } }",
    {simple_spec(), simple_spec()});
  ASSERT_TRUE(f.node("m"));
  EXPECT_EQ(f.graph->getRoot(), f.node("m"));
  // Three nodes are registered: a, b and m. The second mix has no name and is not registered.
  EXPECT_EQ(f.graph->getBlendNodeCount(), 3);
}

TEST(AnimGraphLoad, FatalTextsWithTheirContexts)
{
  register_test_mix();
  struct Case
  {
    std::string text;
    std::vector<const char *> report;
  } cases[] = {
    {"animGraph{ AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"a\"; start:i=0; } } }", {"'root' not defined!"}},
    {"animGraph{ root:i=1; AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"a\"; start:i=0; } } }", {"'root' not defined!"}},
    {"animGraph{ root:t=\"zz\"; }", {"root node 'zz' not found!"}},
    {"animGraph{ root:t=\"a\"; AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"a\"; key:t=\"nolabel\"; } } }",
      {"label <nolabel> not found", "a2d id: 0", "bnl: a"}},
    {"animGraph{ root:t=\"a\"; AnimBlendNodeLeaf{ a2d_id:i=0; still{ key:t=\"nolabel\"; } } }", {"bnl: n/a"}},
    {"animGraph{ root:t=\"m\"; AnimBlendCtrl{ testMix{ name:t=\"m\"; child:t=\"later\"; w:r=1; } } }",
      {"blend node <later> not found!", "ctrl: m"}},
  };
  for (const Case &c : cases)
  {
    // Unused slots are filled with "", which matches any text, so each case can list one to three
    // pieces of the report.
    auto matcher = AllOf(HasSubstr(c.report[0]), HasSubstr(c.report.size() > 1 ? c.report[1] : ""),
      HasSubstr(c.report.size() > 2 ? c.report[2] : ""));
    EXPECT_EXIT(GraphFixture f(c.text, {simple_spec()}), ExitedWithCode(1), matcher) << c.text;
  }
}

struct GraphFiles : ::testing::Test
{
  iotest::TempDir dir;
  void TearDown() override
  {
    clear_anim_graph_cache();
    clear_anim_data_cache();
  }
  // Joins a file name onto the temporary folder.
  std::string path(const char *name) { return (dir.path / name).string(); }
};

TEST_F(GraphFiles, LoadsByFileNameWithFolderAndCache)
{
  iotest::write_file(path("walk.a2d"), write_anim_v200(simple_spec()));
  iotest::write_file(path("char.blk"),
    "animGraph{ root:t=\"walk\"\n"
    " AnimBlendNodeLeaf{ a2d:t=\"./walk.a2d\"; continuous{ name:t=\"walk\"; key:t=\"walk\"; time:r=1; } }\n"
    " AnimBlendNodeLeaf{ a2d:t=\"./missing.a2d\"; continuous{ name:t=\"gone\"; key:t=\"walk\"; } } }\n");
  iotest::write_file(path("nograph.blk"), "other{ }\n");
  AnimationGraph *g = load_anim_graph(path("char.blk").c_str());
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->getBlendNodePtr("walk"));
  // "gone" points at a missing a2d file, so its leaf is skipped without stopping the load.
  EXPECT_FALSE(g->getBlendNodePtr("gone"));
  EXPECT_EQ(static_cast<AnimBlendNodeLeafContinuous *>(g->getRoot())->durKeys, 30);
  std::string upper = path("CHAR.BLK");
  // The upper-case path returns the cached graph, so the cache ignores case.
  EXPECT_EQ(load_anim_graph(upper.c_str()), g);
  // A file without an animGraph block gives null.
  EXPECT_EQ(load_anim_graph(path("nograph.blk").c_str()), nullptr);
  // a missing file is the settings loader's to report; when that is not fatal the answer is null
  bool was = blk_missing_file_is_fatal;
  blk_missing_file_is_fatal = false;
  EXPECT_EQ(load_anim_graph(path("none.blk").c_str()), nullptr);
  blk_missing_file_is_fatal = was;
}

TEST_F(GraphFiles, LeafBlockWithoutA2dStops)
{
  iotest::write_file(path("bad.blk"), "animGraph{ root:t=\"a\"\n nodeMask{ name:t=\"m\"; }\n"
                                      " AnimBlendNodeLeaf{ still{ name:t=\"a\"; } } }\n");
  // Blocks are counted from 0, so the leaf block after the node mask is #1.
  EXPECT_EXIT(load_anim_graph(path("bad.blk").c_str()), ExitedWithCode(1), HasSubstr("a2d not defined for block #1"));
}

TEST_F(GraphFiles, MaskedLeavesOfAFile)
{
  AnimSpec s = simple_spec();
  s.point3[0].tracks.push_back(const_track("knee", Point3(1, 1, 1)));
  iotest::write_file(path("walk.a2d"), write_anim_v200(s));
  iotest::write_file(path("m.blk"),
    "animGraph{ root:t=\"b\"\n nodeMask{ name:t=\"legs\"; node:t=\"knee\"; }\n"
    " AnimBlendNodeLeaf{ a2d:t=\"./walk.a2d\"; still{ name:t=\"b\"; start:i=0; apply_node_mask:t=\"legs\"; } } }\n");
  AnimationGraph *g = load_anim_graph(path("m.blk").c_str());
  ASSERT_TRUE(g);
  AnimData *b = static_cast<AnimBlendNodeLeaf *>(g->getBlendNodePtr("b"))->anim;
  ASSERT_EQ(b->pos.nodeNum, 1);
  // Masks applied to leaves loaded from a file keep only the masked nodes, as they do for text.
  EXPECT_STREQ(b->pos.nodeName[0], "knee");
}
} // namespace

namespace
{
TEST_F(GraphFiles, EngineControllerKindsNeedNoRegistration)
{
  iotest::write_file(path("walk.a2d"), write_anim_v200(simple_spec()));
  iotest::write_file(path("hub.blk"),
    "animGraph{ root:t=\"top\"\n"
    " AnimBlendNodeLeaf{ a2d:t=\"./walk.a2d\"; still{ name:t=\"a\"; start:i=0; } }\n"
    " AnimBlendCtrl{ HUB{ name:t=\"top\"; child{ name:t=\"a\"; weight:r=0.5; } } } }\n");
  AnimationGraph *g = load_anim_graph(path("hub.blk").c_str());
  ASSERT_TRUE(g);
  // Engine controller kinds such as hub are known without registration, in any case.
  EXPECT_TRUE(g->getRoot()->isSubOf(ANIM_HUB_CTRL_CID));
}
} // namespace

namespace
{
// A post-blend controller that does nothing, to register by hand.
class IdlePostBlend : public AnimPostBlendCtrl
{
public:
  using AnimPostBlendCtrl::AnimPostBlendCtrl;
  void destroy() override {}
  // Reports its whole weight to the blender under its own post-blend id.
  void collectWeights(AnimStateHolder &, float w, float *) override { graph->blender.addPostBlendWeight(pbId, w); }
  void resetState(AnimStateHolder &) override {}
  void init(AnimStateHolder &, GeomNodeTree &) override {}
  void process(AnimStateHolder &, float, GeomNodeTree &) override {}
};

TEST(AnimBlenderRegistry, FreedIdsAreReusedAndWrongOnesStop)
{
  GraphFixture f("animGraph{ root:t=\"a\"; AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"a\"; start:i=0; } } }",
    {simple_spec()});
  AnimBlender &b = f.graph->blender;
  RefPtr<IdlePostBlend> p1 = new IdlePostBlend(*f.graph), p2 = new IdlePostBlend(*f.graph);
  p1->pbId = b.registerPostBlendCtrl(p1.get());
  p2->pbId = b.registerPostBlendCtrl(p2.get());
  // The first two registrations get ids 0 and 1.
  EXPECT_EQ(p2->pbId, 1);
  b.unregisterPostBlendCtrl(p1->pbId, p1.get());
  // Freeing id 0 lets the next registration reuse it.
  EXPECT_EQ(b.registerPostBlendCtrl(p1.get()), 0);
  // Two references: the test's pointer and the registry's entry.
  EXPECT_EQ(p1->getRefCount(), 2);
  AnimStateHolder st(*f.graph);
  p2->collectWeights(st, 0.4f, nullptr);
  // The weight reported by p2 is stored under p2's id, 1.
  EXPECT_FLOAT_EQ(b.getPostBlendWeight(1), 0.4f);

  auto *leaf = f.node<AnimBlendNodeLeaf>("a");
  struct Case
  {
    std::function<void()> act;
    const char *text;
  } cases[] = {
    {[&] { b.unregisterLeaf(5, leaf); }, "invalid id=5, n=0x"},
    {[&] { b.unregisterLeaf(5, leaf); }, "(bnl.count=1)"},
    {[&] { b.unregisterLeaf(0, nullptr); }, "(bnl[0]=0x"},
    {[&] { b.unregisterPostBlendCtrl(-1, p1.get()); }, "(pbCtrl.count=2)"},
    {[&] { b.unregisterPostBlendCtrl(1, p1.get()); }, "(pbCtrl[1]=0x"},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(c.act(), ExitedWithCode(1), HasSubstr(c.text)) << c.text;
}
// Counts the blender's init calls in a counter that outlives it.
class CountingPostBlend : public IdlePostBlend
{
public:
  CountingPostBlend(AnimationGraph &g, int &calls) : IdlePostBlend(g), calls(calls) {}
  void init(AnimStateHolder &, GeomNodeTree &) override { calls++; }
  // Points at a counter owned by the test, so the count can still be read after the controller is
  // deleted.
  int &calls;
};

TEST(AnimBlenderRegistry, ADestroyedControllerLeavesTheBlender)
{
  GraphFixture f("animGraph{ root:t=\"a\"; AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"a\"; start:i=0; } } }",
    {simple_spec()});
  AnimBlender &b = f.graph->blender;
  int gone_calls = 0, kept_calls = 0;
  CountingPostBlend *gone = new CountingPostBlend(*f.graph, gone_calls);
  gone->pbId = b.registerPostBlendCtrl(gone);
  RefPtr<CountingPostBlend> kept = new CountingPostBlend(*f.graph, kept_calls);
  kept->pbId = b.registerPostBlendCtrl(kept.get());
  AnimStateHolder st(*f.graph);
  GeomNodeTree tree;
  b.initPostBlendCtrls(st, tree);
  EXPECT_EQ(gone_calls, 1);

  int id = gone->pbId;
  // Deleting a registered controller directly removes it from the blender.
  delete gone;
  EXPECT_EQ(b.getPostBlendCtrl(id), nullptr);
  b.initPostBlendCtrls(st, tree);
  // The next init skips the deleted controller and still calls the kept one.
  EXPECT_EQ(gone_calls, 1);
  EXPECT_EQ(kept_calls, 2);
  EXPECT_EQ(kept->getRefCount(), 2);
  // its id is free again
  EXPECT_EQ(b.registerPostBlendCtrl(kept.get()), id);
  b.unregisterPostBlendCtrl(id, kept.get());
}
} // namespace
