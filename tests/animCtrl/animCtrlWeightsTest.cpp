/*
 * Checks how the weight-splitting controllers (linear, linearPoly, hub, blender, BIS, paramSwitch
 * and randomSwitch) share a parent weight among their children. Each test adds one controller from
 * settings text to a TestGraph, sets that controller's parameters in the graph's state, and then
 * reads back the weights the children received through g.collect. The per-character data these
 * controllers keep in the state is also checked: hub weight blocks, fifo3 slots and randomSwitch
 * choices. Loader faults are checked with death tests that expect exit code 1 and a message.
 */
#include "animCtrlTestUtil.h"
#include <gmock/gmock.h>
#include <math/ost_mathBase.h>

using namespace animtest;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// Compares the collected weights with the expected ones within 1e-5. The size check is an ASSERT,
// so a length mismatch leaves this helper before any indexing. Each failure names the child by its
// position: A, B, C and so on.
void expect_weights(const std::vector<float> &got, const std::vector<float> &want, const char *what)
{
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_NEAR(got[i], want[i], 1e-5f) << what << ", child " << char('A' + i);
}

TEST(AnimCtrlWeights, LinearCrossFadesOverlappingRanges)
{
  TestGraph g;
  g.add("linear{ name:t=\"lin\"; child{ name:t=\"A\"; start:r=0; end:r=1 } child{ name:t=\"B\"; start:r=0.5; end:r=2 } }");
  // No varname is given, so the controller's parameter is looked up as "var" followed by the node
  // name.
  int var = g.param("varlin");
  ASSERT_GE(var, 0);
  // Inside the overlap 0.5..1 the share moves linearly from A to B. At 0.6, B gets (0.6 - 0.5) /
  // 0.5 = 0.2 and A gets 0.8. Outside the overlap a single child takes everything, and at 3, past
  // both ranges, nobody gets any weight.
  struct
  {
    float v, a, b;
  } cases[] = {{0.75f, 0.5f, 0.5f}, {0.6f, 0.8f, 0.2f}, {0.25f, 1.f, 0.f}, {1.5f, 0.f, 1.f}, {3.f, 0.f, 0.f}};
  for (auto &c : cases)
  {
    g.state().setParam(var, c.v);
    expect_weights(g.collect("lin", "AB"), {c.a, c.b}, ("v = " + std::to_string(c.v)).c_str());
  }
}

TEST(AnimCtrlWeights, LinearPolySharesBetweenNeighbouringPoints)
{
  TestGraph g;
  // listed out of order: resetState sorts them by point
  g.add("linearPoly{ name:t=\"lp\"; varname:t=\"speed\"; child{ name:t=\"C\"; val:r=2 } child{ name:t=\"A\"; val:r=0 }"
        " child{ name:t=\"B\"; val:r=1 } }");
  int var = g.param("speed");
  // With points A=0, B=1 and C=2, a value between two points splits the weight between those two
  // neighbours. At 0.25, A gets 0.75 and B gets 0.25. Values below the first point or above the
  // last one are clamped, so -1 goes fully to A and 5 fully to C.
  struct
  {
    float v, a, b, c;
  } cases[] = {{0.25f, 0.75f, 0.25f, 0.f}, {-1.f, 1.f, 0.f, 0.f}, {1.f, 0.f, 1.f, 0.f}, {1.5f, 0.f, 0.5f, 0.5f},
    {5.f, 0.f, 0.f, 1.f}};
  for (auto &c : cases)
  {
    g.state().setParam(var, c.v);
    expect_weights(g.collect("lp"), {c.a, c.b, c.c}, ("v = " + std::to_string(c.v)).c_str());
  }
  IAnimBlendNode *lp = g.node("lp");
  // matchesNode is true for one of its own children and false for null.
  EXPECT_TRUE(lp->matchesNode(g.state(), g.node("B")));
  EXPECT_FALSE(lp->matchesNode(g.state(), nullptr));
}

TEST(AnimCtrlWeights, HubHandsEnabledChildrenTheirWeightAndKeepsTheFirstOfATwiceListedChild)
{
  TestGraph g;
  g.add("hub{ name:t=\"h\"; child{ name:t=\"A\"; weight:r=0.25 } child{ name:t=\"B\"; enabled:b=no }"
        " child{ name:t=\"A\"; weight:r=0.9 } child{ name:t=\"C\" } }");
  AnimHubCtrl *hub = static_cast<AnimHubCtrl *>(g.node("h"));
  // The second A entry is dropped, so three children remain and A keeps the first weight, 0.25. B
  // is disabled and gets 0, and C has no weight key and gets 1.
  EXPECT_EQ(hub->children.num, 3);
  EXPECT_STREQ(hub->getClassName(), "AnimHubCtrl");
  expect_weights(g.collect("h"), {0.25f, 0.f, 1.f}, "defaults");

  // the per-character block holds the weights
  char *block = (char *)g.state().getParamPtrValue(g.param("varh"));
  ASSERT_NE(block, nullptr);
  // The block starts with its own size: a 4-byte header plus one 8-byte record for each of the
  // three children, 4 + 8 * 3 = 28.
  EXPECT_EQ(*(int32_t *)block, 4 + 8 * 3);
  // The records follow the header in child order, so rec[1] belongs to B.
  AnimHubCtrl::WeightRec *rec = (AnimHubCtrl::WeightRec *)(block + 4);
  rec[1].enabled = 1;
  rec[1].weight = 0.5f;
  // Editing B's record changes the next collect, which shows the hub reads its weights from the
  // block on each collect rather than from the loaded defaults.
  expect_weights(g.collect("h"), {0.25f, 0.5f, 1.f}, "changed block");

  EXPECT_TRUE(hub->matchesNode(g.state(), g.node("C")));
  hub->pause(g.state());
  // Pausing the hub reaches child B, which is enabled in the block at this point.
  EXPECT_EQ(g.rec("B")->paused, 1);
}

TEST(AnimCtrlWeights, ConstantHubUsesItsDefaultsWithoutParameter)
{
  TestGraph g;
  g.add("hub{ name:t=\"h\"; const:b=yes; child{ name:t=\"B\"; weight:r=0.5 } }");
  // A constant hub registers no "varh" parameter and hands out the weights it loaded.
  EXPECT_LT(g.param("varh"), 0);
  // Only B is a child here; A and C get 0.
  expect_weights(g.collect("h"), {0.f, 0.5f, 0.f}, "const hub");
}

TEST(AnimCtrlWeights, HubWithAShortBlockReadsOnlyTheRecordsItHolds)
{
  TestGraph g;
  g.add("hub{ name:t=\"h\"; child{ name:t=\"A\" } child{ name:t=\"B\" } child{ name:t=\"C\" } }");
  int id = g.param("varh");
  // This block is only big enough for the header and a single record.
  char *block = (char *)g.state().allocParamBlock(id, 4 + 8);
  AnimHubCtrl::WeightRec r = {0.75f, 1, {0, 0, 0}};
  memcpy(block + 4, &r, sizeof(r));
  // The one record belongs to A. B and C, which have no record, get 0 instead of their loaded
  // default of 1.
  expect_weights(g.collect("h"), {0.75f, 0.f, 0.f}, "one record");
  g.state().freeParamBlock(id);
  // After the block is freed, every child gets 0.
  expect_weights(g.collect("h"), {0.f, 0.f, 0.f}, "no block");
}

TEST(AnimCtrlWeights, BlenderMorphsThenEndsOnceWithItsEvent)
{
  // Counts only ANIM_IRQ_SINGLE_END events, so the test can check that the end is raised exactly
  // once.
  struct Irq : IAnimIrqTarget
  {
    int count = 0;
    int irq(int id, IAnimBlendNode *, int, int) override
    {
      count += id == ANIM_IRQ_SINGLE_END;
      return 0;
    }
  } irq;
  TestGraph g;
  g.add("blender{ name:t=\"bl\"; varname:t=\"blt\"; node1:t=\"A\"; node2:t=\"B\"; duration:r=2; morph:r=0.5 }");
  g.state().setIrqHandler(&irq);
  int t = g.param("blt");
  g.state().setParam(t, 0.125f);
  // At t = 0.125 the 0.5 morph is a quarter done, so B gets 0.125 / 0.5 = 0.25 and A gets 0.75.
  expect_weights(g.collect("bl", "AB"), {0.75f, 0.25f}, "morphing");
  g.state().setParam(t, 1.f);
  expect_weights(g.collect("bl", "AB"), {0.f, 1.f}, "after the morph");
  g.state().setParam(t, 2.5f);
  expect_weights(g.collect("bl", "AB"), {0.f, 0.f}, "past the end");
  EXPECT_FLOAT_EQ(g.state().getParam(t), 14.f);
  // Passing the duration of 2 raises the end event once. Collecting again while ended does not
  // raise it a second time.
  EXPECT_EQ(irq.count, 1);
  expect_weights(g.collect("bl", "AB"), {0.f, 0.f}, "still ended");
  EXPECT_EQ(irq.count, 1);
  EXPECT_FLOAT_EQ(g.node("bl")->getRelPos(g.state()), 1.f);
  // Resuming with a rewind sets the time parameter back to 0, so A has the full weight again.
  g.node("bl")->resume(g.state(), true);
  EXPECT_FLOAT_EQ(g.state().getParam(t), 0.f);
  expect_weights(g.collect("bl", "AB"), {1.f, 0.f}, "rewound");
}

TEST(AnimCtrlWeights, BisEnqueuesByMaskedValue)
{
  TestGraph g;
  g.add("fifo3{ name:t=\"f3\"; varname:t=\"f3state\" }");
  g.add("BIS{ name:t=\"bis\"; varname:t=\"bits\"; maskAnd:i=3; maskEq:i=1; node1:t=\"A\"; node2:t=\"B\"; fifo:t=\"f3\" }");
  EXPECT_STREQ(g.node("bis")->getClassName(), "AnimBISCtrl");
  int bits = g.param("bits");
  struct
  {
    int v;
    const char *picked;
  } cases[] = {{1, "A"}, {5, "A"}, {0, "B"}, {2, "B"}, {3, "B"}, {13, "A"}};
  for (auto &c : cases)
  {
    // Resetting the nodes and the fifo3 phase before each case means slot 0 holds only that case's
    // pick.
    g.graph->resetNodes(g.state());
    g.state().getFifo3State(g.param("f3state"))->phase = 0;
    g.state().setParamInt(bits, c.v);
    // BIS gives no weight to either node; it only enqueues the picked node into the fifo3.
    expect_weights(g.collect("bis", "AB"), {0.f, 0.f}, "BIS hands on nothing");
    AnimFifo3State *s = g.state().getFifo3State(g.param("f3state"));
    EXPECT_EQ(s->getNode(0), g.node(c.picked)) << "value " << c.v;
  }
}

TEST(AnimCtrlWeights, ParamSwitchCrossFadesToTheChildOfTheRange)
{
  TestGraph g;
  g.add("paramSwitch{ name:t=\"ps\"; varname:t=\"sel\"; morphTime:r=0.5; nodes{"
        " a{ name:t=\"A\"; rangeFrom:r=0; rangeTo:r=1 } x{ name:t=\"nobody\"; rangeFrom:r=1; rangeTo:r=2 }"
        " b{ name:t=\"B\"; rangeFrom:r=1; rangeTo:r=2 } } }");
  AnimParamSwitchCtrl *ps = static_cast<AnimParamSwitchCtrl *>(g.node("ps"));
  // The entry naming "nobody" does not resolve and is dropped, leaving A and B.
  EXPECT_EQ(ps->children.num, 2);
  int sel = g.param("sel");
  g.setTime(10.f);
  g.state().setParam(sel, 0.5f);
  expect_weights(g.collect("ps", "AB"), {1.f, 0.f}, "first choice");
  g.state().setParam(sel, 1.5f);
  // The switch to B's range starts a fade, but at the same time A still has everything.
  expect_weights(g.collect("ps", "AB"), {1.f, 0.f}, "fade starts");
  g.setTime(10.25f);
  // A quarter second into the 0.5 morphTime, A and B share the weight equally.
  expect_weights(g.collect("ps", "AB"), {0.5f, 0.5f}, "half way");
}

TEST(AnimCtrlWeights, LoaderFaultsStopWithTheirMessages)
{
  struct
  {
    const char *text, *msg;
  } cases[] = {
    {"linear{ child{ name:t=\"A\" } }", "not found 'name' param"},
    {"fifo3{ name:t=\"f\" }", "not found 'varname' param"},
    {"fifo{ name:t=\"f\" }", "not found 'varname' param"},
    {"hub{ name:t=\"h\"; child{ name:t=\"Z\" } }", "blend node <Z> not found!"},
    {"hub{ name:t=\"h\"; child{ weight:r=1 } }", "<name> is not defined in hub child"},
    {"linearPoly{ name:t=\"l\"; child{ val:r=1 } }", "<name> is not defined in hub child"},
    {"directSync{ name:t=\"d\"; child{ linked_to:t=\"x\" } }", "<name> is not defined in DirectSync child"},
    {"directSync{ name:t=\"d\"; child{ name:t=\"A\" } }", "<linked_to> is not defined in DirectSync child"},
    {"BIS{ name:t=\"b\"; node2:t=\"B\"; fifo:t=\"A\" }", "node1 not defined!"},
    {"BIS{ name:t=\"b\"; node1:t=\"A\"; node2:t=\"B\"; fifo:t=\"nofifo\" }", "blend node <nofifo> (fifo) not found!"},
    {"BIS{ name:t=\"b\"; node1:t=\"A\"; node2:t=\"B\"; fifo:t=\"C\" }", "blend node <C> is not fifo3!"},
    {"blender{ name:t=\"b\"; node1:t=\"Q\" }", "blend node <Q> not found!"},
  };
  // Each case runs in its own death test, so one case's exit does not stop the remaining cases.
  for (auto &c : cases)
    EXPECT_EXIT(
      {
        TestGraph g;
        g.add(c.text);
      },
      ExitedWithCode(1), HasSubstr(c.msg))
      << c.text;
}

TEST(AnimCtrlWeights, RandomSwitchWithOneChildAlwaysChoosesIt)
{
  TestGraph g;
  g.add("randomSwitch{ name:t=\"rs\"; weight{ A:r=3; nobody:r=1 } }");
  AnimRandomSwitchCtrl *rs = static_cast<AnimRandomSwitchCtrl *>(g.node("rs"));
  // The weight entry for "nobody" is dropped, and the weight of the remaining child is
  // renormalised from 3 to 3 / 3 = 1.
  ASSERT_EQ(rs->children.num, 1);
  EXPECT_FLOAT_EQ(rs->children[0].weight, 1.f);
  for (int i = 0; i < 5; i++)
  {
    rs->resume(g.state(), true);
    expect_weights(g.collect("rs", "A"), {1.f}, "single child");
  }
}

TEST(AnimCtrlWeights, RandomSwitchNeverRepeatsAChildWithMaxRepeatZero)
{
  TestGraph g;
  g.add("randomSwitch{ name:t=\"rs\"; weight{ A:r=9; B:r=1 } maxrepeat{ A:i=0 } }");
  AnimRandomSwitchCtrl *rs = static_cast<AnimRandomSwitchCtrl *>(g.node("rs"));
  EXPECT_EQ(rs->children[0].maxRepeat, 0);
  EXPECT_EQ(rs->children[1].maxRepeat, 1);
  // Weights 9 and 1 normalise to 0.9 and 0.1. B has no maxrepeat key and gets 1.
  EXPECT_NEAR(rs->children[0].weight, 0.9f, 1e-6f);
  int choice = g.param("varrs");
  // The repeat count is kept in a second parameter, named "repcnt_" followed by the choice
  // parameter's name.
  ASSERT_GE(g.param("repcnt_varrs"), 0);
  // Seeding the global random state makes the 200 draws repeat from run to run.
  global_rnd_state = 12345;
  int prev = -1, b_run = 0;
  for (int i = 0; i < 200; i++)
  {
    rs->resume(g.state(), true);
    int c = g.state().getParamInt(choice);
    ASSERT_TRUE(c == 0 || c == 1);
    EXPECT_FALSE(prev == 0 && c == 0) << "draw " << i;
    b_run = c == 1 ? b_run + 1 : 0;
    // A maxRepeat of 1 allows B to repeat once, so B can come up at most twice in a row. A, with
    // 0, can never come up twice in a row.
    EXPECT_LE(b_run, 2) << "draw " << i;
    prev = c;
  }
}

TEST(AnimCtrlWeights, RandomSwitchKeepsTheOnlyPossibleChildAtItsRepeatLimit)
{
  TestGraph g;
  // B can never come up: A, at its limit of 0 repeats, must stay chosen without an endless draw
  g.add("randomSwitch{ name:t=\"rs\"; weight{ A:r=1; B:r=0 } maxrepeat{ A:i=0 } }");
  AnimRandomSwitchCtrl *rs = static_cast<AnimRandomSwitchCtrl *>(g.node("rs"));
  ASSERT_EQ(rs->children.num, 2);
  int choice = g.param("varrs");
  rs->resume(g.state(), true);
  EXPECT_EQ(g.state().getParamInt(choice), 0);
  rs->resume(g.state(), true);
  EXPECT_EQ(g.state().getParamInt(choice), 0);
  expect_weights(g.collect("rs", "AB"), {1.f, 0.f}, "kept");
}

TEST(AnimCtrlWeights, RandomSwitchChoiceOutOfRangeIsReset)
{
  TestGraph g;
  g.add("randomSwitch{ name:t=\"rs\"; weight{ A:r=1; B:r=1 } }");
  int choice = g.param("varrs");
  g.state().setParamInt(choice, 7);
  expect_weights(g.collect("rs", "AB"), {0.f, 0.f}, "out of range");
  // A choice outside the child range gives no weights and is reset to -1.
  EXPECT_EQ(g.state().getParamInt(choice), -1);
  EXPECT_FLOAT_EQ(g.node("rs")->getDuration(g.state()), 1.f);
}
} // namespace
