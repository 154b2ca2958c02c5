/*
 * Holds, ticks and draws the entities of a scene, with queued adds and removes, corpses, camera
 * filters and a global game speed blend. BaseGameScene keeps entities in a slot table whose freed
 * slots are null and reused. Add and remove requests go into two queues shared by all scenes and
 * are applied at the start of act. Each list that holds an entity (slot table, queues, corpses,
 * selective list) holds one counted reference. GameScene adds freezing, selective rendering, a
 * cached hero, script callbacks and a registry of live scenes.
 */
#include <gameWorld/ost_gameScene.h>
#include <gui/ost_guiFxAct.h>
#include <algorithm>
#include <math/ost_tmatrixOps.h>
#include <math.h>

BaseGameScene *BaseGameScene::currentScene = nullptr;
GameScene *currentGameScene = nullptr;

namespace
{
// Shared by every scene: counted references until the flush handled them.
Tab<GameEntity *> pending_add(container_allocator), pending_remove(container_allocator);
// Scratch list of the transparent pass; reused, never shrinks.
Tab<GameEntity *> *trans_list = nullptr;

// Linear search returning -1 when absent; given null, it finds the first free slot, as addNow
// uses.
int find_in(const Tab<GameEntity *> &t, const GameEntity *e)
{
  for (int i = 0; i < t.num; i++)
    if (t[i] == e)
      return i;
  return -1;
}
void queue_into(Tab<GameEntity *> &q, GameEntity *e)
{
  // An entity already queued is skipped, so each queue holds it and references it at most once.
  if (!e || find_in(q, e) >= 0)
    return;
  e->addRef();
  q.push_back(e, 8);
}
// Drops the first n entries, releasing each after it left the queue.
void drop_first(Tab<GameEntity *> &q, int n)
{
  for (int i = 0; i < n; i++)
  {
    GameEntity *e = q[0];
    // The entry leaves the queue before delRef, so a release that ends the entity never leaves it
    // listed.
    q.erase(0);
    e->delRef();
  }
}
// Takes e out of the list and releases the list's reference; nothing when it is not listed.
void release_listed(Tab<GameEntity *> &q, GameEntity *e)
{
  int i = find_in(q, e);
  if (i < 0)
    return;
  q.erase(i);
  e->delRef();
}
void release_all(Tab<GameEntity *> &q)
{
  // Releases back to front, shortening the list before each delRef.
  while (q.num)
  {
    GameEntity *e = q.back();
    q.num--;
    e->delRef();
  }
  q.clearAndShrink();
}

// Priority ascending, then farther first; entities equal in both come out in no set order.
struct TransBefore
{
  // Example: transPr 0 sorts before transPr 1; with equal transPr, transDepth 10 sorts before
  // transDepth 3.
  bool operator()(const GameEntity *a, const GameEntity *b) const
  {
    if (a->transPr != b->transPr)
      return a->transPr < b->transPr;
    return a->transDepth > b->transDepth;
  }
};
} // namespace

BaseGameScene::~BaseGameScene() OST_ZOBJECT_DTOR_THROWS
{
  // The base clear also empties the shared queues, so destroying any scene drops entities queued
  // for every scene.
  BaseGameScene::clear();
  entities.clearAndShrink();
}

void BaseGameScene::clear()
{
  // Every entity is told first and released afterwards, so each callback runs while every other
  // entity is still referenced.
  for (GameEntity *e : entities)
    if (e)
      e->onRemovedFromScene();
  for (int i = 0; i < entities.num; i++)
    if (GameEntity *e = entities[i])
    {
      entities[i] = nullptr;
      e->delRef();
    }
  entities.clearAndShrink();
  release_all(pending_remove);
  release_all(pending_add);
}

void BaseGameScene::queueAdd(GameEntity *e) { queue_into(pending_add, e); }
void BaseGameScene::queueRemove(GameEntity *e) { queue_into(pending_remove, e); }
int BaseGameScene::pendingAddCount() { return pending_add.num; }
int BaseGameScene::pendingRemoveCount() { return pending_remove.num; }
bool BaseGameScene::isQueuedForAdd(const GameEntity *e) { return find_in(pending_add, e) >= 0; }
bool BaseGameScene::isQueuedForRemove(const GameEntity *e) { return find_in(pending_remove, e) >= 0; }

int BaseGameScene::addNow(GameEntity *e)
{
  // Returns -1 for null or an entity already in a scene, else its slot.
  if (!e || e->inScene)
    return -1;
  // The first null slot is reused; otherwise the entity is appended, with the table growing by
  // 100.
  int slot = find_in(entities, nullptr);
  if (slot < 0)
    slot = entities.push_back(e, 100);
  else
    entities[slot] = e;
  e->addRef();
  e->onAddedToScene();
  return slot;
}

bool BaseGameScene::removeNow(GameEntity *e)
{
  // False when the entity is not in a scene or not in this scene's table.
  if (!e || !e->inScene)
    return false;
  int slot = find_in(entities, e);
  if (slot < 0)
    return false;
  e->onRemovedFromScene();
  entities[slot] = nullptr;
  e->delRef();
  return true;
}

void BaseGameScene::addAndRemoveQueuedObjects()
{
  // Repeats because callbacks may queue more. Each pass handles only the first n adds and m
  // removes and then drops them, so later entries wait for the next pass. An entity in both queues
  // is added, then removed in the same pass.
  while (pending_add.num || pending_remove.num)
  {
    int n = pending_add.num, m = pending_remove.num;
    for (int i = 0; i < n; i++)
      addNow(pending_add[i]);
    for (int i = 0; i < m; i++)
      removeNow(pending_remove[i]);
    drop_first(pending_add, n);
    drop_first(pending_remove, m);
  }
}

int BaseGameScene::entityCount() const
{
  int n = 0;
  for (GameEntity *e : entities)
    n += e != nullptr;
  return n;
}

void BaseGameScene::act(float dt, int clock_ms)
{
  addAndRemoveQueuedObjects();
  // The count is re-read each step.
  for (int i = 0; i < entities.num; i++)
    if (GameEntity *e = entities[i])
      if (e->active)
        e->act(dt, clock_ms);
}

void BaseGameScene::beforeRender(int ms)
{
  game_world_services().setWorldIdentity();
  for (int i = 0; i < entities.num; i++)
    if (GameEntity *e = entities[i])
      if (e->active)
        e->beforeRender(ms);
}

void BaseGameScene::updateLighting()
{
  for (int i = 0; i < entities.num; i++)
    if (GameEntity *e = entities[i])
      if (ILightingFacet *l = e->getLightingFacet())
        l->updateLighting();
}

void BaseGameScene::renderList(GameEntity *const *list, int count, bool draw_all)
{
  GameWorldServices &s = game_world_services();
  s.resetShaderStateCache();
  s.setWorldIdentity();
  // Without a checker, every entity that passes the other tests is drawn.
  bool check = s.hasVisibilityChecker();
  for (int i = 0; i < count; i++)
  {
    GameEntity *e = list[i];
    if (!e)
      continue;
    // The flag is reset even for skipped entities, so the transparent pass picks only those drawn
    // this frame.
    e->renderedThisFrame = false;
    // draw_all bypasses isRenderable but not the active or visibility tests.
    if (!e->active || !(draw_all || e->isRenderable()))
      continue;
    if (IVisBounds *vb = e->getVisBounds())
      if (check && !s.isVisible(vb->getBoundingBox(), vb->getBoundingSphere(), vb->getDistFactor(), e->visCache))
        continue;
    e->renderedThisFrame = true;
    e->render();
  }
  s.restoreFixedStates();
}

void BaseGameScene::render(bool draw_all) { renderList(entities.data, entities.num, draw_all); }

void BaseGameScene::renderTransSorted()
{
  // Allocated once from global_allocator and never freed.
  if (!trans_list)
    trans_list = new Tab<GameEntity *>(global_allocator);
  Tab<GameEntity *> &list = *trans_list;
  list.clear();
  // Capacity is grown to the entity count, so out can be written without bounds checks.
  if (list.total < entities.num)
    tab_grow_realloc(64, sizeof(GameEntity *), list.storage(), entities.num);
  Point3 fwd = cur_view_itm.getcol(2);
  GameEntity **out = list.data;
  for (GameEntity *e : entities)
    if (e && e->active && e->renderedThisFrame)
    {
      // Projection onto the view's third axis; larger values sort first.
      e->transDepth = tmops::dot(e->transPos, fwd);
      *out++ = e;
    }
  list.num = int(out - list.data);
  // A typed sort: the generic byte sort costs three times the rest of the pass.
  if (list.num > 1)
    std::sort(list.begin(), list.end(), TransBefore());
  for (GameEntity *e : list)
    e->renderTrans();
  // Cleared after drawing; the capacity stays.
  list.clear();
}

void BaseGameScene::renderTrans()
{
  GameWorldServices &s = game_world_services();
  s.resetShaderStateCache();
  s.setWorldIdentity();
  renderTransSorted();
  s.restoreFixedStates();
}

void BaseGameScene::renderDebug()
{
  for (int i = 0; i < entities.num; i++)
    if (GameEntity *e = entities[i])
      if (e->active)
        e->renderDebug();
}

// ---- GameScene

// Live game scenes, so that script references can tell a destroyed one.
static Tab<GameScene *> live_game_scenes{container_allocator};
// A serial is taken for each scene made, so a new scene at a reused address never matches an old
// reference's serial.
static uint32_t next_scene_serial = 1;

GameScene *find_live_game_scene(const GameScene *s, uint32_t serial)
{
  for (GameScene *g : live_game_scenes)
    if (g == s && g->scriptSerial == serial)
      return g;
  return nullptr;
}

GameScene::GameScene() : scriptSerial(next_scene_serial++)
{
  live_game_scenes.push_back(this);
  game_world_services().navGraphAcquire();
}

GameScene::~GameScene() OST_ZOBJECT_DTOR_THROWS
{
  // Unregistered first, so lookups fail while the scene is torn down.
  for (int i = 0; i < live_game_scenes.num; i++)
    if (live_game_scenes[i] == this)
    {
      live_game_scenes.erase(i, 1);
      break;
    }
  GameScene::clear();
  game_world_services().navGraphRelease();
  clearCameraFilters();
  clear_script_objects(scriptObjects);
  onUpdate.func.reset();
  onUpdate.object.reset();
  clearSelectiveList();
  corpses.clearAndShrink();
}

void GameScene::clearCameraFilters()
{
  for (int i = 0; i < cameraFilters.num; i++)
  {
    CameraFilter *f = cameraFilters[i];
    cameraFilters[i] = nullptr;
    delete f;
  }
  cameraFilters.clearAndShrink();
}

void GameScene::clear()
{
  // The cache holds no reference, so it is dropped before the entities are released.
  heroCache = nullptr;
  BaseGameScene::clear();
  clearCameraFilters();
  game_world_services().navGraphReset();
  release_all(corpses);
}

void GameScene::act(float dt, int clock_ms)
{
  GameWorldServices &s = game_world_services();
  // While frozen or paused nothing runs, not even the queued adds and removes.
  if (frozen || s.pausePhase() != 0)
    return;
  BaseGameScene::act(dt, clock_ms);
  s.obstacleSensorsAdvanceTurn();
  // Reset every tick, so getHero rescans after control changes.
  heroCache = nullptr;
  act_gui_fx_visuals(dt);
  // A filter may remove itself: the count is re-read every step.
  for (int i = 0; i < cameraFilters.num; i++)
    if (CameraFilter *f = cameraFilters[i])
      f->update(dt);
  if (!onUpdate.func.isNull())
    onUpdate(dt);
}

void GameScene::beforeRender(int ms)
{
  // A frozen scene prepares with 0 ms unless hidden; a paused one also gets 0.
  if (frozen)
  {
    if (!hideOnFreeze)
      BaseGameScene::beforeRender(0);
    return;
  }
  BaseGameScene::beforeRender(game_world_services().pausePhase() != 0 ? 0 : ms);
}

void GameScene::render(bool draw_all)
{
  if (frozen && hideOnFreeze)
    return;
  // Selective rendering draws only the selective list, and its transparent pass is unsorted.
  if (selectiveRendering)
    renderList(selectiveList.data, selectiveList.num, draw_all);
  else
    BaseGameScene::render(draw_all);
}

void GameScene::renderTrans()
{
  if (frozen && hideOnFreeze)
    return;
  GameWorldServices &s = game_world_services();
  s.resetShaderStateCache();
  s.setWorldIdentity();
  if (selectiveRendering)
  {
    for (int i = 0; i < selectiveList.num; i++)
      if (GameEntity *e = selectiveList[i])
        if (e->active && e->renderedThisFrame)
          e->renderTrans();
  }
  else
    renderTransSorted();
  s.restoreFixedStates();
  // Debug drawing comes after the fixed states are restored, with the world transform reset.
  if (debugWalkers)
  {
    s.setWorldIdentity();
    renderDebug();
  }
}

void GameScene::collectShadows()
{
  const Tab<GameEntity *> &list = selectiveRendering ? selectiveList : entities;
  for (int i = 0; i < list.num; i++)
    if (GameEntity *e = list[i])
      e->collectShadows();
}

void GameScene::addCorpse(GameEntity *e, int max_corpses)
{
  if (!e || find_in(corpses, e) >= 0)
    return;
  e->addRef();
  corpses.push_back(e, 8);
  // Over capacity, the oldest corpse is queued for removal from the scene and released. Example
  // with max 2: the third corpse evicts the first; with max 0, each corpse is queued at once.
  if (corpses.num > max_corpses)
  {
    GameEntity *oldest = corpses[0];
    queueRemove(oldest);
    corpses.erase(0);
    oldest->delRef();
  }
}

void GameScene::removeCorpse(GameEntity *e)
{
  release_listed(corpses, e);
}

void GameScene::applyCameraFilters(TMatrix &tm, float &fov)
{
  for (int i = 0; i < cameraFilters.num; i++)
    if (CameraFilter *f = cameraFilters[i])
      f->apply(tm, fov);
}

void GameScene::addCameraFilter(CameraFilter *f)
{
  if (!f)
    return;
  // Null slots are reused; the list owns its filters and clearCameraFilters deletes them.
  for (CameraFilter *&slot : cameraFilters)
    if (!slot)
    {
      slot = f;
      return;
    }
  cameraFilters.push_back(f, 8);
}

GameEntity *GameScene::getHero()
{
  if (heroCache)
    return heroCache;
  // Scans from the end, so the player-controlled entity in the highest slot wins; a null result is
  // not cached, so it rescans on every call.
  for (int i = entities.num - 1; i >= 0; i--)
    if (GameEntity *e = entities[i])
      if (e->controlledByPlayer())
        return heroCache = e;
  return nullptr;
}

void GameScene::clearSelectiveList() { release_all(selectiveList); }
void GameScene::addToSelectiveList(GameEntity *e)
{
  if (!e || find_in(selectiveList, e) >= 0)
    return;
  e->addRef();
  selectiveList.push_back(e, 50);
}
void GameScene::removeFromSelectiveList(GameEntity *e)
{
  release_listed(selectiveList, e);
}

// ---- time speed

namespace
{
float time_speed = 1.f, time_speed_target = 1.f, time_speed_from = 1.f, time_speed_blend_time = 0.f,
      time_speed_blend_left = 0.f;
}

void set_time_speed(float target, float blend_time)
{
  time_speed_from = time_speed;
  time_speed_target = target;
  // A blend time of 0.001 s or less switches at once.
  if (blend_time <= 0.001f)
  {
    time_speed = target;
    blend_time = 0.f;
  }
  time_speed_blend_left = time_speed_blend_time = blend_time;
}

void update_time_speed(float act_period)
{
  if (time_speed_blend_left > 0.f)
  {
    time_speed_blend_left -= act_period;
    if (time_speed_blend_left <= 0.f)
    {
      time_speed = time_speed_target;
      time_speed_blend_left = 0.f;
    }
    else
    {
      // r runs from 1 down to 0. Example: from 1 to 0.5 over 2 s, 0.5 s in, r = 0.75 and speed =
      // 0.125 + 0.75 = 0.875.
      float r = time_speed_blend_left / time_speed_blend_time;
      time_speed = (1.f - r) * time_speed_target + r * time_speed_from;
    }
  }
  // Applied on every call, blending or not.
  game_world_services().setGameSpeedFactor(time_speed);
}

float get_time_speed() { return time_speed; }
void reset_time_speed()
{
  time_speed = time_speed_target = time_speed_from = 1.f;
  time_speed_blend_time = time_speed_blend_left = 0.f;
}

// Turns dir toward target by at most max_angle_deg * scale degrees, reading their dot product as a
// cosine, so both should be unit. Example: 90 degrees apart, max 30 and scale 0.5 turn it 15
// degrees.
void turn_to(Point3 &dir, const Point3 &target, float max_angle_deg, float scale)
{
  using namespace tmops;
  float c = dot(dir, target);
  // Clamped to keep acos in its domain.
  float angle = c <= -1.f ? float(M_PI) : c >= 1.f ? 0.f : acosf(c);
  float step = max_angle_deg * float(M_PI) / 180.f * scale;
  if (angle > step)
  {
    Point3 ax = cross(dir, target);
    float len = length(ax);
    // Parallel vectors give no axis, so the up axis is used.
    ax = len > 0.f ? mul(ax, 1.f / len) : Point3(0, 1, 0);
    float cs = cosf(step), sn = sinf(step);
    // Rodrigues: v cos + (a x v) sin + a (a.v)(1 - cos)
    dir = add(add(mul(dir, cs), mul(cross(ax, dir), sn)), mul(ax, dot(ax, dir) * (1.f - cs)));
  }
  else
    dir = target;
  float l = length(dir);
  // A zero vector stays zero.
  dir = l > 0.f ? mul(dir, 1.f / l) : Point3(0, 0, 0);
}
