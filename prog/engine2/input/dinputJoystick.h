#pragma once
#include "inputInternal.h"
#include <sdlwin/ost_dinput.h>

class DInputEffectBase;

// One DirectInput game controller in the fixed gamepad layout.
class DInputJoystickDevice final : public JoyDeviceBase
{
public:
  struct Axis
  {
    const char *name;
    int32_t *value;
    float scale, offset;
    DWORD diOffset;
  };

  IDirectInputDevice8A *device;
  char name[MAX_PATH];
  bool playStation = false;
  const char *buttonNames[JOY_BUTTON_COUNT];
  Axis axes[JOY_AXIS_COUNT];
  Tab<DInputEffectBase *> effects;

  DInputJoystickDevice(IDirectInputDevice8A *dev, int index, int user_id, const char *instance_name,
    bool playstation);

  const char *getName() override { return name; }
  int getButtonCount() override { return JOY_BUTTON_COUNT; }
  const char *getButtonName(int i) override { return i >= 0 && i < JOY_BUTTON_COUNT ? buttonNames[i] : nullptr; }
  int getAxisCount() override { return JOY_AXIS_COUNT; }
  const char *getAxisName(int i) override { return i >= 0 && i < JOY_AXIS_COUNT ? axes[i].name : nullptr; }
  int getPovHatCount() override { return 0; }
  const char *getPovHatName(int) override { return nullptr; }
  int getButtonId(const char *n) override;
  int getAxisId(const char *n) override;
  int getPovHatId(const char *) override { return -1; }
  void setAxisLimits(int i, float min_val, float max_val) override;
  bool getButtonState(int i) override { return i >= 0 && i < 32 && (state.buttons & (1u << i)); }
  float getAxisPos(int i) override;
  int getAxisPosRaw(int i) override;
  int getPovHatAngle(int i) override { return i >= 0 && i < 4 ? state.povValues[i] : -1; }
  ConditionEffect *createConditionEffect(int subtype, const ForceFeedbackEffectDesc &desc) override;
  ConstantForceEffect *createConstantForceEffect(const ForceFeedbackEffectDesc &desc, float magnitude) override;
  PeriodicEffect *createPeriodicEffect(int subtype, const ForceFeedbackEffectDesc &desc) override;
  RampForceEffect *createRampForceEffect(const ForceFeedbackEffectDesc &desc, float start, float end) override;
  void setRumble(float, float) override {}
  bool isConnected() override;

  bool update(int elapsed_msec, bool is_default) override;
  void acquire();
  // Reads the state, acquiring again once when the input was lost or is not acquired.
  HRESULT readState(DIJOYSTATE2 &js);
  // Puts the effect in the first empty slot from the end, or appends it.
  void addEffect(DInputEffectBase *e);
  void removeEffect(DInputEffectBase *e);

protected:
  ~DInputJoystickDevice() override;
};

// Sends, acquiring the device and trying once more when the input was lost or not acquired.
HRESULT dinput_retry(IDirectInputDevice8A *dev, HRESULT (*send)(void *ctx), void *ctx);
