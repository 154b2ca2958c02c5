/*
 * Implements DirectInput 8 game-controller devices and force-feedback effects over SDL joysticks
 * and haptics, or over fake devices that tests create and drive. DirectInput8Create returns a
 * DirectInput object whose CreateDevice, EnumDevices and GetDeviceStatus build on enumerate(),
 * which lists either the fakes or the SDL joysticks. A Device reports state only after
 * SetDataFormat and Acquire, and it rescales raw axes into per-axis ranges. Effects keep a
 * DInputFakeEffect record of their parameters, become SDL haptic effects on Download, and are all
 * unloaded whenever their device unacquires. Open devices stay in a list so tests can read the
 * live effect records.
 */
#include "sdlwin_internal.h"
#include <sdlwin/ost_dinput.h>
#include <SDL.h>
#include <string.h>
#include <string>
#include <vector>

// DirectInput8Create compares the requested interface with IID_IDirectInput8A, and kind_of sorts
// effect GUIDs into families.
const GUID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
// The object GUIDs differ only in their first field, so the macro takes just that field.
#define OST_DI_OBJ_GUID(name, d1) const GUID name = {d1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}}
OST_DI_OBJ_GUID(GUID_XAxis, 0xA36D02E0);
OST_DI_OBJ_GUID(GUID_YAxis, 0xA36D02E1);
OST_DI_OBJ_GUID(GUID_ZAxis, 0xA36D02E2);
OST_DI_OBJ_GUID(GUID_RxAxis, 0xA36D02F4);
OST_DI_OBJ_GUID(GUID_RyAxis, 0xA36D02F5);
OST_DI_OBJ_GUID(GUID_RzAxis, 0xA36D02E3);
OST_DI_OBJ_GUID(GUID_Slider, 0xA36D02E4);
OST_DI_OBJ_GUID(GUID_Button, 0xA36D02F0);
OST_DI_OBJ_GUID(GUID_POV, 0xA36D02F2);
// The effect GUIDs likewise differ only in their first field.
#define OST_DI_EFF_GUID(name, d1) const GUID name = {d1, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}}
OST_DI_EFF_GUID(GUID_ConstantForce, 0x13541C20);
OST_DI_EFF_GUID(GUID_RampForce, 0x13541C21);
OST_DI_EFF_GUID(GUID_Square, 0x13541C22);
OST_DI_EFF_GUID(GUID_Sine, 0x13541C23);
OST_DI_EFF_GUID(GUID_Triangle, 0x13541C24);
OST_DI_EFF_GUID(GUID_SawtoothUp, 0x13541C25);
OST_DI_EFF_GUID(GUID_SawtoothDown, 0x13541C26);
OST_DI_EFF_GUID(GUID_Spring, 0x13541C27);
OST_DI_EFF_GUID(GUID_Damper, 0x13541C28);
OST_DI_EFF_GUID(GUID_Inertia, 0x13541C29);
OST_DI_EFF_GUID(GUID_Friction, 0x13541C2A);

// SetDataFormat checks only the address of c_dfDIJoystick2, not these entries.
static const DIOBJECTDATAFORMAT joystick2_objects[] = {
  {&GUID_XAxis, DIJOFS_X, DIDFT_AXIS, 0}, {&GUID_YAxis, DIJOFS_Y, DIDFT_AXIS, 0},
  {&GUID_ZAxis, DIJOFS_Z, DIDFT_AXIS, 0}, {&GUID_RzAxis, DIJOFS_RZ, DIDFT_AXIS, 0}};
// The fields follow DIDATAFORMAT order: struct size, object size, flags, state size, object count,
// object table.
const DIDATAFORMAT c_dfDIJoystick2 = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 1, sizeof(DIJOYSTATE2), 4,
  joystick2_objects};

#define DIERR_NOTFOUND ((HRESULT)0x80070002L)

bool sdlwin_init_joysticks()
{
  // 0 means untried, 1 ready and -1 failed. A failure is remembered, so later calls never retry.
  static int state = 0;
  if (!state)
  {
    // Set before the subsystem starts, so joystick events keep arriving while no window of the
    // program has focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    state = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0 ? 1 : -1;
    // Haptics start only after joysticks succeed, and their result does not change the return
    // value.
    if (state > 0)
      SDL_InitSubSystem(SDL_INIT_HAPTIC);
  }
  return state > 0;
}

// Caches SDL_IsGameController per GUID-and-name pair, so repeated enumerations ask SDL once per
// kind of pad. A null name counts as an empty one.
bool sdlwin_is_game_controller(int index)
{
  struct Kind
  {
    SDL_JoystickGUID guid;
    std::string name;
    bool controller;
  };
  static std::vector<Kind> *kinds = new std::vector<Kind>;
  const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(index);
  const char *n = SDL_JoystickNameForIndex(index);
  const std::string name = n ? n : "";
  for (const Kind &k : *kinds)
    if (memcmp(&k.guid, &guid, sizeof(guid)) == 0 && k.name == name)
      return k.controller;
  if (kinds->size() >= 64) // more kinds than a machine ever sees: start over rather than grow
    kinds->clear();
  kinds->push_back({guid, name, SDL_IsGameController(index) == SDL_TRUE});
  return kinds->back().controller;
}

namespace
{
// Layout axes in state order, with their data offsets and object types.
const DWORD axis_offsets[6] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RZ, DIJOFS_SLIDER(0), DIJOFS_SLIDER(1)};
// Both sliders report GUID_Slider and differ only by offset, at indices 4 and 5.
const GUID *const axis_guids[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RzAxis, &GUID_Slider, &GUID_Slider};

// A test-driven controller. desc holds clamped counts and flags, the names are owned here, and
// axes hold raw values in -32768..32767 that GetDeviceState rescales per device.
struct FakeDevice
{
  int id;
  DInputFakeDeviceDesc desc;
  std::string instanceName, productName;
  LONG axes[6] = {};
  // All ones marks a centered hat, the same value GetDeviceState uses for centered or absent hats.
  DWORD povs[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  BYTE buttons[128] = {};
  // loseInput counts how many coming GetDeviceState calls fail with DIERR_INPUTLOST. refuseEffects
  // counts how many coming CreateEffect calls fail with DIERR_DEVICEFULL.
  int loseInput = 0;
  int refuseEffects = 0;
  // Mirrors the acquisition of any Device opened on this fake, for dinput_fake_is_acquired.
  bool acquired = false;
  std::vector<DInputFakeEffect *> effects; // live effect records of open devices
};

// While true, enumeration lists only fakes and DirectInput8Create does not start SDL joysticks.
bool use_fakes = false;
// Ids start at 1 and are never reused, because a fakeId of 0 in DevInfo marks a real device.
int next_fake_id = 1;
std::vector<FakeDevice> &fakes()
{
  static std::vector<FakeDevice> *v = new std::vector<FakeDevice>;
  return *v;
}

// Vector growth or erase moves elements, so returned pointers are short-lived. Device::fake()
// looks the fake up again on every use.
FakeDevice *find_fake(int id)
{
  for (FakeDevice &f : fakes())
    if (f.id == id)
      return &f;
  return nullptr;
}

// One attached controller as enumeration sees it.
struct DevInfo
{
  GUID instance, product;
  std::string name, productName;
  bool xinput = false;
  int fakeId = 0;
  SDL_JoystickID sdlId = -1;
};

// The id goes in the first field: real devices use 0x10000 plus the SDL instance id, fakes use
// their fake id.
GUID make_instance_guid(uint32_t id)
{
  GUID g = {id, 0x05D1, 0x4F53, {'O', 'S', 'T', 'R', 'J', 'O', 'Y', 0}};
  return g;
}

GUID make_product_guid(WORD vendor, WORD product)
{
  // Packs the product into the high 16 bits and the vendor into the low 16. For example, vendor
  // 0x1234 and product 0x5678 give 0x56781234.
  GUID g = {(uint32_t)product << 16 | vendor, 0, 0, {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'}};
  return g;
}

// Rebuilt on every call, so CreateDevice, EnumDevices and GetDeviceStatus see pads plugged in or
// out at once. With fakes on, real joysticks are never listed; if SDL joysticks fail to start, the
// list is empty.
std::vector<DevInfo> enumerate()
{
  std::vector<DevInfo> list;
  if (use_fakes)
  {
    for (FakeDevice &f : fakes())
    {
      DevInfo d;
      d.instance = make_instance_guid((uint32_t)f.id);
      d.product = make_product_guid(f.desc.vendorId, f.desc.productId);
      d.name = f.instanceName;
      d.productName = f.productName;
      d.xinput = f.desc.xinput;
      d.fakeId = f.id;
      list.push_back(d);
    }
    return list;
  }
  if (!sdlwin_init_joysticks())
    return list;
  for (int i = 0; i < SDL_NumJoysticks(); i++)
  {
    DevInfo d;
    d.sdlId = SDL_JoystickGetDeviceInstanceID(i);
    d.instance = make_instance_guid(0x10000u + (uint32_t)d.sdlId);
    d.product = make_product_guid(SDL_JoystickGetDeviceVendor(i), SDL_JoystickGetDeviceProduct(i));
    const char *n = SDL_JoystickNameForIndex(i);
    // A null SDL name becomes "Joystick", and real devices use the same text for instance and
    // product names.
    d.name = d.productName = n ? n : "Joystick";
    // dinput_is_xinput_product reports this flag.
    d.xinput = sdlwin_is_game_controller(i);
    list.push_back(d);
  }
  return list;
}

// Device indexes shift as pads come and go, so the stable instance id is mapped to the current
// index just before opening. Returns -1 if the pad is gone.
int sdl_index_of(SDL_JoystickID id)
{
  for (int i = 0; i < SDL_NumJoysticks(); i++)
    if (SDL_JoystickGetDeviceInstanceID(i) == id)
      return i;
  return -1;
}

struct Device;
// Each Device joins this list in CreateDevice and leaves it in its final Release; live_effects_of
// walks it.
std::vector<Device *> &open_devices()
{
  static std::vector<Device *> *v = new std::vector<Device *>;
  return *v;
}

// A reference-counted effect. device is cleared when its device is released first, after which
// calls that need it return DIERR_INPUTLOST. rec holds parameters and play state, and hapticId is
// the SDL effect id, or -1 when nothing is downloaded to a haptic.
struct Effect final : IDirectInputEffect
{
  ULONG refs = 1;
  Device *device;
  GUID type;
  DInputFakeEffect rec = {};
  int hapticId = -1;

  // No other interface is offered: every QueryInterface fails and clears the output.
  HRESULT QueryInterface(REFIID, void **object) override
  {
    if (object)
      *object = nullptr;
    return DIERR_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override;
  HRESULT GetEffectGuid(GUID *guid) override
  {
    if (!guid)
      return DIERR_INVALIDPARAM;
    *guid = type;
    return DI_OK;
  }
  HRESULT GetParameters(LPDIEFFECT effect, DWORD flags) override;
  HRESULT SetParameters(LPCDIEFFECT effect, DWORD flags) override;
  HRESULT Start(DWORD iterations, DWORD flags) override;
  HRESULT Stop() override;
  HRESULT GetEffectStatus(LPDWORD flags) override;
  HRESULT Download() override;
  HRESULT Unload() override;

  HRESULT storeParams(LPCDIEFFECT e, DWORD flags);
  bool toSdl(SDL_HapticEffect &out) const;
};

// Axis ranges default to 0..65535 per axis. The default cooperative flags let Acquire work before
// SetCooperativeLevel, and formatSet gates both Acquire and GetDeviceState.
struct Device final : IDirectInputDevice8A
{
  ULONG refs = 1;
  DevInfo info;
  SDL_Joystick *joy = nullptr;
  SDL_Haptic *haptic = nullptr;
  bool formatSet = false;
  HWND coopWindow = nullptr;
  DWORD coopFlags = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
  bool acquired = false;
  LONG rangeMin[6] = {0, 0, 0, 0, 0, 0};
  LONG rangeMax[6] = {65535, 65535, 65535, 65535, 65535, 65535};
  std::vector<Effect *> effects;

  // Looked up by id on each use, so a removed fake gives zero counts and attached() false.
  FakeDevice *fake() const { return info.fakeId ? find_fake(info.fakeId) : nullptr; }
  int axisCount() const
  {
    if (info.fakeId)
      return fake() ? fake()->desc.axisCount : 0;
    int n = joy ? SDL_JoystickNumAxes(joy) : 0;
    // Counts are clamped to the DIJOYSTATE2 slots this code fills (6 axes, 128 buttons, 4 hats),
    // and a negative SDL answer counts as 0.
    return n < 0 ? 0 : n > 6 ? 6 : n;
  }
  int buttonCount() const
  {
    if (info.fakeId)
      return fake() ? fake()->desc.buttonCount : 0;
    int n = joy ? SDL_JoystickNumButtons(joy) : 0;
    return n < 0 ? 0 : n > 128 ? 128 : n;
  }
  int povCount() const
  {
    if (info.fakeId)
      return fake() ? fake()->desc.povCount : 0;
    int n = joy ? SDL_JoystickNumHats(joy) : 0;
    return n < 0 ? 0 : n > 4 ? 4 : n;
  }
  bool forceFeedback() const { return info.fakeId ? (fake() && fake()->desc.forceFeedback) : haptic != nullptr; }
  bool attached() const
  {
    if (info.fakeId)
      return fake() != nullptr;
    return joy && SDL_JoystickGetAttached(joy);
  }
  bool foregroundLost() const
  {
    // Foreground mode loses input whenever its window is not the active one. Acquire and every
    // GetDeviceState check this.
    return (coopFlags & DISCL_FOREGROUND) && coopWindow != sdlwin_active_window();
  }
  // Unacquiring unloads every effect and destroys its SDL haptic effect, so effects must be
  // downloaded again after the next Acquire.
  void setAcquired(bool on)
  {
    acquired = on;
    if (FakeDevice *f = fake())
      f->acquired = on;
    if (!on)
      for (Effect *e : effects)
        e->Unload();
  }
  // Only offsets of axes this device has will match. For example, with 3 axes, DIJOFS_RZ gives -1.
  int axisByOffset(DWORD ofs) const
  {
    for (int i = 0; i < axisCount(); i++)
      if (axis_offsets[i] == ofs)
        return i;
    return -1;
  }

  HRESULT QueryInterface(REFIID, void **object) override
  {
    if (object)
      *object = nullptr;
    return DIERR_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // On the final release the device unacquires, detaches its effects (which may outlive it),
  // closes its SDL handles and leaves the open list.
  ULONG Release() override
  {
    if (--refs)
      return refs;
    setAcquired(false);
    for (Effect *e : effects)
      e->device = nullptr;
    if (haptic)
      SDL_HapticClose(haptic);
    if (joy)
      SDL_JoystickClose(joy);
    auto &open = open_devices();
    for (size_t i = 0; i < open.size(); i++)
      if (open[i] == this)
        open.erase(open.begin() + i);
    delete this;
    return 0;
  }

  HRESULT GetCapabilities(LPDIDEVCAPS caps) override
  {
    if (!caps || caps->dwSize != sizeof(DIDEVCAPS))
      return DIERR_INVALIDPARAM;
    // Keeps the caller's dwSize and zeroes everything after it before filling.
    memset((char *)caps + sizeof(DWORD), 0, sizeof(DIDEVCAPS) - sizeof(DWORD));
    caps->dwFlags = (attached() ? DIDC_ATTACHED : 0) | (forceFeedback() ? DIDC_FORCEFEEDBACK : 0);
    caps->dwDevType = 0x15; // DI8DEVTYPE_GAMEPAD
    caps->dwAxes = axisCount();
    caps->dwButtons = buttonCount();
    caps->dwPOVs = povCount();
    return DI_OK;
  }

  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) override
  {
    if (!callback)
      return DIERR_INVALIDPARAM;
    DIDEVICEOBJECTINSTANCEA o;
    // Returns false when the callback asks to stop, which ends the whole enumeration, not only the
    // current kind.
    auto offer = [&](const GUID &g, DWORD ofs, DWORD type, const char *name) {
      memset(&o, 0, sizeof(o));
      o.dwSize = sizeof(o);
      o.guidType = g;
      o.dwOfs = ofs;
      o.dwType = type;
      snprintf(o.tszName, sizeof(o.tszName), "%s", name);
      return callback(&o, ref) != DIENUM_STOP;
    };
    static const char *const axis_names[6] = {"X Axis", "Y Axis", "Z Axis", "Z Rotation", "Slider", "Slider"};
    // DIDFT_ALL is zero, so it is compared exactly; masking with it would select nothing.
    bool all = flags == DIDFT_ALL;
    if (all || (flags & DIDFT_AXIS))
      for (int i = 0; i < axisCount(); i++)
        if (!offer(*axis_guids[i], axis_offsets[i], DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(i), axis_names[i]))
          return DI_OK;
    if (all || (flags & DIDFT_BUTTON))
      for (int i = 0; i < buttonCount(); i++)
        if (!offer(GUID_Button, DIJOFS_BUTTON(i), DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i), "Button"))
          return DI_OK;
    if (all || (flags & DIDFT_POV))
      for (int i = 0; i < povCount(); i++)
        if (!offer(GUID_POV, DIJOFS_POV(i), DIDFT_POV | DIDFT_MAKEINSTANCE(i), "Hat Switch"))
          return DI_OK;
    return DI_OK;
  }

  // Axis indices the property header names, or -1 for none.
  bool propertyAxes(LPCDIPROPHEADER h, int *first, int *last) const
  {
    // Device-wide with object 0 names every axis. For example, 4 axes give 0..3; no axes give -1,
    // which fails.
    if (h->dwHow == DIPH_DEVICE && h->dwObj == 0)
      *first = 0, *last = axisCount() - 1;
    else if (h->dwHow == DIPH_BYOFFSET)
      *first = *last = axisByOffset(h->dwObj);
    else if (h->dwHow == DIPH_BYID && (DIDFT_GETTYPE(h->dwObj) & DIDFT_AXIS))
    {
      // Recovers the index that EnumObjects encoded with DIDFT_MAKEINSTANCE.
      int i = (int)DIDFT_GETINSTANCE(h->dwObj);
      *first = *last = i < axisCount() ? i : -1;
    }
    else
      return false;
    return *first >= 0;
  }

  HRESULT GetProperty(DIPROPID prop, LPDIPROPHEADER header) override
  {
    if (prop != DIPROP_RANGE || !header || header->dwSize != sizeof(DIPROPRANGE) ||
        header->dwHeaderSize != sizeof(DIPROPHEADER))
      return DIERR_INVALIDPARAM;
    int a, b;
    // A range is read from one axis only, so a device-wide request fails unless the device has
    // exactly one axis.
    if (!propertyAxes(header, &a, &b) || a != b)
      return DIERR_NOTFOUND;
    DIPROPRANGE *r = (DIPROPRANGE *)header;
    r->lMin = rangeMin[a];
    r->lMax = rangeMax[a];
    return DI_OK;
  }

  HRESULT SetProperty(DIPROPID prop, LPCDIPROPHEADER header) override
  {
    if (prop != DIPROP_RANGE || !header || header->dwSize != sizeof(DIPROPRANGE) ||
        header->dwHeaderSize != sizeof(DIPROPHEADER))
      return DIERR_INVALIDPARAM;
    const DIPROPRANGE *r = (const DIPROPRANGE *)header;
    // Equal bounds are rejected too, so the span in GetDeviceState is never zero.
    if (r->lMin >= r->lMax)
      return DIERR_INVALIDPARAM;
    int a, b;
    if (!propertyAxes(header, &a, &b))
      return DIERR_NOTFOUND;
    // A device-wide set writes the same range to every axis.
    for (int i = a; i <= b; i++)
      rangeMin[i] = r->lMin, rangeMax[i] = r->lMax;
    return DI_OK;
  }

  HRESULT Acquire() override
  {
    if (!formatSet)
      return DIERR_INVALIDPARAM;
    if (foregroundLost())
      return DIERR_OTHERAPPHASPRIO;
    // S_FALSE is a success code, so callers testing SUCCEEDED carry on.
    if (acquired)
      return S_FALSE;
    setAcquired(true);
    return DI_OK;
  }

  HRESULT Unacquire() override
  {
    if (!acquired)
      return DI_NOEFFECT;
    setAcquired(false);
    return DI_OK;
  }

  HRESULT GetDeviceState(DWORD size, LPVOID data) override
  {
    if (!data || size != sizeof(DIJOYSTATE2) || !formatSet)
      return DIERR_INVALIDPARAM;
    if (acquired && foregroundLost())
    {
      setAcquired(false);
      return DIERR_INPUTLOST;
    }
    if (!acquired)
      return DIERR_NOTACQUIRED;
    LONG axes[6] = {};
    DWORD povs[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    BYTE buttons[128] = {};
    if (info.fakeId)
    {
      FakeDevice *f = fake();
      // A removed fake or a pending loseInput count both drop acquisition, and each such call
      // spends one count.
      if (!f || f->loseInput > 0)
      {
        if (f)
          f->loseInput--;
        setAcquired(false);
        return DIERR_INPUTLOST;
      }
      memcpy(axes, f->axes, sizeof(axes));
      memcpy(povs, f->povs, sizeof(povs));
      memcpy(buttons, f->buttons, sizeof(buttons));
    }
    else
    {
      if (!attached())
      {
        setAcquired(false);
        return DIERR_INPUTLOST;
      }
      // Refreshes SDL's joystick state, so the values are current without an event pump.
      SDL_JoystickUpdate();
      for (int i = 0; i < axisCount(); i++)
        axes[i] = SDL_JoystickGetAxis(joy, i);
      for (int i = 0; i < povCount(); i++)
        povs[i] = hatAngle(SDL_JoystickGetHat(joy, i));
      for (int i = 0; i < buttonCount(); i++)
        buttons[i] = SDL_JoystickGetButton(joy, i) ? 0x80 : 0;
    }
    DIJOYSTATE2 *s = (DIJOYSTATE2 *)data;
    memset(s, 0, sizeof(*s));
    LONG *fields[6] = {&s->lX, &s->lY, &s->lZ, &s->lRz, &s->rglSlider[0], &s->rglSlider[1]};
    for (int i = 0; i < axisCount(); i++)
    {
      // Maps raw v linearly onto the axis range, using 64-bit products so large ranges do not
      // overflow. For example, with -1000..1000, v=-32768 gives -1000, v=0 gives 0 and v=32767
      // gives 1000.
      int64_t span = (int64_t)rangeMax[i] - rangeMin[i];
      *fields[i] = (LONG)(rangeMin[i] + ((int64_t)axes[i] + 32768) * span / 65535);
    }
    memcpy(s->rgdwPOV, povs, sizeof(povs));
    // Hats beyond the count read as centered, overwriting any value a fake set for them.
    for (int i = povCount(); i < 4; i++)
      s->rgdwPOV[i] = 0xFFFFFFFFu;
    // Only buttonCount bytes are copied; the rest stay zero from the memset.
    memcpy(s->rgbButtons, buttons, buttonCount());
    return DI_OK;
  }

  // SDL hat bits become hundredths of a degree clockwise from up; for example, right-down gives
  // 13500. Centered, or any other combination, gives all ones.
  static DWORD hatAngle(Uint8 hat)
  {
    switch (hat)
    {
      case SDL_HAT_UP: return 0;
      case SDL_HAT_RIGHTUP: return 4500;
      case SDL_HAT_RIGHT: return 9000;
      case SDL_HAT_RIGHTDOWN: return 13500;
      case SDL_HAT_DOWN: return 18000;
      case SDL_HAT_LEFTDOWN: return 22500;
      case SDL_HAT_LEFT: return 27000;
      case SDL_HAT_LEFTUP: return 31500;
      default: return 0xFFFFFFFFu;
    }
  }

  HRESULT SetDataFormat(LPCDIDATAFORMAT format) override
  {
    // Only this file's c_dfDIJoystick2 is accepted, compared by address, and only while not
    // acquired.
    if (format != &c_dfDIJoystick2)
      return DIERR_INVALIDPARAM;
    if (acquired)
      return DIERR_INVALIDPARAM;
    formatSet = true;
    return DI_OK;
  }

  HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override
  {
    bool ex = flags & DISCL_EXCLUSIVE, nonex = flags & DISCL_NONEXCLUSIVE;
    bool fg = flags & DISCL_FOREGROUND, bg = flags & DISCL_BACKGROUND;
    // Exactly one of exclusive or nonexclusive, and one of foreground or background, must be set.
    // Foreground needs a window because foregroundLost compares it with the active one.
    if (ex == nonex || fg == bg || (fg && !IsWindow(hwnd)))
      return DIERR_INVALIDPARAM;
    coopWindow = hwnd;
    coopFlags = flags;
    return DI_OK;
  }

  HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEA out) override
  {
    if (!out || out->dwSize != sizeof(DIDEVICEINSTANCEA))
      return DIERR_INVALIDPARAM;
    fill_instance(info, out);
    return DI_OK;
  }

  HRESULT CreateEffect(REFGUID type, LPCDIEFFECT params, LPDIRECTINPUTEFFECT *out, LPUNKNOWN) override;

  // GetDeviceState reads SDL directly, so polling only reports whether the device is acquired.
  HRESULT Poll() override { return acquired ? DI_NOEFFECT : DIERR_NOTACQUIRED; }

  static void fill_instance(const DevInfo &d, LPDIDEVICEINSTANCEA out)
  {
    // Keeps the caller's dwSize, and snprintf cuts long names to the fixed buffers.
    memset((char *)out + sizeof(DWORD), 0, sizeof(*out) - sizeof(DWORD));
    out->guidInstance = d.instance;
    out->guidProduct = d.product;
    out->dwDevType = 0x15;
    snprintf(out->tszInstanceName, sizeof(out->tszInstanceName), "%s", d.name.c_str());
    snprintf(out->tszProductName, sizeof(out->tszProductName), "%s", d.productName.c_str());
    out->wUsagePage = 1;
    out->wUsage = 5;
  }
};

// Families decide the type-specific parameter size and the SDL union member that toSdl fills.
enum EffectKind
{
  KIND_NONE,
  KIND_CONDITION,
  KIND_CONSTANT,
  KIND_PERIODIC,
  KIND_RAMP
};

// Unknown GUIDs give KIND_NONE, which CreateEffect refuses with DIERR_DEVICENOTREG.
EffectKind kind_of(REFGUID g)
{
  if (IsEqualGUID(g, GUID_Spring) || IsEqualGUID(g, GUID_Damper) || IsEqualGUID(g, GUID_Inertia) ||
      IsEqualGUID(g, GUID_Friction))
    return KIND_CONDITION;
  if (IsEqualGUID(g, GUID_ConstantForce))
    return KIND_CONSTANT;
  if (IsEqualGUID(g, GUID_Square) || IsEqualGUID(g, GUID_Sine) || IsEqualGUID(g, GUID_Triangle) ||
      IsEqualGUID(g, GUID_SawtoothUp) || IsEqualGUID(g, GUID_SawtoothDown))
    return KIND_PERIODIC;
  if (IsEqualGUID(g, GUID_RampForce))
    return KIND_RAMP;
  return KIND_NONE;
}

HRESULT Device::CreateEffect(REFGUID type, LPCDIEFFECT params, LPDIRECTINPUTEFFECT *out, LPUNKNOWN)
{
  if (!out)
    return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (!forceFeedback())
    return DIERR_UNSUPPORTED;
  if (kind_of(type) == KIND_NONE)
    return DIERR_DEVICENOTREG;
  // A pending refuseEffects count makes this call fail once with DIERR_DEVICEFULL.
  if (FakeDevice *f = fake())
    if (f->refuseEffects > 0)
    {
      f->refuseEffects--;
      return DIERR_DEVICEFULL;
    }
  // Starts from full gain, no trigger button and infinite duration.
  Effect *e = new Effect;
  e->device = this;
  e->type = type;
  e->rec.type = type;
  e->rec.gain = 10000;
  e->rec.triggerButton = DIEB_NOTRIGGER;
  e->rec.duration = INFINITE;
  if (params)
  {
    // Given parameters are checked as a full set, so they must include valid axes, direction and
    // type-specific data, or no effect is made.
    HRESULT hr = e->storeParams(params, DIEP_ALLPARAMS);
    if (FAILED(hr))
    {
      delete e;
      return hr;
    }
  }
  effects.push_back(e);
  // Downloads at once only when parameters were given and the device is exclusively acquired. A
  // failed download still returns the effect.
  if (params && acquired && (coopFlags & DISCL_EXCLUSIVE))
    e->Download();
  *out = e;
  return DI_OK;
}

// The last release unloads the SDL effect and removes the effect from its device's list if that
// device still exists.
ULONG Effect::Release()
{
  if (--refs)
    return refs;
  Unload();
  if (device)
    for (size_t i = 0; i < device->effects.size(); i++)
      if (device->effects[i] == this)
        device->effects.erase(device->effects.begin() + i);
  delete this;
  return 0;
}

HRESULT Effect::storeParams(LPCDIEFFECT e, DWORD flags)
{
  if (!e || e->dwSize != sizeof(DIEFFECT))
    return DIERR_INVALIDPARAM;
  // Axes and direction require DIEFF_OBJECTOFFSETS and exactly one coordinate system.
  if (flags & (DIEP_AXES | DIEP_DIRECTION))
  {
    DWORD coords = e->dwFlags & (DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL);
    if (!(e->dwFlags & DIEFF_OBJECTOFFSETS) || (coords != DIEFF_CARTESIAN && coords != DIEFF_POLAR &&
                                                   coords != DIEFF_SPHERICAL))
      return DIERR_INVALIDPARAM;
    if (flags & DIEP_AXES)
    {
      // Takes 1 to 3 axes, each an offset of an axis this device has.
      if (e->cAxes < 1 || e->cAxes > 3 || !e->rgdwAxes)
        return DIERR_INVALIDPARAM;
      for (DWORD i = 0; i < e->cAxes; i++)
        if (!device || device->axisByOffset(e->rgdwAxes[i]) < 0)
          return DIERR_INVALIDPARAM;
      rec.axisCount = e->cAxes;
      memcpy(rec.axes, e->rgdwAxes, e->cAxes * sizeof(DWORD));
    }
    if (flags & DIEP_DIRECTION)
    {
      // The direction count must match the stored axes, so axes must be set in this call or an
      // earlier one.
      if (!e->rglDirection || e->cAxes != rec.axisCount)
        return DIERR_INVALIDPARAM;
      memset(rec.direction, 0, sizeof(rec.direction));
      memcpy(rec.direction, e->rglDirection, e->cAxes * sizeof(LONG));
    }
    rec.flags = e->dwFlags;
  }
  if (flags & DIEP_DURATION)
    rec.duration = e->dwDuration;
  if (flags & DIEP_SAMPLEPERIOD)
    rec.samplePeriod = e->dwSamplePeriod;
  if (flags & DIEP_GAIN)
    rec.gain = e->dwGain;
  if (flags & DIEP_TRIGGERBUTTON)
    rec.triggerButton = e->dwTriggerButton;
  if (flags & DIEP_TYPESPECIFICPARAMS)
  {
    EffectKind k = kind_of(type);
    // Several structs may be passed (for example, one DICONDITION per axis), so the size must be a
    // whole multiple.
    DWORD need = k == KIND_CONDITION ? sizeof(DICONDITION)
      : k == KIND_CONSTANT           ? sizeof(DICONSTANTFORCE)
      : k == KIND_PERIODIC           ? sizeof(DIPERIODIC)
                                     : sizeof(DIRAMPFORCE);
    if (!e->lpvTypeSpecificParams || e->cbTypeSpecificParams < need || e->cbTypeSpecificParams % need)
      return DIERR_INVALIDPARAM;
    // Data that fits rec.typeSpecific is kept whole; larger data keeps only its first struct.
    DWORD n = e->cbTypeSpecificParams < sizeof(rec.typeSpecific) ? e->cbTypeSpecificParams : need;
    memcpy(rec.typeSpecific, e->lpvTypeSpecificParams, n);
    rec.typeSpecificSize = n;
  }
  return DI_OK;
}

HRESULT Effect::GetParameters(LPDIEFFECT e, DWORD flags)
{
  if (!e || e->dwSize != sizeof(DIEFFECT))
    return DIERR_INVALIDPARAM;
  if (flags & DIEP_DURATION)
    e->dwDuration = rec.duration;
  if (flags & DIEP_GAIN)
    e->dwGain = rec.gain;
  if (flags & DIEP_TYPESPECIFICPARAMS)
  {
    // The caller's buffer must hold the stored bytes, and the size written back is the count
    // copied.
    if (!e->lpvTypeSpecificParams || e->cbTypeSpecificParams < rec.typeSpecificSize)
      return DIERR_INVALIDPARAM;
    memcpy(e->lpvTypeSpecificParams, rec.typeSpecific, rec.typeSpecificSize);
    e->cbTypeSpecificParams = rec.typeSpecificSize;
  }
  return DI_OK;
}

HRESULT Effect::SetParameters(LPCDIEFFECT e, DWORD flags)
{
  if (!device)
    return DIERR_INPUTLOST;
  HRESULT hr = storeParams(e, flags);
  if (FAILED(hr))
    return hr;
  // Counts every accepted set, even one that is not downloaded.
  rec.paramSends++;
  // Stores only; a later Download or Start sends the parameters.
  if (flags & DIEP_NODOWNLOAD)
    return DI_DOWNLOADSKIPPED;
  hr = Download();
  if (FAILED(hr))
    return hr;
  if (flags & DIEP_START)
    return Start(1, 0);
  return DI_OK;
}

HRESULT Effect::Download()
{
  if (!device)
    return DIERR_INPUTLOST;
  if (!device->acquired)
    return DIERR_NOTACQUIRED;
  if (!(device->coopFlags & DISCL_EXCLUSIVE))
    return DIERR_NOTEXCLUSIVEACQUIRED;
  // An effect needs axes and type-specific data before it can download.
  if (rec.axisCount == 0 || rec.typeSpecificSize == 0)
    return DIERR_INCOMPLETEEFFECT;
  // Without an SDL haptic, as with fakes, only rec.downloaded changes.
  if (device->haptic)
  {
    SDL_HapticEffect h;
    if (!toSdl(h))
      return DIERR_UNSUPPORTED;
    // Updates an existing SDL effect in place; otherwise makes a new one, and a refusal becomes
    // DIERR_DEVICEFULL.
    if (hapticId >= 0)
    {
      if (SDL_HapticUpdateEffect(device->haptic, hapticId, &h) != 0)
        return DIERR_GENERIC;
    }
    else if ((hapticId = SDL_HapticNewEffect(device->haptic, &h)) < 0)
      return DIERR_DEVICEFULL;
  }
  rec.downloaded = true;
  return DI_OK;
}

// Always returns DI_OK and clears the downloaded and playing flags, even without a device.
HRESULT Effect::Unload()
{
  if (device && device->haptic && hapticId >= 0)
    SDL_HapticDestroyEffect(device->haptic, hapticId);
  hapticId = -1;
  rec.downloaded = false;
  rec.playing = false;
  return DI_OK;
}

HRESULT Effect::Start(DWORD iterations, DWORD flags)
{
  if (!device)
    return DIERR_INPUTLOST;
  // Downloads first unless DIES_NODOWNLOAD forbids it.
  if (!rec.downloaded)
  {
    if (flags & DIES_NODOWNLOAD)
      return DIERR_NOTDOWNLOADED;
    HRESULT hr = Download();
    if (FAILED(hr))
      return hr;
  }
  // DIES_SOLO stops every other effect of the device first.
  if (flags & DIES_SOLO)
    for (Effect *other : device->effects)
      if (other != this)
        other->Stop();
  if (device->haptic && hapticId >= 0)
    SDL_HapticRunEffect(device->haptic, hapticId, iterations == INFINITE ? SDL_HAPTIC_INFINITY : iterations);
  rec.playing = true;
  rec.iterations = iterations;
  rec.startFlags = flags;
  return DI_OK;
}

HRESULT Effect::Stop()
{
  if (device && device->haptic && hapticId >= 0)
    SDL_HapticStopEffect(device->haptic, hapticId);
  rec.playing = false;
  return DI_OK;
}

HRESULT Effect::GetEffectStatus(LPDWORD flags)
{
  if (!flags)
    return DIERR_INVALIDPARAM;
  // SDL refines the flag only when the haptic reports status. A finished SDL effect then reads as
  // stopped, while rec.playing itself stays set.
  bool playing = rec.playing;
  if (playing && device && device->haptic && hapticId >= 0 &&
      (SDL_HapticQuery(device->haptic) & SDL_HAPTIC_STATUS))
    playing = SDL_HapticGetEffectStatus(device->haptic, hapticId) == 1;
  *flags = playing ? DIEGES_PLAYING : 0;
  return DI_OK;
}

// Clamps -10000..10000 into SDL's signed 16-bit range; for example, 5000 gives 16383. ulevel maps
// 0..10000 onto 0..65535, so 5000 gives 32767.
Sint16 level(LONG v) { return (Sint16)(v < -10000 ? -32767 : v > 10000 ? 32767 : v * 32767 / 10000); }
Uint16 ulevel(DWORD v) { return (Uint16)(v > 10000 ? 65535 : v * 65535 / 10000); }

bool Effect::toSdl(SDL_HapticEffect &h) const
{
  memset(&h, 0, sizeof(h));
  SDL_HapticDirection dir;
  memset(&dir, 0, sizeof(dir));
  DWORD coords = rec.flags & (DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL);
  dir.type = coords == DIEFF_POLAR ? SDL_HAPTIC_POLAR : coords == DIEFF_SPHERICAL ? SDL_HAPTIC_SPHERICAL
                                                                                  : SDL_HAPTIC_CARTESIAN;
  for (int i = 0; i < 3; i++)
    dir.dir[i] = rec.direction[i];
  // DirectInput durations are microseconds and SDL lengths are milliseconds, so 2000000 becomes
  // 2000.
  Uint32 length = rec.duration == INFINITE ? SDL_HAPTIC_INFINITY : rec.duration / 1000;
  unsigned supported = SDL_HapticQuery(device->haptic);
  EffectKind k = kind_of(type);
  if (k == KIND_CONDITION)
  {
    const DICONDITION *c = (const DICONDITION *)rec.typeSpecific;
    h.type = IsEqualGUID(type, GUID_Spring) ? SDL_HAPTIC_SPRING
      : IsEqualGUID(type, GUID_Damper)      ? SDL_HAPTIC_DAMPER
      : IsEqualGUID(type, GUID_Inertia)     ? SDL_HAPTIC_INERTIA
                                            : SDL_HAPTIC_FRICTION;
    h.condition.type = h.type;
    h.condition.direction = dir;
    h.condition.length = length;
    // SDL keeps condition values per axis; the same values go to all three, and a negative
    // deadband counts as 0.
    for (int i = 0; i < 3; i++)
    {
      h.condition.right_sat[i] = ulevel(c->dwPositiveSaturation);
      h.condition.left_sat[i] = ulevel(c->dwNegativeSaturation);
      h.condition.right_coeff[i] = level(c->lPositiveCoefficient);
      h.condition.left_coeff[i] = level(c->lNegativeCoefficient);
      h.condition.deadband[i] = ulevel((DWORD)(c->lDeadBand < 0 ? 0 : c->lDeadBand));
      h.condition.center[i] = level(c->lOffset);
    }
  }
  else if (k == KIND_CONSTANT)
  {
    h.type = SDL_HAPTIC_CONSTANT;
    h.constant.type = h.type;
    h.constant.direction = dir;
    h.constant.length = length;
    h.constant.level = level(((const DICONSTANTFORCE *)rec.typeSpecific)->lMagnitude);
  }
  else if (k == KIND_PERIODIC)
  {
    // Square has no SDL mapping here, so Download reports DIERR_UNSUPPORTED.
    if (IsEqualGUID(type, GUID_Square))
      return false;
    const DIPERIODIC *p = (const DIPERIODIC *)rec.typeSpecific;
    h.type = IsEqualGUID(type, GUID_Sine) ? SDL_HAPTIC_SINE
      : IsEqualGUID(type, GUID_Triangle)  ? SDL_HAPTIC_TRIANGLE
      : IsEqualGUID(type, GUID_SawtoothUp) ? SDL_HAPTIC_SAWTOOTHUP
                                           : SDL_HAPTIC_SAWTOOTHDOWN;
    h.periodic.type = h.type;
    h.periodic.direction = dir;
    h.periodic.length = length;
    // Converts microseconds to milliseconds, clamped to 1..65535; for example, 500 gives 0, which
    // becomes 1.
    h.periodic.period = (Uint16)(p->dwPeriod / 1000 ? (p->dwPeriod / 1000 > 65535 ? 65535 : p->dwPeriod / 1000) : 1);
    // Halving keeps the result in Sint16 range; for example, 10000 gives 65535/2 = 32767.
    h.periodic.magnitude = (Sint16)(ulevel(p->dwMagnitude) / 2);
    h.periodic.offset = level(p->lOffset);
    // Phase is in hundredths of a degree and wraps at 36000.
    h.periodic.phase = (Uint16)(p->dwPhase % 36000);
  }
  else
  {
    const DIRAMPFORCE *r = (const DIRAMPFORCE *)rec.typeSpecific;
    h.type = SDL_HAPTIC_RAMP;
    h.ramp.type = h.type;
    h.ramp.direction = dir;
    h.ramp.length = length;
    h.ramp.start = level(r->lStart);
    h.ramp.end = level(r->lEnd);
  }
  // Fails unless the device supports the chosen type, which Download turns into DIERR_UNSUPPORTED.
  return (supported & h.type) != 0;
}

struct DirectInput final : IDirectInput8A
{
  ULONG refs = 1;

  HRESULT QueryInterface(REFIID, void **object) override
  {
    if (object)
      *object = nullptr;
    return DIERR_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override
  {
    if (--refs)
      return refs;
    delete this;
    return 0;
  }

  // Looks the GUID up in a fresh enumeration, so an unplugged device gives DIERR_DEVICENOTREG.
  // Real devices open their SDL joystick and any haptic; fakes open nothing.
  HRESULT CreateDevice(REFGUID instance, LPDIRECTINPUTDEVICE8A *device, LPUNKNOWN) override
  {
    if (!device)
      return DIERR_INVALIDPARAM;
    *device = nullptr;
    for (const DevInfo &d : enumerate())
      if (IsEqualGUID(d.instance, instance))
      {
        Device *dev = new Device;
        dev->info = d;
        if (!d.fakeId)
        {
          int index = sdl_index_of(d.sdlId);
          dev->joy = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
          if (!dev->joy)
          {
            delete dev;
            return DIERR_DEVICENOTREG;
          }
          if (SDL_JoystickIsHaptic(dev->joy) == 1)
            dev->haptic = SDL_HapticOpenFromJoystick(dev->joy);
        }
        open_devices().push_back(dev);
        *device = dev;
        return DI_OK;
      }
    return DIERR_DEVICENOTREG;
  }

  HRESULT EnumDevices(DWORD dev_type, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref, DWORD flags) override
  {
    if (!callback)
      return DIERR_INVALIDPARAM;
    // Other device classes list nothing but still succeed.
    if (dev_type != DI8DEVCLASS_ALL && dev_type != DI8DEVCLASS_GAMECTRL)
      return DI_OK;
    for (const DevInfo &d : enumerate())
    {
      // The force-feedback filter drops only fakes without the flag; real devices are offered
      // either way.
      if (flags & DIEDFL_FORCEFEEDBACK)
      {
        FakeDevice *f = d.fakeId ? find_fake(d.fakeId) : nullptr;
        if (d.fakeId && (!f || !f->desc.forceFeedback))
          continue;
      }
      DIDEVICEINSTANCEA inst;
      inst.dwSize = sizeof(inst);
      Device::fill_instance(d, &inst);
      if (callback(&inst, ref) == DIENUM_STOP)
        break;
    }
    return DI_OK;
  }

  // DI_OK when the device is listed now, DI_NOEFFECT otherwise.
  HRESULT GetDeviceStatus(REFGUID instance) override
  {
    for (const DevInfo &d : enumerate())
      if (IsEqualGUID(d.instance, instance))
        return DI_OK;
    return DI_NOEFFECT;
  }
};
} // namespace

HRESULT DirectInput8Create(HINSTANCE, DWORD version, REFIID iid, LPVOID *out, LPUNKNOWN)
{
  if (!out)
    return DIERR_INVALIDPARAM;
  *out = nullptr;
  // Needs the exact version and the ANSI interface; SDL joysticks start here only with fakes off.
  if (version != DIRECTINPUT_VERSION || !IsEqualGUID(iid, IID_IDirectInput8A))
    return DIERR_NOINTERFACE;
  if (!use_fakes)
    sdlwin_init_joysticks();
  *out = static_cast<IDirectInput8A *>(new DirectInput);
  return DI_OK;
}

// True if any listed device with this product GUID is a game controller.
bool dinput_is_xinput_product(REFGUID product)
{
  for (const DevInfo &d : enumerate())
    if (IsEqualGUID(d.product, product) && d.xinput)
      return true;
  return false;
}

void dinput_use_fake_devices(bool on)
{
  // Switching mode also drops every fake, and open Devices on them then read as detached.
  use_fakes = on;
  fakes().clear();
}

int dinput_fake_add_device(const DInputFakeDeviceDesc &desc)
{
  FakeDevice f;
  f.id = next_fake_id++;
  f.desc = desc;
  f.instanceName = desc.instanceName ? desc.instanceName : "";
  f.productName = desc.productName ? desc.productName : "";
  // The names now live in the record's own strings.
  f.desc.instanceName = f.desc.productName = nullptr;
  // Counts are clamped to the state slots GetDeviceState fills.
  f.desc.axisCount = desc.axisCount < 0 ? 0 : desc.axisCount > 6 ? 6 : desc.axisCount;
  f.desc.buttonCount = desc.buttonCount < 0 ? 0 : desc.buttonCount > 128 ? 128 : desc.buttonCount;
  f.desc.povCount = desc.povCount < 0 ? 0 : desc.povCount > 4 ? 4 : desc.povCount;
  fakes().push_back(f);
  return f.id;
}

void dinput_fake_remove_device(int id)
{
  auto &v = fakes();
  for (size_t i = 0; i < v.size(); i++)
    if (v[i].id == id)
      v.erase(v.begin() + i);
}

// A null array leaves that part unchanged. Axes are raw values that each device rescales by its
// own ranges.
void dinput_fake_set_state(int id, const LONG axes[6], const DWORD povs[4], const BYTE buttons[128])
{
  FakeDevice *f = find_fake(id);
  if (!f)
    return;
  if (axes)
    memcpy(f->axes, axes, sizeof(f->axes));
  if (povs)
    memcpy(f->povs, povs, sizeof(f->povs));
  if (buttons)
    memcpy(f->buttons, buttons, sizeof(f->buttons));
}

void dinput_fake_lose_input(int id, int n)
{
  if (FakeDevice *f = find_fake(id))
    f->loseInput = n;
}

void dinput_fake_refuse_effects(int id, int n)
{
  if (FakeDevice *f = find_fake(id))
    f->refuseEffects = n;
}

bool dinput_fake_is_acquired(int id)
{
  FakeDevice *f = find_fake(id);
  return f && f->acquired;
}

// Effects are looked up through the open devices that hold them.
static std::vector<Effect *> live_effects_of(int id)
{
  // Several open devices on one fake add their effects in open order.
  std::vector<Effect *> found;
  for (Device *d : open_devices())
    if (d->info.fakeId == id)
      found.insert(found.end(), d->effects.begin(), d->effects.end());
  return found;
}

int dinput_fake_effect_count(int id) { return (int)live_effects_of(id).size(); }

bool dinput_fake_get_effect(int id, int index, DInputFakeEffect *out)
{
  std::vector<Effect *> v = live_effects_of(id);
  if (index < 0 || index >= (int)v.size() || !out)
    return false;
  *out = v[index]->rec;
  return true;
}
