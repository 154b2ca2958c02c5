// The level's way to its heroine: a humanoid set up by the script as the hero (walker type 0) from
// its settings file, with a script animation controller, walks where the player's input points.
#include "controllersTestUtil.h"
#include <gameWorld/walkerTestUtil.h>
#include <gui/ost_shortcuts.h>
#include <playerInputCtrl.h>

namespace
{
class HeroDemoTest : public WalkerCreateTest
{
protected:
  struct GameServices : RecordingServices
  {
    void createObjs(Walker *w, int kind, const TMatrix &tm, const char *blk, const char *r1, const char *r2,
      const char *r3) override
    {
      ::createObjs(w, kind, tm, blk, r1, r2, r3);
    }
  } gameServices;

  void SetUp() override
  {
    WalkerCreateTest::SetUp();
    set_game_world_services(&gameServices);
    named_blk_clear();
    cur_view_itm.identity();
    hero_move_frame.identity();
    register_tps_shortcuts();
    const int keys[][2] = {{TPS_FWD, 0x11}, {TPS_RIGHT, 0x20}, {TPS_RUN_MODE, 0x2A}};
    for (const auto &k : keys)
    {
      ShortcutButton b{SHORTCUT_DEV_KEYBOARD, k[1]};
      shortcut_clear_combinations(tps_shortcut_ids[k[0]]);
      shortcut_add_combination(tps_shortcut_ids[k[0]], 1, &b);
    }
  }
  void TearDown() override
  {
    release_player_input();
    reset_shortcut_input();
    named_blk_clear();
    remove("hero.blk");
    set_game_world_services(&createServices);
    WalkerCreateTest::TearDown();
  }
};
} // namespace

TEST_F(HeroDemoTest, TheHeroWalksUnderThePlayersInput)
{
  FILE *f = fopen("hero.blk", "wb"); // in the fixture's folder, the current one
  ASSERT_NE(f, nullptr);
  fputs(WK_DESC, f);
  fclose(f);
  memset(&mouse_raw_state, 0, sizeof(mouse_raw_state));
  run("class t_HeroAnim extends ::AnimCharController {\n"
      "  function getVelocity(state) {\n"
      "    local k = state.charMoveType == ::CMT_RUN ? 4.0 : state.charMoveType == ::CMT_WALK ? 1.5 : 0.0\n"
      "    return state.moveDir * k\n"
      "  }\n"
      "}\n"
      "::create_anim_controller <- function(name) { return ::t_HeroAnim(); }");
  ParagraphWalker *w = new ParagraphWalker;
  w->addRef();
  scene->addAndRemoveQueuedObjects();
  set_script_walker("t_w", w);
  run("t_tm <- TMatrix(); t_tm[3] = Point3(1, 0, 2); GameScene.createHeroByBlk(t_w, t_tm, \"hero.blk\")");
  set_hero_control(w);
  ASSERT_TRUE(w->isHeroControlled());
  ASSERT_EQ(scene->getHero(), w);
  ASSERT_NE(w->animChar, nullptr);
  EXPECT_P3_EQ(w->charState.origin, Point3(1, 0, 2));

  // W held: running ahead, then walking with the run-mode key (Shift), to the side with D, then standing
  struct Step
  {
    std::vector<int> keys;
    int moveType;
    float speed;
  } steps[] = {
    {{0x11}, CMT_RUN, 4.f},
    {{0x11, 0x2A}, CMT_WALK, 1.5f},
    {{0x20}, CMT_RUN, 4.f}, // D
    {{}, CMT_STAND, 0.f},
  };
  for (const Step &s : steps)
  {
    reset_shortcut_input();
    for (int k : s.keys)
      shortcut_key_down(k);
    Point3 before = w->charState.origin;
    for (int i = 0; i < 10; i++)
    {
      get_player_input()->act(0.f, 0.f);
      w->act(0.01f, i * 10);
    }
    EXPECT_EQ(w->charState.charMoveType, s.moveType);
    Point3 moved = sub(w->charState.origin, before);
    EXPECT_NEAR(length(moved), s.speed * 0.1f, s.speed * 0.02f + 0.025f) << ct_p3(moved); // the first act blends
    if (!s.keys.empty())
    {
      // along the camera's forward axis (W) or side axis (D)
      Point3 axisDir = axis(hero_move_frame, s.keys[0] == 0x20 ? 0 : 2);
      EXPECT_GT(dot(moved, axisDir) / (length(moved) * length(axisDir)), 0.99f) << ct_p3(moved);
    }
  }
  reset_shortcut_input();
  GameCamera *cam = get_player_input()->activeCamera; // the player's camera follows the heroine
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->target.get(), w);
  EXPECT_EQ(static_cast<SamplePlayerController *>(w->controller.get())->camera, cam);
  w->delRef();
}
