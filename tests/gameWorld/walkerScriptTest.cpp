// The script class Walker: members, methods, its GameWalkerState and the references it hands out.
#include "gameSceneScriptTestUtil.h"
#include <fx/ost_effectObject.h>
#include <functional>

using namespace tmops;

namespace
{
// Every method with arguments of the right kinds.
const char *const ws_all_calls[] = {
  "controlledByPlayer()",
  "getIrqHandler()",
  "getCameraTarget()",
  "getDamagePoint()",
  "getMoveType()",
  "applyHit(1, 1, null, 0, Point3(0, 0, 1), false)",
  "spawnBlood(1, Point3(0, 0, 1))",
  "spawnBleed(\"fx\", 1, \"eye\", Point3(0, 0, 1))",
  "getAnimHelper()",
  "getAnimController()",
  "getAnimCharState()",
  "getEyePos()",
  "addImpulse(Point3(), Point3(1, 0, 0))",
  "addForce(Point3(1, 0, 0))",
  "getMass()",
  "getInvMass()",
  "enablePhysBody(true)",
  "teleportTo(Point3(1, 2, 3))",
  "setClippable(false)",
  "setScale(2)",
  "getScale()",
  "setCorpseDelay(1, 2, 3)",
  "setTransparent(0.5)",
  "getNodeTm(\"eye\", TMatrix())",
  "isLocal()",
  "getUID()",
  "getBodyParts()",
  "setSkinManOffset(Point3(1, 1, 1))",
  "getScriptObj()",
  "resetExtraLight()",
  "addExtraLight(Point3(), 1, Color3(1, 1, 1))",
  "addExtraAmbLight(Color3(1, 1, 1))",
  "getStuckTime()",
  "setMaterial(\"stone\")",
};
} // namespace

// Each call changes one argument of a valid call in `ws_all_calls` to a wrong kind, or to a
// non-finite point. Every call must fail with the same message. The field checks afterwards show
// that a refused call left the walker at its defaults.
TEST_F(GameSceneScriptTest, WalkerMethodsCheckTheirArguments)
{
  GsWalker *w = addWalker(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  const char *calls[] = {
    "applyHit(\"1\", 1, null, 5, Point3(), true)",
    "applyHit(1, 1.5, GameScene(), 5, Point3(), true)",
    "applyHit(1, 1, null, 5, TMatrix(), true)",
    "applyHit(1, 1, null, 5, Point3(), \"yes\")",
    "applyHit(1, 1)",
    "spawnBlood(Point3(), Point3())",
    "spawnBlood(1, null)",
    "spawnBleed(1, 1, \"eye\", Point3())",
    "spawnBleed(\"fx\", 1, null, Point3())",
    "addImpulse(Point3(), 1)",
    "addForce(null)",
    "enablePhysBody(\"no\")",
    "teleportTo(TMatrix())",
    "setClippable(Point3())",
    "setScale(\"2\")",
    "setCorpseDelay(1, 2, \"3\")",
    "setTransparent(null)",
    "getNodeTm(\"eye\", Point3())",
    "getNodeTm(1, TMatrix())",
    "setSkinManOffset(3)",
    "addExtraLight(Point3(), 1, Point3(1, 1, 1))",
    "addExtraAmbLight(Point3(1, 1, 1))",
    "setMaterial(3)",
    // points that are no place, force or direction
    "teleportTo(Point3(t_nan, 0, 0))",
    "teleportTo(Point3(0, t_inf, 0))",
    "teleportTo(Point3(0, 0, -t_inf))",
    "addForce(Point3(0, t_nan, 0))",
    "addImpulse(Point3(0, 0, 0), Point3(t_inf, 0, 0))",
    "applyHit(1, 1, null, 5, Point3(t_nan, 0, 1), true)",
    "spawnBlood(1, Point3(0, t_inf, 0))",
    "setSkinManOffset(Point3(t_nan, 1, 1))",
  };
  // The product is meant to overflow the script's float to infinity, and infinity minus infinity
  // then gives NaN for the point cases.
  run("t_inf <- 1.0e30 * 1.0e30; t_nan <- t_inf - t_inf");
  for (const char *c : calls)
    EXPECT_EQ(err(std::string("t_w.") + c), "Incorrect function argument") << c;
  // These are the values a fresh walker from `addWalker` has: life 100, scale 1, opacity 1 and a
  // corpse delay of 5000.
  EXPECT_EQ(w->life, 100.f);
  EXPECT_EQ(w->charState.origin.x, 0.f);
  EXPECT_EQ(w->scale, 1.f);
  EXPECT_EQ(w->baseOpacity, 1.f);
  EXPECT_EQ(w->force.x, 0.f);
  EXPECT_TRUE(w->clippable);
  EXPECT_EQ(w->corpseDelay, 5000.f);
  EXPECT_EQ(w->params->skinManOffset.x, 0.f);
  for (float l : w->extraLight)
    EXPECT_EQ(l, 0.f);
  EXPECT_TRUE(gs.blood.empty());
}

// Method calls need a live native Walker behind `this`. The class itself fails, as does a
// script-built `Walker()`, a derived instance whose constructor never calls the base, and `.call`
// with a GameEntity or a plain integer as `this`. All of these must give the same error.
TEST_F(GameSceneScriptTest, WalkerMethodsNeedALiveWalker)
{
  GsWalker *w = addWalker(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  run("t_e <- GameEntity(); t_hollow <- Walker()");
  run("class t_Derived extends Walker { constructor() {} }\nt_d <- t_Derived()");
  EXPECT_TRUE(b("t_hollow instanceof Walker"));
  for (const char *c : ws_all_calls)
  {
    std::string call = c;
    // Each call string is split into a name and its arguments so it can be rebuilt as a `.call`
    // with another `this`. For example, "setScale(2)" gives name "setScale", args "2" and tail ",
    // 2)", so the call becomes "Walker.setScale.call(t_e, 2)". For "isLocal()" the args are empty
    // and the tail is just ")".
    std::string name = call.substr(0, call.find('('));
    std::string args = call.substr(call.find('(') + 1);
    // Drops the closing parenthesis that the substring kept.
    args.pop_back();
    std::string tail = args.empty() ? ")" : ", " + args + ")";
    EXPECT_EQ(err("Walker." + call), "the object is not a class instance") << c;
    EXPECT_EQ(err("t_hollow." + call), "the object is not a class instance") << c;
    EXPECT_EQ(err("t_d." + call), "the object is not a class instance") << c;
    EXPECT_EQ(err("Walker." + name + ".call(t_e" + tail), "the object is not a class instance") << c;
    EXPECT_EQ(err("Walker." + name + ".call(5" + tail), "the object is not a class instance") << c;
  }
  // None of the refused calls reached the real walker bound to `t_w`.
  EXPECT_EQ(w->scale, 1.f);
  EXPECT_EQ(w->charState.origin.x, 0.f);
  // so are the methods it inherits
  EXPECT_EQ(err("t_hollow.getName()"), "the object is not a class instance");
  EXPECT_EQ(err("t_hollow.setOrigin(TMatrix())"), "the object is not a class instance");
  EXPECT_EQ(err("t_d.isVisible()"), "the object is not a class instance");
  // Member reads on the hollow instance fail as well, but their message is not pinned.
  EXPECT_NE(err("t_hollow.state"), "");
  EXPECT_NE(err("t_hollow.maxLife"), "");
  // a walker gone
  scene->queueRemove(w);
  scene->addAndRemoveQueuedObjects();
  for (const char *c : ws_all_calls)
    EXPECT_EQ(err(std::string("t_w.") + c), "the object is not a class instance") << c;
}

// Each member written from script must reach the native field and read back unchanged. `showNames`
// holds a whole number, so 3.7 is stored as 3.
TEST_F(GameSceneScriptTest, WalkerMembersAreTheWalkersFields)
{
  GsWalker *w = addWalker(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  struct Case
  {
    const char *member;
    const char *value;
    std::function<float()> native;
    float want;
  } cases[] = {
    {"maxLife", "250.5", [&] { return w->maxLife; }, 250.5f},
    {"timeSinceLastHit", "1.25", [&] { return w->timeSinceLastHit; }, 1.25f},
    {"timeSinceLastShot", "3", [&] { return w->timeSinceLastShot; }, 3.f},
    {"timeWaitOnDie", "0.5", [&] { return w->timeWaitOnDie; }, 0.5f},
    {"hasJumpVel", "true", [&] { return float(w->hasJumpVel); }, 1.f},
    {"isLegsFeedbackEnabled", "true", [&] { return float(w->isLegsFeedbackEnabled); }, 1.f},
    {"drawShadow", "false", [&] { return float(w->drawShadow); }, 0.f},
    {"animTimeScale", "0.25", [&] { return w->animTimeScale; }, 0.25f},
    {"showNames", "3.7", [&] { return float(w->showNames); }, 3.f},
    {"tremorAmp", "0.125", [&] { return w->tremorAmp; }, 0.125f},
  };
  for (const Case &c : cases)
  {
    run(std::string("t_w.") + c.member + " = " + c.value);
    EXPECT_EQ(c.native(), c.want) << c.member;
    std::string read = std::string("t_w.") + c.member;
    // Boolean members are turned into 1.0 or 0.0 in script, so one float comparison serves every
    // case.
    if (!strcmp(c.value, "true") || !strcmp(c.value, "false"))
      read = "(" + read + " ? 1.0 : 0.0)";
    EXPECT_EQ(f(read + ".tofloat()"), c.want) << c.member;
  }
  // A native write is visible to the next script read, so reads go through to the field.
  w->maxLife = 77.f;
  EXPECT_EQ(f("t_w.maxLife"), 77.f);
  // Color3 components map to the field's x, y and z: `b` reads back `lightMul.z`, which is 0.75
  // here.
  run("t_w.lightMul = Color3(0.25, 0.5, 0.75)");
  EXPECT_EQ(w->lightMul.y, 0.5f);
  EXPECT_EQ(w->lightMul.z, 0.75f);
  EXPECT_EQ(f("t_w.lightMul.b"), 0.75f);
  EXPECT_TRUE(b("t_w.lightMul instanceof Color3"));
  // an entity's members stay reachable through the derived class
  run("t_w.transPr = 4");
  EXPECT_EQ(w->transPr, 4);
}

// `state` refers to the walker's own life and is not a copy. Writes through it, or through a kept
// reference such as `t_st`, change `w->life` at once, and setting life to 0 marks the info facet
// dead immediately.
TEST_F(GameSceneScriptTest, WalkerStateRefersToTheWalkersLife)
{
  GsWalker *w = addWalker(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  EXPECT_TRUE(b("t_w.state instanceof GameWalkerState"));
  EXPECT_EQ(f("t_w.state.life"), 100.f);
  run("t_w.state.life = 0");
  EXPECT_EQ(w->life, 0.f);
  EXPECT_TRUE(w->infoFacet.isDead()); // at once
  run("t_st <- t_w.state; t_st.life = 40");
  EXPECT_EQ(w->life, 40.f);
  w->life = 12.f;
  EXPECT_EQ(f("t_st.life"), 12.f);
  // assigning a state copies its life; the script's own value stays its own
  run("t_own <- GameWalkerState(); t_own.life = 7; t_w.state = t_own; t_own.life = 8");
  EXPECT_EQ(w->life, 7.f);
  EXPECT_EQ(f("t_own.life"), 8.f);
  // Assigning a value of another class is fatal, with the binding's type-mismatch message.
  EXPECT_SQ_FATAL_MSG(run("t_w.state = Point3()"), "exception: SquirrelError(_T(\"INSTANCE type assignment mismatch\"))");
  // past the walker's death the kept state is a script error, not freed memory
  scene->queueRemove(w);
  scene->addAndRemoveQueuedObjects();
  EXPECT_NE(err("t_st.life"), "");
  EXPECT_NE(err("t_st.life = 1"), "");
  EXPECT_NE(err("t_w.state"), "");
  EXPECT_EQ(f("t_own.life"), 8.f);
  run("t_own = null");
}

// The walker stands at (1, 2, 3) and gets a clip capsule from y 0 to y 2, so the damage point's y
// of 1 lies midway between the capsule's ends. The camera target's y and the eye position's z
// match the origin.
TEST_F(GameSceneScriptTest, WalkerMethodResults)
{
  GsWalker *w = addWalker(Point3(1, 2, 3));
  GsWalker *other = addWalker(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  set_script_walker("t_o", other);
  w->clipCapsule.set(Point3(1, 0, 3), Point3(1, 2, 3), 1.f, 0.3f);
  w->clipCapsuleValid = true;
  EXPECT_FALSE(b("t_w.controlledByPlayer()"));
  w->makeHero();
  EXPECT_TRUE(b("t_w.controlledByPlayer()"));
  // The hero has no controller of its own here, so its stuck time reads as 0.
  EXPECT_EQ(f("t_w.getStuckTime()"), 0.f); // the hero
  struct StuckController : GameWalkerController
  {
    float getStuckTime() override { return 2.5f; }
  };
  // Stuck time comes from the walker's controller when it has one. With no controller it falls
  // back to 0.
  other->controller = new StuckController;
  EXPECT_EQ(f("t_o.getStuckTime()"), 2.5f);
  EXPECT_FALSE(b("t_o.controlledByPlayer()"));
  other->controller = nullptr;
  EXPECT_EQ(f("t_o.getStuckTime()"), 0.f);

  EXPECT_EQ(f("t_w.getCameraTarget().y"), 2.f);
  EXPECT_EQ(f("t_w.getEyePos().z"), 3.f);
  EXPECT_EQ(f("t_w.getDamagePoint().y"), 1.f);
  w->charState.charMoveType = CMT_RUN;
  EXPECT_EQ(i("t_w.getMoveType()"), int(CMT_RUN));
  // With no physics body the mass is 100, so the inverse mass is 0.01.
  EXPECT_EQ(f("t_w.getMass()"), 100.f); // no body
  EXPECT_FLOAT_EQ(f("t_w.getInvMass()"), 0.01f);
  run("t_w.setScale(2); t_w.setTransparent(0.25); t_w.setCorpseDelay(7, 8, 9.9)");
  EXPECT_EQ(f("t_w.getScale()"), 2.f);
  EXPECT_EQ(w->baseOpacity, 0.25f);
  EXPECT_EQ(w->corpseDelay, 7.f);
  EXPECT_EQ(w->corpseFade, 8.f);
  // The third argument is stored as a whole number: 9.9 gives a corpse limit of 9.
  EXPECT_EQ(w->corpseLimit, 9);
  run("t_w.teleportTo(Point3(4, 5, 6)); t_w.addForce(Point3(1, 0, 0)); t_w.addForce(Point3(1, 0, 0)); t_w.setClippable(false)");
  EXPECT_EQ(w->charState.origin.y, 5.f);
  // Forces add up: two pushes of x = 1 leave a force of 2.
  EXPECT_EQ(w->force.x, 2.f);
  EXPECT_FALSE(w->clippable);
  run("t_w.setSkinManOffset(Point3(0, 0.5, 0))");
  EXPECT_EQ(w->params->skinManOffset.y, 0.5f);
  EXPECT_FALSE(b("t_w.isLocal()"));
  run("t_w.addExtraAmbLight(Color3(1, 0, 2))");
  // Each colour channel is scaled into `extraLight`: red 1 gives [0] = 0.282095, and blue 2 gives
  // [2] = 0.56419.
  EXPECT_NEAR(w->extraLight[0], 0.282095f, 1e-6f);
  EXPECT_NEAR(w->extraLight[2], 2 * 0.282095f, 1e-6f);
  run("t_w.resetExtraLight()");
  EXPECT_EQ(w->extraLight[2], 0.f);
  // The last argument is an integer here and is accepted, while the string "yes" was refused
  // earlier. The damage, the hit argument and the attacker are all recorded on the walker.
  run("t_w.applyHit(30, 1, t_o, 5, Point3(0, 0, 1), 1)");
  ASSERT_EQ(w->damages.size(), 1u);
  EXPECT_EQ(w->damages[0], 30.f);
  EXPECT_EQ(w->lastHitArg, 5);
  EXPECT_EQ(w->lastAttacker, other);

  // null where there is nothing
  for (const char *c : {"getAnimController()", "getAnimHelper()", "getBodyParts()", "getScriptObj()"})
    EXPECT_TRUE(b(std::string("t_w.") + c + " == null")) << c;
  run("t_so <- { kind = \"hero\" }");
  w->scriptObject = eval("t_so");
  EXPECT_EQ(s("t_w.getScriptObj().kind"), "hero");
  w->scriptObject.reset();
  // Without a physics body, setting a material returns without an error and changes nothing.
  run("t_w.setMaterial(\"stone\")"); // no body: nothing

  // the identifier: one per walker, kept while it lives
  EXPECT_NE(i("t_w.getUID()"), i("t_o.getUID()"));
  EXPECT_EQ(i("t_w.getUID()"), i("t_w.getUID()"));
  // In this setup, index 1 of the scene's walker list is `w`, and it reports the same identifier.
  EXPECT_EQ(i("t_w.getUID()"), i("GameScene.getListOfAllWalkers()[1].getUID()"));
}

// Of the amounts tried, only 1 and 499.5 spawn blood; 0.5, 500, 1000 and -3 do not. Blood starts
// at the eyes, at y 1.5 here, and the direction (0, 0, 4) is stored as the unit z axis. The global
// flag is restored at the end so other tests are not affected.
TEST_F(GameSceneScriptTest, WalkerBloodOnlyForModestAmounts)
{
  GsWalker *w = addWalker(Point3(0, 1.5f, 0));
  set_script_walker("t_w", w);
  bool was = bloodEnabled;
  bloodEnabled = true;
  for (const char *a : {"0.5", "1", "499.5", "500", "1000", "-3"})
    run(std::string("t_w.spawnBlood(") + a + ", Point3(0, 0, 4))");
  ASSERT_EQ(gs.blood.size(), 2u);
  EXPECT_EQ(gs.blood[0].amount, 1.f);
  EXPECT_EQ(gs.blood[1].amount, 499.5f);
  EXPECT_EQ(gs.blood[0].pos.y, 1.5f); // the eyes
  EXPECT_EQ(gs.blood[0].dir.z, 1.f);
  run("t_w.spawnBlood(2, Point3())");
  // A zero direction stays zero and is not refused.
  EXPECT_EQ(gs.blood.back().dir.z, 0.f);
  bloodEnabled = false;
  run("t_w.spawnBlood(2, Point3(0, 0, 1))");
  EXPECT_EQ(gs.blood.size(), 3u);
  bloodEnabled = was;
}

// The handler from script points at the walker's own `irqHandler`. After the walker is removed,
// the reference resolves to null instead of to freed memory.
TEST_F(GameSceneScriptTest, WalkerIrqHandlerIsACheckedReference)
{
  GsWalker *w = addWalker(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  run("t_irq <- t_w.getIrqHandler()");
  EXPECT_TRUE(b("t_irq instanceof AnimCharIrqHelper"));
  EXPECT_EQ(native<AnimV20::IAnimCharIrqHandler>("t_irq"), &w->irqHandler);
  EXPECT_EQ(w->irqHandler.irq(3, nullptr, 1, 2), 0);
  scene->queueRemove(w);
  scene->addAndRemoveQueuedObjects();
  EXPECT_EQ(native<AnimV20::IAnimCharIrqHandler>("t_irq"), nullptr);
}

TEST_F(GameSceneScriptTest, WalkerPushesOfMissingClassesAreFatal)
{
  GsWalker *w = addWalker(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  struct Case
  {
    SQUserPointer tag;
    const char *cls, *call;
  } cases[] = {
    {SqClassTag<AnimV20::IAnimCharIrqHandler>::tag(), "AnimCharIrqHelper", "t_w.getIrqHandler()"},
    {SqClassTag<Walker>::tag(), "Walker", "GameScene.getListOfAllWalkers()"},
    {SqClassTag<GameWalkerState>::tag(), nullptr, "t_w.state"}, // a member: the binding's getVar report
  };
  // Each case deletes one class from the script class registry, keyed by its type tag, and then
  // runs a call that must push an instance of that class. Pushing the instance must be fatal. The
  // state member reports through the binding's getVar with a generic message instead of naming the
  // class.
  for (const Case &c : cases)
    EXPECT_SQ_FATAL_MSG(
      {
        SquirrelVM::getClassRegistry().push();
        sq_pushinteger(vm(), sq_type_tag_key(c.tag));
        sq_deleteslot(vm(), -2, SQFalse);
        sq_pop(vm(), 1);
        eval(c.call);
      },
      c.cls ? std::string("exception: SquirrelError(_T(\"Push(): could not create INSTANCE of \" \"") + c.cls + "\"))"
            : std::string("exception: SquirrelError(msg.s)"))
      << c.call;
}

namespace
{
// An effect noting the spawn parameters it is given.
struct WsBleedFx final : EffectObject
{
  // Every parameter id is recorded in order, so the test can see which one was set first.
  std::vector<uint32_t> ids;
  // Spawn amounts add up over calls: 3, then 2, then 1 gives 6.
  float spawned = 0.f;
  Point3 pos = Point3(0, 0, 0), dir = Point3(0, 0, 0);
  // A clone is a fresh effect with nothing recorded.
  EffectObject *clone() override { return new WsBleedFx; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  // `v` is read as a float or a Point3 depending on the id. Any other id is only recorded.
  void setParam(uint32_t id, void *v) override
  {
    ids.push_back(id);
    if (id == HUID_SPAWN)
      spawned += *(float *)v;
    else if (id == HUID_SPAWN_POS)
      pos = *(Point3 *)v;
    else if (id == HUID_SPAWN_DIR)
      dir = *(Point3 *)v;
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override {}
  void render(int) override {}
};
// Effects of the pack, counting the references handed out and given back.
struct WsFxFactory final : WkPackFactory
{
  // The count goes up for each non-null `getResource`, and down by the number of `made` entries
  // equal to the released resource.
  int refs = 0;
  unsigned getClassId() override { return EFFECT_GAMERES_CLASSID; }
  const char *getClassName() override { return "Effect"; }
  GameResource *make() override { return (GameResource *)new WsBleedFx; }
  void drop(GameResource *r) override { delete (WsBleedFx *)r; }
  GameResource *getResource(int res_id) override
  {
    GameResource *r = WkPackFactory::getResource(res_id);
    refs += r != nullptr;
    return r;
  }
  void releaseResource(GameResource *r) override
  {
    for (auto &kv : made)
      refs -= kv.second == r;
  }
};
// A single factory is shared by every test in this group, so `SetUp` resets its count.
WsFxFactory ws_fx;

class WalkerNodeScriptTest : public WalkerCreateTest
{
protected:
  // The factory is registered before the pack loads, so the pack's two effects, bleed_a and
  // bleed_b, are created through it.
  void SetUp() override
  {
    WalkerCreateTest::SetUp();
    add_game_resource_factory(&ws_fx);
    ws_fx.refs = 0;
    wk_load_pack("fx.grp", {{EFFECT_GAMERES_CLASSID, "bleed_a"}, {EFFECT_GAMERES_CLASSID, "bleed_b"}});
  }
  void TearDown() override
  {
    // The pack file is deleted before the base teardown runs.
    remove("fx.grp");
    WalkerCreateTest::TearDown();
  }
};
} // namespace

// An unknown node returns false and leaves the given matrix untouched, so its row 3 still reads 9.
// The "eye" node's translation row gives y 1.8 and z 0.1.
TEST_F(WalkerNodeScriptTest, NodeMatrices)
{
  Walker *w = create(WK_DESC);
  set_script_walker("t_w", w);
  run("t_tm <- TMatrix(); t_tm[3] = Point3(9, 9, 9)");
  EXPECT_FALSE(b("t_w.getNodeTm(\"nosuch\", t_tm)"));
  EXPECT_EQ(f("t_tm[3].x"), 9.f); // kept
  EXPECT_TRUE(b("t_w.getNodeTm(\"eye\", t_tm)"));
  EXPECT_NEAR(f("t_tm[3].y"), 1.8f, 1e-5f);
  EXPECT_NEAR(f("t_tm[3].z"), 0.1f, 1e-5f);
  w->delRef();
}

// Nothing is stored for an unknown node, an unknown effect, or a resource that is not an effect.
// The first successful spawn keeps its effect. Later spawns, even with another effect name or from
// another walker, feed that same object, because the resource is used directly and not cloned.
TEST_F(WalkerNodeScriptTest, BleedingSharesTheFirstEffect)
{
  Walker *a = create(WK_DESC);
  Walker *b2 = create(WK_DESC);
  set_script_walker("t_a", a);
  set_script_walker("t_b", b2);
  run("t_a.spawnBleed(\"bleed_a\", 3, \"nosuch\", Point3(0, 2, 0))");
  EXPECT_EQ(a->bleedFx, nullptr) << "no node: nothing";
  run("t_a.spawnBleed(\"nosuch_fx\", 3, \"eye\", Point3(0, 2, 0))");
  EXPECT_EQ(a->bleedFx, nullptr) << "no such effect";
  run("t_a.spawnBleed(\"hero_char\", 3, \"eye\", Point3(0, 2, 0))");
  EXPECT_EQ(a->bleedFx, nullptr) << "not an effect";
  run("t_a.spawnBleed(\"bleed_a\", 3, \"eye\", Point3(0, 2, 0))");
  ASSERT_NE(a->bleedFx, nullptr);
  WsBleedFx *fx = (WsBleedFx *)a->bleedFx;
  // The raytracer parameter is the first one set on the effect.
  EXPECT_EQ(fx->ids.front(), uint32_t(HUID_RAYTRACER));
  EXPECT_EQ(fx->spawned, 3.f);
  // The effect starts at the eye node's height, and the direction (0, 2, 0) arrives as the unit y
  // axis.
  EXPECT_NEAR(fx->pos.y, 1.8f, 1e-5f);
  EXPECT_EQ(fx->dir.y, 1.f);
  run("t_a.spawnBleed(\"bleed_b\", 2, \"eye\", Point3(0, 0, 0))");
  EXPECT_EQ(a->bleedFx, fx) << "the first effect stays";
  EXPECT_EQ(fx->spawned, 5.f);
  EXPECT_EQ(fx->dir.y, 0.f);
  run("t_b.spawnBleed(\"bleed_a\", 1, \"eye\", Point3(0, 1, 0))");
  EXPECT_EQ(b2->bleedFx, fx) << "the resource itself: one effect for both";
  EXPECT_EQ(fx->spawned, 6.f);
  // Each walker holds one reference to the effect and gives it back when it is released.
  EXPECT_EQ(ws_fx.refs, 2);
  a->delRef();
  EXPECT_EQ(ws_fx.refs, 1);
  b2->delRef();
  EXPECT_EQ(ws_fx.refs, 0);
}

// Each getter returns an instance of its script class bound to the walker's own object. Once the
// walker is released, every kept reference resolves to null.
TEST_F(WalkerNodeScriptTest, ControllerHelperAndBodyParts)
{
  Walker *w = create(WK_DESC);
  set_script_walker("t_w", w);
  EXPECT_TRUE(b("t_w.getAnimController() instanceof AnimCharController"));
  EXPECT_TRUE(b("t_w.getAnimHelper() instanceof AnimCharHelper"));
  EXPECT_TRUE(b("t_w.getBodyParts() instanceof BodyParts"));
  EXPECT_TRUE(b("t_w.getAnimCharState() instanceof AnimCharState"));
  run("t_parts <- t_w.getBodyParts(); t_helper <- t_w.getAnimHelper(); t_irq <- t_w.getAnimController().getIrqHandler()");
  EXPECT_EQ(native<BodyParts>("t_parts"), w->bodyParts);
  EXPECT_EQ(native<AnimV20::IAnimCharIrqHandler>("t_irq"),
    static_cast<AnimV20::IAnimCharIrqHandler *>(w->getAnimController()));
  w->delRef();
  EXPECT_EQ(native<BodyParts>("t_parts"), nullptr);
  EXPECT_EQ(native<AnimCharHelper>("t_helper"), nullptr);
  EXPECT_EQ(native<AnimV20::IAnimCharIrqHandler>("t_irq"), nullptr);
}
