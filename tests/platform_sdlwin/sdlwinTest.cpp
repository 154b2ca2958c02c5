#include <sdlwin/ost_sdlwin.h>
#include <sdlwin/ost_dinput.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <vector>

namespace
{
std::vector<UINT> seen;
LRESULT CALLBACK record_proc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
  if (msg == WM_INPUT || msg == WM_KEYDOWN || msg == WM_CHAR || msg == WM_USER || msg == WM_PAINT ||
      msg == WM_SETFOCUS || msg == WM_KILLFOCUS)
    seen.push_back(msg == WM_CHAR ? 0x10000 + (UINT)w : msg);
  return DefWindowProcW(h, msg, w, l);
}

class Sdlwin : public ::testing::Test
{
protected:
  HWND hwnd = nullptr;
  void SetUp() override
  {
    ASSERT_TRUE(sdlwin_init_video());
    sdlwin_fake_reset_queue();
    static bool registered = false;
    if (!registered)
    {
      WNDCLASSW wc = {0, record_proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"SdlwinTest"};
      RegisterClassW(&wc);
      registered = true;
    }
    hwnd = CreateWindowExW(0, u"SdlwinTest", u"t", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
      nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    RAWINPUTDEVICE kb = {1, 6, 0, nullptr};
    ASSERT_TRUE(RegisterRawInputDevices(&kb, 1, sizeof(kb)));
    seen.clear();
  }
  void TearDown() override { DestroyWindow(hwnd); }
  void pump()
  {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
};

TEST_F(Sdlwin, PostedMessagesAndTranslatedCharactersComeBeforeLaterInput)
{
  ValidateRect(hwnd, nullptr);
  sdlwin_fake_key(SDL_SCANCODE_RETURN, true);
  sdlwin_fake_key(SDL_SCANCODE_X, true);
  sdlwin_fake_text("x");
  PostMessageW(hwnd, WM_USER, 0, 0);
  InvalidateRect(hwnd, nullptr, FALSE);
  pump();
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER, WM_INPUT, WM_KEYDOWN, 0x10000 + 13, WM_INPUT, WM_KEYDOWN,
                    0x10000 + 'x', WM_PAINT}));
}

TEST_F(Sdlwin, RawKeyboardRecordsCarryMakeCodesAndTheE0Flag)
{
  std::vector<RAWKEYBOARD> keys;
  sdlwin_fake_key(SDL_SCANCODE_RCTRL, true);
  sdlwin_fake_key(SDL_SCANCODE_RCTRL, false);
  MSG m;
  while (PeekMessageW(&m, nullptr, WM_INPUT, WM_INPUT, PM_REMOVE))
  {
    UINT size = 0;
    EXPECT_EQ(GetRawInputData((HRAWINPUT)m.lParam, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)), 0u);
    EXPECT_EQ(size, sizeof(RAWINPUT));
    RAWINPUT r;
    UINT small = 4;
    EXPECT_EQ(GetRawInputData((HRAWINPUT)m.lParam, RID_INPUT, &r, &small, sizeof(RAWINPUTHEADER)), (UINT)-1);
    ASSERT_EQ(GetRawInputData((HRAWINPUT)m.lParam, RID_INPUT, &r, &size, sizeof(RAWINPUTHEADER)), size);
    keys.push_back(r.data.keyboard);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].MakeCode, 0x1D);
  EXPECT_EQ(keys[0].Flags, RI_KEY_E0);
  EXPECT_EQ(keys[1].Flags, RI_KEY_E0 | RI_KEY_BREAK);
  UINT size = sizeof(RAWINPUT);
  RAWINPUT r;
  EXPECT_EQ(GetRawInputData((HRAWINPUT)(uintptr_t)0x7FFFFFFF, RID_INPUT, &r, &size, sizeof(RAWINPUTHEADER)),
    (UINT)-1);
}

TEST_F(Sdlwin, ClipboardFormatsConvertIntoEachOther)
{
  ASSERT_TRUE(OpenClipboard(hwnd));
  EXPECT_FALSE(OpenClipboard(hwnd)); // already open
  EmptyClipboard();
  const char16_t text[] = u"\u00e9\u20ac";
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof(text));
  memcpy(GlobalLock(h), text, sizeof(text));
  GlobalUnlock(h);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, h), h);
  HANDLE a = GetClipboardData(CF_TEXT);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ((const char *)GlobalLock(a), "\xE9\x80");
  GlobalUnlock(a);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr); // closed
}

// SetFocus answers the window that had the focus; the window loses and regains it with the
// messages; an unknown window changes nothing.
TEST_F(Sdlwin, SetFocusMovesTheKeyboardFocus)
{
  SetForegroundWindow(hwnd);
  ASSERT_EQ(GetFocus(), hwnd);
  seen.clear();
  EXPECT_EQ(SetFocus(hwnd), hwnd);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(SetFocus(nullptr), hwnd);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(SetFocus(hwnd), nullptr);
  EXPECT_EQ(GetFocus(), hwnd);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_KILLFOCUS, WM_SETFOCUS}));
  EXPECT_EQ(SetFocus((HWND)0x7777), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetFocus(), hwnd);
}

TEST_F(Sdlwin, ForegroundDevicesLoseAcquisitionWithTheWindow)
{
  dinput_use_fake_devices(true);
  DInputFakeDeviceDesc desc = {"Stick", "Stick", 1, 2, false, 2, 4, 0, false};
  dinput_fake_add_device(desc);
  void *p = nullptr;
  ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &p, nullptr), DI_OK);
  IDirectInput8A *di = (IDirectInput8A *)p;
  std::vector<GUID> found;
  di->EnumDevices(
    DI8DEVCLASS_GAMECTRL,
    [](LPCDIDEVICEINSTANCEA inst, LPVOID ref) {
      ((std::vector<GUID> *)ref)->push_back(inst->guidInstance);
      return (BOOL)DIENUM_CONTINUE;
    },
    &found, DIEDFL_ATTACHEDONLY);
  ASSERT_EQ(found.size(), 1u);
  IDirectInputDevice8A *dev = nullptr;
  ASSERT_EQ(di->CreateDevice(found[0], &dev, nullptr), DI_OK);
  ASSERT_EQ(dev->SetDataFormat(&c_dfDIJoystick2), DI_OK);
  ASSERT_EQ(dev->SetCooperativeLevel(hwnd, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  SetForegroundWindow(hwnd);
  EXPECT_EQ(dev->Acquire(), DI_OK);
  EXPECT_EQ(dev->Acquire(), S_FALSE);
  DIJOYSTATE2 js;
  EXPECT_EQ(dev->GetDeviceState(sizeof(js), &js), DI_OK);
  EXPECT_EQ(js.lX, 32768); // centred in the default range 0..65535
  EXPECT_EQ(js.rgdwPOV[0], 0xFFFFFFFFu);

  sdlwin_fake_focus(hwnd, false);
  pump();
  EXPECT_EQ(dev->GetDeviceState(sizeof(js), &js), DIERR_INPUTLOST);
  EXPECT_EQ(dev->GetDeviceState(sizeof(js), &js), DIERR_NOTACQUIRED);
  EXPECT_EQ(dev->Acquire(), DIERR_OTHERAPPHASPRIO);
  dev->Release();
  di->Release();
  dinput_use_fake_devices(false);
}
} // namespace

#include <sdlwin/ost_xinput.h>
#include <SDL.h>
#include <algorithm>
#include <optional>

namespace
{
struct RumbleLog
{
  std::vector<std::pair<Uint16, Uint16>> calls;
};

int SDLCALL record_rumble(void *data, Uint16 low, Uint16 high)
{
  static_cast<RumbleLog *>(data)->calls.push_back({low, high});
  return 0;
}

// A pad SDL sees as a game controller, backed by SDL's virtual joystick.
struct VirtualPad
{
  RumbleLog log;
  int index = -1;
  VirtualPad()
  {
    SDL_VirtualJoystickDesc desc = {};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.userdata = &log;
    desc.Rumble = record_rumble;
    index = SDL_JoystickAttachVirtualEx(&desc);
  }
  ~VirtualPad()
  {
    if (index >= 0)
      SDL_JoystickDetachVirtual(index);
  }
};
// SDL's pads read through the stand-in, with one virtual pad attached.
class XInputStandIn : public ::testing::Test
{
protected:
  XINPUT_STATE xs;
  std::optional<VirtualPad> pad;
  void SetUp() override
  {
    xinput_use_fake_pads(false);
    XInputGetState(0, &xs); // brings SDL's joystick support up
    pad.emplace();
    ASSERT_GE(pad->index, 0) << SDL_GetError();
  }
};
} // namespace

// XInput runs the motors until told otherwise; SDL needs a duration of at most 65.5 s.
TEST_F(XInputStandIn, SteadyRumbleIsRenewedUntilChanged)
{
  xinput_poll_pads();
  ASSERT_EQ(XInputGetState(0, &xs), (DWORD)ERROR_SUCCESS);
  XINPUT_VIBRATION v = {1000, 2000};
  ASSERT_EQ(XInputSetState(0, &v), (DWORD)ERROR_SUCCESS);
  ASSERT_FALSE(pad->log.calls.empty());
  EXPECT_EQ(pad->log.calls.back(), std::make_pair(Uint16(1000), Uint16(2000)));
  // SDL stops a rumble when its span ends (here 1 s instead of 65.5 s); the polls renew it
  xinput_fake_rumble_span(1000);
  ASSERT_EQ(XInputSetState(0, &v), (DWORD)ERROR_SUCCESS);
  Uint64 start = SDL_GetTicks64(), last = start, longest_gap = 0;
  while (SDL_GetTicks64() - start < 2500)
  {
    SDL_Delay(10);
    xinput_poll_pads();
    Uint64 now = SDL_GetTicks64();
    longest_gap = std::max(longest_gap, now - last);
    last = now;
  }
  if (longest_gap < 400) // a machine too busy to poll says nothing either way
  {
    for (auto &c : pad->log.calls)
      EXPECT_NE(c, std::make_pair(Uint16(0), Uint16(0))) << "the steady rumble ran out";
  }

  XINPUT_VIBRATION off = {0, 0};
  XInputSetState(0, &off);
  EXPECT_EQ(pad->log.calls.back(), std::make_pair(Uint16(0), Uint16(0)));
  xinput_fake_rumble_span(0);
}

// The system is polled once per input update: reads of all four pads, however many and however
// long after it, answer that poll; a pad's new state shows from the next poll on.
TEST_F(XInputStandIn, ReadsAnswerTheLastPoll)
{
  const int before = xinput_poll_count();
  xinput_poll_pads();
  SDL_Joystick *joy = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(pad->index));
  ASSERT_NE(joy, nullptr) << "the poll opened the pad";
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
  for (int read = 0; read < 10; read++)
  {
    xinput_fake_advance_clock(100);
    for (DWORD i = 0; i < XUSER_MAX_COUNT; i++)
      XInputGetState(i, &xs);
    ASSERT_EQ(XInputGetState(0, &xs), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(xs.Gamepad.wButtons & XINPUT_GAMEPAD_A, 0) << "the button came after the poll";
  }
  EXPECT_EQ(xinput_poll_count() - before, 1);
  xinput_poll_pads();
  ASSERT_EQ(XInputGetState(0, &xs), (DWORD)ERROR_SUCCESS);
  EXPECT_NE(xs.Gamepad.wButtons & XINPUT_GAMEPAD_A, 0);
  EXPECT_EQ(xinput_poll_count() - before, 2);
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
static long long c_heap_in_use() { return (long long)__sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
static long long c_heap_in_use() { return (long long)mallinfo2().uordblks; }
#endif

// Polling an open pad keeps the C heap flat: SDL 2.26 keeps a block for every question whether a
// virtual joystick is a game controller, so the poll asks only about joysticks it has not opened.
TEST_F(XInputStandIn, PollingAnOpenPadKeepsTheCHeapFlat)
{
  for (int i = 0; i < 10; i++)
    xinput_poll_pads();
  ASSERT_EQ(XInputGetState(0, &xs), (DWORD)ERROR_SUCCESS);
  const long long before = c_heap_in_use();
  for (int i = 0; i < 1000; i++)
    xinput_poll_pads();
  EXPECT_LT(c_heap_in_use() - before, 1024);
  EXPECT_EQ(XInputGetState(0, &xs), (DWORD)ERROR_SUCCESS);
}

// Pads plugged in and out while DirectInput enumerates after every plug, as the game's joystick
// code does (each device found is asked whether it is an XInput product): SDL is asked about a kind
// of pad once, so the enumerations keep nothing on the C heap. SDL 2.26 keeps about 768 bytes for
// every virtual pad attached, enumerated or not: the same churn without enumerations is the base.
TEST_F(XInputStandIn, PadPlugChurnUnderDirectInputEnumerationKeepsTheCHeapFlat)
{
  IDirectInput8A *di = nullptr;
  ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, (void **)&di, nullptr), DI_OK);
  int found = 0;
  auto enumerate = [&] {
    found = 0;
    di->EnumDevices(
      DI8DEVCLASS_GAMECTRL,
      [](LPCDIDEVICEINSTANCEA inst, LPVOID ref) -> BOOL {
        if (dinput_is_xinput_product(inst->guidProduct))
          ++*(int *)ref;
        return DIENUM_CONTINUE;
      },
      &found, DIEDFL_ATTACHEDONLY);
  };
  // 500 plugs and 500 unplugs of a second pad beside the fixture's
  auto churn = [&](bool enumerating) {
    const long long before = c_heap_in_use();
    for (int i = 0; i < 500; i++)
    {
      VirtualPad second;
      if (enumerating)
      {
        enumerate();
        EXPECT_EQ(found, 2);
      }
      SDL_JoystickDetachVirtual(second.index);
      second.index = -1;
      if (enumerating)
      {
        enumerate();
        EXPECT_EQ(found, 1);
      }
    }
    return c_heap_in_use() - before;
  };
  churn(true); // SDL's tables and ours reach their size
  const long long plain = churn(false), enumerated = churn(true);
  EXPECT_LT(enumerated - plain, 4096) << "plugs alone " << plain << " bytes, with enumerations " << enumerated;
  di->Release();
}

// A video driver named in the environment that cannot start gives way to offscreen.
TEST(SdlwinStartUp, UnusableDriverInTheEnvironmentFallsBackToOffscreen)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      setenv("SDL_VIDEODRIVER", "no_such_driver", 1);
      bool up = sdlwin_init_video();
      fprintf(stderr, "<%s|%s|%s>\n", up ? "up" : "down", sdlwin_video_driver(), sdlwin_video_error());
      _exit(up ? 0 : 1);
    },
    ::testing::ExitedWithCode(0), "<up\\|offscreen\\|video driver 'no_such_driver' cannot start: .+>");
}
