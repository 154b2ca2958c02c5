/*
 * Tests the render-element cache, which holds queued ShaderMesh elements until flush_instancing.
 * The cases cover merging elements whose mergeIds follow on, drawing world-matrix copies as
 * instances, switching the cache, numbering world matrices, derived matrices, state blocks,
 * restoring fixed-pipeline state, lightmaps and pass order. The fixture swaps driver and cache
 * call tables for lambdas that log into the static Record. A case clears Record, queues through
 * ShaderMesh::renderElems or queue_render_elem, flushes, and compares the logged draws and stream
 * frequencies. With Record::forward set, the logged calls also reach the default functions, so the
 * last test can compare real frames with the cache on and off.
 */
#include "shaderMeshDrawFixture.h"
#include "shaderMeshTestUtil.h"
#include "../../prog/engine2/shaders/shElementInternal.h"
#include <3d/ost_mesh.h>
#include <shaders/ost_shaderVars.h>
#include <algorithm>
#include <string.h>
#include <string>
#include <tuple>

namespace
{
// Flags OR'ed with a count into the values logged from setStreamFreq. The cases expect stream 0 to
// carry INDEXEDDATA | instances per draw and stream 1 to carry INSTANCEDATA | 1.
const uint32_t INDEXEDDATA = 1u << 30, INSTANCEDATA = 2u << 30;

// Driver calls of the cache, recorded.
struct Record
{
  static std::vector<std::tuple<int, int, int, int>> drawinds; // min vertex, vertices, start index, faces
  // Every (stream, frequency) pair passed to setStreamFreq, in call order.
  static std::vector<std::pair<int, uint32_t>> freqs;
  // Streams passed to the cache's setvsrc hook.
  static std::vector<int> instanceStreams;
  // binds counts vertex-data binds through shader_mesh_calls.setvsrc, worldSets counts setWorldTm
  // calls, and draws counts non-indexed draws.
  static int binds, worldSets, draws;
  // When true, each logging hook also calls the default function and returns its result, so pixels
  // reach the device.
  static bool forward;
  // Value returned by the hooked capsFlags2. SetUp sets DRVCAP2_INSTANCING, and cases clear it to
  // start instancing without instanced shaders.
  static uint32_t caps2;

  // Leaves forward and caps2 as they are; cases that change those set them themselves.
  static void clear()
  {
    drawinds.clear();
    freqs.clear();
    instanceStreams.clear();
    binds = worldSets = draws = 0;
  }
  // Drops entries whose frequency is exactly 1, so only the instanced stream-0 settings remain.
  // Example: (0, INDEXEDDATA | 3), (1, INSTANCEDATA | 1), (0, 1) gives {INDEXEDDATA | 3}.
  static std::vector<uint32_t> stream0()
  {
    std::vector<uint32_t> f;
    for (auto &p : freqs)
      if (p.first == 0 && p.second != 1)
        f.push_back(p.second);
    return f;
  }
};
std::vector<std::tuple<int, int, int, int>> Record::drawinds;
std::vector<std::pair<int, uint32_t>> Record::freqs;
std::vector<int> Record::instanceStreams;
int Record::binds, Record::worldSets, Record::draws;
bool Record::forward;
uint32_t Record::caps2;

class RenderElemCache : public ShaderMeshDrawFixture
{
protected:
  // The capsFlags2 hook must be in place before loadDump, whose init_instancing(16) decides
  // instanced_shaders_available from the caps, as WithoutInstancedShadersEveryCopyDrawsAlone
  // shows.
  void SetUp() override
  {
    DriverTest::SetUp();
    Record::clear();
    Record::forward = false;
    Record::caps2 = DRVCAP2_INSTANCING;
    render_elem_cache_calls.capsFlags2 = []() { return Record::caps2; };
    loadDump("cache.shd");
    ASSERT_TRUE(instanced_shaders_available());
  }
  void TearDown() override
  {
    // Only the render driver table is put back here; the base TearDown restores the cache and mesh
    // call tables.
    shader_render_driver = shader_render_driver_default;
    ShaderMeshDrawFixture::TearDown();
  }

  // Counted draws; with forward they also reach the device.
  void countDraws()
  {
    // The hooks are captureless lambdas, so they log into Record's statics. Unless forward is set,
    // each returns true without touching the device.
    shader_render_driver.drawind = [](int prim, int minv, int nv, int si, int np) {
      Record::drawinds.emplace_back(minv, nv, si, np);
      return !Record::forward || shader_render_driver_default.drawind(prim, minv, nv, si, np);
    };
    shader_render_driver.draw = [](int prim, int sv, int np) {
      Record::draws++;
      return !Record::forward || shader_render_driver_default.draw(prim, sv, np);
    };
    render_elem_cache_calls.setStreamFreq = [](int stream, uint32_t f) {
      Record::freqs.emplace_back(stream, f);
      return !Record::forward || render_elem_cache_calls_default.setStreamFreq(stream, f);
    };
    render_elem_cache_calls.setvsrc = [](int stream, VertexBufferObj *vb, int stride) {
      Record::instanceStreams.push_back(stream);
      return !Record::forward || render_elem_cache_calls_default.setvsrc(stream, vb, stride);
    };
    // World-matrix sets are counted but always passed on, so the cache's matrix state stays real.
    render_elem_cache_calls.setWorldTm = [](const TMatrix &tm) {
      Record::worldSets++;
      return render_elem_cache_calls_default.setWorldTm(tm);
    };
  }
  // Vertex data that is never really bound.
  void fakeBinding()
  {
    // Binds report success without a device call and vertex sources are only counted, so the null
    // buffers of vd and vd2 never reach the driver.
    shader_mesh_calls.setind = [](IndexBufferObj *) { return true; };
    shader_mesh_calls.setvdecl = [](int) { return true; };
    shader_mesh_calls.setvsrc = [](int, VertexBufferObj *, int) { return ++Record::binds, true; };
  }

  // Builds an element from raw ranges without calling addRef, so the reference taken by material()
  // keeps the material alive until the case calls delRef.
  ShaderMesh::RElem elem(ShaderMaterial *m, ShaderVdata *vd, int merge_id, int start_v, int num_v, int start_i,
    int faces)
  {
    ShaderMesh::RElem r{};
    r.mat = m;
    r.e = m->makeElement();
    r.vertexData = vd;
    r.mergeId = merge_id;
    r.startV = start_v, r.numV = num_v, r.startI = start_i, r.numFaces = faces;
    return r;
  }
  // Copy i gets world x translation i, so each copy has its own matrix and a new tmId. The
  // identity is set back so later queues are not moved.
  void queueCopies(ShaderMesh::RElem &r, int n)
  {
    for (int i = 0; i < n; i++)
    {
      TMatrix tm = shader_identity_tm;
      tm.m[3][0] = float(i);
      set_shader_world_tm(tm);
      ShaderMesh::renderElems(&r, 1);
    }
    set_shader_world_tm(shader_identity_tm);
  }
  // Sorting makes the comparison independent of the order in which the cache issues its draws.
  std::vector<std::tuple<int, int, int, int>> sortedDraws()
  {
    std::vector<std::tuple<int, int, int, int>> d = Record::drawinds;
    std::sort(d.begin(), d.end());
    return d;
  }
  // Two vertex-data records with null buffers; the cache only compares their addresses to split
  // draws.
  ShaderVdata vd{nullptr, nullptr, -1, -1}, vd2{nullptr, nullptr, -1, -1};
};

// Elements sharing material and vertex data whose mergeIds run on by one become one drawind
// spanning their ranges. Example: ids 4 5 6 at vertices 0, 4, 8 and indices 0, 6, 12 give (0, 12,
// 0, 6). A repeated id, a gap, another material or other vertex data splits the draw, while -1 0
// still merge.
TEST_F(RenderElemCache, ContinuingMergeIdsDrawInOneCall)
{
  ShaderMaterial *red = material("tint", nullptr);
  ShaderMaterial *green = material("tint", nullptr, Color4(0, 1, 0, 1));
  ASSERT_TRUE(red && green);
  countDraws();
  fakeBinding();
  using Draw = std::tuple<int, int, int, int>;
  struct Case
  {
    const char *what;
    std::vector<int> mergeIds; // element j: vertices [4j, 4j + 4), indices from 6j, 2 faces
    std::vector<Draw> draws;
    int materialOf2 = 0; // 1: the third element has another material
    int vdataOf2 = 0;    // 1: the third element has other vertex data
  };
  const Case cases[] = {
    {"4 5 6", {4, 5, 6}, {Draw{0, 12, 0, 6}}},
    {"queued 6 4 5", {6, 4, 5}, {Draw{0, 12, 0, 6}}},
    {"4 6", {4, 6}, {Draw{0, 4, 0, 2}, Draw{4, 4, 6, 2}}},
    {"4 5 6, the third of another material", {4, 5, 6}, {Draw{0, 8, 0, 4}, Draw{8, 4, 12, 2}}, 1},
    {"4 5 6, the third in other vertex data", {4, 5, 6}, {Draw{0, 8, 0, 4}, Draw{8, 4, 12, 2}}, 0, 1},
    {"5 5", {5, 5}, {Draw{0, 4, 0, 2}, Draw{4, 4, 6, 2}}},
    {"-1 0", {-1, 0}, {Draw{0, 8, 0, 4}}},
    {"mergeIds far apart", {-100000, 100000}, {Draw{0, 4, 0, 2}, Draw{4, 4, 6, 2}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<ShaderMesh::RElem> list;
    for (size_t j = 0; j < c.mergeIds.size(); j++)
    {
      bool other = j == 2;
      ShaderMaterial *m = other && c.materialOf2 ? green : red;
      // "queued 6 4 5": mergeId m sits at place m - 4 of the buffer
      int slot = c.mergeIds[j] >= 4 && c.mergeIds.size() == 3 && !c.materialOf2 && !c.vdataOf2 ? c.mergeIds[j] - 4
                                                                                                : int(j);
      list.push_back(elem(m, other && c.vdataOf2 ? &vd2 : &vd, c.mergeIds[j], 4 * slot, 4, 6 * slot, 2));
    }
    Record::clear();
    ShaderMesh::renderElems(list.data(), int(list.size()));
    // Each element stays its own item until the flush; merging happens only when flush_instancing
    // draws them.
    EXPECT_EQ(get_cache_item_count(), int(list.size()));
    EXPECT_TRUE(Record::drawinds.empty()) << "nothing drawn before the flush";
    flush_instancing();
    EXPECT_EQ(get_cache_item_count(), 0);
    EXPECT_EQ(sortedDraws(), c.draws);
  }
  red->delRef();
  green->delRef();
}

// Copies of one element under different world matrices draw as instances, at most ten a draw. Each
// draw takes the largest n up to 10 for which begin + (end - begin) * n stays below 256. Example:
// begin 200 and end 230 give 230 for n = 1 but 260 for n = 2, so twelve copies take twelve draws.
// With begin 10 and end 14, twelve copies split into 10 and 2.
TEST_F(RenderElemCache, CopiesDrawTenInstancesAtMost)
{
  countDraws();
  fakeBinding();
  struct Case
  {
    const char *script;
    int first;
    int copies;
    std::vector<uint32_t> stream0; // frequencies of the draws, largest first
    int startI = 0;
  };
  const Case cases[] = {
    {"instancing_const_begin=10\r\ninstancing_const_end=14", 10, 12, {INDEXEDDATA | 10, INDEXEDDATA | 2}},
    {"instancing_const_begin=10\r\ninstancing_const_end=14", 10, 10, {INDEXEDDATA | 10}},
    {"instancing_const_begin=200\r\ninstancing_const_end=230", 200, 12, std::vector<uint32_t>(12, INDEXEDDATA | 1)},
    // 56 + 50 x 4 = 256 is not below 256: three copies a draw
    {"instancing_const_begin=56\r\ninstancing_const_end=106", 56, 4, {INDEXEDDATA | 3, INDEXEDDATA | 1}},
    // without indices every copy draws by itself
    {"instancing_const_begin=10\r\ninstancing_const_end=14", 10, 3, std::vector<uint32_t>(3, INDEXEDDATA | 1), -1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.script);
    ShaderMaterial *m = material("inst", c.script);
    ASSERT_NE(m, nullptr);
    ShaderMesh::RElem r = elem(m, &vd, 0, 0, 4, c.startI, 2);
    Record::clear();
    queueCopies(r, c.copies);
    ASSERT_EQ(get_cache_item_count(), c.copies);
    // The first item's instFirst is the instancing_const_begin from the material script.
    EXPECT_EQ(get_cache_item(0).instFirst, c.first);
    flush_instancing();
    std::vector<uint32_t> s0 = Record::stream0();
    // Sorted largest first to match the order of the expected frequencies.
    std::sort(s0.begin(), s0.end(), std::greater<uint32_t>());
    EXPECT_EQ(s0, c.stream0);
    // Each instanced stream-0 setting pairs with exactly one draw, indexed or not.
    EXPECT_EQ(Record::drawinds.size() + Record::draws, c.stream0.size());
    // Stream 1 gets INSTANCEDATA | 1 once per flush, even when twelve single-copy draws follow.
    EXPECT_EQ(std::count(Record::freqs.begin(), Record::freqs.end(), std::pair<int, uint32_t>(1, INSTANCEDATA | 1)),
      1);
    EXPECT_EQ(Record::binds, 1) << "one instanced binding for every draw of the same data";
    m->delRef();
  }
}

// Restarting instancing with caps2 cleared turns instanced shaders off. Twelve copies then draw
// one by one with their own matrices, set no stream-0 frequency, and leave instFirst at 0.
TEST_F(RenderElemCache, WithoutInstancedShadersEveryCopyDrawsAlone)
{
  term_instancing();
  Record::caps2 = 0;
  init_instancing(16);
  EXPECT_FALSE(instanced_shaders_available());
  countDraws();
  fakeBinding();
  ShaderMaterial *m = material("inst", "instancing_const_begin=10\r\ninstancing_const_end=14");
  ASSERT_NE(m, nullptr);
  ShaderMesh::RElem r = elem(m, &vd, 0, 0, 4, 0, 2);
  queueCopies(r, 12);
  EXPECT_EQ(get_cache_item(0).instFirst, 0);
  flush_instancing();
  EXPECT_EQ(Record::drawinds.size(), 12u);
  EXPECT_TRUE(Record::stream0().empty());
  EXPECT_EQ(Record::worldSets, 1 + 12 + 1) << "identity at the start, one matrix a draw, identity again";
  m->delRef();
}

// The "nodyn" material's element is refused at queue time: the count stays 1 and the held item is
// the first element.
TEST_F(RenderElemCache, ARefusedPrepareQueuesNothing)
{
  ShaderMaterial *m = material("nodyn", nullptr);
  ShaderMaterial *ok = material("tint", nullptr);
  ASSERT_TRUE(m && ok);
  ShaderMesh::RElem r[2] = {elem(ok, &vd, 0, 0, 4, 0, 2), elem(m, &vd, 1, 4, 4, 6, 2)};
  ASSERT_NE(r[1].e, nullptr);
  queue_render_elem(r[0]);
  EXPECT_EQ(get_cache_item_count(), 1);
  queue_render_elem(r[1]);
  EXPECT_EQ(get_cache_item_count(), 1);
  // The item keeps the address of the queued RElem, so reset_instancing_state must drop the items
  // before r leaves scope.
  EXPECT_EQ(get_cache_item(0).relem, &r[0]);
  reset_instancing_state();
  m->delRef();
  ok->delRef();
}

// EXPECT_EXIT runs each block in a child process, so turning the cache off there leaves this
// process's setting on.
TEST_F(RenderElemCache, QueuingWithTheCacheOffIsFatal)
{
  ShaderMaterial *m = material("tint", nullptr);
  ASSERT_NE(m, nullptr);
  ShaderMesh::RElem r = elem(m, &vd, 0, 0, 4, 0, 2);
  EXPECT_EXIT(
    {
      set_instancing_enabled(false);
      queue_render_elem(r);
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("cannot addItem - cache disabled!"));
  EXPECT_EXIT(
    {
      set_instancing_enabled(false);
      add_cache_item();
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("cannot addItem - cache disabled!"));
  m->delRef();
}

// set_instancing_enabled returns the previous setting: true, true, true, false, false across the
// calls below. Turning the cache off flushes what was queued and clears shader_instancing_on.
// After that, renderElems draws at once.
TEST_F(RenderElemCache, SwitchingTheCache)
{
  EXPECT_TRUE(set_instancing_enabled(true)) << "on at start";
  EXPECT_TRUE(is_instancing_enabled());
  ShaderMaterial *m = material("tint", nullptr);
  ASSERT_NE(m, nullptr);
  ShaderMesh::RElem r = elem(m, &vd, 0, 0, 4, 0, 2);
  countDraws();
  fakeBinding();
  ShaderMesh::renderElems(&r, 1);
  EXPECT_TRUE(set_instancing_enabled(true));
  EXPECT_EQ(get_cache_item_count(), 1) << "the same setting changes nothing";
  EXPECT_TRUE(set_instancing_enabled(false));
  EXPECT_EQ(Record::drawinds.size(), 1u) << "what was queued is drawn when the cache goes off";
  EXPECT_FALSE(shader_instancing_on);
  EXPECT_FALSE(set_instancing_enabled(false));
  ShaderMesh::renderElems(&r, 1);
  EXPECT_EQ(Record::drawinds.size(), 2u) << "drawn at once";
  EXPECT_FALSE(set_instancing_enabled(true));
  EXPECT_TRUE(shader_instancing_on);
  m->delRef();
}

// Items queued under the identity get tmId 0. Each new non-identity world matrix gets the next id,
// items queued under the same setting share it, and setting the identity back returns to 0.
TEST_F(RenderElemCache, WorldMatrixSettingsNumberTheItems)
{
  ShaderMaterial *m = material("tint", nullptr);
  ASSERT_NE(m, nullptr);
  ShaderMesh::RElem r = elem(m, &vd, 0, 0, 4, 0, 2);
  TMatrix a = shader_identity_tm, b = shader_identity_tm;
  a.m[3][0] = 5;
  b.m[3][1] = 7;
  queue_render_elem(r);
  set_shader_world_tm(a);
  queue_render_elem(r);
  set_shader_world_tm(b);
  queue_render_elem(r);
  queue_render_elem(r);
  set_shader_world_tm(shader_identity_tm);
  queue_render_elem(r);
  ASSERT_EQ(get_cache_item_count(), 5);
  EXPECT_EQ(get_cache_item(0).tmId, 0);
  int first = get_cache_item(1).tmId;
  EXPECT_NE(first, 0);
  EXPECT_EQ(get_cache_item(1).tm.m[3][0], 5.f);
  EXPECT_EQ(get_cache_item(2).tmId, first + 1);
  EXPECT_EQ(get_cache_item(3).tmId, first + 1);
  EXPECT_EQ(get_cache_item(2).tm.m[3][1], 7.f);
  EXPECT_EQ(get_cache_item(4).tmId, 0);
  reset_instancing_state();
  EXPECT_EQ(get_cache_item_count(), 0);
  m->delRef();
}

TEST_F(RenderElemCache, DerivedMatricesOfTheCurrentWorld)
{
  // View moves the camera 10 along z, and the projection doubles x and copies z into w through
  // m[2][3] = 1.
  render_elem_cache_calls.getViewProj = [](TMatrix4 &view, TMatrix &view43, TMatrix4 &proj) {
    view.identity();
    view43.identity();
    view.m[3][2] = view43.m[3][2] = 10; // the camera 10 back
    proj.identity();
    proj.m[0][0] = 2;
    proj.m[2][3] = 1;
    proj.m[3][3] = 0;
  };
  reset_shader_state_cache();
  TMatrix w = shader_identity_tm;
  w.m[0][0] = w.m[1][1] = w.m[2][2] = 2;
  w.m[3][0] = 1, w.m[3][1] = 2, w.m[3][2] = 3;
  // Selecting the same id and matrix a second time returns false.
  EXPECT_TRUE(select_world_tm(3, &w));
  EXPECT_FALSE(select_world_tm(3, &w));
  const TMatrix &inv = get_inv_world_view();
  // world x view = scale 2, position (1, 2, 13): the inverse scales by 0.5 and moves by -(0.5, 1, 6.5)
  const float want[4][3] = {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {-0.5f, -1, -6.5f}};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_FLOAT_EQ(inv.m[r][c], want[r][c]) << r << "," << c;
  const TMatrix4 &wvp = get_world_view_proj();
  // world x view scales by 2 and moves to (1, 2, 13), so x scales 2 * 2 = 4, the z row gives 2 * 1
  // = 2 in column 3, translation z gives 13 * 1 = 13 in w, and x translation gives 1 * 2 = 2.
  EXPECT_FLOAT_EQ(wvp.m[0][0], 4);
  EXPECT_FLOAT_EQ(wvp.m[2][3], 2);
  EXPECT_FLOAT_EQ(wvp.m[3][3], 13);
  EXPECT_FLOAT_EQ(wvp.m[3][0], 2);
  const float *ext = get_world_view_proj_extents();
  EXPECT_FLOAT_EQ(ext[0], 4);
  EXPECT_FLOAT_EQ(ext[1], 2);
  EXPECT_FLOAT_EQ(ext[3], 2);
  // back to the identity world
  EXPECT_TRUE(select_world_tm(0, nullptr));
  // With the identity world only the view remains, so the inverse moves z by -10 and wvp[0][0] is
  // the projection's 2.
  EXPECT_FLOAT_EQ(get_inv_world_view().m[3][2], -10);
  EXPECT_FLOAT_EQ(get_world_view_proj().m[0][0], 2);
}

// With state blocks on, a pass state starts as SHEL_PASS_UNRECORDED and becomes a recorded index
// at the first draw. invalidate_material_state_blocks returns it to unrecorded and empties the
// cache, and the next frame records it again. Pixel (5, 5) lies in the left half the quad covers.
TEST_F(RenderElemCache, DeviceResetRebuildsStateBlocks)
{
  set_shader_use_stateblocks(true);
  ShaderMaterial *m = material("tint", nullptr);
  ASSERT_NE(m, nullptr);
  Mesh quad;
  make_left_half_quad(quad);
  ShaderMesh *sm = create_shader_mesh_from_mesh(quad, *m);
  ShaderElement *e = sm->elems[0].e;
  EXPECT_EQ(e->passStates[0], SHEL_PASS_UNRECORDED);
  EXPECT_EQ(drawFrame(*sm)[5 * 64 + 5], RED);
  EXPECT_GE(e->passStates[0], 0);
  ShaderMesh::renderElems(sm->elems, 1);
  invalidate_material_state_blocks();
  EXPECT_EQ(e->passStates[0], SHEL_PASS_UNRECORDED);
  EXPECT_EQ(get_cache_item_count(), 0) << "the instancing state is reset";
  EXPECT_EQ(drawFrame(*sm)[5 * 64 + 5], RED);
  EXPECT_GE(e->passStates[0], 0);
  sm->clear();
  delete_built_shader_mesh(sm);
  m->delRef();
  set_shader_use_stateblocks(false);
}

TEST_F(RenderElemCache, SetUpThroughTheShaderModule)
{
  int var = find_shader_var_id("instancing"), v = -1;
  for (uint32_t caps : {0u, uint32_t(DRVCAP2_INSTANCING)})
  {
    term_instancing();
    Record::caps2 = caps;
    // Starting through the shader module also sets the global shader int "instancing": 1 with
    // instancing caps, 0 without.
    shader_links_default.initInstancing(16);
    EXPECT_EQ(instanced_shaders_available(), caps != 0);
    ASSERT_TRUE(get_global_shader_int(var, v));
    EXPECT_EQ(v, caps ? 1 : 0);
  }
  // a shader block change flushes what is queued
  ShaderMaterial *m = material("tint", nullptr);
  ASSERT_NE(m, nullptr);
  ShaderMesh::RElem r = elem(m, &vd, 0, 0, 4, 0, 2);
  countDraws();
  fakeBinding();
  queue_render_elem(r);
  // Changing the shader block draws what was queued and empties the cache.
  set_shader_block(-1, 0);
  EXPECT_EQ(get_cache_item_count(), 0);
  EXPECT_EQ(Record::drawinds.size(), 1u);
  shader_links_default.termInstancing();
  EXPECT_FALSE(instanced_shaders_available());
  m->delRef();
}

struct Restore
{
  // Log of the hooked restore calls, static because the hooks are captureless lambdas.
  static std::vector<std::string> calls;
};
std::vector<std::string> Restore::calls;

// After the queued draw, restore_fixed_pipeline_states clears the pixel and vertex shaders, turns
// depth writes on, and sets the scene fog. Separate alpha is disabled only when caps include
// DRVCAP2_SEPARATE_ALPHA_BLEND. material_pass_counter3 is reset to 0 only in the cache-on case.
// 0x808080 is logged as 8421504.
TEST_F(RenderElemCache, RestoringTheFixedPipeline)
{
  ShaderMaterial *m = material("tint", nullptr);
  ASSERT_NE(m, nullptr);
  ShaderMesh::RElem r = elem(m, &vd, 0, 0, 4, 0, 2);
  countDraws();
  fakeBinding();
  shader_render_driver.drawind = [](int, int, int, int, int) { return Restore::calls.push_back("draw"), true; };
  render_elem_cache_calls.setVertexShader = [](int vs) { return Restore::calls.push_back("vs " + std::to_string(vs)), true; };
  render_elem_cache_calls.setPixelShader = [](int ps) { return Restore::calls.push_back("ps " + std::to_string(ps)), true; };
  render_elem_cache_calls.hasPixelShaders = []() { return true; };
  render_elem_cache_calls.setDepthWrite = [](bool on) { return Restore::calls.push_back(on ? "zwrite" : "no zwrite"), true; };
  render_elem_cache_calls.disableSeparateAlphaBlend = []() { return Restore::calls.push_back("separate alpha off"), true; };
  render_elem_cache_calls.setFog = [](int type, uint32_t color) {
    return Restore::calls.push_back("fog " + std::to_string(type) + " " + std::to_string(color)), false;
  };
  shader_scene_fog.mode = 2;
  shader_scene_fog.color = 0x808080;
  struct Case
  {
    bool cache;
    uint32_t caps;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
    {true, DRVCAP2_INSTANCING | DRVCAP2_SEPARATE_ALPHA_BLEND,
      {"draw", "ps -1", "vs -1", "zwrite", "separate alpha off", "fog 2 8421504"}},
    {false, DRVCAP2_INSTANCING, {"draw", "ps -1", "vs -1", "zwrite", "fog 2 8421504"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.cache ? "cache on" : "cache off");
    Record::caps2 = c.caps;
    set_instancing_enabled(c.cache);
    Restore::calls.clear();
    material_pass_counter3 = 5;
    ShaderMesh::renderElems(&r, 1);
    restore_fixed_pipeline_states();
    EXPECT_EQ(Restore::calls, c.calls);
    EXPECT_EQ(material_pass_counter3, c.cache ? 0 : 5);
  }
  // nothing queued and no shader set: nothing to unset
  set_instancing_enabled(true);
  Restore::calls.clear();
  flush_instancing();
  EXPECT_TRUE(Restore::calls.empty());
  shader_scene_fog = {0, 0, 0.0f};
  m->delRef();
}

struct LightmapRecord : IShaderLightmapScene
{
  // Indices passed to setLightmap on this scene.
  std::vector<int> selected;
  bool setLightmap(int index) override { return selected.push_back(index), true; }
  // current_lightmap_scene at each draw, recorded by a captureless hook.
  static std::vector<IShaderLightmapScene *> atDraw;
};
std::vector<IShaderLightmapScene *> LightmapRecord::atDraw;

// The lit element's lightmap 3 is selected on the current scene when queued, and the item keeps
// that scene as lmBinder, while the plain one keeps null. During the flush each draw runs with its
// item's binder as current_lightmap_scene. The scene current before the flush is restored after it
// and is never asked for a lightmap.
TEST_F(RenderElemCache, LightmapsAreSelectedAtQueueingAndBoundAtTheDraw)
{
  ShaderMaterial *lit = material("tint", nullptr);
  ShaderMaterial *plain = material("tint", nullptr, Color4(0, 1, 0, 1));
  ASSERT_TRUE(lit && plain);
  lit->setLightmapIndex(3);
  ShaderMesh::RElem r[2] = {elem(lit, &vd, 0, 0, 4, 0, 2), elem(plain, &vd, 0, 4, 4, 6, 2)};
  countDraws();
  fakeBinding();
  LightmapRecord scene, other;
  shader_render_driver.drawind = [](int, int, int, int, int) {
    LightmapRecord::atDraw.push_back(current_lightmap_scene);
    return true;
  };
  LightmapRecord::atDraw.clear();
  current_lightmap_scene = &scene;
  ShaderMesh::renderElems(r, 2);
  EXPECT_EQ(scene.selected, std::vector<int>{3});
  EXPECT_EQ(get_cache_item(0).lmBinder, &scene);
  EXPECT_EQ(get_cache_item(1).lmBinder, nullptr);
  current_lightmap_scene = &other;
  flush_instancing();
  EXPECT_EQ(current_lightmap_scene, &other) << "given back after the flush";
  ASSERT_EQ(LightmapRecord::atDraw.size(), 2u);
  EXPECT_EQ(std::count(LightmapRecord::atDraw.begin(), LightmapRecord::atDraw.end(), &scene), 1);
  EXPECT_EQ(std::count(LightmapRecord::atDraw.begin(), LightmapRecord::atDraw.end(), nullptr), 1);
  EXPECT_TRUE(other.selected.empty());
  lit->delRef();
  plain->delRef();
}

// Each item's sortKey is the current_material_pass at queueing. The flush draws pass 0 first, so
// the element queued second at index 6 draws before the one at index 0.
TEST_F(RenderElemCache, MaterialPassesDrawInTheirOrder)
{
  ShaderMaterial *m = material("passes", "num_material_passes=2");
  ASSERT_NE(m, nullptr);
  // one element per pass, queued late pass first
  ShaderMesh::RElem r[2] = {elem(m, &vd, 0, 0, 4, 0, 2), elem(m, &vd, 0, 4, 4, 6, 2)};
  countDraws();
  fakeBinding();
  current_material_pass = 1;
  ShaderMesh::renderElems(&r[0], 1);
  current_material_pass = 0;
  ShaderMesh::renderElems(&r[1], 1);
  EXPECT_EQ(get_cache_item(0).sortKey, 1);
  EXPECT_EQ(get_cache_item(1).sortKey, 0);
  flush_instancing();
  ASSERT_EQ(Record::drawinds.size(), 2u);
  EXPECT_EQ(std::get<2>(Record::drawinds[0]), 6);
  EXPECT_EQ(std::get<2>(Record::drawinds[1]), 0);
  m->delRef();
}

// Three vertical strips of one vertex buffer over the left half.
void make_strips(Mesh &m)
{
  m.vert.resize(12);
  m.face.resize(6);
  // Zeroes every face field the loop does not set.
  memset(&m.face[0], 0, sizeof(Mesh::Face) * 6);
  for (int j = 0; j < 3; j++)
  {
    float x0 = -1 + j / 3.f, x1 = -1 + (j + 1) / 3.f;
    m.vert[4 * j] = Point3(x0, 1, 0.5f), m.vert[4 * j + 1] = Point3(x1, 1, 0.5f);
    m.vert[4 * j + 2] = Point3(x0, -1, 0.5f), m.vert[4 * j + 3] = Point3(x1, -1, 0.5f);
    Mesh::Face *f = &m.face[2 * j];
    f[0].v[0] = 4 * j, f[0].v[1] = 4 * j + 1, f[0].v[2] = 4 * j + 2;
    f[1].v[0] = 4 * j + 1, f[1].v[1] = 4 * j + 3, f[1].v[2] = 4 * j + 2;
  }
}

// Cache on and off: the same frame.
TEST_F(RenderElemCache, CacheOnAndOffDrawTheSamePixels)
{
  ShaderMaterial *red = material("tint", nullptr);
  ShaderMaterial *green = material("tint", nullptr, Color4(0, 1, 0, 1));
  ShaderMaterial *moved = material("moved", nullptr, Color4(1, 0, 0, 1));
  ShaderMaterial *inst = material("inst", nullptr, Color4(0, 1, 0, 1));
  ASSERT_TRUE(red && green && moved && inst);
  Mesh strips, quad, narrow;
  make_strips(strips);
  make_left_half_quad(quad);
  // x from -1 to -0.5
  make_left_half_quad(narrow);
  narrow.vert[1].x = narrow.vert[3].x = -0.5f;
  ShaderMesh *s = create_shader_mesh_from_mesh(strips, *red);
  ShaderMesh *q = create_shader_mesh_from_mesh(quad, *moved);
  ShaderMesh *n = create_shader_mesh_from_mesh(narrow, *inst);
  ASSERT_EQ(s->elems[0].numV, 12);
  ShaderVdata *svd = s->elems[0].vertexData;
  // strips 0 and 1 red (merged), strip 2 green
  ShaderMesh::RElem list[3] = {elem(red, svd, 0, 0, 12, 0, 2), elem(red, svd, 1, 0, 12, 6, 2),
    elem(green, svd, 2, 0, 12, 12, 2)};

  // identity view and projection: world positions are clip positions
  TMatrix4 id4;
  id4.identity();
  ASSERT_TRUE(settm(TM_VIEW, id4));
  ASSERT_TRUE(settm(TM_PROJ, id4));
  auto scene = [&] {
    ShaderMesh::renderElems(list, 3);
    // the half quad moved right by 1: the right half
    TMatrix tm = shader_identity_tm;
    tm.m[3][0] = 1;
    set_shader_world_tm(tm);
    ShaderMesh::renderElems(q->elems, 1);
    set_shader_world_tm(shader_identity_tm);
  };
  auto instances = [&] {
    // quarters 0, 1 and 3: quarter 2 stays blue
    for (float dx : {0.f, 0.5f, 1.5f})
    {
      TMatrix tm = shader_identity_tm;
      tm.m[3][0] = dx;
      set_shader_world_tm(tm);
      ShaderMesh::renderElems(n->elems, 1);
    }
    set_shader_world_tm(shader_identity_tm);
  };

  countDraws();
  // Forwarding lets the frames reach the device while the draws are still counted.
  Record::forward = true;
  set_instancing_enabled(false);
  std::vector<DWORD> off = frame(scene), offInst = frame(instances);
  // Without the cache: three list elements plus the moved quad, then three instance draws.
  EXPECT_EQ(Record::drawinds.size(), 4u + 3u);
  set_instancing_enabled(true);
  Record::clear();
  std::vector<DWORD> on = frame(scene);
  EXPECT_EQ(Record::drawinds.size(), 3u) << "the red strips merge";
  Record::clear();
  std::vector<DWORD> onInst = frame(instances);
  EXPECT_EQ(Record::drawinds.size(), 1u) << "three instances in one draw";
  // Columns map as (x + 1) * 32 on the 64-pixel row. The narrow quad covers columns 0 to 16, so
  // shifts of 0, 0.5 and 1.5 fill columns 0 to 32 and 48 to 64. Column 36 stays blue, and strip 2
  // covers columns 21 to 32, so column 27 is green.
  EXPECT_EQ(Record::stream0(), std::vector<uint32_t>{INDEXEDDATA | 3});

  EXPECT_EQ(on, off);
  EXPECT_EQ(onInst, offInst);
  // strips over the left half, the moved quad over the right
  for (int x : {5, 16, 40, 60})
    EXPECT_EQ(off[32 * 64 + x], RED) << x;
  EXPECT_EQ(off[32 * 64 + 27], GREEN);
  for (int x : {4, 20, 52})
    EXPECT_EQ(offInst[32 * 64 + x], GREEN) << x;
  EXPECT_EQ(offInst[32 * 64 + 36], CLEAR_BLUE);

  for (ShaderMesh *mesh : {s, q, n})
  {
    mesh->clear();
    delete_built_shader_mesh(mesh);
  }
  for (ShaderMaterial *mat : {red, green, moved, inst})
    mat->delRef();
}
} // namespace
