// The game scene's script classes and root functions, the level callbacks and the hero choice.
#include <gameWorld/ost_gameSceneScript.h>
#include <gameWorld/ost_animEntity.h>
#include <gameWorld/ost_cameraPaths.h>
#include <gameWorld/ost_levelChunks.h>
#include <gameWorld/ost_sqWalkerArg.h>
#include <gameWorld/ost_walker.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <bindSquirrel/ost_sqVar.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <math.h>

namespace
{
// Its class is filled in by bind_game_scene; until then search_get answers null because the class
// is null.
GameSceneSearch anim_obj_search{nullptr}; // AnimEntity, set by the registration
GameSceneSearch game_entity_search{&game_entity_class_desc};
WeakRef net_player;

// What a script instance of GameScene holds; the constructor's instances own a reference.
struct SceneHandle
{
  GameScene *scene;
  // The scene's scriptSerial at the time the handle was made; find_live_game_scene matches the
  // pointer and this serial, so a handle to a freed scene resolves to null.
  uint32_t serial;
  // True only for handles made by the script constructor, which took a reference; handles from
  // push_game_scene_to_script are false and never drop one.
  bool owned;
  OST_OBJECT_MEMORY
};

// Release hook for GameScene instances. The flag is read before the handle is deleted, and a
// reference is dropped only if the handle owned one and the scene is still live.
SQInteger release_scene_handle(SQUserPointer p, SQInteger)
{
  SceneHandle *h = (SceneHandle *)p;
  if (!h)
    return 1;
  GameScene *s = find_live_game_scene(h->scene, h->serial);
  bool owned = h->owned;
  delete h;
  if (owned && s)
    s->delRef();
  return 1;
}
// Checked-tag resolver registered in bind_game_scene: it turns a script instance's handle into the
// live scene, or null once that scene has gone.
void *resolve_scene_handle(void *p)
{
  SceneHandle *h = (SceneHandle *)p;
  return h ? find_live_game_scene(h->scene, h->serial) : nullptr;
}

SQInteger game_scene_ctor(HSQUIRRELVM v)
{
  // The reference taken here is the one release_scene_handle drops when the script instance is
  // released.
  GameScene *s = new GameScene;
  s->addRef();
  return sq_post_construct(v, SqClassTag<GameScene>::tag(), release_scene_handle, new SceneHandle{s, s->scriptSerial, true});
}

} // namespace

Walker *current_hero()
{
  GameScene *s = currentGameScene;
  if (!s)
    return nullptr;
  // The cache is cleared first, so the hero is looked up through getHero on every call.
  s->heroCache = nullptr;
  return walker_or_null(s->getHero());
}

namespace
{
// Pushes the walker, or whatever sq_push_walker pushes for null, and reports one value on the
// stack.
SqPushed push_walker(Walker *w)
{
  sq_push_walker(SquirrelVM::getVMPtr(), w);
  return SqPushed{1};
}

// GameSceneSearch._get (key): the first entity of the search's class with that exact name.
SQInteger search_get(HSQUIRRELVM v)
{
  // The search is argument 1 and the key is argument 2. A missing search, a null class, no current
  // scene or a non-string key all give null rather than an error.
  GameSceneSearch *s = (GameSceneSearch *)sq_get_instance_typed(v, 1, SqClassTag<GameSceneSearch>::tag());
  GameScene *scene = currentGameScene;
  if (!s || !s->cls || !scene || sq_gettop(v) < 2 || sq_gettype(v, 2) != OT_STRING)
  {
    sq_pushnull(v);
    return 1;
  }
  const SQChar *key = nullptr;
  sq_getstring(v, 2, &key);
  // Entities are scanned in list order, so with duplicate names the earliest wins. Entities with
  // no name or an empty name never match.
  for (GameEntity *e : scene->entities)
  {
    if (!e || !is_object_of_class(e, s->cls))
      continue;
    const char *name = e->getName();
    if (name && *name && strcmp(name, key) == 0)
    {
      e->pushToScript(v);
      return 1;
    }
  }
  sq_pushnull(v);
  return 1;
}

// Pushes a reference to the static search object; scripts get no copy of it.
void push_search(HSQUIRRELVM v, GameSceneSearch *s)
{
  sq_push_native_ref(v, SqClassTag<GameSceneSearch>::tag(), s, "GameSceneSearch", "gameWorld/gameSceneScript.cpp",
    __LINE__);
}

// Walker set-ups of the class GameScene. A matrix with a NaN or infinite element is refused like a
// missing walker: the walker would live on at no place.
bool tm_finite(const TMatrix &tm)
{
  // Checks the 12 elements of the four rows' first three columns; for example, a NaN in the
  // position row m[3][0] refuses the placement.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      if (!isfinite(tm.m[r][c]))
        return false;
  return true;
}
// Shared by both sapiens placements. The walker is built as kind 1 with full life of 100 and the
// corpse delays set here.
void place_actor(SqWalker w, const TMatrix &tm, const char *blk, const char *r1, const char *r2, const char *r3)
{
  if (!w.p || !tm_finite(tm))
    return sq_arg_error();
  create_walker_objs(w.p, 1, tm, blk, r1, r2, r3);
  w.p->life = w.p->maxLife = 100.f;
  w.p->setCorpseDelay(10000.f, 3000.f, 0);
}
void gs_place_sapiens_actor(SqWalker w, const TMatrix &tm, const char *blk) { place_actor(w, tm, blk, nullptr, nullptr, nullptr); }
void gs_place_sapiens_actor_res(SqWalker w, const TMatrix &tm, const char *blk, const char *r1, const char *r2, const char *r3)
{
  place_actor(w, tm, blk, r1, r2, r3);
}
void gs_place_fake_actor(SqWalker w, const TMatrix &tm, const char *blk)
{
  if (!w.p || !tm_finite(tm))
    return sq_arg_error();
  // Fake actors are kind 3 with a very large life and zero corpse delays, so in practice they do
  // not die.
  create_walker_objs(w.p, 3, tm, blk);
  w.p->life = w.p->maxLife = 100000000.f;
  w.p->setCorpseDelay(0.f, 0.f, 0);
}
void gs_add_object(SqOrNull<GameEntity> e)
{
  // Changes are only queued; they take effect when addAndRemoveQueuedObjects runs. Null entities
  // and calls with no current scene are ignored.
  if (e.p && currentGameScene)
    currentGameScene->queueAdd(e.p);
}
void gs_remove_object(SqOrNull<GameEntity> e)
{
  if (e.p && currentGameScene)
    currentGameScene->queueRemove(e.p);
}
void gs_flush(GameScene *s) { s->addAndRemoveQueuedObjects(); }
SqPushed gs_find_walker_target(GameScene *s, SqWalker w, AutoTargetParams *p)
{
  // Without a walker, an argument error is raised and no value is pushed.
  if (!w.p)
  {
    sq_arg_error();
    return SqPushed{0};
  }
  return push_walker(s->findWalkerTarget(w.p, *p));
}
// The scene argument is unused. Priorities go to the level's camera paths, and the call does
// nothing while no level has loaded them.
void gs_set_camera_priority(GameScene *, const char *name, int priority)
{
  if (level_chunk_handler.cameraPaths)
    level_chunk_handler.cameraPaths->setPriority(name, priority);
}
void gs_clear_selective(GameScene *s) { s->clearSelectiveList(); }
void gs_add_selective(GameScene *s, SqOrNull<GameEntity> e) { s->addToSelectiveList(e.p); }
void gs_remove_selective(GameScene *s, SqOrNull<GameEntity> e) { s->removeFromSelectiveList(e.p); }
void gs_enable_selective(GameScene *s, bool on) { s->enableSelectiveRendering(on); }
void gs_enable_special_selective(GameScene *s, bool on) { s->enableSpecialSelectiveRendering(on); }

// getScriptObjTm (name [, mustExist])
SQInteger gs_get_script_obj_tm(HSQUIRRELVM v)
{
  // Argument 2 is the object name. An optional bool at argument 3 makes a missing object fatal.
  if (sq_gettop(v) < 2 || sq_gettype(v, 2) != OT_STRING)
    return sq_throwerror(v, "Incorrect function argument");
  const SQChar *name = nullptr;
  sq_getstring(v, 2, &name);
  // With no current scene, every name counts as not found.
  const ScriptObject *o = currentGameScene ? find_script_object(currentGameScene->scriptObjects, name) : nullptr;
  if (o)
  {
    Push(v, o->tm);
    return 1;
  }
  // mustExist is honoured only when exactly three stack values are present and the third is a
  // bool. Otherwise a missing object just yields null.
  if (sq_gettop(v) == 3 && sq_gettype(v, 3) == OT_BOOL)
  {
    SQBool must = SQFalse;
    sq_getbool(v, 3, &must);
    if (must)
      fatal("Object '%s' not found in scene", name);
  }
  sq_pushnull(v);
  return 1;
}

// Builds a table that maps each script object's name to its position, the matrix's column 3.
// Nameless objects share the key "", and later objects overwrite earlier ones with the same key.
SqPushed gs_get_script_objs_pos_table()
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  sq_newtable(v);
  if (GameScene *s = currentGameScene)
    for (int i = 0; i < s->scriptObjects.count(); i++)
    {
      const ScriptObject &o = s->scriptObjects[i];
      sq_pushstring(v, o.name.str() ? o.name.str() : "", -1);
      Push(v, o.tm.getcol(3));
      sq_newslot(v, -3, SQFalse);
    }
  return SqPushed{1};
}

// The argument is ignored; any call just sets the global finished flag.
void gs_finish_game(bool) { gameFinished = true; }
// Teleports the hero to the matrix's column 3 and turns it to look along column 2. With no hero,
// nothing happens.
void gs_move_hero(const TMatrix &tm)
{
  if (Walker *h = current_hero())
  {
    h->motionFacet.teleportTo(tm.getcol(3));
    h->motionFacet.setLookDir(tm.getcol(2));
  }
}
void gs_create_hero(SqWalker w, const TMatrix &tm)
{
  if (!w.p || !tm_finite(tm))
    return sq_arg_error();
  // create_hero also moves the view matrices, unlike createHeroByBlk below, which only builds a
  // kind 0 walker from the given block.
  create_hero(w.p, tm);
}
void gs_create_hero_by_blk(SqWalker w, const TMatrix &tm, const char *blk)
{
  if (!w.p || !tm_finite(tm))
    return sq_arg_error();
  create_walker_objs(w.p, 0, tm, blk);
}
void gs_setup_net_player(SqWalker w, const TMatrix &tm)
{
  if (!w.p || !tm_finite(tm))
    return sq_arg_error();
  // The net player uses the same hero block as the local hero but is built as kind 2. It is kept
  // only through a weak reference.
  String blk;
  get_hero_description(blk);
  create_walker_objs(w.p, 2, tm, blk.str());
  net_player = w.p;
}
SqPushed gs_get_hero() { return push_walker(current_hero()); }

// Entities are walked from last to first, so the array lists walkers in the reverse of the scene's
// order.
SQInteger gs_list_of_all_walkers(HSQUIRRELVM v)
{
  sq_newarray(v, 0);
  if (GameScene *s = currentGameScene)
    for (int i = s->entities.num - 1; i >= 0; i--)
      if (GameEntity *e = s->entities[i])
        if (is_object_of_class(e, Walker::classDesc()))
        {
          e->pushToScript(v);
          sq_arrayappend(v, -2);
        }
  return 1;
}
SQInteger gs_list_of_all_objects(HSQUIRRELVM v)
{
  int top = sq_gettop(v);
  const SQChar *name = nullptr;
  const RuntimeClassDesc *cls = nullptr;
  // The class name is taken from the last argument. An unknown name or a non-string leaves cls
  // null, and the result is an empty array.
  if (top >= 2 && sq_gettype(v, top) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, top, &name)))
    cls = find_runtime_class(name);
  sq_newarray(v, 0);
  if (GameScene *s = currentGameScene; s && cls)
    for (int i = s->entities.num - 1; i >= 0; i--)
      if (GameEntity *e = s->entities[i])
        if (is_object_of_class(e, cls))
        {
          e->pushToScript(v);
          sq_arrayappend(v, -2);
        }
  return 1;
}
// Both searches are the static objects, so scripts index them as search[name] through search_get.
SqPushed gs_anim_obj_instances()
{
  push_search(SquirrelVM::getVMPtr(), &anim_obj_search);
  return SqPushed{1};
}
SqPushed gs_game_entities()
{
  push_search(SquirrelVM::getVMPtr(), &game_entity_search);
  return SqPushed{1};
}
bool gs_is_level_isl() { return !level_is_not_isl(); }
// The attacker may be null; the remaining values are passed through to makeExplosion unchanged.
void gs_make_explosion(GameScene *s, const Point3 &pos, float inner_rad, float outer_rad, float damage, int arg, int kind,
  SqOrNull<GameEntity> attacker, float impulse)
{
  s->makeExplosion(pos, inner_rad, outer_rad, damage, arg, kind, attacker.p, impulse);
}

// Root functions.
SqPushed root_get_game_scene()
{
  push_game_scene_to_script(SquirrelVM::getVMPtr(), currentGameScene);
  return SqPushed{1};
}
bool root_trace_ray(const Point3 &from, const Point3 &dir, float max_dist) { return rayhit_static_scene(from, dir, max_dist); }
// Returns the hit distance, or -1 when nothing is hit within max_dist. The normal is written only
// when the caller passes a Point3.
float root_trace_ray_static(const Point3 &from, const Point3 &dir, float max_dist, SqOrNull<Point3> normal)
{
  float t = max_dist;
  int pmid = -1;
  Point3 n(0, 0, 0);
  if (!trace_ray_static_scene_normal(from, dir, t, pmid, n))
    return -1.f;
  if (normal.p)
    *normal.p = n;
  return t;
}
// dist is both in and out, and is required: trace_ray_walkers receives it by reference. i1 and i2
// are passed through as walkers to skip or null.
SqPushed root_trace_ray_walkers(const Point3 &from, const Point3 &dir, SqOrNull<Point3> dist, SqWalker i1, SqWalker i2)
{
  if (!dist.p)
  {
    sq_arg_error();
    return SqPushed{0};
  }
  return push_walker(trace_ray_walkers(from, dir, *dist.p, i1.p, i2.p));
}
// Blood effects are dropped entirely while bloodEnabled is off.
void root_spawn_blood_effect(float amount, const Point3 &pos, const Point3 &dir)
{
  if (bloodEnabled)
    game_world_services().spawnBloodFx(pos, dir, amount);
}

// Copy hook for the global cur_view_itm instance; it copies the whole matrix.
void copy_tm(void *dst, const void *src) { *(TMatrix *)dst = *(const TMatrix *)src; }

} // namespace

// A null scene is pushed as script null. Otherwise a non-owning handle is attached, so scripts
// that get the scene this way never keep it alive.
void push_game_scene_to_script(HSQUIRRELVM v, GameScene *s)
{
  if (!s)
  {
    sq_pushnull(v);
    return;
  }
  SceneHandle *h = new SceneHandle{s, s->scriptSerial, false};
  if (!create_native_class_instance(v, SqClassTag<GameScene>::tag(), h))
  {
    delete h;
    sq_push_failed("GameScene", "gameWorld/gameSceneScript.cpp", __LINE__);
  }
  sq_setreleasehook(v, -1, release_scene_handle);
}

// The weak reference goes null once the walker set up by setupNetPlayer is destroyed.
Walker *get_net_player()
{
  return walker_or_null(net_player.get());
}

// With no VM or no root isIsl function, a level counts as not isl. Otherwise isIsl is asked about
// the level script's name.
bool level_is_not_isl()
{
  if (!SquirrelVM::getVMPtr())
    return true;
  SquirrelFunction<bool> f(SquirrelVM::getRootTable(), "isIsl");
  if (!f.isBound())
    return true;
  return !f(game_world_services().levelScriptName());
}

void create_walker_objs(Walker *w, int kind, const TMatrix &tm, const char *blk, const char *res1, const char *res2,
  const char *res3)
{
  game_world_services().createObjs(w, kind, tm, blk, res1, res2, res3);
}

// The order is: the root get_hero_blk function if bound, then game_start.hero from the settings,
// then a default. A hero that is not an existing file is treated as a character name, e.g. "scout"
// becomes "gameData/Characters/scout.blk". If that file is also absent, it is fatal.
void get_hero_description(String &out)
{
  SquirrelFunction<SquirrelRef> f(SquirrelVM::getRootTable(), "get_hero_blk");
  if (f.isBound())
  {
    SquirrelRef r = f();
    out = r.toString() ? r.toString() : "";
    return;
  }
  const DataBlock *settings = game_world_services().gameSettings();
  const DataBlock *start = settings ? settings->getBlockByName("game_start") : nullptr;
  const char *hero = start ? start->getStr("hero", nullptr) : nullptr;
  if (!hero)
  {
    out = "gameData/Characters/hero.blk";
    return;
  }
  if (file_exists(hero))
  {
    out = hero;
    return;
  }
  String path(0, "gameData/Characters/%s.blk", hero);
  if (!file_exists(path.str()))
    fatal("Invalid hero selected: '%s'", hero);
  out = path;
}

void create_hero(Walker *w, const TMatrix &tm)
{
  String blk;
  get_hero_description(blk);
  create_walker_objs(w, 0, tm, blk.str());
  // The view is placed 1.8 units above the hero's position along y. If the matrix has no inverse,
  // the inverse view falls back to identity.
  TMatrix view = tm;
  view.m[3][1] += 1.8f;
  cur_view_tm = view;
  if (!tmops::inverse_tm(view, cur_view_itm))
    cur_view_itm.identity();
  cur_view_pos = view.getcol(3);
}

void run_level_on_start()
{
  SquirrelRef root = SquirrelVM::getRootTable();
  SquirrelFunction<> start(root, "onStart");
  if (start.isBound())
    start();
  // onUpdate is copied into the scene after onStart has run, whether or not the root table defines
  // it.
  if (GameScene *s = currentGameScene)
  {
    SquirrelFunction<> upd(root, "onUpdate");
    s->onUpdate.vm = upd.vm;
    s->onUpdate.object = upd.object;
    s->onUpdate.func = upd.func;
  }
}

bool run_level_on_finish()
{
  SquirrelFunction<bool> finish(SquirrelVM::getRootTable(), "onFinish");
  // An unbound onFinish counts as false.
  return finish.isBound() ? finish() : false;
}

void bind_game_scene()
{
  // Done here and not in the static initialiser. Until this runs, anim_obj_instances finds
  // nothing.
  anim_obj_search.cls = AnimEntity::classDesc();
  // Registered before the class is defined, so GameScene arguments resolve through
  // resolve_scene_handle to the live scene or null.
  sq_register_checked_tag(SqClassTag<GameScene>::tag(), resolve_scene_handle);
  {
    ScriptClassDef<GameSceneSearch> def("GameSceneSearch");
    register_table_function(def.cls, search_get, "_get", "*");
  }
  bind_walker_natives(); // GameWalkerState, then Walker
  {
    ScriptClassDef<AutoTargetParams> def("AutoTargetParams");
    SQUserPointer tag = SqClassTag<AutoTargetParams>::tag();
    const SquirrelRef &c = def.cls;
    // Each member is exposed by its byte offset in AutoTargetParams, so script reads and writes go
    // straight to the native fields.
    sq_register_member_point3(c, tag, int(offsetof(AutoTargetParams, dir)), "dir");
    sq_register_member_float(c, tag, int(offsetof(AutoTargetParams, rad0)), "rad0");
    sq_register_member_float(c, tag, int(offsetof(AutoTargetParams, rad1)), "rad1");
    sq_register_member_float(c, tag, int(offsetof(AutoTargetParams, weightFront)), "weightFront");
    sq_register_member_float(c, tag, int(offsetof(AutoTargetParams, weightBack)), "weightBack");
    sq_register_member_float(c, tag, int(offsetof(AutoTargetParams, threshold)), "threshold");
    sq_register_member_int(c, tag, int(offsetof(AutoTargetParams, checkByAnimClass)), "checkByAnimClass");
    sq_register_member_bool(c, tag, int(offsetof(AutoTargetParams, fullBlend)), "fullBlend");
    sq_register_member_float(c, tag, int(offsetof(AutoTargetParams, distToFullBlend)), "distToFullBlend");
    sq_register_member_float(c, tag, int(offsetof(AutoTargetParams, morphTime)), "morphTime");
  }
  {
    ScriptClassDefBase def("GameScene", nullptr, SqClassTag<GameScene>::tag(), SQ_NATIVE(game_scene_ctor));
    const SquirrelRef &c = def.cls;
    GameScene *probe = nullptr;
    sq_register_member_bool(c, SqClassTag<GameScene>::tag(), int((char *)&probe->hideOnFreeze - (char *)probe), "hideOnFreeze");
    bind_table_native(c, gs_place_sapiens_actor, "placeSapiensActor");
    bind_table_native(c, gs_place_fake_actor, "placeFakeActor");
    bind_table_native(c, gs_place_sapiens_actor_res, "placeSapiensActorRes");
    bind_table_native(c, gs_add_object, "addObject");
    bind_table_native(c, gs_remove_object, "removeObject");
    bind_table_method(c, "addAndRemoveQueuedObjects", gs_flush);
    bind_table_method(c, "findWalkerTarget", gs_find_walker_target);
    bind_table_method(c, "setCameraPriority", gs_set_camera_priority);
    bind_table_method(c, "clearSelectiveList", gs_clear_selective);
    bind_table_method(c, "addToSelectiveList", gs_add_selective);
    bind_table_method(c, "removeFromSelectiveList", gs_remove_selective);
    bind_table_method(c, "enableSelectiveRendering", gs_enable_selective);
    bind_table_method(c, "enableSpecialSelectiveRendering", gs_enable_special_selective);
    register_table_function(c, gs_get_script_obj_tm, "getScriptObjTm", "*");
    bind_table_native(c, gs_get_script_objs_pos_table, "getScriptObjsPosTable");
    bind_table_native(c, gs_finish_game, "finishGame");
    bind_table_native(c, gs_move_hero, "moveHero");
    bind_table_native(c, gs_create_hero, "createHero");
    bind_table_native(c, gs_create_hero_by_blk, "createHeroByBlk");
    bind_table_native(c, gs_setup_net_player, "setupNetPlayer");
    bind_table_native(c, gs_get_hero, "getHero");
    register_table_function(c, gs_list_of_all_walkers, "getListOfAllWalkers", "*");
    register_table_function(c, gs_list_of_all_objects, "getListOfAllObjects", "*");
    bind_table_native(c, gs_anim_obj_instances, "anim_obj_instances");
    bind_table_native(c, gs_game_entities, "game_entities");
    bind_table_native(c, gs_is_level_isl, "isLevelIsl");
    bind_table_method(c, "makeExplosion", gs_make_explosion);
  }
  bind_root_native(root_get_game_scene, "get_game_scene");
  bind_root_native(root_trace_ray, "trace_ray");
  bind_root_native(root_trace_ray_static, "trace_ray_static");
  bind_root_native(root_trace_ray_walkers, "trace_ray_walkers");
  bind_root_native(root_spawn_blood_effect, "spawn_blood_effect");
  // Scripts see the engine's inverse view matrix under this name. The copy hook and size are used
  // when the instance's value is copied.
  sq_register_global_instance(SquirrelVM::getRootTable(), "cur_view_itm", &cur_view_itm, SqClassTag<TMatrix>::tag(), copy_tm,
    sizeof(TMatrix), "TMatrix");
}
