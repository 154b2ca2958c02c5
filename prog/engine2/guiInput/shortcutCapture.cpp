// Capture of the buttons of a new shortcut combination.
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_userInput.h>
#include <input/ost_input.h>
#include <memory/ost_mem.h>
#include <workCycle/ost_workCycle.h>
#include <string.h>

// Captures a new shortcut combination. capture_shortcut_buttons installs the one global handler
// first in the node's preList, takes mouse capture and keyboard focus, and keeps calling
// shortcut_capture_pass, by default the work cycle, until the handler sets done, the node dies or
// the application loses focus. The handler collects each distinct pressed button in press order
// and ends the capture when one of them is released; releasing Escape or grave, a wheel step or
// the cancel key ends it at once. Afterwards the handler is removed, focus is released and at most
// three buttons are copied out, while capture_running keeps a second capture from starting in the
// meantime.
ShortcutCaptureHandler shortcut_capture_handler;
void (*shortcut_capture_pass)() = run_work_cycle;

static bool capture_running = false;

ShortcutCaptureHandler::ShortcutCaptureHandler() : captured(default_allocator) {}
ShortcutCaptureHandler::~ShortcutCaptureHandler() = default;

namespace
{
bool named(const Event *e, int id) { return e->getIdName() == event_class_id_name(id); }

bool is_input_event(const Event *e)
{
  return named(e, STD_PC_INPUT_EVENT) || named(e, GUI_MOUSE_EVENT) || named(e, GUI_PROCESS_MOUSE_EVENT) ||
         named(e, GUI_KEYBOARD_EVENT) || named(e, GUI_PROCESS_KEYBOARD_EVENT);
}

bool holds(const Tab<ShortcutButton> &list, int dev, int btn)
{
  for (const ShortcutButton &b : list)
    if (b.devId == dev && b.btnId == btn)
      return true;
  return false;
}

void set_only(Tab<ShortcutButton> &list, int dev, int btn)
{
  list.clear();
  list.push_back({dev, btn}, 8);
}

bool is_reserved_key(int key)
{
  for (int k : {ZKEY_ESCAPE, ZKEY_GRAVE, ZKEY_LWIN, ZKEY_RWIN, ZKEY_APPS, ZKEY_POWER, ZKEY_SLEEP, ZKEY_WAKE})
    if (key == k)
      return true;
  return false;
}

// Pad stick directions come as buttons; they make no combination.
bool is_ignored_pad_button(int button)
{
  JoystickDevice *pad = joystick_class_driver ? joystick_class_driver->getDefaultJoystick() : nullptr;
  if (!pad)
    return false;
  const char *name = pad->getButtonName(button);
  if (!name)
    return true;
  for (const char *stick : {"LS.Right", "LS.Left", "LS.Up", "LS.Down", "RS.Right", "RS.Left", "RS.Up", "RS.Down"})
    if (strcmp(name, stick) == 0)
      return true;
  return false;
}

bool any_key(const Tab<ShortcutButton> &list, std::initializer_list<int> keys)
{
  for (int k : keys)
    if (holds(list, SHORTCUT_DEV_KEYBOARD, k))
      return true;
  return false;
}
} // namespace

// A dev of 0 means no button: such input events are swallowed and all other events are passed on.
// Example: pressing Ctrl then S collects Ctrl, S, and releasing S ends the capture with both,
// while releasing a button that was never collected only swallows the event.
int ShortcutCaptureHandler::handleEvent(Event *e, EventHandlerHub *)
{
  int dev = 0, btn = 0;
  bool pressed = input_event_to_button(e, dev, btn);
  if (!dev)
    return is_input_event(e) ? STOP_HANDLING : CONT_HANDLING;
  if (pressed)
  {
    // A reserved key press empties the list and keeps waiting, so the user starts over.
    if (dev == SHORTCUT_DEV_KEYBOARD && is_reserved_key(btn))
    {
      captured.clear();
      done = false;
      return STOP_HANDLING;
    }
    if (dev >= SHORTCUT_DEV_JOYSTICK && is_ignored_pad_button(btn))
      return STOP_HANDLING;
    if (!holds(captured, dev, btn))
      captured.push_back({dev, btn}, 8);
    return STOP_HANDLING;
  }
  // Escape and grave are reserved on press, so their release ends the capture with that key alone.
  if (dev == SHORTCUT_DEV_KEYBOARD && (btn == ZKEY_ESCAPE || btn == ZKEY_GRAVE))
  {
    set_only(captured, dev, btn);
    done = true;
    return STOP_HANDLING;
  }
  if (is_input_event(e))
  {
    const StdPcInputEvent *pc = e->asPcInput();
    int kind = pc ? pc->inputEventId : -1;
    if (event_class_id_name(kind) == event_class_id_name(MOUSE_WHEEL_UP_EVENT) ||
        event_class_id_name(kind) == event_class_id_name(MOUSE_WHEEL_DOWN_EVENT))
    {
      // A wheel step is added even if it is already present, and it ends the capture at once.
      captured.push_back({dev, btn}, 8);
      done = true;
      return STOP_HANDLING;
    }
    if (named(e, GUI_PROCESS_KEYBOARD_EVENT) && btn == cancelKey)
    {
      captured.clear();
      done = true;
      return STOP_HANDLING;
    }
  }
  if (holds(captured, dev, btn))
    done = true;
  return STOP_HANDLING;
}

void capture_shortcut_buttons(GuiNode *node, ShortcutButton *buttons, int &count, int cancel_key)
{
  count = 0;
  // One capture at a time: a nested one would share the handler's state. A node of no window
  // gets no input: its wait would never end.
  if (!node || capture_running || !find_node_os_window(node))
    return;
  capture_running = true;
  ShortcutCaptureHandler &h = shortcut_capture_handler;
  h.done = false;
  h.captured.clearAndShrink();
  h.cancelKey = cancel_key;
  // The ScriptRef lets the loop notice that the node was destroyed, when get() turns null.
  ScriptRef<GuiNode> held(node);
  EventHandlerMethod m = &EventHandlerNode::handleEvent;
  // First place in preList lets the handler see input before the node's other handlers.
  handler_list_add_first(node->preList, &h, m, 8);
  set_mouse_capture(node);
  set_keyboard_focus(node);
  while (!h.done)
  {
    if (!held.get())
    {
      // The node died with the handler in its list: nothing was entered.
      h.captured.clear();
      break;
    }
    // Losing application focus ends the capture as if Escape alone had been entered.
    if (!app_active)
    {
      set_only(h.captured, SHORTCUT_DEV_KEYBOARD, ZKEY_ESCAPE);
      break;
    }
    shortcut_capture_pass();
  }
  set_mouse_capture(nullptr);
  set_keyboard_focus(nullptr);
  if (GuiNode *n = held.get())
    handler_list_remove(n->preList, &h, m);
  // Ctrl+Alt+Delete, or the keypad decimal in place of Delete, is never returned as a shortcut: it
  // becomes Escape alone.
  if (any_key(h.captured, {ZKEY_DELETE, ZKEY_DECIMAL}) && any_key(h.captured, {ZKEY_LCONTROL, ZKEY_RCONTROL}) &&
      any_key(h.captured, {ZKEY_LALT, ZKEY_RALT}))
    set_only(h.captured, SHORTCUT_DEV_KEYBOARD, ZKEY_ESCAPE);
  // At most the first three buttons in press order are copied, so buttons needs room for three.
  count = h.captured.size() < 3 ? h.captured.size() : 3;
  for (int i = 0; i < count; i++)
    buttons[i] = h.captured[i];
  capture_running = false;
}
