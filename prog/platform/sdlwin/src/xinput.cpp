/*
 * Serves the XInput calls either from SDL game controllers or from fake pads that are set up by
 * hand. In SDL mode, xinput_poll_pads runs refresh_sdl_pads once per input update. That pass
 * renews steady rumble, drops detached controllers, opens newly found ones into free slots and
 * reads every pad. A pad's packet number goes up only when its state changed. XInputGetState and
 * XInputSetState answer from the slots and run one poll themselves if none has happened yet. The
 * fake pads record vibrations and can answer busy a set number of times. A clock offset and a
 * shorter rumble span let the renewal timing be tested without waiting.
 */
#include "sdlwin_internal.h"
#include <sdlwin/ost_xinput.h>
#include <SDL.h>
#include <vector>

namespace
{
// One slot per XInput user index; a slot whose ctrl is null is free and reads as not connected.
struct SdlPad
{
  SDL_GameController *ctrl = nullptr;
  SDL_JoystickID id = -1;
  XINPUT_GAMEPAD last = {};
  // Counts changes of last, so that equal packet numbers mean an unchanged state, as with XInput's
  // dwPacketNumber.
  DWORD packet = 0;
  XINPUT_VIBRATION rumble = {}; // kept going until changed
  // now_ms() at the last send; a poll resends a non-zero rumble once half the span has passed
  // since then.
  Uint64 rumbleSent = 0;
};

// SDL rumbles for a duration of at most 65.5 s; a steady rumble is sent again halfway.
Uint32 rumble_span_ms = 0xFFFF;
// The controller list and the pads' state come from one poll per input update
// (xinput_poll_pads); reads between polls answer the last one, however long they take.
bool polled_once = false;
// Added to SDL's tick count; only xinput_fake_advance_clock moves it, so tests can jump ahead in
// time.
Sint64 clock_offset = 0;
// Counts only the refreshes that got past joystick initialisation; xinput_poll_count reports it.
int poll_count = 0;

Uint64 now_ms() { return SDL_GetTicks64() + clock_offset; }

void send_rumble(SdlPad &p)
{
  SDL_GameControllerRumble(p.ctrl, p.rumble.wLeftMotorSpeed, p.rumble.wRightMotorSpeed, rumble_span_ms);
  p.rumbleSent = now_ms();
}

// busy is the number of XInputSetState calls still to refuse with ERROR_BUSY; vibrations counts
// the accepted ones.
struct FakePad
{
  bool connected = false;
  XINPUT_GAMEPAD pad = {};
  DWORD packet = 0;
  int busy = 0;
  XINPUT_VIBRATION vibration = {};
  int vibrations = 0;
};

bool use_fakes = false;
SdlPad sdl_pads[XUSER_MAX_COUNT];
FakePad fake_pads[XUSER_MAX_COUNT];

bool pad_open(SDL_JoystickID id)
{
  for (SdlPad &p : sdl_pads)
    if (p.ctrl && p.id == id)
      return true;
  return false;
}

XINPUT_GAMEPAD read_pad(SDL_GameController *c);

void refresh_sdl_pads()
{
  if (!sdlwin_init_joysticks())
    return;
  polled_once = true;
  Uint64 now = now_ms(); // after the first call brought SDL's joysticks up
  poll_count++;
  SDL_GameControllerUpdate();
  // Renewal comes first, before detached pads are dropped. With the default span, a rumble sent at
  // 1000 ms is renewed by the first poll at or after 33767 ms, because half of 65535 is 32767 in
  // integer division.
  for (SdlPad &p : sdl_pads)
    if (p.ctrl && (p.rumble.wLeftMotorSpeed || p.rumble.wRightMotorSpeed) && now - p.rumbleSent >= rumble_span_ms / 2)
      send_rumble(p);
  // Closing the controller and resetting the slot frees it for the loop below and makes its index
  // read as not connected.
  for (SdlPad &p : sdl_pads)
    if (p.ctrl && !SDL_GameControllerGetAttached(p.ctrl))
    {
      SDL_GameControllerClose(p.ctrl);
      p = SdlPad();
    }
  // Each game controller that is not already open takes the first free slot. When no slot is free
  // it stays closed and is tried again on the next poll. A failed open leaves the slot free with
  // id -1.
  for (int i = 0; i < SDL_NumJoysticks(); i++)
  {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (pad_open(id) || !sdlwin_is_game_controller(i))
      continue;
    for (SdlPad &p : sdl_pads)
      if (!p.ctrl)
      {
        p.ctrl = SDL_GameControllerOpen(i);
        p.id = p.ctrl ? id : -1;
        break;
      }
  }
  for (SdlPad &p : sdl_pads)
  {
    if (!p.ctrl)
      continue;
    XINPUT_GAMEPAD g = read_pad(p.ctrl);
    if (memcmp(&g, &p.last, sizeof(g)) != 0)
    {
      p.last = g;
      p.packet++;
    }
  }
}

// Reads and rumble requests before the first poll bring SDL's pads up with one.
void ensure_polled()
{
  if (!polled_once)
    refresh_sdl_pads();
}

// Negating -32768 does not fit in int16, so it maps to 32767; any other value is simply negated,
// e.g. 100 becomes -100.
int16_t flip(Sint16 v) { return v == -32768 ? 32767 : (int16_t)-v; }

// Scales SDL's 0..32767 trigger range onto 0..255, e.g. 16384 * 255 / 32767 gives 127; negative
// readings give 0.
BYTE trigger(Sint16 v) { return v <= 0 ? 0 : (BYTE)((int)v * 255 / 32767); }

XINPUT_GAMEPAD read_pad(SDL_GameController *c)
{
  static const struct
  {
    SDL_GameControllerButton b;
    WORD bit;
  } map[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
    {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
    {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
    {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
    {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
  };
  XINPUT_GAMEPAD g = {};
  for (const auto &m : map)
    if (SDL_GameControllerGetButton(c, m.b))
      g.wButtons |= m.bit;
  g.bLeftTrigger = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  g.bRightTrigger = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  // SDL's vertical axes grow downwards, XInput's upwards
  g.sThumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  g.sThumbLY = flip(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
  g.sThumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  g.sThumbRY = flip(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
  return g;
}
} // namespace

// In fake mode SDL is never touched. Otherwise the answer is the state of the last poll, not a
// fresh read.
DWORD XInputGetState(DWORD user_index, XINPUT_STATE *state)
{
  if (user_index >= XUSER_MAX_COUNT || !state)
    return ERROR_DEVICE_NOT_CONNECTED;
  if (use_fakes)
  {
    FakePad &p = fake_pads[user_index];
    if (!p.connected)
      return ERROR_DEVICE_NOT_CONNECTED;
    state->dwPacketNumber = p.packet;
    state->Gamepad = p.pad;
    return ERROR_SUCCESS;
  }
  ensure_polled();
  SdlPad &p = sdl_pads[user_index];
  if (!p.ctrl)
    return ERROR_DEVICE_NOT_CONNECTED;
  state->dwPacketNumber = p.packet;
  state->Gamepad = p.last;
  return ERROR_SUCCESS;
}

// A busy fake pad uses up one busy count and keeps its previous vibration. For an SDL pad the
// request is stored and sent at once. A zero request is sent as well, and it ends renewal, because
// polls renew only non-zero speeds.
DWORD XInputSetState(DWORD user_index, XINPUT_VIBRATION *vibration)
{
  if (user_index >= XUSER_MAX_COUNT || !vibration)
    return ERROR_DEVICE_NOT_CONNECTED;
  if (use_fakes)
  {
    FakePad &p = fake_pads[user_index];
    if (!p.connected)
      return ERROR_DEVICE_NOT_CONNECTED;
    if (p.busy > 0)
    {
      p.busy--;
      return ERROR_BUSY;
    }
    p.vibration = *vibration;
    p.vibrations++;
    return ERROR_SUCCESS;
  }
  ensure_polled();
  SdlPad &p = sdl_pads[user_index];
  if (!p.ctrl)
    return ERROR_DEVICE_NOT_CONNECTED;
  // XInput keeps the motors running until told otherwise; SDL needs a duration, so the
  // polls renew a steady rumble
  p.rumble = *vibration;
  send_rumble(p);
  return ERROR_SUCCESS;
}

// In fake mode polling does nothing, so the SDL slots keep their last state.
void xinput_poll_pads()
{
  if (!use_fakes)
    refresh_sdl_pads();
}

void xinput_fake_advance_clock(int ms) { clock_offset += ms; }

// Any value outside 1..65534 restores the default of 65535.
void xinput_fake_rumble_span(int ms) { rumble_span_ms = ms > 0 && ms < 0xFFFF ? (Uint32)ms : 0xFFFF; }

int xinput_poll_count() { return poll_count; }

// Switching in either direction resets every fake pad to disconnected with zero counts.
void xinput_use_fake_pads(bool on)
{
  use_fakes = on;
  for (FakePad &p : fake_pads)
    p = FakePad();
}

void xinput_fake_connect(DWORD user_index, bool connected)
{
  if (user_index < XUSER_MAX_COUNT)
    fake_pads[user_index].connected = connected;
}

// The packet number moves only when the new state differs, matching how real pads are counted.
void xinput_fake_set_gamepad(DWORD user_index, const XINPUT_GAMEPAD &pad)
{
  if (user_index >= XUSER_MAX_COUNT)
    return;
  FakePad &p = fake_pads[user_index];
  if (memcmp(&p.pad, &pad, sizeof(pad)) != 0)
    p.packet++;
  p.pad = pad;
}

void xinput_fake_set_busy(DWORD user_index, int n)
{
  if (user_index < XUSER_MAX_COUNT)
    fake_pads[user_index].busy = n;
}

XINPUT_VIBRATION xinput_fake_vibration(DWORD user_index)
{
  return user_index < XUSER_MAX_COUNT ? fake_pads[user_index].vibration : XINPUT_VIBRATION{};
}

int xinput_fake_vibration_count(DWORD user_index)
{
  return user_index < XUSER_MAX_COUNT ? fake_pads[user_index].vibrations : 0;
}
