#include "gameGuiLua.h"

void register_view_port_lua(lua_State *) {}
void free_all_view_ports() {}
