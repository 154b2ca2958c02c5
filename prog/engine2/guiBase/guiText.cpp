// Text of the 2D renderer: font selection, glyph quads, the text effect and the second font
// texture, and text measuring.
#include "guiBaseInternal.h"
#include <3d/ost_drvTextures.h>
#include <shaders/ost_shaderVars.h>
#include <util/ost_wideText.h>
#include <float.h>
#include <string.h>

bool StdGuiRender::utf8_text = false;

using namespace StdGuiRender;

namespace
{
// Glyph quads per list: one list must fit one cache chunk.
const int MAX_TEXT_QUADS = 255;
// One shared index list for up to MAX_TEXT_QUADS quads: 255 quads are 1020 vertices and 1530
// indices, below a cache chunk's 1024 and 1536.
std::vector<uint16_t> text_indices;

const FontGlyph *glyph_of(const FontRec &f, bool wide, unsigned c)
{
  return wide ? f.glyphW(uint16_t(c)) : f.glyph8(uint8_t(c));
}

bool texture_size(BaseTexture *tex, int &w, int &h)
{
  TextureInfo info;
  if (!tex || !static_cast<Texture *>(tex)->getinfo(info, 0) || !info.w || !info.h)
    return false;
  w = info.w, h = info.h;
  return true;
}

void apply_tex2_offsets(const FontRec &f)
{
  if (st.tex2 == BAD_TEXTUREID)
    return;
  float su = st.tex2U, sv = st.tex2V;
  if (!st.tex2ScaleU || !st.tex2ScaleV)
  {
    // A zero scale takes its step from the line height (height + descent, or 1 when that sum is
    // 0). Example: height 20 and descent 4 give k = 0.125/24. A zero V scale uses k itself, and a
    // zero U scale multiplies the h/w stored by set_font_tex2 by k.
    float k = 0.125f / float(f.height + f.descent ? f.height + f.descent : 1);
    if (!st.tex2ScaleV)
      sv = k;
    if (!st.tex2ScaleU)
      su *= k;
  }
  // The offsets are scaled by 8 like the fixed-point positions. They anchor the texture at the
  // pen's x and at the pen's y minus height + tex2Baseline.
  set_global_shader_color4(gui_vars.fontTex2ofs, su, sv, -8 * su * st.penX,
    -8 * sv * (st.penY - float(f.height + st.tex2Baseline)));
}

template <class Ch>
void draw_chars(const FontRec &f, const Ch *text, int count, bool wide)
{
  const Rect &vp = st.viewport;
  // A negative count reads up to the terminating zero, and a zero character ends the text in
  // either case.
  for (int i = 0; count < 0 || i < count; i++)
  {
    unsigned c = unsigned(text[i]);
    if (!c)
      break;
    // Control characters are skipped without moving the pen.
    if (c < 32)
      continue;
    const FontGlyph *g = glyph_of(f, wide, c);
    if (!g)
      continue;
    float adv = float(g->advance + st.spacing);
    // A glyph whose texture slot is out of range or empty only advances the pen.
    BaseTexture *tex = g->texIndex < f.texCount ? f.textures[g->texIndex] : nullptr;
    if (!tex)
    {
      st.penX += adv;
      continue;
    }
    float x0 = st.penX + f.xOfs + g->x0, x1 = st.penX + f.xOfs + g->x1;
    float y0 = st.penY + f.yOfs + g->y0, y1 = st.penY + f.yOfs + g->y1;
    // The pen advances before culling, so glyphs outside the viewport still take up their width.
    st.penX += adv;
    if (!(x0 <= vp.x1 && vp.x0 <= x1 && y0 <= vp.y1 && vp.y0 <= y1))
      continue;
    // With an effect on, a change of font or glyph texture first draws and flushes what is
    // pending. The texel size sent for the effect offsets then matches the glyphs that follow.
    if (st.fxType && (st.font != st.fxLastFont || g->texIndex != st.fxLastTex))
    {
      draw_text_quads();
      flush_cache();
      int tw, th;
      if (texture_size(tex, tw, th))
        set_global_shader_color4(gui_vars.fontFxOfs, st.fxOfsX, st.fxOfsY, 1.f / tw, 1.f / th);
      st.fxLastFont = st.font;
      st.fxLastTex = g->texIndex;
    }
    set_texture_ex(f.texIds[g->texIndex], tex, true);
    // A full list is handed to the cache before the next quad is added, which keeps each list
    // within one chunk.
    if (int(st.textQuads.size()) >= MAX_TEXT_QUADS * 4)
      draw_text_quads();
    uint32_t col = st.color.u;
    int16_t gw = int16_t(g->x1 - g->x0), gh = int16_t(g->y1 - g->y0);
    // Positions are stored in eighths of a pixel and texture coordinates in 1/4096, both
    // saturating to 16 bits.
    int16_t px0 = to_fixed(x0, 8), py0 = to_fixed(y0, 8), px1 = to_fixed(x1, 8), py1 = to_fixed(y1, 8);
    int16_t u0 = to_fixed(g->u0, 4096), v0 = to_fixed(g->v0, 4096), u1 = to_fixed(g->u1, 4096),
            v1 = to_fixed(g->v1, 4096);
    // Corners go (x0,y0), (x0,y1), (x1,y1), (x1,y0). The fourth channel holds the glyph extent,
    // negated on the x0 and y0 sides.
    st.textQuads.push_back({px0, py0, col, u0, v0, int16_t(-gw), int16_t(-gh)});
    st.textQuads.push_back({px0, py1, col, u0, v1, int16_t(-gw), gh});
    st.textQuads.push_back({px1, py1, col, u1, v1, gw, gh});
    st.textQuads.push_back({px1, py0, col, u1, v0, gw, int16_t(-gh)});
  }
}

template <class Ch>
Rect bbox_chars(const FontRec &f, const Ch *text, int count, bool wide, int spacing)
{
  Rect r = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  float pen = 0;
  for (int i = 0; count < 0 || i < count; i++)
  {
    unsigned c = unsigned(text[i]);
    if (!c)
      break;
    const FontGlyph *g = glyph_of(f, wide, c);
    float a = g ? float(g->advance) : 0;
    // A negative advance does not widen the box, and spacing falls between glyphs, so the last
    // glyph adds none. Example: two glyphs of advance 10 with spacing 2 span x 0..22. y always
    // spans -height..0, and empty text keeps the inverted box.
    if (pen <= pen + a)
    {
      r.x0 = pen < r.x0 ? pen : r.x0;
      r.x1 = pen + a > r.x1 ? pen + a : r.x1;
      r.y0 = -float(f.height) < r.y0 ? -float(f.height) : r.y0;
      r.y1 = 0 > r.y1 ? 0 : r.y1;
    }
    pen += a + float(spacing);
  }
  return r;
}

// Reads no render state: the loading job measures text while the frame draws.
Rect measure_str(const FontRec *f, int spacing, const char *text, int count)
{
  Rect empty = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  if (!text || !f)
    return empty;
  // UTF-8 text is converted whole, so count is ignored.
  if (utf8_text)
  {
    const char16_t *w = utf8_to_wide_tmp(-1, text);
    return w ? bbox_chars(*f, w, -1, true, spacing) : empty;
  }
  return bbox_chars(*f, (const unsigned char *)text, count, false, spacing);
}
} // namespace

void StdGuiRender::draw_text_quads()
{
  int n = int(st.textQuads.size()) / 4;
  if (!n)
    return;
  // The first time the list is too short it is built for all MAX_TEXT_QUADS quads; later calls
  // reuse it.
  if (int(text_indices.size()) < n * 6)
  {
    int had = int(text_indices.size()) / 6;
    text_indices.resize(size_t(MAX_TEXT_QUADS) * 6);
    for (int q = had; q < MAX_TEXT_QUADS; q++)
    {
      uint16_t b = uint16_t(q * 4);
      uint16_t *p = &text_indices[q * 6];
      // Two triangles per quad over corners b..b+3, in the order draw_chars pushes them.
      p[0] = b, p[1] = b + 2, p[2] = b + 1, p[3] = b + 2, p[4] = b, p[5] = b + 3;
    }
  }
  gui_render_cache_add_quads(st.textQuads.data(), n * 4, text_indices.data(), n * 2);
  st.textQuads.clear();
}

void StdGuiRender::goto_xy(float x, float y)
{
  st.penX = x;
  st.penY = y;
}
float StdGuiRender::get_text_x() { return st.penX; }
float StdGuiRender::get_text_y() { return st.penY; }

int StdGuiRender::set_font(int index, int spacing)
{
  int prev = st.font;
  st.fontRec = get_font_rec(index);
  // An index without a loaded font leaves no font set, and draw_str then draws nothing.
  st.font = st.fontRec ? index : -1;
  st.spacing = spacing;
  return prev;
}

int StdGuiRender::get_font() { return st.font; }
int StdGuiRender::get_spacing() { return st.spacing; }

void StdGuiRender::draw_str(const char *text, int count)
{
  const FontRec *f = st.fontRec;
  if (!text || !f)
    return;
  // Text that starts right of the viewport, or whose top lies at or below its bottom, is skipped
  // whole.
  if (!(st.penX < st.viewport.x1) || !(st.penY - f->height < st.viewport.y1))
    return;
  apply_tex2_offsets(*f);
  if (utf8_text)
  {
    const char16_t *w = utf8_to_wide_tmp(-1, text);
    if (w)
      draw_chars(*f, w, -1, true);
  }
  else
    draw_chars(*f, (const unsigned char *)text, count, false);
  // Pending quads go to the cache at the end of every string.
  draw_text_quads();
}

Rect StdGuiRender::get_str_bbox(const char *text, int count) { return measure_str(st.fontRec, st.spacing, text, count); }

Rect StdGuiRender::get_str_bbox_of(int font, int spacing, const char *text, int count)
{
  return measure_str(get_font_rec(font), spacing, text, count);
}

void StdGuiRender::set_font_fx(int type, int factor, float ofs_x, float ofs_y, Z3DCOLOR color)
{
  if (type == st.fxType && factor == st.fxFactor && ofs_x == st.fxOfsX && ofs_y == st.fxOfsY && color == st.fxColor)
    return;
  // New values while the effect stays off are only stored. Any other change flushes pending quads
  // before the shader values change.
  bool stays_off = type == 0 && st.fxType == 0;
  st.fxType = type, st.fxFactor = factor, st.fxOfsX = ofs_x, st.fxOfsY = ofs_y, st.fxColor = color;
  if (stays_off)
    return;
  flush_cache();
  set_global_shader_int(gui_vars.fontFxType, type);
  set_global_shader_color4(gui_vars.fontFxColor, color.r / 255.f, color.g / 255.f, color.b / 255.f, color.a / 255.f);
  // Example: factor 64 gives a scale of 2.
  set_global_shader_real(gui_vars.fontFxScale, factor / 32.f);
  // This makes draw_chars resend the texel-size offsets at the next glyph.
  st.fxLastFont = st.fxLastTex = -1;
}

void StdGuiRender::reset_font_fx()
{
  if (st.fxType)
  {
    flush_cache();
    set_global_shader_int(gui_vars.fontFxType, 0);
    set_global_shader_color4(gui_vars.fontFxColor, 0, 0, 0, 0);
    set_global_shader_real(gui_vars.fontFxScale, 0);
  }
  st.fxType = st.fxFactor = 0;
  st.fxOfsX = st.fxOfsY = 0;
  st.fxColor = Z3DCOLOR(0u);
  st.fxLastFont = st.fxLastTex = -1;
}

void StdGuiRender::set_font_tex2(TextureId id, int su, int sv, int baseline)
{
  if (id == st.tex2 && su == st.tex2ScaleU && sv == st.tex2ScaleV && baseline == st.tex2Baseline)
    return;
  // The texture variable is set, after a flush, unless it stays unset.
  if (id != BAD_TEXTUREID || st.tex2 != BAD_TEXTUREID)
  {
    flush_cache();
    set_global_shader_texture(gui_vars.fontTex2, id);
  }
  st.tex2 = id, st.tex2ScaleU = su, st.tex2ScaleV = sv, st.tex2Baseline = baseline;
  st.tex2U = st.tex2V = 0;
  if (id == BAD_TEXTUREID)
    return;
  // The texture is acquired only to read its size. Example: su 32 on a texture 128 wide gives
  // tex2U = 4/4096. A zero su stores h/w, which apply_tex2_offsets scales later.
  BaseTexture *tex = acquire_managed_texture(id);
  int w, h;
  if (texture_size(tex, w, h))
  {
    st.tex2U = su ? 4.f / (su * w) : float(h) / w;
    st.tex2V = sv ? 4.f / (sv * h) : 0.125f;
  }
  release_managed_texture(id);
}

void StdGuiRender::reset_font_tex2()
{
  // Already at the defaults, so nothing is flushed.
  if (st.tex2 == BAD_TEXTUREID && st.tex2ScaleU == 32 && st.tex2ScaleV == 32 && st.tex2Baseline == 0)
    return;
  flush_cache();
  if (st.tex2 != BAD_TEXTUREID)
  {
    set_global_shader_texture(gui_vars.fontTex2, BAD_TEXTUREID);
    // the shader takes a zero scale as "no second texture"
    set_global_shader_color4(gui_vars.fontTex2ofs, 0, 0, 0, 0);
  }
  st.tex2 = BAD_TEXTUREID, st.tex2ScaleU = st.tex2ScaleV = 32, st.tex2Baseline = 0;
  st.tex2U = st.tex2V = 0;
}
