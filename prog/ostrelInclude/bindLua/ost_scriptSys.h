#pragma once
#include <util/ost_string.h>
#include <lua.hpp>
#include <stdint.h>

// The Lua script system: prepared states, script files, registration hooks and the error
// policy. Every Lua error ends the program with the fatal report
// "exception: LuaException(L, errcode)"; a protected call inside Lua does not catch it.
// Main thread only.

// "scripts/LuaSys/"; a script name that begins with "::" stands for a file in this folder.
extern String lua_scripts_folder;
// Folder of the script file that runs now (up to and including its last '/' or ':'),
// empty outside any run; nested runs restore the outer value when they end.
extern String lua_current_script_folder;

// Told about the files that states load; installed around a state creation or a script
// load by storing it in lua_load_observer (and restoring the previous one afterwards).
class LuaLoadObserver
{
public:
  virtual void onFileLoaded(lua_State *L, const char *path) = 0;
  virtual void onFileLoadFailed(lua_State *L, const char *path) = 0;

protected:
  ~LuaLoadObserver() = default;
};

extern LuaLoadObserver *lua_load_observer;

// A new state with the base (and coroutine), table, string, math and debug libraries, the
// built-in hooks and every added hook as globals, after running "::common.lua"; null when
// no state can be made.
lua_State *lua_script_init();

// The main thread of L's state (L itself unless L is a coroutine's thread). Whatever the engine
// keeps of a script (functions, objects made) is kept against it: a coroutine's thread may be
// collected at any time. States made by lua_script_init know it from the start; another state
// learns it the first time its main thread asks.
lua_State *lua_main_state(lua_State *L);

// A pointer kept in the state's registry under a key only the engine knows (a static's address).
void lua_set_registry_pointer(lua_State *L, const void *key, void *value);
// The pointer kept under the key, null for none.
void *lua_registry_pointer(lua_State *L, const void *key);

// Finds, compiles and runs the file; the stack is empty afterwards. False only for a null
// state: a missing file or a compile error raises "LUA load file: %s\n".
bool lua_load_script_file(lua_State *L, const char *name);
// Whether lua_load_script_file would find the file (it may still fail to compile).
bool lua_script_file_exists(const char *name);

// Compiles the file found through the file layer into a function on the stack. A file that
// cannot be opened answers LUA_ERRFILE and pushes nothing; other failures push a message.
int lua_load_file_chunk(lua_State *L, const char *path);

// Adds (or, for a name already added, replaces) a hook that states created afterwards offer
// as a global function of that name.
void lua_add_register_hook(const char *name, lua_CFunction fn);

void lua_register_global_function(const char *name, lua_State *L, lua_CFunction fn);
// Sets the global to a new table when it is nil; any other value is kept.
void lua_create_global_table(const char *name, lua_State *L);
// Sets a function in an existing global table; a missing table raises an error.
void lua_register_table_function(const char *table_name, lua_State *L, const char *name, lua_CFunction fn);
void lua_register_global_number(lua_State *L, float value, const char *name);

// The built-in hooks, offered as "__registerDebugFunctions" and "__registerSystemFunctions".
int lua_register_debug_functions(lua_State *L);
int lua_register_system_functions(lua_State *L);

// Calls the function below nargs arguments like lua_call; an error inside ends the program
// with the Lua exception report instead of reaching the panic function.
void lua_protected_call(lua_State *L, int nargs, int nresults);

// Raises a Lua error with the formatted message (Lua's own "%s %d %f" subset); every raise
// is fatal, so this never returns.
[[noreturn]] void lua_raise_error(lua_State *L, const char *fmt, ...);
// The type error of a value that is not of the named class.
[[noreturn]] void lua_raise_type_error(lua_State *L, int idx, const char *tname);

// Writes the call levels of the state, innermost first, to the debug log.
void lua_report_error_stack(lua_State *L);
// The panic function of every state: the stack report, then the fatal report.
int lua_script_fatal(lua_State *L);

// The debug log: one text per call. The game keeps none (null: texts are dropped).
extern void (*lua_debug_log_hook)(const char *text);

// Numbers cross between the engine and Lua as 32-bit floats.
inline float lua_arg_float(lua_State *L, int idx) { return (float)lua_tonumber(L, idx); }
// An engine float reaches Lua (whose numbers are doubles) as the double of its shortest
// decimal form, so 0.7f is the literal 0.7: values that round-trip through text compare equal.
double lua_float_to_number(float f);
inline void lua_push_float(lua_State *L, float f) { lua_pushnumber(L, lua_float_to_number(f)); }

// Text of an argument as the engine reads it: a string as it is, a number as "%.5g" of its
// float value (the slot is replaced by that text), anything else, or a missing argument, null.
const char *lua_arg_text(lua_State *L, int idx);

// Truncation toward zero as the processor does it: NaN and values outside the int range
// give INT32_MIN.
inline int32_t float_trunc_to_int(float f)
{
  if (!(f > -2147483904.f && f < 2147483648.f))
    return INT32_MIN;
  return (int32_t)f;
}

// A script's 1-based index argument as a 0-based one: truncated toward zero, values past the
// int range saturate and NaN gives INT32_MIN, so no list index arithmetic overflows.
inline int32_t lua_arg_index(lua_State *L, int idx)
{
  float f = lua_arg_float(L, idx);
  if (f != f || f <= -2147483648.f)
    return INT32_MIN;
  if (f >= 2147483648.f)
    return INT32_MAX - 1;
  return (int32_t)f - 1;
}
