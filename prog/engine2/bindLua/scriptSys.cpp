#include "luaInternal.h"
#include <bindLua/ost_scriptSys.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_fileIo.h>
#include <memory/ost_mem.h>
#include <errno.h>
#include <stdarg.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <charconv>

String lua_scripts_folder("scripts/LuaSys/");
String lua_current_script_folder;
LuaLoadObserver *lua_load_observer = nullptr;
void (*lua_debug_log_hook)(const char *text) = nullptr;

namespace
{
struct LuaRegisterHook
{
  char *name; // string_allocator
  lua_CFunction fn;
};

struct RegisterHookList
{
  Tab<LuaRegisterHook> hooks;

  ~RegisterHookList()
  {
    for (LuaRegisterHook &h : hooks)
      string_allocator->free(h.name);
    hooks.clearAndShrink();
  }
};

RegisterHookList lua_register_hooks;
} // namespace

void lua_debug_log(const char *fmt, ...)
{
  if (!lua_debug_log_hook)
    return;
  String text;
  va_list args;
  va_start(args, fmt);
  text.vprintf(256, fmt, args);
  va_end(args);
  lua_debug_log_hook(text.str());
}

// Lua memory comes from object_allocator; a failed request is Lua's memory error.
static void *lua_alloc(void *, void *ptr, size_t osize, size_t nsize)
{
  if (nsize == 0)
  {
    object_allocator->free(ptr);
    return nullptr;
  }
  if (!ptr)
    return object_allocator->tryAlloc(nsize);
  if (object_allocator->resizeInplace(ptr, nsize))
  {
    if (nsize < osize)
      object_allocator->shrink(ptr, nsize);
    return ptr;
  }
  void *p = object_allocator->tryAlloc(nsize);
  if (!p)
    return nullptr;
  memcpy(p, ptr, osize < nsize ? osize : nsize);
  object_allocator->free(ptr);
  return p;
}

static void open_lua_lib(lua_State *L, lua_CFunction open, const char *name)
{
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
  lua_settop(L, 0);
}

void lua_set_registry_pointer(lua_State *L, const void *key, void *value)
{
  lua_pushlightuserdata(L, (void *)key);
  lua_pushlightuserdata(L, value);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

void *lua_registry_pointer(lua_State *L, const void *key)
{
  lua_pushlightuserdata(L, (void *)key);
  lua_rawget(L, LUA_REGISTRYINDEX);
  void *p = lua_touserdata(L, -1);
  lua_pop(L, 1);
  return p;
}

// Registry key of the state's main thread: the state's threads share the registry.
static char main_state_key;

lua_State *lua_main_state(lua_State *L)
{
  if (!L)
    return nullptr;
  if (lua_State *main = (lua_State *)lua_registry_pointer(L, &main_state_key))
    return main;
  bool is_main = lua_pushthread(L) == 1;
  lua_pop(L, 1);
  if (is_main)
    lua_set_registry_pointer(L, &main_state_key, L);
  return L;
}

lua_State *lua_script_init()
{
  lua_State *L = lua_newstate(lua_alloc, nullptr);
  if (!L)
    return nullptr;
  lua_atpanic(L, lua_script_fatal);
  lua_set_registry_pointer(L, &main_state_key, L);

  open_lua_lib(L, luaopen_base, "");
  open_lua_lib(L, luaopen_table, LUA_TABLIBNAME);
  open_lua_lib(L, luaopen_string, LUA_STRLIBNAME);
  open_lua_lib(L, luaopen_math, LUA_MATHLIBNAME);
  open_lua_lib(L, luaopen_debug, LUA_DBLIBNAME);
  lua_install_error_policy(L);

  lua_register_global_function("__registerDebugFunctions", L, lua_register_debug_functions);
  lua_register_global_function("__registerSystemFunctions", L, lua_register_system_functions);
  for (const LuaRegisterHook &h : lua_register_hooks.hooks)
    lua_register_global_function(h.name, L, h.fn);

  if (lua_load_script_file(L, "::common.lua"))
    return L;
  lua_close(L);
  return nullptr;
}

int lua_load_file_chunk(lua_State *L, const char *path)
{
  FileLoadCB cb(path);
  if (!cb.fileHandle)
    return LUA_ERRFILE;

  int size = file_length(cb.fileHandle);
  if (size < 0)
  {
    lua_pushfstring(L, "cannot read %s", path);
    return LUA_ERRFILE;
  }
  char *buf = (char *)default_allocator->alloc((size_t)size + 1);
  int got = size > 0 ? cb.tryRead(buf, size) : 0;
  int status;
  if (got != size)
  {
    lua_pushfstring(L, "cannot read %s", path);
    status = LUA_ERRFILE;
  }
  else if (size > 0 && buf[0] == LUA_SIGNATURE[0])
  {
    // A broken precompiled chunk can crash the interpreter: scripts come as text only.
    lua_pushfstring(L, "%s: precompiled chunks are not accepted", path);
    status = LUA_ERRSYNTAX;
  }
  else
  {
    buf[size] = 0;
    status = luaL_loadbuffer(L, buf, (size_t)size, path);
  }
  default_allocator->free(buf);
  return status;
}

// The places a script name is looked for: first as given (a leading "::" stands for the
// scripts folder), then inside the scripts folder.
static void script_path(String &path, const char *name, bool in_folder)
{
  if (in_folder)
    path.printf(260, "%s%s", lua_scripts_folder.str(), name);
  else if (name[0] == ':' && name[1] == ':')
    path.printf(260, "%s%s", lua_scripts_folder.str(), name + 2);
  else
    path = name;
}

bool lua_script_file_exists(const char *name)
{
  if (!name)
    return false;
  String path;
  for (bool in_folder : {false, true})
  {
    script_path(path, name, in_folder);
    FileLoadCB cb(path.str());
    if (cb.fileHandle)
      return true;
  }
  return false;
}

bool lua_load_script_file(lua_State *L, const char *name)
{
  if (!L)
    return false;
  if (!name)
    name = "";

  String path;
  script_path(path, name, false);
  int top = lua_gettop(L);
  errno = 0;
  int status = lua_load_file_chunk(L, path.str());
  int opened_errno = errno;
  String first(path);
  if (status == LUA_ERRFILE && lua_gettop(L) == top)
  {
    script_path(path, name, true);
    status = lua_load_file_chunk(L, path.str());
  }
  if (status != 0)
  {
    bool not_opened = status == LUA_ERRFILE && lua_gettop(L) == top;
    if (!not_opened && lua_load_observer)
      lua_load_observer->onFileLoadFailed(L, path.str());
    if (not_opened)
      lua_raise_error(L, "LUA load file: cannot open %s: %s\n", first.str(), opened_errno ? strerror(opened_errno) : "not found");
    const char *msg = lua_tostring(L, -1);
    lua_raise_error(L, "LUA load file: %s\n", msg ? msg : "");
  }
  if (lua_load_observer)
    lua_load_observer->onFileLoaded(L, path.str());

  String saved(lua_current_script_folder);
  int folder_len = 0;
  for (int i = 0; i < path.length(); i++)
    if (path[i] == '/' || path[i] == ':')
      folder_len = i + 1;
  lua_current_script_folder = String(path.str(), folder_len);

  lua_protected_call(L, 0, LUA_MULTRET);

  lua_current_script_folder = saved;
  lua_settop(L, 0);
  return true;
}

void lua_add_register_hook(const char *name, lua_CFunction fn)
{
  if (!name)
    return;
  for (LuaRegisterHook &h : lua_register_hooks.hooks)
    if (strcmp(h.name, name) == 0)
    {
      h.fn = fn;
      return;
    }
  LuaRegisterHook h;
  h.name = dup_string(string_allocator, name);
  h.fn = fn;
  lua_register_hooks.hooks.push_back(h);
}

void lua_register_global_function(const char *name, lua_State *L, lua_CFunction fn)
{
  lua_pushcfunction(L, fn);
  lua_setglobal(L, name);
}

void lua_create_global_table(const char *name, lua_State *L)
{
  lua_getglobal(L, name);
  if (lua_isnil(L, -1))
  {
    lua_newtable(L);
    lua_setglobal(L, name);
  }
  lua_pop(L, 1);
}

void lua_register_table_function(const char *table_name, lua_State *L, const char *name, lua_CFunction fn)
{
  lua_getglobal(L, table_name);
  if (!lua_istable(L, -1))
    lua_raise_error(L, "attempt to index global '%s' (a %s value)", table_name, luaL_typename(L, -1));
  lua_pushcfunction(L, fn);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

void lua_register_global_number(lua_State *L, float value, const char *name)
{
  lua_push_float(L, value);
  lua_setglobal(L, name);
}

const char *lua_value_text(lua_State *L, int idx)
{
  if (lua_type(L, idx) == LUA_TSTRING)
    return lua_tostring(L, idx);
  return luaL_typename(L, idx);
}

// The shortest decimal of f as a double, without text, for |f| in [1/1024, 2^24): f·10^k is exact
// in a double for k <= 12, so the first k whose rounding interval of f holds an integer gives the
// shortest decimal y·10^-k, and y / 10^k is its correctly rounded double. False where the text
// path must decide (a tie between two candidates, or out of that range).
static bool shortest_float_number(float f, double &out)
{
  uint32_t bits;
  memcpy(&bits, &f, 4);
  const uint32_t expField = (bits >> 23) & 0xFF, frac = bits & 0x7FFFFF;
  const double a = fabs((double)f);
  if (!(a >= 1.0 / 1024 && a < 16777216.0))
    return false;
  if (a == (double)(int64_t)a) // whole below 2^24: no shorter decimal rounds to it
  {
    out = f;
    return true;
  }
  // half the gaps to the neighbours; the one below is halved again at the bottom of a binade
  const uint64_t gapBits = uint64_t(int(expField) - 151 + 1023) << 52; // 2^(exponent - 24), a normal double
  double hiGap;
  memcpy(&hiGap, &gapBits, 8);
  const double loGap = frac == 0 ? hiGap * 0.5 : hiGap;
  const bool even = (bits & 1) == 0; // a decimal on a boundary rounds to f
  static const double pow10[13] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
  for (int k = 1; k <= 12; k++)
  {
    const double x = a * pow10[k], lo = loGap * pow10[k], hi = hiGap * pow10[k];
    const int64_t y0 = (int64_t)x;
    const double d0 = x - (double)y0, d1 = (double)(y0 + 1) - x;
    const bool in0 = d0 < lo || (even && d0 == lo), in1 = d1 < hi || (even && d1 == hi);
    if (!in0 && !in1)
      continue;
    if (in0 && in1 && d0 == d1)
      return false;
    const int64_t y = in0 && (!in1 || d0 < d1) ? y0 : y0 + 1;
    const double v = (double)y / pow10[k];
    out = f < 0 ? -v : v;
    return true;
  }
  return false;
}

double lua_float_to_number(float f)
{
  double fast;
  if (shortest_float_number(f, fast))
    return fast;
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), f);
  double d = f;
  if (ec == std::errc() && isfinite(f))
    std::from_chars(buf, end, d);
  return d;
}

const char *lua_number_text(char *buf, float v)
{
  snprintf(buf, LUA_NUMBER_TEXT_SIZE, "%.5g", (double)v);
  return buf;
}

const char *lua_arg_text(lua_State *L, int idx)
{
  int top = lua_gettop(L);
  if (idx < 0 && idx > LUA_REGISTRYINDEX)
    idx = top + idx + 1;
  if (idx < 1 || idx > top)
    return nullptr;
  switch (lua_type(L, idx))
  {
    case LUA_TSTRING: return lua_tostring(L, idx);
    case LUA_TNUMBER:
    {
      char buf[LUA_NUMBER_TEXT_SIZE];
      lua_pushstring(L, lua_number_text(buf, lua_arg_float(L, idx)));
      lua_replace(L, idx);
      return lua_tostring(L, idx);
    }
    default: return nullptr;
  }
}

// One report line, appended with the capacity doubled as needed: after a stack overflow the
// report has some 20,000 lines and must not copy the text for each.
static void append_report_line(String &text, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void append_report_line(String &text, const char *fmt, ...)
{
  String line;
  va_list args;
  va_start(args, fmt);
  line.vprintf(1024, fmt, args);
  va_end(args);
  int need = text.length() + line.length() + 1;
  if (need > text.capacity())
    text.reserve(need > 2 * text.capacity() ? need : 2 * text.capacity());
  text.append(line.str(), line.length());
}

static void report_level(String &text, lua_State *L, lua_Debug &ar)
{
  lua_getinfo(L, "Snl", &ar);
  if (strcmp(ar.what, "C") == 0)
    append_report_line(text, "  C++ function\n");
  else if (strcmp(ar.what, "main") == 0)
    append_report_line(text, "  main function (%s line: %d)\n", ar.source, ar.currentline);
  else
    append_report_line(text, "  %s %s function '%s' (%s line: %d, defined at:%d)\n", ar.namewhat, ar.what,
      ar.name ? ar.name : "(null)", ar.source, ar.currentline, ar.linedefined);
}

static void report_stack_from(lua_State *L, int first_level)
{
  String text("Error in C++ program occuried while executing script.\nSee C++ error report in 'debug' or 'except' file.\n"
              "LUA Stack:\n");
  // lua_getstack walks down from the innermost call for every level it is asked for. When no
  // level was lost to a tail call, the levels are the call records below the first one, one
  // each, and Lua 5.1 finds a record by the index lua_getstack leaves in i_ci.
  lua_Debug ar, probe;
  if (lua_getstack(L, first_level, &ar))
  {
    int first_ci = ar.i_ci;
    if (first_ci > 0 && !lua_getstack(L, first_level + first_ci, &probe))
      for (int ci = first_ci; ci > 0; ci--)
      {
        ar.i_ci = ci;
        report_level(text, L, ar);
      }
    else
      for (int level = first_level; lua_getstack(L, level, &ar); level++)
        report_level(text, L, ar);
  }
  if (lua_debug_log_hook)
    lua_debug_log_hook(text.str());
}

void lua_report_error_stack(lua_State *L) { report_stack_from(L, 0); }

static void log_error_message(lua_State *L)
{
  if (lua_gettop(L) > 0)
    lua_debug_log("%s", lua_isstring(L, -1) ? lua_tostring(L, -1) : luaL_typename(L, -1));
}

int lua_script_fatal(lua_State *L)
{
  log_error_message(L);
  lua_report_error_stack(L);
  OST_FATAL("%s", "Fatal error in C++ program occuried. Script stopped!\n(see debug file for details)");
}

// The report carries the error's own text under the fixed line, so that it says what went wrong
// (a load error names its file and the reason) without the debug log.
[[noreturn]] static void report_exception_from(lua_State *L, int first_level)
{
  log_error_message(L);
  report_stack_from(L, first_level);
  static char message[1024];
  message[0] = 0;
  if (lua_gettop(L) > 0 && lua_isstring(L, -1))
  {
    snprintf(message, sizeof(message), "%s", lua_tostring(L, -1));
    for (size_t n = strlen(message); n > 0 && message[n - 1] == '\n'; n--)
      message[n - 1] = 0;
  }
  OST_FATAL("exception: %s%s%s", "LuaException(L, errcode)", *message ? "\n    " : "", message);
}

void lua_report_exception(lua_State *L, int errcode)
{
  (void)errcode;
  report_exception_from(L, 0);
}

// The text of __FATAL is the whole report message.
[[noreturn]] void lua_script_sys_fatal(const char *msg) { OST_FATAL("%s", msg ? msg : ""); }

void lua_raise_error(lua_State *L, const char *fmt, ...)
{
  luaL_where(L, 1);
  va_list args;
  va_start(args, fmt);
  lua_pushvfstring(L, fmt, args);
  va_end(args);
  lua_concat(L, 2);
  lua_report_exception(L, LUA_ERRRUN);
}

void lua_raise_type_error(lua_State *L, int idx, const char *tname)
{
  const char *got = luaL_typename(L, idx);
  lua_Debug ar;
  if (lua_getstack(L, 0, &ar))
  {
    lua_getinfo(L, "n", &ar);
    lua_raise_error(L, "bad argument #%d to '%s' (%s expected, got %s)", idx, ar.name ? ar.name : "?", tname, got);
  }
  lua_raise_error(L, "bad argument #%d (%s expected, got %s)", idx, tname, got);
}

// Runs where the error was raised, so the stack is still there; its own level is left out.
static int lua_exception_handler(lua_State *L) { report_exception_from(L, 1); }

void lua_protected_call(lua_State *L, int nargs, int nresults)
{
  int func = lua_gettop(L) - nargs;
  lua_pushcfunction(L, lua_exception_handler);
  lua_insert(L, func);
  int status = lua_pcall(L, nargs, nresults, func);
  if (status != 0)
    lua_report_exception(L, status); // memory errors skip the handler
  lua_remove(L, func);
}
