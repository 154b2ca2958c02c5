#pragma once
#include <bindSquirrel/ost_sqFunc.h>
#include <stdint.h>

// Bound variables and constants: each is described by a VarInfo kept as the data of a user
// data under the hidden slot "_v" + name of its table or class; the _set and _get handlers
// read and write the native value whenever a script reads or assigns the name.

enum VarKind
{
  VAR_TYPE_INT,
  VAR_TYPE_FLOAT,
  VAR_TYPE_BOOL,
  VAR_TYPE_CONST_STRING, // const SQChar *
  VAR_TYPE_STRING,       // ScriptStringVarBase
  VAR_TYPE_USER_POINTER,
  VAR_TYPE_INSTANCE,
};

enum
{
  VAR_ACCESS_READ_WRITE = 0,
  VAR_ACCESS_READ_ONLY = 1,
  VAR_ACCESS_CONSTANT = 2, // the first field is the value itself
  VAR_ACCESS_STATIC = 4,   // a member whose first field is an absolute address
  VAR_ACCESS_HANDLE = 8,   // an instance member held as a checked handle (see sq_register_member_handle)
};

typedef void (*VarCopyFunc)(void *dst, const void *src);

struct VarInfo
{
  intptr_t addr; // address of a global, offset of a member, or the constant's value
  int kind;
  SQUserPointer ownerTag; // class that owns a member variable; null otherwise
  SQUserPointer typeTag;
  VarCopyFunc copyFunc; // null for constants
  uint16_t size;
  uint16_t access;
  const char *typeName;
};

// Text buffer variable: a capacity byte, then capacity characters and a terminating zero.
struct ScriptStringVarBase
{
  uint8_t capacity;
  char s[1];
};
template <int N>
struct ScriptStringVar
{
  static_assert(N >= 1 && N <= 255, "capacity is one byte");
  uint8_t capacity = N;
  char s[N + 1] = {};
};

// Tags of the basic types.
extern int sq_int_type_tag, sq_float_type_tag, sq_bool_type_tag;

// The hidden slot name "_v" + name (name cut at 255 characters); answers buf.
const char *make_var_tag_name(const char *name, char (&buf)[258]);

// Fills a VarInfo and enters the type name into __SqTypes[type tag key].
void init_var_info(VarInfo &vi, intptr_t addr, int kind, SQUserPointer owner_tag, SQUserPointer type_tag,
  VarCopyFunc copy, int size, int access, const char *type_name);
// The record of the user data "_v" + name in the target, created when missing (fatal when
// it cannot be created).
VarInfo *get_or_create_var_info(const SquirrelRef &target, const char *name);
// Gives the table a delegate whose _set and _get serve bound variables (kept when the
// delegate already has _set).
void install_table_var_handlers(const SquirrelRef &table);

// Records of the running _set or _get call; false with the call's error set.
bool getVarInfo(HSQUIRRELVM v, VarInfo **vi, void **data);
bool getInstanceVarInfo(HSQUIRRELVM v, VarInfo **vi, void **data);
SQInteger getVar(HSQUIRRELVM v, VarInfo &vi, void *data);
SQInteger setVar(HSQUIRRELVM v, VarInfo &vi, void *data);
SQInteger setVarHandler(HSQUIRRELVM v);
SQInteger getVarHandler(HSQUIRRELVM v);
SQInteger setInstanceVarHandler(HSQUIRRELVM v);
SQInteger getInstanceVarHandler(HSQUIRRELVM v);

// Registration of table variables (the record written in place, the handlers installed).
void sq_bind_table_var(const SquirrelRef &table, const char *name, const VarInfo &vi);
// name as a read-only integer constant of the table.
void register_int_var_info(const SquirrelRef &table, int value, const char *name);
// name as a read-only integer constant of the root table.
void bind_int_constant(int value, const char *name);
void sq_register_global_float(const SquirrelRef &table, const char *name, float *addr);
void sq_register_global_int(const SquirrelRef &table, const char *name, int *addr, int access = VAR_ACCESS_READ_WRITE);
void sq_register_global_bool(const SquirrelRef &table, const char *name, bool *addr);
void sq_register_global_string(const SquirrelRef &table, const char *name, ScriptStringVarBase *buf, int access = VAR_ACCESS_READ_WRITE);
void sq_register_const_string(const SquirrelRef &table, const char *name, const char *text);
void sq_register_global_user_pointer(const SquirrelRef &table, const char *name, void *p);
// A native value of a bound class, read as an instance that refers to it in place.
void sq_register_global_instance(const SquirrelRef &table, const char *name, void *addr, SQUserPointer type_tag,
  VarCopyFunc copy, int size, const char *class_name);
