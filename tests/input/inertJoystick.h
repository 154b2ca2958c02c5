/*
 * Gives tests two base classes to derive from. InertJoystickDevice answers every JoystickDevice
 * query with zero counts, null names and effects, -1 ids and hat angles, and reports itself
 * connected; only its raw state and client are real storage. PadArrayDriver owns N pads of any
 * such type and hands them out by index, with pads[0] as the fixed default. It records nothing but
 * how many times updateDevices ran, and ignores every other driver call.
 */
#pragma once
#include <input/ost_input.h>

// A joystick device with no buttons, axes or effects, always connected: test pads override what
// they need.
class InertJoystickDevice : public JoystickDevice
{
public:
  // getRawState returns this by reference, so a test or subclass can write it directly and the
  // next reader sees the new values.
  JoystickRawState raw = {};
  // Kept only so getClient can return what setClient stored; nothing in this class calls it.
  JoystickClient *client = nullptr;

  const char *getName() override { return "inert joystick"; }
  int getUserId() override { return 0; }
  const JoystickRawState &getRawState() override { return raw; }
  void setClient(JoystickClient *c) override { client = c; }
  JoystickClient *getClient() override { return client; }
  int getButtonCount() override { return 0; }
  const char *getButtonName(int) override { return nullptr; }
  int getAxisCount() override { return 0; }
  const char *getAxisName(int) override { return nullptr; }
  int getPovHatCount() override { return 0; }
  const char *getPovHatName(int) override { return nullptr; }
  // Name lookups fail for every name, which is consistent with the zero counts above.
  int getButtonId(const char *) override { return -1; }
  int getAxisId(const char *) override { return -1; }
  int getPovHatId(const char *) override { return -1; }
  void setAxisLimits(int, float, float) override {}
  bool getButtonState(int) override { return false; }
  float getAxisPos(int) override { return 0; }
  int getAxisPosRaw(int) override { return 0; }
  int getPovHatAngle(int) override { return -1; }
  // Every effect factory returns null, so the device never offers force feedback.
  ConditionEffect *createConditionEffect(int, const ForceFeedbackEffectDesc &) override { return nullptr; }
  ConstantForceEffect *createConstantForceEffect(const ForceFeedbackEffectDesc &, float) override { return nullptr; }
  PeriodicEffect *createPeriodicEffect(int, const ForceFeedbackEffectDesc &) override { return nullptr; }
  RampForceEffect *createRampForceEffect(const ForceFeedbackEffectDesc &, float, float) override { return nullptr; }
  void setRumble(float, float) override {}
  bool isConnected() override { return true; }
};

// A class driver over a fixed array of test pads, the first the default one; counts its polls.
template <class Pad, int N>
class PadArrayDriver : public JoystickClassDriver
{
public:
  // Pad must be default-constructible and derive from JoystickDevice, because getDevice returns
  // &pads[i].
  Pad pads[N];
  // Incremented once per updateDevices call, so a test can check how often the driver was polled.
  int polls = 0;
  void enable(bool) override {}
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override {}
  void refreshDeviceList() override {}
  int getDeviceCount() override { return N; }
  void updateDevices() override { polls++; }
  // Indices outside 0..N-1 give null rather than reading past the array.
  JoystickDevice *getDevice(int i) override { return i >= 0 && i < N ? &pads[i] : nullptr; }
  JoystickDevice *getDeviceByUserId(unsigned short) override { return nullptr; }
  bool isDeviceListChanged() override { return false; }
  void setClient(JoystickClient *) override {}
  // The default is always pads[0]: setDefaultJoystick and enableAutoDefault below do nothing, so
  // the default cannot change.
  JoystickDevice *getDefaultJoystick() override { return &pads[0]; }
  void setDefaultJoystick(JoystickDevice *) override {}
  void enableAutoDefault(bool) override {}
  JoystickClassDriver *setSecondaryDriver(JoystickClassDriver *) override { return nullptr; }
};
