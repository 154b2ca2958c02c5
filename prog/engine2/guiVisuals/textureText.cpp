// Texture text: a string laid out in cells of a bitmap font, drawn as textured quads.
#include <guiLua/ost_guiVisuals.h>
#include <guiLua/ost_guiIds.h>
#include <math.h>

OST_DEFINE_HANDLER_CLASS(GuiTextureTextVisual)

void GuiTextureTextVisual::setText(const char *t) { text = t ? t : ""; }

void GuiTextureTextVisual::setFontByName(const char *name)
{
  GuiBitmapFont *f = get_bitmap_font(name);
  // An unknown name falls back to the "default" font.
  font = f ? f : get_bitmap_font("default");
}

void GuiTextureTextVisual::setRect(const GuiScreenMetrics *metrics, const GuiRect *parent_rect)
{
  GuiVisual::setRect(metrics, parent_rect);
  GuiBitmapFont *f = font.get();
  // An empty text or a missing font leaves the old cells as they are; render checks both again.
  if (text.empty() || !f)
    return;
  float cellW = f->defWidth.evaluate(metrics, parent_rect);
  float cellH = f->defHeight.evaluate(metrics, parent_rect);
  // The gap is the font's spacing plus the visual's own. Every cell has the same width, and
  // layoutWidth includes the gap after the last cell.
  float gap = f->spacing.evaluate(metrics, parent_rect) + spacing.evaluate(metrics, parent_rect);
  int n = text.length();
  layoutWidth = 0.f;
  cellHeight = cellH;
  cells.resize(n);
  const char *t = text.str();
  for (int i = 0; i < n; i++)
  {
    f->acquireChar((uint8_t)t[i]);
    cells[i].ch = (uint8_t)t[i];
    layoutWidth += cellW + gap;
  }
  // An align of -1 puts the text at the start, 0 in the centre and 1 at the end, rounded to the
  // nearest pixel. Example: x=10, width=100, layoutWidth=40 gives 10 at -1, 40 at 0 and 70 at 1.
  float penX = floorf(rect.x + (alignX + 1) * (rect.width - layoutWidth) * 0.5f + 0.5f);
  float penY = floorf(rect.y + (alignY + 1) * (rect.height - cellHeight) * 0.5f + 0.5f);
  for (int i = 0; i < n; i++)
  {
    float *p = cells[i].p;
    // The corners go top-left, bottom-left, bottom-right, top-right, the same order as the uv
    // array in render.
    p[0] = penX, p[1] = penY;
    p[2] = penX, p[3] = penY + cellH;
    p[4] = penX + cellW, p[5] = penY + cellH;
    p[6] = penX + cellW, p[7] = penY;
    penX += cellW + gap;
  }
}

void GuiTextureTextVisual::render(Event *e)
{
  if (isHidden())
    return;
  GuiBitmapFont *f = font.get();
  if (!text.empty() && f)
  {
    StdGuiRender::set_color(textColor);
    // A text made longer since the last layout has no cells for its new bytes.
    int n = cells.size() < text.length() ? cells.size() : text.length();
    // Cells are drawn from last to first. Characters whose pictureId is -1 have no picture and are
    // skipped.
    for (int i = n - 1; i >= 0; i--)
    {
      const GuiBitmapFont::CharEntry &c = f->chars[cells[i].ch];
      if (c.pictureId == -1)
        continue;
      StdGuiRender::set_texture(c.textureId);
      float uv[8] = {c.uv0[0], c.uv0[1], c.uv0[0], c.uv1[1], c.uv1[0], c.uv1[1], c.uv1[0], c.uv0[1]};
      StdGuiRender::render_quad_t(cells[i].p, uv);
    }
  }
  GuiVisual::render(e);
}

namespace
{
const GuiPropKey text_keys[] = {
  {"textColor", PROPTYPE_Z3DCOLOR},
  {"spacing", PROPTYPE_SUBPROP},
  {"text", PROPTYPE_TEXT},
  {"font", PROPTYPE_TEXT},
  {"alignX", PROPTYPE_REAL},
  {"alignY", PROPTYPE_REAL},
};
enum
{
  TK_COLOR = GuiVisualProps::P_COUNT,
  TK_SPACING,
  TK_TEXT,
  TK_FONT,
  TK_ALIGN_X,
  TK_ALIGN_Y,
  TK_COUNT
};

class TextureTextProps final : public GuiVisualProps
{
public:
  explicit TextureTextProps(GuiTextureTextVisual *v) : GuiVisualProps(v), tt(v) {}
  int getPropCount() override { return TK_COUNT; }
  int getPropType(int i) override { return tableType(text_keys, 6, P_COUNT, i); }
  const char *getPropName(int i) override { return tableName(text_keys, 6, P_COUNT, i); }
  const char *getText(int i) override
  {
    if (i == TK_TEXT)
      return tt->text.str();
    if (i == TK_FONT)
      return tt->font ? tt->font->name.str() : "";
    return GuiVisualProps::getText(i);
  }
  // Changing the text or font does not lay it out again; the cells are rebuilt on the next
  // setRect.
  bool setText(int i, const char *v) override
  {
    if (i == TK_TEXT)
      tt->setText(v);
    else if (i == TK_FONT)
      tt->setFontByName(v);
    else
      return GuiVisualProps::setText(i, v);
    return true;
  }
  Z3DCOLOR &getColor(Z3DCOLOR &out, int i) override { return out = i == TK_COLOR ? tt->textColor : Z3DCOLOR(0u); }
  bool setColor(int i, Z3DCOLOR c) override
  {
    if (i != TK_COLOR)
      return false;
    tt->textColor = c;
    return true;
  }
  float getReal(int i) override { return i == TK_ALIGN_X ? tt->alignX : i == TK_ALIGN_Y ? tt->alignY : 0.f; }
  bool setReal(int i, float v) override
  {
    if (i == TK_ALIGN_X)
      tt->alignX = v;
    else if (i == TK_ALIGN_Y)
      tt->alignY = v;
    else
      return false;
    return true;
  }
  PropertiesAccess *getSubprop(int i) override
  {
    return i == TK_SPACING ? tt->spacing.getPropertiesAccess() : GuiVisualProps::getSubprop(i);
  }

private:
  GuiTextureTextVisual *tt;
};
} // namespace

PropertiesAccess *GuiTextureTextVisual::getPropertiesAccess()
{
  if (!properties)
    properties = new TextureTextProps(this);
  return properties.get();
}

void GuiTextureTextVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }
