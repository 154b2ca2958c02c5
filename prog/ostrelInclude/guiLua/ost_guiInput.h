#pragma once
#include <guiLua/ost_gui.h>
#include <gui/ost_shortcuts.h>
#include <stdint.h>

// Input dispatch of the GUI: the dispatcher that hands queued input and every other event to the
// OS windows, the default skin (named renderers and hit testers), and the capture of a shortcut's
// buttons. Main thread only.

// Key codes (keyboard scan codes, 0x80 added for extended keys) that the GUI treats specially.
enum : int
{
  ZKEY_ESCAPE = 0x01,
  ZKEY_A = 0x1E,
  ZKEY_S = 0x1F,
  ZKEY_D = 0x20,
  ZKEY_C = 0x2E,
  ZKEY_B = 0x30,
  ZKEY_LCONTROL = 0x1D,
  ZKEY_GRAVE = 0x29,
  ZKEY_LALT = 0x38,
  ZKEY_DECIMAL = 0x53,
  ZKEY_RCONTROL = 0x9D,
  ZKEY_RALT = 0xB8,
  ZKEY_DELETE = 0xD3,
  ZKEY_LWIN = 0xDB,
  ZKEY_RWIN = 0xDC,
  ZKEY_APPS = 0xDD,
  ZKEY_POWER = 0xDE,
  ZKEY_SLEEP = 0xDF,
  ZKEY_WAKE = 0xE3,
};

// The receiver of all queued input and of the frame's time step. Input goes to the window named
// in the event as GUI_MOUSE_EVENT, GUI_KEYBOARD_EVENT or GUI_JOYSTICK_EVENT (dropped when that
// window is gone); presses and releases of the three main buttons may become double clicks.
// Any other event is offered to the listed windows in order until one handles it.
class GuiInputDispatcher : public EventHandlerHub
{
public:
  GuiInputDispatcher();
  int onEvent(Event *e) override;

  // Milliseconds of the last plain press of the left, right and middle button.
  uint32_t lastPressTime[3];
  uint8_t doubleClick[3] = {};
  // Where the last plain press of any of the three was.
  float lastPressX = 0.f, lastPressY = 0.f;
  uint32_t doubleClickTime = 400;
  // The largest squared distance in pixels between the presses of a double click.
  float doubleClickDistance = 4.f;

  OST_OBJECT_MEMORY

private:
  // Turns the kind (an event id, not referenced) of button b into its double form when due.
  void checkDoubleClick(int b, int &kind, float x, float y);
};

extern GuiInputDispatcher *gui_input_dispatcher;

// Milliseconds since the program started (the performance counter); tests install their own
// clock, null restores it.
uint32_t gui_input_msec();
void set_gui_input_msec_clock(uint32_t (*clock)());

// The default skin: the renderers "StdBox" (a grey framed box behind the node), "StdButton",
// "StdTextEdit" and "StdGuiSliderRenderer", and the hit testers "SolidBox" and
// "GuiSliderHittester", replacing entries of those names. The registries hold the only references.
void init_default_gui_skin();

// Lets the player enter a combination: gives the node the mouse capture and the keyboard focus
// and runs main-loop passes until the buttons held together are released (or a wheel step, a
// cancel), then takes both back. Answers up to three buttons in count; 0 for a null node or one
// in no window's tree, when a capture already runs, when the node dies during the wait, or when
// the cancel key is released.
// Escape or the grave key released answer themselves alone, as do lost activation and the
// secure-attention combination (Ctrl+Alt+Del, answered as Escape).
void capture_shortcut_buttons(GuiNode *node, ShortcutButton *buttons, int &count, int cancel_key);

// The handler that watches a capture from the node's pre list.
class ShortcutCaptureHandler final : public EventHandlerNode
{
public:
  ShortcutCaptureHandler();
  ~ShortcutCaptureHandler() override;
  int handleEvent(Event *e, EventHandlerHub *sender) override;

  Tab<ShortcutButton> captured;
  bool done = false;
  int cancelKey = 0;
};

extern ShortcutCaptureHandler shortcut_capture_handler;
// One main-loop pass of the wait (run_work_cycle); tests install their own.
extern void (*shortcut_capture_pass)();
