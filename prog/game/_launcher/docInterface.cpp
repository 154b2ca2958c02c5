// The document interface of the launcher script: state, style, markup, text, control values and
// message boxes.
#include "docInterface.h"
#include "appWnd.h"
#include "guiTask.h"
#include "launcherUtils.h"
#include "pageEvents.h"
#include "scriptFunctions.h"
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_text.h>
#include <strings.h>
#include <string>

// A function-local static is built on the first call, so every caller gets the same mutex whatever
// order static objects start in. Being recursive, it can be locked again by a thread that already
// holds it.
std::recursive_mutex &document_lock()
{
  static std::recursive_mutex m;
  return m;
}

namespace
{
// Stores the matched element into param. Returning TRUE ends the walk, so the caller receives the
// first match.
BOOL CALLBACK take_first(HELEMENT he, LPVOID param)
{
  *(HELEMENT *)param = he;
  return TRUE;
}

// The UTF-16 text in the system code page, into the shared result text (sized to the text).
const char *share_ansi(const char16_t *text)
{
  // Every caller writes the same shared_result_string, so the text behind a returned pointer is
  // replaced by the next call of share_ansi.
  shared_result_string = to_ansi(text).c_str();
  return shared_result_string.str();
}

// Runs fn where the page may be touched: at once on the UI thread, else there while waiting.
// The result stays def when the loop has ended.
template <class R, class Fn>
R on_page(R def, Fn &&fn)
{
  // The lambda captures result and fn by reference, so this relies on run_on_ui_thread not
  // returning while the lambda may still run.
  R result = def;
  run_on_ui_thread([&] { result = fn(); });
  return result;
}
template <class Fn>
void on_page(Fn &&fn)
{
  run_on_ui_thread([&] { fn(); });
}

// The lookup runs on the UI thread, but the state change is only queued as a SetStateTask. The
// call therefore returns before the change applies, and an unknown id queues nothing.
void post_state(const char *id, int set, int clear)
{
  on_page([&] {
    if (HELEMENT he = find_element_by_id(id))
      post_gui_task(new SetStateTask(he, set, clear));
  });
}

void post_value(const char *id, const HLVALUE &v)
{
  on_page([&] {
    if (HELEMENT he = find_element_by_id(id))
      post_gui_task(new SetValueTask(he, v));
  });
}

// The control's value (a counted copy for the caller to clear); false when not found.
bool control_value(const char *id, HLVALUE &v)
{
  // v is initialised before the lookup so that callers can clear it on every path, including when
  // no element matches.
  HTMLayoutValueInit(&v);
  HELEMENT he = find_element_by_id(id);
  // When no element matches, no read is made and v stays in its initialised, empty state.
  return he && HTMLayoutControlGetValue(he, &v) == HLDOM_OK;
}

std::u16string value_string(const HLVALUE &v)
{
  LPCWSTR text = nullptr;
  UINT length = 0;
  // A failed read or a null text both give an empty string. Otherwise exactly length UTF-16 units
  // are kept.
  if (!HTMLayoutValueGetString(&v, &text, &length) || !text)
    return std::u16string();
  return std::u16string((const char16_t *)text, length);
}

// skip_empty lets setHtml drop empty markup, while setHtmlRaw still posts it and so empties the
// element.
void post_html(const char *id, const std::string &utf8, bool skip_empty)
{
  on_page([&] {
    HELEMENT he = find_element_by_id(id);
    if (!he || (skip_empty && utf8.empty()))
      return;
    // The size counts the terminating NUL: "<b>x</b>" is 8 bytes and is posted as 9. The event
    // handler task is queued second, after the markup task.
    post_gui_task(new SetHtmlTask(he, utf8.c_str(), utf8.size() + 1));
    post_gui_task(new EventHandlingTask(he, &page_event_handler, false));
  });
}

void post_attribute(const char *id, const char *name, const std::u16string &value)
{
  on_page([&] {
    if (HELEMENT he = find_element_by_id(id))
      post_gui_task(new SetAttributeTask(he, name, value.c_str()));
  });
}

// Only IDYES counts as true. An OK box, a No answer, or a loop that has ended (answer stays 0) all
// give false.
bool message_box(const std::string &text, const std::string &caption, UINT flags)
{
  int answer = 0;
  on_page([&] { answer = MessageBoxA(app_window_handle, text.c_str(), caption.c_str(), flags); });
  return answer == IDYES;
}

} // namespace

std::u16string from_ansi(const char *text)
{
  Tab<char16_t> wide;
  // A null text converts as an empty one.
  int n = ansi_to_wide(text ? text : "", wide);
  return std::u16string(wide.data, (size_t)n);
}

std::u16string from_utf8(const char *text)
{
  if (!text || !*text)
    return std::u16string();
  // With a length of -1 the count includes the terminating NUL. The buffer is sized to take it,
  // and the resize then drops it: "abc" gives n = 4 and a result of 3 units. Invalid input gives 0
  // and so an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0)
    return std::u16string();
  std::u16string out((size_t)n, u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, (LPWSTR)out.data(), n);
  out.resize((size_t)n - 1);
  return out;
}

std::string to_utf8(const std::u16string &text)
{
  if (text.empty())
    return std::string();
  // With an explicit length no terminator is counted, so n is exactly the number of output bytes
  // (u"é" gives 2). The first call measures and the second writes; n <= 0 gives an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, (LPCWSTR)text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? (size_t)n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, (LPCWSTR)text.data(), (int)text.size(), out.data(), n, nullptr, nullptr);
  return out;
}

std::string ansi_to_utf8(const char *text) { return to_utf8(from_ansi(text)); }

std::string to_ansi(const char16_t *text)
{
  Tab<char> ansi;
  // A null text converts as empty. The result is built from ansi.data up to its first NUL.
  wide_to_ansi(text ? text : u"", ansi);
  return ansi.data;
}

HELEMENT find_element_by_id(const char *id)
{
  // The lock is held for the whole lookup. The result is null before the window exists or when the
  // root can't be fetched.
  std::lock_guard<std::recursive_mutex> guard(document_lock());
  HELEMENT root = nullptr, found = nullptr;
  if (!app_window_handle || HTMLayoutGetRootElement(app_window_handle, &root) != HLDOM_OK || !root)
    return nullptr;
  // Holds the root while the walk runs. The element that is found is returned without such a hold.
  ElementRef holdRoot(root);
  // The id is widened because the attribute value is compared as UTF-16.
  std::u16string wide = from_ansi(id);
  HTMLayoutVisitElements(root, nullptr, "id", (LPCWSTR)wide.c_str(), take_first, &found, 0);
  return found;
}

HELEMENT find_popup_child(HELEMENT he)
{
  // If the count can't be read it stays 0, and the loop doesn't run. Children that fail to load
  // are skipped.
  UINT count = 0;
  HTMLayoutGetChildrenCount(he, &count);
  for (UINT i = 0; i < count; i++)
  {
    HELEMENT child = nullptr;
    LPCSTR tag = nullptr;
    if (HTMLayoutGetNthChild(he, i, &child) == HLDOM_OK && HTMLayoutGetElementType(child, &tag) == HLDOM_OK && tag &&
        !strcasecmp(tag, "popup"))
      return child;
  }
  return nullptr;
}

// out is reset only after the control is found, so on false the caller's out is left as it was. A
// value of any other type still returns true, with kind NONE.
bool read_control_value(const char *id, ControlValue &out)
{
  return on_page(false, [&] {
    HLVALUE v;
    if (!control_value(id, v))
    {
      // Cleared on this path as well, since control_value initialised v even when it failed.
      HTMLayoutValueClear(&v);
      return false;
    }
    out = ControlValue();
    switch (v.t)
    {
      case T_INT: out.kind = CONTROL_VALUE_INT, out.i = v.u.i; break;
      case T_FLOAT: out.kind = CONTROL_VALUE_REAL, out.f = (float)v.u.f; break;
      case T_BOOL: out.kind = CONTROL_VALUE_BOOL, out.b = v.u.b != 0; break;
      case T_STRING:
      {
        std::u16string s = value_string(v);
        out.kind = CONTROL_VALUE_STRING;
        out.s = share_ansi(s.c_str());
        break;
      }
      default: break;
    }
    HTMLayoutValueClear(&v);
    return true;
  });
}

void setControlState(const char *id, int set_bits, int clear_bits) { post_state(id, set_bits, clear_bits); }

int getControlState(const char *id)
{
  // Unknown ids and failed reads give 0. As a result isEnabled is true and isChecked is false for
  // an id that doesn't exist.
  return on_page(0, [&] {
    UINT bits = 0;
    HELEMENT he = find_element_by_id(id);
    if (!he || HTMLayoutGetElementState(he, &bits) != HLDOM_OK)
      return 0;
    return (int)bits;
  });
}

bool isEnabled(const char *id) { return !(getControlState(id) & STATE_DISABLED); }
bool isChecked(const char *id) { return (getControlState(id) & STATE_CHECKED) != 0; }
void check(const char *id) { post_state(id, STATE_CHECKED, 0); }
void uncheck(const char *id) { post_state(id, 0, STATE_CHECKED); }
void enable(const char *id) { post_state(id, 0, STATE_DISABLED); }
void disable(const char *id) { post_state(id, STATE_DISABLED, 0); }
// show and hide change visibility, which keeps the element's space in the layout. display switches
// the display property instead.
void show(const char *id) { setStyleAttribute(id, "visibility", "visible"); }
void hide(const char *id) { setStyleAttribute(id, "visibility", "hidden"); }
void display(const char *id, bool shown) { setStyleAttribute(id, "display", shown ? "block" : "none"); }

bool isVisible(const char *id)
{
  // True is the default for an unknown id, an element with no visibility style, or a failed read.
  // Only a case-insensitive "hidden" gives false: "Hidden" folds 'H' (65) + 32 to 'h' and matches,
  // while "collapse" stays visible.
  return on_page(true, [&] {
    HELEMENT he = find_element_by_id(id);
    LPCWSTR value = nullptr;
    if (!he || HTMLayoutGetStyleAttribute(he, "visibility", &value) != HLDOM_OK || !value)
      return true;
    std::u16string v((const char16_t *)value);
    static const char16_t hidden[] = u"hidden";
    if (v.size() != 6)
      return true;
    for (int i = 0; i < 6; i++)
      if ((v[i] >= 'A' && v[i] <= 'Z' ? v[i] + 32 : v[i]) != hidden[i])
        return true;
    return false;
  });
}

// setHtml converts from the system code page and skips empty markup. setHtmlRaw passes UTF-8
// through unchanged and turns null into "".
void setHtml(const char *id, const char *markup) { post_html(id, ansi_to_utf8(markup), true); }
void setHtmlRaw(const char *id, const char *markup) { post_html(id, markup ? markup : "", false); }
// The plain variant converts from the system code page; the Raw variant converts from UTF-8.
void setAttribute(const char *id, const char *name, const char *value) { post_attribute(id, name, from_ansi(value)); }
void setAttributeRaw(const char *id, const char *name, const char *value)
{
  post_attribute(id, name, from_utf8(value));
}

void setText(const char *id, const char *text)
{
  on_page([&] {
    if (HELEMENT he = find_element_by_id(id))
    {
      std::u16string wide = from_ansi(text);
      // Unlike the posted setters, this sets the text directly on the UI thread. The count
      // includes the terminator, so "abc" is passed as 4.
      HTMLayoutSetElementInnerText16(he, (LPCWSTR)wide.c_str(), (UINT)wide.size() + 1);
    }
  });
}

void setTextRaw(const char *id, const char *text)
{
  on_page([&] {
    if (HELEMENT he = find_element_by_id(id))
      HTMLayoutSetElementInnerText(he, (LPCBYTE)(text ? text : ""), text ? (UINT)strlen(text) : 0);
  });
}

const char *getHtml(const char *id)
{
  return on_page<const char *>(nullptr, [&] {
    HELEMENT he = find_element_by_id(id);
    LPBYTE bytes = nullptr;
    // FALSE asks for the inner markup, without the element's own tag. Failures give "" in the
    // shared text, while an ended loop gives null.
    if (!he || HTMLayoutGetElementHtml(he, &bytes, FALSE) != HLDOM_OK || !bytes)
      return share_ansi(u"");
    return share_ansi(from_utf8((const char *)bytes).c_str());
  });
}

const char *getText(const char *id)
{
  return on_page<const char *>(nullptr, [&] {
    HELEMENT he = find_element_by_id(id);
    LPWSTR text = nullptr;
    if (!he || HTMLayoutGetElementInnerText16(he, &text) != HLDOM_OK || !text)
      return share_ansi(u"");
    return share_ansi((const char16_t *)text);
  });
}

// Posts a value that fill makes.
template <class Fill>
static void post_new_value(const char *id, Fill &&fill)
{
  // The value is built on the calling thread, posted, and then cleared once post_value returns.
  HLVALUE v;
  HTMLayoutValueInit(&v);
  fill(&v);
  post_value(id, v);
  HTMLayoutValueClear(&v);
}

void setValueInt(const char *id, int value)
{
  post_new_value(id, [&](HLVALUE *v) { HTMLayoutValueInt(v, value); });
}

void setValueStr(const char *id, const char *value)
{
  std::u16string wide = from_ansi(value);
  // The length is passed without the terminating NUL.
  post_new_value(id, [&](HLVALUE *v) { HTMLayoutValueString(v, (LPCWSTR)wide.c_str(), (UINT)wide.size()); });
}

void setValueReal(const char *id, float value)
{
  post_new_value(id, [&](HLVALUE *v) { HTMLayoutValueFloat(v, value); });
}

void setValueBool(const char *id, bool value)
{
  post_new_value(id, [&](HLVALUE *v) { HTMLayoutValueBool(v, value); });
}

// The control's value of one kind through take, else def.
template <class R, class Take>
static R typed_value(const char *id, UINT kind, R def, Take &&take)
{
  return on_page(def, [&] {
    HLVALUE v;
    R r = def;
    // A control of another kind yields def, with no conversion: getValueInt on a string control
    // holding "5" returns def.
    if (control_value(id, v) && v.t == kind)
      r = take(v);
    HTMLayoutValueClear(&v);
    return r;
  });
}

int getValueInt(const char *id, int def) { return typed_value(id, T_INT, def, [](const HLVALUE &v) { return v.u.i; }); }
float getValueReal(const char *id, float def)
{
  return typed_value(id, T_FLOAT, def, [](const HLVALUE &v) { return (float)v.u.f; });
}
bool getValueBool(const char *id, bool def)
{
  return typed_value(id, T_BOOL, def, [](const HLVALUE &v) { return v.u.b != 0; });
}

const char *getValueStr(const char *id, const char *def)
{
  return on_page<const char *>(def, [&]() -> const char * {
    // For an unknown id the caller's own def pointer is returned. For a found control without a
    // string value, def goes round through UTF-16 into the shared text.
    if (!find_element_by_id(id))
      return def;
    HLVALUE v;
    std::u16string text = control_value(id, v) && v.t == T_STRING ? value_string(v) : from_ansi(def);
    HTMLayoutValueClear(&v);
    return share_ansi(text.c_str());
  });
}

const char *getConvStr(const char *id)
{
  return on_page<const char *>("", [&] {
    HLVALUE v;
    // Sized to the text: a long string is folded whole.
    std::u16string text = control_value(id, v) && v.t == T_STRING ? value_string(v) : std::u16string();
    HTMLayoutValueClear(&v);
    for (char16_t &c : text)
    {
      // Full-width digits and Latin letters shift down by 0xFEE0 to ASCII, so U+FF21 becomes 0x41
      // 'A'. Any code unit still at 0x80 or above becomes a space, leaving pure ASCII. A
      // non-string value gives "".
      if ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A))
        c -= 0xFEE0;
      if (c >= 0x80)
        c = u' ';
    }
    return share_ansi(text.c_str());
  });
}

void infoMessage(const char *text, const char *caption)
{
  // No result is returned, because an MB_OK box never answers IDYES.
  message_box(ansi_to_utf8(text), ansi_to_utf8(caption), MB_ICONWARNING | MB_OK);
}
bool questMessage(const char *text, const char *caption)
{
  return message_box(ansi_to_utf8(text), ansi_to_utf8(caption), MB_ICONQUESTION | MB_YESNO);
}
void errorMessage(const char *text, const char *caption)
{
  message_box(ansi_to_utf8(text), ansi_to_utf8(caption), MB_ICONERROR | MB_OK);
}
// The Utf variants pass their text to the box without conversion.
void infoMessageUtf(const char *text, const char *caption) { message_box(text, caption, MB_ICONWARNING | MB_OK); }
bool questMessageUtf(const char *text, const char *caption)
{
  return message_box(text, caption, MB_ICONQUESTION | MB_YESNO);
}
void errorMessageUtf(const char *text, const char *caption) { message_box(text, caption, MB_ICONERROR | MB_OK); }
