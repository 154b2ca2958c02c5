// Scripted effect objects: an entity with a private effect copy that a level script steers,
// the emitter handle class and the effect-parameter constants of the root table.
#include <gameWorld/ost_scriptedFx.h>
#include <gameWorld/ost_animCharLinked.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <debug/ost_fatal.h>
#include <fx/ost_effectParams.h>
#include <fx/ost_lightningFx.h>
#include <fx/ost_trailFx.h>

void *resolve_game_entity_handle(void *handle);
SQInteger post_construct_game_entity(HSQUIRRELVM v, SQUserPointer tag, GameEntity *e);

// With a null name the object starts without an effect. Otherwise the cloned effect becomes the
// object's own, and setEffect deletes it when it is replaced.
ScriptedFxObject::ScriptedFxObject(const char *fx_name)
{
  if (fx_name)
    setEffect(clone_effect_resource(fx_name));
}

ScriptedFxObject::~ScriptedFxObject() OST_ZOBJECT_DTOR_THROWS
{
  updateFn.release();
  setEffect(nullptr);
  scriptObject.reset();
}

// The previous effect is deleted unless it is the same pointer, so passing the current effect
// again keeps it alive. The three typed pointers all view the same object: each is set only when
// the effect's class matches and is null otherwise.
void ScriptedFxObject::setEffect(EffectObject *fx)
{
  if (effect != fx)
    delete effect;
  effect = fx;
  particles = fx && fx->isSubOf(PARTICLE_EFFECT_CLASS_ID) ? static_cast<ParticleEffectBase *>(fx) : nullptr;
  trails = fx && fx->isSubOf(TRAIL_EFFECT_CLASS_ID) ? static_cast<TrailEffectBase *>(fx) : nullptr;
  arcLines = fx && fx->isSubOf(ARC_LINE_EFFECT_CLASS_ID) ? static_cast<ArcLineEffectBase *>(fx) : nullptr;
}

// Binds the script object's update function. A null object releases that function, and act then
// updates the effect directly.
void ScriptedFxObject::setScriptObject(const SquirrelRef &obj)
{
  scriptObject = obj;
  if (obj.isNull())
    updateFn.release();
  else
    updateFn = SquirrelFunction<>(obj, "update");
}

void ScriptedFxObject::onRemovedFromScene()
{
  GameEntity::onRemovedFromScene();
  // Breaks the cycle with a script object that refers back to this object.
  scriptObject.reset();
  updateFn.release();
}

// When an update function is bound, the script gets the scaled step and drives the effect itself.
// The effect is updated directly only when nothing is bound. Example: dt 0.02 with localTimeScale
// 0.5 gives a step of 0.01.
void ScriptedFxObject::act(float dt, int)
{
  float step = localTimeScale * dt;
  if (updateFn.isBound())
  {
    // The script may drop its object during the call.
    SquirrelFunction<> fn = updateFn;
    fn(step);
  }
  else if (effect)
    effect->update(step);
}

void ScriptedFxObject::render()
{
  if (effect)
    effect->render(1);
}

void ScriptedFxObject::renderTrans()
{
  if (effect)
    effect->render(2);
}

// The handle holds one emitter reference for its whole life.
ScriptedEmitterHandle::ScriptedEmitterHandle(EmitterObject *e) : emitter(e)
{
  if (e)
    e->addRef();
}

// The field is cleared before delRef runs, so the handle never points at an emitter that has been
// released.
ScriptedEmitterHandle::~ScriptedEmitterHandle()
{
  EmitterObject *e = emitter;
  emitter = nullptr;
  if (e)
    e->delRef();
}

namespace
{
// Name and value pairs that bind_scripted_fx pushes as integer slots into the root table.
const struct
{
  const char *name;
  uint32_t value;
} huid_constants[] = {{"HUID_POS", HUID_POS}, {"HUID_TM", HUID_TM}, {"HUID_EMITTER", HUID_EMITTER},
  {"HUID_EMITTER_TM", HUID_EMITTER_TM}, {"HUID_RAYTRACER", HUID_RAYTRACER}, {"HUID_COLOR_MULT", HUID_COLOR_MULT},
  {"HUID_COLOR4_MULT", HUID_COLOR4_MULT}, {"HUID_VELOCITY", HUID_VELOCITY}, {"HUID_SPAWN_POS", HUID_SPAWN_POS},
  {"HUID_SPAWN_DIR", HUID_SPAWN_DIR}, {"HUID_SPAWN", HUID_SPAWN}, {"HUID_UPDATE_VEL", HUID_UPDATE_VEL},
  {"HUID_SEED", HUID_SEED}, {"HUID_BURST", HUID_BURST}, {"HUID_STARTPHASE", HUID_STARTPHASE},
  {"HUID_RANDOMPHASE", HUID_RANDOMPHASE}, {"HUID_SPAWN_RATE", HUID_SPAWN_RATE}};

// The handle is first resolved through the game entity table and then checked by dynamic type, so
// a handle to another kind of entity gives null.
void *resolve_scripted_fx(void *handle)
{
  return dynamic_cast<ScriptedFxObject *>((GameEntity *)resolve_game_entity_handle(handle));
}

// Expects three stack items: the instance, an effect name and the script object. A second argument
// that is not a string gives an object without an effect.
SQInteger scripted_fx_ctor(HSQUIRRELVM v)
{
  SQInteger n = sq_gettop(v);
  if (n != 3)
    OST_FATAL("Invalid param count %d", int(n));
  const char *name = sq_arg_type(v, 2) == OT_STRING ? get_script_string(v, 2) : nullptr;
  ScriptedFxObject *e = new ScriptedFxObject(name);
  SquirrelRef obj;
  obj.setFromStack(3);
  e->setScriptObject(obj);
  return post_construct_game_entity(v, SqClassTag<ScriptedFxObject>::tag(), e);
}

// setParam (id, value) on an effect or an emitter; the binding tests no argument.
template <class Target>
SQInteger set_param_on(HSQUIRRELVM v, Target *target, ScriptedFxObject *owner)
{
  // A null target or a value that cannot be read still returns 0 to the script, and nothing is
  // set.
  if (target)
  {
    uint32_t id = sq_get_fx_param_id(v, 2);
    FxParamValue val;
    if (sq_get_fx_param_value(v, 3, id, true, val))
    {
      // For the two transform ids, the owner's transPos follows column 3 of the matrix. For
      // example, a matrix whose column 3 is (1,2,3) moves transPos to (1,2,3) before the effect
      // gets the value.
      if (owner && val.tm && (id == HUID_TM || id == HUID_EMITTER_TM))
        owner->transPos = val.tm->getcol(3);
      target->setParam(id, val.ptr);
    }
  }
  sq_pushinteger(v, 0);
  return 1;
}

SQInteger fx_set_param(HSQUIRRELVM v)
{
  void *self;
  if (!sqdirect::method_self(v, SqClassTag<ScriptedFxObject>::tag(), &self))
    return SQ_ERROR;
  ScriptedFxObject *fx = (ScriptedFxObject *)self;
  return set_param_on(v, fx->effect, fx);
}

SQInteger emitter_set_param(HSQUIRRELVM v)
{
  void *self;
  if (!sqdirect::method_self(v, SqClassTag<ScriptedEmitterHandle>::tag(), &self))
    return SQ_ERROR;
  // Emitter handles have no owner, so they never update a transPos.
  return set_param_on<EmitterObject>(v, ((ScriptedEmitterHandle *)self)->emitter, nullptr);
}

SQInteger fx_get_emitter(HSQUIRRELVM v)
{
  void *self;
  if (!sqdirect::method_self(v, SqClassTag<ScriptedFxObject>::tag(), &self))
    return SQ_ERROR;
  ScriptedFxObject *fx = (ScriptedFxObject *)self;
  // The emitter comes from the effect's HUID_EMITTER parameter. sq_push_particle_emitter wraps it
  // in a new handle with its own reference, or pushes null when there is none.
  EmitterObject *em = fx->effect ? (EmitterObject *)fx->effect->getParam(HUID_EMITTER, nullptr) : nullptr;
  sq_push_particle_emitter(v, em);
  return 1;
}

void fx_update_effect(ScriptedFxObject *fx, float dt)
{
  if (fx->effect)
    fx->effect->update(dt);
}

void fx_spawn_particles(ScriptedFxObject *fx, SqOrNull<ScriptedEmitterHandle> h, float amount)
{
  // A null handle or a handle without an emitter raises an argument error. An effect with no
  // particle part ignores the call.
  if (!h.p || !h.p->emitter)
  {
    sq_arg_error();
    return;
  }
  if (fx->particles)
    fx->particles->spawnParticles(h.p->emitter, amount);
}

int fx_get_new_trail_id(ScriptedFxObject *fx, const Color4 &color, int param)
{
  // Returns -1 when the effect has no trail part.
  return fx->trails ? fx->trails->getNewTrailId(color, param) : -1;
}

void fx_add_trail_point(ScriptedFxObject *fx, int id, const Point3 &a, const Point3 &b, const Point3 &c)
{
  if (fx->trails)
    fx->trails->addTrailPoint(id, a, b, c);
}

// The six values go on in the order given.
void fx_spawn_arc_line(ScriptedFxObject *fx, const Point3 &a, const Point3 &b, const Point3 &c, float time,
  const Color4 &color, int param)
{
  if (fx->arcLines)
    fx->arcLines->spawnArcLine(a, b, c, time, color, param);
}
} // namespace

void bind_scripted_fx()
{
  sq_register_checked_tag(SqClassTag<ScriptedFxObject>::tag(), resolve_scripted_fx);
  {
    ScriptClassDefBase def("ScriptedFxObject", "GameEntity", SqClassTag<ScriptedFxObject>::tag(),
      SQ_NATIVE(scripted_fx_ctor));
    const SquirrelRef &c = def.cls;
    // The constructor counts its own arguments.
    register_table_function(c, SQ_NATIVE(scripted_fx_ctor), "constructor", "*");
    bind_table_method(c, "updateEffect", fx_update_effect);
    register_table_function(c, SQ_NATIVE(fx_set_param), "setParam", "*");
    register_table_function(c, SQ_NATIVE(fx_get_emitter), "getEmitter", "*");
    bind_table_method(c, "spawnParticles", fx_spawn_particles);
    bind_table_method(c, "getNewTrailId", fx_get_new_trail_id);
    bind_table_method(c, "addTrailPoint", fx_add_trail_point);
    bind_table_method(c, "spawnArcLine", fx_spawn_arc_line);
    // The byte offset of localTimeScale is registered so scripts read and write that float
    // directly in the object.
    ScriptedFxObject *probe = nullptr;
    sq_register_member_float(c, SqClassTag<ScriptedFxObject>::tag(),
      int((char *)&probe->localTimeScale - (char *)probe), "localTimeScale");
  }
  {
    ScriptClassDefBase def("ScriptedBaseParticleEmitter", nullptr, SqClassTag<ScriptedEmitterHandle>::tag(),
      SQ_NATIVE(sq_default_ctor<ScriptedEmitterHandle>));
    register_table_function(def.cls, SQ_NATIVE(emitter_set_param), "setParam", "*");
  }
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  SquirrelVM::getRootTable().push();
  for (const auto &k : huid_constants)
  {
    sq_pushstring(v, k.name, -1);
    // The value passes through int32_t, so a constant with its top bit set reaches scripts as a
    // negative integer.
    sq_pushinteger(v, SQInteger(int32_t(k.value)));
    sq_newslot(v, -3, SQFalse);
  }
  // Pops the root table pushed above, leaving the stack as it was.
  sq_pop(v, 1);
}

void sq_push_particle_emitter(HSQUIRRELVM v, EmitterObject *e)
{
  if (!e)
  {
    sq_pushnull(v);
    return;
  }
  // The handle is built in memory taken from object_allocator. Its reference on e is taken in the
  // constructor.
  auto *h = new (object_allocator->alloc(sizeof(ScriptedEmitterHandle))) ScriptedEmitterHandle(e);
  if (!create_native_class_instance(v, SqClassTag<ScriptedEmitterHandle>::tag(), h))
  {
    sq_release_object<ScriptedEmitterHandle>(h, 0);
    sq_push_failed("ScriptedBaseParticleEmitter", "gameWorld/scriptedFx.cpp", __LINE__);
  }
  sq_setreleasehook(v, -1, sq_release_object<ScriptedEmitterHandle>);
}
