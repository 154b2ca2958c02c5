// The game scene's script classes and root functions, the level callbacks and the hero choice.
#include "gameSceneScriptTestUtil.h"

using namespace tmops;

// Each call either gives one argument of the wrong kind or passes a transform holding NaN or
// infinity. Every call must fail with the same message, and none may record a set-up, finish the
// game, touch the selective list or flags, or damage the walker.
TEST_F(GameSceneScriptTest, WrongArgumentKindsChangeNothing)
{
  GsWalker *w = addWalker(Point3(0, 0, 0), "w");
  set_script_walker("t_w", w);
  run("t_e <- GameEntity()");
  const char *calls[] = {
    "GameScene.placeSapiensActor(1, TMatrix(), \"a\")",
    "GameScene.placeSapiensActor(t_w, Point3(), \"a\")",
    "GameScene.placeSapiensActor(t_w, TMatrix(), 1)",
    "GameScene.placeFakeActor(t_e, TMatrix(), \"a\")",
    "GameScene.placeFakeActor(t_w, null, \"a\")",
    "GameScene.placeSapiensActorRes(t_w, TMatrix(), \"a\", \"b\", 3, \"d\")",
    "GameScene.addObject(3)",
    "GameScene.removeObject(Point3())",
    "t_s.findWalkerTarget(t_w, null)",
    "t_s.findWalkerTarget(t_e, AutoTargetParams())",
    "t_s.setCameraPriority(1, 2)",
    "t_s.setCameraPriority(\"a\", \"b\")",
    "t_s.addToSelectiveList(\"e\")",
    "t_s.removeFromSelectiveList(TMatrix())",
    "t_s.enableSelectiveRendering(\"on\")",
    "t_s.enableSpecialSelectiveRendering(Point3())",
    "GameScene.getScriptObjTm(1)",
    "GameScene.finishGame(\"yes\")",
    "GameScene.moveHero(Point3())",
    "GameScene.createHero(t_w, 5)",
    "GameScene.createHeroByBlk(t_w, TMatrix(), null)",
    "GameScene.setupNetPlayer(\"w\", TMatrix())",
    "t_s.makeExplosion(TMatrix(), 1, 2, 3, 4, 5, null, 6)",
    "t_s.makeExplosion(Point3(), 1, 2, 3, 4, 5, 7, 6)",
    "t_s.makeExplosion(Point3(), 1, 2, \"3\", 4, 5, null, 6)",
    "trace_ray(Point3(), Point3(), \"far\")",
    "trace_ray_static(Point3(), TMatrix(), 1, null)",
    "trace_ray_static(Point3(), Point3(), 1, 2)",
    "trace_ray_walkers(Point3(), Point3(), Point3(), 1, null)",
    "trace_ray_walkers(Point3(), Point3(), Point3(), null, t_e)",
    "spawn_blood_effect(Point3(), Point3(), Point3())",
    // walker set-ups at no place
    "GameScene.placeSapiensActor(t_w, t_nan_tm, \"a\")",
    "GameScene.placeSapiensActorRes(t_w, t_inf_tm, \"a\", \"b\", \"c\", \"d\")",
    "GameScene.placeFakeActor(t_w, t_nan_tm, \"a\")",
    "GameScene.createHero(t_w, t_inf_tm)",
    "GameScene.createHeroByBlk(t_w, t_nan_tm, \"b\")",
    "GameScene.setupNetPlayer(t_w, t_inf_tm)",
  };
  // 1e30 * 1e30 overflows to infinity, and infinity minus infinity gives NaN, which goes into
  // t_nan_tm's translation row. These globals only have to exist before the loop runs, because the
  // array above holds nothing but strings.
  run("t_inf <- 1.0e30 * 1.0e30; t_nan_tm <- TMatrix(); t_nan_tm[3] = Point3(0, t_inf - t_inf, 0)");
  // t_inf_tm is a transform whose first row holds an infinite entry.
  run("t_inf_tm <- TMatrix(); t_inf_tm[0] = Point3(t_inf, 0, 0)");
  for (const char *c : calls)
    EXPECT_EQ(err(c), "Incorrect function argument") << c;
  // gs.made gets one entry for each createObjs call, so an empty vector shows that no walker
  // set-up reached the services.
  EXPECT_TRUE(gs.made.empty());
  EXPECT_FALSE(gameFinished);
  EXPECT_EQ(scene->selectiveList.num, 0);
  EXPECT_FALSE(scene->selectiveRendering);
  EXPECT_FALSE(scene->specialSelectiveRendering);
  EXPECT_TRUE(w->damages.empty());
}

// Each call goes through the class object instead of an instance, so every method that needs a
// scene must refuse it and change no flag.
TEST_F(GameSceneScriptTest, MethodsNeedAnInstance)
{
  const char *calls[] = {
    "GameScene.addAndRemoveQueuedObjects()",
    "GameScene.findWalkerTarget(null, AutoTargetParams())",
    "GameScene.setCameraPriority(\"a\", 1)",
    "GameScene.clearSelectiveList()",
    "GameScene.addToSelectiveList(null)",
    "GameScene.removeFromSelectiveList(null)",
    "GameScene.enableSelectiveRendering(true)",
    "GameScene.enableSpecialSelectiveRendering(true)",
    "GameScene.makeExplosion(Point3(), 1, 2, 3, 4, 5, null, 6)",
  };
  for (const char *c : calls)
    EXPECT_EQ(err(c), "the object is not a class instance") << c;
  EXPECT_FALSE(scene->selectiveRendering);
  EXPECT_FALSE(scene->specialSelectiveRendering);
}

// Null walkers and entities are refused wherever a set-up, target search or walker trace needs
// one. Adding, removing or listing with null, and moving the hero when none exists, pass with no
// error and change nothing.
TEST_F(GameSceneScriptTest, NullWalkersAndEntities)
{
  const char *refused[] = {
    "GameScene.placeSapiensActor(null, TMatrix(), \"a\")",
    "GameScene.placeFakeActor(null, TMatrix(), \"a\")",
    "GameScene.placeSapiensActorRes(null, TMatrix(), \"a\", \"b\", \"c\", \"d\")",
    "GameScene.createHero(null, TMatrix())",
    "GameScene.createHeroByBlk(null, TMatrix(), \"b\")",
    "GameScene.setupNetPlayer(null, TMatrix())",
    "t_s.findWalkerTarget(null, AutoTargetParams())",
    "trace_ray_walkers(Point3(), Point3(0, 0, 1), null, null, null)",
  };
  for (const char *c : refused)
    EXPECT_EQ(err(c), "Incorrect function argument") << c;
  EXPECT_TRUE(gs.made.empty());
  // No hero exists in this test, so moveHero must quietly do nothing.
  for (const char *c : {"GameScene.addObject(null)", "GameScene.removeObject(null)", "t_s.addToSelectiveList(null)",
         "t_s.removeFromSelectiveList(null)", "GameScene.moveHero(TMatrix())"})
    EXPECT_EQ(err(c), "") << c;
  EXPECT_EQ(scene->selectiveList.num, 0);
  // A zero pending count shows that addObject(null) queued nothing.
  EXPECT_EQ(BaseGameScene::pendingAddCount(), 0);
  // A number, no argument at all, or an unknown class name each yield an empty list.
  EXPECT_EQ(i("GameScene.getListOfAllObjects(3).len()"), 0);
  EXPECT_EQ(i("GameScene.getListOfAllObjects().len()"), 0);
  EXPECT_EQ(i("GameScene.getListOfAllObjects(\"NoSuchClass\").len()"), 0);
}

// Each set-up reaches GsServices::createObjs with its own kind number and description. Placing a
// sapiens actor sets life 100 and corpse timings of 10000 and 3000. A fake actor then raises life
// to 1e8 and clears the corpse delay.
TEST_F(GameSceneScriptTest, WalkerSetUpsByKind)
{
  GsWalker *w = addWalker(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  run("t_tm <- TMatrix(); t_tm[3] = Point3(1, 2, 3)");
  run("GameScene.placeSapiensActor(t_w, t_tm, \"ai.blk\")");
  EXPECT_EQ(w->life, 100.f);
  EXPECT_EQ(w->maxLife, 100.f);
  EXPECT_EQ(w->corpseDelay, 10000.f);
  EXPECT_EQ(w->corpseFade, 3000.f);
  run("GameScene.placeFakeActor(t_w, t_tm, \"fake.blk\")");
  EXPECT_EQ(w->life, 100000000.f);
  EXPECT_EQ(w->corpseDelay, 0.f);
  run("GameScene.placeSapiensActorRes(t_w, t_tm, \"res.blk\", \"r1\", \"r2\", \"r3\")");
  run("GameScene.createHeroByBlk(t_w, t_tm, \"hero2.blk\")");
  run("GameScene.setupNetPlayer(t_w, t_tm)");
  ASSERT_EQ(gs.made.size(), 5u);
  // Kinds and descriptions are listed in call order. "-,-,-" is how createObjs writes three null
  // resource names. setupNetPlayer uses the default hero description.
  struct Want
  {
    int kind;
    const char *blk, *res;
  } want[] = {{1, "ai.blk", "-,-,-"}, {3, "fake.blk", "-,-,-"}, {1, "res.blk", "r1,r2,r3"}, {0, "hero2.blk", "-,-,-"},
    {2, "gameData/Characters/hero.blk", "-,-,-"}};
  for (size_t k = 0; k < gs.made.size(); k++)
  {
    EXPECT_EQ(gs.made[k].w, w) << k;
    EXPECT_EQ(gs.made[k].kind, want[k].kind) << k;
    EXPECT_EQ(gs.made[k].blk, want[k].blk) << k;
    EXPECT_EQ(gs.made[k].res, want[k].res) << k;
    // A y of 2 comes from t_tm's translation, which shows that each set-up got the caller's
    // transform.
    EXPECT_EQ(gs.made[k].pos.y, 2.f) << k;
  }
  // setupNetPlayer also registers the walker as the net player.
  EXPECT_EQ(get_net_player(), w);
}

// Without settings, or without a hero key, the default description is used. "custom.blk" is taken
// as given, while a bare "bob" is expanded under gameData/Characters. A script get_hero_blk
// callback wins over the settings, even for "nobody", which has no file.
TEST_F(GameSceneScriptTest, HeroDescriptionChoice)
{
  // These files make sure the two named descriptions exist on disk.
  writeFile("custom.blk", "a:i=1\n");
  writeFile("gameData/Characters/bob.blk", "a:i=1\n");
  struct Case
  {
    const char *settings;
    bool callback;
    const char *want;
  } cases[] = {
    {nullptr, false, "gameData/Characters/hero.blk"},
    {"game_start{ scene:t=\"x\" }", false, "gameData/Characters/hero.blk"},
    {"game_start{ hero:t=\"custom.blk\" }", false, "custom.blk"},
    {"game_start{ hero:t=\"bob\" }", false, "gameData/Characters/bob.blk"},
    {"game_start{ hero:t=\"bob\" }", true, "from_script.blk"},
    {"game_start{ hero:t=\"nobody\" }", true, "from_script.blk"},
  };
  for (const Case &c : cases)
  {
    gs.haveSettings = c.settings != nullptr;
    gs.settings.reset();
    if (c.settings)
    {
      ASSERT_TRUE(gs.settings.loadFromText(c.settings, int(strlen(c.settings)), "settings.blk"));
    }
    // The callback is defined or deleted for every case, so no case inherits the previous one's
    // root table.
    if (c.callback)
      run("::get_hero_blk <- function() { return \"from_script.blk\" }");
    else
      run("if (\"get_hero_blk\" in ::getroottable()) delete ::getroottable().get_hero_blk");
    String out;
    get_hero_description(out);
    EXPECT_STREQ(out.str(), c.want) << (c.settings ? c.settings : "(none)") << c.callback;
  }
  // With no callback, a hero name whose description is missing is fatal, and so is a callback that
  // throws.
  run("if (\"get_hero_blk\" in ::getroottable()) delete ::getroottable().get_hero_blk");
  gs.haveSettings = true;
  const char *bad = "game_start{ hero:t=\"nobody\" }";
  ASSERT_TRUE(gs.settings.loadFromText(bad, int(strlen(bad)), "settings.blk"));
  EXPECT_SQ_FATAL_MSG(
    {
      String out;
      get_hero_description(out);
    },
    "Invalid hero selected: 'nobody'");
  run("::get_hero_blk <- function() { throw \"broken\" }");
  EXPECT_SQ_FATAL_MSG(
    {
      String out;
      get_hero_description(out);
    },
    "exception: SquirrelError(_T(\"SquirrelFunction<> call failed\"))");
}

// createHero records kind 0 with the default description. It moves the view 1.8 above the hero, so
// y goes from 2 to 3.8. The inverse view matrix holds the negated translation, giving -3.8 and -1.
TEST_F(GameSceneScriptTest, CreateHeroPutsTheViewAboveIt)
{
  GsWalker *w = addWalker(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  run("t_tm <- TMatrix(); t_tm[3] = Point3(1, 2, 3); GameScene.createHero(t_w, t_tm)");
  ASSERT_EQ(gs.made.size(), 1u);
  EXPECT_EQ(gs.made[0].kind, 0);
  EXPECT_EQ(gs.made[0].blk, "gameData/Characters/hero.blk");
  EXPECT_EQ(cur_view_pos.x, 1.f);
  EXPECT_FLOAT_EQ(cur_view_pos.y, 3.8f);
  EXPECT_EQ(cur_view_pos.z, 3.f);
  EXPECT_FLOAT_EQ(cur_view_tm.m[3][1], 3.8f);
  EXPECT_FLOAT_EQ(cur_view_itm.m[3][1], -3.8f);
  EXPECT_FLOAT_EQ(cur_view_itm.m[3][0], -1.f);
}

// The search returns the first entity of its class that has the given name. a is created before
// the walker of the same name, so a wins until it is removed, and then the walker answers. An
// empty name matches nothing, even though blank carries an empty name.
TEST_F(GameSceneScriptTest, SearchAnswersTheFirstNamedEntityOfItsClass)
{
  GameEntity *a = new GameEntity;
  a->setName("twin");
  GsWalker *w = addWalker(Point3(0, 0, 0), "twin");
  GameEntity *blank = new GameEntity;
  blank->setName("");
  // Entities created with new only join the scene once the queues are processed here.
  scene->addAndRemoveQueuedObjects();
  EXPECT_EQ(native<GameEntity>("GameScene.game_entities()[\"twin\"]"), a);
  EXPECT_TRUE(b("GameScene.game_entities()[\"\"] == null"));
  EXPECT_TRUE(b("GameScene.game_entities()[\"nobody\"] == null"));
  EXPECT_TRUE(b("GameScene.anim_obj_instances()[\"twin\"] == null"));
  EXPECT_TRUE(b("GameScene.game_entities() instanceof GameSceneSearch"));
  // a fresh search is over GameEntity
  EXPECT_EQ(native<GameEntity>("GameSceneSearch()[\"twin\"]"), a);
  scene->queueRemove(a);
  scene->addAndRemoveQueuedObjects();
  // Once a has left the scene, the walker is the only entity named "twin" that remains.
  EXPECT_EQ(walkerOf("GameScene.game_entities()[\"twin\"]"), w);
  (void)blank;
}

// Walker lists run from the newest object to the oldest. A walker whose runtime class derives from
// Walker still counts as one, and the plain entity is counted only under GameEntity, giving 4.
// With no current scene, both lists come back empty.
TEST_F(GameSceneScriptTest, WalkerListsAreInReverseSceneOrder)
{
  GsWalker *w1 = addWalker(Point3(0, 0, 0));
  new GameEntity;
  GsWalker *w2 = addWalker(Point3(0, 0, 0));
  w2->derived = true;
  GsWalker *w3 = addWalker(Point3(0, 0, 0));
  scene->addAndRemoveQueuedObjects();
  EXPECT_EQ(i("GameScene.getListOfAllWalkers().len()"), 3);
  EXPECT_EQ(walkerOf("GameScene.getListOfAllWalkers()[0]"), w3);
  EXPECT_EQ(walkerOf("GameScene.getListOfAllWalkers()[1]"), w2);
  EXPECT_EQ(walkerOf("GameScene.getListOfAllWalkers()[2]"), w1);
  EXPECT_EQ(i("GameScene.getListOfAllObjects(\"Walker\").len()"), 3);
  EXPECT_EQ(walkerOf("GameScene.getListOfAllObjects(\"Walker\")[1]"), w2);
  EXPECT_EQ(i("GameScene.getListOfAllObjects(\"GameEntity\").len()"), 4);
  EXPECT_EQ(i("GameScene.getListOfAllObjects(\"x\", \"Walker\").len()"), 3); // the last argument
  currentGameScene = nullptr;
  EXPECT_EQ(i("GameScene.getListOfAllWalkers().len()"), 0);
  EXPECT_EQ(i("GameScene.getListOfAllObjects(\"Walker\").len()"), 0);
  currentGameScene = scene;
}

// The position table keys objects by their exact name, so "Door" and "door" stay apart and an
// empty name is kept. getScriptObjTm("DOOR") still finds "Door", whose x is 1.
TEST_F(GameSceneScriptTest, ScriptObjectsByName)
{
  auto mark = [&](const char *name, float x) {
    ScriptObject *o = new ScriptObject;
    o->name = name;
    o->tm.identity();
    o->tm.m[3][0] = x;
    scene->scriptObjects.list.push_back(o);
  };
  mark("Door", 1.f);
  mark("door", 2.f);
  mark("", 3.f);
  EXPECT_EQ(f("GameScene.getScriptObjsPosTable().door.x"), 2.f);
  EXPECT_EQ(f("GameScene.getScriptObjsPosTable().Door.x"), 1.f);
  EXPECT_EQ(f("GameScene.getScriptObjsPosTable()[\"\"].x"), 3.f);
  EXPECT_EQ(f("GameScene.getScriptObjTm(\"DOOR\")[3].x"), 1.f);
  // A missing name gives null in every one of these forms. Only the exact pair (name, true) below
  // is fatal.
  for (const char *c : {"GameScene.getScriptObjTm(\"none\")", "GameScene.getScriptObjTm(\"none\", false)",
         "GameScene.getScriptObjTm(\"none\", 1)", "GameScene.getScriptObjTm(\"none\", true, true)"})
    EXPECT_TRUE(b(std::string(c) + " == null")) << c;
  EXPECT_SQ_FATAL_MSG(eval("GameScene.getScriptObjTm(\"none\", true)"), "Object 'none' not found in scene");
}

// finishGame sets the flag even when passed false. hideOnFreeze starts true and can be written
// from script, and selective rendering accepts an integer as on.
TEST_F(GameSceneScriptTest, FlagsHeroAndMembers)
{
  run("GameScene.finishGame(false)");
  EXPECT_TRUE(gameFinished);
  EXPECT_TRUE(b("t_s.hideOnFreeze"));
  run("t_s.hideOnFreeze = false");
  EXPECT_FALSE(scene->hideOnFreeze);
  run("t_s.enableSelectiveRendering(1); t_s.enableSpecialSelectiveRendering(true)");
  EXPECT_TRUE(scene->selectiveRendering);
  EXPECT_TRUE(scene->specialSelectiveRendering);

  EXPECT_TRUE(b("GameScene.getHero() == null"));
  GsWalker *h = addWalker(Point3(0, 0, 0));
  // A player controller is what lets GameScene.getHero find this walker.
  h->makeHero();
  EXPECT_EQ(walkerOf("GameScene.getHero()"), h);
  run("t_tm <- TMatrix(); t_tm[3] = Point3(4, 5, 6); GameScene.moveHero(t_tm)");
  EXPECT_EQ(h->charState.origin.x, 4.f);
  EXPECT_EQ(h->charState.origin.z, 6.f);

  // isLevelIsl is false before ::isIsl exists. Afterwards it passes the level script name to
  // ::isIsl and returns that function's answer.
  EXPECT_FALSE(b("GameScene.isLevelIsl()"));
  gs.scriptName = "lvl";
  run("::isIsl <- function(n) { return n == \"lvl\" }");
  EXPECT_TRUE(b("GameScene.isLevelIsl()"));
  EXPECT_TRUE(b("get_game_scene() instanceof GameScene"));
  currentGameScene = nullptr;
  EXPECT_TRUE(b("get_game_scene() == null"));
  currentGameScene = scene;
}

// Checks the defaults of a fresh AutoTargetParams, then writes members from script. The nested
// write t_p.dir.x must reach the native object, just as the whole-Point3 write does.
TEST_F(GameSceneScriptTest, AutoTargetParamsDefaultsAndMembers)
{
  run("t_p <- AutoTargetParams()");
  EXPECT_EQ(f("t_p.rad0"), 0.5f);
  EXPECT_EQ(f("t_p.rad1"), 5.f);
  EXPECT_EQ(f("t_p.weightFront"), 1.f);
  EXPECT_EQ(f("t_p.weightBack"), 0.f);
  EXPECT_FLOAT_EQ(f("t_p.threshold"), 0.1f);
  EXPECT_EQ(i("t_p.checkByAnimClass"), -1);
  EXPECT_FALSE(b("t_p.fullBlend"));
  EXPECT_EQ(f("t_p.distToFullBlend"), 0.f);
  EXPECT_EQ(f("t_p.morphTime"), 0.25f);
  run("t_p.dir = Point3(0, 0, 2); t_p.rad1 = 7; t_p.dir.x = 3");
  AutoTargetParams *p = native<AutoTargetParams>("t_p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->rad1, 7.f);
  EXPECT_EQ(p->dir.z, 2.f);
  EXPECT_EQ(p->dir.x, 3.f);
  run("t_st <- GameWalkerState(); t_st.life = 4");
  EXPECT_EQ(f("t_st.life"), 4.f);
  // a script-made walker has nothing behind it
  EXPECT_EQ(err("Walker().getMoveType()"), "the object is not a class instance");
  GsWalker *w = addWalker(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  EXPECT_TRUE(b("t_w instanceof AnimCharLinked && t_w instanceof Walker"));
}

// Script references do not keep removed walkers or released scenes alive. Once the native object
// is gone, calls through the old reference fail as non-instances. A scene constructed in script
// holds exactly one reference, owned by its instance.
TEST_F(GameSceneScriptTest, ReferencesOutlivingTheirObjectsRaiseErrors)
{
  GsWalker *h = addWalker(Point3(0, 0, 0));
  h->makeHero();
  run("t_h <- GameScene.getHero()");
  scene->queueRemove(h);
  scene->addAndRemoveQueuedObjects(); // dies here
  EXPECT_EQ(err("t_h.getEyePos()"), "the object is not a class instance");

  GameScene *other = new GameScene;
  // addRef keeps the other scene alive after it stops being current. The script reference works
  // until delRef drops this count.
  other->addRef();
  currentGameScene = other;
  run("t_old <- get_game_scene()");
  currentGameScene = scene;
  EXPECT_EQ(err("t_old.clearSelectiveList()"), "");
  other->delRef();
  EXPECT_EQ(err("t_old.clearSelectiveList()"), "the object is not a class instance");
  // a constructed scene belongs to its instance
  run("t_own <- GameScene()");
  GameScene *own = native<GameScene>("t_own");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->getRefCount(), 1);
  run("t_own = null");
}

// Each class's entry is deleted from the registry by its type tag. Pushing an instance afterwards
// must then be fatal, and the message names the class.
TEST_F(GameSceneScriptTest, PushesOfMissingClassesAreFatal)
{
  for (const char *cls : {"GameScene", "GameSceneSearch"})
  {
    std::string name = cls;
    EXPECT_SQ_FATAL_MSG(
      {
        SquirrelVM::getClassRegistry().push();
        sq_pushinteger(vm(), sq_type_tag_key(name == "GameScene" ? SqClassTag<GameScene>::tag() : SqClassTag<GameSceneSearch>::tag()));
        sq_deleteslot(vm(), -2, SQFalse);
        sq_pop(vm(), 1);
        eval(name == "GameScene" ? "get_game_scene()" : "GameScene.game_entities()");
      },
      "exception: SquirrelError(_T(\"Push(): could not create INSTANCE of \" \"" + name + "\"))");
  }
}

// run_level_on_finish returns false when no onFinish exists, and start leaves onUpdate empty. With
// functions defined, start calls onStart and stores onUpdate, which the scene's act calls with dt.
// A throwing onStart or onFinish is fatal.
TEST_F(GameSceneScriptTest, LevelCallbacks)
{
  EXPECT_FALSE(run_level_on_finish());
  run_level_on_start(); // nothing defined
  EXPECT_TRUE(scene->onUpdate.func.isNull());
  run("::t_log <- []\n"
      "::onStart <- function() { ::t_log.append(\"start\") }\n"
      "::onUpdate <- function(dt) { ::t_log.append(dt) }\n"
      "::onFinish <- function() { return true }");
  run_level_on_start();
  scene->act(0.25f, 0);
  EXPECT_EQ(s("::t_log[0]"), "start");
  EXPECT_EQ(f("::t_log[1]"), 0.25f);
  EXPECT_TRUE(run_level_on_finish());
  run("::onFinish <- function() { return false }");
  EXPECT_FALSE(run_level_on_finish());
  run("::onStart <- function() { throw \"x\" }");
  EXPECT_SQ_FATAL_MSG(run_level_on_start(), "exception: SquirrelError(_T(\"SquirrelFunction<> call failed\"))");
  run("::onFinish <- function() { throw \"x\" }");
  EXPECT_SQ_FATAL_MSG(run_level_on_finish(), "exception: SquirrelError(_T(\"SquirrelFunction<> call failed\"))");
  // The stored update function is released so the scene keeps no reference to this test's script.
  scene->onUpdate.release();
}

// cur_view_itm is bound to the native matrix. Writing one row changes it directly, while assigning
// a whole matrix copies the values, so later edits to t_m do not reach it. Self-assignment keeps
// the value, and a value of another type is fatal.
TEST_F(GameSceneScriptTest, ViewMatrixAndStaticRays)
{
  cur_view_itm.m[3][0] = 5.f;
  EXPECT_EQ(f("cur_view_itm[3].x"), 5.f);
  run("cur_view_itm[3] = Point3(7, 8, 9)"); // the instance refers to the native matrix
  EXPECT_EQ(cur_view_itm.m[3][1], 8.f);
  // a whole matrix is copied in; the script's matrix stays its own
  run("t_m <- TMatrix(); t_m[0] = Point3(0, 0, 1); t_m[2] = Point3(1, 0, 0); t_m[3] = Point3(1, 2, 3); cur_view_itm = t_m");
  EXPECT_EQ(cur_view_itm.m[0][2], 1.f);
  EXPECT_EQ(cur_view_itm.m[2][0], 1.f);
  EXPECT_EQ(cur_view_itm.m[3][2], 3.f);
  run("t_m[3] = Point3(0, 0, 0)");
  EXPECT_EQ(cur_view_itm.m[3][0], 1.f);
  run("::cur_view_itm = ::cur_view_itm; cur_view_itm = cur_view_itm");
  EXPECT_EQ(cur_view_itm.m[3][1], 2.f);
  EXPECT_SQ_FATAL_MSG(run("cur_view_itm = Point3()"), "exception: SquirrelError(_T(\"INSTANCE type assignment mismatch\"))");
  // no level geometry: no hit
  EXPECT_FALSE(b("trace_ray(Point3(), Point3(0, -1, 0), 10)"));
  EXPECT_EQ(f("trace_ray_static(Point3(), Point3(0, -1, 0), 10, null)"), -1.f);
}
