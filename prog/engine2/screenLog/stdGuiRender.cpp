/*
 * Holds the shared text render state (pen position, colour and current font) and forwards drawing
 * to an optional backend. With no backend set, the state still changes but nothing is drawn.
 */
#include <util/ost_stdGuiRender.h>
#include <string.h>

namespace StdGuiRender
{
bool render_started = false;
float text_x = 0, text_y = 0;
int font_index = -1;
const FontRec *cur_font = nullptr;
Z3DCOLOR cur_color(0xFFFFFFFFu);
const FontRec *fonts = nullptr;
int font_count = 0;

static Backend *backend = nullptr;

void set_backend(Backend *b) { backend = b; }

void set_fonts(const FontRec *table, int count)
{
  fonts = table;
  font_count = table ? count : 0;
  set_font(font_index < 0 ? 0 : font_index);
}

void start_render(int width, int height, int flags)
{
  render_started = true;
  // Every pass starts on font 0, so callers must set their font after start_render.
  set_font(0);
  if (backend)
    backend->startRender(width, height, flags);
}

void end_render()
{
  if (backend)
    backend->endRender();
  render_started = false;
}

void set_font(int index)
{
  // An out-of-range index, or no font table, leaves font_index at -1 and cur_font null.
  bool ok = index >= 0 && index < font_count;
  font_index = ok ? index : -1;
  cur_font = ok ? &fonts[index] : nullptr;
}

void set_color(Z3DCOLOR color) { cur_color = color; }

void goto_xy(float x, float y)
{
  text_x = x;
  text_y = y;
}

void draw_str(int count, const char *text)
{
  if (!text)
    return;
  // A negative count means draw up to the terminating null.
  if (count < 0)
    count = (int)strlen(text);
  if (backend)
    backend->drawStr(text_x, text_y, cur_color, font_index, text, count);
}
} // namespace StdGuiRender
