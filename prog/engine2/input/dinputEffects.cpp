/*
 * Implements force-feedback effects on DirectInput joysticks. Each device create function builds a
 * typed effect object with default parameters and a paramSize, then finish calls
 * DInputEffectBase::create. create checks the description, converts its axes, directions and
 * duration into a DIEFFECT and asks the device to create the effect; on success the device keeps
 * it, otherwise it is deleted. Parameter setters only change params in memory until applyParams
 * sends them, while direction setters send at once once the effect exists. Sends go through
 * dinput_retry, which reacquires a lost device once, and doReload downloads, resends and restarts
 * effects after reacquisition.
 */
#include "dinputEffects.h"
#include <math.h>

namespace
{
// Converts radians to hundredths of a degree, the angle unit DirectInput uses: pi/2 gives about
// 9000.
const float RAD_TO_DI_DEGREES = 5729.5776f;

// Clamps to the LONG range first so the cast never sees an out-of-range value.
LONG to_long(double v) { return (LONG)(v < -2147483647.0 ? -2147483647.0 : v > 2147483647.0 ? 2147483647.0 : v); }
// Maps -1..1 to -10000..10000 and clamps outside it; e.g. 0.25 gives 2500 and 3 gives 10000.
LONG level(float v) { return (LONG)((v < -1 ? -1 : v > 1 ? 1 : v) * 10000); }
// Does the same for unsigned fields: 0..1 maps to 0..10000, and negatives become 0.
DWORD ulevel(float v) { return (DWORD)((v < 0 ? 0 : v > 1 ? 1 : v) * 10000); }

// Bundles a SetParameters call so dinput_retry can repeat it through a plain function pointer and
// context.
struct Send
{
  IDirectInputEffect *effect;
  DIEFFECT params;
  DWORD flags;
};

HRESULT send_params(void *ctx)
{
  Send *s = (Send *)ctx;
  return s->effect->SetParameters(&s->params, s->flags);
}

HRESULT download(void *ctx) { return ((IDirectInputEffect *)ctx)->Download(); }

// Every effect interface gets the common operations from the base.
template <class Iface>
class DInputEffect : public Iface, public DInputEffectBase
{
public:
  DInputEffect(DInputJoystickDevice *d, int k) : DInputEffectBase(d, k) {}
  void destroy() override { doDestroy(); }
  bool download() override { return doDownload(); }
  bool start(int iterations, bool solo) override { return doStart(iterations, solo); }
  bool isPlaying() override { return doIsPlaying(); }
  bool stop() override { return doStop(); }
  bool applyParams() override { return sendParams(); }
  bool reload() override { return doReload(); }
  bool setDirectionPolar(float angle) override { return setDirections(DIEFF_POLAR, &angle, 1); }
  bool setDirectionSpherical(float a0, float a1, float a2) override
  {
    float v[3] = {a0, a1, a2};
    return setDirections(DIEFF_SPHERICAL, v, 3);
  }
  bool setDirectionCartesian(float x, float y, float z) override
  {
    float v[3] = {x, y, z};
    return setDirections(DIEFF_CARTESIAN, v, 3);
  }
};

class DInputConditionEffect final : public DInputEffect<ConditionEffect>
{
public:
  using DInputEffect::DInputEffect;
  int getKind() override { return kind; }
  void setOffset(float v) override { params.cond.lOffset = level(v); }
  void setCoefficient(bool negative, float v) override
  {
    (negative ? params.cond.lNegativeCoefficient : params.cond.lPositiveCoefficient) = level(v);
  }
  // Here the flag selects the positive side, the reverse of setCoefficient's flag.
  void setSaturation(bool positive, float v) override
  {
    (positive ? params.cond.dwPositiveSaturation : params.cond.dwNegativeSaturation) = ulevel(v);
  }
  // The dead band is clamped to 0..1 like the saturations and then stored in a signed field.
  void setDeadBand(float v) override { params.cond.lDeadBand = (LONG)ulevel(v); }
};

class DInputConstantForceEffect final : public DInputEffect<ConstantForceEffect>
{
public:
  using DInputEffect::DInputEffect;
  void setMagnitude(float v) override { params.constant.lMagnitude = level(v); }
};

class DInputPeriodicEffect final : public DInputEffect<PeriodicEffect>
{
public:
  using DInputEffect::DInputEffect;
  int getKind() override { return kind; }
  void setMagnitude(float v) override { params.periodic.dwMagnitude = ulevel(v); }
  void setOffset(float v) override { params.periodic.lOffset = level(v); }
  void setPeriod(float seconds) override
  {
    // Seconds to microseconds, clamped to 1..0xFFFFFFFF; e.g. 0.5 s gives 500000.
    double us = (double)seconds * 1000000.0;
    params.periodic.dwPeriod = us <= 1 ? 1 : us >= 4294967295.0 ? 0xFFFFFFFFu : (DWORD)us;
  }
  void setPhase(float radians) override
  {
    // negative or large phases wrap into one turn
    double d = fmod((double)radians * RAD_TO_DI_DEGREES, 36000.0);
    // E.g. -pi/2 gives -9000 after fmod and is stored as 27000.
    params.periodic.dwPhase = (DWORD)(d < 0 ? d + 36000.0 : d);
  }
};

class DInputRampForceEffect final : public DInputEffect<RampForceEffect>
{
public:
  using DInputEffect::DInputEffect;
  void setStart(float v) override { params.ramp.lStart = level(v); }
  void setEnd(float v) override { params.ramp.lEnd = level(v); }
};

// Takes ownership of e: deletes it when creation fails, otherwise hands it to the device's effect
// list.
template <class T>
T *finish(T *e, DInputJoystickDevice *dev, REFGUID type, const ForceFeedbackEffectDesc &desc, bool x_only)
{
  if (!e->create(type, desc, x_only))
  {
    delete e;
    return nullptr;
  }
  dev->addEffect(e);
  return e;
}
} // namespace

// The result points into this object's axes, dirs and params, so it is valid only while this
// object lives.
DIEFFECT DInputEffectBase::describe()
{
  DIEFFECT e;
  memset(&e, 0, sizeof(e));
  e.dwSize = sizeof(e);
  e.dwFlags = DIEFF_OBJECTOFFSETS | coordFlag;
  e.cAxes = axisCount;
  e.rgdwAxes = axes;
  e.rglDirection = dirs;
  e.cbTypeSpecificParams = paramSize;
  e.lpvTypeSpecificParams = &params;
  return e;
}

bool DInputEffectBase::setDirections(DWORD coord, const float *values, int count)
{
  // Unused slots are zeroed so a shorter direction fully replaces a longer one.
  memset(dirs, 0, sizeof(dirs));
  // Polar uses one angle, cartesian values scale by 10000, and spherical angles convert like polar
  // ones; e.g. cartesian (0.5, -1) gives 5000 and -10000.
  if (coord == DIEFF_POLAR)
    dirs[0] = to_long((double)values[0] * RAD_TO_DI_DEGREES);
  else
    for (int i = 0; i < count && i < 3; i++)
      dirs[i] = to_long((double)values[i] * (coord == DIEFF_CARTESIAN ? 10000.0 : RAD_TO_DI_DEGREES));
  coordFlag = coord;
  // Before creation only the stored direction changes; create sends it with everything else.
  if (!effect)
    return true;
  Send s = {effect, describe(), DIEP_DIRECTION};
  return SUCCEEDED(dinput_retry(dev->device, send_params, &s));
}

bool DInputEffectBase::create(REFGUID type, const ForceFeedbackEffectDesc &desc, bool x_axis_only)
{
  // Indexed by desc.coordSys, which the check below limits to 1..3.
  static const DWORD coords[4] = {0, DIEFF_POLAR, DIEFF_SPHERICAL, DIEFF_CARTESIAN};
  if (desc.axisCount < 1 || desc.axisCount > 3 || desc.coordSys < 1 || desc.coordSys > 3)
    return false;
  for (int i = 0; i < desc.axisCount; i++)
  {
    if (desc.axes[i] < 0 || desc.axes[i] >= JOY_AXIS_COUNT)
      return false;
    axes[i] = dev->axes[desc.axes[i]].diOffset;
  }
  axisCount = desc.axisCount;
  setDirections(coords[desc.coordSys], desc.dir, desc.axisCount);
  // Periodic effects pass x_axis_only, so they end up on the X axis alone whatever axes the
  // description names.
  if (x_axis_only)
  {
    axisCount = 1;
    axes[0] = DIJOFS_X;
  }
  DIEFFECT e = describe();
  // Seconds to microseconds. A non-positive duration means INFINITE, and 4294 s or more is capped
  // at 4294000000 to fit a DWORD; e.g. 1.5 s gives 1500000.
  e.dwDuration = desc.duration > 0 ? (DWORD)(desc.duration >= 4294.0f ? 4294000000u : desc.duration * 1000000.0)
                                   : INFINITE;
  e.dwSamplePeriod = 0;
  e.dwGain = 10000;
  e.dwTriggerButton = DIEB_NOTRIGGER;
  return SUCCEEDED(dev->device->CreateEffect(type, &e, &effect, nullptr)) && effect;
}

bool DInputEffectBase::sendParams()
{
  Send s = {effect, describe(), DIEP_TYPESPECIFICPARAMS};
  return SUCCEEDED(dinput_retry(dev->device, send_params, &s));
}

bool DInputEffectBase::doDownload() { return SUCCEEDED(dinput_retry(dev->device, download, effect)); }

bool DInputEffectBase::doStart(int iter, bool solo)
{
  // An iter below 1 plays without end and is marked for restart by doReload; finite runs are not
  // restarted.
  iterations = iter < 1 ? INFINITE : (DWORD)iter;
  startFlags = solo ? DIES_SOLO : 0;
  restart = iter < 1;
  return SUCCEEDED(effect->Start(iterations, startFlags));
}

bool DInputEffectBase::doStop()
{
  restart = false;
  return SUCCEEDED(effect->Stop());
}

bool DInputEffectBase::doIsPlaying()
{
  DWORD status = 0;
  // Emulated playback counts as playing.
  return SUCCEEDED(effect->GetEffectStatus(&status)) && (status & (DIEGES_PLAYING | DIEGES_EMULATED));
}

bool DInputEffectBase::doReload()
{
  // Parameters are sent again after the download because the effect was lost; only endless effects
  // started by doStart are started again.
  bool ok = doDownload() && sendParams();
  if (ok && restart)
    ok = SUCCEEDED(effect->Start(iterations, startFlags));
  return ok;
}

// Deletes this object, so callers must not touch it afterwards.
void DInputEffectBase::destroyOrphan()
{
  effect->Unload();
  effect->Release();
  delete this;
}

void DInputEffectBase::doDestroy()
{
  // Clears the device's slot first so the device destructor won't release this effect again.
  dev->removeEffect(this);
  destroyOrphan();
}

ConditionEffect *DInputJoystickDevice::createConditionEffect(int subtype, const ForceFeedbackEffectDesc &desc)
{
  // subtype picks from this table starting at 1.
  static const GUID *const types[4] = {&GUID_Friction, &GUID_Damper, &GUID_Inertia, &GUID_Spring};
  if (subtype < 1 || subtype > 4)
    return nullptr;
  DInputConditionEffect *e = new DInputConditionEffect(this, subtype);
  e->params.cond = DICONDITION{0, 0, 0, 0, 0, 10000};
  e->paramSize = sizeof(DICONDITION);
  return finish(e, this, *types[subtype - 1], desc, false);
}

ConstantForceEffect *DInputJoystickDevice::createConstantForceEffect(const ForceFeedbackEffectDesc &desc,
  float magnitude)
{
  DInputConstantForceEffect *e = new DInputConstantForceEffect(this, 0);
  e->params.constant.lMagnitude = level(magnitude);
  e->paramSize = sizeof(DICONSTANTFORCE);
  return finish(e, this, GUID_ConstantForce, desc, false);
}

PeriodicEffect *DInputJoystickDevice::createPeriodicEffect(int subtype, const ForceFeedbackEffectDesc &desc)
{
  static const GUID *const types[5] = {&GUID_Square, &GUID_Sine, &GUID_Triangle, &GUID_SawtoothUp, &GUID_SawtoothDown};
  if (subtype < 1 || subtype > 5)
    return nullptr;
  DInputPeriodicEffect *e = new DInputPeriodicEffect(this, subtype);
  // Zero magnitude, offset and phase, with a period of 1000 microseconds.
  e->params.periodic = DIPERIODIC{0, 0, 0, 1000};
  e->paramSize = sizeof(DIPERIODIC);
  return finish(e, this, *types[subtype - 1], desc, true);
}

RampForceEffect *DInputJoystickDevice::createRampForceEffect(const ForceFeedbackEffectDesc &desc, float start,
  float end)
{
  DInputRampForceEffect *e = new DInputRampForceEffect(this, 0);
  e->params.ramp = DIRAMPFORCE{level(start), level(end)};
  e->paramSize = sizeof(DIRAMPFORCE);
  return finish(e, this, GUID_RampForce, desc, false);
}
