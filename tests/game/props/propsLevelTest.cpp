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
#include <characters/walkerAnimCtrl.h>
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animPdl.h>
#include <stateDirector.h>
#include <AI/aiBhv.h>
#include <AI/aiController.h>
#include <gameApp/gameApp.h>
#include <algorithm>
#include <math.h>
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
  // The level with its heroine (and what spec adds), acting in steps of dt with no key or button
  // held, after one act; the old step comes back at the end.
  void loadHeroineLevel(float dt)
  {
    spec.withHumanoid = true;
    spec.withHeroine = true;
    loadPropsLevel();
    DataBlock keys; // the game folder's default keys
    ASSERT_TRUE(keys.load("config/hotkey.default.blk"));
    load_shortcuts(keys);
    savedActDt = act_dt;
    act_dt = dt;
    reset_shortcut_input();
    memset(&keyboard_raw_state, 0, sizeof(keyboard_raw_state));
    memset(&mouse_raw_state, 0, sizeof(mouse_raw_state));
    game_main_scene.act();
  }
  float savedActDt = -1.f;

  void TearDown() override
  {
    if (savedActDt >= 0.f)
    {
      reset_shortcut_input();
      act_dt = savedActDt;
    }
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
  loadHeroineLevel(0.02f);
  ASSERT_EQ(currentCameraController, find_player_input()) << "the script gave her the player's control";
  auto act = [] {
    currentCameraController->act(0.f, 0.f);
    game_main_scene.act();
  };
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
}

namespace
{
// The current state of a director's first thread by name ("" without one).
std::string lizard_test_state(AnimV20::StateDirector *d)
{
  const char *n = d->getGraphDesc()->getStateName(d->getCurState(0));
  return n ? n : "";
}
} // namespace

// The level's lizardman is an enemy walker (without a controller) animated by the lizardman director
// through the walking enemy's controller: move type 4 set by the level script runs it, button bit 0
// makes it attack (its attack irq reaching its script), and it runs on when the button is let go
// and the attack animation has ended.
// The heroine stays the hero and stands where she was put.
TEST_F(LevelProps, LizardmanRunsAndAttacksAsItsMoveTypeAndButtonsAsk)
{
  spec.withLizardman = true;
  register_anim2data_gameres_factory();
  register_anim_game_res_factories();
  init_state_directors();
  loadHeroineLevel(0.05f);

  ParagraphWalker *hero = paragraph_walker_or_null(currentGameScene->getHero());
  ASSERT_NE(hero, nullptr);
  std::vector<ParagraphWalker *> others;
  for (ParagraphWalker *w : entitiesOf<ParagraphWalker>(ParagraphWalker::classDesc()))
    if (w != hero)
      others.push_back(w);
  ASSERT_EQ(others.size(), 1u);
  ParagraphWalker *liz = others[0];
  EXPECT_TRUE(liz->notHero);
  EXPECT_EQ(liz->controller.get(), nullptr) << "walker type 3: only the script and the test drive it";
  auto *ctrl = dynamic_cast<BaseEnemyAnimCtrl *>(liz->animController.get());
  ASSERT_NE(ctrl, nullptr) << "create_anim_controller answered ::BaseEnemyAnimCtrl()";
  EXPECT_EQ(dynamic_cast<BaseEnemyAnimCtrl *>(hero->animController.get()), nullptr);
  EXPECT_NEAR(liz->charState.origin.x, spec.lizardmanPos[0], 1e-4f);
  EXPECT_NEAR(liz->charState.origin.z, spec.lizardmanPos[2], 1e-4f);
  ASSERT_NE(liz->animChar, nullptr);
  AnimV20::StateDirector *d = liz->animChar->getStateDirector();
  ASSERT_NE(d, nullptr) << "made from the character's graph name";
  EXPECT_GE(ctrl->runFlag, 0);
  EXPECT_GE(ctrl->attackIrqs[0], 0);

  SquirrelRef root = SquirrelVM::getRootTable();
  auto act_for = [&](int acts) {
    std::vector<std::string> seen;
    for (int i = 0; i < acts; i++)
    {
      game_main_scene.act();
      currentGameScene->beforeRender(0); // as a frame does: the characters blend, and animations end
      std::string st = lizard_test_state(d);
      if (seen.empty() || seen.back() != st)
        seen.push_back(st);
    }
    return seen;
  };
  auto has = [](const std::vector<std::string> &v, const char *s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  // standing idle: no move type, no buttons
  act_for(4);
  EXPECT_EQ(lizard_test_state(d), "idle");
  EXPECT_EQ(liz->charState.charMoveType, CMT_IDLE);

  SquirrelVM::runScript(SquirrelVM::compileBuffer("::lizardman_move(::CMT_RUN)", "lizardTest"));
  EXPECT_EQ(liz->charState.charMoveType, CMT_RUN);
  std::vector<std::string> seen = act_for(6);
  EXPECT_EQ(lizard_test_state(d), "run");
  EXPECT_FALSE(has(seen, "attack1"));
  EXPECT_TRUE((d->getFlags() >> ctrl->runFlag) & 1) << "k_run";

  // the first attack button: attack1 with variant 0; its irq at 0.6 of the animation calls onAttack
  liz->charState.input.but = 1;
  seen = act_for(18);
  EXPECT_TRUE(has(seen, "attack1")) << testing::PrintToString(seen);
  EXPECT_EQ(liz->animChar->getAnimState()->getParamInt(liz->animChar->getAnimGraph()->getParamId("k_attack_id")), 0);
  EXPECT_EQ(root.getValue("lizardman_attacks").toInt(), 1);
  EXPECT_EQ(liz->charState.charMoveType, CMT_RUN) << "the move type is the script's";

  // let go: the attack ends and it runs on
  liz->charState.input.but = 0;
  seen = act_for(30);
  EXPECT_EQ(lizard_test_state(d), "run") << testing::PrintToString(seen);
  EXPECT_EQ(root.getValue("lizardman_attacks").toInt(), 1) << "one attack";

  // the heroine, far from it, stands where she was made
  EXPECT_NEAR(hero->charState.origin.x, spec.humanoidPos[0], 0.3f);
  EXPECT_NEAR(hero->charState.origin.z, spec.humanoidPos[2], 0.3f);
}

// The AI demo: a walker made like the heroine but under an AI controller, whose script behaviour
// plans a path to her (the level has no navigation areas: the goal alone, the obstacle sensor
// finds the way), walks it and, within 1.5 m, stands and faces her.
TEST_F(LevelProps, AnAIWalkerWalksAPathToTheHeroineAndFacesHer)
{
  spec.withAiChase = true;
  loadHeroineLevel(0.02f);
  ParagraphWalker *hero = paragraph_walker_or_null(currentGameScene->getHero());
  ASSERT_NE(hero, nullptr);
  ParagraphWalker *chaser = nullptr;
  for (ParagraphWalker *w : entitiesOf<ParagraphWalker>(ParagraphWalker::classDesc()))
    if (w != hero)
      chaser = w;
  ASSERT_NE(chaser, nullptr);
  AIController *c = ai_controller_of(chaser->controller.get());
  ASSERT_NE(c, nullptr) << "placed as an AI walker";
  ASSERT_NE(c->bhv, nullptr);
  EXPECT_STREQ(c->bhv->getName(), "chase");
  auto dist = [&] {
    const Point3 a = chaser->charState.origin, b = hero->charState.origin;
    return sqrtf((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
  };
  const float start = dist();
  EXPECT_GT(start, 4.f);
  bool walked = false, planned = false;
  for (int i = 0; i < 400 && !(walked && chaser->charState.charMoveType == CMT_STAND); i++)
  {
    currentCameraController->act(0.f, 0.f);
    game_main_scene.act();
    walked = walked || chaser->charState.charMoveType == CMT_WALK;
    planned = planned || c->pathWalker->inProgress();
  }
  EXPECT_TRUE(planned);
  EXPECT_TRUE(walked);
  EXPECT_EQ(chaser->charState.charMoveType, CMT_STAND);
  EXPECT_LE(dist(), 1.6f) << "from " << start;
  const Point3 a = chaser->charState.origin, b = hero->charState.origin, f = chaser->charState.dir;
  const float d = dist();
  EXPECT_NEAR(f.x, (b.x - a.x) / d, 0.05f) << "faces her";
  EXPECT_NEAR(f.z, (b.z - a.z) / d, 0.05f) << "faces her";
}
