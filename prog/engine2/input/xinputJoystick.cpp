/*
 * Gamepads read through XInput, one device per connected pad slot, plus the class driver that
 * finds them. Each update first retries any pending rumble, then computes the key-repeat tick,
 * then reads the pad: an unchanged packet number only ages hold times, a new one rebuilds buttons,
 * dead-zoned sticks, triggers and stick direction bits. The default pad's state is copied into the
 * global joystick_raw_state. The driver rebuilds its devices only in refreshDeviceList;
 * updateDevices just flags the list as changed when the set of connected pads differs.
 */
#include "inputInternal.h"
#include <sdlwin/ost_xinput.h>
#include <memory/ost_mem.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Indexed by button bit: the low 16 come from the XInput button word, 16 and 17 from the triggers,
// the rest are stick directions from joy_stick_dir_bits.
const char *const button_names[JOY_BUTTON_COUNT] = {"D.Up", "D.Down", "D.Left", "D.Right", "Start", "Back", "LS",
  "RS", "LB", "RB", "0x0400", "0x0800", "A", "B", "X", "Y", "LT", "RT", "LS.Right", "LS.Left", "LS.Up", "LS.Down",
  "RS.Right", "RS.Left", "RS.Up", "RS.Down"};

// Shared by all pads: the time at which repeating counts from.
int repeat_timer = 0;

// Values within plus or minus zone read as 0; outside it they pass unchanged, so the reading jumps
// from 0 to just past the zone.
int dead_zone(int v, int zone) { return (v >= -zone && v <= zone) ? 0 : v; }

class XInputPadDevice final : public JoyDeviceBase
{
public:
  int pad;
  char name[24]; // "Gamepad #" and any int
  DWORD lastPacket = (DWORD)-1;
  float scale[JOY_AXIS_COUNT] = {1, 1, 1, 1, 1, 1};
  float offset[JOY_AXIS_COUNT] = {};
  WORD rumbleLeft = 0, rumbleRight = 0;
  bool rumbleSent = false;

  XInputPadDevice(int pad_no, int index) : pad(pad_no)
  {
    deviceIndex = index;
    userId = pad_no;
    // Pad 0 is named Gamepad #1; userId keeps the zero-based pad number.
    snprintf(name, sizeof(name), "Gamepad #%d", pad_no + 1);
  }

  int32_t *axis(int i)
  {
    // Axis order follows joy_axis_names: left stick, right stick, then the two triggers held in
    // the sliders.
    int32_t *a[JOY_AXIS_COUNT] = {&state.x, &state.y, &state.rx, &state.ry, &state.slider[0], &state.slider[1]};
    return i >= 0 && i < JOY_AXIS_COUNT ? a[i] : nullptr;
  }

  const char *getName() override { return name; }
  int getButtonCount() override { return JOY_BUTTON_COUNT; }
  const char *getButtonName(int i) override { return i >= 0 && i < JOY_BUTTON_COUNT ? button_names[i] : nullptr; }
  int getAxisCount() override { return JOY_AXIS_COUNT; }
  const char *getAxisName(int i) override { return i >= 0 && i < JOY_AXIS_COUNT ? joy_axis_names[i] : nullptr; }
  int getPovHatCount() override { return 0; }
  const char *getPovHatName(int) override { return nullptr; }
  int getButtonId(const char *n) override { return joy_find_name(button_names, JOY_BUTTON_COUNT, n); }
  int getAxisId(const char *n) override { return joy_find_name(joy_axis_names, JOY_AXIS_COUNT, n); }
  int getPovHatId(const char *) override { return -1; }
  void setAxisLimits(int i, float min_val, float max_val) override
  {
    if (i >= 0 && i < 4)
    {
      // Stick raw -32000 maps to min_val and 32000 to max_val; with limits -1 and 1, scale is
      // 1/32000, offset 0, and raw 16000 reads 0.5.
      scale[i] = (max_val - min_val) / 64000;
      offset[i] = min_val + 32000 * scale[i];
    }
    else if (i == 4 || i == 5)
    {
      // Trigger raw 0 maps to min_val and 32000 to max_val; indexes outside 0 to 5 are ignored.
      scale[i] = (max_val - min_val) / 32000;
      offset[i] = min_val;
    }
  }
  bool getButtonState(int i) override { return i >= 0 && i < 32 && (state.buttons & (1u << i)); }
  float getAxisPos(int i) override
  {
    int32_t *a = axis(i);
    // Until setAxisLimits is called, scale 1 and offset 0 return the raw value.
    return a ? *a * scale[i] + offset[i] : 0;
  }
  int getAxisPosRaw(int i) override
  {
    int32_t *a = axis(i);
    return a ? *a : 0;
  }
  int getPovHatAngle(int) override { return -1; } // pads have no hats: always centred
  ConditionEffect *createConditionEffect(int, const ForceFeedbackEffectDesc &) override { return nullptr; }
  ConstantForceEffect *createConstantForceEffect(const ForceFeedbackEffectDesc &, float) override { return nullptr; }
  PeriodicEffect *createPeriodicEffect(int, const ForceFeedbackEffectDesc &) override { return nullptr; }
  RampForceEffect *createRampForceEffect(const ForceFeedbackEffectDesc &, float, float) override { return nullptr; }

  void setRumble(float left, float right) override
  {
    // out-of-range speeds are clamped; converting them unclamped is undefined
    auto speed = [](float v) { return (WORD)(v <= 0 ? 0 : v >= 1 ? 65535 : (int)(v * 65535)); };
    rumbleLeft = speed(left);
    rumbleRight = speed(right);
    // The new speeds go out on the next update.
    rumbleSent = false;
  }

  bool isConnected() override
  {
    XINPUT_STATE xs;
    return XInputGetState(pad, &xs) == ERROR_SUCCESS;
  }

  bool update(int dt, bool is_default) override
  {
    if (!rumbleSent)
    {
      XINPUT_VIBRATION v = {rumbleLeft, rumbleRight};
      // A busy pad is retried on the next update; any other result counts as sent.
      rumbleSent = XInputSetState(pad, &v) != ERROR_BUSY;
    }
    int now = input_msec();
    // While any button is held, repeatTick is 1 once JOY_REPEAT_NEXT_MSEC has passed since
    // repeat_timer, and the timer restarts; the timer is shared, so one pad's tick resets it for
    // all pads.
    if (state.buttons && now - repeat_timer > JOY_REPEAT_NEXT_MSEC)
    {
      state.repeatTick = 1;
      repeat_timer = now;
    }
    else
      state.repeatTick = 0;
    if (is_default)
      joystick_raw_state.repeatTick = state.repeatTick;

    XINPUT_STATE xs;
    if (XInputGetState(pad, &xs) != ERROR_SUCCESS)
      return false;
    // Same packet: nothing changed on the pad, so prev equals current and held buttons only age by
    // dt.
    if (xs.dwPacketNumber == lastPacket)
    {
      state.buttonsPrev = state.buttons;
      joy_update_hold_times(state, state.buttons, dt);
      if (is_default)
      {
        joystick_raw_state.buttonsPrev = joystick_raw_state.buttons;
        memcpy(joystick_raw_state.holdTimes, state.holdTimes, sizeof(state.holdTimes));
      }
      return false;
    }
    lastPacket = xs.dwPacketNumber;

    const XINPUT_GAMEPAD &g = xs.Gamepad;
    uint32_t prev = state.buttons;
    state.buttonsPrev = prev;
    // Bits 16 and 17 are set by any trigger pressure, while the slider values below ignore pulls
    // under 30.
    state.buttons = g.wButtons | (g.bLeftTrigger > 0 ? 1u << 16 : 0) | (g.bRightTrigger > 0 ? 1u << 17 : 0);
    state.x = dead_zone(g.sThumbLX, 7848);
    state.y = dead_zone(g.sThumbLY, 7848);
    state.rx = dead_zone(g.sThumbRX, 8688);
    state.ry = dead_zone(g.sThumbRY, 8688);
    // A full pull of 255 reads 32640.
    state.slider[0] = g.bLeftTrigger < 30 ? 0 : g.bLeftTrigger * 128;
    state.slider[1] = g.bRightTrigger < 30 ? 0 : g.bRightTrigger * 128;
    // Direction bits use the raw stick values, so the dead zone does not affect them.
    state.buttons |= joy_stick_dir_bits(g.sThumbLX, g.sThumbLY, g.sThumbRX, g.sThumbRY);

    if (state.buttons & ~prev)
      repeat_timer = now + JOY_REPEAT_FIRST_MSEC - JOY_REPEAT_NEXT_MSEC;
    joy_update_hold_times(state, prev, dt);
    if (is_default)
      joystick_raw_state = state;
    if (client)
      client->stateChanged(this, deviceIndex);
    // A held button or a stick out of its dead zone counts as input for automatic default
    // selection.
    return state.buttons != 0 || joy_stick_moved(state);
  }
};

class XInputJoystickClassDriver final : public JoyDriverBase
{
public:
  int connMask = 0;

  static int connectionMask()
  {
    int mask = 0;
    // Pad 0 ends up in the highest of the XUSER_MAX_COUNT bits; any answer other than
    // not-connected counts as connected.
    for (DWORD i = 0; i < XUSER_MAX_COUNT; i++)
    {
      mask <<= 1;
      XINPUT_STATE xs;
      if (XInputGetState(i, &xs) != ERROR_DEVICE_NOT_CONNECTED)
        mask |= 1;
    }
    return mask;
  }

  void acquireDevices() override
  {
    if (chained)
      chained->acquireDevices();
  }
  void unacquireDevices() override
  {
    if (chained)
      chained->unacquireDevices();
  }
  void destroy() override
  {
    destroyOwnAndChained();
    del_obj(this);
  }
  void refreshDeviceList() override
  {
    xinput_poll_pads();
    defaultJoy = nullptr;
    destroyDevices();
    bool was = enabled;
    enabled = false;
    connMask = 0;
    // Uses the same bit order as connectionMask, so updateDevices compares like with like;
    // deviceIndex is the position in devices, not the pad number.
    for (DWORD i = 0; i < XUSER_MAX_COUNT; i++)
    {
      connMask <<= 1;
      XINPUT_STATE xs;
      if (XInputGetState(i, &xs) != ERROR_DEVICE_NOT_CONNECTED)
      {
        XInputPadDevice *d = new XInputPadDevice((int)i, devices.size());
        devices.push_back(d);
        connMask |= 1;
      }
    }
    if (chained)
    {
      chained->refreshDeviceList();
      // The chain's default is cleared along with this driver's.
      chained->setDefaultJoystick(defaultJoy);
    }
    joystick_present = getDeviceCount() > 0;
    // The previous enabled state comes back only if some joystick remains in the chain.
    if (joystick_present)
      enabled = was, joystick_enabled = was;
    else
      joystick_enabled = false;
    for (JoyDeviceBase *d : devices)
      d->setClient(client);
    lastUpdate = input_msec();
    // A zero-time update loads each pad's current state before the first real update.
    for (JoyDeviceBase *d : devices)
      d->update(0, d == defaultJoy);
    changed = false;
  }
  // The input update: the one poll of the pads that every read until the next update answers.
  void updateDevices() override
  {
    xinput_poll_pads();
    int mask = connectionMask();
    if (mask != connMask)
    {
      connMask = mask;
      // changed stays set until the next refreshDeviceList; the devices themselves are not rebuilt
      // here.
      changed = true;
    }
    updateOwnAndChained();
  }
};
} // namespace

JoystickClassDriver *create_xinput_joystick_class_driver()
{
  XInputJoystickClassDriver *d = new_obj<XInputJoystickClassDriver>();
  joystick_enabled = false;
  d->refreshDeviceList();
  // Enables the driver and its chain only when at least one pad was found.
  if (d->getDeviceCount() > 0)
    d->enable(true);
  return d;
}
