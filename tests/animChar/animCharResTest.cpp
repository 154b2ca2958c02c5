/*
 * Checks characters built by the game-resource system from a written pack: the character factory
 * resolves a record's references to a model, a skeleton, an optional AnimChar and an optional
 * linked resource. SetUp registers every factory involved, makes the temporary directory the only
 * base path and installs the fake director hooks, so loadPack and the per-test packs must come
 * after it. Each test builds a pack with Grp1PackBuilder, writes it under that directory, loads it
 * and fetches characters by name. It then checks graph, director, distances, drawing and release.
 */
#include "animCharTestUtil.h"
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <blkCompactWrite.h>
#include <grp1Writer.h>
#include <resRecordWriters.h>

// Characters made by the "Character" resource factory from a pack: model, skeleton, animation
// list, graph description and parameters.
namespace chartest
{
class AnimCharResTest : public AnimCharTest
{
protected:
  iotest::TempDir dir;
  // Initialised from dir, so dir must stay declared above base; members are constructed in
  // declaration order.
  std::string base = dir.base();

  void SetUp() override
  {
    AnimCharTest::SetUp();
    register_dynmodel_gameres_factory();
    register_geomnodetree_gameres_factory();
    register_character_gameres_factory();
    register_anim2data_gameres_factory();
    register_anim_game_res_factories();
    // Clearing first leaves the temporary directory as the only search path, so bare pack names
    // such as "chars.grp" resolve there.
    clear_base_paths();
    add_base_path(base.c_str());
    install_fake_director_hooks();
  }
  void TearDown() override
  {
    // Reverse of SetUp: the resource system is shut down while its base path is still set, then
    // the path goes, then the base fixture.
    term_game_res_system();
    clear_base_paths();
    AnimCharTest::TearDown();
  }

  // A one-leaf blend graph whose root is "pose": a still leaf on animation data id 0, starting at
  // 0. EXPECT_TRUE is used because gtest ASSERT macros need a void function.
  static std::vector<uint8_t> graph_image()
  {
    DataBlock blk;
    std::string text = "root:t=\"pose\"\n"
                       "AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"pose\"; start:i=0; } }\n";
    EXPECT_TRUE(blk.loadFromText(text.c_str(), int(text.size())));
    std::vector<uint8_t> img;
    EXPECT_TRUE(build_compact_block_image(blk, img));
    return img;
  }
  // The model, the skeleton, the pose animation "pose" and its list.
  static void addParts(Grp1PackBuilder &b, const char *model, const char *skel, const char *anims)
  {
    b.add(GRW_DYNMODEL_CLASS, model, write_dyn_lods(quads_on_skeleton()));
    b.add(GRW_GEOMNODETREE_CLASS, skel, write_node_tree(skeleton_spec()));
    b.add(GRW_ANIM2DATA_CLASS, "pose", write_anim2data_record(write_anim_v200(hip_pose())));
    // The animation list goes in twice: as a real resource and as a named entry whose only
    // reference is the "pose" data.
    b.addRealRes(GRW_ANIMBNL_CLASS, anims, {}, false);
    b.addRes(anims, GRW_ANIMBNL_CLASS, anims, {"pose"});
  }
  // "hero": model, skeleton and the AnimChar with the director "walker"; "statue": model and
  // skeleton only; "lonely": one reference.
  void loadPack()
  {
    Grp1PackBuilder b;
    addParts(b, "hero_model", "hero_skel", "hero_anims");
    // The AnimChar carries the graph image and the director name "walker", and references the
    // animation list.
    b.add(GRW_ANIMCHAR_CLASS, "hero_ac", write_animchar_ac1plus(graph_image(), "walker"), {"hero_anims"});
    CharacterRecSpec rec;
    // Read back squared: 10 gives getNoAnimDistSq 100, while noRenderDist 20 comes back unchanged.
    rec.noAnimDist = 10;
    rec.noRenderDist = 20;
    rec.bsphereRad = 1;
    // Resolved against the skeleton to node 1, as the first test expects.
    rec.centerForLod = "hip";
    rec.version = 1; // "chr2" would make the root filter (rotations only without rootNode)
    b.add(GRW_CHARACTER_CLASS, "hero", write_character_record(rec), {"hero_model", "hero_skel", "hero_ac"});
    b.addRealRes(GRW_CHARACTER_CLASS, "statue", write_character_record(rec));
    // "statue" lists only model and skeleton, so it gets no graph; "lonely" lists only the model
    // and is expected not to be made.
    b.addRes("statue", GRW_CHARACTER_CLASS, "statue", {"hero_model", "hero_skel"});
    b.addRealRes(GRW_CHARACTER_CLASS, "lonely", write_character_record(rec));
    b.addRes("lonely", GRW_CHARACTER_CLASS, "lonely", {"hero_model"});
    std::vector<uint8_t> file = b.build();
    iotest::write_file(dir / "chars.grp", file.data(), file.size());
    load_game_res_pack("chars.grp");
  }
};

TEST_F(AnimCharResTest, CharacterResourceLoadsActsBlendsCullsAndDraws)
{
  loadPack();
  auto *ch = (AnimCharacter2 *)get_game_resource_by_name("hero");
  ASSERT_NE(ch, nullptr);
  EXPECT_STREQ(ch->getCreateInfo().name.str(), "hero");
  EXPECT_FLOAT_EQ(ch->getNoAnimDistSq(), 100.f);
  EXPECT_FLOAT_EQ(ch->getNoRenderDist(), 20.f);
  EXPECT_EQ(ch->getLodCenterNode(), 1) << "centerForLod of the record";
  ASSERT_NE(ch->getAnimGraph(), nullptr);
  auto *d = static_cast<FakeDirector *>(ch->getStateDirector());
  ASSERT_NE(d, nullptr) << "made by the AnimChar's graph name";
  EXPECT_EQ(d->owner, static_cast<IAnimIrqTarget *>(ch));
  // Each get_game_resource_by_name in these tests is paired with a release, as on the next line.
  EXPECT_EQ(ch->getTreeResource(), get_game_resource_by_name("hero_skel"));
  release_game_resource_by_name("hero_skel");

  // z 5 lies inside noAnimDist 10, so the frame blends and hip moves to y 6.
  ch->setPos(Point3(0, 0, 5));
  ch->act(0.1f);
  ch->beforeRender();
  EXPECT_TRUE(ch->isAnimatedThisFrame());
  EXPECT_FLOAT_EQ(pos_of(ch->findNode("hip")->tm).y, 6.f);
  EXPECT_EQ(d->updates, 1);
  // Samples row 32, columns 10 and 50, of the frame taken as 64-pixel rows: the two quads draw red
  // and green.
  std::vector<DWORD> px = frame([&] { ch->render(); });
  EXPECT_EQ(px[32 * 64 + 10], RED);
  EXPECT_EQ(px[32 * 64 + 50], GREEN);

  // z 25 lies past noRenderDist 20, so the character is culled and the frame keeps the clear
  // colour.
  ch->setPos(Point3(0, 0, 25));
  ch->act(0.1f);
  ch->beforeRender();
  EXPECT_FALSE(ch->isInView());
  px = frame([&] { ch->render(); });
  EXPECT_EQ(px[32 * 64 + 10], CLEAR_BLUE) << "culled beyond the render distance";
  release_game_resource((GameResource *)ch);
}

TEST_F(AnimCharResTest, CharacterWithoutAnimCharHasNoGraph)
{
  loadPack();
  auto *ch = (AnimCharacter2 *)get_game_resource_by_name("statue");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->getAnimGraph(), nullptr);
  EXPECT_EQ(ch->getStateDirector(), nullptr);
  EXPECT_NE(ch->getSceneInstance(), nullptr);
  ch->act(0.1f);
  ch->beforeRender();
  std::vector<DWORD> px = frame([&] { ch->render(); });
  EXPECT_EQ(px[32 * 64 + 10], RED);
  release_game_resource((GameResource *)ch);
}

TEST_F(AnimCharResTest, CharacterWithOneReferenceIsNotMade)
{
  loadPack();
  EXPECT_EQ(get_game_resource_by_name("lonely"), nullptr);
}

// live counts FakeDirector instances, so building "hero" adds exactly one and freeing unused
// resources after the release removes it.
TEST_F(AnimCharResTest, ReleasedCharactersGoWithTheirResources)
{
  loadPack();
  int live = FakeDirector::live();
  GameResource *ch = get_game_resource_by_name("hero");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(FakeDirector::live(), live + 1);
  release_game_resource(ch);
  free_unused_game_resources();
  EXPECT_EQ(FakeDirector::live(), live) << "the character and its director destroyed";
}
} // namespace chartest

namespace chartest
{
TEST_F(AnimCharResTest, LinkedResourceIsKeptForTheOwner)
{
  Grp1PackBuilder b;
  b.add(GRW_DYNMODEL_CLASS, "m", write_dyn_lods(quads_on_skeleton()));
  b.add(GRW_GEOMNODETREE_CLASS, "s", write_node_tree(skeleton_spec()));
  b.add(GRW_GEOMNODETREE_CLASS, "extra", write_node_tree(skeleton_spec()));
  CharacterRecSpec rec;
  rec.version = 0;
  // References go in slot order: model, skeleton, an empty AnimChar slot and then the linked
  // resource.
  b.add(GRW_CHARACTER_CLASS, "linked", write_character_record(rec), {"m", "s", "", "extra"});
  std::vector<uint8_t> file = b.build();
  iotest::write_file(dir / "l.grp", file.data(), file.size());
  load_game_res_pack("l.grp");
  auto *ch = (AnimCharacter2 *)get_game_resource_by_name("linked");
  ASSERT_NE(ch, nullptr);
  GameResource *extra = get_game_resource_by_name("extra");
  EXPECT_EQ(ch->getLinkedResource(), extra);
  EXPECT_EQ(ch->getAnimGraph(), nullptr) << "no AnimChar reference";
  release_game_resource(extra);
  release_game_resource((GameResource *)ch);
}

TEST_F(AnimCharResTest, SettingsMayNameTheModelResource)
{
  loadPack();
  CharFiles files;
  // The settings name pack resources by their resource names instead of a data file.
  std::string good = files.settings("r.blk", "resource:t=\"hero_model\"; tree_resource:t=\"hero_skel\"");
  IAnimCharacter2 *ch = create_anim_char();
  ASSERT_TRUE(ch->loadFromBlk(good.c_str(), nullptr, true, nullptr, nullptr));
  GameResource *model = get_game_resource_by_name("hero_model");
  EXPECT_EQ((GameResource *)ch->getSceneResource(), model);
  release_game_resource(model);
  // Three nodes, taken from hero_skel.
  EXPECT_EQ(ch->getNodeTree()->nodeCount, 3);
  ch->destroy();

  std::string noTree = files.settings("n.blk", "resource:t=\"hero_model\"; tree_resource:t=\"nothing\"");
  EXPECT_DEATH(
    {
      IAnimCharacter2 *c = create_anim_char();
      c->loadFromBlk(noTree.c_str(), nullptr, true, nullptr, nullptr);
    },
    "can't load tree from nothing resource");
  // Names the skeleton where a model is expected, and the load is expected to die with a class
  // error.
  std::string wrong = files.settings("w.blk", "resource:t=\"hero_skel\"");
  EXPECT_DEATH(
    {
      IAnimCharacter2 *c = create_anim_char();
      c->loadFromBlk(wrong.c_str(), nullptr, true, nullptr, nullptr);
    },
    "resource hero_skel has wrong class");
}
} // namespace chartest

namespace chartest
{
TEST_F(AnimCharResTest, DirectorProgramFromAnimCharData)
{
  // Stands in for loading a director program from the AnimChar's data: it skips the size bytes so
  // the stream stays positioned after them, then reports program 6.
  GraphPdlMgrHooks::loadPdlFromStream = [](const char *, IGenLoad &cb, int size) {
    cb.seekrel(size);
    return 6;
  };
  Grp1PackBuilder b;
  addParts(b, "m", "s", "anims");
  // This AnimChar form carries a program name and four bytes of program data instead of a director
  // name.
  b.add(GRW_ANIMCHAR_CLASS, "ac", write_animchar_ac1(graph_image(), "hero.pdl", {1, 2, 3, 4}), {"anims"});
  CharacterRecSpec rec;
  rec.version = 1;
  b.add(GRW_CHARACTER_CLASS, "prog", write_character_record(rec), {"m", "s", "ac"});
  std::vector<uint8_t> file = b.build();
  iotest::write_file(dir / "p.grp", file.data(), file.size());
  load_game_res_pack("p.grp");
  auto *ch = (AnimCharacter2 *)get_game_resource_by_name("prog");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->getPdlId(), 6) << "director index 7 selects program 6";
  ASSERT_NE(ch->getStateDirector(), nullptr);
  release_game_resource((GameResource *)ch);
  free_unused_game_resources();
  // Freeing the character gives back the hold on program 6 exactly once.
  EXPECT_EQ(hook_log().released, std::vector<int>{6});
}
} // namespace chartest
