// Class records and script classes of the walker, enemy, depressor and flying animation
// controllers. Script instances hold the controllers' checked handles.
#include "walkerAnimCtrl.h"
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>

// In this order: the walking controllers, then the flying ones.
const RuntimeClassDesc base_walker_anim_ctrl_class_desc =
  OST_CONCRETE_CLASS_DESC(BaseWalkerAnimCtrl, &anim_char_controller_class_desc);
// Enemy descends from the walker and depressor from enemy; both flying controllers descend from
// the walker directly.
const RuntimeClassDesc base_enemy_anim_ctrl_class_desc =
  OST_CONCRETE_CLASS_DESC(BaseEnemyAnimCtrl, &base_walker_anim_ctrl_class_desc);
const RuntimeClassDesc depressor_anim_ctrl_class_desc =
  OST_CONCRETE_CLASS_DESC(DepressorAnimCtrl, &base_enemy_anim_ctrl_class_desc);
const RuntimeClassDesc flying_dummy_anim_ctrl_class_desc =
  OST_CONCRETE_CLASS_DESC(FlyingDummyAnimCtrl, &base_walker_anim_ctrl_class_desc);
const RuntimeClassDesc flying_enemy_anim_ctrl_class_desc =
  OST_CONCRETE_CLASS_DESC(FlyingEnemyAnimCtrl, &base_walker_anim_ctrl_class_desc);
// Static registrars, one per descriptor, register the classes during static initialisation.
static RuntimeClassRegistrar base_walker_anim_ctrl_registrar(&base_walker_anim_ctrl_class_desc);
static RuntimeClassRegistrar base_enemy_anim_ctrl_registrar(&base_enemy_anim_ctrl_class_desc);
static RuntimeClassRegistrar depressor_anim_ctrl_registrar(&depressor_anim_ctrl_class_desc);
static RuntimeClassRegistrar flying_dummy_anim_ctrl_registrar(&flying_dummy_anim_ctrl_class_desc);
static RuntimeClassRegistrar flying_enemy_anim_ctrl_registrar(&flying_enemy_anim_ctrl_class_desc);

// Both the static classDesc and the virtual getRuntimeClass return the same descriptor.
#define ANIM_CTRL_CLASS_RECORD(Class, desc)                                  \
  const RuntimeClassDesc *Class::classDesc() { return &desc; }               \
  const RuntimeClassDesc *Class::getRuntimeClass() { return &desc; }
ANIM_CTRL_CLASS_RECORD(BaseWalkerAnimCtrl, base_walker_anim_ctrl_class_desc)
ANIM_CTRL_CLASS_RECORD(BaseEnemyAnimCtrl, base_enemy_anim_ctrl_class_desc)
ANIM_CTRL_CLASS_RECORD(DepressorAnimCtrl, depressor_anim_ctrl_class_desc)
ANIM_CTRL_CLASS_RECORD(FlyingDummyAnimCtrl, flying_dummy_anim_ctrl_class_desc)
ANIM_CTRL_CLASS_RECORD(FlyingEnemyAnimCtrl, flying_enemy_anim_ctrl_class_desc)
#undef ANIM_CTRL_CLASS_RECORD

// The walker base answers with a plain controller instance.
void BaseWalkerAnimCtrl::pushToScript(HSQUIRRELVM v)
{
  // The walker base is pushed with AnimCharController's tag and name, so scripts see it as a plain
  // controller rather than as BaseWalkerAnimCtrl.
  push_anim_controller_ref(v, SqClassTag<AnimCharController>::tag(), this, "AnimCharController");
}
void BaseEnemyAnimCtrl::pushToScript(HSQUIRRELVM v)
{
  // Each derived controller is pushed with its own tag, which selects the script class and its
  // checked resolver.
  push_anim_controller_ref(v, SqClassTag<BaseEnemyAnimCtrl>::tag(), this, "BaseEnemyAnimCtrl");
}
void DepressorAnimCtrl::pushToScript(HSQUIRRELVM v)
{
  push_anim_controller_ref(v, SqClassTag<DepressorAnimCtrl>::tag(), this, "DepressorAnimCtrl");
}
void FlyingDummyAnimCtrl::pushToScript(HSQUIRRELVM v)
{
  push_anim_controller_ref(v, SqClassTag<FlyingDummyAnimCtrl>::tag(), this, "FlyingDummyAnimCtrl");
}
void FlyingEnemyAnimCtrl::pushToScript(HSQUIRRELVM v)
{
  push_anim_controller_ref(v, SqClassTag<FlyingEnemyAnimCtrl>::tag(), this, "FlyingEnemyAnimCtrl");
}

namespace
{
// A handle's controller as the tag's class (null once it is gone).
template <class T>
void *resolve_ctrl(void *handle)
{
  // dynamic_cast gives null when the record is not a T, so a handle of another controller class
  // resolves like a handle whose controller is gone.
  return dynamic_cast<T *>((AnimCharController *)resolve_script_record(handle));
}

template <class T>
SQInteger ctrl_ctor(HSQUIRRELVM v)
{
  // A script-side constructor call creates a new native T and hands it to the script instance.
  return construct_anim_controller(v, SqClassTag<T>::tag(), new T);
}

template <class T>
ScriptClassDefBase define_class(const char *name, const char *base)
{
  // The resolver is registered under the class tag before the class is defined, so handles of this
  // class are checked as T.
  sq_register_checked_tag(SqClassTag<T>::tag(), resolve_ctrl<T>);
  return ScriptClassDefBase(name, base, SqClassTag<T>::tag(), SQ_NATIVE(ctrl_ctor<T>));
}

// Free functions with the object as the first parameter, the form bind_table_method binds as a
// method.
int walker_register_irq(BaseWalkerAnimCtrl *c, const char *name) { return c->registerIrq(name); }
float walker_set_anim(BaseWalkerAnimCtrl *c, const char *name) { return c->setAnim(name); }
void walker_start_cut_scene(BaseWalkerAnimCtrl *c) { c->startCutSceneMode(); }
void walker_end_cut_scene(BaseWalkerAnimCtrl *c) { c->endCutSceneMode(); }

// setAirHitAnim, checkClass and setState of a class that answers them natively.
template <class T>
void bind_native_answers(const SquirrelRef &c)
{
  // Unary plus turns each captureless lambda into a plain function pointer for binding.
  bind_table_method(c, "setAirHitAnim", +[](T *t) { t->setAirHitAnim(); });
  bind_table_method(c, "checkClass", +[](T *t, int anim_class) { return t->checkClass(anim_class); });
  bind_table_method(c, "setState", +[](T *t, int anim_state, float value) { t->setState(anim_state, value); });
}

// Exposes a field to scripts by its byte offset from the object's start, measured on probe. The
// script name is the C++ field name. The surrounding scope must declare c and probe.
#define CTRL_MEMBER(kind, Class, field) \
  sq_register_member_##kind(c, SqClassTag<Class>::tag(), int((char *)&probe->field - (char *)probe), #field)

void bind_anim_ctrl_classes()
{
  {
    // The walker class adds only the four methods to those inherited from AnimCharController.
    ScriptClassDefBase def = define_class<BaseWalkerAnimCtrl>("BaseWalkerAnimCtrl", "AnimCharController");
    const SquirrelRef &c = def.cls;
    bind_table_method(c, "registerIrq", walker_register_irq);
    bind_table_method(c, "startCutSceneMode", walker_start_cut_scene);
    bind_table_method(c, "endCutSceneMode", walker_end_cut_scene);
    bind_table_method(c, "setAnim", walker_set_anim);
  }
  {
    ScriptClassDefBase def = define_class<BaseEnemyAnimCtrl>("BaseEnemyAnimCtrl", "BaseWalkerAnimCtrl");
    const SquirrelRef &c = def.cls;
    // Enemy controllers answer setAirHitAnim, checkClass and setState natively and expose six
    // tunable fields.
    bind_native_answers<BaseEnemyAnimCtrl>(c);
    BaseEnemyAnimCtrl *probe = nullptr;
    CTRL_MEMBER(float, BaseEnemyAnimCtrl, turnSpeed);
    CTRL_MEMBER(float, BaseEnemyAnimCtrl, attackTurnSpeed);
    CTRL_MEMBER(float, BaseEnemyAnimCtrl, jumpAttackVelH);
    CTRL_MEMBER(float, BaseEnemyAnimCtrl, jumpAttackVelV);
    CTRL_MEMBER(int, BaseEnemyAnimCtrl, attackIndex);
    CTRL_MEMBER(bool, BaseEnemyAnimCtrl, useHitFallOnly);
  }
  // The depressor adds no methods or fields of its own; everything comes from BaseEnemyAnimCtrl.
  define_class<DepressorAnimCtrl>("DepressorAnimCtrl", "BaseEnemyAnimCtrl");
  {
    // The flying dummy exposes its movement, attack and state fields, including the writable
    // isDead and isMoving flags.
    ScriptClassDefBase def = define_class<FlyingDummyAnimCtrl>("FlyingDummyAnimCtrl", "BaseWalkerAnimCtrl");
    const SquirrelRef &c = def.cls;
    bind_native_answers<FlyingDummyAnimCtrl>(c);
    FlyingDummyAnimCtrl *probe = nullptr;
    CTRL_MEMBER(float, FlyingDummyAnimCtrl, turnSpeed);
    CTRL_MEMBER(float, FlyingDummyAnimCtrl, attackTurnSpeed);
    CTRL_MEMBER(float, FlyingDummyAnimCtrl, flySpeed);
    CTRL_MEMBER(float, FlyingDummyAnimCtrl, rushAttackSpeed);
    CTRL_MEMBER(float, FlyingDummyAnimCtrl, curSpeed);
    CTRL_MEMBER(bool, FlyingDummyAnimCtrl, isDead);
    CTRL_MEMBER(bool, FlyingDummyAnimCtrl, isMoving);
    CTRL_MEMBER(float, FlyingDummyAnimCtrl, jumpAttackTime);
    CTRL_MEMBER(float, FlyingDummyAnimCtrl, rushAttackLength);
    CTRL_MEMBER(int, FlyingDummyAnimCtrl, attackIndex);
    CTRL_MEMBER(float, FlyingDummyAnimCtrl, hitTremorAmp);
  }
  {
    // The flying enemy shares the turning and jump-attack fields with the enemy class but is bound
    // separately, since its script base is the walker.
    ScriptClassDefBase def = define_class<FlyingEnemyAnimCtrl>("FlyingEnemyAnimCtrl", "BaseWalkerAnimCtrl");
    const SquirrelRef &c = def.cls;
    bind_native_answers<FlyingEnemyAnimCtrl>(c);
    FlyingEnemyAnimCtrl *probe = nullptr;
    CTRL_MEMBER(float, FlyingEnemyAnimCtrl, turnSpeed);
    CTRL_MEMBER(float, FlyingEnemyAnimCtrl, attackTurnSpeed);
    CTRL_MEMBER(float, FlyingEnemyAnimCtrl, flyVelK);
    CTRL_MEMBER(float, FlyingEnemyAnimCtrl, jumpAttackVelH);
    CTRL_MEMBER(float, FlyingEnemyAnimCtrl, jumpAttackVelV);
    CTRL_MEMBER(int, FlyingEnemyAnimCtrl, attackIndex);
  }
}
#undef CTRL_MEMBER
} // namespace

void install_anim_ctrl_classes()
{
  // Repeated calls add the binder only once.
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  // The classes are bound later, when the binder is run, not at this call.
  add_anim_ctrl_class_binder(bind_anim_ctrl_classes);
}
