// The console window: the console processor's driver, built by a console script.
#include <guiLua/ost_guiConsole.h>
#include <guiLua/ost_userInput.h>
#include <gui/ost_shortcuts.h>
#include <debug/ost_fatal.h>
#include <util/ost_nameMap.h>
#include <string.h>

// Key code that handleEvent reports as handled even when no toggle shortcut matched.
static constexpr int GRAVE_KEY = 41;

namespace
{
// The named node under the root: fatal when missing (strict), or null (tolerant).
GuiNode *lookup_node(GuiNode *root, const char *name, bool strict)
{
  // The name reference taken for the lookup is released right after it.
  int id = name_id_with_one_ref(gui_name_map(), name);
  GuiNode *n = strict ? root->getNode(id) : root->findNode(id);
  release_gui_name(id);
  return n;
}

Console *the_console = nullptr;
} // namespace

// Makes the console's Lua state; init stops fatally when this is null or yields no state.
lua_State *(*console_lua_state_maker)() = lua_script_init;

ConsoleDriver *create_console()
{
  // Lives for the rest of the run.
  if (!the_console)
    the_console = new Console;
  return the_console;
}

Console *get_gui_console() { return the_console; }

Console::~Console()
{
  deactivate();
  retireScriptHandle();
}

// Tears down any previous state, then runs gui.lua and the console script against the main
// window's root. The script must build consoleRoot, consoleHandler and edConsole; a missing or
// wrong-typed lstConsole only leaves output undisplayed. The console's handlers go first in their
// lists, mouse events on consoleRoot are swallowed, the window starts hidden at top -height, and
// the toggle shortcut is registered last.
void Console::init(const char *script_name)
{
  deactivate();
  state = console_lua_state_maker ? console_lua_state_maker() : nullptr;
  if (!state)
    OST_FATAL("cannot create LUA state for console!");
  if (!lua_script_file_exists("::gui.lua"))
    OST_FATAL("Console::init: can't load 'gui.lua'!");
  lua_load_script_file(state, "::gui.lua");
  GuiNode *root = main_gui_window ? main_gui_window->getRoot() : nullptr;
  lua_set_root_node(state, root);
  register_console_list(state);
  if (!script_name || !lua_script_file_exists(script_name))
    OST_FATAL("Console::init: can't load '%s'!", script_name ? script_name : "");
  lua_load_script_file(state, script_name);
  if (!root)
    OST_FATAL("Console::init: no main GUI window for '%s'", script_name);

  GuiNode *croot = lookup_node(root, "consoleRoot", true);
  GuiNode *handler = lookup_node(root, "consoleHandler", true);
  consoleRoot = croot;
  consoleHandler = handler;
  handler_list_add_first(*handler->getEventList(TIMESTEP_EVENT), this, static_cast<EventHandlerMethod>(&Console::onTimeStep));
  handler_list_add_first(*handler->getEventList(GUI_KEYBOARD_EVENT), this, &EventHandlerNode::handleEvent);
  GuiNode *ed = lookup_node(root, "edConsole", true);
  edConsole = ed;
  handler_list_add_first(*ed->getEventList(GUI_PROCESS_KEYBOARD_EVENT), this, &EventHandlerNode::handleEvent);
  handler_list_add_first(*croot->getEventList(GUI_PROCESS_MOUSE_EVENT), this, static_cast<EventHandlerMethod>(&Console::swallowMouse));

  GuiNode *lst = lookup_node(root, "lstConsole", false);
  lstConsole = lst && lst->isSubOf(CLSID_GuiConsoleList) ? static_cast<GuiConsoleList *>(lst) : nullptr;

  // The rect is recalculated before its height is read; hide() then does nothing, since the root
  // is already hidden.
  slideDir = 0;
  croot->sendEvent(RECALC_GUI_RECT_EVENT);
  setTop(-croot->rect.height);
  croot->show(false);
  hide();

  // Drops the reference from an earlier init before taking a new one.
  release_event_class_name(toggleId);
  toggleId = name_id_with_one_ref(event_class_name_map(), "system/toggleConsole");
  group = register_shortcut_group("system", &toggleId, 1);
  add_shortcut_handler(group);
}

void Console::removeHandlers()
{
  if (GuiNode *h = consoleHandler.get())
  {
    handler_list_remove(*h->getEventList(TIMESTEP_EVENT), this, static_cast<EventHandlerMethod>(&Console::onTimeStep));
    handler_list_remove(*h->getEventList(GUI_KEYBOARD_EVENT), this, &EventHandlerNode::handleEvent);
  }
  if (GuiNode *ed = edConsole.get())
    handler_list_remove(*ed->getEventList(GUI_PROCESS_KEYBOARD_EVENT), this, &EventHandlerNode::handleEvent);
  if (GuiNode *r = consoleRoot.get())
    handler_list_remove(*r->getEventList(GUI_PROCESS_MOUSE_EVENT), this, static_cast<EventHandlerMethod>(&Console::swallowMouse));
}

// Undoes init in order: shortcut group and name, handlers while their nodes still exist, the
// nodes, and last the Lua state.
void Console::deactivate()
{
  if (group)
  {
    unregister_shortcut_group(group);
    group = nullptr;
  }
  release_event_class_name(toggleId);
  toggleId = -1;
  removeHandlers();
  // The window's nodes go with the state that built them, so that a new init builds one anew.
  for (ScriptRef<GuiNode> *n : {&consoleRoot, &consoleHandler, &edConsole})
    if (GuiNode *node = n->get())
      if (!main_gui_window || node != main_gui_window->getRoot())
        delete node;
  consoleRoot = consoleHandler = edConsole = nullptr;
  lstConsole = nullptr;
  slideDir = 0;
  if (state)
  {
    lua_State *L = state;
    state = nullptr;
    release_script_state_objects(L);
    lua_close(L);
  }
}

// Text goes to the list when there is one, and the oldest lines are dropped until at most
// MAX_LINES remain; the text is returned either way.
const char *Console::puts(const char *text)
{
  GuiConsoleList *l = lstConsole.get();
  if (!l)
    return text;
  l->pushItem(text);
  while (l->lineCount() > MAX_LINES)
    l->removeItem();
  return text;
}

bool Console::isVisible()
{
  GuiNode *r = consoleRoot.get();
  return r && !r->isHidden();
}

// Becoming visible brings the handler node to the front; the slide starts from the current top
// toward 0, and keyboard focus goes to the edit field.
void Console::show()
{
  GuiNode *r = consoleRoot.get();
  if (!r)
    return;
  if (!isVisible())
  {
    if (GuiNode *h = consoleHandler.get())
      h->moveToFront();
    r->show(true);
  }
  slideDir = 1;
  slidePos = r->rect.y;
  set_keyboard_focus(edConsole.get());
}

// Starts the slide back; onTimeStep hides the root when it reaches -height.
void Console::hide()
{
  GuiNode *r = consoleRoot.get();
  if (!r || !isVisible())
    return;
  slideDir = -1;
  slidePos = r->rect.y;
  if (keyboard_focus_window)
    set_keyboard_focus(nullptr);
}

void Console::clear()
{
  if (GuiConsoleList *l = lstConsole.get())
    l->clearAll();
}

float Console::height()
{
  GuiNode *r = consoleRoot.get();
  return r ? r->rect.height : 0.f;
}

// The fraction becomes a percent of screen height: 0.4 gives 40.
void Console::setSize(float fraction)
{
  GuiNode *r = consoleRoot.get();
  if (!r)
    return;
  GuiDistance d;
  d.screenHeight = fraction * 100.f;
  r->rect.ySize = d;
  r->sendEvent(RECALC_GUI_RECT_EVENT);
}

void Console::setTop(float y)
{
  GuiNode *r = consoleRoot.get();
  if (!r)
    return;
  r->rect.yOffset = GuiDistance(y);
  r->sendEvent(RECALC_GUI_RECT_EVENT);
}

// Moves slidePos SLIDE_SPEED per second in the slide direction and clamps at the end: opening
// stops at 0, closing stops at -height and hides the root, so with height 300 an overshoot to -310
// is set back to -300.
int Console::onTimeStep(Event *e, EventHandlerHub *)
{
  const TimeStepEvent *ts = e ? e->asTimeStep() : nullptr;
  GuiNode *r = consoleRoot.get();
  if (!ts || !r || !isVisible() || slideDir == 0)
    return 0;
  slidePos += float(slideDir) * ts->dt * SLIDE_SPEED;
  float h = r->rect.height;
  if (slideDir > 0 && slidePos >= 0.f)
  {
    slidePos = 0.f;
    slideDir = 0;
  }
  else if (slideDir < 0 && slidePos <= -h)
  {
    slidePos = -h;
    slideDir = 0;
    r->show(false);
  }
  setTop(slidePos);
  return 0;
}

int Console::swallowMouse(Event *, EventHandlerHub *) { return 1; }

// On the toggle shortcut a console that is open or sliding open closes, after saving the history,
// and otherwise opens; for this console a closing slide counts as closed, so pressing mid-slide
// reopens it. The driver toggled is get_console_driver(), which may be another object.
int Console::handleEvent(Event *e, EventHandlerHub *)
{
  if (!e)
    return 0;
  int done = event_to_shortcut(e);
  bool toggle = done >= 0 && strcmp(event_class_id_name(done), "system/toggleConsole") == 0;
  release_event_class_name(done);
  if (toggle)
  {
    if (ConsoleDriver *d = get_console_driver())
    {
      bool open = d == this ? slideDir > 0 || (slideDir == 0 && isVisible()) : d->isVisible();
      if (open)
      {
        console_save_history();
        d->hide();
      }
      else
        d->show();
    }
    return 1;
  }
  const StdPcInputEvent *in = e->asPcInput();
  return in && in->buttonId == GRAVE_KEY ? 1 : 0;
}
