#include "gameGuiLua.h"

void register_game_settings_lua(lua_State *) {}
void game_save_settings_profile(DataBlock *) {}
void game_load_settings_profile(DataBlock *) {}
