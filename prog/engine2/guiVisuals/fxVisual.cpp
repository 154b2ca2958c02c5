// The effect visual: an effect instance drawn at the centre of the visual in a flat view of
// screen pixels, between two passes of the 2D renderer; the list that advances all of them.
#include "guiVisualsInternal.h"
#include <3d/ost_drv3d.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <scene/ost_currentView.h>
#include <shaders/ost_renderElemCache.h>
#include <math.h>
#include <string.h>
#include <vector>

namespace
{
// Created by the first init and never replaced. Each initialised visual appears in it once;
// act_gui_fx_visuals advances the effects it lists, and the destructor erases the visual from it.
Tab<GuiFXRenderVisual *> *fx_visuals = nullptr;

// Linear search by pointer. Returns -1 both before any init has created the list and when v is not
// in it.
int listed_at(const GuiFXRenderVisual *v)
{
  if (fx_visuals)
    for (int i = 0; i < fx_visuals->size(); i++)
      if ((*fx_visuals)[i] == v)
        return i;
  return -1;
}

// The effect of a resource of the "Effect" class (a resource of another class is no effect).
EffectObject *effect_prototype(const char *name)
{
  GameResource *res = get_game_resource_by_name(name);
  if (!res)
    return nullptr;
  // The lookup holds a resource reference. It is handed back here when the class does not match.
  // On success it stays held, and the caller releases it by name: init does so when the clone
  // fails, and init and the destructor do so later through effectName.
  if (get_game_resource_class_id_by_name(name) != EFFECT_GAMERES_CLASSID)
  {
    release_game_resource_by_name(name);
    return nullptr;
  }
  return reinterpret_cast<EffectObject *>(res);
}

TMatrix identity_tm()
{
  TMatrix tm;
  tm.identity();
  return tm;
}

void append_rotation(TMatrix &tm, const float r[3][3])
{
  // All four rows are multiplied on the right by r, the offset row 3 included, so an offset set
  // before a rotation turns with it. The row is copied into v first because it is overwritten
  // while it is read. Example: X by 90 degrees (c=0, s=1) turns row (0,1,0) into (0,0,-1).
  for (int row = 0; row < 4; row++)
  {
    float v[3] = {tm.m[row][0], tm.m[row][1], tm.m[row][2]};
    for (int c = 0; c < 3; c++)
      tm.m[row][c] = v[0] * r[0][c] + v[1] * r[1][c] + v[2] * r[2][c];
  }
}

// The driver's viewport over the clip rectangle, with the projection moved so that the
// picture keeps its place on the screen. False when nothing of the screen is left.
bool clip_projection(const StdGuiRender::Rect &clip, int sw, int sh, TMatrix4 &proj)
{
  // The clip is cut to the screen and truncated to whole pixels. When nothing is left, the
  // function returns before touching proj or the viewport.
  int x0 = int(clip.x0 > 0 ? clip.x0 : 0), y0 = int(clip.y0 > 0 ? clip.y0 : 0);
  int x1 = int(clip.x1 < sw ? clip.x1 : sw), y1 = int(clip.y1 < sh ? clip.y1 : sh);
  if (x1 <= x0 || y1 <= y0)
    return false;
  int w = x1 - x0, h = y1 - y0;
  float sx = float(sw) / w, sy = float(sh) / h;
  // Example with sw=800 and a clip from x0=200 to x1=600: w=400, sx=2 and ox=0, so the full-screen
  // coordinate -0.5 (pixel 200) maps to -1, the new viewport's left edge. Y has the opposite sign
  // because pixel rows grow downwards.
  float ox = sx - 1.f - 2.f * x0 / w, oy = 1.f - sy + 2.f * y0 / h;
  TMatrix4 m;
  m.identity();
  m.m[0][0] = sx, m.m[1][1] = sy, m.m[3][0] = ox, m.m[3][1] = oy;
  matrix44_mul(proj, m, proj);
  setview(x0, y0, w, h, 0.f, 1.f);
  return true;
}
} // namespace

GuiFXRenderVisual::~GuiFXRenderVisual()
{
  // When the visual is listed, init has run, and a live effect then holds a reference to
  // effectName. That reference is released before the clone is deleted. Erasing the entry stops
  // act_gui_fx_visuals from reaching a destroyed visual.
  retireScriptHandle();
  int at = listed_at(this);
  if (at >= 0)
  {
    if (effect)
    {
      if (!effectName.empty())
        release_game_resource_by_name(effectName.str());
      delete effect;
      effect = nullptr;
    }
    fx_visuals->erase(at);
  }
  else
    delete effect;
}

void GuiFXRenderVisual::init(const char *name)
{
  // A null or empty name keeps the current effect and transform and only makes sure the visual is
  // listed.
  if (name && *name)
  {
    if (effect)
    {
      // This runs before effectName is reassigned, so it releases the old name's reference. The
      // new name is stored even when its lookup fails; effect then stays null and the destructor
      // releases nothing.
      release_game_resource_by_name(effectName.str());
      delete effect;
      effect = nullptr;
    }
    effectName = name;
    if (EffectObject *proto = effect_prototype(name))
    {
      effect = proto->clone();
      if (!effect)
        release_game_resource_by_name(name);
      else
      {
        // The clone starts with identity placement. render overwrites HUID_TM on every frame.
        TMatrix ident = identity_tm();
        effect->setParam(HUID_TM, &ident);
        effect->setParam(HUID_EMITTER_TM, &ident);
      }
    }
    transform.identity();
  }
  if (!fx_visuals)
    fx_visuals = new Tab<GuiFXRenderVisual *>(container_allocator);
  // Checking first keeps repeated init calls from listing the visual twice.
  if (listed_at(this) < 0)
    fx_visuals->push_back(this, 8);
}

void GuiFXRenderVisual::setFxOffset(float x, float y, float z)
{
  // Offsets accumulate on the translation row; resetFxMatrix starts over.
  transform.m[3][0] += x;
  transform.m[3][1] += y;
  transform.m[3][2] += z;
}

void GuiFXRenderVisual::setFxRotateAngles(const char *axis, float degrees)
{
  // Only a one-character axis is accepted. Longer strings and unknown letters change nothing.
  if (!axis || !axis[0] || axis[1])
    return;
  float a = degrees * 0.017453292f;
  // An angle of exactly zero gives an exact 1 and 0 with no trigonometry.
  float c = a == 0.f ? 1.f : cosf(a), s = a == 0.f ? 0.f : sinf(a);
  switch (axis[0])
  {
    case 'X':
    case 'x':
    {
      const float r[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
      append_rotation(transform, r);
      break;
    }
    case 'Y':
    case 'y':
    {
      const float r[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
      append_rotation(transform, r);
      break;
    }
    case 'Z':
    case 'z':
    {
      const float r[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
      append_rotation(transform, r);
      break;
    }
    default: break;
  }
}

void GuiFXRenderVisual::setFxScale(float x, float y, float z)
{
  float w, h;
  StdGuiRender::get_logical_size(w, h);
  // X is scaled by the logical width over 800 and y by the logical height over 600, while z is
  // used as given. Example: a logical width of 1600 with x=1 gives 2. Every row is scaled, so
  // earlier offsets scale too.
  float k[3] = {x * w * 0.00125f, y * h * 0.0016666667f, z};
  for (int row = 0; row < 4; row++)
    for (int c = 0; c < 3; c++)
      transform.m[row][c] *= k[c];
}

void GuiFXRenderVisual::setFxLife(float v)
{
  if (effect)
    effect->setParam(HUID_GUI_PARAM, &v);
}

void GuiFXRenderVisual::render(Event *e)
{
  // A hidden visual returns before the pass is suspended, so its children are not drawn either.
  if (!effect || isHidden())
    return;
  SuspendedGuiPass pass;
  pass.suspend();

  int sw = 0, sh = 0;
  get_screen_size(sw, sh);
  TMatrix4 view, proj, world;
  gettm(TM_VIEW, &view);
  gettm(TM_PROJ, &proj);
  gettm(TM_WORLD, &world);
  int vx, vy, vw, vh;
  float vzn, vzf;
  bool haveView = getview(vx, vy, vw, vh, vzn, vzf);
  // The driver matrices, viewport and current view are all saved here and restored below, so the
  // 2D pass resumes with the state it had.
  CurrentView savedView = current_view;
  set_current_view_tm(identity_tm());

  TMatrix4 ident, p;
  ident.identity();
  p.identity();
  // One unit is one screen pixel, with the origin at the screen centre. A zero screen size gives a
  // zero scale instead of a division by zero.
  p.m[0][0] = sw ? 2.f / sw : 0.f;
  p.m[1][1] = sh ? 2.f / sh : 0.f;
  p.m[2][2] = 0.0001000001f;
  p.m[3][2] = -0.000001000001f;
  bool visible = true;
  // Inside a pass, the effect is clipped to the innermost GUI viewport.
  if (pass.open)
    visible = clip_projection(pass.clip, sw, sh, p);
  settm(TM_VIEW, ident);
  settm(TM_PROJ, p);
  settm(TM_WORLD, ident);

  TMatrix tm = transform;
  // The rectangle's centre is moved into centre-origin coordinates with y pointing up. Example:
  // sw=800, sh=600, rect x=100, width=200, y=50, height=100 gives the offset (-200, 200), added to
  // the visual's own transform.
  tm.m[3][0] += rect.x + rect.width * 0.5f - float(sw / 2);
  tm.m[3][1] += float(sh / 2) - (rect.y + rect.height * 0.5f);
  tm.m[3][2] += 1.0f;
  effect->setParam(HUID_TM, &tm);

  // With an empty clip nothing is drawn, but the matrices are still restored below.
  if (visible)
  {
    reset_shader_state_cache();
    effect->render(0);
    effect->render(1);
    effect->render(2);
    restore_fixed_pipeline_states();
  }

  // The viewport is set back only when getview reported one.
  current_view = savedView;
  settm(TM_VIEW, view);
  settm(TM_PROJ, proj);
  settm(TM_WORLD, world);
  if (haveView)
    setview(vx, vy, vw, vh, vzn, vzf);
  pass.resume();
  // Children are drawn after the 2D pass has resumed.
  GuiVisual::render(e);
}

void act_gui_fx_visuals(float dt)
{
  if (!fx_visuals)
    return;
  // Hidden visuals are advanced as well, because isHidden is not checked here.
  for (int i = 0; i < fx_visuals->size(); i++)
    if (EffectObject *fx = (*fx_visuals)[i]->effect)
      fx->update(dt);
}

int gui_fx_visual_count() { return fx_visuals ? fx_visuals->size() : 0; }
bool gui_fx_visual_listed(const GuiFXRenderVisual *v) { return listed_at(v) >= 0; }

void GuiFXRenderVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }

int GuiFXRenderVisual::luaInit(lua_State *L)
{
  init(lua_arg_text(L, 1));
  return 0;
}

int GuiFXRenderVisual::luaSetFxOffset(lua_State *L)
{
  setFxOffset(lua_arg_float(L, 1), lua_arg_float(L, 2), lua_arg_float(L, 3));
  return 0;
}

int GuiFXRenderVisual::luaResetFxMatrix(lua_State *)
{
  resetFxMatrix();
  return 0;
}

int GuiFXRenderVisual::luaSetFxRotateAngles(lua_State *L)
{
  setFxRotateAngles(lua_arg_text(L, 1), lua_arg_float(L, 2));
  return 0;
}

int GuiFXRenderVisual::luaSetFxScale(lua_State *L)
{
  setFxScale(lua_arg_float(L, 1), lua_arg_float(L, 2), lua_arg_float(L, 3));
  return 0;
}

int GuiFXRenderVisual::luaSetFxLife(lua_State *L)
{
  setFxLife(lua_arg_float(L, 1));
  return 0;
}

// The table ends with a null entry.
const LuaMethod<GuiFXRenderVisual> *LuaBinding<GuiFXRenderVisual>::methods()
{
  static const LuaMethod<GuiFXRenderVisual> m[] = {
    {"init", &GuiFXRenderVisual::luaInit},
    {"setFxOffset", &GuiFXRenderVisual::luaSetFxOffset},
    {"resetFxMatrix", &GuiFXRenderVisual::luaResetFxMatrix},
    {"setFxRotateAngles", &GuiFXRenderVisual::luaSetFxRotateAngles},
    {"setFxScale", &GuiFXRenderVisual::luaSetFxScale},
    {"setFxLife", &GuiFXRenderVisual::luaSetFxLife},
    {nullptr, nullptr},
  };
  return m;
}

void SuspendedGuiPass::suspend()
{
  // Without a started 2D pass nothing is kept, and resume does nothing.
  open = StdGuiRender::render_started;
  if (!open)
    return;
  StdGuiRender::get_logical_size(logicalW, logicalH);
  scaleX = StdGuiRender::get_scale_x();
  scaleY = StdGuiRender::get_scale_y();
  const StdGuiRender::Rect &top = StdGuiRender::get_viewport();
  // The clip comes from the innermost viewport, taken before the stack is unwound. Logical units
  // are turned into screen pixels by the render scale.
  clip = {top.x0 * scaleX, top.y0 * scaleY, top.x1 * scaleX, top.y1 * scaleY};
  // Stops at depth 1, so the bottom viewport is not kept. Entries are stored innermost first.
  while (StdGuiRender::get_viewport_depth() > 1)
  {
    viewports.push_back(StdGuiRender::get_viewport());
    StdGuiRender::restore_viewport();
  }
  StdGuiRender::end_render();
}

void SuspendedGuiPass::resume()
{
  if (!open)
    return;
  StdGuiRender::start_render(logicalW, logicalH);
  // Pushing from the last stored entry back to the first rebuilds the stack in its original order,
  // on top of the one that start_render sets up.
  for (int i = int(viewports.size()) - 1; i >= 0; i--)
    StdGuiRender::set_viewport(viewports[i]);
}
