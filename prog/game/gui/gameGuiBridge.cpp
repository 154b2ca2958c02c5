// The bridge between the two script worlds: call_squirrel in the GUI's Lua state, call_gui_lua
// and call_gui_lua_safe in the Squirrel root table, and the value conversions of each way.
#include "gameGuiLua.h"
#include "gameGuiBridge.h"
#include "gameGuiScreen.h"
#include <bindSquirrel/ost_squirrelVM.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <bindLua/ost_scriptSys.h>
#include <debug/ost_fatal.h>
#include <math.h>

// Numbers reach Lua as 32-bit floats; a whole float is exact as a double, others go by their
// shortest decimal form, as every engine float does.
static inline void push_lua_float(lua_State *L, float f)
{
  if (f == truncf(f))
    lua_pushnumber(L, (double)f);
  else
    lua_push_float(L, f);
}

// A Squirrel value (table or array contents recursively) to Lua; false when containers nest
// deeper than GUI_BRIDGE_MAX_DEPTH (the stacks are then the caller's to reset). memo, when
// not 0, is the Lua stack index of a table of the containers converted so far: a container
// reached again by another path is converted once and shared, as it is in Squirrel.
static bool push_squirrel_value_to_lua(HSQUIRRELVM v, SQInteger idx, lua_State *L, int depth, int memo = 0)
{
  if (idx < 0)
    idx = sq_gettop(v) + idx + 1;
  SQObjectType type = sq_gettype(v, idx);
  switch (type)
  {
    case OT_NULL: lua_pushnil(L); return true;
    case OT_BOOL:
    {
      SQBool b = SQFalse;
      sq_getbool(v, idx, &b);
      lua_pushboolean(L, b ? 1 : 0);
      return true;
    }
    case OT_INTEGER:
    {
      SQInteger i = 0;
      sq_getinteger(v, idx, &i);
      push_lua_float(L, (float)i);
      return true;
    }
    case OT_FLOAT:
    {
      SQFloat f = 0;
      sq_getfloat(v, idx, &f);
      push_lua_float(L, (float)f);
      return true;
    }
    case OT_STRING:
    {
      const SQChar *s = "";
      sq_getstring(v, idx, &s);
      lua_pushstring(L, s);
      return true;
    }
    case OT_TABLE:
    case OT_ARRAY:
    {
      if (depth >= GUI_BRIDGE_MAX_DEPTH)
        return false;
      lua_checkstack(L, 4);
      sq_reservestack(v, 4);
      HSQOBJECT obj;
      sq_getstackobj(v, idx, &obj);
      void *key = obj._unVal.pRefCounted;
      if (memo)
      {
        lua_pushlightuserdata(L, key);
        lua_rawget(L, memo);
        if (!lua_isnil(L, -1))
          return true;
        lua_pop(L, 1);
      }
      lua_newtable(L);
      sq_pushnull(v);
      while (SQ_SUCCEEDED(sq_next(v, idx)))
      {
        if (!push_squirrel_value_to_lua(v, -2, L, depth + 1, memo) ||
            !push_squirrel_value_to_lua(v, -1, L, depth + 1, memo))
          return false;
        // A NaN key cannot index a Lua table: that pair is left out.
        if (lua_type(L, -2) == LUA_TNUMBER && lua_tonumber(L, -2) != lua_tonumber(L, -2))
          lua_pop(L, 2);
        else
          lua_rawset(L, -3);
        sq_pop(v, 2);
      }
      sq_pop(v, 1);
      // Listed once complete: a container that holds itself still nests without end.
      if (memo)
      {
        lua_pushlightuserdata(L, key);
        lua_pushvalue(L, -2);
        lua_rawset(L, memo);
      }
      return true;
    }
    default: OST_FATAL("Unsupported type %X", (unsigned)type);
  }
}

// An argument of call_squirrel to Squirrel.
static void push_lua_arg_to_squirrel(lua_State *L, int idx, HSQUIRRELVM v)
{
  switch (lua_type(L, idx))
  {
    case LUA_TNIL: sq_pushnull(v); return;
    case LUA_TBOOLEAN: sq_pushbool(v, lua_toboolean(L, idx) ? SQTrue : SQFalse); return;
    case LUA_TNUMBER: sq_pushfloat(v, (SQFloat)lua_tonumber(L, idx)); return;
    case LUA_TSTRING: sq_pushstring(v, lua_tostring(L, idx), -1); return;
    default: OST_FATAL("Unsupported type %s", lua_typename(L, lua_type(L, idx)));
  }
}

// An argument of call_gui_lua to Lua.
static void push_squirrel_arg_to_lua(HSQUIRRELVM v, SQInteger idx, lua_State *L)
{
  SQObjectType type = sq_gettype(v, idx);
  switch (type)
  {
    case OT_NULL:
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_STRING: push_squirrel_value_to_lua(v, idx, L, 0); return;
    default: OST_FATAL("Unsupported type %X", (unsigned)type);
  }
}

// The result of call_gui_lua to Squirrel.
static void push_lua_result_to_squirrel(lua_State *L, int idx, HSQUIRRELVM v)
{
  int type = lua_type(L, idx);
  switch (type)
  {
    case LUA_TNIL: sq_pushnull(v); return;
    case LUA_TBOOLEAN: sq_pushbool(v, lua_toboolean(L, idx) ? SQTrue : SQFalse); return;
    case LUA_TNUMBER: sq_pushfloat(v, (SQFloat)lua_tonumber(L, idx)); return;
    case LUA_TSTRING: sq_pushstring(v, lua_tostring(L, idx), -1); return;
    default: OST_FATAL("Unsupported type %X", (unsigned)type);
  }
}

// call_squirrel(name, wantResult, ...): the global Squirrel function's result when asked for
// and the call succeeded, else no value.
int call_squirrel_lua(lua_State *L)
{
  const char *name = lua_arg_text(L, 1);
  bool want = lua_toboolean(L, 2) != 0;
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  if (!name || !v)
    return 0;
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (SQ_FAILED(sq_rawget(v, -2)) || sq_gettype(v, -1) == OT_NULL)
  {
    sq_settop(v, top);
    return 0;
  }
  int nargs = lua_gettop(L) > 2 ? lua_gettop(L) - 2 : 0;
  sq_reservestack(v, nargs + 2);
  sq_pushroottable(v);
  for (int i = 0; i < nargs; i++)
    push_lua_arg_to_squirrel(L, 3 + i, v);
  bool ok = SQ_SUCCEEDED(sq_call(v, nargs + 1, want ? SQTrue : SQFalse, SQTrue));
  if (!ok || !want)
  {
    sq_settop(v, top);
    return 0;
  }
  int ltop = lua_gettop(L);
  lua_checkstack(L, 5);
  // the table of converted containers only for a container result
  const SQObjectType rtype = sq_gettype(v, -1);
  const bool container = rtype == OT_TABLE || rtype == OT_ARRAY;
  if (container)
    lua_newtable(L);
  bool converted = push_squirrel_value_to_lua(v, -1, L, 0, container ? ltop + 1 : 0);
  sq_settop(v, top);
  if (!converted)
  {
    lua_settop(L, ltop);
    return luaL_error(L, "call_squirrel: the result of '%s' nests deeper than %d levels", name, GUI_BRIDGE_MAX_DEPTH);
  }
  if (container)
    lua_remove(L, ltop + 1);
  return 1;
}

// call_gui_lua(name, wantResult, ...): the global Lua function's first result when asked for
// (wantResult defaults to true), else null; null as well when the call failed.
static SQInteger call_gui_lua_sq(HSQUIRRELVM v)
{
  SQInteger top = sq_gettop(v);
  const SQChar *name = nullptr;
  if (top >= 2 && sq_gettype(v, 2) == OT_STRING)
    sq_getstring(v, 2, &name);
  bool want = true;
  if (top >= 3 && sq_gettype(v, 3) == OT_BOOL)
  {
    SQBool b = SQTrue;
    sq_getbool(v, 3, &b);
    want = b != SQFalse;
  }
  lua_State *L = game_gui().getState();
  if (!L || !name)
    return 0;
  int ltop = lua_gettop(L);
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_isnil(L, -1))
  {
    lua_settop(L, ltop);
    return 0;
  }
  int nargs = top > 3 ? int(top - 3) : 0;
  lua_checkstack(L, nargs + 2);
  for (int i = 0; i < nargs; i++)
    push_squirrel_arg_to_lua(v, 4 + i, L);
  bool ok = gui_script_call(L, nargs, want ? 1 : 0, true);
  if (game_gui().getState() != L)
    return 0; // the error strip replaced the state
  if (!ok || !want)
  {
    lua_settop(L, ltop);
    return 0;
  }
  push_lua_result_to_squirrel(L, -1, v);
  lua_settop(L, ltop);
  return 1;
}

void register_call_squirrel_lua(lua_State *L) { lua_register_global_function("call_squirrel", L, call_squirrel_lua); }

void bind_call_gui_lua()
{
  register_global_function(call_gui_lua_sq, "call_gui_lua", "*"); // no parameter check: the native reads them
  register_global_function(call_gui_lua_sq, "call_gui_lua_safe", "*");
}
