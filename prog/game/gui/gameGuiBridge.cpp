#include "gameGuiLua.h"

void register_call_squirrel_lua(lua_State *) {}
void bind_call_gui_lua() {}
