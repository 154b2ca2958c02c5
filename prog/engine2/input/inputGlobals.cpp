/*
 * Holds the input globals the class drivers share: the driver pointers, the presence and enable
 * flags, the raw states and the DirectInput interface. input_msec reads an installed clock when
 * one is set and game time otherwise. refresh_input_class_drivers reacquires the keyboard, mouse
 * and joystick devices in that order. release_held_input lets each driver release held keys and
 * buttons and then clears the raw keyboard state and the mouse buttons and deltas. A startup
 * module creates the DirectInput interface on init and releases it on term.
 */
#include "inputInternal.h"
#include <sdlwin/ost_dinput.h>
#include <startup/ost_startup.h>
#include <perfMon/ost_perfTimer.h>
#include <util/ost_wndProc.h>
#include <string.h>

MouseClassDriver *mouse_class_driver = nullptr;
KeyboardClassDriver *keyboard_class_driver = nullptr;
JoystickClassDriver *joystick_class_driver = nullptr;
IDirectInput8A *direct_input = nullptr;

bool mouse_present = false, mouse_enabled = false;
bool keyboard_present = false, keyboard_enabled = false;
bool joystick_present = false, joystick_enabled = false;

MouseRawState mouse_raw_state;
KeyboardRawState keyboard_raw_state;
JoystickRawState joystick_raw_state;

static int (*msec_clock)() = nullptr;

// Passing null reverts input_msec to game_time_msec.
void set_input_msec_clock(int (*msec)()) { msec_clock = msec; }

int input_msec() { return msec_clock ? msec_clock() : game_time_msec(); }

void refresh_input_class_drivers()
{
  if (keyboard_class_driver)
    keyboard_class_driver->acquireDevices();
  if (mouse_class_driver)
    mouse_class_driver->acquireDevices();
  if (joystick_class_driver)
    joystick_class_driver->acquireDevices();
}

void release_held_input()
{
  if (keyboard_class_driver)
    for (int i = 0; i < keyboard_class_driver->getDeviceCount(); i++)
      raw_keyboard_release_held(keyboard_class_driver->getDevice(i));
  // Cleared after the per-device releases.
  memset(&keyboard_raw_state, 0, sizeof(keyboard_raw_state));

  if (mouse_class_driver)
    for (int i = 0; i < mouse_class_driver->getDeviceCount(); i++)
      raw_mouse_release_held(mouse_class_driver->getDevice(i));
  mouse_raw_state.buttons = 0;
  mouse_raw_state.deltaX = mouse_raw_state.deltaY = mouse_raw_state.deltaZ = 0;

  // the primary driver passes this on to the chained one
  if (JoyDriverBase *d = dynamic_cast<JoyDriverBase *>(joystick_class_driver))
    d->releaseHeld();
}

namespace
{
class DInput8Module final : public StartupModule
{
public:
  DInput8Module() : StartupModule(100, 5) {}
  const char *getName() override { return "DINPUT8"; }
  void doInit() override
  {
    if (direct_input)
      return;
    void *di = nullptr;
    // a missing DirectInput only leaves the DirectInput joysticks out
    if (SUCCEEDED(DirectInput8Create(main_hinstance, DIRECTINPUT_VERSION, IID_IDirectInput8A, &di, nullptr)))
      direct_input = (IDirectInput8A *)di;
  }
  void doTerm() override
  {
    if (direct_input)
      direct_input->Release();
    // Reset even when nothing was created, so a later doInit can try again.
    direct_input = nullptr;
  }
};
} // namespace

void register_dinput8_module()
{
  // Registers the module at most once; later calls return early.
  static DInput8Module *module = nullptr;
  if (module)
    return;
  static DInput8Module instance;
  module = &instance;
  register_startup_module(module);
}
