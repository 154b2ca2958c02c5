// The script-driven animation controller, its script class, the records' script classes and
// the animation constants.
#include <gameWorld/ost_animEntity.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_sqWalkerArg.h>
#include <gameWorld/ost_walker.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_files.h>
#include <math/ost_tmatrixOps.h>
#include <vector>

using namespace tmops;

void push_anim_char_state(HSQUIRRELVM v, const ScriptRecordSlot &slot);
void push_tps_hero_input(HSQUIRRELVM v, const ScriptRecordSlot &slot);

const RuntimeClassDesc anim_char_controller_class_desc =
  OST_CONCRETE_CLASS_DESC(AnimCharController, &zruntime_object_class_desc);
// Registers the class description during static initialisation.
static RuntimeClassRegistrar anim_char_controller_registrar(&anim_char_controller_class_desc);

const RuntimeClassDesc *AnimCharController::classDesc() { return &anim_char_controller_class_desc; }
const RuntimeClassDesc *AnimCharController::getRuntimeClass() { return &anim_char_controller_class_desc; }

AnimCharController::AnimCharController() { ladderTm.identity(); }

AnimCharController::~AnimCharController() OST_ZOBJECT_DTOR_THROWS
{
  // The deleted flag stops a second destructor call with a fatal error, and controller_release
  // reads it to skip delRef.
  if (deleted)
    OST_FATAL("AnimCharController::dtor(), already deleted");
  deleted = true;
  // The pointer is nulled so that releaseScript's own delete of charHelper finds nothing left to
  // delete.
  delete charHelper;
  charHelper = nullptr;
  releaseScript();
}

// Replaces any earlier helper, sets the owning walker and then runs the script's postinit with the
// new helper. The third argument is ignored.
void AnimCharController::init(Walker *walker, IAnimCharacter2 *anim_char, const char *)
{
  delete charHelper;
  charHelper = new AnimCharHelper(anim_char);
  owner = walker;
  postinit(charHelper);
}

// A script method of the object; the class's own natives of the same name ("checkClass",
// "setState") call back into the controller and do not count.
template <class RT>
static void bind_method(SquirrelFunction<RT> &f, const SquirrelRef &obj, const char *name)
{
  SquirrelRef fn = obj.getValue(name);
  // Only a script closure binds; anything else leaves the function unbound, and callers check
  // isBound before calling it.
  if (fn.getType() == OT_CLOSURE)
    f = SquirrelFunction<RT>(obj, fn);
  else
    f = SquirrelFunction<RT>();
}

void AnimCharController::bindScript(HSQUIRRELVM)
{
  // Stack slot 1 holds the instance being constructed.
  scriptObject.setFromStack(1);
  bind_method(postinitFn, scriptObject, "postinit");
  bind_method(updateFn, scriptObject, "update");
  bind_method(checkClassFn, scriptObject, "checkClass");
  bind_method(setStateFn, scriptObject, "setState");
  bind_method(getVelocityFn, scriptObject, "getVelocity");
  bind_method(irqFn, scriptObject, "irq");
  bind_method(getShootDirFn, scriptObject, "getShootDir");
  // The script instance holds this reference, and controller_release gives it back.
  addRef();
}

void AnimCharController::releaseScript()
{
  delete charHelper;
  charHelper = nullptr;
  // Without a bound script object the functions were never bound, so there is nothing to release.
  if (scriptObject.isNull())
    return;
  postinitFn.release();
  updateFn.release();
  checkClassFn.release();
  setStateFn.release();
  getVelocityFn.release();
  irqFn.release();
  getShootDirFn.release();
  // The member is cleared before the copy lets go, so anything reached while the object is dropped
  // finds scriptObject null.
  SquirrelRef obj = scriptObject;
  scriptObject.reset();
  obj.reset();
}

void AnimCharController::pushToScript(HSQUIRRELVM v)
{
  // A controller without a script object reaches the script as null.
  if (scriptObject.isNull())
    sq_pushnull(v);
  else
    scriptObject.push();
}

namespace
{
// Record arguments of one script call: reference instances whose handles go stale after it.
struct StateArg
{
  ScriptRecordSlot slot;
  explicit StateArg(AnimCharState *s) : slot(s) {}
};
struct InputArg
{
  ScriptRecordSlot slot;
  explicit InputArg(TpsHeroInput *in) : slot(in) {}
};
// These overloads let the bound script functions push the wrapped records as record instances.
void sq_push_arg(HSQUIRRELVM v, const StateArg &a) { push_anim_char_state(v, a.slot); }
void sq_push_arg(HSQUIRRELVM v, const InputArg &a) { push_tps_hero_input(v, a.slot); }
// Pushes the script result, reads it as a Point3 instance and pops it. Any other type throws a
// type error; otherwise the value is copied out.
Point3 point3_result(const SquirrelRef &r)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  r.push();
  const Point3 *p = (const Point3 *)sq_get_instance_typed(v, -1, SqClassTag<Point3>::tag());
  sq_pop(v, 1);
  if (!p)
    sqplus_throw_type_error();
  return *p;
}
} // namespace

void push_anim_char_state(HSQUIRRELVM v, const ScriptRecordSlot &slot)
{
  push_script_record(v, SqClassTag<AnimCharState>::tag(), slot, "AnimCharState", "gameWorld/animCharController.cpp",
    __LINE__);
}
void push_tps_hero_input(HSQUIRRELVM v, const ScriptRecordSlot &slot)
{
  push_script_record(v, SqClassTag<TpsHeroInput>::tag(), slot, "TpsHeroInput", "gameWorld/animCharController.cpp",
    __LINE__);
}
inline void sq_push_arg(HSQUIRRELVM v, AnimCharHelper *h) { push_anim_char_helper(v, h); }

void AnimCharController::postinit(AnimCharHelper *helper)
{
  if (postinitFn.isBound())
    postinitFn(helper);
}

void AnimCharController::update(float dt, int now, AnimCharState &state, TpsHeroInput &input)
{
  // The class cache is cleared at every update, so checkClass answers are reused only until the
  // next update.
  for (bool &k : classKnown)
    k = false;
  if (!updateFn.isBound())
    return;
  StateArg s(&state);
  InputArg in(&input);
  // The slots wrap state and input only for this call.
  updateFn(dt, now, s, in);
}

bool AnimCharController::checkClass(int id)
{
  // Ids outside 0..ANIM_CLASS_COUNT-1 ask the script every time and are never cached.
  bool cacheable = id >= 0 && id < ANIM_CLASS_COUNT;
  if (cacheable && classKnown[id])
    return classCache[id];
  // With no script function the answer is false, and that answer is cached as well.
  bool answer = checkClassFn.isBound() ? checkClassFn(id) : false;
  if (cacheable)
  {
    classCache[id] = answer;
    classKnown[id] = true;
  }
  return answer;
}

void AnimCharController::setState(int state_id, float value)
{
  if (setStateFn.isBound())
    setStateFn(state_id, value);
}

Point3 AnimCharController::getVelocity(AnimCharState &state)
{
  // A controller whose script has no getVelocity reports no motion.
  if (!getVelocityFn.isBound())
    return Point3(0, 0, 0);
  StateArg s(&state);
  return point3_result(getVelocityFn(s));
}

Point3 AnimCharController::getShootDir(Point3 &dir, AnimCharState &state, int n, const Point3 &point)
{
  // Without a script function the given direction is used. The result is normalised: (3,0,4)
  // becomes (0.6,0,0.8). A zero vector is fatal.
  Point3 r = dir;
  if (getShootDirFn.isBound())
  {
    StateArg s(&state);
    r = point3_result(getShootDirFn(dir, s, n, point));
  }
  if (r.x == 0.f && r.y == 0.f && r.z == 0.f)
    OST_FATAL("shootDir is NULL !!!");
  return mul(r, 1.f / length(r));
}

// The blend node is ignored and the value passed on is 0.
int AnimCharController::irq(int id, AnimV20::IAnimBlendNode *, int a, int b) { return irqValue(id, a, b, 0.f); }

int AnimCharController::irqValue(int id, int a, int b, float value)
{
  return irqFn.isBound() ? irqFn(id, a, b, value) : 0;
}

static bool find_ladder(AnimCharController *c, const char *name, bool top)
{
  GameScene *scene = currentGameScene;
  if (!scene || !c->owner)
    return false;
  Point3 o = c->owner->charState.origin;
  Point3 above = add(o, Point3(0, 1.6f, 0));
  const ScriptObjectList &l = scene->scriptObjects;
  for (int i = 0; i < l.count(); i++)
  {
    const ScriptObject &so = l[i];
    if (stricmp_ci(so.name.str(), name) != 0)
      continue;
    // Axis 3 is the object's position.
    Point3 p = axis(so.tm, 3);
    if (length(sub(p, o)) < 0.8f || (top && length(sub(p, above)) < 1.2f))
    {
      c->ladderTm = so.tm;
      c->ladderFound = true;
      return true;
    }
  }
  return false;
}

bool AnimCharController::isLadderBottom() { return find_ladder(this, "LadderBottom", false); }
bool AnimCharController::isLadderTop() { return find_ladder(this, "LadderTop", true); }

void AnimCharController::autoTargetLadder()
{
  // Uses the matrix of the last ladder found; without one, or without an owner, nothing happens.
  if (ladderFound && owner)
    owner->autoTarget(ladderTm, 1, 0.15f);
}

static Point3 unit_or_zero(const Point3 &v)
{
  float l = length(v);
  // A zero vector stays zero instead of dividing by zero.
  return l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

Walker *AnimCharController::autoTargetToWalkerEx(Walker *walker, const AutoTargetParams &p)
{
  GameScene *scene = currentGameScene;
  Walker *target = scene ? scene->findWalkerTarget(walker, p) : nullptr;
  // The target is returned even when there is no owner to turn toward it.
  if (!target || !owner)
    return target;
  const Point3 up(0, 1, 0);
  TMatrix m;
  if (p.fullBlend)
  {
    Point3 to = target->charState.origin;
    // back points from the target toward the owner. The matrix position below lies distToFullBlend
    // along it from the target.
    Point3 back = mul(unit_or_zero(sub(to, owner->charState.origin)), -1.f);
    Point3 s = unit_or_zero(cross(up, back));
    set_axis(m, 0, mul(s, -1.f));
    set_axis(m, 1, up);
    set_axis(m, 2, mul(cross(s, up), -1.f));
    set_axis(m, 3, add(to, mul(back, p.distToFullBlend)));
    owner->autoTarget(m, 1, p.morphTime);
  }
  else
  {
    // Faces along the line from the owner's eye to the target's eye, with position left at zero
    // and mode 3.
    Point3 d = unit_or_zero(sub(target->motionFacet.getEyePos(), owner->motionFacet.getEyePos()));
    Point3 s = unit_or_zero(cross(up, d));
    set_axis(m, 0, mul(s, -1.f));
    set_axis(m, 1, up);
    set_axis(m, 2, cross(s, up));
    set_axis(m, 3, Point3(0, 0, 0));
    owner->autoTarget(m, 3, p.morphTime);
  }
  return target;
}

Walker *AnimCharController::autoTargetToWalker(Walker *walker, const Point3 &dir, float rad0, float rad1,
  float weight_front, float weight_back, float threshold)
{
  AutoTargetParams p; // the rest as constructed: no class filter, no full blend, 0.25 s
  p.dir = dir;
  p.rad0 = rad0, p.rad1 = rad1;
  p.weightFront = weight_front, p.weightBack = weight_back;
  p.threshold = threshold;
  return autoTargetToWalkerEx(walker, p);
}

// --- script classes -----------------------------------------------------------------------

static std::vector<AnimCtrlClassBinder> &ctrl_binders()
{
  // Built on first use, so binders added during other static initialisation are kept.
  static std::vector<AnimCtrlClassBinder> b;
  return b;
}
void add_anim_ctrl_class_binder(AnimCtrlClassBinder b) { ctrl_binders().push_back(b); }

namespace
{
// The instance holds the controller's handle; a controller already being destroyed keeps its count.
SQInteger controller_release(SQUserPointer p, SQInteger)
{
  AnimCharController *c = (AnimCharController *)resolve_script_record(p);
  if (c && !c->deleted)
    c->delRef();
  return 1;
}

SQInteger controller_ctor(HSQUIRRELVM v)
{
  // construct_anim_controller binds the script, and that takes the reference controller_release
  // later drops.
  return construct_anim_controller(v, SqClassTag<AnimCharController>::tag(), new AnimCharController);
}

template <class T>
void delete_record(void *p)
{
  delete (T *)p;
}
SQInteger state_ctor(HSQUIRRELVM v)
{
  // The deleter passed here is the one that destroys the record.
  return construct_script_record(v, SqClassTag<AnimCharState>::tag(), new AnimCharState, delete_record<AnimCharState>);
}
SQInteger input_ctor(HSQUIRRELVM v)
{
  return construct_script_record(v, SqClassTag<TpsHeroInput>::tag(), new TpsHeroInput, delete_record<TpsHeroInput>);
}

SQInteger ctrl_get_irq_handler(HSQUIRRELVM v)
{
  // Argument 1 must be an AnimCharController instance.
  auto *c = (AnimCharController *)sq_get_instance_typed(v, 1, SqClassTag<AnimCharController>::tag());
  if (!c)
    return sq_throwerror(v, "the object is not a class instance");
  push_anim_char_irq_helper(v, c->irqSlot);
  return 1;
}

SQInteger ctrl_get_helper_for_object(HSQUIRRELVM v)
{
  auto *c = (AnimCharController *)sq_get_instance_typed(v, 1, SqClassTag<AnimCharController>::tag());
  if (!c)
    return sq_throwerror(v, "the object is not a class instance");
  // Argument 2 must be a string naming a child of the owner's anim character facet.
  if (!match_script_string(v, 2))
    return sq_throwerror(v, "Incorrect function argument");
  IAnimCharacter2 *ch = nullptr;
  // Only a child of class AnimCharLinked provides a character.
  if (c->owner)
    if (GameEntity *child = c->owner->getAnimCharFacet()->findChild(get_script_string(v, 2)))
      if (is_object_of_class(child, AnimCharLinked::classDesc()))
        ch = static_cast<AnimCharLinked *>(child)->getAnimChar();
  // A missing character, or one without a state director, gives the script null.
  if (!ch || !ch->getStateDirector())
  {
    sq_pushnull(v);
    return 1;
  }
  // The new helper is pushed as owned by the script value.
  push_owned_anim_char_helper(v, new AnimCharHelper(ch));
  return 1;
}

SQInteger ctrl_get_owner(HSQUIRRELVM v)
{
  auto *c = (AnimCharController *)sq_get_instance_typed(v, 1, SqClassTag<AnimCharController>::tag());
  if (!c)
    return sq_throwerror(v, "the object is not a class instance");
  if (c->owner)
    c->owner->pushToScript(v);
  else
    sq_pushnull(v);
  return 1;
}

void ctrl_auto_target_to(AnimCharController *c, SqOrNull<TMatrix> tm, float mode)
{
  // The mode is truncated: 1.9 becomes mode 1.
  if (c->owner && tm.p)
    c->owner->autoTarget(*tm.p, int(mode), 0.15f);
}
void ctrl_jump(AnimCharController *c, float speed)
{
  if (c->owner)
    c->owner->jump(speed);
}
void ctrl_inc_velocity(AnimCharController *c, const Point3 &d)
{
  if (c->owner)
    c->owner->incVelocity(d);
}
void ctrl_set_velocity(AnimCharController *c, const Point3 &d)
{
  if (c->owner)
    c->owner->setVelocity(d);
}
bool ctrl_is_ladder_bottom(AnimCharController *c) { return c->isLadderBottom(); }
bool ctrl_is_ladder_top(AnimCharController *c) { return c->isLadderTop(); }
void ctrl_auto_target_ladder(AnimCharController *c) { c->autoTargetLadder(); }
SqPushed push_target(Walker *w)
{
  // A null walker is pushed as is, so the script receives the target or no target.
  sq_push_walker(SquirrelVM::getVMPtr(), w);
  return SqPushed{1};
}
SqPushed ctrl_auto_target_to_walker(AnimCharController *c, SqWalker w, const Point3 &dir, float rad0, float rad1,
  float weight_front, float weight_back, float threshold)
{
  return push_target(c->autoTargetToWalker(w.p, dir, rad0, rad1, weight_front, weight_back, threshold));
}
SqPushed ctrl_auto_target_to_walker_ex(AnimCharController *c, SqWalker w, AutoTargetParams *p)
{
  return push_target(c->autoTargetToWalkerEx(w.p, *p));
}
bool ctrl_check_class(AnimCharController *c, int id) { return c->checkClass(id); }
void ctrl_set_state(AnimCharController *c, int id, float value) { c->setState(id, value); }
} // namespace

SQInteger construct_anim_controller(HSQUIRRELVM v, SQUserPointer tag, AnimCharController *c)
{
  // The script methods are bound before post-construction, so the instance is complete when the
  // constructor returns.
  c->bindScript(v);
  return sq_post_construct(v, tag, controller_release, c->ctrlSlot.handle());
}

void push_anim_controller_ref(HSQUIRRELVM v, SQUserPointer tag, AnimCharController *c, const char *class_name)
{
  // A null controller reaches the script as null.
  if (!c)
    sq_pushnull(v);
  else
    push_script_record(v, tag, c->ctrlSlot, class_name, "gameWorld/animCharController.cpp", __LINE__);
}

void bind_anim_constants()
{
  static const struct
  {
    const char *name;
    int value;
  } constants[] = {{"ANIM_CLASS_NEEDAUTOTARGET", ANIM_CLASS_NEEDAUTOTARGET}, {"ANIM_CLASS_FLY", ANIM_CLASS_FLY},
    {"ANIM_CLASS_FALLING", ANIM_CLASS_FALLING}, {"ANIM_CLASS_HIT", ANIM_CLASS_HIT},
    {"ANIM_CLASS_MELEEATTACK", ANIM_CLASS_MELEEATTACK}, {"ANIM_CLASS_DEAD", ANIM_CLASS_DEAD},
    {"ANIM_CLASS_SIT", ANIM_CLASS_SIT}, {"ANIM_CLASS_BLOCK", ANIM_CLASS_BLOCK}, {"ANIM_CLASS_ROLL", ANIM_CLASS_ROLL},
    {"ANIM_CLASS_RELOAD", ANIM_CLASS_RELOAD}, {"ANIM_STATE_HIT", ANIM_STATE_HIT}, {"ANIM_STATE_DIE", ANIM_STATE_DIE},
    {"ANIM_STATE_MELEE", ANIM_STATE_MELEE}, {"ANIM_STATE_FPS", ANIM_STATE_FPS},
    {"ANIM_STATE_HEIGHT", ANIM_STATE_HEIGHT}, {"ANIM_STATE_SHOOT", ANIM_STATE_SHOOT},
    {"ANIM_STATE_BLOCK", ANIM_STATE_BLOCK}, {"HIT_None", HIT_None}, {"HIT_Small", HIT_Small},
    {"HIT_Average", HIT_Average}, {"HIT_Huge", HIT_Huge}, {"HIT_Explosion", HIT_Explosion}, {"HIT_Arrow", HIT_Arrow},
    {"CMT_IDLE", CMT_IDLE}, {"CMT_STAND", CMT_STAND}, {"CMT_SIT", CMT_SIT}, {"CMT_WALK", CMT_WALK},
    {"CMT_RUN", CMT_RUN}, {"CMT_CROUCH", CMT_CROUCH}, {"CMT_ROLL", CMT_ROLL}, {"CMT_LEVITATE", CMT_LEVITATE}};
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  // The root table sits under each name and value pair, so index -3 addresses it; it is popped
  // after the loop.
  SquirrelVM::getRootTable().push();
  for (const auto &c : constants)
  {
    sq_pushstring(v, c.name, -1);
    sq_pushinteger(v, c.value);
    sq_newslot(v, -3, SQFalse);
  }
  sq_pop(v, 1);

  // The three record classes are checked with resolve_script_record, the same resolver
  // controller_release uses.
  sq_register_checked_tag(SqClassTag<AnimCharState>::tag(), resolve_script_record);
  sq_register_checked_tag(SqClassTag<TpsHeroInput>::tag(), resolve_script_record);
  sq_register_checked_tag(SqClassTag<AnimCharController>::tag(), resolve_script_record);
  {
    ScriptClassDefBase def("AnimCharState", nullptr, SqClassTag<AnimCharState>::tag(), SQ_NATIVE(state_ctor));
    SQUserPointer t = SqClassTag<AnimCharState>::tag();
    const SquirrelRef &c = def.cls;
    sq_register_member_point3(c, t, offsetof(AnimCharState, origin), "origin");
    sq_register_member_point3(c, t, offsetof(AnimCharState, vel), "vel");
    sq_register_member_point3(c, t, offsetof(AnimCharState, dir), "dir");
    sq_register_member_point3(c, t, offsetof(AnimCharState, linVel), "linVel");
    sq_register_member_point3(c, t, offsetof(AnimCharState, angVel), "angVel");
    sq_register_member_point3(c, t, offsetof(AnimCharState, up), "up");
    sq_register_member_point3(c, t, offsetof(AnimCharState, lookDir), "lookDir");
    sq_register_member_point3(c, t, offsetof(AnimCharState, moveDir), "moveDir");
    sq_register_member_bool(c, t, offsetof(AnimCharState, wantJump), "wantJump");
    sq_register_member_float(c, t, offsetof(AnimCharState, inAirTime), "inAirTime");
    sq_register_member_int(c, t, offsetof(AnimCharState, charMoveType), "charMoveType");
    sq_register_member_bool(c, t, offsetof(AnimCharState, ragdollStarted), "ragdollStarted");
    sq_register_member_float(c, t, offsetof(AnimCharState, bank), "bank");
    sq_register_member_float(c, t, offsetof(AnimCharState, pitch), "pitch");
    sq_register_member_bool(c, t, offsetof(AnimCharState, disableGravity), "disableGravity");
    sq_register_member_bool(c, t, offsetof(AnimCharState, turbo), "turbo");
  }
  {
    ScriptClassDefBase def("AnimCharController", nullptr, SqClassTag<AnimCharController>::tag(),
      SQ_NATIVE(controller_ctor));
    const SquirrelRef &c = def.cls;
    register_table_function(c, SQ_NATIVE(ctrl_get_irq_handler), "getIrqHandler", "*");
    register_table_function(c, SQ_NATIVE(ctrl_get_helper_for_object), "getHelperForObject", "*");
    bind_table_method(c, "autoTargetTo", ctrl_auto_target_to);
    bind_table_method(c, "jump", ctrl_jump);
    bind_table_method(c, "incVelocity", ctrl_inc_velocity);
    bind_table_method(c, "setVelocity", ctrl_set_velocity);
    bind_table_method(c, "isLadderBottom", ctrl_is_ladder_bottom);
    bind_table_method(c, "isLadderTop", ctrl_is_ladder_top);
    bind_table_method(c, "autoTargetLadder", ctrl_auto_target_ladder);
    bind_table_method(c, "autoTargetToWalker", ctrl_auto_target_to_walker);
    bind_table_method(c, "autoTargetToWalkerEx", ctrl_auto_target_to_walker_ex);
    bind_table_method(c, "checkClass", ctrl_check_class);
    bind_table_method(c, "setState", ctrl_set_state);
    register_table_function(c, SQ_NATIVE(ctrl_get_owner), "getOwner", "*");
    AnimCharController *probe = nullptr;
    SQUserPointer t = SqClassTag<AnimCharController>::tag();
    sq_register_member_bool(c, t, int((char *)&probe->ladder_in - (char *)probe), "ladder_in");
    sq_register_member_point3(c, t, int((char *)&probe->ladder_dir - (char *)probe), "ladder_dir");
  }
  {
    ScriptClassDefBase def("TpsHeroInput", nullptr, SqClassTag<TpsHeroInput>::tag(), SQ_NATIVE(input_ctor));
    SQUserPointer t = SqClassTag<TpsHeroInput>::tag();
    const SquirrelRef &c = def.cls;
    sq_register_member_int(c, t, offsetof(TpsHeroInput, j1x), "j1x");
    sq_register_member_int(c, t, offsetof(TpsHeroInput, j1y), "j1y");
    sq_register_member_int(c, t, offsetof(TpsHeroInput, but), "but");
    sq_register_member_float(c, t, offsetof(TpsHeroInput, turnX), "turnX");
    sq_register_member_float(c, t, offsetof(TpsHeroInput, turnY), "turnY");
    sq_register_member_int(c, t, offsetof(TpsHeroInput, lastBut), "lastBut");
    sq_register_member_float(c, t, offsetof(TpsHeroInput, j2x), "j2x");
    sq_register_member_float(c, t, offsetof(TpsHeroInput, j2y), "j2y");
  }
  // Extra binders run last, after the built-in classes are defined.
  for (AnimCtrlClassBinder b : ctrl_binders())
    b();
}
