// The framed box, the one-line texts, the hilite switch and their property keys.
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_guiIds.h>
#include <gui/ost_stdGuiRender.h>
#include <math.h>

OST_DEFINE_HANDLER_CLASS(StdGuiBoxVisual)
OST_DEFINE_HANDLER_CLASS(StdGuiSimpleTextVisual)
OST_DEFINE_HANDLER_CLASS(StdGuiFxTextVisual)
OST_DEFINE_HANDLER_CLASS(GuiHLSwitchVisual)

Z3DCOLOR gui_vis_factor_color(Z3DCOLOR c, float f)
{
  // A factor of 1 or more returns the colour unchanged, so the scaling below runs only for partly
  // faded visuals.
  if (f >= 1.f)
    return c;
  auto ch = [f](uint8_t v) {
    // Each channel is scaled by f and by 256/255, floored, then clamped to 0..255; for example
    // v=200, f=0.5 gives floor(200*0.5/255*256) = floor(100.39) = 100, and f of 0 or below gives
    // 0.
    float s = floorf(float(v) * f / 255.f * 256.f);
    return s <= 0.f ? 0 : s >= 255.f ? 255 : int(s);
  };
  // Alpha is faded along with the colour channels.
  return Z3DCOLOR(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

void StdGuiBoxVisual::render(Event *e)
{
  // A hidden box returns before the base render as well, so nothing under it is drawn either.
  if (isHidden())
    return;
  // The frame takes absolute left, top, right and bottom edges, which are built here from the
  // rect's position and size.
  StdGuiRender::render_frame(backColor, rect.x, rect.y, rect.x + rect.width, rect.y + rect.height, borderThickness,
    borderColor);
  // The base render runs after the frame, so whatever it draws lands over the box.
  GuiVisual::render(e);
}

StdGuiSimpleTextVisual::StdGuiSimpleTextVisual(Z3DCOLOR color, const char *t) : textColor(color)
{
  // A null text is stored as an empty string, so text.str() can be used without a check.
  text = t ? t : "";
  // Measuring here fills textWidth and fontHeight, which drawText reads, before the first draw.
  measure();
}

void StdGuiSimpleTextVisual::measure()
{
  StdGuiRender::Rect box = StdGuiRender::get_str_bbox_of(font, fontKern, text.str());
  // A box with inverted corners gives a width of 0 instead of a negative width.
  textWidth = box.x0 <= box.x1 && box.y0 <= box.y1 ? box.x1 - box.x0 : 0.f;
  // A font index outside the loaded range gives no record.
  const StdGuiRender::FontRec *f = font >= 0 && font < StdGuiRender::get_font_count() ? StdGuiRender::get_font_rec(font) : nullptr;
  // An unknown or unloaded font falls back to a height of 1, so the vertical alignment in drawText
  // still has a positive height to work with.
  fontHeight = f && f->loaded ? float(f->lineSpacing) : 1.f;
}

void StdGuiSimpleTextVisual::setText(const char *t)
{
  text = t ? t : "";
  // drawText uses the cached width, so every text change must remeasure.
  measure();
}

void StdGuiSimpleTextVisual::setFont(int index)
{
  font = index;
  // The width and height depend on the font, so a font change remeasures too.
  measure();
}

void StdGuiSimpleTextVisual::drawText(Event *e)
{
  // Empty or fully faded text skips only the drawing; the base render below still runs.
  if (!text.empty() && visFactor > 0.f)
  {
    StdGuiRender::set_font(font, fontKern);
    // alignX of -1, 0 and 1 puts the text at the left edge, in the middle and at the right edge;
    // for example width 100, textWidth 40 and alignX 0 give x = rect.x + 30.
    float x = rect.x + (alignX + 1.f) * (rect.width - textWidth) * 0.5f;
    // y starts one fontHeight down, and alignY spreads the rest of the rect height in the same way
    // that alignX spreads the width.
    float y = rect.y + fontHeight + (alignY + 1.f) * (rect.height - fontHeight) * 0.5f;
    // Both coordinates are rounded to whole pixels.
    StdGuiRender::goto_xy(floorf(x + 0.5f), floorf(y + 0.5f));
    StdGuiRender::set_color(gui_vis_factor_color(textColor, visFactor));
    StdGuiRender::draw_str(text.str());
  }
  GuiVisual::render(e);
}

void StdGuiSimpleTextVisual::render(Event *e)
{
  if (!isHidden())
    drawText(e);
}

StdGuiFxTextVisual::~StdGuiFxTextVisual()
{
  // This drops the texture reference taken in setFxTexture.
  if (fxTexture != BAD_TEXTUREID)
    release_managed_texture(fxTexture);
}

void StdGuiFxTextVisual::render(Event *e)
{
  if (isHidden())
    return;
  // The effect and the second texture are set just for this text and reset right after drawText,
  // so they do not carry over to text drawn later.
  StdGuiRender::set_font_fx(fxType, fxFactor32, float(fxOffsetX), float(fxOffsetY), fxColor);
  StdGuiRender::set_font_tex2(fxTexture, fxSU, fxSV, fxBV);
  drawText(e);
  StdGuiRender::reset_font_fx();
  StdGuiRender::reset_font_tex2();
}

void StdGuiFxTextVisual::setFxTexture(const char *name)
{
  // The old texture is released before the name changes, so each visual holds at most one
  // reference.
  if (fxTexture != BAD_TEXTUREID)
    release_managed_texture(fxTexture);
  // The field is cleared first, so a null name, an empty name or a name that does not resolve all
  // leave the visual with no texture.
  fxTexture = BAD_TEXTUREID;
  if (!name || !*name)
    return;
  fxTexture = add_managed_texture(name);
  // A reference is acquired only when the name resolved to a texture, which matches the checks in
  // the destructor and above.
  if (fxTexture != BAD_TEXTUREID)
    acquire_managed_texture(fxTexture);
}

GuiHLSwitchVisual::~GuiHLSwitchVisual()
{
  // The switch owns both held visuals and destroys them with itself.
  normalVisual.destroy();
  hilitedVisual.destroy();
}

GuiVisual *GuiHLSwitchVisual::current() const
{
  // The hilited visual is used while FLAG_HILITED is set, and the normal one otherwise.
  GuiVisual *v = (flags & FLAG_HILITED) ? hilitedVisual.get() : normalVisual.get();
  if (!v)
    v = (flags & FLAG_HILITED) ? normalVisual.get() : hilitedVisual.get();
  return v;
}

void GuiHLSwitchVisual::setRect(const GuiScreenMetrics *metrics, const GuiRect *parent_rect)
{
  // The switch's own rect is set first, because the held visual is laid out inside it.
  GuiVisual::setRect(metrics, parent_rect);
  HeldVisualWalk walk;
  // Only the visual now shown is resized, and only on its first visit in this walk; the other
  // visual keeps its old rect until it becomes current and setRect runs again.
  if (GuiVisual *v = current(); v && walk.firstVisit(v->heldRectWalk))
    v->setRect(metrics, &rect);
}

void GuiHLSwitchVisual::render(Event *e)
{
  HeldVisualWalk walk;
  // The same visit guard as in setRect keeps the held visual from being rendered twice in one
  // walk.
  if (GuiVisual *v = current(); v && walk.firstVisit(v->heldRenderWalk))
    v->render(e);
  GuiVisual::render(e);
}

static bool same_visual_name(GuiVisual *v, int name_id)
{
  const char *a = gui_name_map().getName(v->nameId), *b = gui_name_map().getName(name_id);
  // A missing name compares as an empty one.
  return strcmp(a ? a : "", b ? b : "") == 0;
}

GuiVisual *GuiHLSwitchVisual::findVisual(int name_id)
{
  // Both held visuals are checked by name before the base search, the normal one first.
  if (GuiVisual *v = normalVisual.get(); v && same_visual_name(v, name_id))
    return v;
  if (GuiVisual *v = hilitedVisual.get(); v && same_visual_name(v, name_id))
    return v;
  return GuiVisual::findVisual(name_id);
}

// Property keys.
namespace
{
// The order must match the BK_ enum, whose indices continue after the base class's P_COUNT
// properties.
const GuiPropKey box_keys[] = {
  {"backColor", PROPTYPE_Z3DCOLOR},
  {"borderColor", PROPTYPE_Z3DCOLOR},
  {"borderThickness", PROPTYPE_REAL},
};
enum
{
  BK_BACK = GuiVisualProps::P_COUNT,
  BK_BORDER,
  BK_THICKNESS,
  BK_COUNT
};

class BoxProps final : public GuiVisualProps
{
public:
  explicit BoxProps(StdGuiBoxVisual *v) : GuiVisualProps(v), box(v) {}
  int getPropCount() override { return BK_COUNT; }
  // The 3 is the length of box_keys and must change with it.
  int getPropType(int i) override { return tableType(box_keys, 3, P_COUNT, i); }
  const char *getPropName(int i) override { return tableName(box_keys, 3, P_COUNT, i); }
  Z3DCOLOR &getColor(Z3DCOLOR &out, int i) override
  {
    // Indices other than the two colour properties yield a zero colour.
    return out = i == BK_BACK ? box->backColor : i == BK_BORDER ? box->borderColor : Z3DCOLOR(0u);
  }
  float getReal(int i) override { return i == BK_THICKNESS ? box->borderThickness : 0.f; }
  bool setColor(int i, Z3DCOLOR c) override
  {
    // Any other index returns false without asking the base class.
    if (i == BK_BACK)
      box->backColor = c;
    else if (i == BK_BORDER)
      box->borderColor = c;
    else
      return false;
    return true;
  }
  bool setReal(int i, float v) override
  {
    if (i != BK_THICKNESS)
      return false;
    box->borderThickness = v;
    return true;
  }

private:
  StdGuiBoxVisual *box;
};

// The "font" property is a font name, turned into an index by font_by_name.
const GuiPropKey simple_text_keys[] = {
  {"textColor", PROPTYPE_Z3DCOLOR},
  {"text", PROPTYPE_TEXT},
  {"font", PROPTYPE_TEXT},
  {"alignX", PROPTYPE_REAL},
  {"alignY", PROPTYPE_REAL},
  {"fontKern", PROPTYPE_INT},
};
enum
{
  SK_COLOR = GuiVisualProps::P_COUNT,
  SK_TEXT,
  SK_FONT,
  SK_ALIGN_X,
  SK_ALIGN_Y,
  SK_KERN,
  SK_COUNT
};

const GuiPropKey fx_text_keys[] = {
  {"fxType", PROPTYPE_INT},
  {"fxOffsetX", PROPTYPE_INT},
  {"fxOffsetY", PROPTYPE_INT},
  {"fxColor", PROPTYPE_Z3DCOLOR},
  {"fxFactor32", PROPTYPE_INT},
  {"fxTexture", PROPTYPE_TEXT},
  {"fxSU", PROPTYPE_INT},
  {"fxSV", PROPTYPE_INT},
  {"fxBV", PROPTYPE_INT},
};
enum
{
  FK_TYPE = SK_COUNT,
  FK_OFS_X,
  FK_OFS_Y,
  FK_COLOR,
  FK_FACTOR,
  FK_TEXTURE,
  FK_SU,
  FK_SV,
  FK_BV,
  FK_COUNT
};

// The font index of a name or alias; unknown names select font 0.
int font_by_name(const char *name)
{
  int id = name ? StdGuiRender::get_font_id(name) : -1;
  return id < 0 ? 0 : id;
}

class SimpleTextProps : public GuiVisualProps
{
public:
  explicit SimpleTextProps(StdGuiSimpleTextVisual *v) : GuiVisualProps(v), txt(v) {}
  int getPropCount() override { return SK_COUNT; }
  int getPropType(int i) override { return tableType(simple_text_keys, 6, P_COUNT, i); }
  const char *getPropName(int i) override { return tableName(simple_text_keys, 6, P_COUNT, i); }
  Z3DCOLOR &getColor(Z3DCOLOR &out, int i) override { return out = i == SK_COLOR ? txt->textColor : Z3DCOLOR(0u); }
  const char *getText(int i) override
  {
    if (i == SK_TEXT)
      return txt->text.str();
    if (i == SK_FONT)
      return StdGuiRender::get_font_name(txt->font);
    return GuiVisualProps::getText(i);
  }
  float getReal(int i) override { return i == SK_ALIGN_X ? txt->alignX : i == SK_ALIGN_Y ? txt->alignY : 0.f; }
  int getInt(int i) override { return i == SK_KERN ? txt->fontKern : 0; }
  bool setColor(int i, Z3DCOLOR c) override
  {
    if (i != SK_COLOR)
      return false;
    txt->textColor = c;
    return true;
  }
  bool setText(int i, const char *v) override
  {
    // Text and font go through the visual's setters, so the cached width and height are
    // remeasured.
    if (i == SK_TEXT)
      txt->setText(v);
    else if (i == SK_FONT)
      txt->setFont(font_by_name(v));
    else
      return GuiVisualProps::setText(i, v);
    return true;
  }
  bool setReal(int i, float v) override
  {
    // Alignment is not remeasured, because drawText applies it on every draw.
    if (i == SK_ALIGN_X)
      txt->alignX = v;
    else if (i == SK_ALIGN_Y)
      txt->alignY = v;
    else
      return false;
    return true;
  }
  bool setInt(int i, int v) override
  {
    if (i != SK_KERN)
      return false;
    txt->fontKern = v;
    // Kerning changes the measured width, so it remeasures.
    txt->measure();
    return true;
  }

private:
  StdGuiSimpleTextVisual *txt;
};

// The fx properties continue from SK_COUNT, so the simple text indices keep their meaning.
class FxTextProps final : public SimpleTextProps
{
public:
  explicit FxTextProps(StdGuiFxTextVisual *v) : SimpleTextProps(v), fx(v) {}
  int getPropCount() override { return FK_COUNT; }
  // Indices from SK_COUNT up come from fx_text_keys, and lower ones go to the simple text table.
  int getPropType(int i) override { return i >= SK_COUNT ? key(i).type : SimpleTextProps::getPropType(i); }
  const char *getPropName(int i) override { return i >= SK_COUNT ? key(i).name : SimpleTextProps::getPropName(i); }
  Z3DCOLOR &getColor(Z3DCOLOR &out, int i) override
  {
    return i == FK_COLOR ? out = fx->fxColor : SimpleTextProps::getColor(out, i);
  }
  const char *getText(int i) override
  {
    if (i == FK_TEXTURE)
      return fx->fxTexture != BAD_TEXTUREID ? get_managed_texture_name(fx->fxTexture) : nullptr;
    return SimpleTextProps::getText(i);
  }
  int getInt(int i) override
  {
    // intField serves both getInt and setInt, so all seven int fx fields share one index map.
    int *f = intField(i);
    return f ? *f : SimpleTextProps::getInt(i);
  }
  bool setColor(int i, Z3DCOLOR c) override
  {
    if (i != FK_COLOR)
      return SimpleTextProps::setColor(i, c);
    fx->fxColor = c;
    return true;
  }
  bool setText(int i, const char *v) override
  {
    if (i != FK_TEXTURE)
      return SimpleTextProps::setText(i, v);
    // setFxTexture swaps the texture references as well as the field.
    fx->setFxTexture(v);
    return true;
  }
  bool setInt(int i, int v) override
  {
    int *f = intField(i);
    if (!f)
      return SimpleTextProps::setInt(i, v);
    *f = v;
    return true;
  }

private:
  static GuiPropKey key(int i)
  {
    // Called only with i >= SK_COUNT, so only the upper bound is checked; FK_COUNT and above yield
    // a null name and PROPTYPE_NONE.
    return i - int(SK_COUNT) < int(FK_COUNT) - int(SK_COUNT) ? fx_text_keys[i - SK_COUNT] : GuiPropKey{nullptr, PROPTYPE_NONE};
  }
  int *intField(int i)
  {
    // A null result, for colour, texture and inherited indices, sends callers back to
    // SimpleTextProps.
    switch (i)
    {
      case FK_TYPE: return &fx->fxType;
      case FK_OFS_X: return &fx->fxOffsetX;
      case FK_OFS_Y: return &fx->fxOffsetY;
      case FK_FACTOR: return &fx->fxFactor32;
      case FK_SU: return &fx->fxSU;
      case FK_SV: return &fx->fxSV;
      case FK_BV: return &fx->fxBV;
      default: return nullptr;
    }
  }
  StdGuiFxTextVisual *fx;
};
} // namespace

PropertiesAccess *StdGuiBoxVisual::getPropertiesAccess()
{
  // The accessor is created on first request and kept in the visual, so later calls return the
  // same object.
  if (!properties)
    properties = new BoxProps(this);
  return properties.get();
}

PropertiesAccess *StdGuiSimpleTextVisual::getPropertiesAccess()
{
  if (!properties)
    properties = new SimpleTextProps(this);
  return properties.get();
}

PropertiesAccess *StdGuiFxTextVisual::getPropertiesAccess()
{
  if (!properties)
    properties = new FxTextProps(this);
  return properties.get();
}
