/*
 * Helpers shared by the Squirrel bindings: registering native closures, reading and checking stack
 * arguments, and finding the native object behind a script instance. A tag's integer key indexes
 * the class registry, and a checked tag adds a resolver that maps a stored pointer to the live
 * object, or to null once that object is gone. The argument getters report type errors through
 * sq_binding_failure, while the sqdirect path throws script errors and reads its bound function
 * bytes from the closure's free variable.
 */
#include <bindSquirrel/ost_sqFunc.h>
#include <debug/ost_fatal.h>
#include <stdio.h>

static const char *const TYPE_ERROR_REPORT = "exception: SquirrelError(_T(\"sq_get*() failed (type error)\"))";
static const char *const TYPE_ERROR_TEXT = "sq_get*() failed (type error)";

int sq_type_tag_key(SQUserPointer tag)
{
  static int next_key = 0;
  // The first int of the tag's memory caches its key; 0 means none yet, so keys start at 1.
  int *word = (int *)tag;
  int key = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if (key)
    return key;
  int fresh = __atomic_add_fetch(&next_key, 1, __ATOMIC_RELAXED);
  int expected = 0;
  // If two threads race here, the loser's compare fails, expected receives the winner's key, and
  // the loser's fresh number is simply skipped.
  if (__atomic_compare_exchange_n(word, &expected, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return fresh;
  return expected;
}

SquirrelRef CreateFunction(SQFUNCTION fn, const char *name, const char *type_mask)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  SquirrelRef ret;
  // Expects the target table on the stack top; name and closure are pushed above it, and
  // sq_createslot at -3 pops both, leaving the table.
  sq_pushstring(v, name, -1);
  sq_newclosure(v, fn, 0);
  ret.setFromStack(-1);

  // A mask starting with '*' turns parameter checks off; otherwise "t|y|x" is prefixed for the
  // receiver (table, class or instance), so "n" becomes "t|y|xn".
  bool check = !(type_mask && type_mask[0] == '*');
  if (check)
  {
    char mask[64];
    int n = snprintf(mask, sizeof(mask), "t|y|x%s", type_mask ? type_mask : "");
    if (n < 0 || n >= (int)sizeof(mask))
    {
      sq_pop(v, 2);
      sq_binding_failure("sqplus/SquirrelVM.cpp", 229,
        "exception: SquirrelError(_T(\"CreateFunction: typeMask string too long.\"))",
        "CreateFunction: typeMask string too long.");
    }
    sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, mask);
  }
  sq_setnativeclosurename(v, -1, name);
  sq_createslot(v, -3);
  return ret;
}

void register_table_function(const SquirrelRef &table, SQFUNCTION fn, const char *name, const char *type_mask)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  table.push();
  CreateFunction(fn, name, type_mask);
  sq_pop(v, 1);
}

void register_global_function(SQFUNCTION fn, const char *name, const char *type_mask)
{
  register_table_function(SquirrelVM::getRootTable(), fn, name, type_mask);
}

SQObjectType sq_arg_type(HSQUIRRELVM v, int idx)
{
  int top = sq_gettop(v);
  // Valid indices are 1..top and -top..-1; anything else, e.g. 3 with two values on the stack,
  // reads as OT_NULL so optional arguments can be probed.
  if (idx > top || idx == 0 || -idx > top)
    return OT_NULL;
  return sq_gettype(v, idx);
}

// Matches every type that can be false, which covers null and numbers as well as bool, and so also
// a missing argument.
bool match_script_bool(HSQUIRRELVM v, int idx) { return (sq_arg_type(v, idx) & SQOBJECT_CANBEFALSE) != 0; }
bool match_script_number(HSQUIRRELVM v, int idx) { return (sq_arg_type(v, idx) & SQOBJECT_NUMERIC) != 0; }
bool match_script_string(HSQUIRRELVM v, int idx) { return sq_arg_type(v, idx) == OT_STRING; }

bool get_script_bool(HSQUIRRELVM v, int idx)
{
  SQBool b = SQFalse;
  // A missing argument stays false; any value present is converted by Squirrel truthiness.
  if (sq_arg_type(v, idx) != OT_NULL)
    sq_tobool(v, idx, &b);
  return b != SQFalse;
}

bool get_script_bool_strict(HSQUIRRELVM v, int idx)
{
  SQBool b = SQFalse;
  if (sq_arg_type(v, idx) == OT_BOOL)
    sq_getbool(v, idx, &b);
  return b != SQFalse;
}

int get_script_int(HSQUIRRELVM v, int idx)
{
  SQInteger i;
  // A float argument is accepted and converted by sq_getinteger; any non-number is reported as a
  // type error.
  if (!match_script_number(v, idx) || SQ_FAILED(sq_getinteger(v, idx, &i)))
    sq_binding_failure("sqplus/sqplus.h", 2132, TYPE_ERROR_REPORT, TYPE_ERROR_TEXT);
  return i;
}

float get_script_float(HSQUIRRELVM v, int idx)
{
  SQFloat f;
  if (!match_script_number(v, idx) || SQ_FAILED(sq_getfloat(v, idx, &f)))
    sq_binding_failure("sqplus/sqplus.h", 2136, TYPE_ERROR_REPORT, TYPE_ERROR_TEXT);
  return f;
}

const char *get_script_string(HSQUIRRELVM v, int idx)
{
  const SQChar *s = nullptr;
  if (!match_script_string(v, idx) || SQ_FAILED(sq_getstring(v, idx, &s)))
    sq_binding_failure("sqplus/sqplus.h", 2138, TYPE_ERROR_REPORT, TYPE_ERROR_TEXT);
  return s;
}

void throw_script_type_error() { sq_binding_failure("sqplus/sqplus.h", 2133, TYPE_ERROR_REPORT, TYPE_ERROR_TEXT); }
void sqplus_throw_type_error() { sq_binding_failure("sqplus/SqPlus.h", 2140, TYPE_ERROR_REPORT, TYPE_ERROR_TEXT); }

float sq_number_or_zero(HSQUIRRELVM v, int idx)
{
  SQFloat f = 0.f;
  if (match_script_number(v, idx))
    sq_getfloat(v, idx, &f);
  return f;
}

void (*sq_instance_guard)(HSQUIRRELVM v) = nullptr;

void *sq_get_instance_typed(HSQUIRRELVM v, int idx, SQUserPointer tag)
{
  if (sq_instance_guard)
    sq_instance_guard(v);
  if (sq_arg_type(v, idx) != OT_INSTANCE)
    return nullptr;
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, tag)))
  {
    // The failed probe's error is cleared, so a mismatched instance only yields null and leaves no
    // pending VM error.
    sq_reseterror(v);
    return nullptr;
  }
  bool gone;
  return sq_resolve_checked(tag, p, &gone);
}

namespace
{
struct CheckedTag
{
  SQUserPointer tag;
  SqCheckedResolver resolve;
};
// Few classes: a linear search stays cheaper than hashing.
CheckedTag checked_tags[64];
int checked_tag_count = 0;
} // namespace

void sq_register_checked_tag(SQUserPointer tag, SqCheckedResolver resolve)
{
  // Entries fill checked_tags[0..count); registering a tag again only replaces its resolver, and a
  // 65th distinct tag is fatal.
  for (int i = 0; i < checked_tag_count; i++)
    if (checked_tags[i].tag == tag)
    {
      checked_tags[i].resolve = resolve;
      return;
    }
  if (checked_tag_count >= (int)(sizeof(checked_tags) / sizeof(checked_tags[0])))
    OST_FATAL("too many checked script classes");
  checked_tags[checked_tag_count++] = {tag, resolve};
}

bool sq_is_checked_tag(SQUserPointer tag)
{
  for (int i = 0; i < checked_tag_count; i++)
    if (checked_tags[i].tag == tag)
      return true;
  return false;
}

void *sq_resolve_checked(SQUserPointer tag, void *up, bool *gone)
{
  *gone = false;
  // A null stored pointer gives null with gone left false; an unchecked tag passes the pointer
  // through unchanged.
  if (!up)
    return nullptr;
  for (int i = 0; i < checked_tag_count; i++)
    if (checked_tags[i].tag == tag)
    {
      void *p = checked_tags[i].resolve(up);
      *gone = p == nullptr;
      return p;
    }
  return up;
}

// Per thread: set by sq_arg_error and handed out once, because sq_take_arg_error returns it and
// clears it.
static thread_local const char *arg_error = nullptr;
void sq_arg_error(const char *text) { arg_error = text ? text : "Incorrect function argument"; }
const char *sq_take_arg_error()
{
  const char *e = arg_error;
  arg_error = nullptr;
  return e;
}

namespace sqdirect
{
SQInteger incorrect_argument(HSQUIRRELVM v, const char *text)
{
  return sq_throwerror(v, text ? text : "Incorrect function argument");
}

bool read_bound_pointer(HSQUIRRELVM v, void *out, size_t size)
{
  SQUserPointer p;
  int top = sq_gettop(v);
  // A native closure's free variables sit above its arguments, so the top slot is the userdata
  // that register_bound attached; size must equal the size used there.
  if (sq_gettype(v, top) != OT_USERDATA || SQ_FAILED(sq_getuserdata(v, top, &p, nullptr)))
    return false;
  memcpy(out, p, size);
  return true;
}

bool method_self(HSQUIRRELVM v, SQUserPointer tag, void **self)
{
  // Checks run in order (type, guard, tag, null, resolution), and each refusal throws its own
  // script error.
  if (sq_gettype(v, 1) != OT_INSTANCE)
    return sq_throwerror(v, "the object is not a class instance"), false;
  if (sq_instance_guard)
    sq_instance_guard(v);
  // An instance of another class, or one whose native object is gone, is refused.
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, tag)))
    return sq_throwerror(v, "Invalid Instance Type"), false;
  // A checked class's instance made without an object is as one whose object is gone.
  if (!p)
    return sq_throwerror(v, sq_is_checked_tag(tag) ? "the object is not a class instance" : "Invalid Instance Type"), false;
  bool gone;
  p = sq_resolve_checked(tag, p, &gone);
  if (gone)
    return sq_throwerror(v, "the object is not a class instance"), false;
  *self = p;
  return true;
}

void register_bound(const SquirrelRef &target, const char *name, const void *fn, size_t size, SQFUNCTION dispatcher)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  target.push();
  sq_pushstring(v, name, -1);
  // The function's bytes are copied into a new userdata that becomes the closure's single free
  // variable, for dispatcher to read back.
  memcpy(sq_newuserdata(v, size), fn, size);
  sq_newclosure(v, dispatcher, 1);
  sq_setnativeclosurename(v, -1, name);
  sq_createslot(v, -3);
  sq_pop(v, 1);
}
} // namespace sqdirect
