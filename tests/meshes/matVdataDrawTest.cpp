/*
 * Loads material and vertex-data blocks written by the test writers into ShaderMatVdata, builds
 * plain, skinned and morph shader mesh resources over them, and checks buffers, texture ids,
 * reference counts and drawn pixels. Each case writes a stream, reads it back through an in-memory
 * load callback, and inspects or draws the result. Malformed input is checked with death tests
 * that expect exit code 1 and a report substring. Blocks are held with addRef after create and
 * dropped with delRef, so the reference counts each case asserts start from the load's own single
 * reference.
 */
#include "shaderMeshDrawFixture.h"
#include "../../tests/lib3d/fakeTex.h"
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvTextures.h>
#include <ioSys/ost_memIo.h>
#include <scene/ost_levelLoadCallback.h>
#include <shaderMeshWriter.h>
#include <shaders/ost_meshResources.h>
#include <string.h>

namespace
{
// Channel type given as the first field of the single vertex channel in the index-width case.
const int32_t VCOL_COLOR = 0x40000;

// Load callback that counts checkpoint calls; checkpoint returns false exactly on the call whose
// number equals stopAfter, so the default -1 never stops a load and stopAfter = 1 stops on the
// first call.
struct CountingCallback : LevelLoadCallback
{
  int checkpoints = 0, stopAfter = -1;
  bool checkpoint(const char *, int) override { return ++checkpoints != stopAfter; }
  void sleep(int) override {}
};

// Shared data for most cases: two materials, the first with diffuse red at 1 and the second with
// diffuse green at 1, and two 16-byte-stride vertex records, the first indexed with 6 indices and
// the second drawn from 6 vertices without indices, as the first test asserts.
MatVdataSpec two_quads() { return make_quads_mat_vdata("tint"); }

// Copies n bytes from p so a buffer's system copy can be compared with the bytes the spec wrote.
std::vector<uint8_t> bytes_of(const void *p, int n)
{
  return std::vector<uint8_t>((const uint8_t *)p, (const uint8_t *)p + n);
}

// Direct drawing unless a case turns the render-element cache on.
class MatVdataDraw : public ShaderMeshDrawFixture
{
protected:
  // Calls DriverTest::SetUp explicitly, loads the tint shader dump, and turns instancing off.
  void SetUp() override
  {
    DriverTest::SetUp();
    loadDump("tint.shd");
    set_instancing_enabled(false);
  }

  // Reads the stored form of write_mat_vdata_stream (header, names, block) from cb.
  static ShaderMatVdata *load(IGenLoad &cb, LevelLoadCallback *lcb = nullptr)
  {
    // The four header ints in stream order: texture count, material count, vertex-data count and
    // data size; they size the object before any name or record is read.
    int tex = cb.readInt(), mats = cb.readInt(), vdata = cb.readInt(), size = cb.readInt();
    ShaderMatVdata *mv = ShaderMatVdata::create(tex, mats, vdata, size);
    // A freshly created object has refcount 0 (see NeverLoadedObjectReleasesNothing), so the
    // caller gets the one reference and must drop it with delRef.
    mv->addRef();
    // Texture names come before the material block; false means an unknown name gets no
    // placeholder factory.
    ShaderMatVdata::loadTextureNames(cb, *mv, false);
    // lcb may be null; when given it receives the load checkpoints counted in the first test.
    mv->loadMatVdata(cb, lcb);
    return mv;
  }
  static ShaderMatVdata *load(const std::vector<uint8_t> &stream)
  {
    InPlaceMemLoadCB cb(stream.data(), int(stream.size()));
    return load(cb);
  }
};

TEST_F(MatVdataDraw, PackedAndPlainBlocksGiveTheSameBuffers)
{
  const MatVdataSpec spec = two_quads();
  // The same spec written unpacked and packed; both must load into identical buffers, and both
  // must report the plain block size as dataSize.
  std::vector<uint8_t> plain = write_mat_vdata_stream({"a", ""}, spec, false);
  std::vector<uint8_t> packed = write_mat_vdata_stream({"a", ""}, spec, true);
  int32_t plainSize;
  // Only the size output is kept: the unpacked block's size, which is compared against dataSize
  // below.
  write_mat_vdata(spec, false, plainSize);
  for (const std::vector<uint8_t> *stream : {&plain, &packed})
  {
    SCOPED_TRACE(stream == &plain ? "plain" : "packed");
    // Something after the block: the reader must stop exactly at its end.
    std::vector<uint8_t> bytes = *stream;
    BinWriter tail;
    tail.i32(0x5EED);
    bytes.insert(bytes.end(), tail.buf.begin(), tail.buf.end());
    InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
    CountingCallback calls;
    ShaderMatVdata *mv = load(cb, &calls);
    EXPECT_EQ(cb.readInt(), 0x5EED);
    EXPECT_EQ(mv->dataSize, plainSize);
    EXPECT_EQ(mv->loadState, ShaderMatVdata::LOADED);
    // The checkpoint count is fixed for the two quads, so a change in how often the loader
    // checkpoints shows here.
    EXPECT_EQ(calls.checkpoints, 9 + 5) << "four steps and the declarations per buffer";
    ASSERT_EQ(mv->matCount, 2);
    ASSERT_NE(mv->mats[0], nullptr);
    EXPECT_EQ(mv->mats[0]->getProps().diffuse.r, 1.f);
    EXPECT_EQ(mv->mats[1]->getProps().diffuse.g, 1.f);
    // Refcount 1 means only the block holds the material; mesh elements built later add to it (see
    // CloneDrawsAfterItsSourceIsGone).
    EXPECT_EQ(mv->mats[0]->getRefCount(), 1);
    ASSERT_EQ(mv->vdataCount, 2);
    for (int i = 0; i < 2; i++)
    {
      const ShaderVdata &vd = mv->vdata[i];
      ASSERT_NE(vd.vb, nullptr);
      ASSERT_NE(vd.vb->f.sysCopy, nullptr);
      EXPECT_EQ(bytes_of(vd.vb->f.sysCopy, vd.vb->f.size), spec.vdata[i].vertices);
      // Each record declares 16 bytes per vertex, and the instanced declaration is a separate
      // object from the plain one.
      EXPECT_EQ(get_vdecl_stride(vd.vdecl), 16);
      EXPECT_NE(vd.vdecl, vd.vdeclInstanced);
    }
    ASSERT_NE(mv->vdata[0].ib, nullptr);
    EXPECT_EQ(bytes_of(mv->vdata[0].ib->f.sysCopy, mv->vdata[0].ib->f.size), spec.vdata[0].indices);
    EXPECT_EQ(mv->vdata[1].ib, nullptr) << "no index data, no index buffer";
    // The indexed record reports its index count, the unindexed one its vertex count.
    EXPECT_EQ(mv->vdataExtents[0].numIndices, 6);
    EXPECT_EQ(mv->vdataExtents[1].numVerts, 6);
    // The empty second name leaves its slot at BAD_TEXTUREID.
    EXPECT_EQ(mv->texIds[1], BAD_TEXTUREID);
    mv->delRef();
  }
}

TEST_F(MatVdataDraw, IndexWidthFollowsTheVertexCount)
{
  const struct
  {
    int verts;
    bool wide;
  } cases[] = {{65536, false}, {65537, true}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.verts);
    MatVdataSpec s;
    VdataSpec v;
    v.numVerts = c.verts;
    v.stride = 4;
    v.channels = {{VCOL_COLOR, SCUSAGE_VCOL, 0}};
    v.vertices.assign(size_t(c.verts) * 4, 0);
    // Indices 0, 1 and the last vertex, written at the width the case expects; the loaded buffer
    // must carry the same bytes and the matching VBCF_INDEX32 flag.
    v.indices = index_bytes({0, 1, uint32_t(c.verts - 1)}, c.wide);
    s.vdata = {v};
    ShaderMatVdata *mv = load(write_mat_vdata_stream({}, s, true));
    IndexBufferObj *ib = mv->vdata[0].ib;
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ((ib->getFlags() & VBCF_INDEX32) != 0, c.wide);
    EXPECT_EQ(bytes_of(ib->f.sysCopy, ib->f.size), v.indices);
    EXPECT_EQ(mv->vdataExtents[0].numIndices, 3);
    mv->delRef();
  }
}

TEST_F(MatVdataDraw, TextureNamesRegisterWithoutTheDotSlash)
{
  MatVdataSpec s;
  BinWriter w;
  // Covers a name with the "./" prefix, a plain name, an empty name and a repeat of the first
  // name; the repeat must reuse the first id.
  write_texture_name_block(w, {"./mv_tex/a.dds", "mv_plain", "", "./mv_tex/a.dds"});
  ShaderMatVdata *mv = ShaderMatVdata::create(4, 0, 0, 16);
  mv->addRef();
  InPlaceMemLoadCB cb(w.buf.data(), w.size());
  ShaderMatVdata::loadTextureNames(cb, *mv, false);
  // The name reader must leave the stream exactly at the block's end.
  EXPECT_EQ(cb.tell(), w.size());
  EXPECT_NE(mv->texIds[0], BAD_TEXTUREID);
  EXPECT_STREQ(get_managed_texture_name(mv->texIds[0]), "mv_tex/a.dds");
  EXPECT_EQ(find_managed_texture_id("mv_tex/a.dds"), mv->texIds[0]);
  EXPECT_EQ(mv->texIds[1], find_managed_texture_id("mv_plain"));
  EXPECT_EQ(mv->texIds[2], BAD_TEXTUREID);
  EXPECT_EQ(mv->texIds[3], mv->texIds[0]);

  // With the factory flag a new name gets a factory that makes no texture.
  BinWriter f;
  write_texture_name_block(f, {"mv_placeholder", ""});
  InPlaceMemLoadCB fcb(f.buf.data(), f.size());
  // Loading into the same object overwrites slots 0 and 1 from the new two-name block.
  ShaderMatVdata::loadTextureNames(fcb, *mv, true);
  TextureId ph = mv->texIds[0];
  ASSERT_NE(ph, BAD_TEXTUREID);
  // The factory yields no texture, so acquire returns null; the release balances the acquire.
  EXPECT_EQ(acquire_managed_texture(ph), nullptr);
  release_managed_texture(ph);
  EXPECT_EQ(mv->texIds[1], BAD_TEXTUREID);
  mv->delRef();
}

TEST_F(MatVdataDraw, LevelTextureIndicesMapThroughTheLevelTable)
{
  // Index 2 maps to 42, 0 to 40, and -1 passes through as -1 without indexing the table.
  const TextureId level[3] = {40, 41, 42};
  BinWriter w;
  for (int v : {2, -1, 0})
    w.i32(v);
  ShaderMatVdata *mv = ShaderMatVdata::create(3, 0, 0, 16);
  mv->addRef();
  InPlaceMemLoadCB cb(w.buf.data(), w.size());
  ShaderMatVdata::readTextureIndices(cb, *mv, level, 3);
  EXPECT_EQ(std::vector<TextureId>(mv->texIds, mv->texIds + 3), (std::vector<TextureId>{42, -1, 40}));
  mv->delRef();

  // Index 3 against a three-entry table is out of range and ends the process with a report naming
  // the index and the table size.
  EXPECT_EXIT(
    {
      BinWriter b;
      b.i32(3);
      ShaderMatVdata *m = ShaderMatVdata::create(1, 0, 0, 16);
      InPlaceMemLoadCB in(b.buf.data(), b.size());
      ShaderMatVdata::readTextureIndices(in, *m, level, 3);
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("bad level texture index 3 (3 textures)"));
}

TEST_F(MatVdataDraw, BadTextureNameBlocksAreFatal)
{
  // Writes a name block and optionally overwrites the 32-bit word at patch_at, so one field at a
  // time can be broken. As the case names show, offset 0 holds the block size, 4 the name-offset
  // array position, 8 the name count, 12 the first name offset and 16 the first name's bytes.
  auto block = [](std::vector<std::string> names, int patch_at = -1, uint32_t value = 0) {
    BinWriter w;
    write_texture_name_block(w, names);
    if (patch_at >= 0)
      w.patch32(patch_at, value);
    return w.buf;
  };
  // Each case creates two texture slots, so three names are one too many, and a count of -1 is
  // caught by the same more-names-than-textures check; the last case overwrites the name and its
  // terminating zero with four nonzero bytes.
  const struct
  {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *report;
  } cases[] = {
    {"more names than textures", block({"a", "b", "c"}), "bad texture name block: more names than textures"},
    {"negative count", block({"a"}, 8, 0xFFFFFFFF), "more names than textures"},
    {"short size", block({}, 0, 4), "bad texture name block: size"},
    {"offset array past the end", block({"a"}, 4, 64), "bad texture name block: name offsets"},
    {"name offset past the end", block({"a"}, 12, 400), "bad texture name block: name offset"},
    {"name without its zero", block({"abc"}, 16, 0x64636261), "bad texture name block: name offset"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
      {
        ShaderMatVdata *m = ShaderMatVdata::create(2, 0, 0, 16);
        InPlaceMemLoadCB in(c.bytes.data(), int(c.bytes.size()));
        ShaderMatVdata::loadTextureNames(in, *m, false);
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.report));
  }
}

// Offsets inside write_mat_vdata's block for two_quads: the header, then the two 152-byte
// material records.
TEST_F(MatVdataDraw, BadBlocksAreFatalLoadReports)
{
  const MatVdataSpec spec = two_quads();
  int32_t size;
  const std::vector<uint8_t> good = write_mat_vdata(spec, false, size);
  uint32_t recs;
  // The word at offset 8 locates the vertex-data records; the vertex-record patches below are
  // relative to it, while offset 4 locates the material records and 16 + 68 lands in the first
  // material record.
  memcpy(&recs, good.data() + 8, 4);
  auto patched = [&](uint32_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    memcpy(b.data() + at, &v, 4);
    return b;
  };
  // Each case pairs a block with the counts passed to create. Most break one word of the good
  // block; two keep it intact and lie in the counts instead (dataSize 8, or three materials for
  // two records). Inside the first vertex record, as the cases show, offset 0 is the vertex count,
  // 4 the stride, 8 the index data size and 20 the vertex elements offset.
  const struct
  {
    const char *what;
    std::vector<uint8_t> bytes;
    int mats, vdata, dataSize;
    const char *report;
  } cases[] = {
    {"data size below the header", good, 2, 2, 8, "bad material vertex data: data size"},
    {"material records past the end", patched(4, 1000), 2, 2, size, "bad material vertex data: material records"},
    {"fewer material records than materials", good, 3, 2, size, "bad material vertex data: material records"},
    {"vertex-data records past the end", patched(8, uint32_t(size)), 2, 2, size,
      "bad material vertex data: vertex-data records"},
    {"class name offset", patched(16 + 68, 0xFFFFFF), 2, 2, size, "bad material vertex data: material record"},
    {"negative vertex count", patched(recs, 0xFFFFFFFF), 2, 2, size, "vertex count or stride"},
    {"odd index size", patched(recs + 8, 7), 2, 2, size, "bad material vertex data: index data size"},
    {"vertex elements past the end", patched(recs + 20, 5000), 2, 2, size, "bad material vertex data: vertex elements"},
    {"stride below the elements", patched(recs + 4, 12), 2, 2, size, "vertex elements wider than the stride"},
    {"buffers past the end of the stream", patched(recs, 400), 2, 2, size, "read error"},
    {"a 64 MB buffer the stream does not hold", patched(recs, 4 << 20), 2, 2, size, "read error"},
  };
  // The last two cases pass the structural checks and fail only when reading buffer bytes the
  // stream lacks: 4 << 20 vertices at the 16-byte stride is 64 MB.
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
      {
        ShaderMatVdata *m = ShaderMatVdata::create(0, c.mats, c.vdata, c.dataSize);
        InPlaceMemLoadCB in(c.bytes.data(), int(c.bytes.size()));
        m->loadMatVdata(in, nullptr);
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.report));
  }
  // create itself rejects a negative texture count before any stream is involved.
  EXPECT_EXIT(ShaderMatVdata::create(-1, 0, 0, 0), ::testing::ExitedWithCode(1),
    ::testing::HasSubstr("bad material vertex data: counts"));
}

TEST_F(MatVdataDraw, NeverLoadedObjectReleasesNothing)
{
  // A fresh object has refcount 0, empty texture slots and null materials, and keeps even a
  // negative data size as given; an addRef/delRef pair must release it without anything having
  // been loaded.
  ShaderMatVdata *mv = ShaderMatVdata::create(2, 3, 1, -40);
  EXPECT_EQ(mv->getRefCount(), 0);
  EXPECT_EQ(mv->texIds[1], BAD_TEXTUREID);
  EXPECT_EQ(mv->mats[2], nullptr);
  EXPECT_EQ(mv->dataSize, -40);
  EXPECT_STREQ(mv->getClassName(), "ShaderMatVdata");
  mv->addRef();
  mv->delRef();
}

TEST_F(MatVdataDraw, PreloadTouchesReferencedTexturesLastFirst)
{
  std::vector<FakeTex *> log;
  FakeTex *tex[3];
  TextureId ids[3];
  for (int i = 0; i < 3; i++)
  {
    tex[i] = new FakeTex;
    tex[i]->preloadLog = &log;
    ids[i] = add_managed_texture_basetex(("mv_preload" + std::to_string(i)).c_str(), tex[i]);
  }
  ShaderMatVdata *mv = ShaderMatVdata::create(5, 0, 0, 16);
  mv->addRef();
  // Slot 3 is empty and slot 4 holds an arbitrary large id; the preload must skip both.
  mv->texIds[0] = ids[0], mv->texIds[1] = ids[1], mv->texIds[2] = ids[2], mv->texIds[3] = BAD_TEXTUREID;
  mv->texIds[4] = 100000;
  // Only textures 0 and 2 are acquired; the preload visits just these, last slot first, with one
  // checkpoint per visited texture.
  acquire_managed_texture(ids[0]);
  acquire_managed_texture(ids[2]);

  CountingCallback calls;
  ShaderMatVdata::preloadTextures(*mv, &calls);
  EXPECT_EQ(log, (std::vector<FakeTex *>{tex[2], tex[0]})) << "only referenced ones";
  EXPECT_EQ(calls.checkpoints, 2);
  // Preloading leaves the acquire count as it was: one reference on texture 2.
  EXPECT_EQ(get_managed_texture_refcount(ids[2]), 1);

  log.clear();
  CountingCallback stop;
  // The first checkpoint answers false, and the log still holds tex[2], so each checkpoint follows
  // its texture's preload and the loop stops there.
  stop.stopAfter = 1;
  ShaderMatVdata::preloadTextures(*mv, &stop);
  EXPECT_EQ(log, (std::vector<FakeTex *>{tex[2]})) << "checkpoint answered false";
  // Releases the references taken above, then unregisters each fake before destroying it.
  for (TextureId id : {ids[0], ids[2]})
    release_managed_texture(id);
  for (int i = 0; i < 3; i++)
  {
    remove_managed_texture(ids[i]);
    tex[i]->destroy();
  }
  mv->delRef();
}

TEST_F(MatVdataDraw, CloneDrawsAfterItsSourceIsGone)
{
  ShaderMatVdata *mv = load(write_mat_vdata_stream({}, two_quads(), true));
  std::vector<uint8_t> data = with_size_prefix(write_shader_mesh_res(make_quads_mesh()));
  InPlaceMemLoadCB cb(data.data(), int(data.size()));
  // Passes -1 as the size with a size-prefixed stream; BoneGroupsTakeTheColumnsOfTheirBones
  // instead passes the explicit size with an unprefixed stream.
  ShaderMeshResource *src = ShaderMeshResource::load(-1, cb, mv);
  src->addRef();
  EXPECT_EQ(src->getRefCount(), 1);
  // The resource takes one reference on the block: 1 from load plus 1 here.
  EXPECT_EQ(mv->getRefCount(), 2);
  EXPECT_STREQ(src->getClassName(), "ShaderMeshResource");
  EXPECT_TRUE(src->isSubOf(ZObject::CLASS_ID));
  EXPECT_FALSE(src->isSubOf(ShaderSkinnedMeshResource::CLASS_ID));
  ShaderMesh &m = *src->getMesh();
  ASSERT_EQ(m.numElems, 2);
  EXPECT_EQ(m.elems[1].mat, mv->mats[1]);
  EXPECT_EQ(m.elems[1].vertexData, &mv->vdata[1]);
  // Each mesh element holds a material reference: the block's 1 plus the element's 1.
  EXPECT_EQ(mv->mats[0]->getRefCount(), 2);

  std::vector<DWORD> px = drawFrame(m);
  // Row 32 of a 64-wide frame: x = 10 falls on the red left quad, x = 50 on the green right one.
  EXPECT_EQ(px[32 * 64 + 10], RED);
  EXPECT_EQ(px[32 * 64 + 50], GREEN);

  ShaderMeshResource *copy = src->clone();
  copy->addRef();
  // The clone takes its own material references and its own element array.
  EXPECT_EQ(mv->mats[0]->getRefCount(), 3);
  EXPECT_NE(copy->getMesh()->elems, m.elems);
  src->delRef();
  EXPECT_EQ(mv->getRefCount(), 2) << "the clone's reference";
  px = drawFrame(*copy->getMesh());
  EXPECT_EQ(px[32 * 64 + 10], RED);
  EXPECT_EQ(px[32 * 64 + 50], GREEN);
  // With instancing on, the same draw goes through the render-element cache, which must also work
  // after the source is gone.
  set_instancing_enabled(true);
  px = drawFrame(*copy->getMesh());
  EXPECT_EQ(px[32 * 64 + 10], RED) << "through the render-element cache";
  EXPECT_EQ(px[32 * 64 + 50], GREEN);
  copy->delRef();
  // With the clone gone, block and material are back to the single reference the block load gave.
  EXPECT_EQ(mv->getRefCount(), 1);
  EXPECT_EQ(mv->mats[0]->getRefCount(), 1);
  mv->delRef();
}

// Node n's world matrix: the identity moved by (n + 1, 10 (n + 1), 100 (n + 1)).
struct Nodes : IShaderNodeMatrices
{
  TMatrix tm[4];
  Nodes()
  {
    for (int n = 0; n < 4; n++)
    {
      tm[n].identity();
      // Row 3 is the translation row.
      tm[n].m[3][0] = float(n + 1), tm[n].m[3][1] = 10.f * (n + 1), tm[n].m[3][2] = 100.f * (n + 1);
    }
  }
  const TMatrix &getNodeWtm(int node) override { return tm[node]; }
};

// Nodes are assigned in reverse, so bone b follows node 3 - b; the one group lists bones 3 and 0
// and uses material 1, which is why groupMats[0] is mats[1] after load.
SkinnedMeshSpec four_bones()
{
  SkinnedMeshSpec s;
  for (int b = 0; b < 4; b++)
  {
    SkinnedMeshSpec::Bone bone;
    bone.orgTm = {0, 1, 0, float(-1 - b), 0, 0, 0, 0, 1, 0.5f * b, 0, 0}; // axes swapped, offset in x
    s.bones.push_back(bone);
  }
  s.nodeIds = {3, 2, 1, 0};
  s.groups = {{{3, 0}, -1, 1}};
  s.mesh = make_quads_mesh();
  return s;
}

TEST_F(MatVdataDraw, BoneGroupsTakeTheColumnsOfTheirBones)
{
  ShaderMatVdata *mv = load(write_mat_vdata_stream({}, two_quads(), false));
  std::vector<uint8_t> data = write_skinned_mesh_res(four_bones());
  InPlaceMemLoadCB cb(data.data(), int(data.size()));
  // Explicit size with an unprefixed stream, the other way load accepts the resource size.
  ShaderSkinnedMeshResource *r = ShaderSkinnedMeshResource::load(int(data.size()), cb, mv);
  r->addRef();
  ShaderSkinnedMesh &s = *r->getMesh();
  ASSERT_EQ(s.boneCount, 4);
  ASSERT_EQ(s.boneGroupCount, 1);
  EXPECT_EQ(s.groupMats[0], mv->mats[1]);
  EXPECT_EQ(mv->mats[1]->getRefCount(), 3) << "the block's, the element's and the group's";
  EXPECT_EQ(s.mesh.numElems, 2);
  Nodes nodes;
  // updateBones fills each bone's curTm from its orgTm and its node's matrix, then writes the
  // group constants from curTm.
  ShaderSkinnedMesh::updateBones(s, nodes);
  // Bone 3 follows node 0: its translation row (1.5, 0, 0) rotated by the identity plus (1, 10, 100).
  const TMatrix &b3 = s.bones[3].curTm;
  EXPECT_EQ(b3.m[3][0], 2.5f);
  EXPECT_EQ(b3.m[3][2], 100.f);
  const float *c = s.boneGroups[0].consts;
  // Constants are 12 floats per bone slot, three columns of four rows each, so slot j's column
  // col, row row sits at 12 j + 4 col + row; slot 0 is bone 3 and slot 1 bone 0.
  for (int j = 0; j < 2; j++)
  {
    const TMatrix &m = s.bones[j == 0 ? 3 : 0].curTm;
    for (int col = 0; col < 3; col++)
      for (int row = 0; row < 4; row++)
        EXPECT_EQ(c[12 * j + 4 * col + row], m.m[row][col]) << "bone slot " << j << " column " << col << " row " << row;
  }
  EXPECT_EQ(c[3], 2.5f) << "bone 3's first column ends in its x translation";
  EXPECT_EQ(c[12 + 3], 4.f) << "bone 0 follows node 3: 0 + 4";

  // The clone has its own constants and bones.
  ShaderSkinnedMeshResource *copy = r->clone();
  copy->addRef();
  // Five references: the block, the source's element and group, the clone's element and group.
  EXPECT_EQ(mv->mats[1]->getRefCount(), 5);
  ShaderSkinnedMesh &cs = *copy->getMesh();
  EXPECT_NE(cs.boneGroups[0].consts, c);
  // Moving node 0 to x = 50 moves bone 3 to 50 + 1.5 = 51.5 in the clone's constants only.
  nodes.tm[0].m[3][0] = 50;
  ShaderSkinnedMesh::updateBones(cs, nodes);
  EXPECT_EQ(cs.boneGroups[0].consts[3], 51.5f);
  EXPECT_EQ(c[3], 2.5f) << "the source's constants are untouched";
  r->delRef();
  copy->delRef();
  // Both resources gone: the material is back to the block's single reference.
  EXPECT_EQ(mv->mats[1]->getRefCount(), 1);
  EXPECT_EQ(mv->getRefCount(), 1);
  mv->delRef();
}

TEST_F(MatVdataDraw, SkinnedGroupMaterialsFollowTheirClones)
{
  MatVdataSpec spec = two_quads();
  // Only material 1 is given texture slot 0, so it alone uses the texture.
  spec.mats[1].textureIndex[0] = 0;
  ShaderMatVdata *mv = load(write_mat_vdata_stream({"mv_skin_tex"}, spec, false));
  std::vector<uint8_t> data = with_size_prefix(write_skinned_mesh_res(four_bones()));
  InPlaceMemLoadCB cb(data.data(), int(data.size()));
  ShaderSkinnedMeshResource *r = ShaderSkinnedMeshResource::load(-1, cb, mv);
  r->addRef();
  ShaderSkinnedMesh &s = *r->getMesh();
  ShaderMaterial *green = mv->mats[1];
  TextureId tex = mv->texIds[0];
  ASSERT_NE(tex, BAD_TEXTUREID);
  std::vector<ShaderMaterial *> shared, clones;
  // shared collects the materials that used the texture and clones the replacements; the clone
  // must replace the shared material in both the mesh element and the bone group, leaving element
  // 0 on its own material.
  ShaderSkinnedMesh::cloneMaterialsUsingTexture(tex, s, shared, clones);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(s.mesh.elems[1].mat, clones[0]);
  EXPECT_EQ(s.groupMats[0], clones[0]);
  EXPECT_EQ(s.mesh.elems[0].mat, mv->mats[0]);
  // The original drops from 3 references to 1 because both the element and the group moved to the
  // clone.
  EXPECT_EQ(green->getRefCount(), 1);
  r->delRef();
  mv->delRef();
  // The texture registered by the name load is unregistered here after the block is released.
  remove_managed_texture(tex);
}

TEST_F(MatVdataDraw, MorphArraysAreRelocated)
{
  ShaderMatVdata *mv = load(write_mat_vdata_stream({}, two_quads(), false));
  MorphMeshSpec spec;
  spec.arr[0] = {1, 2, 3, 4, 5};
  spec.k = {0.25f, 4.f};
  spec.mesh = make_quads_mesh();
  std::vector<uint8_t> data = write_morph_mesh_res(spec);
  InPlaceMemLoadCB cb(data.data(), int(data.size()));
  ShaderMorphMeshResource *r = ShaderMorphMeshResource::load(int(data.size()), cb, mv);
  r->addRef();
  // The morph arrays must point into the loaded resource: array 0 holds the five bytes written,
  // and the empty array 1 loads as count 0 with null data.
  ShaderMorphMesh &m = *r->getMesh();
  ASSERT_EQ(m.arr[0].count, 5);
  EXPECT_EQ(std::vector<uint8_t>(m.arr[0].data, m.arr[0].data + 5), spec.arr[0]);
  EXPECT_EQ(m.arr[1].count, 0);
  EXPECT_EQ(m.arr[1].data, nullptr);
  EXPECT_EQ(m.k[1], 4.f);
  ShaderMorphMeshResource *copy = r->clone();
  copy->addRef();
  r->delRef();
  EXPECT_EQ(std::vector<uint8_t>(copy->getMesh()->arr[0].data, copy->getMesh()->arr[0].data + 5), spec.arr[0]);
  // x = 50 on row 32 is the green quad, drawn from the clone after the source is gone.
  EXPECT_EQ(drawFrame(copy->getMesh()->mesh)[32 * 64 + 50], GREEN);
  copy->delRef();
  mv->delRef();
}

TEST_F(MatVdataDraw, BadResourcesAreFatalLoadReports)
{
  // plain writes a resource with just the given elements; skinned starts from four_bones and
  // changes one field; patched overwrites the 32-bit word at an offset.
  auto plain = [](std::vector<ShaderMeshSpec::Elem> elems) {
    ShaderMeshSpec m;
    m.elems = elems;
    return write_shader_mesh_res(m);
  };
  auto skinned = [](auto change) {
    SkinnedMeshSpec s = four_bones();
    change(s);
    return write_skinned_mesh_res(s);
  };
  auto patched = [](std::vector<uint8_t> d, int at, uint32_t v) {
    memcpy(d.data() + at, &v, 4);
    return d;
  };
  MorphMeshSpec morph_with_second_array;
  morph_with_second_array.arr[1] = {1, 2};
  enum Kind
  {
    PLAIN,
    SKINNED,
    MORPH
  };
  const struct
  {
    const char *what;
    Kind kind;
    std::vector<uint8_t> data;
    const char *report;
  } cases[] = {
    {"vertex-data index", PLAIN, plain({{0, 2, 0, 0, 4, 0, 2}}), "bad shader mesh resource: mesh elements"},
    {"material index", PLAIN, plain({{2, 0, 0, 0, 4, 0, 2}}), "bad shader mesh resource: mesh elements"},
    {"vertex range", PLAIN, plain({{0, 0, 0, 1, 4, 0, 2}}), "bad shader mesh resource: mesh elements"},
    {"index range", PLAIN, plain({{0, 0, 0, 0, 4, 1, 2}}), "bad shader mesh resource: mesh elements"},
    {"vertices drawn without indices", PLAIN, plain({{1, 1, 0, 0, 6, -1, 3}}),
      "bad shader mesh resource: mesh elements"},
    {"negative start index", PLAIN, plain({{0, 0, 0, 0, 4, -2, 1}}), "bad shader mesh resource: mesh elements"},
    {"element count", PLAIN, patched(plain({}), 4, 200), "bad shader mesh resource: element counts"},
    {"short data", PLAIN, std::vector<uint8_t>(12), "bad shader mesh resource: data size"},
    {"bone number", SKINNED, skinned([](SkinnedMeshSpec &s) { s.groups[0].boneNums = {4}; }),
      "bad shader mesh resource: bone number"},
    {"short constants", SKINNED, skinned([](SkinnedMeshSpec &s) { s.groups[0].constCount = 23; }),
      "bone constants shorter than the bones"},
    {"group material", SKINNED, skinned([](SkinnedMeshSpec &s) { s.groups[0].mat = 2; }),
      "bad shader mesh resource: group material"},
    {"bones past the end", SKINNED, patched(skinned([](SkinnedMeshSpec &) {}), 4, 100),
      "bad shader mesh resource: bones"},
    {"node ids past the end", SKINNED, patched(skinned([](SkinnedMeshSpec &) {}), 16, 0x100000),
      "bad shader mesh resource: bone nodes or group materials"},
    {"skinned elements", SKINNED, skinned([](SkinnedMeshSpec &s) { s.mesh.elems[0].numFaces = 3; }),
      "bad shader mesh resource: mesh elements"},
    {"morph array", MORPH, patched(write_morph_mesh_res(morph_with_second_array), 12, 200),
      "bad shader mesh resource: morph arrays"},
  };
  // Every case loads a good block first and then the broken resource with a size prefix and -1 as
  // size, so only the resource is at fault; "short constants" gives 23 floats, one short of two
  // bones at 12 floats each.
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
      {
        ShaderMatVdata *mv = load(write_mat_vdata_stream({}, two_quads(), false));
        std::vector<uint8_t> d = with_size_prefix(c.data);
        InPlaceMemLoadCB in(d.data(), int(d.size()));
        if (c.kind == PLAIN)
          ShaderMeshResource::load(-1, in, mv);
        else if (c.kind == SKINNED)
          ShaderSkinnedMeshResource::load(-1, in, mv);
        else
          ShaderMorphMeshResource::load(-1, in, mv);
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.report));
  }
  // A block that was created but never loaded is rejected before the resource is used.
  EXPECT_EXIT(
    {
      ShaderMatVdata *mv = ShaderMatVdata::create(0, 0, 0, 16);
      std::vector<uint8_t> d = write_shader_mesh_res({});
      InPlaceMemLoadCB in(d.data(), int(d.size()));
      ShaderMeshResource::load(int(d.size()), in, mv);
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("bad shader mesh resource: material vertex data not loaded"));
}
} // namespace
