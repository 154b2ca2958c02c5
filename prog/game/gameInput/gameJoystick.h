#pragma once
// The game joystick: the "GameJoystick" start-up module that brings up the joystick class driver
// chain (XInput pads first, DirectInput joysticks behind them), the driver client that turns each
// change of the current device into GUI input messages and shortcut presses, and the GUI's
// joystick device. The current device is the first one on which input occurs; until then there
// is none. Main thread only.

class GameJoystick; // gameJoystickDevice.h
class JoystickClassDriver;
class JoystickDevice;
class JoystickClient;
class StartupModule;

// Button numbers: 0-31 the device's buttons (an XInput pad's button bits, the triggers 16 and 17);
// GAME_JOY_HAT_BUTTON + 4 h + d is direction d of hat h (h 0-3; d 0 up, 1 right, 2 down, 3 left).
enum
{
  GAME_JOY_HAT_BUTTON = 32,
  GAME_JOY_HAT_UP = 0,
  GAME_JOY_HAT_RIGHT = 1,
  GAME_JOY_HAT_DOWN = 2,
  GAME_JOY_HAT_LEFT = 3,
};

// A hat value (hundredths of a degree clockwise from up; negative: centred) as two directions:
// horizontal +1 right, -1 left; vertical +1 up, -1 down; 0 for none.
void decode_joystick_hat(int value, int &horizontal, int &vertical);
// Whether direction d (GAME_JOY_HAT_UP..LEFT) of a hat at that value is down.
bool is_joystick_hat_direction_down(int value, int direction);

// The game's reference to the joystick class driver (the engine's is joystick_class_driver): set
// by the module's init, cleared by its term.
extern JoystickClassDriver *game_joystick_class_driver;

// Once, during start-up: registers "DINPUT8" (unless it exists) and the "GameJoystick" module,
// creates the GameJoystick and installs get_game_joystick as the GUI's joystick_device_hook.
void create_game_joystick();
// The GameJoystick; null before create_game_joystick.
GameJoystick *get_game_joystick();
// The current gamepad: null without the GameJoystick, the driver or a current device.
JoystickDevice *get_game_joystick_device();
// After the driver rescanned its devices: every device reports to the driver client again.
void update_game_joystick();
// The driver client: for the current device, while the application is active, one GUI message
// and one shortcut press or release per changed button (in increasing order), then GUI messages
// for the hats' changed directions.
JoystickClient *game_joystick_client();
// The "GameJoystick" start-up module (priority 100, mask 5).
StartupModule *game_joystick_module();
