#pragma once
#include <win32/ost_win32_types.h>
#include <stdint.h>

// Input device model: class drivers (one input technology each) own devices (one physical
// mouse, keyboard, joystick or pad), which report changes to one client. Every driver also
// keeps one process-wide raw state per kind. Main thread only.

class InputDeviceBase
{
public:
  virtual ~InputDeviceBase() = default;
};

class InputClientBase
{
public:
  virtual ~InputClientBase() = default;
};

struct MouseRawState
{
  uint32_t buttons; // bit i while button i is down
  float x, y;       // cursor in window client coordinates
  float deltaX, deltaY, deltaZ;
};

// Modifier word bits of KeyboardRawState::shifts.
enum : uint32_t
{
  KEYMOD_LSHIFT = 1u << 0,
  KEYMOD_RSHIFT = 1u << 1,
  KEYMOD_LCTRL = 1u << 2,
  KEYMOD_RCTRL = 1u << 3,
  KEYMOD_LALT = 1u << 4,
  KEYMOD_RALT = 1u << 5,
  KEYMOD_OTHER = 1u << 31, // set by any other key's down, cleared by any other key's up
};

struct KeyboardRawState
{
  uint32_t bitKeys[8]; // bit k of word k / 32 while key k is down
  uint32_t shifts;

  bool isKeyDown(int k) const { return k >= 0 && k < 256 && (bitKeys[k >> 5] & (1u << (k & 31))); }
};

struct JoystickRawState
{
  int32_t x, y, z, rx, ry, rz, slider[2];
  uint32_t buttons, buttonsPrev;
  int32_t povValues[4], povValuesPrev[4]; // hundredths of a degree, -1 when centred
  uint8_t repeatTick;                     // 1 in an update in which held buttons repeat
  uint16_t holdTimes[32];                 // milliseconds each button has been held
};

// Joystick button auto-repeat, shared by both joystick drivers.
constexpr int JOY_REPEAT_FIRST_MSEC = 500;
constexpr int JOY_REPEAT_NEXT_MSEC = 200;

class MouseDevice;
class KeyboardDevice;
class JoystickDevice;

class MouseClient : public InputClientBase
{
public:
  virtual void attached(MouseDevice *dev) = 0;
  virtual void detached(MouseDevice *dev) = 0;
  virtual void mouseMove(MouseDevice *dev, float dx, float dy) = 0;
  virtual void mouseButtonDown(MouseDevice *dev, int button) = 0;
  virtual void mouseButtonUp(MouseDevice *dev, int button) = 0;
  virtual void mouseWheel(MouseDevice *dev, int delta) = 0;
};

class KeyboardClient : public InputClientBase
{
public:
  virtual void attached(KeyboardDevice *dev) = 0;
  virtual void detached(KeyboardDevice *dev) = 0;
  virtual void keyDown(KeyboardDevice *dev, int key, bool repeat, int character) = 0;
  virtual void keyUp(KeyboardDevice *dev, int key) = 0;
};

class JoystickClient : public InputClientBase
{
public:
  virtual void attached(JoystickDevice *dev) = 0;
  virtual void detached(JoystickDevice *dev) = 0;
  virtual void stateChanged(JoystickDevice *dev, int device_index) = 0;
};

// Mouse buttons: 0 "LMB", 1 "RMB", 2 "MMB", 3 "M4B", 4 "M5B", 5 "MWUp", 6 "MWDown".
class MouseDevice : public InputDeviceBase
{
public:
  virtual const char *getName() = 0;
  virtual const MouseRawState &getRawState() = 0;
  virtual void setClient(MouseClient *client) = 0;
  virtual MouseClient *getClient() = 0;
  virtual int getButtonCount() = 0;
  virtual const char *getButtonName(int index) = 0;
  virtual void clipCursor(bool clip) = 0;
  virtual bool isCursorClipped() = 0;
  virtual void setClipArea(int left, int top, int right, int bottom) = 0;
  virtual void setPosition(int x, int y) = 0;
  virtual void captureMouse(HWND hwnd) = 0;
  virtual void releaseMouse() = 0;
  virtual bool isMouseActive() = 0;
};

// Key codes: the raw-input make code, plus 0x80 for keys with the E0 prefix.
class KeyboardDevice : public InputDeviceBase
{
public:
  virtual const char *getName() = 0;
  virtual const KeyboardRawState &getRawState() = 0;
  virtual void setClient(KeyboardClient *client) = 0;
  virtual KeyboardClient *getClient() = 0;
  virtual int getKeyCount() = 0;
  virtual const char *getKeyName(int key) = 0;
};

// Force-feedback effect description: coordinate system (1 polar, 2 spherical, 3 Cartesian),
// 1 to 3 axes (indices into the device's axes), directions (radians for polar and spherical)
// and the duration in seconds (0 or less: endless).
struct ForceFeedbackEffectDesc
{
  enum
  {
    COORD_POLAR = 1,
    COORD_SPHERICAL = 2,
    COORD_CARTESIAN = 3,
  };
  int coordSys;
  int axisCount;
  int axes[3];
  float dir[3];
  float duration;
};

class ForceFeedbackEffect
{
public:
  virtual void destroy() = 0;
  virtual bool download() = 0;
  // iterations below 1: endless.
  virtual bool start(int iterations, bool solo) = 0;
  virtual bool isPlaying() = 0;
  virtual bool stop() = 0;
  virtual bool applyParams() = 0;
  virtual bool reload() = 0;
  virtual bool setDirectionPolar(float angle) = 0;
  virtual bool setDirectionSpherical(float a0, float a1, float a2) = 0;
  virtual bool setDirectionCartesian(float x, float y, float z) = 0;

protected:
  ~ForceFeedbackEffect() = default;
};

// Subtypes: 1 friction, 2 damper, 3 inertia, 4 spring. Setters store; applyParams sends.
class ConditionEffect : public ForceFeedbackEffect
{
public:
  enum
  {
    FRICTION = 1,
    DAMPER,
    INERTIA,
    SPRING
  };
  virtual int getKind() = 0;
  virtual void setOffset(float v) = 0;
  // negative true: the negative coefficient, else the positive one.
  virtual void setCoefficient(bool negative, float v) = 0;
  // positive true: the positive saturation, else the negative one.
  virtual void setSaturation(bool positive, float v) = 0;
  virtual void setDeadBand(float v) = 0;

protected:
  ~ConditionEffect() = default;
};

class ConstantForceEffect : public ForceFeedbackEffect
{
public:
  virtual void setMagnitude(float v) = 0;

protected:
  ~ConstantForceEffect() = default;
};

// Subtypes: 1 square, 2 sine, 3 triangle, 4 sawtooth up, 5 sawtooth down.
class PeriodicEffect : public ForceFeedbackEffect
{
public:
  enum
  {
    SQUARE = 1,
    SINE,
    TRIANGLE,
    SAWTOOTH_UP,
    SAWTOOTH_DOWN
  };
  virtual int getKind() = 0;
  virtual void setMagnitude(float v) = 0;
  virtual void setOffset(float v) = 0;
  virtual void setPeriod(float seconds) = 0;
  virtual void setPhase(float radians) = 0;

protected:
  ~PeriodicEffect() = default;
};

class RampForceEffect : public ForceFeedbackEffect
{
public:
  virtual void setStart(float v) = 0;
  virtual void setEnd(float v) = 0;

protected:
  ~RampForceEffect() = default;
};

class JoystickDevice : public InputDeviceBase
{
public:
  virtual const char *getName() = 0;
  virtual int getUserId() = 0;
  virtual const JoystickRawState &getRawState() = 0;
  virtual void setClient(JoystickClient *client) = 0;
  virtual JoystickClient *getClient() = 0;
  virtual int getButtonCount() = 0;
  virtual const char *getButtonName(int index) = 0;
  virtual int getAxisCount() = 0;
  virtual const char *getAxisName(int index) = 0;
  virtual int getPovHatCount() = 0;
  virtual const char *getPovHatName(int index) = 0;
  virtual int getButtonId(const char *name) = 0;
  virtual int getAxisId(const char *name) = 0;
  virtual int getPovHatId(const char *name) = 0;
  virtual void setAxisLimits(int index, float min_val, float max_val) = 0;
  virtual bool getButtonState(int index) = 0;
  virtual float getAxisPos(int index) = 0;
  virtual int getAxisPosRaw(int index) = 0;
  virtual int getPovHatAngle(int index) = 0;
  virtual ConditionEffect *createConditionEffect(int subtype, const ForceFeedbackEffectDesc &desc) = 0;
  virtual ConstantForceEffect *createConstantForceEffect(const ForceFeedbackEffectDesc &desc, float magnitude) = 0;
  virtual PeriodicEffect *createPeriodicEffect(int subtype, const ForceFeedbackEffectDesc &desc) = 0;
  virtual RampForceEffect *createRampForceEffect(const ForceFeedbackEffectDesc &desc, float start, float end) = 0;
  // Motor speeds 0..1 (left, right).
  virtual void setRumble(float left, float right) = 0;
  virtual bool isConnected() = 0;
};

class InputClassDriver
{
public:
  virtual void enable(bool on) = 0;
  virtual void acquireDevices() = 0;
  virtual void unacquireDevices() = 0;
  // Destroys the driver, its devices and any chained driver.
  virtual void destroy() = 0;
  virtual void refreshDeviceList() = 0;
  virtual int getDeviceCount() = 0;
  virtual void updateDevices() = 0;
  virtual InputDeviceBase *getDevice(int index) = 0;

protected:
  ~InputClassDriver() = default;
};

class MouseClassDriver : public InputClassDriver
{
public:
  MouseDevice *getDevice(int index) override = 0;
  virtual void setClient(MouseClient *client) = 0;

protected:
  ~MouseClassDriver() = default;
};

class KeyboardClassDriver : public InputClassDriver
{
public:
  KeyboardDevice *getDevice(int index) override = 0;
  virtual void setClient(KeyboardClient *client) = 0;

protected:
  ~KeyboardClassDriver() = default;
};

class JoystickClassDriver : public InputClassDriver
{
public:
  JoystickDevice *getDevice(int index) override = 0;
  virtual JoystickDevice *getDeviceByUserId(unsigned short id) = 0;
  virtual bool isDeviceListChanged() = 0;
  virtual void setClient(JoystickClient *client) = 0;
  virtual JoystickDevice *getDefaultJoystick() = 0;
  virtual void setDefaultJoystick(JoystickDevice *dev) = 0;
  virtual void enableAutoDefault(bool on) = 0;
  // Chains a second driver behind this one; answers the one chained before.
  virtual JoystickClassDriver *setSecondaryDriver(JoystickClassDriver *drv) = 0;

protected:
  ~JoystickClassDriver() = default;
};

struct IDirectInput8A;

extern MouseClassDriver *mouse_class_driver;
extern KeyboardClassDriver *keyboard_class_driver;
extern JoystickClassDriver *joystick_class_driver; // the primary driver, polled by the main loop
extern IDirectInput8A *direct_input;

extern bool mouse_present, mouse_enabled;
extern bool keyboard_present, keyboard_enabled;
extern bool joystick_present, joystick_enabled;

extern MouseRawState mouse_raw_state;
extern KeyboardRawState keyboard_raw_state;
extern JoystickRawState joystick_raw_state; // mirrors the default joystick

// Lets the existing class drivers re-acquire their devices (window activated).
void refresh_input_class_drivers();
// Reports every held key, mouse button and joystick button as released and clears the
// raw states (window deactivated or minimised).
void release_held_input();

// Raw-input drivers with one device each (the window must exist).
MouseClassDriver *create_mouse_class_driver();
KeyboardClassDriver *create_keyboard_class_driver();
// Null while direct_input does not exist.
JoystickClassDriver *create_dinput_joystick_class_driver();
JoystickClassDriver *create_xinput_joystick_class_driver();

// "DINPUT8" start-up module: creates direct_input on initialisation, releases it on termination.
void register_dinput8_module();

// Milliseconds clock of the joystick drivers (update intervals, hold times, auto-repeat);
// the processor-tick clock by default, null restores it. Tests install their own.
void set_input_msec_clock(int (*msec)());
