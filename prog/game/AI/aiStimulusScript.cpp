/*
 * Binds one script class per stimulus kind, each deriving from BaseStimulus. Each constructor
 * checks its own arguments, makes the native stimulus with new and ties it to the instance through
 * sq_post_construct, whose release hook deletes it when the script instance goes, dropping the
 * stimulus's name reference with it. bind_ai_stimuli defines BaseStimulus before the classes that
 * name it as their base.
 */
#include "aiStimulus.h"
#include <bindSquirrel/ost_sqBind.h>
#include <debug/ost_fatal.h>

// Script classes of the stimuli: every instance owns its native stimulus.

namespace
{
template <class T>
SQInteger release_stimulus(SQUserPointer p, SQInteger)
{
  // Deleted through its own type; the virtual destructor of BaseStimulus releases the name
  // reference.
  delete (T *)p;
  return 1;
}

template <class T>
SQInteger attach(HSQUIRRELVM v, T *s)
{
  return sq_post_construct(v, SqClassTag<T>::tag(), release_stimulus<T>, s);
}

// Slot 1 holds the instance itself, so lo 2 and hi 2 mean exactly one argument; a wrong count is
// fatal rather than a script error.
void check_param_count(HSQUIRRELVM v, int lo, int hi)
{
  int top = sq_gettop(v);
  if (top < lo || top > hi)
    (set_fatal_location("AI/AIStimulus.cpp", __LINE__), fatal("Invalid param count %d", top));
}

// A script function bound as a callback with the root table as this; a value of another kind
// is a type error of the binding.
void bind_callback(HSQUIRRELVM v, int idx, SquirrelFunction<> &cb)
{
  SQObjectType t = sq_arg_type(v, idx);
  if (t != OT_CLOSURE && t != OT_NATIVECLOSURE)
    throw_script_type_error();
  cb = SquirrelFunction<>(SquirrelVM::getRootTable(), sq_get_stack_object(v, idx));
}

template <class T>
SQInteger plain_ctor(HSQUIRRELVM v)
{
  // Script arguments, if any, are ignored.
  return attach(v, new T);
}

SQInteger bhv_switch_ctor(HSQUIRRELVM v)
{
  check_param_count(v, 2, 2);
  const char *class_name = get_script_string(v, 2);
  BhvClassSwitchStimulus *s = new BhvClassSwitchStimulus;
  // setClass runs before attaching, so an unknown class name stops the program here with its fatal
  // error.
  s->setClass(class_name);
  return attach(v, s);
}

SQInteger follow_walker_ctor(HSQUIRRELVM v)
{
  check_param_count(v, 2, 2);
  GameEntity *w = sq_get_walker(v, 2);
  // A value that is not a live walker fails the construction through the binding's instance error.
  if (!w)
    sq_get_instance_failed();
  return attach(v, new FollowWalkerStimulus(w));
}

SQInteger reach_point_ctor(HSQUIRRELVM v)
{
  // Arguments: the point, then an optional second point (null counts as absent) and an optional
  // callback; (p, null, f) leaves hasSecondPoint false and binds f.
  check_param_count(v, 2, 4);
  const Point3 *point = GetInstance<Point3>(v, 2);
  int top = sq_gettop(v);
  const Point3 *second = top >= 3 && sq_arg_type(v, 3) != OT_NULL ? GetInstance<Point3>(v, 3) : nullptr;
  // Both points are checked before anything is allocated, so a refused call leaves nothing behind.
  if (!sq_value_sane(*point) || (second && !sq_value_sane(*second)))
    return sq_throwerror(v, "Incorrect function argument");
  ReachPointStimulus *s = new ReachPointStimulus;
  s->point = *point;
  if (second)
  {
    s->secondPoint = *second;
    s->hasSecondPoint = true;
  }
  if (top >= 4)
    bind_callback(v, 4, s->callback);
  return attach(v, s);
}

SQInteger hold_position_ctor(HSQUIRRELVM v)
{
  check_param_count(v, 3, 3);
  const Point3 *point = GetInstance<Point3>(v, 2);
  // The radius is taken as any number, without a range check.
  float radius = get_script_float(v, 3);
  if (!sq_value_sane(*point))
    return sq_throwerror(v, "Incorrect function argument");
  HoldPositionStimulus *s = new HoldPositionStimulus;
  s->point = *point;
  s->radius = radius;
  return attach(v, s);
}

SQInteger play_anim_ctor(HSQUIRRELVM v)
{
  // Arguments: the animation name, the two values, then an optional callback.
  check_param_count(v, 4, 5);
  PlayAnimStimulus *s = new PlayAnimStimulus;
  s->animName = get_script_string(v, 2);
  s->value1 = get_script_float(v, 3);
  s->value2 = get_script_float(v, 4);
  if (sq_gettop(v) >= 5)
    bind_callback(v, 5, s->callback);
  return attach(v, s);
}

SQInteger set_move_type_ctor(HSQUIRRELVM v)
{
  check_param_count(v, 2, 2);
  SetMoveTypeStimulus *s = new SetMoveTypeStimulus;
  s->moveType = get_script_int(v, 2);
  return attach(v, s);
}

SQInteger set_area_ctor(HSQUIRRELVM v)
{
  check_param_count(v, 2, 2);
  const TMatrix *area = GetInstance<TMatrix>(v, 2);
  if (!sq_value_sane(*area))
    return sq_throwerror(v, "Incorrect function argument");
  SetAreaStimulus *s = new SetAreaStimulus;
  s->area = *area;
  return attach(v, s);
}

// Free-function forms of the members, the shape bind_table_method takes.
void patrol_add_point(PatrolStimulus *s, const Point3 &p) { s->addPoint(p); }
void bhv_switch_set_class(BhvClassSwitchStimulus *s, const char *class_name) { s->setClass(class_name); }

template <class T>
SquirrelRef define_class(const char *name, const char *base, SQFUNCTION ctor)
{
  // Each class gets T's own tag, the same one attach passes to sq_post_construct.
  ScriptClassDefBase def(name, base, SqClassTag<T>::tag(), ctor);
  // The constructors count their arguments themselves.
  register_table_function(def.cls, ctor, "constructor", "*");
  return def.cls;
}
} // namespace

void bind_ai_stimuli()
{
  define_class<BaseStimulus>("BaseStimulus", nullptr, SQ_NATIVE(plain_ctor<BaseStimulus>));
  {
    SquirrelRef c = define_class<PatrolStimulus>("PatrolStimulus", "BaseStimulus", SQ_NATIVE(plain_ctor<PatrolStimulus>));
    bind_table_method(c, "addPoint", patrol_add_point);
    SQUserPointer tag = SqClassTag<PatrolStimulus>::tag();
    // A throwaway object used only to measure the offsets of run and fly for the boolean members;
    // making it takes, and its end drops, a reference to the name "Patrol".
    PatrolStimulus probe;
    sq_register_member_bool(c, tag, int((char *)&probe.run - (char *)&probe), "run");
    sq_register_member_bool(c, tag, int((char *)&probe.fly - (char *)&probe), "fly");
  }
  {
    SquirrelRef c = define_class<BhvClassSwitchStimulus>("BhvClassSwitchStimulus", "BaseStimulus", SQ_NATIVE(bhv_switch_ctor));
    bind_table_method(c, "setClass", bhv_switch_set_class);
  }
  define_class<FollowWalkerStimulus>("FollowWalkerStimulus", "BaseStimulus", SQ_NATIVE(follow_walker_ctor));
  define_class<ReachPointStimulus>("ReachPointStimulus", "BaseStimulus", SQ_NATIVE(reach_point_ctor));
  define_class<HoldPositionStimulus>("HoldPositionStimulus", "BaseStimulus", SQ_NATIVE(hold_position_ctor));
  define_class<PlayAnimStimulus>("PlayAnimStimulus", "BaseStimulus", SQ_NATIVE(play_anim_ctor));
  define_class<SetMoveTypeStimulus>("SetMoveTypeStimulus", "BaseStimulus", SQ_NATIVE(set_move_type_ctor));
  define_class<SetAreaStimulus>("SetAreaStimulus", "BaseStimulus", SQ_NATIVE(set_area_ctor));
}

// The native stimulus of a script value (an instance of any stimulus class), or null.
BaseStimulus *sq_get_stimulus(HSQUIRRELVM v, int idx)
{
  return (BaseStimulus *)sq_get_instance_typed(v, idx, SqClassTag<BaseStimulus>::tag());
}
