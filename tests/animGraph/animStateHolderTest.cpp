/*
 * Tests AnimStateHolder, the per-instance store of an AnimationGraph's parameters: timer advance
 * with links and pause flags, the binary save layout and its round trip, inline and allocated
 * parameter blocks, and the FIFO and fifo3 cross-fade states. StateFixture builds a graph with two
 * own-timer continuous leaves and then adds a fifo3 inline parameter, a block and a FIFO, in that
 * order, which fixes the order of their records in the save stream. The helpers save into memory,
 * load back from it, and read 32-bit values at byte offsets so layout tests can check single
 * fields. Failed saves and loads end the process with code 1, so those tests run as death tests.
 */
#include "animGraphTestUtil.h"
#include "dataBlock/blkTestUtil.h"

using namespace animtest;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// Leaves "walk1" and "runrunru" (own timers), then a fifo3 state, a block and a FIFO parameter.
struct StateFixture : GraphFixture
{
  // Parameter ids returned by the graph; they index the holder's slots and the save order follows
  // them.
  int f3, blk, fifo;
  StateFixture() :
    GraphFixture("animGraph{ root:t=\"walk1\" AnimBlendNodeLeaf{ a2d_id:i=0\n"
                 " continuous{ name:t=\"walk1\"; start:i=0; end:i=29; own_timer:b=yes; }\n"
                 " continuous{ name:t=\"runrunru\"; start:i=0; end:i=29; own_timer:b=yes; } } }",
      {simple_spec()})
  {
    // 28 bytes of inline storage, so the fifo3 state spans this slot and the continuation slots
    // after it.
    f3 = graph->addInlineParamId("f3", 28, APT_FIFO3);
    blk = graph->addParamId("blk", APT_BLOCK);
    fifo = graph->addParamId("fifo", APT_FIFO);
  }
  IAnimBlendNode *walk() { return node("walk1"); }
  IAnimBlendNode *run() { return node("runrunru"); }
};

// Serialises the holder's values through an in-memory save callback and returns the raw bytes.
std::string saved(AnimStateHolder &st)
{
  MemSaveCB cb;
  st.save(cb);
  return cb.str();
}

void load_from(AnimStateHolder &st, const std::string &bytes)
{
  MemLoad in(bytes);
  st.load(in.cb);
}

// Reads a 32-bit value through memcpy, because offsets in the save stream need not be aligned.
int32_t i32_at(const std::string &s, size_t ofs)
{
  int32_t v;
  memcpy(&v, s.data() + ofs, 4);
  return v;
}

TEST(AnimStateHolder, TimersAdvanceUnlessPausedAtTheirLinkedSpeed)
{
  RefPtr<AnimationGraph> g = new AnimationGraph;
  int t0 = g->addParamId("::GlobalTime", APT_TIMER);
  int speed2 = g->addParamId("speed2", APT_FLOAT), speed0 = g->addParamId("speed0", APT_FLOAT);
  int fast = g->addParamId("fast", APT_TIMER), still = g->addParamId("still", APT_TIMER);
  int paused = g->addParamId("paused", APT_TIMER);
  AnimStateHolder st(*g);
  st.setParam(speed2, 2.f);
  // The fast timer advances at the value of speed2, which is 2. The still timer links to speed0,
  // which was never set and stays 0, so that timer does not move.
  st.setParamLink(fast, speed2);
  st.setParamLink(still, speed0);
  st.setParamFlags(paused, ANIM_PARAM_PAUSED, ANIM_PARAM_PAUSED);
  // 0.25 s moves the global time to 0.25 and the fast timer to 0.5. The paused timer and non-timer
  // parameters keep their values.
  st.advance(0.25f);
  EXPECT_FLOAT_EQ(st.getParam(t0), 0.25f);
  EXPECT_FLOAT_EQ(st.getParam(fast), 0.5f);
  EXPECT_FLOAT_EQ(st.getParam(still), 0.f);
  EXPECT_FLOAT_EQ(st.getParam(paused), 0.f);
  EXPECT_FLOAT_EQ(st.getParam(speed2), 2.f); // not a timer
  EXPECT_EQ(st.getParamFlags(paused, 0xFFFF), ANIM_PARAM_PAUSED);
  st.setParamFlags(paused, 6, 2); // only the masked bit changes
  EXPECT_EQ(st.getParamFlags(paused, 0xFFFF), 3);
  // out-of-range ids are ignored
  st.setParam(99, 1.f);
  EXPECT_EQ(st.getParam(-1), 0.f);
  // reset returns every value to zero and drops the links.
  st.reset();
  EXPECT_FLOAT_EQ(st.getParam(t0), 0.f);
  EXPECT_EQ(st.getParamLink(fast), 0);
}

TEST(AnimStateHolder, PlainParametersSaveEightBytesEach)
{
  RefPtr<AnimationGraph> g = new AnimationGraph;
  // Three slots of 8 bytes each make the expected 24 bytes. Each slot holds 4 bytes of flags and
  // link, then 4 bytes of value, so the int is read at 16 + 4.
  int t = g->addParamId("::GlobalTime", APT_TIMER), f = g->addParamId("f", APT_FLOAT), i = g->addParamId("i", APT_INT);
  g->addInlineParamId("inl", 20, APT_INLINE); // inline bytes are not saved
  AnimStateHolder st(*g);
  st.setParam(t, 1.5f);
  st.setParamFlags(t, 1, 1);
  st.setParamLink(t, f);
  st.setParam(f, -2.f);
  st.setParamInt(i, 0x12345678);
  std::string s = saved(st);
  ASSERT_EQ(s.size(), 24u);
  // The timer's flag 1 and its link to f (id 1) appear as these four bytes.
  const unsigned char head[4] = {1, 0, 1, 0};
  EXPECT_EQ(memcmp(s.data(), head, 4), 0);
  EXPECT_EQ(i32_at(s, 16 + 4), 0x12345678);
  AnimStateHolder st2(*g);
  load_from(st2, s);
  EXPECT_FLOAT_EQ(st2.getParam(t), 1.5f);
  EXPECT_EQ(st2.getParamLink(t), f);
  EXPECT_EQ(st2.getParamFlags(t, 1), 1);
  EXPECT_FLOAT_EQ(st2.getParam(f), -2.f);
}

TEST(AnimStateHolder, InlineBlocksSpanTheContinuationSlots)
{
  StateFixture f;
  AnimStateHolder st(*f.graph);
  auto *s = (AnimFifo3State *)st.getParamPtr(f.f3);
  ASSERT_EQ(st.getFifo3State(f.f3), s);
  // Filling all 28 bytes shows that the continuation slot's flag field lies inside the inline
  // block.
  memset(s, 0xAB, sizeof(AnimFifo3State)); // 28 bytes stay within the parameter's slots
  EXPECT_EQ(st.getParamFlags(f.f3 + 1, 0xFFFF), 0xABAB);
  // The block parameter has no allocation yet, and asking for a fifo3 state on a parameter of
  // another type gives null.
  EXPECT_EQ(st.getParamPtrValue(f.blk), nullptr);
  EXPECT_EQ(st.getFifo3State(f.blk), nullptr);
}

TEST(AnimStateHolder, Fifo3NamesArePaddedToFourBytes)
{
  StateFixture f;
  AnimStateHolder st(*f.graph);
  AnimFifo3State &s = *st.getFifo3State(f.f3);
  s.phase = 2;
  s.start = 9.9f;
  s.morph1 = 0.5f;
  s.morph2 = 0.25f;
  s.node0 = f.walk()->getHandle();
  s.node1 = f.run()->getHandle();
  std::string b = saved(st);
  // 3 timers of 8 bytes, then the fifo3 head and record
  size_t r = 24 + 4;
  EXPECT_EQ(i32_at(b, r), 2);
  EXPECT_EQ(i32_at(b, r + 16), 1);
  EXPECT_EQ(i32_at(b, r + 20), 5);
  EXPECT_EQ(b.substr(r + 24, 8), std::string("walk1\0\0\0", 8));
  EXPECT_EQ(i32_at(b, r + 32), 1);
  EXPECT_EQ(i32_at(b, r + 36), 8);
  EXPECT_EQ(b.substr(r + 40, 8), "runrunru");
  EXPECT_EQ(i32_at(b, r + 48), 0);
  // null block: head and size 0; empty FIFO: head, count 0, phase, start
  EXPECT_EQ(i32_at(b, r + 56), 0);
  // The fifo3 record ends at r + 52. The null block adds 8 bytes and the empty FIFO adds 16.
  EXPECT_EQ(b.size(), r + 52 + 8 + 16);
}

TEST(AnimStateHolder, SaveAndLoadMidCrossFade)
{
  StateFixture f;
  AnimStateHolder st(*f.graph);
  AnimFifo3State &s = *st.getFifo3State(f.f3);
  // The fields are node0, node1, node2, morph1, morph2, phase and start, in that order.
  s = AnimFifo3State{f.walk()->getHandle(), f.run()->getHandle(), 0, 0.5f, 0.3f, 2, 9.9f};
  st.setParam(f.graph->timeParamId, 10.2f);
  std::string b = saved(st);

  AnimStateHolder st2(*f.graph);
  load_from(st2, b);
  const AnimFifo3State &l = *st2.getFifo3State(f.f3);
  EXPECT_EQ(l.phase, 2);
  EXPECT_FLOAT_EQ(l.start, 9.9f);
  EXPECT_FLOAT_EQ(l.morph1, 0.5f);
  EXPECT_FLOAT_EQ(l.morph2, 0.3f);
  EXPECT_EQ(l.getNode(0), f.walk());
  EXPECT_EQ(l.getNode(1), f.run());
  EXPECT_EQ(l.getNode(2), nullptr);
  EXPECT_FLOAT_EQ(st2.getParam(f.graph->timeParamId), 10.2f);
  // Saving the loaded state again gives identical bytes, so the handles resolve back to the same
  // names.
  EXPECT_EQ(saved(st2), b);
}

TEST(AnimStateHolder, UnknownNodeNameOnLoadStops)
{
  StateFixture f;
  AnimStateHolder st(*f.graph);
  *st.getFifo3State(f.f3) = AnimFifo3State{f.walk()->getHandle(), 0, 0, 0, 0, 1, 0};
  std::string b = saved(st);
  // The node name is stored as text only in the fifo3 record. Changing its last character gives
  // "walk9", which no node in the graph has.
  size_t at = b.find("walk1");
  ASSERT_NE(at, std::string::npos);
  b[at + 4] = '9';
  EXPECT_EXIT(load_from(st, b), ExitedWithCode(1),
    HasSubstr("exception: IGenLoad::LoadException(\"FIFO node not in AnimGraph\", cb.tell())"));
}

TEST(AnimStateHolder, OwnedBlocksSaveNullAndZeroTheirHandleBytes)
{
  StateFixture f;
  // Bytes 4 to 7 of the block are written as zeros, which is how the test saves a handle that must
  // not survive a load.
  f.graph->setParamSaveZeroed(f.blk, 4, 4);
  AnimStateHolder st(*f.graph);
  // allocParamBlock stores the block's total size in its first int32.
  auto *b = (int32_t *)st.allocParamBlock(f.blk, 16);
  ASSERT_TRUE(b);
  EXPECT_EQ(b[0], 16);
  b[1] = 0x7777;
  b[2] = 5;
  b[3] = 6;
  std::string bytes = saved(st);

  AnimStateHolder st2(*f.graph);
  load_from(st2, bytes);
  auto *l = (int32_t *)st2.getParamPtrValue(f.blk);
  ASSERT_TRUE(l);
  EXPECT_EQ(l[0], 16);
  EXPECT_EQ(l[1], 0); // saved as zeros: unbound after loading
  EXPECT_EQ(l[2], 5);
  EXPECT_EQ(l[3], 6);

  // a null block is written as size 0 and loads back null
  st.freeParamBlock(f.blk);
  load_from(st2, saved(st));
  EXPECT_EQ(st2.getParamPtrValue(f.blk), nullptr);
}

TEST(AnimStateHolder, BadBlockSizesAreLoadErrors)
{
  StateFixture f;
  AnimStateHolder st(*f.graph);
  st.allocParamBlock(f.blk, 8);
  std::string good = saved(st);
  // The stream ends with the 16-byte FIFO record. Before that come the block's 4 data bytes, and
  // before those its size field.
  size_t size_at = good.size() - 16 - 4 - 4; // the block: head, size, 4 bytes; then the FIFO record
  ASSERT_EQ(i32_at(good, size_at), 8);
  // A size smaller than the size field, a negative size and a huge size are each rejected while
  // loading.
  for (int32_t bad : {2, -1, 0x7FFFFFFF})
  {
    std::string b = good;
    memcpy(&b[size_at], &bad, 4);
    EXPECT_EXIT(load_from(st, b), ExitedWithCode(1),
      HasSubstr("exception: IGenLoad::LoadException(\"bad param block size\", cb.tell())"))
      << bad;
  }
}

TEST(AnimStateHolder, FifoQueuesSaveLoadCloneAndRestore)
{
  StateFixture f;
  AnimStateHolder st(*f.graph);
  AnimFifoState *q = st.getFifoState(f.fifo);
  ASSERT_TRUE(q);
  q->resizeEntries(2);
  q->entries[0] = AnimFifoState::Entry{f.walk(), 0.5f, 0.f, 0};
  q->entries[1] = AnimFifoState::Entry{f.run(), 1.f, 0.2f, 1};
  // Assigning entries does not take references, but the queue releases its nodes when entries are
  // removed, so the test adds one reference per node by hand.
  f.walk()->addRef();
  f.run()->addRef();
  q->phase = 2;
  q->start = 3.f;
  int walk_refs = f.walk()->getRefCount();

  // The clone takes its own reference on each queued node. Emptying the live queue releases only
  // the live state's references.
  AnimStateValues *copy = st.cloneValues();
  EXPECT_EQ(f.walk()->getRefCount(), walk_refs + 1);
  q->resizeEntries(0);
  q->phase = 0;
  EXPECT_EQ(f.walk()->getRefCount(), walk_refs);
  st.restoreValues(copy);
  q = st.getFifoState(f.fifo);
  ASSERT_EQ(q->entries.num, 2);
  EXPECT_EQ(q->entries[1].node, f.run());
  EXPECT_EQ(q->phase, 2);
  EXPECT_EQ(f.walk()->getRefCount(), walk_refs + 1); // the state and the copy
  st.freeValues(copy);
  EXPECT_EQ(f.walk()->getRefCount(), walk_refs);

  std::string b = saved(st);
  AnimStateHolder st2(*f.graph);
  load_from(st2, b);
  AnimFifoState *l = st2.getFifoState(f.fifo);
  ASSERT_EQ(l->entries.num, 2);
  EXPECT_EQ(l->entries[0].node, f.walk());
  EXPECT_FLOAT_EQ(l->entries[1].morph, 0.2f);
  EXPECT_EQ(l->entries[1].syncFlags, 1);
  EXPECT_EQ(l->phase, 2);
  EXPECT_FLOAT_EQ(l->start, 3.f);
  // After the copy is freed, the first holder keeps one reference and the loaded holder adds one
  // more.
  EXPECT_EQ(f.walk()->getRefCount(), walk_refs + 1);
}

TEST(AnimStateHolder, FifoNodesThatCannotBeNamedStopTheSave)
{
  StateFixture f;
  // A node that the graph does not own has no name in the graph, so the save cannot write it.
  RefPtr<IAnimBlendNode> stranger = new AnimBlendNodeNull;
  struct Case
  {
    IAnimBlendNode *node;
    const char *text;
  } cases[] = {
    {nullptr, "exception: IGenSave::SaveException(\"null FIFO node\", cb.tell())"},
    {stranger.get(), "exception: IGenSave::SaveException(\"FIFO node not from AnimGraph\", cb.tell())"},
  };
  for (const Case &c : cases)
  {
    AnimStateHolder st(*f.graph);
    AnimFifoState *q = st.getFifoState(f.fifo);
    q->resizeEntries(1);
    q->entries[0].node = c.node;
    if (c.node)
      c.node->addRef();
    EXPECT_EXIT(saved(st), ExitedWithCode(1), HasSubstr(c.text));
  }
}

TEST(AnimStateHolder, Fifo3CrossFadeEndsWithTheQueuedNode)
{
  StateFixture f;
  AnimStateHolder st(*f.graph);
  int now = f.graph->timeParamId;
  auto *run = f.node<AnimBlendNodeLeafContinuous>("runrunru");
  // run is paused, and the cross-fade must resume it once run becomes the current target.
  run->pause(st);
  AnimFifo3State &s = *st.getFifo3State(f.f3);
  s = AnimFifo3State{f.walk()->getHandle(), f.walk()->getHandle(), run->getHandle(), 0.5f, 0.3f, 2, 10.f};
  // The first fade started at 10.0 and lasts morph1 = 0.5, so it ends at 10.5.
  st.setParam(now, 10.4f);
  // The time reaches 10.45, which is before 10.5, so the phase does not change.
  st.advance(0.05f);
  EXPECT_EQ(s.phase, 2);
  // The time reaches 10.55, past 10.5. The queued run moves into node1, morph2 becomes morph1, and
  // start is set to the current time.
  st.advance(0.1f);
  EXPECT_EQ(s.phase, 2);
  EXPECT_EQ(s.getNode(1), run);
  EXPECT_EQ(s.node2, 0u);
  EXPECT_FLOAT_EQ(s.morph1, 0.3f);
  EXPECT_NEAR(s.start, 10.55f, 1e-4f);
  EXPECT_EQ(st.getParamFlags(run->timerParamId, ANIM_PARAM_PAUSED), 0); // resumed
  // The time reaches 10.95, past 10.55 + 0.3. The fade completes, leaving run alone in node0 in
  // phase 1.
  st.advance(0.4f);
  EXPECT_EQ(s.phase, 1);
  EXPECT_EQ(s.getNode(0), run);
  EXPECT_EQ(s.node1, 0u);
  // a paused state stands
  s = AnimFifo3State{f.walk()->getHandle(), run->getHandle(), 0, 0.1f, 0, 2, 0.f};
  st.setParamFlags(f.f3, ANIM_PARAM_PAUSED, ANIM_PARAM_PAUSED);
  st.advance(1.f);
  EXPECT_EQ(s.phase, 2);
}

TEST(AnimStateHolder, FifoQueueCrossFadesThenDropsTheFirstEntry)
{
  StateFixture f;
  AnimStateHolder st(*f.graph);
  auto *run = f.node<AnimBlendNodeLeafContinuous>("runrunru");
  AnimFifoState *q = st.getFifoState(f.fifo);
  q->resizeEntries(2);
  // The entry fields are node, timeLeft, morph and syncFlags.
  q->entries[0] = AnimFifoState::Entry{f.walk(), 0.3f, 0.f, 0};
  q->entries[1] = AnimFifoState::Entry{run, 2.f, 0.2f, 1};
  f.walk()->addRef();
  run->addRef();
  q->phase = 2;
  // The first entry's timeLeft counts down by each step: 0.3 - 0.2 leaves 0.1.
  st.advance(0.2f);
  EXPECT_NEAR(q->entries[0].timeLeft, 0.1f, 1e-6f);
  // The first entry's time runs out, so the queue starts the fade at global time 0.4. It also
  // synchronises run's timer, because run has syncFlags 1.
  st.advance(0.2f);
  EXPECT_EQ(q->phase, 3);
  EXPECT_NEAR(q->entries[0].timeLeft, 0.3f, 1e-6f);
  EXPECT_FLOAT_EQ(q->start, 0.4f);
  EXPECT_NEAR(st.getParam(run->timerParamId), run->syncTime + 0.1f, 1e-6f); // synchronised
  // At 0.8 the 0.2 fade that began at 0.4 is complete, so the first entry is removed.
  st.advance(0.4f);
  EXPECT_EQ(q->phase, 1);
  ASSERT_EQ(q->entries.num, 1);
  EXPECT_EQ(q->entries[0].node, run);
}
} // namespace
