// The class-independent half of the GUI class binding: bound values, fetching with the class
// check, printing, equality and the class-table lookup of member access.
#include <guiLua/ost_luaBind.h>
#include <debug/ost_fatal.h>
#include <string.h>

LuaClassInfo *lua_bound_classes[256];
int lua_bound_class_count = 0;

void lua_class_enlist(LuaClassInfo &info, const LuaClassInfo *parent)
{
  if (info.index >= 0)
    return;
  if (lua_bound_class_count == 256)
    OST_FATAL("too many Lua classes: %d", lua_bound_class_count);
  info.parent = parent;
  info.index = lua_bound_class_count;
  lua_bound_classes[lua_bound_class_count++] = &info;
}

// The class metatable under a key only the binding knows (scripts can rename registry entries).
static void push_class_meta(lua_State *L, LuaClassInfo &cls)
{
  lua_pushlightuserdata(L, &cls);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

void lua_set_class_meta(lua_State *L, int meta, LuaClassInfo &cls)
{
  lua_pushlightuserdata(L, &cls);
  lua_pushvalue(L, meta);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, meta);
  lua_pushstring(L, cls.name);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

void lua_push_bound(lua_State *L, ScriptBound *obj, LuaClassInfo &cls)
{
  LuaBoundBox *box = (LuaBoundBox *)lua_newuserdata(L, sizeof(LuaBoundBox));
  box->handle = script_handle_of(obj);
  box->classIndex = uint32_t(cls.index);
  push_class_meta(L, cls);
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

void lua_bound_type_error(lua_State *L, int idx, const char *class_name)
{
  const char *got = luaL_typename(L, idx);
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar))
    lua_raise_error(L, "bad argument #%d (%s expected, got %s)", idx, class_name, got);
  lua_getinfo(L, "n", &ar);
  if (ar.namewhat && strcmp(ar.namewhat, "method") == 0)
  {
    idx--;
    if (idx == 0)
      lua_raise_error(L, "calling '%s' on bad self (%s expected, got %s)", ar.name ? ar.name : "?", class_name, got);
  }
  lua_raise_error(L, "bad argument #%d to '%s' (%s expected, got %s)", idx, ar.name ? ar.name : "?", class_name, got);
}

void lua_bound_dead_error(lua_State *L, const char *class_name)
{
  lua_raise_error(L, "no %s object here: it was deleted, or the value is nil", class_name);
}

void lua_bound_value_error(lua_State *L, const char *key)
{
  lua_raise_error(L, "invalid value for property '%s'", key ? key : "");
}

// Two values of one object are equal; so are two values that hold no object.
int lua_bound_eq(lua_State *L)
{
  void *a = lua_touserdata(L, 1), *b = lua_touserdata(L, 2);
  LuaBoundBox *ba = lua_bound_box(L, 1), *bb = lua_bound_box(L, 2);
  bool eq = a == b;
  if (!eq && ba && bb)
    eq = script_handle_object(ba->handle) == script_handle_object(bb->handle);
  lua_pushboolean(L, eq);
  return 1;
}

void lua_class_table_member(lua_State *L, int name_idx, int key_idx, const char *key, const char *class_name, bool dead)
{
  lua_pushvalue(L, name_idx);
  lua_gettable(L, LUA_GLOBALSINDEX);
  // The key is its text already unless it was neither a string nor a number.
  if (lua_type(L, key_idx) == LUA_TSTRING)
    lua_pushvalue(L, key_idx);
  else
    lua_pushstring(L, key);
  lua_gettable(L, -2);
  if (!lua_isnil(L, -1))
    return;
  if (dead)
    lua_bound_dead_error(L, class_name);
  lua_raise_error(L, "field or method '%s' in class '%s' does not exist!", key, class_name);
}

bool lua_index_properties(lua_State *L, PropertiesAccess *pa, bool key_was_string)
{
  if (!pa)
    return false;
  size_t len = 0;
  const char *key = key_was_string ? lua_tolstring(L, 1, &len) : nullptr;
  if (key && len == sizeof("__properties") - 1 && memcmp(key, "__properties", len) == 0)
  {
    pa->pushToLua(L);
    return true;
  }
  return pa->luaGet(L);
}

// The handle stands for the address: printing never shows a pointer.
void lua_push_object_description(lua_State *L, const char *class_name, uint32_t handle, const char *name)
{
  String text;
  if (name)
    text.printf(64, "<%s (%X) '%s'>", class_name, handle, name);
  else
    text.printf(64, "<%s (%X)>", class_name, handle);
  lua_pushlstring(L, text.str(), size_t(text.length()));
}

const char *lua_gui_name_text(int name_id)
{
  const char *name = gui_name_map().getName(name_id);
  return name ? name : "";
}

void lua_copy_table_entries(lua_State *L, int from, int to)
{
  from = from < 0 ? lua_gettop(L) + from + 1 : from;
  if (!lua_istable(L, from))
    return;
  lua_pushnil(L);
  while (lua_next(L, from))
  {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, to);
  }
}
