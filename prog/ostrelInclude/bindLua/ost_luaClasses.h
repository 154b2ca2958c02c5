#pragma once
#include <math/ost_color.h>
#include <math/ost_point3.h>
#include <lua.hpp>

class DataBlock;

// The Lua classes Color and Vector3: a full userdata holding one pointer to the object,
// whose metatable is registered under the class name. A deleted object leaves its
// userdata with a null pointer.

class LuaColor final
{
public:
  Z3DCOLOR color;

  explicit LuaColor(Z3DCOLOR c) : color(c) {}
  virtual void push(lua_State *L);
};

class LuaVector3 final
{
public:
  Point3 p;

  explicit LuaVector3(const Point3 &v) : p(v) {}
  virtual void push(lua_State *L);
};

void register_lua_color_class(lua_State *L);
void register_lua_vector3_class(lua_State *L);

// Push a new object (nil when it cannot be allocated).
void lua_push_color(lua_State *L, Z3DCOLOR c);
void lua_push_vector3(lua_State *L, const Point3 &p);
// The value at the index; anything but an object of the class raises a type error.
Z3DCOLOR lua_get_color(lua_State *L, int idx);
Point3 lua_get_vector3(lua_State *L, int idx);

// Instance test: the object at the index (null for nil and for a deleted object). Any other
// value, a missing argument included, gives null, or raises a type error with raise_errors.
LuaColor *lua_check_color(lua_State *L, int idx, bool raise_errors);
LuaVector3 *lua_check_vector3(lua_State *L, int idx, bool raise_errors);

// A new table of the block's parameters and sub-blocks; false when some parameter type
// has no Lua form (such parameters are left out).
bool lua_push_datablock_table(lua_State *L, const DataBlock &blk);
// Fills the block from the table at the index; false when the value is not a table
// (nothing changes) or some entry could not be converted (the others are).
bool create_datablock_from_lua_table(DataBlock &blk, lua_State *L, int idx);

// The identity comparison for __eq of bound classes: one boolean.
int lua_objects_equal(lua_State *L);
