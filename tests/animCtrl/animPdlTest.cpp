/*
 * Covers the hooks that create a state director for a graph and the runtime interface,
 * anim_graph_runtime, that directors use to reach graphs, nodes and fifo3 state. RuntimeTest
 * installs the runtime implementation before each test. After each test it restores the hook
 * defaults and clears the runtime, so a test that replaces a hook does not pass it on to later
 * tests. FakeDirector binds its names through the runtime in init and enqueues into a fifo3 in
 * update. Its static live counter checks that clone and destroy pair up.
 */
#include "animCtrlTestUtil.h"
#include "animGraph/stateDirectorStub.h"
#include <anim/ost_animPdl.h>
#include <ioSys/ost_memIo.h>
#include <gmock/gmock.h>

using namespace animtest;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// A state director as the generated ones use the runtime: it binds a speed parameter, a
// fifo3 and two nodes by name, and plays A or B by the speed.
class FakeDirector final : public StateDirectorStub
{
public:
  // Counts the instances made by the constructor or by clone, minus the ones destroyed.
  static int live;
  FakeDirector() { live++; }

  void destroy() override
  {
    // The object deletes itself, so the caller must not use it after this call.
    live--;
    delete this;
  }
  StateDirector *clone(AnimStateHolder *st) override
  {
    // The implicit copy constructor does not run the default constructor's body, so clone has to
    // count the copy itself. It then rebinds the copy to the new holder.
    FakeDirector *d = new FakeDirector(*this);
    live++;
    d->st = st;
    return d;
  }
  void setOwner(IAnimIrqTarget *o) override { owner = o; }
  void reset(bool) override { resets++; }
  void getRootMotion(Point3 &m) override { m = Point3(0, 0, 1); }
  bool init(AnimationGraph *g, AnimStateHolder *holder) override
  {
    AnimGraphRuntime *rt = anim_graph_runtime;
    st = holder;
    speedId = rt->addParamId(g, "speed", APT_FLOAT);
    IAnimBlendNode *f = rt->getBlendNodePtr(g, "f3");
    walk = rt->getBlendNodePtr(g, "A");
    run = rt->getBlendNodePtr(g, "B");
    // init fails unless "f3" is a fifo3 and both A and B exist. addParamId above creates "speed"
    // in the graph if it is not there yet.
    if (!rt->isFifo3Ctrl(f) || !walk || !run)
      return false;
    fifo = static_cast<AnimFifo3Ctrl *>(f);
    return true;
  }
  void update() override
  {
    // A speed above 1 chooses run (B); anything else, including the default 0, chooses walk (A).
    IAnimBlendNode *want = st->getParam(speedId) > 1.f ? run : walk;
    anim_graph_runtime->enqueueFifo3(fifo, st, want, 0.5f, 0.f);
  }
  void notify(int event_id, IAnimBlendNode *) override { lastEvent = event_id; }

  AnimStateHolder *st = nullptr;
  IAnimIrqTarget *owner = nullptr;
  AnimFifo3Ctrl *fifo = nullptr;
  IAnimBlendNode *walk = nullptr, *run = nullptr;
  int speedId = -1, resets = 0, lastEvent = 0;
};
int FakeDirector::live = 0;

// Only the graph name "walker" gets a director; any other name gets null.
StateDirector *create_fake_director(const char *graph) { return strcmp(graph, "walker") == 0 ? new FakeDirector : nullptr; }

struct RuntimeTest : ::testing::Test
{
  void SetUp() override { anim_graph_runtime = get_anim_graph_runtime_impl(); }
  void TearDown() override
  {
    GraphPdlMgrHooks::setDefaults();
    anim_graph_runtime = nullptr;
  }
};

TEST_F(RuntimeTest, HookDefaults)
{
  // The default hooks create no director and do nothing on unload, clone or release. Loading a pdl
  // without a registered manager exits with a message.
  EXPECT_EQ(GraphPdlMgrHooks::createDirectorByGraph("walker"), nullptr);
  EXPECT_EQ(GraphPdlMgrHooks::createDirectorByPdl(0), nullptr);
  GraphPdlMgrHooks::unloadPdl(0);
  GraphPdlMgrHooks::pdlDirectorCloned(0);
  GraphPdlMgrHooks::releasePdl(0);
  GraphPdlMgrHooks::freeUnusedPdls();
  EXPECT_EXIT(GraphPdlMgrHooks::loadPdl("char.pdl"), ExitedWithCode(1),
    HasSubstr("use AnimV20::registerGraphPdlMgr(); before"));
  EXPECT_EXIT(
    {
      InPlaceMemLoadCB cb("", 0);
      GraphPdlMgrHooks::loadPdlFromStream("char", cb, 0);
    },
    ExitedWithCode(1), HasSubstr("use AnimV20::registerGraphPdlMgr(); before"));
}

TEST_F(RuntimeTest, AFakeDirectorBindsAndDrivesTheGraph)
{
  GraphPdlMgrHooks::createDirectorByGraph = create_fake_director;
  // The installed hook returns null for any name other than "walker".
  EXPECT_EQ(GraphPdlMgrHooks::createDirectorByGraph("runner"), nullptr);

  TestGraph g;
  g.add("fifo3{ name:t=\"f3\"; varname:t=\"st\" }");
  StateDirector *d = GraphPdlMgrHooks::createDirectorByGraph("walker");
  ASSERT_NE(d, nullptr);
  AnimStateHolder holder(*g.graph);
  ASSERT_TRUE(d->init(g.graph, &holder));
  // as the character does: the holder is reset once the director has added its parameters
  holder.reset();
  g.graph->resetNodes(holder);
  int speed = g.param("speed");
  ASSERT_GE(speed, 0);

  holder.setParam(g.graph->timeParamId, 1.f);
  d->update();
  AnimFifo3State *s = anim_graph_runtime->getFifo3State(static_cast<AnimFifo3Ctrl *>(g.node("f3")), &holder, true);
  // speed is still 0, so update enqueued walk (A) into slot 0.
  EXPECT_EQ(s->getNode(0), g.node("A"));
  holder.setParam(speed, 2.f);
  d->update();
  // After speed 2, update queues B behind A: the phase is 2 and B sits in slot 1.
  EXPECT_EQ(s->phase, 2);
  EXPECT_EQ(s->getNode(1), g.node("B"));

  StateDirector *copy = d->clone(&holder);
  // The original and its clone are both alive; destroying both brings the count back to 0.
  EXPECT_EQ(FakeDirector::live, 2);
  copy->destroy();
  d->destroy();
  EXPECT_EQ(FakeDirector::live, 0);
}

TEST_F(RuntimeTest, InitFailsWhenANameIsMissing)
{
  TestGraph g;
  g.add("fifo{ name:t=\"f3\"; varname:t=\"q\" }"); // a plain fifo is not a fifo3
  AnimStateHolder holder(*g.graph);
  FakeDirector *d = new FakeDirector;
  EXPECT_FALSE(d->init(g.graph, &holder));
  d->destroy();
}

TEST_F(RuntimeTest, ForwardsToGraphAndNodes)
{
  AnimGraphRuntime *rt = anim_graph_runtime;
  TestGraph g;
  g.add("fifo3{ name:t=\"f3\"; varname:t=\"st\" }");
  g.add("fifo{ name:t=\"ff\"; varname:t=\"q\" }");
  g.add("hub{ name:t=\"h\"; child{ name:t=\"A\" } }");
  EXPECT_EQ(rt->getBlendNodePtr(g.graph, "f3"), g.node("f3"));
  // Node names are matched case-sensitively, so "F3" is not found.
  EXPECT_EQ(rt->getBlendNodePtr(g.graph, "F3"), nullptr);
  EXPECT_TRUE(rt->isFifo3Ctrl(g.node("f3")));
  EXPECT_FALSE(rt->isFifo3Ctrl(g.node("ff")));
  EXPECT_FALSE(rt->isFifo3Ctrl(nullptr));
  EXPECT_EQ(rt->getNamedRangeId(g.graph, "jump"), -1);
  g.graph->addNamedRange("jump");
  // A named range has id -1 until it is added, and the first one added gets id 0.
  EXPECT_EQ(rt->getNamedRangeId(g.graph, "jump"), 0);
  int inl = rt->addInlineParamId(g.graph, "ctx", 20, APT_INLINE);
  // A 20-byte inline parameter is followed by continuation slots.
  EXPECT_EQ(g.graph->getParamType(inl + 1), APT_INLINE_CONT);
  int speed = rt->addParamId(g.graph, "speed", APT_FLOAT);
  EXPECT_EQ(speed, g.param("speed"));
  EXPECT_EQ(g.graph->getParamType(speed), APT_FLOAT);
  EXPECT_TRUE(rt->matchesNode(g.node("h"), &g.state(), g.node("A")));
  EXPECT_FALSE(rt->matchesNode(g.node("h"), &g.state(), g.node("B")));
  // The hub's duration reads as 1 here.
  EXPECT_FLOAT_EQ(rt->getDuration(g.node("h"), &g.state()), 1.f);
  rt->resume(g.node("A"), &g.state(), true);
  EXPECT_EQ(g.rec("A")->resumed, 1);
}

TEST_F(RuntimeTest, Fifo3StateAdjustments)
{
  AnimGraphRuntime *rt = anim_graph_runtime;
  TestGraph g;
  AnimFifo3Ctrl *f3 = static_cast<AnimFifo3Ctrl *>(g.add("fifo3{ name:t=\"f3\"; varname:t=\"st\" }"));
  AnimStateHolder &st = g.state();
  g.setTime(1.f);
  rt->enqueueFifo3(f3, &st, g.node("A"), 0.f, 99.f);
  rt->enqueueFifo3(f3, &st, g.node("B"), 0.5f, 99.f);
  rt->enqueueFifo3(f3, &st, g.node("C"), 0.5f, 99.f);

  // keeping the current cross-fade drops only the queued node
  AnimFifo3State *s = rt->getFifo3State(f3, &st, true);
  EXPECT_EQ(s->phase, 2);
  EXPECT_EQ(s->getNode(0), g.node("A"));
  EXPECT_EQ(s->getNode(1), g.node("B"));
  EXPECT_EQ(s->getNode(2), nullptr);
  // The fade start is the time set before the enqueues, 1.
  EXPECT_FLOAT_EQ(s->start, 1.f);

  s->phase = 1;
  // At phase 1 the call clears slot 1 and keeps A in slot 0.
  rt->getFifo3State(f3, &st, true);
  EXPECT_EQ(s->getNode(1), nullptr);
  EXPECT_EQ(s->getNode(0), g.node("A"));

  // Passing false clears the whole state: the phase goes to 0, the slots are emptied and the start
  // time returns to 0.
  rt->getFifo3State(f3, &st, false);
  EXPECT_EQ(s->phase, 0);
  EXPECT_EQ(s->getNode(0), nullptr);
  EXPECT_FLOAT_EQ(s->start, 0.f);
}
} // namespace
