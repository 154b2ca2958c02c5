// Walker creation: controllers by walker type, the separation from the scene's walkers, the
// set-up from the settings file and the grounding of the hero.
#include "controllersTestUtil.h"

namespace
{
class CreateObjsTest : public CtTest
{
protected:
  // A humanoid held by the test, not in the scene.
  CtWalker *newWalker()
  {
    BaseGameScene::currentScene = nullptr;
    CtWalker *w = new CtWalker;
    BaseGameScene::currentScene = scene;
    w->addRef();
    made.push_back(w);
    return w;
  }
  std::vector<CtWalker *> made;
  void TearDown() override
  {
    for (CtWalker *w : made)
      w->delRef();
    CtTest::TearDown();
  }
  static TMatrix at(const Point3 &p)
  {
    TMatrix m;
    m.identity();
    set_axis(m, 3, p);
    return m;
  }
};
} // namespace

TEST_F(CreateObjsTest, WalkerTypesGiveTheirControllers)
{
  struct Case
  {
    int type;
    const RuntimeClassDesc *cls;
  } cases[] = {
    {0, &sample_player_controller_class_desc},
    {1, &ai_controller_class_desc},
    {2, &net_player_controller_class_desc},
    {3, nullptr},
  };
  for (const Case &c : cases)
  {
    CtWalker *w = newWalker();
    RefPtr<GameCharacterController> old(new CtOtherPlayerController);
    w->controller = old.get();
    old->setControlledEntity(w);
    createObjs(w, c.type, at(Point3(0, 0, 0)), "none", nullptr, nullptr, nullptr);
    EXPECT_EQ(old->getRefCount(), 1) << c.type; // the walker let it go
    EXPECT_EQ(old->controlledObject, nullptr) << c.type;
    if (!c.cls)
    {
      EXPECT_FALSE(w->controller) << c.type;
      continue;
    }
    ASSERT_TRUE(w->controller) << c.type;
    EXPECT_EQ(w->controller->getRuntimeClass(), c.cls) << c.type;
    EXPECT_EQ(w->controller->getRefCount(), 1) << c.type; // only the walker holds it
    EXPECT_EQ(w->controller->controlledObject, w) << c.type;
    EXPECT_EQ(w->notHero, c.type != 0) << c.type;
    EXPECT_EQ(w->grounded, c.type == 0 ? 1 : 0) << c.type;
    EXPECT_EQ(w->capsules, 1) << c.type; // the collision capsule is made
  }
}

TEST_F(CreateObjsTest, OtherWalkerTypesAreFatal)
{
  CtWalker *w = newWalker();
  for (int type : {4, -1})
    EXPECT_SQ_FATAL_MSG(createObjs(w, type, at(Point3(0, 0, 0)), "none", nullptr, nullptr, nullptr),
      "Invalid walker type " + std::to_string(type));
}

TEST_F(CreateObjsTest, SetUpFromTheSettingsFacingTheOtherWay)
{
  writeFile("gameData/Characters/lizard.blk", "v:i=5\nmass:r=0\nwalker{ clip{ rad:r=0.4 } }\n");
  CtWalker *w = newWalker();
  TMatrix tm;
  set_axis(tm, 0, Point3(0, 0, -1));
  set_axis(tm, 1, Point3(0, 1, 0));
  set_axis(tm, 2, Point3(1, 0, 0));
  set_axis(tm, 3, Point3(2, 3, 4));
  createObjs(w, 1, tm, "gameData/Characters/lizard", "res", "texA", "texB");
  ASSERT_EQ(w->setups.size(), 1u);
  const CtWalker::Setup &s = w->setups[0];
  EXPECT_EQ(s.v, 5);
  EXPECT_EQ(s.res, "res");
  EXPECT_EQ(s.from, "texA");
  EXPECT_EQ(s.to, "texB");
  EXPECT_P3_NEAR(s.tm.getcol(0), Point3(0, 0, 1));
  EXPECT_P3_NEAR(s.tm.getcol(1), Point3(0, 1, 0));
  EXPECT_P3_NEAR(s.tm.getcol(2), Point3(-1, 0, 0));
  EXPECT_P3_EQ(s.tm.getcol(3), Point3(2, 3, 4));
  // before the set-up: standing idle, looking along the placement, no controller yet
  EXPECT_EQ(s.moveType, CMT_IDLE);
  EXPECT_P3_EQ(s.moveDir, Point3(1, 0, 0));
  EXPECT_P3_EQ(s.lookDir, Point3(1, 0, 0));
  EXPECT_EQ(s.controller, nullptr);
  EXPECT_P3_EQ(w->charState.origin, Point3(2, 3, 4));
  EXPECT_GE(named_blk_find("gameData/Characters/lizard"), 0);

  // a missing file: an empty block
  CtWalker *w2 = newWalker();
  createObjs(w2, 3, tm, "gameData/Characters/none", nullptr, nullptr, nullptr);
  ASSERT_EQ(w2->setups.size(), 1u);
  EXPECT_EQ(w2->setups[0].v, -1);
  EXPECT_EQ(w2->setups[0].res, "-");
}

// The placement tests give the walker the network controller, which draws no random numbers (an AI
// controller draws its step phase and aim error first).
TEST_F(CreateObjsTest, AWalkerOnTopOfAnotherJittersUntilClear)
{
  writeFile("w.blk", "walker{ clip{ rad:r=0.5 } }\n"); // no mass: the full distance
  struct Case
  {
    uint32_t seed;
    Point3 other;
    Point3 want;
    uint32_t stateAfter;
  } cases[] = {
    // F = (0.5 + 0.5) x 1.01; two attempts of (F r1, F r2)
    {12345, Point3(0, 0, 0), Point3(0x1.55695cp-1f, 0, -0x1.304b48p+0f), 229283573u},
    // twelve attempts: the last two also raise the walker by 0.2 each
    {588, Point3(0, 0, 0), Point3(0x1.25d8ccp+0f, 0x1.99999ap-2f, -0x1.6303cep-3f), 1237399828u},
    // heights 1.9 apart count as equal
    {12345, Point3(0, -1.9f, 0), Point3(0x1.55695cp-1f, 0, -0x1.304b48p+0f), 229283573u},
    // 2.0 apart never push
    {12345, Point3(0, 2.f, 0), Point3(0, 0, 0), 12345u},
    {12345, Point3(0, -2.f, 0), Point3(0, 0, 0), 12345u},
    // already 1.01 apart
    {12345, Point3(1.01f, 0, 0), Point3(0, 0, 0), 12345u},
  };
  for (const Case &c : cases)
  {
    Walker *other = addWalker<ParagraphWalker>(c.other);
    other->params->rad = 0.5f;
    CtWalker *w = newWalker();
    global_rnd_state = c.seed;
    createObjs(w, WALKER_TYPE_NET, at(Point3(0, 0, 0)), "w.blk", nullptr, nullptr, nullptr);
    EXPECT_P3_EQ(w->charState.origin, c.want) << c.seed;
    EXPECT_EQ(global_rnd_state, c.stateAfter) << c.seed;
    // the set-up happens where the walker ended up
    ASSERT_EQ(w->setups.size(), 1u);
    EXPECT_P3_EQ(w->setups[0].tm.getcol(3), c.want);
    scene->queueRemove(other);
    scene->addAndRemoveQueuedObjects();
  }
}

TEST_F(CreateObjsTest, MassOnBothSidesQuartersTheDistance)
{
  writeFile("light.blk", "mass:r=80\nwalker{ clip{ rad:r=0.5 } }\n");
  writeFile("ghost.blk", "walker{ clip{ rad:r=0.5 } }\n");
  Walker *other = addWalker<ParagraphWalker>(Point3(0.3f, 0, 0));
  other->params->rad = 0.5f; // no body: mass 100
  global_rnd_state = 7;
  CtWalker *w = newWalker();
  createObjs(w, WALKER_TYPE_NET, at(Point3(0, 0, 0)), "light.blk", nullptr, nullptr, nullptr);
  EXPECT_P3_EQ(w->charState.origin, Point3(0, 0, 0)); // 0.3 is beyond 1.01 / 4
  EXPECT_EQ(global_rnd_state, 7u);
  CtWalker *w2 = newWalker();
  createObjs(w2, 1, at(Point3(0, 0, 0)), "ghost.blk", nullptr, nullptr, nullptr);
  Point3 d = sub(w2->charState.origin, other->charState.origin);
  EXPECT_GE(d.x * d.x + d.z * d.z, 1.01f * 1.01f);
  EXPECT_NE(global_rnd_state, 7u);
}

TEST_F(CreateObjsTest, EveryWalkerIsClearedNotOnlyTheFirst)
{
  writeFile("w.blk", "walker{ clip{ rad:r=0.5 } }\n");
  // a ring of walkers around the place: a step that clears one lands near another
  std::vector<Walker *> ring;
  for (int i = 0; i < 8; i++)
  {
    float a = float(i) * 0.7853982f;
    Walker *o = addWalker<ParagraphWalker>(Point3(1.2f * cosf(a), 0, 1.2f * sinf(a)));
    o->params->rad = 0.5f;
    ring.push_back(o);
  }
  Walker *centre = addWalker<ParagraphWalker>(Point3(0, 0, 0));
  centre->params->rad = 0.5f;
  global_rnd_state = 99;
  CtWalker *w = newWalker();
  createObjs(w, WALKER_TYPE_NET, at(Point3(0, 0, 0)), "w.blk", nullptr, nullptr, nullptr);
  ring.push_back(centre);
  for (Walker *o : ring)
  {
    Point3 d = sub(w->charState.origin, o->charState.origin);
    float dy = fabsf(d.y) < 2.f ? 0.f : d.y;
    EXPECT_GE(d.x * d.x + dy * dy + d.z * d.z, 1.01f * 1.01f) << ct_p3(o->charState.origin);
  }
}

TEST_F(CreateObjsTest, TheWalkerItselfInTheSceneDoesNotPush)
{
  CtWalker *w = newWalker();
  scene->addNow(w); // in the entity list
  global_rnd_state = 5;
  createObjs(w, WALKER_TYPE_NET, at(Point3(1, 0, 1)), "none", nullptr, nullptr, nullptr);
  EXPECT_P3_EQ(w->charState.origin, Point3(1, 0, 1));
  EXPECT_EQ(global_rnd_state, 5u);
}

TEST_F(CreateObjsTest, TheGameWorldsCreationReachesIt)
{
  // what the level's scripts call goes through the game's services
  struct Services : RecordingServices
  {
    void createObjs(Walker *w, int kind, const TMatrix &tm, const char *blk, const char *r1, const char *r2,
      const char *r3) override
    {
      ::createObjs(w, kind, tm, blk, r1, r2, r3);
    }
  } gs;
  set_game_world_services(&gs);
  CtWalker *w = newWalker();
  create_walker_objs(w, 0, at(Point3(0, 0, 0)), "none");
  EXPECT_TRUE(w->isHeroControlled());
  EXPECT_EQ(w->grounded, 1);
  set_game_world_services(&services);
}
