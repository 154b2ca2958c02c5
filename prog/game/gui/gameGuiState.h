#pragma once
// What the rest of the game may ask of the game GUI screen without the GUI's headers.
class StartupModule;

// The .gui scripts started by game scripts, in order of their first start.
int game_gui_script_count();
const char *game_gui_script_name(int index);
// Whether the screen has a Lua state (scripts running or the error strip shown).
bool game_gui_has_state();
// The "game gui" start-up module (listed once a start has reached the main loop).
StartupModule *game_gui_startup_module();
