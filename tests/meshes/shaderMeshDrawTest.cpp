/*
 * Tests ShaderMesh with the cache off. The cases cover building from a Mesh, pass-by-pass drawing,
 * clearing and rebasing element lists, patching loaded records, transparent classes, cloning
 * materials by texture, and the exit on a failed bind. install_counting swaps shader_mesh_calls
 * for counting hooks. This makes renderElems' choices show up in the static Counts instead of on
 * the device: which elements draw in a pass, when vertex data is rebound, which lightmaps are
 * selected, and when the cache takes an element.
 */
#include "shaderMeshTestUtil.h"
#include "shaderMeshDrawFixture.h"
#include <3d/ost_drvBuffers.h>
#include <3d/ost_mesh.h>
#include <string.h>

namespace
{
// Direct drawing: the render-element cache is off unless a case turns it on.
class ShaderMeshDraw : public ShaderMeshDrawFixture
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    loadDump("tint.shd");
    set_instancing_enabled(false);
  }
};

// A quad over the left half of the screen (clip coordinates).
TEST_F(ShaderMeshDraw, QuadBuiltFromAMeshDrawsItsHalf)
{
  ShaderMaterial *mat = material("tint", nullptr);
  ASSERT_NE(mat, nullptr);
  Mesh m;
  make_left_half_quad(m);
  ShaderMesh *sm = create_shader_mesh_from_mesh(m, *mat);
  ASSERT_NE(sm, nullptr);
  ASSERT_EQ(sm->numElems, 1);
  EXPECT_EQ(sm->numTransElems, 0);
  EXPECT_EQ(sm->maxMaterialPasses, 1);
  const ShaderMesh::RElem &r = sm->elems[0];
  EXPECT_EQ(r.mergeId, -7);
  EXPECT_EQ(r.numV, 4);
  EXPECT_EQ(r.numFaces, 2);
  EXPECT_EQ(r.startI, 0);
  ASSERT_NE(r.vertexData->vb, nullptr);
  ASSERT_NE(r.vertexData->ib, nullptr);
  // Built vertex data has a 20-byte stride.
  EXPECT_EQ(get_vdecl_stride(r.vertexData->vdecl), 20);
  EXPECT_EQ(r.e, mat->makeElement());

  // Two frames check that the mesh draws the same way again.
  for (int frame = 0; frame < 2; frame++)
  {
    std::vector<DWORD> px = drawFrame(*sm);
    EXPECT_EQ(px[5 * 64 + 5], RED);
    EXPECT_EQ(px[60 * 64 + 28], RED);
    EXPECT_EQ(px[5 * 64 + 40], CLEAR_BLUE);
    EXPECT_EQ(px[60 * 64 + 60], CLEAR_BLUE);
  }
  // A second pass draws nothing of a one-pass material.
  current_material_pass = 1;
  EXPECT_EQ(drawFrame(*sm)[5 * 64 + 5], CLEAR_BLUE);
  current_material_pass = 0;

  // Kept before clear, which also empties the element list, so the buffers can be checked
  // afterwards.
  ShaderVdata *vd = sm->elems[0].vertexData;
  sm->clear();
  EXPECT_EQ(vd->vb, nullptr);
  EXPECT_EQ(vd->ib, nullptr);
  EXPECT_EQ(sm->numElems, 0);
  EXPECT_EQ(sm->elems, nullptr);
  delete_built_shader_mesh(sm);
  mat->delRef();
}

struct Counts
{
  // Statics, because the hooks are captureless lambdas. drawnStarts records startV of every drawn
  // or queued element.
  static int binds, draws, queued;
  static std::vector<int> drawnStarts, lightmaps;
  static bool cache;
};
int Counts::binds, Counts::draws, Counts::queued;
std::vector<int> Counts::drawnStarts, Counts::lightmaps;
bool Counts::cache;

struct CountingLightmaps : IShaderLightmapScene
{
  bool setLightmap(int index) override { return Counts::lightmaps.push_back(index), true; }
};

// Resets every count, then routes draws to renderElem and queueing to queueElem. cacheOn returns
// Counts::cache, so one list can be sent either way.
void install_counting()
{
  Counts::binds = Counts::draws = Counts::queued = 0;
  Counts::drawnStarts.clear();
  Counts::lightmaps.clear();
  Counts::cache = false;
  shader_mesh_calls.setind = [](IndexBufferObj *) { return true; };
  shader_mesh_calls.setvdecl = [](int) { return true; };
  shader_mesh_calls.setvsrc = [](int, VertexBufferObj *, int) { return ++Counts::binds, true; };
  shader_mesh_calls.renderElem = [](ShaderElement *, int sv, int, int, int) { Counts::draws++, Counts::drawnStarts.push_back(sv); };
  shader_mesh_calls.cacheOn = []() { return Counts::cache; };
  shader_mesh_calls.queueElem = [](const ShaderMesh::RElem &r) { Counts::queued++, Counts::drawnStarts.push_back(r.startV); };
}

// Takes references on the material and its element, which a later clear releases. A null material
// gives a null element, and startI -1 marks an element without indices.
ShaderMesh::RElem elem(ShaderMaterial *m, ShaderVdata *vd, int start)
{
  ShaderMesh::RElem r{};
  r.mat = m;
  r.e = m ? m->makeElement() : nullptr;
  if (r.mat)
    r.mat->addRef();
  if (r.e)
    r.e->addRef();
  r.vertexData = vd;
  r.startV = start;
  r.startI = -1;
  r.numFaces = 1;
  return r;
}

// Passes, vertex-data binding, lightmap selection and the cache hand-off, counted.
TEST_F(ShaderMeshDraw, ElementListsDrawPassByPass)
{
  ShaderMaterial *two = material("passes", "num_material_passes=2");
  ShaderMaterial *one = material("passes", nullptr);
  ASSERT_TRUE(two && one);
  ASSERT_EQ(two->getPassCount(), 2);
  ASSERT_EQ(one->getPassCount(), 1);
  two->setLightmapIndex(3);
  one->setLightmapIndex(-1);
  ShaderVdata vd1{nullptr, nullptr, -1, -1}, vd2{nullptr, nullptr, -1, -1};
  // Pass 0 draws elements 0, 1, 2 and 4 and skips the null one. Vertex data changes vd1 to vd2 to
  // vd1, giving 3 binds. Only "two" has lightmap 3, so it is selected for elements 0 and 2. Pass 1
  // draws only the two-pass elements. With the cache on, elements are queued with no binds or
  // lightmaps.
  ShaderMesh::RElem list[5] = {elem(two, &vd1, 0), elem(one, &vd1, 1), elem(two, &vd2, 2), elem(nullptr, &vd2, 3),
    elem(one, &vd1, 4)};
  ShaderMesh sm{list, 5, nullptr, 0, 0};
  sm.updateMaxPasses();
  EXPECT_EQ(sm.maxMaterialPasses, 2);
  CountingLightmaps lm;
  current_lightmap_scene = &lm;
  install_counting();

  struct Case
  {
    int pass;
    bool cache;
    std::vector<int> drawn;
    int binds;
    std::vector<int> lightmaps;
  };
  const Case cases[] = {
    {0, false, {0, 1, 2, 4}, 3, {3, 3}},
    {1, false, {0, 2}, 2, {3, 3}},
    {2, false, {}, 0, {}},
    {0, true, {0, 1, 2, 4}, 0, {}},
    {1, true, {0, 2}, 0, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(::testing::Message() << "pass " << c.pass << (c.cache ? " cached" : ""));
    install_counting();
    Counts::cache = c.cache;
    current_material_pass = c.pass;
    ShaderMesh::renderElems(list, 5);
    EXPECT_EQ(Counts::drawnStarts, c.drawn);
    EXPECT_EQ(c.cache ? Counts::queued : Counts::draws, int(c.drawn.size()));
    EXPECT_EQ(c.cache ? Counts::draws : Counts::queued, 0);
    EXPECT_EQ(Counts::binds, c.binds);
    EXPECT_EQ(Counts::lightmaps, c.lightmaps);
  }
  current_material_pass = 0;

  // One shared record binds once.
  install_counting();
  // Copies of elements all on vd1, so vertex data is bound once for three draws.
  ShaderMesh::RElem same[3] = {list[0], list[1], list[4]};
  ShaderMesh::renderElems(same, 3);
  EXPECT_EQ(Counts::binds, 1);
  EXPECT_EQ(Counts::draws, 3);

  sm.clear();
  // clear nulls each element's material and element pointers.
  EXPECT_EQ(list[0].mat, nullptr);
  EXPECT_EQ(list[0].e, nullptr);
  two->delRef();
  one->delRef();
}

// Unlike the built quad, whose clear nulls vb, clearing this hand-made element drops its material
// but leaves the vertex buffer alive, so it is destroyed here.
TEST_F(ShaderMeshDraw, ClearingASingleSharedElementLeavesTheBuffers)
{
  ShaderMaterial *mat = material("tint", nullptr);
  ASSERT_NE(mat, nullptr);
  ShaderVdata vd{nullptr, nullptr, -1, -1};
  vd.vb = create_vb(0, 64, 0);
  ASSERT_NE(vd.vb, nullptr);
  ShaderMesh::RElem r = elem(mat, &vd, 0);
  r.mergeId = 0;
  ShaderMesh sm{nullptr, 0, &r, 1, 1};
  sm.clear();
  EXPECT_EQ(vd.vb->getMemorySize(), 64) << "still alive";
  EXPECT_EQ(r.mat, nullptr);
  vd.vb->destroy();
  mat->delRef();
}

TEST_F(ShaderMeshDraw, RebaseMovesListsAndAddsReferences)
{
  ShaderMaterial *mat = material("tint", nullptr);
  ASSERT_NE(mat, nullptr);
  ShaderVdata vd{nullptr, nullptr, -1, -1};
  struct Block
  {
    ShaderMesh m;
    ShaderMesh::RElem r[2];
  } a{}, b{};
  a.r[0] = elem(mat, &vd, 0);
  a.r[1] = elem(mat, &vd, 1);
  a.m = ShaderMesh{a.r, 1, a.r + 1, 1, 1};
  // b starts as a byte copy whose list pointers still point into a. rebase moves them to b's own
  // arrays by their offset from a.
  memcpy(&b, &a, sizeof(a));
  ShaderMesh::rebase(&b, &a, b.m);
  EXPECT_EQ(b.m.elems, b.r);
  EXPECT_EQ(b.m.transElems, b.r + 1);
  a.m.clear();
  b.m.clear();
  // Both copies held their own references: the material is still alive here.
  EXPECT_NE(mat->makeElement(), nullptr);
  mat->delRef();
}
// Eight filler bytes come before the records, so the records start at offset 8, where the
// ShaderMeshRecord values point.
std::vector<uint8_t> mesh_dump(const std::vector<ShaderMeshRElemRecord> &recs)
{
  std::vector<uint8_t> b(8 + recs.size() * sizeof(ShaderMeshRElemRecord), 0xEE);
  memcpy(b.data() + 8, recs.data(), recs.size() * sizeof(ShaderMeshRElemRecord));
  return b;
}

TEST_F(ShaderMeshDraw, PatchAfterLoadResolvesIndicesAndChecksThem)
{
  ShaderMaterial *two = material("passes", "num_material_passes=2");
  ShaderMaterial *one = material("passes", nullptr);
  ASSERT_TRUE(two && one);
  ShaderMaterial *mats[2] = {one, two};
  ShaderVdata vd[2] = {{nullptr, nullptr, -1, -1}, {nullptr, nullptr, -1, -1}};
  // The first two records form the opaque list and the third, at 8 + 64, the transparent one.
  // Their indices pick mats[] and vd[], as the checks below confirm.
  std::vector<uint8_t> dump = mesh_dump({{0, 0, 1, 0, 0, 4, 0, 2}, {0, 1, 0, 1, 4, 4, 6, 2}, {0, 1, 1, 2, 8, 3, -1, 1}});
  ShaderMeshRecord rec{8, 2, 8 + 64, 1, 0};
  ShaderMesh::RElem storage[3];
  ShaderMesh sm{};
  ASSERT_TRUE(ShaderMesh::patchAfterLoad(dump.data(), dump.size(), rec, sm, storage, mats, 2, vd, 2));
  ASSERT_EQ(sm.numElems, 2);
  ASSERT_EQ(sm.numTransElems, 1);
  EXPECT_EQ(sm.elems, storage);
  EXPECT_EQ(sm.transElems, storage + 2);
  // Two passes, because record 1 uses the two-pass material.
  EXPECT_EQ(sm.maxMaterialPasses, 2);
  EXPECT_EQ(storage[0].mat, one);
  EXPECT_EQ(storage[0].vertexData, &vd[1]);
  EXPECT_EQ(storage[1].mat, two);
  EXPECT_EQ(storage[1].e, two->makeElement());
  EXPECT_EQ(storage[1].startI, 6);
  EXPECT_EQ(storage[2].startI, -1);
  EXPECT_EQ(storage[2].mergeId, 2);

  // Counted: the opaque list of the patched mesh binds vd[1] and vd[0].
  install_counting();
  // render draws the opaque list only: two draws, binding vd[1] and then vd[0].
  sm.render();
  EXPECT_EQ(Counts::draws, 2);
  EXPECT_EQ(Counts::binds, 2);
  sm.clear();
  shader_mesh_calls = shader_mesh_calls_default;

  struct Bad
  {
    const char *what;
    ShaderMeshRecord rec;
    std::vector<ShaderMeshRElemRecord> elems;
  };
  // Each case breaks one check: a material or vertex-data index outside 0 to 1, a count or offset
  // past the dump, a huge or negative count, or a bad second record after a valid first.
  const Bad bad[] = {
    {"material index", {8, 1, 0, 0, 0}, {{0, 2, 0, 0, 0, 0, 0, 0}}},
    {"negative material", {8, 1, 0, 0, 0}, {{0, -1, 0, 0, 0, 0, 0, 0}}},
    {"vertex data index", {8, 1, 0, 0, 0}, {{0, 0, 2, 0, 0, 0, 0, 0}}},
    {"count past the end", {8, 2, 0, 0, 0}, {{0, 0, 0, 0, 0, 0, 0, 0}}},
    {"offset past the end", {8, 0, 4000, 1, 0}, {{0, 0, 0, 0, 0, 0, 0, 0}}},
    {"huge count", {8, 0x7FFFFFFF, 0, 0, 0}, {{0, 0, 0, 0, 0, 0, 0, 0}}},
    {"negative count", {8, -1, 0, 0, 0}, {{0, 0, 0, 0, 0, 0, 0, 0}}},
    {"second record bad", {8, 2, 0, 0, 0}, {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 7, 0, 0, 0, 0, 0}}},
  };
  for (const Bad &b : bad)
  {
    SCOPED_TRACE(b.what);
    std::vector<uint8_t> d = mesh_dump(b.elems);
    ShaderMesh::RElem st[2] = {};
    ShaderMesh m{};
    EXPECT_FALSE(ShaderMesh::patchAfterLoad(d.data(), d.size(), b.rec, m, st, mats, 2, vd, 2));
    // Even when the first record is valid, st[0] stays unreferenced, so a failed patch leaves no
    // element set.
    EXPECT_EQ(st[0].mat, nullptr) << "nothing referenced";
  }
  two->delRef();
  one->delRef();
}

TEST_F(ShaderMeshDraw, TransparentClassesBuildIntoTheSecondList)
{
  ShaderMaterial *mat = material("glass", nullptr);
  ASSERT_NE(mat, nullptr);
  Mesh m;
  make_left_half_quad(m);
  // The glass class builds into the transparent list, and renderElems of the opaque list draws
  // nothing.
  ShaderMesh *sm = create_shader_mesh_from_mesh(m, *mat);
  EXPECT_EQ(sm->numElems, 0);
  ASSERT_EQ(sm->numTransElems, 1);
  EXPECT_EQ(sm->transElems[0].mergeId, -7);
  // render draws the first list only.
  EXPECT_EQ(drawFrame(*sm)[5 * 64 + 5], CLEAR_BLUE);
  EXPECT_EQ(drawFrame(sm->transElems, sm->numTransElems)[5 * 64 + 5], RED);
  ShaderVdata *vd = sm->transElems[0].vertexData;
  sm->clear();
  EXPECT_EQ(vd->vb, nullptr) << "the built element's buffers go with it";
  delete_built_shader_mesh(sm);
  mat->delRef();
}

TEST_F(ShaderMeshDraw, MaterialsUsingATextureAreClonedOncePerSharedMaterial)
{
  ShaderMaterial *a = material("tint", nullptr, Color4(1, 0, 0, 1), 7);
  ShaderMaterial *b = material("tint", nullptr, Color4(1, 0, 0, 1), 8);
  ASSERT_TRUE(a && b);
  ShaderVdata vd{nullptr, nullptr, -1, -1};
  ShaderMesh::RElem list[3] = {elem(a, &vd, 0), elem(b, &vd, 1), elem(a, &vd, 2)};
  ShaderMesh sm{list, 3, nullptr, 0, 1};
  EXPECT_TRUE(sm.usesTexture(7));
  EXPECT_TRUE(sm.usesTexture(8));
  EXPECT_FALSE(sm.usesTexture(9));
  std::vector<ShaderMaterial *> shared, clones;
  // Only "a" uses texture 7. It is listed once as shared and cloned once, and both elements using
  // it switch to that one clone and its element, while "b" stays.
  ShaderMesh::cloneMaterialsUsingTexture(7, shared, clones, list, 3);
  ASSERT_EQ(shared.size(), 1u);
  ASSERT_EQ(clones.size(), 1u);
  EXPECT_EQ(shared[0], a);
  EXPECT_NE(clones[0], a);
  EXPECT_EQ(list[0].mat, clones[0]);
  EXPECT_EQ(list[2].mat, clones[0]);
  EXPECT_EQ(list[0].e, clones[0]->makeElement());
  EXPECT_EQ(list[1].mat, b);
  // The clones take the new texture; the shared material keeps the old one.
  EXPECT_TRUE(clones[0]->replaceTexture(7, 9));
  EXPECT_TRUE(sm.usesTexture(9));
  EXPECT_EQ(a->getTexture(0), 7);
  sm.clear();
  a->delRef();
  b->delRef();
}

// setvsrc failing makes bind exit with code 1 and a message followed by lastError's text.
// EXPECT_EXIT runs the block in a child process, so these hooks never reach this process.
TEST_F(ShaderMeshDraw, FailedBindingIsFatal)
{
  ShaderVdata vd{nullptr, nullptr, -1, -1};
  EXPECT_EXIT(
    {
      shader_mesh_calls.setind = [](IndexBufferObj *) { return true; };
      shader_mesh_calls.setvdecl = [](int) { return true; };
      shader_mesh_calls.setvsrc = [](int, VertexBufferObj *, int) { return false; };
      shader_mesh_calls.lastError = []() { return "stream refused"; };
      ShaderVdata::bind(&vd, false);
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("Driver3d error:\nstream refused"));
}
} // namespace
