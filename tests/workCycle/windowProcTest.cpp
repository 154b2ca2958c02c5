/*
 * Checks main_window_proc and the helpers around it on a real window fed by the SDL layer's fake
 * input. WindowProc's SetUp installs the fake driver, empties the fake event queue, and makes
 * main_hwnd a shown 320 x 240 window using main_window_proc, with start-up marked finished and the
 * app active. key() queues one key event and pump() dispatches every waiting message, so each key
 * has been handled when key() returns. Other tests cover the window-procedure handler table, the
 * default depth-format choice of VideoModeCallbacks, and the quiet switch of the error box.
 */
#include "fakeDriver.h"
#include <workCycle/ost_mainWindow.h>
#include <sdlwin/ost_sdlwin.h>
#include <debug/ost_fatal.h>
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_thread.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

namespace
{
HWND make_window(WNDPROC proc, const char16_t *cls)
{
  WNDCLASSW wc = {0, proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, cls};
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, cls, u"test", WS_POPUP | WS_CAPTION, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(h, SW_SHOWNORMAL);
  return h;
}

class WindowProc : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(sdlwin_init_video());
    fake::install();
    sdlwin_fake_reset_queue();
    main_hwnd = make_window(main_window_proc, u"MainWindowProcTest");
    ASSERT_NE(main_hwnd, nullptr);
    startup_in_progress = false;
    app_active = true;
    close_requested = false;
  }
  void TearDown() override
  {
    HWND h = main_hwnd;
    close_requested = false;
    DestroyWindow(h);
    startup_in_progress = true;
    fake::uninstall();
  }
  void pump()
  {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  void key(SDL_Scancode sc, bool down)
  {
    sdlwin_fake_key(sc, down);
    pump();
  }
};

TEST_F(WindowProc, AltAndF10OpenNoSystemMenu)
{
  int before = sdlwin_system_menu_count();
  key(SDL_SCANCODE_LALT, true);
  key(SDL_SCANCODE_LALT, false);
  key(SDL_SCANCODE_F10, true);
  key(SDL_SCANCODE_F10, false);
  EXPECT_EQ(sdlwin_system_menu_count(), before);

  // the same keys on a window with only default processing do open it
  HWND plain = make_window(DefWindowProcW, u"PlainWindowTest");
  SetForegroundWindow(plain);
  key(SDL_SCANCODE_LALT, true);
  key(SDL_SCANCODE_LALT, false);
  key(SDL_SCANCODE_F10, true);
  key(SDL_SCANCODE_F10, false);
  // On the plain window, Alt alone and F10 alone each open one menu, so the count rises by two.
  EXPECT_EQ(sdlwin_system_menu_count(), before + 2);
  DestroyWindow(plain);
}

struct RefusingHooks final : WorkCycleHooks
{
  int asked = 0;
  void act() override {}
  void update(int) override {}
  void draw(int) override {}
  void beforeRender(bool &, bool &) override {}
  bool canCloseWindow() override
  {
    asked++;
    return false;
  }
  bool canActScene() override { return true; }
  void reserved(int) override {}
  void drawFps(float, float, float) override {}
};

TEST_F(WindowProc, AltF4AsksTheHooksBeforeClosing)
{
  RefusingHooks hooks;
  work_cycle_hooks = &hooks;
  key(SDL_SCANCODE_LALT, true);
  key(SDL_SCANCODE_F4, true);
  key(SDL_SCANCODE_F4, false);
  key(SDL_SCANCODE_LALT, false);
  sdlwin_fake_close_button(main_hwnd);
  pump();
  // Alt+F4 and the close button each ask canCloseWindow once. Both are refused, so the window
  // stays open and no close is requested.
  EXPECT_EQ(hooks.asked, 2);
  EXPECT_FALSE(close_requested);
  EXPECT_TRUE(IsWindow(main_hwnd));
  work_cycle_hooks = nullptr;
}

TEST_F(WindowProc, AcceptedCloseEndsTheProgramWithCodeZero)
{
  // The block runs in a child process, and _exit(3) is reached only if pumping returns. Code 0
  // therefore shows that the accepted close ended the program.
  EXPECT_EXIT(
    {
      sdlwin_fake_close_button(main_hwnd);
      pump_window_messages();
      _exit(3);
    },
    ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowProc, QuitMessageEndsTheProgramWithItsCode)
{
  // Same pattern: code 7 can only come from the quit message, not from the fallback _exit(3).
  EXPECT_EXIT(
    {
      PostQuitMessage(7);
      pump_window_messages();
      _exit(3);
    },
    ::testing::ExitedWithCode(7), "");
}

struct Handler final : WndProcHandler
{
  int answer = CONTINUE, seen = 0;
  LRESULT value = 0;
  int handleMessage(HWND, UINT, WPARAM, LPARAM, LRESULT *result) override
  {
    seen++;
    if (answer == HANDLED)
      *result = value;
    return answer;
  }
};

TEST_F(WindowProc, HandlerTableHoldsThirtyTwoAndOffersInSlotOrder)
{
  // There are 33 handlers for 32 slots. The last add is dropped, so slot 31 holds h[31] and h[32]
  // is never listed; re-adding h[0] takes no second slot.
  Handler h[33];
  for (Handler &x : h)
    add_wnd_proc_handler(&x);
  add_wnd_proc_handler(&h[0]); // already listed
  int listed = 0;
  for (WndProcHandler *p : wnd_proc_handlers)
    listed += p != nullptr;
  EXPECT_EQ(listed, 32);
  EXPECT_EQ(wnd_proc_handlers[31], &h[31]);

  LRESULT r = 0;
  // h[2] answering HANDLED ends the walk: its 42 is returned, and no later handler sees the
  // message.
  h[2].answer = WndProcHandler::HANDLED;
  h[2].value = 42;
  EXPECT_TRUE(run_wnd_proc_handlers(main_hwnd, WM_USER, 0, 0, &r));
  EXPECT_EQ(r, 42);
  EXPECT_EQ(h[3].seen, 0);
  EXPECT_EQ(h[32].seen, 0);
  for (Handler &x : h)
    del_wnd_proc_handler(&x);
  for (WndProcHandler *p : wnd_proc_handlers)
    EXPECT_EQ(p, nullptr);
}

TEST_F(WindowProc, StoppingHandlerHidesTheMessageButTheProcedureStillActs)
{
  Handler stop, later;
  stop.answer = WndProcHandler::STOP;
  add_wnd_proc_handler(&stop);
  add_wnd_proc_handler(&later);
  // STOP keeps later from seeing the message, but it does not stop main_window_proc itself.
  last_frame_usec = 5;
  SendMessageW(main_hwnd, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(stop.seen, 1);
  EXPECT_EQ(later.seen, 0);
  EXPECT_EQ(last_frame_usec, -1); // WM_SETFOCUS reset the work time

  // HANDLED returns the handler's value for SC_CLOSE and the window survives, so the procedure's
  // own close path is skipped.
  stop.answer = WndProcHandler::HANDLED;
  stop.value = 9;
  EXPECT_EQ(SendMessageW(main_hwnd, WM_SYSCOMMAND, SC_CLOSE, 0), 9);
  EXPECT_TRUE(IsWindow(main_hwnd));
  del_wnd_proc_handler(&stop);
  del_wnd_proc_handler(&later);
}

TEST_F(WindowProc, ActivationIsIgnoredWhileStartupIsInProgress)
{
  struct Case
  {
    bool startup;
    WPARAM wparam;
    bool active;
    DWORD priority;
  } cases[] = {
    {true, WA_INACTIVE, true, NORMAL_PRIORITY_CLASS},
    {false, WA_INACTIVE, false, IDLE_PRIORITY_CLASS},
    {false, MAKEWPARAM(WA_ACTIVE, 1), false, IDLE_PRIORITY_CLASS}, // minimised: stays inactive
    {false, WA_CLICKACTIVE, true, NORMAL_PRIORITY_CLASS},
  };
  // The cases run in order on shared state: app_active and the priority carry over, so each case
  // starts where the previous one ended. During start-up, the deactivation changes nothing.
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  app_active = true;
  for (const Case &c : cases)
  {
    startup_in_progress = c.startup;
    SendMessageW(main_hwnd, WM_ACTIVATE, c.wparam, 0);
    EXPECT_EQ(app_active, c.active) << c.wparam;
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), c.priority) << c.wparam;
  }
}

TEST_F(WindowProc, ActivateAppFollowsTheWindow)
{
  SendMessageW(main_hwnd, WM_ACTIVATEAPP, FALSE, 0);
  EXPECT_FALSE(app_active);
  SendMessageW(main_hwnd, WM_ACTIVATEAPP, TRUE, 0);
  EXPECT_TRUE(app_active);
}

TEST(VideoModeCallbacks, DepthChoiceDoesNotDependOnOfferOrder)
{
  struct Fmt
  {
    int depth, stencil;
  };
  // Each offer list must pick the same format in any order. 24 bits wins over 16 and 32, the
  // smaller stencil wins among 24-bit formats, 32 is chosen when 24 is absent, and 16 beats 15.
  struct Case
  {
    std::vector<Fmt> offers;
    Fmt best;
  } cases[] = {
    {{{16, 0}, {24, 8}, {32, 0}}, {24, 8}},
    {{{24, 8}, {16, 0}, {32, 0}}, {24, 8}},
    {{{24, 16}, {24, 8}}, {24, 8}},
    {{{24, 8}, {24, 16}}, {24, 8}},
    {{{16, 0}, {24, 4}, {32, 0}}, {24, 4}},
    {{{16, 0}, {32, 0}}, {32, 0}},
    {{{15, 1}, {16, 1}}, {16, 1}},
  };
  // Nothing is overridden, so these checks measure the defaults of VideoModeCallbacks.
  struct Callbacks final : VideoModeCallbacks
  {
  };
  for (const Case &c : cases)
  {
    Callbacks cb;
    cb.beginDepthChoice();
    for (const Fmt &f : c.offers)
      cb.offerDepthFormat(f.depth, f.stencil);
    EXPECT_EQ(cb.bestDepthBits, c.best.depth);
    EXPECT_EQ(cb.bestStencilBits, c.best.stencil);
  }
  Callbacks cb;
  EXPECT_TRUE(cb.isDeviceValid(DRVCAPS_ADDRESS_WRAP));
  EXPECT_FALSE(cb.isDeviceValid(DRVCAPS_HW_TRANSFORM_LIGHTING));
  // compareDevices answers -1 when only the first device has hardware transform and lighting, 1
  // when only the second has it, and 0 when neither has it.
  EXPECT_EQ(cb.compareDevices(DRVCAPS_HW_TRANSFORM_LIGHTING, 0), -1);
  EXPECT_EQ(cb.compareDevices(0, DRVCAPS_HW_TRANSFORM_LIGHTING), 1);
  EXPECT_EQ(cb.compareDevices(0, 0), 0);
}

// "-quiet" drops the box; the text still goes to stderr.
TEST(ErrorMessageBox, QuietSwitchShowsNoBoxButWritesTheText)
{
  // Static so that the captureless lambda, passed as a function pointer, can reach them.
  static int shown = 0;
  static std::string text;
  Win32MessageBoxHandler old = win32_set_message_box_handler([](HWND, LPCSTR t, LPCSTR, UINT) {
    shown++;
    text = t;
    return IDOK;
  });
  bool was_windowed = windowed;
  windowed = true;
  fatal_quiet = true;
  testing::internal::CaptureStderr();
  show_error_message_box("FATAL ERROR", "report", "stack");
  // When quiet, the text goes to stderr as "title: report\nstack\n" and no box appears. When not
  // quiet, the box shows report and stack joined by a newline.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FATAL ERROR: report\nstack\n");
  EXPECT_EQ(shown, 0);
  fatal_quiet = false;
  show_error_message_box("FATAL ERROR", "report", "stack");
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(text, "report\nstack");
  windowed = was_windowed;
  win32_set_message_box_handler(old);
}
} // namespace
