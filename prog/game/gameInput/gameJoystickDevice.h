#pragma once
// The game joystick's GUI input device.
#include "gameJoystick.h"
#include <guiLua/ost_userInput.h>

// The gamepad as a GUI input device (device kind 3) with its state part: button queries go to
// the current device, button display names are the GUI font's pad glyphs.
class GameJoystick final : public GuiInputDevice, public GuiInputState
{
public:
  int getDeviceClass() override { return 3; }
  bool isOfClass(int device_class) override { return device_class == 3 || device_class == 1; }
  GuiInputState *getStateInterface() override { return this; }
  // The messages carry the device's state themselves.
  void writeState(IGenSave &) override {}
  // The 140-byte joystick state of a message, tied to this device.
  GuiInputState *readState(IGenLoad &cb) override;
  // "" for every index without a glyph (and every index outside 0-25).
  const char *getButtonName(int button) override;

  GuiInputDevice *getOwner() const override { return const_cast<GameJoystick *>(this); }
  // The current device's buttons-down mask, 0 without a device.
  uint32_t getStateWord() const override;
  // Buttons 0-31 and the hat directions of the current device; false without one.
  bool isButtonDown(int button) const override;

  // The current device of the game's driver; null without a driver or a current device.
  JoystickDevice *getDevice() const;
};
