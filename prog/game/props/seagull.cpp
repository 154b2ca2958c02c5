// Seagulls: ambient birds on an epicycle at a fixed height, lit once where the level says.
#include "bonusItem.h"
#include <anim/ost_animCharacter2.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

const RuntimeClassDesc seagull_entity_class_desc = OST_CONCRETE_CLASS_DESC(SeagullEntity, AnimEntity::classDesc());
static RuntimeClassRegistrar reg_seagull_entity(&seagull_entity_class_desc);

const RuntimeClassDesc *SeagullEntity::classDesc() { return &seagull_entity_class_desc; }
const RuntimeClassDesc *SeagullEntity::getRuntimeClass() { return &seagull_entity_class_desc; }

static constexpr float TWO_PI = 6.2831853f;

// One wrap step, enough for any speed below 2 pi per act.
static float wrap_angle(float a) { return a > TWO_PI ? a - TWO_PI : a < -TWO_PI ? a + TWO_PI : a; }

void SeagullEntity::act(float dt, int clock_ms)
{
  AnimEntity::act(dt, clock_ms);
  angle1 = wrap_angle(angle1 + speed1 * dt);
  angle2 = wrap_angle(angle2 + speed2 * dt);
  float yaw = angle2 + 3.14159265f, c = cosf(yaw), s = sinf(yaw);
  TMatrix m;
  set_axis(m, 0, Point3(c * scale, 0, s * scale));
  set_axis(m, 1, Point3(0, scale, 0));
  set_axis(m, 2, Point3(-s * scale, 0, c * scale));
  set_axis(m, 3, Point3(center.x + radius1 * cosf(angle1) + radius2 * cosf(angle2), center.y,
                   center.z + radius1 * sinf(angle1) + radius2 * sinf(angle2)));
  setTm(m);
}

// Script class.
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>

SQInteger post_construct_game_entity(HSQUIRRELVM v, SQUserPointer tag, GameEntity *e);
void *resolve_game_entity_handle(void *handle);

namespace
{
void *resolve_seagull(void *handle)
{
  auto *g = (GameEntity *)resolve_game_entity_handle(handle);
  return g && is_object_of_class(g, SeagullEntity::classDesc()) ? static_cast<SeagullEntity *>(g) : nullptr;
}

constexpr float DEG_TO_RAD = 0.017453292f;

// SeagullEntity (handler, resourceName, center, radius1, angle1Deg, speed1Deg, radius2, speed2Deg,
// scale, lightPoint)
SQInteger seagull_entity_ctor(HSQUIRRELVM v)
{
  SQInteger n = sq_gettop(v);
  if (n != 11)
    OST_FATAL("Invalid param count %d", int(n));
  Point3 *center = sq_get_instance_point3(v, 4), *lightPoint = sq_get_instance_point3(v, 11);
  if (!center || !lightPoint)
    OST_FATAL("bad center/lightPoint argument in SeagullEntity ctor");

  SeagullEntity *e = new SeagullEntity;
  SquirrelRef handler;
  handler.setFromStack(2);
  e->setScriptObject(handler);
  e->loadAnim(sq_arg_type(v, 3) == OT_STRING ? get_script_string(v, 3) : nullptr);
  e->center = *center;
  e->radius1 = sq_number_or_zero(v, 5);
  e->angle1 = sq_number_or_zero(v, 6) * DEG_TO_RAD;
  e->speed1 = sq_number_or_zero(v, 7) * DEG_TO_RAD;
  e->radius2 = sq_number_or_zero(v, 8);
  e->speed2 = sq_number_or_zero(v, 9) * DEG_TO_RAD;
  e->scale = sq_number_or_zero(v, 10);
  e->angle2 = float(global_rnd()) * 0.0001917476f;
  SH9 sh{};
  get_light_sample_cached(&e->lightCache, *lightPoint, sh);
  if (e->animChar)
    e->animChar->setLighting(sh);
  e->lightingForced = true;
  return post_construct_game_entity(v, SqClassTag<SeagullEntity>::tag(), e);
}
} // namespace

void bind_seagull_entity()
{
  sq_register_checked_tag(SqClassTag<SeagullEntity>::tag(), resolve_seagull);
  ScriptClassDefBase def("SeagullEntity", "AnimEntity", SqClassTag<SeagullEntity>::tag(), SQ_NATIVE(seagull_entity_ctor));
  register_table_function(def.cls, SQ_NATIVE(seagull_entity_ctor), "constructor", "*");
}
