// Controls: their types and values, clicks on buttons, check boxes and radio buttons, choices in
// lists and drop-downs, and typing into edits.
#include "hlWindow.h"
#include <stdlib.h>
#include <string.h>

namespace hl
{

// The type attribute, lower-cased so that "CheckBox" and "checkbox" classify alike; attr8 gives an
// empty string when the attribute is absent.
static std::string type_attr(const Element *e) { return lower(attr8(e, "type")); }

// Only direct children are looked at, so a popup nested deeper does not make this element a
// drop-down; the first popup child wins.
static const Element *popup_child(const Element *e)
{
  for (const Element *c : e->nodes)
    if (c->tag == "popup")
      return c;
  return nullptr;
}

// Classifies first by tag, then by the lower-cased type attribute. For select and widget the order
// of tests matters: "multiple" comes before size, and a size above 1 makes a list even for a
// select tag, so <select size="4"> is CTL_SELECT_SINGLE while a plain <select> is CTL_DD_SELECT.
// An input with a missing or unrecognised type falls through to CTL_EDIT, and only "hidden" is
// excluded. Bare option and popup elements give CTL_UNKNOWN, not CTL_NO.
UINT control_type(const Element *e)
{
  if (e->isText())
    return CTL_NO;
  const std::string &tag = e->tag;
  std::string type = type_attr(e);
  if (tag == "button")
    return type == "checkbox" ? CTL_CHECKBOX : type == "radio" ? CTL_RADIO : CTL_BUTTON;
  if (tag == "input")
  {
    if (type == "button" || type == "submit" || type == "reset" || type == "image")
      return CTL_BUTTON;
    if (type == "checkbox")
      return CTL_CHECKBOX;
    if (type == "radio")
      return CTL_RADIO;
    if (type == "number" || type == "integer" || type == "decimal" || type == "numeric")
      return CTL_NUMERIC;
    return type == "hidden" ? CTL_NO : CTL_EDIT;
  }
  if (tag == "textarea")
    return CTL_EDIT;
  if (tag == "select" || tag == "widget")
  {
    if (find_attr(e, "multiple") || type == "select-multiple")
      return CTL_SELECT_MULTIPLE;
    const std::u16string *size = find_attr(e, "size");
    // atoi gives 0 for text that does not parse, so a size such as "big" counts as not above 1.
    if (type == "select" || type == "list" || (size && atoi(to_utf8(*size).c_str()) > 1))
      return CTL_SELECT_SINGLE;
    if (tag == "select" || type == "dropdown" || type == "select-dropdown" || popup_child(e))
      return CTL_DD_SELECT;
    return type == "edit" || type == "text" ? CTL_EDIT : CTL_UNKNOWN;
  }
  if (popup_child(e))
    return CTL_DD_SELECT;
  if (tag == "option" || tag == "popup")
    return CTL_UNKNOWN;
  return CTL_NO;
}

// Numeric inputs count as edits here, so typing and caret handling apply to both kinds.
bool is_edit(const Element *e)
{
  UINT t = control_type(e);
  return t == CTL_EDIT || t == CTL_NUMERIC;
}

// Disabled state is inherited: a disabled ancestor, such as a fieldset, disables every element
// beneath it, found by walking parents up to the root.
bool is_disabled(const Element *e)
{
  for (; e; e = e->parent)
    if (e->state & STATE_DISABLED)
      return true;
  return false;
}

// Climbs from the hit node, for example a span inside a button, to the nearest element whose type
// ranks above CTL_UNKNOWN. Options and popups give CTL_UNKNOWN and are passed over.
Element *control_of(Element *e)
{
  for (; e; e = e->parent)
    if (control_type(e) > CTL_UNKNOWN)
      return e;
  return nullptr;
}

// Accepts an option placed directly in the list, under one optgroup, under one popup, or under a
// popup's optgroup (the optgroup step comes first). Anything deeper, or an owner that is not a
// list or drop-down, gives null.
Element *select_of(Element *option)
{
  Element *p = option->parent;
  if (p && p->tag == "optgroup")
    p = p->parent;
  if (p && p->tag == "popup")
    p = p->parent;
  if (!p)
    return nullptr;
  UINT t = control_type(p);
  return t == CTL_SELECT_SINGLE || t == CTL_SELECT_MULTIPLE || t == CTL_DD_SELECT ? p : nullptr;
}

// Finds the nearest option ancestor that belongs to a list; an option outside any list is skipped
// and the climb goes on.
Element *option_of(Element *e)
{
  for (; e; e = e->parent)
    if (e->tag == "option" && select_of(e))
      return e;
  return nullptr;
}

Element *popup_of(const Element *dropdown) { return const_cast<Element *>(popup_child(dropdown)); }

// Keeps document order and takes only options whose owner is this list, so the options of a list
// nested inside its subtree are left out.
static std::vector<Element *> options_of(Element *select)
{
  std::vector<Element *> out;
  for (Element *e : subtree_of(select))
    if (e->tag == "option" && select_of(e) == select)
      out.push_back(e);
  return out;
}

// Without a value attribute the option's text stands in, so <option>Red</option> has the value
// "Red".
static std::u16string option_value(const Element *o)
{
  if (const std::u16string *v = find_attr(o, "value"))
    return *v;
  std::string text;
  write_text(o, text);
  return to_utf16(text);
}

// Inputs and widgets keep their text in the value attribute; other edits, such as a textarea, keep
// it as child text nodes.
std::u16string edit_text(const Element *e)
{
  if (e->tag == "input" || e->tag == "widget")
  {
    const std::u16string *v = find_attr(e, "value");
    return v ? *v : std::u16string();
  }
  std::string text;
  write_text(e, text);
  return to_utf16(text);
}

// Mirrors edit_text's split between the two storage kinds. A textarea's children are replaced by
// one text node: insert_node adds the tree's reference and unuse then drops the creator's, which
// leaves the tree holding the only one. The caret is clamped so it never points past the new text.
static void set_edit_text(Element *e, const std::u16string &text)
{
  if (e->tag == "input" || e->tag == "widget")
    set_attr(e, "value", &text);
  else
  {
    clear_children(e);
    if (!text.empty())
    {
      Element *t = new_text(to_utf8(text));
      insert_node(e, t, 0);
      unuse(t);
    }
  }
  if (e->caret > text.size())
    e->caret = text.size();
  invalidate(e, true);
}

// Repaints only when the checked bit actually flips, so setting the same state again costs
// nothing.
static void set_checked(Element *e, bool on)
{
  UINT old = e->state;
  e->state = on ? (e->state | STATE_CHECKED) : (e->state & ~STATE_CHECKED);
  if (old != e->state)
    invalidate(e, false);
}

// Unchecks every other radio with the same name anywhere in the document, not only in the same
// form, and then checks this one. A radio with no name or an empty name is checked without
// touching any other.
static void check_radio(Element *radio)
{
  std::u16string name = find_attr(radio, "name") ? *find_attr(radio, "name") : std::u16string();
  if (!name.empty())
    for (Element *e : subtree_of(root_of(radio)))
      if (e != radio && control_type(e) == CTL_RADIO && find_attr(e, "name") && *find_attr(e, "name") == name)
        set_checked(e, false);
  set_checked(radio, true);
}

// Leaves exactly the given option checked and clears the rest. The result tells whether any bit
// flipped, so choosing the option that is already chosen gives false. An option not in the list
// leaves every option cleared.
static bool select_option(Element *select, Element *option)
{
  bool changed = false;
  for (Element *o : options_of(select))
  {
    bool on = o == option;
    changed = changed || on != ((o->state & STATE_CHECKED) != 0);
    set_checked(o, on);
  }
  return changed;
}

static void string_value(HLVALUE *v, const std::u16string &s) { HTMLayoutValueString(v, s.data(), (UINT)s.size()); }

// Builds a map keyed by name attribute from the named controls in the subtree; buttons, the form
// itself and elements not typed above CTL_UNKNOWN are skipped. A check box contributes a bool. A
// radio group contributes only its checked member's value attribute, and an unchecked radio adds
// nothing.
static void form_value(Element *form, HLVALUE *v)
{
  HTMLayoutValueMap(v);
  for (Element *e : subtree_of(form))
  {
    const std::u16string *name = find_attr(e, "name");
    UINT t = control_type(e);
    if (e == form || !name || name->empty() || t <= CTL_UNKNOWN || t == CTL_BUTTON)
      continue;
    HLVALUE item;
    HTMLayoutValueInit(&item);
    if (t == CTL_RADIO)
    {
      if (!(e->state & STATE_CHECKED))
        continue;
      const std::u16string *value = find_attr(e, "value");
      string_value(&item, value ? *value : std::u16string());
    }
    else
      get_value(e, &item);
    HTMLayoutValueSetKey(v, name->c_str(), &item);
    HTMLayoutValueClear(&item);
  }
}

// The value is cleared first, so a list with no chosen option, or a numeric edit whose text is not
// a number, returns true with an empty value. Numeric text is tried as a base-10 integer and only
// then as a double: "42" becomes int 42, "4.5" becomes float 4.5, and "4x" stays empty. Of
// non-controls, only form and fieldset fill anything.
bool get_value(Element *e, HLVALUE *v)
{
  HTMLayoutValueClear(v);
  switch (control_type(e))
  {
  case CTL_EDIT:
    string_value(v, edit_text(e));
    return true;
  case CTL_NUMERIC:
  {
    std::string text = to_utf8(edit_text(e));
    char *end = nullptr;
    long i = strtol(text.c_str(), &end, 10);
    // end must reach the terminating NUL, so the whole text has to parse and not just a prefix.
    if (!text.empty() && end && !*end)
      HTMLayoutValueInt(v, (INT)i);
    else
    {
      double f = strtod(text.c_str(), &end);
      if (!text.empty() && end && !*end)
        HTMLayoutValueFloat(v, f);
    }
    return true;
  }
  case CTL_CHECKBOX:
  case CTL_RADIO:
    HTMLayoutValueBool(v, (e->state & STATE_CHECKED) != 0);
    return true;
  case CTL_SELECT_SINGLE:
  case CTL_DD_SELECT:
    for (Element *o : options_of(e))
      if (o->state & STATE_CHECKED)
      {
        string_value(v, option_value(o));
        break;
      }
    return true;
  case CTL_SELECT_MULTIPLE:
    HTMLayoutValueArray(v);
    for (Element *o : options_of(e))
      if (o->state & STATE_CHECKED)
      {
        HLVALUE item;
        HTMLayoutValueInit(&item);
        string_value(&item, option_value(o));
        HTMLayoutValueAppend(v, &item);
        HTMLayoutValueClear(&item);
      }
    return true;
  default:
    if (e->tag == "form" || e->tag == "fieldset")
      form_value(e, v);
    return true;
  }
}

// Renders a value as text for edits and option matching. Ints use %d and floats %g, so 0.5 gives
// "0.5" and 1e20 gives "1e+20". Bools give "true" or "false", and any other type gives empty text.
static std::u16string value_text(const HLVALUE *v)
{
  char buf[64];
  switch (v->t)
  {
  case T_STRING:
  {
    LPCWSTR text;
    UINT len;
    // A string value without its data reads as empty text.
    if (!HTMLayoutValueGetString(v, &text, &len))
      return std::u16string();
    return std::u16string(text, len);
  }
  case T_INT: snprintf(buf, sizeof buf, "%d", v->u.i); return to_utf16(buf);
  case T_FLOAT: snprintf(buf, sizeof buf, "%g", v->u.f); return to_utf16(buf);
  case T_BOOL: return v->u.b ? u"true" : u"false";
  default: return std::u16string();
  }
}

// Returns false when the value cannot be applied: a list value that matches no option, a
// multi-select given anything but an array, or an element that is not a control. For a check box
// or radio, only a nonzero bool or int turns it on, and every other type turns it off. Turning a
// radio off leaves its group with no checked member.
bool set_value(Element *e, const HLVALUE *v)
{
  switch (control_type(e))
  {
  case CTL_EDIT:
  case CTL_NUMERIC:
    set_edit_text(e, value_text(v));
    // The caret goes to the end of the new text.
    e->caret = edit_text(e).size();
    return true;
  case CTL_CHECKBOX:
  case CTL_RADIO:
  {
    bool on = v->t == T_BOOL ? v->u.b != 0 : v->t == T_INT ? v->u.i != 0 : false;
    if (control_type(e) == CTL_RADIO && on)
      check_radio(e);
    else
      set_checked(e, on);
    return true;
  }
  case CTL_SELECT_SINGLE:
  case CTL_DD_SELECT:
  {
    // Compares as text, so int 3 selects an option whose value is "3"; the first match wins.
    std::u16string want = value_text(v);
    for (Element *o : options_of(e))
      if (option_value(o) == want)
      {
        select_option(e, o);
        invalidate(e, true);
        return true;
      }
    return false;
  }
  case CTL_SELECT_MULTIPLE:
  {
    if (v->t != T_ARRAY)
      return false;
    std::vector<Element *> options = options_of(e);
    // An option ends up checked when its value equals the text of any array item. Options not
    // named are unchecked and unmatched items are ignored, so the cost is options times items.
    for (Element *o : options)
    {
      bool on = false;
      for (UINT i = 0; i < HTMLayoutValueCount(v) && !on; i++)
      {
        HLVALUE item;
        HTMLayoutValueInit(&item);
        HTMLayoutValueNth(v, i, &item);
        on = value_text(&item) == option_value(o);
        HTMLayoutValueClear(&item);
      }
      set_checked(o, on);
    }
    return true;
  }
  default:
    return false;
  }
}

// Copies markup attributes into state bits for the whole subtree: disabled and readonly on any
// element, checked on check boxes and radios, and selected on options (kept as the checked bit).
// The caret goes to the end of each edit's text. The second pass must come after the first,
// because it needs every option's state.
void init_controls(Element *root)
{
  std::vector<Element *> all = subtree_of(root);
  for (Element *e : all)
  {
    if (find_attr(e, "disabled"))
      e->state |= STATE_DISABLED;
    if (find_attr(e, "readonly"))
      e->state |= STATE_READONLY;
    UINT t = control_type(e);
    if ((t == CTL_CHECKBOX || t == CTL_RADIO) && find_attr(e, "checked"))
      e->state |= STATE_CHECKED;
    if (e->tag == "option" && find_attr(e, "selected"))
      e->state |= STATE_CHECKED;
    if (is_edit(e))
      e->caret = edit_text(e).size();
  }
  // A drop-down always shows a choice: the first option unless one is marked.
  for (Element *e : all)
    if (control_type(e) == CTL_DD_SELECT)
    {
      std::vector<Element *> options = options_of(e);
      bool any = false;
      for (Element *o : options)
        any = any || (o->state & STATE_CHECKED);
      if (!any && !options.empty())
        options[0]->state |= STATE_CHECKED;
    }
}

// A check box sends the click before it flips, so click handlers see the old state, and then it
// reports the change. A radio reports a change only when it was unchecked, because clicking a
// checked radio never unchecks it. Other control types send nothing.
void click_control(Window *w, Element *ctl)
{
  switch (control_type(ctl))
  {
  case CTL_BUTTON:
    send_behavior(ctl, BUTTON_CLICK, ctl, ctl);
    break;
  case CTL_CHECKBOX:
    send_behavior(ctl, BUTTON_CLICK, ctl, ctl);
    set_checked(ctl, !(ctl->state & STATE_CHECKED));
    send_behavior(ctl, BUTTON_STATE_CHANGED, ctl, ctl);
    break;
  case CTL_RADIO:
  {
    send_behavior(ctl, BUTTON_CLICK, ctl, ctl);
    if (!(ctl->state & STATE_CHECKED))
    {
      check_radio(ctl);
      send_behavior(ctl, BUTTON_STATE_CHANGED, ctl, ctl);
    }
    break;
  }
  default:
    break;
  }
}

// Opening sets STATE_OWNS_POPUP on the drop-down and STATE_POPUP on its popup child, and closing
// clears both. Before opening, every other drop-down in the window that owns a popup is closed;
// that inner call is a close, so the recursion stops one level down.
void toggle_popup(Window *w, Element *dropdown, bool open)
{
  // A select without a popup element shows its own options as the list.
  Element *popup = popup_of(dropdown);
  if (open)
  {
    // One list is open at a time.
    if (w && w->root)
      for (Element *other : subtree_of(w->root))
        if (other != dropdown && (other->state & STATE_OWNS_POPUP))
          toggle_popup(w, other, false);
    dropdown->state |= STATE_OWNS_POPUP;
    if (popup)
      popup->state |= STATE_POPUP;
  }
  else
  {
    dropdown->state &= ~STATE_OWNS_POPUP;
    if (popup)
      popup->state &= ~STATE_POPUP;
  }
  invalidate(dropdown, true);
}

// In a multi-select the option toggles and always counts as a change; otherwise it becomes the
// only choice. A drop-down's list closes afterwards. The use and unuse pair keeps the option and
// its list alive while handlers run.
void choose_option(Window *w, Element *option)
{
  Element *select = select_of(option);
  if (!select)
    return;
  use(option);
  use(select);
  bool changed;
  if (control_type(select) == CTL_SELECT_MULTIPLE)
  {
    set_checked(option, !(option->state & STATE_CHECKED));
    changed = true;
  }
  else
    changed = select_option(select, option);
  if (control_type(select) == CTL_DD_SELECT)
    toggle_popup(w, select, false);
  invalidate(select, true);
  if (changed)
  {
    // Offered to the chosen option first, with the list as the target, then from the list up.
    BEHAVIOR_EVENT_PARAMS p = {};
    p.cmd = SELECT_SELECTION_CHANGED;
    p.heTarget = select;
    p.he = option;
    // A true result from a handler on the option consumes the event, and the list's own
    // notification is then not sent.
    if (!call_handlers(option, HANDLE_BEHAVIOR_EVENT, &p))
      send_behavior(select, SELECT_SELECTION_CHANGED, select, option);
  }
  unuse(select);
  unuse(option);
}

// Works on a copy of the text and writes it back only when it changed. WM_CHAR inserts code units
// from 0x20 up, except DEL, or erases with Backspace; WM_KEYDOWN handles Delete and caret moves.
// Read-only edits still move the caret. The result reports a text change, so arrow keys give
// false. Example: "ab" with the caret at 2, then Backspace, gives "a" with the caret at 1.
bool edit_key(Window *w, Element *edit, UINT msg, UINT code)
{
  std::u16string text = edit_text(edit);
  // A stored caret past the end of the text is clamped before use.
  size_t caret = std::min(edit->caret, text.size());
  bool readonly = (edit->state & STATE_READONLY) != 0;
  bool changed = false;
  if (msg == WM_CHAR)
  {
    if (code == VK_BACK)
    {
      if (!readonly && caret > 0)
      {
        text.erase(--caret, 1);
        changed = true;
      }
    }
    else if (code >= 0x20 && code != 0x7F && !readonly)
    {
      text.insert(caret++, 1, char16_t(code));
      changed = true;
    }
  }
  else if (msg == WM_KEYDOWN)
  {
    switch (code)
    {
    case VK_DELETE:
      if (!readonly && caret < text.size())
      {
        text.erase(caret, 1);
        changed = true;
      }
      break;
    case VK_LEFT: caret = caret ? caret - 1 : 0; break;
    case VK_RIGHT: caret = std::min(caret + 1, text.size()); break;
    case VK_HOME: caret = 0; break;
    case VK_END: caret = text.size(); break;
    default: break;
    }
  }
  edit->caret = caret;
  if (changed)
  {
    use(edit);
    set_edit_text(edit, text);
    // set_edit_text only clamps the caret, so the caret's new position has to be written again
    // after it.
    edit->caret = caret;
    send_behavior(edit, EDIT_VALUE_CHANGED, edit, edit);
    unuse(edit);
  }
  return changed;
}

} // namespace hl
