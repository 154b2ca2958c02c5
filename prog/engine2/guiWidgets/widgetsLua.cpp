// Script methods of the widgets and their renderers, and the registration of their classes.
#include <guiLua/ost_guiWidgets.h>

// A visual argument or nil (null); another class raises the type error. The slot takes the
// visual from its script, and the one it held goes back to the script.
static int set_visual_slot(lua_State *L, ScriptOwned<GuiVisual> &slot)
{
  // Only argument 1 is read; a missing argument and nil both empty the slot.
  GuiVisual *v = lua_isnoneornil(L, 1) ? nullptr : lua_required_visual(L, 1);
  slot.set(v, L);
  return 0;
}

// An empty slot pushes nil; each of the four button states has its own slot, read and written by
// the matching getter and setter.
int GuiButton::luaGetUpVisual(lua_State *L) { return push_visual_or_nil(L, upVisual.get()); }
int GuiButton::luaGetDownVisual(lua_State *L) { return push_visual_or_nil(L, downVisual.get()); }
int GuiButton::luaGetHiliteVisual(lua_State *L) { return push_visual_or_nil(L, hiliteVisual.get()); }
int GuiButton::luaGetGrayedVisual(lua_State *L) { return push_visual_or_nil(L, grayedVisual.get()); }
// Every setter goes through set_visual_slot, so passing nil clears that state's visual.
int GuiButton::luaSetUpVisual(lua_State *L) { return set_visual_slot(L, upVisual); }
int GuiButton::luaSetDownVisual(lua_State *L) { return set_visual_slot(L, downVisual); }
int GuiButton::luaSetHiliteVisual(lua_State *L) { return set_visual_slot(L, hiliteVisual); }
int GuiButton::luaSetGrayedVisual(lua_State *L) { return set_visual_slot(L, grayedVisual); }

int GuiButton::luaSetClickSound(lua_State *L)
{
  // A missing or nil argument passes null to setClickSound; other values go through lua_tostring,
  // which converts numbers and gives null for values that are neither strings nor numbers.
  setClickSound(lua_isnoneornil(L, 1) ? nullptr : lua_tostring(L, 1));
  return 0;
}

// Script method names are mapped to the member functions above; the null pair ends the table.
const LuaMethod<GuiButton> *LuaBinding<GuiButton>::methods()
{
  // Static, so the returned pointer stays valid after the call returns.
  static const LuaMethod<GuiButton> m[] = {
    {"getUpVisual", &GuiButton::luaGetUpVisual},
    {"getDownVisual", &GuiButton::luaGetDownVisual},
    {"getHiliteVisual", &GuiButton::luaGetHiliteVisual},
    {"getGrayedVisual", &GuiButton::luaGetGrayedVisual},
    {"setUpVisual", &GuiButton::luaSetUpVisual},
    {"setDownVisual", &GuiButton::luaSetDownVisual},
    {"setHiliteVisual", &GuiButton::luaSetHiliteVisual},
    {"setGrayedVisual", &GuiButton::luaSetGrayedVisual},
    {"setClickSound", &GuiButton::luaSetClickSound},
    {nullptr, nullptr},
  };
  return m;
}

// The standard renderer keeps its own four visual slots, apart from the button's, under the same
// script names.
int StdGuiButtonRenderer::luaGetUpVisual(lua_State *L) { return push_visual_or_nil(L, upVisual.get()); }
int StdGuiButtonRenderer::luaGetDownVisual(lua_State *L) { return push_visual_or_nil(L, downVisual.get()); }
int StdGuiButtonRenderer::luaGetHiliteVisual(lua_State *L) { return push_visual_or_nil(L, hiliteVisual.get()); }
int StdGuiButtonRenderer::luaGetGrayedVisual(lua_State *L) { return push_visual_or_nil(L, grayedVisual.get()); }
int StdGuiButtonRenderer::luaSetUpVisual(lua_State *L) { return set_visual_slot(L, upVisual); }
int StdGuiButtonRenderer::luaSetDownVisual(lua_State *L) { return set_visual_slot(L, downVisual); }
int StdGuiButtonRenderer::luaSetHiliteVisual(lua_State *L) { return set_visual_slot(L, hiliteVisual); }
int StdGuiButtonRenderer::luaSetGrayedVisual(lua_State *L) { return set_visual_slot(L, grayedVisual); }

// The same table as the button's, without setClickSound.
const LuaMethod<StdGuiButtonRenderer> *LuaBinding<StdGuiButtonRenderer>::methods()
{
  static const LuaMethod<StdGuiButtonRenderer> m[] = {
    {"getUpVisual", &StdGuiButtonRenderer::luaGetUpVisual},
    {"getDownVisual", &StdGuiButtonRenderer::luaGetDownVisual},
    {"getHiliteVisual", &StdGuiButtonRenderer::luaGetHiliteVisual},
    {"getGrayedVisual", &StdGuiButtonRenderer::luaGetGrayedVisual},
    {"setUpVisual", &StdGuiButtonRenderer::luaSetUpVisual},
    {"setDownVisual", &StdGuiButtonRenderer::luaSetDownVisual},
    {"setHiliteVisual", &StdGuiButtonRenderer::luaSetHiliteVisual},
    {"setGrayedVisual", &StdGuiButtonRenderer::luaSetGrayedVisual},
    {nullptr, nullptr},
  };
  return m;
}

// The slider renderer exposes a single knob slot, with the same nil and ownership rules as the
// button visuals.
int StdGuiSliderRenderer::luaGetKnobVisual(lua_State *L) { return push_visual_or_nil(L, knobVisual.get()); }
int StdGuiSliderRenderer::luaSetKnobVisual(lua_State *L) { return set_visual_slot(L, knobVisual); }

const LuaMethod<StdGuiSliderRenderer> *LuaBinding<StdGuiSliderRenderer>::methods()
{
  static const LuaMethod<StdGuiSliderRenderer> m[] = {
    {"getKnobVisual", &StdGuiSliderRenderer::luaGetKnobVisual},
    {"setKnobVisual", &StdGuiSliderRenderer::luaSetKnobVisual},
    {nullptr, nullptr},
  };
  return m;
}

void register_gui_widget_lua_classes(lua_State *L)
{
  // Registers the three widget classes, then their three standard renderers, each through
  // register_lua_class and its LuaBinding.
  register_lua_class<GuiButton>(L);
  register_lua_class<GuiTextEdit>(L);
  register_lua_class<GuiSlider>(L);
  register_lua_class<StdGuiButtonRenderer>(L);
  register_lua_class<StdGuiTextEditRenderer>(L);
  register_lua_class<StdGuiSliderRenderer>(L);
}
