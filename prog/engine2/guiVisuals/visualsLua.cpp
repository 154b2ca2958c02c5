// Script side of these visuals: class registration and the bitmap-font functions of `gui`.
#include <guiLua/ost_guiVisuals.h>

namespace
{
// The last argument as a font name: a string or a number, else "".
const char *last_arg_name(lua_State *L)
{
  int top = lua_gettop(L);
  if (top > 0 && (lua_type(L, top) == LUA_TSTRING || lua_type(L, top) == LUA_TNUMBER))
    return lua_tostring(L, top);
  return "";
}

} // namespace

int lua_create_bitmap_font(lua_State *L)
{
  push_lua_object(L, create_bitmap_font(last_arg_name(L)));
  return 1;
}

int lua_get_bitmap_font(lua_State *L)
{
  push_lua_object(L, get_bitmap_font(last_arg_name(L)));
  return 1;
}
