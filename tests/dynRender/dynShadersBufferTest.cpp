/*
 * Checks the batching of faces into one dynamic vertex and index buffer pair: how the buffer sizes
 * follow from the vertex and face limits, when it draws and flips, which face range each flush
 * draws, how indices are offset, and which calls are fatal. Each test reads the driver calls that
 * DynCallLog recorded after the fixture installed it. The last test draws into the headless frame
 * for real.
 */
#include "dynTestUtil.h"
#include <shaders/ost_dynShadersBuffer.h>

using Calls = std::vector<std::string>;

class DynShadersBufferTest : public DynRenderTest
{
protected:
  void SetUp() override
  {
    DynRenderTest::SetUp();
    // The element comes from a dyn28 material, and b.elem is set from it in the tests that expect
    // a flush to render.
    ShaderMaterial *m = material("dyn28");
    ASSERT_NE(m, nullptr);
    elem = m->makeElement();
  }
  // n vertices and f faces whose indices count 0, 1, 2, ...
  static int add(DynamicShadersBuffer &b, int n, int f)
  {
    std::vector<DynShadersVertex> v(n);
    std::vector<int> ind(f * 3);
    // Indices cycle through i % n, so every index stays within the n vertices just added.
    for (int i = 0; i < f * 3; i++)
      ind[i] = i % n;
    return b.addFaces(v.data(), n, ind.data(), f);
  }
  ShaderElement *elem = nullptr;
};

TEST_F(DynShadersBufferTest, InitMakesTheAutoLockingPair)
{
  DynamicShadersBuffer b;
  // 224000 is 8000 vertices of 28 bytes. 24000 is 4000 faces of three 2-byte indices, which
  // ib->size counts as 12000 indices.
  EXPECT_EQ(DynCallLog::calls, Calls({"createVb 224000 0x20", "createIb 24000 0x20"}));
  EXPECT_EQ(b.maxVerts, 8000);
  EXPECT_EQ(b.maxFaces, 4000);
  ASSERT_NE(b.vb, nullptr);
  EXPECT_EQ(b.vb->stride, 28);
  EXPECT_EQ(b.ib->size, 12000);
  EXPECT_EQ(get_vdecl_stride(b.vb->vdeclId), 28);
  b.close();
  EXPECT_EQ(b.vb, nullptr);
  EXPECT_EQ(add(b, 3, 1), 0) << "closed: nothing added";
}

TEST_F(DynShadersBufferTest, AFullBufferFlushesWithResetBeforeTheNextBatch)
{
  DynamicShadersBuffer b;
  b.elem = elem;
  DynCallLog::clear();
  // 5000 of 8000 vertices fit. The second 5000 would make 10000, so the first batch is drawn from
  // vertex 0 and both buffers are flipped before the second batch is written under fresh discard
  // locks, which leaves only that batch counted.
  EXPECT_EQ(add(b, 5000, 100), 5000);
  EXPECT_EQ(add(b, 5000, 100), 5000);
  EXPECT_EQ(DynCallLog::calls,
    Calls({"lockVb 0 0 D", "lockIb 0 0 D", "setvdecl", "unlockVb", "setvsrc 0 28", "unlockIb", "setind 0",
      "render 0 5000 0 100", "flipIb", "flipVb", "lockVb 0 0 D", "lockIb 0 0 D"}));
  EXPECT_EQ(b.numV, 5000);
  EXPECT_EQ(b.numF, 100);
}

TEST_F(DynShadersBufferTest, AFlushWithoutResetDrawsOnlyTheNewFaces)
{
  DynamicShadersBuffer b;
  b.elem = elem;
  // After a flush without reset, the 10 vertices and 12 indices stay in place, so the next batch
  // is locked no-overwrite and drawn from vertex 10 and index 12.
  add(b, 10, 4);
  b.flush(false);
  DynCallLog::clear();
  add(b, 6, 2);
  b.flush(false);
  EXPECT_EQ(DynCallLog::calls, Calls({"lockVb 0 0 N", "lockIb 0 0 N", "setvdecl", "unlockVb", "setvsrc 0 28",
                                 "unlockIb", "setind 0", "render 10 6 12 2"}));
  ASSERT_EQ(DynCallLog::indexWrites.size(), 1u);
  const std::vector<uint16_t> &ind = DynCallLog::indexWrites[0];
  // add(b, 6, 2) writes indices 0 to 5, and each is raised by the 10 vertices already in the
  // buffer.
  EXPECT_EQ(std::vector<uint16_t>(ind.begin() + 12, ind.begin() + 18), std::vector<uint16_t>({10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(b.startV, 16);
  EXPECT_EQ(b.startF, 6);

  struct Step
  {
    bool reset;
    Calls calls;
  };
  // With no new faces, a flush without reset makes no calls, and a flush with reset only rebinds
  // and flips without rendering. After that the buffer is empty, so a second reset has nothing to
  // do.
  const Step steps[] = {
    {false, {}},
    {true, {"setvsrc 0 28", "setind 0", "flipIb", "flipVb"}},
    {true, {}}, // cleared: nothing left
  };
  for (const Step &s : steps)
  {
    DynCallLog::clear();
    b.flush(s.reset);
    EXPECT_EQ(DynCallLog::calls, s.calls);
  }
  EXPECT_EQ(b.numV, 0);
  EXPECT_EQ(b.startF, 0);
}

TEST_F(DynShadersBufferTest, IndicesKeepTheirLow16BitsPlusTheVertexCount)
{
  DynamicShadersBuffer b;
  b.elem = elem;
  add(b, 5, 1);
  DynShadersVertex v[3] = {};
  // 0x10001 keeps its low 16 bits, 1, and plus 5 gives 6; 2 gives 7; -1 is 0xFFFF, and 0xFFFF plus
  // 5 wraps to 4.
  const int ind[3] = {0x10001, 2, -1};
  b.addFaces(v, 3, ind, 1);
  b.flush(true);
  ASSERT_EQ(DynCallLog::indexWrites.size(), 1u);
  const std::vector<uint16_t> &w = DynCallLog::indexWrites[0];
  // The second face's indices start at slot 3 because the first face took slots 0 to 2.
  EXPECT_EQ(std::vector<uint16_t>(w.begin() + 3, w.begin() + 6), std::vector<uint16_t>({6, 7, 4}));
}

TEST_F(DynShadersBufferTest, NothingIsDrawnWithoutAnElement)
{
  DynamicShadersBuffer b;
  add(b, 3, 1);
  DynCallLog::clear();
  b.flush(true);
  EXPECT_TRUE(DynCallLog::calls.empty());
  // A flush without an element keeps the vertices it could not draw.
  EXPECT_EQ(b.numV, 3);
}

TEST_F(DynShadersBufferTest, OversizeCallsAreFatal)
{
  DynamicShadersBuffer b;
  EXPECT_EXIT(add(b, 8001, 1), ::testing::ExitedWithCode(1),
    fatal_report_starts("num_verts > maxVerts!\nnum_verts=8001 maxVerts=8000 num_faces=1 maxFaces=4000"));
  EXPECT_EXIT(add(b, 3, 4001), ::testing::ExitedWithCode(1),
    fatal_report_starts("num_faces > maxFaces!\nnum_verts=3 maxVerts=8000 num_faces=4001 maxFaces=4000"));
}

TEST_F(DynShadersBufferTest, FacesDrawHeadless)
{
  // This is set after SetUp because DynCallLog::install clears it.
  DynCallLog::forwardDraws = true;
  DynamicShadersBuffer b;
  b.elem = elem;
  auto frame = drawFrame([&] {
    // the left half, in two calls with a flush without reset between them
    const DynShadersVertex v[4] = {
      {-1, 1, 0.5f, 0, 0, 0, 0}, {0, 1, 0.5f, 0, 0, 0, 0}, {-1, -1, 0.5f, 0, 0, 0, 0}, {0, -1, 0.5f, 0, 0, 0, 0}};
    const int first[3] = {0, 1, 2}, second[3] = {0, 2, 1};
    // The first face is (-1,1),(0,1),(-1,-1); the second, taken from v + 1 with 0, 2, 1, is
    // (0,1),(0,-1),(-1,-1). Together they cover x from -1 to 0.
    b.addFaces(v, 3, first, 1);
    b.flush(false);
    b.addFaces(v + 1, 3, second, 1);
    b.flush(true);
  });
  // The frame index is row * 64 + column. The four corners of the left half are red, and a point
  // in the right half keeps the clear colour.
  EXPECT_EQ(frame[4 * 64 + 4], RED);
  EXPECT_EQ(frame[60 * 64 + 28], RED);
  EXPECT_EQ(frame[4 * 64 + 28], RED);
  EXPECT_EQ(frame[60 * 64 + 4], RED);
  EXPECT_EQ(frame[32 * 64 + 50], CLEAR_BLUE);
}
