#include "luaInternal.h"

// Every Lua error ends the program: the base library's protected calls run their function
// unprotected, and an error inside a coroutine is reported as soon as resume sees it.

static int pcall_unprotected(lua_State *L)
{
  luaL_checkany(L, 1);
  lua_pushboolean(L, 1);
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 2, LUA_MULTRET);
  return lua_gettop(L);
}

// The error handler is never called: nothing returns from an error.
static int xpcall_unprotected(lua_State *L)
{
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_pushboolean(L, 1);
  lua_pushvalue(L, 1);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - 2;
}

static const char *coroutine_status(lua_State *L, lua_State *co)
{
  if (L == co)
    return "running";
  switch (lua_status(co))
  {
    case LUA_YIELD: return "suspended";
    case 0:
    {
      lua_Debug ar;
      if (lua_getstack(co, 0, &ar) > 0)
        return "normal";
      return lua_gettop(co) == 0 ? "dead" : "suspended";
    }
    default: return "dead";
  }
}

// Results moved onto L, or -1 with a message on L for a coroutine that cannot be resumed.
static int resume_coroutine(lua_State *L, lua_State *co, int narg)
{
  const char *status = coroutine_status(L, co);
  if (!lua_checkstack(co, narg))
    lua_raise_error(L, "too many arguments to resume");
  if (strcmp(status, "suspended") != 0)
  {
    lua_pushfstring(L, "cannot resume %s coroutine", status);
    return -1;
  }
  lua_xmove(L, co, narg);
  lua_setlevel(L, co);
  int result = lua_resume(co, narg);
  if (result != 0 && result != LUA_YIELD)
    lua_report_exception(co, result);
  int nres = lua_gettop(co);
  if (!lua_checkstack(L, nres + 1))
    lua_raise_error(L, "too many results to resume");
  lua_xmove(co, L, nres);
  return nres;
}

static int coroutine_resume(lua_State *L)
{
  lua_State *co = lua_tothread(L, 1);
  if (!co)
    lua_raise_type_error(L, 1, "coroutine");
  int r = resume_coroutine(L, co, lua_gettop(L) - 1);
  if (r < 0)
  {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  lua_insert(L, -(r + 1));
  return r + 1;
}

static int coroutine_wrap_call(lua_State *L)
{
  int r = resume_coroutine(L, lua_tothread(L, lua_upvalueindex(1)), lua_gettop(L));
  if (r < 0)
    lua_raise_error(L, "%s", lua_tostring(L, -1));
  return r;
}

static int coroutine_wrap(lua_State *L)
{
  if (!lua_isfunction(L, 1) || lua_iscfunction(L, 1))
    lua_raise_type_error(L, 1, "Lua function");
  lua_State *co = lua_newthread(L);
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  lua_pushcclosure(L, coroutine_wrap_call, 1);
  return 1;
}

// collectgarbage(limit) of the older library: a limit at or below the memory in use
// collects at once; no argument collects too. Options go to the library's own function.
static int collectgarbage_compat(lua_State *L)
{
  if (lua_isnone(L, 1) || lua_type(L, 1) == LUA_TNUMBER)
  {
    double limit_kb = lua_isnone(L, 1) ? 0.0 : lua_tonumber(L, 1);
    if (limit_kb <= (double)lua_gc(L, LUA_GCCOUNT, 0))
      lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

void lua_install_error_policy(lua_State *L)
{
  lua_register(L, "pcall", pcall_unprotected);
  lua_register(L, "xpcall", xpcall_unprotected);

  lua_getglobal(L, "collectgarbage");
  lua_pushcclosure(L, collectgarbage_compat, 1);
  lua_setglobal(L, "collectgarbage");

  lua_getglobal(L, LUA_COLIBNAME);
  if (lua_istable(L, -1))
  {
    lua_pushcfunction(L, coroutine_resume);
    lua_setfield(L, -2, "resume");
    lua_pushcfunction(L, coroutine_wrap);
    lua_setfield(L, -2, "wrap");
  }
  lua_pop(L, 1);
}
