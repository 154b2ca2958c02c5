#pragma once
#include <3d/ost_texMgr.h>
#include <math/ost_color.h>
#include <stdint.h>

// The GUI's immediate-mode 2D renderer: one process-wide render state (viewport stack, colour,
// texture, shader, font, text effect) over the render cache, which batches quads by texture and
// draws them in one flush through the "gui_default" shader (or another of the same vertex
// layout). A pass runs from start_render to end_render; viewports pair inside it. Coordinates are
// GUI units; vertices hold them in eighths and texture coordinates in 1/4096 (truncated). Fonts
// come from QFB font files loaded by load_fonts. Main thread only.

class DataBlock;
class ShaderElement;
class ShaderMaterial;
class IGenLoad;

namespace StdGuiRender
{
// The cache's vertex: 16 bytes, the channels the GUI shader must take.
struct GuiVertex
{
  int16_t x, y;   // eighths of a unit
  uint32_t color; // packed Z3DCOLOR
  int16_t u, v;   // 1/4096
  int16_t gw, gh; // glyph extent with the sign of the corner's side (text effects), else 0
};
static_assert(sizeof(GuiVertex) == 16);

struct Rect
{
  float x0, y0, x1, y1;
};

// A glyph of a loaded font.
struct FontGlyph
{
  float u0, v0, u1, v1;
  uint8_t x0, y0, x1, y1;
  int16_t advance;
  uint16_t texIndex;
};

// A loaded font. A font whose file was cut short or failed its checks stays in the list with
// `loaded` false: it is never selected, drawn with or matched by name.
struct FontRec
{
  bool loaded;
  int glyphCount, pageCount, texCount;
  uint8_t height, descent, lineSpacing;
  int16_t xOfs, yOfs;
  const char *name;
  const FontGlyph *glyphs;
  uint16_t charMap[256];
  // per page: first code, count and glyph indices (null when the page has no array)
  struct Page
  {
    uint16_t first, count;
    const uint16_t *glyph;
  } const *pages;
  BaseTexture **textures; // texCount slots, shared by the fonts of one file
  TextureId *texIds;
  void *data; // everything above points into this block

  // Glyph of an 8-bit or wide character; null only for a font without glyphs.
  const FontGlyph *glyph8(uint8_t c) const { return glyphCount ? &glyphs[charMap[c]] : nullptr; }
  const FontGlyph *glyphW(uint16_t c) const;
};

// Render state read by other parts.
extern bool render_started;
// UTF-8 text: draw_str and get_str_bbox read the whole text as UTF-8 and use the wide glyph pages.
extern bool utf8_text;

void init();
void close();
// logical size 0: the screen's size.
void start_render(float logical_w = 0, float logical_h = 0);
void end_render();
// The logical size of the current pass (of the last one outside a pass).
void get_logical_size(float &w, float &h);
// The screen size in pixels, taken when the renderer was initialised.
void get_render_screen_size(float &w, float &h);

void set_viewport(const Rect &r);
void restore_viewport();
const Rect &get_viewport();
int get_viewport_depth();
// Screen pixels per logical unit.
float get_scale_x();
float get_scale_y();

void set_color(Z3DCOLOR c);
Z3DCOLOR get_color();
void set_texture(TextureId id);
void set_texture_ex(TextureId id, BaseTexture *tex, bool font);
void set_shader(const char *class_name);
void set_material(ShaderMaterial *mat);
const char *get_shader_name();

void render_rect(float x0, float y0, float x1, float y1);
void render_rect_t(float x0, float y0, float x1, float y1);
void render_rect_uv(float u0, float v0, float u1, float v1, float x0, float y0, float x1, float y1);
// Corners and coordinates as x, y pairs.
void render_quad_t(const float p[8], const float uv[8]);
void render_border(float x0, float y0, float x1, float y1, float thickness);
void render_frame(Z3DCOLOR fill, float x0, float y0, float x1, float y1, float thickness, Z3DCOLOR border);

void goto_xy(float x, float y);
float get_text_x();
float get_text_y();
// Answers the previous font index; an index outside the list (or of a font not loaded) selects none.
int set_font(int index, int spacing = 0);
// The extra pixels after every character of the current font.
int get_spacing();
int get_font();
const FontRec *get_font_rec(int index);
int get_font_count();
int get_font_id(const char *name);
const char *get_font_name(int index);
// count -1: up to the terminating zero.
void draw_str(const char *text, int count = -1);
Rect get_str_bbox(const char *text, int count = -1);
// The same with the given font and spacing, leaving the current font alone (a font not loaded
// measures nothing).
Rect get_str_bbox_of(int font, int spacing, const char *text, int count = -1);
void set_font_fx(int type, int factor, float ofs_x, float ofs_y, Z3DCOLOR color);
void reset_font_fx();
void set_font_tex2(TextureId id, int scale_u, int scale_v, int baseline_ofs);
void reset_font_tex2();

// Fonts: "gui/fonts.blk" (fontbins, alias); close_fonts unloads every font.
void load_fonts(const DataBlock &blk);
void close_fonts();
// The height that picks font files (the driver's screen height unless set, tests set it).
extern int font_screen_height;

// Render cache.
void flush_cache();
void start_quad_batch(int tex_key);
int reset_quad_stats();
// Draws issued by flushes since start (one per batch), for tests and statistics.
extern int cache_draw_count;
// Batches pending in the cache and their texture keys, for tests.
int get_pending_batch_count();
int get_pending_batch_key(int i);
} // namespace StdGuiRender

// Loads the fonts of one file, found by name and height; fatal when no file is found.
void load_font_file(int screen_height, const char *base_name);
// The fonts of one stream (the file's contents); base_name names their textures "%s@%i".
void load_font_stream(IGenLoad &rd, const char *base_name);
int font_alias_add(const char *name, int index);
int font_alias_find(const char *name);
void font_alias_clear();

void gui_render_cache_init();
void gui_render_cache_close();
// Fatal when the material does not take the GUI vertex channels.
void gui_render_cache_set_shader(ShaderMaterial *mat);
void gui_render_cache_add_quads(const StdGuiRender::GuiVertex *v, int num_v, const uint16_t *ind, int num_tri);
void gui_render_cache_add_to_last(const StdGuiRender::GuiVertex *v, int num_v, const uint16_t *ind, int num_tri);
