// The graph visual: a line strip of pre-transformed points drawn straight through the driver
// in the texture factor's colour, inside the visual's rectangle.
#include "guiVisualsInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvTextures.h>
#include <bindLua/ost_luaClasses.h>
#include <d3d9/ost_d3d9.h>

StdGuiGraphVisual::~StdGuiGraphVisual()
{
  retireScriptHandle();
  // The count is zeroed along with the buffer, so render's check on both stays consistent.
  if (vertexBuffer)
    vertexBuffer->destroy();
  vertexBuffer = nullptr;
  vertexCount = 0;
}

void StdGuiGraphVisual::render(Event *e)
{
  // An empty value list returns before the pass or the children are touched.
  if (isHidden() || !values.size())
    return;
  SuspendedGuiPass pass;
  pass.suspend();
  IDirect3DDevice9 *d = get_d3d_device();
  // A line strip needs at least two vertices.
  if (d && vertexBuffer && vertexCount > 1)
  {
    // Fixed-function state with no shaders and no texture: stage 0 outputs only the texture
    // factor, which is set to lineColor, and blending and fog are off.
    set_pixel_shader(-1);
    set_vertex_shader(-1);
    settex(nullptr, 0);
    set_cull_mode(D3DCULL_NONE);
    set_depth_write(false);
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    set_fog_type(0);
    disable_alpha_blend();
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, lineColor.u);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // The vertices are already transformed (XYZRHW), four floats and a stride of 16 bytes, so they
    // go to the screen unchanged.
    set_fvf_vdecl(D3DFVF_XYZRHW);
    setvsrc(0, vertexBuffer, 0, 16);
    int vx, vy, vw, vh;
    float zn, zf;
    bool saved = getview(vx, vy, vw, vh, zn, zf);
    // The rectangle is in logical units and is scaled to pixels by the pass's scale. Without a
    // pass it is taken as pixels.
    float sx = pass.open ? pass.scaleX : 1.f, sy = pass.open ? pass.scaleY : 1.f;
    // the rectangle, cut to the clip of the pass around it
    float x0 = rect.x * sx, y0 = rect.y * sy, x1 = (rect.x + rect.width) * sx, y1 = (rect.y + rect.height) * sy;
    if (pass.open)
    {
      x0 = x0 > pass.clip.x0 ? x0 : pass.clip.x0, y0 = y0 > pass.clip.y0 ? y0 : pass.clip.y0;
      x1 = x1 < pass.clip.x1 ? x1 : pass.clip.x1, y1 = y1 < pass.clip.y1 ? y1 : pass.clip.y1;
    }
    // The viewport does the clipping of the lines. A strip of n vertices has n-1 segments.
    if (x1 > x0 && y1 > y0 && setview(int(x0), int(y0), int(x1 - x0), int(y1 - y0), 0.f, 0.f))
      draw(D3DPT_LINESTRIP, 0, vertexCount - 1);
    if (saved)
      setview(vx, vy, vw, vh, zn, zf);
  }
  pass.resume();
  GuiVisual::render(e);
}

void StdGuiGraphVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }

int StdGuiGraphVisual::luaSetLineThickness(lua_State *L)
{
  float t = lua_arg_float(L, 1);
  // Negative thicknesses become 1; zero is kept.
  lineThickness = t < 0.f ? 1.f : t;
  return 0;
}

int StdGuiGraphVisual::luaSetLineColor(lua_State *L)
{
  lineColor = lua_get_color(L, 1);
  return 0;
}

int StdGuiGraphVisual::luaSetTopValue(lua_State *L)
{
  topValue = lua_arg_float(L, 1);
  return 0;
}

const LuaMethod<StdGuiGraphVisual> *LuaBinding<StdGuiGraphVisual>::methods()
{
  static const LuaMethod<StdGuiGraphVisual> m[] = {
    {"setLineThickness", &StdGuiGraphVisual::luaSetLineThickness},
    {"setLineColor", &StdGuiGraphVisual::luaSetLineColor},
    {"setTopValue", &StdGuiGraphVisual::luaSetTopValue},
    {nullptr, nullptr},
  };
  return m;
}
