// GUI nodes: default handling, the tree, visibility, filters, script ownership, destruction.
#include <guiLua/ost_gui.h>
#include <guiLua/ost_userInput.h>
#include <util/ost_nameMap.h>
#include <vector>

OST_DEFINE_HANDLER_CLASS(GuiNode)

static const char *gui_name(int id)
{
  const char *n = gui_name_map().getName(id);
  return n ? n : "";
}
// A missing name reads as empty, so unnamed ids compare equal to each other.
static bool gui_names_equal(int a, int b) { return strcmp(gui_name(a), gui_name(b)) == 0; }

namespace
{
// Names of the events that nodes handle. Their ids hold references for the life of
// the process, so the names stay put.
struct KnownEventNames
{
  const char *recalc, *render, *hide, *mouse, *keyboard;
};
// The pointers are cached once and compared by address with getIdName results.
const KnownEventNames &known_events()
{
  static const KnownEventNames k = {event_class_id_name(RECALC_GUI_RECT_EVENT), event_class_id_name(RENDER_GUI_NODE_EVENT),
    event_class_id_name(GUI_HIDE_EVENT), event_class_id_name(GUI_MOUSE_EVENT), event_class_id_name(GUI_KEYBOARD_EVENT)};
  return k;
}
} // namespace

int GuiSolidBoxHittester::hitTest(GuiNode *node, float x, float y, int) { return node && node->rect.contains(x, y) ? 1 : 0; }

// The new object is referenced before the old one is released, so re-registering the same object
// keeps it alive. An existing record with an equal name is replaced. Otherwise the record takes
// its own name id.
template <class T>
void GuiNamedTable<T>::registerObject(T *obj, int name_id)
{
  if (obj)
    obj->addRef();
  for (Record &r : records)
    if (gui_names_equal(r.nameId, name_id))
    {
      T *old = r.obj;
      r.obj = obj;
      if (old)
        old->delRef();
      return;
    }
  Record r = {obj, -1};
  const char *name = gui_name_map().getName(name_id);
  r.nameId = name ? gui_name_map().getNameId(name) : -1;
  records.push_back(r, 8);
}

template <class T>
void GuiNamedTable<T>::removeByName(int name_id)
{
  for (int i = records.size() - 1; i >= 0; i--)
    if (gui_names_equal(records[i].nameId, name_id))
    {
      // The record is copied before erasing so its name and object can be released after it leaves
      // the table.
      Record r = records[i];
      records.erase(i);
      release_gui_name(r.nameId);
      if (r.obj)
        r.obj->delRef();
    }
}

template <class T>
void GuiNamedTable<T>::removeByObject(T *obj)
{
  for (int i = records.size() - 1; i >= 0; i--)
    if (records[i].obj == obj)
    {
      Record r = records[i];
      records.erase(i);
      release_gui_name(r.nameId);
      if (r.obj)
        r.obj->delRef();
    }
}

template <class T>
void GuiNamedTable<T>::clear()
{
  while (records.size())
  {
    Record r = records.back();
    records.pop_back();
    release_gui_name(r.nameId);
    if (r.obj)
      r.obj->delRef();
  }
  records.clearAndShrink();
}

template <class T>
T *GuiNamedTable<T>::find(int name_id) const
{
  for (const Record &r : records)
    if (gui_names_equal(r.nameId, name_id))
      return r.obj;
  return nullptr;
}

template class GuiNamedTable<GuiRenderer>;
template class GuiNamedTable<GuiHittester>;
GuiNamedTable<GuiRenderer> gui_named_renderers;
GuiNamedTable<GuiHittester> gui_named_hittesters;

void gui_core_shutdown()
{
  gui_named_renderers.clear();
  gui_named_hittesters.clear();
}

// Forwards the event to the parent node, with this hub as sender. A root node answers 0.
int GuiNodeParentHub::onEvent(Event *e) { return owner->parent ? owner->parent->handleEvent(e, this) : 0; }

int GuiNodeChildrenHub::onEvent(Event *e)
{
  ScriptRef<GuiNode> alive(owner);
  // Children run from last to first, so the node added most recently sees input first. The index
  // check skips slots lost when a handler removed children.
  for (int i = owner->children.size() - 1; i >= 0; i--)
  {
    if (i >= owner->children.size())
      continue;
    int res = owner->children[i]->handleEvent(e, this);
    if (!alive.get())
      return STOP_HANDLING;
    if (res)
      return res;
  }
  return 0;
}

GuiNode::GuiNode() : parentHub(this), childrenHub(this) {}

GuiNode::GuiNode(lua_State *L) : GuiNode() { register_script_object(lua_main_state(L), SCRIPT_NODES, this); }

// An owned screen is deleted here. Children delete from the back, and each removes itself from
// this list through removeChild.
GuiNode::~GuiNode()
{
  // The holders know the node by its handle, which ends here.
  bool holds_capture = mouse_capture_window && mouse_capture_window->captureNode() == this;
  bool holds_focus = keyboard_focus_window && keyboard_focus_window->focusNode() == this;
  retireScriptHandle();
  if (ownsScreen)
  {
    delete screen;
    screen = nullptr;
    ownsScreen = false;
  }
  if (!parent)
    script_object_taken(this);
  else
    parent->removeChild(this);
  if (holds_capture)
    set_mouse_capture(nullptr);
  if (holds_focus)
    set_keyboard_focus(nullptr);
  while (children.size())
    delete children.back(); // each leaves the list as it dies
  children.clearAndShrink();
  backVisual.destroy();
  frontVisual.destroy();
  release_gui_name(nameId);
  nameId = -1;
}

void GuiNode::pushToLua(lua_State *L) { push_lua_object(L, this); }

// A null or empty name clears the name. The new id is taken before the old one is released.
void GuiNode::setName(const char *name)
{
  int id = name && *name ? gui_name_map().addNameId(name) : -1;
  release_gui_name(nameId);
  nameId = id;
}

const char *GuiNode::getName() const { return gui_name(nameId); }

int GuiNode::sendEvent(int event_id)
{
  Event e(nullptr, false, event_id);
  return handleEvent(&e, nullptr);
}

int GuiNode::onEvent(Event *e)
{
  const KnownEventNames &known = known_events();
  const char *name = e->getIdName();
  // The node's rect is computed first because children lay out against it.
  if (name == known.recalc)
  {
    rect.recalc(screen, parent ? &parent->rect : nullptr);
    if (GuiVisual *v = backVisual.get())
      v->setRect(screen, &rect);
    if (GuiVisual *v = frontVisual.get())
      v->setRect(screen, &rect);
    return childrenHub.handleEvent(e, this);
  }
  // Hiding is tested after drawing: the names differ, so the order changes no result.
  if (name == known.render)
  {
    // A custom renderer replaces all the node's drawing, its children included.
    if (renderer)
    {
      renderer->render(this, e);
      return 0;
    }
    if (GuiVisual *v = backVisual.get())
      v->render(e);
    // Back visual, then children, then front visual, so children are drawn between the two
    // visuals. A child that destroys this node ends the frame for it.
    if (!renderChildren(e))
      return STOP_HANDLING;
    if (GuiVisual *v = frontVisual.get())
      v->render(e);
    return 0;
  }
  // Hide clears focus and capture and then continues to the children or parent below. A grayed
  // node drops every event except recalc, render and hide.
  if (name == known.hide)
  {
    if (keyboard_focus_window && keyboard_focus_window->focusNode() == this)
      set_keyboard_focus(nullptr);
    if (mouse_capture_window && mouse_capture_window->captureNode() == this)
      set_mouse_capture(nullptr);
  }
  else if (state & STATE_GRAYED)
    return 0;
  else if (name == known.mouse)
  {
    // Children get the mouse first. The node handles it itself only if no child did and the point
    // hits it.
    if (int res = childrenHub.handleEvent(e, this))
      return res;
    const StdPcInputEvent *pc = e->asPcInput();
    if (pc && pc->mouseState && hittester && hittester->hitTest(this, pc->mouseState->x, pc->mouseState->y, 0))
    {
      // The copy is re-sent through this node's own hub as a process event from this node.
      StdPcInputEvent process(*pc);
      process.setId(GUI_PROCESS_MOUSE_EVENT);
      process.setFrom(this);
      return handleEvent(&process, nullptr);
    }
    return 0;
  }
  if (e->passUp)
    return parentHub.handleEvent(e, this);
  return childrenHub.handleEvent(e, this);
}

// Children draw from first to last, so later ones appear on top. Their results are ignored.
bool GuiNode::renderChildren(Event *e)
{
  ScriptRef<GuiNode> alive(this);
  for (int i = 0; i < children.size(); i++)
  {
    children[i]->handleEvent(e, nullptr);
    if (!alive.get())
      return false;
  }
  return true;
}

bool GuiNode::isAncestorOrSelf(const GuiNode *node) const
{
  for (const GuiNode *n = node; n; n = n->parent)
    if (n == this)
      return true;
  return false;
}

// room starts as the maximum depth minus the levels from this node up to its root. For example,
// with a maximum of 4 and this node plus one parent, room is 2, so a child whose subtree is 3
// levels deep is rejected.
bool GuiNode::wouldBeTooDeep(const GuiNode *child) const
{
  int room = GUI_NODE_MAX_DEPTH;
  for (const GuiNode *n = this; n && room > 0; n = n->parent)
    room--;
  // The child's levels, walked without recursion and only as deep as the room left.
  std::vector<std::pair<const GuiNode *, int>> todo{{child, 1}};
  while (!todo.empty())
  {
    auto [n, level] = todo.back();
    todo.pop_back();
    if (level > room)
      return true;
    for (int i = 0; i < n->children.size(); i++)
      todo.push_back({n->children[i], level + 1});
  }
  return false;
}

void GuiNode::addChild(GuiNode *child)
{
  // A node cannot hold itself or an ancestor: the tree would own itself.
  if (!child || child->isAncestorOrSelf(this) || wouldBeTooDeep(child))
    return;
  // Unlinking first means re-adding a current child just moves it to the end, which is the front
  // for input and the top for drawing.
  child->unlink();
  script_object_taken(child);
  children.push_back(child, 20);
  child->parent = this;
  // The child takes this node's metrics unless it owns its own, then lays itself out.
  child->setScreen(screen);
  child->sendEvent(RECALC_GUI_RECT_EVENT);
}

void GuiNode::unlink()
{
  if (parent)
    parent->removeChild(this);
  parent = nullptr;
}

// Every copy is erased. parent is cleared only when the child was here and points back to this
// node.
void GuiNode::removeChild(GuiNode *child)
{
  bool found = false;
  for (int i = children.size() - 1; i >= 0; i--)
    if (children[i] == child)
    {
      children.erase(i);
      found = true;
    }
  if (!found || child->parent != this)
    return;
  child->parent = nullptr;
  // Metrics shared with this node do not outlive it in a node that left.
  if (!child->ownsScreen)
    child->setScreen(nullptr);
}

void GuiNode::moveToFront()
{
  if (parent)
    parent->addChild(this);
}

// Nodes owning metrics keep theirs, and so does their subtree.
void GuiNode::setScreen(GuiScreenMetrics *m)
{
  if (ownsScreen)
    return;
  screen = m;
  for (GuiNode *c : children)
    c->setScreen(m);
}

// The current metrics are copied, and a non-positive w or h keeps its old value. With no metrics,
// w and h are used as given and the font unit is measured. The copy is made before any owned
// screen is deleted.
void GuiNode::overrideScreen(int w, int h)
{
  GuiScreenMetrics *m = new GuiScreenMetrics;
  if (screen)
  {
    *m = *screen;
    if (w > 0)
      m->screenWidth = w;
    if (h > 0)
      m->screenHeight = h;
  }
  else
  {
    m->screenWidth = w;
    m->screenHeight = h;
    gui_font_unit(m->fontWidth, m->fontHeight);
  }
  if (ownsScreen)
    delete screen;
  screen = m;
  ownsScreen = true;
  for (GuiNode *c : children)
    c->setScreen(m);
  sendEvent(RECALC_GUI_RECT_EVENT);
}

// This searches depth-first with this node first, then each child's subtree in order.
GuiNode *GuiNode::findNode(int name_id)
{
  if (gui_names_equal(nameId, name_id))
    return this;
  for (int i = 0; i < children.size(); i++)
    if (GuiNode *n = children[i]->findNode(name_id))
      return n;
  return nullptr;
}

GuiNode *GuiNode::getNode(int name_id)
{
  GuiNode *n = findNode(name_id);
  if (!n)
    OST_FATAL("Can't find GuiNode '%s' in sub-tree of '%s'", gui_name(name_id), gui_name(nameId));
  return n;
}

// This searches the back visual, then the front visual, then the children depth-first.
GuiVisual *GuiNode::findVisual(int name_id)
{
  if (GuiVisual *v = backVisual.get())
    if (GuiVisual *f = v->findVisual(name_id))
      return f;
  if (GuiVisual *v = frontVisual.get())
    if (GuiVisual *f = v->findVisual(name_id))
      return f;
  for (int i = 0; i < children.size(); i++)
    if (GuiVisual *f = children[i]->findVisual(name_id))
      return f;
  return nullptr;
}

GuiVisual *GuiNode::getVisual(int name_id)
{
  GuiVisual *v = findVisual(name_id);
  if (!v)
    OST_FATAL("Can't find GuiVisual '%s' in sub-tree of '%s'", gui_name(name_id), gui_name(nameId));
  return v;
}

// Notifies only when the state actually changes, with an event sent from this node.
void GuiNode::setHilite(bool on, bool notify)
{
  int old = state;
  state = on ? state | STATE_HILITED : state & ~STATE_HILITED;
  if (old != state && notify)
  {
    PassUpEvent e(this, on ? GUI_HILITE_ON_EVENT : GUI_HILITE_OFF_EVENT);
    handleEvent(&e, nullptr);
  }
}

void GuiNode::setGrayed(bool on) { state = on ? state | STATE_GRAYED : state & ~STATE_GRAYED; }

// On hide, the event goes out before the filter is added so handlers and children still hear it.
// The filter goes on the back of preList, so it runs before every earlier pre handler.
void GuiNode::show(bool visible)
{
  EventHandlerRecord filter = handler_record(this, &GuiNode::hiddenFilter);
  if (!visible)
  {
    if (state & STATE_HIDDEN)
      return;
    // A hide handler may destroy the node.
    ScriptRef<GuiNode> alive(this);
    sendEvent(GUI_HIDE_EVENT);
    if (!alive.get())
      return;
    handler_list_add_first(preList, filter.obj, filter.method, 8);
    state |= STATE_HIDDEN;
  }
  else
  {
    // On unhide, the filter is removed first so the unhide event can get through.
    if (!(state & STATE_HIDDEN))
      return;
    handler_list_remove(preList, filter.obj, filter.method);
    state &= ~STATE_HIDDEN;
    sendEvent(GUI_UNHIDE_EVENT);
  }
}

int GuiNode::hiddenFilter(Event *e, EventHandlerHub *)
{
  // Recalc passes so hidden nodes keep their layout. Everything else stops here without stopping
  // siblings, since the hub turns STOP_HANDLING_FOR_NODE into 0.
  return e->getIdName() == known_events().recalc ? CONT_HANDLING : STOP_HANDLING_FOR_NODE;
}

// Mouse and keyboard events go only to this node's children, and any outcome becomes
// STOP_HANDLING, so nothing past this node gets them. Other events, and all events while the node
// is grayed, go on as usual.
int GuiNode::modalFilter(Event *e, EventHandlerHub *)
{
  if (state & STATE_GRAYED)
    return 0;
  const KnownEventNames &known = known_events();
  if (e->getIdName() != known.mouse && e->getIdName() != known.keyboard)
    return 0;
  int res = childrenHub.handleEvent(e, this);
  return res ? res : STOP_HANDLING;
}

void GuiNode::makeModal(bool on)
{
  EventHandlerRecord filter = handler_record(this, &GuiNode::modalFilter);
  // Removing first prevents duplicates. Adding last makes the filter run after other pre handlers
  // such as the hidden filter.
  handler_list_remove(preList, filter.obj, filter.method);
  if (on)
    handler_list_add_last(preList, filter.obj, filter.method, 8);
}
