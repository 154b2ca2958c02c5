#include "../levelFrameFixture.h"
#include <bonusItem.h>
#include <magneticBonuses.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <gameWorld/ost_gameScene.h>
#include <shaders/ost_fxInterface.h>
#include <math/ost_tmatrixOps.h>
#include <gameWorld/ost_walker.h>
#include <input/ost_input.h>
#include <gui/ost_shortcuts.h>
#include <ioSys/ost_dataBlock.h>
#include <playerInputCtrl.h>
#include <characters/sampleHero.h>
#include <characters/paragraphWalker.h>
#include <string.h>

namespace
{
class LevelProps : public LevelFrameFixture
{
protected:
  TestLevelSpec spec;

  void loadPropsLevel()
  {
    bringUpGame();
    register_texture_gameres_factory();
    register_dynmodel_gameres_factory();
    register_geomnodetree_gameres_factory();
    register_character_gameres_factory();
    register_common_fx_factories();
    FxInterface::init();
    spec.withProps = true;
    ASSERT_TRUE(write_test_level(folder.dir, spec));
    load_game_res_pack("res/level.grp");
    current_scene_path = ("levels/" + spec.name + ".bin").c_str();
    load_level(current_scene_path.str());
    run_level_script();
    level_after_script();
    game_main_scene.viewBox(level_chunk_handler.scenesBox());
  }
  void TearDown() override
  {
    release_player_input(); // holds the heroine
    unload_level();
    FxInterface::close();
    term_game_res_system();
    LevelFrameFixture::TearDown();
  }
  template <class T>
  static std::vector<T *> entitiesOf(const RuntimeClassDesc *d)
  {
    std::vector<T *> out;
    for (GameEntity *e : currentGameScene->entities)
      if (e && is_object_of_class(e, d))
        out.push_back(static_cast<T *>(e));
    return out;
  }
};
} // namespace

// The level script makes two seagulls and a bonus item with their characters and five stars; the
// gulls circle, the stars reach the target and are collected, and a frame goes through.
TEST_F(LevelProps, DemoScriptPlacesSeagullsABonusAndStars)
{
  loadPropsLevel();
  currentGameScene->act(0.f, 0); // the queued entities join
  std::vector<SeagullEntity *> gulls = entitiesOf<SeagullEntity>(SeagullEntity::classDesc());
  std::vector<BonusItem *> items = entitiesOf<BonusItem>(BonusItem::classDesc());
  ASSERT_EQ(gulls.size(), 2u);
  ASSERT_EQ(items.size(), 1u);
  for (SeagullEntity *g : gulls)
  {
    ASSERT_NE(g->animChar, nullptr);
    EXPECT_TRUE(g->lightingForced);
  }
  ASSERT_NE(items[0]->animChar, nullptr);
  EXPECT_FLOAT_EQ(items[0]->tm.m[3][0], spec.bonusPos[0]);
  SquirrelRef root = SquirrelVM::getRootTable();
  MagneticBonuses *stars = nullptr;
  for (GameEntity *e : currentGameScene->entities)
    if (auto *m = dynamic_cast<MagneticBonuses *>(e))
      stars = m;
  ASSERT_NE(stars, nullptr);
  EXPECT_EQ(stars->liveCount(), 5);

  Point3 before = tmops::axis(gulls[0]->tm, 3);
  for (int i = 0; i < 60; i++)
    currentGameScene->act(0.1f, 100 * i);
  Point3 after = tmops::axis(gulls[0]->tm, 3);
  EXPECT_FLOAT_EQ(after.y, 9.f) << "the first gull's height";
  EXPECT_GT(tmops::length(tmops::sub(after, before)), 1.f);
  EXPECT_EQ(root.getValue("props_collected").toInt(), 5);
  EXPECT_FALSE(items[0]->collected) << "no heroine";
  std::vector<DWORD> px = frame(); // the main scene of this stand-in draws no entities yet
  EXPECT_EQ(px.size(), size_t(W) * H);
}

// With the crates, the bonus item lies hidden in the middle one until the script's shots break it.
TEST_F(LevelProps, BonusInTheMiddleCrateIsFreedByItsBreak)
{
  spec.withCrates = true;
  register_rendinst_gameres_factory();
  register_physsys_gameres_factory();
  register_physobj_gameres_factory();
  loadPropsLevel();
  const float saved = act_dt;
  act_dt = 0.1f;
  game_main_scene.act();
  game_main_scene.act();
  std::vector<BonusItem *> items = entitiesOf<BonusItem>(BonusItem::classDesc());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_GE(items[0]->containerIndex, 0) << "inside the crate";
  for (int i = 0; i < 60 && items[0]->containerIndex >= 0; i++)
    game_main_scene.act();
  act_dt = saved;
  EXPECT_EQ(items[0]->containerIndex, -2) << "its crate broke";
}

// The level's humanoid is its heroine, made as the hero from the level's settings block with her
// character; with W held she walks ahead along the player's move frame, and stands when let go.
TEST_F(LevelProps, HeroineWalksAheadWhileWIsHeld)
{
  spec.withHumanoid = true;
  spec.withHeroine = true;
  loadPropsLevel();
  DataBlock keys; // the game folder's default keys
  ASSERT_TRUE(keys.load("config/hotkey.default.blk"));
  load_shortcuts(keys);
  ASSERT_EQ(currentCameraController, find_player_input()) << "the script gave her the player's control";
  const float saved = act_dt;
  act_dt = 0.02f;
  reset_shortcut_input();
  auto act = [] {
    currentCameraController->act(0.f, 0.f);
    game_main_scene.act();
  };
  act();
  Walker *w = walker_or_null(currentGameScene->getHero());
  ASSERT_NE(w, nullptr);
  ASSERT_NE(dynamic_cast<ParagraphWalker *>(w), nullptr);
  EXPECT_TRUE(static_cast<ParagraphWalker *>(w)->isHeroControlled());
  ASSERT_NE(w->animChar, nullptr);
  EXPECT_NEAR(w->charState.origin.x, spec.humanoidPos[0], 1e-4f);
  EXPECT_NEAR(w->charState.origin.z, spec.humanoidPos[2], 1e-4f);

  struct Step
  {
    bool w;
    int moveType;
  } steps[] = {{false, CMT_STAND}, {true, CMT_RUN}, {false, CMT_STAND}};
  for (const Step &st : steps)
  {
    reset_shortcut_input();
    if (st.w)
      shortcut_key_down(0x11);
    Point3 before = w->charState.origin;
    for (int i = 0; i < 25; i++)
      act();
    Point3 moved = tmops::sub(w->charState.origin, before);
    moved.y = 0;
    EXPECT_EQ(w->charState.charMoveType, st.moveType);
    if (st.w)
    {
      Point3 ahead = tmops::axis(hero_move_frame, 2);
      ahead.y = 0;
      EXPECT_GT(tmops::length(moved), 1.f) << "0.5 s at 4 m/s";
      EXPECT_GT(tmops::dot(moved, ahead) / (tmops::length(moved) * tmops::length(ahead)), 0.99f);
    }
    else
      EXPECT_LT(tmops::length(moved), 0.3f);
  }
  reset_shortcut_input();
  act_dt = saved;
  release_player_input();
}
