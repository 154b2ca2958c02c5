// The Walker's own natives on the script class "Walker", and the script class "BodyParts".
#include <math/ost_colorF.h>
#include <gameWorld/ost_animEntity.h>
#include <gameWorld/ost_walker.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>

namespace
{
// "Walker" instances may refer to other entities; the natives need a real walker.
Walker *as_walker(GameEntity *e)
{
  if (e && is_object_of_class(e, Walker::classDesc()))
    return static_cast<Walker *>(e);
  sq_arg_error("the object is not a Walker");
  return nullptr;
}

Walker *self_walker(HSQUIRRELVM v)
{
  return walker_or_null(sq_get_walker(v, 1));
}

int w_get_move_type(GameEntity *e)
{
  Walker *w = as_walker(e);
  return w ? w->getMoveType() : 0;
}
void w_teleport_to(GameEntity *e, const Point3 &p)
{
  if (Walker *w = as_walker(e))
    w->motionFacet.teleportTo(p);
}
Point3 w_get_eye_pos(GameEntity *e)
{
  Walker *w = as_walker(e);
  return w ? w->getEyePos() : Point3(0, 0, 0);
}
Point3 w_get_damage_point(GameEntity *e)
{
  Walker *w = as_walker(e);
  return w ? w->infoFacet.getDamagePoint() : Point3(0, 0, 0);
}
void w_add_force(GameEntity *e, const Point3 &f)
{
  if (Walker *w = as_walker(e))
    w->addForce(f);
}
void w_add_impulse(GameEntity *e, const Point3 &p, const Point3 &i)
{
  if (Walker *w = as_walker(e))
    w->addImpulse(p, i);
}
float w_get_mass(GameEntity *e)
{
  Walker *w = as_walker(e);
  return w ? w->getMass() : 0.f;
}
float w_get_inv_mass(GameEntity *e)
{
  Walker *w = as_walker(e);
  return w ? w->getInvMass() : 0.f;
}
void w_set_clippable(GameEntity *e, bool on)
{
  if (Walker *w = as_walker(e))
    w->collisionFacet.setClippable(on);
}
void w_set_scale(GameEntity *e, float s)
{
  if (Walker *w = as_walker(e))
    w->setScale(s);
}
float w_get_scale(GameEntity *e)
{
  Walker *w = as_walker(e);
  return w ? w->scale : 0.f;
}
void w_set_corpse_delay(GameEntity *e, float delay, float fade, int limit)
{
  if (Walker *w = as_walker(e))
    w->setCorpseDelay(delay, fade, limit);
}
bool w_is_local(GameEntity *e)
{
  Walker *w = as_walker(e);
  return w && w->isLocal();
}
void w_set_transparent(GameEntity *e, float a)
{
  if (Walker *w = as_walker(e))
    w->baseOpacity = a;
}
void w_set_skin_man_offset(GameEntity *e, const Point3 &p)
{
  if (Walker *w = as_walker(e))
    w->params->skinManOffset = p;
}
void w_reset_extra_light(GameEntity *e)
{
  if (Walker *w = as_walker(e))
    w->resetExtraLight();
}
void w_add_extra_light(GameEntity *e, const Point3 &rel_pos, float radius, const Color3 &c)
{
  if (Walker *w = as_walker(e))
    w->addExtraLight(rel_pos, radius, Point3(c.r, c.g, c.b));
}
void w_add_extra_amb_light(GameEntity *e, const Color3 &c)
{
  if (Walker *w = as_walker(e))
    w->addExtraAmbLight(Point3(c.r, c.g, c.b));
}
float w_get_stuck_time(GameEntity *e)
{
  Walker *w = as_walker(e);
  if (!w || !w->controller || !is_object_of_class(w->controller.get(), &ai_controller_class_desc))
    return 0.f;
  return static_cast<AIController *>(w->controller.get())->getStuckTime();
}
TMatrix w_get_camera_target(GameEntity *e)
{
  Walker *w = as_walker(e);
  TMatrix m;
  m.identity();
  return w ? w->cameraTargetFacet.getCameraTargetTm() : m;
}

SQInteger w_get_anim_char_state(HSQUIRRELVM v)
{
  Walker *w = self_walker(v);
  if (!w)
    return sq_throwerror(v, "the object is not a Walker");
  push_anim_char_state(v, w->charStateSlot);
  return 1;
}
SQInteger w_get_anim_helper(HSQUIRRELVM v)
{
  Walker *w = self_walker(v);
  if (!w)
    return sq_throwerror(v, "the object is not a Walker");
  AnimCharController *c = w->getAnimController();
  push_anim_char_helper(v, c ? c->charHelper : nullptr);
  return 1;
}
SQInteger w_get_body_parts(HSQUIRRELVM v)
{
  Walker *w = self_walker(v);
  if (!w)
    return sq_throwerror(v, "the object is not a Walker");
  if (!w->bodyParts)
    sq_pushnull(v);
  else
    push_script_record(v, SqClassTag<BodyParts>::tag(), w->bodyParts->scriptSlot, "BodyParts",
      "gameWorld/walkerScript.cpp", __LINE__);
  return 1;
}
void w_enable_phys_body(GameEntity *e, bool on)
{
  if (Walker *w = as_walker(e))
    w->enablePhysBody(on);
}
void w_spawn_blood(GameEntity *e, float amount, const Point3 &dir)
{
  if (Walker *w = as_walker(e))
    w->spawnBlood(amount, dir);
}
void w_spawn_bleed(GameEntity *e, const char *fx_name, float amount, const char *node_name, const Point3 &dir)
{
  if (Walker *w = as_walker(e))
    w->spawnBleed(fx_name, amount, node_name, dir);
}
void w_set_material(GameEntity *e, const char *name)
{
  Walker *w = as_walker(e);
  if (w && w->physBody)
  {
    w->physBody->materialName = name ? name : "";
    w->physBody->applyMaterial();
  }
}

// applyHit (damage, kind, attacker or null, arg, dir, flag); the attacker may be any entity.
SQInteger w_apply_hit(HSQUIRRELVM v)
{
  Walker *w = self_walker(v);
  if (!w)
    return sq_throwerror(v, "the object is not a Walker");
  if (sq_gettop(v) != 7)
    return sq_throwerror(v, "wrong number of parameters");
  SQFloat damage = 0;
  SQInteger kind = 0, arg = 0;
  SQBool flag = SQFalse;
  if (SQ_FAILED(sq_getfloat(v, 2, &damage)) || SQ_FAILED(sq_getinteger(v, 3, &kind)) || SQ_FAILED(sq_getinteger(v, 5, &arg)))
    return sq_throwerror(v, "Incorrect function argument");
  GameEntity *attacker = sq_gettype(v, 4) == OT_NULL ? nullptr
                                                      : (GameEntity *)sq_get_instance_typed(v, 4, SqClassTag<GameEntity>::tag());
  const Point3 *dir = (const Point3 *)sq_get_instance_typed(v, 6, SqClassTag<Point3>::tag());
  if (!dir)
    return sq_throwerror(v, "Incorrect function argument");
  sq_getbool(v, 7, &flag);
  ((WalkerHitReceiver *)w->getHitFacet())->applyHit(damage, int(kind), attacker, int(arg), *dir, flag ? 1 : 0);
  return 0;
}

SQInteger refuse_body_parts_ctor(HSQUIRRELVM v) { return sq_throwerror(v, "the class cannot be created by scripts"); }
} // namespace

void bind_walker_natives()
{
  sq_register_checked_tag(SqClassTag<BodyParts>::tag(), resolve_script_record);
  ScriptClassDefBase parts("BodyParts", nullptr, SqClassTag<BodyParts>::tag(), SQ_NATIVE(refuse_body_parts_ctor));
  SquirrelRef c = SquirrelVM::getRootTable().getValue("Walker");
  if (c.isNull())
    return;
  bind_table_method(c, "getMoveType", w_get_move_type);
  bind_table_method(c, "teleportTo", w_teleport_to);
  bind_table_method(c, "getEyePos", w_get_eye_pos);
  bind_table_method(c, "getDamagePoint", w_get_damage_point);
  bind_table_method(c, "addForce", w_add_force);
  bind_table_method(c, "addImpulse", w_add_impulse);
  bind_table_method(c, "getMass", w_get_mass);
  bind_table_method(c, "getInvMass", w_get_inv_mass);
  bind_table_method(c, "setClippable", w_set_clippable);
  bind_table_method(c, "setScale", w_set_scale);
  bind_table_method(c, "getScale", w_get_scale);
  bind_table_method(c, "setCorpseDelay", w_set_corpse_delay);
  bind_table_method(c, "isLocal", w_is_local);
  bind_table_method(c, "setTransparent", w_set_transparent);
  bind_table_method(c, "setSkinManOffset", w_set_skin_man_offset);
  bind_table_method(c, "getStuckTime", w_get_stuck_time);
  bind_table_method(c, "resetExtraLight", w_reset_extra_light);
  bind_table_method(c, "addExtraLight", w_add_extra_light);
  bind_table_method(c, "addExtraAmbLight", w_add_extra_amb_light);
  bind_table_method(c, "getCameraTarget", w_get_camera_target);
  bind_table_method(c, "enablePhysBody", w_enable_phys_body);
  bind_table_method(c, "spawnBlood", w_spawn_blood);
  bind_table_method(c, "spawnBleed", w_spawn_bleed);
  bind_table_method(c, "setMaterial", w_set_material);
  register_table_function(c, SQ_NATIVE(w_apply_hit), "applyHit", "*");
  register_table_function(c, SQ_NATIVE(w_get_anim_char_state), "getAnimCharState", "*");
  register_table_function(c, SQ_NATIVE(w_get_anim_helper), "getAnimHelper", "*");
  register_table_function(c, SQ_NATIVE(w_get_body_parts), "getBodyParts", "*");
}
