/*
 * Checks the SDL-backed keyboard and mouse class drivers by queueing fake SDL events and pumping
 * them through the window procedure. RawInput's SetUp resets the fake queue and creates an 800x600
 * popup at 100,50 as main_hwnd. It marks startup finished and the app active, and places the
 * cursor at 500,350. It then creates both class drivers and pumps once before attaching Recorder,
 * so events caused by creation never reach the log. Recorder turns each callback into a line of
 * text, and tests compare the whole log. TearDown destroys both drivers, nulls the globals and
 * sets startup_in_progress back to true.
 */
#include <input/ost_input.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <sdlwin/ost_sdlwin.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

namespace
{
// Line formats: "down key [r] ch", "up key", "move dx,dy", "bdown b", "bup b" and "wheel d".
struct Recorder final : KeyboardClient, MouseClient
{
  std::vector<std::string> log;
  void attached(KeyboardDevice *) override {}
  void detached(KeyboardDevice *) override {}
  void keyDown(KeyboardDevice *, int key, bool repeat, int ch) override
  {
    log.push_back("down " + std::to_string(key) + (repeat ? " r" : "") + " " + std::to_string(ch));
  }
  void keyUp(KeyboardDevice *, int key) override { log.push_back("up " + std::to_string(key)); }
  void attached(MouseDevice *) override {}
  void detached(MouseDevice *) override {}
  void mouseMove(MouseDevice *, float dx, float dy) override
  {
    log.push_back("move " + std::to_string((int)dx) + "," + std::to_string((int)dy));
  }
  void mouseButtonDown(MouseDevice *, int b) override { log.push_back("bdown " + std::to_string(b)); }
  void mouseButtonUp(MouseDevice *, int b) override { log.push_back("bup " + std::to_string(b)); }
  void mouseWheel(MouseDevice *, int d) override { log.push_back("wheel " + std::to_string(d)); }
};

class RawInput : public ::testing::Test
{
protected:
  Recorder rec;
  void SetUp() override
  {
    ASSERT_TRUE(sdlwin_init_video());
    sdlwin_fake_reset_queue();
    // The class is registered once per process, and later SetUps reuse it.
    static bool registered = false;
    if (!registered)
    {
      WNDCLASSW wc = {0, main_window_proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"RawInputTest"};
      RegisterClassW(&wc);
      registered = true;
    }
    main_hwnd = CreateWindowExW(0, u"RawInputTest", u"t", WS_POPUP, 100, 50, 800, 600, nullptr, nullptr, nullptr,
      nullptr);
    ShowWindow(main_hwnd, SW_SHOWNORMAL);
    startup_in_progress = false;
    app_active = true;
    sdlwin_fake_set_cursor_pos(500, 350);
    keyboard_class_driver = create_keyboard_class_driver();
    mouse_class_driver = create_mouse_class_driver();
    // Pumped before the client is attached, so messages caused by creating the drivers are not
    // logged.
    pump();
    keyboard_class_driver->setClient(&rec);
    mouse_class_driver->setClient(&rec);
    rec.log.clear();
  }
  void TearDown() override
  {
    keyboard_class_driver->destroy();
    mouse_class_driver->destroy();
    keyboard_class_driver = nullptr;
    mouse_class_driver = nullptr;
    DestroyWindow(main_hwnd);
    startup_in_progress = true;
  }
  void pump() { pump_window_messages(); }
  // Queues one key event and pumps at once, unlike tests that queue several events before a single
  // pump.
  void key(SDL_Scancode sc, bool down)
  {
    sdlwin_fake_key(sc, down);
    pump();
  }
  KeyboardDevice *kbd() { return keyboard_class_driver->getDevice(0); }
  MouseDevice *mouse() { return mouse_class_driver->getDevice(0); }
};

TEST_F(RawInput, KeyDownWaitsForItsCharacter)
{
  // Down, text and up all go through one pump. The down for scancode 30 is logged once, carrying
  // character 97 from the text event.
  sdlwin_fake_key(SDL_SCANCODE_A, true);
  sdlwin_fake_text("a");
  sdlwin_fake_key(SDL_SCANCODE_A, false);
  pump();
  EXPECT_EQ(rec.log, (std::vector<std::string>{"down 30 97", "up 30"}));
}

TEST_F(RawInput, ShiftAloneIsReportedAtTheIdleMessage)
{
  // A lone Shift is logged with character 0 and sets only its modifier bit.
  sdlwin_fake_key(SDL_SCANCODE_LSHIFT, true);
  pump();
  EXPECT_EQ(rec.log, (std::vector<std::string>{"down 42 0"}));
  EXPECT_EQ(keyboard_raw_state.shifts, KEYMOD_LSHIFT);
}

TEST_F(RawInput, KeyCodesAndModifierBits)
{
  struct Case
  {
    SDL_Scancode sc;
    int code;
    uint32_t shifts;
  } cases[] = {
    {SDL_SCANCODE_RCTRL, 157, KEYMOD_RCTRL},
    {SDL_SCANCODE_LCTRL, 29, KEYMOD_LCTRL},
    {SDL_SCANCODE_RALT, 184, KEYMOD_RALT},
    {SDL_SCANCODE_RSHIFT, 54, KEYMOD_RSHIFT},
    {SDL_SCANCODE_UP, 200, KEYMOD_OTHER},
    {SDL_SCANCODE_KP_ENTER, 156, KEYMOD_OTHER},
    {SDL_SCANCODE_NUMLOCKCLEAR, 69, KEYMOD_OTHER},
  };
  for (const Case &c : cases)
  {
    rec.log.clear();
    key(c.sc, true);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"down " + std::to_string(c.code) + " 0"}));
    EXPECT_TRUE(kbd()->getRawState().isKeyDown(c.code));
    EXPECT_EQ(keyboard_raw_state.shifts, c.shifts);
    key(c.sc, false);
    EXPECT_EQ(keyboard_raw_state.shifts, 0u);
  }
  EXPECT_STREQ(kbd()->getKeyName(69), "Num Lock");
  EXPECT_STREQ(kbd()->getKeyName(197), "Pause");
  // 157 + 256 still names Right Ctrl.
  EXPECT_STREQ(kbd()->getKeyName(157 + 256), "Right Ctrl");
  EXPECT_EQ(kbd()->getKeyCount(), 238);
}

// Keys beyond the common set: F16-F24, SysRq, the Japanese and Brazilian keys, and the
// browser, application and power keys, each with its set-1 code (E0 keys at 128 + make).
TEST_F(RawInput, RarerKeysGetTheirSetOneCodes)
{
  struct Case
  {
    SDL_Scancode sc;
    int code;
  } cases[] = {
    {SDL_SCANCODE_F16, 0x67}, {SDL_SCANCODE_F17, 0x68}, {SDL_SCANCODE_F18, 0x69}, {SDL_SCANCODE_F19, 0x6A},
    {SDL_SCANCODE_F20, 0x6B}, {SDL_SCANCODE_F21, 0x6C}, {SDL_SCANCODE_F22, 0x6D}, {SDL_SCANCODE_F23, 0x6E},
    {SDL_SCANCODE_F24, 0x76}, {SDL_SCANCODE_SYSREQ, 0x54}, {SDL_SCANCODE_INTERNATIONAL2, 0x70},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73}, {SDL_SCANCODE_INTERNATIONAL4, 0x79}, {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, {SDL_SCANCODE_KP_COMMA, 0x7E}, {SDL_SCANCODE_CALCULATOR, 0x80 + 0x21},
    {SDL_SCANCODE_AC_HOME, 0x80 + 0x32}, {SDL_SCANCODE_POWER, 0x80 + 0x5E}, {SDL_SCANCODE_SLEEP, 0x80 + 0x5F},
    {SDL_SCANCODE_AC_SEARCH, 0x80 + 0x65}, {SDL_SCANCODE_AC_BOOKMARKS, 0x80 + 0x66},
    {SDL_SCANCODE_AC_REFRESH, 0x80 + 0x67}, {SDL_SCANCODE_AC_STOP, 0x80 + 0x68},
    {SDL_SCANCODE_AC_FORWARD, 0x80 + 0x69}, {SDL_SCANCODE_AC_BACK, 0x80 + 0x6A},
    {SDL_SCANCODE_COMPUTER, 0x80 + 0x6B}, {SDL_SCANCODE_MAIL, 0x80 + 0x6C}, {SDL_SCANCODE_MEDIASELECT, 0x80 + 0x6D},
  };
  for (const Case &c : cases)
  {
    rec.log.clear();
    key(c.sc, true);
    key(c.sc, false);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"down " + std::to_string(c.code) + " 0", "up " + std::to_string(c.code)}))
      << SDL_GetScancodeName(c.sc);
  }
}

// A hitch: far more raw records than the system keeps arrive between two pumps (a fast
// mouse during a long frame). No click and no key release may be lost.
TEST_F(RawInput, NoRecordIsLostInABurstBetweenPumps)
{
  // 300 motion, press and release triples (900 mouse records), framed by D's press and release,
  // are all queued before one pump.
  const int CLICKS = 300;
  sdlwin_fake_key(SDL_SCANCODE_D, true);
  for (int i = 0; i < CLICKS; i++)
  {
    sdlwin_fake_mouse_motion(main_hwnd, 400, 300, 1, 0);
    sdlwin_fake_mouse_button(main_hwnd, SDL_BUTTON_LEFT, true);
    sdlwin_fake_mouse_button(main_hwnd, SDL_BUTTON_LEFT, false);
  }
  sdlwin_fake_key(SDL_SCANCODE_D, false);
  pump();
  int downs = 0, ups = 0;
  for (const std::string &l : rec.log)
    downs += l == "bdown 0", ups += l == "bup 0";
  EXPECT_EQ(downs, CLICKS);
  EXPECT_EQ(ups, CLICKS);
  ASSERT_FALSE(rec.log.empty());
  // D's press is logged once, and its release is the last line, after every click.
  EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "down 32 0"), 1);
  EXPECT_EQ(rec.log.back(), "up 32");
  EXPECT_FALSE(kbd()->getRawState().isKeyDown(32)) << "the release arrived";
}

TEST_F(RawInput, PrintScreenReleaseIsReportedWithoutAPress)
{
  // A PrintScreen release with no press is still logged as "up 183", while an unpressed B release
  // is dropped.
  key(SDL_SCANCODE_PRINTSCREEN, false);
  key(SDL_SCANCODE_B, false);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"up 183"}));
}

TEST_F(RawInput, AltTabLeavesTabUnreported)
{
  // Tab pressed under Alt is never logged; Alt's own down and up are.
  key(SDL_SCANCODE_LALT, true);
  key(SDL_SCANCODE_TAB, true);
  key(SDL_SCANCODE_TAB, false);
  key(SDL_SCANCODE_LALT, false);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"down 56 0", "up 56"}));
}

TEST_F(RawInput, AutoRepeatIsFlagged)
{
  sdlwin_fake_key(SDL_SCANCODE_W, true);
  // The third argument marks an auto-repeat, logged with " r".
  sdlwin_fake_key(SDL_SCANCODE_W, true, true);
  pump();
  EXPECT_EQ(rec.log, (std::vector<std::string>{"down 17 0", "down 17 r 0"}));
}

TEST_F(RawInput, MouseButtonsOutsideTheWindowChangeOnlyTheState)
{
  // 900 is past the 800-wide client area. The motion is logged, but button 1 only sets bit 0 of
  // the raw buttons, with no bdown, and the mouse is inactive.
  sdlwin_fake_mouse_motion(main_hwnd, 900, 10, 3, 0); // past the 800-pixel client area
  sdlwin_fake_mouse_button(main_hwnd, 1, true);
  pump();
  EXPECT_EQ(rec.log, (std::vector<std::string>{"move 3,0"}));
  EXPECT_EQ(mouse_raw_state.buttons, 1u);
  EXPECT_FALSE(mouse()->isMouseActive());

  rec.log.clear();
  sdlwin_fake_mouse_motion(main_hwnd, 10, 10, -4, 2);
  sdlwin_fake_mouse_button(main_hwnd, 4, true);
  sdlwin_fake_mouse_button(main_hwnd, 5, true);
  sdlwin_fake_mouse_button(main_hwnd, 3, true);
  sdlwin_fake_mouse_wheel(main_hwnd, -1);
  pump();
  // SDL buttons 4, 5 and 3 are logged as 3, 4 and 1, and a wheel step of -1 is logged as -120. The
  // mask 0x1B is bits 0, 1, 3 and 4: the earlier outside press is still held.
  EXPECT_EQ(rec.log, (std::vector<std::string>{"move -4,2", "bdown 3", "bdown 4", "bdown 1", "wheel -120"}));
  EXPECT_EQ(mouse_raw_state.buttons, 0x1Bu);
  EXPECT_FLOAT_EQ(mouse_raw_state.deltaX, -1);
  EXPECT_FLOAT_EQ(mouse_raw_state.deltaZ, -120);
  EXPECT_FLOAT_EQ(mouse_raw_state.x, 10);
}

TEST_F(RawInput, ClippedCursorWrapsAroundTheWindow)
{
  mouse()->clipCursor(true);
  sdlwin_fake_mouse_motion(main_hwnd, 805, 300, 10, 0);
  pump();
  // The clipped position wraps: 805 becomes 6, and the system cursor moves to the window's left
  // edge at 100 plus 6.
  EXPECT_FLOAT_EQ(mouse()->getRawState().x, 6); // 805 mod 799
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 100 + 6);
  mouse()->clipCursor(false);
}

TEST_F(RawInput, SetPositionClampsToTheClipArea)
{
  mouse()->setClipArea(0, 0, 400, 300);
  // 500 clamps to 400 and -20 to 0. The system cursor goes to 100 + 400 = 500 and 50 + 0 = 50.
  mouse()->setPosition(500, -20);
  EXPECT_FLOAT_EQ(mouse_raw_state.x, 400);
  EXPECT_FLOAT_EQ(mouse_raw_state.y, 0);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 500);
  EXPECT_EQ(p.y, 50);
}

TEST_F(RawInput, MinimisingReleasesEverythingHeld)
{
  sdlwin_fake_mouse_motion(main_hwnd, 10, 10, 1, 1);
  sdlwin_fake_mouse_button(main_hwnd, 1, true);
  key(SDL_SCANCODE_D, true);
  key(SDL_SCANCODE_F, true); // reports D's pending down
  rec.log.clear();
  sdlwin_fake_minimize(main_hwnd);
  pump();
  // Minimising logs ups for D (32) and F (33), then left button 0. It clears app_active and every
  // button and key bit, in both the global and the device state.
  EXPECT_EQ(rec.log, (std::vector<std::string>{"up 32", "up 33", "bup 0"}));
  EXPECT_FALSE(app_active);
  EXPECT_EQ(mouse_raw_state.buttons, 0u);
  for (uint32_t w : keyboard_raw_state.bitKeys)
    EXPECT_EQ(w, 0u);
  for (uint32_t w : kbd()->getRawState().bitKeys)
    EXPECT_EQ(w, 0u);
}

TEST_F(RawInput, RefusedRawInputRegistrationIsFatal)
{
  // EXPECT_EXIT runs this in a child process, which must exit with code 1 and print the message.
  EXPECT_EXIT(
    {
      sdlwin_fake_reset_queue(); // forget the registrations made so far
      sdlwin_fake_refuse_raw_input(true);
      create_keyboard_class_driver();
    },
    ::testing::ExitedWithCode(1), "RegisterRawInputDevices\\(\\) failed");
}

TEST_F(RawInput, SameClientTwiceIsNotReattached)
{
  struct Counting final : KeyboardClient
  {
    int att = 0, det = 0;
    void attached(KeyboardDevice *) override { att++; }
    void detached(KeyboardDevice *) override { det++; }
    void keyDown(KeyboardDevice *, int, bool, int) override {}
    void keyUp(KeyboardDevice *, int) override {}
  } c;
  // Setting the same client twice attaches it only once. Switching to rec detaches c exactly once,
  // before c leaves scope.
  kbd()->setClient(&c);
  kbd()->setClient(&c);
  EXPECT_EQ(c.att, 1);
  EXPECT_EQ(c.det, 0);
  kbd()->setClient(&rec);
  EXPECT_EQ(c.det, 1);
}
} // namespace
