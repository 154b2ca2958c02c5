/*
 * Exercises the game scene through a fixture scene and recording entities whose callbacks append
 * tags to a shared log, which takeLog drains. Entities enter and leave through add and remove
 * queues that a flush or the scene's act applies, and most tests assert both the resulting
 * membership and the exact log order. Further cases check slot reuse, the per-frame passes (act,
 * lighting, before-render, render, transparent, debug) and their filters, freezing and pausing,
 * corpses, selective rendering, the cached hero, navigation graph lifetime, time-speed blending
 * and turn_to. Constructing a RecEntity while BaseGameScene::currentScene is set queues it, so
 * tests clear that pointer when an entity must start outside the scene.
 */
#include "gameWorldTestUtil.h"
#include "guiFxProbe.h"
#include <math.h>

using SceneTest = WorldTest;

namespace
{
// Expected callback tags in call order, compared with what takeLog returns.
typedef std::vector<std::string> Log;
}

// Queue sequences before one flush and where each entity ends.
TEST_F(SceneTest, FlushTable)
{
  // Each case runs a sequence of queue operations on one fresh entity, flushes once, and states
  // the membership and callback log expected afterwards.
  struct Case
  {
    const char *what;
    std::string ops; // per step: a = queueAdd, r = queueRemove, n = addNow (before the flush)
    bool inScene;
    Log log;
  } cases[] = {
    {"queued add", "a", true, {"e:added"}},
    {"add then remove before one flush", "ar", false, {"e:added", "e:removed"}},
    {"remove then add: still added first", "ra", false, {"e:added", "e:removed"}},
    {"queued twice", "aa", true, {"e:added"}},
    {"only removal of an absent entity", "r", false, {}},
    {"in scene, then queued for removal", "nr", false, {"e:added", "e:removed"}},
  };
  for (const Case &c : cases)
  {
    // Constructing with no current scene keeps the entity out of the add queue, so only the case's
    // ops decide what is queued; the scene pointer is restored before they run.
    BaseGameScene::currentScene = nullptr;
    RefPtr<RecEntity> e(new RecEntity);
    BaseGameScene::currentScene = scene;
    // Example "ra": the removal is queued first, yet the flush logs e:added before e:removed and
    // leaves the entity out, so additions are applied before removals whatever the queue order.
    for (char op : c.ops)
      if (op == 'a')
        scene->queueAdd(e.get());
      else if (op == 'r')
        scene->queueRemove(e.get());
      else
        scene->addNow(e.get());
    scene->addAndRemoveQueuedObjects();
    EXPECT_EQ(e->inScene, c.inScene) << c.what;
    EXPECT_EQ(takeLog(), c.log) << c.what;
    // After a flush both static queues must be empty, including the duplicate and absent-entity
    // cases.
    EXPECT_EQ(BaseGameScene::pendingAddCount() + BaseGameScene::pendingRemoveCount(), 0) << c.what;
    // clear drops the scene's reference, and takeLog discards any removal tag it logs so the next
    // case starts with an empty log.
    scene->clear();
    takeLog();
    EXPECT_EQ(e->getRefCount(), 1) << c.what; // only ours is left
  }
}

TEST_F(SceneTest, AnEntityQueuedByOnAddedToSceneEntersInTheSameFlush)
{
  // first is queued on construction; second is made outside the scene and only gets queued from
  // first's added callback through spawnOnAdd.
  RecEntity *first = new RecEntity("first");
  BaseGameScene::currentScene = nullptr;
  RecEntity *second = new RecEntity("second");
  BaseGameScene::currentScene = scene;
  first->spawnOnAdd = second;
  // A single flush must also pick up the entity queued during its own processing, reporting two
  // additions.
  EXPECT_EQ(flush(), 2);
  EXPECT_TRUE(second->inScene);
  EXPECT_EQ(takeLog(), (Log{"first:added", "second:added"}));
}

TEST_F(SceneTest, AddNowAndRemoveNowRefuseWhatTheyCannotDo)
{
  RefPtr<RecEntity> e(new RecEntity);
  flush();
  // Adding an entity already in the scene must return -1 without taking another reference or a
  // second slot.
  int refs = e->getRefCount();
  EXPECT_EQ(scene->addNow(e.get()), -1);
  EXPECT_EQ(e->getRefCount(), refs);
  EXPECT_EQ(scene->entityCount(), 1);
  EXPECT_EQ(scene->addNow(nullptr), -1);
  EXPECT_FALSE(scene->removeNow(nullptr));
  // in some scene's bookkeeping but not in this array
  GameScene *other = new GameScene;
  other->addRef();
  BaseGameScene::currentScene = nullptr;
  RefPtr<RecEntity> stray(new RecEntity("stray"));
  // stray is made outside any scene and added directly to other, which puts it in slot 0.
  EXPECT_EQ(other->addNow(stray.get()), 0);
  EXPECT_FALSE(scene->removeNow(stray.get()));
  other->removeNow(stray.get());
  other->delRef();
  // The first removal succeeds and a repeated one reports false.
  EXPECT_TRUE(scene->removeNow(e.get()));
  EXPECT_FALSE(scene->removeNow(e.get()));
}

TEST_F(SceneTest, AFreedSlotIsTakenByTheNextAddition)
{
  RecEntity *e[5];
  for (int i = 0; i < 5; i++)
  {
    e[i] = new RecEntity("e" + std::to_string(i));
  }
  flush();
  for (int i = 0; i < 5; i++)
    ASSERT_EQ(scene->entities[i], e[i]);
  // Removing e3 leaves a null hole at index 3 rather than compacting the array.
  scene->queueRemove(e[3]);
  flush();
  EXPECT_EQ(scene->entities[3], nullptr);
  RecEntity *n = new RecEntity("n");
  // The next added entity fills that hole, so the array length stays 5.
  flush();
  EXPECT_EQ(scene->entities[3], n);
  EXPECT_EQ(scene->entities.num, 5);
}

TEST_F(SceneTest, AnEntityRemovingItselfDuringActIsActedThisFrameAndLeavesAtTheNext)
{
  struct SelfRemover : RecEntity
  {
    using RecEntity::RecEntity;
    // Acts normally, then queues its own removal while the scene is iterating its entities.
    void act(float dt, int c) override
    {
      RecEntity::act(dt, c);
      BaseGameScene::currentScene->queueRemove(this);
    }
  };
  new SelfRemover("s");
  new RecEntity("t");
  // The first act flushes the construction queue (both added) and then acts both; s's removal
  // request waits in the queue.
  scene->act(0.1f, 0);
  EXPECT_EQ(takeLog(), (Log{"s:added", "t:added", "s:act", "t:act"}));
  // The second act flushes first, so s is removed before the act pass and only t acts.
  scene->act(0.1f, 0);
  EXPECT_EQ(takeLog(), (Log{"s:removed", "t:act"}));
}

TEST_F(SceneTest, TransparentPassOrder)
{
  struct Ent
  {
    const char *tag;
    int pr;
    float depth; // along the camera's forward axis
  };
  // Expected order: lower transPr first, and within one priority the larger depth first; in the
  // last case b (priority -1) leads, then c at depth 6 before a at depth 5.
  struct Case
  {
    const char *what;
    std::vector<Ent> ents;
    Log order;
  } cases[] = {
    {"priority before depth", {{"near0", 0, 1.f}, {"far1", 1, 100.f}}, {"near0:trans", "far1:trans"}},
    {"priority before depth, reversed input", {{"far1", 1, 100.f}, {"near0", 0, 1.f}}, {"near0:trans", "far1:trans"}},
    {"equal priority: farther first", {{"near", 0, 1.f}, {"far", 0, 50.f}, {"mid", 0, 10.f}},
      {"far:trans", "mid:trans", "near:trans"}},
    {"negative priority first", {{"a", 2, 5.f}, {"b", -1, 0.f}, {"c", 2, 6.f}}, {"b:trans", "c:trans", "a:trans"}},
  };
  // a camera looking along +x: depth is the x coordinate
  cur_view_itm.identity();
  // Swaps the first and third rows of the view matrix: the third becomes (1,0,0) and the first
  // (0,0,1); with y = 3 and z = -7 fixed for every entity, only x changes the depth.
  cur_view_itm.m[2][0] = 1.f;
  cur_view_itm.m[2][2] = 0.f;
  cur_view_itm.m[0][0] = 0.f;
  cur_view_itm.m[0][2] = 1.f;
  for (const Case &c : cases)
  {
    for (const Ent &d : c.ents)
    {
      RecEntity *e = new RecEntity(d.tag);
      e->transPr = d.pr;
      e->transPos = Point3(d.depth, 3.f, -7.f);
    }
    flush();
    // The transparent pass only covers entities drawn by the preceding render, so render runs
    // first and its log is dropped.
    scene->render(true);
    takeLog();
    scene->renderTrans();
    EXPECT_EQ(takeLog(), c.order) << c.what;
    // Clearing between cases keeps entities of one case out of the next case's order.
    scene->clear();
    takeLog();
  }
}

TEST_F(SceneTest, PassesSkipInactiveAndUndrawnEntities)
{
  RecEntity *on = new RecEntity("on");
  RecEntity *off = new RecEntity("off");
  off->active = false;
  // A lighting facet that logs, used to see which entities updateLighting reaches.
  struct Lit : ILightingFacet
  {
    std::string tag;
    void updateLighting() override { world_log().push_back(tag + ":lit"); }
  };
  struct LitEntity : RecEntity
  {
    Lit lit;
    explicit LitEntity(const char *t) : RecEntity(t) { lit.tag = t; }
    ILightingFacet *getLightingFacet() override { return &lit; }
  };
  // dark is inactive, yet the expected log has dark:lit: the lighting pass is not filtered by
  // active, while act, before-render, render, transparent and debug skip inactive entities.
  LitEntity *dark = new LitEntity("dark");
  dark->active = false;
  flush();
  takeLog();
  scene->act(0.1f, 0);
  scene->updateLighting();
  scene->beforeRender(5);
  scene->render(true);
  scene->renderTrans();
  scene->renderDebug();
  EXPECT_EQ(takeLog(), (Log{"on:act", "dark:lit", "on:before", "on:render", "on:trans", "on:debug"}));
  // off was skipped by render, so it is not marked as drawn this frame.
  EXPECT_FALSE(off->renderedThisFrame);

  // drawAll false: only renderable entities; an undrawn one is not drawn transparent either
  on->renderable = false;
  scene->render(false);
  scene->renderTrans();
  EXPECT_EQ(takeLog(), Log{});
  on->renderable = true;
  // Restoring renderable makes the same call draw on again.
  scene->render(false);
  EXPECT_EQ(takeLog(), Log{"on:render"});
}

TEST_F(SceneTest, TheVisibilityTestSkipsEntitiesOnlyWhenACheckerIsSet)
{
  // An entity exposing visibility bounds whose sphere radius is set per instance; the other bounds
  // stay default.
  struct Bounded : RecEntity, IVisBounds
  {
    float radius;
    Bounded(const char *t, float r) : RecEntity(t), radius(r) {}
    IVisBounds *getVisBounds() override { return this; }
    BBox3 getBoundingBox() override { return BBox3(); }
    BSphere3 getBoundingSphere() override
    {
      BSphere3 s;
      s.r = radius;
      return s;
    }
    float getDistFactor() override { return 1.f; }
  };
  new Bounded("seen", 1.f);
  new Bounded("hidden", -1.f); // the double's checker fails negative spheres
  flush();
  takeLog();
  // With no checker set, both entities are drawn regardless of their bounds.
  scene->render(true);
  EXPECT_EQ(takeLog(), (Log{"seen:render", "hidden:render"}));
  // Once the checker is on, hidden is skipped in render and, being undrawn, in the transparent
  // pass too.
  services.checker = true;
  scene->render(true);
  scene->renderTrans();
  EXPECT_EQ(takeLog(), (Log{"seen:render", "seen:trans"}));
}

TEST_F(SceneTest, ClearRemovesEverythingAndDropsTheQueues)
{
  // in enters the scene and is then queued for removal; queued is only pending addition when clear
  // runs.
  RefPtr<RecEntity> in(new RecEntity("in"));
  flush();
  RefPtr<RecEntity> queued(new RecEntity("queued"));
  scene->queueRemove(in.get());
  scene->clear();
  // Only in logs: queued is dropped from the add queue without ever being added, and in's pending
  // removal is absorbed by clear.
  EXPECT_EQ(takeLog(), (Log{"in:added", "in:removed"}));
  EXPECT_FALSE(in->inScene);
  EXPECT_FALSE(queued->inScene);
  // Every reference held by the scene and the queues is released, leaving only the test's RefPtr.
  EXPECT_EQ(in->getRefCount(), 1);
  EXPECT_EQ(queued->getRefCount(), 1);
  EXPECT_EQ(BaseGameScene::pendingAddCount() + BaseGameScene::pendingRemoveCount(), 0);
  // clear also resets the navigation state once.
  EXPECT_EQ(services.navResets, 1);
}

TEST_F(SceneTest, FrozenAndPausedScenesStandStill)
{
  // A camera filter that counts its updates and widens fov by one on each apply.
  struct Filter : CameraFilter
  {
    int updates = 0;
    void update(float) override { updates++; }
    void apply(TMatrix &, float &fov) override { fov += 1.f; }
  };
  // A GUI effect visual, advanced by the scene's act.
  GuiFxProbe *fx = make_gui_fx_probe();
  Filter *filter = new Filter;
  scene->addCameraFilter(filter);
  new RecEntity("e");
  // One running act advances the filter and the GUI effect once each, the baseline for the table.
  scene->act(0.1f, 0);
  takeLog();
  ASSERT_EQ(filter->updates, 1);
  ASSERT_EQ(gui_fx_probe_steps(fx), 1);

  // Frozen and hidden draws nothing; frozen but shown, and paused, still draw but skip the act
  // pass.
  struct Case
  {
    const char *what;
    bool frozen, hide;
    int pause;
    Log log;
  } cases[] = {
    {"frozen, hidden", true, true, 0, {}},
    {"frozen, shown", true, false, 0, {"e:before", "e:render", "e:trans"}},
    {"paused", false, true, 1, {"e:before", "e:render", "e:trans"}},
    {"running", false, true, 0, {"e:act", "e:before", "e:render", "e:trans"}},
  };
  for (const Case &c : cases)
  {
    scene->frozen = c.frozen;
    scene->hideOnFreeze = c.hide;
    services.pause = c.pause;
    int updates = filter->updates, cursor = services.sensorTurns, guiSteps = gui_fx_probe_steps(fx);
    scene->act(0.1f, 0);
    scene->beforeRender(16);
    scene->render(true);
    scene->renderTrans();
    EXPECT_EQ(takeLog(), c.log) << c.what;
    // ran is added to the counters as 0 or 1: the filter, the sensor turn and the GUI effect step
    // only advance when the scene is neither frozen nor paused.
    bool ran = !c.frozen && !c.pause;
    EXPECT_EQ(filter->updates, updates + ran) << c.what;
    EXPECT_EQ(services.sensorTurns, cursor + ran) << c.what;
    EXPECT_EQ(gui_fx_probe_steps(fx), guiSteps + ran) << c.what;
  }
  // The single filter adds 1, so fov goes from 1 to 2.
  float fov = 1.f;
  TMatrix tm;
  tm.identity();
  scene->applyCameraFilters(tm, fov);
  EXPECT_EQ(fov, 2.f);
  destroy_gui_fx_probe(fx);
}

TEST_F(SceneTest, OnUpdateIsCalledOnlyWhenTheSceneActs)
{
  // without a script machine the handle stays empty and nothing is called
  EXPECT_TRUE(scene->onUpdate.func.isNull());
  // The act must run without calling anything while onUpdate holds no function.
  scene->act(0.1f, 0);
}

TEST_F(SceneTest, CorpsesKeepTheNewestAndQueueTheOldestForRemoval)
{
  RecEntity *w[3];
  for (int i = 0; i < 3; i++)
    w[i] = new RecEntity("w" + std::to_string(i));
  flush();
  // With a limit of 2, the first two corpses are kept.
  scene->addCorpse(w[0], 2);
  scene->addCorpse(w[1], 2);
  scene->addCorpse(w[1], 2); // once
  EXPECT_EQ(scene->corpses.num, 2);
  EXPECT_FALSE(BaseGameScene::isQueuedForRemove(w[0]));
  // A third corpse over the limit queues the oldest, w0, for removal and shifts the list to w1,
  // w2.
  scene->addCorpse(w[2], 2);
  EXPECT_TRUE(BaseGameScene::isQueuedForRemove(w[0]));
  ASSERT_EQ(scene->corpses.num, 2);
  EXPECT_EQ(scene->corpses[0], w[1]);
  EXPECT_EQ(scene->corpses[1], w[2]);
  EXPECT_TRUE(w[0]->inScene); // until the flush
  scene->removeCorpse(w[1]);
  // Removing twice is harmless; the list drops to one entry and w1 keeps only the scene's
  // reference.
  scene->removeCorpse(w[1]);
  EXPECT_EQ(scene->corpses.num, 1);
  EXPECT_EQ(w[1]->getRefCount(), 1);
}

TEST_F(SceneTest, SelectiveRenderingDrawsOnlyTheList)
{
  RecEntity *a = new RecEntity("a");
  RecEntity *b = new RecEntity("b");
  (void)a;
  flush();
  takeLog();
  // With selective rendering on and an empty list, act still reaches every entity while render and
  // the transparent pass draw nothing.
  scene->enableSelectiveRendering(true);
  scene->act(0.1f, 0);
  scene->render(true);
  scene->renderTrans();
  EXPECT_EQ(takeLog(), (Log{"a:act", "b:act"}));
  scene->addToSelectiveList(b);
  // A duplicate add is ignored.
  scene->addToSelectiveList(b);
  EXPECT_EQ(scene->selectiveList.num, 1);
  scene->render(true);
  scene->renderTrans();
  EXPECT_EQ(takeLog(), (Log{"b:render", "b:trans"}));
  scene->removeFromSelectiveList(b);
  EXPECT_EQ(scene->selectiveList.num, 0);
}

TEST_F(SceneTest, GetHeroAnswersTheLastPlayerControlledEntity)
{
  // An empty scene has no hero.
  EXPECT_EQ(scene->getHero(), nullptr);
  RecEntity *p1 = new RecEntity("p1");
  RecEntity *ai = new RecEntity("ai");
  RecEntity *p2 = new RecEntity("p2");
  RecEntity *plain = new RecEntity("plain");
  (void)plain;
  p1->controller = new RecController<PlayerController>;
  ai->controller = new RecController<GameWalkerController>;
  p2->controller = new RecController<PlayerController>;
  // The hero is the last player-controlled entity in the array, p2 rather than p1; ai's walker
  // controller and plain do not count.
  flush();
  EXPECT_EQ(scene->getHero(), p2);
  scene->queueRemove(p2);
  EXPECT_EQ(scene->getHero(), p2); // cached until the next act
  // The act flushes p2's removal and recomputes the hero, falling back to p1.
  scene->act(0.f, 0);
  EXPECT_EQ(scene->getHero(), p1);
}

TEST_F(SceneTest, TheNavigationGraphLivesWithTheScenes)
{
  // The fixture's scene already acquired the graph once; each further scene acquires it again, and
  // dropping its last reference releases it.
  EXPECT_EQ(services.navAcquired, 1);
  GameScene *s = new GameScene;
  s->addRef();
  EXPECT_EQ(services.navAcquired, 2);
  s->delRef();
  EXPECT_EQ(services.navReleased, 1);
}

TEST_F(SceneTest, TimeSpeedTable)
{
  // Each case sets a target with a blend time in seconds and runs update steps of 0.1 s; from 1 to
  // 0.5 over 1 s, five steps are 0.5 s, so the speed is halfway at 0.75.
  struct Case
  {
    const char *what;
    float target, blend;
    int steps; // acts of 0.1 s
    float want;
  } cases[] = {
    {"half way of a blend to 0.5", 0.5f, 1.f, 5, 0.75f},
    {"blend done", 0.5f, 1.f, 10, 0.5f},
    {"past the end", 0.5f, 1.f, 30, 0.5f},
    {"0.001 s switches at once", 0.25f, 0.001f, 0, 0.25f},
    {"zero blend", 2.f, 0.f, 0, 2.f},
    {"negative blend", 3.f, -1.f, 1, 3.f},
    {"just over 0.001 s blends", 0.f, 0.0015f, 0, 1.f},
  };
  for (const Case &c : cases)
  {
    // Each case starts again from speed 1: "just over 0.001 s blends" runs no update and still
    // reads 1.
    reset_time_speed();
    set_time_speed(c.target, c.blend);
    for (int i = 0; i < c.steps; i++)
      update_time_speed(0.1f);
    EXPECT_NEAR(get_time_speed(), c.want, 1e-4f) << c.what;
  }
  // The services factor holds 3 from the negative-blend case, so neither reset_time_speed nor the
  // last case's unupdated blend pushed a new value.
  EXPECT_NEAR(services.speedFactor, 3.f, 1e-6f);
}

TEST(TurnTo, Table)
{
  // turn_to rotates dir toward target by at most maxDeg times scale degrees, so 90 with scale 0.5
  // gives the same 45 degree step as 45 with scale 1; opposite vectors turn about the vertical
  // axis, (1,0,0) by 90 degrees giving (0,0,-1), and a zero target gives a zero direction.
  struct Case
  {
    const char *what;
    Point3 dir, target;
    float maxDeg, scale;
    Point3 want;
  } cases[] = {
    {"within the step: target", Point3(1, 0, 0), Point3(0, 0, 1), 90.f, 1.f, Point3(0, 0, 1)},
    {"45 degree step", Point3(1, 0, 0), Point3(0, 0, 1), 45.f, 1.f, Point3(0.70710677f, 0, 0.70710677f)},
    {"scale halves the step", Point3(1, 0, 0), Point3(0, 0, 1), 90.f, 0.5f, Point3(0.70710677f, 0, 0.70710677f)},
    {"opposite: about the vertical axis", Point3(1, 0, 0), Point3(-1, 0, 0), 90.f, 1.f, Point3(0, 0, -1)},
    {"same direction", Point3(0, 1, 0), Point3(0, 1, 0), 0.f, 1.f, Point3(0, 1, 0)},
    {"zero target", Point3(1, 0, 0), Point3(0, 0, 0), 180.f, 1.f, Point3(0, 0, 0)},
  };
  for (const Case &c : cases)
  {
    Point3 d = c.dir;
    turn_to(d, c.target, c.maxDeg, c.scale);
    EXPECT_NEAR(d.x, c.want.x, 1e-5f) << c.what;
    EXPECT_NEAR(d.y, c.want.y, 1e-5f) << c.what;
    EXPECT_NEAR(d.z, c.want.z, 1e-5f) << c.what;
  }
}
