#pragma once
struct lua_State;

// Containers of a call_squirrel result nest at most this deep; a deeper one (a table holding
// itself) raises a Lua error in the calling GUI script instead of converting without end.
constexpr int GUI_BRIDGE_MAX_DEPTH = 64;

// The Lua function call_squirrel, for callers that register it elsewhere.
int call_squirrel_lua(lua_State *L);
