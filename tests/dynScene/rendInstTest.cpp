/*
 * Tests the render-instance resources: loading a kind with per-level meshes and extra ints,
 * drawing one level with a world matrix and optional lighting, the transparent pass, mesh cloning
 * and fatal checks on malformed streams. Drawing goes through static calls that take the lighting,
 * the matrix and the level scene. They write lighting through the object lighting variables and
 * write the matrix's normalised inverse rows to whichever local_world_* variables the dump
 * declares.
 */
#include "dynSceneFixture.h"
#include <dynSceneWriter.h>
#include <ioSys/ost_memIo.h>
#include <scene/ost_rendInstRes.h>

namespace
{
using V4 = std::array<float, 4>;

// Two levels of the quads: level 0 with the right quad transparent, level 1 both opaque.
RendInstSpec quads_kind()
{
  RendInstSpec s;
  s.mv = make_quads_mat_vdata("tint");
  RendInstLevelSpec l0, l1;
  l0.mesh = make_quads_mesh();
  // Level 0 moves element 1, the right quad, into the transparent list, leaving one opaque
  // element.
  l0.mesh.transElems = {l0.mesh.elems[1]};
  l0.mesh.elems.pop_back();
  l0.range = 50;
  // Five ints stored per level and read back unchanged.
  l0.extra = {1, 2, 3, 4, 5};
  l1.mesh = make_quads_mesh();
  l1.range = 200;
  s.levels = {l0, l1};
  return s;
}

RenderableInstanceLodsResource *load_kind(const std::vector<uint8_t> &bytes)
{
  return load_referenced<RenderableInstanceLodsResource>(bytes);
}

// A quarter turn about z scaled by 2: the inverse's rows normalised are (0, -1, 0), (1, 0, 0), (0, 0, 1).
TMatrix turned()
{
  TMatrix tm;
  tm.identity();
  tm.m[0][0] = 0, tm.m[0][1] = 2;
  tm.m[1][0] = -2, tm.m[1][1] = 0;
  tm.m[2][2] = 2;
  return tm;
}

using RendInst = DynSceneFixture;

TEST_F(RendInst, LoadKeepsLevelsRangesAndStoredBytes)
{
  std::vector<uint8_t> bytes = write_rend_inst(quads_kind());
  BinWriter tail;
  // Sentinel after the stream; reading it back shows the loader stopped at its own end.
  tail.i32(0x5EED);
  bytes.insert(bytes.end(), tail.buf.begin(), tail.buf.end());
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  RenderableInstanceLodsResource *r = RenderableInstanceLodsResource::load(cb, 0);
  r->addRef();
  EXPECT_EQ(cb.readInt(), 0x5EED);
  EXPECT_STREQ(r->getClassName(), "RenderableInstanceLodsResource");
  ASSERT_EQ(r->lods.size(), 2u);
  EXPECT_EQ(r->lods[0].range, 50.f);
  EXPECT_EQ(r->lods[1].range, 200.f);
  EXPECT_STREQ(r->lods[0].scene->getClassName(), "RenderableInstanceResource");
  EXPECT_EQ(r->lods[0].scene->extra, (std::array<int32_t, 5>{1, 2, 3, 4, 5}));
  ASSERT_TRUE(r->lods[0].scene->mesh);
  EXPECT_STREQ(r->lods[0].scene->mesh->getClassName(), "InstShaderMeshResource");
  EXPECT_EQ(r->lods[0].scene->mesh->getMesh()->numTransElems, 1);
  // Three holders: the kind itself and one mesh per level.
  EXPECT_EQ(r->matVdata->getRefCount(), 3) << "the kind's and each level mesh's";
  r->delRef();
}

TEST_F(RendInst, OpaqueDrawPlacesTheLevelWithLocalAxes)
{
  RenderableInstanceLodsResource *r = load_kind(write_rend_inst(quads_kind()));
  TMatrix tm;
  tm.identity();
  ObjectLighting l{};
  l.coef[3] = Point3(1, 1, 1);
  // Coefficient 3 of (1, 1, 1) has luminance 0.299 + 0.587 + 0.114 = 1, and the other two used
  // coefficients are zero, so light_dir comes out as (-1, 0, 0).
  std::vector<DWORD> px = frame([&] { RenderableInstanceResource::render(&l, tm, r->lods[1].scene.get()); });
  EXPECT_EQ(px[32 * 64 + 10], RED);
  EXPECT_EQ(px[32 * 64 + 50], GREEN);
  EXPECT_EQ(drawn_transp(), (std::vector<float>{1, 1}));
  EXPECT_EQ(color4("light_dir"), (V4{-1, 0, 0, 0})) << "the lighting went to the variables";
  EXPECT_EQ(color4("world_view_pos")[3], 1.f);
  // This dump lacks "local_world_z": the opaque draw writes no axis.
  frame([&] { RenderableInstanceResource::render(nullptr, turned(), r->lods[1].scene.get()); });
  EXPECT_EQ(color4("local_world_x"), (V4{0, 0, 0, 0}));
  EXPECT_EQ(color4("light_dir"), (V4{-1, 0, 0, 0})) << "no lighting keeps the previous values";
  // The transparent draw writes the two that exist.
  frame([&] { RenderableInstanceResource::renderTrans(nullptr, turned(), r->lods[1].scene.get(), 1.f); });
  EXPECT_EQ(color4("local_world_x"), (V4{0, -1, 0, 0}));
  EXPECT_EQ(color4("local_world_y"), (V4{1, 0, 0, 0}));
  r->delRef();
}

TEST_F(RendInst, TransparentDrawAddsTheOpaqueListBelowFullOpacity)
{
  RenderableInstanceLodsResource *r = load_kind(write_rend_inst(quads_kind()));
  TMatrix tm;
  tm.identity();
  // At full opacity, level 0's transparent draw gives only its transparent element, the right
  // quad. Below full opacity it adds the opaque list, so both quads are drawn at 0.5.
  std::vector<DWORD> px = frame([&] { RenderableInstanceResource::renderTrans(nullptr, tm, r->lods[0].scene.get(), 1.f); });
  EXPECT_EQ(drawn_transp(), (std::vector<float>{1}));
  EXPECT_EQ(px[32 * 64 + 10], CLEAR_BLUE);
  EXPECT_EQ(px[32 * 64 + 50], GREEN);
  drawn_transp().clear();
  frame([&] { RenderableInstanceResource::renderTrans(nullptr, tm, r->lods[0].scene.get(), 0.5f); });
  EXPECT_EQ(drawn_transp(), (std::vector<float>{0.5f, 0.5f}));
  r->delRef();
  // A null scene is fatal, with the message checked word for word.
  EXPECT_EXIT(RenderableInstanceResource::render(nullptr, tm, nullptr), ::testing::ExitedWithCode(1),
    ::testing::HasSubstr("RenderableInstanceResource:render - mesh is NULL! (object build not called?)"));
}

TEST_F(RendInst, ClonedMeshDrawsAfterItsSourceIsGone)
{
  RenderableInstanceLodsResource *r = load_kind(write_rend_inst(quads_kind()));
  // The clone holds its own mesh and is drawn after the kind that held the source has been
  // released.
  InstShaderMeshResource *c = r->lods[1].scene->mesh->clone();
  c->addRef();
  EXPECT_NE(c->getMesh(), r->lods[1].scene->mesh->getMesh());
  r->delRef();
  std::vector<DWORD> px = frame([&] { c->getMesh()->render(); });
  EXPECT_EQ(px[32 * 64 + 10], RED);
  c->delRef();
}

TEST_F(RendInst, BadOffsetsAndSizesAreFatal)
{
  const std::vector<uint8_t> good = write_rend_inst(quads_kind());
  // The stream size less two 24-byte entries, two serialised quads meshes and 24 more bytes gives
  // the start of the data block. Its lod offset and count sit at +0 and +4, and the mesh size is
  // read 24 bytes further on.
  const int32_t dataAt = int32_t(good.size()) - 2 * 24 - 2 * int32_t(write_shader_mesh_res(make_quads_mesh()).size()) - 24;
  const struct
  {
    const char *what;
    int pos;
    uint32_t value;
    const char *report;
  } cases[] = {
    {"data size", 0, 4, "data size"},
    {"lod offset", dataAt, 100, "lod offsets"},
    {"lod count", dataAt + 4, 3, "lod offsets"},
    {"mesh size", dataAt + 24, 0, "mesh size"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    // Copies the four bytes in host order over the field at pos.
    memcpy(&bad[size_t(c.pos)], &c.value, 4);
    EXPECT_EXIT(load_kind(bad), ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.report));
  }
}

class RendInstAxes : public DynSceneFixture
{
protected:
  const char *dumpFile() override { return "axes.shd"; }
};

TEST_F(RendInstAxes, OpaqueDrawWritesAllThreeAxes)
{
  RenderableInstanceLodsResource *r = load_kind(write_rend_inst(quads_kind()));
  frame([&] { RenderableInstanceResource::render(nullptr, turned(), r->lods[1].scene.get()); });
  EXPECT_EQ(color4("local_world_x"), (V4{0, -1, 0, 0}));
  EXPECT_EQ(color4("local_world_y"), (V4{1, 0, 0, 0}));
  EXPECT_EQ(color4("local_world_z"), (V4{0, 0, 1, 0}));
  r->delRef();
}
} // namespace
