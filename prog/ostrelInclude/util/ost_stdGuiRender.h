#pragma once
#include <math/ost_color.h>
#include <stdint.h>

// The part of the GUI's 2D renderer that engine-core services draw with. This build keeps
// the renderer's state and hands every drawing call to an installed backend (none by
// default: calls only update the state); the GUI framework supplies the real renderer.
namespace StdGuiRender
{
struct FontRec
{
  const char *name;
  uint8_t height; // line height in pixels
};

struct Backend
{
  virtual void startRender(int width, int height, int flags) = 0;
  virtual void endRender() = 0;
  virtual void drawStr(float x, float y, Z3DCOLOR color, int font, const char *text, int count) = 0;

protected:
  ~Backend() = default;
};

// Renderer state, read and written directly by its users.
extern bool render_started; // a render pass is open
extern float text_x, text_y;
extern int font_index;          // -1 when the index lies outside the font table
extern const FontRec *cur_font; // null when font_index is -1
extern Z3DCOLOR cur_color;
extern const FontRec *fonts;
extern int font_count;

void set_backend(Backend *b);
void set_fonts(const FontRec *table, int count);

void start_render(int width, int height, int flags);
void end_render();
void set_font(int index);
void set_color(Z3DCOLOR color);
void goto_xy(float x, float y);
// count -1: a zero-terminated text.
void draw_str(int count, const char *text);
} // namespace StdGuiRender
