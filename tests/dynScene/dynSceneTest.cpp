/*
 * Exercises the dynamic scene resources: loading a level-of-detail model from bytes made by the
 * test writer, choosing a skin variant by the driver's constant budget, opaque and transparent
 * passes, choosing a level by distance, node queries, bounding volumes, cloning, ray tracing,
 * per-node lighting, morphs and texture replacement. Most tests write a spec with write_dyn_lods,
 * load it through load_lods and build a DynamicRenderableSceneInstance, whose nodes they edit
 * before drawing through the fixture's frame helper. Malformed streams are expected to end the
 * process with exit code 1 and a message naming the failed check.
 */
#include "dynSceneFixture.h"
#include <3d/ost_drvCaps.h>
#include <dynSceneWriter.h>
#include <ioSys/ost_memIo.h>
#include <nodeTreeWriter.h>
#include <scene/ost_currentView.h>
#include <scene/ost_dynamicScene.h>
#include <nameMap/sortedNameSpy.h>
#include <math.h>

namespace
{
// Vertex channel type codes for lit_model's channel list, passed to the writer as given.
const int32_t POS_FLOAT3 = 0x20000, NORM_COLOR = 0x40000, TC_FLOAT2 = 0x10000;

// Bone b is put on node b % 3, so 4 bones land on nodes 0, 1, 2, 0. There is one group and the
// quads mesh. The bone count is how the load tests tell which variant was loaded.
SkinnedMeshSpec skin_of(int bones)
{
  SkinnedMeshSpec s;
  s.bones.resize(size_t(bones));
  for (int b = 0; b < bones; b++)
    s.nodeIds.push_back(b % 3);
  s.groups = {{{0}, -1, 0}};
  s.mesh = make_quads_mesh();
  return s;
}

// Nodes "root", "arm", "leg"; level 0 (range 10): one rigid on "arm" with the quads twice, the
// second copy disabled, and one skinned mesh; level 1 (range 20): the quads on "root".
DynLodsSpec quads_model()
{
  DynLodsSpec s;
  s.mv = make_quads_mat_vdata("tint");
  s.nodeNames = {"root", "arm", "leg"};
  DynLevelSpec l0;
  DynRigidSpec r;
  r.meshes = {make_quads_mesh(), make_quads_mesh()};
  // Mesh 1 is marked disabled; the load, render and clone tests count on only mesh 0 being drawn.
  r.meshDisabled = {0, 1};
  r.nodeId = 1;
  r.sphRadius = 2;
  l0.rigids = {r};
  l0.skinCount = 1;
  l0.range = 10;
  DynLevelSpec l1;
  // r is reused for level 1, so the mesh list and disabled flags are reset to leave one enabled
  // mesh, this time on node 0.
  r.meshes = {make_quads_mesh()};
  r.meshDisabled = {};
  r.nodeId = 0;
  l1.rigids = {r};
  l1.range = 20;
  s.levels = {l0, l1};
  // Box limits (-1, -2, -3) to (1, 2, 3); the load test reads them back and the world box test
  // moves them through node 0.
  s.bbox = {-1, -2, -3, 1, 2, 3};
  // Too many constants for any card: passed over for the second.
  DynSkinVariantSpec big, small;
  // The load test asserts that maxVsConsts is below 1 << 20, so loading must skip this variant and
  // take small, whose minimum of 0 fits.
  big.minConsts = 1 << 20;
  big.mv = make_quads_mat_vdata("tint");
  // One skin list per level: one skin for level 0 (skinCount 1) and none for level 1.
  big.skins = {{skin_of(4)}, {}};
  small = big;
  small.minConsts = 0;
  small.skins = {{skin_of(2)}, {}};
  s.variants = {big, small};
  return s;
}

// Appends one int32 sentinel after the stream. Reading it back shows the loader stopped exactly at
// the end of its own data.
std::vector<uint8_t> with_tail(std::vector<uint8_t> b)
{
  BinWriter t;
  t.i32(0x5EED);
  b.insert(b.end(), t.buf.begin(), t.buf.end());
  return b;
}

// Returns a resource holding a reference that the caller releases with delRef.
DynamicRenderableSceneLodsResource *load_lods(const std::vector<uint8_t> &bytes)
{
  return load_referenced<DynamicRenderableSceneLodsResource>(bytes);
}

using DynScene = DynSceneFixture;

// A model's node names answer their ids through the sorted name search over the map's names.
TEST(DynSceneNames, NodeNamesAreFoundThroughTheSortedNameSearch)
{
  // Cases cover each stored name plus names before, between and after the sorted list and the
  // empty string; every absent name gives -1.
  DynSceneResNameMapResource::NameIdMap map;
  map.names = {"arm", "head", "leg", "root", "tail"};
  // The ids differ from the names' positions, so a lookup that returned the index in the list
  // would fail.
  map.ids = {1, 4, 2, 0, 3};
  const struct
  {
    const char *name;
    int id;
  } cases[] = {{"arm", 1}, {"head", 4}, {"leg", 2}, {"root", 0}, {"tail", 3}, {"hand", -1}, {"a", -1}, {"zz", -1},
    {"", -1}};
  for (const auto &c : cases)
  {
    // The spy counts calls to the sorted name search, so each lookup must go through it exactly
    // once, with the map's own array and a count of 5.
    SortedNameSpy::clear();
    EXPECT_EQ(map.getNameId(c.name), c.id) << c.name;
    EXPECT_EQ(SortedNameSpy::calls, 1) << c.name;
    EXPECT_EQ(SortedNameSpy::lastNames, map.names.data());
    EXPECT_EQ(SortedNameSpy::lastCount, 5);
  }
}

TEST_F(DynScene, LodsStreamLoadsLevelsNamesAndTheFittingSkinVariant)
{
  // Guards the premise: if a driver allowed 1 << 20 constants, big would be chosen and the bone
  // count check below would fail.
  ASSERT_LT(get_driver_caps().maxVsConsts, 1 << 20);
  std::vector<uint8_t> bytes = with_tail(write_dyn_lods(quads_model()));
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  // Loaded from the callback directly so that its position can be checked against the sentinel
  // afterwards; the test takes and drops the reference itself.
  DynamicRenderableSceneLodsResource *r = DynamicRenderableSceneLodsResource::load(cb, 0);
  r->addRef();
  EXPECT_EQ(cb.readInt(), 0x5EED) << "reading resumes after the skin section";
  EXPECT_STREQ(r->getClassName(), "DynamicRenderableSceneLodsResource");
  EXPECT_TRUE(r->isSubOf(ZObject::CLASS_ID));
  ASSERT_EQ(r->lods.size(), 2u);
  EXPECT_EQ(r->lods[0].range, 10.f);
  EXPECT_EQ(r->lods[1].range, 20.f);
  EXPECT_EQ(r->bbox.lim[0].y, -2.f);
  EXPECT_EQ(r->bbox.lim[1].z, 3.f);
  EXPECT_EQ(r->nameMap->nodeCount(), 3);
  EXPECT_EQ(r->nameMap->nodeNames.getNameId("arm"), 1);
  EXPECT_EQ(r->nameMap->nodeNames.getNameId("leg"), 2);
  EXPECT_EQ(r->nameMap->nodeNames.getNameId("hand"), -1);
  DynamicRenderableSceneResource &l0 = *r->lods[0].scene;
  // Every level shares the resource's one name map object.
  EXPECT_EQ(l0.nameMap.get(), r->nameMap.get());
  EXPECT_EQ(l0.maxPasses, 1);
  ASSERT_EQ(l0.rigids.size(), 1u);
  EXPECT_EQ(l0.rigids[0].nodeId, 1);
  ASSERT_EQ(l0.rigids[0].meshes.size(), 2u);
  EXPECT_EQ(l0.rigids[0].meshes[1].disabled, 1);
  ASSERT_EQ(l0.skins.size(), 1u);
  ASSERT_TRUE(l0.skins[0]);
  EXPECT_EQ(l0.skins[0]->getMesh()->boneCount, 2) << "the variant of minimum 0";
  // The skin uses the variant's own material data, not the one the rigid meshes use.
  EXPECT_NE(l0.skins[0]->matVdata.get(), l0.rigids[0].meshes[0].mesh->matVdata.get());
  EXPECT_TRUE(r->lods[1].scene->skins.empty());
  r->delRef();
}

TEST_F(DynScene, WriterEndsTheVariantTableWithMinimumZero)
{
  DynLodsSpec s = quads_model();
  s.variants.pop_back();
  DynamicRenderableSceneLodsResource *r = load_lods(write_dyn_lods(s));
  EXPECT_EQ(r->lods[0].scene->skins[0]->getMesh()->boneCount, 4) << "the copy of the only variant";
  r->delRef();

  s.noFallbackVariant = true;
  std::vector<uint8_t> bytes = write_dyn_lods(s);
  EXPECT_EXIT(load_lods(bytes), ::testing::ExitedWithCode(1), ::testing::HasSubstr("no skin variant fits"));
}

TEST_F(DynScene, ModelWithoutSkinsEndsAfterItsMeshes)
{
  DynLodsSpec s = quads_model();
  s.levels[0].skinCount = 0;
  std::vector<uint8_t> bytes = with_tail(write_dyn_lods(s));
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  DynamicRenderableSceneLodsResource *r = DynamicRenderableSceneLodsResource::load(cb, 0);
  r->addRef();
  EXPECT_EQ(cb.readInt(), 0x5EED);
  r->delRef();
}

TEST_F(DynScene, BadOffsetsAndSizesAreFatal)
{
  DynLodsLayout at;
  // Passing a layout record fills it with the byte positions of the sections of this same output.
  const std::vector<uint8_t> good = write_dyn_lods(quads_model(), at);
  const int level0 = at.levelData[0];
  const struct
  {
    const char *what;
    int pos;
    uint32_t value;
    const char *report;
  } cases[] = {
    {"lod array offset", at.lodsData, 0x7FFF0000, "lod offsets"},
    {"lod count", at.lodsData + 4, 1000, "lod offsets"},
    {"level size", at.lodsData + 32, 8, "lod sizes"},
    {"name map size", at.nameMap, 12, "name map size"},
    {"name offset", at.nameMap + 4 + 48, 0x10000, "name map"},
    {"name count", at.nameMap + 4 + 4, 0x10000, "name map"},
    {"rigid offset", level0, 0xFFFFFFF0, "level offsets"},
    {"rigid count", level0 + 4, 100, "level offsets"},
    {"skin count", level0 + 12, 0x40000000, "level offsets"},
    {"mesh entry offset", level0 + 16, 4000, "mesh entry offsets"},
    {"mesh size", level0 + 16 + 36, 0, "mesh sizes"},
    {"negative mesh size", level0 + 16 + 36, 0xFFFFFFFF, "mesh sizes"},
    {"variant count", at.skinSection, 1000, "skin section"},
    {"variant offset", at.skinSection + 8 + 8 + 4, 0x100000, "skin section offsets"},
    {"negative variant offset", at.skinSection + 8 + 8 + 4, 0xFFFFFFF0, "skin section offsets"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    // Copies the four bytes in host order over the field; the "negative" cases rely on 0xFFFFFFFF
    // and 0xFFFFFFF0 being read back as negative ints.
    memcpy(&bad[size_t(c.pos)], &c.value, 4);
    EXPECT_EXIT(load_lods(bad), ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.report));
  }
}

TEST_F(DynScene, SceneWithTreeReadsTreeThenModel)
{
  // The stream holds a three-node tree followed by the model.
  std::vector<uint8_t> bytes = write_dyn_scene_with_tree(write_node_tree(make_node_chain(3)), quads_model());
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  DynamicSceneWithTreeResource *r = DynamicSceneWithTreeResource::load(cb);
  r->addRef();
  // A position equal to the size shows that the tree and the model together used every byte.
  EXPECT_EQ(cb.tell(), int(bytes.size()));
  EXPECT_EQ(r->tree.nodeCount, 3);
  ASSERT_TRUE(r->scene);
  EXPECT_EQ(r->scene->lods.size(), 2u);
  r->delRef();
}

TEST_F(DynScene, OpaquePassDrawsVisibleNodesAndSkipsDisabledMeshes)
{
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(quads_model()));
  {
    DynamicRenderableSceneInstance inst(res);
    ASSERT_EQ(inst.nodes.size(), 3u);
    DynamicRenderableSceneResource &l0 = *inst.curLodRes;
    // Clearing the skins leaves only the rigid's elements in the log: two from mesh 0, since mesh
    // 1 is disabled.
    l0.skins.clear(); // rigid objects only
    std::vector<DWORD> px = frame([&] { l0.render(inst, 1.f); });
    EXPECT_EQ(px[32 * 64 + 10], RED);
    EXPECT_EQ(px[32 * 64 + 50], GREEN);
    EXPECT_EQ(drawn_transp(), (std::vector<float>{1, 1})) << "the disabled copy is not drawn";

    drawn_transp().clear();
    // Hiding node 1, which carries the rigid, removes all of its elements, so the clear colour
    // shows through.
    inst.nodes[1].hidden = true;
    px = frame([&] { l0.render(inst, 1.f); });
    EXPECT_EQ(px[32 * 64 + 10], CLEAR_BLUE);
    EXPECT_TRUE(drawn_transp().empty());

    inst.nodes[1].hidden = false;
    // An instance opacity of 0.99, just below 1, is enough to skip the opaque pass entirely.
    frame([&] { l0.render(inst, 0.99f); });
    EXPECT_TRUE(drawn_transp().empty()) << "an instance below full opacity has no opaque pass";
    frame([&] { l0.renderTrans(inst, 1.f); });
    EXPECT_TRUE(drawn_transp().empty()) << "no transparent elements";
  }
  res->delRef();
}

TEST_F(DynScene, HalfOpaqueNodeDrawsOnlyInTheTransparentPass)
{
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(quads_model()));
  {
    DynamicRenderableSceneInstance inst(res);
    DynamicRenderableSceneResource &l0 = *inst.curLodRes;
    l0.skins.clear();
    inst.nodes[1].opacity = 0.5f;
    frame([&] { l0.render(inst, 1.f); });
    EXPECT_TRUE(drawn_transp().empty());
    std::vector<DWORD> px = frame([&] { l0.renderTrans(inst, 1.f); });
    EXPECT_EQ(drawn_transp(), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(px[32 * 64 + 10], RED);
    EXPECT_EQ(real("global_transp_r"), 1.f) << "the instance's opacity after the node";

    // A transparent instance draws the opaque elements of a full node too, with its opacity.
    drawn_transp().clear();
    inst.nodes[1].opacity = 1.f;
    frame([&] { l0.renderTrans(inst, 0.25f); });
    EXPECT_EQ(drawn_transp(), (std::vector<float>{0.25f, 0.25f}));
  }
  res->delRef();
}

TEST_F(DynScene, SkinnedMeshesDrawWithTheirBoneConstants)
{
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(quads_model()));
  {
    DynamicRenderableSceneInstance inst(res);
    DynamicRenderableSceneResource &l0 = *inst.curLodRes;
    inst.nodes[0].wtm.m[3][0] = 7;
    inst.nodes[1].hidden = true;
    frame([&] { l0.render(inst, 1.f); });
    EXPECT_EQ(drawn_transp().size(), 2u) << "the skin's two elements";
    ShaderSkinnedMesh &sm = *l0.skins[0]->getMesh();
    EXPECT_EQ(sm.bones[0].curTm.m[3][0], 7.f) << "bones follow the instance's nodes";
    ASSERT_NE(sm.groupMats[0]->getConstArray(), nullptr);
    // The group material's constant array must point at the group's own bone constants, not at a
    // copy.
    EXPECT_EQ(sm.groupMats[0]->getConstArray()->data, sm.boneGroups[0].consts);
  }
  res->delRef();
}

TEST_F(DynScene, LevelChoiceByDistance)
{
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(quads_model()));
  DynamicRenderableSceneInstance inst(res);
  EXPECT_EQ(inst.curLodRes.get(), res->lods[0].scene.get()) << "the finest level at construction";
  const struct
  {
    int forced, center;
    float dist;
    int lod;
  } cases[] = {
    {-1, 2, 5, 0}, {-1, 2, 10, 0}, {-1, 2, 10.5f, 1}, {-1, 2, 20, 1}, {-1, 2, 20.01f, -1}, {1, 2, 5, 1},
    {5, 2, 5, 0}, // a forced level outside the levels falls back to the distance
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.dist);
    inst.forcedLod = c.forced;
    inst.lodCenterNode = c.center;
    inst.nodes[2].wtm.m[3][0] = c.dist * 0.6f;
    inst.nodes[2].wtm.m[3][2] = c.dist * 0.8f;
    inst.chooseLod();
    EXPECT_EQ(inst.curLod, c.lod);
    EXPECT_EQ(inst.curLodRes.get(), c.lod < 0 ? nullptr : res->lods[size_t(c.lod)].scene.get());
  }
  // After forcing level 1, clearing both the forced level and the centre node sets curLod to -1
  // but leaves curLodRes at level 1.
  inst.forcedLod = 1;
  inst.chooseLod();
  inst.forcedLod = -1;
  inst.lodCenterNode = -1;
  inst.chooseLod();
  EXPECT_EQ(inst.curLod, -1);
  EXPECT_EQ(inst.curLodRes.get(), res->lods[1].scene.get()) << "no centre node keeps the level";
  res->delRef();
}

TEST_F(DynScene, NodeQueriesOutsideTheNodes)
{
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(quads_model()));
  DynamicRenderableSceneInstance inst(res);
  inst.nodes[0].wtm.m[3][1] = 4;
  for (int n : {-1, 3})
  {
    EXPECT_EQ(inst.getNodeWtm(n).m[3][1], 0.f);
    EXPECT_EQ(inst.getNodeWtm(n).m[0][0], 1.f);
    EXPECT_TRUE(inst.isNodeHidden(n));
    EXPECT_EQ(inst.getNodeOpacity(n), 1.f);
    EXPECT_EQ(inst.getMorphWeight(n), 0.f);
  }
  EXPECT_EQ(inst.getNodeWtm(0).m[3][1], 4.f);

  // World box: the model box through node 0; the owner's box without autoBox.
  BBox3 b;
  // The model box y range of -2..2, moved by node 0's y of 4, becomes 2..6.
  inst.getWorldBox(b);
  EXPECT_EQ(b.lim[0].y, 2.f);
  EXPECT_EQ(b.lim[1].y, 6.f);
  inst.autoBox = false;
  inst.box.lim[0] = Point3(9, 9, 9);
  inst.box.lim[1] = Point3(10, 10, 10);
  inst.getWorldBox(b);
  EXPECT_EQ(b.lim[0].x, 9.f);
  res->delRef();
}

TEST_F(DynScene, BoundingSphereJoinsTheRigidSpheres)
{
  DynLodsSpec s = quads_model();
  DynRigidSpec a, b, none;
  a.nodeId = 0, a.sphRadius = 1, a.sphCenter = {0, 0, 0};
  b.nodeId = 1, b.sphRadius = 1, b.sphCenter = {0, 0, 0};
  none.nodeId = 2, none.sphRadius = -1;
  s.levels[0].rigids = {a, none, b};
  s.levels[0].skinCount = 0;
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(s));
  {
    DynamicRenderableSceneInstance inst(res);
    inst.nodes[1].wtm.m[3][0] = 4;
    inst.nodes[2].wtm.m[3][0] = 100;
    BSphere3 sp;
    inst.getBoundingSphere(sp);
    // Node origins at x 0 and 4 join into centre 2 and radius 1 + 2 + ... = 3, so r2 is 9 while r
    // carries a 1.01 margin.
    EXPECT_FLOAT_EQ(sp.c.x, 2.f);
    EXPECT_FLOAT_EQ(sp.r2, 9.f);
    EXPECT_FLOAT_EQ(sp.r, 3.f * 1.01f);
    // A sphere inside the running one (here the same) changes nothing.
    inst.nodes[1].wtm.m[3][0] = 0;
    inst.getBoundingSphere(sp);
    EXPECT_EQ(sp.r, 1.f);
    EXPECT_EQ(sp.c.x, 0.f);
  }
  res->delRef();
}

TEST_F(DynScene, CloneDrawsAfterItsSourceIsGone)
{
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(quads_model()));
  // The clone gets its own level scenes and meshes but shares the name map. Releasing the source
  // before drawing shows the copy holds what it draws.
  DynamicRenderableSceneLodsResource *copy = res->clone();
  copy->addRef();
  EXPECT_NE(copy->lods[0].scene.get(), res->lods[0].scene.get());
  EXPECT_NE(copy->lods[0].scene->rigids[0].meshes[0].mesh.get(), res->lods[0].scene->rigids[0].meshes[0].mesh.get());
  EXPECT_EQ(copy->nameMap.get(), res->nameMap.get());
  res->delRef();
  {
    DynamicRenderableSceneInstance inst(copy);
    inst.curLodRes->skins.clear();
    std::vector<DWORD> px = frame([&] { inst.curLodRes->render(inst, 1.f); });
    EXPECT_EQ(px[32 * 64 + 10], RED);
  }
  copy->delRef();
}

// The ray test: class "lit" (float3 position, packed normal, float2 coordinates; stride 24).
struct LitVertex
{
  float x, y, z;
  // Each byte b decodes to b * 2 / 255 - 1, with x from byte 2, y from byte 1 and z from byte 0.
  // The far vertex's (0, 255, 128) gives (128 * 2 / 255 - 1, 1, -1), as the trace test expects.
  uint8_t n[4];
  float u, v;
};

std::vector<uint8_t> lit_bytes(const std::vector<LitVertex> &v)
{
  // Views the vertex array as its raw bytes.
  return std::vector<uint8_t>((const uint8_t *)v.data(), (const uint8_t *)(v.data() + v.size()));
}

// Two triangles facing +z (hit by rays going -z): the near one at z = 5 (normal bytes give
// (1, -1, 1)), the far one at z = 2; element 0 the near one, element 1 (transparent) the far one.
DynLodsSpec lit_model(std::vector<uint32_t> near_indices = {0, 1, 2})
{
  DynLodsSpec s;
  s.mv = make_quads_mat_vdata("lit");
  VdataSpec v;
  v.numVerts = 6;
  v.stride = 24;
  v.channels = {{POS_FLOAT3, SCUSAGE_POS, 0}, {NORM_COLOR, SCUSAGE_NORM, 0}, {TC_FLOAT2, SCUSAGE_TC, 0}};
  // Near triangle at z 5 over (0,0), (1,0), (0,1); far triangle at z 2 over (0,0), (4,0), (0,4),
  // with uv 0..1 across each.
  v.vertices = lit_bytes({{0, 0, 5, {255, 0, 255, 0}, 0, 0}, {1, 0, 5, {0, 0, 0, 0}, 1, 0},
    {0, 1, 5, {0, 0, 0, 0}, 0, 1}, {0, 0, 2, {0, 255, 128, 0}, 0, 0}, {4, 0, 2, {}, 1, 0}, {0, 4, 2, {}, 0, 1}});
  // The far triangle's indices always follow, so the caller only picks the near triangle's three.
  near_indices.insert(near_indices.end(), {3, 4, 5});
  v.indices = index_bytes(near_indices, false);
  s.mv.vdata = {v};
  s.nodeNames = {"root"};
  ShaderMeshSpec m;
  m.elems = {{0, 0, 0, 0, 3, 0, 1}};
  m.transElems = {{1, 0, 1, 3, 3, 3, 1}};
  DynLevelSpec l;
  DynRigidSpec r;
  r.meshes = {m};
  l.rigids = {r};
  s.levels = {l};
  return s;
}

TEST_F(DynScene, TraceRayFindsTheNearestHitWithNormalAndUv)
{
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(lit_model()));
  {
    DynamicRenderableSceneInstance inst(res);
    // With node 0 moved to x 10, a ray at x 10.25 hits the near triangle at local (0.25, 0.5).
    // Going down from z 10 to z 5 gives t 5, and the interpolated uv is (0.25, 0.5).
    inst.nodes[0].wtm.m[3][0] = 10; // moved along x
    DynamicRenderableSceneResource &l = *inst.curLodRes;
    float t = 100;
    Point3 n(0, 0, 0);
    Point2 uv(-1, -1);
    bool trans = true;
    ASSERT_TRUE(l.traceRay(inst, Point3(10.25f, 0.5f, 10), Point3(0, 0, -1), t, &n, &trans, &uv));
    EXPECT_FLOAT_EQ(t, 5.f);
    EXPECT_FLOAT_EQ(n.x, 1.f);
    EXPECT_FLOAT_EQ(n.y, -1.f);
    EXPECT_FLOAT_EQ(n.z, 1.f);
    EXPECT_FALSE(trans);
    EXPECT_FLOAT_EQ(uv.x, 0.25f);
    EXPECT_FLOAT_EQ(uv.y, 0.5f);

    // Only the far triangle lies under (12, 1): transparent, the normal of its first vertex.
    t = 100;
    // Local (2, 1) lies outside the near triangle (2 + 1 > 1) but inside the far one (3 <= 4).
    // That gives t = 10 - 2 = 8 and uv.x = 2 / 4.
    ASSERT_TRUE(l.traceRay(inst, Point3(12, 1, 10), Point3(0, 0, -1), t, &n, &trans, &uv));
    EXPECT_FLOAT_EQ(t, 8.f);
    EXPECT_TRUE(trans);
    EXPECT_NEAR(n.x, 128 * 2.f / 255 - 1, 1e-6f);
    EXPECT_FLOAT_EQ(n.y, 1.f);
    EXPECT_FLOAT_EQ(n.z, -1.f);
    EXPECT_FLOAT_EQ(uv.x, 0.5f);

    // maxT keeps the nearest: a limit before the triangle misses.
    t = 4.9f;
    EXPECT_FALSE(l.traceRay(inst, Point3(10.25f, 0.5f, 10), Point3(0, 0, -1), t, nullptr, nullptr, nullptr));
    EXPECT_EQ(t, 4.9f);
    // Back faces and parallel rays miss.
    t = 100;
    // Starting at z 0 and going up reaches the triangles from behind. The second ray lies in the
    // near triangle's plane.
    EXPECT_FALSE(l.traceRay(inst, Point3(10.25f, 0.5f, 0), Point3(0, 0, 1), t, nullptr, nullptr, nullptr));
    EXPECT_FALSE(l.traceRay(inst, Point3(9, 0.5f, 5), Point3(1, 0, 0), t, nullptr, nullptr, nullptr));

    // A disabled mesh is not traced.
    l.rigids[0].meshes[0].disabled = 1;
    // t is still 100 here, so the miss comes only from the disabled flag.
    EXPECT_FALSE(l.traceRay(inst, Point3(10.25f, 0.5f, 10), Point3(0, 0, -1), t, nullptr, nullptr, nullptr));
  }
  res->delRef();
}

TEST_F(DynScene, TraceRaySkipsTrianglesLeavingTheElementsVertices)
{
  // The near triangle's third index names vertex 3, outside its element's vertices 0..2.
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(lit_model({0, 1, 3})));
  {
    DynamicRenderableSceneInstance inst(res);
    float t = 100;
    EXPECT_TRUE(inst.curLodRes->traceRay(inst, Point3(0.25f, 0.25f, 10), Point3(0, 0, -1), t, nullptr, nullptr, nullptr));
    EXPECT_FLOAT_EQ(t, 8.f) << "only the far triangle";
  }
  res->delRef();
}

TEST(RayIntersectTriangle, Cases)
{
  const Point3 v0(0, 0, 0), e1(1, 0, 0), e2(0, 1, 0);
  const struct
  {
    const char *what;
    Point3 from, dir;
    float maxT;
    bool hit;
    float t, u, v;
  } cases[] = {
    {"front face", {0.25f, 0.5f, 2}, {0, 0, -1}, 10, true, 2, 0.25f, 0.5f},
    {"half-length dir", {0.25f, 0.5f, 2}, {0, 0, -0.5f}, 10, true, 4, 0.25f, 0.5f},
    {"back face", {0.25f, 0.5f, -2}, {0, 0, 1}, 10, false, 0, 0, 0},
    {"parallel", {-1, 0.5f, 0}, {1, 0, 0}, 10, false, 0, 0, 0},
    {"beyond maxT", {0.25f, 0.5f, 2}, {0, 0, -1}, 2, false, 0, 0, 0},
    {"behind the origin", {0.25f, 0.5f, -2}, {0, 0, -1}, 10, false, 0, 0, 0},
    {"outside u + v", {0.75f, 0.5f, 2}, {0, 0, -1}, 10, false, 0, 0, 0},
    {"outside u", {-0.1f, 0.5f, 2}, {0, 0, -1}, 10, false, 0, 0, 0},
    {"on the edge", {0.5f, 0.5f, 2}, {0, 0, -1}, 10, true, 2, 0.5f, 0.5f},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    float t = c.maxT, u = -7, v = -7;
    EXPECT_EQ(ray_intersect_triangle(e1, e2, v0, c.from, c.dir, t, u, v), c.hit);
    if (c.hit)
    {
      EXPECT_FLOAT_EQ(t, c.t);
      EXPECT_FLOAT_EQ(u, c.u);
      EXPECT_FLOAT_EQ(v, c.v);
    }
    else
      EXPECT_EQ(t, c.maxT);
  }
}
} // namespace

namespace
{
TEST_F(DynScene, PassesSetWorldAndNodeLighting)
{
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(quads_model()));
  {
    DynamicRenderableSceneInstance inst(res);
    ASSERT_TRUE(inst.hasLighting()) << "the dump has \"light_sphharm_00\"";
    ObjectLighting l{};
    l.coef[0] = Point3(1, 2, 3);
    l.coef[3] = Point3(0, 0, 4); // band 1, x
    // Node 0 turned a quarter about z, node 1 unturned.
    TMatrix &tm = inst.nodes[0].wtm;
    tm.m[0][0] = 0, tm.m[0][1] = 1, tm.m[1][0] = -1, tm.m[1][1] = 0;
    inst.setLighting(l);
    for (const auto &n : inst.nodes)
      EXPECT_FALSE(n.lightingValid);
    inst.prepare();
    for (const auto &n : inst.nodes)
      EXPECT_TRUE(n.lightingValid);
    const ObjectLighting &n0 = inst.nodes[0].lighting, &n1 = inst.nodes[1].lighting;
    EXPECT_EQ(n1.coef[3].z, 4.f) << "unturned node: the same lighting";
    EXPECT_FLOAT_EQ(n0.coef[0].y, 2.f) << "band 0 does not turn";
    EXPECT_NEAR(n0.coef[3].z, 0.f, 1e-5f) << "band 1 turns with the node";
    EXPECT_NEAR(fabsf(n0.coef[1].z), 4.f, 1e-5f);

    // Overwriting node 1's lighting after prepare shows that drawing uses the stored per-node copy
    // for the local harmonics. The world harmonics come from the instance's lighting, with w set
    // to 1.
    inst.nodes[1].lighting.coef[0] = Point3(7, 7, 7);
    DynamicRenderableSceneResource &l0 = *inst.curLodRes;
    l0.skins.clear();
    frame([&] { l0.render(inst, 1.f); });
    EXPECT_EQ(color4("light_sphharm_world_00"), (std::array<float, 4>{1, 2, 3, 1}));
    EXPECT_EQ(color4("light_sphharm_00"), (std::array<float, 4>{7, 7, 7, 1})) << "the rigid's node lighting";
  }
  res->delRef();
}

TEST_F(DynScene, MorphMeshesTakeTheInstanceWeights)
{
  DynLodsSpec s = quads_model();
  MorphMeshSpec morph;
  morph.arr[0] = {1, 2, 3};
  morph.mesh = make_quads_mesh();
  s.levels[0].rigids[0].morphs = {morph, morph};
  s.levels[0].skinCount = 0;
  std::vector<uint8_t> bytes = write_dyn_lods(s);
  // The second morph disabled: its entry's last two bytes.
  DynLodsLayout at;
  write_dyn_lods(s, at);
  // Only levelData[0] is taken from the layout of a second write of the same spec. The added terms
  // step from there to the second morph's entry.
  bytes[size_t(at.levelData[0]) + 16 + 36 + 8 * 2 + 8 + 6] = 1;
  DynamicRenderableSceneLodsResource *res = load_lods(bytes);
  {
    DynamicRenderableSceneInstance inst(res);
    // The enabled morph's mesh takes both weights as k[0] and k[1]. Its material constant array
    // holds the second weight at data[1].
    inst.morphWeights = {0.25f, 0.75f};
    DynamicRenderableSceneResource &l0 = *inst.curLodRes;
    ASSERT_EQ(l0.rigids[0].morphs.size(), 2u);
    ASSERT_EQ(l0.rigids[0].morphs[1].disabled, 1);
    std::vector<DWORD> px = frame([&] { l0.render(inst, 1.f); });
    EXPECT_EQ(px[32 * 64 + 10], RED);
    EXPECT_EQ(drawn_transp().size(), 4u) << "one mesh and one morph, two elements each";
    ShaderMorphMesh &mm = *l0.rigids[0].morphs[0].mesh->getMesh();
    EXPECT_EQ(mm.k[0], 0.25f);
    EXPECT_EQ(mm.k[1], 0.75f);
    const ShaderConstArray *arr = mm.mesh.elems[0].mat->getConstArray();
    ASSERT_NE(arr, nullptr);
    ASSERT_EQ(arr->count, 1);
    EXPECT_EQ(arr->data[1], 0.75f);
    EXPECT_EQ(l0.rigids[0].morphs[1].mesh->getMesh()->k[0], 1.f) << "a disabled morph keeps its weights";
  }
  res->delRef();
}

TEST_F(DynScene, ReplaceTextureChangesEveryLevel)
{
  DynLodsSpec s = quads_model();
  s.texNames = {"dyn_scene_tex_a"};
  s.mv.mats[0].textureIndex[0] = 0;
  for (DynSkinVariantSpec &v : s.variants)
    v.mv.mats[0].textureIndex[0] = 0;
  DynamicRenderableSceneLodsResource *res = load_lods(write_dyn_lods(s));
  TextureId a = find_managed_texture_id("dyn_scene_tex_a");
  ASSERT_NE(a, BAD_TEXTUREID);
  TextureId b = add_managed_texture("dyn_scene_tex_b");
  EXPECT_TRUE(res->replaceTexture(a, b));
  EXPECT_FALSE(res->replaceTexture(a, b)) << "nothing uses it any more";
  EXPECT_EQ(res->lods[1].scene->rigids[0].meshes[0].mesh->getMesh()->elems[0].mat->getTexture(0), b);
  EXPECT_EQ(res->lods[0].scene->skins[0]->getMesh()->mesh.elems[0].mat->getTexture(0), b);
  res->delRef();
}
} // namespace
