#pragma once
#include "dinputJoystick.h"

// What every DirectInput force-feedback effect keeps: the effect object, its device, the
// description in DirectInput form and the arguments of its last start.
class DInputEffectBase
{
public:
  IDirectInputEffect *effect = nullptr;
  DInputJoystickDevice *dev;
  int kind;
  DWORD iterations = INFINITE, startFlags = 0;
  bool restart = false;
  DWORD coordFlag = DIEFF_CARTESIAN, axisCount = 0;
  DWORD axes[3] = {};
  LONG dirs[3] = {};
  union {
    DICONDITION cond;
    DICONSTANTFORCE constant;
    DIPERIODIC periodic;
    DIRAMPFORCE ramp;
  } params = {};
  DWORD paramSize = 0;

  DInputEffectBase(DInputJoystickDevice *d, int k) : dev(d), kind(k) {}
  virtual ~DInputEffectBase() = default;

  // Converts the description and creates the effect; false when it is invalid or refused.
  bool create(REFGUID type, const ForceFeedbackEffectDesc &desc, bool x_axis_only);
  bool sendParams();
  bool sendDirection();
  bool doDownload();
  bool doStart(int iterations, bool solo);
  bool doStop();
  bool doIsPlaying();
  bool doReload();
  void doDestroy();
  // The device is going away: release the effect without touching the device's list.
  void destroyOrphan();
  bool setDirections(DWORD coord, const float *values, int count);
  void reload() { doReload(); }

  DIEFFECT describe();
};
