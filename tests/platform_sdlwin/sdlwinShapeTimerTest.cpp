/*
 * Tests the SDL-backed window layer's frame sizes, timers and window regions. Each test creates a
 * visible captioned window whose procedure logs timer and mouse messages into shape_log. SetUp
 * installs read_shape_clock, so timers follow the shape_clock global instead of real time. pump
 * dispatches every queued message; SetUp pumps once and then clears the log, so no message left
 * over from creating the window is recorded. TearDown restores the default clock and resets the
 * changed metrics by passing -1.
 */
#include <sdlwin/ost_sdlwin.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> shape_log;
LRESULT CALLBACK shape_proc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
  if (msg == WM_TIMER)
    shape_log.push_back("timer " + std::to_string(w));
  else if (msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP)
    shape_log.push_back(std::string(msg == WM_MOUSEMOVE ? "move " : msg == WM_LBUTTONDOWN ? "down " : "up ") +
      std::to_string(GET_X_LPARAM(l)) + "," + std::to_string(GET_Y_LPARAM(l)) + (w & MK_LBUTTON ? " L" : ""));
  return DefWindowProcW(h, msg, w, l);
}

// shape_clock is shared by all tests and only moves forward, so each test counts from wherever it
// stands.
DWORD shape_clock = 500;
DWORD read_shape_clock() { return shape_clock; }

class SdlwinShapeTimer : public ::testing::Test
{
protected:
  HWND hwnd = nullptr;
  void SetUp() override
  {
    ASSERT_TRUE(sdlwin_init_video());
    sdlwin_fake_reset_queue();
    sdlwin_set_clock(read_shape_clock);
    // SetUp runs for every test, but the class is registered only once per process.
    static bool registered = false;
    if (!registered)
    {
      WNDCLASSW wc = {0, shape_proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"SdlwinShapeTest"};
      RegisterClassW(&wc);
      registered = true;
    }
    // The outer size 106 by 126 gives a 100 by 100 client area with the default frame of 3 on each
    // side and caption of 20.
    hwnd = CreateWindowExW(0, u"SdlwinShapeTest", u"s", WS_CAPTION | WS_VISIBLE, 0, 0, 106, 126, nullptr, nullptr,
      nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    pump();
    shape_log.clear();
  }
  void TearDown() override
  {
    DestroyWindow(hwnd);
    sdlwin_set_clock(nullptr);
    for (int m : {SM_CXDLGFRAME, SM_CYDLGFRAME, SM_CYCAPTION})
      sdlwin_set_system_metric(m, -1);
  }
  void pump()
  {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&m);
  }
  void moveTo(int x, int y)
  {
    sdlwin_fake_mouse_motion(hwnd, x, y, 0, 0);
    pump();
  }
};
} // namespace

TEST_F(SdlwinShapeTimer, FramesFollowTheMetrics)
{
  RECT c;
  GetClientRect(hwnd, &c);
  EXPECT_EQ(c.right, 100);
  EXPECT_EQ(c.bottom, 100); // 3 + 20 + 100 + 3 with the default metrics
  // Only the horizontal frame becomes 4, so the width is 800 + 4 + 4 = 808. The vertical frame
  // stays 3, so the height is 600 + 3 + 19 + 3 = 625.
  sdlwin_set_system_metric(SM_CYCAPTION, 19);
  sdlwin_set_system_metric(SM_CXDLGFRAME, 4);
  RECT r = {0, 0, 800, 600};
  AdjustWindowRectEx(&r, WS_CAPTION, FALSE, 0);
  EXPECT_EQ(r.right - r.left, 808);
  EXPECT_EQ(r.bottom - r.top, 625);
}

TEST_F(SdlwinShapeTimer, TimersFireOncePerPeriodAndStopWhenKilled)
{
  ASSERT_EQ(SetTimer(hwnd, 7, 1000, nullptr), 7u);
  // At 999 ms the timer is one short of its period and stays silent; one more millisecond reaches
  // 1000 and fires it.
  shape_clock += 999;
  pump();
  EXPECT_TRUE(shape_log.empty());
  shape_clock += 1;
  pump();
  shape_clock += 5000; // behind by five periods: fires once
  pump();
  EXPECT_EQ(shape_log, (std::vector<std::string>{"timer 7", "timer 7"}));
  // Once the timer is killed, a second kill returns false, and later time passes bring no more
  // timer messages.
  EXPECT_TRUE(KillTimer(hwnd, 7));
  EXPECT_FALSE(KillTimer(hwnd, 7));
  shape_clock += 5000;
  pump();
  EXPECT_EQ(shape_log.size(), 2u);
}

TEST_F(SdlwinShapeTimer, ThePointerOutsideTheRegionReachesNoWindowAndItsPixelsAreTransparent)
{
  // The right half of the client area (window coordinates: the frame shifts it).
  HRGN rgn = CreateRectRgn(3 + 50, 23, 3 + 100, 23 + 100);
  HRGN part = CreateRectRgn(0, 0, 0, 0);
  // ORing with an empty region leaves a single rectangle, which is reported as SIMPLEREGION.
  EXPECT_EQ(CombineRgn(rgn, rgn, part, RGN_OR), SIMPLEREGION);
  DeleteObject(part);
  ASSERT_TRUE(SetWindowRgn(hwnd, rgn, TRUE));
  // The move to (10,10) falls in the left half, outside the region, so it is absent from the log;
  // (60,10) falls inside.
  moveTo(10, 10);
  moveTo(60, 10);
  sdlwin_fake_mouse_button(hwnd, SDL_BUTTON_LEFT, true);
  pump();
  moveTo(20, 10); // outside, but no capture: nothing
  SetCapture(hwnd);
  moveTo(21, 11); // the capture window gets it wherever it is
  sdlwin_fake_mouse_button(hwnd, SDL_BUTTON_LEFT, false);
  pump();
  ReleaseCapture();
  EXPECT_EQ(shape_log, (std::vector<std::string>{"move 60,10", "down 60,10 L", "move 21,11 L", "up 21,11"}));

  std::vector<uint32_t> px(100 * 100, 0xFF336699u);
  // 400 is the row stride in bytes: 100 pixels of 4 bytes. Column 75 lies in the region and keeps
  // the colour, while column 25 lies outside and reads as 0.
  ASSERT_TRUE(sdlwin_present_pixels(hwnd, px.data(), 100, 100, 400));
  uint32_t in = 0, out = 1;
  ASSERT_TRUE(sdlwin_read_window_pixel(hwnd, 75, 50, &in));
  ASSERT_TRUE(sdlwin_read_window_pixel(hwnd, 25, 50, &out));
  EXPECT_EQ(in, 0xFF336699u);
  EXPECT_EQ(out, 0u);
  EXPECT_FALSE(sdlwin_window_is_shaped(hwnd)) << "offscreen has no shaped windows";
}
