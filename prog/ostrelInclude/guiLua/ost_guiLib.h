#pragma once
#include <bindLua/ost_scriptSys.h>

// The `gui` Lua library: the registrar that GUI scripts call once per Lua state as the global
// "__registerGUIFunctions". It defines the global constants (event ids, cursor modes, handler
// results, ZKEY_ key codes, PROPTYPE_ and XGP_ values), fills the global table `gui` with the
// library functions, registers the bound GUI classes, publishes `gui.cursor` and hands the
// safe-area screen size to the script's `scale.setDest`. Main thread only.

class GuiCursor;

// The registrar itself (a Lua C function: no arguments, no results).
int lua_register_gui_functions(lua_State *L);
// Installs the registrar as the hook "__registerGUIFunctions" of the Lua script system: states
// created afterwards offer it.
void install_gui_lua_registrar();

// The bound GUI classes of the library, parents first (the registrar's step 6).
void register_gui_lua_classes(lua_State *L);

// The cursor that the GUI draws and that the registrar publishes as `gui.cursor`; set by the
// GUI start-up, null for none.
extern GuiCursor *gui_active_cursor;

// The shortcut file that gui.resetShortcuts loads ("hotkey.blk").
extern const char *gui_hotkey_file_name;

// Key codes (DirectInput keyboard scan codes) that the registrar defines as ZKEY_ globals, in
// their order; gui_key_code_count entries.
struct GuiKeyCodeName
{
  const char *name;
  int code;
};
extern const GuiKeyCodeName gui_key_code_names[];
extern const int gui_key_code_count;

// The event names the registrar defines as globals, in their order.
extern const char *const gui_lua_event_names[];
extern const int gui_lua_event_name_count;

