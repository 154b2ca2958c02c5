/*
 * Implements the shared userdata class machinery behind Color and Vector3. lua_register_class
 * builds the global method table and the class metatable, finding or storing the metatable under
 * the light userdata key of the LuaClassId. lua_push_class_object wraps an object pointer in a
 * LuaClassBox and attaches that metatable, registering the class on demand. Lookups go through
 * class_box and lua_class_slot, which accept a userdata only if its size, class mark and current
 * metatable all match. lua_class_gc deletes objects by scanning the list of remembered classes.
 */
#include "luaClass.h"
#include <bindLua/ost_luaClasses.h>
#include <ctype.h>

namespace
{
// The userdata payload: the object pointer first (lua_objects_equal compares it), then the class.
struct LuaClassBox
{
  void *obj;
  const LuaClassId *cls;
};
} // namespace

// Classes registered in any state (static descriptions; main thread only).
static const LuaClassId *known_classes[8];
static int known_class_count = 0;

static void remember_class(const LuaClassId *cls)
{
  for (int i = 0; i < known_class_count; i++)
    if (known_classes[i] == cls)
      return;
  // At most eight classes are remembered; registering the same class again, even in another state,
  // adds no entry.
  if (known_class_count < (int)(sizeof(known_classes) / sizeof(known_classes[0])))
    known_classes[known_class_count++] = cls;
}

// Pushes the class metatable held under the private key (nil when the state has none).
static void push_class_metatable(lua_State *L, const LuaClassId &cls)
{
  lua_pushlightuserdata(L, (void *)&cls);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

void lua_register_class(lua_State *L, const LuaClassDesc &desc)
{
  remember_class(desc.id);
  int top = lua_gettop(L);
  lua_newtable(L);
  int methods = lua_gettop(L);
  lua_pushvalue(L, methods);
  lua_setglobal(L, desc.id->name);

  push_class_metatable(L, *desc.id);
  // An existing metatable is reused, so objects already pushed in this state keep working with the
  // class.
  if (!lua_istable(L, -1))
  {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, (void *)desc.id);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  int meta = lua_gettop(L);
  lua_pushvalue(L, meta);
  lua_setfield(L, LUA_REGISTRYINDEX, desc.id->name);
  lua_pushvalue(L, methods);
  // With __metatable set, getmetatable on an object returns the method table instead of the real
  // metatable.
  lua_setfield(L, meta, "__metatable");
  for (const luaL_Reg *r = desc.metaFields; r->name; r++)
  {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, meta, r->name);
  }

  // The method table's own metatable makes Color(...) call the constructor, which then receives
  // the method table as argument 1.
  lua_newtable(L);
  lua_pushcfunction(L, desc.constructor);
  lua_setfield(L, -2, "__call");
  lua_pushcfunction(L, desc.constructor);
  lua_setfield(L, methods, "new");
  lua_setmetatable(L, methods);

  for (const luaL_Reg *r = desc.methods; r->name; r++)
  {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, methods, r->name);
  }
  // Restores the caller's stack, dropping the method table and the metatable.
  lua_settop(L, top);
}

// Only this binding writes a class mark, so a payload that carries it has our layout.
static LuaClassBox *class_box(lua_State *L, int idx, const LuaClassId &cls)
{
  // The exact size check keeps other userdata from being read as a box.
  if (lua_type(L, idx) != LUA_TUSERDATA || lua_objlen(L, idx) != sizeof(LuaClassBox))
    return nullptr;
  LuaClassBox *box = (LuaClassBox *)lua_touserdata(L, idx);
  return box->cls == &cls ? box : nullptr;
}

int lua_class_gc(lua_State *L)
{
  for (int i = 0; i < known_class_count; i++)
    if (LuaClassBox *box = class_box(L, 1, *known_classes[i]))
    {
      void *obj = box->obj;
      // Clearing the slot before destroy makes a second __gc, or one after delete, do nothing.
      box->obj = nullptr;
      if (obj)
        known_classes[i]->destroy(obj);
      break;
    }
  return 0;
}

void **lua_class_slot(lua_State *L, int idx, const LuaClassId &cls)
{
  LuaClassBox *box = class_box(L, idx, cls);
  if (!box || !lua_getmetatable(L, idx))
    return nullptr;
  push_class_metatable(L, cls);
  // The value must still carry the metatable stored under the private key, so a box of this class
  // given another metatable is rejected.
  bool same = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return same ? &box->obj : nullptr;
}

void *lua_check_class(lua_State *L, int idx, const LuaClassId &cls, bool raise_errors)
{
  if (lua_isnil(L, idx))
    return nullptr;
  if (void **slot = lua_class_slot(L, idx, cls))
    return *slot;
  if (raise_errors)
    lua_raise_type_error(L, idx, cls.name);
  return nullptr;
}

void lua_push_class_object(lua_State *L, void *obj, const LuaClassId &cls, void (*register_class)(lua_State *))
{
  LuaClassBox *box = (LuaClassBox *)lua_newuserdata(L, sizeof(LuaClassBox));
  box->obj = obj;
  box->cls = &cls;
  push_class_metatable(L, cls);
  if (!lua_istable(L, -1))
  {
    // Without its metatable the object would never be collected.
    lua_pop(L, 1);
    // register_class is the class's own registration function, which stores the metatable under
    // this same key.
    register_class(L);
    push_class_metatable(L, cls);
  }
  lua_setmetatable(L, -2);
}

bool lua_number_key(lua_State *L, int idx, int &out)
{
  if (!lua_isnumber(L, idx))
    return false;
  // A fractional key is truncated, so 2.9 reads as 2; lua_isnumber also accepts numeric strings
  // such as "3".
  out = float_trunc_to_int(lua_arg_float(L, idx));
  return true;
}

int lua_char_key(lua_State *L, int idx)
{
  if (lua_type(L, idx) != LUA_TSTRING)
    return -1;
  size_t len = 0;
  const char *s = lua_tolstring(L, idx, &len);
  return len == 1 ? tolower((unsigned char)s[0]) : 0;
}

int lua_class_method(lua_State *L, int key_idx, const char *class_name)
{
  lua_getglobal(L, class_name);
  if (lua_istable(L, -1))
  {
    lua_pushvalue(L, key_idx);
    // rawget bypasses any metatable on the global; the found value is left on top as the single
    // result.
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1))
      return 1;
  }
  lua_raise_error(L, "field or method '%s' in class '%s' does not exist!", lua_value_text(L, key_idx), class_name);
}

// A light userdata is its own object pointer; a full one holds the object pointer first.
int lua_objects_equal(lua_State *L)
{
  const void *addr[2] = {nullptr, nullptr}, *obj[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; i++)
  {
    int t = lua_type(L, i + 1);
    if (t == LUA_TLIGHTUSERDATA)
      addr[i] = obj[i] = lua_touserdata(L, i + 1);
    else if (t == LUA_TUSERDATA)
    {
      addr[i] = lua_touserdata(L, i + 1);
      // A full userdata of at least pointer size is compared by its first pointer, which for a
      // LuaClassBox is the object; smaller ones are compared by address.
      obj[i] = lua_objlen(L, i + 1) >= sizeof(void *) ? *(void *const *)addr[i] : addr[i];
    }
  }
  // Equal addresses always match, so two values that are not userdata compare equal; otherwise
  // both must be userdata with the same object pointer.
  bool eq = addr[0] == addr[1] || (addr[0] && addr[1] && obj[0] == obj[1]);
  lua_pushboolean(L, eq);
  return 1;
}
