// The visual list: its items, geometry, smooth scrolling, the visible range, layout, insertion
// and removal, and its descriptor.
#include <guiLua/ost_guiLists.h>
#include <math.h>

OST_DEFINE_HANDLER_CLASS(GuiVisualList)

GuiVisualList::GuiVisualList() { placed.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP; }
GuiVisualList::GuiVisualList(lua_State *L) : GuiNode(L) { placed.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP; }

// The items go before the node part: their owner field dies with this class.
GuiVisualList::~GuiVisualList() { items.clear(nullptr); }

void GuiVisualList::pushToLua(lua_State *L) { push_lua_object(L, this); }

// H is the item height, S the spacing and B the border. V is the space inside the borders along
// the scroll axis, and T is the total content length. Example: H 20, S 5 and 4 items give T =
// 25*4-5 = 95, while an empty list gives -5, clamped to 0.
GuiVisualList::Geometry GuiVisualList::geometry() const
{
  Geometry g;
  g.H = fixedItemHeight.evaluate(screen, &rect);
  g.S = itemSpacing.evaluate(screen, &rect);
  g.B = borderSize.evaluate(screen, &rect);
  g.V = (vertical ? rect.height : rect.width) - 2.f * g.B;
  g.T = (g.H + g.S) * items.size() - g.S;
  if (g.T < 0.f)
    g.T = 0.f;
  return g;
}

void GuiVisualList::sendPassUp(int event_id)
{
  PassUpEvent e(this, event_id);
  handleEvent(&e, nullptr);
}

// The scroll calls here only move targetScroll. updateScroll clamps the target and moves
// currentScroll toward it.
void GuiVisualList::scrollBackward(float amount)
{
  targetScroll -= amount;
  sendPassUp(GUI_LIST_ITEM_SCROLL);
}

void GuiVisualList::scrollForward(float amount)
{
  targetScroll += amount;
  sendPassUp(GUI_LIST_ITEM_SCROLL);
}

void GuiVisualList::setScrollTarget(float value, bool notify)
{
  targetScroll = value;
  if (notify)
    sendPassUp(GUI_LIST_ITEM_SCROLL);
}

void GuiVisualList::scrollToStart()
{
  targetScroll = 0.f;
  sendPassUp(GUI_LIST_ITEM_SCROLL);
}

void GuiVisualList::scrollToEnd()
{
  // The largest float below 2^127; the next update clamps it.
  targetScroll = nextafterf(0x1p127f, 0.f);
  sendPassUp(GUI_LIST_ITEM_SCROLL);
}

// A hidden list keeps its scroll unless force is set. With centerSelection the target centres the
// selected item. Example: H 20, S 5, V 100 and selection 3 give 75-40 = 35. With no selection the
// target is index 0 centred, which is negative, and the current scroll jumps there.
void GuiVisualList::updateScroll(float dt, bool force)
{
  if (!force && isHidden())
    return;
  Geometry g = geometry();
  if (centerSelection)
  {
    int s = selectedIndex();
    targetScroll = (g.H + g.S) * (s < 0 ? 0 : s) - (g.V - g.H) * 0.5f;
    if (s < 0)
      currentScroll = targetScroll;
  }
  else
  {
    // Also a target that is no number ends at the start.
    if (!(targetScroll > 0.f))
      targetScroll = 0.f;
    // Outside centring, the target is kept within [0, T-V]. Example: T 95, V 60 and a target of 50
    // give 35, and content shorter than V always gives 0.
    if (g.V > g.T)
      targetScroll = 0.f;
    else if (targetScroll + g.V > g.T)
      targetScroll = g.T - g.V;
  }
  if (scrollSpeed == 0.f)
  {
    currentScroll = targetScroll;
    return;
  }
  // A zero dt still clamps the target but does not move the current scroll. updateVisibleRange
  // relies on this.
  if (dt == 0.f)
    return;
  // The step grows with the remaining distance. Example: distance 100, factor 5, speed 50 and dt
  // 0.01 give (500+50)*0.01 = 5.5. Snapping when within one step prevents overshooting the target.
  float dist = fabsf(targetScroll - currentScroll);
  float step = (dist * scrollSpeedRangeFactor + scrollSpeed) * dt;
  if (!(dist > step))
    currentScroll = targetScroll;
  else
    currentScroll += targetScroll > currentScroll ? step : -step;
}

// The range reaches half an item beyond each edge. Example: step 25, scroll 60 and V 100 give
// first floor(1.9) = 1 and last floor(6.9) = 6, with last then capped at the last item. A scroll
// that is no number fails both comparisons and yields 0.
void GuiVisualList::updateVisibleRange(float V, float H, float S)
{
  updateScroll(0.f, false);
  float step = H + S;
  int first = 0, last = 0;
  // A step of zero or less makes every item visible.
  if (step > 0.f)
  {
    float f = floorf(currentScroll / step - 0.5f), l = floorf((currentScroll + V) / step + 0.5f);
    // Far outside the int range the range is empty anyway: clamp before converting.
    first = f > 0.f ? (f < 1e9f ? int(f) : 1000000000) : 0;
    last = l > 0.f ? (l < 1e9f ? int(l) : 1000000000) : 0;
  }
  else
    last = items.size() - 1;
  if (last > items.size() - 1)
    last = items.size() - 1;
  // An empty list yields last 0 here. layoutItems returns before using the range in that case.
  if (last < 0)
    last = 0;
  firstVisible = first;
  lastVisible = last;
}

// Outside centring the target moves only as far as needed to show the item. Example: H 20, S 5, V
// 60, index 4 and target 0 give o 100, and since 120 > 60 the target becomes 60. In centring mode
// updateScroll replaces the target anyway.
void GuiVisualList::scrollToItem(int index)
{
  if (index < 0)
    return;
  Geometry g = geometry();
  float o = (g.H + g.S) * index;
  if (o < 0.f)
    o = 0.f;
  if (!centerSelection)
  {
    if (o < targetScroll)
      targetScroll = o;
    else if (o + g.H > targetScroll + g.V)
      targetScroll = o + g.H - g.V;
  }
  updateVisibleRange(g.V, g.H, g.S);
  sendPassUp(GUI_LIST_ITEM_SCROLL);
}

// One slot rectangle is computed at the scroll origin. Only its coordinate along the axis, reached
// through the along reference, changes per item. Example: rect.y 100, B 4, scroll 30 and step 25
// put item i at 74+i*25.
void GuiVisualList::layoutItems()
{
  int count = items.size();
  if (!count)
    return;
  Geometry g = geometry();
  updateVisibleRange(g.V, g.H, g.S);
  if (vertical)
  {
    placed.xOffset.pixels = g.B;
    placed.yOffset.pixels = g.B - currentScroll;
    placed.xSize.pixels = rect.width - 2.f * g.B;
    placed.ySize.pixels = g.H;
  }
  else
  {
    placed.xOffset.pixels = g.B - currentScroll;
    placed.yOffset.pixels = g.B;
    placed.xSize.pixels = g.H;
    placed.ySize.pixels = rect.height - 2.f * g.B;
  }
  placed.recalc(screen, &rect);
  float start = vertical ? placed.y : placed.x;
  float &along = vertical ? placed.y : placed.x;
  float step = g.H + g.S;
  int last = lastVisible < count ? lastVisible : count - 1;
  for (int i = firstVisible; i <= last; i++)
  {
    along = start + i * step;
    items[i]->setRect(screen, &placed);
  }
  // A record follows its item wherever inserts, removals and drags took it.
  for (size_t k = 0; k < selectionRecords.size(); k++)
  {
    GuiListSelectionRecord &r = selectionRecords[k];
    r.itemIndex = findItem(selection[k].get(), r.itemIndex);
    r.visible = r.itemIndex >= 0 && r.itemIndex >= firstVisible && r.itemIndex <= lastVisible;
    if (r.visible)
    {
      along = start + r.itemIndex * step;
      r.rect.x = placed.x;
      r.rect.y = placed.y;
      r.rect.width = placed.width;
      r.rect.height = placed.height;
    }
  }
  // placed is put back at the first slot so later readers of placed see item 0's position.
  along = start;
}

// The hover highlight is cleared before the items shift. An existing item is released without
// being deleted and reinserted, so index refers to the list after its removal. A negative index
// puts it first.
void GuiVisualList::insertItem(GuiVisual *v, int index)
{
  if (!v)
    return;
  setMouseHilite(-1);
  // Taken from the visual tree it hung in, so no parent outlives it there.
  v->unlink();
  int at = indexOfItem(v);
  if (at >= 0)
    items.release(at);
  if (index < 0)
    index = 0;
  items.insert(index, v);
  sendPassUp(GUI_LIST_ITEM_SIZE);
}

bool GuiVisualList::removeItemVisual(GuiVisual *v) { return removeItemAt(indexOfItem(v)); }

// The guard reference detects this list being destroyed by handlers that run inside setMouseHilite
// or unselectIndex. The method then returns false without touching members.
bool GuiVisualList::removeItemAt(int index)
{
  if (index < 0 || index >= items.size())
    return false;
  ScriptRef<GuiVisualList> alive(this);
  setMouseHilite(-1);
  if (!alive.get())
    return false;
  GuiVisual *v = items[index];
  unselectIndex(index);
  if (!alive.get())
    return false;
  // A handler may have moved or removed it meanwhile.
  int at = indexOfItem(v);
  if (at >= 0)
    delete items.release(at);
  // The result is true even when a handler already took the item out, in which case nothing is
  // deleted here.
  sendPassUp(GUI_LIST_ITEM_SIZE);
  return true;
}

// The same guard protects the highlight and selection clearing. Afterwards the key state and both
// scroll values are reset, and itemsReset is set.
void GuiVisualList::removeAllItems()
{
  ScriptRef<GuiVisualList> alive(this);
  setMouseHilite(-1);
  if (!alive.get())
    return;
  unselectAllItems();
  if (!alive.get())
    return;
  lastKey = lastModifiers = 0;
  currentScroll = targetScroll = 0.f;
  items.clear(nullptr);
  itemsReset = true;
  sendPassUp(GUI_LIST_ITEM_SIZE);
}

int GuiVisualList::indexOfItem(const GuiVisual *v) const { return v ? items.find(v) : -1; }

// The hint is checked first in constant time, and a full search runs only when the item has moved.
int GuiVisualList::findItem(const GuiVisual *v, int hint) const
{
  if (v && hint >= 0 && hint < items.size() && items[hint] == v)
    return hint;
  return indexOfItem(v);
}

GuiVisual *GuiVisualList::itemAt(int index) const { return index >= 0 && index < items.size() ? items[index] : nullptr; }

// The node's own visuals are searched before any item, and the items in list order, so the first
// match wins.
GuiVisual *GuiVisualList::findVisual(int name_id)
{
  if (GuiVisual *v = GuiNode::findVisual(name_id))
    return v;
  for (int i = 0; i < items.size(); i++)
    if (GuiVisual *v = items[i]->findVisual(name_id))
      return v;
  return nullptr;
}

namespace
{
// An array descriptor over the list's items or its selection.
class GuiVisualArrayProps final : public PropertiesAccess
{
public:
  // This is a live view. Its count and entries are read from the list on each call, and it holds
  // the list by a plain pointer.
  GuiVisualArrayProps(GuiVisualList *l, bool sel) : list(l), selection(sel) {}
  void *getOwner() override { return list; }
  bool isArray() override { return true; }
  int getPropCount() override { return selection ? list->selectionCount() : list->itemCount(); }
  // Indexes outside the current count report PROPTYPE_NONE.
  int getPropType(int i) override { return i >= 0 && i < getPropCount() ? PROPTYPE_SUBPROP : PROPTYPE_NONE; }
  const char *getPropName(int) override { return nullptr; }
  PropertiesAccess *getSubprop(int i) override
  {
    if (i < 0 || i >= getPropCount())
      return nullptr;
    GuiVisual *v = selection ? list->selectedAt(i) : list->itemAt(i);
    return v ? v->getPropertiesAccess() : nullptr;
  }

private:
  GuiVisualList *list;
  bool selection;
};

class GuiVisualListProps final : public GuiWidgetProps
{
public:
  using GuiWidgetProps::GuiWidgetProps;
  // The enum order must match the keys array below, and the count of 20 must match its length, for
  // the indexes to reach the right fields.
  enum
  {
    P_ITEM_HEIGHT = FIRST,
    P_SPACING,
    P_BORDER,
    P_SELECTED,
    P_DELAY,
    P_STEP,
    P_KEEP,
    P_MULTI,
    P_DRAG,
    P_SELECTION,
    P_ITEMS,
    P_VERTICAL,
    P_CENTER,
    P_SPEED,
    P_SPEED_FACTOR,
    P_ON_TIME,
    P_OFF_TIME,
    P_THRESHOLD,
    P_DISABLE,
    P_WRAP,
  };
  const Key *ownKeys(int &count) override
  {
    static const Key keys[] = {
      {"fixedItemHeight", PROPTYPE_SUBPROP},
      {"itemSpacing", PROPTYPE_SUBPROP},
      {"borderSize", PROPTYPE_SUBPROP},
      {"selectedItem", PROPTYPE_INT},
      {"delayTime", PROPTYPE_REAL},
      {"stepScroll", PROPTYPE_REAL},
      {"keepSelection", PROPTYPE_BOOL},
      {"multiselect", PROPTYPE_BOOL},
      {"enableDragOrdering", PROPTYPE_BOOL},
      {"selection", PROPTYPE_SUBPROP},
      {"items", PROPTYPE_SUBPROP},
      {"vertical", PROPTYPE_BOOL},
      {"centerSelection", PROPTYPE_BOOL},
      {"scrollSpeed", PROPTYPE_REAL},
      {"scrollSpeedRangeFactor", PROPTYPE_REAL},
      {"activationOnTime", PROPTYPE_REAL},
      {"activationOffTime", PROPTYPE_REAL},
      {"slowSelectThreshold", PROPTYPE_REAL},
      {"disableSelection", PROPTYPE_BOOL},
      {"kbSelWrap", PROPTYPE_BOOL},
    };
    count = 20;
    return keys;
  }
  GuiVisualList *list() { return static_cast<GuiVisualList *>(node); }
  // Scripts see the selection 1-based: index 0 reads as 1 and no selection reads as 0. Writing 0
  // calls selectOnly(-1).
  int getInt(int i) override { return i == P_SELECTED ? list()->selectedIndex() + 1 : 0; }
  bool setInt(int i, int v) override
  {
    if (i != P_SELECTED)
      return false;
    list()->selectOnly(v - 1);
    return true;
  }
  // getReal and setReal both use this one index-to-field table. A null pointer means the index is
  // not a real-valued property here.
  float *realField(int i)
  {
    GuiVisualList *l = list();
    switch (i)
    {
      case P_DELAY: return &l->delayTime;
      case P_STEP: return &l->stepScroll;
      case P_SPEED: return &l->scrollSpeed;
      case P_SPEED_FACTOR: return &l->scrollSpeedRangeFactor;
      case P_ON_TIME: return &l->activationOnTime;
      case P_OFF_TIME: return &l->activationOffTime;
      case P_THRESHOLD: return &l->slowSelectThreshold;
      default: return nullptr;
    }
  }
  float getReal(int i) override
  {
    float *f = realField(i);
    return f ? *f : 0.f;
  }
  bool setReal(int i, float v) override
  {
    float *f = realField(i);
    if (!f)
      return false;
    // The activation times go through the list's setters, while the other real fields are written
    // directly.
    if (i == P_ON_TIME)
      list()->setActivationOnTime(v);
    else if (i == P_OFF_TIME)
      list()->setActivationOffTime(v);
    else
      *f = v;
    return true;
  }
  bool *boolField(int i)
  {
    GuiVisualList *l = list();
    switch (i)
    {
      case P_KEEP: return &l->keepSelection;
      case P_MULTI: return &l->multiselect;
      case P_DRAG: return &l->enableDragOrdering;
      case P_VERTICAL: return &l->vertical;
      case P_CENTER: return &l->centerSelection;
      case P_DISABLE: return &l->disableSelection;
      case P_WRAP: return &l->kbSelWrap;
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
    // keepSelection, multiselect and disableSelection go through the list's setters rather than a
    // direct write.
    if (i == P_KEEP)
      list()->setKeepSelection(v);
    else if (i == P_MULTI)
      list()->setMultiselect(v);
    else if (i == P_DISABLE)
      list()->setDisableSelection(v);
    else
      *f = v;
    return true;
  }
  PropertiesAccess *getSubprop(int i) override
  {
    GuiVisualList *l = list();
    switch (i)
    {
      case P_ITEM_HEIGHT: return l->fixedItemHeight.getPropertiesAccess();
      case P_SPACING: return l->itemSpacing.getPropertiesAccess();
      case P_BORDER: return l->borderSize.getPropertiesAccess();
      // Each array descriptor is created on first request and cached in this properties object.
      case P_SELECTION:
        if (!selectionProps)
          selectionProps = new GuiVisualArrayProps(l, true);
        return selectionProps.get();
      case P_ITEMS:
        if (!itemProps)
          itemProps = new GuiVisualArrayProps(l, false);
        return itemProps.get();
      default: return GuiWidgetProps::getSubprop(i);
    }
  }

private:
  RefPtr<PropertiesAccess> selectionProps, itemProps;
};
} // namespace

PropertiesAccess *GuiVisualList::getPropertiesAccess()
{
  if (!properties)
    properties = new GuiVisualListProps(this);
  return properties.get();
}
