/*
 * Tests get_res_instance_cached, which returns a copy of a dynamic model with one texture resource
 * replaced by another, cached per source and name pair. SetUp installs a texture factory that
 * creates nothing and builds the shader dump. It then writes a two-level model whose one material
 * names "ric_skin_a" and loads a pack of three texture resources from a temporary folder. TearDown
 * releases the cache before the model and the game resource system, then restores the factory and
 * paths. The tests check sharing, reference counts, unknown or null names and a null source.
 */
#include "ostrelPaths.h"
#include "../../dynScene/dynSceneFixture.h"
#include "ioSys/ioTestUtil.h"
#include <gameWorld/ost_resInstanceCache.h>
#include <gameRes/ost_gameResFactories.h>
#include <ioSys/ost_files.h>
#include <dynSceneWriter.h>
#include <grp1Writer.h>
#include <resRecordWriters.h>
#include <scene/ost_dynamicScene.h>

namespace
{
// Texture files that are never read.
struct RicNoFiles final : TextureFactory
{
  BaseTexture *createTexture(TextureId) override { return nullptr; }
  void releaseTexture(BaseTexture *, TextureId) override {}
};
// Texture records outlive a test: they keep this factory.
RicNoFiles ric_no_files;

// A model whose materials use "ric_skin_a", and the texture resources skin_a, skin_b, skin_c
// naming the textures "ric_skin_*".
class ResInstanceCacheTest : public ShaderMeshDrawFixture
{
protected:
  iotest::TempDir dir;
  std::string base = dir.base(); // the path list keeps the pointer
  DynamicRenderableSceneLodsResource *res = nullptr;
  TextureId a = BAD_TEXTUREID, b = BAD_TEXTUREID, c = BAD_TEXTUREID;
  TextureFactory *oldDefault = nullptr;

  void SetUp() override
  {
    DriverTest::SetUp();
    reset_object_lighting_vars();
    oldDefault = default_texture_factory;
    default_texture_factory = &ric_no_files; // before the model names its textures
    ASSERT_TRUE(bringUp());
    ShaderDumpSource src;
    std::string err;
    ASSERT_TRUE(src.addFile(std::string(OSTREL_DYN_SCENE_DATA) + "/scene.shd", err)) << err;
    ShdDesc d;
    ASSERT_TRUE(src.build("ps20", d, err)) << err;
    bytes = write_shader_dump(d);
    ASSERT_TRUE(parse_shader_dump(bytes.data(), int(bytes.size()), false));
    set_instancing_enabled(false);

    DynLodsSpec s;
    s.mv = make_quads_mat_vdata("tint");
    s.mv.mats[0].textureIndex[0] = 0;
    s.texNames = {"ric_skin_a"};
    s.nodeNames = {"root"};
    DynLevelSpec l0;
    DynRigidSpec r;
    r.meshes = {make_quads_mesh()};
    r.nodeId = 0;
    r.sphRadius = 1;
    l0.rigids = {r};
    l0.range = 10;
    // The second level copies the first with a larger range, so textures() gives one entry per
    // level, two in all.
    DynLevelSpec l1 = l0;
    l1.range = 20;
    s.levels = {l0, l1};
    s.bbox = {-1, -1, -1, 1, 1, 1};
    res = load_referenced<DynamicRenderableSceneLodsResource>(write_dyn_lods(s));

    register_texture_gameres_factory();
    clear_base_paths();
    add_base_path(base.c_str());
    Grp1PackBuilder pack;
    for (const char *n : {"a", "b", "c"})
      pack.add(GRW_TEXTURE_CLASS, std::string("skin_") + n, write_texture_name_record(std::string("ric_skin_") + n));
    std::vector<uint8_t> file = pack.build();
    iotest::write_file(dir / "tex.grp", file.data(), file.size());
    load_game_res_pack("tex.grp");
    // textureOf drops its resource reference at once; the ids are only compared, so later
    // reference counts start from the pack's own.
    a = textureOf("skin_a");
    b = textureOf("skin_b");
    c = textureOf("skin_c");
  }
  void TearDown() override
  {
    // Cache entries hold a reference on their source, so the cache is released before the model's
    // own reference is dropped.
    release_res_instance_cache();
    if (res)
      res->delRef();
    term_game_res_system();
    default_texture_factory = oldDefault;
    clear_base_paths();
    reset_object_lighting_vars();
    ShaderMeshDrawFixture::TearDown();
  }
  // The texture of a resource name (its data loaded, no reference kept).
  static TextureId textureOf(const char *name)
  {
    TextureId id = texture_id_of_game_res(get_game_resource_by_name(name));
    release_game_resource_by_name(name);
    return id;
  }
  // The texture of a slot of every level's material (slot 0 the model's, the others empty).
  static std::vector<TextureId> textures(DynamicRenderableSceneLodsResource *r, int slot = 0)
  {
    std::vector<TextureId> out;
    for (auto &l : r->lods)
      out.push_back(l.scene->rigids[0].meshes[0].mesh->getMesh()->elems[0].mat->getTexture(slot));
    return out;
  }
};
} // namespace

TEST_F(ResInstanceCacheTest, SameResourceAndReplacementShareOneCopy)
{
  ASSERT_NE(a, BAD_TEXTUREID);
  ASSERT_NE(b, BAD_TEXTUREID);
  ASSERT_NE(c, BAD_TEXTUREID);
  DynamicRenderableSceneLodsResource *first = get_res_instance_cached(res, "skin_a", "skin_b");
  DynamicRenderableSceneLodsResource *again = get_res_instance_cached(res, "skin_a", "skin_b");
  DynamicRenderableSceneLodsResource *other = get_res_instance_cached(res, "skin_a", "skin_c");
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, res);
  EXPECT_EQ(again, first);
  EXPECT_NE(other, first);
  // Repeating the skin_a to skin_b request reuses its entry, so the three calls leave two entries.
  EXPECT_EQ(res_instance_cache_count(), 2);
  EXPECT_EQ(textures(first), (std::vector<TextureId>{b, b}));
  EXPECT_EQ(textures(other), (std::vector<TextureId>{c, c}));
  EXPECT_EQ(textures(res), (std::vector<TextureId>{a, a})) << "the source keeps its materials";
}

TEST_F(ResInstanceCacheTest, EntriesHoldTheirSourceAndTexture)
{
  int resRefs = res->getRefCount(), bRefs = get_managed_texture_refcount(b), aRefs = get_managed_texture_refcount(a);
  DynamicRenderableSceneLodsResource *copy = get_res_instance_cached(res, "skin_a", "skin_b");
  get_res_instance_cached(res, "skin_a", "skin_b");
  EXPECT_EQ(res->getRefCount(), resRefs + 1);
  // Each cache entry adds exactly one reference to its source. The copy itself starts with the
  // single reference the cache holds.
  EXPECT_EQ(copy->getRefCount(), 1);
  EXPECT_EQ(get_managed_texture_refcount(a), aRefs) << "the source texture is only borrowed";
  int bHeld = get_managed_texture_refcount(b);
  EXPECT_GT(bHeld, bRefs);

  // the caller's model goes; the entry's reference keeps its address from being reused
  res->delRef();
  DynamicRenderableSceneLodsResource *held = res;
  res = nullptr;
  // Once the caller's reference is gone, the count is 1, held only by the entry. A lookup through
  // that address still finds the same copy and takes no further texture reference.
  EXPECT_EQ(get_res_instance_cached(held, "skin_a", "skin_b"), copy);
  EXPECT_EQ(held->getRefCount(), 1);
  EXPECT_EQ(get_managed_texture_refcount(b), bHeld);

  release_res_instance_cache();
  EXPECT_EQ(res_instance_cache_count(), 0);
  // Releasing the cache returns the replacement texture's count to what it was before the first
  // lookup.
  EXPECT_EQ(get_managed_texture_refcount(b), bRefs);
}

TEST_F(ResInstanceCacheTest, UnknownNamesStillCacheACopy)
{
  struct Case
  {
    const char *from, *to;
    TextureId expect; // of both levels; 0 stands for a
  } cases[] = {
    {"no_such_tex", "skin_b", 0}, // nothing to replace: empty slots stay empty
    {"skin_a", "no_such_tex", BAD_TEXTUREID},
    {"skin_a", nullptr, BAD_TEXTUREID}, // the same entry as the one before
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.from);
    DynamicRenderableSceneLodsResource *copy = get_res_instance_cached(res, k.from, k.to);
    ASSERT_NE(copy, nullptr);
    // a is known only after SetUp, so 0 marks it in the table.
    TextureId want = k.expect == 0 ? a : k.expect;
    EXPECT_EQ(textures(copy), (std::vector<TextureId>{want, want}));
    EXPECT_EQ(textures(copy, 1), (std::vector<TextureId>{BAD_TEXTUREID, BAD_TEXTUREID})) << "empty slots stay empty";
  }
  // The first case makes one entry. The second and third share the next one, so a null replacement
  // and an unknown name give the same key.
  EXPECT_EQ(res_instance_cache_count(), 2);
  // A null source gives null.
  EXPECT_EQ(get_res_instance_cached(nullptr, "skin_a", "skin_b"), nullptr);
}
