#pragma once
#include <win32/ost_win32_types.h>

// XInput 1.3: up to four pads, read from SDL game controllers (the first four opened,
// each keeping its slot while attached), or from fake pads that tests drive.

#define XUSER_MAX_COUNT 4
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#define ERROR_BUSY 170L

#define XINPUT_GAMEPAD_DPAD_UP 0x0001
#define XINPUT_GAMEPAD_DPAD_DOWN 0x0002
#define XINPUT_GAMEPAD_DPAD_LEFT 0x0004
#define XINPUT_GAMEPAD_DPAD_RIGHT 0x0008
#define XINPUT_GAMEPAD_START 0x0010
#define XINPUT_GAMEPAD_BACK 0x0020
#define XINPUT_GAMEPAD_LEFT_THUMB 0x0040
#define XINPUT_GAMEPAD_RIGHT_THUMB 0x0080
#define XINPUT_GAMEPAD_LEFT_SHOULDER 0x0100
#define XINPUT_GAMEPAD_RIGHT_SHOULDER 0x0200
#define XINPUT_GAMEPAD_A 0x1000
#define XINPUT_GAMEPAD_B 0x2000
#define XINPUT_GAMEPAD_X 0x4000
#define XINPUT_GAMEPAD_Y 0x8000

typedef struct _XINPUT_GAMEPAD
{
  WORD wButtons;
  BYTE bLeftTrigger;
  BYTE bRightTrigger;
  int16_t sThumbLX;
  int16_t sThumbLY;
  int16_t sThumbRX;
  int16_t sThumbRY;
} XINPUT_GAMEPAD;

typedef struct _XINPUT_STATE
{
  DWORD dwPacketNumber;
  XINPUT_GAMEPAD Gamepad;
} XINPUT_STATE;

typedef struct _XINPUT_VIBRATION
{
  WORD wLeftMotorSpeed;
  WORD wRightMotorSpeed;
} XINPUT_VIBRATION;

// ERROR_SUCCESS, or ERROR_DEVICE_NOT_CONNECTED (also for a pad number past 3). The state of
// the last xinput_poll_pads (the first call polls once when none has run).
DWORD XInputGetState(DWORD user_index, XINPUT_STATE *state);
// ERROR_SUCCESS, ERROR_DEVICE_NOT_CONNECTED or ERROR_BUSY.
DWORD XInputSetState(DWORD user_index, XINPUT_VIBRATION *vibration);

// The stand-in's system poll: the controller list (pads plugged in or out), the pads' state and
// the renewal of steady rumbles. Called once per input update; XInput reads only its result.
void xinput_poll_pads();

// Tests: moves the stand-in's clock (rumble renewal) forward; the number of times the system's
// controller list was polled.
void xinput_fake_advance_clock(int ms);
// Tests: the span of each rumble request to SDL (0 for the usual 65.5 s).
void xinput_fake_rumble_span(int ms);
int xinput_poll_count();

// Fake pads: while on, the four pads come only from these calls.
void xinput_use_fake_pads(bool on);
void xinput_fake_connect(DWORD user_index, bool connected);
// New state; the packet number grows when it differs from the last one.
void xinput_fake_set_gamepad(DWORD user_index, const XINPUT_GAMEPAD &pad);
// The next n XInputSetState calls for the pad answer ERROR_BUSY.
void xinput_fake_set_busy(DWORD user_index, int n);
// What the last accepted XInputSetState sent, and how many were accepted.
XINPUT_VIBRATION xinput_fake_vibration(DWORD user_index);
int xinput_fake_vibration_count(DWORD user_index);
