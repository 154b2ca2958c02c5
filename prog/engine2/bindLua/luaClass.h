#pragma once
#include "luaInternal.h"

// What Color and Vector3 share: a full userdata holding the object pointer, a class metatable
// and the method table as a global. The metatable is registered under the class name, but it
// is found through a private registry key (the address of the class's LuaClassId): scripts
// can replace registry entries by name (debug.getregistry) but cannot make a light userdata.
// The payload also names its class, because debug.setmetatable can give any userdata any
// metatable; a payload of another class never passes.

struct LuaClassId
{
  const char *name;
  void (*destroy)(void *obj);
};

struct LuaClassDesc
{
  const LuaClassId *id;
  lua_CFunction constructor;
  const luaL_Reg *metaFields; // set in order after __metatable
  const luaL_Reg *methods;
};

void lua_register_class(lua_State *L, const LuaClassDesc &desc);

// The object slot of a userdata of the class, or null for any other value.
void **lua_class_slot(lua_State *L, int idx, const LuaClassId &cls);
// __gc of every class: deletes the object of a payload of any registered class, whatever
// metatable the userdata has now. Never raises an error.
int lua_class_gc(lua_State *L);
// Instance test: nil and deleted objects give null; other values null or a type error.
void *lua_check_class(lua_State *L, int idx, const LuaClassId &cls, bool raise_errors);
// Pushes a userdata holding obj; registers the class first in a state that lacks it.
void lua_push_class_object(lua_State *L, void *obj, const LuaClassId &cls, void (*register_class)(lua_State *));

// Keys of __index and __newindex: a number (or numeric string) key truncated to an int.
bool lua_number_key(lua_State *L, int idx, int &out);
// A one-character string key, lower-cased; 0 for a string of any other length, -1 for a
// value that is not a string.
int lua_char_key(lua_State *L, int idx);
// The method of the key from the current method table global of the class (pushed, 1),
// or the error "field or method '%s' in class '%s' does not exist!".
int lua_class_method(lua_State *L, int key_idx, const char *class_name);
