/*
 * Checks how the texture, render-instance, dynamic-model and character factories bind their
 * references and when freeUnusedResources lets their objects go. TexModelFactories extends
 * DynSceneFixture for its shader dump and registers every factory over a temporary base path. It
 * also installs FakeFileFactory as the default texture factory, so a texture named by file needs
 * no real file. Each test writes records into a pack, loads it, takes references by name, releases
 * them and checks reference counts and what freeUnusedResources returns. TearDown ends the
 * resource system and restores the saved default factory before the scene fixture goes.
 */
#include "../dynScene/dynSceneFixture.h"
#include "gameResFactoryFixture.h"
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <scene/ost_dynamicScene.h>
#include <scene/ost_rendInstRes.h>
#include <workCycle/ost_mainWindow.h>
#include <dynSceneWriter.h>
#include <texWriters.h>

using namespace grftest;

namespace
{
// A texture that the default factory "loads" for any file name; counts live ones.
class FakeFileFactory final : public TextureFactory
{
public:
  // Counts the factory's calls; createTexture returns null, so a file texture here is only a
  // managed id that the counts track.
  int created = 0, released = 0;
  BaseTexture *createTexture(TextureId) override
  {
    created++;
    return nullptr;
  }
  void releaseTexture(BaseTexture *, TextureId) override { released++; }
};

std::vector<uint8_t> small_ddsx()
{
  // A 4 by 4 image, small enough to keep the record short.
  DdsxDesc d;
  d.format = 21; // A8R8G8B8
  d.width = d.height = 4;
  return write_ddsx(d, make_ddsx_body(d, 1));
}

// The texture of slot 0 of the first element's material.
TextureId first_texture(const ShaderMesh *m) { return m->elems[0].mat->getTexture(0); }

MatVdataSpec textured_quads()
{
  MatVdataSpec mv = make_quads_mat_vdata("tint");
  // Points slot 0 of the first material at entry 0 of the record's texture list, so first_texture
  // shows what that entry was bound to.
  mv.mats[0].textureIndex[0] = 0;
  return mv;
}

std::vector<uint8_t> rend_inst_record()
{
  RendInstSpec s;
  // One texture entry; the tests show it takes the texture from the record's first pack reference,
  // or nothing when that reference is not a texture.
  s.texNames = {"#0"};
  s.mv = textured_quads();
  RendInstLevelSpec l;
  l.mesh = make_quads_mesh();
  s.levels = {l};
  return write_rend_inst(s);
}

std::vector<uint8_t> dyn_model_record()
{
  DynLodsSpec s;
  s.texNames = {"#0"};
  s.mv = textured_quads();
  s.nodeNames = {"root"};
  DynLevelSpec l;
  DynRigidSpec r;
  r.meshes = {make_quads_mesh()};
  l.rigids = {r};
  s.levels = {l};
  return write_dyn_lods(s);
}

class TexModelFactories : public DynSceneFixture
{
protected:
  // dir comes before base so base can read its path during member initialisation.
  iotest::TempDir dir;
  std::string base = dir.base();
  FakeFileFactory fileFactory;
  TextureFactory *oldDefault = nullptr;

  const char *dumpFile() override { return "../../dynScene/data/scene.shd"; }
  void SetUp() override
  {
    DynSceneFixture::SetUp();
    register_all_factories();
    clear_base_paths();
    add_base_path(base.c_str());
    // The previous default is saved so TearDown can put it back after the test's own factory is
    // gone.
    oldDefault = default_texture_factory;
    default_texture_factory = &fileFactory;
  }
  void TearDown() override
  {
    // Terminating first sends any texture releases from shutdown to fileFactory while it still
    // exists as a member.
    term_game_res_system();
    default_texture_factory = oldDefault;
    clear_base_paths();
    DynSceneFixture::TearDown();
  }
  void loadPack(const std::string &name, const Grp1PackBuilder &b)
  {
    std::vector<uint8_t> file = b.build();
    iotest::write_file(dir / name, file.data(), file.size());
    load_game_res_pack(name.c_str());
  }
};
} // namespace

TEST_F(TexModelFactories, EmbeddedTextureIsRegisteredUnderItsRealNameAndFreedWhenUnreferenced)
{
  Grp1PackBuilder b;
  b.add(GRW_TEXTURE_CLASS, "skin", write_texture_ddsx_record(small_ddsx()));
  loadPack("p.grp", b);
  TextureId tex = texture_id_of_game_res(get_game_resource_by_name("skin"));
  ASSERT_NE(tex, BAD_TEXTUREID);
  // The embedded texture is managed under "dtx:" plus the resource's name id, e.g. "dtx:0" when
  // "skin" has name id 0.
  EXPECT_STREQ(get_managed_texture_name(tex), String(0, "dtx:%d", get_game_resource_name_id("skin")).str());
  // The only reference is the one the lookup by name took.
  EXPECT_EQ(get_managed_texture_refcount(tex), 1);

  GameResourceFactory *f = get_game_resource_factory(GRW_TEXTURE_CLASS);
  EXPECT_FALSE(f->freeUnusedResources());
  release_game_resource(game_res_of_texture_id(tex));
  EXPECT_EQ(get_managed_texture_refcount(tex), 0);
  // Once the count reaches zero the factory frees the texture, and its managed name goes with it.
  EXPECT_TRUE(f->freeUnusedResources());
  EXPECT_EQ(get_managed_texture_name(tex), nullptr);
}

TEST_F(TexModelFactories, FileTextureKeepsOneReferenceOfItsOwn)
{
  Grp1PackBuilder b;
  b.add(GRW_TEXTURE_CLASS, "wall", write_texture_name_record("tex/wall.dds"));
  loadPack("p.grp", b);
  TextureId tex = texture_id_of_game_res(get_game_resource_by_name("wall"));
  ASSERT_EQ(tex, find_managed_texture_id("tex/wall.dds"));
  // Two references: one from the lookup and one the factory holds for a texture named by file.
  EXPECT_EQ(get_managed_texture_refcount(tex), 2);
  GameResourceFactory *f = get_game_resource_factory(GRW_TEXTURE_CLASS);
  EXPECT_FALSE(f->freeUnusedResources());
  // a locked pack keeps it at the factory's own reference
  change_game_res_pack_lock_count(find_game_resource_pack("p.grp"), 1);
  release_game_resource(game_res_of_texture_id(tex));
  // Dropping to the factory's own reference is not enough while the pack is locked.
  EXPECT_FALSE(f->freeUnusedResources());
  change_game_res_pack_lock_count(find_game_resource_pack("p.grp"), -1);
  EXPECT_TRUE(f->freeUnusedResources());
  EXPECT_EQ(get_managed_texture_refcount(tex), 0);
  // Freeing the file texture reaches the fake factory exactly once.
  EXPECT_EQ(fileFactory.released, 1);
}

TEST_F(TexModelFactories, RendInstBindsTexturesOnlyAndDynModelBindsNoneForMissing)
{
  Grp1PackBuilder b;
  b.add(GRW_TEXTURE_CLASS, "skin", write_texture_ddsx_record(small_ddsx()));
  b.add(GRW_GEOMNODETREE_CLASS, "tree", node_tree_record());
  // The trailing list is the record's references; here the texture resource "skin".
  b.add(GRW_RENDINST_CLASS, "ri_tex", rend_inst_record(), {"skin"});
  // The reference names a node tree, not a texture, so the binding stays empty.
  b.add(GRW_RENDINST_CLASS, "ri_tree", rend_inst_record(), {"tree"});
  b.add(GRW_RENDINST_CLASS, "ri_none", rend_inst_record(), {""});
  b.add(GRW_DYNMODEL_CLASS, "dm_tex", dyn_model_record(), {"skin"});
  // A reference name that no pack holds leaves the texture unbound without failing the load.
  b.add(GRW_DYNMODEL_CLASS, "dm_missing", dyn_model_record(), {"nowhere"});
  loadPack("p.grp", b);
  TextureId skin = texture_id_of_game_res(get_game_resource_by_name("skin"));
  ASSERT_NE(skin, BAD_TEXTUREID);

  // Each lambda releases the model straight after reading its texture, so every check leaves the
  // counts as it found them.
  auto ri_tex = [](const char *name) {
    auto *r = (RenderableInstanceLodsResource *)get_game_resource_by_name(name);
    EXPECT_NE(r, nullptr);
    TextureId t = first_texture(r->lods[0].scene->mesh->getMesh());
    release_game_resource((GameResource *)r);
    return t;
  };
  auto dm_tex = [](const char *name) {
    auto *r = (DynamicRenderableSceneLodsResource *)get_game_resource_by_name(name);
    EXPECT_NE(r, nullptr);
    TextureId t = first_texture(r->lods[0].scene->rigids[0].meshes[0].mesh->getMesh());
    release_game_resource((GameResource *)r);
    return t;
  };
  EXPECT_EQ(ri_tex("ri_tex"), skin);
  EXPECT_EQ(ri_tex("ri_tree"), BAD_TEXTUREID);
  EXPECT_EQ(ri_tex("ri_none"), BAD_TEXTUREID);
  EXPECT_EQ(dm_tex("dm_tex"), skin);
  EXPECT_EQ(dm_tex("dm_missing"), BAD_TEXTUREID);
  // the binding took no lasting texture reference
  EXPECT_EQ(get_managed_texture_refcount(skin), 1);
  // Drops the lookup's reference so the texture can be freed at shutdown.
  release_game_resource(game_res_of_texture_id(skin));
}

TEST_F(TexModelFactories, ModelsGoWhenOnlyTheirRecordsHoldThem)
{
  Grp1PackBuilder b;
  b.add(GRW_RENDINST_CLASS, "ri", rend_inst_record(), {""});
  loadPack("p.grp", b);
  auto *r = (RenderableInstanceLodsResource *)get_game_resource_by_name("ri");
  ASSERT_NE(r, nullptr);
  // Three references: the lookup's one plus two that the records keep, as the count after the
  // extra release shows.
  EXPECT_EQ(r->getRefCount(), 3);
  GameResourceFactory *f = get_game_resource_factory(GRW_RENDINST_CLASS);
  EXPECT_FALSE(f->freeUnusedResources());
  release_game_resource((GameResource *)r);
  // releasing more never takes the records' own references
  release_game_resource((GameResource *)r);
  EXPECT_EQ(r->getRefCount(), 2);
  EXPECT_TRUE(f->freeUnusedResources());
  // After the model is freed there is nothing left to free, so a second call reports false.
  EXPECT_FALSE(f->freeUnusedResources());
}

TEST_F(TexModelFactories, CharacterIsBuiltFromItsReferencesWithTheStoredParameters)
{
  CharacterRecSpec v2, v0;
  v2.noRenderDist = 200;
  v2.bsphereRad = 3;
  v0.version = 0;
  v0.noRenderDist = 50;
  Grp1PackBuilder b;
  b.add(GRW_DYNMODEL_CLASS, "scene", dyn_model_record(), {""});
  b.add(GRW_GEOMNODETREE_CLASS, "tree", node_tree_record());
  b.add(GRW_CHARACTER_CLASS, "hero", write_character_record(v2), {"scene", "tree"});
  // A version 0 record takes four references, here the model, the tree and two empty names.
  b.add(GRW_CHARACTER_CLASS, "extra", write_character_record(v0), {"scene", "tree", "", ""});
  loadPack("p.grp", b);
  // This fixture installs no hooks of its own, so the recorder is reset after loading and only the
  // freeUnusedPdls hook is installed, counting calls made while freeing.
  pdl_calls() = PdlCalls();
  GraphPdlMgrHooks::freeUnusedPdls = [] { pdl_calls().freeUnused++; };

  auto *hero = (AnimV20::AnimCharacter2 *)get_game_resource_by_name("hero");
  auto *extra = (AnimV20::AnimCharacter2 *)get_game_resource_by_name("extra");
  ASSERT_TRUE(hero && extra);
  EXPECT_STREQ(hero->getCreateInfo().name.str(), "hero");
  EXPECT_EQ(hero->getNoRenderDist(), 200.f);
  EXPECT_EQ(hero->getBsphereRad(), 3.f);
  EXPECT_EQ(extra->getNoRenderDist(), 50.f);

  GameResourceFactory *f = get_game_resource_factory(GRW_CHARACTER_CLASS);
  EXPECT_FALSE(f->freeUnusedResources());
  // While the characters are referenced, freeing neither releases them nor calls freeUnusedPdls.
  EXPECT_EQ(pdl_calls().freeUnused, 0);
  release_game_resource((GameResource *)hero);
  release_game_resource((GameResource *)extra);
  EXPECT_TRUE(f->freeUnusedResources());
  // Freeing the released characters calls freeUnusedPdls exactly once.
  EXPECT_EQ(pdl_calls().freeUnused, 1);
  // The hook installed above is put back to its default here, since TearDown does not do it.
  GraphPdlMgrHooks::setDefaults();
}
