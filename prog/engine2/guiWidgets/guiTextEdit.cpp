// The single-line text edit and its standard renderer.
#include <guiLua/ost_guiWidgets.h>
#include <guiLua/ost_userInput.h>
#include <gui/ost_stdGuiRender.h>
#include <util/ost_winUtil.h>
#include <math.h>
#include <string.h>

// A single-line text edit with a byte-indexed caret, and its standard renderer. onKey records the
// scan code and passes the typed character to keyPress. keyPress handles Ctrl+C/V/X through the
// replaceable clipboard, caret movement, deletion, Enter and typed characters, then refreshes the
// metrics and sends GUI_TEXT_EDIT_CHANGED when the text changed. In UTF-8 mode caret moves and
// deletions step over continuation bytes so that whole characters move. Mouse clicks move keyboard
// focus and capture, onTimeStep blinks the caret, and the renderer shifts firstVisible in steps of
// four bytes to keep the caret in view.
OST_DEFINE_HANDLER_CLASS(GuiTextEdit)

namespace
{
// Keyboard scan codes the text edit reacts to.
enum : int
{
  TE_KEY_BACK = 0x0E,
  TE_KEY_RETURN = 0x1C,
  TE_KEY_LCONTROL = 0x1D,
  TE_KEY_X = 0x2D,
  TE_KEY_C = 0x2E,
  TE_KEY_V = 0x2F,
  TE_KEY_NUMPADENTER = 0x9C,
  TE_KEY_RCONTROL = 0x9D,
  TE_KEY_HOME = 0xC7,
  TE_KEY_LEFT = 0xCB,
  TE_KEY_RIGHT = 0xCD,
  TE_KEY_END = 0xCF,
  TE_KEY_DELETE = 0xD3,
};

// The default clipboard, which calls the window clipboard functions in the text mode it is asked
// for.
class WindowClipboard final : public GuiClipboard
{
public:
  bool getText(char *buf, bool utf8) override { return utf8 ? clipboard_get_text_utf8(buf) : clipboard_get_text(buf); }
  bool setText(const char *text, bool utf8) override
  {
    return utf8 ? clipboard_set_text_utf8(text) : clipboard_set_text(text);
  }
};
WindowClipboard window_clipboard;
// set_gui_clipboard falls back to this one on null, so current_clipboard is never null.
GuiClipboard *current_clipboard = &window_clipboard;

// UTF-8 continuation bytes have the bit form 10xxxxxx.
bool is_continuation(char c) { return (uint8_t(c) & 0xC0) == 0x80; }
bool is_ctrl_key(int k) { return k == TE_KEY_LCONTROL || k == TE_KEY_RCONTROL; }
} // namespace

GuiClipboard *gui_clipboard() { return current_clipboard; }
void set_gui_clipboard(GuiClipboard *c) { current_clipboard = c ? c : &window_clipboard; }

// The bytes of a typed character in the active encoding, out holding at least 9 bytes; 0 when it
// has none. The conversions' stand-in for a character they cannot encode ('?' in the code page,
// U+FFFD in UTF-8, e.g. for a lone surrogate) is not typed text.
static int encode_typed(char16_t c, bool utf8, char *out)
{
  // A failed conversion types nothing.
  if (!(utf8 ? wchar_to_utf8(c, out) : wchar_to_acp(c, out)))
    return 0;
  const char *stand_in = utf8 ? "\xEF\xBF\xBD" : "?";
  // Typing U+FFFD or '?' itself still inserts it.
  if (c != (utf8 ? u'\uFFFD' : u'?') && strcmp(out, stand_in) == 0)
    return 0;
  return int(strlen(out));
}

GuiTextEdit::GuiTextEdit() { recalcMetrics(); }
GuiTextEdit::GuiTextEdit(lua_State *L) : GuiNode(L) { recalcMetrics(); }

void GuiTextEdit::pushToLua(lua_State *L) { push_lua_object(L, this); }

void GuiTextEdit::initControlHandlers()
{
  const struct
  {
    int id;
    int (GuiTextEdit::*handler)(Event *, EventHandlerHub *);
  } handlers[] = {
    {GUI_PROCESS_KEYBOARD_EVENT, &GuiTextEdit::onKey},
    {GUI_PROCESS_MOUSE_EVENT, &GuiTextEdit::onMouse},
    {TIMESTEP_EVENT, &GuiTextEdit::onTimeStep},
    {GUI_HIDE_EVENT, &GuiTextEdit::onCtrlReset},
    {GUI_UNHIDE_EVENT, &GuiTextEdit::onCtrlReset},
    {RELEASE_KEYBOARD_FOCUS_EVENT, &GuiTextEdit::onFocusLoss},
  };
  for (const auto &h : handlers)
    handler_list_add_last(*getEventList(h.id), this, static_cast<EventHandlerMethod>(h.handler));
}

// Counts bytes that are not UTF-8 continuation bytes, which is the character count in UTF-8; for
// example, "aé" is 3 bytes and 2 characters.
int GuiTextEdit::charCount() const
{
  int n = 0;
  for (const char *p = text.str(); *p; p++)
    if (!is_continuation(*p))
      n++;
  return n;
}

void GuiTextEdit::applyLimit()
{
  // A negative limit means no limit.
  if (maxCharCount < 0)
    return;
  int len = text.length();
  int cut = len;
  if (StdGuiRender::utf8_text)
  {
    int chars = 0;
    for (int i = 0; i < len; i++)
      if (!is_continuation(text[i]) && chars++ == maxCharCount)
      {
        cut = i;
        break;
      }
  }
  else if (maxCharCount < len)
    cut = maxCharCount;
  if (cut < len)
    text.truncate(cut);
}

void GuiTextEdit::setMaxCharCount(int n)
{
  // Below -1 is no limit of its own: nothing fits.
  maxCharCount = n < -1 ? 0 : n;
  // The text is set again from a copy, since setText assigns to text from the pointer it gets.
  // This also moves the caret to the end.
  setText(String(text).str());
}

void GuiTextEdit::setText(const char *s)
{
  // Null becomes empty text; the limit is applied, the caret goes to the end and the metrics are
  // refreshed.
  text = s ? s : "";
  applyLimit();
  caret = text.length();
  recalcMetrics();
}

bool GuiTextEdit::selectFont() const
{
  // Makes fontIndex the current render font. The result is false when no font ends up selected.
  StdGuiRender::set_font(fontIndex, 0);
  return StdGuiRender::get_font() >= 0;
}

void GuiTextEdit::recalcMetrics()
{
  bool has_font = selectFont();
  StdGuiRender::Rect box = StdGuiRender::get_str_bbox(text.str());
  // An empty or inverted box gives width 0, and without a font the height is 1.
  textWidth = box.x1 > box.x0 ? box.x1 - box.x0 : 0.f;
  const StdGuiRender::FontRec *f = has_font ? StdGuiRender::get_font_rec(fontIndex) : nullptr;
  textHeight = f ? f->height : 1.f;
}

void GuiTextEdit::insert(int at, const char *bytes, int len) { text.insert(at, bytes, len); }

// Removes len bytes at at by saving the tail, truncating and appending the tail back. Callers pass
// ranges within text.
void GuiTextEdit::erase(int at, int len)
{
  String rest(text.str() + at + len);
  text.truncate(at);
  text += rest;
}

void GuiTextEdit::copy()
{
  // Password text and empty text are never copied.
  if (!password && !text.empty())
    current_clipboard->setText(text.str(), StdGuiRender::utf8_text);
}

bool GuiTextEdit::paste()
{
  char buf[CLIPBOARD_TEXT_BUF_SIZE] = {};
  if (!current_clipboard->getText(buf, StdGuiRender::utf8_text))
    return false;
  // Terminated at the last byte, whatever getText wrote.
  buf[CLIPBOARD_TEXT_BUF_SIZE - 1] = 0;
  // A single line: control characters stay out.
  int n = 0;
  // Filters in place, dropping bytes below 32. Bytes of 128 and above pass because they are
  // compared unsigned.
  for (const char *p = buf; *p; p++)
    if (uint8_t(*p) >= 32)
      buf[n++] = *p;
  buf[n] = 0;
  if (!n)
    return false;
  if (caret > text.length())
    caret = text.length();
  insert(caret, buf, n);
  // applyLimit may cut the pasted bytes, so the caret is clamped to the end of the text again.
  applyLimit();
  caret += n;
  if (caret > text.length())
    caret = text.length();
  return true;
}

// Acts on lastKey, which onKey sets. character is used only for typed text.
int GuiTextEdit::keyPress(int character)
{
  bool changed = false, handled = false;
  bool utf8 = StdGuiRender::utf8_text;
  if (caret > text.length())
    caret = text.length();
  // Ctrl held with C, V or X as the last key runs a shortcut. ctrlDown is cleared, so the next key
  // is not a shortcut until Ctrl goes down again.
  if (ctrlDown && (lastKey == TE_KEY_C || lastKey == TE_KEY_V || lastKey == TE_KEY_X))
  {
    ctrlDown = false;
    handled = true;
    if (lastKey == TE_KEY_C)
      copy();
    else if (lastKey == TE_KEY_V)
    {
      // GUI_TEXT_EDIT_CHANGED goes out after any paste attempt.
      paste();
      changed = true;
    }
    else
    {
      // Cut copies and then empties the whole text; password or empty text stays as it is.
      copy();
      if (!password && !text.empty())
      {
        text = "";
        caret = firstVisible = 0;
        changed = true;
      }
    }
  }
  else
  {
    int len = text.length();
    switch (lastKey)
    {
      case TE_KEY_BACK:
        // In UTF-8 the continuation bytes before the caret go first, then the lead byte. Example:
        // "aé" with the caret at 3 erases A9 in the loop and C3 after it, leaving "a".
        // firstVisible moves back one step per byte.
        if (utf8)
          while (caret > 0 && is_continuation(text[caret - 1]))
          {
            caret--;
            if (firstVisible > 0)
              firstVisible--;
            erase(caret, 1);
            changed = true;
          }
        if (caret > 0)
        {
          caret--;
          if (firstVisible > 0)
            firstVisible--;
          erase(caret, 1);
          changed = true;
        }
        handled = true;
        break;
      case TE_KEY_DELETE:
        // Delete erases the byte at the caret, then any continuation bytes that follow it.
        if (caret < len)
        {
          erase(caret, 1);
          changed = true;
          if (utf8)
            while (caret < text.length() && is_continuation(text[caret]))
              erase(caret, 1);
        }
        handled = true;
        break;
      case TE_KEY_LEFT:
        // Left moves back one byte, then in UTF-8 further back over continuation bytes to the lead
        // byte.
        if (caret > 0)
        {
          caret--;
          if (firstVisible > 0)
            firstVisible--;
          if (utf8)
            while (caret > 0 && is_continuation(text[caret]))
              caret--;
        }
        handled = true;
        break;
      case TE_KEY_RIGHT:
        if (caret < len)
        {
          caret++;
          if (utf8)
            while (caret < len && is_continuation(text[caret]))
              caret++;
        }
        handled = true;
        break;
      case TE_KEY_HOME:
        caret = 0;
        handled = true;
        break;
      case TE_KEY_END:
        caret = len;
        handled = true;
        break;
      case TE_KEY_RETURN:
      case TE_KEY_NUMPADENTER:
        // Enter is left unhandled (0) unless handleEnterKey is set. If the handler destroys the
        // edit, the method returns at once, without the metrics refresh.
        if (handleEnterKey)
        {
          handled = true;
          ScriptRef<GuiTextEdit> alive(this);
          PassUpEvent e(this, GUI_TEXT_EDIT_ENTER_KEY);
          handleEvent(&e, nullptr);
          if (!alive.get())
            return 1;
        }
        break;
      default:
      {
        char bytes[9];
        int n = 0;
        // Characters below 32 never insert. With a limit set, a character is refused once
        // charCount has reached it; for example, limit 3 with "abc" refuses "d".
        if (character >= 32 && (maxCharCount == -1 || charCount() < maxCharCount))
          n = encode_typed(char16_t(character), utf8, bytes);
        if (n)
        {
          insert(caret, bytes, n);
          caret += n;
          changed = handled = true;
        }
      }
    }
  }
  // The metrics are refreshed after every key, whether or not the text changed.
  recalcMetrics();
  if (changed)
  {
    PassUpEvent e(this, GUI_TEXT_EDIT_CHANGED);
    handleEvent(&e, nullptr);
  }
  return handled ? 1 : 0;
}

int GuiTextEdit::onKey(Event *e, EventHandlerHub *)
{
  const StdPcInputEvent *pc = e->asPcInput();
  if (!pc)
    return 0;
  // The scan code and the typed character are both taken as 16-bit values.
  int key = uint16_t(pc->buttonId);
  lastKey = key;
  const char *kind = event_class_id_name(pc->inputEventId);
  if (kind == event_class_id_name(KEYBOARD_DOWN_EVENT))
  {
    downKey = key;
    if (is_ctrl_key(key))
      ctrlDown = true;
    ScriptRef<GuiTextEdit> alive(this);
    int res = keyPress(uint16_t(pc->secondValue));
    if (alive.get())
      lastKeyResult = res;
    return res;
  }
  if (kind == event_class_id_name(KEYBOARD_UP_EVENT))
  {
    if (is_ctrl_key(key))
      ctrlDown = false;
    // While the last pressed key is still held, lastKey goes back to it and this key up is not
    // consumed.
    if (pc->keyboardState && pc->keyboardState->isButtonDown(downKey))
    {
      lastKey = downKey;
      return 0;
    }
    return lastKeyResult;
  }
  return 0;
}

// Any mouse event other than a move gives focus and capture when inside, and takes both away when
// outside. Moves are consumed with no change.
int GuiTextEdit::onMouse(Event *e, EventHandlerHub *)
{
  const StdPcInputEvent *pc = e->asPcInput();
  if (!pc)
    return 0;
  float x = pc->mouseState ? pc->mouseState->x : 0.f, y = pc->mouseState ? pc->mouseState->y : 0.f;
  bool inside = e->getFrom() == this || !hittester || hittester->hitTest(this, x, y, 1) != 0;
  if (event_class_id_name(pc->inputEventId) == event_class_id_name(MOUSE_MOVE_EVENT))
    return 1;
  ScriptRef<GuiTextEdit> alive(this);
  set_keyboard_focus(inside ? this : nullptr);
  if (alive.get())
    set_mouse_capture(inside ? this : nullptr);
  return inside ? 1 : 0;
}

// Toggles caretVisible every 0.25 s, and fmodf keeps the remainder: blinkTime 0.3 toggles and
// leaves 0.05. A NaN dt is ignored, so blinkTime stays a number.
int GuiTextEdit::onTimeStep(Event *e, EventHandlerHub *)
{
  const TimeStepEvent *ts = e->asTimeStep();
  if (!ts || isnan(ts->dt))
    return 0;
  blinkTime += ts->dt;
  if (blinkTime >= 0.25f)
  {
    caretVisible = !caretVisible;
    blinkTime = fmodf(blinkTime, 0.25f);
  }
  return 0;
}

int GuiTextEdit::onCtrlReset(Event *, EventHandlerHub *)
{
  ctrlDown = false;
  return 0;
}

int GuiTextEdit::onFocusLoss(Event *, EventHandlerHub *)
{
  // Losing focus also makes later key-up events return 0 until a key goes down again.
  ctrlDown = false;
  lastKeyResult = 0;
  return 0;
}

namespace
{
// Adds the text color, text, font name, borders as sub-properties, two unnamed reals, centering,
// the character limit as a real, Enter handling and password, after the widget's keys. The enum
// order must match the key table.
class GuiTextEditProps final : public GuiWidgetProps
{
public:
  using GuiWidgetProps::GuiWidgetProps;
  enum
  {
    P_COLOR = FIRST,
    P_TEXT,
    P_FONT,
    P_BORDER_X,
    P_BORDER_Y,
    P_UNUSED1,
    P_UNUSED2,
    P_CENTER,
    P_MAX_CHARS,
    P_ENTER,
    P_PASSWORD,
  };
  const Key *ownKeys(int &count) override
  {
    static const Key keys[] = {
      {"textColor", PROPTYPE_Z3DCOLOR},
      {"text", PROPTYPE_TEXT},
      {"font", PROPTYPE_TEXT},
      {"borderX", PROPTYPE_SUBPROP},
      {"borderY", PROPTYPE_SUBPROP},
      {nullptr, PROPTYPE_REAL},
      {nullptr, PROPTYPE_REAL},
      {"centerAligned", PROPTYPE_BOOL},
      {"maxCharCount", PROPTYPE_REAL},
      {"handleEnterKey", PROPTYPE_BOOL},
      {"password", PROPTYPE_BOOL},
    };
    count = 11;
    return keys;
  }
  GuiTextEdit *edit() { return static_cast<GuiTextEdit *>(node); }
  Z3DCOLOR &getColor(Z3DCOLOR &out, int i) override
  {
    // Any index other than the text color reads as color 0.
    return out = i == P_COLOR ? edit()->textColor : Z3DCOLOR(0u);
  }
  bool setColor(int i, Z3DCOLOR c) override
  {
    if (i != P_COLOR)
      return false;
    edit()->textColor = c;
    return true;
  }
  const char *getText(int i) override
  {
    if (i == P_TEXT)
      return edit()->text.str();
    if (i == P_FONT)
      return StdGuiRender::get_font_name(edit()->fontIndex);
    return GuiWidgetProps::getText(i);
  }
  bool setText(int i, const char *v) override
  {
    GuiTextEdit *te = edit();
    if (i == P_TEXT)
      te->setText(v);
    else if (i == P_FONT)
    {
      // A null or unknown font name selects font 0. The metrics are recalculated only when the
      // index actually changes.
      int id = v ? StdGuiRender::get_font_id(v) : -1;
      if (id < 0)
        id = 0;
      if (id != te->fontIndex)
      {
        te->fontIndex = id;
        te->recalcMetrics();
      }
    }
    else
      return GuiWidgetProps::setText(i, v);
    return true;
  }
  float getReal(int i) override { return i == P_MAX_CHARS ? float(edit()->maxCharCount) : 0.f; }
  bool setReal(int i, float v) override
  {
    // The two unnamed reals accept any value and store nothing.
    if (i == P_UNUSED1 || i == P_UNUSED2)
      return true;
    if (i != P_MAX_CHARS || isnan(v))
      return false;
    // Converting a float outside the int range to int is undefined, so v is clamped first.
    // setMaxCharCount then turns values below -1 into 0.
    edit()->setMaxCharCount(v >= 2147483647.f ? 2147483647 : v <= -2147483647.f ? -2147483647 : int(v));
    return true;
  }
  bool *boolField(int i)
  {
    switch (i)
    {
      case P_CENTER: return &edit()->centerAligned;
      case P_ENTER: return &edit()->handleEnterKey;
      case P_PASSWORD: return &edit()->password;
      default: return nullptr;
    }
  }
  bool getBool(int i) override
  {
    bool *f = boolField(i);
    return f ? *f : GuiWidgetProps::getBool(i);
  }
  bool setBool(int i, bool v) override
  {
    bool *f = boolField(i);
    if (!f)
      return GuiWidgetProps::setBool(i, v);
    *f = v;
    return true;
  }
  PropertiesAccess *getSubprop(int i) override
  {
    if (i == P_BORDER_X)
      return edit()->borderX.getPropertiesAccess();
    if (i == P_BORDER_Y)
      return edit()->borderY.getPropertiesAccess();
    return GuiWidgetProps::getSubprop(i);
  }
};
} // namespace

PropertiesAccess *GuiTextEdit::getPropertiesAccess()
{
  if (!properties)
    properties = new GuiTextEditProps(this);
  return properties.get();
}

// The width of the first n bytes of s, or 0 for an empty box.
static float bbox_width(const char *s, int n)
{
  String part(s, n);
  StdGuiRender::Rect box = StdGuiRender::get_str_bbox(part.str());
  return box.x1 > box.x0 ? box.x1 - box.x0 : 0.f;
}

void StdGuiTextEditRenderer::render(GuiNode *node, Event *e)
{
  GuiTextEdit *te = RTTI_cast<GuiTextEdit>(node);
  gui_draw_placed(backVisual.get(), node, &node->rect, e);
  if (GuiVisual *v = node->getBackVisual())
    v->render(e);
  GuiNode *parent = node->getParent();
  // The rect is recalculated against the parent before the borders and the text placement are
  // evaluated.
  node->rect.recalc(node->getScreen(), parent ? &parent->rect : nullptr);

  // Without its font the text edit shows its visuals only.
  const StdGuiRender::FontRec *font = te->selectFont() ? StdGuiRender::get_font_rec(te->fontIndex) : nullptr;
  if (font)
  {
    const GuiRect &r = node->rect;
    float bx = te->borderX.evaluate(node->getScreen(), parent ? &parent->rect : nullptr);
    float by = te->borderY.evaluate(node->getScreen(), parent ? &parent->rect : nullptr);
    // The text area is the rect shrunk by the borders on each side.
    float left = r.x + bx, top = r.y + by, width = r.width - 2 * bx, height = r.height - 2 * by;
    int len = te->text.length();
    if (te->caret > len)
      te->caret = len;
    if (te->firstVisible > len)
      te->firstVisible = len;
    // If the caret lies left of the view, the view moves back four bytes at a time, not below 0.
    while (te->caret < te->firstVisible)
      te->firstVisible = te->firstVisible - 4 > 0 ? te->firstVisible - 4 : 0;
    const StdGuiRender::FontGlyph *cg = font->glyph8(caretChar);
    float caret_w = cg ? cg->advance : 0.f;
    float star_w = te->password ? bbox_width("*", 1) : 0.f;
    float shown = 0.f;
    // While the caret glyph plus the text from firstVisible to the caret is wider than the area,
    // the view moves four bytes on, never past len - 1. Example: width 100, a caret 8 wide and
    // shown 120 advance firstVisible by 4 and measure again.
    if (len && width != 0.f)
      for (;;)
      {
        int n = te->caret - te->firstVisible;
        // With a password each byte shows as one star, so the width is n star widths.
        shown = n == 0 ? 0.f : te->password ? n * star_w : bbox_width(te->text.str() + te->firstVisible, n);
        if (width < caret_w + shown && te->firstVisible < len - 1)
          te->firstVisible = te->firstVisible + 4 < len - 1 ? te->firstVisible + 4 : len - 1;
        else
          break;
      }
    // fminf and fmaxf keep the viewport ordered even when the borders make the area negative.
    StdGuiRender::Rect vp = {fminf(left, left + width), fminf(top, top + height), fmaxf(left, left + width), fmaxf(top, top + height)};
    StdGuiRender::set_viewport(vp);
    StdGuiRender::set_color(te->textColor);
    float pen_y = floorf((te->textHeight + height) * 0.5f - by + top + 0.5f);
    float pen_x = left;
    // Centring uses the text up to the caret plus the caret, and applies only when some space is
    // left over.
    float centre = (width - shown - caret_w) * 0.5f;
    if (te->centerAligned && centre > 0.f)
      pen_x += centre;
    StdGuiRender::goto_xy(pen_x, pen_y);
    if (!te->password)
      StdGuiRender::draw_str(te->text.str() + te->firstVisible);
    else
      for (int i = te->firstVisible; i < len; i++)
        StdGuiRender::draw_str("*", 1);
    bool focused = keyboard_focus_window && keyboard_focus_window->focusNode() == te;
    // The caret is drawn at the end of the shown text, only in its visible blink phase, only while
    // the edit has focus, and only for a single-byte caretChar below 0x80.
    if (te->caretVisible && focused && caretChar < 0x80)
    {
      char c[2] = {char(caretChar), 0};
      StdGuiRender::goto_xy(pen_x + shown, pen_y);
      StdGuiRender::draw_str(c, 1);
    }
    StdGuiRender::restore_viewport();
  }
  gui_draw_placed(frontVisual.get(), node, &node->rect, e);
  if (GuiVisual *v = node->getFrontVisual())
    v->render(e);
}

void StdGuiTextEditRenderer::pushToLua(lua_State *L) { push_lua_object(L, this); }
