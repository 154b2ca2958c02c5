// Script methods of the lists and their renderers, and the registration of their classes.
#include <guiLua/ost_guiLists.h>

// Binds the node list, visual list, visual list renderer, extended visual list and property editor
// to Lua. Each handler reads its arguments from the stack, calls the object's own method and
// pushes any result, and each methods() table maps script names to handlers and ends with a null
// pair. Indices handed back to scripts are the internal index plus one, and incoming ones go
// through lua_arg_index. Handlers that step or read the node list's position call
// ensureScrollParams first, and the visual list's item handlers take either a visual or a number.
// The extended list forwards its shared methods to its inner list.
static void push_scroll(lua_State *L, float v) { lua_push_float(L, v); }

int GuiNodeList::luaInitScrollParams(lua_State *)
{
  initScrollParams();
  return 0;
}
// The bound getters read the stored values as they are; only the position getters call
// ensureScrollParams first.
int GuiNodeList::luaGetMaxVertScroll(lua_State *L)
{
  push_scroll(L, maxVertScroll);
  return 1;
}
int GuiNodeList::luaGetMinVertScroll(lua_State *L)
{
  push_scroll(L, minVertScroll);
  return 1;
}
int GuiNodeList::luaGetMaxHorScroll(lua_State *L)
{
  push_scroll(L, maxHorScroll);
  return 1;
}
int GuiNodeList::luaGetMinHorScroll(lua_State *L)
{
  push_scroll(L, minHorScroll);
  return 1;
}
int GuiNodeList::luaGetVertScroll(lua_State *L)
{
  ensureScrollParams();
  push_scroll(L, vertScroll);
  return 1;
}
int GuiNodeList::luaGetHorScroll(lua_State *L)
{
  ensureScrollParams();
  push_scroll(L, horScroll);
  return 1;
}
int GuiNodeList::luaSetVertScroll(lua_State *L)
{
  setVertScroll(lua_arg_float(L, 1));
  return 0;
}
int GuiNodeList::luaSetHorScroll(lua_State *L)
{
  setHorScroll(lua_arg_float(L, 1));
  return 0;
}
// The steps read the position after the bounds exist, as the setters clamp against them.
int GuiNodeList::luaVertScrollUp(lua_State *L)
{
  ensureScrollParams();
  // Up adds to the position and down subtracts: with vertScroll at 10, vertScrollUp(5) asks for 15
  // and vertScrollDown(5) asks for 5.
  setVertScroll(vertScroll + lua_arg_float(L, 1));
  return 0;
}
int GuiNodeList::luaVertScrollDown(lua_State *L)
{
  ensureScrollParams();
  setVertScroll(vertScroll - lua_arg_float(L, 1));
  return 0;
}
int GuiNodeList::luaHorScrollLeft(lua_State *L)
{
  ensureScrollParams();
  // Left adds and right subtracts, as in the vertical pair.
  setHorScroll(horScroll + lua_arg_float(L, 1));
  return 0;
}
int GuiNodeList::luaHorScrollRight(lua_State *L)
{
  ensureScrollParams();
  setHorScroll(horScroll - lua_arg_float(L, 1));
  return 0;
}
int GuiNodeList::luaVertScrollTop(lua_State *)
{
  // Top goes to the minimum and bottom to the maximum; the horizontal ends below pair the same
  // way.
  ensureScrollParams();
  setVertScroll(minVertScroll);
  return 0;
}
int GuiNodeList::luaVertScrollBottom(lua_State *)
{
  ensureScrollParams();
  setVertScroll(maxVertScroll);
  return 0;
}
int GuiNodeList::luaHorScrollLeftEnd(lua_State *)
{
  ensureScrollParams();
  setHorScroll(minHorScroll);
  return 0;
}
int GuiNodeList::luaHorScrollRightEnd(lua_State *)
{
  ensureScrollParams();
  setHorScroll(maxHorScroll);
  return 0;
}
int GuiNodeList::luaArrangeVertically(lua_State *)
{
  arrangeVertically();
  return 0;
}
int GuiNodeList::luaAddChildAtPos(lua_State *L)
{
  ScriptBound *o = nullptr;
  // A missing, wrong or null node argument makes the call do nothing, without an error.
  if (!lua_fetch_bound(L, 1, lua_class_info<GuiNode>(), o) || !o)
    return 0;
  GuiNode *node = static_cast<GuiNode *>(o);
  // The depth limit is checked only when node->isAncestorOrSelf(this) is false; raising stops the
  // call before anything moves.
  if (!node->isAncestorOrSelf(this) && wouldBeTooDeep(node))
    lua_raise_error(L, "addChildAtPos: the node tree would be deeper than %d levels", GUI_NODE_MAX_DEPTH);
  int at = lua_arg_index(L, 2);
  // The node is inserted one past the index that lua_arg_index returns, e.g. 2 gives position 3;
  // an INT32_MIN result puts it at the front.
  addChildAtPos(node, at == INT32_MIN ? 0 : at + 1);
  return 0;
}
int GuiNodeList::luaGetChildIndex(lua_State *L)
{
  ScriptBound *o = nullptr;
  // A wrong argument returns no value at all rather than nil.
  if (!lua_fetch_bound(L, 1, lua_class_info<GuiNode>(), o))
    return 0;
  // The index is pushed plus one, so a childIndex result of -1 would reach the script as 0.
  lua_pushnumber(L, childIndex(static_cast<GuiNode *>(o)) + 1);
  return 1;
}
int GuiNodeList::luaGetChild(lua_State *L)
{
  int i = lua_arg_index(L, 1);
  // An index outside the children gives nil instead of an error.
  if (i < 0 || i >= children.size())
    lua_pushnil(L);
  else
    children[i]->pushToLua(L);
  return 1;
}
int GuiNodeList::luaGetNumChildren(lua_State *L)
{
  lua_pushnumber(L, children.size());
  return 1;
}

const LuaMethod<GuiNodeList> *LuaBinding<GuiNodeList>::methods()
{
  static const LuaMethod<GuiNodeList> m[] = {
    {"initScrollParams", &GuiNodeList::luaInitScrollParams},
    {"getMaxVertScroll", &GuiNodeList::luaGetMaxVertScroll},
    {"getMinVertScroll", &GuiNodeList::luaGetMinVertScroll},
    {"getMaxHorScroll", &GuiNodeList::luaGetMaxHorScroll},
    {"getMinHorScroll", &GuiNodeList::luaGetMinHorScroll},
    {"getVertScroll", &GuiNodeList::luaGetVertScroll},
    {"setVertScroll", &GuiNodeList::luaSetVertScroll},
    {"getHorScroll", &GuiNodeList::luaGetHorScroll},
    {"setHorScroll", &GuiNodeList::luaSetHorScroll},
    {"vertScrollUp", &GuiNodeList::luaVertScrollUp},
    {"vertScrollDown", &GuiNodeList::luaVertScrollDown},
    {"horScrollLeft", &GuiNodeList::luaHorScrollLeft},
    {"horScrollRight", &GuiNodeList::luaHorScrollRight},
    {"vertScrollTop", &GuiNodeList::luaVertScrollTop},
    {"vertScrollBottom", &GuiNodeList::luaVertScrollBottom},
    {"horScrollLeftEnd", &GuiNodeList::luaHorScrollLeftEnd},
    {"horScrollRightEnd", &GuiNodeList::luaHorScrollRightEnd},
    {"arrangeVertically", &GuiNodeList::luaArrangeVertically},
    {"addChildAtPos", &GuiNodeList::luaAddChildAtPos},
    {"getChildIndex", &GuiNodeList::luaGetChildIndex},
    {"getChild", &GuiNodeList::luaGetChild},
    {"getNumChildren", &GuiNodeList::luaGetNumChildren},
    {nullptr, nullptr},
  };
  return m;
}

// The visual list.

static const char LIST_ITEM_ARG_TEXT[] = "GuiVisual or index requiered!";

// A visual of the lenient fetch, else null.
static GuiVisual *lenient_visual(lua_State *L, int idx)
{
  ScriptBound *o = nullptr;
  return lua_fetch_bound(L, idx, lua_class_info<GuiVisual>(), o) ? static_cast<GuiVisual *>(o) : nullptr;
}


int GuiVisualList::luaAddItemFirst(lua_State *L)
{
  // First goes to index 0 and last to the current item count; argument 1 goes to insertItem as
  // lua_get_object returns it.
  insertItem(lua_get_object<GuiVisual>(L, 1), 0);
  return 0;
}
int GuiVisualList::luaAddItemLast(lua_State *L)
{
  insertItem(lua_get_object<GuiVisual>(L, 1), items.size());
  return 0;
}
int GuiVisualList::luaAddItem(lua_State *L)
{
  GuiVisual *v = lua_get_object<GuiVisual>(L, 1);
  // luaL_checknumber raises a Lua error when argument 2 is not a number, before anything is
  // inserted.
  luaL_checknumber(L, 2);
  insertItem(v, lua_arg_index(L, 2));
  return 0;
}
int GuiVisualList::luaRemoveItemLast(lua_State *L)
{
  lua_pushboolean(L, removeItemAt(items.size() - 1));
  return 1;
}
int GuiVisualList::luaRemoveItemFirst(lua_State *L)
{
  lua_pushboolean(L, removeItemAt(0));
  return 1;
}
int GuiVisualList::luaRemoveItem(lua_State *L)
{
  bool removed;
  // A visual is tried first, so a bound visual is never read as an index; a number is taken as an
  // index, and anything else raises LIST_ITEM_ARG_TEXT as a type error. The selection handlers
  // below follow the same order.
  if (GuiVisual *v = lenient_visual(L, 1))
    removed = removeItemVisual(v);
  else if (lua_isnumber(L, 1))
    removed = removeItemAt(lua_arg_index(L, 1));
  else
    lua_bound_type_error(L, 1, LIST_ITEM_ARG_TEXT);
  lua_pushboolean(L, removed);
  return 1;
}
int GuiVisualList::luaClearItems(lua_State *)
{
  removeAllItems();
  return 0;
}
static GuiDistance *list_distance_arg(lua_State *L)
{
  // Argument 1 must be a GuiDistance; otherwise the type error names that binding.
  GuiDistance *d = lua_get_object<GuiDistance>(L, 1);
  if (!d)
    lua_bound_type_error(L, 1, LuaBinding<GuiDistance>::name);
  return d;
}
int GuiVisualList::luaScrollUp(lua_State *L)
{
  // The distance becomes a length through the list's screen and rect before scrolling; up scrolls
  // backward and down scrolls forward.
  scrollBackward(list_distance_arg(L)->evaluate(screen, &rect));
  return 0;
}
int GuiVisualList::luaScrollDown(lua_State *L)
{
  scrollForward(list_distance_arg(L)->evaluate(screen, &rect));
  return 0;
}
int GuiVisualList::luaScrollTop(lua_State *)
{
  scrollToStart();
  return 0;
}
int GuiVisualList::luaScrollBottom(lua_State *)
{
  scrollToEnd();
  return 0;
}
int GuiVisualList::luaGetSelectedIndex(lua_State *L)
{
  // The selected index is pushed plus one, like the other index results.
  lua_pushnumber(L, selectedIndex() + 1);
  return 1;
}
int GuiVisualList::luaGetSelectedItem(lua_State *L) { return push_visual_or_nil(L, itemAt(selectedIndex())); }
int GuiVisualList::luaUnselectItem(lua_State *L)
{
  if (GuiVisual *v = lenient_visual(L, 1))
    unselectVisual(v);
  else if (lua_isnumber(L, 1))
    unselectIndex(lua_arg_index(L, 1));
  else
    lua_bound_type_error(L, 1, LIST_ITEM_ARG_TEXT);
  return 0;
}
int GuiVisualList::luaIsSelected(lua_State *L)
{
  bool sel;
  if (GuiVisual *v = lenient_visual(L, 1))
    sel = isVisualSelected(v);
  else if (lua_isnumber(L, 1))
    sel = isIndexSelected(lua_arg_index(L, 1));
  else
    lua_bound_type_error(L, 1, LIST_ITEM_ARG_TEXT);
  lua_pushboolean(L, sel);
  return 1;
}
int GuiVisualList::luaUnselectAll(lua_State *)
{
  unselectAllItems();
  return 0;
}
int GuiVisualList::luaScrollItem(lua_State *L)
{
  // The number goes through float_trunc_to_int and straight to scrollToItem, without
  // lua_arg_index.
  scrollToItem(float_trunc_to_int(float(luaL_checknumber(L, 1))));
  return 0;
}
int GuiVisualList::luaItemCount(lua_State *L)
{
  lua_pushnumber(L, items.size());
  return 1;
}
int GuiVisualList::luaGetItem(lua_State *L) { return push_visual_or_nil(L, itemAt(lua_arg_index(L, 1))); }
int GuiVisualList::luaGetItemIndex(lua_State *L)
{
  // The found index is pushed plus one.
  lua_pushnumber(L, indexOfItem(lua_get_object<GuiVisual>(L, 1)) + 1);
  return 1;
}
int GuiVisualList::luaGetDelayTime(lua_State *L)
{
  lua_push_float(L, delayTime);
  return 1;
}
int GuiVisualList::luaSetDelayTime(lua_State *L)
{
  // The delay and the step are stored as given, with no range check here.
  delayTime = lua_arg_float(L, 1);
  return 0;
}
int GuiVisualList::luaGetStepScroll(lua_State *L)
{
  lua_push_float(L, stepScroll);
  return 1;
}
int GuiVisualList::luaSetStepScroll(lua_State *L)
{
  stepScroll = lua_arg_float(L, 1);
  return 0;
}

const LuaMethod<GuiVisualList> *LuaBinding<GuiVisualList>::methods()
{
  // The item names here recur in the extended list's table, so scripts can call either the same
  // way.
  static const LuaMethod<GuiVisualList> m[] = {
    {"addItemFirst", &GuiVisualList::luaAddItemFirst},
    {"addItemLast", &GuiVisualList::luaAddItemLast},
    {"addItem", &GuiVisualList::luaAddItem},
    {"removeItemLast", &GuiVisualList::luaRemoveItemLast},
    {"removeItemFirst", &GuiVisualList::luaRemoveItemFirst},
    {"removeItem", &GuiVisualList::luaRemoveItem},
    {"clearItems", &GuiVisualList::luaClearItems},
    {"scrollUp", &GuiVisualList::luaScrollUp},
    {"scrollDown", &GuiVisualList::luaScrollDown},
    {"scrollTop", &GuiVisualList::luaScrollTop},
    {"scrollBottom", &GuiVisualList::luaScrollBottom},
    {"getSelectedIndex", &GuiVisualList::luaGetSelectedIndex},
    {"getSelectedItem", &GuiVisualList::luaGetSelectedItem},
    {"selectItem", &GuiVisualList::luaSelectItem},
    {"unselectItem", &GuiVisualList::luaUnselectItem},
    {"isSelected", &GuiVisualList::luaIsSelected},
    {"unselectAll", &GuiVisualList::luaUnselectAll},
    {"scrollItem", &GuiVisualList::luaScrollItem},
    {"itemCount", &GuiVisualList::luaItemCount},
    {"getItem", &GuiVisualList::luaGetItem},
    {"getItemIndex", &GuiVisualList::luaGetItemIndex},
    {"instantSelectItem", &GuiVisualList::luaInstantSelectItem},
    {"getDelayTime", &GuiVisualList::luaGetDelayTime},
    {"setDelayTime", &GuiVisualList::luaSetDelayTime},
    {"getStepScroll", &GuiVisualList::luaGetStepScroll},
    {"setStepScroll", &GuiVisualList::luaSetStepScroll},
    {nullptr, nullptr},
  };
  return m;
}

// The renderer's decorations: the slot takes the visual from its script; the one replaced goes
// back to the script.
static int set_list_decoration(lua_State *L, ScriptOwned<GuiVisual> &slot)
{
  // A null fetch result is still passed on to the slot. A visual is first unlinked from any
  // parent, so it no longer draws as part of its old tree.
  GuiVisual *v = lua_get_object<GuiVisual>(L, 1);
  if (v)
    v->unlink();
  slot.set(v, L);
  return 0;
}

// Each getter pushes nil for an empty slot.
int StdGuiVisualListRenderer::luaGetSelectedHilight(lua_State *L) { return push_visual_or_nil(L, selectedHilight.get()); }
int StdGuiVisualListRenderer::luaSetSelectedHilight(lua_State *L) { return set_list_decoration(L, selectedHilight); }
int StdGuiVisualListRenderer::luaGetMouseHilight(lua_State *L) { return push_visual_or_nil(L, mouseHilight.get()); }
int StdGuiVisualListRenderer::luaSetMouseHilight(lua_State *L) { return set_list_decoration(L, mouseHilight); }
int StdGuiVisualListRenderer::luaGetDefaultItem(lua_State *L) { return push_visual_or_nil(L, defaultItem.get()); }
int StdGuiVisualListRenderer::luaSetDefaultItem(lua_State *L) { return set_list_decoration(L, defaultItem); }

const LuaMethod<StdGuiVisualListRenderer> *LuaBinding<StdGuiVisualListRenderer>::methods()
{
  static const LuaMethod<StdGuiVisualListRenderer> m[] = {
    {"getSelectedHilight", &StdGuiVisualListRenderer::luaGetSelectedHilight},
    {"setSelectedHilight", &StdGuiVisualListRenderer::luaSetSelectedHilight},
    {"getMouseHilight", &StdGuiVisualListRenderer::luaGetMouseHilight},
    {"setMouseHilight", &StdGuiVisualListRenderer::luaSetMouseHilight},
    {"getDefaultItem", &StdGuiVisualListRenderer::luaGetDefaultItem},
    {"setDefaultItem", &StdGuiVisualListRenderer::luaSetDefaultItem},
    {nullptr, nullptr},
  };
  return m;
}

// The extended list hands the list's methods to its list part; without one they answer nothing.
#define EXT_LIST_METHOD(name)                                                                                              \
  int GuiVisualListExt::name(lua_State *L)                                                                                \
  {                                                                                                                        \
    GuiVisualList *l = list.get();                                                                                         \
    return l ? l->name(L) : 0;                                                                                             \
  }
// Each generated method passes the same stack on, so the inner list reads its arguments at the
// positions the script used.
EXT_LIST_METHOD(luaAddItemFirst)
EXT_LIST_METHOD(luaAddItemLast)
EXT_LIST_METHOD(luaAddItem)
EXT_LIST_METHOD(luaClearItems)
EXT_LIST_METHOD(luaRemoveItemFirst)
EXT_LIST_METHOD(luaRemoveItemLast)
EXT_LIST_METHOD(luaRemoveItem)
EXT_LIST_METHOD(luaScrollUp)
EXT_LIST_METHOD(luaScrollDown)
EXT_LIST_METHOD(luaScrollTop)
EXT_LIST_METHOD(luaScrollBottom)
EXT_LIST_METHOD(luaGetSelectedIndex)
EXT_LIST_METHOD(luaGetSelectedItem)
EXT_LIST_METHOD(luaSelectItem)
EXT_LIST_METHOD(luaUnselectItem)
EXT_LIST_METHOD(luaIsSelected)
EXT_LIST_METHOD(luaUnselectAll)
EXT_LIST_METHOD(luaScrollItem)
EXT_LIST_METHOD(luaItemCount)
EXT_LIST_METHOD(luaGetItem)
EXT_LIST_METHOD(luaGetItemIndex)
#undef EXT_LIST_METHOD

int GuiVisualListExt::luaSetSliderWidth(lua_State *L)
{
  // Takes the value of the GuiDistance argument; any other argument raises a type error.
  sliderWidth = *list_distance_arg(L);
  return 0;
}
int GuiVisualListExt::luaGetSliderWidth(lua_State *L)
{
  // A new GuiDistance made from sliderWidth is pushed on each call.
  push_lua_object(L, new GuiDistance(sliderWidth));
  return 1;
}
int GuiVisualListExt::luaRecalcSlider(lua_State *)
{
  recalcSlider();
  return 0;
}

const LuaMethod<GuiVisualListExt> *LuaBinding<GuiVisualListExt>::methods()
{
  // The list methods among these run on the inner list, while the slider ones act on the extended
  // list itself.
  static const LuaMethod<GuiVisualListExt> m[] = {
    {"addItemFirst", &GuiVisualListExt::luaAddItemFirst},
    {"addItemLast", &GuiVisualListExt::luaAddItemLast},
    {"addItem", &GuiVisualListExt::luaAddItem},
    {"clearItems", &GuiVisualListExt::luaClearItems},
    {"removeItemFirst", &GuiVisualListExt::luaRemoveItemFirst},
    {"removeItemLast", &GuiVisualListExt::luaRemoveItemLast},
    {"removeItem", &GuiVisualListExt::luaRemoveItem},
    {"scrollUp", &GuiVisualListExt::luaScrollUp},
    {"scrollDown", &GuiVisualListExt::luaScrollDown},
    {"scrollTop", &GuiVisualListExt::luaScrollTop},
    {"scrollBottom", &GuiVisualListExt::luaScrollBottom},
    {"getSelectedIndex", &GuiVisualListExt::luaGetSelectedIndex},
    {"getSelectedItem", &GuiVisualListExt::luaGetSelectedItem},
    {"selectItem", &GuiVisualListExt::luaSelectItem},
    {"unselectItem", &GuiVisualListExt::luaUnselectItem},
    {"isSelected", &GuiVisualListExt::luaIsSelected},
    {"unselectAll", &GuiVisualListExt::luaUnselectAll},
    {"scrollItem", &GuiVisualListExt::luaScrollItem},
    {"itemCount", &GuiVisualListExt::luaItemCount},
    {"getItem", &GuiVisualListExt::luaGetItem},
    {"getItemIndex", &GuiVisualListExt::luaGetItemIndex},
    {"setSliderWidth", &GuiVisualListExt::luaSetSliderWidth},
    {"getSliderWidth", &GuiVisualListExt::luaGetSliderWidth},
    {"recalcSlider", &GuiVisualListExt::luaRecalcSlider},
    {nullptr, nullptr},
  };
  return m;
}

const LuaMethod<GuiPropEdit> *LuaBinding<GuiPropEdit>::methods()
{
  // Script names for the property editor's handlers.
  static const LuaMethod<GuiPropEdit> m[] = {
    {"addEditNode", &GuiPropEdit::luaAddEditNode},
    {"getNodeEditingProp", &GuiPropEdit::luaGetNodeEditingProp},
    {"isEditNodeExpanded", &GuiPropEdit::luaIsEditNodeExpanded},
    {"isChildOfEditNode", &GuiPropEdit::luaIsChildOfEditNode},
    {nullptr, nullptr},
  };
  return m;
}
