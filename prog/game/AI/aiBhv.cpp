/*
 * Keeps the native side of script-driven AI behaviours: a reference-counted tree, virtual hooks
 * forwarded to script methods, and the script class binding. storeChildren checks the whole list
 * before it changes the tree, then swaps the list in and releases the children it dropped. An
 * AIScriptBhv and its script instance are linked through a heap handle. The instance's release
 * hook deletes the handle and clears the behaviour's pointer to it, and the behaviour's destructor
 * clears the handle's pointer back, so whichever side dies first leaves the other holding null.
 * create_root_bhv asks the script function create_script_bhv for a behaviour and marks it as a
 * root.
 */
#include "aiBhv.h"
#include "aiController.h"
#include <gameWorld/ost_scriptRecordRef.h>
#include <bindSquirrel/ost_sqBind.h>
#include <debug/ost_fatal.h>

const RuntimeClassDesc ai_bhv_class_desc = OST_CONCRETE_CLASS_DESC(AIBhv, &zruntime_object_class_desc);
static RuntimeClassRegistrar reg_ai_bhv(&ai_bhv_class_desc);

const RuntimeClassDesc *AIBhv::getRuntimeClass() { return &ai_bhv_class_desc; }

// Each child's parent link is cleared before its reference goes, so a child that someone else
// still holds never points back at this freed behaviour.
AIBhv::~AIBhv() OST_ZOBJECT_DTOR_THROWS
{
  for (int i = 0; i < children.num; i++)
  {
    AIBhv *c = children[i];
    children[i] = nullptr;
    c->parent = nullptr;
    c->delRef();
  }
  children.clearAndShrink();
}

// Every entry is checked before anything changes, so a rejected list leaves children, parent links
// and activeChild as they were.
bool AIBhv::storeChildren(AIBhv *const *list, int count)
{
  for (int i = 0; i < count; i++)
  {
    AIBhv *c = list[i];
    // The parent test still lets a current child of this behaviour be listed again.
    if (!c || c->isRoot || (c->parent && c->parent != this))
      return false;
    // Walking up from this behaviour refuses any ancestor, which would close a loop. For example,
    // with A the parent of B, B.storeChildren([A]) stops at a == A.
    for (AIBhv *a = this; a; a = a->parent)
      if (a == c)
        return false;
    // Duplicates are found by comparing with every earlier entry.
    for (int j = 0; j < i; j++)
      if (list[j] == c)
        return false;
  }
  // The old list is moved out so that dropped children can still be found after the new list is in
  // place.
  Tab<AIBhv *> old(static_cast<Tab<AIBhv *> &&>(children));
  children.allocator = container_allocator;
  children.append(count, list);
  for (AIBhv *c : children)
    c->parent = this;
  // Kept children keep the reference they already had here, and new ones hand theirs over with no
  // addRef. Only children missing from the new list are released.
  for (AIBhv *o : old)
  {
    bool kept = false;
    for (int i = 0; i < count && !kept; i++)
      kept = list[i] == o;
    if (!kept)
    {
      o->parent = nullptr;
      // A dropped active child is cleared so that activeChild never points at a behaviour this one
      // no longer owns.
      if (activeChild == o)
        activeChild = nullptr;
      o->delRef();
    }
  }
  return true;
}

// What a script instance of a behaviour holds: a pointer cleared when the behaviour dies.
struct AIScriptBhvHandle
{
  AIScriptBhv *bhv;
  OST_OBJECT_MEMORY
};

// Clearing the handle's pointer stops release_handle from writing into this freed behaviour when
// the script instance is released later.
AIScriptBhv::~AIScriptBhv() OST_ZOBJECT_DTOR_THROWS
{
  if (handle)
  {
    handle->bhv = nullptr;
    handle = nullptr;
  }
  updateActiveFn.release();
  updateInactiveFn.release();
  onBeginFn.release();
  onEndFn.release();
  initFn.release();
  getNameFn.release();
  getPriorityFn.release();
  instance.reset();
  nameText.clearAndShrink();
}

// Each method name is looked up once here. Methods the instance lacks stay unbound, and the
// overrides below then do nothing or return their defaults.
void AIScriptBhv::bindScript(const SquirrelRef &inst)
{
  updateActiveFn = SquirrelFunction<>(inst, "updateActive");
  updateInactiveFn = SquirrelFunction<>(inst, "updateInactive");
  onBeginFn = SquirrelFunction<>(inst, "onBegin");
  onEndFn = SquirrelFunction<>(inst, "onEnd");
  getPriorityFn = SquirrelFunction<float>(inst, "getPriority");
  initFn = SquirrelFunction<>(inst, "init");
  getNameFn = SquirrelFunction<SquirrelRef>(inst, "getName");
  instance = inst;
}

void AIScriptBhv::init(const DataBlock *)
{
  if (initFn.isBound())
    initFn();
}
void AIScriptBhv::updateActive(float dt)
{
  if (updateActiveFn.isBound())
    updateActiveFn(dt);
}
void AIScriptBhv::updateInactive(float dt)
{
  if (updateInactiveFn.isBound())
    updateInactiveFn(dt);
}
void AIScriptBhv::onBegin()
{
  if (onBeginFn.isBound())
    onBeginFn();
}
void AIScriptBhv::onEnd()
{
  if (onEndFn.isBound())
    onEndFn();
}

// The answer is copied into nameText so that the returned pointer stays valid until the next call.
// A non-string answer gives an empty name.
const char *AIScriptBhv::getName()
{
  if (!getNameFn.isBound())
    return "AIScriptBhv";
  SquirrelRef r = getNameFn();
  nameText = r.getType() == OT_STRING ? r.toString() : "";
  return nameText.str();
}

// With no script method the priority is 1, not the base class's 0.
float AIScriptBhv::getPriority() { return getPriorityFn.isBound() ? getPriorityFn() : 1.f; }

// Script side

namespace
{
// Runs when the script instance lets go of its handle. It clears the behaviour's link back first,
// so the behaviour's own destructor then skips the handle.
SQInteger release_handle(SQUserPointer p, SQInteger)
{
  AIScriptBhvHandle *h = (AIScriptBhvHandle *)p;
  if (h)
  {
    if (h->bhv)
      h->bhv->handle = nullptr;
    delete h;
  }
  return 1;
}

// Gives null once the behaviour's destructor has cleared the handle.
void *resolve_bhv(void *handle) { return ((AIScriptBhvHandle *)handle)->bhv; }

// Controllers reach scripts as handles of their script slot: stale once the controller died.
void *resolve_ai_controller(void *handle)
{
  auto *c = (GameCharacterController *)resolve_script_record(handle);
  return c && is_object_of_class(c, &ai_controller_class_desc) ? static_cast<AIController *>(c) : nullptr;
}

// Accepts a raw user pointer holding a controller's script handle, or an instance of the
// controller's script class, which is resolved through its checked tag. Any other value falls back
// to GetInstance.
AIController *controller_arg(HSQUIRRELVM v, int idx)
{
  if (sq_arg_type(v, idx) == OT_USERPOINTER)
  {
    SQUserPointer p = nullptr;
    sq_getuserpointer(v, idx, &p);
    return (AIController *)resolve_ai_controller(p);
  }
  // An instance of a controller that died stays valid script data: it gives no owner.
  SQUserPointer up = nullptr;
  if (sq_arg_type(v, idx) == OT_INSTANCE && SQ_SUCCEEDED(sq_getinstanceup(v, idx, &up, SqClassTag<AIController>::tag())))
  {
    bool gone = false;
    void *c = sq_resolve_checked(SqClassTag<AIController>::tag(), up, &gone);
    // A resolved controller, or one known to be dead, ends the search here; a dead one gives null.
    if (c || gone)
      return (AIController *)c;
  }
  sq_reseterror(v);
  return GetInstance<AIController>(v, idx);
}

// The stack holds the new script instance at 1 and the controller argument at 2.
SQInteger ai_script_bhv_ctor(HSQUIRRELVM v)
{
  int top = sq_gettop(v);
  if (top != 2)
    (set_fatal_location("AI/AIBhv.cpp", __LINE__), fatal("Invalid param count %d", top));
  AIScriptBhv *b = new AIScriptBhv(controller_arg(v, 2));
  b->bindScript(sq_get_stack_object(v, 1));
  b->handle = new AIScriptBhvHandle{b};
  // A refusal runs release_handle, which sets b->handle back to null. The null test that follows
  // therefore means no instance owns the behaviour, so its only reference is dropped.
  SQInteger r = sq_post_construct(v, SqClassTag<AIScriptBhv>::tag(), release_handle, b->handle);
  // Refused (no instance, or one that holds an object already): the hook has freed the handle.
  if (!b->handle)
    b->delRef();
  return r;
}

// Builds a native list from the script array. Any element that is not a live behaviour aborts
// through sq_get_instance_failed, and a list that storeChildren refuses is reported as a bad
// argument.
SQInteger store_children_refs(HSQUIRRELVM v)
{
  void *self;
  if (!sqdirect::method_self(v, SqClassTag<AIScriptBhv>::tag(), &self))
    return SQ_ERROR;
  if (sq_arg_type(v, 2) != OT_ARRAY)
    return sqdirect::incorrect_argument(v);
  Tab<AIBhv *> list(container_allocator);
  SQInteger n = sq_getsize(v, 2);
  for (SQInteger i = 0; i < n; i++)
  {
    // Pushes the index, and sq_get replaces it with the element, which is popped once it has been
    // read.
    sq_pushinteger(v, i);
    sq_get(v, 2);
    AIScriptBhv *c = sq_get_ai_script_bhv(v, -1);
    sq_pop(v, 1);
    if (!c)
      sq_get_instance_failed();
    list.push_back(c);
  }
  if (!((AIScriptBhv *)self)->storeChildren(list.data, list.num))
    return sqdirect::incorrect_argument(v);
  return 0;
}

SQInteger get_ai_controller(HSQUIRRELVM v)
{
  void *self;
  if (!sqdirect::method_self(v, SqClassTag<AIScriptBhv>::tag(), &self))
    return SQ_ERROR;
  // A null owner pushes null.
  sq_push_ai_controller(v, ((AIScriptBhv *)self)->owner);
  return 1;
}
} // namespace

AIScriptBhv *sq_get_ai_script_bhv(HSQUIRRELVM v, int idx)
{
  return (AIScriptBhv *)sq_get_instance_typed(v, idx, SqClassTag<AIScriptBhv>::tag());
}

void sq_push_ai_controller(HSQUIRRELVM v, AIController *controller)
{
  // A user pointer is pushed when no class instance can be created for the controller; it holds
  // the same script handle.
  if (!controller)
    sq_pushnull(v);
  else if (!create_native_class_instance(v, SqClassTag<AIController>::tag(), controller->scriptSlot.handle()))
    sq_pushuserpointer(v, controller->scriptSlot.handle());
}

void bind_ai_script_bhv()
{
  // The resolvers make stale handles of either kind resolve to null.
  sq_register_checked_tag(SqClassTag<AIScriptBhv>::tag(), resolve_bhv);
  sq_register_checked_tag(SqClassTag<AIController>::tag(), resolve_ai_controller);
  ScriptClassDefBase def("AIScriptBhv", nullptr, SqClassTag<AIScriptBhv>::tag(), SQ_NATIVE(ai_script_bhv_ctor));
  register_table_function(def.cls, SQ_NATIVE(ai_script_bhv_ctor), "constructor", "*");
  register_table_function(def.cls, SQ_NATIVE(store_children_refs), "storeChildrenRefs", "*");
  register_table_function(def.cls, SQ_NATIVE(get_ai_controller), "getAIController", "*");
}

// Every path puts the stack back to its height on entry before returning.
AIBhv *create_root_bhv(const char *name, AIController *controller)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  int top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, "create_script_bhv", -1);
  if (SQ_FAILED(sq_get(v, -2)))
  {
    sq_settop(v, top);
    sq_throwerror(v, "the index doesn't exist");
    return nullptr;
  }
  sq_pushroottable(v);
  sq_pushstring(v, name ? name : "", -1);
  sq_push_ai_controller(v, controller);
  // Three arguments: the root table as this, the name and the controller. The return value is kept
  // on the stack.
  if (SQ_FAILED(sq_call(v, 3, SQTrue, SQTrue)))
  {
    sq_settop(v, top);
    return nullptr;
  }
  AIScriptBhv *b = sq_get_ai_script_bhv(v, -1);
  sq_settop(v, top);
  if (!b)
    sq_get_instance_failed();
  // A behaviour that another owner holds already gives the controller a reference of its own.
  if (b->parent || b->isRoot)
    b->addRef();
  // Once marked as a root, storeChildren refuses it as another behaviour's child.
  b->isRoot = true;
  return b;
}
