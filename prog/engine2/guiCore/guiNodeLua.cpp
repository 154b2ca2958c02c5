// The script methods of GuiNode and the registration of the GUI core's Lua classes.
#include <guiLua/ost_gui.h>
#include <guiLua/ost_guiWidgets.h>
#include <guiLua/ost_userInput.h>
#include <util/ost_nameMap.h>

// Turns argument idx into a name id. A string is looked up and added to the name map when absent.
// A number counts as an existing id only when it lies in [0, entryCount), so 3.7 reads as entry 3,
// and -1 or a number past the end gives -1. Any other type gives -1.
int lua_gui_name_arg(lua_State *L, int idx)
{
  GlobalNameMap &map = gui_name_map();
  if (lua_type(L, idx) == LUA_TSTRING)
  {
    const char *name = lua_tostring(L, idx);
    int id = map.getNameId(name);
    return id >= 0 ? id : map.addNameId(name);
  }
  if (lua_type(L, idx) == LUA_TNUMBER)
  {
    double v = lua_tonumber(L, idx);
    const char *name = v >= 0 && v < map.entryCount() ? map.getName(int(v)) : nullptr;
    return name ? map.getNameId(name) : -1;
  }
  return -1;
}

// A truthy optional argument: none given answers dflt.
static bool opt_flag(lua_State *L, int idx, bool dflt) { return lua_gettop(L) >= idx ? lua_toboolean(L, idx) : dflt; }

int GuiNode::luaInitControlHandlers(lua_State *)
{
  initControlHandlers();
  return 0;
}

int GuiNode::luaEvalX(lua_State *L)
{
  GuiDistance *d = lua_get_object<GuiDistance>(L, 1);
  if (!d)
    lua_bound_type_error(L, 1, LuaBinding<GuiDistance>::name);
  // The distance is evaluated with this node's screen metrics and its parent's rect; a root node
  // passes no rect.
  lua_push_float(L, d->evaluate(screen, parent ? &parent->rect : nullptr));
  return 1;
}

int GuiNode::luaGetBackVisual(lua_State *L)
{
  return push_visual_or_nil(L, backVisual.get());
}
int GuiNode::luaGetFrontVisual(lua_State *L)
{
  return push_visual_or_nil(L, frontVisual.get());
}

int GuiNode::luaSetBackVisual(lua_State *L)
{
  backVisual.set(lua_required_visual(L, 1), L);
  return 0;
}
int GuiNode::luaSetFrontVisual(lua_State *L)
{
  frontVisual.set(lua_required_visual(L, 1), L);
  return 0;
}

int GuiNode::luaSetRenderer(lua_State *L)
{
  // Each name id taken from lua_gui_name_arg is released once the lookup that needs it has run;
  // the same pairing holds in luaSetHittester and lua_find_named.
  int id = lua_gui_name_arg(L, 1);
  renderer = gui_named_renderers.instanceFor(id, this);
  release_gui_name(id);
  return 0;
}

int GuiNode::luaSetHittester(lua_State *L)
{
  int id = lua_gui_name_arg(L, 1);
  hittester = gui_named_hittesters.instanceFor(id, this);
  release_gui_name(id);
  return 0;
}

int GuiNode::luaRecalcRect(lua_State *)
{
  sendEvent(RECALC_GUI_RECT_EVENT);
  return 0;
}

int GuiNode::luaUnlink(lua_State *L)
{
  if (parent)
  {
    // Only a linked node is registered in SCRIPT_NODES of the main Lua state before unlink()
    // detaches it; calling this on a node without a parent does nothing.
    register_script_object(lua_main_state(L), SCRIPT_NODES, this);
    unlink();
  }
  return 0;
}

int GuiNode::luaAddChild(lua_State *L)
{
  GuiNode *child = lua_get_object<GuiNode>(L, 1);
  if (!child)
    lua_bound_type_error(L, 1, LuaBinding<GuiNode>::name);
  // The depth check runs only when child->isAncestorOrSelf(this) is false; when it fails, a Lua
  // error is raised and addChild is never reached, so the tree stays unchanged.
  if (!child->isAncestorOrSelf(this) && wouldBeTooDeep(child))
    lua_raise_error(L, "addChild: the node tree would be deeper than %d levels", GUI_NODE_MAX_DEPTH);
  addChild(child);
  return 0;
}

int GuiNode::luaMoveToFront(lua_State *)
{
  moveToFront();
  return 0;
}

int GuiNode::luaShow(lua_State *L)
{
  // opt_flag counts an explicit nil as given, so show(nil) hides the node and hide(nil) shows it.
  // With no argument, show shows the node and hide hides it.
  show(opt_flag(L, 1, true));
  return 0;
}
int GuiNode::luaHide(lua_State *L)
{
  show(!opt_flag(L, 1, true));
  return 0;
}

// Finds by the name argument and pushes the object; a miss pushes nil, or for a required object
// raises "Can't find <what> '<name>' in sub-tree of '<node>'".
template <class T, class Find>
static int lua_find_named(lua_State *L, GuiNode *self, Find find, const char *what, bool required)
{
  int id = lua_gui_name_arg(L, 1);
  T *found = find(id);
  if (!found && required)
  {
    // The name text is copied into wanted before release_gui_name(id), so the message does not
    // read the map entry after the id is released.
    const char *name = gui_name_map().getName(id);
    String wanted(name ? name : "");
    release_gui_name(id);
    lua_raise_error(L, "Can't find %s '%s' in sub-tree of '%s'", what, wanted.str() ? wanted.str() : "", self->getName());
  }
  release_gui_name(id);
  // A miss that is not required pushes nil and still returns 1, so findNode and findVisual always
  // give the script one value.
  if (found)
    found->pushToLua(L);
  else
    lua_pushnil(L);
  return 1;
}

int GuiNode::luaFindNode(lua_State *L)
{
  // findNode and getNode share one lookup and differ only in whether a miss raises an error; the
  // visual pair below works the same way.
  return lua_find_named<GuiNode>(L, this, [this](int id) { return findNode(id); }, "GuiNode", false);
}
int GuiNode::luaGetNode(lua_State *L)
{
  return lua_find_named<GuiNode>(L, this, [this](int id) { return findNode(id); }, "GuiNode", true);
}
int GuiNode::luaFindVisual(lua_State *L)
{
  return lua_find_named<GuiVisual>(L, this, [this](int id) { return findVisual(id); }, "GuiVisual", false);
}
int GuiNode::luaGetVisual(lua_State *L)
{
  return lua_find_named<GuiVisual>(L, this, [this](int id) { return findVisual(id); }, "GuiVisual", true);
}

int GuiNode::luaMakeModal(lua_State *L)
{
  makeModal(opt_flag(L, 1, true));
  return 0;
}

// The node's script handle: 32 bits, exact as a Lua number.
int GuiNode::luaGetUID(lua_State *L)
{
  lua_pushnumber(L, script_handle_of(this));
  return 1;
}

int GuiNode::luaOverrideScreen(lua_State *L)
{
  // Both arguments are read as floats and truncated to int before reaching overrideScreen.
  overrideScreen(float_trunc_to_int(lua_arg_float(L, 1)), float_trunc_to_int(lua_arg_float(L, 2)));
  return 0;
}

int GuiNode::luaIsVisible(lua_State *L)
{
  // Visibility reads only this node's own hidden bit, not the bits of its ancestors.
  lua_pushboolean(L, !(state & STATE_HIDDEN));
  return 1;
}

const LuaMethod<GuiNode> *LuaBinding<GuiNode>::methods()
{
  // The table ends with a null entry that marks its end, so new methods go before it.
  static const LuaMethod<GuiNode> m[] = {
    {"handleEvent", &GuiNode::luaHandleEvent},
    {"addHandler", &GuiNode::luaAddHandler},
    {"addHandlerFirst", &GuiNode::luaAddHandler},
    {"addHandlerLast", &GuiNode::luaAddHandlerLast},
    {"removeHandler", &GuiNode::luaRemoveHandler},
    {"initControlHandlers", &GuiNode::luaInitControlHandlers},
    {"evalX", &GuiNode::luaEvalX},
    {"evalY", &GuiNode::luaEvalX},
    {"getBackVisual", &GuiNode::luaGetBackVisual},
    {"getFrontVisual", &GuiNode::luaGetFrontVisual},
    {"setBackVisual", &GuiNode::luaSetBackVisual},
    {"setFrontVisual", &GuiNode::luaSetFrontVisual},
    {"setRenderer", &GuiNode::luaSetRenderer},
    {"setHittester", &GuiNode::luaSetHittester},
    {"recalcRect", &GuiNode::luaRecalcRect},
    {"unlink", &GuiNode::luaUnlink},
    {"addChild", &GuiNode::luaAddChild},
    {"moveToFront", &GuiNode::luaMoveToFront},
    {"show", &GuiNode::luaShow},
    {"hide", &GuiNode::luaHide},
    {"findNode", &GuiNode::luaFindNode},
    {"getNode", &GuiNode::luaGetNode},
    {"findVisual", &GuiNode::luaFindVisual},
    {"getVisual", &GuiNode::luaGetVisual},
    {"makeModal", &GuiNode::luaMakeModal},
    {"getUID", &GuiNode::luaGetUID},
    {"overrideScreen", &GuiNode::luaOverrideScreen},
    {"isVisible", &GuiNode::luaIsVisible},
    {nullptr, nullptr},
  };
  return m;
}

void register_gui_core_lua_classes(lua_State *L)
{
  // Event classes are registered first and widget classes last, after GuiNode.
  register_event_lua_classes(L);
  register_input_event_lua_classes(L);
  register_lua_class<GuiDistance>(L);
  register_lua_class<GuiVisual>(L);
  register_lua_class<GuiRenderer>(L);
  register_lua_class<GuiNode>(L);
  register_gui_widget_lua_classes(L);
}
