/*
 * Drives DirectInput game controllers as fixed-layout gamepads. The class driver enumerates
 * attached game controllers and skips those XInput serves. It creates one DInputJoystickDevice per
 * controller with every axis range set to -32000..32000, and rebuilds the list after device
 * arrival or removal messages. Each update reads a DIJOYSTATE2, applies a dead zone, and folds the
 * buttons, the first POV hat and the stick directions into a 32-bit mask. It also keeps the
 * auto-repeat timer shared by all devices and mirrors the default device into joystick_raw_state.
 * Devices own their force-feedback effects and reload them when reacquired.
 */
#include "dinputJoystick.h"
#include "dinputEffects.h"
#include <util/ost_wndProc.h>
#include <memory/ost_mem.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Shared by all DirectInput devices.
int repeat_timer = 0;

// DirectInput button number -> state bit.
const int playstation_map[12] = {15, 13, 12, 14, 16, 17, 8, 9, 4, 5, 6, 7};
// Index is the DirectInput button number 0..11, value the bit in state.buttons; e.g. button 4 on a
// non-PlayStation pad sets bit 8.
const int other_map[12] = {14, 12, 13, 15, 8, 9, 16, 17, 5, 4, 6, 7};

// Instance names keep their user ids across re-enumerations.
struct InstanceNames
{
  // A name's index is its id; entries are never removed, so an id stays the same for the rest of
  // the run.
  Tab<char *> names{global_allocator};
  // Frees the duplicated strings when the static map is destroyed at exit.
  ~InstanceNames()
  {
    for (char *n : names)
      global_allocator->free(n);
  }
};

// The first call with a name appends a copy and returns what push_back returns for it; later calls
// with the same name find the earlier entry's index.
int name_id(const char *name)
{
  static InstanceNames map;
  Tab<char *> &names = map.names;
  for (int i = 0; i < names.size(); i++)
    if (strcmp(names[i], name) == 0)
      return i;
  return names.push_back(dup_string(global_allocator, name));
}

// Values within 2499 of center become 0; e.g. 2000 reads as 0 and 2500 stays 2500.
int dead_zone(int v) { return (v >= -2499 && v <= 2499) ? 0 : v; }
} // namespace

HRESULT dinput_retry(IDirectInputDevice8A *dev, HRESULT (*send)(void *ctx), void *ctx)
{
  HRESULT hr = send(ctx);
  if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED)
  {
    dev->Acquire();
    hr = send(ctx);
  }
  return hr;
}

DInputJoystickDevice::DInputJoystickDevice(IDirectInputDevice8A *dev, int index, int user_id,
  const char *instance_name, bool playstation) :
  device(dev), playStation(playstation)
{
  deviceIndex = index;
  userId = user_id;
  snprintf(name, sizeof(name), "%s", instance_name);
  // Pairs each logical axis with the state field it reads and the DirectInput offset effects use;
  // the second stick's rx and ry come from DirectInput Z and RZ.
  int32_t *values[JOY_AXIS_COUNT] = {&state.x, &state.y, &state.rx, &state.ry, &state.slider[0], &state.slider[1]};
  const DWORD offsets[JOY_AXIS_COUNT] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RZ, DIJOFS_SLIDER(0), DIJOFS_SLIDER(1)};
  for (int i = 0; i < JOY_AXIS_COUNT; i++)
    axes[i] = Axis{joy_axis_names[i], values[i], 1.0f, 0.0f, offsets[i]};

  static const char *const ps_names[JOY_BUTTON_COUNT] = {"D.Up", "D.Down", "D.Left", "D.Right", "Start", "Select",
    "LS", "RS", "L1", "R1", "", "", "X", "O", "Quad", "Tri", "L2", "R2", "LS.Right", "LS.Left", "LS.Up", "LS.Down",
    "RS.Right", "RS.Left", "RS.Up", "RS.Down"};
  static const char *const other_names[JOY_BUTTON_COUNT] = {"D.Up", "D.Down", "D.Left", "D.Right", "B10", "B9", "LS",
    "RS", "B5", "B6", "", "", "B2", "B3", "B1", "B4", "B7", "B8", "LS.Right", "LS.Left", "LS.Up", "LS.Down",
    "RS.Right", "RS.Left", "RS.Up", "RS.Down"};
  // Each name sits at its button bit; the empty entries 10 and 11 are bits neither button map
  // sets.
  memcpy(buttonNames, playstation ? ps_names : other_names, sizeof(buttonNames));
}

DInputJoystickDevice::~DInputJoystickDevice()
{
  // Effects still alive are released from the back without removeEffect; null slots were destroyed
  // already.
  while (effects.size())
  {
    DInputEffectBase *e = effects.back();
    effects.pop_back();
    if (e)
      e->destroyOrphan();
  }
  device->Unacquire();
  device->Release();
}

int DInputJoystickDevice::getButtonId(const char *n) { return joy_find_name(buttonNames, JOY_BUTTON_COUNT, n); }

int DInputJoystickDevice::getAxisId(const char *n)
{
  if (!n)
    return -1;
  for (int i = 0; i < JOY_AXIS_COUNT; i++)
    if (strcmp(axes[i].name, n) == 0)
      return i;
  return -1;
}

void DInputJoystickDevice::setAxisLimits(int i, float min_val, float max_val)
{
  if (i < 0 || i >= JOY_AXIS_COUNT)
    return;
  // Maps raw -32000..32000 linearly onto min..max, with offset the value at raw 0; e.g. limits
  // 0..1 give scale 1/64000 and offset 0.5, so raw 32000 reads 1.
  axes[i].scale = (max_val - min_val) / 64000;
  axes[i].offset = min_val + 32000 * axes[i].scale;
}

float DInputJoystickDevice::getAxisPos(int i)
{
  if (i < 0 || i >= JOY_AXIS_COUNT)
    return 0;
  return *axes[i].value * axes[i].scale + axes[i].offset;
}

int DInputJoystickDevice::getAxisPosRaw(int i) { return i >= 0 && i < JOY_AXIS_COUNT ? *axes[i].value : 0; }

HRESULT DInputJoystickDevice::readState(DIJOYSTATE2 &js)
{
  HRESULT hr = device->GetDeviceState(sizeof(js), &js);
  if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED)
  {
    device->Acquire();
    hr = device->GetDeviceState(sizeof(js), &js);
  }
  return hr;
}

bool DInputJoystickDevice::isConnected()
{
  DIJOYSTATE2 js;
  return SUCCEEDED(readState(js));
}

void DInputJoystickDevice::acquire()
{
  // Any other result, success or failure, skips the reload.
  if (device->Acquire() == DI_OK) // newly acquired: the effects were lost
    for (int i = effects.size() - 1; i >= 0; i--)
      if (effects[i])
        effects[i]->reload();
}

void DInputJoystickDevice::addEffect(DInputEffectBase *e)
{
  // Slots nulled by removeEffect are reused, so repeated create and destroy cycles don't grow the
  // list.
  for (int i = effects.size() - 1; i >= 0; i--)
    if (!effects[i])
    {
      effects[i] = e;
      return;
    }
  effects.push_back(e, 32);
}

void DInputJoystickDevice::removeEffect(DInputEffectBase *e)
{
  // Only nulls the slot, keeping other effects at their indices.
  for (DInputEffectBase *&slot : effects)
    if (slot == e)
      slot = nullptr;
}

bool DInputJoystickDevice::update(int dt, bool is_default)
{
  DIJOYSTATE2 js;
  if (FAILED(readState(js)))
    return false;
  int now = input_msec();
  // Uses the buttons from the previous update; with any held, a tick fires at most once per
  // JOY_REPEAT_NEXT_MSEC, shared across all devices.
  if (state.buttons && now - repeat_timer > JOY_REPEAT_NEXT_MSEC)
  {
    state.repeatTick = 1;
    repeat_timer = now;
  }
  else
    state.repeatTick = 0;
  if (is_default)
    joystick_raw_state.repeatTick = state.repeatTick;

  // Axes before this update, compared with new_axes below to detect a change.
  int32_t old_axes[8] = {state.x, state.y, state.z, state.rx, state.ry, state.rz, state.slider[0], state.slider[1]};
  uint32_t prev = state.buttons;
  state.buttonsPrev = prev;
  state.x = dead_zone(js.lX);
  // Y axes are negated so that up is positive.
  state.y = dead_zone(-js.lY);
  state.rx = dead_zone(js.lZ);
  state.ry = dead_zone(-js.lRz);
  // DirectInput Z and RZ feed the second stick, so these stay zero.
  state.z = state.rz = 0;
  state.slider[0] = js.rglSlider[0];
  state.slider[1] = js.rglSlider[1];

  const int *map = playStation ? playstation_map : other_map;
  uint32_t b = 0;
  for (int i = 0; i < 12; i++)
    if (js.rgbButtons[i] & 0x80)
      b |= 1u << map[i];
  DWORD pov = js.rgdwPOV[0];
  // A centered hat reports 0xFFFF in the low word.
  if (LOWORD(pov) != 0xFFFF)
  {
    // Angles run clockwise from up in hundredths of a degree, and the ranges overlap so diagonals
    // set two bits; e.g. 4500 sets up and right.
    if (pov <= 4500 || pov >= 31500)
      b |= 1u << JOYBTN_D_UP;
    if (pov >= 4500 && pov <= 13500)
      b |= 1u << JOYBTN_D_RIGHT;
    if (pov >= 13500 && pov <= 22500)
      b |= 1u << JOYBTN_D_DOWN;
    if (pov >= 22500 && pov <= 31500)
      b |= 1u << JOYBTN_D_LEFT;
  }
  b |= joy_stick_dir_bits(state.x, state.y, state.rx, state.ry);
  state.buttons = b;
  bool hats_changed = false;
  for (int i = 0; i < 4; i++)
  {
    state.povValuesPrev[i] = state.povValues[i];
    // -1 when centered, otherwise the angle reduced modulo 36000.
    state.povValues[i] = LOWORD(js.rgdwPOV[i]) == 0xFFFF ? -1 : (int32_t)(js.rgdwPOV[i] % 36000);
    hats_changed = hats_changed || state.povValues[i] != state.povValuesPrev[i];
  }

  // For bits newly pressed, the timer moves ahead so the first repeat waits JOY_REPEAT_FIRST_MSEC
  // and later ones JOY_REPEAT_NEXT_MSEC.
  if (b & ~prev)
    repeat_timer = now + JOY_REPEAT_FIRST_MSEC - JOY_REPEAT_NEXT_MSEC;
  joy_update_hold_times(state, prev, dt);

  int32_t new_axes[8] = {state.x, state.y, state.z, state.rx, state.ry, state.rz, state.slider[0], state.slider[1]};
  bool changed = b != prev || hats_changed || memcmp(old_axes, new_axes, sizeof(old_axes)) != 0;
  // The default device copies its full state on a change; otherwise it copies only the hold times,
  // which keep growing while buttons stay down.
  if (is_default)
  {
    if (changed)
      joystick_raw_state = state;
    else
      memcpy(joystick_raw_state.holdTimes, state.holdTimes, sizeof(state.holdTimes));
  }
  if (changed && client)
    client->stateChanged(this, deviceIndex);
  // A change that leaves no button down and no stick moved returns false.
  return changed && (b != 0 || joy_stick_moved(state));
}

namespace
{
class DInputJoystickClassDriver final : public JoyDriverBase, public WndProcHandler
{
public:
  // Handle from RegisterDeviceNotificationA, released in destroy.
  HDEVNOTIFY notify = nullptr;

  DInputJoystickClassDriver() { autoDefault = true; }

  int handleMessage(HWND, UINT msg, WPARAM wparam, LPARAM, LRESULT *) override
  {
    // Only raises the changed flag, which refreshDeviceList clears.
    if (msg == WM_DEVICECHANGE && (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE))
      changed = true;
    return CONTINUE;
  }

  void acquireDevices() override
  {
    for (JoyDeviceBase *d : devices)
      static_cast<DInputJoystickDevice *>(d)->acquire();
    if (chained)
      chained->acquireDevices();
  }
  void unacquireDevices() override
  {
    for (JoyDeviceBase *d : devices)
      static_cast<DInputJoystickDevice *>(d)->device->Unacquire();
    if (chained)
      chained->unacquireDevices();
  }
  // Devices go first, then the window hook and the notification, then the driver frees itself.
  void destroy() override
  {
    destroyOwnAndChained();
    del_wnd_proc_handler(this);
    if (notify)
      UnregisterDeviceNotification(notify);
    del_obj(this);
  }

  static BOOL CALLBACK onDevice(LPCDIDEVICEINSTANCEA inst, LPVOID ref)
  {
    static_cast<DInputJoystickClassDriver *>(ref)->addController(*inst);
    return DIENUM_CONTINUE;
  }

  static BOOL CALLBACK onObject(LPCDIDEVICEOBJECTINSTANCEA obj, LPVOID ref)
  {
    // Non-axis objects are skipped; the first axis whose range can't be set stops the enumeration.
    if (!(DIDFT_GETTYPE(obj->dwType) & DIDFT_AXIS))
      return DIENUM_CONTINUE;
    DIPROPRANGE r;
    r.diph.dwSize = sizeof(r);
    r.diph.dwHeaderSize = sizeof(r.diph);
    r.diph.dwHow = DIPH_BYID;
    r.diph.dwObj = obj->dwType;
    // The range that dead_zone and setAxisLimits assume.
    r.lMin = -32000;
    r.lMax = 32000;
    IDirectInputDevice8A *dev = (IDirectInputDevice8A *)ref;
    return FAILED(dev->SetProperty(DIPROP_RANGE, &r.diph)) ? DIENUM_STOP : DIENUM_CONTINUE;
  }

  void addController(const DIDEVICEINSTANCEA &inst)
  {
    if (dinput_is_xinput_product(inst.guidProduct))
      return; // XInput serves it
    IDirectInput8A *di = direct_input;
    IDirectInputDevice8A *dev = nullptr;
    if (FAILED(di->CreateDevice(inst.guidInstance, &dev, nullptr)) || !dev)
      return;
    DIDEVCAPS caps;
    caps.dwSize = sizeof(caps);
    // Any setup failure releases the device and leaves the controller out.
    if (FAILED(dev->SetDataFormat(&c_dfDIJoystick2)) ||
        FAILED(dev->SetCooperativeLevel(main_hwnd, DISCL_EXCLUSIVE | DISCL_FOREGROUND)) ||
        FAILED(dev->GetCapabilities(&caps)))
    {
      dev->Release();
      return;
    }
    char lower[MAX_PATH];
    int i = 0;
    // Lower-cases the product name, cut to MAX_PATH - 1 characters, so the PlayStation test
    // ignores case.
    for (; inst.tszProductName[i] && i < MAX_PATH - 1; i++)
      lower[i] = (char)tolower((unsigned char)inst.tszProductName[i]);
    lower[i] = 0;
    bool ps = strstr(lower, "playstation") != nullptr;
    // The device index is its position in devices; user ids are 256 plus the stable instance-name
    // id.
    DInputJoystickDevice *d = new DInputJoystickDevice(dev, devices.size(), 256 + name_id(inst.tszInstanceName),
      inst.tszInstanceName, ps);
    dev->EnumObjects(onObject, dev, DIDFT_AXIS);
    devices.push_back(d, 8);
  }

  void refreshDeviceList() override
  {
    // Cleared first because it points at a device about to be destroyed.
    defaultJoy = nullptr;
    for (JoyDeviceBase *d : devices)
      static_cast<DInputJoystickDevice *>(d)->device->Unacquire();
    destroyDevices();
    // enabled stays off during enumeration and is restored only when a device is found.
    bool was = enabled;
    changed = false;
    enabled = false;
    if (!direct_input || FAILED(direct_input->EnumDevices(DI8DEVCLASS_GAMECTRL, onDevice, this, DIEDFL_ATTACHEDONLY)))
    {
      destroyDevices();
      return;
    }
    if (chained)
    {
      chained->refreshDeviceList();
      // The chained driver receives this driver's default joystick.
      chained->setDefaultJoystick(defaultJoy);
    }
    joystick_present = getDeviceCount() > 0;
    if (joystick_present)
      enabled = was, joystick_enabled = was;
    else
      joystick_enabled = false;
    for (JoyDeviceBase *d : devices)
      d->setClient(client);
    for (JoyDeviceBase *d : devices)
      static_cast<DInputJoystickDevice *>(d)->acquire();
    lastUpdate = input_msec();
    // An update with zero elapsed time fills each device's initial state.
    for (JoyDeviceBase *d : devices)
      d->update(0, d == defaultJoy);
  }

  void updateDevices() override
  {
    if (!enabled)
      return;
    updateOwnAndChained();
  }
};
} // namespace

JoystickClassDriver *create_dinput_joystick_class_driver()
{
  // Without DirectInput no driver is created, and the caller gets null.
  if (!direct_input)
    return nullptr;
  DInputJoystickClassDriver *d = new_obj<DInputJoystickClassDriver>();
  add_wnd_proc_handler(d);
  if (main_hwnd)
  {
    DEV_BROADCAST_DEVICEINTERFACE_A filter;
    memset(&filter, 0, sizeof(filter));
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Watches USB device interfaces so WM_DEVICECHANGE arrives for their arrival and removal.
    filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
    d->notify = RegisterDeviceNotificationA(main_hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  joystick_enabled = false;
  d->refreshDeviceList();
  if (d->getDeviceCount() > 0)
    d->enable(true);
  return d;
}
