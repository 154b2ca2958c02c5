// The SDK behaviours: tabs, expandable and collapsible lists, access keys. Their state lives in
// the elements' state bits, so one object serves every element.
#include "hlWindow.h"
#include <htmlayout/ost_htmlayout_behavior.h>
#include <string.h>

using namespace hl;

namespace
{

// Applies set before clear, so a bit named in both ends up cleared; the element is invalidated
// only when its state word really changed, so a repeated press on the same item causes no redraw.
void set_bits(Element *e, UINT set, UINT clear)
{
  UINT old = e->state;
  e->state = (e->state | set) & ~clear;
  if (old != e->state)
    invalidate(e, false);
}

// Leaves the element alone when its display style already equals value, so reselecting the current
// tab neither restyles nor invalidates anything.
void set_display(Element *e, const char16_t *value)
{
  std::u16string v(value);
  const std::u16string *cur = find_style(e, "display");
  if (cur && *cur == v)
    return;
  set_style(e, "display", &v);
  invalidate(e, true);
}

// The child of the list that holds the element, or null.
Element *item_of(Element *list, Element *e)
{
  // Climbs from e to the node whose parent is the list; a press on the list itself climbs past it
  // to the root and yields null, and a text child yields null too.
  for (; e && e->parent; e = e->parent)
    if (e->parent == list)
      return e->isText() ? nullptr : e;
  return nullptr;
}

// Only a press counts, and only when the button state is exactly the main button; releases, moves
// and other buttons are ignored by all three mouse behaviours.
bool main_press(const MOUSE_PARAMS &p) { return p.cmd == MOUSE_DOWN && p.button_state == MAIN_MOUSE_BUTTON; }

// The enabled item of the list that a main-button press landed in, or null.
Element *pressed_item(HELEMENT he, const MOUSE_PARAMS &p)
{
  Element *list = el(he), *target = el(p.target);
  if (!list || !target || !main_press(p))
    return nullptr;
  Element *item = item_of(list, target);
  return item && !is_disabled(item) ? item : nullptr;
}

// Tabs: elements with a "panel" attribute name the panel (an element with that "name") they show.
struct TabsBehavior : htmlayout::event_handler
{
  TabsBehavior() : event_handler(HANDLE_MOUSE) {}

  // Collects every descendant with a panel attribute, however deeply nested, in the order
  // subtree_of gives; the container itself is never a tab.
  static std::vector<Element *> tabs(Element *container)
  {
    std::vector<Element *> out;
    for (Element *e : subtree_of(container))
      if (e != container && find_attr(e, "panel"))
        out.push_back(e);
    return out;
  }

  // For each tab, every element with a name attribute and no panel attribute whose name equals the
  // tab's panel is shown and marked expanded when the tab is the chosen one, or hidden and marked
  // collapsed otherwise. Tabs are handled in list order, so a panel named by two tabs ends in the
  // state the later tab sets.
  static void select(Element *container, Element *tab)
  {
    std::vector<Element *> all = subtree_of(container);
    for (Element *t : tabs(container))
    {
      bool current = t == tab;
      set_bits(t, current ? STATE_CURRENT : 0, current ? 0 : STATE_CURRENT);
      const std::u16string *panel = find_attr(t, "panel");
      for (Element *p : all)
        if (p != t && find_attr(p, "name") && !find_attr(p, "panel") && *find_attr(p, "name") == *panel)
        {
          set_display(p, current ? u"block" : u"none");
          set_bits(p, current ? STATE_EXPANDED : STATE_COLLAPSED, current ? STATE_COLLAPSED : STATE_EXPANDED);
        }
    }
  }

  void attached(HELEMENT he) override
  {
    Element *container = el(he);
    if (!container)
      return;
    std::vector<Element *> list = tabs(container);
    Element *first = nullptr;
    // The first tab with a selected attribute or an already current state wins; with none the
    // first tab is chosen, and a container without tabs is left untouched.
    for (Element *t : list)
      if (!first && (find_attr(t, "selected") || (t->state & STATE_CURRENT)))
        first = t;
    if (!first && !list.empty())
      first = list[0];
    if (first)
      select(container, first);
  }

  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS &p) override
  {
    Element *container = el(he), *target = el(p.target);
    if (!container || !target || !main_press(p))
      return FALSE;
    // Stops at the nearest tab between target and container; a disabled tab still ends the search,
    // so a press on it changes nothing. FALSE lets the press go on to other handlers.
    for (Element *e = target; e && e != container; e = e->parent)
      if (find_attr(e, "panel"))
      {
        if (!is_disabled(e))
          select(container, e);
        break;
      }
    return FALSE;
  }
};

// Expandable list: a press on an item opens it and closes the others.
struct ExpandableListBehavior : htmlayout::event_handler
{
  ExpandableListBehavior() : event_handler(HANDLE_MOUSE) {}

  // Every non-text child gets exactly one of expanded or collapsed; a null item collapses them
  // all.
  static void open(Element *list, Element *item)
  {
    for (Element *c : list->nodes)
      if (!c->isText())
        set_bits(c, c == item ? STATE_EXPANDED : STATE_COLLAPSED, c == item ? STATE_COLLAPSED : STATE_EXPANDED);
  }

  void attached(HELEMENT he) override
  {
    Element *list = el(he);
    if (!list)
      return;
    Element *item = nullptr;
    // The first child marked selected or expanded, by attribute or by state, opens; if none is,
    // every child starts collapsed.
    for (Element *c : list->nodes)
      if (!c->isText() && !item && (find_attr(c, "selected") || find_attr(c, "expanded") || (c->state & STATE_EXPANDED)))
        item = c;
    open(list, item);
  }

  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS &p) override
  {
    if (Element *item = pressed_item(he, p))
      open(el(he), item);
    return FALSE;
  }
};

// Collapsible list: a press on an item toggles it alone.
struct CollapsibleListBehavior : htmlayout::event_handler
{
  CollapsibleListBehavior() : event_handler(HANDLE_MOUSE) {}

  void attached(HELEMENT he) override
  {
    // Children already expanded keep their state; the rest gain expanded when they carry an
    // expanded attribute and collapsed otherwise, with no bit cleared.
    if (Element *list = el(he))
      for (Element *c : list->nodes)
        if (!c->isText() && !(c->state & STATE_EXPANDED))
          set_bits(c, find_attr(c, "expanded") ? STATE_EXPANDED : STATE_COLLAPSED, 0);
  }

  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS &p) override
  {
    if (Element *item = pressed_item(he, p))
    {
      bool open = (item->state & STATE_EXPANDED) != 0;
      set_bits(item, open ? STATE_COLLAPSED : STATE_EXPANDED, open ? STATE_EXPANDED : STATE_COLLAPSED);
    }
    return FALSE;
  }
};

// Access keys: a letter clicks the first enabled element whose "accesskey" starts with it. In an
// edit only Alt with the letter does, so typing stays typing.
struct AccessKeysBehavior : htmlayout::event_handler
{
  AccessKeysBehavior() : event_handler(HANDLE_KEY) {}

  // Folds only ASCII capitals, so matching ignores case for A to Z alone.
  static char16_t fold(char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c - 'A' + 'a') : c; }

  BOOL handle_key(HELEMENT he, KEY_PARAMS &p) override
  {
    Element *scope = el(he), *target = el(p.target);
    // Only character messages count; codes below 0x21, that is space and control characters, never
    // trigger a key.
    if (!scope || p.cmd != KEY_CHAR || p.key_code < 0x21)
      return FALSE;
    if (target && is_edit(target) && !(p.alt_state & ALT_KEY_PRESSED))
      return FALSE;
    Element *hit = nullptr;
    // The first enabled match in subtree_of order wins, the scope itself included.
    for (Element *e : subtree_of(scope))
    {
      const std::u16string *key = find_attr(e, "accesskey");
      if (key && !key->empty() && fold((*key)[0]) == fold(char16_t(p.key_code)) && !is_disabled(e))
      {
        hit = e;
        break;
      }
    }
    // With no match, or no window for it, the key is reported unhandled and goes on as typing.
    Window *w = hit ? window_of(hit) : nullptr;
    if (!w)
      return FALSE;
    use(hit);
    // Options are chosen, recognised controls are clicked through the window, and anything else
    // gets a main-button press and release at point 0,0; use and unuse bracket the whole dispatch.
    if (Element *option = option_of(hit))
      choose_option(w, option);
    else if (control_type(hit) > CTL_UNKNOWN)
      click_control(w, hit);
    else
    {
      send_mouse(w, hit, MOUSE_DOWN, POINT{0, 0}, MAIN_MOUSE_BUTTON, 0);
      send_mouse(w, hit, MOUSE_UP, POINT{0, 0}, MAIN_MOUSE_BUTTON, 0);
    }
    unuse(hit);
    return TRUE;
  }
};

} // namespace

namespace htmlayout
{

event_handler *find_behavior(const char *name)
{
  static TabsBehavior tabs;
  static ExpandableListBehavior expandable;
  static CollapsibleListBehavior collapsible;
  static AccessKeysBehavior accesskeys;
  if (!name)
    return nullptr;
  if (strcmp(name, "tabs") == 0)
    return &tabs;
  if (strcmp(name, "expandable-list") == 0)
    return &expandable;
  if (strcmp(name, "collapsible-list") == 0)
    return &collapsible;
  if (strcmp(name, "accesskeys") == 0)
    return &accesskeys;
  return nullptr;
}

} // namespace htmlayout
