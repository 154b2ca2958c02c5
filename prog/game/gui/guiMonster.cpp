// The GUI monster visual, its Lua class and the loading screen's turning character.
#include "guiMonster.h"
#include "gameGuiLua.h"
#include "loadingMonster.h"
#include <levelRestarter.h>
#include <3d/ost_drv3d.h>
#include <gui/ost_stdGuiRender.h>
#include <guiLua/ost_guiIds.h>
#include <perfMon/ost_perfTimer.h>
#include <shaders/ost_shaderVars.h>
#include <util/ost_nameMap.h>
#include <math.h>

int CLSID_GuiMonster = name_id_with_one_ref(event_handler_name_map(), "CLSID_GuiMonster");

// Built from a Lua constructor, so the object is marked as created by script.
GuiMonster::GuiMonster(lua_State *L) : GuiVisual(L), createdByScript(true) {}

GuiMonster::~GuiMonster() { retireScriptHandle(); }

bool GuiMonster::isSubOf(int class_id)
{
  // Class identity is matched by the id's name rather than its number; any other id falls through
  // to the parent visual's chain.
  return handler_class_id_name(class_id) == handler_class_id_name(CLSID_GuiMonster) || GuiVisual::isSubOf(class_id);
}

int GuiMonster::getClassId()
{
  int id;
  handler_class_id_copy(id, CLSID_GuiMonster);
  return id;
}

void GuiMonster::pushToLua(lua_State *L) { push_lua_object(L, this); }

// The u span is centred on 0.5 and is w/h wide, running from right to left, while v runs from 1
// down to 0. For example, w=200 and h=100 give k=1, so u0=1.5 and u1=-0.5. When h is 0 or less, k
// is 0.5, giving u from 1 to 0.
void gui_monster_rect_uv(float w, float h, float &u0, float &v0, float &u1, float &v1)
{
  float k = h > 0.f ? 0.5f * w / h : 0.5f;
  u0 = 0.5f + k, v0 = 1.f;
  u1 = 0.5f - k, v1 = 0.f;
}

void GuiMonster::render(Event *e)
{
  // Nothing is drawn until update has rendered the character at least once, because only update
  // sets renderedOnce.
  if (!monster.character || isHidden() || !renderedOnce)
    return;
  if (rect.height > 0.f)
  {
    // The GUI batch is opened only when none is running, and only a batch opened here is closed
    // here, so a caller's batch stays open.
    bool opened = !StdGuiRender::render_started;
    if (opened)
      StdGuiRender::start_render();
    float u0, v0, u1, v1;
    gui_monster_rect_uv(rect.width, rect.height, u0, v0, u1, v1);
    StdGuiRender::set_texture(monster.textureId);
    StdGuiRender::render_rect_uv(u0, v0, u1, v1, rect.x, rect.y, rect.x + rect.width, rect.y + rect.height);
    // The texture is reset so that later GUI draws in the same batch do not sample the character's
    // texture.
    StdGuiRender::set_texture(BAD_TEXTUREID);
    if (opened)
      StdGuiRender::end_render();
  }
  // The base visual's render runs after the character's rect, and it runs even when the rect has
  // no height.
  GuiVisual::render(e);
}

void GuiMonster::update()
{
  // a scene already open (an update from inside a frame) stays open
  if (!monster.character)
    return;
  // a scene already open (an update from inside a frame) stays open
  bool began = beginscene();
  // render shows monster.textureId; this step is what makes renderedOnce true.
  monster.render();
  if (began)
    endscene();
  renderedOnce = true;
}

// Lua methods: strings are strings or numbers (none when missing), numbers are numbers or
// numeric strings (0 otherwise).

int GuiMonster::luaSetResource(lua_State *L)
{
  monster.load(lua_arg_text(L, 1));
  return 0;
}

int GuiMonster::luaSetTexture(lua_State *L)
{
  const char *from = lua_arg_text(L, 1), *to = lua_arg_text(L, 2);
  if (from && to)
    monster.setTexture(from, to);
  return 0;
}

int GuiMonster::luaSetSelfFx(lua_State *L)
{
  const char *name = lua_arg_text(L, 1);
  bool mode = lua_toboolean(L, 2);
  monster.setSelfFx(name, mode, lua_arg_text(L, 3));
  return 0;
}

int GuiMonster::luaSetTrailsFx(lua_State *L)
{
  monster.setTrailsFx(lua_arg_text(L, 1));
  return 0;
}

int GuiMonster::luaSetAnim(lua_State *L)
{
  monster.setAnim(lua_arg_text(L, 1));
  return 0;
}

int GuiMonster::luaSetScale(lua_State *L)
{
  monster.scale = lua_arg_float(L, 1);
  return 0;
}

int GuiMonster::luaSetHeight(lua_State *L)
{
  monster.height = lua_arg_float(L, 1);
  return 0;
}

int GuiMonster::luaSetYAngle(lua_State *L)
{
  // Degrees become radians, so 90 gives about 1.5708.
  monster.yAngle = lua_arg_float(L, 1) * 0.017453292f;
  return 0;
}

int GuiMonster::luaSetYOffset(lua_State *L)
{
  monster.yOffset = lua_arg_float(L, 1);
  return 0;
}

int GuiMonster::luaSetBonusColor(lua_State *L)
{
  // Arguments 1 to 3 are red, green and blue; alpha is always set to 1.
  for (int i = 0; i < 3; i++)
    monster.bonusColor[i] = lua_arg_float(L, i + 1);
  monster.bonusColor[3] = 1.f;
  return 0;
}

int GuiMonster::luaSetFastPhys(lua_State *L)
{
  monster.setFastPhys(lua_arg_text(L, 1));
  return 0;
}

int GuiMonster::luaSetEyesFx(lua_State *L)
{
  const char *name = lua_arg_text(L, 1), *bone = lua_arg_text(L, 2);
  monster.setEyesFx(name, bone, Point3(lua_arg_float(L, 3), lua_arg_float(L, 4), lua_arg_float(L, 5)));
  return 0;
}

int GuiMonster::luaUpdate(lua_State *)
{
  update();
  return 0;
}

const LuaMethod<GuiMonster> *LuaBinding<GuiMonster>::methods()
{
  static const LuaMethod<GuiMonster> m[] = {
    {"setResource", &GuiMonster::luaSetResource},
    {"setTexture", &GuiMonster::luaSetTexture},
    {"setSelfFx", &GuiMonster::luaSetSelfFx},
    {"setTrailsFx", &GuiMonster::luaSetTrailsFx},
    {"setAnim", &GuiMonster::luaSetAnim},
    {"setScale", &GuiMonster::luaSetScale},
    {"setHeight", &GuiMonster::luaSetHeight},
    {"setYAngle", &GuiMonster::luaSetYAngle},
    {"setYOffset", &GuiMonster::luaSetYOffset},
    {"setBonusColor", &GuiMonster::luaSetBonusColor},
    {"setFastPhys", &GuiMonster::luaSetFastPhys},
    {"setEyesFx", &GuiMonster::luaSetEyesFx},
    {"update", &GuiMonster::luaUpdate},
    {nullptr, nullptr},
  };
  return m;
}

void register_gui_monster_lua(lua_State *L)
{
  // The parent's table is copied into the class's: the GUI core's classes come first.
  lua_getglobal(L, LuaBinding<GuiVisual>::name);
  // The core classes are registered only when the parent's global table is missing, so they are
  // not registered a second time.
  bool haveParent = lua_istable(L, -1);
  lua_pop(L, 1);
  if (!haveParent)
    register_gui_core_lua_classes(L);
  register_lua_class<GuiMonster>(L);
}

// The loading screen's character.

namespace
{
class LoadingMonster final : public LoadingCharacter
{
public:
  LoadingMonster(const char *res_name, float deg_per_sec) : degPerSec(deg_per_sec)
  {
    monster.load(res_name);
    lastTime = game_time_msec();
  }
  void render() override
  {
    int now = game_time_msec();
    // The angle advances by the elapsed game time, so 90 degrees per second over 500 ms adds 45
    // degrees. fmodf then keeps the angle within ±360, and a negative speed turns the character
    // the other way.
    angle += degPerSec * float(now - lastTime) * 0.001f;
    lastTime = now;
    angle = fmodf(angle, 360.f);
    monster.yAngle = angle * 0.017453292f;
    monster.render();
  }
  // This returns -1 while no character is loaded.
  int textureId() override { return monster.character ? int(monster.textureId) : -1; }

private:
  MonsterRender monster;
  float degPerSec, angle = 0.f;
  int lastTime = 0;
};
} // namespace

// This returns null without a device or without either shader variable, so callers must handle
// null. The object is made with new.
LoadingCharacter *create_loading_monster(const char *res_name, float deg_per_sec)
{
  // Without the game's shaders (a bare driver) there is nothing to draw the character with.
  if (!is_driver_created() || find_shader_var_id("is_frozen") < 0 || find_shader_var_id("mirok_girl_mode") < 0)
    return nullptr;
  return new LoadingMonster(res_name, deg_per_sec);
}
