// The script classes "GameWalkerState" and "Walker" with its members and methods, and "BodyParts".
// Walker instances hold checked handles: a method of an instance whose walker is gone, or of a
// script-made instance that never had one, fails with "the object is not a class instance".
#include <gameWorld/ost_gameSceneScript.h>
#include <gameWorld/ost_animEntity.h>
#include <gameWorld/ost_walker.h>
#include <math/ost_colorF.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <math.h>
#include <tuple>
#include <type_traits>
#include <utility>

// The entity behind an entity instance's handle (null once it died).
void *resolve_game_entity_handle(void *handle);

namespace
{
// The live walker of the instance in parameter 1; false with the call's error set. Walker
// instances hold entity handles (a hollow one holds none).
bool walker_self(HSQUIRRELVM v, Walker **out)
{
  *out = nullptr;
  // p stays null unless parameter 1 is an instance tagged as Walker, so any other value ends at
  // the single error below.
  SQUserPointer p = nullptr;
  if (sq_gettype(v, 1) == OT_INSTANCE)
  {
    // The tag check rejects instances of other classes, and its error is cleared so the call
    // reports only "the object is not a class instance". The handle is resolved on each call and
    // not cached, so an entity that has died since the instance was pushed gives null here.
    if (SQ_SUCCEEDED(sq_getinstanceup(v, 1, &p, SqClassTag<Walker>::tag())))
      *out = walker_or_null((GameEntity *)resolve_game_entity_handle(p));
    else
      sq_reseterror(v);
  }
  if (!*out)
    sq_throwerror(v, "the object is not a class instance");
  return *out != nullptr;
}

// Arguments, each tested by kind and read once: numbers, bools, strings and entities as the
// binding layer reads them; the math value classes (never checked handles) by their pointer.
template <class A>
struct WalkerArg
{
  // Held strips const and reference, so a float, bool or const char * argument is stored by value
  // in the call's tuple until the native runs.
  typedef std::remove_cvref_t<A> Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out)
  {
    // The kind is tested before anything is read, so a wrong kind fails the fetch without a read.
    if (!sqdirect::ArgOf<A>::test(v, idx))
      return false;
    out = sqdirect::ArgOf<A>::get(v, idx);
    return true;
  }
  static A use(Held &h) { return h; }
};
// Gives null for a non-instance or for an instance of another class. The failed tag check's error
// is cleared so that the caller reports only "Incorrect function argument".
template <class T>
T *value_instance(HSQUIRRELVM v, int idx)
{
  SQUserPointer p = nullptr;
  if (sq_arg_type(v, idx) != OT_INSTANCE)
    return nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SqClassTag<T>::tag())))
  {
    sq_reseterror(v);
    return nullptr;
  }
  return (T *)p;
}
template <class T>
struct WalkerArg<const T &>
{
  // Only a pointer to the script-held value is kept, and the value is checked with sq_value_sane
  // before use. Color3 arguments of addExtraLight and addExtraAmbLight come through here.
  typedef const T *Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out) { return (out = value_instance<T>(v, idx)) && sq_value_sane(*out); }
  static const T &use(Held h) { return *h; }
};
// Points are sane (finite, within the script vector limit): a NaN or infinite place, force or
// direction would live on in the walker.
template <>
struct WalkerArg<const Point3 &>
{
  typedef const Point3 *Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out)
  {
    out = value_instance<Point3>(v, idx);
    return out && sq_value_sane(*out);
  }
  static const Point3 &use(Held h) { return *h; }
};
template <>
struct WalkerArg<TMatrix *> // a matrix the method writes into
{
  typedef TMatrix *Held;
  // Only presence and class are checked, with no sanity test, because the method writes the matrix
  // and does not read it.
  static bool fetch(HSQUIRRELVM v, int idx, Held &out) { return (out = value_instance<TMatrix>(v, idx)) != nullptr; }
  static TMatrix *use(Held h) { return h; }
};

// Direct-call methods of Walker: the walker, then every argument checked by kind (and points for
// finiteness) before the call ("Incorrect function argument", nothing done). The natives never refuse their arguments later.
template <auto F>
struct WalkerMethod;
// Deduces the result R and the argument list A from the native's pointer type, so one template
// serves every direct-call method.
template <class R, class... A, R (*F)(Walker *, A...)>
struct WalkerMethod<F>
{
  template <size_t... I>
  static SQInteger invoke(HSQUIRRELVM v, Walker *w, std::index_sequence<I...>)
  {
    // The && fold runs left to right and stops at the first failure, so no native runs unless
    // every argument passed. Script arguments start at stack slot 2 because slot 1 is the
    // instance: applyHit's six arguments are read from slots 2 to 7.
    std::tuple<typename WalkerArg<A>::Held...> held;
    if (!(WalkerArg<A>::fetch(v, 2 + int(I), std::get<I>(held)) && ...))
      return sqdirect::incorrect_argument(v);
    // A void native returns 0, meaning no result is pushed. Otherwise the Result push gives the
    // count of pushed values.
    if constexpr (std::is_void_v<R>)
    {
      F(w, WalkerArg<A>::use(std::get<I>(held))...);
      return 0;
    }
    else
      return sqdirect::Result<std::remove_cvref_t<R>>::push(v, F(w, WalkerArg<A>::use(std::get<I>(held))...));
  }
  static SQInteger call(HSQUIRRELVM v)
  {
    Walker *w;
    // The walker is checked before any argument, so a dead walker reports "the object is not a
    // class instance" even when its arguments are also wrong.
    if (!walker_self(v, &w))
      return SQ_ERROR;
    return invoke(v, w, std::index_sequence_for<A...>());
  }
};
#define BIND_WALKER_METHOD(cls, name, fn) register_table_function(cls, SQ_NATIVE(WalkerMethod<fn>::call), name, "*")
// Methods that push their own result.
template <SQInteger (*Fn)(HSQUIRRELVM, Walker *)>
SQInteger walker_raw(HSQUIRRELVM v)
{
  Walker *w;
  if (!walker_self(v, &w))
    return SQ_ERROR;
  return Fn(v, w);
}

WalkerMotion *motion(Walker *w) { return (WalkerMotion *)w->getMotionFacet(); }

bool w_controlled_by_player(Walker *w) { return w->controlledByPlayer(); }
} // namespace

// Forwards the interrupt to the owning walker's onIrq, dropping the blend node.
int WalkerIrqHandler::irq(int id, AnimV20::IAnimBlendNode *, int a, int b) { return walker->onIrq(id, a, b); }

namespace
{
SQInteger w_get_irq_handler(HSQUIRRELVM v, Walker *w)
{
  // Each raw method returns 1 for the one value it pushed.
  push_anim_char_irq_helper(v, w->irqSlot);
  return 1;
}
Point3 w_get_camera_target(Walker *w) { return motion(w)->getEyePos(); }
Point3 w_get_damage_point(Walker *w) { return w->infoFacet.getDamagePoint(); }
int w_get_move_type(Walker *w) { return w->getMoveType(); }
// The attacker may be null. The bool flag is passed on as the int 1 or 0, and dir has already
// passed the sanity check.
void w_apply_hit(Walker *w, float damage, int kind, SqOrNull<GameEntity> attacker, int arg, const Point3 &dir, bool flag)
{
  ((WalkerHitReceiver *)w->getHitFacet())->applyHit(damage, kind, attacker.p, arg, dir, flag ? 1 : 0);
}
void w_spawn_blood(Walker *w, float amount, const Point3 &dir) { w->spawnBlood(amount, dir); }
void w_spawn_bleed(Walker *w, const char *fx_name, float amount, const char *node_name, const Point3 &dir)
{
  w->spawnBleed(fx_name, amount, node_name, dir);
}
SQInteger w_get_anim_helper(HSQUIRRELVM v, Walker *w)
{
  // The controller is asked for only when the walker has an anim char facet. Otherwise a null
  // helper is passed on.
  AnimCharController *c = w->getAnimCharFacet() ? w->getAnimController() : nullptr;
  push_anim_char_helper(v, c ? c->charHelper : nullptr);
  return 1;
}
SQInteger w_get_anim_controller(HSQUIRRELVM v, Walker *w)
{
  // Pushes null when the walker has no controller.
  if (AnimCharController *c = w->getAnimController())
    c->pushToScript(v);
  else
    sq_pushnull(v);
  return 1;
}
SQInteger w_get_anim_char_state(HSQUIRRELVM v, Walker *w)
{
  push_anim_char_state(v, w->charStateSlot);
  return 1;
}
Point3 w_get_eye_pos(Walker *w) { return w->infoFacet.getEyePos(); }
void w_add_impulse(Walker *w, const Point3 &p, const Point3 &i) { w->addImpulse(p, i); }
void w_add_force(Walker *w, const Point3 &f) { w->addForce(f); }
float w_get_mass(Walker *w) { return motion(w)->getMass(); }
float w_get_inv_mass(Walker *w) { return w->getInvMass(); }
void w_enable_phys_body(Walker *w, bool on) { w->enablePhysBody(on); }
void w_teleport_to(Walker *w, const Point3 &p) { motion(w)->teleportTo(p); }
void w_set_clippable(Walker *w, bool on) { ((WalkerCollision *)w->getCollisionFacet())->setClippable(on); }
void w_set_scale(Walker *w, float s) { w->setScale(s); }
float w_get_scale(Walker *w) { return w->scale; }
void w_set_corpse_delay(Walker *w, float delay, float fade, int limit) { w->setCorpseDelay(delay, fade, limit); }
// The script value is stored as given, with no clamping.
void w_set_transparent(Walker *w, float a) { w->baseOpacity = a; }
// Returns false and leaves tm unchanged when no node has that name. Otherwise it copies the node's
// world matrix as last computed, without recomputing it.
bool w_get_node_tm(Walker *w, const char *node_name, TMatrix *tm)
{
  GeomNodeTree::Node *n = w->findNode(node_name);
  if (!n)
    return false;
  *tm = n->wtm;
  return true;
}
bool w_is_local(Walker *w) { return w->isLocal(); }
// The uid is narrowed to int for the script.
int w_get_uid(Walker *w) { return int(w->uid); }
SQInteger w_get_body_parts(HSQUIRRELVM v, Walker *w)
{
  // Pushes null when the walker has no body parts. Otherwise the record is pushed through its
  // script slot under the BodyParts tag.
  if (!w->bodyParts)
    sq_pushnull(v);
  else
    push_script_record(v, SqClassTag<BodyParts>::tag(), w->bodyParts->scriptSlot, "BodyParts",
      "gameWorld/walkerScript.cpp", __LINE__);
  return 1;
}
void w_set_skin_man_offset(Walker *w, const Point3 &p) { w->params->skinManOffset = p; }
SquirrelRef w_get_script_obj(Walker *w) { return w->scriptObject; }
void w_reset_extra_light(Walker *w) { w->resetExtraLight(); }
void w_add_extra_light(Walker *w, const Point3 &rel_pos, float radius, const Color3 &c)
{
  // The colour's r, g and b become the x, y and z of the Point3 the walker takes.
  w->addExtraLight(rel_pos, radius, Point3(c.r, c.g, c.b));
}
void w_add_extra_amb_light(Walker *w, const Color3 &c) { w->addExtraAmbLight(Point3(c.r, c.g, c.b)); }
float w_get_stuck_time(Walker *w)
{
  GameCharacterController *c = w->controller.get();
  // A walker with no character controller reports a stuck time of 0.
  return c ? c->getStuckTime() : 0.f;
}
void w_set_material(Walker *w, const char *name)
{
  // Does nothing when the walker has no physics body. Otherwise the name is stored before
  // applyMaterial runs.
  if (!w->physBody)
    return;
  w->physBody->materialName = name;
  w->physBody->applyMaterial();
}

// "state" is the walker's life; a state assigned to it gives its life.
void copy_state_life(void *dst, const void *src) { *(float *)dst = ((const GameWalkerState *)src)->life; }
// A change to ScriptRecordSlot's size or layout fails the build.
static_assert(sizeof(ScriptRecordSlot) == sizeof(void *) && std::is_standard_layout_v<ScriptRecordSlot>,
  "a slot is read by the binding as its handle word");

void delete_walker_state(void *p) { delete (GameWalkerState *)p; }
SQInteger walker_state_ctor(HSQUIRRELVM v)
{
  // Each script-made GameWalkerState is a new heap object, handed to the record with
  // delete_walker_state as its deleter.
  return construct_script_record(v, SqClassTag<GameWalkerState>::tag(), new GameWalkerState, delete_walker_state);
}
// Script-made walkers have no walker behind them.
SQInteger hollow_walker_ctor(HSQUIRRELVM) { return 0; }
// BodyParts instances come only from getBodyParts. A script constructor call throws.
SQInteger refuse_body_parts_ctor(HSQUIRRELVM v) { return sq_throwerror(v, "the class cannot be created by scripts"); }

} // namespace

void bind_walker_natives()
{
  // Both record tags are registered as checked, resolved through resolve_script_record, before
  // their classes are defined.
  sq_register_checked_tag(SqClassTag<GameWalkerState>::tag(), resolve_script_record);
  sq_register_checked_tag(SqClassTag<BodyParts>::tag(), resolve_script_record);
  {
    ScriptClassDefBase def("GameWalkerState", nullptr, SqClassTag<GameWalkerState>::tag(), SQ_NATIVE(walker_state_ctor));
    // life is the only member of GameWalkerState, found by offsetof.
    sq_register_member_float(def.cls, SqClassTag<GameWalkerState>::tag(), int(offsetof(GameWalkerState, life)), "life");
  }
  ScriptClassDefBase def("Walker", "AnimCharLinked", SqClassTag<Walker>::tag(), SQ_NATIVE(hollow_walker_ctor));
  const SquirrelRef &c = def.cls;
  // If the Walker class could not be made, nothing more is bound and BodyParts is not defined
  // either.
  if (c.isNull())
    return;
  SQUserPointer tag = SqClassTag<Walker>::tag();
  Walker *probe = nullptr; // places of the members (GameEntity, which the handle resolves to, is at 0)
// Each offset is measured from the walker's start. The member accessors apply it to the entity the
// handle resolves to, which is why GameEntity must sit at offset 0.
#define W_OFFSET(field) int((char *)&probe->field - (char *)probe)
  sq_register_member_float(c, tag, W_OFFSET(maxLife), "maxLife");
  // Reading or assigning "state" goes through the GameWalkerState tag. An assignment copies
  // through copy_state_life over sizeof(GameWalkerState) bytes of record.
  sq_register_member_handle(c, tag, W_OFFSET(lifeSlot), "state", SqClassTag<GameWalkerState>::tag(), copy_state_life,
    int(sizeof(GameWalkerState)), "GameWalkerState");
  sq_register_member_float(c, tag, W_OFFSET(timeSinceLastHit), "timeSinceLastHit");
  sq_register_member_float(c, tag, W_OFFSET(timeSinceLastShot), "timeSinceLastShot");
  sq_register_member_float(c, tag, W_OFFSET(timeWaitOnDie), "timeWaitOnDie");
  sq_register_member_bool(c, tag, W_OFFSET(hasJumpVel), "hasJumpVel");
  sq_register_member_bool(c, tag, W_OFFSET(isLegsFeedbackEnabled), "isLegsFeedbackEnabled");
  sq_bind_member_color3(c, tag, W_OFFSET(lightMul), "lightMul");
  sq_register_member_bool(c, tag, W_OFFSET(drawShadow), "drawShadow");
  sq_register_member_float(c, tag, W_OFFSET(animTimeScale), "animTimeScale");
  sq_register_member_int(c, tag, W_OFFSET(showNames), "showNames");
  sq_register_member_float(c, tag, W_OFFSET(tremorAmp), "tremorAmp");
#undef W_OFFSET

  BIND_WALKER_METHOD(c, "controlledByPlayer", w_controlled_by_player);
  // Natives that push results of their own kind are bound through walker_raw, not WalkerMethod.
  register_table_function(c, SQ_NATIVE(walker_raw<w_get_irq_handler>), "getIrqHandler", "*");
  BIND_WALKER_METHOD(c, "getCameraTarget", w_get_camera_target);
  BIND_WALKER_METHOD(c, "getDamagePoint", w_get_damage_point);
  BIND_WALKER_METHOD(c, "getMoveType", w_get_move_type);
  BIND_WALKER_METHOD(c, "applyHit", w_apply_hit);
  BIND_WALKER_METHOD(c, "spawnBlood", w_spawn_blood);
  BIND_WALKER_METHOD(c, "spawnBleed", w_spawn_bleed);
  register_table_function(c, SQ_NATIVE(walker_raw<w_get_anim_helper>), "getAnimHelper", "*");
  register_table_function(c, SQ_NATIVE(walker_raw<w_get_anim_controller>), "getAnimController", "*");
  register_table_function(c, SQ_NATIVE(walker_raw<w_get_anim_char_state>), "getAnimCharState", "*");
  BIND_WALKER_METHOD(c, "getEyePos", w_get_eye_pos);
  BIND_WALKER_METHOD(c, "addImpulse", w_add_impulse);
  BIND_WALKER_METHOD(c, "addForce", w_add_force);
  BIND_WALKER_METHOD(c, "getMass", w_get_mass);
  BIND_WALKER_METHOD(c, "getInvMass", w_get_inv_mass);
  BIND_WALKER_METHOD(c, "enablePhysBody", w_enable_phys_body);
  BIND_WALKER_METHOD(c, "teleportTo", w_teleport_to);
  BIND_WALKER_METHOD(c, "setClippable", w_set_clippable);
  BIND_WALKER_METHOD(c, "setScale", w_set_scale);
  BIND_WALKER_METHOD(c, "getScale", w_get_scale);
  BIND_WALKER_METHOD(c, "setCorpseDelay", w_set_corpse_delay);
  BIND_WALKER_METHOD(c, "setTransparent", w_set_transparent);
  BIND_WALKER_METHOD(c, "getNodeTm", w_get_node_tm);
  BIND_WALKER_METHOD(c, "isLocal", w_is_local);
  BIND_WALKER_METHOD(c, "getUID", w_get_uid);
  register_table_function(c, SQ_NATIVE(walker_raw<w_get_body_parts>), "getBodyParts", "*");
  BIND_WALKER_METHOD(c, "setSkinManOffset", w_set_skin_man_offset);
  BIND_WALKER_METHOD(c, "getScriptObj", w_get_script_obj);
  BIND_WALKER_METHOD(c, "resetExtraLight", w_reset_extra_light);
  BIND_WALKER_METHOD(c, "addExtraLight", w_add_extra_light);
  BIND_WALKER_METHOD(c, "addExtraAmbLight", w_add_extra_amb_light);
  BIND_WALKER_METHOD(c, "getStuckTime", w_get_stuck_time);
  BIND_WALKER_METHOD(c, "setMaterial", w_set_material);

  // BodyParts is defined last, with a refusing constructor.
  ScriptClassDefBase parts("BodyParts", nullptr, SqClassTag<BodyParts>::tag(), SQ_NATIVE(refuse_body_parts_ctor));
}
