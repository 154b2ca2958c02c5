// Script side of the standard visuals: the switch's setters, the named renderers, the `gui`
// library and the registration of the classes.
#include <guiLua/ost_guiStd.h>
#include <gui/ost_stdGuiRender.h>
#include <util/ost_nameMap.h>

// Each standard visual pushes itself as its own class, which exposes that class's script methods.
void StdGuiBoxVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }
void StdGuiSimpleTextVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }
void StdGuiFxTextVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }
void GuiHLSwitchVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }
void StdGuiTextVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }
void StdGuiPictureVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }

int GuiHLSwitchVisual::luaSetNormalVisual(lua_State *L)
{
  // Argument 1 must be a visual; the state is passed along to the setter.
  setNormalVisual(lua_required_visual(L, 1), L);
  return 0;
}

int GuiHLSwitchVisual::luaSetHilightedVisual(lua_State *L)
{
  setHilitedVisual(lua_required_visual(L, 1), L);
  return 0;
}

const LuaMethod<GuiHLSwitchVisual> *LuaBinding<GuiHLSwitchVisual>::methods()
{
  // The null pair ends the table.
  static const LuaMethod<GuiHLSwitchVisual> m[] = {
    {"setNormalVisual", &GuiHLSwitchVisual::luaSetNormalVisual},
    {"setHilightedVisual", &GuiHLSwitchVisual::luaSetHilightedVisual},
    {nullptr, nullptr},
  };
  return m;
}

void gui_std_shutdown()
{
  // This removes the renderer registered under "StdBox" and releases its name id, then clears
  // every picture held by PictureManager.
  int id = gui_name_map().getNameId("StdBox");
  gui_named_renderers.removeByName(id);
  release_gui_name(id);
  PictureManager::clearAll();
}

// (text, fontName, width, alignName [, heightLimit]) -> height, count
int calc_multiline_text_height_lua(lua_State *L)
{
  const char *text = lua_arg_text(L, 1);
  const char *font_name = lua_arg_text(L, 2);
  // An unknown or missing font name gives -1, which the measure call below replaces with font 0.
  int font = font_name ? StdGuiRender::get_font_id(font_name) : -1;
  float width = lua_arg_float(L, 3);
  int align = gui_text_align_code(lua_arg_text(L, 4));
  // The optional fifth argument is truncated to whole pixels; -1 means no height limit.
  int limit = lua_gettop(L) >= 5 ? float_trunc_to_int(lua_arg_float(L, 5)) : -1;
  TextMeasure m = gui_measure_text(text, font < 0 ? 0 : font, width, align, limit);
  lua_push_float(L, m.height);
  // count is the number of characters laid out, up to the end of the last word placed, plus one.
  lua_pushnumber(L, m.count);
  return 2;
}
