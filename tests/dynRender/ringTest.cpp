/*
 * Tests RingDynBuf, a ring of vertex or index entries filled from a position that wraps to 0 when
 * a request does not fit. The tests check what addVertices returns, where the position moves, when
 * the generation counts up and which lock flags follow, and how batchers share rings through
 * reference counts. Lock calls are read from DynCallLog.
 */
#include "dynTestUtil.h"
#include <3d/ost_drvBuffers.h>
#include <3d/ost_ringDynBuf.h>
#include <shaders/ost_dynShaderBuf.h>

using Calls = std::vector<std::string>;

class RingTest : public DynRenderTest
{
};

TEST_F(RingTest, RequestsThatDoNotFitWrapOrAreRefused)
{
  struct Case
  {
    int pos, count;
    int answer, posAfter, generations;
    Calls locks;
  };
  // The ring has 100 entries of 4 bytes. From 90, 20 entries wrap to 0 with an 80-byte discard
  // lock and return 0, while exactly 10 fit at byte 360 under no-overwrite. 101 can never fit, so
  // -1 is returned. A request from 0 discards without a new generation, and 0 entries returns the
  // position with no lock.
  const Case cases[] = {
    {90, 20, 0, 20, 1, {"lockVb 0 80 D"}},
    {90, 101, -1, 90, 0, {}},
    {90, 10, 90, 100, 0, {"lockVb 360 40 N"}},
    {0, 100, 0, 100, 0, {"lockVb 0 400 D"}},
    {100, 1, 0, 1, 1, {"lockVb 0 4 D"}},
    {40, 0, 40, 40, 0, {}},
    {40, -1, -1, 40, 0, {}},
  };
  RingDynBuf ring;
  ring.init(4, 100);
  // 404 bytes hold the largest request, 101 entries of 4 bytes.
  std::vector<uint8_t> data(404, 7);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(::testing::Message() << "pos " << c.pos << " count " << c.count);
    ring.pos = c.pos;
    // The generation starts at 5 so that each case can measure its increase.
    ring.generation = 5;
    DynCallLog::clear();
    EXPECT_EQ(ring.addVertices(c.count, data.data()), c.answer);
    EXPECT_EQ(ring.pos, c.posAfter);
    EXPECT_EQ(ring.generation, 5 + c.generations);
    EXPECT_EQ(DynCallLog::only({"lock"}), c.locks);
  }
  mark_static_object(&ring);
  ring.destroy();
  unmark_static_object(&ring);
  EXPECT_EQ(ring.vb, nullptr);
  EXPECT_EQ(ring.size, 0);
}

TEST_F(RingTest, OnlyTheFirstLockAfterAWrapDiscards)
{
  RingDynBuf *ring = new RingDynBuf;
  ring->initIndex(100);
  // 200 bytes is 100 16-bit indices.
  EXPECT_EQ(DynCallLog::calls, Calls({"createIb 200 0x420"}));
  uint16_t idx[30] = {};
  DynCallLog::clear();
  // Batches of 30 land at 0, 30 and 60. At 90 the next 30 would pass 100, so it wraps to 0 with a
  // discard and the generation becomes 1.
  for (int i = 0; i < 5; i++)
    ring->addIndices(30, idx);
  EXPECT_EQ(DynCallLog::only({"lock"}),
    Calls({"lockIb 0 60 D", "lockIb 60 60 N", "lockIb 120 60 N", "lockIb 0 60 D", "lockIb 60 60 N"}));
  EXPECT_EQ(DynCallLog::only({"unlock"}).size(), 5u);
  EXPECT_EQ(ring->generation, 1);
  ring->attach();
  ring->detach(); // the last count frees it (the sanitizer sees a leak otherwise)
}

TEST_F(RingTest, TheLastDetachingBatcherDestroysTheRing)
{
  RingDynBuf *vr = new RingDynBuf, *ir = new RingDynBuf;
  vr->init(20, 64);
  ir->initIndex(96);
  {
    DynShaderFaceBuffer a, b;
    a.setRings(vr, ir);
    b.setRings(vr, ir);
    // Each batcher holds one count on each ring.
    EXPECT_EQ(vr->refCount, 2);
    a.close();
    EXPECT_EQ(vr->refCount, 1);
    EXPECT_EQ(ir->refCount, 1);
    EXPECT_NE(vr->vb, nullptr);
    // setting the same rings again keeps one count
    b.setRings(vr, ir);
    EXPECT_EQ(vr->refCount, 1);
  }
  // b's destructor closed it: both rings are gone (use after free shows under the sanitizer)
}

TEST_F(RingTest, FailedCreationIsFatal)
{
  // With createVb failing, init stops with a fatal report that carries the driver's lastError
  // text.
  EXPECT_EXIT(
    {
      dyn_render_driver.createVb = [](int, uint32_t) -> VertexBufferObj * { return nullptr; };
      dyn_render_driver.lastError = []() { return "no memory in drvBuffers.cpp,12"; };
      RingDynBuf r;
      r.init(20, 100);
    },
    ::testing::ExitedWithCode(1), fatal_report_starts("Driver3d error:\nno memory in drvBuffers.cpp,12"));
}
