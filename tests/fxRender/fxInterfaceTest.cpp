/*
 * Tests FxInterface, which batches particle quads and effect faces into dynamic vertex and index
 * rings. The tests cover standard shader ids, sorting of indexed particles by descending key with
 * hidden ones moved behind, batches of at most a thousand quads, flushes on shader and texture
 * switches, usage stats, calls made while closed, restoring the instancing switch, a pixel check
 * and the fatal error when 'tex' is missing. FxDumpTest builds a shader dump from test data and
 * parses it; its TearDown restores the driver call table before releasing the vdecl cache, dump
 * shaders and dump. capture_vertex_writes wraps the driver's vertex lock and unlock so that every
 * locked range is copied at unlock, and quad_colors reads those copies.
 */
#include "../dynRender/dynTestUtil.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <3d/ost_drvBuffers.h>
#include <shDumpAsm.h>
#include <shDumpWrite.h>
#include <shaders/ost_dynShaderBuf.h>
#include <shaders/ost_fxInterface.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderDump.h>
#include <testMain/testData.h>
#include <math.h>
#include <algorithm>
#include <string.h>

using Calls = std::vector<std::string>;

namespace
{
const char *const STANDARD[8] = {"ablend_particles", "additive_trails", "addsmooth_particles", "atest_particles",
  "ablend_2d", "additive_2d", "addsmooth_2d", "atest_2d"};

// Vertices written by each vertex-ring lock, on top of the call log.
std::vector<std::vector<FxVertex>> vertex_writes;
// The range of the lock now open; the pointer is null when the lock failed, so the next unlock
// records nothing.
uint8_t *vb_locked = nullptr;
uint32_t vb_locked_len = 0;
// The driver table as it was before wrapping; the wrappers forward to it, so calls still reach the
// call log installed earlier.
DynRenderDriverCalls logged;

void capture_vertex_writes()
{
  // Must run after DynCallLog::install, so the saved table is the logging one.
  logged = dyn_render_driver;
  vertex_writes.clear();
  // Forwards the lock first and records the pointer only on success; size is the byte length of
  // the lock.
  dyn_render_driver.lockVb = [](VertexBufferObj *vb, uint32_t ofs, uint32_t size, void **out, int flags) {
    bool ok = logged.lockVb(vb, ofs, size, out, flags);
    vb_locked = ok ? (uint8_t *)*out : nullptr;
    vb_locked_len = size;
    return ok;
  };
  dyn_render_driver.unlockVb = [](VertexBufferObj *vb) {
    // At unlock the bytes written are copied as FxVertex values, vb_locked_len / sizeof(FxVertex)
    // of them.
    if (vb_locked)
      vertex_writes.emplace_back((const FxVertex *)vb_locked, (const FxVertex *)(vb_locked + vb_locked_len));
    vb_locked = nullptr;
    return logged.unlockVb(vb);
  };
}

// A particle at x of half size 0.25 in colour c; key as given.
FxParticle particle(float key, uint32_t c, float x = 0)
{
  // With right 0.25 and up 0.25 the quad spans x - 0.25 to x + 0.25 and y -0.25 to 0.25 at depth
  // 0.5; the unit uv axes map it to texcoords 0 to 1.
  FxParticle p = {};
  p.pos = Point3(x, 0, 0.5f);
  p.right = Point3(0.25f, 0, 0);
  p.up = Point3(0, 0.25f, 0);
  p.color = c;
  p.uvRight = Point2(1, 0);
  p.uvUp = Point2(0, 1);
  p.sortKey = key;
  return p;
}

// The colour of each quad written to the rings, in order.
std::vector<uint32_t> quad_colors()
{
  std::vector<uint32_t> out;
  for (const std::vector<FxVertex> &w : vertex_writes)
    for (size_t i = 0; i + 3 < w.size(); i += 4)
      out.push_back(w[i].color);
  return out;
}
} // namespace

// The driver headless with a shader dump built from data/<file>.
class FxDumpTest : public DriverTest
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    ASSERT_TRUE(bringUp());
  }
  void TearDown() override
  {
    // The default call table is restored first, so the logging wrappers do not outlive the test.
    dyn_render_driver = dyn_render_driver_default;
    release_vdecl_cache();
    release_dump_shaders();
    release_shader_dump();
    DriverTest::TearDown();
  }
  void loadDump(const char *file)
  {
    ShaderDumpSource src;
    std::string err;
    ASSERT_TRUE(src.addFile(test_data_dir() + "/" + file, err)) << err;
    ShdDesc d;
    // Built for the "ps20" target and written to bytes; dumpBytes is a member, so the bytes stay
    // alive for the whole fixture.
    ASSERT_TRUE(src.build("ps20", d, err)) << err;
    dumpBytes = write_shader_dump(d);
    ASSERT_TRUE(parse_shader_dump(dumpBytes.data(), int(dumpBytes.size()), false));
  }

  std::vector<uint8_t> dumpBytes;
};

// FxInterface initialised at the game's sizes over the standard classes, driver calls logged.
class FxInterfaceTest : public FxDumpTest
{
protected:
  void SetUp() override
  {
    FxDumpTest::SetUp();
    loadDump("fx.shd");
    DynCallLog::install();
    capture_vertex_writes();
    // Ring sizes must be set before init; they are the values used at init time.
    FxInterface::maxQuads = 4096;
    FxInterface::maxFaces = 2048;
    FxInterface::init();
    // Drops init's own driver calls, so each test sees only the calls it causes.
    DynCallLog::clear();
  }
  void TearDown() override
  {
    FxInterface::close();
    FxDumpTest::TearDown();
  }
  // Keeps only the log entries that start with "render".
  static Calls renders() { return DynCallLog::only({"render"}); }
};

TEST_F(FxInterfaceTest, StandardShadersAreZeroToSevenAgainAfterCloseAndInit)
{
  // The second round runs after close and init, so the ids must come out the same again.
  for (int round = 0; round < 2; round++)
  {
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(FxInterface::getShaderId(STANDARD[i]), i) << STANDARD[i];
    // The first name outside the standard eight gets id 8, and looking it up again returns the
    // same id rather than a new one.
    EXPECT_EQ(FxInterface::getShaderId("smoke"), 8);
    EXPECT_EQ(FxInterface::getShaderId("smoke"), 8);
    EXPECT_EQ(FxInterface::getCurrentShader(), 0);
    EXPECT_EQ(FxInterface::getShaderId(nullptr), -1);
    FxInterface::close();
    EXPECT_EQ(FxInterface::getQuadBuffer(), nullptr);
    // After close the quad buffer is gone and no user of the shared quad index buffer is left.
    EXPECT_EQ(get_quad_index_buffer_users(), 0) << "the rings and the shared quad index buffer are gone";
    FxInterface::init();
  }
  // a second init keeps the list and makes every material again
  FxInterface::getShaderId("smoke");
  // init without close keeps the registered names, so "smoke" stays at 8.
  FxInterface::init();
  EXPECT_EQ(FxInterface::getShaderId("smoke"), 8);
  EXPECT_EQ(FxInterface::getShaderId(STANDARD[7]), 7);
}

TEST_F(FxInterfaceTest, IndexedParticlesDrawTheVisibleOnesByDescendingKey)
{
  // Only keys above zero are visible: 7 (index 2), 5 (index 4) and 3 (index 0), so three quads are
  // drawn, 12 vertices and 6 triangles, and the indices become 2, 4, 0 followed by the hidden 1
  // and 3 in their old order.
  const float keys[5] = {3, -1, 7, 0, 5};
  FxParticle p[5];
  for (int i = 0; i < 5; i++)
    p[i] = particle(keys[i], 0xFF000000u + i);
  int indices[5] = {0, 1, 2, 3, 4};
  FxInterface::renderParticles(p, 5, indices);
  EXPECT_EQ(renders(), Calls({"render 0 12 0 6"}));
  EXPECT_EQ(quad_colors(), std::vector<uint32_t>({0xFF000002u, 0xFF000004u, 0xFF000000u})) << "keys 7, 5, 3";
  EXPECT_EQ(std::vector<int>(indices, indices + 5), std::vector<int>({2, 4, 0, 1, 3})) << "hidden ones behind";

  // indices outside the array count as hidden
  DynCallLog::clear();
  vertex_writes.clear();
  // 7 and -2 are outside 0 to 4 and index 1 has key -1, so only 4 (key 5) and 2 (key 7) are drawn,
  // as 2 then 4; the hidden entries keep their order 7, -2, 1.
  int odd[5] = {7, -2, 4, 2, 1};
  FxInterface::renderParticles(p, 5, odd);
  EXPECT_EQ(quad_colors(), std::vector<uint32_t>({0xFF000002u, 0xFF000004u}));
  EXPECT_EQ(std::vector<int>(odd, odd + 5), std::vector<int>({2, 4, 7, -2, 1}));
}

TEST_F(FxInterfaceTest, ManyKeysOfEveryMagnitudeDrawInDescendingOrder)
{
  // keys across exponents, repeated keys, hidden ones among them; the colour is the particle index
  const int n = 3000;
  std::vector<FxParticle> p(n);
  std::vector<int> ind(n);
  uint32_t seed = 12345;
  for (int i = 0; i < n; i++)
  {
    // A linear congruential step; the key is the top 12 bits of the seed scaled by 2 to the power
    // (seed % 40 - 20), negated when seed % 7 is 0, and a zero top gives a hidden key of 0.
    seed = seed * 1664525u + 1013904223u;
    float key = ldexpf(float(seed >> 20), int(seed % 40) - 20) * (seed % 7 == 0 ? -1.f : 1.f);
    // Every eleventh particle gets key 2.5, which produces many equal keys.
    p[i] = particle(i % 11 == 0 ? 2.5f : key, uint32_t(i));
    // Reversed indices, so the input does not arrive already in array order.
    ind[i] = n - 1 - i;
  }
  FxInterface::renderParticles(p.data(), n, ind.data());
  std::vector<uint32_t> drawn = quad_colors();
  std::vector<float> want, got;
  for (int i = 0; i < n; i++)
    if (p[i].sortKey > 0.f)
      want.push_back(p[i].sortKey);
  // Colours are particle indices, so got lists the keys in drawn order; matching want means every
  // visible particle is drawn once in descending key order, while the order among equal keys is
  // not checked.
  std::sort(want.begin(), want.end(), std::greater<float>());
  for (uint32_t c : drawn)
    got.push_back(p[c].sortKey);
  EXPECT_EQ(got, want);
}

TEST_F(FxInterfaceTest, ParticlesWithoutIndicesKeepArrayOrder)
{
  // Without indices the visible keys 1, 9 and 2 (colours 1, 3, 6) are drawn in array order,
  // unsorted; keys 0, -4 and NaN are skipped.
  FxParticle p[6] = {particle(1, 1), particle(0, 2), particle(9, 3), particle(-4, 4), particle(NAN, 5), particle(2, 6)};
  FxInterface::renderParticles(p, 6, nullptr);
  EXPECT_EQ(renders(), Calls({"render 0 12 0 6"}));
  EXPECT_EQ(quad_colors(), std::vector<uint32_t>({1, 3, 6}));
  // the corners and their texcoords
  ASSERT_EQ(vertex_writes.size(), 1u);
  const FxVertex *v = vertex_writes[0].data();
  // Corner order is pos - right - up with texcoord (0,0), then + right, then + right + up, then -
  // right + up.
  const float corner[4][4] = {{-0.25f, -0.25f, 0, 0}, {0.25f, -0.25f, 1, 0}, {0.25f, 0.25f, 1, 1}, {-0.25f, 0.25f, 0, 1}};
  for (int i = 0; i < 4; i++)
  {
    EXPECT_EQ(v[i].pos.x, corner[i][0]) << i;
    EXPECT_EQ(v[i].pos.y, corner[i][1]) << i;
    EXPECT_EQ(v[i].pos.z, 0.5f);
    EXPECT_EQ(v[i].tc.x, corner[i][2]) << i;
    EXPECT_EQ(v[i].tc.y, corner[i][3]) << i;
  }
}

TEST_F(FxInterfaceTest, ManyParticlesDrawInBatchesOfAThousand)
{
  // 2500 quads split 1000, 1000 and 500, which gives 4000 vertices and 2000 triangles, twice, then
  // 2000 and 1000.
  std::vector<FxParticle> p(2500, particle(1, 7));
  std::vector<int> ind(2500);
  for (int i = 0; i < 2500; i++)
    ind[i] = i;
  FxInterface::renderParticles(p.data(), 2500, ind.data());
  EXPECT_EQ(renders(), Calls({"render 0 4000 0 2000", "render 0 4000 0 2000", "render 0 2000 0 1000"}));
  // The quad index buffer is set again for each batch with an offset that grows by that batch's
  // 4000 vertices.
  EXPECT_EQ(DynCallLog::only({"setind"}), Calls({"setind q 0", "setind q 4000", "setind q 8000"}));
}

TEST_F(FxInterfaceTest, SettingTheCurrentShaderFlushesNothing)
{
  FxParticle p[2] = {particle(1, 1), particle(1, 2)};
  FxInterface::beginRender();
  FxInterface::renderParticleArray(2, p);
  // Setting the current shader 0, or the out-of-range -1 and 99, flushes nothing, so both quads
  // stay pending.
  FxInterface::setShader(0);
  FxInterface::setShader(-1);
  FxInterface::setShader(99);
  EXPECT_TRUE(renders().empty());
  EXPECT_EQ(FxInterface::getQuadBuffer()->pendingQuads(), 2);
  // Switching to a different valid shader flushes the two pending quads, 8 vertices and 4
  // triangles.
  FxInterface::setShader(3);
  EXPECT_EQ(renders(), Calls({"render 0 8 0 4"}));
  EXPECT_EQ(FxInterface::getCurrentShader(), 3);
  FxInterface::endRender();
  EXPECT_EQ(renders().size(), 1u) << "nothing left to draw";
}

TEST_F(FxInterfaceTest, ASwitchFlushesOnlyTheBatcherOnAnotherElement)
{
  DynShaderFaceBuffer *fb = FxInterface::getFaceBuffer();
  // The face buffer's element after setShader(2) is shader 2's, saved here to be put back by hand
  // below.
  FxInterface::setShader(2);
  RefPtr<ShaderElement> second = fb->elem;
  FxInterface::getShaderId("smoke");
  FxInterface::setShader(8);
  FxInterface::beginRender();
  // an effect draws its faces with shader 2's element by itself, the quads stay on smoke
  fb->elem = second;
  FxVertex v[3] = {};
  const uint16_t ind[3] = {0, 1, 2};
  ASSERT_TRUE(fb->addFacesCopy(v, 3, ind, 1));
  FxParticle p = particle(1, 1);
  FxInterface::renderParticleArray(1, &p);
  DynCallLog::clear();
  FxInterface::setShader(2);
  EXPECT_EQ(renders(), Calls({"render 0 4 0 2"})) << "the quads only";
  EXPECT_EQ(fb->pendingVerts(), 3);
  FxInterface::endRender();
  EXPECT_EQ(renders(), Calls({"render 0 4 0 2", "render 0 3 0 1"}));
}

TEST_F(FxInterfaceTest, TextureSlotsOutsideZeroToThreeDoNothing)
{
  FxParticle p = particle(1, 1);
  FxInterface::beginRender();
  FxInterface::renderParticleArray(1, &p);
  // Slots 4, -1 and 1 << 30 are outside 0 to 3: no flush and no cached texture.
  FxInterface::setTexture(5, 4);
  FxInterface::setTexture(5, -1);
  FxInterface::setTexture(5, 1 << 30);
  EXPECT_TRUE(renders().empty());
  for (int slot = 0; slot < 4; slot++)
    EXPECT_EQ(FxInterface::getCachedTexture(slot), BAD_TEXTUREID);

  // A new texture in slot 0 flushes the one pending quad first, then caches id 5.
  FxInterface::setTexture(5, 0);
  EXPECT_EQ(renders(), Calls({"render 0 4 0 2"}));
  EXPECT_EQ(FxInterface::getCachedTexture(0), 5);
  FxInterface::renderParticleArray(1, &p);
  FxInterface::setTexture(5, 0); // cached: no flush
  EXPECT_EQ(renders().size(), 1u);
  FxInterface::setTexture(6, 1); // "tex1" is missing: still a new batch
  EXPECT_EQ(renders().size(), 2u);
  EXPECT_EQ(FxInterface::getCachedTexture(1), 6);

  // A shader switch clears every cached slot back to BAD_TEXTUREID.
  FxInterface::setShader(1);
  for (int slot = 0; slot < 4; slot++)
    EXPECT_EQ(FxInterface::getCachedTexture(slot), BAD_TEXTUREID) << "a new shader forgets the slots";
  FxInterface::endRender();
}

TEST_F(FxInterfaceTest, UsageStatsCountWrapsAndASecondCallAnswersZero)
{
  // The rings are rebuilt at tiny sizes so that a few draws wrap them.
  FxInterface::close();
  FxInterface::maxQuads = 10;
  FxInterface::maxFaces = 5; // a vertex ring of 50, an index ring of 15
  FxInterface::init();
  FxParticle p[3] = {particle(1, 1), particle(1, 2), particle(1, 3)};
  // Each call writes 3 quads, 12 vertices; the locks of 288 bytes for 12 vertices mean 24 bytes a
  // vertex, so a ring of 50 holds four such writes (vertices 0, 12, 24, 36) and the fifth wraps to
  // 0 with the D flag.
  for (int i = 0; i < 5; i++)
    FxInterface::renderParticles(p, 3, nullptr);
  // 12 vertices at 0, 12, 24, 36, then a wrap and 12 more
  EXPECT_EQ(DynCallLog::only({"lockVb"}),
    Calls({"lockVb 0 288 D", "lockVb 288 288 N", "lockVb 576 288 N", "lockVb 864 288 N", "lockVb 0 288 D"}));
  // The expected 15 is (50 + 12) / 4: the ring's 50 vertices plus the 12 written after the wrap,
  // counted in quads of four.
  EXPECT_EQ(FxInterface::resetUsageStats(), (50 + 12) / 4);
  // The first call reset the counters, so the second call answers 0.
  EXPECT_EQ(FxInterface::resetUsageStats(), 0);

  // faces count by the index ring when it is ahead
  FxInterface::beginRender();
  FxVertex v[3] = {};
  const uint16_t ind[3] = {0, 1, 2};
  // Four one-triangle adds write 12 vertices and 12 indices.
  for (int i = 0; i < 4; i++)
    FxInterface::getFaceBuffer()->addFacesCopy(v, 3, ind, 1);
  FxInterface::endRender();
  // The expected value is the larger of 12 / 6 = 2 and 12 / 4 = 3, i.e. 3.
  EXPECT_EQ(FxInterface::resetUsageStats(), 12 / 6 > 12 / 4 ? 12 / 6 : 12 / 4);
  EXPECT_EQ(FxInterface::resetUsageStats(), 0);
}

TEST_F(FxInterfaceTest, ClosedEverythingDoesNothing)
{
  // After close every call below must record no driver call and leave the stats at 0.
  FxInterface::close();
  FxParticle p = particle(1, 1);
  int ind = 0;
  FxInterface::beginRender();
  FxInterface::renderParticles(&p, 1, &ind);
  FxInterface::renderParticles(&p, 1, nullptr);
  FxInterface::renderParticleArray(1, &p);
  FxInterface::setTexture(3, 0);
  FxInterface::setShader(2);
  FxInterface::endRender();
  EXPECT_EQ(FxInterface::resetUsageStats(), 0);
  EXPECT_TRUE(DynCallLog::calls.empty());
  // Re-initialised, so the fixture's TearDown closes a live interface.
  FxInterface::init();
}

TEST_F(FxInterfaceTest, RenderingRestoresTheInstancingSwitch)
{
  // beginRender turns instancing off and endRender puts back what was there; renderParticles alone
  // does the same whether instancing was on or off.
  bool was = set_instancing_enabled(true);
  FxParticle p = particle(1, 1);
  FxInterface::beginRender();
  EXPECT_FALSE(is_instancing_enabled());
  FxInterface::renderParticleArray(1, &p);
  FxInterface::endRender();
  EXPECT_TRUE(is_instancing_enabled());
  FxInterface::renderParticles(&p, 1, nullptr);
  EXPECT_TRUE(is_instancing_enabled());
  set_instancing_enabled(false);
  FxInterface::renderParticles(&p, 1, nullptr);
  EXPECT_FALSE(is_instancing_enabled());
  set_instancing_enabled(was);
}

TEST_F(FxInterfaceTest, AParticleShowsAtItsPixels)
{
  // Draws are passed on to the real device, so the pixels can be read back.
  DynCallLog::forwardDraws = true;
  // a red quad over the left half of the window, in clip space (the test shader passes it on)
  FxParticle p = particle(1, 0xFFFF0000u, -0.5f);
  p.right = Point3(0.5f, 0, 0);
  p.up = Point3(0, 1, 0);
  std::vector<DWORD> px = drawFrame(0xFF0000FF, [&] { FxInterface::renderParticles(&p, 1, nullptr); });
  // Row 32, column 10 lies in the red left half and column 54 keeps the blue clear colour; alpha
  // is masked off.
  EXPECT_EQ(px[32 * 64 + 10] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[32 * 64 + 54] & 0xFFFFFF, 0x0000FFu);
}

using FxInterfaceInitTest = FxDumpTest;

TEST_F(FxInterfaceInitTest, AMissingTexVariableIsFatal)
{
  loadDump("notex.shd");
  // Without a 'tex' shader variable, init reports a fatal error and the process exits with code 1.
  EXPECT_EXIT(FxInterface::init(), ::testing::ExitedWithCode(1), fatal_report_starts("Shader variable 'tex' not found."));
}
