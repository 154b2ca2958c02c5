// The console list: lines of text shown bottom-up, and its renderer "StdConsoleList".
#include <guiLua/ost_guiConsole.h>
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_guiWidgets.h>
#include <gui/ost_stdGuiRender.h>
#include <memory/ost_mem.h>
#include <util/ost_nameMap.h>
#include <string.h>

OST_DEFINE_HANDLER_CLASS(GuiConsoleList)

GuiConsoleList::~GuiConsoleList()
{
  // Each line is owned by the list and freed through string_allocator; empty lines are stored as
  // null.
  for (char *l : lines)
    if (l)
      string_allocator->free(l);
  lines.clearAndShrink();
}

void GuiConsoleList::pushToLua(lua_State *L) { push_lua_object(L, this); }

// A zero-length part is stored as a null pointer, not an empty string.
void GuiConsoleList::appendLine(const char *part, int len)
{
  char *s = nullptr;
  if (len > 0)
  {
    s = (char *)string_allocator->alloc(len + 1);
    memcpy(s, part, len);
    s[len] = 0;
  }
  lines.push_back(s, 16);
}

// Splits at each newline: the first part is appended to the last line, each further part starts a
// new line, and every part is cut to MAX_PART characters. With last line "x", "ab\ncd" gives "xab"
// and a new line "cd"; a trailing newline leaves a null line for the next text to continue.
void GuiConsoleList::pushItem(const char *text)
{
  if (text)
  {
    const char *p = text;
    bool first = true;
    for (;;)
    {
      const char *nl = strchr(p, '\n');
      int len = nl ? int(nl - p) : int(strlen(p));
      if (len > MAX_PART)
        len = MAX_PART;
      if (first && lines.size())
      {
        // The text's first part continues the last line.
        if (len > 0)
        {
          char *&last = lines.back();
          int old = last ? int(strlen(last)) : 0;
          // A fresh buffer holds old and new text, and the old buffer is freed only after the
          // copy.
          char *s = (char *)string_allocator->alloc(old + len + 1);
          if (old)
            memcpy(s, last, old);
          memcpy(s + old, p, len);
          s[old + len] = 0;
          if (last)
            string_allocator->free(last);
          last = s;
        }
      }
      else
        appendLine(p, len);
      first = false;
      if (!nl)
        break;
      p = nl + 1;
    }
  }
  // Any push, even of null text, scrolls back to the newest line.
  scroll = 0.f;
  dirty = true;
}

// Removes the oldest line.
void GuiConsoleList::removeItem()
{
  if (!lines.size())
    return;
  if (lines[0])
    string_allocator->free(lines[0]);
  lines.erase(0);
  dirty = true;
}

void GuiConsoleList::clearAll()
{
  for (char *l : lines)
    if (l)
      string_allocator->free(l);
  lines.clear();
  dirty = true;
}

void GuiConsoleList::scrollBy(float delta)
{
  // Zero and NaN are ignored; NaN is the only value unequal to itself.
  if (delta == 0.f || delta != delta)
    return;
  scroll += delta;
  dirty = true;
}

float GuiConsoleList::lineHeight() const
{
  const StdGuiRender::FontRec *f = StdGuiRender::get_font_rec(font);
  // Falls back to 1 when the font is unknown, so the line pitch stays positive.
  return f ? float(f->height) : 1.f;
}

// n lines with n - 1 gaps: three lines of height 16 with spacing 2 give 3 × 18 - 2 = 52.
float GuiConsoleList::calcContentHeight() const
{
  int n = lines.size();
  return n ? float(n) * (lineHeight() + textSpacing) - textSpacing : 0.f;
}

// Runs only after a change marked dirty and clamps scroll to 0..contentHeight - visible, so
// scrolling cannot pass the oldest line. With content 52, visible 40 and scroll 30, scroll becomes
// 12; content shorter than the view pins it to 0.
void GuiConsoleList::updateLayout()
{
  if (!dirty)
    return;
  dirty = false;
  contentHeight = calcContentHeight();
  float visible = rect.height - 2.f * borderY;
  if (visible > contentHeight)
    scroll = 0.f;
  else if (scroll + visible > contentHeight)
    scroll = contentHeight - visible;
  if (scroll < 0.f)
    scroll = 0.f;
}

// Lua methods: each takes its argument from the top of the stack.
int GuiConsoleList::luaPushItem(lua_State *L)
{
  int top = lua_gettop(L);
  pushItem(top > 0 ? lua_arg_text(L, top) : nullptr);
  return 0;
}

int GuiConsoleList::luaRemoveItem(lua_State *)
{
  removeItem();
  return 0;
}

int GuiConsoleList::luaClearAll(lua_State *)
{
  clearAll();
  return 0;
}

// Zero when the top argument is missing or not a number, which scrollBy then ignores.
static float top_number(lua_State *L)
{
  int top = lua_gettop(L);
  return top > 0 && lua_isnumber(L, top) ? lua_arg_float(L, top) : 0.f;
}

// A positive amount raises scroll, which draws the lines lower and brings older ones into view.
int GuiConsoleList::luaScrollUp(lua_State *L)
{
  scrollBy(top_number(L));
  return 0;
}

int GuiConsoleList::luaScrollDown(lua_State *L)
{
  scrollBy(-top_number(L));
  return 0;
}

// The table ends with a null entry that marks its end.
const LuaMethod<GuiConsoleList> *LuaBinding<GuiConsoleList>::methods()
{
  static const LuaMethod<GuiConsoleList> m[] = {
    {"pushItem", &GuiConsoleList::luaPushItem},
    {"removeItem", &GuiConsoleList::luaRemoveItem},
    {"clearAll", &GuiConsoleList::luaClearAll},
    {"scrollUp", &GuiConsoleList::luaScrollUp},
    {"scrollDown", &GuiConsoleList::luaScrollDown},
    {nullptr, nullptr},
  };
  return m;
}

namespace
{
class GuiConsoleListProps final : public GuiWidgetProps
{
public:
  using GuiWidgetProps::GuiWidgetProps;
  // Property indexes start at FIRST in the same order as the keys in ownKeys, whose count must
  // match that array.
  enum
  {
    P_COLOR = FIRST,
    P_FONT,
    P_BORDER_X,
    P_BORDER_Y,
    P_SPACING,
  };
  const Key *ownKeys(int &count) override
  {
    static const Key keys[] = {
      {"textColor", PROPTYPE_Z3DCOLOR},
      {"font", PROPTYPE_TEXT},
      {"borderX", PROPTYPE_REAL},
      {"borderY", PROPTYPE_REAL},
      {"textSpacing", PROPTYPE_REAL},
    };
    count = 5;
    return keys;
  }
  GuiConsoleList *list() { return static_cast<GuiConsoleList *>(node); }

  Z3DCOLOR &getColor(Z3DCOLOR &out, int i) override
  {
    return i == P_COLOR ? out = list()->textColor : PropertiesAccess::getColor(out, i);
  }
  bool setColor(int i, Z3DCOLOR c) override
  {
    if (i != P_COLOR)
      return false;
    list()->textColor = c;
    return true;
  }
  const char *getText(int i) override
  {
    if (i != P_FONT)
      return GuiWidgetProps::getText(i);
    return StdGuiRender::get_font_rec(list()->font) ? StdGuiRender::get_font_name(list()->font) : nullptr;
  }
  bool setText(int i, const char *v) override
  {
    if (i != P_FONT)
      return GuiWidgetProps::setText(i, v);
    // An unknown or null font name falls back to font 0; layout is marked dirty only on a real
    // change, since line height depends on the font.
    int f = v ? StdGuiRender::get_font_id(v) : -1;
    if (f < 0)
      f = 0;
    if (f != list()->font)
    {
      list()->font = f;
      list()->dirty = true;
    }
    return true;
  }
  float getReal(int i) override
  {
    switch (i)
    {
      case P_BORDER_X: return list()->borderX;
      case P_BORDER_Y: return list()->borderY;
      case P_SPACING: return list()->textSpacing;
      default: return 0.f;
    }
  }
  bool setReal(int i, float v) override
  {
    GuiConsoleList *l = list();
    switch (i)
    {
      case P_BORDER_X: l->borderX = v; return true;
      case P_BORDER_Y: l->borderY = v; return true;
      case P_SPACING:
        // Spacing changes the content height and so marks layout dirty; the borders do not.
        if (v != l->textSpacing)
          l->dirty = true;
        l->textSpacing = v;
        return true;
      default: return false;
    }
  }
};

// Forwards console list drawing to StdGuiRender; set_console_list_canvas can put another canvas in
// its place, and null restores this one.
class RenderCanvas final : public ConsoleListCanvas
{
public:
  void setColor(Z3DCOLOR c) override { StdGuiRender::set_color(c); }
  void setFont(int font) override { StdGuiRender::set_font(font, StdGuiRender::get_spacing()); }
  void setViewport(float x0, float y0, float x1, float y1) override { StdGuiRender::set_viewport({x0, y0, x1, y1}); }
  void restoreViewport() override { StdGuiRender::restore_viewport(); }
  void drawText(float x, float y, const char *text) override
  {
    StdGuiRender::goto_xy(x, y);
    StdGuiRender::draw_str(text);
  }
};
RenderCanvas render_canvas;
ConsoleListCanvas *current_canvas = &render_canvas;
} // namespace

ConsoleListCanvas *console_list_canvas() { return current_canvas; }
void set_console_list_canvas(ConsoleListCanvas *c) { current_canvas = c ? c : &render_canvas; }

PropertiesAccess *GuiConsoleList::getPropertiesAccess()
{
  if (!properties)
    properties = new GuiConsoleListProps(this);
  return properties.get();
}

// The default back visual is a box filling the whole node.
StdConsoleList::StdConsoleList()
{
  StdGuiBoxVisual *box = new StdGuiBoxVisual;
  box->backColor = Z3DCOLOR(0x800A1E40u);
  box->borderColor = Z3DCOLOR(0xC8808080u);
  box->borderThickness = 1.f;
  box->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  box->rect.xSize.parentWidth = 100.f;
  box->rect.ySize.parentHeight = 100.f;
  setBackVisual(box, nullptr);
}

// Recalculates the rect and layout, then draws lines newest first, from the bottom up, in a
// viewport inset by the borders.
void StdConsoleList::render(GuiNode *node, Event *e)
{
  GuiConsoleList *list = RTTI_cast<GuiConsoleList>(node);
  if (!list)
    return;
  gui_draw_placed(getBackVisual(), node, &node->rect, e);
  if (GuiVisual *v = node->getBackVisual())
    v->render(e);
  node->sendEvent(RECALC_GUI_RECT_EVENT);
  list->updateLayout();

  ConsoleListCanvas *c = console_list_canvas();
  c->setColor(list->textColor);
  c->setFont(list->font);
  const GuiRect &r = node->rect;
  float left = r.x + list->borderX, top = r.y + list->borderY;
  float width = r.width - 2.f * list->borderX, height = r.height - 2.f * list->borderY;
  float x0 = left, x1 = left + width, y0 = top, y1 = top + height;
  // Corners are sorted so borders larger than the node still give a box with min before max.
  c->setViewport(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0);
  float step = list->lineHeight() + list->textSpacing;
  // The newest line sits at top + scroll + height - borderY and each older one a pitch higher; the
  // viewport clips those outside.
  float y = list->scroll + height - list->borderY;
  for (int i = list->lineCount() - 1; i >= 0; i--)
  {
    c->drawText(left, top + y, list->line(i));
    y -= step;
  }
  c->restoreViewport();
  gui_draw_placed(getFrontVisual(), node, &node->rect, e);
  if (GuiVisual *v = node->getFrontVisual())
    v->render(e);
}

// The renderer is created only once per name, however many console states register the class.
void register_console_list(lua_State *L)
{
  register_lua_class<GuiConsoleList>(L);
  int id = name_id_with_one_ref(gui_name_map(), "StdConsoleList");
  if (!gui_named_renderers.find(id))
    gui_named_renderers.registerObject(new StdConsoleList, id);
  release_gui_name(id);
}
