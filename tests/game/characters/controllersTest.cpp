// The walker controllers: the hero controller's input and view steps, the shared move frame, the
// view angles, the class records, and the player input that feeds the hero.
#include "controllersTestUtil.h"

namespace
{
// A ParagraphWalker hero driven by a SamplePlayerController; SetUp links both ways and requires
// the scene to take this walker as its hero.
class HeroControllerTest : public CtTest
{
protected:
  ParagraphWalker *hero = nullptr;
  RefPtr<SamplePlayerController> ctrl;

  void SetUp() override
  {
    CtTest::SetUp();
    hero = addWalker<ParagraphWalker>(Point3(0, 0, 0));
    ctrl = new SamplePlayerController;
    hero->controller = ctrl.get();
    ctrl->setControlledEntity(hero);
    ASSERT_EQ(scene->getHero(), hero);
  }
  void TearDown() override
  {
    // ctrl is released before the base teardown removes the scene.
    ctrl.release();
    CtTest::TearDown();
  }
  // Sets the first stick and the button mask; the next update reads them.
  void stick(int x, int y, int but = 0)
  {
    ctrl->input.j1x = x;
    ctrl->input.j1y = y;
    ctrl->input.but = but;
  }
};
} // namespace

// Stand while both axes stay under 100, e.g. (-99, 99); walk once an axis reaches 100; run when
// x*x + y*y exceeds 250000. Button 0x20 turns stand into sit and walk or run into crouch.
TEST_F(HeroControllerTest, StickAndButtonsGiveTheMoveType)
{
  struct Case
  {
    int x, y, but, type;
  } cases[] = {
    {0, 0, 0, CMT_STAND},
    {99, 0, 0, CMT_STAND},
    {-99, 99, 0, CMT_STAND},
    {100, 0, 0, CMT_WALK},
    {0, -100, 0, CMT_WALK},
    {400, 400, 0, CMT_RUN},  // 320000 > 250000
    {0, 500, 0, CMT_WALK},   // 250000 is not more
    {0, -501, 0, CMT_RUN},
    {0, 0, 0x20, CMT_SIT},
    {99, 0, 0x20, CMT_SIT},
    {100, 0, 0x20, CMT_CROUCH},
    {400, 400, 0x20, CMT_CROUCH},
    {0, 0, 8 | 4 | 1, CMT_STAND},
  };
  for (const Case &c : cases)
  {
    stick(c.x, c.y, c.but);
    // Reset to -1 so a value left from the previous case cannot pass.
    hero->charState.charMoveType = -1;
    ctrl->update(0.01f, 0);
    EXPECT_EQ(hero->charState.charMoveType, c.type) << c.x << "," << c.y << " but " << c.but;
    EXPECT_EQ(ctrl->moveType, c.type);
  }
}

TEST_F(HeroControllerTest, MoveDirectionFollowsTheCameraAndJumpTheButton)
{
  // camera turned a quarter about the vertical: side (0, 0, -1), forward (1, 0, 0)
  cur_view_itm.identity();
  // Column 0 is the side axis, column 2 forward, column 3 the position.
  set_axis(cur_view_itm, 0, Point3(0, 0, -1));
  set_axis(cur_view_itm, 2, Point3(1, 0, 0));
  set_axis(cur_view_itm, 3, Point3(3, 2, 1));
  // Stick (300, 400) is (0.6, 0.8) of unit length: 0.6 * side (0, 0, -1) + 0.8 * forward (1, 0, 0)
  // gives (0.8, 0, -0.6); button 8 asks for a jump.
  stick(300, 400, 8);
  ctrl->update(0.01f, 0);
  EXPECT_P3_NEAR(hero->charState.moveDir, Point3(0.8f, 0, -0.6f));
  EXPECT_P3_NEAR(ctrl->moveDir, Point3(0.8f, 0, -0.6f));
  EXPECT_TRUE(hero->charState.wantJump);
  EXPECT_EQ(ctrl->jump, 1);
  EXPECT_P3_NEAR(hero->viewPos, Point3(3, 2, 1));
  EXPECT_P3_NEAR(hero->viewDir, Point3(1, 0, 0));
  EXPECT_P3_NEAR(ctrl->cameraPos, Point3(3, 2, 1));

  // A zero stick gives a zero direction and clears the jump, while lastInput still keeps the
  // pressed 0x20.
  stick(0, 0, 0x20);
  ctrl->update(0.01f, 0);
  EXPECT_P3_NEAR(hero->charState.moveDir, Point3(0, 0, 0));
  EXPECT_FALSE(hero->charState.wantJump);
  EXPECT_EQ(ctrl->lastInput.but, 0x20);
}

TEST_F(HeroControllerTest, HeldStickKeepsTheMoveFrameWhileTheCameraHolds)
{
  CtCamera cam;
  cam.fixed = true;
  cam.tm = ct_yaw_tm(0.f); // forward +z
  ctrl->camera = &cam;
  stick(0, 500);
  ctrl->update(0.01f, 0); // changed: refreshed
  EXPECT_P3_NEAR(hero->charState.moveDir, Point3(0, 0, 1));

  cam.tm = ct_yaw_tm(1.5707964f); // the camera cuts to forward +x
  ctrl->update(0.01f, 0);         // held and holding: the old frame
  EXPECT_P3_NEAR(hero->charState.moveDir, Point3(0, 0, 1));

  cam.fixed = false; // a camera that does not hold refreshes it
  ctrl->update(0.01f, 0);
  EXPECT_NEAR(hero->charState.moveDir.x, 1.f, 1e-6f);

  cam.fixed = true;
  cam.tm = ct_yaw_tm(0.f);
  stick(0, 100); // walking, but not moving for the frame: refreshed
  ctrl->update(0.01f, 0);
  EXPECT_EQ(ctrl->moveType, CMT_WALK);
  EXPECT_P3_NEAR(hero->charState.moveDir, Point3(0, 0, 1));
  // Column 2 of hero_move_frame is the forward the refresh stored, +z for the zero yaw.
  EXPECT_P3_NEAR(hero_move_frame.getcol(2), Point3(0, 0, 1));

  cam.tm = ct_yaw_tm(1.5707964f);
  stick(0, 101); // moving and changed: refreshed
  ctrl->update(0.01f, 0);
  EXPECT_NEAR(hero->charState.moveDir.x, 1.f, 1e-6f);
  ctrl->camera = nullptr;
}

TEST_F(HeroControllerTest, ViewAnglesWrapAndHoldThePitch)
{
  // Yaw wraps into one turn (4 becomes 4 - 2*pi). Pitch is wrapped first, then held within 80
  // degrees (1.3962634 rad): 1.5 is held, while 6 wraps to about -0.28 and is left as is.
  struct Case
  {
    float yaw, pitch, wantYaw, wantPitch;
  } cases[] = {
    {4.f, 1.5f, 4.f - 6.2831855f, 1.3962634f},
    {-4.f, -1.5f, -4.f + 6.2831855f, -1.3962634f},
    {0.5f, 1.3962634f, 0.5f, 1.3962634f},
    {3.1415927f, -0.25f, 3.1415927f, -0.25f},
    {0.f, 6.f, 0.f, 6.f - 6.2831855f},
  };
  for (const Case &c : cases)
  {
    ctrl->setViewAngles(c.yaw, c.pitch);
    EXPECT_EQ(ctrl->yaw, c.wantYaw) << c.yaw;
    EXPECT_EQ(ctrl->pitch, c.wantPitch) << c.pitch;
  }
}

TEST_F(HeroControllerTest, FreeViewTurnsByRatesAndTheWalkersAddedPitch)
{
  ctrl->freeView = true;
  ctrl->setViewAngles(3.f, 1.2f);
  hero->charState.lookDir = Point3(1, 0.5f, 0);
  hero->addPitch = Point3(0.3f, 0.25f, 1);
  ctrl->input.turnX = 1.f;
  ctrl->input.turnY = -2.f;
  ctrl->update(0.5f, 0);
  // turnX 1 over dt 0.5 gives 0.5, plus the walker's addPitch.y 0.25; the pitch gets turnY -2
  // times 0.5 plus addPitch.x 0.3. addPitch is then zeroed, and aimPitch is the pitch in degrees.
  float change = 0.5f + 0.25f;
  EXPECT_EQ(ctrl->yaw, norm_s_ang(3.f + change));
  EXPECT_EQ(ctrl->pitch, 1.2f + (-1.f + 0.3f));
  EXPECT_NEAR(hero->charState.lookDir.x, cosf(change), 1e-6f);
  EXPECT_NEAR(hero->charState.lookDir.z, sinf(change), 1e-6f);
  EXPECT_EQ(hero->charState.lookDir.y, 0.f);
  EXPECT_P3_NEAR(hero->addPitch, Point3(0, 0, 0));
  EXPECT_NEAR(hero->aimPitch, ctrl->pitch * 57.295776f, 1e-4f);

  // pitching past the limit stays at 80 degrees
  ctrl->input.turnX = 0.f;
  // turnY 10 over 0.1 s adds one radian, past the 80 degree limit.
  ctrl->input.turnY = 10.f;
  ctrl->update(0.1f, 0);
  EXPECT_EQ(ctrl->pitch, 1.3962634f);
  EXPECT_NEAR(hero->aimPitch, 80.f, 1e-4f);
}

TEST_F(HeroControllerTest, ThirdPersonLooksWhereTheCameraLooks)
{
  // The look direction is cam.dir (0, 0, 2) scaled to unit length; the aim pitch is the move
  // frame's forward elevation, asin 0.5 = 30 degrees.
  ctrl->freeView = false;
  CtCamera cam;
  cam.dir = Point3(0, 0, 2);
  cam.tm = ct_yaw_tm(0.f);
  set_axis(cam.tm, 2, Point3(0, 0.5f, 0.8660254f)); // the move frame looks 30 degrees up
  ctrl->camera = &cam;
  hero->charState.dir = Point3(1, 0, 0);
  hero->aimDir = Point3(1, 0, 0);
  ctrl->update(0.01f, 0);
  EXPECT_P3_NEAR(ctrl->lookDir, Point3(0, 0, 1));
  EXPECT_NEAR(hero->charState.lookDir.x, 0.f, 1e-6f);
  EXPECT_NEAR(hero->charState.lookDir.z, 1.f, 1e-6f);
  EXPECT_NEAR(ctrl->aimPitch, 0.5235988f, 1e-6f);
  EXPECT_NEAR(hero->aimPitch, 30.f, 1e-4f);

  // the body turned away from the facing: the offset counts from the body
  hero->aimDir = Point3(0, 0, 1);
  // The camera now looks along -x, opposite the character's dir, with the body's aimDir at +z; the
  // look is still expected at +z.
  cam.dir = Point3(-1, 0, 0);
  ctrl->update(0.01f, 0);
  EXPECT_NEAR(hero->charState.lookDir.x, 0.f, 1e-6f);
  EXPECT_NEAR(hero->charState.lookDir.z, 1.f, 1e-6f);
  ctrl->camera = nullptr;
}

TEST_F(HeroControllerTest, OnlyTheScenesHeroIsDriven)
{
  ParagraphWalker *other = addWalker<ParagraphWalker>(Point3(5, 0, 0));
  RefPtr<SamplePlayerController> c2(new SamplePlayerController);
  // other's own controller is not c2, so the input is only recorded: no move type and no jump
  // reach the walker.
  c2->setControlledEntity(other); // not the walker's own controller: not the hero
  c2->input.j1x = 1000;
  c2->input.but = 8;
  c2->update(0.01f, 0);
  EXPECT_EQ(other->charState.charMoveType, 0);
  EXPECT_FALSE(other->charState.wantJump);
  EXPECT_EQ(c2->lastInput.j1x, 1000);
  EXPECT_EQ(c2->lastInput.but, 8);

  // With nothing controlled, update still copies the input into lastInput.
  RefPtr<SamplePlayerController> idle(new SamplePlayerController); // nothing controlled
  idle->input.j1y = 7;
  idle->update(0.01f, 0);
  EXPECT_EQ(idle->lastInput.j1y, 7);
}

TEST_F(HeroControllerTest, APlainWalkerIsFatal)
{
  Walker *plain = addWalker<Walker>(Point3(0, 0, 0));
  ctrl->setControlledEntity(plain);
  // A plain Walker is not a supported controlled class, so the update is fatal.
  EXPECT_SQ_FATAL_MSG(ctrl->update(0.01f, 0), "Unsupported controlled object class");
}

TEST_F(HeroControllerTest, TheHumanoidActPassesTheInputThroughItsRecord)
{
  CtCamera cam;
  ctrl->camera = &cam;
  // After act, button 4 is gone from the walker's record and from the controller's input while 8
  // stays; j1x 600 squared is 360000, over 250000, so the hero runs.
  ctrl->input.but = 4 | 8;
  ctrl->input.j1x = 600;
  hero->act(0.02f, 20);
  EXPECT_EQ(hero->charState.input.but, 8);
  EXPECT_EQ(hero->charState.input.j1x, 600);
  EXPECT_EQ(ctrl->input.but, 8);
  EXPECT_EQ(ctrl->lastInput.but, 8);
  EXPECT_EQ(hero->charState.charMoveType, CMT_RUN);
  ASSERT_EQ(cam.acts.size(), 1u);
  // The camera acts once, with act_dt rather than the 0.02 passed to act.
  EXPECT_EQ(cam.acts[0], act_dt);
  ctrl->camera = nullptr;
}

TEST(ControllerClasses, RecordsAndTests)
{
  struct Case
  {
    const char *name;
    const RuntimeClassDesc *parent;
    bool creatable;
  } cases[] = {
    {"SamplePlayerController", &player_controller_class_desc, true},
    {"NetPlayerController", &game_character_controller_class_desc, true},
    {"GameCharacterController", &zruntime_object_class_desc, true},
    {"AIController", &game_character_controller_class_desc, true},
  };
  // Each record creates an object that reports that record and name and is a
  // GameCharacterController.
  for (const Case &c : cases)
  {
    const RuntimeClassDesc *d = find_runtime_class(c.name);
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(d->parent, c.parent) << c.name;
    ZRuntimeObject *o = (ZRuntimeObject *)d->create();
    ASSERT_NE(o, nullptr) << c.name;
    o->addRef();
    EXPECT_EQ(o->getRuntimeClass(), d);
    EXPECT_STREQ(o->getClassName(), c.name);
    EXPECT_TRUE(is_object_of_class(o, &game_character_controller_class_desc)) << c.name;
    o->delRef();
  }
  EXPECT_EQ(game_walker_controller_class_desc.parent, &game_character_controller_class_desc);
  EXPECT_EQ(player_controller_class_desc.parent, &game_walker_controller_class_desc);
  // PlayerController and GameWalkerController have descriptors in the chain but no registered
  // records.
  EXPECT_EQ(find_runtime_class("PlayerController"), nullptr); // abstract: not registered
  EXPECT_EQ(find_runtime_class("GameWalkerController"), nullptr);

  RefPtr<SamplePlayerController> hero(new SamplePlayerController);
  RefPtr<NetPlayerController> net(new NetPlayerController);
  RefPtr<AIController> ai(new AIController);
  EXPECT_TRUE(is_object_of_class(hero.get(), &player_controller_class_desc));
  // NetPlayerController sits directly under GameCharacterController, outside the walker and player
  // branch.
  EXPECT_FALSE(is_object_of_class(net.get(), &player_controller_class_desc));
  EXPECT_FALSE(is_object_of_class(net.get(), &game_walker_controller_class_desc));
  EXPECT_EQ(hero->getMaxDeviation(), 0.f);
  EXPECT_EQ(ai->getMaxDeviation(), 0.f);
  EXPECT_EQ(hero->controlledObject, nullptr);
}

TEST_F(CtTest, HeroControlTellsTheHeroControllerFromOtherPlayerControllers)
{
  ParagraphWalker *w = addWalker<ParagraphWalker>(Point3(0, 0, 0));
  // Hero control needs a SamplePlayerController; another player controller counts as player but
  // not hero, and NetPlayerController as neither.
  EXPECT_FALSE(w->isHeroControlled());
  w->controller = new CtOtherPlayerController;
  EXPECT_FALSE(w->isHeroControlled());
  EXPECT_TRUE(w->controlledByPlayer());
  w->controller = new SamplePlayerController;
  EXPECT_TRUE(w->isHeroControlled());
  w->controller = new NetPlayerController;
  EXPECT_FALSE(w->isHeroControlled());
  EXPECT_FALSE(w->controlledByPlayer());
}

// --- the named settings cache ---------------------------------------------------------------

TEST_F(CtTest, NamedSettingsLoadOnceByName)
{
  writeFile("gameData/walkers/a.blk", "v:i=1\n");
  writeFile("gameData/walkers/b.txt", "v:i=2\n");
  writeFile("gameData/walkers.v2/c.blk", "v:i=3\n");
  struct Case
  {
    const char *name;
    bool loaded;
    int v;
  } cases[] = {
    {"gameData/walkers/a", true, 1},
    {"gameData/walkers/b.txt", true, 2},
    {"gameData/walkers.v2/c", true, 3}, // a dot in the folder only
    {"gameData\\walkers/a.blk", true, 1},
    {"gameData/walkers/missing", false, -1},
  };
  for (const Case &c : cases)
  {
    // Nothing is cached before get, and get loads on first use.
    EXPECT_EQ(named_blk_find(c.name), -1) << c.name;
    EXPECT_EQ(named_blk_get(c.name), c.loaded) << c.name;
    int idx = named_blk_find(c.name);
    if (!c.loaded)
    {
      // a failed entry stays failed
      EXPECT_EQ(idx, -1) << c.name;
      EXPECT_FALSE(named_blk_get(c.name)) << c.name;
      continue;
    }
    ASSERT_GE(idx, 0) << c.name;
    EXPECT_EQ(named_blk_block(idx)->getInt("v", -1), c.v) << c.name;
    EXPECT_TRUE(named_blk_get(c.name)) << c.name; // cached
  }
  int n = named_blk_count();
  // The file is rewritten, but a lookup in other letter case finds the cached entry: no new entry
  // and the old value 1.
  writeFile("gameData/walkers/a.blk", "v:i=9\n");
  EXPECT_TRUE(named_blk_get("GAMEDATA/Walkers/A"));
  EXPECT_EQ(named_blk_count(), n);
  EXPECT_EQ(named_blk_block(named_blk_find("gamedata/walkers/a"))->getInt("v", -1), 1);
  // A null name, index n just past the end and -1 all give nothing; clear empties the cache.
  EXPECT_EQ(named_blk_find(nullptr), -1);
  EXPECT_FALSE(named_blk_get(nullptr));
  EXPECT_EQ(named_blk_block(n), nullptr);
  EXPECT_EQ(named_blk_block(-1), nullptr);
  named_blk_clear();
  EXPECT_EQ(named_blk_count(), 0);
  EXPECT_EQ(named_blk_find("gameData/walkers/a"), -1);
}

// --- controllers in scripts -----------------------------------------------------------------

TEST_F(CtTest, ControllersReachScriptsAsCheckedReferences)
{
  bind_ai_script_bhv();
  RefPtr<AIController> ctrl(new AIController);
  // The controller is pushed, stored as t_ctrl and popped; the behaviour built from it reports it
  // as owner.
  sq_push_ai_controller(vm(), ctrl.get());
  SquirrelVM::getRootTable().setValue("t_ctrl", sq_get_stack_object(vm(), -1));
  sq_pop(vm(), 1);
  run("t_b <- AIScriptBhv(t_ctrl)");
  EXPECT_TRUE(b("t_b.getAIController() == t_ctrl"));
  AIScriptBhv *bhv = native<AIScriptBhv>("t_b");
  ASSERT_NE(bhv, nullptr);
  EXPECT_EQ(bhv->owner, ctrl.get());

  // Once the controller is released, a behaviour built from the same script value gets no owner.
  ctrl.release(); // the script's value outlives the controller: it no longer reaches it
  run("t_c <- AIScriptBhv(t_ctrl)");
  AIScriptBhv *late = native<AIScriptBhv>("t_c");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->owner, nullptr);
  EXPECT_TRUE(b("t_c.getAIController() == null"));
  run("t_b = null; t_c = null");
  bhv->delRef();
  late->delRef();
}
