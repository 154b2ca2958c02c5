/*
 * Tests RendInstMgr as loaded from dumps made by write_rendinst_dump, whose instances refer to the
 * "rock" kind with two levels and the "bare" kind with none. SetUp writes both kinds into a pack
 * read through the stub factory. It also swaps the shader mesh's renderElem and the cache's
 * setWorldTm for hooks that log each draw's lighting state and each world matrix into globals
 * before passing on. load keeps every manager it gets, and TearDown releases and frees them before
 * the resource system shuts down. The tests cover loading and references, drawing, lighting, LOD
 * choice, culling, chunk reading and fatal reports for bad dumps.
 */
#include "../dynScene/dynSceneFixture.h"
#include "ioSys/ioTestUtil.h"
#include "rendInstResStub.h"
#include <3d/ost_drv3d.h>
#include <dynSceneWriter.h>
#include <grp1Writer.h>
#include <ioSys/ost_files.h>
#include <math/ost_frustum.h>
#include <rendInstDumpWriter.h>
#include <scene/ost_rendInstMgr.h>

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// At namespace scope so the static helpers can reach it; SetUp registers it with the resource
// system for each test.
StubRendInstFactory rendinst_factory;

// "rock": level 0 (range 50) the red quad over the left half of the clip space, level 1 (range
// 200) the green one over the right half; "bare": no levels.
std::vector<uint8_t> rock_kind(int levels)
{
  RendInstSpec s;
  s.mv = make_quads_mat_vdata("moved");
  const ShaderMeshSpec quads = make_quads_mesh();
  for (int i = 0; i < levels; i++)
  {
    RendInstLevelSpec l;
    // Level i draws quad element i, so levels must not exceed the quad mesh's element count.
    l.mesh.elems = {quads.elems[size_t(i)]};
    l.range = i == 0 ? 50 : 200;
    s.levels.push_back(l);
  }
  return write_rend_inst(s);
}

RendInstDumpInstance at(float x, float y, float z, int lod = 0)
{
  RendInstDumpInstance in;
  // Only the translation row is set; the rotation stays at the struct's default, which the tests
  // compare against as the identity.
  in.tm[3][0] = x, in.tm[3][1] = y, in.tm[3][2] = z;
  in.lod = lod;
  return in;
}

RendInstDumpDesc dump(const char *name, bool pos_only, std::vector<RendInstDumpInstance> instances)
{
  RendInstDumpDesc d;
  d.resName = name;
  d.posOnly = pos_only;
  d.instances = std::move(instances);
  return d;
}

std::array<float, 27> lighting_with_sh0(float r)
{
  std::array<float, 27> l{};
  // Only the red of the first harmonic is set, the value the draw hook reads back.
  l[0] = r;
  return l;
}

// One draw as the shader mesh saw it: "instancing_lighting" and the red of the first harmonic.
struct DrawState
{
  int instancingLighting;
  float sh0;
  bool operator==(const DrawState &o) const = default;
};
// Globals because the hooks are captureless lambdas; SetUp empties both.
std::vector<DrawState> draw_states;
std::vector<TMatrix> world_tms;

class RendInstMgrTest : public DynSceneFixture
{
protected:
  iotest::TempDir dir;
  // Initialised after dir, as members are built in declaration order.
  std::string base = dir.base();

  const char *dumpFile() override { return "rendinst.shd"; }
  void SetUp() override
  {
    // the pack reader's worker threads make forked children unsafe
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DynSceneFixture::SetUp();
    init_object_lighting_vars();
    add_game_resource_factory(&rendinst_factory);
    clear_base_paths();
    add_base_path(base.c_str());
    Grp1PackBuilder b;
    b.add(RENDINST_GAMERES_CLSID, "rock", rock_kind(2));
    b.add(RENDINST_GAMERES_CLSID, "bare", rock_kind(0));
    iotest::write_file(dir / "level.grp", b.build());
    load_game_res_pack("level.grp");
    // never loaded: a lookup of "other" would find no factory
    Grp1PackBuilder o;
    o.add(0x1234, "other", {1, 2, 3, 4});
    iotest::write_file(dir / "other.grp", o.build());
    load_game_res_pack("other.grp");
    draw_states.clear();
    world_tms.clear();
    shader_mesh_calls.renderElem = [](ShaderElement *e, int sv, int nv, int si, int nf) {
      // -100 stays if get_global_shader_int leaves the value untouched.
      int il = -100;
      get_global_shader_int(find_shader_var_id("instancing_lighting"), il);
      draw_states.push_back({il, color4("light_sphharm_world_00")[0]});
      // Passes the draw on so drawn_transp still sees it.
      record_transp_draw(e, sv, nv, si, nf);
    };
    render_elem_cache_calls.setWorldTm = [](const TMatrix &tm) {
      world_tms.push_back(tm);
      return render_elem_cache_calls_default.setWorldTm(tm);
    };
  }
  void TearDown() override
  {
    // Each manager is released and its memory given back to object_allocator before
    // term_game_res_system drops the pack's resources.
    for (RendInstMgr *m : mgrs)
    {
      release_rendinst_mgr(m);
      object_allocator->free(m);
    }
    term_game_res_system();
    clear_base_paths();
    DynSceneFixture::TearDown();
  }

  RendInstMgr *load(const RendInstDumpDesc &d)
  {
    std::vector<uint8_t> bytes = write_rendinst_dump(d);
    InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
    RendInstMgr *m = load_rendinst_dump(cb);
    // Null results are not kept, so TearDown only sees real managers.
    if (m)
      mgrs.push_back(m);
    return m;
  }
  static int rockRefs()
  {
    // at throws if rock was never created, so this is only called after a load of rock.
    return rendinst_factory.created.at(get_game_resource_name_id("rock"))->getRefCount();
  }
  static int intVar(const char *name)
  {
    int v = -100;
    get_global_shader_int(find_shader_var_id(name), v);
    return v;
  }
  // The view at (0, 0, -d) from an instance at the origin's depth 0.5.
  static void viewFrom(float d) { set_current_view(Point3(0, 0, 0.5f - d), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)); }

  std::vector<RendInstMgr *> mgrs;
};

TEST_F(RendInstMgrTest, DumpsLoadTheirInstancesAndHoldOneResourceReference)
{
  RendInstDumpInstance turned = at(4, 5, 6, 1);
  // A quarter turn about z, with a radius, distance factor and LOD 1 that the manager is expected
  // to keep as given.
  turned.tm[0][0] = 0, turned.tm[0][1] = 1, turned.tm[1][0] = -1, turned.tm[1][1] = 0;
  turned.radius = 3, turned.distFactor = 7;
  RendInstDumpDesc d = dump("rock", false, {turned, at(1, 2, 3)});
  d.lighting = {lighting_with_sh0(1), lighting_with_sh0(2)};
  RendInstMgr *m = load(d);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->resName.str(), "rock");
  EXPECT_FALSE(m->posOnly);
  EXPECT_EQ(m->lodJitter, 0.f);
  ASSERT_EQ(m->instanceCount(), 2);
  EXPECT_TRUE(m->perInstanceLighting());
  EXPECT_EQ(m->instanceLighting(1).coef[0].x, 2.f);
  TMatrix tm = m->instanceTm(0);
  EXPECT_EQ(memcmp(&tm, turned.tm, sizeof(tm)), 0);
  Point3 pos = m->instancePos(0);
  EXPECT_EQ((std::array<float, 3>{pos.x, pos.y, pos.z}), (std::array<float, 3>{4, 5, 6}));
  EXPECT_EQ(m->instanceRadius(0), 3.f);
  EXPECT_EQ(m->instanceDistFactor(0), 7.f);
  EXPECT_EQ(m->instanceLod(0), 1);
  EXPECT_EQ(intVar("vb_instancing"), 0) << "instances are drawn one by one";
  EXPECT_EQ(rockRefs(), 3) << "the factory's two and the manager's";

  RendInstMgr *p = load(dump("rock", true, {turned}));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->posOnly);
  EXPECT_FALSE(p->perInstanceLighting());
  TMatrix ptm = p->instanceTm(0);
  RendInstDumpInstance plain = at(4, 5, 6);
  EXPECT_EQ(memcmp(&ptm, plain.tm, sizeof(ptm)), 0) << "identity rotation at the position";
  EXPECT_EQ(rockRefs(), 4);
  release_rendinst_mgr(p);
  object_allocator->free(p);
  mgrs.pop_back();
  EXPECT_EQ(rockRefs(), 3);
}

TEST_F(RendInstMgrTest, KindWithoutLevelsGivesNoManager)
{
  EXPECT_EQ(load(dump("bare", false, {at(0, 0, 0)})), nullptr);
  auto it = rendinst_factory.created.find(get_game_resource_name_id("bare"));
  ASSERT_NE(it, rendinst_factory.created.end());
  EXPECT_EQ(it->second->getRefCount(), 2) << "the factory's two: the lookup's reference is given back";
}

TEST_F(RendInstMgrTest, PositionOnlyInstancesDrawWithIdentityRotationAtTheirPositions)
{
  // Red (level 0) moved right, green (level 1) moved left; the instance with LOD -1 and the one
  // with a level the kind lacks would paint the left half red.
  RendInstMgr *m = load(dump("rock", true, {at(1, 0, 0, 0), at(-1, 0, 0, 1), at(0, 0, 0, -1), at(0, 0, 0, 9)}));
  ASSERT_NE(m, nullptr);
  // px is a 64-pixel-wide frame; row 32, column 50 lies in the right half and column 10 in the
  // left.
  std::vector<DWORD> px = frame([&] { m->render(); });
  EXPECT_EQ(px[32 * 64 + 50], RED);
  EXPECT_EQ(px[32 * 64 + 10], GREEN);
  // Only the instances at LOD 0 and 1 draw; LOD -1 and the missing level 9 add nothing.
  ASSERT_EQ(draw_states.size(), 2u);
  ASSERT_GE(world_tms.size(), 3u);
  for (int i = 0; i < 2; i++)
  {
    RendInstDumpInstance expected = at(i == 0 ? 1.f : -1.f, 0, 0);
    // The last three world matrices are the two drawn instances in order, then the reset to
    // identity.
    EXPECT_EQ(memcmp(&world_tms[size_t(i) + world_tms.size() - 3], expected.tm, sizeof(TMatrix)), 0) << i;
  }
  EXPECT_EQ(memcmp(&world_tms.back(), &shader_identity_tm, sizeof(TMatrix)), 0) << "world back to identity";

  // A matrix instance turned half round z moves the red quad to the right half.
  RendInstDumpInstance half = at(0, 0, 0);
  // -1 on both x and y is a half turn about z.
  half.tm[0][0] = -1, half.tm[1][1] = -1;
  RendInstMgr *t = load(dump("rock", false, {half}));
  px = frame([&] { t->render(); });
  EXPECT_EQ(px[32 * 64 + 50], RED);
  EXPECT_EQ(px[32 * 64 + 10], CLEAR_BLUE);
}

TEST_F(RendInstMgrTest, LightingCountOtherThanInstanceCountDrawsWithoutLighting)
{
  const struct
  {
    int lightingCount;
    std::vector<DrawState> seen;
  } cases[] = {
    {2, {{1, 10}, {1, 11}}},
    {1, {{0, -5}, {0, -5}}},
    {3, {{0, -5}, {0, -5}}},
  };
  // Lighting is used only with one record per instance. Two records for two instances give
  // instancing_lighting 1 and harmonics 10 and 11, while 1 or 3 records leave it 0 and the draws
  // see the preset -5.
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.lightingCount);
    RendInstDumpDesc d = dump("rock", false, {at(0, 0, 0), at(0, 0, 0)});
    for (int i = 0; i < c.lightingCount; i++)
      d.lighting.push_back(lighting_with_sh0(10.f + float(i)));
    RendInstMgr *m = load(d);
    // A known value that draws without per-instance lighting leave as it is.
    set_global_shader_color4(find_shader_var_id("light_sphharm_world_00"), -5, 0, 0, 0);
    draw_states.clear();
    frame([&] { m->render(); });
    EXPECT_EQ(draw_states, c.seen);
    EXPECT_EQ(intVar("instancing_lighting"), 0) << "off after drawing";
  }
}

TEST_F(RendInstMgrTest, LodFollowsDistanceJitterAndView)
{
  // Four instances at one place: the jitter 0.5 scales instance i's distance by 0.5 sin(i) + 1
  // (1, 1.42, 1.45, 1.07), so at 40 instances 1 and 2 pass the first range of 50.
  const struct
  {
    float distance, jitter;
    // At 40 with jitter, 40 * 1.42 = 56.8 passes 50, so instance 1 takes level 1. At 150, 150 *
    // 1.45 = 217.5 passes 200 and instance 2 is dropped, while 150 * 1.07 = 160.5 keeps level 1.
    std::vector<int> lods;
  } cases[] = {
    {10, 0, {0, 0, 0, 0}},
    {49.5f, 0, {0, 0, 0, 0}},
    {100, 0, {1, 1, 1, 1}},
    {199, 0, {1, 1, 1, 1}},
    {300, 0, {-1, -1, -1, -1}},
    {40, 0.5f, {0, 1, 1, 0}},
    {150, 0.5f, {1, -1, -1, 1}},
  };
  RendInstMgr *m = load(dump("rock", false, {at(0, 0, 0.5f), at(0, 0, 0.5f), at(0, 0, 0.5f), at(0, 0, 0.5f)}));
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.distance);
    // One manager serves every case; viewFrom(d) puts the eye d from the instances, for example 10
    // places it at z = -9.5.
    viewFrom(c.distance);
    m->lodJitter = c.jitter;
    m->updateVisibility();
    std::vector<int> lods;
    for (int i = 0; i < 4; i++)
      lods.push_back(m->instanceLod(i));
    EXPECT_EQ(lods, c.lods);
  }

  // Outside the clip volume (identity view and projection) or behind it: not drawn.
  RendInstMgr *out = load(dump("rock", false, {at(5, 0, 0.5f), at(0, 0, -3), at(0, 0, 0.5f)}));
  viewFrom(10);
  out->updateVisibility();
  EXPECT_EQ(out->instanceLod(0), -1);
  EXPECT_EQ(out->instanceLod(1), -1);
  EXPECT_EQ(out->instanceLod(2), 0);

  // With a perspective the distance factor limits the distance to wk times it.
  RendInstDumpInstance nearFactor = at(0, 0, 40), farFactor = at(0, 0, 40);
  nearFactor.distFactor = 30, farFactor.distFactor = 50;
  RendInstMgr *p = load(dump("rock", false, {nearFactor, farFactor}));
  ASSERT_TRUE(set_perspective(1, 1, 0.1f, 1000));
  set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  p->updateVisibility();
  EXPECT_EQ(p->instanceLod(0), -1);
  // Both lie 40 ahead: factor 30 drops the first, factor 50 keeps level 0.
  EXPECT_EQ(p->instanceLod(1), 0);
}

TEST_F(RendInstMgrTest, SingleInstancesKeepTheirLodWhenCulled)
{
  // Instance 1 at x = 5 lies outside the identity frustum.
  RendInstMgr *m = load(dump("rock", true, {at(0, 0, 0), at(5, 0, 0), at(0, 0, 0)}));
  TMatrix4 ident;
  ident.identity();
  Frustum f(ident);
  viewFrom(100);
  // A LOD set by hand before beginRender; the culled instance must keep it.
  m->instanceLod(1) = 1;
  std::vector<DWORD> px = frame([&] {
    m->beginRender(&f);
    // viewFrom(100) puts the eye at z = 0.5 - 100 = -99.5.
    EXPECT_EQ(color4("world_view_pos"), (std::array<float, 4>{0, 0, -99.5f, 1}));
    EXPECT_TRUE(m->isInstanceVisible(0));
    // At distance 100, between the ranges 50 and 200, instance 0 takes level 1, the green quad
    // over the right half.
    EXPECT_EQ(m->instanceLod(0), 1);
    EXPECT_FALSE(m->isInstanceVisible(1)) << "outside the frustum";
    EXPECT_EQ(m->instanceLod(1), 1) << "kept";
    // Index 7 is past the three instances.
    EXPECT_FALSE(m->isInstanceVisible(7));
    EXPECT_TRUE(m->renderInstance(0));
    m->renderInstanceFaded(0, 0.25f);
    m->renderInstanceFaded(0, 1.f);
    m->instanceLod(2) = -1;
    EXPECT_FALSE(m->renderInstance(2));
    // An instance at LOD -1 draws nothing, faded or not, so only three transparencies appear
    // below.
    m->renderInstanceFaded(2, 0.5f);
    m->endRender();
  });
  EXPECT_EQ(px[32 * 64 + 50], GREEN);
  EXPECT_EQ(drawn_transp(), (std::vector<float>{1, 0.25f, 1})) << "opaque, faded, opaque";
  EXPECT_EQ(intVar("instancing_lighting"), 0);
  EXPECT_EQ(memcmp(&world_tms.back(), &shader_identity_tm, sizeof(TMatrix)), 0);

  viewFrom(300);
  // 300 is past the last range of 200.
  EXPECT_FALSE(m->isInstanceVisible(0)) << "beyond every range";
  EXPECT_EQ(m->instanceLod(0), -1);
}

TEST_F(RendInstMgrTest, RInsChunkHoldsOneDumpPerBlock)
{
  std::vector<uint8_t> chunk = write_rins_chunk({dump("rock", false, {at(0, 0, 0)}), dump("rock", true, {at(1, 0, 0), at(2, 0, 0)})});
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  // The chunk is a tagged block holding the dump count, then one block per dump in order; the
  // second dump has two instances, hence i + 1.
  cb.beginTaggedBlock();
  int count = cb.readInt();
  ASSERT_EQ(count, 2);
  for (int i = 0; i < count; i++)
  {
    cb.beginBlock();
    RendInstMgr *m = load_rendinst_dump(cb);
    ASSERT_NE(m, nullptr);
    mgrs.push_back(m);
    EXPECT_EQ(m->instanceCount(), i + 1);
    cb.endBlock();
  }
  cb.endBlock();
  // The reader must end exactly at the chunk's end.
  EXPECT_EQ(cb.tell(), int(chunk.size()));
}

TEST_F(RendInstMgrTest, BadDumpsAreFatal)
{
  // Starts from a valid dump of two instances and two lighting records, then applies one change.
  auto with = [](auto change) {
    RendInstDumpDesc d = dump("rock", false, {at(0, 0, 0), at(1, 0, 0)});
    d.lighting = {lighting_with_sh0(1), lighting_with_sh0(2)};
    change(d);
    return d;
  };
  // 360 bytes of data: the header, two instances at 16, two lighting records at 144.
  const struct
  {
    const char *what;
    RendInstDumpDesc d;
    const char *report;
  } cases[] = {
    {"tag", with([](RendInstDumpDesc &d) { d.tag = 0x34760000; }), "outdated RendInst dump version, must be v3 or v3di"},
    {"missing", with([](RendInstDumpDesc &d) { d.resName = "pebble"; }), "'pebble' RendInst resource not found."},
    {"other class", with([](RendInstDumpDesc &d) { d.resName = "other"; }), "'other' RendInst resource not found."},
    {"data size", with([](RendInstDumpDesc &d) { d.dataSize = 12; }), "bad data size 12"},
    {"instance count", with([](RendInstDumpDesc &d) { d.instCount = 6; }), "6 instances at 16 outside"},
    {"instance offset", with([](RendInstDumpDesc &d) { d.instOfs = 236; }), "2 instances at 236 outside"},
    {"huge instance count", with([](RendInstDumpDesc &d) { d.instCount = 0x80000000u; }), "instances at 16 outside"},
    {"unaligned instances", with([](RendInstDumpDesc &d) { d.instOfs = 2; }), "instances at 2 outside"},
    {"lighting count", with([](RendInstDumpDesc &d) { d.lightCount = 3; }), "3 lighting records at 144 outside"},
    {"lighting offset", with([](RendInstDumpDesc &d) { d.lightOfs = 0xFFFFFFF0u; }), "lighting records at 4294967280 outside"},
    {"short data", with([](RendInstDumpDesc &d) { d.dataSize = 1000; }), "exception"},
  };
  // Instance records are (144 - 16) / 2 = 64 bytes and lighting records 27 floats = 108 bytes. So
  // 6 instances need 16 + 384 bytes, offset 236 needs 236 + 128, and 3 lighting records need 144 +
  // 324, all past 360.
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Each bad dump must end the process with code 1 and a report containing the expected text.
    EXPECT_EXIT(load(c.d), ExitedWithCode(1), HasSubstr(c.report));
  }
  // Counts of 0 never look at their offsets.
  RendInstDumpDesc none = dump("rock", true, {});
  // All-ones offsets with zero counts still load, and rendering then draws nothing.
  none.instOfs = 0xFFFFFFFFu, none.lightOfs = 0xFFFFFFFFu;
  RendInstMgr *m = load(none);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->instanceCount(), 0);
  frame([&] { m->render(); });
  EXPECT_TRUE(draw_states.empty());
}
} // namespace
