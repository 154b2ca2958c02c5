#include "gameGuiLua.h"

void register_gui_monster_lua(lua_State *) {}
