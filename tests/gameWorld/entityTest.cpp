/*
 * Checks how game entities live and die with the current scene. A new entity is queued in the
 * current scene and joins it only when the queue is flushed; its one reference passes from the
 * queue to the scene. Names and player control, act forwarding to the controller, weak references
 * and the reuse of their list slots are covered too. The last test checks the fatal reports for
 * deleting an entity still in the scene, deleting one twice, and removing an unknown weak
 * reference.
 */
#include "gameWorldTestUtil.h"
#include <new>

using EntityTest = WorldTest;

// The single reference is first held by the add queue and then by the scene; the entity logs
// "added" before its first act within the same scene step.
TEST_F(EntityTest, ANewEntityIsQueuedAndEntersOnlyAtTheFlush)
{
  RecEntity *e = new RecEntity;
  EXPECT_FALSE(e->inScene);
  EXPECT_TRUE(e->active);
  EXPECT_TRUE(e->renderedThisFrame);
  EXPECT_EQ(e->getRefCount(), 1); // the queue's
  EXPECT_TRUE(BaseGameScene::isQueuedForAdd(e));
  scene->act(0.1f, 100);
  EXPECT_TRUE(e->inScene);
  EXPECT_EQ(e->getRefCount(), 1); // the scene's
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"e:added", "e:act"}));
}

TEST_F(EntityTest, WithoutACurrentSceneAnEntityIsQueuedNowhere)
{
  // With no current scene nothing takes a reference, so the test adds and drops one itself to
  // destroy the entity.
  BaseGameScene::currentScene = nullptr;
  GameEntity *e = new GameEntity;
  EXPECT_EQ(e->getRefCount(), 0);
  EXPECT_EQ(BaseGameScene::pendingAddCount(), 0);
  e->addRef();
  e->delRef();
}

// controlledByPlayer is true only while the controller is a PlayerController; character and walker
// controllers do not count.
TEST_F(EntityTest, NamesAndPlayerControl)
{
  RefPtr<GameEntity> e(new GameEntity);
  EXPECT_STREQ(e->getName(), "");
  EXPECT_FALSE(e->named);
  e->setName("bob");
  EXPECT_STREQ(e->getName(), "bob");
  EXPECT_TRUE(e->named);
  EXPECT_TRUE(e->isEqual(e.get()));

  EXPECT_FALSE(e->controlledByPlayer());
  e->controller = new RecController<GameCharacterController>;
  EXPECT_FALSE(e->controlledByPlayer());
  e->controller = new RecController<PlayerController>;
  EXPECT_TRUE(e->controlledByPlayer());
  e->controller = new RecController<GameWalkerController>;
  EXPECT_FALSE(e->controlledByPlayer());
  // Clearing the scene removes the queued entity before the RefPtr releases it.
  scene->clear();
}

TEST_F(EntityTest, ActRunsTheControllerWithTheSameArguments)
{
  RefPtr<GameEntity> e(new GameEntity);
  // Without a controller act does nothing.
  e->act(0.5f, 10); // no controller: nothing
  auto *c = new RecController<GameCharacterController>;
  e->controller = c;
  e->act(0.25f, 20);
  EXPECT_EQ(c->steps, std::vector<float>{0.25f});
  scene->clear();
}

TEST_F(EntityTest, WeakReferencesFollowTheirTargets)
{
  // No current scene, so each entity is owned only by the reference the test adds explicitly.
  BaseGameScene::currentScene = nullptr;
  GameEntity *a = new GameEntity, *b = new GameEntity;
  a->addRef();
  b->addRef();
  {
    WeakRef r1(a), r2(a);
    EXPECT_EQ(a->weakRefs.liveCount(), 2);
    // Pointing a weak reference again at the target it already watches adds no second entry.
    r1 = a; // the same target again: still one entry for it
    EXPECT_EQ(a->weakRefs.liveCount(), 2);
    r1 = b;
    EXPECT_EQ(a->weakRefs.liveCount(), 1);
    EXPECT_EQ(b->weakRefs.liveCount(), 1);
    WeakRef r3(r2); // copy observes the same target
    EXPECT_EQ(r3.get(), a);
    EXPECT_EQ(a->weakRefs.liveCount(), 2);
    r2 = WeakRef(); // cleared
    EXPECT_EQ(a->weakRefs.liveCount(), 1);
    // Dropping the last reference destroys a, and its death clears every weak reference to it.
    a->delRef(); // death clears r3
    EXPECT_EQ(r3.get(), nullptr);
    EXPECT_EQ(r1.get(), b);
  }
  // the references died before b: its list holds none and its death touches nothing
  EXPECT_EQ(b->weakRefs.liveCount(), 0);
  b->delRef();
}

// Nulling r[2] and r[7] frees their slots; the next weak reference takes the first free slot, slot
// 2, so the list stays at 10 entries.
TEST_F(EntityTest, FreedSlotsOfTheWeakListAreReused)
{
  BaseGameScene::currentScene = nullptr;
  RefPtr<GameEntity> a(new GameEntity);
  WeakRef r[10];
  for (WeakRef &x : r)
    x = a.get();
  EXPECT_EQ(a->weakRefs.refs.num, 10);
  r[2] = nullptr;
  r[7] = nullptr;
  WeakRef extra(a.get());
  EXPECT_EQ(a->weakRefs.refs.num, 10);
  EXPECT_EQ(a->weakRefs.refs[2], &extra);
}

TEST_F(EntityTest, FatalReports)
{
  // An entity still flagged as in the scene whose count drops to 0 is reported as deleted while
  // still in the scene.
  EXPECT_WORLD_FATAL(
    {
      GameEntity *e = new GameEntity;
      scene->addAndRemoveQueuedObjects();
      e->inScene = true;
      e->delRef(); // the scene's reference, though it is still in the scene
    },
    "\\[ENTITY\\] deleting at 0x[0-9a-f]+, still in scene, refcount = 0");
  EXPECT_WORLD_FATAL(
    {
      // an observer that touches the dying entity's count once more destroys it again
      struct Resurrector : WeakRef
      {
        using WeakRef::WeakRef;
        void invalidate() override
        {
          GameEntity *e = target;
          WeakRef::invalidate();
          e->addRef();
          e->delRef();
        }
      };
      BaseGameScene::currentScene = nullptr;
      GameEntity *e = new GameEntity;
      static Resurrector r(e);
      e->addRef();
      e->delRef();
    },
    "DOUBLE delete entity 0x[0-9a-f]+\\(GameEntity\\)");
  // Removing a weak reference that was never registered on this entity is fatal.
  EXPECT_WORLD_FATAL(
    {
      BaseGameScene::currentScene = nullptr;
      RefPtr<GameEntity> e(new GameEntity);
      WeakRef stranger;
      e->weakRefs.remove(&stranger);
    },
    "invalid weak ref 0x[0-9a-f]+");
}
