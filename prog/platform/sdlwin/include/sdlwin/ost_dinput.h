#pragma once
#include <win32/ost_win32_com.h>
#include <sdlwin/ost_winuser.h>

// DirectInput 8 (ANSI interfaces), the game-controller subset with force feedback, over
// SDL_Joystick and SDL_Haptic, or over fake devices that tests describe.
//
// Devices are the attached joysticks; a device's axes are X, Y, Z, Rz and two sliders (as
// many as the joystick has, in that order), its hats and buttons follow. Ranges default to
// 0..65535 until DIPROP_RANGE sets them. Foreground cooperative levels lose acquisition
// while their window is not the active one (DIERR_NOTACQUIRED, then DIERR_INPUTLOST).
// Effects map to SDL haptic effects; SDL has no square wave, so a square effect is refused.

typedef IUnknown *LPUNKNOWN;

#define DIRECTINPUT_VERSION 0x0800

#define DI_OK S_OK
#define DI_NOEFFECT S_FALSE
#define DI_DOWNLOADSKIPPED ((HRESULT)3)
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_GENERIC E_FAIL
#define DIERR_UNSUPPORTED ((HRESULT)0x80004001L)
#define DIERR_NOINTERFACE ((HRESULT)0x80004002L)
#define DIERR_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000CL)
#define DIERR_INPUTLOST ((HRESULT)0x8007001EL)
#define DIERR_OTHERAPPHASPRIO ((HRESULT)0x80070005L)
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015L)
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154L)
#define DIERR_NOTDOWNLOADED ((HRESULT)0x80040207L)
#define DIERR_DEVICEFULL ((HRESULT)0x80040201L)
#define DIERR_INCOMPLETEEFFECT ((HRESULT)0x80040206L)
#define DIERR_NOTEXCLUSIVEACQUIRED ((HRESULT)0x80040205L)

#define DI8DEVCLASS_ALL 0
#define DI8DEVCLASS_GAMECTRL 4
#define DIEDFL_ALLDEVICES 0x00000000u
#define DIEDFL_ATTACHEDONLY 0x00000001u
#define DIEDFL_FORCEFEEDBACK 0x00000100u
#define DIENUM_STOP 0
#define DIENUM_CONTINUE 1

#define DISCL_EXCLUSIVE 0x00000001u
#define DISCL_NONEXCLUSIVE 0x00000002u
#define DISCL_FOREGROUND 0x00000004u
#define DISCL_BACKGROUND 0x00000008u

#define DIDFT_ALL 0x00000000u
#define DIDFT_RELAXIS 0x00000001u
#define DIDFT_ABSAXIS 0x00000002u
#define DIDFT_AXIS 0x00000003u
#define DIDFT_PSHBUTTON 0x00000004u
#define DIDFT_BUTTON 0x0000000Cu
#define DIDFT_POV 0x00000010u
#define DIDFT_FFACTUATOR 0x01000000u
#define DIDFT_GETTYPE(n) ((n) & 0xFFu)
#define DIDFT_GETINSTANCE(n) (((n) >> 8) & 0xFFFFu)
#define DIDFT_MAKEINSTANCE(n) ((DWORD)(n) << 8)

#define DIDC_ATTACHED 0x00000001u
#define DIDC_FORCEFEEDBACK 0x00000100u

#define DIPH_DEVICE 0
#define DIPH_BYOFFSET 1
#define DIPH_BYID 2

#define DIJOFS_X 0
#define DIJOFS_Y 4
#define DIJOFS_Z 8
#define DIJOFS_RX 12
#define DIJOFS_RY 16
#define DIJOFS_RZ 20
#define DIJOFS_SLIDER(n) (24 + (n)*4)
#define DIJOFS_POV(n) (32 + (n)*4)
#define DIJOFS_BUTTON(n) (48 + (n))

#define DIEFF_OBJECTIDS 0x00000001u
#define DIEFF_OBJECTOFFSETS 0x00000002u
#define DIEFF_CARTESIAN 0x00000010u
#define DIEFF_POLAR 0x00000020u
#define DIEFF_SPHERICAL 0x00000040u

#define DIEP_DURATION 0x00000001u
#define DIEP_SAMPLEPERIOD 0x00000002u
#define DIEP_GAIN 0x00000004u
#define DIEP_TRIGGERBUTTON 0x00000008u
#define DIEP_TRIGGERREPEATINTERVAL 0x00000010u
#define DIEP_AXES 0x00000020u
#define DIEP_DIRECTION 0x00000040u
#define DIEP_ENVELOPE 0x00000080u
#define DIEP_TYPESPECIFICPARAMS 0x00000100u
#define DIEP_STARTDELAY 0x00000200u
#define DIEP_ALLPARAMS 0x000003FFu
#define DIEP_START 0x20000000u
#define DIEP_NORESTART 0x40000000u
#define DIEP_NODOWNLOAD 0x80000000u

#define DIEB_NOTRIGGER 0xFFFFFFFFu
#define DIES_SOLO 0x00000001u
#define DIES_NODOWNLOAD 0x80000000u
#define DIEGES_PLAYING 0x00000001u
#define DIEGES_EMULATED 0x00000002u
#define DI_FFNOMINALMAX 10000
#define DI_DEGREES 100
#define DI_SECONDS 1000000

typedef const GUID *DIPROPID;
#define DIPROP_RANGE ((DIPROPID)(uintptr_t)4)

typedef struct DIDEVICEINSTANCEA
{
  DWORD dwSize;
  GUID guidInstance;
  GUID guidProduct; // Data1 = product id << 16 | vendor id
  DWORD dwDevType;
  CHAR tszInstanceName[MAX_PATH];
  CHAR tszProductName[MAX_PATH];
  GUID guidFFDriver;
  WORD wUsagePage;
  WORD wUsage;
} DIDEVICEINSTANCEA, *LPDIDEVICEINSTANCEA;
typedef const DIDEVICEINSTANCEA *LPCDIDEVICEINSTANCEA;

typedef struct DIDEVICEOBJECTINSTANCEA
{
  DWORD dwSize;
  GUID guidType;
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
  CHAR tszName[MAX_PATH];
  DWORD dwFFMaxForce;
  DWORD dwFFForceResolution;
  WORD wCollectionNumber;
  WORD wDesignatorIndex;
  WORD wUsagePage;
  WORD wUsage;
  DWORD dwDimension;
  WORD wExponent;
  WORD wReportId;
} DIDEVICEOBJECTINSTANCEA, *LPDIDEVICEOBJECTINSTANCEA;
typedef const DIDEVICEOBJECTINSTANCEA *LPCDIDEVICEOBJECTINSTANCEA;

typedef struct DIDEVCAPS
{
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwDevType;
  DWORD dwAxes;
  DWORD dwButtons;
  DWORD dwPOVs;
  DWORD dwFFSamplePeriod;
  DWORD dwFFMinTimeResolution;
  DWORD dwFirmwareRevision;
  DWORD dwHardwareRevision;
  DWORD dwFFDriverVersion;
} DIDEVCAPS, *LPDIDEVCAPS;

typedef struct DIPROPHEADER
{
  DWORD dwSize;
  DWORD dwHeaderSize;
  DWORD dwObj;
  DWORD dwHow;
} DIPROPHEADER, *LPDIPROPHEADER;
typedef const DIPROPHEADER *LPCDIPROPHEADER;

typedef struct DIPROPRANGE
{
  DIPROPHEADER diph;
  LONG lMin;
  LONG lMax;
} DIPROPRANGE;

typedef struct _DIOBJECTDATAFORMAT
{
  const GUID *pguid;
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
} DIOBJECTDATAFORMAT;

typedef struct _DIDATAFORMAT
{
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  const DIOBJECTDATAFORMAT *rgodf;
} DIDATAFORMAT, *LPDIDATAFORMAT;
typedef const DIDATAFORMAT *LPCDIDATAFORMAT;

typedef struct DIJOYSTATE2
{
  LONG lX, lY, lZ;
  LONG lRx, lRy, lRz;
  LONG rglSlider[2];
  DWORD rgdwPOV[4]; // hundredths of a degree clockwise from north, 0xFFFFFFFF centred
  BYTE rgbButtons[128];
  LONG lVX, lVY, lVZ, lVRx, lVRy, lVRz;
  LONG rglVSlider[2];
  LONG lAX, lAY, lAZ, lARx, lARy, lARz;
  LONG rglASlider[2];
  LONG lFX, lFY, lFZ, lFRx, lFRy, lFRz;
  LONG rglFSlider[2];
} DIJOYSTATE2, *LPDIJOYSTATE2;

// The only data format the devices accept.
extern const DIDATAFORMAT c_dfDIJoystick2;

typedef struct DIENVELOPE
{
  DWORD dwSize;
  DWORD dwAttackLevel;
  DWORD dwAttackTime;
  DWORD dwFadeLevel;
  DWORD dwFadeTime;
} DIENVELOPE, *LPDIENVELOPE;

typedef struct DIEFFECT
{
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwDuration; // microseconds, INFINITE for endless
  DWORD dwSamplePeriod;
  DWORD dwGain;
  DWORD dwTriggerButton;
  DWORD dwTriggerRepeatInterval;
  DWORD cAxes;
  LPDWORD rgdwAxes;
  LONG *rglDirection;
  LPDIENVELOPE lpEnvelope;
  DWORD cbTypeSpecificParams;
  LPVOID lpvTypeSpecificParams;
  DWORD dwStartDelay;
} DIEFFECT, *LPDIEFFECT;
typedef const DIEFFECT *LPCDIEFFECT;

typedef struct DICONDITION
{
  LONG lOffset;
  LONG lPositiveCoefficient;
  LONG lNegativeCoefficient;
  DWORD dwPositiveSaturation;
  DWORD dwNegativeSaturation;
  LONG lDeadBand;
} DICONDITION;

typedef struct DICONSTANTFORCE
{
  LONG lMagnitude;
} DICONSTANTFORCE;

typedef struct DIPERIODIC
{
  DWORD dwMagnitude;
  LONG lOffset;
  DWORD dwPhase;
  DWORD dwPeriod;
} DIPERIODIC;

typedef struct DIRAMPFORCE
{
  LONG lStart;
  LONG lEnd;
} DIRAMPFORCE;

extern const GUID IID_IDirectInput8A;
extern const GUID GUID_XAxis, GUID_YAxis, GUID_ZAxis, GUID_RxAxis, GUID_RyAxis, GUID_RzAxis, GUID_Slider,
  GUID_Button, GUID_POV;
extern const GUID GUID_ConstantForce, GUID_RampForce, GUID_Square, GUID_Sine, GUID_Triangle, GUID_SawtoothUp,
  GUID_SawtoothDown, GUID_Spring, GUID_Damper, GUID_Inertia, GUID_Friction;

struct IDirectInputEffect : public IUnknown
{
  virtual HRESULT GetEffectGuid(GUID *guid) = 0;
  virtual HRESULT GetParameters(LPDIEFFECT effect, DWORD flags) = 0;
  // DIEP_TYPESPECIFICPARAMS, DIEP_DIRECTION, DIEP_DURATION, DIEP_GAIN are applied; the
  // effect is downloaded again unless DIEP_NODOWNLOAD; DIEP_START starts it.
  virtual HRESULT SetParameters(LPCDIEFFECT effect, DWORD flags) = 0;
  // iterations INFINITE plays it until stopped.
  virtual HRESULT Start(DWORD iterations, DWORD flags) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetEffectStatus(LPDWORD flags) = 0;
  virtual HRESULT Download() = 0;
  virtual HRESULT Unload() = 0;
};
typedef IDirectInputEffect *LPDIRECTINPUTEFFECT;

typedef BOOL(CALLBACK *LPDIENUMDEVICEOBJECTSCALLBACKA)(LPCDIDEVICEOBJECTINSTANCEA object, LPVOID ref);

struct IDirectInputDevice8A : public IUnknown
{
  virtual HRESULT GetCapabilities(LPDIDEVCAPS caps) = 0;
  // Axes (DIDFT_AXIS), buttons (DIDFT_BUTTON), hats (DIDFT_POV) or all (DIDFT_ALL).
  virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) = 0;
  virtual HRESULT GetProperty(DIPROPID prop, LPDIPROPHEADER header) = 0;
  virtual HRESULT SetProperty(DIPROPID prop, LPCDIPROPHEADER header) = 0;
  // DI_OK when newly acquired, S_FALSE when it already was.
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  virtual HRESULT GetDeviceState(DWORD size, LPVOID data) = 0;
  virtual HRESULT SetDataFormat(LPCDIDATAFORMAT format) = 0;
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
  virtual HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEA info) = 0;
  virtual HRESULT CreateEffect(REFGUID type, LPCDIEFFECT params, LPDIRECTINPUTEFFECT *effect, LPUNKNOWN outer) = 0;
  virtual HRESULT Poll() = 0;
};
typedef IDirectInputDevice8A *LPDIRECTINPUTDEVICE8A;

typedef BOOL(CALLBACK *LPDIENUMDEVICESCALLBACKA)(LPCDIDEVICEINSTANCEA instance, LPVOID ref);

struct IDirectInput8A : public IUnknown
{
  virtual HRESULT CreateDevice(REFGUID instance, LPDIRECTINPUTDEVICE8A *device, LPUNKNOWN outer) = 0;
  virtual HRESULT EnumDevices(DWORD dev_type, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref, DWORD flags) = 0;
  // DI_OK when attached, DI_NOEFFECT when not.
  virtual HRESULT GetDeviceStatus(REFGUID instance) = 0;
};
typedef IDirectInput8A *LPDIRECTINPUT8A;

HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID *out, LPUNKNOWN outer);

// Whether the controller of this product is one XInput serves (an SDL game controller;
// for fake devices, their xinput flag). Stands for the system's device-identifier query.
bool dinput_is_xinput_product(REFGUID product);

// Fake devices: while on, DirectInput lists only these, in the order added.
struct DInputFakeDeviceDesc
{
  const char *instanceName;
  const char *productName;
  WORD vendorId, productId;
  bool xinput;
  int axisCount;   // 0..6: X, Y, Z, Rz, slider 0, slider 1
  int buttonCount; // 0..128
  int povCount;    // 0..4
  bool forceFeedback;
};
struct DInputFakeEffect
{
  GUID type;
  DWORD flags, duration, samplePeriod, gain, triggerButton, axisCount;
  DWORD axes[3];
  LONG direction[3];
  BYTE typeSpecific[32];
  DWORD typeSpecificSize;
  bool downloaded, playing;
  DWORD iterations, startFlags;
  int paramSends;
};
void dinput_use_fake_devices(bool on);
// Answers the device id (its instance GUID's Data1).
int dinput_fake_add_device(const DInputFakeDeviceDesc &desc);
void dinput_fake_remove_device(int id);
// Axis values are raw (-32768..32767) and scaled into the device's ranges when read.
void dinput_fake_set_state(int id, const LONG axes[6], const DWORD povs[4], const BYTE buttons[128]);
// The next n state reads answer DIERR_INPUTLOST and drop acquisition.
void dinput_fake_lose_input(int id, int n);
// The next n CreateEffect calls fail.
void dinput_fake_refuse_effects(int id, int n);
int dinput_fake_effect_count(int id);
bool dinput_fake_get_effect(int id, int index, DInputFakeEffect *out);
bool dinput_fake_is_acquired(int id);
