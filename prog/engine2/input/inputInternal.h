#pragma once
#include <input/ost_input.h>
#include <generic/ost_tab.h>
#include <memory/ost_mem.h>
#include <sdlwin/ost_winuser.h>

int input_msec();

// Zeroes a joystick state with its hats centred.
void joy_clear_state(JoystickRawState &s);

void raw_mouse_release_held(MouseDevice *dev);
void raw_keyboard_release_held(KeyboardDevice *dev);

// State and bookkeeping shared by the joystick devices of both drivers.
class JoyDeviceBase : public JoystickDevice
{
public:
  JoystickRawState state = {};
  JoystickClient *client = nullptr;
  int deviceIndex = 0;
  int userId = 0;

  JoyDeviceBase() { joy_clear_state(state); }

  const JoystickRawState &getRawState() override { return state; }
  JoystickClient *getClient() override { return client; }
  int getUserId() override { return userId; }
  void setClient(JoystickClient *c) override;

  // Answers whether the state changed while buttons are down or a stick is out of its dead zone.
  virtual bool update(int elapsed_msec, bool is_default) = 0;
  // Detaches the client and deletes the device.
  void destroyDevice();
  // Reports held buttons released (to a client) and zeroes the state.
  void releaseHeld();

protected:
  virtual ~JoyDeviceBase() = default;
};

// What both joystick drivers share: own devices, the chained driver, the client, the
// default joystick and its automatic selection, the update clock.
class JoyDriverBase : public JoystickClassDriver
{
public:
  Tab<JoyDeviceBase *> devices;
  JoystickClient *client = nullptr;
  JoystickClassDriver *chained = nullptr;
  // The driver this one is chained behind: a default chosen here becomes the whole chain's.
  JoyDriverBase *primary = nullptr;
  JoystickDevice *defaultJoy = nullptr;
  bool enabled = false, changed = false, autoDefault = false;
  int lastUpdate = 0;

  int getDeviceCount() override;
  JoystickDevice *getDevice(int index) override;
  JoystickDevice *getDeviceByUserId(unsigned short id) override;
  bool isDeviceListChanged() override;
  void setClient(JoystickClient *c) override;
  JoystickDevice *getDefaultJoystick() override { return defaultJoy; }
  void setDefaultJoystick(JoystickDevice *dev) override;
  void enableAutoDefault(bool on) override;
  JoystickClassDriver *setSecondaryDriver(JoystickClassDriver *drv) override;
  void enable(bool on) override;

  void destroyDevices();
  // Destroys the own devices and the chained driver; no joystick is present afterwards.
  void destroyOwnAndChained();
  // Updates the own devices with the default-joystick rules, then the chained driver.
  void updateOwnAndChained();
  void releaseHeld();
  int elapsedMsec();

protected:
  virtual ~JoyDriverBase() = default;
};

// Button bits of the gamepad layout shared by both drivers.
enum
{
  JOYBTN_D_UP = 0,
  JOYBTN_D_DOWN = 1,
  JOYBTN_D_LEFT = 2,
  JOYBTN_D_RIGHT = 3,
  JOYBTN_LS_RIGHT = 18,
  JOYBTN_LS_LEFT = 19,
  JOYBTN_LS_UP = 20,
  JOYBTN_LS_DOWN = 21,
  JOYBTN_RS_RIGHT = 22,
  JOYBTN_RS_LEFT = 23,
  JOYBTN_RS_UP = 24,
  JOYBTN_RS_DOWN = 25,
  JOY_BUTTON_COUNT = 26,
  JOY_AXIS_COUNT = 6,
};
extern const char *const joy_axis_names[JOY_AXIS_COUNT];

// Stick direction bits from stick values: above 16383.5 the positive bit, below -16383.5 the negative.
uint32_t joy_stick_dir_bits(int lx, int ly, int rx, int ry);
// A stick out of its dead zone gives input as a button does, though below halfway it sets no bit.
inline bool joy_stick_moved(const JoystickRawState &s) { return s.x || s.y || s.rx || s.ry; }
// Hold times: a button that went down starts at 0, one held before grows (saturating).
void joy_update_hold_times(JoystickRawState &s, uint32_t prev, int elapsed_msec);
int joy_find_name(const char *const *names, int count, const char *name);

// Adds raw-input usage page 1 / usage to the registered devices; a refusal is fatal.
void register_raw_input_usage(WORD usage);

// Moves a device to another client: the old one hears detached, the new one attached.
template <class Client, class Device>
void switch_input_client(Client *&slot, Client *c, Device *dev)
{
  if (c == slot)
    return;
  if (slot)
    slot->detached(dev);
  slot = c;
  if (slot)
    slot->attached(dev);
}

// A class driver over the one raw-input device of its kind (keyboard or mouse). `enabled_flag` and
// `present_flag` are the process-wide flags of that kind.
template <class ClassDriver, class Device, class DeviceIface, class Client, bool &enabled_flag, bool &present_flag>
class SingleDeviceClassDriver final : public ClassDriver
{
public:
  Device *device = nullptr;
  Client *client = nullptr;
  bool enabled = false;

  void enable(bool on) override
  {
    enabled = on;
    enabled_flag = on;
  }
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void updateDevices() override {}
  void destroy() override
  {
    del_obj(device);
    device = nullptr;
    present_flag = false;
    del_obj(this);
  }
  void refreshDeviceList() override
  {
    del_obj(device);
    device = nullptr;
    bool was = enabled;
    enable(false);
    device = new_obj<Device>();
    present_flag = true;
    enable(was);
    device->setClient(client);
    acquireDevices();
  }
  int getDeviceCount() override { return device ? 1 : 0; }
  DeviceIface *getDevice(int index) override { return index == 0 ? device : nullptr; }
  void setClient(Client *c) override
  {
    client = c;
    if (device)
      device->setClient(c);
  }
};
