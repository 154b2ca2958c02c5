// The GUI's OS windows: their list, the mouse capture and keyboard focus, and input routing.
#include <guiLua/ost_gui.h>
#include <guiLua/ost_userInput.h>
#include <memory/ost_mem.h>
#include <sdlwin/ost_winuser.h>

// Windows are stored by slot. Unregistering nulls a slot instead of removing it, and
// get_or_create_gui_os_window fills the first null slot before growing the list, so every walk
// over it skips nulls.
Tab<GuiOsWindow *> gui_os_windows{global_allocator};
GuiOsWindow *main_gui_window = nullptr;
// These are the windows that hold mouse capture and keyboard focus. move_holder sets them, and
// unregister_gui_os_window clears them when their window goes away.
GuiOsWindow *mouse_capture_window = nullptr;
GuiOsWindow *keyboard_focus_window = nullptr;

OST_DEFINE_HANDLER_CLASS(GuiOsWindow)

GuiOsWindow::GuiOsWindow(HWND os_window) : osWindow(os_window)
{
  // These default metrics hold until setScreenSize and setFontUnit are called.
  metrics.screenWidth = 640;
  metrics.screenHeight = 480;
  metrics.fontWidth = 8;
  metrics.fontHeight = 15;
  GuiNode *r = new GuiNode;
  // The root's width and height are given only in screen units (100 of each), so its size follows
  // this window's screen metrics, which setScreen points it at.
  r->rect.xSize.screenWidth = 100.f;
  r->rect.ySize.screenHeight = 100.f;
  r->setScreen(&metrics);
  root = r;
  const struct
  {
    int id;
    int (GuiOsWindow::*handler)(Event *, EventHandlerHub *);
  } routes[] = {
    {SET_MOUSE_CAPTURE_EVENT, &GuiOsWindow::onSetMouseCapture},
    {RELEASE_MOUSE_CAPTURE_EVENT, &GuiOsWindow::onReleaseMouseCapture},
    {SET_KEYBOARD_FOCUS_EVENT, &GuiOsWindow::onSetKeyboardFocus},
    {RELEASE_KEYBOARD_FOCUS_EVENT, &GuiOsWindow::onReleaseKeyboardFocus},
    {GUI_MOUSE_EVENT, &GuiOsWindow::onGuiMouseEvent},
    {GUI_KEYBOARD_EVENT, &GuiOsWindow::onGuiKeyboardEvent},
  };
  // Each handler is put first in this window's event list for its id, ahead of any handler added
  // earlier.
  for (const auto &r : routes)
    handler_list_add_first(*getEventList(r.id), this, static_cast<EventHandlerMethod>(r.handler));
}

GuiOsWindow::~GuiOsWindow()
{
  // unregister clears the global capture and focus holders and this window's slot. The root's
  // screen pointer is cleared before deletion because the metrics belong to this window.
  unregister_gui_os_window(this);
  if (main_gui_window == this)
    main_gui_window = nullptr;
  if (GuiNode *r = root.get())
  {
    r->setScreen(nullptr);
    delete r;
  }
}

void GuiOsWindow::setScreenSize(int width, int height)
{
  metrics.screenWidth = width;
  metrics.screenHeight = height;
}

void GuiOsWindow::setFontUnit(int width, int height)
{
  metrics.fontWidth = width;
  metrics.fontHeight = height;
}

void GuiOsWindow::recalc()
{
  // Both recalc and render reset HeldVisualWalk before sending their event through the root's
  // tree.
  HeldVisualWalk::reset();
  if (GuiNode *r = root.get())
    r->sendEvent(RECALC_GUI_RECT_EVENT);
}

void GuiOsWindow::render()
{
  HeldVisualWalk::reset();
  if (GuiNode *r = root.get())
    r->sendEvent(RENDER_GUI_NODE_EVENT);
}

// The sender when it is a node, else null.
static GuiNode *sender_node(Event *e)
{
  EventHandlerNode *f = e->getFrom();
  return f && f->isSubOf(CLSID_GuiNode) ? static_cast<GuiNode *>(f) : nullptr;
}

static int pass_to_root(GuiNode *root, Event *e) { return root ? root->handleEvent(e, nullptr) : 0; }

int GuiOsWindow::onSetMouseCapture(Event *e, EventHandlerHub *)
{
  // The sender node is stored before the root sees the event; a sender that is not a GuiNode
  // leaves capture null.
  capture = sender_node(e);
  if (gui_mouse_input)
    gui_mouse_input->setCapture(osWindow);
  return pass_to_root(root.get(), e);
}

int GuiOsWindow::onReleaseMouseCapture(Event *e, EventHandlerHub *)
{
  // Release handlers pass the event to the root first, while capture or focus still names the old
  // node, and clear it only afterwards.
  int res = pass_to_root(root.get(), e);
  capture = nullptr;
  if (gui_mouse_input)
    gui_mouse_input->releaseCapture();
  return res;
}

int GuiOsWindow::onSetKeyboardFocus(Event *e, EventHandlerHub *)
{
  focus = sender_node(e);
  SetFocus(osWindow);
  return pass_to_root(root.get(), e);
}

int GuiOsWindow::onReleaseKeyboardFocus(Event *e, EventHandlerHub *)
{
  int res = pass_to_root(root.get(), e);
  focus = nullptr;
  return res;
}

int GuiOsWindow::routeInput(Event *e, GuiNode *first, int process_id)
{
  if (!root.get())
    return 0;
  if (first)
  {
    int res;
    // The holder node gets a copy renumbered to process_id and sent from this window. A PC input
    // event is copied as StdPcInputEvent so its input fields come along. A nonzero result ends
    // routing; otherwise the original event goes to the root.
    if (const StdPcInputEvent *pc = e->asPcInput())
    {
      StdPcInputEvent copy(*pc);
      copy.setId(process_id);
      copy.setFrom(this);
      res = first->handleEvent(&copy, nullptr);
    }
    else
    {
      Event copy(*e);
      copy.setId(process_id);
      copy.setFrom(this);
      res = first->handleEvent(&copy, nullptr);
    }
    if (res)
      return res;
  }
  return pass_to_root(root.get(), e);
}

int GuiOsWindow::onGuiMouseEvent(Event *e, EventHandlerHub *)
{
  return routeInput(e, capture.get(), GUI_PROCESS_MOUSE_EVENT);
}

int GuiOsWindow::onGuiKeyboardEvent(Event *e, EventHandlerHub *)
{
  return routeInput(e, focus.get(), GUI_PROCESS_KEYBOARD_EVENT);
}

int GuiOsWindow::onEvent(Event *e)
{
  GuiNode *r = root.get();
  if (!r)
    return 0;
  const char *name = e->getIdName();
  // The six routed ids have their own handlers, so onEvent drops them. The match compares name
  // pointers, not text.
  for (int id : {GUI_MOUSE_EVENT, SET_MOUSE_CAPTURE_EVENT, RELEASE_MOUSE_CAPTURE_EVENT, GUI_KEYBOARD_EVENT,
         SET_KEYBOARD_FOCUS_EVENT, RELEASE_KEYBOARD_FOCUS_EVENT})
    if (name == event_class_id_name(id))
      return 0;
  return r->handleEvent(e, nullptr);
}

bool is_gui_os_window_listed(const GuiOsWindow *w)
{
  if (!w)
    return false;
  for (GuiOsWindow *x : gui_os_windows)
    if (x == w)
      return true;
  return false;
}

GuiOsWindow *find_gui_os_window(HWND os_window)
{
  for (GuiOsWindow *w : gui_os_windows)
    if (w && w->getOsWindow() == os_window)
      return w;
  return nullptr;
}

GuiOsWindow *get_or_create_gui_os_window(HWND os_window)
{
  GuiOsWindow *w = find_gui_os_window(os_window);
  if (w)
    return w;
  w = new GuiOsWindow(os_window);
  for (GuiOsWindow *&slot : gui_os_windows)
    if (!slot)
    {
      slot = w;
      return w;
    }
  gui_os_windows.push_back(w, 10);
  return w;
}

void unregister_gui_os_window(GuiOsWindow *w)
{
  if (!w)
    return;
  if (mouse_capture_window == w)
    mouse_capture_window = nullptr;
  if (keyboard_focus_window == w)
    keyboard_focus_window = nullptr;
  // The list keeps its length; only the matching slot becomes null.
  for (GuiOsWindow *&slot : gui_os_windows)
    if (slot == w)
    {
      slot = nullptr;
      return;
    }
}

GuiOsWindow *find_node_os_window(GuiNode *node)
{
  if (!node)
    return nullptr;
  // The window is found by climbing to the top of the node's tree and matching that node with a
  // window root; a node in a detached tree yields null.
  GuiNode *top = node;
  while (top->getParent())
    top = top->getParent();
  for (GuiOsWindow *w : gui_os_windows)
    if (w && w->getRoot() == top)
      return w;
  return nullptr;
}

static void move_holder(GuiOsWindow *&holder, GuiNode *node, int release_id, int set_id)
{
  // A null node only releases: the current holder gets the release event with no sender, and the
  // holder becomes null.
  if (!node)
  {
    if (GuiOsWindow *w = holder)
    {
      Event e(nullptr, false, release_id);
      w->handleEvent(&e, nullptr);
    }
    holder = nullptr;
    return;
  }
  // The release may destroy the node (a script handler): it then takes nothing.
  ScriptRef<GuiNode> alive(node);
  // The old holder is released even when the node lives in that same window, so that window sees a
  // release and then a set.
  if (GuiOsWindow *w = holder)
  {
    Event e(node, false, release_id);
    w->handleEvent(&e, nullptr);
  }
  // The set event goes only to the node's own window. If the node died, or is in no window's tree,
  // the holder becomes null.
  GuiOsWindow *w = alive.get() ? find_node_os_window(node) : nullptr;
  holder = w;
  if (w)
  {
    Event e(node, false, set_id);
    w->handleEvent(&e, nullptr);
  }
}

void set_mouse_capture(GuiNode *node)
{
  move_holder(mouse_capture_window, node, RELEASE_MOUSE_CAPTURE_EVENT, SET_MOUSE_CAPTURE_EVENT);
}

void set_keyboard_focus(GuiNode *node)
{
  move_holder(keyboard_focus_window, node, RELEASE_KEYBOARD_FOCUS_EVENT, SET_KEYBOARD_FOCUS_EVENT);
}
