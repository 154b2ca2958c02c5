/*
 * Registers the script-facing global tables ostrel, console and game with their C functions, then
 * registers the Color and Vector3 classes. lua_register_system_functions creates the three tables
 * before filling them. lua_register_debug_functions adds the diagnostic ostrel entries without
 * creating the table itself. Most handlers check only their argument count and do nothing when it
 * does not match.
 */
#include "luaInternal.h"
#include <bindLua/ost_luaClasses.h>
#include <console/ost_console.h>
#include <ioSys/ost_files.h>
#include <localization/ost_localization.h>
#include <math/ost_mathBase.h>
#include <util/ost_screenLog.h>

// Table ostrel: diagnostics.

static int ostrel_debug(lua_State *L)
{
  // Any other argument count is ignored, and a nil text logs an empty line.
  if (lua_gettop(L) == 1)
  {
    const char *text = lua_arg_text(L, 1);
    lua_debug_log("%s", text ? text : "");
  }
  return 0;
}

static int ostrel_log(lua_State *L)
{
  if (lua_gettop(L) == 2)
  {
    // The level is truncated to an int, so 2.8 logs as [2].
    int level = float_trunc_to_int(lua_arg_float(L, 1));
    const char *text = lua_arg_text(L, 2);
    lua_debug_log("[%d] %s", level, text ? text : "");
  }
  return 0;
}

static int ostrel_scriptlog(lua_State *L)
{
  int n = lua_gettop(L);
  // Chooses the form by argument count: the text alone, or a level and the text.
  if (n == 1)
    return ostrel_debug(L);
  if (n == 2)
    return ostrel_log(L);
  return 0;
}

static int ostrel_fatal(lua_State *L)
{
  if (lua_gettop(L) == 1)
    lua_script_sys_fatal(lua_arg_text(L, 1));
  return 0;
}

static int ostrel_screenlog(lua_State *L)
{
  // Lines added here are always white; __SCREENLOGC takes the colour as its first argument.
  if (lua_gettop(L) == 1)
    screen_log_add(lua_arg_text(L, 1), Z3DCOLOR(0xFFFFFFFFu));
  return 0;
}

static int ostrel_screenlogc(lua_State *L)
{
  if (lua_gettop(L) == 2)
  {
    // lua_get_color raises a type error for anything that is not a live Color.
    Z3DCOLOR c = lua_get_color(L, 1);
    screen_log_add(lua_arg_text(L, 2), c);
  }
  return 0;
}

static int ostrel_debug_flush(lua_State *) { return 0; }

int lua_register_debug_functions(lua_State *L)
{
  lua_register_table_function("ostrel", L, "__DEBUG", ostrel_debug);
  lua_register_table_function("ostrel", L, "__LOG", ostrel_log);
  lua_register_table_function("ostrel", L, "__SCRIPTLOG", ostrel_scriptlog);
  lua_register_table_function("ostrel", L, "__FATAL", ostrel_fatal);
  lua_register_table_function("ostrel", L, "__SCREENLOG", ostrel_screenlog);
  lua_register_table_function("ostrel", L, "__SCREENLOGC", ostrel_screenlogc);
  lua_register_table_function("ostrel", L, "debugFlush", ostrel_debug_flush);
  return 0;
}

// Table ostrel: files and localized texts.

static String normalized(const char *path)
{
  String s(path);
  if (s.length() > 0)
  {
    normalize_path(s.data_ptr());
    // Rebuilding from the text makes the length follow the terminator after normalize_path has
    // edited the buffer in place.
    s = String(s.str());
  }
  return s;
}

// The first existing file among the places a script's include name can stand for; empty
// when none exists.
static String find_include_file(const char *name)
{
  String cand;
  // The first candidate treats '/' as absolute, a "::" prefix as relative to lua_scripts_folder
  // and anything else as relative to the current script's folder; for example, "::ai/x.lua" gives
  // lua_scripts_folder followed by "ai/x.lua".
  if (name[0] == '/')
    cand = name;
  else if (name[0] == ':' && name[1] == ':')
    cand.printf(260, "%s%s", lua_scripts_folder.str(), name + 2);
  else
    cand.printf(260, "%s%s", lua_current_script_folder.str(), name);
  cand = normalized(cand.str());
  if (file_exists(cand.str()))
    return cand;

  // Next comes the name alone, normalized, and then three joins that are not normalized: current
  // folder, scripts folder, and scripts folder plus current folder.
  cand = normalized(name);
  if (file_exists(cand.str()))
    return cand;

  cand.printf(260, "%s%s", lua_current_script_folder.str(), name);
  if (file_exists(cand.str()))
    return cand;
  cand.printf(260, "%s%s", lua_scripts_folder.str(), name);
  if (file_exists(cand.str()))
    return cand;
  cand.printf(260, "%s%s%s", lua_scripts_folder.str(), lua_current_script_folder.str(), name);
  if (file_exists(cand.str()))
    return cand;
  return String();
}

static int ostrel_include(lua_State *L)
{
  if (lua_gettop(L) != 1)
    return 0;
  const char *name = lua_arg_text(L, 1);
  if (!name)
    name = "";
  String path = find_include_file(name);
  // An empty result means no candidate exists.
  if (path.empty())
    lua_raise_error(L, "cannot load file: %s\n", name);
  lua_load_script_file(L, path.str());
  return 0;
}

static int ostrel_get_loc_text(lua_State *L)
{
  // The key is the last argument, so both ostrel.getLocText(k) and ostrel:getLocText(k) work.
  const char *key = lua_arg_text(L, lua_gettop(L));
  lua_pushstring(L, get_localized_text(key ? get_localized_text_id(key) : nullptr));
  return 1;
}

static int ostrel_get_loc_text_ex(lua_State *L)
{
  const char *key = lua_arg_text(L, 1);
  if (const LocalizedTextEntry *e = key ? get_localized_text_id(key) : nullptr)
  {
    lua_pushstring(L, get_localized_text(e));
    return 1;
  }
  // For an unknown key the result falls back to the second argument, then to the key itself.
  const char *def = lua_arg_text(L, 2);
  lua_pushstring(L, def ? def : key); // nil for a key that is not text
  return 1;
}

// Table console.

static int console_is_visible(lua_State *L)
{
  ConsoleDriver *d = get_console_driver();
  lua_pushboolean(L, d && d->isVisible());
  return 1;
}

static int console_show(lua_State *)
{
  if (ConsoleDriver *d = get_console_driver())
    d->show();
  return 0;
}

static int console_hide(lua_State *)
{
  // The history is saved before the console hides.
  console_save_history();
  if (ConsoleDriver *d = get_console_driver())
    d->hide();
  return 0;
}

static int console_lua_puts(lua_State *L)
{
  // Takes the last argument, like getLocText, so colon calls work too.
  const char *text = lua_arg_text(L, lua_gettop(L));
  ConsoleDriver *d = get_console_driver();
  if (d && text)
    d->puts(text);
  return 0;
}

static int console_command(lua_State *L)
{
  if (const char *text = lua_arg_text(L, lua_gettop(L)))
    console_exec(text);
  return 0;
}

static int console_add_history_command(lua_State *L)
{
  if (const char *text = lua_arg_text(L, lua_gettop(L)))
    console_add_history(text);
  return 0;
}

static int console_lua_get_prev_command(lua_State *L)
{
  lua_pushstring(L, console_get_prev_command());
  return 1;
}

static int console_lua_get_next_command(lua_State *L)
{
  lua_pushstring(L, console_get_next_command());
  return 1;
}

// Table game.

static int game_random(lua_State *L)
{
  int n = lua_gettop(L);
  if (n == 0)
  {
    // With no arguments the result is the raw generator value divided by 32768.
    lua_push_float(L, (float)global_rnd() / 32768.0f);
    return 1;
  }
  if (n == 1)
  {
    int32_t m = float_round_to_int(lua_arg_float(L, 1));
    // With one argument m the result is a whole number from 1 to m after rounding, so random(6)
    // gives 1 to 6; an m of 1 or less always gives 1.
    lua_push_float(L, m > 1 ? (float)(global_rnd() % m + 1) : 1.0f);
    return 1;
  }
  // int64 keeps the span from overflowing when the bounds are far apart; the bounds may come in
  // either order, so random(5, 2) uses lo 2 and span 4 and gives 2 to 5.
  int64_t a = float_round_to_int(lua_arg_float(L, 1)), b = float_round_to_int(lua_arg_float(L, 2));
  if (a == b)
  {
    lua_push_float(L, (float)a);
    return 1;
  }
  int64_t lo = a < b ? a : b, span = (a < b ? b - a : a - b) + 1;
  lua_push_float(L, (float)(lo + global_rnd() % span));
  return 1;
}

int lua_register_system_functions(lua_State *L)
{
  // The tables are created before any function is registered into them.
  lua_create_global_table("ostrel", L);
  lua_create_global_table("console", L);
  lua_create_global_table("game", L);

  lua_register_table_function("ostrel", L, "include", ostrel_include);
  lua_register_table_function("ostrel", L, "getLocText", ostrel_get_loc_text);
  lua_register_table_function("ostrel", L, "getLocTextEx", ostrel_get_loc_text_ex);

  lua_register_table_function("console", L, "isVisible", console_is_visible);
  lua_register_table_function("console", L, "show", console_show);
  lua_register_table_function("console", L, "hide", console_hide);
  lua_register_table_function("console", L, "puts", console_lua_puts);
  lua_register_table_function("console", L, "command", console_command);
  lua_register_table_function("console", L, "add_history_command", console_add_history_command);
  lua_register_table_function("console", L, "get_prev_command", console_lua_get_prev_command);
  lua_register_table_function("console", L, "get_next_command", console_lua_get_next_command);

  lua_register_table_function("game", L, "random", game_random);

  // Registering the classes also defines the Color and Vector3 globals.
  register_lua_color_class(L);
  register_lua_vector3_class(L);
  return 0;
}
