// The game joystick: its start-up module, the driver client and the GUI's joystick device.
#include "gameJoystickDevice.h"
#include <gui/ost_shortcuts.h>
#include <guiLua/ost_guiIds.h>
#include <startup/ost_startup.h>
#include <workCycle/ost_workCycle.h>

// Connects the joystick driver to the GUI and the shortcuts. create_game_joystick registers the
// start-up module once, creates the one GameJoystick and installs the device hook. The module's
// init creates the XInput driver with a DirectInput secondary and attaches driver_client. On each
// state change of the default joystick, while the application is active, the client writes a
// message for every changed button and every changed hat direction, and forwards plain buttons to
// the shortcuts. Button ids 0 to 31 are raw bits; hat directions use four ids per hat from
// GAME_JOY_HAT_BUTTON up, and both the device and message states answer them with the same rule.
JoystickClassDriver *game_joystick_class_driver = nullptr;

void decode_joystick_hat(int v, int &horizontal, int &vertical)
{
  horizontal = vertical = 0;
  if (v < 0)
    return;
  // Worked values: 4500 gives vertical 1 and horizontal 1; 18000 gives vertical -1 and horizontal
  // 0; 27000 gives vertical 0 and horizontal -1; any negative value gives both 0.
  if (v < 6000 || v > 30000)
    vertical = 1;
  else if (v >= 12001 && v <= 23999)
    vertical = -1;
  if (v >= 3001 && v <= 14999)
    horizontal = 1;
  else if (v >= 21001 && v <= 32999)
    horizontal = -1;
}

bool is_joystick_hat_direction_down(int v, int d)
{
  int h, vert;
  decode_joystick_hat(v, h, vert);
  switch (d)
  {
    case GAME_JOY_HAT_UP: return vert > 0;
    case GAME_JOY_HAT_RIGHT: return h > 0;
    case GAME_JOY_HAT_DOWN: return vert < 0;
    case GAME_JOY_HAT_LEFT: return h < 0;
  }
  return false;
}

static bool raw_button_down(const JoystickRawState &raw, int button)
{
  if (button >= 0 && button < 32)
    return raw.buttons >> button & 1;
  // The hat index is (button - GAME_JOY_HAT_BUTTON) >> 2 and the direction is the id's low two
  // bits. Ids below GAME_JOY_HAT_BUTTON, or with a hat index of 4 or more, are not down.
  int hat = (button - GAME_JOY_HAT_BUTTON) >> 2;
  return button >= GAME_JOY_HAT_BUTTON && hat < 4 && is_joystick_hat_direction_down(raw.povValues[hat], button & 3);
}

JoystickDevice *GameJoystick::getDevice() const
{
  return game_joystick_class_driver ? game_joystick_class_driver->getDefaultJoystick() : nullptr;
}

namespace
{
// A message's state answers the hat directions as the device does.
struct GameJoystickState final : GuiJoystickState
{
  bool isButtonDown(int button) const override { return raw_button_down(raw, button); }
};
} // namespace

GuiInputState *GameJoystick::readState(IGenLoad &cb)
{
  // The message state keeps its own copy of the raw state and is tied to this device through
  // owner.
  GuiJoystickState *s = new GameJoystickState;
  cb.read(&s->raw, sizeof(s->raw));
  s->owner = this;
  return s;
}

const char *GameJoystick::getButtonName(int button)
{
  static const char *const names[26] = {"^x:DU^", "^x:DD^", "^x:DL^", "^x:DR^", "", "^x:BACK^", "^x:L3^", "^x:R3^",
    "^x:LB^", "^x:RB^", "", "", "^x:A^", "^x:B^", "^x:X^", "^x:Y^", "^x:LT^", "^x:RT^", "", "", "", "", "", "", "", ""};
  // Ids outside 0 to 25 get an empty name, just like the table's empty entries.
  return button >= 0 && button < 26 ? names[button] : "";
}

uint32_t GameJoystick::getStateWord() const
{
  JoystickDevice *d = getDevice();
  return d ? d->getRawState().buttons : 0;
}

bool GameJoystick::isButtonDown(int button) const
{
  JoystickDevice *d = getDevice();
  return d && raw_button_down(d->getRawState(), button);
}

namespace
{
void write_joystick_message(int event, int button, const JoystickRawState &raw)
{
  // Without user input, no message is written.
  if (!user_input)
    return;
  UserInput::beginMessage(JOYSTICK_INPUT_EVENT);
  IGenSave &cb = user_input->saver();
  // Message layout: the int 3, the event, the button id, the target window, then the whole raw
  // state.
  cb.writeInt(3);
  cb.writeInt(event);
  cb.writeInt(button);
  cb.writeInt(int(user_input_target_window()));
  cb.write(&raw, sizeof(raw));
  UserInput::endMessage();
}

// One direction axis of a hat: the previous direction released, the current one pressed.
void send_hat_axis(int hat, int prev_dir, int dir, int positive_d, int negative_d, const JoystickRawState &raw)
{
  // Only a change of direction on this axis produces messages. For example, going from centred to
  // right gives only a down event for RIGHT; going from right to left gives up for RIGHT, then
  // down for LEFT.
  if (prev_dir == dir)
    return;
  int base = GAME_JOY_HAT_BUTTON + 4 * hat;
  if (prev_dir)
    write_joystick_message(JOYSTICK_BUTTON_UP_EVENT, base + (prev_dir > 0 ? positive_d : negative_d), raw);
  if (dir)
    write_joystick_message(JOYSTICK_BUTTON_DOWN_EVENT, base + (dir > 0 ? positive_d : negative_d), raw);
}

class GameJoystickClient final : public JoystickClient
{
public:
  void attached(JoystickDevice *) override {}
  void detached(JoystickDevice *) override {}
  void stateChanged(JoystickDevice *dev, int) override
  {
    // Only the default joystick's changes, while the application is active, are reported.
    if (!dev || !game_joystick_class_driver || dev != game_joystick_class_driver->getDefaultJoystick() || !app_active)
      return;
    const JoystickRawState &raw = dev->getRawState();
    // XOR with the previous word marks each changed bit. Each one gets a message and a shortcut
    // press or release.
    uint32_t changed = raw.buttons ^ raw.buttonsPrev;
    for (int b = 0; b < 32; b++)
    {
      if (!(changed >> b & 1))
        continue;
      bool down = raw.buttons >> b & 1;
      write_joystick_message(down ? JOYSTICK_BUTTON_DOWN_EVENT : JOYSTICK_BUTTON_UP_EVENT, b, raw);
      if (down)
        shortcut_joy_button_down(dev, b);
      else
        shortcut_joy_button_up(dev, b);
    }
    for (int h = 0; h < 4; h++)
    {
      if (raw.povValues[h] == raw.povValuesPrev[h])
        continue;
      int ph, pv, ch, cv;
      // A diagonal hat decodes to two axes, so it can press two direction ids in one change.
      decode_joystick_hat(raw.povValuesPrev[h], ph, pv);
      decode_joystick_hat(raw.povValues[h], ch, cv);
      send_hat_axis(h, ph, ch, GAME_JOY_HAT_RIGHT, GAME_JOY_HAT_LEFT, raw);
      send_hat_axis(h, pv, cv, GAME_JOY_HAT_UP, GAME_JOY_HAT_DOWN, raw);
    }
  }
};

GameJoystickClient driver_client;

class GameJoystickModule final : public StartupModule
{
public:
  GameJoystickModule() : StartupModule(100, 5) {}
  const char *getName() override { return "GameJoystick"; }
  void doInit() override
  {
    // The same driver is stored in both the game's pointer and the shared joystick_class_driver,
    // and doTerm clears both.
    game_joystick_class_driver = joystick_class_driver = create_xinput_joystick_class_driver();
    game_joystick_class_driver->setSecondaryDriver(create_dinput_joystick_class_driver());
    game_joystick_class_driver->setDefaultJoystick(nullptr);
    game_joystick_class_driver->enableAutoDefault(true);
    game_joystick_class_driver->setClient(&driver_client);
  }
  void doTerm() override
  {
    if (game_joystick_class_driver)
      game_joystick_class_driver->destroy();
    joystick_class_driver = game_joystick_class_driver = nullptr;
  }
};

GameJoystick *game_joystick = nullptr;
} // namespace

JoystickClient *game_joystick_client() { return &driver_client; }

StartupModule *game_joystick_module()
{
  static GameJoystickModule module;
  return &module;
}

static GuiInputDevice *game_joystick_device_hook() { return game_joystick; }

void create_game_joystick()
{
  register_dinput8_module();
  // The static flag keeps the module from being registered twice. The joystick object is created
  // once, while the device hook is set again on every call.
  static bool registered = false;
  if (!registered)
    register_startup_module(game_joystick_module());
  registered = true;
  if (!game_joystick)
    game_joystick = new GameJoystick;
  joystick_device_hook = game_joystick_device_hook;
}

GameJoystick *get_game_joystick() { return game_joystick; }

JoystickDevice *get_game_joystick_device() { return game_joystick ? game_joystick->getDevice() : nullptr; }

void update_game_joystick()
{
  // Sets driver_client as the driver's client again whenever a driver exists.
  if (game_joystick_class_driver)
    game_joystick_class_driver->setClient(&driver_client);
}
