/*
 * Tests the dynamic batchers: DynShaderFaceBuffer gathers vertices and 16-bit indices, and
 * DynShaderQuadBuffer gathers quads. On flush, both write into RingDynBuf rings and draw through
 * either their index ring or the shared quad index buffer. DynCallLog records each device call as
 * a string, so tests compare the sequence of locks, source settings and draws; only keeps the
 * entries with the given prefixes. Fatal checks run as exit or death tests and match the report
 * text.
 */
#include "dynTestUtil.h"
#include <shaders/ost_dynShaderBuf.h>
#include <shaders/ost_shaderElement.h>

using Calls = std::vector<std::string>;

class BatcherTest : public DynRenderTest
{
protected:
  // A face buffer of the tint layout on fresh rings of the given sizes.
  void faces(DynShaderFaceBuffer &fb, int max_v, int max_f, int vring, int iring)
  {
    // Pending room is max_v vertices and max_f faces; the rings hold vring vertices of
    // sizeof(TintVertex) bytes and iring indices.
    fb.init(max_v, max_f, TINT_CHANNELS, 2);
    RingDynBuf *vr = new RingDynBuf, *ir = new RingDynBuf;
    vr->init(sizeof(TintVertex), vring);
    ir->initIndex(iring);
    fb.setRings(vr, ir);
    fb.elem = material("tint")->makeElement();
    // The log is cleared last so that setup calls stay out of the tests' expectations.
    DynCallLog::clear();
  }
  static void addTriangles(DynShaderFaceBuffer &fb, int nv, int nf)
  {
    std::vector<TintVertex> v(nv);
    // All indices are 0, so each added face is degenerate; only the vertex and face counts matter.
    std::vector<uint16_t> ind(nf * 3, 0);
    ASSERT_TRUE(fb.addFacesCopy(v.data(), nv, ind.data(), nf));
  }
};

TEST_F(BatcherTest, CopiedFacesAreNumberedBehindThePendingVertices)
{
  DynShaderFaceBuffer fb;
  faces(fb, 64, 32, 256, 384);
  EXPECT_EQ(fb.getStride(), 20);
  addTriangles(fb, 10, 2);
  const uint16_t ind[] = {0, 1, 2, 2, 1, 3};
  TintVertex v[4] = {};
  ASSERT_TRUE(fb.addFacesCopy(v, 4, ind, 2));
  // The pending totals are 10 + 4 vertices and 2 + 2 faces of 3 indices, still within 64 and 32.
  EXPECT_EQ(fb.pendingVerts(), 14);
  EXPECT_EQ(fb.pendingIndices(), 12);
  EXPECT_TRUE(DynCallLog::calls.empty()) << "room left: nothing flushed";
  fb.flush();
  // The flush writes 14 x 20 = 280 vertex bytes and 12 x 2 = 24 index bytes from the start of each
  // ring, then draws 14 vertices as 4 triangles.
  EXPECT_EQ(DynCallLog::calls, Calls({"setvdecl", "states", "lockVb 0 280 D", "unlockVb", "lockIb 0 24 D", "unlockIb",
                                 "setind 0", "setvsrc 0 20", "render 0 14 0 4"}));
  ASSERT_EQ(DynCallLog::indexWrites.size(), 1u);
  // The first six indices are the zeros from addTriangles; the copied ones are offset by the 10
  // vertices already pending.
  std::vector<uint16_t> written(DynCallLog::indexWrites[0].begin() + 6, DynCallLog::indexWrites[0].end());
  EXPECT_EQ(written, std::vector<uint16_t>({10, 11, 12, 12, 11, 13}));
  EXPECT_EQ(fb.pendingVerts(), 0);

  // the next batch goes behind the first in both rings
  DynCallLog::clear();
  addTriangles(fb, 3, 1);
  fb.flush();
  // Three vertices go at byte 280 and one face at index byte 24; setind 14 makes the batch's
  // vertex 0 ring vertex 14, and the draw starts at index 12.
  EXPECT_EQ(DynCallLog::only({"lock", "setind", "render"}),
    Calls({"lockVb 280 60 N", "lockIb 24 6 N", "setind 14", "render 0 3 12 1"}));
}

TEST_F(BatcherTest, AFullVertexRingWrapsBothRings)
{
  DynShaderFaceBuffer fb;
  faces(fb, 8, 8, 10, 100);
  addTriangles(fb, 8, 2);
  fb.flush();
  // The six indices of the first batch leave the index ring at 6 of 100.
  EXPECT_EQ(fb.getIndexRing()->pos, 6);
  DynCallLog::clear();
  // Four more vertices do not fit in the 2 left of the 10-vertex ring, so the flush starts both
  // rings over at 0.
  addTriangles(fb, 4, 1);
  fb.flush();
  EXPECT_EQ(fb.getVertexRing()->generation, 1);
  EXPECT_EQ(fb.getIndexRing()->generation, 1) << "room left in the index ring, wrapped all the same";
  EXPECT_EQ(DynCallLog::only({"lock", "setind", "render"}),
    Calls({"lockVb 0 80 D", "lockIb 0 6 D", "setind 0", "render 0 4 0 1"}));
}

TEST_F(BatcherTest, AddingBeyondThePendingRoomFlushesFirst)
{
  DynShaderFaceBuffer fb;
  faces(fb, 8, 4, 100, 100);
  struct Step
  {
    int v, f;
    Calls renders;
  };
  // Room is 8 vertices and 4 faces. 6+2 vertices and 2+2 faces fill it exactly without a flush.
  // The next face overflows it, which flushes the 8 vertices and 4 faces. Then 1+8 vertices
  // overflow again, flushing the single-vertex batch drawn from index 12.
  const Step steps[] = {
    {6, 2, {}},
    {2, 2, {}},
    {1, 1, {"render 0 8 0 4"}},
    {8, 1, {"render 0 1 12 1"}}, // behind the first batch in the index ring
  };
  for (const Step &s : steps)
  {
    SCOPED_TRACE(::testing::Message() << s.v << " verts " << s.f << " faces");
    DynCallLog::clear();
    addTriangles(fb, s.v, s.f);
    EXPECT_EQ(DynCallLog::only({"render"}), s.renders);
  }
}

TEST_F(BatcherTest, NothingIsDrawnWithoutAnElementOrPendingFaces)
{
  DynShaderFaceBuffer fb;
  faces(fb, 8, 4, 100, 100);
  // An empty flush logs no calls.
  fb.flush();
  addTriangles(fb, 3, 1);
  // Without an element, flush draws nothing and keeps the 3 vertices pending.
  fb.elem.release();
  fb.flush();
  EXPECT_TRUE(DynCallLog::calls.empty());
  EXPECT_EQ(fb.pendingVerts(), 3);
  // full and still no element: the old batch is dropped, never written past the arrays
  addTriangles(fb, 8, 4);
  EXPECT_EQ(fb.pendingVerts(), 8);

  DynShaderFaceBuffer none;
  void *v;
  uint16_t *i;
  int first;
  // Before init there is no layout, and a null channel list leaves the stride at -1; addFaces
  // refuses in both cases.
  EXPECT_FALSE(none.addFaces(1, 1, v, i, first)) << "no layout";
  none.init(8, 4, nullptr, 0);
  EXPECT_EQ(none.getStride(), -1);
  EXPECT_FALSE(none.addFaces(1, 1, v, i, first));
}

TEST_F(BatcherTest, InitFromCopiesLayoutAndCapacities)
{
  DynShaderFaceBuffer fb, copy;
  faces(fb, 8, 4, 100, 100);
  // initFrom takes the stride, declaration and capacities, but neither the rings nor the element.
  copy.initFrom(fb);
  EXPECT_EQ(copy.getStride(), 20);
  EXPECT_EQ(copy.getVdecl(), fb.getVdecl());
  EXPECT_EQ(copy.getVertexRing(), nullptr);
  EXPECT_EQ(copy.elem.get(), nullptr);
  addTriangles(copy, 8, 4);
  void *v;
  uint16_t *i;
  int first;
  EXPECT_DEATH(copy.addFaces(9, 1, v, i, first), "too many verts: 9, max=8");
}

TEST_F(BatcherTest, OversizeRequestsAreFatalEvenWhenEmpty)
{
  DynShaderFaceBuffer fb;
  faces(fb, 100, 10, 200, 200);
  void *v;
  uint16_t *i;
  int first;
  // The size checks come before any batching, so even an empty buffer dies on a request larger
  // than its capacity.
  EXPECT_EXIT(fb.addFaces(101, 1, v, i, first), ::testing::ExitedWithCode(1),
    fatal_report_starts("too many verts: 101, max=100"));
  EXPECT_EXIT(fb.addFaces(3, 11, v, i, first), ::testing::ExitedWithCode(1),
    fatal_report_starts("too many faces: 11, max=10"));
  DynShaderQuadBuffer qb;
  qb.init(16, TINT_CHANNELS, 2);
  EXPECT_EXIT(qb.addQuads(17), ::testing::ExitedWithCode(1), fatal_report_starts("too many quads: 17, max=16"));
}

TEST_F(BatcherTest, ARingTooSmallForABatchIsFatal)
{
  DynShaderFaceBuffer fb;
  faces(fb, 100, 10, 50, 200);
  // 60 vertices fit the 100 pending but not the 50-vertex ring, so the flush finds no start and
  // dies reporting start_v=-1.
  addTriangles(fb, 60, 2);
  EXPECT_EXIT(fb.flush(), ::testing::ExitedWithCode(1),
    fatal_report_starts("start_v=-1 start_i=0, when add faces (60 vert, 6 ind); buf size=50, 200"));
  DynShaderQuadBuffer qb;
  qb.init(100, TINT_CHANNELS, 2);
  RingDynBuf *r = new RingDynBuf;
  r->init(20, 100);
  qb.setRing(r);
  qb.elem = fb.elem;
  // 26 quads are 104 vertices, four more than the 100-vertex ring holds.
  qb.addQuads(26);
  EXPECT_EXIT(qb.flush(), ::testing::ExitedWithCode(1), fatal_report_starts("start_v=-1 when 104 vertices; buf size=100"));
}

TEST_F(BatcherTest, ManyQuadsDrawInRunsOfTheSharedIndexBuffer)
{
  DynShaderQuadBuffer qb;
  qb.init(9000, TINT_CHANNELS, 2);
  EXPECT_EQ(qb.getQuadSize(), 80);
  RingDynBuf *r = new RingDynBuf;
  r->init(20, 40000);
  // Starting at ring vertex 100 shows up as a lock offset of 100 x 20 = 2000 bytes.
  r->pos = 100;
  qb.setRing(r);
  qb.elem = material("tint")->makeElement();
  ASSERT_NE(qb.addQuads(9000), nullptr);
  DynCallLog::clear();
  qb.flush();
  // 9000 quads of 80 bytes lock 720000 bytes. The shared index buffer covers 8192 quads (32768
  // vertices), so the draw is split into 8192 quads and then 808 quads (3232 vertices, 1616
  // triangles), with the base vertex moved from 100 to 32868.
  EXPECT_EQ(DynCallLog::calls, Calls({"setvdecl", "states", "lockVb 2000 720000 N", "unlockVb", "setvsrc 0 20",
                                 "setind q 100", "render 0 32768 0 16384", "setind q 32868", "render 0 3232 0 1616"}));
  EXPECT_EQ(qb.pendingQuads(), 0);

  // a ring without room for the batch wraps first
  qb.addQuads(5000);
  DynCallLog::clear();
  // 5000 quads need 20000 vertices, but only 40000 - 36100 are left after the first batch, so the
  // ring wraps and the lock starts at 0.
  qb.flush();
  EXPECT_EQ(r->generation, 1);
  EXPECT_EQ(DynCallLog::only({"lock", "setind", "render"}),
    Calls({"lockVb 0 400000 D", "setind q 0", "render 0 20000 0 10000"}));
}

TEST_F(BatcherTest, TheSharedQuadIndexBufferLivesWhileAQuadBufferHasARing)
{
  EXPECT_EQ(get_quad_index_buffer_users(), 0);
  DynShaderQuadBuffer a, b;
  a.init(4, TINT_CHANNELS, 2);
  b.init(4, TINT_CHANNELS, 2);
  RingDynBuf *r = new RingDynBuf;
  r->init(20, 64);
  r->attach(); // kept alive while the buffers come and go
  DynCallLog::clear();
  a.setRing(r);
  // The first quad buffer given a ring creates the index buffer, 49152 16-bit indices or 98304
  // bytes, and fills it at once.
  EXPECT_EQ(DynCallLog::calls, Calls({"createIb 98304 0x0", "lockIb 0 0 -", "unlockIb"}));
  ASSERT_EQ(DynCallLog::indexWrites.size(), 1u);
  const std::vector<uint16_t> &ind = DynCallLog::indexWrites[0];
  ASSERT_EQ(ind.size(), 49152u);
  // Quad q uses vertices 4q to 4q+3 as triangles (0, 1, 3) and (1, 2, 3), up to quad 8191 at
  // vertex 32764.
  EXPECT_EQ(std::vector<uint16_t>(ind.begin(), ind.begin() + 12), std::vector<uint16_t>({0, 1, 3, 1, 2, 3, 4, 5, 7, 5, 6, 7}));
  EXPECT_EQ(std::vector<uint16_t>(ind.end() - 6, ind.end()),
    std::vector<uint16_t>({32764, 32765, 32767, 32765, 32766, 32767}));

  struct Step
  {
    DynShaderQuadBuffer *qb;
    bool ring;
    int users;
    bool created;
  };
  // Users count buffers that hold a ring, not setRing calls. Setting the same ring again or
  // clearing twice changes nothing, and the buffer is freed at zero and created again for the next
  // user.
  const Step steps[] = {
    {&b, true, 2, false},
    {&a, true, 2, false}, // the same buffer again: still one use
    {&a, false, 1, false},
    {&a, false, 1, false}, // nothing more to give back
    {&b, false, 0, false},
    {&b, true, 1, true},
  };
  for (const Step &s : steps)
  {
    DynCallLog::clear();
    s.qb->setRing(s.ring ? r : nullptr);
    EXPECT_EQ(get_quad_index_buffer_users(), s.users);
    EXPECT_EQ(get_quad_index_buffer() != nullptr, s.users > 0);
    EXPECT_EQ(!DynCallLog::only({"createIb"}).empty(), s.created);
  }
  // close gives back b's use, leaving no users.
  b.close();
  EXPECT_EQ(get_quad_index_buffer_users(), 0);
  EXPECT_EQ(get_quad_index_buffer(), nullptr);
  r->detach();
}

TEST_F(BatcherTest, QuadsAndFacesDrawHeadless)
{
  DynCallLog::forwardDraws = true;
  ShaderMaterial *mat = material("tint");
  ASSERT_NE(mat, nullptr);
  DynShaderQuadBuffer qb;
  qb.init(8, TINT_CHANNELS, 2);
  RingDynBuf *vr = new RingDynBuf, *ir = new RingDynBuf;
  vr->init(20, 64);
  ir->initIndex(64);
  qb.setRing(vr);
  qb.elem = mat->makeElement();
  DynShaderFaceBuffer fb;
  fb.init(8, 4, TINT_CHANNELS, 2);
  fb.setRings(vr, ir);
  fb.elem = qb.elem;

  // The frame is indexed row-major, so pixel (x, y) is frame[y * 64 + x].
  auto frame = drawFrame([&] {
    // the top-left quarter as a quad, corners in the index buffer's order
    TintVertex *q = (TintVertex *)qb.addQuads(1);
    q[0] = {-1, 1, 0.5f, 1, 0}, q[1] = {0, 1, 0.5f, 1, 0}, q[2] = {0, 0, 0.5f, 1, 0}, q[3] = {-1, 0, 0.5f, 1, 0};
    qb.flush();
    // the bottom-right quarter as two faces
    const TintVertex v[4] = {{0, 0, 0.5f, 1, 0}, {1, 0, 0.5f, 1, 0}, {0, -1, 0.5f, 1, 0}, {1, -1, 0.5f, 1, 0}};
    const uint16_t ind[6] = {0, 1, 2, 1, 3, 2};
    fb.addFacesCopy(v, 4, ind, 2);
    fb.flush();
  });
  // Two samples fall inside each drawn quarter, top-left and bottom-right, and one in each of the
  // other two quarters, which keep the clear colour.
  EXPECT_EQ(frame[4 * 64 + 4], RED);
  EXPECT_EQ(frame[28 * 64 + 28], RED);
  EXPECT_EQ(frame[36 * 64 + 36], RED);
  EXPECT_EQ(frame[60 * 64 + 60], RED);
  EXPECT_EQ(frame[4 * 64 + 60], CLEAR_BLUE);
  EXPECT_EQ(frame[60 * 64 + 4], CLEAR_BLUE);
}

TEST_F(BatcherTest, TheHelperMakesTheClassMaterialAndChecksChannels)
{
  DynamicShaderHelper h;
  h.init("tint", TINT_CHANNELS, 2, "gui");
  ASSERT_TRUE(h.material);
  EXPECT_STREQ(h.material->getShaderClassName(), "tint");
  // The helper's element is expected to be the same one the material's makeElement returns.
  EXPECT_EQ(h.elem.get(), h.material->makeElement());
  // Without channels the layout check is skipped, which is why dyn28 loads here but dies below
  // when given TINT_CHANNELS.
  h.init("dyn28", nullptr, 0, "fx"); // no channels: not checked
  EXPECT_STREQ(h.material->getShaderClassName(), "dyn28");
  h.close();
  EXPECT_FALSE(h.elem);

  EXPECT_EXIT(h.init("nope", nullptr, 0, "gui"), ::testing::ExitedWithCode(1),
    fatal_report_starts("No shader for class = nope"));
  // The last init argument labels the fatal report, as in "gui - invalid channels".
  EXPECT_EXIT(h.init("dyn28", TINT_CHANNELS, 2, "gui"), ::testing::ExitedWithCode(1),
    fatal_report_starts("gui - invalid channels for shader 'dyn28'!"));
}
