/*
 * Tests animation graph leaf nodes by building each graph from text with GraphFixture over
 * simple_spec, a 30-key animation labelled walk_start 0 and walk_end 29. Each test sets a leaf's
 * timer parameter or calls AnimStateHolder::advance, then reads the resulting key and weights
 * through key_at. The tests cover timing of continuous, single, parametric and still leaves,
 * end-of-play event answers, sync points, cycle position, named ranges, stub and null nodes, class
 * ids, and config errors that exit the process.
 */
#include "animGraphTestUtil.h"

using namespace animtest;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// The root is "a" and the leaf group uses animation 0, so every graph built here must declare a
// node named a.
std::string leaf_graph(const std::string &leaves)
{
  return "animGraph{ root:t=\"a\"\n AnimBlendNodeLeaf{ a2d_id:i=0\n" + leaves + "}}\n";
}

TEST(AnimLeafTiming, ContinuousKeyTimeFollowsTheTimer)
{
  struct Case
  {
    const char *leaf;
    int durKeys;
    float rate;
    // The expected keys fit start + int(rate * timer) mod durKeys. For example, case 3 gives 10 +
    // int(5 * 0.5) = 12, and a timer of 2.2 gives 10 + (11 mod 10) = 11. A one-key range (start
    // equals end) reports durKeys and rate as -1 and always stays on its start key.
    std::vector<std::pair<float, int>> timerToKey;
  } cases[] = {
    {"continuous{ name:t=\"a\"; start:i=0; end:i=29; time:r=1; }", 30, 30, {{0.f, 0}, {0.5f, 15}, {1.2f, 6}, {2.0f, 0}}},
    {"continuous{ name:t=\"a\"; start:i=5; end:i=5; time:r=1; }", -1, -1, {{0.f, 5}, {0.7f, 5}, {3.3f, 5}}},
    {"continuous{ name:t=\"a\"; start:i=10; end:i=19; time:r=2; }", 10, 5, {{0.5f, 12}, {2.2f, 11}}},
    // the range from labels
    {"continuous{ name:t=\"a\"; key:t=\"walk\"; time:r=1; }", 30, 30, {{0.5f, 15}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.leaf);
    GraphFixture f(leaf_graph(c.leaf), {simple_spec()});
    auto *leaf = f.node<AnimBlendNodeLeafContinuous>("a");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->durKeys, c.durKeys);
    EXPECT_FLOAT_EQ(leaf->rate, c.rate);
    AnimStateHolder st(*f.graph);
    std::vector<float> w;
    for (auto [t, key] : c.timerToKey)
    {
      st.setParam(leaf->timerParamId, t);
      EXPECT_EQ(key_at(st, leaf, w), key) << "timer " << t;
      // The lone leaf always takes the full weight 1 in its own slot.
      EXPECT_EQ(w[leaf->leafId], 1.f);
    }
  }
}

TEST(AnimLeafTiming, SingleLeafLoopsOrHoldsByTheHandlersAnswer)
{
  // end of play: duration - 1.5 / rate = 0.95, key 28
  struct Case
  {
    int answer;
    bool pausedAfter;
    float timerAfter;
    int keyAfter;
  } cases[] = {
    {0, true, 0.95f, 28},
    {1, false, 0.0f, 0}, // 1.0 - duration
    {2, true, 0.95f, 28},
    {3, false, 0.95f, 28},
    {7, true, 0.95f, 28},
  };
  // Only answer 1 wraps the timer and keeps playing. Answer 3 holds the end position without
  // pausing, and the other answers listed pause the timer there.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.answer);
    GraphFixture f(leaf_graph("single{ name:t=\"a\"; start:i=0; end:i=29; time:r=1; }"), {simple_spec()});
    auto *leaf = f.node<AnimBlendNodeLeafSingle>("a");
    EXPECT_EQ(leaf->timerParamId, f.param("a::timer")); // own timer by default
    AnimStateHolder st(*f.graph);
    RecordingIrq irq;
    irq.answer = c.answer;
    st.setIrqHandler(&irq);
    std::vector<float> w;
    // Half a second at 30 keys per second reaches key 15, which is short of the 0.95 end point, so
    // no event is posted yet.
    st.advance(0.5f);
    EXPECT_EQ(key_at(st, leaf, w), 15);
    EXPECT_TRUE(irq.irqs.empty());
    st.advance(0.5f);
    EXPECT_EQ(key_at(st, leaf, w), c.keyAfter);
    ASSERT_EQ(irq.irqs.size(), 1u);
    EXPECT_EQ(irq.irqs[0], 0x100000);
    EXPECT_EQ(irq.sources[0], leaf);
    // Pausing is kept as a flag on the timer parameter, not on the leaf.
    EXPECT_EQ(st.getParamFlags(leaf->timerParamId, ANIM_PARAM_PAUSED) != 0, c.pausedAfter);
    EXPECT_NEAR(st.getParam(leaf->timerParamId), c.timerAfter, 1e-5f);
    if (c.pausedAfter)
    {
      // held: the timer stands and the event is not posted again
      st.advance(0.5f);
      EXPECT_EQ(key_at(st, leaf, w), 28);
      EXPECT_EQ(irq.irqs.size(), 1u);
    }
  }
}

TEST(AnimLeafTiming, LoopEventWrapsTheTimer)
{
  GraphFixture f(leaf_graph("continuous{ name:t=\"a\"; start:i=0; end:i=29; time:r=1; eoa_irq:b=yes; own_timer:b=yes; }"),
    {simple_spec()});
  auto *leaf = f.node<AnimBlendNodeLeafContinuous>("a");
  AnimStateHolder st(*f.graph);
  RecordingIrq irq;
  st.setIrqHandler(&irq);
  std::vector<float> w;
  // 0.96 is past the 0.95 end point (1 - 1.5 / 30). Collecting weights, without any advance, posts
  // the loop event and takes the 1 s duration off the timer.
  st.setParam(leaf->timerParamId, 0.96f);
  EXPECT_EQ(key_at(st, leaf, w), -1); // int(30 * -0.04) mod 30: the remainder keeps the dividend's sign
  ASSERT_EQ(irq.irqs.size(), 1u);
  EXPECT_EQ(irq.irqs[0], 0x100001);
  EXPECT_NEAR(st.getParam(leaf->timerParamId), -0.04f, 1e-5f);
}

// No time is given, yet a timer of 0.5 still lands on key 15, so the default rate here is 30 keys
// per second.
TEST(AnimLeafTiming, AdditiveLeafNeverGetsWeight)
{
  GraphFixture f(leaf_graph("continuous{ name:t=\"a\"; start:i=0; end:i=29; additive:b=yes; }"), {simple_spec()});
  auto *leaf = f.node<AnimBlendNodeLeafContinuous>("a");
  AnimStateHolder st(*f.graph);
  std::vector<float> w;
  st.setParam(leaf->timerParamId, 0.5f);
  EXPECT_EQ(key_at(st, leaf, w), 15);
  // The additive leaf still computes its key but leaves its weight slot at 0, and the blender
  // reports nothing blended.
  EXPECT_EQ(w[leaf->leafId], 0.f);
  EXPECT_FALSE(f.graph->blender.blend(leaf, st, nullptr));
}

TEST(AnimLeafTiming, ParametricMapsTheVariable)
{
  GraphFixture f(leaf_graph("parametric{ name:t=\"a\"; key:t=\"walk\"; varname:t=\"aim\"; p_start:r=-1; p_end:r=1; }\n"
                            "parametric{ name:t=\"b\"; key:t=\"walk\"; varname:t=\"aim\"; looping:b=yes; mulk:r=2; }"),
    {simple_spec()});
  auto *a = f.node<AnimBlendNodeLeafParametric>("a");
  auto *b = f.node<AnimBlendNodeLeafParametric>("b");
  AnimStateHolder st(*f.graph);
  std::vector<float> w;
  // For a, the key is 30 * (v - p_start) / (p_end - p_start), clamped to the range: 0.25 gives
  // 0.625 * 30 = 18.75, so key 18. For b, looping with mulk 2 keeps only the fraction of 2v over
  // the default 0..1 range: 0.8 gives 1.6, so 0.6 * 30 = 18, and ±5 gives ±10, so key 0.
  struct Case
  {
    float v;
    int keyA, keyB;
  } cases[] = {{0.f, 15, 0}, {-5.f, 0, 0}, {5.f, 30, 0}, {0.25f, 18, 15}, {0.8f, 27, 18}};
  for (const Case &c : cases)
  {
    st.setParam(f.param("aim"), c.v);
    EXPECT_EQ(key_at(st, a, w), c.keyA) << c.v;
    EXPECT_EQ(key_at(st, b, w), c.keyB) << c.v;
  }
}

TEST(AnimLeafTiming, StillLeafTakesItsLabel)
{
  GraphFixture f(leaf_graph("still{ name:t=\"a\"; key:t=\"pose\"; }\nstill{ name:t=\"b\"; start:i=7; }"),
    {simple_spec({{"pose", 12}})});
  AnimStateHolder st(*f.graph);
  std::vector<float> w;
  // A key label on a still leaf picks the single label "pose" at 12, while a start value is used
  // as given.
  EXPECT_EQ(key_at(st, f.node<AnimBlendNodeLeaf>("a"), w), 12);
  EXPECT_EQ(key_at(st, f.node<AnimBlendNodeLeaf>("b"), w), 7);
}

TEST(AnimLeafTiming, SyncAndRelativePositions)
{
  GraphFixture f(leaf_graph("continuous{ name:t=\"a\"; key:t=\"walk\"; sync_time:t=\"step\"; time:r=1; }"),
    {simple_spec({{"step", 6}})});
  auto *leaf = f.node<AnimBlendNodeLeafContinuous>("a");
  AnimStateHolder st(*f.graph);
  // The sync time is the step label's place in the walk range: key 6 of 30 keys gives 0.2.
  EXPECT_FLOAT_EQ(leaf->syncTime, 0.2f);
  leaf->setTimeFromSync(st, 0);
  EXPECT_FLOAT_EQ(leaf->getTimeToSync(st, 0.01f), 0.01f); // at the sync point
  st.setParam(leaf->timerParamId, 0.1f);
  // From a timer of 0.1, the sync point at 0.2 is 0.1 s away.
  EXPECT_NEAR(leaf->getTimeToSync(st, 0.f), 0.1f, 1e-5f);
  leaf->setRelPos(st, 0.5f);
  EXPECT_FLOAT_EQ(st.getParam(leaf->timerParamId), 0.5f);
  EXPECT_FLOAT_EQ(leaf->getRelPos(st), 0.5f);
  leaf->pause(st);
  // While the leaf is paused, advancing the state leaves its timer at 0.5.
  st.advance(1.f);
  EXPECT_FLOAT_EQ(st.getParam(leaf->timerParamId), 0.5f);
  leaf->resume(st, true);
  // Resuming with true puts the timer on the sync time 0.2 instead of the paused 0.5.
  EXPECT_FLOAT_EQ(st.getParam(leaf->timerParamId), 0.2f);
}

TEST(AnimLeafTiming, CyclePosIsTheWholeTicksFractionOfTheCycle)
{
  GraphFixture f(leaf_graph("continuous{ name:t=\"a\"; start:i=0; end:i=29; time:r=1; }\n"
                            "continuous{ name:t=\"b\"; start:i=10; end:i=19; time:r=2; }\n"
                            "still{ name:t=\"s\"; start:i=3; }\n"
                            "parametric{ name:t=\"p\"; key:t=\"walk\"; varname:t=\"pv\"; }"),
    {simple_spec()});
  AnimStateHolder st(*f.graph);
  auto *a = f.node<AnimBlendNodeLeafContinuous>("a");
  auto *b = f.node<AnimBlendNodeLeafContinuous>("b");
  ASSERT_TRUE(a && b);
  struct Case
  {
    AnimBlendNodeLeafContinuous *leaf;
    float timer, pos;
  } cases[] = {
    {a, 0.f, 0.f},
    {a, 0.5f, 0.5f},
    {a, 0.51f, 0.5f},            // 15.3 ticks: whole ticks only
    {a, 1.25f, 7.f / 30.f},      // the second cycle
    {a, 0.999f, 29.f / 30.f},    // below 1
    {a, -0.1f, 27.f / 30.f},     // before the start: still inside [0, 1)
    {b, 0.5f, 0.2f},             // 10 ticks in 2 s
    {b, 2.1f, 0.f},
  };
  // The position is int(timer * rate) wrapped into [0, durKeys) and divided by durKeys. For
  // example, b at 2.1 s gives int(10.5) = 10, which wraps to 0.
  for (const Case &c : cases)
  {
    st.setParam(c.leaf->timerParamId, c.timer);
    EXPECT_FLOAT_EQ(c.leaf->getCyclePos(st), c.pos) << "timer " << c.timer;
  }
  // Still and parametric leaves have no cycle and report 0.
  EXPECT_EQ(f.graph->getBlendNodePtr("s")->getCyclePos(st), 0.f);
  EXPECT_EQ(f.graph->getBlendNodePtr("p")->getCyclePos(st), 0.f);
}

TEST(AnimLeafRanges, NamedRangesBetweenLabels)
{
  GraphFixture f(leaf_graph("continuous{ name:t=\"a\"; key:t=\"walk\"; time:r=1\n"
                            "  labels{ stepL{ start:t=\"l0\"; end:t=\"l1\"; relative_start:r=0.5; }\n"
                            "          stepR{ start:t=\"l1\"; end:t=\"l2\"; }\n"
                            "          stepL{ start:t=\"l2\"; end:t=\"walk_end\"; }\n"
                            "          nothing{ start:t=\"l0\"; } } }"),
    {simple_spec({{"l0", 10}, {"l1", 20}, {"l2", 25}})});
  auto *leaf = f.node<AnimBlendNodeLeafContinuous>("a");
  int l = f.graph->getNamedRangeId("stepL"), r = f.graph->getNamedRangeId("stepR");
  ASSERT_GE(l, 0);
  // "nothing" has no end label, so it gets a range id but no entry on the leaf. That is why the
  // leaf holds three entries and not four.
  EXPECT_GE(f.graph->getNamedRangeId("nothing"), 0); // named, but no entry
  ASSERT_EQ(leaf->ranges.num, 3);
  EXPECT_EQ(leaf->ranges[0].rangeId, l);
  // stepR is declared second, yet its entry is the third one.
  EXPECT_EQ(leaf->ranges[2].rangeId, r);
  AnimStateHolder st(*f.graph);
  struct Case
  {
    int key;
    bool inL, inR;
  } cases[] = {{14, false, false}, {15, true, false}, {20, true, true}, {22, false, true}, {27, true, false}};
  for (const Case &c : cases)
  {
    // The extra 0.001 keeps int(30 * timer) from rounding down to the key below, for example for
    // 14 / 30.
    st.setParam(leaf->timerParamId, c.key / 30.f + 0.001f);
    EXPECT_EQ(leaf->isInNamedRange(st, l), c.inL) << c.key;
    EXPECT_EQ(leaf->isInNamedRange(st, r), c.inR) << c.key;
  }
  // An id of -1 and a range with no entry on the leaf are never matched.
  EXPECT_FALSE(leaf->isInNamedRange(st, -1));
  EXPECT_FALSE(leaf->isInNamedRange(st, f.graph->getNamedRangeId("nothing")));
}

TEST(AnimLeafNodes, StubKeepsAnExistingNodeNullReplacesIt)
{
  GraphFixture f("animGraph{ root:t=\"a\"\n AnimBlendNodeLeaf{ a2d_id:i=0\n"
                 " continuous{ name:t=\"a\"; start:i=0; end:i=29; } continuous{ name:t=\"b\"; start:i=0; end:i=29; } }\n"
                 " AnimBlendCtrl{ stub{ name:t=\"a\"; } NULL{ name:t=\"b\"; } stub{ name:t=\"c\"; } } }",
    {simple_spec()});
  // A stub keeps the leaf already named a. NULL replaces b, and a stub with no existing node
  // creates a null node.
  EXPECT_TRUE(f.node("a")->isSubOf(ANIMBLEND_LEAF_CONTINUOUS_CID));
  EXPECT_TRUE(f.node("b")->isSubOf(ANIMBLEND_NULL_CID));
  EXPECT_TRUE(f.node("c")->isSubOf(ANIMBLEND_NULL_CID));
  // the replaced leaf still blends through the blender
  EXPECT_EQ(f.graph->blender.getLeafCount(), 2);
}

TEST(AnimLeafNodes, ClassIdsAndNames)
{
  GraphFixture f(leaf_graph("continuous{ name:t=\"a\"; start:i=0; end:i=29; } single{ name:t=\"s\"; start:i=0; end:i=29; }\n"
                            "still{ name:t=\"t\"; start:i=0; } parametric{ name:t=\"p\"; key:t=\"walk\"; varname:t=\"v\"; }"),
    {simple_spec()});
  struct Case
  {
    const char *name;
    uint32_t own;
    bool continuousToo;
  } cases[] = {{"a", 0x20000102, true}, {"s", 0x20000105, false}, {"t", 0x20000103, false}, {"p", 0x20000104, false}};
  for (const Case &c : cases)
  {
    IAnimBlendNode *n = f.node(c.name);
    EXPECT_TRUE(n->isSubOf(c.own)) << c.name;
    // Every leaf kind, whatever its own id, also matches these two shared ids but not the graph's
    // id 0x20000004.
    EXPECT_TRUE(n->isSubOf(0x20000002));
    EXPECT_TRUE(n->isSubOf(0x20000001));
    EXPECT_EQ(n->isSubOf(0x20000102), c.continuousToo) << c.name;
    EXPECT_FALSE(n->isSubOf(0x20000004));
    EXPECT_STREQ(n->getClassName(), "AnimBlendNodeLeaf");
  }
  EXPECT_STREQ(f.graph->getClassName(), "AnimationGraph");
  EXPECT_TRUE(f.graph->isSubOf(0x20000004));
}

TEST(AnimLeafFatal, BadLeafKeysStop)
{
  struct Case
  {
    const char *leaf;
    const char *text;
  } cases[] = {
    {"continuous{ name:t=\"a\"; start:i=0; end:i=29; time:r=0; }", "incorrect anim time=0.00000"},
    {"parametric{ name:t=\"a\"; key:t=\"walk\"; }", "not found 'varname' param"},
    {"continuous{ name:t=\"a\"; key:t=\"run\"; }", "label <run_start> not found"},
  };
  // Each bad leaf block stops graph creation with exit code 1 and a message naming the fault: zero
  // time, missing varname, or missing start label.
  for (const Case &c : cases)
    EXPECT_EXIT(GraphFixture f(leaf_graph(c.leaf), {simple_spec()}), ExitedWithCode(1), HasSubstr(c.text)) << c.leaf;
}

TEST(AnimLeafFatal, NullNodeWithoutName)
{
  // A null node in a control block must have a name, or creating the graph exits with code 1.
  EXPECT_EXIT(GraphFixture f("animGraph{ root:t=\"a\" AnimBlendCtrl{ null{ } } }", {}), ExitedWithCode(1),
    HasSubstr("not found 'name' param"));
}
} // namespace
