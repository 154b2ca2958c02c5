#include "gameGuiLua.h"

void register_gui_utility_lua(lua_State *) {}
void register_gui_state_lua(lua_State *) {}
void register_gui_hud_lua(lua_State *) {}
void register_gui_menu_lua(lua_State *) {}
