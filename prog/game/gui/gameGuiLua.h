#pragma once
// The game's functions in the Lua state of the game GUI and the services that game scripts reach
// through the game script interface. GameGUI's init registers the Lua parts in this order.
struct lua_State;
class DataBlock;

// Squirrel-Lua bridge: the Lua global call_squirrel; the Squirrel globals call_gui_lua and
// call_gui_lua_safe in the root table.
void register_call_squirrel_lua(lua_State *L);
void bind_call_gui_lua();

// 3D view ports: the six Lua functions; freeing every view port.
void register_view_port_lua(lua_State *L);
void free_all_view_ports();

// enable_mouse and get_text_file.
void register_gui_utility_lua(lua_State *L);
// resetHotkeys, saveHotkeys, defaultHotkeys (also in the hot-key dialog's state).
void register_hotkey_lua(lua_State *L);
// The hotkey functions, open_hotkey_dialog, is_hotkey_dialog_open, game_get_settings,
// game_set_settings, are_subtitles_enabled, the resolution functions, confirm_video_mode.
void register_game_settings_lua(lua_State *L);
// get_start_press, d3d_suspend, game_need_to_close, clear_need_to_close, get_is_in_freeze.
void register_gui_state_lua(lua_State *L);
// The table hud.
void register_gui_hud_lua(lua_State *L);
// The class GuiMonster.
void register_gui_monster_lua(lua_State *L);
// The table menu.
void register_gui_menu_lua(lua_State *L);

// Settings profiles of the game script interface (blk may be null: nothing happens).
void game_save_settings_profile(DataBlock *blk);
void game_load_settings_profile(DataBlock *blk);

// The game GUI screen's script list, driven by game scripts.
void start_gui_script(const char *name);
void close_gui_script(bool unregister);
// The message of the game GUI's error strip while it is shown, else "".
const char *game_gui_error_text();
// At process exit: what the GUI keeps to the end, the scripts' event handler objects
// (script_handlers_release) and the shortcut table (clear_shortcut_table).
void release_gui_at_exit();
// The game GUI's scripts, comma-separated ("none" when it has none); "closed" while it has no Lua
// state. For reports: the level-loading thread may change them meanwhile.
class String;
String game_gui_state_text();
