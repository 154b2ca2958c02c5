/*
 * Binds the Vector3 class: a heap LuaVector3 holding a Point3 whose x, y and z scripts reach by
 * name or by position 1 to 3, with component-wise arithmetic and in-place helpers. Ownership works
 * as for Color: each push allocates an object owned by the userdata, which lua_class_gc frees
 * unless delete already did. Handlers return nothing for a deleted or nil operand.
 * component_of_key is the one key decoder shared by the index and newindex handlers.
 */
#include "luaClass.h"
#include <bindLua/ost_luaClasses.h>
#include <memory/ost_mem.h>
#include <math.h>
#include <stdio.h>

static void destroy_vector3(void *obj) { del_obj((LuaVector3 *)obj); }
static const LuaClassId VECTOR3_CLASS = {"Vector3", destroy_vector3};
static const char COMPONENT_KEYS[] = "xyz";

void LuaVector3::push(lua_State *L) { lua_push_class_object(L, this, VECTOR3_CLASS, register_lua_vector3_class); }

LuaVector3 *lua_check_vector3(lua_State *L, int idx, bool raise_errors)
{
  return (LuaVector3 *)lua_check_class(L, idx, VECTOR3_CLASS, raise_errors);
}

void lua_push_vector3(lua_State *L, const Point3 &p)
{
  // Allocation failure pushes nil rather than raising an error.
  void *mem = object_allocator->tryAlloc(sizeof(LuaVector3));
  if (!mem)
  {
    lua_pushnil(L);
    return;
  }
  (new (mem) LuaVector3(p))->push(L);
}

Point3 lua_get_vector3(lua_State *L, int idx)
{
  LuaVector3 *v = lua_check_vector3(L, idx, true);
  if (!v)
    lua_raise_type_error(L, idx, VECTOR3_CLASS.name);
  return v->p;
}

static int vector3_new(lua_State *L)
{
  Point3 p(0, 0, 0);
  // Argument 1 is the method table from __call, so Vector3(1, 2, 3) counts 3; two arguments fall
  // through to the error.
  switch (lua_gettop(L) - 1)
  {
    case 0: break;
    case 1:
      // A nil or deleted source leaves the zero vector.
      if (LuaVector3 *from = lua_check_vector3(L, 2, true))
        p = from->p;
      break;
    case 3: p = Point3(lua_arg_float(L, 2), lua_arg_float(L, 3), lua_arg_float(L, 4)); break;
    default: lua_raise_error(L, "expected Vector3(), Vector3(Vector3 from) or Vector3(x, y, z)!");
  }
  lua_push_vector3(L, p);
  return 1;
}

static int vector3_delete(lua_State *L)
{
  void **slot = lua_class_slot(L, 1, VECTOR3_CLASS);
  if (!slot)
  {
    // Raises a type error for any value that is not nil and not a live Vector3 slot.
    lua_check_vector3(L, 1, true);
    return 0;
  }
  LuaVector3 *v = (LuaVector3 *)*slot;
  *slot = nullptr;
  del_obj(v);
  return 0;
}

static int vector3_tostring(lua_State *L)
{
  LuaVector3 *v = lua_check_vector3(L, 1, true);
  if (!v)
  {
    lua_pushstring(L, "NULL value");
    return 1;
  }
  char buf[160];
  snprintf(buf, sizeof(buf), "Vector3(%.4f %.4f %.4f)", v->p.x, v->p.y, v->p.z);
  lua_pushstring(L, buf);
  return 1;
}

static int vector3_add(lua_State *L)
{
  LuaVector3 *a = lua_check_vector3(L, 1, true), *b = lua_check_vector3(L, 2, true);
  if (!a || !b)
    return 0;
  lua_push_vector3(L, Point3(a->p.x + b->p.x, a->p.y + b->p.y, a->p.z + b->p.z));
  return 1;
}

static int vector3_sub(lua_State *L)
{
  LuaVector3 *a = lua_check_vector3(L, 1, true), *b = lua_check_vector3(L, 2, true);
  if (!a || !b)
    return 0;
  lua_push_vector3(L, Point3(a->p.x - b->p.x, a->p.y - b->p.y, a->p.z - b->p.z));
  return 1;
}

static int vector3_unm(lua_State *L)
{
  LuaVector3 *a = lua_check_vector3(L, 1, true);
  if (!a)
    return 0;
  lua_push_vector3(L, Point3(-a->p.x, -a->p.y, -a->p.z));
  return 1;
}

static int vector3_mul(lua_State *L)
{
  LuaVector3 *a = lua_check_vector3(L, 1, true);
  // A userdata operand gives a component-wise product; a number scales all three components.
  if (lua_type(L, 2) == LUA_TUSERDATA)
  {
    LuaVector3 *b = lua_check_vector3(L, 2, true);
    if (!a || !b)
      return 0;
    lua_push_vector3(L, Point3(a->p.x * b->p.x, a->p.y * b->p.y, a->p.z * b->p.z));
    return 1;
  }
  if (!lua_isnumber(L, 2))
    lua_raise_error(L, "arg #2 must be Vector3 or number!");
  if (!a)
    return 0;
  float k = lua_arg_float(L, 2);
  lua_push_vector3(L, Point3(a->p.x * k, a->p.y * k, a->p.z * k));
  return 1;
}

static int vector3_div(lua_State *L)
{
  LuaVector3 *a = lua_check_vector3(L, 1, true);
  if (lua_type(L, 2) == LUA_TUSERDATA)
  {
    LuaVector3 *b = lua_check_vector3(L, 2, true);
    if (!a || !b)
      return 0;
    // Components below 2^-64 in magnitude count as zero and are rejected in x, y, z order.
    if (float_is_zero(b->p.x))
      lua_raise_error(L, "Vector3 - divide by zero X!");
    if (float_is_zero(b->p.y))
      lua_raise_error(L, "Vector3 - divide by zero Y!");
    if (float_is_zero(b->p.z))
      lua_raise_error(L, "Vector3 - divide by zero Z!");
    lua_push_vector3(L, Point3(a->p.x / b->p.x, a->p.y / b->p.y, a->p.z / b->p.z));
    return 1;
  }
  if (!lua_isnumber(L, 2))
    lua_raise_error(L, "arg #2 must be Vector3 or number!");
  if (!a)
    return 0;
  float d = lua_arg_float(L, 2);
  if (float_is_zero(d))
    lua_raise_error(L, "Vector3 - divide by zero number!");
  // Scales by the reciprocal, so (2, 4, 6) / 2 gives (1, 2, 3).
  float k = 1.0f / d;
  lua_push_vector3(L, Point3(a->p.x * k, a->p.y * k, a->p.z * k));
  return 1;
}

// The component of the key (a number or a one-character string), or -1 for a method key.
static int component_of_key(lua_State *L)
{
  int i;
  if (lua_number_key(L, 2, i))
  {
    // Positions 1 to 3 map to components 0 to 2; any other number raises an error.
    if (i < 1 || i > 3)
      lua_raise_error(L, "Vector3 - invalid index: %d", i);
    return i - 1;
  }
  int key = lua_char_key(L, 2);
  // The key > 0 test keeps strchr from matching the terminator; "Y" is lower-cased to 'y' and
  // gives 1.
  const char *k = key > 0 ? strchr(COMPONENT_KEYS, key) : nullptr;
  return k ? int(k - COMPONENT_KEYS) : -1;
}

// Reads on a deleted Vector3 give nothing.
static int vector3_index(lua_State *L)
{
  LuaVector3 *v = lua_check_vector3(L, 1, true);
  int c = component_of_key(L);
  // Keys that are not components are looked up in the method table.
  if (c < 0)
    return lua_class_method(L, 2, VECTOR3_CLASS.name);
  if (!v)
    return 0;
  lua_push_float(L, v->p[c]);
  return 1;
}

// Writes to a deleted Vector3 are ignored.
static int vector3_newindex(lua_State *L)
{
  LuaVector3 *v = lua_check_vector3(L, 1, true);
  int c = component_of_key(L);
  // A one-character key outside xyz, such as "w", is ignored without an error; other keys that are
  // not components raise one.
  if (c < 0 && lua_char_key(L, 2) <= 0)
    lua_raise_error(L, "can't set '%s' to class 'Vector3'!", lua_value_text(L, 2));
  if (v && c >= 0)
    v->p[c] = lua_arg_float(L, 3);
  return 0;
}

static int vector3_identity(lua_State *L)
{
  if (LuaVector3 *v = lua_check_vector3(L, 1, true))
    v->p = Point3(1.0f, 1.0f, 1.0f);
  return 0;
}

static int vector3_zero(lua_State *L)
{
  if (LuaVector3 *v = lua_check_vector3(L, 1, true))
    v->p = Point3(0, 0, 0);
  return 0;
}

// Euclidean length, so (3, 0, 4) gives 5.
static float vector3_len(const Point3 &p) { return sqrtf(p.x * p.x + p.y * p.y + p.z * p.z); }

static int vector3_length(lua_State *L)
{
  LuaVector3 *v = lua_check_vector3(L, 1, true);
  if (!v)
    return 0;
  lua_push_float(L, vector3_len(v->p));
  return 1;
}

static int vector3_normalize(lua_State *L)
{
  LuaVector3 *v = lua_check_vector3(L, 1, true);
  if (!v)
    return 0;
  float len = vector3_len(v->p);
  // A zero length leaves the zero vector instead of dividing; (3, 0, 4) becomes (0.6, 0, 0.8).
  if (len != 0)
  {
    float k = 1.0f / len;
    v->p = Point3(v->p.x * k, v->p.y * k, v->p.z * k);
  }
  else
    v->p = Point3(0, 0, 0);
  return 0;
}

void register_lua_vector3_class(lua_State *L)
{
  static const luaL_Reg meta[] = {{"__index", vector3_index}, {"__newindex", vector3_newindex},
    {"__tostring", vector3_tostring}, {"__gc", lua_class_gc}, {"__add", vector3_add}, {"__sub", vector3_sub},
    {"__mul", vector3_mul}, {"__div", vector3_div}, {"__unm", vector3_unm}, {nullptr, nullptr}};
  static const luaL_Reg methods[] = {{"delete", vector3_delete}, {"identity", vector3_identity},
    {"normalize", vector3_normalize}, {"length", vector3_length}, {"zero", vector3_zero}, {nullptr, nullptr}};
  // Registration reuses any metatable already stored for this class in the state.
  lua_register_class(L, {&VECTOR3_CLASS, vector3_new, meta, methods});
}
