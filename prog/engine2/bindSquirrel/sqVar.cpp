/*
 * Exposes native variables to scripts as if they were slots of tables and class instances. Each
 * variable has a VarInfo record stored as tagged user data under the hidden name "_v" plus its
 * name, beside the object it belongs to; _set and _get handlers, installed as a table's delegate
 * or on a class, find that record for a key, turn it into an address (absolute for globals and
 * constants, owner instance plus offset for members), and getVar or setVar convert between the
 * native value and the script value. Instance members read by reference keep their owning instance
 * alive through counted strong references, which are dropped at the next instance handler call or
 * before the machine closes. init_var_info also records each type tag's name in the root table's
 * "__SqTypes".
 */
#include <bindSquirrel/ost_sqClass.h>
#include <sqrefuse.h>
#include <generic/ost_tab.h>
#include <stdio.h>
#include <unordered_map>

// Tags of the basic types; only their addresses are used, as the type tags in VarInfo records.
int sq_int_type_tag = 0, sq_float_type_tag = 0, sq_bool_type_tag = 0;

// Type tag of the user data that hold VarInfo records. Scripts can read a record's slot and
// store it elsewhere, but cannot make a user data of their own, so the tag proves the block is
// a record.
static int sq_var_info_tag = 0;

// Stores a zeroed VarInfo-sized user data under name on the held object, with a raw set, and
// restores the stack. Returns whether the set succeeded.
bool SquirrelRef::newUserData(const char *name) const
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  int top = sq_gettop(v);
  push();
  sq_pushstring(v, name, -1);
  memset(sq_newuserdata(v, sizeof(VarInfo)), 0, sizeof(VarInfo));
  sq_settypetag(v, -1, &sq_var_info_tag);
  bool ok = SQ_SUCCEEDED(sq_rawset(v, -3));
  sq_settop(v, top);
  return ok;
}

// Builds "_v" followed by at most 255 characters of name: 2 + 255 + 1 for the terminator fill the
// 258 bytes. A null name gives "_v".
const char *make_var_tag_name(const char *name, char (&buf)[258])
{
  snprintf(buf, sizeof(buf), "_v%.255s", name ? name : "");
  return buf;
}

// Besides filling the record, maps sq_type_tag_key(type_tag) to type_name in the root table's
// "__SqTypes", creating that table when it is missing or not a table. A later record with the same
// tag overwrites the name.
void init_var_info(VarInfo &vi, intptr_t addr, int kind, SQUserPointer owner_tag, SQUserPointer type_tag,
  VarCopyFunc copy, int size, int access, const char *type_name)
{
  vi.addr = addr;
  vi.kind = kind;
  vi.ownerTag = owner_tag;
  vi.typeTag = type_tag;
  vi.copyFunc = copy;
  vi.size = (uint16_t)size;
  vi.access = (uint16_t)access;
  vi.typeName = type_name;

  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  int top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, "__SqTypes", -1);
  if (SQ_FAILED(sq_rawget(v, -2)) || sq_gettype(v, -1) != OT_TABLE)
  {
    // Drops whatever the failed lookup left and keeps only the root table, then puts a new table
    // in the slot and reads it back so it is on top for the set below.
    sq_settop(v, top + 1);
    sq_pushstring(v, "__SqTypes", -1);
    sq_newtable(v);
    sq_createslot(v, -3);
    sq_pushstring(v, "__SqTypes", -1);
    sq_rawget(v, -2);
  }
  sq_pushinteger(v, sq_type_tag_key(type_tag));
  sq_pushstring(v, type_name, -1);
  sq_rawset(v, -3);
  sq_settop(v, top);
}

// The record in the slot on the top of the stack, or null when the slot holds anything else.
static VarInfo *var_info_on_top(HSQUIRRELVM v)
{
  SQUserPointer p = nullptr, tag = nullptr;
  if (sq_gettype(v, -1) != OT_USERDATA || SQ_FAILED(sq_getuserdata(v, -1, &p, &tag)) || tag != &sq_var_info_tag)
    return nullptr;
  return (VarInfo *)p;
}

// The record under the hidden name of the held object (a normal read), or null.
static VarInfo *read_var_info(const SquirrelRef &target, const char *tag_name)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  int top = sq_gettop(v);
  // getSlot leaves the object and the value on the stack, or the object alone; resetting to top
  // removes either.
  VarInfo *vi = target.getSlot(tag_name) ? var_info_on_top(v) : nullptr;
  sq_settop(v, top);
  return vi;
}

// Returns the existing record or makes a zeroed one. The caller overwrites it, so binding a name
// twice replaces its record rather than adding one.
VarInfo *get_or_create_var_info(const SquirrelRef &target, const char *name)
{
  char tag_name[258];
  make_var_tag_name(name, tag_name);
  VarInfo *vi = read_var_info(target, tag_name);
  if (!vi)
  {
    target.newUserData(tag_name);
    vi = read_var_info(target, tag_name);
    if (!vi)
      sq_binding_failure("sqplus/sqplus.h", 307, "exception: SquirrelError(_T(\"Could not create UserData.\"))",
        "Could not create UserData.");
  }
  return vi;
}

// Skips tables whose delegate already has _set. Otherwise the table gets a new delegate holding
// only _set and _get, which replaces any delegate it had.
void install_table_var_handlers(const SquirrelRef &table)
{
  SquirrelRef d = table.getDelegate();
  if (!d.isNull() && d.exists("_set"))
    return;
  SquirrelRef t = SquirrelVM::createTable();
  register_table_function(t, SQ_NATIVE(setVarHandler), "_set", "sn|b|s|x");
  register_table_function(t, SQ_NATIVE(getVarHandler), "_get", "s");
  table.setDelegate(t);
}

// The record under "_v" + key (parameter 2), read raw from parameter 1.
static VarInfo *raw_var_info(HSQUIRRELVM v)
{
  const SQChar *key = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &key)))
    return nullptr;
  char tag_name[258];
  make_var_tag_name(key, tag_name);
  int top = sq_gettop(v);
  sq_push(v, 1);
  sq_pushstring(v, tag_name, -1);
  VarInfo *vi = SQ_SUCCEEDED(sq_rawget(v, -2)) ? var_info_on_top(v) : nullptr;
  sq_settop(v, top);
  return vi;
}

// Records whose first field is an absolute address or the value itself serve any owner.
static bool var_info_is_absolute(const VarInfo &vi) { return (vi.access & (VAR_ACCESS_CONSTANT | VAR_ACCESS_STATIC)) != 0; }

// A member's record (an offset) moved into a table is not a variable of that table.
bool getVarInfo(HSQUIRRELVM v, VarInfo **vi, void **data)
{
  *vi = raw_var_info(v);
  if (!*vi || ((*vi)->ownerTag && !var_info_is_absolute(**vi)))
    return sq_throwerror(v, "getVarInfo: Could not retrieve UserData"), false;
  *data = (void *)(*vi)->addr;
  return true;
}

// A member's offset is used only on an instance whose class chain carries the owner's tag:
// a record moved to another class, or from a table, would address outside the object.
bool getInstanceVarInfo(HSQUIRRELVM v, VarInfo **vi, void **data)
{
  *vi = raw_var_info(v);
  SQUserPointer up = nullptr;
  if (*vi && var_info_is_absolute(**vi))
  {
    *data = (void *)(*vi)->addr;
    return true;
  }
  if (!*vi || !(*vi)->ownerTag || SQ_FAILED(sq_getinstanceup(v, 1, &up, (*vi)->ownerTag)))
  {
    // Clears the error left by the failed sq_getinstanceup before raising this function's own
    // message.
    sq_reseterror(v);
    return sq_throwerror(v, "getInstanceVarInfo: Could not retrieve UserData"), false;
  }
  bool gone = false;
  up = sq_resolve_checked((*vi)->ownerTag, up, &gone);
  if (gone)
    return sq_throwerror(v, "the object is not a class instance"), false;
  // An instance without a native object has no member to address.
  *data = up ? (char *)up + (*vi)->addr : nullptr;
  return true;
}

// The key of the handler call, or "" when parameter 2 is not a string; used only for error
// messages.
static const char *handler_key(HSQUIRRELVM v)
{
  const SQChar *key = "";
  sq_getstring(v, 2, &key);
  return key;
}

#if OSTREL_LAUNCHER
// Formats a message naming the variable or type in this build; the other build reports the failure
// with no message.
#define VAR_FAILURE(line, fmt, arg)                                                \
  do                                                                               \
  {                                                                                \
    char msg[512];                                                                 \
    snprintf(msg, sizeof(msg), fmt, arg);                                          \
    sq_binding_failure("sqplus/SqPlus.cpp", line, "exception: SquirrelError(msg.s)", msg); \
  } while (0)
#else
#define VAR_FAILURE(line, fmt, arg) sq_binding_failure("sqplus/SqPlus.cpp", line, "exception: SquirrelError(msg.s)", nullptr)
#endif

// A member of an object the instance does not own is read as a copy: a reference into the
// object would outlive it. The copy owns its value and keeps no owner alive.
static bool member_read_as_copy(const VarInfo &vi) { return vi.ownerTag && sq_is_checked_tag(vi.ownerTag); }

// Returns 1 after pushing the value, or SQ_ERROR when there is no address. Constant records carry
// the value in addr: the int itself, the float's 32 bits, the bool in the low byte, or the string
// pointer. Other records read through data.
SQInteger getVar(HSQUIRRELVM v, VarInfo &vi, void *data)
{
  bool constant = (vi.access & VAR_ACCESS_CONSTANT) != 0;
  switch (vi.kind)
  {
    case VAR_TYPE_INT:
      if (constant)
        return sq_pushinteger(v, (int)vi.addr), 1;
      if (!data)
        return SQ_ERROR;
      return sq_pushinteger(v, *(int *)data), 1;
    case VAR_TYPE_FLOAT:
      if (constant)
      {
        uint32_t bits = (uint32_t)vi.addr;
        float f;
        memcpy(&f, &bits, sizeof(f));
        return sq_pushfloat(v, f), 1;
      }
      if (!data)
        return SQ_ERROR;
      return sq_pushfloat(v, *(float *)data), 1;
    case VAR_TYPE_BOOL:
      if (constant)
        return sq_pushbool(v, (vi.addr & 0xFF) != 0), 1;
      if (!data)
        return SQ_ERROR;
      return sq_pushbool(v, *(uint8_t *)data != 0), 1;
    case VAR_TYPE_CONST_STRING:
      if (!constant)
        sq_binding_failure("sqplus/SqPlus.cpp", 208,
          "exception: SquirrelError(_T(\"getVar(): Invalid type+access: 'const SQChar *' without VAR_ACCESS_CONSTANT\"))",
          "getVar(): Invalid type+access: 'const SQChar *' without VAR_ACCESS_CONSTANT");
      return sq_pushstring(v, (const char *)vi.addr, -1), 1;
    case VAR_TYPE_STRING:
      if (constant)
        sq_binding_failure("sqplus/SqPlus.cpp", 202,
          "exception: SquirrelError(_T(\"getVar(): Invalid type+access: 'ScriptStringVarBase' with VAR_ACCESS_CONSTANT "
          "(use VAR_ACCESS_READ_ONLY instead)\"))",
          "getVar(): Invalid type+access: 'ScriptStringVarBase' with VAR_ACCESS_CONSTANT (use VAR_ACCESS_READ_ONLY instead)");
      if (!data)
        return SQ_ERROR;
      return sq_pushstring(v, ((ScriptStringVarBase *)data)->s, -1), 1;
    case VAR_TYPE_USER_POINTER: return sq_pushuserpointer(v, data), 1;
    case VAR_TYPE_INSTANCE:
      if (!data)
        return SQ_ERROR;
      // data holds a pointer to the object, so the instance wraps that pointer rather than the
      // slot holding it.
      if (vi.access & VAR_ACCESS_HANDLE)
      {
        if (!create_native_class_instance(v, vi.typeTag, *(void **)data))
          VAR_FAILURE(189, "getVar(): Could not create instance: %s", vi.typeName);
        return 1;
      }
      if (member_read_as_copy(vi))
      {
        if (!sq_push_copy(v, vi.typeTag, data, vi.size))
          VAR_FAILURE(189, "getVar(): Could not create instance: %s", vi.typeName);
        return 1;
      }
      // The instance refers to data in place; getInstanceVarHandler then keeps the member's owner
      // alive.
      if (!create_native_class_instance(v, vi.typeTag, data))
        VAR_FAILURE(189, "getVar(): Could not create instance: %s", vi.typeName);
      return 1;
    default: return SQ_ERROR;
  }
}

// Read-only and constant records are refused before any write. Numbers go to int and float
// variables, truncated or converted by the machine; any other value type writes 0. A bool variable
// takes false from anything that is not a bool. Returns 1 with the stored value pushed, or 0 for
// instances, which push nothing.
SQInteger setVar(HSQUIRRELVM v, VarInfo &vi, void *data)
{
  if (vi.access & (VAR_ACCESS_READ_ONLY | VAR_ACCESS_CONSTANT))
    VAR_FAILURE(81, "setVar(): Cannot write to constant: %s", handler_key(v));
  SQObjectType t = sq_gettype(v, 3);
  switch (vi.kind)
  {
    case VAR_TYPE_INT:
    {
      if (!data)
        return SQ_ERROR;
      SQInteger i = 0;
      if (t & SQOBJECT_NUMERIC)
        sq_getinteger(v, 3, &i);
      *(int *)data = i;
      return sq_pushinteger(v, i), 1;
    }
    case VAR_TYPE_FLOAT:
    {
      if (!data)
        return SQ_ERROR;
      SQFloat f = 0.f;
      if (t & SQOBJECT_NUMERIC)
        sq_getfloat(v, 3, &f);
      *(float *)data = f;
      return sq_pushfloat(v, f), 1;
    }
    case VAR_TYPE_BOOL:
    {
      if (!data)
        return SQ_ERROR;
      SQBool b = SQFalse;
      if (t == OT_BOOL)
        sq_getbool(v, 3, &b);
      *(uint8_t *)data = b ? 1 : 0;
      return sq_pushbool(v, b), 1;
    }
    case VAR_TYPE_CONST_STRING: return SQ_ERROR;
    case VAR_TYPE_STRING:
    {
      const SQChar *s = nullptr;
      if (!data || t != OT_STRING || SQ_FAILED(sq_getstring(v, 3, &s)))
        return SQ_ERROR;
      ScriptStringVarBase *buf = (ScriptStringVarBase *)data;
      // Copies at most capacity bytes and then terminates; with capacity 7, "abcdefghij" is stored
      // as "abcdefg". Registration sizes the buffer as capacity + 1 for this terminator.
      int n = sq_getsize(v, 3);
      if (n > buf->capacity)
        n = buf->capacity;
      memcpy(buf->s, s, n);
      buf->s[n] = 0;
      return sq_pushstring(v, buf->s, -1), 1;
    }
    case VAR_TYPE_USER_POINTER: VAR_FAILURE(130, "setVar(): Cannot write to an SQUserPointer: %s", handler_key(v));
    case VAR_TYPE_INSTANCE:
    {
      // The source must be an instance of the variable's own type tag.
      void *src = sq_get_instance_typed(v, 3, vi.typeTag);
      if (!src)
        sq_binding_failure("sqplus/SqPlus.cpp", 113, "exception: SquirrelError(_T(\"INSTANCE type assignment mismatch\"))",
          "INSTANCE type assignment mismatch");
      if (!data || !vi.copyFunc)
        return SQ_ERROR;
      // vector members take only sane values, as vector arguments do; the write then fails
      // naming the value, not as a missing index
      if (!sq_tagged_value_sane(vi.typeTag, src))
      {
        char msg[320];
        snprintf(msg, sizeof(msg), "Incorrect value for '%.255s': a component is not finite or beyond 1e9",
          handler_key(v));
        return sq_refusevalue(v, msg);
      }
      if (vi.access & VAR_ACCESS_HANDLE)
      {
        bool gone;
        // For handles the slot holds a pointer; the write goes to the object it points to, and a
        // pointer that cannot be resolved fails the write.
        data = sq_resolve_checked(vi.typeTag, *(void **)data, &gone);
        if (!data)
          return SQ_ERROR;
      }
      if (src != data) // a variable assigned to itself
        vi.copyFunc(data, src);
      return 0;
    }
    default: return SQ_ERROR;
  }
}

// The _set delegate of bound tables: parameter 1 is the table, 2 the key, 3 the new value.
SQInteger setVarHandler(HSQUIRRELVM v)
{
  if (sq_gettype(v, 1) != OT_TABLE)
    return SQ_ERROR;
  VarInfo *vi;
  void *data;
  if (!getVarInfo(v, &vi, &data))
    return SQ_ERROR;
  // Instances reach only instance variables (a number variable would silently take 0).
  if (sq_gettype(v, 3) == OT_INSTANCE && vi->kind != VAR_TYPE_INSTANCE)
    return sq_throwerror(v, "an instance cannot be assigned to this variable");
  return setVar(v, *vi, data);
}

// The _get delegate of bound tables; returns what getVar pushes.
SQInteger getVarHandler(HSQUIRRELVM v)
{
  if (sq_gettype(v, 1) != OT_TABLE)
    return SQ_ERROR;
  VarInfo *vi;
  void *data;
  if (!getVarInfo(v, &vi, &data))
    return SQ_ERROR;
  return getVar(v, *vi, data);
}

// An instance that refers to a member inside another instance's native object keeps that
// owner alive: one strong reference per member address while such instances exist, indexed by
// the address. The references are dropped at the next handler call (never inside the
// machine's release of an object) or before the machine closes.
namespace
{
// The owner instance held with a strong reference and the number of live instances that refer into
// it at one address.
struct MemberRefOwner
{
  HSQOBJECT owner;
  int count;
};
struct MemberRefs
{
  std::unordered_map<void *, MemberRefOwner> owners;
  // Drained by release_dead_member_owners; an address whose count rose again after being listed is
  // skipped there.
  Tab<void *> dead{container_allocator}; // addresses whose count reached 0 (may repeat)
};
MemberRefs member_refs;
} // namespace

// The list is moved out before releasing, because a release can destroy objects whose release
// hooks add new addresses; those wait for the next drain.
static void release_dead_member_owners(HSQUIRRELVM v)
{
  if (!member_refs.dead.size())
    return;
  Tab<void *> dead(static_cast<Tab<void *> &&>(member_refs.dead));
  for (void *addr : dead)
  {
    auto it = member_refs.owners.find(addr);
    if (it == member_refs.owners.end() || it->second.count > 0)
      continue;
    HSQOBJECT o = it->second.owner;
    member_refs.owners.erase(it);
    sq_release(v, &o);
  }
}

// Before the machine closes, releases every owner still held, whatever its count, and empties the
// state.
static void release_all_member_owners()
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  std::unordered_map<void *, MemberRefOwner> owners;
  owners.swap(member_refs.owners);
  member_refs.dead.clearAndShrink();
  for (auto &kv : owners)
    sq_release(v, &kv.second.owner);
}

// Release hook of an instance made by a member read: decrements the count for its address and, at
// zero, only queues the address, since the owner must not be released inside the machine's own
// release. Returns 1.
static SQInteger member_ref_released(SQUserPointer p, SQInteger)
{
  auto it = member_refs.owners.find(p);
  if (it != member_refs.owners.end() && it->second.count > 0 && --it->second.count == 0)
    member_refs.dead.push_back(p);
  return 1;
}

// The member instance is on top of the stack and its owner is parameter 1. The first reference to
// an address takes a strong reference to the owner and registers the close-time release; later
// ones only count.
static void keep_member_owner(HSQUIRRELVM v, void *addr)
{
  sq_setreleasehook(v, -1, member_ref_released);
  auto [it, fresh] = member_refs.owners.try_emplace(addr);
  if (!fresh)
  {
    // An owner whose count reached 0 is still held until the next drain: it is the same object.
    it->second.count++;
    return;
  }
  sq_getstackobj(v, 1, &it->second.owner);
  sq_addref(v, &it->second.owner);
  it->second.count = 1;
  sq_add_before_close_hook(release_all_member_owners);
}

// Drains owners whose counts reached zero, then writes through the instance's record. Only
// instances are accepted.
SQInteger setInstanceVarHandler(HSQUIRRELVM v)
{
  if (sq_gettype(v, 1) != OT_INSTANCE)
    return SQ_ERROR;
  release_dead_member_owners(v);
  VarInfo *vi;
  void *data;
  if (!getInstanceVarInfo(v, &vi, &data))
    return SQ_ERROR;
  return setVar(v, *vi, data);
}

SQInteger getInstanceVarHandler(HSQUIRRELVM v)
{
  if (sq_gettype(v, 1) != OT_INSTANCE)
    return SQ_ERROR;
  release_dead_member_owners(v);
  VarInfo *vi;
  void *data;
  if (!getInstanceVarInfo(v, &vi, &data))
    return SQ_ERROR;
  SQInteger r = getVar(v, *vi, data);
  // A reference into the object keeps its owner alive; a copy keeps its own release hook.
  if (r == 1 && vi->kind == VAR_TYPE_INSTANCE &&
      !(vi->access & (VAR_ACCESS_CONSTANT | VAR_ACCESS_STATIC | VAR_ACCESS_HANDLE)) && !member_read_as_copy(*vi))
    keep_member_owner(v, data);
  return r;
}

// The record is written before the handlers are installed; binding a second variable on the same
// table reuses the delegate.
void sq_bind_table_var(const SquirrelRef &table, const char *name, const VarInfo &vi)
{
  *get_or_create_var_info(table, name) = vi;
  install_table_var_handlers(table);
}

// The value itself is stored as the address, with constant access, so getVar pushes it without a
// memory read.
void register_int_var_info(const SquirrelRef &table, int value, const char *name)
{
  VarInfo vi;
  init_var_info(vi, value, VAR_TYPE_INT, nullptr, &sq_int_type_tag, nullptr, 4, VAR_ACCESS_CONSTANT, "int");
  sq_bind_table_var(table, name, vi);
}

void bind_int_constant(int value, const char *name) { register_int_var_info(SquirrelVM::getRootTable(), value, name); }

// Each copier moves the exact byte size of its type: 4 for int and float, 1 for bool.
static void copy_int(void *dst, const void *src) { memcpy(dst, src, 4); }
static void copy_float(void *dst, const void *src) { memcpy(dst, src, 4); }
static void copy_bool(void *dst, const void *src) { memcpy(dst, src, 1); }
static void copy_point3(void *dst, const void *src) { memcpy(dst, src, sizeof(Point3)); }
static void copy_tmatrix(void *dst, const void *src) { memcpy(dst, src, sizeof(TMatrix)); }
static void copy_color3(void *dst, const void *src) { memcpy(dst, src, sizeof(Color3)); }
static void copy_color4(void *dst, const void *src) { memcpy(dst, src, sizeof(Color4)); }

// Globals carry no owner tag, so getVarInfo and getInstanceVarInfo accept them wherever the record
// is found.
void sq_register_global_float(const SquirrelRef &table, const char *name, float *addr)
{
  VarInfo vi;
  init_var_info(vi, (intptr_t)addr, VAR_TYPE_FLOAT, nullptr, &sq_float_type_tag, copy_float, 4, VAR_ACCESS_READ_WRITE, "float");
  sq_bind_table_var(table, name, vi);
}

void sq_register_global_int(const SquirrelRef &table, const char *name, int *addr, int access)
{
  VarInfo vi;
  init_var_info(vi, (intptr_t)addr, VAR_TYPE_INT, nullptr, &sq_int_type_tag, copy_int, 4, access, "int");
  sq_bind_table_var(table, name, vi);
}

void sq_register_global_bool(const SquirrelRef &table, const char *name, bool *addr)
{
  VarInfo vi;
  init_var_info(vi, (intptr_t)addr, VAR_TYPE_BOOL, nullptr, &sq_bool_type_tag, copy_bool, 1, VAR_ACCESS_READ_WRITE, "bool");
  sq_bind_table_var(table, name, vi);
}

static int sq_string_type_tag = 0, sq_user_pointer_type_tag = 0;

// The size counts the terminator that setVar writes after at most capacity characters.
void sq_register_global_string(const SquirrelRef &table, const char *name, ScriptStringVarBase *buf, int access)
{
  VarInfo vi;
  init_var_info(vi, (intptr_t)buf, VAR_TYPE_STRING, nullptr, &sq_string_type_tag, nullptr, buf->capacity + 1, access,
    "ScriptStringVarBase");
  sq_bind_table_var(table, name, vi);
}

// Stored as a constant pointer; scripts can read it but setVar refuses the write.
void sq_register_const_string(const SquirrelRef &table, const char *name, const char *text)
{
  VarInfo vi;
  init_var_info(vi, (intptr_t)text, VAR_TYPE_CONST_STRING, nullptr, &sq_string_type_tag, nullptr, sizeof(char *),
    VAR_ACCESS_CONSTANT, "const SQChar *");
  sq_bind_table_var(table, name, vi);
}

void sq_register_global_user_pointer(const SquirrelRef &table, const char *name, void *p)
{
  VarInfo vi;
  init_var_info(vi, (intptr_t)p, VAR_TYPE_USER_POINTER, nullptr, &sq_user_pointer_type_tag, nullptr, sizeof(void *),
    VAR_ACCESS_READ_WRITE, "SQUserPointer");
  sq_bind_table_var(table, name, vi);
}

void sq_register_global_instance(const SquirrelRef &table, const char *name, void *addr, SQUserPointer type_tag,
  VarCopyFunc copy, int size, const char *class_name)
{
  VarInfo vi;
  init_var_info(vi, (intptr_t)addr, VAR_TYPE_INSTANCE, nullptr, type_tag, copy, size, VAR_ACCESS_READ_WRITE, class_name);
  sq_bind_table_var(table, name, vi);
}

// Records go on the class itself; instances reach them through the _get and _set installed there.
void sq_register_member_var(const SquirrelRef &cls, const char *name, const VarInfo &vi)
{
  *get_or_create_var_info(cls, name) = vi;
  install_instance_var_handlers(cls);
}

// addr holds the member's offset inside the owner's native object; getInstanceVarInfo adds it to
// the instance pointer.
static void register_member(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name, int kind,
  SQUserPointer type_tag, VarCopyFunc copy, int size, const char *type_name)
{
  VarInfo vi;
  init_var_info(vi, offset, kind, owner_tag, type_tag, copy, size, VAR_ACCESS_READ_WRITE, type_name);
  sq_register_member_var(cls, name, vi);
}

void sq_register_member_float(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name)
{
  register_member(cls, owner_tag, offset, name, VAR_TYPE_FLOAT, &sq_float_type_tag, copy_float, 4, "float");
}

void sq_register_member_int(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name)
{
  register_member(cls, owner_tag, offset, name, VAR_TYPE_INT, &sq_int_type_tag, copy_int, 4, "int");
}

void sq_register_member_tmatrix(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name)
{
  register_member(cls, owner_tag, offset, name, VAR_TYPE_INSTANCE, SqClassTag<TMatrix>::tag(), copy_tmatrix,
    (int)sizeof(TMatrix), "TMatrix");
}

// The member slot holds a pointer; reads wrap the pointed-to object and writes copy into it.
void sq_register_member_handle(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name,
  SQUserPointer type_tag, VarCopyFunc copy, int size, const char *type_name)
{
  VarInfo vi;
  init_var_info(vi, offset, VAR_TYPE_INSTANCE, owner_tag, type_tag, copy, size, VAR_ACCESS_READ_WRITE | VAR_ACCESS_HANDLE,
    type_name);
  sq_register_member_var(cls, name, vi);
}

void sq_register_member_bool(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name)
{
  register_member(cls, owner_tag, offset, name, VAR_TYPE_BOOL, &sq_bool_type_tag, copy_bool, 1, "bool");
}

void sq_register_member_point3(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name)
{
  register_member(cls, owner_tag, offset, name, VAR_TYPE_INSTANCE, SqClassTag<Point3>::tag(), copy_point3, 12, "Point3");
}

void sq_bind_member_color3(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name)
{
  register_member(cls, owner_tag, offset, name, VAR_TYPE_INSTANCE, SqClassTag<Color3>::tag(), copy_color3, 12, "Color3");
}

void sq_register_member_color4(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name)
{
  register_member(cls, owner_tag, offset, name, VAR_TYPE_INSTANCE, SqClassTag<Color4>::tag(), copy_color4, 16, "Color4");
}

// A class that already has _set keeps its handlers; a class that lacks it gets the instance
// variable handlers.
void install_instance_var_handlers(const SquirrelRef &cls)
{
  if (cls.exists("_set"))
    return;
  register_table_function(cls, SQ_NATIVE(setInstanceVarHandler), "_set", "sn|b|s|x");
  register_table_function(cls, SQ_NATIVE(getInstanceVarHandler), "_get", "s");
}
