#pragma once
// The GUI monster: a visual showing a live 3D character that menu scripts load, set up and
// update once a frame; the GUI draws only the last image of its off-screen render. Also the
// loading screen's turning character.
#include "monsterRender.h"
#include <guiLua/ost_gui.h>
#include <guiLua/ost_luaBind.h>

extern int CLSID_GuiMonster;

class GuiMonster : public GuiVisual
{
public:
  MonsterRender monster;
  bool renderedOnce = false;
  bool createdByScript = false;

  GuiMonster() = default;
  // Made by a script: listed under the calling state, destroyed with it.
  explicit GuiMonster(lua_State *L);
  ~GuiMonster() override;

  // The last image over the rectangle, then the children; nothing without a character, while
  // hidden or before the first update.
  void render(Event *e) override;
  bool isSubOf(int class_id) override;
  int getClassId() override;
  const char *getClassName() override { return "GuiMonster"; }
  void pushToLua(lua_State *L) override;

  // With a character: the off-screen render between a begin and an end of scene.
  void update();

  int luaSetResource(lua_State *L);
  int luaSetTexture(lua_State *L);
  int luaSetSelfFx(lua_State *L);
  int luaSetTrailsFx(lua_State *L);
  int luaSetAnim(lua_State *L);
  int luaSetScale(lua_State *L);
  int luaSetHeight(lua_State *L);
  int luaSetYAngle(lua_State *L);
  int luaSetYOffset(lua_State *L);
  int luaSetBonusColor(lua_State *L);
  int luaSetFastPhys(lua_State *L);
  int luaSetEyesFx(lua_State *L);
  int luaUpdate(lua_State *L);
};

// The texture coordinates of a w x h rectangle: (u0, v0) at its top-left corner, (u1, v1) at its
// bottom-right; the square image keeps its aspect, centred on u = 0.5.
void gui_monster_rect_uv(float w, float h, float &u0, float &v0, float &u1, float &v1);

template <>
struct LuaBinding<GuiMonster> : LuaVisualBinding<GuiMonster>
{
  static constexpr const char *name = "GuiMonster";
  using Parent = GuiVisual;
  static const LuaMethod<GuiMonster> *methods();
};
