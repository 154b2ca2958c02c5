/*
 * Drives the script bindings of game entities, linked animated characters, linked effects and
 * capsules through a Squirrel fixture whose helpers run code and read results as strings, numbers,
 * booleans or errors. Tests follow reference counts as script instances, the add queue and the
 * scene take and release ownership. They also check that calls on an instance whose native object
 * is gone, or was never the right class, fail with a fixed message instead of reaching native
 * code. LinkedFx.setParam is checked against a recording effect, and the scene's onUpdate hook is
 * shown to run only on acts that are neither frozen nor paused.
 */
#include "worldScriptTestUtil.h"
#include <fx/ost_effectObject.h>

namespace
{
// A recording effect: each setParam appends the id and the float at the value pointer, or -1 for a
// null pointer, so tests can count passed values and read them back.
class ParamEffect : public EffectObject
{
public:
  std::vector<uint32_t> ids;
  std::vector<float> floats;
  EffectObject *clone() override { return new ParamEffect; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *value) override
  {
    ids.push_back(id);
    floats.push_back(value ? *(float *)value : -1.f);
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override {}
  void render(int) override {}
};
} // namespace

TEST_F(WorldScriptTest, AConstructedEntityIsQueuedAndOwnedByItsInstance)
{
  // Construction with a current scene puts the entity in the add queue.
  run("t_e <- GameEntity(); t_e.setName(\"bob\"); t_e.transPr = 7");
  GameEntity *e = native<GameEntity>("t_e");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(BaseGameScene::isQueuedForAdd(e));
  EXPECT_EQ(e->getRefCount(), 2); // the queue's and the instance's
  EXPECT_STREQ(e->getName(), "bob");
  EXPECT_EQ(e->transPr, 7);
  EXPECT_EQ(s("t_e.getName()"), "bob");
  EXPECT_FALSE(b("t_e.controlledByPlayer()"));
  scene->act(0.1f, 0);
  EXPECT_TRUE(e->inScene);
  run("t_e = null");
  // Dropping the last script variable leaves the reference the scene took over from the queue.
  EXPECT_EQ(e->getRefCount(), 1); // the scene's
}

TEST_F(WorldScriptTest, WithoutASceneTheInstanceHoldsTheOnlyReference)
{
  BaseGameScene::currentScene = nullptr;
  // Without a scene nothing is queued, and a second variable on the same instance does not raise
  // the native count.
  run("t_e <- GameEntity(); t_w <- t_e");
  GameEntity *e = native<GameEntity>("t_e");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getRefCount(), 1);
  EXPECT_EQ(BaseGameScene::pendingAddCount(), 0);
  run("t_e = null; t_w = null");
}

TEST_F(WorldScriptTest, AnEntityKeptPastItsDeathIsNoLongerAnInstance)
{
  GameEntity *e = new GameEntity;
  scene->act(0.f, 0);
  e->setName("doomed");
  // A script function that stores whatever it receives, used to push a native entity into script.
  run("t_seen <- []\nfunction t_onEntity(x) { t_seen.append(x) }");
  SquirrelFunction<> f(SquirrelVM::getRootTable(), "t_onEntity");
  f(e);
  // A null entity arrives in script as null.
  f((GameEntity *)nullptr);
  EXPECT_TRUE(b("t_seen[0] instanceof GameEntity && t_seen[1] == null"));
  EXPECT_EQ(s("t_seen[0].getName()"), "doomed");
  EXPECT_EQ(e->getRefCount(), 1); // a pushed instance owns nothing

  // Because the pushed instance held no reference, removal and the next act leave t_seen[0] as an
  // instance with no native object.
  scene->queueRemove(e);
  scene->act(0.f, 0); // dies here
  const char *gone = "the object is not a class instance";
  for (const char *code : {"t_seen[0].getName()", "t_seen[0].setName(\"x\")", "t_seen[0].controlledByPlayer()",
         "t_seen[0].isEqual(null)"})
    EXPECT_EQ(err(code), gone) << code;
  // members fail too (the machine reports a failed _get or _set as a missing index)
  for (const char *code : {"t_seen[0].transPr", "t_seen[0].transPr = 1", "t_seen[0].transPos",
         "t_seen[0].transPos = Point3(1, 2, 3)"})
    EXPECT_NE(err(code), "") << code;
  // as an argument it is no entity
  run("t_live <- GameEntity()");
  // A dead instance passed as an argument is refused like any non-entity.
  EXPECT_EQ(err("t_live.isEqual(t_seen[0])"), "Incorrect function argument");
}

TEST_F(WorldScriptTest, IsEqualTable)
{
  run("t_a <- GameEntity(); t_b <- GameEntity(); t_fx <- LinkedFx()");
  struct Case
  {
    const char *expr;
    const char *want; // the result, or the error
  } cases[] = {
    {"t_a.isEqual(t_a)", "true"},
    {"t_a.isEqual(t_b)", "false"},
    {"t_a.isEqual(null)", "false"},
    {"t_fx.isEqual(t_fx)", "true"},
    {"t_a.isEqual(1)", "Incorrect function argument"},
    {"t_a.isEqual(\"t_a\")", "Incorrect function argument"},
    {"t_a.isEqual(Point3(0, 0, 0))", "Incorrect function argument"},
    {"GameEntity.isEqual.call(5, t_a)", "the object is not a class instance"},
  };
  for (const Case &c : cases)
  {
    // The expression is joined to an empty string so every result, bools included, comes back as
    // text, and a thrown error comes back as its message.
    SquirrelRef r = run(std::string("try { return \"\" + (") + c.expr + "); } catch (e) { return e; }");
    EXPECT_STREQ(r.toString(), c.want) << c.expr;
  }
}

TEST_F(WorldScriptTest, MembersReadCopiesAndWriteTheEntity)
{
  // t_p is a copy of transPos, so writing its x must leave the entity unchanged.
  run("t_e <- GameEntity(); t_e.transPos = Point3(1, 2, 3); t_p <- t_e.transPos; t_p.x = 9");
  GameEntity *e = native<GameEntity>("t_e");
  EXPECT_EQ(e->transPos.x, 1.f);
  EXPECT_EQ(e->transPos.z, 3.f);
  EXPECT_EQ(f("t_p.x"), 9.f);
  EXPECT_EQ(i("t_e.transPr"), 0);
}

TEST_F(WorldScriptTest, AnimCharLinkedScriptClass)
{
  run("t_p <- AnimCharLinked(); t_c <- AnimCharLinked(); t_slot <- t_p.addAnimCharLinked(t_c, \"no_node\", \"gun\")");
  AnimCharLinked *p = native<AnimCharLinked>("t_p");
  AnimCharLinked *c = native<AnimCharLinked>("t_c");
  ASSERT_TRUE(p && c);
  EXPECT_EQ(i("t_slot"), 0);
  EXPECT_EQ(p->children[0], c);
  EXPECT_STREQ(c->getName(), "gun");
  EXPECT_TRUE(b("t_p instanceof GameEntity"));
  // A null child gives -1 rather than an error, while wrong types, a plain GameEntity included,
  // raise an argument error.
  EXPECT_EQ(i("t_p.addAnimCharLinked(null, \"n\", \"x\")"), -1);
  for (const char *bad : {"t_p.addAnimCharLinked(1, \"n\", \"x\")", "t_p.addAnimCharLinked(t_c, 1, \"x\")",
         "t_p.addAnimCharLinked(GameEntity(), \"n\", \"x\")"})
    EXPECT_EQ(err(bad), "Incorrect function argument") << bad;

  run("t_c.localTimeScale = 0.5; t_c.setVisible(false)");
  EXPECT_EQ(c->localTimeScale, 0.5f);
  EXPECT_FALSE(c->visible);
  EXPECT_FALSE(b("t_c.isVisible()"));
  // Row 3 of the matrix holds the origin.
  run("local m = TMatrix(); m[3] = Point3(4, 5, 6); t_c.setOrigin(m)");
  EXPECT_EQ(c->tm.m[3][1], 5.f);
  EXPECT_EQ(f("t_c.getOrigin()[3].z"), 6.f);
  // Detaches the child again before the test ends.
  p->removeChildEntity(c, false);
}

TEST_F(WorldScriptTest, ABaseConstructorDoesNotMakeADerivedObject)
{
  // The derived class runs only GameEntity's constructor, so its native object is a plain
  // GameEntity and AnimCharLinked methods and members refuse it.
  run("class t_Fake extends AnimCharLinked { constructor() { ::GameEntity.constructor.call(this) } }\n"
      "t_f <- t_Fake()");
  EXPECT_EQ(err("t_f.setVisible(true)"), "the object is not a class instance");
  EXPECT_NE(err("t_f.localTimeScale = 2"), "");
  EXPECT_EQ(s("t_f.getName()"), ""); // as a GameEntity it is fine
}

TEST_F(WorldScriptTest, LinkedFxSetParamPassesOnlyFittingValues)
{
  run("t_fx <- LinkedFx()");
  LinkedFx *fx = native<LinkedFx>("t_fx");
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(err("t_fx.setParam(0xF2642399, TMatrix())"), ""); // no effect: nothing happens
  ParamEffect *eff = new ParamEffect;
  fx->effect = eff;
  struct Case
  {
    const char *call;
    bool set;
  } cases[] = {
    {"t_fx.setParam(0xF2642399, TMatrix())", true},       // HUID_TM
    {"t_fx.setParam(0xF2642399, 1)", false},              // an integer is no matrix
    {"t_fx.setParam(0xF2642399, Point3(0, 0, 0))", false},
    {"t_fx.setParam(0xD9034E15, Point3(1, 2, 3))", true}, // HUID_VELOCITY
    {"t_fx.setParam(0xE400581E, 2)", true},               // HUID_SPAWN_RATE: integer as float
    {"t_fx.setParam(0xE400581E, 2.5)", true},
    {"t_fx.setParam(0xB89D673C, true)", true},            // HUID_SEED: bool as integer
    {"t_fx.setParam(0xB89D673C, 1.5)", false},
    {"t_fx.setParam(0x242EE7B9, false)", true},           // HUID_BURST
    {"t_fx.setParam(0x955247C9, Color3(1, 1, 1))", true}, // HUID_COLOR_MULT
    {"t_fx.setParam(0x955247C9, Color4(1, 1, 1, 1))", false},
    {"t_fx.setParam(0xBAB277C9, null)", false},           // HUID_RAYTRACER: null passes nothing
    {"t_fx.setParam(0xBAB277C9, 5)", false},
    {"t_fx.setParam(0x12345678, 1.0)", false},            // unknown id
    {"t_fx.setParam(0x584F4242, 1.0)", false},            // get-only id
    {"t_fx.setParam(0xF2642399, \"text\")", false},
  };
  for (const Case &c : cases)
  {
    // Each call must finish with no script error; set says whether the effect received the value.
    size_t n = eff->ids.size();
    EXPECT_EQ(err(c.call), "") << c.call;
    EXPECT_EQ(eff->ids.size(), n + c.set) << c.call;
  }
  EXPECT_EQ(err("t_fx.setParam(\"id\", 1)"), "Incorrect function argument");
  run("t_fx.setParam(0xE400581E, 2)");
  // Integer 2 reaches the effect as float 2.0.
  EXPECT_EQ(eff->floats.back(), 2.f);
}

TEST_F(WorldScriptTest, CapsuleSetw)
{
  // Axis from (0,0,0) to (0,0,2) with radius 0.5: radiusSq 0.25, length 2, unit direction (0,0,1),
  // direction over length squared 2/4 = 0.5 on z, and a box grown by the radius to x from -0.5 and
  // z up to 2.5.
  run("t_c <- Capsule(); t_c.setw(Point3(0, 0, 0), Point3(0, 0, 2), 0.5)");
  GameCapsule *c = native<GameCapsule>("t_c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->radiusSq, 0.25f);
  EXPECT_EQ(c->length, 2.f);
  EXPECT_EQ(c->unitDir.z, 1.f);
  EXPECT_EQ(c->dirOverLenSq.z, 0.5f);
  EXPECT_EQ(c->box.lim[0].x, -0.5f);
  EXPECT_EQ(c->box.lim[1].z, 2.5f);
  EXPECT_EQ(c->endProj, 2.f);
  run("t_c.setw(Point3(1, 1, 1), Point3(1, 1, 1), 1)"); // a point: the length is raised, no NaN
  EXPECT_EQ(c->unitDir.x, 0.f);
  EXPECT_GT(c->length, 0.f);
  // GeomTreeNode cannot be constructed from script.
  EXPECT_NE(err("GeomTreeNode()"), "");
}

TEST_F(SqTest, AnEntityPushWithoutItsClassIsFatal)
{
  BaseGameScene::currentScene = nullptr;
  RefPtr<GameEntity> entity(new GameEntity);
  // The SqTest fixture binds no GameEntity class, so the push fails fatally with Push's message.
  EXPECT_SQ_FATAL(entity->pushToScript(vm()), "gameWorld/gameEntity.cpp", 31,
    "exception: SquirrelError(_T(\"Push(): could not create INSTANCE of \" \"GameEntity\"))");
}

TEST_F(WorldScriptTest, OnUpdateRunsWithTheStepOnlyWhileTheSceneActs)
{
  run("t_steps <- []\nfunction t_onUpdate(dt) { t_steps.append(dt) }");
  scene->onUpdate = SquirrelFunction<>(SquirrelVM::getRootTable(), "t_onUpdate");
  // Only this act, neither frozen nor paused, calls the function, passing its step 0.25.
  scene->act(0.25f, 0);
  scene->frozen = true;
  scene->act(0.5f, 0);
  scene->frozen = false;
  services.pause = 1;
  scene->act(0.75f, 0);
  services.pause = 0;
  EXPECT_EQ(i("t_steps.len()"), 1);
  EXPECT_EQ(f("t_steps[0]"), 0.25f);
  // Empties the handle so the scene keeps no script function after the test.
  scene->onUpdate = SquirrelFunction<>();
}
