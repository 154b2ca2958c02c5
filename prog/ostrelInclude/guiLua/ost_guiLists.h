#pragma once
#include <guiLua/ost_guiWidgets.h>
#include <vector>

// The GUI's lists: the node list (child nodes scrolled as one block), the visual list (owned item
// visuals of one height, laid out along an axis, scrolled smoothly, selected with keyboard and
// mouse), its variant with a slider and two buttons, the property editor, and their renderers.
//
// List indices from Lua count from 1 (0 for none); native indices count from 0 (-1 for none).
// Items belong to their list; a selection refers to items by handle, so an item that died
// elsewhere drops out of it. Main thread only.

// Child nodes scrolled as one block inside the node's rectangle.
class GuiNodeList : public GuiNode
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiNodeList, GuiNode)

  GuiNodeList();
  explicit GuiNodeList(lua_State *L);

  void pushToLua(lua_State *L) override;
  // The wheel handler.
  void initControlHandlers() override;
  int onEvent(Event *e) override;
  PropertiesAccess *getPropertiesAccess() override;

  // Recomputes the four bounds from the children at their unscrolled places.
  void initScrollParams();
  // Clamped into the bounds (computed first when not yet valid); the children move.
  void setVertScroll(float v);
  void setHorScroll(float h);
  // Stacks the children from the top, spacing before each, then recomputes the bounds.
  void arrangeVertically();
  // Inserts the node as child number pos (1-based; below 1 the front, past the end the end);
  // answers the 0-based place, -1 when the node cannot be a child here.
  int addChildAtPos(GuiNode *node, int pos);
  // 0-based place among the children, -1 for none.
  int childIndex(const GuiNode *node) const;

  int onWheel(Event *e, EventHandlerHub *);

  float vertScrollBase = 0.f, maxVertScroll = 0.f, minVertScroll = 0.f, vertScroll = 0.f;
  float horScrollBase = 0.f, maxHorScroll = 0.f, minHorScroll = 0.f, horScroll = 0.f;
  bool scrollParamsValid = false;
  GuiDistance itemSpacing{4.f};
  GuiDistance borderSize{2.f};

  int luaInitScrollParams(lua_State *L);
  int luaGetMaxVertScroll(lua_State *L);
  int luaGetMinVertScroll(lua_State *L);
  int luaGetMaxHorScroll(lua_State *L);
  int luaGetMinHorScroll(lua_State *L);
  int luaGetVertScroll(lua_State *L);
  int luaSetVertScroll(lua_State *L);
  int luaGetHorScroll(lua_State *L);
  int luaSetHorScroll(lua_State *L);
  int luaVertScrollUp(lua_State *L);
  int luaVertScrollDown(lua_State *L);
  int luaHorScrollLeft(lua_State *L);
  int luaHorScrollRight(lua_State *L);
  int luaVertScrollTop(lua_State *L);
  int luaVertScrollBottom(lua_State *L);
  int luaHorScrollLeftEnd(lua_State *L);
  int luaHorScrollRightEnd(lua_State *L);
  int luaArrangeVertically(lua_State *L);
  int luaAddChildAtPos(lua_State *L);
  int luaGetChildIndex(lua_State *L);
  int luaGetChild(lua_State *L);
  int luaGetNumChildren(lua_State *L);

  OST_OBJECT_MEMORY

protected:
  void ensureScrollParams();
};

// Draws a node list: back visuals, the children clipped to the rectangle less the border,
// front visuals.
class StdGuiNodeListRenderer : public GuiRenderer
{
public:
  StdGuiNodeListRenderer() = default;
  explicit StdGuiNodeListRenderer(lua_State *L) : GuiRenderer(L) {}
  const char *getClassName() override { return "StdGuiNodeListRenderer"; }
  void render(GuiNode *node, Event *e) override;
  void pushToLua(lua_State *L) override;

  OST_OBJECT_MEMORY
};

// An event of a visual list about one item; handlers of GUI_LIST_ITEM_SELECTED may veto.
class GuiVisualListEvent : public Event
{
public:
  GuiVisualListEvent(EventHandlerNode *sender, int event_id, GuiVisual *item, int item_index);
  // 1 id, 2 sender, 3 item (optional).
  explicit GuiVisualListEvent(lua_State *L);
  GuiVisualListEvent *clone() const;

  void pushToLua(lua_State *L) override;
  bool luaGet(lua_State *L) override;
  bool luaSet(lua_State *L) override;

  GuiVisual *getItem() const { return item.get(); }

  bool canSelect = true;
  ScriptRef<GuiVisual> item;
  int itemIndex = -1;

  OST_OBJECT_MEMORY
};

// Where a selected item is drawn; the index follows the item's current place at every layout.
struct GuiListSelectionRecord
{
  int itemIndex = -1;
  bool visible = false;
  GuiRect rect;
};

// Owned item visuals of one size along the axis, scrolled smoothly and selected by keyboard
// and mouse. The events go to the list's own handlers first, then up to its parents.
class GuiVisualList : public GuiNode
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiVisualList, GuiNode)

  GuiVisualList();
  explicit GuiVisualList(lua_State *L);
  ~GuiVisualList() override;

  void pushToLua(lua_State *L) override;
  // Time step, keyboard, mouse and hide handlers.
  void initControlHandlers() override;
  GuiVisual *findVisual(int name_id) override;
  PropertiesAccess *getPropertiesAccess() override;

  virtual void scrollBackward(float amount);
  virtual void scrollForward(float amount);
  virtual void setScrollTarget(float value, bool notify);
  virtual void scrollToStart();
  virtual void scrollToEnd();
  virtual void removeAllItems();
  // Null does nothing; below 0 the front, past the end the end.
  virtual void insertItem(GuiVisual *v, int index);
  virtual bool removeItemVisual(GuiVisual *v);
  virtual bool removeItemAt(int index);
  virtual void selectOnly(int index);
  virtual void selectVisual(GuiVisual *v, bool notify);
  virtual void selectIndex(int index, bool notify);
  virtual void selectRange(int from, int to);
  virtual void unselectVisual(GuiVisual *v);
  virtual void unselectIndex(int index);
  virtual void unselectAllItems();
  virtual bool isVisualSelected(GuiVisual *v) const;
  virtual bool isIndexSelected(int index) const;
  virtual int indexOfItem(const GuiVisual *v) const;
  virtual GuiVisual *itemAt(int index) const;
  virtual void setMultiselect(bool on);
  virtual void setKeepSelection(bool on);
  // Places the items of the visible range and the visible selection records.
  virtual void layoutItems();
  virtual void scrollToItem(int index);

  // Item size H, spacing S, border B, visible length V and content length T in pixels.
  struct Geometry
  {
    float H, S, B, V, T;
  };
  Geometry geometry() const;
  // Moves currentScroll toward the (clamped) target; nothing while hidden unless forced.
  void updateScroll(float dt, bool force);
  void updateVisibleRange(float V, float H, float S);
  // Index of the first selected item, -1 for none.
  int selectedIndex() const;
  void setMouseHilite(int index);
  void setActivationOnTime(float t);
  void setActivationOffTime(float t);
  void setDisableSelection(bool on);
  int itemCount() const { return items.size(); }
  int selectionCount() const { return int(selection.size()); }
  GuiVisual *selectedAt(int i) const { return selection[i].get(); }
  const GuiListSelectionRecord &selectionRecord(int i) const { return selectionRecords[i]; }
  float activationOf(int i) const { return i >= 0 && i < activation.size() ? activation[i] : 0.f; }

  int onTimeStep(Event *e, EventHandlerHub *);
  int onKeyboard(Event *e, EventHandlerHub *);
  int onMouse(Event *e, EventHandlerHub *);
  int onHide(Event *e, EventHandlerHub *);

  ScriptOwnedList<GuiVisual> items;
  Tab<float> activation{container_allocator};
  bool multiselect = false;
  bool enableDragOrdering = false;
  bool keepSelection = false;
  bool vertical = true;
  bool centerSelection = false;
  float activationOnTime = 0.f, activationOffTime = 0.f;
  float slowSelectThreshold = 0.5f;
  float scrollSpeed = 0.f, scrollSpeedRangeFactor = 0.f;
  int rangeAnchor = -1;
  bool disableSelection = false;
  float currentScroll = 0.f, targetScroll = 0.f;
  GuiDistance itemSpacing{4.f};
  GuiDistance fixedItemHeight{10.f};
  GuiDistance borderSize{2.f};
  int firstVisible = 0, lastVisible = 0;
  int mouseHiliteIndex = -1;
  int dragIndex = -1;
  bool keyHeld = false;
  float holdTime = 0.f;
  float delayTime = 0.3f;
  bool repeating = false;
  float stepScroll = 0.1f;
  int lastKey = 0, lastModifiers = 0;
  bool kbSelWrap = false;
  bool itemsReset = false;

  int luaAddItemFirst(lua_State *L);
  int luaAddItemLast(lua_State *L);
  int luaAddItem(lua_State *L);
  int luaRemoveItemLast(lua_State *L);
  int luaRemoveItemFirst(lua_State *L);
  int luaRemoveItem(lua_State *L);
  int luaClearItems(lua_State *L);
  int luaScrollUp(lua_State *L);
  int luaScrollDown(lua_State *L);
  int luaScrollTop(lua_State *L);
  int luaScrollBottom(lua_State *L);
  int luaGetSelectedIndex(lua_State *L);
  int luaGetSelectedItem(lua_State *L);
  int luaSelectItem(lua_State *L);
  int luaUnselectItem(lua_State *L);
  int luaIsSelected(lua_State *L);
  int luaUnselectAll(lua_State *L);
  int luaScrollItem(lua_State *L);
  int luaItemCount(lua_State *L);
  int luaGetItem(lua_State *L);
  int luaGetItemIndex(lua_State *L);
  int luaInstantSelectItem(lua_State *L);
  int luaGetDelayTime(lua_State *L);
  int luaSetDelayTime(lua_State *L);
  int luaGetStepScroll(lua_State *L);
  int luaSetStepScroll(lua_State *L);

  OST_OBJECT_MEMORY

private:
  // The item's index, looked for at the hint first.
  int findItem(const GuiVisual *v, int hint) const;
  bool activationTiming() const { return activationOnTime + activationOffTime > 0.f; }
  void resizeActivation();
  void rebuildActivation();
  // Sends the event to the list (and up); answers the handlers' result.
  int sendItemEvent(int event_id, GuiVisual *item, int index, bool *can_select = nullptr);
  void sendPassUp(int event_id);
  void navigationStep();
  void dropSelectionAt(int pos);
  bool holdsMouseCapture() const;
  void selectItemArg(lua_State *L, bool notify);

  std::vector<ScriptRef<GuiVisual>> selection;
  std::vector<GuiListSelectionRecord> selectionRecords;
  GuiRect placed; // the item rectangle of the last layout
};

// Draws a visual list: back visuals, the decorations and the items of the visible range clipped
// to the inner rectangle, front visuals.
class StdGuiVisualListRenderer : public GuiRenderer
{
public:
  StdGuiVisualListRenderer() = default;
  explicit StdGuiVisualListRenderer(lua_State *L) : GuiRenderer(L) {}
  const char *getClassName() override { return "StdGuiVisualListRenderer"; }
  void render(GuiNode *node, Event *e) override;
  void pushToLua(lua_State *L) override;

  ScriptOwned<GuiVisual> selectedHilight, mouseHilight, defaultItem;

  int luaGetSelectedHilight(lua_State *L);
  int luaSetSelectedHilight(lua_State *L);
  int luaGetMouseHilight(lua_State *L);
  int luaSetMouseHilight(lua_State *L);
  int luaGetDefaultItem(lua_State *L);
  int luaSetDefaultItem(lua_State *L);

  OST_OBJECT_MEMORY
};

// A visual list beside a vertical slider with an up and a down button, kept in step.
class GuiVisualListExt : public GuiNode
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiVisualListExt, GuiNode)

  GuiVisualListExt();
  explicit GuiVisualListExt(lua_State *L);

  void pushToLua(lua_State *L) override;
  // The time step and the shared handler of the parts' events.
  void initControlHandlers() override;
  PropertiesAccess *getPropertiesAccess() override;
  virtual void createParts();
  // The slider's range from the list's visible and content lengths.
  void recalcSlider();
  void setUseSlider(bool on);

  int onTimeStep(Event *e, EventHandlerHub *);
  int onPartEvent(Event *e, EventHandlerHub *);

  GuiVisualList *getList() const { return list.get(); }
  GuiSlider *getSlider() const { return slider.get(); }
  GuiButton *getUpButton() const { return upButton.get(); }
  GuiButton *getDownButton() const { return downButton.get(); }

  bool useSlider = true;
  bool buttonHeld = false;
  float stepScroll = 0.1f;
  float buttonStep = 0.f;
  float buttonHoldTime = 0.f;
  float delayTime = 0.3f;
  bool buttonRepeating = false;
  GuiDistance sliderWidth{20.f};

  int luaAddItemFirst(lua_State *L);
  int luaAddItemLast(lua_State *L);
  int luaAddItem(lua_State *L);
  int luaClearItems(lua_State *L);
  int luaRemoveItemFirst(lua_State *L);
  int luaRemoveItemLast(lua_State *L);
  int luaRemoveItem(lua_State *L);
  int luaScrollUp(lua_State *L);
  int luaScrollDown(lua_State *L);
  int luaScrollTop(lua_State *L);
  int luaScrollBottom(lua_State *L);
  int luaGetSelectedIndex(lua_State *L);
  int luaGetSelectedItem(lua_State *L);
  int luaSelectItem(lua_State *L);
  int luaUnselectItem(lua_State *L);
  int luaIsSelected(lua_State *L);
  int luaUnselectAll(lua_State *L);
  int luaScrollItem(lua_State *L);
  int luaItemCount(lua_State *L);
  int luaGetItem(lua_State *L);
  int luaGetItemIndex(lua_State *L);
  int luaSetSliderWidth(lua_State *L);
  int luaGetSliderWidth(lua_State *L);
  int luaRecalcSlider(lua_State *L);

  OST_OBJECT_MEMORY

private:
  // The parts are children, known by handle: one a script destroyed reads as none.
  ScriptRef<GuiSlider> slider;
  ScriptRef<GuiVisualList> list;
  ScriptRef<GuiButton> upButton, downButton;
};

// A change of one property reported by an editor script.
class GuiPropEditEvent : public Event
{
public:
  GuiPropEditEvent(EventHandlerNode *sender, int event_id, PropertiesAccess *props, const char *prop_name);
  // Event's three arguments; with five or more, 4 the descriptor and 5 the property name.
  explicit GuiPropEditEvent(lua_State *L);
  GuiPropEditEvent *clone() const;

  void pushToLua(lua_State *L) override;
  bool luaGet(lua_State *L) override;
  bool luaSet(lua_State *L) override { return false; }

  RefPtr<PropertiesAccess> properties;
  String propName;

  OST_OBJECT_MEMORY
};

// A node list whose rows (its children) remember the descriptor each edits and the row under
// which each was opened. Rows and children stay parallel.
class GuiPropEdit : public GuiNodeList
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiPropEdit, GuiNodeList)

  struct Row
  {
    // By handle: a descriptor or row that died reads as none.
    ScriptRef<PropertiesAccess> props;
    ScriptRef<GuiNode> parentRow;
  };

  GuiPropEdit();
  explicit GuiPropEdit(lua_State *L);

  void pushToLua(lua_State *L) override;
  void addChild(GuiNode *child) override;
  void removeChild(GuiNode *child) override;

  // Inserts the row at pos (1-based, as addChildAtPos) with its record; the editor itself as
  // the node stores the root descriptor.
  void addEditNode(GuiNode *node, int pos, PropertiesAccess *props, GuiNode *parent_row);
  PropertiesAccess *editingProps(const GuiNode *node) const;
  bool isEditNodeExpanded(const GuiNode *node) const;
  bool isChildOfEditNode(const GuiNode *node, const GuiNode *other) const;
  int rowCount() const { return int(rows.size()); }

  int luaAddEditNode(lua_State *L);
  int luaGetNodeEditingProp(lua_State *L);
  int luaIsEditNodeExpanded(lua_State *L);
  int luaIsChildOfEditNode(lua_State *L);

  ScriptRef<PropertiesAccess> rootProps;

  OST_OBJECT_MEMORY

private:
  std::vector<Row> rows;
};


template <>
struct LuaBinding<GuiNodeList> : LuaWidgetBinding<GuiNodeList>
{
  static constexpr const char *name = "GuiNodeList";
  static const LuaMethod<GuiNodeList> *methods();
};

template <>
struct LuaBinding<GuiVisualList> : LuaWidgetBinding<GuiVisualList>
{
  static constexpr const char *name = "GuiVisualList";
  static const LuaMethod<GuiVisualList> *methods();
};

template <>
struct LuaBinding<GuiVisualListExt> : LuaWidgetBinding<GuiVisualListExt>
{
  static constexpr const char *name = "GuiVisualListExt";
  static const LuaMethod<GuiVisualListExt> *methods();
};

template <>
struct LuaBinding<GuiPropEdit> : LuaWidgetBinding<GuiPropEdit>
{
  static constexpr const char *name = "GuiPropEdit";
  using Parent = GuiNodeList;
  static const LuaMethod<GuiPropEdit> *methods();
};

template <>
struct LuaBinding<StdGuiNodeListRenderer> : LuaBindingDefaults<StdGuiNodeListRenderer>
{
  static constexpr const char *name = "StdGuiNodeListRenderer";
  using Parent = GuiRenderer;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
};

template <>
struct LuaBinding<StdGuiVisualListRenderer> : LuaBindingDefaults<StdGuiVisualListRenderer>
{
  static constexpr const char *name = "StdGuiVisualListRenderer";
  using Parent = GuiRenderer;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static const LuaMethod<StdGuiVisualListRenderer> *methods();
};

template <>
struct LuaBinding<GuiVisualListEvent> : LuaBindingDefaults<GuiVisualListEvent>
{
  static constexpr const char *name = "GuiVisualListEvent";
  using Parent = Event;
  static constexpr LuaAccessKind access = LuaAccessKind::EVENT_FIELDS;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
};

template <>
struct LuaBinding<GuiPropEditEvent> : LuaBindingDefaults<GuiPropEditEvent>
{
  static constexpr const char *name = "GuiPropEditEvent";
  using Parent = Event;
  static constexpr LuaAccessKind access = LuaAccessKind::EVENT_FIELDS;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
};
