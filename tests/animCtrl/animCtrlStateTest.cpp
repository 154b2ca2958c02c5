/*
 * Tests the queueing cross-fade controllers (fifo3 and fifo) and the direct-sync controller, using
 * small graphs whose children record the weights, positions and pause or resume calls they
 * receive. Each test sets the global time, enqueues or writes state, then collects weights from
 * one controller or reads its state record. Save tests write the state holder to memory and either
 * check the byte layout or load it back. Sync tests blend a target graph first and then copy its
 * leaf weights and positions.
 */
#include "animCtrlTestUtil.h"
#include <anim/ost_animBlendNodeLeaf.h>
#include <ioSys/ost_memIo.h>
#include <gmock/gmock.h>

using namespace animtest;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
struct Fifo3Graph : TestGraph
{
  // Three recording children A, B, C under a fifo3 whose state lives in parameter stateF3; enqueue
  // moves the clock first, so a fade starts at the given time.
  Fifo3Graph() : TestGraph(3) { add("fifo3{ name:t=\"f3\"; varname:t=\"stateF3\" }"); }
  AnimFifo3Ctrl *fifo() { return static_cast<AnimFifo3Ctrl *>(node("f3")); }
  AnimFifo3State &s() { return *fifo()->getState(state()); }
  void enqueue(const char *name, float morph, float now)
  {
    setTime(now);
    fifo()->enqueue(state(), node(name), morph);
  }
};

TEST(AnimFifo3, ReversingAFadeKeepsTheWeights)
{
  Fifo3Graph g;
  // A enters at once at 9. B starts a 0.5 fade at 10, which is 0.4 done at 10.2: A 0.6, B 0.4.
  g.enqueue("A", 0.f, 9.f);
  g.enqueue("B", 0.5f, 10.f);
  g.setTime(10.2f);
  std::vector<float> before = g.collect("f3", "AB");
  EXPECT_NEAR(before[0], 0.6f, 1e-5f);
  EXPECT_NEAR(before[1], 0.4f, 1e-5f);

  // Queueing A again mid-fade swaps the two slots and moves start back to 9.9, so (10.2 - 9.9) /
  // 0.5 = 0.6 goes to A and the weights do not jump.
  g.enqueue("A", 0.5f, 10.2f);
  EXPECT_EQ(g.s().phase, 2);
  EXPECT_NEAR(g.s().start, 9.9f, 1e-5f);
  EXPECT_EQ(g.s().getNode(0), g.node("B"));
  EXPECT_EQ(g.s().getNode(1), g.node("A"));
  std::vector<float> after = g.collect("f3", "AB");
  EXPECT_NEAR(after[0], 0.6f, 1e-5f);
  EXPECT_NEAR(after[1], 0.4f, 1e-5f);
}

TEST(AnimFifo3, EnqueueTable)
{
  Fifo3Graph g;
  // The first node enters at once despite its morph time, and enqueueing the current node again
  // changes nothing.
  g.enqueue("A", 0.3f, 1.f);
  EXPECT_EQ(g.s().phase, 1);
  EXPECT_EQ(g.s().getNode(0), g.node("A"));
  g.enqueue("A", 0.3f, 1.f);
  EXPECT_EQ(g.s().phase, 1);

  // morph 0 (and negative) replaces the node at once
  g.enqueue("B", -1.f, 2.f);
  EXPECT_EQ(g.s().phase, 1);
  EXPECT_EQ(g.s().getNode(0), g.node("B"));
  EXPECT_EQ(g.rec("B")->resumed, 1);

  g.enqueue("A", 0.5f, 3.f);
  EXPECT_EQ(g.s().phase, 2);
  EXPECT_FLOAT_EQ(g.s().start, 3.f);

  // a third node is queued and paused; the two fading nodes go on
  g.enqueue("C", 0.25f, 3.1f);
  EXPECT_EQ(g.s().getNode(2), g.node("C"));
  EXPECT_FLOAT_EQ(g.s().morph2, 0.25f);
  EXPECT_EQ(g.rec("C")->paused, 1);

  // the target again drops the queued node
  g.enqueue("A", 0.5f, 3.2f);
  EXPECT_EQ(g.s().getNode(2), nullptr);
  EXPECT_EQ(g.s().phase, 2);

  // the faded-out node with morph 0 takes over at once
  g.enqueue("B", 0.f, 3.3f);
  EXPECT_EQ(g.s().phase, 1);
  EXPECT_EQ(g.s().getNode(0), g.node("B"));
  EXPECT_EQ(g.s().getNode(1), nullptr);
}

TEST(AnimFifo3, ReversingAnInstantFadeStartsAFreshOne)
{
  Fifo3Graph g;
  g.enqueue("A", 0.f, 0.f);
  g.enqueue("B", 0.5f, 1.f);
  g.enqueue("C", 0.f, 1.1f); // queued with no morph time
  // B's fade ends at 1.5, so this advance brings in C with morph1 0. Reversing to B then starts
  // fresh at 2 instead of shifting start, leaving C at full weight at that moment.
  g.setTime(1.5f);
  g.state().advance(0.f);
  ASSERT_EQ(g.s().phase, 2);
  EXPECT_EQ(g.s().morph1, 0.f);
  g.enqueue("B", 0.5f, 2.f);
  EXPECT_FLOAT_EQ(g.s().start, 2.f);
  std::vector<float> w = g.collect("f3");
  EXPECT_FLOAT_EQ(w[1], 0.f);
  EXPECT_FLOAT_EQ(w[2], 1.f);
}

TEST(AnimFifo3, AdvanceMovesTheQueuedNodeIn)
{
  Fifo3Graph g;
  g.enqueue("A", 0.f, 0.f);
  g.enqueue("B", 0.5f, 1.f);
  g.enqueue("C", 0.25f, 1.1f);
  // B's fade ended at 1.5, so the 1.6 advance puts B in the first slot and brings in the queued C
  // with its 0.25 morph.
  g.setTime(1.6f);
  g.state().advance(0.f);
  EXPECT_EQ(g.s().getNode(0), g.node("B"));
  EXPECT_EQ(g.s().getNode(1), g.node("C"));
  EXPECT_FLOAT_EQ(g.s().morph1, 0.25f);
  // By 2.0 C's 0.25 fade, begun no later than the 1.6 advance, is over.
  g.setTime(2.f);
  g.state().advance(0.f);
  EXPECT_EQ(g.s().phase, 1);
  EXPECT_EQ(g.s().getNode(0), g.node("C"));
  std::vector<float> w = g.collect("f3");
  EXPECT_FLOAT_EQ(w[2], 1.f);
}

TEST(AnimFifo3, SavedNodeNamesArePaddedToFourBytes)
{
  TestGraph g(0);
  g.graph->registerBlendNode("abcde", new RecNode);
  g.graph->registerBlendNode("abcdefgh", new RecNode);
  g.add("fifo3{ name:t=\"f3\"; varname:t=\"st\" }");
  AnimFifo3Ctrl *f3 = static_cast<AnimFifo3Ctrl *>(g.node("f3"));
  g.setTime(1.f);
  f3->enqueue(g.state(), g.node("abcde"), 0.f);
  f3->enqueue(g.state(), g.node("abcdefgh"), 0.5f);
  VecSaveCB cb;
  g.state().save(cb);
  // "::GlobalTime" (8 bytes), then flags/link and the record
  const uint8_t *p = cb.bytes.data() + 8 + 4 + 16;
  // Each saved node slot is two words, the second being the name length, followed by the name
  // padded to a multiple of four: 5 characters take 8 bytes, and 8 stay 8.
  int32_t v[2];
  memcpy(v, p, 8);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 5);
  EXPECT_EQ(memcmp(p + 8, "abcde\0\0\0", 8), 0);
  memcpy(v, p + 16, 8);
  EXPECT_EQ(v[1], 8);
  EXPECT_EQ(memcmp(p + 24, "abcdefgh", 8), 0);
  // The empty third slot is one zero word, so the record is 16 + 16 + 4 = 36 bytes.
  memcpy(v, p + 32, 4);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(cb.bytes.size(), size_t(8 + 4 + 16 + 36));
}

TEST(AnimFifo3, SaveAndLoadMidCrossFadeRestoresTheState)
{
  Fifo3Graph g;
  g.enqueue("A", 0.f, 5.f);
  g.enqueue("B", 0.5f, 10.f);
  g.enqueue("C", 0.75f, 10.1f);
  AnimFifo3State saved = g.s();
  VecSaveCB cb;
  g.state().save(cb);

  // Resetting the nodes and zeroing both morph times first shows that the values checked below
  // come from the load.
  g.graph->resetNodes(g.state());
  g.s().morph1 = g.s().morph2 = 0.f;
  InPlaceMemLoadCB in(cb.bytes.data(), (int)cb.bytes.size());
  g.state().load(in);
  EXPECT_EQ(g.s().phase, 2);
  EXPECT_FLOAT_EQ(g.s().start, 10.f);
  EXPECT_FLOAT_EQ(g.s().morph1, saved.morph1);
  EXPECT_FLOAT_EQ(g.s().morph2, 0.75f);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(g.s().getNode(i), saved.getNode(i)) << "node" << i;
  // The A-to-B fade began at 10 and lasts 0.5, so at 10.25 it is half done, giving 0.5 each.
  g.setTime(10.25f);
  std::vector<float> w = g.collect("f3");
  EXPECT_NEAR(w[0], 0.5f, 1e-5f);
  EXPECT_NEAR(w[1], 0.5f, 1e-5f);
}

TEST(AnimFifo3, LoadingAnUnknownNodeNameIsFatal)
{
  std::vector<uint8_t> bytes;
  {
    Fifo3Graph g;
    g.enqueue("A", 0.f, 1.f);
    VecSaveCB cb;
    g.state().save(cb);
    bytes = cb.bytes;
  }
  // the same layout, but the name "A" becomes "Q"
  auto at = std::find(bytes.begin() + 8, bytes.end(), uint8_t('A'));
  ASSERT_NE(at, bytes.end());
  *at = 'Q';
  EXPECT_EXIT(
    {
      Fifo3Graph g;
      InPlaceMemLoadCB in(bytes.data(), (int)bytes.size());
      g.state().load(in);
    },
    ExitedWithCode(1), HasSubstr("FIFO node not in AnimGraph"));
}

TEST(AnimFifo, CrossFadesItsFirstTwoEntries)
{
  TestGraph g;
  g.add("fifo{ name:t=\"ff\"; varname:t=\"q\" }");
  g.setTime(4.f);
  AnimFifoState *q = g.state().getFifoState(g.param("q"));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(g.collect("ff"), std::vector<float>({0.f, 0.f, 0.f}));
  q->resizeEntries(2);
  q->entries[0].node = g.node("A");
  q->entries[1].node = g.node("B");
  g.node("A")->addRef();
  g.node("B")->addRef();
  q->entries[1].morph = 2.f;
  // Phase 2 gives the first entry all the weight. Phase 3 fades to the second over its morph of 2,
  // so at time 4 with start 3 it is (4 - 3) / 2 = 0.5 done.
  q->phase = 2;
  EXPECT_EQ(g.collect("ff"), std::vector<float>({1.f, 0.f, 0.f}));
  q->phase = 3;
  q->start = 3.f;
  std::vector<float> w = g.collect("ff");
  EXPECT_FLOAT_EQ(w[0], 0.5f);
  EXPECT_FLOAT_EQ(w[1], 0.5f);
}

// A target-graph leaf whose play position is set by the test.
class FakeLeaf : public AnimBlendNodeLeaf
{
public:
  // Built with no animation: it adds its weight to its own leaf slot and reports whatever position
  // the test stores in pos.
  explicit FakeLeaf(AnimationGraph &g) : AnimBlendNodeLeaf(nullptr, g, 0) {}
  void collectWeights(AnimStateHolder &, float w, float *lw) override { lw[leafId] += w; }
  void resetState(AnimStateHolder &) override {}
  float getLastRelPos() override { return pos; }
  float pos = 0.f;
};

struct SyncPair
{
  // The target holds only the two fake leaves under a constant hub weighting them 0.25 and 0.75.
  // The own graph links A to walk, B to run (scaled, offset, clamped) and C to a name the target
  // lacks.
  TestGraph target{0}, own{3};
  FakeLeaf *l1, *l2;
  AnimDirectSyncCtrl *ds;

  SyncPair()
  {
    l1 = new FakeLeaf(*target.graph);
    l2 = new FakeLeaf(*target.graph);
    target.graph->registerBlendNode("walk", l1);
    target.graph->registerBlendNode("run", l2);
    target.add("hub{ name:t=\"root\"; const:b=yes; child{ name:t=\"walk\"; weight:r=0.25 } child{ name:t=\"run\"; weight:r=0.75 } }");
    own.add("directSync{ name:t=\"ds\"; child{ name:t=\"A\"; linked_to:t=\"walk\" }"
            " child{ name:t=\"B\"; linked_to:t=\"run\"; scale:r=2; offset:r=0.1; clamp1:r=0.9 }"
            " child{ name:t=\"C\"; linked_to:t=\"nobody\" } }");
    ds = static_cast<AnimDirectSyncCtrl *>(own.node("ds"));
  }
  // The target blends first, then this character copies it.
  void frame()
  {
    // The target blends first so its leaf weights and positions are current when the sync copies
    // them.
    target.graph->blender.blend(target.node("root"), target.state(), nullptr);
    ds->syncFromTarget(own.state());
  }
};

TEST(AnimDirectSync, HandsOnNothingBeforeItIsBound)
{
  SyncPair p;
  EXPECT_STREQ(p.ds->getClassName(), "AnimDirectSyncCtrl");
  p.frame();
  EXPECT_EQ(p.own.collect("ds"), std::vector<float>({0.f, 0.f, 0.f}));
  p.ds->bindSyncTarget(nullptr, p.own.state());
  p.frame();
  EXPECT_EQ(p.own.collect("ds"), std::vector<float>({0.f, 0.f, 0.f}));
}

TEST(AnimDirectSync, CopiesWeightsAndClampedPositionsOfTheTarget)
{
  SyncPair p;
  p.ds->bindSyncTarget(p.target.graph, p.own.state());
  const char *block = (const char *)p.own.state().getParamPtrValue(p.own.param("vards"));
  ASSERT_NE(block, nullptr);
  // The block starts with its total size: an 8-byte header plus one 8-byte record per child, 8 + 8
  // * 3 = 32. The unknown link gets leaf id -1.
  EXPECT_EQ(*(const int32_t *)block, 8 + 8 * 3);
  const AnimDirectSyncCtrl::SyncRec *rec = (const AnimDirectSyncCtrl::SyncRec *)(block + 8);
  EXPECT_EQ(rec[0].leafId, p.l1->leafId);
  EXPECT_EQ(rec[1].leafId, p.l2->leafId);
  EXPECT_EQ(rec[2].leafId, -1);

  p.l1->pos = 0.5f;
  p.l2->pos = 0.6f;
  p.frame();
  std::vector<float> w = p.own.collect("ds");
  EXPECT_FLOAT_EQ(w[0], 0.25f);
  EXPECT_FLOAT_EQ(w[1], 0.75f);
  EXPECT_FLOAT_EQ(w[2], 0.f);
  EXPECT_FLOAT_EQ(p.own.rec("A")->relPos, 0.5f);
  EXPECT_FLOAT_EQ(p.own.rec("B")->relPos, 0.9f); // 0.6 * 2 + 0.1 clamped
  // C is linked to no leaf, so its relPos stays at the recorder's initial -1.
  EXPECT_FLOAT_EQ(p.own.rec("C")->relPos, -1.f);

  // Resetting clears each record's leaf id in the same block, so every weight drops to 0.
  p.ds->resetSyncTarget(p.own.state());
  EXPECT_EQ(p.own.collect("ds"), std::vector<float>({0.f, 0.f, 0.f}));
  EXPECT_EQ(rec[0].leafId, -1);
}

TEST(AnimDirectSync, ASavedBlockLoadsUnboundUntilBoundAgain)
{
  SyncPair p;
  p.ds->bindSyncTarget(p.target.graph, p.own.state());
  p.frame();
  VecSaveCB cb;
  p.own.state().save(cb);
  // the target graph's handle is written as 0
  const uint8_t *blk = cb.bytes.data() + 8 + 4;
  int32_t size, graph_word;
  memcpy(&size, blk, 4);
  memcpy(&graph_word, blk + 4, 4);
  EXPECT_EQ(size, 8 + 8 * 3);
  EXPECT_EQ(graph_word, 0);

  InPlaceMemLoadCB in(cb.bytes.data(), (int)cb.bytes.size());
  p.own.state().load(in);
  p.frame();
  EXPECT_EQ(p.own.collect("ds"), std::vector<float>({0.f, 0.f, 0.f}));
  p.ds->bindSyncTarget(p.target.graph, p.own.state());
  p.frame();
  EXPECT_FLOAT_EQ(p.own.collect("ds")[1], 0.75f);
}

TEST(AnimDirectSync, AShortBlockCoversOnlyItsRecords)
{
  SyncPair p;
  int id = p.own.param("vards");
  // The block has room for the header and one record. Writing the target's handle at offset 4
  // binds it, and the single record links child A to the run leaf, so A gets 0.75 while B and C
  // get 0.
  char *block = (char *)p.own.state().allocParamBlock(id, 8 + 8);
  uint32_t h = p.target.graph->getHandle();
  memcpy(block + 4, &h, 4);
  AnimDirectSyncCtrl::SyncRec r = {p.l2->leafId, 0.f};
  memcpy(block + 8, &r, sizeof(r));
  p.frame();
  std::vector<float> w = p.own.collect("ds");
  EXPECT_FLOAT_EQ(w[0], 0.75f);
  EXPECT_FLOAT_EQ(w[1], 0.f);
  EXPECT_FLOAT_EQ(w[2], 0.f);
}
} // namespace
