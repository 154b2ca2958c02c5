/*
 * Unit tests for AnimCharacter2, mostly through CharFixture. act only gathers time; beforeRender
 * decides by distance and view whether to blend and whether the instance is in view; render then
 * draws only a character in view. The tests also cover the per-id event-handler table, shared and
 * full clones with their directors and tree ownership, and root placement. Node and render scales
 * are covered too, as are loading from settings files and replacing the model. Several tests read
 * shared counters, FakeDirector::live() and hook_log(), and set_test_view changes the view for
 * later frames, so the expected values depend on the fixture starting fresh.
 */
#include "animCharTestUtil.h"
#include <phys/ost_fastPhys.h>
#include <scene/ost_portalVisObject.h>

namespace chartest
{
// The fixture's character has a "walker" director owned by it and sharing its state. Before any
// frame hip sits at bind-pose x 1; the first frame blends it to x 5, z 7 and updates the director
// once.
TEST_F(AnimCharTest, StartsWithBindPoseAndBlendsOnFirstDraw)
{
  CharFixture f;
  ASSERT_NE(f.director(), nullptr);
  EXPECT_EQ(f.director()->owner, static_cast<IAnimIrqTarget *>(f.ch));
  EXPECT_EQ(f.director()->state, f.ch->getAnimState());
  EXPECT_EQ(pos_of(f.tm("hip")).x, 1.f);
  f.frame();
  EXPECT_TRUE(f.ch->isAnimatedThisFrame());
  EXPECT_FLOAT_EQ(pos_of(f.tm("hip")).x, 5.f);
  EXPECT_FLOAT_EQ(pos_of(f.tm("hip")).z, 7.f);
  EXPECT_EQ(f.director()->updates, 1);
}

// Counts blends and tree updates.
struct CountingListener : IAnimCharBlendCallback, IAnimCharTreeListener
{
  // Shared by both interfaces. The int-taking overloads belong to the blend callback, and each
  // stores its argument in lastArg; the others belong to the tree listener.
  int blends = 0, treeBlends = 0, updates = 0, attached = 0, detached = 0, lastArg = -1;
  float lastDt = -1;
  void attach(IAnimCharacter2 *, int arg) override { attached++, lastArg = arg; }
  void detach(IAnimCharacter2 *, int arg) override { detached++, lastArg = arg; }
  void afterBlend(int arg) override { blends++, lastArg = arg; }
  void attach(IAnimCharacter2 *) override { attached++; }
  void detach(IAnimCharacter2 *) override { detached++; }
  void afterBlend(GeomNodeTree &) override { treeBlends++; }
  void afterUpdate(float dt, GeomNodeTree &) override { updates++, lastDt = dt; }
};

// Two acts blend nothing. Two beforeRender calls blend once, and forceAnimate blends again, giving
// 2; a full frame makes 3. Replacing the callback detaches the old one with its own argument 7,
// and passing nullptr detaches the current one.
TEST_F(AnimCharTest, BlendRunsAtMostOnceBetweenActsAndOnlyWhenAsked)
{
  CharFixture f;
  CountingListener cb;
  f.ch->setBlendCallback(&cb, 7);
  EXPECT_EQ(cb.attached, 1);
  f.ch->act(0.1f);
  f.ch->act(0.1f);
  EXPECT_EQ(cb.blends, 0) << "act alone never blends";
  f.ch->beforeRender();
  f.ch->beforeRender();
  f.ch->forceAnimate();
  EXPECT_EQ(cb.blends, 2) << "once for the draws, once more for forceAnimate";
  EXPECT_EQ(cb.lastArg, 7);
  f.frame();
  EXPECT_EQ(cb.blends, 3);

  CountingListener other;
  f.ch->setBlendCallback(&other, 9);
  EXPECT_EQ(cb.detached, 1);
  EXPECT_EQ(cb.lastArg, 7) << "detached with its own argument";
  f.ch->setBlendCallback(nullptr, 0);
  EXPECT_EQ(other.detached, 1);
}

// Attaching triggers one tree update, and attaching the same listener again is ignored. Time from
// acts adds up until the next blend: 0.25 + 0.5 = 0.75. That blend uses it up, so the next
// updateTree reports 0.
TEST_F(AnimCharTest, TreeListenerSeesBlendsAndTheTimeSinceTheLastUpdate)
{
  CharFixture f;
  CountingListener l;
  f.ch->setTreeListener(&l);
  f.ch->setTreeListener(&l);
  EXPECT_EQ(l.attached, 1) << "the same listener again does nothing";
  EXPECT_EQ(l.updates, 1);
  f.ch->act(0.25f);
  f.ch->act(0.5f);
  f.ch->beforeRender();
  EXPECT_EQ(l.treeBlends, 1);
  EXPECT_FLOAT_EQ(l.lastDt, 0.75f);
  f.ch->updateTree();
  EXPECT_FLOAT_EQ(l.lastDt, 0.f);
  // f.ch is cleared after destroy so nothing later reaches the destroyed character.
  f.ch->destroy();
  f.ch = nullptr;
  EXPECT_EQ(l.detached, 1) << "told when the character goes";
}

// Culling by distance: noAnimDist 10 and noRenderDist 20, scaled by 0.75 × zoom; the camera
// looks along +z from the origin.
TEST_F(AnimCharTest, CullingDistancesDecideAnimationAndDrawing)
{
  // animated: this frame blended; inView: the culling result; copied: the instance's hip matrix
  // was written. At zoom 1 the limits are 7.5 and 15; at zoom 2 they are 15 and 30. The cases show
  // a distance equal to a limit still counts as inside: z 15 is in view at zoom 1 and animated at
  // zoom 2. Behind the camera the character still animates at distance 5 but is out of view, and
  // with no perspective data it always animates and draws.
  const struct
  {
    const char *name;
    float z, zoom;
    bool persp, always;
    bool animated, inView, copied;
  } cases[] = {
    {"near", 5, 1, true, false, true, true, true},
    {"between: last pose drawn", 15, 1, true, false, false, true, true},
    {"beyond render", 25, 1, true, false, false, false, false},
    {"always animate beyond render", 25, 1, true, true, true, false, true},
    {"zoom 2 doubles both", 15, 2, true, false, true, true, true},
    {"zoom 2 between", 25, 2, true, false, false, true, true},
    {"behind the camera", -5, 1, true, false, true, false, true},
    {"no perspective data", 1000, 1, false, false, true, true, true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    CharFixture f("walker", true);
    f.ch->setPos(Point3(0, 0, c.z));
    f.ch->setAlwaysAnimate(c.always);
    set_test_view(c.zoom, c.persp);
    f.frame();
    EXPECT_EQ(f.ch->isAnimatedThisFrame(), c.animated);
    EXPECT_EQ(f.ch->isInView(), c.inView);
    Point3 hip = pos_of(f.ch->getSceneInstance()->nodes[1].wtm);
    // An uncopied instance keeps a zero hip. An animated one holds the blended hip (5, 6, 7) moved
    // by z, and otherwise the bind-pose hip (1, 0) at z.
    Point3 expect = !c.copied ? Point3(0, 0, 0) : c.animated ? Point3(5, 6, 7 + c.z) : Point3(1, 0, c.z);
    EXPECT_FLOAT_EQ(hip.x, expect.x);
    EXPECT_FLOAT_EQ(hip.z, expect.z);
  }
}

TEST_F(AnimCharTest, PoseStaysWhenTheCharacterMovesPastTheAnimationDistance)
{
  CharFixture f("walker", true);
  f.ch->setPos(Point3(0, 0, 5));
  f.frame();
  EXPECT_TRUE(f.ch->isAnimatedThisFrame());
  f.ch->setPos(Point3(0, 0, 15));
  f.frame();
  EXPECT_FALSE(f.ch->isAnimatedThisFrame());
  EXPECT_TRUE(f.ch->isInView());
  // The pose blended at z 5 stays and only moves: hip z 7 + 15 = 22.
  EXPECT_FLOAT_EQ(pos_of(f.ch->getSceneInstance()->nodes[1].wtm).z, 22.f) << "the blended pose, moved";
}

TEST_F(AnimCharTest, HiddenCharacterIsNeitherCulledNorAnimated)
{
  CharFixture f;
  f.ch->setVisible(false);
  f.ch->setPos(Point3(0, 0, 25));
  f.frame();
  EXPECT_FALSE(f.ch->isAnimatedThisFrame());
  // Hidden characters skip culling, so isInView keeps its earlier value although z 25 is past the
  // render distance.
  EXPECT_TRUE(f.ch->isInView()) << "the last result stays";
}

// With zoom 2 the scaled limit would be 30, but updateVisibility takes the raw 20: z 25 is out and
// z 15 is in. It only updates the tree, so the instance gets the bind pose at z 15.
TEST_F(AnimCharTest, UpdateVisibilityUsesTheUnscaledRenderDistance)
{
  CharFixture f("walker", true);
  set_test_view(2.f);
  f.ch->setPos(Point3(0, 0, 25));
  f.ch->updateVisibility(true);
  EXPECT_FALSE(f.ch->isInView());
  f.ch->setPos(Point3(0, 0, 15));
  f.ch->updateVisibility(true);
  EXPECT_TRUE(f.ch->isInView());
  EXPECT_FALSE(f.ch->isAnimatedThisFrame()) << "no blend, only the tree";
  EXPECT_FLOAT_EQ(pos_of(f.ch->getSceneInstance()->nodes[1].wtm).z, 15.f);
  f.ch->setPos(Point3(0, 0, -5));
  f.ch->updateVisibility(false);
  EXPECT_FALSE(f.ch->isInView()) << "behind the camera";
}

// Logs every event a handler gets.
struct LoggingHandler : IAnimCharIrqHandler
{
  std::vector<std::string> *log;
  std::string name;
  LoggingHandler(std::vector<std::string> *l, const char *n) : log(l), name(n) {}
  int irq(int id, IAnimBlendNode *, int a, int b) override
  {
    // Each event is logged as "name:id/a/b", in call order.
    log->push_back(name + ":" + std::to_string(id) + "/" + std::to_string(a) + "/" + std::to_string(b));
    return 0;
  }
};

TEST_F(AnimCharTest, RegisteringAnEventGrowsTheTableToItOnly)
{
  CharFixture f;
  std::vector<std::string> log;
  LoggingHandler h(&log, "h");
  EXPECT_EQ(f.ch->getIrqListCount(), 0);
  // Registering id 5 grows the table to six lists and fills only the last.
  EXPECT_EQ(f.ch->registerIrqHandler(5, &h), 0);
  EXPECT_EQ(f.ch->getIrqListCount(), 6);
  for (int id = 0; id < 6; id++)
    EXPECT_EQ(f.ch->hasIrqList(id), id == 5) << id;
  // Ids past the table or with an empty list are ignored, and the table never shrinks.
  f.ch->unregisterIrqHandler(9, &h);
  f.ch->unregisterIrqHandler(3, &h);
  EXPECT_EQ(f.ch->getIrqListCount(), 6);
  // The same handler may be registered twice, and the event then reaches it twice, giving the two
  // log lines below. A negative id is refused with -1.
  EXPECT_EQ(f.ch->registerIrqHandler(5, &h), 1) << "the same handler twice";
  EXPECT_EQ(f.ch->registerIrqHandler(-1, &h), -1);
  f.ch->irq(5, nullptr, 0, 0);
  EXPECT_EQ(log.size(), 2u);
  f.ch->unregisterIrqHandler(5, &h);
  f.ch->irq(5, nullptr, 0, 0);
  EXPECT_EQ(log.size(), 2u) << "every occurrence removed";
}

TEST_F(AnimCharTest, EventsGoToTheirHandlersOrToTheDirector)
{
  const struct
  {
    int id;
    bool graphEnabled;
    std::vector<std::string> handled;
    std::vector<int> directed;
  } cases[] = {
    {5, true, {"a:5/1/2", "b:5/1/2"}, {}},
    {2, true, {"c:2/1/2"}, {}},
    {3, true, {}, {}},
    {9, true, {}, {}},
    {-1, true, {}, {}},
    {0xFFFFF, true, {}, {}},
    {0x100000, true, {}, {0x100000}},
    {0x100000, false, {}, {}},
    {5, false, {"a:5/1/2", "b:5/1/2"}, {}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.id);
    CharFixture f;
    std::vector<std::string> log;
    LoggingHandler a(&log, "a"), b(&log, "b"), h2(&log, "c");
    f.ch->registerIrqHandler(5, &a);
    f.ch->registerIrqHandler(5, &b);
    f.ch->registerIrqHandler(2, &h2);
    f.ch->enableGraph(c.graphEnabled);
    // Through the state holder, as blend nodes post them.
    EXPECT_EQ(f.ch->getAnimState()->postIrq(c.id, nullptr, 1, 2), 0);
    EXPECT_EQ(log, c.handled);
    EXPECT_EQ(f.director()->events, c.directed);
  }
}

// Takes itself off the list when called.
struct OneShotHandler : IAnimCharIrqHandler
{
  // Set by the test before any event is sent.
  AnimCharacter2 *ch;
  int calls = 0;
  int irq(int id, IAnimBlendNode *, int, int) override
  {
    calls++;
    // Removes itself from the list that is being walked for this event.
    ch->unregisterIrqHandler(id, this);
    return 0;
  }
};

TEST_F(AnimCharTest, HandlerMayUnregisterWhileItsEventRuns)
{
  CharFixture f;
  OneShotHandler once;
  once.ch = f.ch;
  std::vector<std::string> log;
  LoggingHandler after(&log, "after");
  f.ch->registerIrqHandler(1, &once);
  f.ch->registerIrqHandler(1, &after);
  f.ch->irq(1, nullptr, 0, 0);
  f.ch->irq(1, nullptr, 0, 0);
  // Over two events the one-shot handler runs once and "after" is logged exactly once.
  EXPECT_EQ(once.calls, 1);
  EXPECT_EQ(log.size(), 1u) << "the rest of the list still runs";
}

TEST_F(AnimCharTest, DirectorRunsOnlyWhileTheGraphIsEnabled)
{
  CharFixture f;
  f.ch->act(0.1f);
  f.ch->enableGraph(false);
  EXPECT_FALSE(f.ch->isGraphEnabled());
  f.ch->act(0.1f);
  // The second act, made with the graph off, does not update the director.
  EXPECT_EQ(f.director()->updates, 1);
}

TEST_F(AnimCharTest, SharedCloneDestroyedFirstLeavesTheSourceIntact)
{
  CharFixture f;
  f.frame();
  GeomNodeTree *tree = f.ch->getNodeTree();
  FakeDirector *d = f.director();
  // A shared clone borrows the given tree and the source's director, whose owner stays the source.
  // Destroying the clone must leave both alive and untouched, and give back no director program.
  IAnimCharacter2 *c = f.ch->cloneShared(tree, false);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getNodeTree(), tree);
  EXPECT_EQ(c->getStateDirector(), d);
  EXPECT_TRUE(static_cast<AnimCharacter2 *>(c)->isTreeBorrowed());
  EXPECT_EQ(d->owner, static_cast<IAnimIrqTarget *>(f.ch)) << "the owner stays the source";
  int live = FakeDirector::live();
  c->destroy();
  EXPECT_EQ(FakeDirector::live(), live);
  EXPECT_EQ(f.ch->getStateDirector(), d);
  EXPECT_EQ(f.ch->getNodeTree(), tree);
  EXPECT_EQ(tree->nodeCount, 3);
  f.frame();
  EXPECT_EQ(d->updates, 2);
  EXPECT_TRUE(hook_log().released.empty());
}

TEST_F(AnimCharTest, SharedCloneWithoutATreeOwnsItsOwnDirector)
{
  CharFixture f;
  int before = FakeDirector::live();
  // Without a tree the shared clone gets its own tree and a director cloned from the source's,
  // bound to the clone's state and owned by the clone. Destroying each character destroys one
  // director, so the count drops to one below the starting value, which included the fixture's
  // director.
  IAnimCharacter2 *c = f.ch->cloneShared(nullptr, false);
  ASSERT_NE(c, nullptr);
  auto *cd = static_cast<FakeDirector *>(c->getStateDirector());
  ASSERT_NE(cd, nullptr);
  EXPECT_NE(cd, f.director());
  EXPECT_EQ(cd->clonedFrom, f.director());
  EXPECT_EQ(cd->state, c->getAnimState());
  EXPECT_EQ(cd->owner, static_cast<IAnimIrqTarget *>(static_cast<AnimCharacter2 *>(c)));
  EXPECT_NE(c->getNodeTree(), f.ch->getNodeTree());
  EXPECT_FALSE(static_cast<AnimCharacter2 *>(c)->isTreeBorrowed());
  EXPECT_EQ(FakeDirector::live(), before + 1);
  c->destroy();
  EXPECT_EQ(FakeDirector::live(), before);
  f.ch->destroy();
  f.ch = nullptr;
  EXPECT_EQ(FakeDirector::live(), before - 1) << "each director destroyed once";
}

TEST_F(AnimCharTest, CloneCopiesTheTreeAndSettingsAndClonesTheProgramDirector)
{
  CharFixture f(nullptr);
  // The fixture has no director, so one is made from program 4.
  f.ch->createDirectorFromPdl(4);
  EXPECT_EQ(f.ch->getPdlId(), 4);
  f.ch->setPos(Point3(1, 2, 3));
  f.ch->enableGraph(false);
  f.ch->setLodDistances(11, 22);
  f.ch->getCreateInfo().name = "hero";
  Tab<Point3> scales;
  scales.push_back(Point3(1, 1, 1));
  scales.push_back(Point3(3, 3, 3));
  f.ch->setRenderNodeScales(&scales);

  // A full clone clones program 4's director and re-enables the graph although the source had it
  // off. It copies the tree, keeping the root y 2, and shares the graph and model but gets its own
  // state. Distances come across as 11² = 121 and 22, and the render scales go into a new buffer.
  // Destroying the clone gives program 4 back.
  auto *c = static_cast<AnimCharacter2 *>(f.ch->clone(true));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(hook_log().cloned, std::vector<int>{4});
  EXPECT_EQ(c->getPdlId(), 4);
  EXPECT_TRUE(c->isGraphEnabled());
  EXPECT_NE(c->getNodeTree(), f.ch->getNodeTree());
  EXPECT_FLOAT_EQ(pos_of(c->getNodeTree()->nodes[0].tm).y, 2.f);
  EXPECT_EQ(c->getAnimGraph(), f.ch->getAnimGraph());
  EXPECT_NE(c->getAnimState(), f.ch->getAnimState());
  EXPECT_EQ(c->getSceneResource(), f.ch->getSceneResource());
  EXPECT_NE(c->getSceneInstance(), nullptr);
  EXPECT_FLOAT_EQ(c->getNoAnimDistSq(), 121.f);
  EXPECT_FLOAT_EQ(c->getNoRenderDist(), 22.f);
  EXPECT_STREQ(c->getCreateInfo().name.str(), "hero");
  EXPECT_EQ(c->getRenderScales().count, 2);
  EXPECT_NE(c->getRenderScales().data, f.ch->getRenderScales().data);
  EXPECT_EQ(c->getTreeResource(), f.ch->getTreeResource());
  auto *cd = static_cast<FakeDirector *>(c->getStateDirector());
  EXPECT_EQ(cd->owner, static_cast<IAnimIrqTarget *>(c));
  c->destroy();
  EXPECT_EQ(hook_log().released, std::vector<int>{4}) << "the clone gives its program hold back";
}

TEST_F(AnimCharTest, AbsentRootNodeTakesOnlyRotationsFromTheAnimation)
{
  const struct
  {
    const char *rootNode;
    int filterNode;
    Point3 hipPos;
  } cases[] = {
    {"nope", -1, Point3(1, 0, 0)},
    {"hip", 0, Point3(5, 6, 7)},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.rootNode);
    CharFixture f(nullptr);
    f.params.useCharDep = 1;
    f.params.rootNode = c.rootNode;
    ASSERT_TRUE(f.ch->initFromParams(f.params, f.model, (GameResource *)f.bind, f.g.graph.get()));
    EXPECT_EQ(f.ch->getForeignFilter().node, c.filterNode);
    f.frame();
    const TMatrix &hip = f.tm("hip");
    EXPECT_NEAR(pos_of(hip).x, c.hipPos.x, 1e-5);
    EXPECT_NEAR(pos_of(hip).y, c.hipPos.y, 1e-5);
    // 90 degrees about z; the bind-pose scale 2 stays on the rotation-only path.
    float scale = c.filterNode < 0 ? 2.f : 1.f;
    EXPECT_NEAR(hip.m[0][1], scale, 1e-5);
    EXPECT_NEAR(hip.m[1][0], -scale, 1e-5);
    EXPECT_NEAR(hip.m[0][0], 0, 1e-5);
  }
}

TEST_F(AnimCharTest, VelocityOutputsFollowTheRootAndTheDirector)
{
  CharFixture f;
  Point3 lin(9, 9, 9), ang(9, 9, 9);
  f.ch->setVelocityOutputs(&lin, &ang);
  // The director's root motion (1, 0, 0) is turned by the 90-degree z rotation of the root. lin
  // therefore matches the root's x axis, and with the graph disabled there is no root motion.
  f.director()->rootMotion = Point3(1, 0, 0);
  f.ch->setRotAngles(0, 0, float(M_PI / 2));
  f.ch->act(0.1f);
  TMatrix root;
  f.ch->getTm(root);
  EXPECT_NEAR(lin.x, root.m[0][0], 1e-6);
  EXPECT_NEAR(lin.y, root.m[0][1], 1e-6);
  EXPECT_NEAR(fabsf(lin.y), 1.f, 1e-6) << "along the root's turned x axis";
  EXPECT_EQ(ang.x, 0.f);
  f.ch->enableGraph(false);
  f.ch->act(0.1f);
  EXPECT_NEAR(lin.x, 0.f, 1e-6) << "no root motion without the director";
  EXPECT_NEAR(lin.y, 0.f, 1e-6);
}

TEST_F(AnimCharTest, RootPlacement)
{
  CharFixture f;
  TMatrix tm;
  f.ch->setDir(Point3(1, 2, 3), Point3(0, 0, 1), Point3(0, 1, 0));
  f.ch->getTm(tm);
  // side = up × dir = (1, 0, 0); x = -side, z = up × side = (0, 0, -1)
  const float dirTm[4][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 2, 3}};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_FLOAT_EQ(tm.m[r][c], dirTm[r][c]) << r << "," << c;
  // Up and dir are parallel, so the side vector is zero and so are the x and z axes built from it.
  f.ch->setDir(Point3(0, 0, 0), Point3(0, 1, 0), Point3(0, 1, 0));
  f.ch->getTm(tm);
  EXPECT_EQ(tm.m[0][0], 0.f) << "parallel up and dir: zero side";
  EXPECT_EQ(tm.m[2][2], 0.f);

  f.ch->setPos(Point3(4, 5, 6));
  f.ch->setRotAngles(float(M_PI / 2), 0, 0);
  f.ch->getTm(tm);
  // A 90-degree turn about x keeps the x axis and swaps y and z with one sign change; the position
  // set before stays in the last row.
  const float rotX[4][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {4, 5, 6}};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(tm.m[r][c], rotX[r][c], 1e-6) << r << "," << c;
  // X·Y·Z applies Z first: each axis of Z turned by X.
  f.ch->setRotAngles(float(M_PI / 2), 0, float(M_PI / 2));
  f.ch->getTm(tm);
  const float rotXZ[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(tm.m[r][c], rotXZ[r][c], 1e-6) << r << "," << c;
  Point3 p;
  f.ch->getPos(p, false);
  EXPECT_EQ(p.x, 4.f);
}

TEST_F(AnimCharTest, BoundingSphereAndLodCentre)
{
  CharFixture f("walker", true);
  f.ch->setPos(Point3(0, 10, 0));
  BSphere3 s;
  f.ch->getBoundingSphere(s);
  // the first node name that is not "@root" in sorted order: "hand" at (0, 2, 0) from the root
  ASSERT_EQ(f.ch->getLodCenterNode(), 2);
  EXPECT_FLOAT_EQ(s.c.y, 12.f);
  EXPECT_FLOAT_EQ(s.r, 1.f - 2.f);
  Point3 c;
  f.ch->getLodCenter(c);
  EXPECT_FLOAT_EQ(c.y, 12.f);
  EXPECT_EQ(f.ch->getSceneInstance()->lodCenterNode, 2);
}

TEST_F(AnimCharTest, NamedLodCentreWins)
{
  CharFixture f(nullptr);
  f.params.centerForLod = "hip";
  f.params.createInstance = 1;
  ASSERT_TRUE(f.ch->initFromParams(f.params, f.model, (GameResource *)f.bind, f.g.graph.get()));
  EXPECT_EQ(f.ch->getLodCenterNode(), 1);
  // An unknown name falls back to node 2, the same node picked when no name is given.
  f.params.centerForLod = "missing";
  ASSERT_TRUE(f.ch->initFromParams(f.params, f.model, (GameResource *)f.bind, f.g.graph.get()));
  EXPECT_EQ(f.ch->getLodCenterNode(), 2);
}

TEST_F(AnimCharTest, InitWithoutASceneFails)
{
  CharFixture f(nullptr);
  // A null model makes initFromParams fail. initFromModel succeeds with no graph and the defaults
  // 300² = 90000, 400 and 100, and a frame then blends nothing.
  EXPECT_FALSE(f.ch->initFromParams(f.params, nullptr, (GameResource *)f.bind, f.g.graph.get()));
  IAnimCharacter2 *ch = create_anim_char();
  EXPECT_TRUE(ch->initFromModel(f.model, f.bind));
  auto *c2 = static_cast<AnimCharacter2 *>(ch);
  EXPECT_EQ(c2->getAnimGraph(), nullptr);
  EXPECT_FLOAT_EQ(c2->getNoAnimDistSq(), 90000.f);
  EXPECT_FLOAT_EQ(c2->getNoRenderDist(), 400.f);
  EXPECT_FLOAT_EQ(c2->getBsphereRad(), 100.f);
  EXPECT_NE(c2->getSceneInstance(), nullptr);
  ch->act(0.1f);
  ch->beforeRender();
  EXPECT_FALSE(c2->isAnimatedThisFrame()) << "no graph, no blend";
  ch->destroy();
}

TEST_F(AnimCharTest, FastPhysicsFollowsTheTreeUpdates)
{
  CharFixture f;
  FastPhysSystem fp;
  // The 0.5 gathered before attaching is dropped, so the blend passes only the later 0.25.
  f.ch->act(0.5f);
  f.ch->setFastPhys(&fp);
  EXPECT_EQ(fp.tree, f.ch->getNodeTree());
  EXPECT_EQ(fp.dt, 0.f) << "time gathered before attaching is dropped";
  f.ch->act(0.25f);
  f.ch->beforeRender();
  EXPECT_FLOAT_EQ(fp.dt, 0.25f);
  f.ch->act(0.125f);
  // Attaching the same system again is ignored, so the 0.125 pending is not passed on.
  f.ch->setFastPhys(&fp);
  EXPECT_FLOAT_EQ(fp.dt, 0.25f) << "the same system again does nothing";
  f.ch->setFastPhys(nullptr);
  EXPECT_EQ(f.ch->getFastPhys(), nullptr);
  f.ch->act(1.f);
  f.ch->updateTree();
  EXPECT_FLOAT_EQ(fp.dt, 0.25f) << "detached";

  f.ch->setFastPhys(&fp);
  f.ch->setPos(Point3(0, 0, 3));
  // Restarting keeps the root at the character position z 3 and animates the frame. With no system
  // attached it still returns true.
  EXPECT_TRUE(f.ch->restartFastPhys());
  EXPECT_FLOAT_EQ(pos_of(f.tm("root")).z, 3.f) << "the root is kept";
  EXPECT_TRUE(f.ch->isAnimatedThisFrame());
  f.ch->setFastPhys(nullptr);
  EXPECT_TRUE(f.ch->restartFastPhys()) << "nothing to restart";
}

TEST_F(AnimCharTest, NodeScalesMakeTheTreeScaledAndRenderScalesOnlyTheInstance)
{
  CharFixture f("walker", true);
  EXPECT_FALSE(f.ch->isScaledTree());
  const GeomNodeTree::Node *handBefore = f.ch->findNode("hand");
  f.ch->setPos(Point3(0, 0, 5));
  Tab<Point3> scales;
  scales.push_back(Point3(1, 1, 1));
  scales.push_back(Point3(1, 1, 1));
  scales.push_back(Point3(1, 3, 1));
  // The third scale, (1, 3, 1), is for hand, node 2. Setting node scales switches to a
  // ScaledGeomNodeTree while node pointers taken earlier stay valid.
  f.ch->setNodeScales(&scales);
  EXPECT_TRUE(f.ch->isScaledTree());
  EXPECT_NE(dynamic_cast<ScaledGeomNodeTree *>(f.ch->getNodeTree()), nullptr);
  EXPECT_EQ(f.ch->findNode("hand"), handBefore) << "node pointers kept before the switch stay valid";
  // The same list as render scales applies again to the instance only: y 3 × 3 = 9 there, while
  // the tree keeps 3.
  f.ch->setRenderNodeScales(&scales);
  f.frame();
  const GeomNodeTree::Node &hand = *f.ch->findNode("hand");
  EXPECT_FLOAT_EQ(hand.wtm.m[1][1], 3.f) << "the tree applies node scales";
  EXPECT_FLOAT_EQ(f.ch->getSceneInstance()->nodes[2].wtm.m[1][1], 9.f) << "render scales on top";
  EXPECT_FLOAT_EQ(f.ch->getSceneInstance()->nodes[2].wtm.m[0][0], 1.f);
  // Clearing node scales returns hand's y scale to 1 on the next blend.
  f.ch->setNodeScales(nullptr);
  EXPECT_EQ(f.ch->getNodeScales().data, nullptr);
  f.ch->forceAnimate();
  EXPECT_FLOAT_EQ(f.ch->findNode("hand")->wtm.m[1][1], 1.f);
}

TEST(AnimCharArrays, Point3ArrayReallocatesOnlyWhenTheCountChanges)
{
  Point3Array a;
  Point3 p[3] = {Point3(1, 2, 3), Point3(4, 5, 6), Point3(7, 8, 9)};
  // Assigning the same count again reuses the buffer and only copies. A new count reallocates, and
  // a count of 0 leaves data null and count 0.
  assign_point3_array(a, 2, p);
  ASSERT_EQ(a.count, 2);
  Point3 *first = a.data;
  assign_point3_array(a, 2, p + 1);
  EXPECT_EQ(a.data, first);
  EXPECT_EQ(a.data[1].x, 7.f);
  assign_point3_array(a, 3, p);
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(a.data[2].z, 9.f);
  assign_point3_array(a, 0, nullptr);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.count, 0);
  free_point3_array(a);
}

TEST_F(AnimCharTest, DirectorFailuresAreFatal)
{
  const struct
  {
    const char *graph;
    const char *message;
  } cases[] = {
    {"unknown", "can't create state director from graph <unknown>"},
    {"broken", "can't init state director from graph <broken>"},
  };
  for (const auto &c : cases)
    EXPECT_DEATH(
      {
        CharFixture f(nullptr);
        f.ch->createDirectorFromGraph(c.graph);
      },
      c.message);
  EXPECT_DEATH(
    {
      CharFixture f(nullptr);
      f.ch->createDirectorFromPdl(-1);
    },
    "can't create state director for animChar2");
}

TEST_F(AnimCharTest, ResetAnimationResetsStateDirectorAndPhysics)
{
  CharFixture f;
  int resets = f.director()->resets;
  f.ch->act(0.5f);
  // Reset reaches the director once and drops the 0.5 seconds gathered, so the next tree update
  // reports 0.
  f.ch->resetAnimation();
  EXPECT_EQ(f.director()->resets, resets + 1);
  CountingListener l;
  f.ch->setTreeListener(&l);
  f.ch->updateTree();
  EXPECT_EQ(l.lastDt, 0.f) << "pending time dropped";
}
} // namespace chartest

namespace chartest
{
TEST_F(AnimCharTest, CharacterDrawsOnlyWhileInView)
{
  CharFixture f("walker", true);
  f.ch->setPos(Point3(0, 0, 5));
  f.frame();
  std::vector<DWORD> px = frame([&] { f.ch->render(); });
  EXPECT_EQ(px[32 * 64 + 10], RED);
  EXPECT_EQ(px[32 * 64 + 50], GREEN);
  // One opaque draw records two transparency values of 1, and renderTrans draws nothing for this
  // model.
  EXPECT_EQ(drawn_transp(), (std::vector<float>{1, 1}));

  drawn_transp().clear();
  frame([&] { f.ch->renderTrans(1.f); });
  EXPECT_TRUE(drawn_transp().empty()) << "no transparent elements";

  f.ch->setPos(Point3(0, 0, 25));
  f.frame();
  px = frame([&] { f.ch->render(); });
  EXPECT_EQ(px[32 * 64 + 10], CLEAR_BLUE) << "beyond the render distance";

  f.ch->setPos(Point3(0, 0, 15));
  f.frame();
  f.ch->setVisible(false);
  px = frame([&] { f.ch->render(); });
  EXPECT_EQ(px[32 * 64 + 10], CLEAR_BLUE) << "hidden by its owner";
  f.ch->setVisible(true);

  // A portal-visibility record that no visible sector holds.
  DynamicRenderableSceneInstance *inst = f.ch->getSceneInstance();
  // A portal record with a zero counter hides the character. releaseVisibilityObject clears it,
  // and drawing resumes with the last pose.
  inst->portalRef = new PortalVisObject;
  inst->portalRef->visCounter = 0;
  px = frame([&] { f.ch->render(); });
  EXPECT_EQ(px[32 * 64 + 10], CLEAR_BLUE);
  f.ch->releaseVisibilityObject();
  EXPECT_EQ(inst->portalRef, nullptr);
  px = frame([&] { f.ch->render(); });
  EXPECT_EQ(px[32 * 64 + 10], RED) << "the last pose, drawn";
}
} // namespace chartest

namespace chartest
{
TEST_F(AnimCharTest, SettingsFileGivesModelTreeDistancesAndGraph)
{
  CharFiles files;
  std::string blk = files.settings("hero.blk", "dat:t=\"./model.dat\"; no_anim_dist:r=12; no_render_dist:r=30; "
                                               "bsphere_rad:r=2; centerForLod:t=\"hip\"");
  install_fake_director_hooks();
  auto *ch = static_cast<AnimCharacter2 *>(create_anim_char());
  // The data path is resolved from the settings file's directory. An empty sub-block name is
  // stored as null, and the third argument sets createInstance. no_anim_dist 12 comes back as 144.
  // A graph is loaded, but with no program block there is no director.
  ASSERT_TRUE(ch->loadFromBlk(blk.c_str(), "", true, nullptr, nullptr));
  EXPECT_STREQ(ch->getCreateInfo().blkName, blk.c_str());
  EXPECT_EQ(ch->getCreateInfo().subBlkName, nullptr) << "an empty name is stored as none";
  EXPECT_TRUE(ch->getCreateInfo().createInstance);
  EXPECT_FLOAT_EQ(ch->getNoAnimDistSq(), 144.f);
  EXPECT_FLOAT_EQ(ch->getNoRenderDist(), 30.f);
  EXPECT_FLOAT_EQ(ch->getBsphereRad(), 2.f);
  EXPECT_EQ(ch->getLodCenterNode(), 1);
  EXPECT_EQ(ch->getNodeTree()->nodeCount, 3);
  ASSERT_NE(ch->getAnimGraph(), nullptr);
  EXPECT_EQ(ch->getStateDirector(), nullptr) << "no director program block";

  // The scene is cached by path, matched without regard to case, so a second load reuses it.
  DynamicSceneWithTreeResource *cached = get_scene_with_tree((files.dir / "model.dat").c_str());
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(ch->getSceneResource(), cached->scene.get()) << "the file is read once";
  EXPECT_EQ(get_scene_with_tree((files.dir / "MODEL.dat").c_str()), cached) << "names compare without case";

  ch->setPos(Point3(0, 0, 5));
  ch->act(0.1f);
  ch->beforeRender();
  EXPECT_FLOAT_EQ(pos_of(ch->findNode("hip")->tm).x, 5.f);
  std::vector<DWORD> px = frame([&] { ch->render(); });
  EXPECT_EQ(px[32 * 64 + 10], RED);
  ch->destroy();
}

TEST_F(AnimCharTest, SettingsBlockMayComeFromASecondFile)
{
  CharFiles files;
  std::string blk = files.settings("hero.blk", "dat:t=\"missing.dat\"");
  std::string sub = files.settings("sub.blk", "dat:t=\"" + files.dir / "model.dat" + "\"; no_render_dist:r=77");
  IAnimCharacter2 *ch = create_anim_char();
  // The second file's block wins: its absolute dat path replaces the missing one and its
  // no_render_dist of 77 is used. Passing false asks for no instance.
  EXPECT_TRUE(ch->loadFromBlk(blk.c_str(), sub.c_str(), false, nullptr, nullptr));
  EXPECT_FLOAT_EQ(static_cast<AnimCharacter2 *>(ch)->getNoRenderDist(), 77.f);
  EXPECT_EQ(static_cast<AnimCharacter2 *>(ch)->getSceneInstance(), nullptr) << "no instance asked for";
  EXPECT_STREQ(ch->getCreateInfo().subBlkName, sub.c_str());
  ch->destroy();
}

TEST_F(AnimCharTest, SettingsWithoutAModelFail)
{
  CharFiles files;
  BinWriter bad;
  bad.u32(0x12345678);
  iotest::write_file(files.dir / "wrong.dat", bad.buf);
  const struct
  {
    const char *name, *scene;
  } cases[] = {
    {"no scene block", nullptr},
    {"no dat", "no_render_dist:r=5"},
    {"missing dat file", "dat:t=\"./none.dat\""},
    {"wrong tag", "dat:t=\"./wrong.dat\""},
    {"no such resource, no dat", "resource:t=\"nothing\""},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The case with no scene block writes a settings file holding only an unrelated block.
    std::string blk = c.scene ? files.settings("c.blk", c.scene) : files.dir / "c.blk";
    if (!c.scene)
      iotest::write_file(blk, "other{}\n");
    IAnimCharacter2 *ch = create_anim_char();
    EXPECT_FALSE(ch->loadFromBlk(blk.c_str(), nullptr, true, nullptr, nullptr));
    EXPECT_EQ(static_cast<AnimCharacter2 *>(ch)->getSceneInstance(), nullptr);
    ch->destroy();
  }
  // A file with a wrong tag never enters the scene cache.
  EXPECT_EQ(get_scene_with_tree((files.dir / "wrong.dat").c_str()), nullptr);
}

TEST_F(AnimCharTest, DirectorProgramsInSettingsFiles)
{
  CharFiles files;
  std::string blk = files.settings("p.blk", "dat:t=\"./model.dat\"", "pdlGraph{ pdl:t=\"./hero.pdl\" }\n");
  // Static so the capture-free hook lambda can write it.
  static std::string loaded;
  install_fake_director_hooks();
  GraphPdlMgrHooks::loadPdl = [](const char *name) {
    loaded = name;
    return 3;
  };
  auto *ch = static_cast<AnimCharacter2 *>(create_anim_char());
  ASSERT_TRUE(ch->loadFromBlk(blk.c_str(), nullptr, true, nullptr, nullptr));
  EXPECT_EQ(loaded, files.dir / "hero.pdl");
  EXPECT_EQ(ch->getPdlId(), 3);
  // The load's own hold on program 3 is given back at once; the director holds it until destroy
  // releases it.
  EXPECT_EQ(hook_log().unloaded, std::vector<int>{3}) << "the load's hold given back at once";
  auto *d = static_cast<FakeDirector *>(ch->getStateDirector());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->owner, static_cast<IAnimIrqTarget *>(ch));
  ch->destroy();
  EXPECT_EQ(hook_log().released, std::vector<int>{3});

  // With the default hooks no program manager is registered, and the load dies asking for one. The
  // next two cases die on a failed program load and on a failed director init.
  GraphPdlMgrHooks::setDefaults();
  EXPECT_DEATH(
    {
      IAnimCharacter2 *c = create_anim_char();
      c->loadFromBlk(blk.c_str(), nullptr, false, nullptr, nullptr);
    },
    "use AnimV20::registerGraphPdlMgr\\(\\); before");
  GraphPdlMgrHooks::loadPdl = [](const char *) { return -1; };
  EXPECT_DEATH(
    {
      IAnimCharacter2 *c = create_anim_char();
      c->loadFromBlk(blk.c_str(), nullptr, false, nullptr, nullptr);
    },
    "can't load PDL for animChar2");
  GraphPdlMgrHooks::loadPdl = [](const char *) { return 2; };
  GraphPdlMgrHooks::createDirectorByPdl = [](int id) -> StateDirector * {
    FakeDirector *d = new FakeDirector;
    d->initAnswer = false;
    return d;
  };
  EXPECT_DEATH(
    {
      IAnimCharacter2 *c = create_anim_char();
      c->loadFromBlk(blk.c_str(), nullptr, false, nullptr, nullptr);
    },
    "can't init state director for animChar2");
}
} // namespace chartest

namespace chartest
{
TEST_F(AnimCharTest, ReplacingTheModelRebuildsTheInstanceOnlyWhenAsked)
{
  CharFixture f;
  EXPECT_EQ(f.ch->getSceneInstance(), nullptr);
  DynamicRenderableSceneLodsResource *quads = quads_model();
  // false only swaps the model, leaving no instance; true builds an instance on it. The three
  // references are the test's, the character's and the instance's. Clearing the model drops the
  // instance and leaves only the test's reference, which delRef gives back.
  EXPECT_TRUE(f.ch->setSceneResource(quads, false));
  EXPECT_EQ(f.ch->getSceneResource(), quads);
  EXPECT_EQ(f.ch->getSceneInstance(), nullptr);
  EXPECT_TRUE(f.ch->setSceneResource(quads, true));
  ASSERT_NE(f.ch->getSceneInstance(), nullptr);
  EXPECT_EQ(f.ch->getSceneInstance()->lodsRes.get(), quads);
  EXPECT_EQ(quads->getRefCount(), 3) << "ours, the character's and its instance's";
  f.ch->setSceneResource(nullptr, false);
  f.ch->setSceneResource(nullptr, true);
  EXPECT_EQ(f.ch->getSceneInstance(), nullptr) << "no model, no instance";
  EXPECT_EQ(quads->getRefCount(), 1);
  quads->delRef();
}
} // namespace chartest
