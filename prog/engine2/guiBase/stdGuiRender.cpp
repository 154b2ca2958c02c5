// The 2D renderer's state and drawing: passes, viewports, colour, texture and shader selection,
// rectangles, quads, borders and frames. Text is in guiText.cpp.
#include "guiBaseInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <debug/ost_fatal.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderVars.h>
#include <string.h>
#include <string>
#include <vector>

namespace StdGuiRender
{
bool render_started = false;
// Key of the bound texture: -1 for none, the texture id, or -2 - id for a font texture, so a font
// key never equals a plain id. For example, font texture 5 gives -7.
int cur_tex_key = -1;
bool cur_transparent = false;
// True when the current viewport has no area; setview is then skipped.
bool viewport_empty = false;
GuiState st;
} // namespace StdGuiRender

using namespace StdGuiRender;

namespace
{
const float TINY = 5.421010862427522e-20f; // 2^-64
// Two triangles over the corners in the order render_rect_uv builds them: (x0,y0), (x0,y1),
// (x1,y1), (x1,y0).
const uint16_t QUAD_INDICES[6] = {0, 2, 1, 2, 0, 3};

// False for null, for non-texture resources and when the info cannot be read. Otherwise true for
// an alpha flag or any listed format.
bool texture_has_alpha(BaseTexture *tex)
{
  TextureInfo info;
  if (!tex || tex->getResourceType() != RES3D_TEX || !static_cast<Texture *>(tex)->getinfo(info, 0))
    return false;
  if (info.cflg & TEXCF_ALPHA_MASK)
    return true;
  switch (info.cflg & TEXFMT_MASK)
  {
    case TEXFMT_A2R10G10B10:
    case TEXFMT_A2B10G10R10:
    case TEXFMT_A16B16G16R16:
    case TEXFMT_A16B16G16R16F:
    case TEXFMT_A32B32G32R32F:
    case TEXFMT_DXT3:
    case TEXFMT_DXT5:
    case TEXFMT_A8R8G8B8:
    case TEXFMT_A8:
    case TEXFMT_A1R5G5B5:
    case TEXFMT_A4R4G4B4: return true;
    default: return false;
  }
}

// Drawing counts as transparent when the colour's alpha is below 255 or the texture has alpha.
void update_transparent() { cur_transparent = st.color.a < 0xFF || st.texHasAlpha; }

// Edges are inclusive, so rectangles that only share a border still touch.
bool touches(const Rect &a, const Rect &b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

// Maps the 8x fixed-point positions to clip space: 0.125 undoes the x8 of to_fixed, and y is
// flipped. With x0 = 0 and w = 100, c[0] = 0.0025 and c[2] = -1.01, so x = 100 (fixed 800) lands
// at 0.99. A zero or negative size leaves that axis at zero.
void send_viewport_transform(const Rect &v)
{
  float w = v.x1 - v.x0, h = v.y1 - v.y0;
  float c[4] = {0, 0, 0, 0};
  if (w > 0)
    c[0] = 2 / w * 0.125f, c[2] = -2 * (v.x0 + 0.5f) / w - 1;
  if (h > 0)
    c[1] = -2 / h * 0.125f, c[3] = 2 * (v.y0 + 0.5f) / h + 1;
  set_global_shader_color4(gui_vars.viewportRect, c[0], c[1], c[2], c[3]);
}

// driver_view forces the transform to be sent even for an empty viewport. The hardware view is set
// only for a non-empty one, in device pixels via scaleX/scaleY.
void make_current(const Rect &v, bool driver_view)
{
  st.viewport = v;
  viewport_empty = !(v.x0 < v.x1 && v.y0 < v.y1);
  if (viewport_empty && !driver_view)
    return;
  if (!viewport_empty)
    setview(int(v.x0 * st.scaleX), int(v.y0 * st.scaleY), int((v.x1 - v.x0) * st.scaleX),
      int((v.y1 - v.y0) * st.scaleY), 0, 1);
  send_viewport_transform(v);
}

// Bytewise compare, so any bit difference counts as a different rect.
bool same_rect(const Rect &a, const Rect &b) { return memcmp(&a, &b, sizeof(Rect)) == 0; }
} // namespace

// NaN gives 0, and results are clamped to the int16 range and truncated toward zero. For example,
// 12.3 with k = 8 gives 98, and 5000 with k = 8 clamps to 32767.
int16_t StdGuiRender::to_fixed(float v, float k)
{
  float f = v * k;
  if (f != f)
    return 0;
  return f >= 32767.f ? 32767 : f <= -32768.f ? -32768 : int16_t(int(f));
}

void StdGuiRender::init()
{
  gui_render_cache_init();
  st.shaderName.clear();
  st.material.release();
  set_shader("gui_default");
  st.penX = st.penY = 0;
  set_font(0, 0);
  st.stack.clear();
  int w, h;
  get_screen_size(w, h);
  st.screenW = float(w), st.screenH = float(h);
  st.scaleX = st.scaleY = st.pixelX = st.pixelY = 1;
  st.viewport = {0, 0, st.screenW, st.screenH};
  viewport_empty = !(w > 0 && h > 0);
  cur_tex_key = -1;
  st.texHasAlpha = false;
  cur_transparent = false;
}

void StdGuiRender::get_render_screen_size(float &w, float &h)
{
  w = st.screenW;
  h = st.screenH;
}

void StdGuiRender::close()
{
  reset_font_fx();
  reset_font_tex2();
  gui_render_cache_close();
  st.material.release();
  st.shaderName.clear();
  st.stack.clear();
  st.stack.shrink_to_fit();
  st.textQuads.clear();
  st.textQuads.shrink_to_fit();
  render_started = false;
}

// end_render must come first; a non-empty stack is fatal. A zero logical size means the screen
// size. Scale is screen over logical, so a 1920 screen with lw 960 gives scaleX 2 and pixelX 0.5.
void StdGuiRender::start_render(float lw, float lh)
{
  if (!st.stack.empty())
    OST_FATAL("you must call StdGuiRender::end_render() before new StdGuiRender::start_render()!");
  st.savedInstancing = set_instancing_enabled(false);
  unset_shaders();
  reset_shader_state_cache();
  set_fog_type(0);
  if (lw == 0)
    lw = st.screenW;
  if (lh == 0)
    lh = st.screenH;
  // Sizes within TINY of zero use the screen size itself as the scale.
  st.scaleX = (lw > TINY || lw < -TINY) ? st.screenW / lw : st.screenW;
  st.scaleY = (lh > TINY || lh < -TINY) ? st.screenH / lh : st.screenH;
  st.pixelX = st.scaleX < TINY ? 0 : 1 / st.scaleX;
  st.pixelY = st.scaleY < TINY ? 0 : 1 / st.scaleY;
  st.viewport = {0, 0, lw, lh};
  viewport_empty = !(lw > 0 && lh > 0);
  // The stack's first element is the full logical viewport; get_logical_size reads it, and
  // restore_viewport never pops it.
  st.stack.push_back(st.viewport);
  send_viewport_transform(st.viewport);
  set_font(0, 0);
  render_started = true;
}

void StdGuiRender::get_logical_size(float &w, float &h)
{
  const Rect &r = st.stack.empty() ? st.viewport : st.stack.front();
  w = r.x1 - r.x0;
  h = r.y1 - r.y0;
}

// Queued geometry is flushed before the pipeline states and instancing are restored. Leaving more
// than the base viewport on the stack is fatal.
void StdGuiRender::end_render()
{
  render_started = false;
  flush_cache();
  restore_fixed_pipeline_states();
  if (is_instancing_enabled() != st.savedInstancing)
    set_instancing_enabled(st.savedInstancing);
  if (st.stack.size() > 1)
    OST_FATAL("set_viewport/restore_viewport mismatch! left %d viewports in the stack!", int(st.stack.size()) - 1);
  st.stack.clear();
}

// Always pushes, even an unchanged or empty result, so each call pairs with one restore_viewport.
// The request is normalised and clipped to the current viewport: current {0,0,100,100} and request
// {50,50,150,80} give {50,50,100,80}. No overlap, or an all-zero current viewport, gives the empty
// rect.
void StdGuiRender::set_viewport(const Rect &r)
{
  Rect n = r;
  if (n.x0 > n.x1)
    std::swap(n.x0, n.x1);
  if (n.y0 > n.y1)
    std::swap(n.y0, n.y1);
  const Rect &c = st.viewport;
  Rect empty = {0, 0, 0, 0};
  if (!same_rect(c, empty) && c.x0 <= n.x1 && c.y0 <= n.y1 && n.x0 <= c.x1 && n.y0 <= c.y1)
  {
    n = {n.x0 > c.x0 ? n.x0 : c.x0, n.y0 > c.y0 ? n.y0 : c.y0, n.x1 < c.x1 ? n.x1 : c.x1, n.y1 < c.y1 ? n.y1 : c.y1};
    if (!(n.x0 < n.x1 && n.y0 < n.y1))
      n = empty;
  }
  else
    n = empty;
  st.stack.push_back(n);
  if (same_rect(n, st.viewport))
    return;
  // Queued quads are drawn with the old viewport before it changes.
  flush_cache();
  make_current(n, false);
}

void StdGuiRender::restore_viewport()
{
  if (st.stack.size() <= 1)
    return;
  st.stack.pop_back();
  const Rect &top = st.stack.back();
  if (same_rect(top, st.viewport))
    return;
  flush_cache();
  make_current(top, true);
}

const Rect &StdGuiRender::get_viewport() { return st.viewport; }
int StdGuiRender::get_viewport_depth() { return int(st.stack.size()); }
float StdGuiRender::get_scale_x() { return st.scaleX; }
float StdGuiRender::get_scale_y() { return st.scaleY; }

void StdGuiRender::set_color(Z3DCOLOR c)
{
  st.color = c;
  update_transparent();
}

Z3DCOLOR StdGuiRender::get_color() { return st.color; }

// The same key does nothing, and BAD_TEXTUREID unbinds. The managed texture is acquired only while
// its alpha is read.
void StdGuiRender::set_texture(TextureId id)
{
  if (id == cur_tex_key)
    return;
  if (id == BAD_TEXTUREID)
  {
    cur_tex_key = -1;
    st.texHasAlpha = false;
    update_transparent();
    return;
  }
  BaseTexture *tex = acquire_managed_texture(id);
  set_texture_ex(id, tex, false);
  release_managed_texture(id);
}

void StdGuiRender::set_texture_ex(TextureId id, BaseTexture *tex, bool font)
{
  if (font)
  {
    int key = -2 - id;
    // Pending text quads are drawn before the font texture changes.
    if (key != cur_tex_key)
      draw_text_quads();
    cur_tex_key = key;
    st.texHasAlpha = true;
  }
  else
  {
    cur_tex_key = id;
    st.texHasAlpha = texture_has_alpha(tex);
  }
  update_transparent();
}

// Null falls back to the default shader. Switching flushes first, then reapplies colour and
// viewport transform to the new material and resets font effects and the texture.
void StdGuiRender::set_material(ShaderMaterial *mat)
{
  if (!mat)
  {
    set_shader(nullptr);
    return;
  }
  const char *name = mat->getShaderClassName();
  // The same shader class name counts as no change, even for a different material object.
  if (name && st.shaderName == name)
    return;
  flush_cache();
  st.shaderName = name ? name : "";
  st.material = mat;
  gui_render_cache_set_shader(mat);
  set_color(st.color);
  send_viewport_transform(st.viewport);
  reset_font_fx();
  reset_font_tex2();
  set_texture(BAD_TEXTUREID);
}

// null means the default shader, and a shader that cannot be found is fatal.
void StdGuiRender::set_shader(const char *name)
{
  if (!name)
    name = "gui_default";
  if (st.shaderName == name)
    return;
  flush_cache();
  ShaderMaterial *mat = new_shader_material_by_name(name, nullptr);
  if (!mat)
    OST_FATAL("StdGuiRender - shader '%s' not found!", name);
  RefPtr<ShaderMaterial> hold(mat);
  set_material(mat);
}

const char *StdGuiRender::get_shader_name() { return st.shaderName.c_str(); }

void StdGuiRender::add_quad(const GuiVertex v[4])
{
  gui_render_cache_add_quads(v, 4, QUAD_INDICES, 2);
}

// Reversed edges are swapped together with their texture coordinates, so a mirrored rect keeps its
// mapping. Rects that do not touch the viewport are dropped. Positions use 1/8 and texture
// coordinates 1/4096 fixed point, so u = 1 becomes 4096.
void StdGuiRender::render_rect_uv(float u0, float v0, float u1, float v1, float x0, float y0, float x1, float y1)
{
  if (x0 > x1)
    std::swap(x0, x1), std::swap(u0, u1);
  if (y0 > y1)
    std::swap(y0, y1), std::swap(v0, v1);
  if (!touches({x0, y0, x1, y1}, st.viewport))
    return;
  uint32_t c = st.color.u;
  int16_t px0 = to_fixed(x0, 8), py0 = to_fixed(y0, 8), px1 = to_fixed(x1, 8), py1 = to_fixed(y1, 8);
  int16_t tu0 = to_fixed(u0, 4096), tv0 = to_fixed(v0, 4096), tu1 = to_fixed(u1, 4096), tv1 = to_fixed(v1, 4096);
  GuiVertex q[4] = {{px0, py0, c, tu0, tv0, 0, 0}, {px0, py1, c, tu0, tv1, 0, 0}, {px1, py1, c, tu1, tv1, 0, 0},
    {px1, py0, c, tu1, tv0, 0, 0}};
  add_quad(q);
}

// Unbinds the texture first, so the rect is drawn in flat colour.
void StdGuiRender::render_rect(float x0, float y0, float x1, float y1)
{
  set_texture(BAD_TEXTUREID);
  render_rect_uv(0, 0, 0, 0, x0, y0, x1, y1);
}

// Uses the whole texture when one is bound.
void StdGuiRender::render_rect_t(float x0, float y0, float x1, float y1)
{
  if (cur_tex_key == -1)
    render_rect(x0, y0, x1, y1);
  else
    render_rect_uv(0, 0, 1, 1, x0, y0, x1, y1);
}

// p and uv are four x,y pairs in corner order. Culling uses the bounding box of the four points.
void StdGuiRender::render_quad_t(const float p[8], const float uv[8])
{
  Rect box = {p[0], p[1], p[0], p[1]};
  for (int i = 1; i < 4; i++)
  {
    box.x0 = p[2 * i] < box.x0 ? p[2 * i] : box.x0;
    box.y0 = p[2 * i + 1] < box.y0 ? p[2 * i + 1] : box.y0;
    box.x1 = p[2 * i] > box.x1 ? p[2 * i] : box.x1;
    box.y1 = p[2 * i + 1] > box.y1 ? p[2 * i + 1] : box.y1;
  }
  if (!touches(box, st.viewport))
    return;
  GuiVertex q[4];
  for (int i = 0; i < 4; i++)
    q[i] = {to_fixed(p[2 * i], 8), to_fixed(p[2 * i + 1], 8), st.color.u, to_fixed(uv[2 * i], 4096),
      to_fixed(uv[2 * i + 1], 4096), 0, 0};
  add_quad(q);
}

// The top and bottom strips span the full width and the side strips fit between them, so no corner
// is drawn twice. A thickness within TINY of zero draws nothing.
void StdGuiRender::render_border(float x0, float y0, float x1, float y1, float t)
{
  if (t < TINY && t > -TINY)
    return;
  render_rect(x0, y0, x1, y0 + t);
  render_rect(x0, y1 - t, x1, y1);
  render_rect(x0, y0 + t, x0 + t, y1 - t);
  render_rect(x1 - t, y0 + t, x1, y1 - t);
}

// The fill is skipped when the border leaves no inner width. The colour is left at whichever of
// border or fill was set last.
void StdGuiRender::render_frame(Z3DCOLOR fill, float x0, float y0, float x1, float y1, float t, Z3DCOLOR border)
{
  if (x1 - t > x0 + t)
  {
    set_color(fill);
    render_rect(x0 + t, y0 + t, x1 - t, y1 - t);
  }
  if (t > 0)
  {
    set_color(border);
    render_border(x0, y0, x1, y1, t);
  }
}
