/*
 * Binds game entities, linked anim chars, linked effects, capsules and geometry nodes to Squirrel.
 * An entity-class script instance never holds an entity pointer. It holds an EntityHandle whose
 * weak reference turns null when the entity dies. Instances made by a script constructor or by
 * push_owned_entity_to_script also keep one counted reference, which release_handle drops when the
 * instance goes. bind_game_entity registers per-tag resolvers that turn a handle back into a typed
 * pointer, then defines the script classes. The effect-parameter helpers convert a script argument
 * into the raw value an effect parameter id expects.
 */
#include <gameWorld/ost_animCharLinked.h>
#include <gameWorld/ost_gameScene.h>
#include <bindSquirrel/ost_sqBind.h>
#include <fx/ost_effectObject.h>
#include <math/ost_tmatrixOps.h>
#include <gameWorld/ost_scriptedFx.h>

// Caches what segment tests need: squared radius, axis, length, unit axis, axis over length
// squared, and the axis box grown by rad. Example: from (0,0,0) to (3,4,0) with rad 1 gives length
// 5, unitDir (0.6,0.8,0) and a box of x -1..4, y -1..5, z -1..1.
void GameCapsule::setw(const Point3 &from, const Point3 &to, float rad)
{
  using namespace tmops;
  radius = rad;
  radiusSq = rad * rad;
  start = from;
  end = to;
  dir = sub(to, from);
  float lsq = length_sq(dir);
  // Coincident ends give length 1e-5 instead of a division by zero; dir, unitDir and dirOverLenSq
  // are then all zero.
  if (lsq < 1e-10f)
    lsq = 1e-10f;
  length = sqrtf(lsq);
  unitDir = mul(dir, 1.f / length);
  dirOverLenSq = mul(dir, 1.f / lsq);
  for (int i = 0; i < 3; i++)
  {
    float a = (&from.x)[i], b = (&to.x)[i];
    (&box.lim[0].x)[i] = (a < b ? a : b) - rad;
    (&box.lim[1].x)[i] = (a > b ? a : b) + rad;
  }
  // Stored negated, so adding it to a point's projection on unitDir gives how far the point lies
  // past the start along the axis.
  startProj = -dot(from, unitDir);
  endProj = dot(to, unitDir);
}

namespace
{
// What a script instance of an entity class holds: a weak reference, and for instances made
// by a script constructor one counted reference as well.
struct EntityHandle
{
  WeakRef ref;
  bool owned = false;
  OST_OBJECT_MEMORY
};

// Release hook of entity instances: always frees the handle, and drops the counted reference only
// for an owned handle whose entity is still alive.
SQInteger release_handle(SQUserPointer p, SQInteger)
{
  EntityHandle *h = (EntityHandle *)p;
  if (!h)
    return 1;
  GameEntity *e = h->ref.get();
  bool owned = h->owned;
  // The handle goes first, so its weak reference is unregistered before delRef can end the entity.
  delete h;
  if (owned && e)
    e->delRef();
  return 1;
}

template <class T>
void *resolve_as(void *handle)
{
  // Null once the entity has died.
  GameEntity *e = ((EntityHandle *)handle)->ref.get();
  if constexpr (std::is_same_v<T, GameEntity>)
    return e;
  else
  {
    // The instance's class says T; the object must agree (a script may build a derived class
    // through a base constructor).
    return e && is_object_of_class(e, T::classDesc()) ? static_cast<T *>(e) : nullptr;
  }
}

// Makes the native object of a constructor call: the instance owns one reference.
template <class T>
SQInteger construct_entity(HSQUIRRELVM v, T *e)
{
  EntityHandle *h = new EntityHandle;
  h->ref = e;
  h->owned = true;
  // This reference belongs to the instance and is undone by release_handle. With a current scene,
  // the entity's constructor has already queued it, and the queue holds a reference of its own.
  e->addRef();
  return sq_post_construct(v, SqClassTag<T>::tag(), release_handle, h);
}

SQInteger game_entity_ctor(HSQUIRRELVM v) { return construct_entity(v, new GameEntity); }
SQInteger anim_char_linked_ctor(HSQUIRRELVM v) { return construct_entity(v, new AnimCharLinked); }
SQInteger linked_fx_ctor(HSQUIRRELVM v) { return construct_entity(v, new LinkedFx); }
// For classes whose objects only come from native code, such as GeomTreeNode.
SQInteger refuse_ctor(HSQUIRRELVM v) { return sq_throwerror(v, "the class cannot be created by scripts"); }
// A Capsule instance holds the capsule itself, placement-built in object_allocator memory, not an
// EntityHandle, and no resolver is registered for its tag.
SQInteger capsule_ctor(HSQUIRRELVM v) { return sq_set_instance(v, new (object_allocator->alloc(sizeof(GameCapsule))) GameCapsule()); }

bool entity_controlled_by_player(GameEntity *e) { return e->controlledByPlayer(); }
void entity_set_name(GameEntity *e, const char *n) { e->setName(n); }
const char *entity_get_name(GameEntity *e) { return e->getName(); }
// False when the other value is null; otherwise the entity decides.
bool entity_is_equal(GameEntity *e, SqOrNull<GameEntity> o) { return o.p && e->isEqual(o.p); }

void capsule_setw(GameCapsule *c, const Point3 &a, const Point3 &b, float r) { c->setw(a, b, r); }

TMatrix linked_get_origin(AnimCharLinked *e) { return e->tm; }
void linked_set_origin(AnimCharLinked *e, const TMatrix &tm) { e->tm = tm; }
void linked_set_visible(AnimCharLinked *e, bool on) { e->getAnimCharFacet()->setVisible(on); }
bool linked_is_visible(AnimCharLinked *e) { return e->visible; }
int linked_add_child(AnimCharLinked *e, SqOrNull<AnimCharLinked> child, const char *node, const char *name)
{
  return e->getAnimCharFacet()->addChild(child.p, e->findNode(node), name);
}

// setParam (id, value): a value reaches the effect only when its kind fits the id.
SQInteger linked_fx_set_param(HSQUIRRELVM v)
{
  void *self;
  if (!sqdirect::method_self(v, SqClassTag<LinkedFx>::tag(), &self))
    return SQ_ERROR;
  LinkedFx *fx = (LinkedFx *)self;
  // Argument 2 is the parameter id and must be a number; argument 3 is the value.
  if (!match_script_number(v, 2))
    return sqdirect::incorrect_argument(v);
  // Without an effect the call does nothing and still succeeds.
  if (!fx->effect)
    return 0;
  uint32_t id = sq_get_fx_param_id(v, 2);
  FxParamValue val;
  // null_for_pointers is false here, so a script null never reaches setParam, not even for pointer
  // parameters.
  if (sq_get_fx_param_value(v, 3, id, false, val))
    fx->effect->setParam(id, val.ptr);
  return 0;
}

void register_checked(SQUserPointer tag, SqCheckedResolver r) { sq_register_checked_tag(tag, r); }
} // namespace

const RuntimeClassDesc *AnimCharLinked::classDesc() { return &anim_char_linked_class_desc; }
const RuntimeClassDesc *LinkedFx::classDesc() { return &linked_fx_class_desc; }

// The handle is freed again when the push fails (the failure then ends the program).
void push_entity_handle(HSQUIRRELVM v, GameEntity *e, SQUserPointer tag, const char *class_name,
  const char *report_file, int report_line)
{
  EntityHandle *h = new EntityHandle;
  h->ref = e;
  if (!create_native_class_instance(v, tag, h))
  {
    delete h;
    sq_push_failed(class_name, report_file, report_line);
  }
  // A plain push is not owned, so the hook only frees the handle; the entity's count is untouched.
  sq_setreleasehook(v, -1, release_handle);
}

void push_entity_to_script(HSQUIRRELVM v, GameEntity *e)
{
  if (!e)
  {
    sq_pushnull(v);
    return;
  }
  push_entity_handle(v, e, SqClassTag<GameEntity>::tag(), "GameEntity", "gameWorld/gameEntity.cpp", 31);
}

void push_owned_entity_to_script(HSQUIRRELVM v, GameEntity *e)
{
  push_entity_to_script(v, e);
  if (!e)
    return;
  SQUserPointer up = nullptr;
  // The instance just pushed is on top of the stack; marking it owned and adding a reference makes
  // it hold the entity as a constructed instance would.
  sq_getinstanceup(v, -1, &up, nullptr);
  ((EntityHandle *)up)->owned = true;
  e->addRef();
}

void sq_push_walker(HSQUIRRELVM v, GameEntity *walker)
{
  if (!walker)
  {
    sq_pushnull(v);
    return;
  }
  // The Walker tag's resolver is resolve_as<GameEntity>, so reading the value back applies no
  // class check.
  push_entity_handle(v, walker, SqClassTag<Walker>::tag(), "Walker", "gameWorld/gameEntityScript.cpp", __LINE__);
}

bool sq_is_walker(HSQUIRRELVM v, int idx) { return sq_get_walker(v, idx) != nullptr; }
GameEntity *sq_get_walker(HSQUIRRELVM v, int idx) { return (GameEntity *)sq_get_instance_typed(v, idx, SqClassTag<Walker>::tag()); }

void GameEntity::pushToScript(HSQUIRRELVM v) { push_entity_to_script(v, this); }

void bind_game_entity()
{
  // Each resolver maps a handle to the pointer a method receives. The AnimCharLinked and LinkedFx
  // resolvers check the class; the GameEntity and Walker ones do not.
  register_checked(SqClassTag<GameEntity>::tag(), resolve_as<GameEntity>);
  register_checked(SqClassTag<AnimCharLinked>::tag(), resolve_as<AnimCharLinked>);
  register_checked(SqClassTag<LinkedFx>::tag(), resolve_as<LinkedFx>);
  register_checked(SqClassTag<Walker>::tag(), resolve_as<GameEntity>);
  {
    ScriptClassDefBase def("GameEntity", nullptr, SqClassTag<GameEntity>::tag(), SQ_NATIVE(game_entity_ctor));
    const SquirrelRef &c = def.cls;
    bind_table_method(c, "controlledByPlayer", entity_controlled_by_player);
    bind_table_method(c, "setName", entity_set_name);
    bind_table_method(c, "getName", entity_get_name);
    bind_table_method(c, "isEqual", entity_is_equal);
    GameEntity *probe = nullptr;
    // The byte offset of the field within GameEntity lets the script access transPos directly on
    // the entity.
    sq_register_member_point3(c, SqClassTag<GameEntity>::tag(), int((char *)&probe->transPos - (char *)probe), "transPos");
    sq_register_member_int(c, SqClassTag<GameEntity>::tag(), int((char *)&probe->transPr - (char *)probe), "transPr");
  }
  {
    // Scripts cannot build nodes; instances come from native code and expose wtm.
    ScriptClassDefBase def("GeomTreeNode", nullptr, SqClassTag<GeomNodeTree::Node>::tag(), SQ_NATIVE(refuse_ctor));
    sq_register_member_tmatrix(def.cls, SqClassTag<GeomNodeTree::Node>::tag(), offsetof(GeomNodeTree::Node, wtm), "wtm");
  }
  {
    ScriptClassDefBase def("Capsule", nullptr, SqClassTag<GameCapsule>::tag(), SQ_NATIVE(capsule_ctor));
    bind_table_method(def.cls, "setw", capsule_setw);
  }
  {
    ScriptClassDefBase def("AnimCharLinked", "GameEntity", SqClassTag<AnimCharLinked>::tag(), SQ_NATIVE(anim_char_linked_ctor));
    const SquirrelRef &c = def.cls;
    bind_table_method(c, "getOrigin", linked_get_origin);
    bind_table_method(c, "setOrigin", linked_set_origin);
    bind_table_method(c, "setVisible", linked_set_visible);
    bind_table_method(c, "isVisible", linked_is_visible);
    bind_table_method(c, "addAnimCharLinked", linked_add_child);
    AnimCharLinked *probe = nullptr;
    sq_register_member_float(c, SqClassTag<AnimCharLinked>::tag(), int((char *)&probe->localTimeScale - (char *)probe),
      "localTimeScale");
  }
  {
    ScriptClassDefBase def("LinkedFx", "AnimCharLinked", SqClassTag<LinkedFx>::tag(), SQ_NATIVE(linked_fx_ctor));
    const SquirrelRef &c = def.cls;
    bind_table_method(c, "getOrigin", linked_get_origin);
    bind_table_method(c, "setOrigin", linked_set_origin);
    // setParam is a raw native, so it reads self and both arguments itself.
    register_table_function(c, SQ_NATIVE(linked_fx_set_param), "setParam", "*");
  }
}

// The entity of an instance handle (null once it died).
void *resolve_game_entity_handle(void *handle) { return handle ? ((EntityHandle *)handle)->ref.get() : nullptr; }

// The native object of a constructor call of a derived entity class; the instance owns one reference.
SQInteger post_construct_game_entity(HSQUIRRELVM v, SQUserPointer tag, GameEntity *e)
{
  // Same as construct_entity, but the caller chooses the class tag.
  EntityHandle *h = new EntityHandle;
  h->ref = e;
  h->owned = true;
  e->addRef();
  return sq_post_construct(v, tag, release_handle, h);
}

// Integers are cast to 32 bits; floats inside (-2^31, 2^32) are truncated through int64, and
// anything else gives 0. Example: 3.9 gives 3, and -1.5 gives -1, then 0xFFFFFFFF.
uint32_t sq_get_fx_param_id(HSQUIRRELVM v, int idx)
{
  switch (sq_arg_type(v, idx))
  {
    case OT_INTEGER:
    {
      SQInteger i = 0;
      sq_getinteger(v, idx, &i);
      return (uint32_t)i;
    }
    case OT_FLOAT:
    {
      float f = sq_number_or_zero(v, idx);
      return f > -2147483648.f && f < 4294967296.f ? (uint32_t)(int64_t)f : 0u;
    }
    default: return 0;
  }
}

bool sq_get_fx_param_value(HSQUIRRELVM v, int idx, uint32_t id, bool null_for_pointers, FxParamValue &out)
{
  // An id with no known kind refuses every value.
  FxParamKind want = fx_param_kind(id);
  if (want == FxParamKind::NONE)
    return false;
  // The value is copied into out.buf and out.ptr points there, so out must live as long as its
  // pointer is used.
  auto put = [&](const void *src, size_t n) {
    memcpy(out.buf, src, n);
    out.ptr = out.buf;
    return true;
  };
  switch (sq_arg_type(v, idx))
  {
    case OT_NULL:
      out.ptr = nullptr;
      // out.ptr is nulled either way; success needs both a pointer kind and null_for_pointers.
      return null_for_pointers && want == FxParamKind::POINTER;
    case OT_BOOL:
    case OT_INTEGER:
    {
      SQInteger i = 0;
      // A bool is refused for FLOAT parameters and becomes 0 or 1 for INT and BOOL. Any integer
      // becomes 0 or 1 for BOOL, is cut to int32 for INT and converted for FLOAT. Example: 300 for
      // BOOL stores 1.
      if (sq_arg_type(v, idx) == OT_BOOL)
      {
        SQBool b = SQFalse;
        sq_getbool(v, idx, &b);
        i = b ? 1 : 0;
        if (want == FxParamKind::FLOAT)
          return false;
      }
      else
        sq_getinteger(v, idx, &i);
      int32_t n = want == FxParamKind::BOOL ? (i != 0) : int32_t(i);
      if (want == FxParamKind::INT || want == FxParamKind::BOOL)
        return put(&n, sizeof(n));
      if (want == FxParamKind::FLOAT)
      {
        float f = float(i);
        return put(&f, sizeof(f));
      }
      return false;
    }
    case OT_FLOAT:
    {
      // Floats go only to FLOAT parameters; 2.0 given for an INT parameter is refused.
      if (want != FxParamKind::FLOAT)
        return false;
      float f = sq_number_or_zero(v, idx);
      return put(&f, sizeof(f));
    }
    case OT_INSTANCE:
      // Instance types are tried in turn; once the type matches, a wrong kind or a value that
      // fails sq_value_sane ends the test with false.
      if (const void *p = sq_get_instance_typed(v, idx, SqClassTag<Point3>::tag()))
        return want == FxParamKind::POINT3 && sq_value_sane(*(const Point3 *)p) && put(p, sizeof(Point3));
      if (const void *m = sq_get_instance_typed(v, idx, SqClassTag<TMatrix>::tag()))
      {
        if (want != FxParamKind::TMATRIX || !sq_value_sane(*(const TMatrix *)m))
          return false;
        put(m, sizeof(TMatrix));
        // Matrix parameters are also exposed through out.tm.
        out.tm = (const TMatrix *)out.buf;
        return true;
      }
      if (const void *c3 = sq_get_instance_typed(v, idx, SqClassTag<Color3>::tag()))
        return want == FxParamKind::COLOR3 && sq_value_sane(*(const Color3 *)c3) && put(c3, sizeof(Color3));
      if (const void *c4 = sq_get_instance_typed(v, idx, SqClassTag<Color4>::tag()))
        return want == FxParamKind::COLOR4 && sq_value_sane(*(const Color4 *)c4) && put(c4, sizeof(Color4));
      if (auto *h = (ScriptedEmitterHandle *)sq_get_instance_typed(v, idx, SqClassTag<ScriptedEmitterHandle>::tag()))
      {
        out.ptr = h->emitter;
        // out.ptr is set to the emitter even when the id does not match and false is returned.
        return id == HUID_EMITTER;
      }
      return false;
    default: return false; // strings, tables, user pointers and the rest
  }
}
