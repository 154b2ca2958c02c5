// The visual list's selection with its veto, the list events, activation fades, keyboard
// navigation with its own repeat, and mouse hover, clicks, ranges and drags.
#include <guiLua/ost_guiLists.h>
#include <guiLua/ost_userInput.h>

// Key codes compared with the input event's buttonId; is_navigation_key accepts exactly these
// eight, and onKeyboard and navigationStep pick the direction from them.
enum
{
  LIST_ZKEY_HOME = 199,
  LIST_ZKEY_UP = 200,
  LIST_ZKEY_PRIOR = 201,
  LIST_ZKEY_LEFT = 203,
  LIST_ZKEY_RIGHT = 205,
  LIST_ZKEY_END = 207,
  LIST_ZKEY_DOWN = 208,
  LIST_ZKEY_NEXT = 209,
};

static bool list_event_kind_is(int kind, int id) { return event_class_id_name(kind) == event_class_id_name(id); }

GuiVisualListEvent::GuiVisualListEvent(EventHandlerNode *sender, int event_id, GuiVisual *it, int item_index) :
  Event(sender, true, event_id), item(it), itemIndex(item_index)
{}

GuiVisualListEvent::GuiVisualListEvent(lua_State *L) : Event(L, 1, 2, 0, true, -1)
{
  if (lua_gettop(L) >= 3)
    item = lua_get_object<GuiVisual>(L, 3);
  passUp = true;
}

GuiVisualListEvent *GuiVisualListEvent::clone() const
{
  return new GuiVisualListEvent(getFrom(), id, item.get(), itemIndex);
}

void GuiVisualListEvent::pushToLua(lua_State *L) { push_lua_object(L, this); }

static bool list_key_is(lua_State *L, const char *name)
{
  return lua_type(L, 1) == LUA_TSTRING && strcmp(lua_tostring(L, 1), name) == 0;
}

// itemIndex goes to Lua one-based, so the -1 that unselectAllItems and the chosen events carry
// reads as 0 there, and item 0 reads as 1.
bool GuiVisualListEvent::luaGet(lua_State *L)
{
  if (list_key_is(L, "item"))
    push_visual_or_nil(L, item.get());
  else if (list_key_is(L, "itemIndex"))
    lua_pushnumber(L, itemIndex + 1);
  else if (list_key_is(L, "canSelect"))
    lua_pushboolean(L, canSelect);
  else
    return Event::luaGet(L);
  return true;
}

// canSelect is the only field Lua may write here; a handler of the selected event sets it false to
// veto the selection in selectIndex.
bool GuiVisualListEvent::luaSet(lua_State *L)
{
  if (!list_key_is(L, "canSelect"))
    return Event::luaSet(L);
  canSelect = lua_toboolean(L, 2);
  return true;
}

// The event lives on the stack for one synchronous dispatch through handleEvent; when can_select
// is given it receives the flag as the handlers left it, and the handlers' result is returned,
// which onMouse uses to report a click as handled.
int GuiVisualList::sendItemEvent(int event_id, GuiVisual *it, int index, bool *can_select)
{
  GuiVisualListEvent e(this, event_id, it, index);
  int res = handleEvent(&e, nullptr);
  if (can_select)
    *can_select = e.canSelect;
  return res;
}

void GuiVisualList::initControlHandlers()
{
  handler_list_add_last(*getEventList(TIMESTEP_EVENT), this, static_cast<EventHandlerMethod>(&GuiVisualList::onTimeStep));
  handler_list_add_last(*getEventList(GUI_PROCESS_KEYBOARD_EVENT), this, static_cast<EventHandlerMethod>(&GuiVisualList::onKeyboard));
  handler_list_add_last(*getEventList(GUI_PROCESS_MOUSE_EVENT), this, static_cast<EventHandlerMethod>(&GuiVisualList::onMouse));
  handler_list_add_last(*getEventList(GUI_HIDE_EVENT), this, static_cast<EventHandlerMethod>(&GuiVisualList::onHide));
}

// The record's index is where the item was last seen: usually still right.
int GuiVisualList::selectedIndex() const { return selection.empty() ? -1 : findItem(selection[0].get(), selectionRecords[0].itemIndex); }

bool GuiVisualList::isVisualSelected(GuiVisual *v) const
{
  if (!v)
    return false;
  for (const ScriptRef<GuiVisual> &s : selection)
    if (s.get() == v)
      return true;
  return false;
}

bool GuiVisualList::isIndexSelected(int index) const { return index >= 0 && index < items.size() && isVisualSelected(items[index]); }

// A change in item count rebuilds every fade, not only the new slots: the selected item jumps to 1
// and all others to 0, cutting any fade in progress.
void GuiVisualList::resizeActivation()
{
  if (activation.size() == items.size())
    return;
  rebuildActivation();
}

void GuiVisualList::rebuildActivation()
{
  activation.resize(items.size());
  for (float &a : activation)
    a = 0.f;
  int s = selectedIndex();
  if (s >= 0 && s < activation.size())
    activation[s] = 1.f;
}

// The fade array is resized only while activationTiming() is on; setActivationOffTime follows the
// same rule.
void GuiVisualList::setActivationOnTime(float t)
{
  activationOnTime = t;
  if (activationTiming())
    resizeActivation();
}

void GuiVisualList::setActivationOffTime(float t)
{
  activationOffTime = t;
  if (activationTiming())
    resizeActivation();
}

// An item that is already selected is only scrolled to, with no event. Otherwise a single-select
// list is cleared first, so an index outside the items, such as -1, leaves nothing selected.
// Without activation timing the selected event goes out before the item is recorded, and handlers
// can veto it through canSelect; with timing the item is recorded at once and onTimeStep sends the
// event later. notify only controls the scroll.
void GuiVisualList::selectIndex(int index, bool notify)
{
  if (isIndexSelected(index))
  {
    scrollToItem(index);
    return;
  }
  // After any call that can run handlers, a null alive.get() is taken as the list having been
  // destroyed, and the method returns without touching members.
  ScriptRef<GuiVisualList> alive(this);
  if (!multiselect)
    unselectAllItems();
  if (!alive.get() || index < 0 || index >= items.size())
    return;
  GuiVisual *it = items[index];
  // With timing there is no veto here; onTimeStep sends the selected event when this item's fade
  // first crosses slowSelectThreshold.
  if (activationTiming())
    resizeActivation();
  else
  {
    bool can_select = true;
    sendItemEvent(GUI_LIST_ITEM_SELECTED, it, index, &can_select);
    // The handlers may have removed the item, or the list with it.
    if (!alive.get() || !can_select)
      return;
    // Handlers may have moved the item or selected it themselves, so its index is looked up again
    // and a second entry for the same item is refused.
    index = indexOfItem(it);
    if (index < 0 || isVisualSelected(it))
      return;
  }
  selection.push_back(it);
  GuiListSelectionRecord r;
  r.itemIndex = index;
  selectionRecords.push_back(r);
  if (notify)
    scrollToItem(index);
}

void GuiVisualList::selectVisual(GuiVisual *v, bool notify) { selectIndex(indexOfItem(v), notify); }

void GuiVisualList::selectOnly(int index)
{
  ScriptRef<GuiVisualList> alive(this);
  unselectAllItems();
  if (alive.get())
    selectIndex(index, true);
}

// Clears, then selects every index between the two ends inclusive, walking from 'from' toward 'to'
// clamped to the items, so selection.back() ends at the side nearer 'to', which keyboard
// navigation moves from. With 5 items, from 7 to 2 gives i = 4 and end = 2, selecting 4, 3, 2;
// from 8 to 10 gives i = 8 and end = 4 and selects nothing.
void GuiVisualList::selectRange(int from, int to)
{
  ScriptRef<GuiVisualList> alive(this);
  unselectAllItems();
  if (!alive.get())
    return;
  if (from == to)
  {
    selectIndex(from, true);
    if (alive.get())
      scrollToItem(from);
    return;
  }
  // Only the part inside the items: a pointer far past them costs nothing.
  int d = to > from ? 1 : -1, last = items.size() - 1;
  int i = d > 0 ? (from < 0 ? 0 : from) : (from > last ? last : from);
  int end = d > 0 ? (to > last ? last : to) : (to < 0 ? 0 : to);
  for (; d > 0 ? i <= end : i >= end; i += d)
  {
    selectIndex(i, true);
    if (!alive.get())
      return;
  }
}

// Keeps selection and selectionRecords parallel by erasing the same position from both; a position
// of -1 is ignored.
void GuiVisualList::dropSelectionAt(int pos)
{
  if (pos < 0 || pos >= int(selection.size()))
    return;
  selection.erase(selection.begin() + pos);
  selectionRecords.erase(selectionRecords.begin() + pos);
}

static int selection_pos(const std::vector<ScriptRef<GuiVisual>> &sel, GuiVisual *v)
{
  for (size_t i = 0; i < sel.size(); i++)
    if (sel[i].get() == v)
      return int(i);
  return -1;
}

// The unselected event goes out while the item is still selected; its selection position is looked
// up again afterwards, since handlers may have reordered or already removed it.
void GuiVisualList::unselectIndex(int index)
{
  if (!isIndexSelected(index))
    return;
  GuiVisual *it = items[index];
  ScriptRef<GuiVisualList> alive(this);
  sendItemEvent(GUI_LIST_ITEM_UNSELECTED, it, index);
  if (alive.get())
    dropSelectionAt(selection_pos(selection, it));
}

void GuiVisualList::unselectVisual(GuiVisual *v)
{
  int p = v ? selection_pos(selection, v) : -1;
  if (p < 0)
    return;
  ScriptRef<GuiVisualList> alive(this);
  sendItemEvent(GUI_LIST_ITEM_UNSELECTED, v, p);
  if (alive.get())
    dropSelectionAt(selection_pos(selection, v));
}

// Each unselected event carries -1 as index. Once the events are done, both arrays are cleared
// whole, which also drops anything handlers selected meanwhile.
void GuiVisualList::unselectAllItems()
{
  if (!selection.empty())
  {
    // The events go out over a copy: handlers may change the selection meanwhile.
    std::vector<ScriptRef<GuiVisual>> sent = selection;
    ScriptRef<GuiVisualList> alive(this);
    // A single-select list sends only one event, for its first entry.
    size_t n = multiselect ? sent.size() : 1;
    for (size_t i = 0; i < n && alive.get(); i++)
      sendItemEvent(GUI_LIST_ITEM_UNSELECTED, sent[i].get(), -1);
    if (!alive.get())
      return;
  }
  selection.clear();
  selectionRecords.clear();
}

// Changing the mode clears any range anchor and the selection, with events; the mode only changes
// if the list survives those events.
void GuiVisualList::setMultiselect(bool on)
{
  rangeAnchor = -1;
  ScriptRef<GuiVisualList> alive(this);
  unselectAllItems();
  if (alive.get())
    multiselect = on;
}

void GuiVisualList::setKeepSelection(bool on)
{
  keepSelection = on;
  rangeAnchor = -1;
}

bool GuiVisualList::holdsMouseCapture() const { return mouse_capture_window && mouse_capture_window->captureNode() == this; }

// Disabling also ends the list's own mouse capture, so a range drag in progress stops.
void GuiVisualList::setDisableSelection(bool on)
{
  disableSelection = on;
  if (on && holdsMouseCapture())
    set_mouse_capture(nullptr);
}

// Out-of-range indices mean no hilite. The old item loses FLAG_HILITED and gets the off event
// while mouseHiliteIndex still names it; only then does the index move and the new item get the
// flag and the on event.
void GuiVisualList::setMouseHilite(int index)
{
  if (index < 0 || index >= items.size())
    index = -1;
  if (index == mouseHiliteIndex)
    return;
  ScriptRef<GuiVisualList> alive(this);
  int old = mouseHiliteIndex;
  if (GuiVisual *v = itemAt(old))
  {
    v->flags &= ~GuiVisual::FLAG_HILITED;
    sendItemEvent(GUI_LIST_ITEM_HILITE_OFF_EVENT, v, old);
    if (!alive.get())
      return;
  }
  mouseHiliteIndex = index;
  if (GuiVisual *v = itemAt(index))
  {
    v->flags |= GuiVisual::FLAG_HILITED;
    sendItemEvent(GUI_LIST_ITEM_HILITE_ON_EVENT, v, index);
  }
}

// Per step: advances the activation fades, then the scroll, then the held-key repeat, and sends a
// delayed selected event last. The selected item's fade rises by dt / activationOnTime and every
// other falls by dt / activationOffTime, clamped to 0..1 and snapping when the time is 0; e.g.
// activationOnTime 0.5 and dt 0.1 rise 0.2 a step.
int GuiVisualList::onTimeStep(Event *e, EventHandlerHub *)
{
  const TimeStepEvent *ts = e->asTimeStep();
  if (!ts)
    return 0;
  float dt = ts->dt;
  int crossed = -1;
  if (activationTiming())
  {
    resizeActivation();
    int s = selectedIndex();
    for (int i = 0; i < activation.size(); i++)
    {
      float &a = activation[i];
      if (i == s)
      {
        if (activationOnTime > 0.f)
        {
          float was = a;
          a += dt / activationOnTime;
          // Fires on the step the rise crosses the threshold: with threshold 0.5, going 0.4 to 0.6
          // fires, while a fade already at 1 after rebuildActivation never does.
          if (was < slowSelectThreshold && a >= slowSelectThreshold)
            crossed = i;
          if (a > 1.f)
            a = 1.f;
        }
        else
          a = 1.f;
      }
      else if (activationOffTime > 0.f)
      {
        a -= dt / activationOffTime;
        if (a < 0.f)
          a = 0.f;
      }
      else
        a = 0.f;
      if (i < items.size())
        items[i]->setVisFactor(a);
    }
  }
  updateScroll(dt, false);
  ScriptRef<GuiVisualList> alive(this);
  // Nothing repeats until the key is held past delayTime, then a step follows each time more than
  // stepScroll has gathered; with delayTime 0.4 and stepScroll 0.1 the first repeat comes on the
  // first step past 0.4 s, since holdTime already exceeds 0.1.
  if (keyHeld)
  {
    holdTime += dt;
    if (holdTime > delayTime || repeating)
    {
      repeating = true;
      if (holdTime > stepScroll)
      {
        holdTime = 0.f;
        navigationStep();
        if (!alive.get())
          return 0;
      }
    }
  }
  if (GuiVisual *v = itemAt(crossed))
    sendItemEvent(GUI_LIST_ITEM_SELECTED, v, crossed);
  return 0;
}

static bool is_navigation_key(int key)
{
  switch (key)
  {
    case LIST_ZKEY_UP:
    case LIST_ZKEY_DOWN:
    case LIST_ZKEY_LEFT:
    case LIST_ZKEY_RIGHT:
    case LIST_ZKEY_HOME:
    case LIST_ZKEY_END:
    case LIST_ZKEY_PRIOR:
    case LIST_ZKEY_NEXT: return true;
    default: return false;
  }
}

// Records modifiers and key for navigationStep, which the repeat also calls later. Non-navigation
// keys, and events other than key down or up, return 0, as do keys across the list's axis, such as
// left and right in a vertical list. A press only starts the hold timer; the step happens on
// release or from the repeat, so a tap moves one item.
int GuiVisualList::onKeyboard(Event *e, EventHandlerHub *)
{
  const StdPcInputEvent *pc = e->asPcInput();
  if (!pc)
    return 0;
  // Only the low six bits are kept; navigationStep reads bits 0 and 1 as shift and bits 2 and 3 as
  // control.
  lastModifiers = pc->keyboardState ? int(pc->keyboardState->mask & 0x3F) : 0;
  lastKey = uint16_t(pc->buttonId);
  bool down = list_event_kind_is(pc->inputEventId, KEYBOARD_DOWN_EVENT);
  bool up = list_event_kind_is(pc->inputEventId, KEYBOARD_UP_EVENT);
  if ((!down && !up) || !is_navigation_key(lastKey))
    return 0;
  if (disableSelection)
    return 1;
  bool cross = vertical ? lastKey == LIST_ZKEY_LEFT || lastKey == LIST_ZKEY_RIGHT : lastKey == LIST_ZKEY_UP || lastKey == LIST_ZKEY_DOWN;
  if (down)
  {
    holdTime = 0.f;
    if (cross)
      return 0;
    keyHeld = true;
    return 1;
  }
  if (cross)
    return 0;
  keyHeld = false;
  repeating = false;
  navigationStep();
  return 1;
}

// Moves the selection for lastKey and, if the first selected index changed, sends the chosen event
// with index -1; a is that first selected index, or -1.
void GuiVisualList::navigationStep()
{
  int a = selectedIndex();
  int count = items.size();
  bool shift = lastModifiers & 3, control = lastModifiers & 12;
  ScriptRef<GuiVisualList> alive(this);
  int back = vertical ? LIST_ZKEY_UP : LIST_ZKEY_LEFT, fwd = vertical ? LIST_ZKEY_DOWN : LIST_ZKEY_RIGHT;
  auto select_only = [&](int j) {
    unselectAllItems();
    if (alive.get())
      selectIndex(j, true);
  };
  if (lastKey == back || lastKey == fwd)
  {
    int d = lastKey == back ? -1 : 1;
    // Control with an arrow scrolls a page of geometry().H without changing the selection.
    if (control)
    {
      float H = geometry().H;
      if (d < 0)
        scrollBackward(H);
      else
        scrollForward(H);
    }
    else if (multiselect && !selection.empty())
    {
      // Multiselect moves from the last selected entry; shift extends a range from the first
      // selected index a, and past either end a plain arrow jumps to the first or last item.
      int j = indexOfItem(selection.back().get()) + d;
      if (j >= 0 && j < count)
      {
        if (shift)
          selectRange(a, j);
        else
          select_only(j);
      }
      else if (!shift)
        select_only(d < 0 ? 0 : count - 1);
    }
    else
    {
      // With 5 items and wrap on, down from 4 wraps to 0 and up from -1 gives -2, which wraps to
      // 4. Without wrap an out-of-range step re-selects a, which only scrolls to it.
      int j = a + d;
      if (kbSelWrap && count > 0)
      {
        if (j <= -1)
          j = count - 1;
        else if (j >= count)
          j = 0;
      }
      selectIndex(j >= 0 && j < count ? j : a, true);
    }
  }
  else if (lastKey == LIST_ZKEY_HOME || lastKey == LIST_ZKEY_END)
  {
    int j = lastKey == LIST_ZKEY_HOME ? 0 : count - 1;
    if (multiselect && shift)
      selectRange(a, j);
    else
      select_only(j);
  }
  else if (lastKey == LIST_ZKEY_PRIOR || lastKey == LIST_ZKEY_NEXT)
  {
    int j;
    if (lastKey == LIST_ZKEY_PRIOR)
    {
      // Page back targets the item just below the top of the view, or a page further when that one
      // is selected: with firstVisible 10 and lastVisible 19, j is 11, or 11 + 10 - 19 + 1 = 3.
      j = firstVisible > 0 ? firstVisible + 1 : 0;
      if (isIndexSelected(j))
        j = j + firstVisible - lastVisible + 1;
    }
    else
    {
      // Page forward mirrors it: j is 18, or 18 + 19 - 10 - 1 = 26 when 18 is selected, then
      // clamped to the items.
      j = lastVisible < count - 1 ? lastVisible - 1 : count - 1;
      if (isIndexSelected(j) && j < count - 1)
        j = j + lastVisible - firstVisible - 1;
    }
    if (j > count - 1)
      j = count - 1;
    if (j < 0)
      j = 0;
    if (multiselect && shift)
      selectRange(a, j);
    else
      select_only(j);
  }
  else
    return;
  if (!alive.get())
    return;
  int now = selectedIndex();
  if (now != a && now >= 0)
    sendItemEvent(GUI_LIST_ITEM_CHOOSEN, itemAt(now), -1);
}

// Q is the item slot under the pointer and may be negative or past the last item; selection
// changes happen on button release, not on press.
int GuiVisualList::onMouse(Event *e, EventHandlerHub *)
{
  const StdPcInputEvent *pc = e->asPcInput();
  if (disableSelection || !pc || !pc->mouseState)
    return 0;
  // The window offers an event that the capture holder left unhandled to the tree as well:
  // the list saw it already through its capture.
  if (e->getFrom() == static_cast<EventHandlerNode *>(this) && holdsMouseCapture())
    return 0;
  // Cleared before the click event so that, if it is set by the time the event returns, the method
  // stops before using a Q computed over the old items.
  itemsReset = false;
  bool handled = false;
  int kind = pc->inputEventId;
  float mx = pc->mouseState->x, my = pc->mouseState->y;
  int count = items.size();
  ScriptRef<GuiVisualList> alive(this);
#define LIST_ALIVE_OR(res)                                                                                                \
  if (!alive.get())                                                                                                       \
    return res;

  // With centerSelection the wheel moves the selection one item, otherwise it scrolls half a page;
  // the event still updates hilite and capture before returning 1.
  if (list_event_kind_is(kind, MOUSE_WHEEL_DOWN_EVENT) || list_event_kind_is(kind, MOUSE_WHEEL_UP_EVENT))
  {
    bool down = list_event_kind_is(kind, MOUSE_WHEEL_DOWN_EVENT);
    int s = selectedIndex();
    if (centerSelection)
    {
      if (down && s < count - 1)
        selectIndex(s + 1, true);
      else if (!down && s > 0)
        selectIndex(s - 1, true);
    }
    else if (down)
      scrollForward(geometry().H * 0.5f);
    else
      scrollBackward(geometry().H * 0.5f);
    LIST_ALIVE_OR(1)
    handled = true;
  }
  if (!list_event_kind_is(kind, MOUSE_MOVE_EVENT) && hittester && hittester->hitTest(this, mx, my, 0))
  {
    set_keyboard_focus(this);
    LIST_ALIVE_OR(1)
  }

  Geometry g = geometry();
  // Q is the pointer's distance along the axis, minus the border, plus the scroll, over the pitch
  // H + S. With H 20, S 4, B 2, scroll 48 and the pointer 30 in, rel is 28 and 76 / 24 = 3.17, so
  // Q is 3. int() truncates toward zero, so less than one pitch above the first item still gives
  // 0; a non-finite quotient gives -1.
  float rel = (vertical ? my - rect.y : mx - rect.x) - g.B;
  updateScroll(0.f, false);
  float qf = g.H + g.S > 0.f ? (currentScroll + rel) / (g.H + g.S) : 0.f;
  int Q = qf > -1e9f && qf < 1e9f ? int(qf) : -1;
  count = items.size();

  // Swaps the dragged item with the one at the clamped slot under the pointer and follows it. For
  // dragIndex 1 and slot 4, item 4 is released before item 1 so index 1 stays valid; reinserting
  // at 1 then 4 swaps the two and leaves 2 and 3 in place.
  if (dragIndex >= 0 && dragIndex < count && dragIndex != Q && count > 0)
  {
    int to = Q < 0 ? 0 : Q > count - 1 ? count - 1 : Q;
    if (to != dragIndex)
    {
      int lo = dragIndex < to ? dragIndex : to, hi = dragIndex < to ? to : dragIndex;
      GuiVisual *vhi = items.release(hi), *vlo = items.release(lo);
      items.insert(lo, vhi);
      items.insert(hi, vlo);
      dragIndex = to;
    }
  }
  if (centerSelection && (Q < 0 || Q >= count))
    Q = selectedIndex();

  bool lbup = list_event_kind_is(kind, MOUSE_LBUP_EVENT);
  // Ends a range drag at the release point with capture dropped and no click event; since a plain
  // press in a multiselect list sets the anchor, its plain clicks end here too.
  if (multiselect && rangeAnchor >= 0 && lbup)
  {
    selectRange(rangeAnchor, Q);
    LIST_ALIVE_OR(1)
    if (holdsMouseCapture())
      set_mouse_capture(nullptr);
    LIST_ALIVE_OR(1)
    rangeAnchor = -1;
    return 1;
  }
  if (lbup)
    dragIndex = -1;
  // The range follows the pointer while button bit 1 is down; a release seen only as a move ends
  // it.
  if (multiselect && rangeAnchor >= 0)
  {
    if (pc->mouseState->buttons & 1)
      selectRange(rangeAnchor, Q);
    else
      rangeAnchor = -1;
    LIST_ALIVE_OR(1)
  }

  bool ranging = multiselect && rangeAnchor >= 0;
  // Outside the list the hilite clears, and capture is released unless a range drag needs it to
  // keep following the pointer.
  if (!hittester || !hittester->hitTest(this, mx, my, 0))
  {
    setMouseHilite(-1);
    LIST_ALIVE_OR(0)
    if (!ranging && holdsMouseCapture())
      set_mouse_capture(nullptr);
    return 0;
  }
  // Inside, capture is taken so the list still gets the move that leaves it and can clear the
  // hilite.
  setMouseHilite(Q);
  LIST_ALIVE_OR(1)
  if (!ranging && !holdsMouseCapture())
  {
    set_mouse_capture(this);
    LIST_ALIVE_OR(1)
  }
  if (handled)
    return 1;

  int mods = pc->keyboardState ? int(pc->keyboardState->mask) : 0;
  bool control = mods & 12, shift = mods & 3;
  // A press only prepares: a plain press in a multiselect list anchors a range at Q with capture,
  // a modified one clears the anchor for the release, and drag ordering records the pressed item.
  if (list_event_kind_is(kind, MOUSE_LBDOWN_EVENT))
  {
    if (multiselect)
    {
      if (control || shift)
        rangeAnchor = -1;
      else if (rangeAnchor < 0)
      {
        rangeAnchor = Q;
        set_mouse_capture(this);
        LIST_ALIVE_OR(0)
      }
    }
    else
      rangeAnchor = -1;
    if (enableDragOrdering && dragIndex < 0)
      dragIndex = Q >= 0 && Q < items.size() ? Q : -1;
    return 0;
  }
  bool dblup = list_event_kind_is(kind, MOUSE_LB_DBLUP_EVENT);
  // The click event goes out first and its result becomes the return value; a negative Q sends
  // none, while a Q past the items still does.
  if (lbup || dblup)
  {
    int a = selectedIndex();
    if (Q >= 0)
    {
      handled = sendItemEvent(lbup ? GUI_LIST_ITEM_CLICK : GUI_LIST_ITEM_DBLCLICK, itemAt(Q), Q) != 0;
      LIST_ALIVE_OR(1)
      if (itemsReset)
        return 0;
    }
    bool is_item = Q >= 0 && Q < items.size();
    // Control toggles Q, shift selects from the first selected index to Q, and a plain click
    // replaces the selection unless keepSelection is set and the click missed the items.
    if (multiselect)
    {
      if (control)
      {
        if (isIndexSelected(Q))
          unselectIndex(Q);
        else
          selectIndex(Q, true);
      }
      else if (shift)
        selectRange(a, Q);
      else if (!keepSelection || is_item)
      {
        unselectAllItems();
        LIST_ALIVE_OR(1)
        selectIndex(Q, true);
      }
    }
    else
    {
      // Acts only when Q differs from the selection; with keepSelection off a click past the items
      // clears it, as selectIndex finds Q out of range.
      if (Q != a && (!keepSelection || is_item))
      {
        unselectAllItems();
        LIST_ALIVE_OR(1)
        selectIndex(Q, true);
      }
      rangeAnchor = -1;
    }
    LIST_ALIVE_OR(1)
    int now = selectedIndex();
    if (now != a)
      sendItemEvent(GUI_LIST_ITEM_CHOOSEN, itemAt(now), -1);
    LIST_ALIVE_OR(1)
    return handled;
  }
#undef LIST_ALIVE_OR
  return handled;
}

int GuiVisualList::onHide(Event *, EventHandlerHub *)
{
  ScriptRef<GuiVisualList> alive(this);
  setMouseHilite(-1);
  // Only a capture of its own: hiding the list leaves another widget's drag alone.
  if (alive.get() && holdsMouseCapture())
    set_mouse_capture(nullptr);
  return 0;
}

// Accepts a bound GuiVisual or a number read with lua_arg_index; anything else raises a Lua type
// error.
void GuiVisualList::selectItemArg(lua_State *L, bool notify)
{
  ScriptBound *o = nullptr;
  if (lua_fetch_bound(L, 1, lua_class_info<GuiVisual>(), o) && o)
    selectVisual(static_cast<GuiVisual *>(o), notify);
  else if (lua_isnumber(L, 1))
    selectIndex(lua_arg_index(L, 1), notify);
  else
    lua_bound_type_error(L, 1, "GuiVisual or index required!");
}

int GuiVisualList::luaSelectItem(lua_State *L)
{
  selectItemArg(L, lua_gettop(L) >= 2 ? lua_toboolean(L, 2) : true);
  return 0;
}

// p is read after clearing, so it is -1 and any successful selection counts as a change; the fades
// are then rebuilt so the item is fully on at once, and the selected event is sent here because a
// fade already at 1 never crosses the threshold in onTimeStep.
int GuiVisualList::luaInstantSelectItem(lua_State *L)
{
  ScriptRef<GuiVisualList> alive(this);
  unselectAllItems();
  if (!alive.get())
    return 0;
  int p = selectedIndex();
  selectItemArg(L, lua_gettop(L) >= 2 ? lua_toboolean(L, 2) : true);
  if (!alive.get())
    return 0;
  int s = selectedIndex();
  if (s != p && activationTiming())
  {
    rebuildActivation();
    sendItemEvent(GUI_LIST_ITEM_SELECTED, itemAt(s), s);
    if (!alive.get())
      return 0;
  }
  updateScroll(999.f, true);
  return 0;
}
