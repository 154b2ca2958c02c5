#pragma once
#include <guiLua/ost_propertiesAccess.h>
#include <guiLua/ost_scriptObject.h>
#include <bindLua/ost_scriptSys.h>
#include <util/ost_nameMap.h>
#include <util/ost_string.h>
#include <lua.hpp>
#include <type_traits>

// The Lua binding of GUI classes. Each bound class C declares a LuaBinding<C> (derived from
// LuaBindingDefaults<C>); register_lua_class<C> then makes its class table (a global named
// like the class: methods, "new", "delete") and its metatable (registry entry of the name).
//
// Inheritance is flattened at registration: a class's tables get copies of its Lua parent's
// entries, overwritten by its own. A Lua parent must be a C++ base of the class, and every
// bound class derives from ScriptBound once.
//
// A bound value is a full userdata holding the object's handle and the class it was pushed
// as; it does not own the object (except classes that Lua collects). An object that died
// reads as empty: fetching gives null, printing gives "<Class (NULL)>", and calling a method,
// reading a property or writing a member raises a Lua error that names the class.
//
// Limits a script meets as Lua errors: a node tree deeper than GUI_NODE_MAX_DEPTH (256) levels
// ("addChild: the node tree would be deeper than 256 levels"); a property write of a value the
// property refuses (a NaN) raises lua_bound_value_error, a write to a read-only property
// "cannot assign read-only property '%s'".
//
// Constructible classes take their memory from object_allocator through their own operator
// new (OST_OBJECT_MEMORY) and are built from Lua with a constructor C(lua_State *) reading
// its arguments from index 1 (or with C() for classes that read none).

struct LuaClassInfo
{
  const char *name;
  const LuaClassInfo *parent;
  int index; // in the process-wide class list, -1 until first used

  bool derivesFrom(const LuaClassInfo *c) const
  {
    for (const LuaClassInfo *p = this; p; p = p->parent)
      if (p == c)
        return true;
    return false;
  }
};

// How member access reaches the object's data before the class table.
enum class LuaAccessKind
{
  PLAIN,        // no hook: every write fails
  EVENT_FIELDS, // the object's luaGet and luaSet
  PROPERTIES,   // "__properties", then the descriptor of the object's getPropertiesAccess
  DESCRIPTOR,   // the descriptor's own luaGet and luaSet
};

// What "delete" does; classes without "delete" have no "new" either.
enum class LuaDeleteKind
{
  NONE,
  DESTROY, // destroys the object
  DETACH,  // only this value lets go of it
};

// What tostring prints for a live object.
enum class LuaNameKind
{
  PLAIN,    // "<%s (%X)>"
  GUI_NAME, // "<%s (%X) '%s'>" with the GuiGlobalNameMap name of LuaBinding<C>::nameId
  OWN_NAME, // the same with LuaBinding<C>::ownName
  EMPTY,    // ""
};

template <class C>
struct LuaMethod
{
  const char *name; // null ends a table
  int (C::*fn)(lua_State *L);
};

template <class C>
struct LuaBindingDefaults
{
  using Parent = void;
  static constexpr LuaAccessKind access = LuaAccessKind::PLAIN;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::NONE;
  static constexpr LuaNameKind naming = LuaNameKind::PLAIN;
  // Lua's collector destroys the object of a collected userdata ("__gc").
  static constexpr bool collected = false;
  // Built with C() instead of C(lua_State *).
  static constexpr bool defaultConstructed = false;
  static const LuaMethod<C> *methods() { return nullptr; }
  // Plain functions set in the metatable instead (arithmetic of GuiDistance).
  static const luaL_Reg *metaFunctions() { return nullptr; }
  // What "delete" of a DESTROY class does with the object it took.
  static void destroy(C *obj) { delete obj; }
};

template <class C>
struct LuaBinding;

template <class C>
LuaClassInfo lua_class_info_v = {LuaBinding<C>::name, nullptr, -1};

// The class described to the binding (its parent linked, its index given); idempotent.
void lua_class_enlist(LuaClassInfo &info, const LuaClassInfo *parent);

template <class C>
inline LuaClassInfo &lua_class_info();

template <class C>
inline const LuaClassInfo *lua_parent_info()
{
  using P = typename LuaBinding<C>::Parent;
  if constexpr (std::is_void_v<P>)
    return nullptr;
  else
  {
    static_assert(std::is_base_of_v<P, C>, "a Lua parent must be a base class");
    return &lua_class_info<P>();
  }
}

template <class C>
inline LuaClassInfo &lua_class_info()
{
  LuaClassInfo &info = lua_class_info_v<C>;
  if (info.index < 0)
    lua_class_enlist(info, lua_parent_info<C>());
  return info;
}

template <class C>
inline String classNameStr()
{
  return String(LuaBinding<C>::name);
}
template <class C>
inline String luaParentNameStr()
{
  const LuaClassInfo *p = lua_parent_info<C>();
  return String(p ? p->name : "");
}

// Payload of a bound userdata.
struct LuaBoundBox
{
  uint32_t handle;
  uint32_t classIndex; // the class it was pushed as
};

// Every class that was pushed or registered, by index (grow only).
extern LuaClassInfo *lua_bound_classes[];
extern int lua_bound_class_count;

// Pushes a new userdata of the object as the class (nil for null).
void lua_push_bound(lua_State *L, ScriptBound *obj, LuaClassInfo &cls);

// The payload of a bound userdata at the index, or null for any other value. Only this binding
// makes userdata of this size; the class index is checked against the list.
inline LuaBoundBox *lua_bound_box(lua_State *L, int idx)
{
  if (lua_type(L, idx) != LUA_TUSERDATA || lua_objlen(L, idx) != sizeof(LuaBoundBox))
    return nullptr;
  LuaBoundBox *box = (LuaBoundBox *)lua_touserdata(L, idx);
  return box->classIndex < uint32_t(lua_bound_class_count) ? box : nullptr;
}

// A value that passes as the class: true with the live object or null (an emptied or dead
// value); false for any other value. The class comes from the value itself, never from its
// metatable, which the debug library can swap.
inline bool lua_fetch_bound(lua_State *L, int idx, const LuaClassInfo &cls, ScriptBound *&out)
{
  out = nullptr;
  LuaBoundBox *box = lua_bound_box(L, idx);
  if (!box || !lua_bound_classes[box->classIndex]->derivesFrom(&cls))
    return false;
  out = script_handle_object(box->handle);
  return true;
}
// The type error "%s expected, got %s" in Lua's argument-error text.
[[noreturn]] void lua_bound_type_error(lua_State *L, int idx, const char *class_name);
// The error of a method call, property read or write on a dead, deleted or nil object.
[[noreturn]] void lua_bound_dead_error(lua_State *L, const char *class_name);
// The error of a property write whose value the property refuses.
[[noreturn]] void lua_bound_value_error(lua_State *L, const char *key);

template <class C>
C *push_lua_object(lua_State *L, C *obj)
{
  if (!obj)
  {
    lua_pushnil(L);
    return nullptr;
  }
  lua_push_bound(L, static_cast<ScriptBound *>(obj), lua_class_info<C>());
  return obj;
}

// The object of the value at idx: null for nil and for an emptied or dead value; any other
// value that is not a C raises the type error.
template <class C>
C *lua_get_object(lua_State *L, int idx)
{
  ScriptBound *obj;
  if (!lua_fetch_bound(L, idx, lua_class_info<C>(), obj))
  {
    if (lua_isnil(L, idx))
      return nullptr;
    lua_bound_type_error(L, idx, LuaBinding<C>::name);
  }
  return static_cast<C *>(obj);
}

// The same for the object of a method call, a property read or write: a missing object
// raises the error that names the class.
template <class C>
C *lua_get_live_object(lua_State *L, int idx)
{
  C *obj = lua_get_object<C>(L, idx);
  if (!obj)
    lua_bound_dead_error(L, LuaBinding<C>::name);
  return obj;
}

class GuiNode;
// Sets the global "root_node" to the node, pushed as a GuiNode whatever its class (nil for
// null); needs the binding of GuiNode.
template <class Node = GuiNode>
void lua_set_root_node(lua_State *L, std::type_identity_t<Node> *root)
{
  push_lua_object<Node>(L, root);
  lua_setglobal(L, "root_node");
}

// Parts of member access and printing that do not depend on the class.
int lua_bound_eq(lua_State *L);
// Pushes the class table's value for the key text (the key at key_idx when that is a string;
// the class table is the global whose name is the string at name_idx); a miss raises
// "field or method '%s' in class '%s' does not exist!", or for a dead object the error that
// names the class.
void lua_class_table_member(lua_State *L, int name_idx, int key_idx, const char *key, const char *class_name, bool dead);
// Property-kind read hook: "__properties" or the descriptor's luaGet.
bool lua_index_properties(lua_State *L, PropertiesAccess *pa, bool key_was_string);
// "<%s (%X)>" or "<%s (%X) '%s'>" (name not null), "" for EMPTY.
void lua_push_object_description(lua_State *L, const char *class_name, uint32_t handle, const char *name);
// The text of a GuiGlobalNameMap id, "" for none.
const char *lua_gui_name_text(int name_id);
void lua_copy_table_entries(lua_State *L, int from, int to);
void lua_set_class_meta(lua_State *L, int meta, LuaClassInfo &cls);

// The entry comes from the closure's upvalue, which scripts cannot reach (Lua's debug library
// leaves the upvalues of C functions alone).
template <class C>
int lua_method_dispatcher(lua_State *L)
{
  C *obj = lua_get_live_object<C>(L, 1);
  lua_remove(L, 1);
  const LuaMethod<C> *m = (const LuaMethod<C> *)lua_touserdata(L, lua_upvalueindex(1));
  return (obj->*(m->fn))(L);
}

template <class C>
int lua_class_index(lua_State *L)
{
  using B = LuaBinding<C>;
  // Without hooks nothing of the object is read here: its methods check it when called, and
  // the key may stay at index 2.
  C *obj = nullptr;
  int k = 2;
  if constexpr (B::access != LuaAccessKind::PLAIN)
  {
    obj = lua_get_object<C>(L, 1);
    lua_remove(L, 1);
    k = 1;
  }
  bool key_was_string = lua_type(L, k) == LUA_TSTRING;
  const char *key = key_was_string ? lua_tostring(L, k) : lua_arg_text(L, k);
  if (!key)
    key = "";
  if (obj)
  {
    if constexpr (B::access == LuaAccessKind::EVENT_FIELDS)
    {
      if (obj->luaGet(L))
        return 1;
    }
    else if constexpr (B::access == LuaAccessKind::PROPERTIES)
    {
      if (lua_index_properties(L, obj->getPropertiesAccess(), key_was_string))
        return 1;
    }
    else if constexpr (B::access == LuaAccessKind::DESCRIPTOR)
    {
      if (obj->luaGet(L))
        return 1;
    }
  }
  // A dead object still finds its methods ("delete" of an emptied value does nothing), but
  // none of its data.
  lua_class_table_member(L, lua_upvalueindex(1), k, key, B::name, !obj && B::access != LuaAccessKind::PLAIN);
  return 1;
}

template <class C>
int lua_class_newindex(lua_State *L)
{
  using B = LuaBinding<C>;
  C *obj = lua_get_object<C>(L, 1);
  lua_remove(L, 1);
  if constexpr (B::access != LuaAccessKind::PLAIN)
  {
    if (!obj)
      lua_bound_dead_error(L, B::name);
    if constexpr (B::access == LuaAccessKind::PROPERTIES)
    {
      PropertiesAccess *pa = obj->getPropertiesAccess();
      if (pa && pa->luaSet(L))
        return 1;
    }
    else if (obj->luaSet(L))
      return 1;
  }
  const char *key = lua_arg_text(L, 1);
  lua_raise_error(L, "can't set '%s' in class '%s'!", key ? key : "", B::name);
}

template <class C>
int lua_class_tostring(lua_State *L)
{
  using B = LuaBinding<C>;
  C *obj = nullptr;
  if (LuaBoundBox *box = lua_bound_box(L, 1))
  {
    ScriptBound *o = nullptr;
    if (lua_fetch_bound(L, 1, lua_class_info<C>(), o))
      obj = static_cast<C *>(o);
    if (obj)
    {
      if constexpr (B::naming == LuaNameKind::EMPTY)
        lua_pushliteral(L, "");
      else if constexpr (B::naming == LuaNameKind::GUI_NAME)
        lua_push_object_description(L, B::name, box->handle, lua_gui_name_text(B::nameId(obj)));
      else if constexpr (B::naming == LuaNameKind::OWN_NAME)
        lua_push_object_description(L, B::name, box->handle, B::ownName(obj));
      else
        lua_push_object_description(L, B::name, box->handle, nullptr);
      return 1;
    }
  }
  lua_pushfstring(L, "<%s (NULL)>", B::name);
  return 1;
}

template <class C>
C *construct_from_lua(lua_State *L)
{
  if constexpr (LuaBinding<C>::defaultConstructed)
    return new C();
  else
    return new C(L);
}

template <class C>
int lua_class_new(lua_State *L)
{
  if (lua_gettop(L) == 0)
    lua_raise_error(L, "'new' of class '%s' needs the class table or a value before its arguments", LuaBinding<C>::name);
  lua_remove(L, 1);
  push_lua_object<C>(L, construct_from_lua<C>(L));
  return 1;
}

// Takes the object out of the value at idx (the value becomes empty): the object, or null.
template <class C>
C *lua_take_object(lua_State *L, int idx)
{
  C *obj = lua_get_object<C>(L, idx);
  if (LuaBoundBox *box = lua_bound_box(L, idx))
    box->handle = 0;
  return obj;
}

template <class C>
int lua_class_delete(lua_State *L)
{
  if (lua_gettop(L) == 0)
    lua_raise_error(L, "'delete' of class '%s' needs an object", LuaBinding<C>::name);
  C *obj = lua_take_object<C>(L, 1);
  lua_remove(L, 1);
  if constexpr (LuaBinding<C>::deletion == LuaDeleteKind::DESTROY)
    LuaBinding<C>::destroy(obj);
  return 0;
}

template <class C>
int lua_class_gc(lua_State *L)
{
  ScriptBound *obj = nullptr;
  if (LuaBoundBox *box = lua_bound_box(L, 1))
    if (lua_fetch_bound(L, 1, lua_class_info<C>(), obj))
      box->handle = 0;
  delete static_cast<C *>(obj);
  return 0;
}

template <class C>
void register_lua_class(lua_State *L)
{
  using B = LuaBinding<C>;
  LuaClassInfo &cls = lua_class_info<C>();
  int top = lua_gettop(L);
  lua_newtable(L);
  int table = top + 1;
  lua_pushvalue(L, table);
  lua_setglobal(L, B::name);
  luaL_newmetatable(L, B::name);
  int meta = top + 2;

  if (cls.parent)
  {
    lua_getglobal(L, cls.parent->name);
    lua_copy_table_entries(L, -1, table);
    lua_getfield(L, LUA_REGISTRYINDEX, cls.parent->name);
    lua_copy_table_entries(L, -1, meta);
    lua_settop(L, meta);
  }

  lua_pushvalue(L, table);
  lua_setfield(L, meta, "__metatable");
  lua_pushcfunction(L, lua_bound_eq);
  lua_setfield(L, meta, "__eq");
  lua_pushstring(L, B::name);
  lua_pushcclosure(L, lua_class_index<C>, 1);
  lua_setfield(L, meta, "__index");
  lua_pushcfunction(L, lua_class_newindex<C>);
  lua_setfield(L, meta, "__newindex");
  lua_pushcfunction(L, lua_class_tostring<C>);
  lua_setfield(L, meta, "__tostring");
  lua_pushstring(L, B::name);
  lua_setfield(L, meta, "__name");
  lua_pushstring(L, cls.parent ? cls.parent->name : "");
  lua_setfield(L, meta, "__parent");
  if constexpr (B::collected)
  {
    lua_pushcfunction(L, lua_class_gc<C>);
    lua_setfield(L, meta, "__gc");
  }
  lua_set_class_meta(L, meta, cls);

  if constexpr (B::deletion != LuaDeleteKind::NONE)
  {
    lua_newtable(L);
    lua_pushcfunction(L, lua_class_new<C>);
    lua_pushvalue(L, -1);
    lua_setfield(L, table, "new");
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, table);
    lua_pushcfunction(L, lua_class_delete<C>);
    lua_setfield(L, table, "delete");
  }

  if (const LuaMethod<C> *m = B::methods())
    for (; m->name; m++)
    {
      lua_pushlightuserdata(L, (void *)m);
      lua_pushcclosure(L, lua_method_dispatcher<C>, 1);
      lua_setfield(L, table, m->name);
    }
  if (const luaL_Reg *f = B::metaFunctions())
    for (; f->name; f++)
    {
      lua_pushcfunction(L, f->func);
      lua_setfield(L, meta, f->name);
    }
  lua_settop(L, top);
}

template <>
struct LuaBinding<PropertiesAccess> : LuaBindingDefaults<PropertiesAccess>
{
  static constexpr const char *name = "PropertiesAccess";
  static constexpr LuaAccessKind access = LuaAccessKind::DESCRIPTOR;
};
