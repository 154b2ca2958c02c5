// The game's input flush: window messages, gamepads, the GUI input queue and the rumble.
#include "mainScene.h"
#include <gui/ost_shortcuts.h>
#include <guiLua/ost_userInput.h>
#include <input/ost_input.h>
#include <workCycle/ost_mainWindow.h>

void stop_all_rumble()
{
  if (joystick_class_driver)
    for (int i = 0, n = joystick_class_driver->getDeviceCount(); i < n; i++)
      if (JoystickDevice *d = joystick_class_driver->getDevice(i))
        d->setRumble(0, 0);
}

void flush_game_input()
{
  pump_window_messages();
  if (joystick_class_driver)
    joystick_class_driver->updateDevices();
  stop_all_rumble();
  reset_user_input();
  shortcut_take_held_input();
}
