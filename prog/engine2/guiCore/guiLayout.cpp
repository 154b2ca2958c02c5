// Screen metrics, distance evaluation and rectangle recalculation.
#include <guiLua/ost_gui.h>
#include <gui/ost_stdGuiRender.h>
#include <math.h>

// Without a loaded font that has glyphs, both units stay 1. Otherwise the width is the space
// glyph's advance and the height is the font height.
void gui_font_unit(int &width, int &height)
{
  width = height = 1;
  const StdGuiRender::FontRec *f = StdGuiRender::get_font_count() > 0 ? StdGuiRender::get_font_rec(0) : nullptr;
  if (!f || !f->loaded || !f->glyphCount)
    return;
  width = f->glyph8(' ')->advance;
  height = f->height;
}

void GuiDistance::copyValues(const GuiDistance &o)
{
  pixels = o.pixels;
  fontWidth = o.fontWidth;
  fontHeight = o.fontHeight;
  screenWidth = o.screenWidth;
  screenHeight = o.screenHeight;
  parentWidth = o.parentWidth;
  parentHeight = o.parentHeight;
}

// No arguments leave the defaults. Each known key is read only when it is numeric, and numeric
// strings count, so missing keys keep their defaults.
GuiDistance::GuiDistance(lua_State *L)
{
  int n = lua_gettop(L);
  if (n == 0)
    return;
  if (n > 1)
    lua_raise_error(L, "expected single table or no arguments in GuiDistance constructor");
  if (!lua_istable(L, 1))
    lua_raise_error(L, "expected table in GuiDistance constructor");
  struct
  {
    const char *key;
    float GuiDistance::*field;
  } const keys[] = {
    {"pixels", &GuiDistance::pixels},
    {"fontWidth", &GuiDistance::fontWidth},
    {"fontHeight", &GuiDistance::fontHeight},
    {"screenWidth", &GuiDistance::screenWidth},
    {"screenHeight", &GuiDistance::screenHeight},
    {"parentWidth", &GuiDistance::parentWidth},
    {"parentHeight", &GuiDistance::parentHeight},
  };
  for (const auto &k : keys)
  {
    lua_getfield(L, 1, k.key);
    if (lua_isnumber(L, -1))
      this->*k.field = lua_arg_float(L, -1);
    lua_pop(L, 1);
  }
}

void GuiDistance::pushToLua(lua_State *L) { push_lua_object(L, this); }

// This sums pixels with percentages of the screen and parent and multiples of the font unit. For
// example, 10 pixels plus screenWidth 50 on an 800-pixel screen plus fontHeight 2 with 16-pixel
// fonts gives 442. Parent percentages fall back to the screen when there is no parent.
float GuiDistance::evaluate(const GuiScreenMetrics *m, const GuiRect *parent) const
{
  float v = pixels;
  if (m)
    v += screenHeight * 0.01f * float(m->screenHeight) + float(m->fontHeight) * fontHeight +
         float(m->fontWidth) * fontWidth + screenWidth * 0.01f * float(m->screenWidth);
  if (parent)
    v += parentHeight * 0.01f * parent->height + parentWidth * 0.01f * parent->width;
  else if (m)
    v += parentHeight * 0.01f * float(m->screenHeight) + parentWidth * 0.01f * float(m->screenWidth);
  return v;
}

// Mode 0 places from the start, mode 1 centres, mode 2 aligns to the far edge with the offset
// measured inward, and mode 3 keeps the current value. For room 800, size 200 and offset 10, mode
// 1 gives 310 and mode 2 gives 590.
static float align_coord(int mode, float cur, float off, float start, float room, float size)
{
  switch (mode)
  {
    case 0: return off + start;
    case 1: return (room - size) * 0.5f + off + start;
    case 2: return room + start - size - off;
    default: return cur;
  }
}

// Halves round upward: 2.5 gives 3 and -2.5 gives -2.
static float round_half_up(float v) { return floorf(v + 0.5f); }

void GuiRect::recalc(const GuiScreenMetrics *m, const GuiRect *parent)
{
  float xo = xOffset.evaluate(m, parent), yo = yOffset.evaluate(m, parent);
  float w = xSize.evaluate(m, parent), h = ySize.evaluate(m, parent);
  if (w < 0)
    w = 0;
  if (h < 0)
    h = 0;
  // Without a parent or metrics, the room is the rect's own size, so centring yields just the
  // offset.
  float px = 0, py = 0, pw = w, ph = h;
  if (parent)
    px = parent->x, py = parent->y, pw = parent->width, ph = parent->height;
  else if (m)
    pw = float(m->screenWidth), ph = float(m->screenHeight);
  // Bits 0-1 of align pick the horizontal mode and bits 2-3 the vertical one.
  x = align_coord(align & 3, x, xo, px, pw, w);
  y = align_coord((align >> 2) & 3, y, yo, py, ph, h);
  width = w;
  height = h;
  x = round_half_up(x);
  y = round_half_up(y);
  width = round_half_up(width);
  height = round_half_up(height);
}
