/*
 * Tests linked entities: children held in a parent's slots and found by name, attaching to a
 * parent's node, what happens to children when their parent goes, local time scale, the lifetime
 * and placement of linked effects, and how effect parameters are classed. The effects are
 * recording doubles that keep the parameter ids, matrices, velocities and time steps they are
 * given. Most tests run with the fixture's scene current so new entities queue themselves into it;
 * the ones that clear currentScene make entities that no scene holds.
 */
#include "gameWorldTestUtil.h"
#include <fx/ost_effectObject.h>

using LinkedTest = WorldTest;

namespace
{
typedef std::vector<std::string> Log;

// An effect that records what it is given.
class RecEffect : public EffectObject
{
public:
  std::vector<uint32_t> params;
  std::vector<float> updates;
  TMatrix lastTm;
  Point3 lastVel = Point3(0, 0, 0);
  // Unlike the probe effect elsewhere, this clone answers a fresh recording effect.
  EffectObject *clone() override { return new RecEffect; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *value) override
  {
    params.push_back(id);
    // The matrix and velocity are copied out at once, so the record does not point at the caller's
    // data.
    if (id == HUID_TM || id == HUID_EMITTER_TM)
      lastTm = *(TMatrix *)value;
    if (id == HUID_VELOCITY)
      lastVel = *(Point3 *)value;
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float dt) override { updates.push_back(dt); }
  void render(int) override {}
};

TMatrix at(float x, float y, float z)
{
  TMatrix m;
  m.identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}
} // namespace

TEST_F(LinkedTest, ChildrenTakeTheLastEmptySlotAndAreFoundByName)
{
  RefPtr<AnimCharLinked> parent(new AnimCharLinked);
  RefPtr<AnimCharLinked> a(new AnimCharLinked), b(new AnimCharLinked), c(new AnimCharLinked);
  IAnimCharFacet *f = parent->getAnimCharFacet();
  EXPECT_EQ(f->addChild(a.get(), nullptr, "a"), 0);
  EXPECT_EQ(f->addChild(b.get(), nullptr, "b"), 1);
  // Each link raises the version, so two adds give 2.
  EXPECT_EQ(parent->childrenVersion, 2u);
  EXPECT_FALSE(a->active);
  EXPECT_TRUE(a->attached);
  EXPECT_EQ(a->getParent(), parent.get());
  EXPECT_EQ(b->linkIndex, 1);
  EXPECT_STREQ(b->getName(), "b");

  // Frees slot 0 without removing the child from the scene; the slot stays as an empty entry.
  f->removeChild(0, false);
  EXPECT_FALSE(a->attached);
  EXPECT_EQ(a->linkIndex, -1);
  EXPECT_EQ(a->getParent(), nullptr);
  EXPECT_EQ(parent->children[0], nullptr);
  // The freed slot 0 is reused before a new slot is added.
  EXPECT_EQ(f->addChild(c.get(), nullptr, "c"), 0);

  // A null or empty name answers the parent itself; other names must match exactly, letter case
  // included.
  EXPECT_EQ(f->findChild(""), parent.get());
  EXPECT_EQ(f->findChild(nullptr), parent.get());
  EXPECT_EQ(f->findChild("b"), b.get());
  EXPECT_EQ(f->findChild("B"), nullptr);
  EXPECT_EQ(f->findChild("zzz"), nullptr);
  EXPECT_EQ(f->addChild(nullptr, nullptr, "x"), -1);

  // out-of-range and empty slots do nothing
  unsigned v = parent->childrenVersion;
  // Out-of-range indexes and the empty slot added next leave the version unchanged, so none of
  // them count as a change.
  f->removeChild(-1, true);
  f->removeChild(7, true);
  parent->children.push_back(nullptr, 8);
  f->removeChild(2, true);
  EXPECT_EQ(parent->childrenVersion, v);
  // Slot 2 was pushed empty, so part 3 answers null.
  EXPECT_EQ(parent->getRenderFacet()->getPartCount(), 4); // three slots, one empty
  bool vis = false;
  EXPECT_EQ(parent->getRenderFacet()->getPart(3, vis), nullptr);
  parent->removeChildEntity(b.get(), false);
  parent->removeChildEntity(c.get(), false);
  // Clears the scene, so the entities it holds are released before the fixture's TearDown.
  scene->clear();
}

TEST_F(LinkedTest, AttachToNeedsAParentAndANode)
{
  RefPtr<AnimCharLinked> parent(new AnimCharLinked), child(new AnimCharLinked);
  GeomNodeTree::Node node = {};
  node.wtm = at(1, 2, 3);
  // Either a null parent or a null node refuses the attach with -1.
  EXPECT_EQ(child->attachTo(nullptr, &node, "x"), -1);
  EXPECT_EQ(child->attachTo(parent.get(), nullptr, "x"), -1);
  EXPECT_EQ(child->attachTo(parent.get(), &node, "x"), 0);
  child->act(0.1f, 0);
  // Acting takes the node's world matrix into the link matrix, so its z of 3 shows up.
  EXPECT_EQ(child->linkTm.m[3][2], 3.f);
  child->detach();
  EXPECT_FALSE(child->attached);
  EXPECT_EQ(parent->children[0], nullptr);
  scene->clear();
}

TEST_F(LinkedTest, DestroyingAParentQueuesEveryChildForRemoval)
{
  AnimCharLinked *parent = new AnimCharLinked;
  RefPtr<AnimCharLinked> a(new AnimCharLinked), b(new AnimCharLinked);
  // The first flush adds all three entities to the scene before they are linked.
  flush();
  parent->getAnimCharFacet()->addChild(a.get(), nullptr, "a");
  parent->getAnimCharFacet()->addChild(b.get(), nullptr, "b");
  // the parent dies in the flush; the removals it queues run in the same flush's next pass
  scene->queueRemove(parent);
  // Removing the parent queues both children, and the same flush handles them, so no entity is
  // left.
  EXPECT_EQ(flush(), 0);
  EXPECT_FALSE(a->attached);
  EXPECT_FALSE(b->attached);
  EXPECT_FALSE(a->inScene);
  EXPECT_FALSE(a->active);
  // Only the test's own RefPtr still holds each child.
  EXPECT_EQ(a->getRefCount(), 1);
  EXPECT_EQ(b->getRefCount(), 1);
}

TEST_F(LinkedTest, AChildWhoseParentDiedUnlinksAtItsNextAct)
{
  // No current scene, so nothing is queued and only the test's references keep the entities alive.
  BaseGameScene::currentScene = nullptr;
  AnimCharLinked *parent = new AnimCharLinked;
  parent->addRef();
  RefPtr<AnimCharLinked> child(new AnimCharLinked);
  parent->getAnimCharFacet()->addChild(child.get(), nullptr, "c");
  // the parent goes without unlinking (as when it is torn down by a subclass first)
  parent->children[0] = nullptr;
  child->delRef();
  parent->delRef();
  // The child no longer sees its parent but stays marked attached until it acts.
  EXPECT_EQ(child->getParent(), nullptr);
  EXPECT_TRUE(child->attached);
  child->act(0.1f, 0);
  EXPECT_FALSE(child->attached);
  EXPECT_EQ(child->linkIndex, -1);
}

TEST_F(LinkedTest, LocalTimeScaleSlowsOnlyTheController)
{
  RefPtr<AnimCharLinked> e(new AnimCharLinked);
  auto *c = new RecController<GameCharacterController>;
  e->controller = c;
  e->localTimeScale = 0.5f;
  e->act(0.2f, 0);
  // The controller gets 0.2 x 0.5 = 0.1; the entity's own step is not shown to be scaled.
  EXPECT_EQ(c->steps, std::vector<float>{0.1f});
  scene->clear();
}

TEST_F(LinkedTest, ALinkedFxLeavesInTheFirstActAfterItsLife)
{
  AnimCharLinked *parent = new AnimCharLinked;
  RecEffect *fx = new RecEffect;
  // The effect sits at (0, 1, 0) relative to its node and lives for 0.5.
  LinkedFx *child = new LinkedFx(fx, at(0, 1, 0), 0.5f, false, false);
  flush();
  GeomNodeTree::Node node = {};
  node.wtm = at(10, 0, 0);
  ASSERT_EQ(child->attachTo(parent, &node, "fx"), 0);
  struct Step
  {
    float dt;
    bool attached;
  } steps[] = {{0.2f, true}, {0.2f, true}, {0.2f, false}};
  for (const Step &s : steps)
  {
    child->act(s.dt, 0);
    EXPECT_EQ(child->attached, s.attached);
  }
  EXPECT_TRUE(BaseGameScene::isQueuedForRemove(child));
  // The effect is still updated in the step in which it leaves.
  EXPECT_EQ(fx->updates.size(), 3u);
  // placed at node . local: (10, 1, 0), through HUID_EMITTER_TM
  EXPECT_EQ(fx->params[0], (uint32_t)HUID_EMITTER_TM);
  EXPECT_EQ(fx->lastTm.m[3][0], 10.f);
  EXPECT_EQ(fx->lastTm.m[3][1], 1.f);
  EXPECT_EQ(child->transPos.x, 10.f);
  int live = LinkedFx::liveCount;
  // The parent is left after the flush, and the effect's removal lowers the live count by one.
  EXPECT_EQ(flush(), 1);
  EXPECT_EQ(LinkedFx::liveCount, live - 1);
}

TEST_F(LinkedTest, AnExpiredLinkedEntityWithoutAParentQueuesItsOwnRemoval)
{
  // Life 0 runs out in the first act.
  LinkedFx *fx = new LinkedFx; // as a script makes it: no effect, no parent, life 0
  LinkedRes *res = new LinkedRes(nullptr, at(0, 0, 0), 0.1f);
  flush();
  scene->act(0.05f, 0);
  EXPECT_TRUE(BaseGameScene::isQueuedForRemove(fx));
  // A life of 0.1 has not run out after 0.05, only after the second step brings it to 0.1.
  EXPECT_FALSE(BaseGameScene::isQueuedForRemove(res));
  scene->act(0.05f, 0);
  EXPECT_TRUE(BaseGameScene::isQueuedForRemove(res));
  EXPECT_EQ(flush(), 0);
}

TEST_F(LinkedTest, VelocityAndAxesOfLinkedEffects)
{
  BaseGameScene::currentScene = nullptr;
  RecEffect *fx = new RecEffect;
  RefPtr<LinkedFx> e(new LinkedFx(fx, at(0, 0, 0), 10.f, true, true));
  e->tm = at(0, 0, 0);
  e->act(0.5f, 0);
  e->tm = at(1, 0, 0);
  e->act(0.5f, 0);
  // Moved 1 in 0.5, so the velocity is 2.
  EXPECT_NEAR(fx->lastVel.x, 2.f, 1e-6f);
  // axes: rows (2, -1, 0) of the world matrix; identity gives z, -y, x
  EXPECT_EQ(fx->lastTm.m[0][2], 1.f);
  EXPECT_EQ(fx->lastTm.m[1][1], -1.f);
  EXPECT_EQ(fx->lastTm.m[2][0], 1.f);
  EXPECT_EQ(fx->lastTm.m[3][0], 1.f);
  // a tiny step sends no velocity
  size_t n = fx->params.size();
  // A step this small sends no velocity, only the placement.
  e->act(1e-30f, 0);
  EXPECT_EQ(fx->params.size(), n + 1); // only the placement
}

TEST_F(LinkedTest, SwapYZOfLinkedInstRes)
{
  BaseGameScene::currentScene = nullptr;
  RefPtr<LinkedInstRes> e(new LinkedInstRes);
  e->tm.identity();
  e->swapYZ = true;
  e->act(0.1f, 0);
  // With swapYZ, an identity matrix gets its y and z axes swapped.
  EXPECT_EQ(e->worldTm.m[1][2], 1.f);
  EXPECT_EQ(e->worldTm.m[2][1], 1.f);
}

TEST(LinkedFxDeath, AMissingEffectResourceIsFatal)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The effect name is looked up when the object is made, so the constructor alone is fatal.
  EXPECT_WORLD_FATAL(
    {
      BaseGameScene::currentScene = nullptr;
      TMatrix m;
      m.identity();
      new LinkedFx("no_such_fx", m, 1.f, false, false);
    },
    "Can't create LinkedFx - resource no_such_fx not found");
}

TEST(FxParamKinds, Table)
{
  struct Case
  {
    uint32_t id;
    FxParamKind kind;
  } cases[] = {
    {HUID_TM, FxParamKind::TMATRIX},
    {HUID_EMITTER_TM, FxParamKind::TMATRIX},
    {HUID_RAYTRACER, FxParamKind::POINTER},
    {HUID_VELOCITY, FxParamKind::POINT3},
    {0x955247C9, FxParamKind::COLOR3},
    {0x32946177, FxParamKind::COLOR4},
    {0xB89D673C, FxParamKind::INT},
    {0x242EE7B9, FxParamKind::BOOL},
    {0xE400581E, FxParamKind::FLOAT},
    {0x584F4242, FxParamKind::NONE}, // get only
    {0x12345678, FxParamKind::NONE},
  };
  // Each id maps to the kind of value it takes; an id that is not in the table answers NONE.
  for (const Case &c : cases)
    EXPECT_EQ(c.kind, fx_param_kind(c.id)) << std::hex << c.id;
}
