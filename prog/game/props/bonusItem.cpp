// Bonus items hidden in crates or lying free, picked up by the heroine's body box; the script
// classes of the items and the seagulls.
#include "bonusItem.h"
#include "destructibles.h"
#include <paragraphWalker.h>
#include <gameWorld/ost_gameScene.h>
#include <anim/ost_animCharacter2.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>

using namespace tmops;

const RuntimeClassDesc bonus_item_class_desc = OST_CONCRETE_CLASS_DESC(BonusItem, AnimEntity::classDesc());
static RuntimeClassRegistrar reg_bonus_item(&bonus_item_class_desc);

const RuntimeClassDesc *BonusItem::classDesc() { return &bonus_item_class_desc; }
const RuntimeClassDesc *BonusItem::getRuntimeClass() { return &bonus_item_class_desc; }

// Wrapped in a function because bonus_containers holds only function pointers. Tests replace both
// members together.
static int destr_break_counter_now() { return destr_break_counter; }
BonusContainers bonus_containers = {destr_break_counter_now, destr_find_at_point};

// The heroine's body box around her position h: 1.2 wide in x and z, from 0.2 below to 1.8 above.
static bool in_pickup_box(const Point3 &h, const Point3 &p)
{
  // Edges are inclusive. With the heroine at (0,0,0), an item at (0.6,1.8,-0.6) is picked up, and
  // one at (0,1.9,0) is not.
  return h.x - 0.6f <= p.x && p.x <= h.x + 0.6f && h.y - 0.2f <= p.y && p.y <= h.y + 1.8f && h.z - 0.6f <= p.z &&
         p.z <= h.z + 0.6f;
}

void BonusItem::act(float dt, int clock_ms)
{
  // The base act runs before the early returns, so the entity is still updated after the item is
  // collected.
  AnimEntity::act(dt, clock_ms);
  if (collected || !animChar)
    return;
  // A lookup happens only when the break counter has grown since the last one. With -1 the lookup
  // scans every intact object. With an id, the lookup keeps that id while its object stands and
  // gives -2 once it breaks. After that the item is free and is never looked up again.
  if (containerIndex >= -1)
  {
    int counter = bonus_containers.breakCounter();
    if (counter > lastDestrChange)
    {
      lastDestrChange = counter;
      // The container is judged at the item's placed position (translation row of tm), not at its
      // animated one.
      containerIndex = bonus_containers.findAtPoint(containerIndex, axis(tm, 3));
    }
  }
  // While its crate stands, the item is out of reach and undrawn.
  if (containerIndex >= 0)
    return;

  GameScene *scene = get_game_scene();
  GameEntity *hero = scene ? scene->getHero() : nullptr;
  // Only a Walker hero has the charState whose origin anchors the pickup box.
  if (!hero || !is_object_of_class(hero, Walker::classDesc()))
    return;
  // No pickups during a cut scene.
  if (is_object_of_class(hero, ParagraphWalker::classDesc()) && static_cast<ParagraphWalker *>(hero)->inCutSceneMode)
    return;
  Point3 p;
  // The pickup test and the script call use the animated character's position.
  animChar->getPos(p, false);
  if (!in_pickup_box(static_cast<Walker *>(hero)->charState.origin, p))
    return;
  // Marked collected and queued for removal before the script runs, so a later act returns at the
  // top and the item can't be collected twice.
  collected = true;
  scene->queueRemove(this);
  // the function may drop the script's hold on this item: keep what the call needs
  SquirrelFunction<> fn = onPickup;
  String n = name;
  if (fn.isBound())
    fn(p, n.str());
  // Released after the call, so the script function is called at most once per item.
  onPickup.release();
}

void BonusItem::render()
{
  // Drawn when containerIndex is -1 (not yet determined) or -2 (free), hidden while it names a
  // container.
  if (containerIndex < 0)
    AnimEntity::render();
}

void BonusItem::renderTrans()
{
  if (containerIndex < 0)
    AnimEntity::renderTrans();
}

// Script classes.
#include <anim/ost_animCharacter2.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>

SQInteger post_construct_game_entity(HSQUIRRELVM v, SQUserPointer tag, GameEntity *e);
void *resolve_game_entity_handle(void *handle);

namespace
{
template <class T>
void *resolve_entity_as(void *handle)
{
  auto *g = (GameEntity *)resolve_game_entity_handle(handle);
  // Resolves a script handle only when the entity is of class T, otherwise null.
  return g && is_object_of_class(g, T::classDesc()) ? static_cast<T *>(g) : nullptr;
}

// Any non-string argument yields null. loadAnim then receives null, and the name becomes an empty
// string.
const char *string_arg_or_null(HSQUIRRELVM v, int idx) { return sq_arg_type(v, idx) == OT_STRING ? get_script_string(v, idx) : nullptr; }

// BonusItem (handler, resourceName, where, onPickup, name)
SQInteger bonus_item_ctor(HSQUIRRELVM v)
{
  SQInteger n = sq_gettop(v);
  // The count includes the instance at index 1, so six means the five listed arguments.
  if (n != 6)
    OST_FATAL("Invalid param count %d", int(n));
  TMatrix m;
  // The position may be a Point3 (placed with no rotation) or a full TMatrix. Anything else is
  // fatal.
  if (Point3 *p = sq_get_instance_point3(v, 4))
  {
    m.identity();
    set_axis(m, 3, *p);
  }
  else if (TMatrix *t = sq_get_instance_tm(v, 4))
    m = *t;
  else
    OST_FATAL("bad pos/tm argument in BonusItem ctor");
  // A matrix failing sq_value_sane raises a script error instead of a fatal stop, and no entity is
  // made.
  if (!sq_value_sane(m))
    return sq_throwerror(v, "Incorrect function argument");

  BonusItem *e = new BonusItem;
  SquirrelRef handler, fn;
  handler.setFromStack(2);
  e->setScriptObject(handler);
  e->loadAnim(string_arg_or_null(v, 3));
  e->setTm(m);
  SQObjectType fnType = sq_arg_type(v, 5);
  // Only a script or native closure binds onPickup. Any other value leaves it unbound, and pickup
  // then calls nothing.
  if (fnType == OT_CLOSURE || fnType == OT_NATIVECLOSURE)
  {
    fn.setFromStack(5);
    e->onPickup = SquirrelFunction<>(SquirrelVM::getRootTable(), fn);
  }
  const char *name = string_arg_or_null(v, 6);
  e->name = name ? name : "";
  return post_construct_game_entity(v, SqClassTag<BonusItem>::tag(), e);
}

constexpr float DEG_TO_RAD = 0.017453292f;

// SeagullEntity (handler, resourceName, center, radius1, angle1Deg, speed1Deg, radius2, speed2Deg,
// scale, lightPoint)
SQInteger seagull_entity_ctor(HSQUIRRELVM v)
{
  SQInteger n = sq_gettop(v);
  // Eleven is the instance plus the ten listed arguments.
  if (n != 11)
    OST_FATAL("Invalid param count %d", int(n));
  Point3 *center = sq_get_instance_point3(v, 4), *lightPoint = sq_get_instance_point3(v, 11);
  if (!center || !lightPoint)
    OST_FATAL("bad center/lightPoint argument in SeagullEntity ctor");
  if (!sq_value_sane(*center) || !sq_value_sane(*lightPoint))
    return sq_throwerror(v, "Incorrect function argument");

  SeagullEntity *e = new SeagullEntity;
  SquirrelRef handler;
  handler.setFromStack(2);
  e->setScriptObject(handler);
  e->loadAnim(string_arg_or_null(v, 3));
  e->center = *center;
  // Missing numbers become 0. Degree values are converted, e.g. speed1Deg 90 gives about 1.571 rad
  // per second.
  e->radius1 = sq_number_or_zero(v, 5);
  e->angle1 = sq_number_or_zero(v, 6) * DEG_TO_RAD;
  e->speed1 = sq_number_or_zero(v, 7) * DEG_TO_RAD;
  e->radius2 = sq_number_or_zero(v, 8);
  e->speed2 = sq_number_or_zero(v, 9) * DEG_TO_RAD;
  e->scale = sq_number_or_zero(v, 10);
  // The small circle starts at a random phase per gull.
  e->angle2 = float(global_rnd()) * 0.0001917476f;
  SH9 sh{};
  // Lighting is sampled once at lightPoint through the gull's cache and applied when a character
  // was loaded. The entity is then marked lightingForced.
  get_light_sample_cached(&e->lightCache, *lightPoint, sh);
  if (e->animChar)
    e->animChar->setLighting(sh);
  e->lightingForced = true;
  return post_construct_game_entity(v, SqClassTag<SeagullEntity>::tag(), e);
}
} // namespace

void bind_bonus_items()
{
  // the level machine may not have the base class yet
  if (!SquirrelVM::getRootTable().exists("AnimEntity"))
  {
    bind_anim_char_helper();
    bind_anim_entity();
  }
  // The checked tag makes script handles resolve only to entities of this class.
  sq_register_checked_tag(SqClassTag<BonusItem>::tag(), resolve_entity_as<BonusItem>);
  ScriptClassDefBase def("BonusItem", "AnimEntity", SqClassTag<BonusItem>::tag(), SQ_NATIVE(bonus_item_ctor));
  // The type mask "*" accepts any arguments, so the constructor does its own count and type
  // checks.
  register_table_function(def.cls, SQ_NATIVE(bonus_item_ctor), "constructor", "*");
  sq_register_checked_tag(SqClassTag<SeagullEntity>::tag(), resolve_entity_as<SeagullEntity>);
  ScriptClassDefBase gull("SeagullEntity", "AnimEntity", SqClassTag<SeagullEntity>::tag(), SQ_NATIVE(seagull_entity_ctor));
  register_table_function(gull.cls, SQ_NATIVE(seagull_entity_ctor), "constructor", "*");
}
