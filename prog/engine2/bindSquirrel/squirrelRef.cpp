/*
 * Wraps one Squirrel object handle and its reference count. Each method pushes the held object
 * onto the current machine's stack, calls the API, and sets the stack back, so callers see no
 * stack change. getSlot and getSlotInt are the exception: they leave the object and, when found,
 * the value on the stack, and the take_ helpers read that value and pop 2 entries, or 1 on a miss.
 * Counts change only while a machine exists.
 */
#include <bindSquirrel/ost_sqFunc.h>

static inline HSQUIRRELVM cur_vm() { return SquirrelVM::getVMPtr(); }

// Only reference-counted types hold a reference; copying with no machine copies the handle alone.
SquirrelRef::SquirrelRef(const SquirrelRef &o) : obj(o.obj)
{
  if (cur_vm() && ISREFCOUNTED(obj._type))
    sq_addref(cur_vm(), &obj);
}

SquirrelRef::SquirrelRef(const HSQOBJECT &o) : obj(o)
{
  if (cur_vm() && ISREFCOUNTED(obj._type))
    sq_addref(cur_vm(), &obj);
}

// Adds the new reference before dropping the old, so assigning a ref to itself never frees the
// object in between.
SquirrelRef &SquirrelRef::operator=(const SquirrelRef &o)
{
  HSQOBJECT t = o.obj;
  HSQUIRRELVM v = cur_vm();
  if (v)
  {
    sq_addref(v, &t);
    sq_release(v, &obj);
  }
  obj = t;
  return *this;
}

// Leaves the handle as null after dropping its reference.
void SquirrelRef::reset()
{
  HSQUIRRELVM v = cur_vm();
  if (v && ISREFCOUNTED(obj._type))
    sq_release(v, &obj);
  sq_resetobject(&obj);
}

// Takes a reference to the stack value before releasing the old object, for the same reason as
// assignment.
void SquirrelRef::setFromStack(int idx)
{
  HSQUIRRELVM v = cur_vm();
  HSQOBJECT t;
  sq_getstackobj(v, idx, &t);
  sq_addref(v, &t);
  sq_release(v, &obj);
  obj = t;
}

void SquirrelRef::push() const { sq_pushobject(cur_vm(), obj); }

// Only tables and user data take a delegate, and only a table or null can be set; null removes the
// delegate. Returns false on a type mismatch or a failed call.
bool SquirrelRef::setDelegate(const SquirrelRef &delegate) const
{
  if (obj._type != OT_TABLE && obj._type != OT_USERDATA)
    return false;
  if (delegate.obj._type != OT_TABLE && delegate.obj._type != OT_NULL)
    return false;
  HSQUIRRELVM v = cur_vm();
  int top = sq_gettop(v);
  push();
  delegate.push();
  bool ok = SQ_SUCCEEDED(sq_setdelegate(v, -2));
  sq_settop(v, top);
  return ok;
}

// Returns a null ref for types without delegates or when the call fails.
SquirrelRef SquirrelRef::getDelegate() const
{
  SquirrelRef r;
  if (obj._type != OT_TABLE && obj._type != OT_USERDATA)
    return r;
  HSQUIRRELVM v = cur_vm();
  int top = sq_gettop(v);
  push();
  if (SQ_SUCCEEDED(sq_getdelegate(v, -1)))
    r.setFromStack(-1);
  sq_settop(v, top);
  return r;
}

// Returns 0 for types other than strings, arrays and tables, and never a negative size.
int SquirrelRef::len() const
{
  if (obj._type != OT_STRING && obj._type != OT_ARRAY && obj._type != OT_TABLE)
    return 0;
  HSQUIRRELVM v = cur_vm();
  push();
  int n = sq_getsize(v, -1);
  sq_pop(v, 1);
  return n < 0 ? 0 : n;
}

// this[key] = value, raw; key and value are on the stack above this.
static bool raw_set_pushed(HSQUIRRELVM v, int top)
{
  bool ok = SQ_SUCCEEDED(sq_rawset(v, -3));
  sq_settop(v, top);
  return ok;
}

bool SquirrelRef::setValue(int key, const SquirrelRef &val) const
{
  HSQUIRRELVM v = cur_vm();
  int top = sq_gettop(v);
  push();
  sq_pushinteger(v, key);
  val.push();
  return raw_set_pushed(v, top);
}

bool SquirrelRef::setValue(int key, const char *s) const
{
  HSQUIRRELVM v = cur_vm();
  int top = sq_gettop(v);
  push();
  sq_pushinteger(v, key);
  sq_pushstring(v, s, -1);
  return raw_set_pushed(v, top);
}

bool SquirrelRef::setValue(const char *key, const SquirrelRef &val) const
{
  HSQUIRRELVM v = cur_vm();
  int top = sq_gettop(v);
  push();
  sq_pushstring(v, key, -1);
  val.push();
  return raw_set_pushed(v, top);
}

// Uses a normal get, so delegates and _get take part. On success the key is replaced by the value,
// leaving 2 entries; on failure 1 entry remains, which the caller must pop.
bool SquirrelRef::getSlot(const char *name) const
{
  HSQUIRRELVM v = cur_vm();
  push();
  sq_pushstring(v, name, -1);
  return SQ_SUCCEEDED(sq_get(v, -2));
}

bool SquirrelRef::getSlotInt(int key) const
{
  HSQUIRRELVM v = cur_vm();
  push();
  sq_pushinteger(v, key);
  return SQ_SUCCEEDED(sq_get(v, -2));
}

// Copies the found value into a ref before popping it with the object, so the result keeps its own
// reference.
static SquirrelRef take_slot(HSQUIRRELVM v, bool found)
{
  SquirrelRef r;
  if (found)
  {
    r.setFromStack(-1);
    sq_pop(v, 2);
  }
  else
    sq_pop(v, 1);
  return r;
}

SquirrelRef SquirrelRef::getValue(const char *key) const { return take_slot(cur_vm(), getSlot(key)); }
SquirrelRef SquirrelRef::getValue(int key) const { return take_slot(cur_vm(), getSlotInt(key)); }

// The characters stay with the string object, which the table keeps.
static const char *take_string(HSQUIRRELVM v, bool found)
{
  const char *s = nullptr;
  if (found)
  {
    if (sq_gettype(v, -1) == OT_STRING)
      sq_getstring(v, -1, &s);
    sq_pop(v, 2);
  }
  else
    sq_pop(v, 1);
  return s;
}

const char *SquirrelRef::getString(const char *key) const { return take_string(cur_vm(), getSlot(key)); }
const char *SquirrelRef::getString(int key) const { return take_string(cur_vm(), getSlotInt(key)); }

bool SquirrelRef::exists(const char *name) const
{
  bool found = getSlot(name);
  sq_pop(cur_vm(), found ? 2 : 1);
  return found;
}

// Anything other than a bool, and a missing slot, reads as false.
bool SquirrelRef::getBool(const char *name) const
{
  HSQUIRRELVM v = cur_vm();
  bool found = getSlot(name);
  SQBool b = SQFalse;
  if (found && sq_gettype(v, -1) == OT_BOOL)
    sq_getbool(v, -1, &b);
  sq_pop(v, found ? 2 : 1);
  return b != SQFalse;
}

// out is written only when the value is user data; the return reports that the slot was found, not
// that it held user data.
static bool take_user_data(HSQUIRRELVM v, bool found, void **out)
{
  if (found)
  {
    SQUserPointer p;
    if (sq_gettype(v, -1) == OT_USERDATA && SQ_SUCCEEDED(sq_getuserdata(v, -1, &p, nullptr)))
      *out = p;
    sq_pop(v, 2);
  }
  else
    sq_pop(v, 1);
  return found;
}

bool SquirrelRef::getUserData(const char *name, void **out) const { return take_user_data(cur_vm(), getSlot(name), out); }

// Same as getUserData but with a raw get, bypassing delegates.
bool SquirrelRef::rawGetUserData(const char *name, void **out) const
{
  HSQUIRRELVM v = cur_vm();
  push();
  sq_pushstring(v, name, -1);
  return take_user_data(v, SQ_SUCCEEDED(sq_rawget(v, -2)), out);
}

void *SquirrelRef::getInstanceUP() const
{
  if (obj._type != OT_INSTANCE)
    return nullptr;
  HSQUIRRELVM v = cur_vm();
  // The hook runs, when set, before the instance pointer is read.
  if (sq_instance_guard)
    sq_instance_guard(v);
  SQUserPointer p = nullptr;
  push();
  sq_getinstanceup(v, -1, &p, nullptr);
  sq_pop(v, 1);
  return p;
}

// Class attributes when name is null, otherwise the attributes of that member; a null ref for
// non-classes or when the lookup fails.
SquirrelRef SquirrelRef::getAttributes(const char *name) const
{
  SquirrelRef r;
  if (obj._type != OT_CLASS)
    return r;
  HSQUIRRELVM v = cur_vm();
  int top = sq_gettop(v);
  push();
  if (name)
    sq_pushstring(v, name, -1);
  else
    sq_pushnull(v);
  if (SQ_SUCCEEDED(sq_getattributes(v, -2)))
    r.setFromStack(-1);
  sq_settop(v, top);
  return r;
}
