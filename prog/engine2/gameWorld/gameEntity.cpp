/*
 * Links entities to the weak references that watch them and checks an entity's lifetime. A WeakRef
 * enters its target's weakRefs list on assignment and leaves it on reassignment or destruction.
 * When that list is destroyed, it invalidates every reference still in it, so none keeps pointing
 * at the dead entity. A new entity queues itself for the current scene, and each act tick is
 * passed on to its controller.
 */
#include <gameWorld/ost_gameScene.h>

WeakRef &WeakRef::operator=(GameEntity *e)
{
  if (target)
    target->weakRefs.remove(this);
  target = e;
  if (target)
    target->weakRefs.add(this);
  return *this;
}

WeakRef::~WeakRef()
{
  if (target)
  {
    target->weakRefs.remove(this);
    target = nullptr;
  }
}

WeakRefList::~WeakRefList()
{
  for (int i = 0; i < refs.num; i++)
    if (WeakRef *r = refs[i])
    {
      refs[i] = nullptr;
      r->invalidate();
    }
  refs.clearAndShrink();
}

void WeakRefList::add(WeakRef *r)
{
  // Null slots left by remove are reused before the list grows, so it never shrinks before the
  // destructor runs.
  for (WeakRef *&slot : refs)
    if (!slot)
    {
      slot = r;
      return;
    }
  refs.push_back(r, 8);
}

void WeakRefList::remove(WeakRef *r)
{
  for (WeakRef *&slot : refs)
    if (slot == r)
    {
      slot = nullptr;
      return;
    }
  // Removing a reference that was never added ends the program.
  OST_FATAL("invalid weak ref %p", (void *)r);
}

int WeakRefList::liveCount() const
{
  int n = 0;
  for (WeakRef *r : refs)
    n += r != nullptr;
  return n;
}

GameEntity::GameEntity()
{
  // Without a current scene the entity is queued nowhere; its creator keeps it.
  if (BaseGameScene::currentScene)
    BaseGameScene::currentScene->queueAdd(this);
}

GameEntity::~GameEntity() OST_ZOBJECT_DTOR_THROWS
{
  controller.release();
  if (inScene)
    OST_FATAL("[ENTITY] deleting at %p, still in scene, refcount = %d", (void *)this, ref_count);
  // The deleted flag catches a second destructor run on the same object.
  if (deleted)
    OST_FATAL("DOUBLE delete entity %p(%s)", (void *)this, "GameEntity");
  deleted = true;
  name.clearAndShrink();
}

void GameEntity::act(float dt, int clock_ms)
{
  if (controller)
    controller->update(dt, clock_ms);
}

bool GameEntity::controlledByPlayer() const
{
  return controller && is_object_of_class(controller.get(), &player_controller_class_desc);
}
