/*
 * Checks the 3D driver's core against a DirectX 9 device: the last-error text and its
 * 1023-character cap, refusing a second init, the window's class-name and size rules, the driver
 * window procedure, the video-module hook table, the fatal end after repeated failed device
 * resets, and the driver lock under multithreaded access. Fatal paths run inside EXPECT_EXIT, so
 * the report and exit code are checked in a child process; the parent then clears `failReset` and
 * checks that a plain reset works. Tests that switch multithreaded access first mark this thread
 * as main with drv_set_main_thread(true) and clear that mark at the end.
 */
#include "drvTestUtil.h"
#include <workCycle/ost_driverHooks.h>
#include <debug/ost_debug3d.h>
#include <debug/ost_fatal.h>
#include <atomic>
#include <stdio.h>
#include <string.h>
#include <thread>
#include <unistd.h>

TEST(DriverLastError, CarriesTheCodeAndGainsTheLocationAtEveryRead)
{
  // The location set here is appended by every read of the located text, not by the raw one.
  drv_set_error_location("drvCore.cpp", 42);
  set_last_error_code((int)0x88760868, "reset");
  EXPECT_STREQ(drv_last_error_raw(), "reset\n(Code 88760868)");
  EXPECT_STREQ(get_last_error_text(), "reset\n(Code 88760868) in drvCore.cpp,42");
  // A second read appends the location again, so it now appears twice.
  EXPECT_STREQ(get_last_error_text(), "reset\n(Code 88760868) in drvCore.cpp,42 in drvCore.cpp,42");

  // 2000 characters are cut to 1023 both by set_last_error (read located) and by
  // set_last_error_code (read raw).
  std::string longText(2000, 'x');
  set_last_error("%s", longText.c_str());
  EXPECT_EQ(strlen(get_last_error_text()), 1023u);
  set_last_error_code(1, "%s", longText.c_str());
  EXPECT_EQ(strlen(drv_last_error_raw()), 1023u);
}

TEST_F(DriverTest, SecondInitWithoutShutdownIsRefused)
{
  ASSERT_TRUE(init_driver());
  // Refused while a driver exists; after shutdown_driver the same call works again.
  EXPECT_FALSE(init_driver());
  EXPECT_EQ(lastError(), "Driver is already created");
  shutdown_driver();
  EXPECT_TRUE(init_driver());
}

TEST_F(DriverTest, WindowClassNameMustFitTwoHundredFiftySixUnits)
{
  ASSERT_TRUE(init_driver());
  // 256 units are refused and no window is made; 255 is the longest accepted.
  std::string tooLong(256, 'c');
  EXPECT_FALSE(init_driver_window(nullptr, tooLong.c_str(), SW_SHOW, &hwnd, nullptr, "t", nullptr, nullptr));
  EXPECT_EQ(lastError(), "Can't register window class (00000057)");
  EXPECT_EQ(hwnd, nullptr);

  std::string longest(255, 'c');
  std::string title(300, 't');
  ASSERT_TRUE(init_driver_window(nullptr, longest.c_str(), SW_SHOW, &hwnd, nullptr, title.c_str(), nullptr, nullptr))
    << lastError();
  EXPECT_NE(hwnd, nullptr);
  WCHAR text[8] = {'x', 0};
  EXPECT_EQ(GetWindowTextW(hwnd, text, 8), 0); // a title past 255 units is passed as null
}

TEST_F(DriverTest, GivenWindowRectangleSetsTheBackBufferSize)
{
  ASSERT_TRUE(init_driver());
  RECT r = {10, 10, 10 + 96, 10 + 80};
  // The 96 x 80 client area is grown to the outer rectangle for this style; the back buffer must
  // still come out 96 x 80, the client size and not the outer one.
  AdjustWindowRectEx(&r, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, WS_EX_APPWINDOW);
  ASSERT_TRUE(init_driver_window(nullptr, "OstrelDrvTest", SW_SHOW, &hwnd, nullptr, "t", nullptr, &r)) << lastError();
  int w, h;
  get_screen_size(w, h);
  EXPECT_EQ(w, 96);
  EXPECT_EQ(h, 80);
}

TEST_F(DriverTest, DriverWindowPaintsNothingAndPassesOtherMessagesOn)
{
  ASSERT_TRUE(bringUp());
  // The driver's own procedure answers erase and paint with 1, so nothing is drawn over the frame.
  EXPECT_EQ(driver_window_proc(hwnd, WM_ERASEBKGND, 0, 0), 1);
  EXPECT_EQ(driver_window_proc(hwnd, WM_PAINT, 0, 0), 1);
  EXPECT_EQ(driver_window_proc(hwnd, WM_WINDOWPOSCHANGING, 0, 0), 0); // answered by main_window_proc
}

TEST_F(DriverTest, VideoModuleHooksReachTheDriver)
{
  // Both installers fill the global driver_hooks; the last line restores default_driver_hooks so
  // later tests see the defaults.
  install_d3d_driver_hooks();
  install_debug3d_driver_hooks();
  EXPECT_STREQ(driver_hooks.name, "DirectX 9");
  ASSERT_TRUE(driver_hooks.initDriver());
  AcceptAllCallbacks cb;
  HWND w = driver_hooks.initDriverWindow(nullptr, "OstrelDrvTest", SW_SHOW, nullptr, "t", &cb, nullptr);
  ASSERT_NE(w, nullptr) << driver_hooks.lastError();
  EXPECT_EQ(driver_hooks.currentWindow(), w);
  EXPECT_TRUE(driver_hooks.resetDevice());
  EXPECT_TRUE(driver_hooks.capsFlags() & DRVCAP_RANGE_FOG);
  EXPECT_EQ(driver_hooks.maxSimultaneousTextures(), 8);
  int sw = 0, sh = 0;
  EXPECT_TRUE(driver_hooks.screenSize(&sw, &sh));
  // A window made with no rectangle is 64 wide in this fixture.
  EXPECT_EQ(sw, 64);
  EXPECT_FALSE(driver_hooks.multithreadedAccess());
  driver_hooks.setGamma(1.0f);
  ASSERT_TRUE(driver_hooks.beginScene());
  EXPECT_TRUE(driver_hooks.clearView(CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, Z3DCOLOR(0u), 1.0f, 0));
  driver_hooks.setIdentityTransforms();
  driver_hooks.drawDebugLine(Point3(-1, -1, 0.5f), Point3(1, 1, 0.5f), Z3DCOLOR(0xFFFFFFFFu));
  EXPECT_TRUE(driver_hooks.endScene());
  EXPECT_TRUE(driver_hooks.presentFrame(true));
  driver_hooks.shutdownDriver();
  forget_debug_shaders();
  EXPECT_FALSE(driver_hooks.deviceExists());
  driver_hooks = default_driver_hooks;
}

TEST_F(DriverTest, SeventeenthFailedResetInARowIsFatal)
{
  ASSERT_TRUE(bringUp(true));
  // failReset makes the counting device's Reset fail, and losing the device forces reset_3d_device
  // to call it.
  counter->failReset = true;
  ost_d3d9_lose_device(realDevice(), 0);
  // In the child, each of the first sixteen failed resets returns false without ending the process
  // (exit 3 would mean one succeeded); the marker proves all sixteen passed, and the seventeenth
  // must end the process with code 1 and the report, so exit(4) means it did not.
  EXPECT_EXIT(
    {
      for (int i = 0; i < 16; i++)
        if (reset_3d_device())
          exit(3);
      fprintf(stderr, "<sixteen failed>\n");
      reset_3d_device();
      exit(4);
    },
    ::testing::ExitedWithCode(1),
    ::testing::AllOf(::testing::HasSubstr("<sixteen failed>"),
      fatal_report_starts("can't reset 3d device:\nreset\n(Code 8876086C) in ")));
  // A reset that works clears the count.
  counter->failReset = false;
  EXPECT_TRUE(reset_3d_device()) << lastError();
}

// With multithreaded access on, the lock is given back before the fatal report: the report's
// shutdown hook sees another thread take it.
TEST_F(DriverTest, FatalFailedResetGivesTheDriverLockBack)
{
  ASSERT_TRUE(bringUp(true));
  counter->failReset = true;
  ost_d3d9_lose_device(realDevice(), 0);
  // Access is switched on from the marked main thread inside the child, so the lock is live when
  // the seventeenth reset fails.
  EXPECT_EXIT(
    {
      drv_set_main_thread(true);
      enable_multithreaded_access();
      for (int i = 0; i < 16; i++)
        if (reset_3d_device())
          exit(3);
      fatal_shutdown_hook = [] {
        // Static so the capture-free hook and the thread it starts can share the flag.
        static std::atomic<bool> taken{false};
        std::thread([] {
          driver_lock();
          taken = true;
          driver_unlock();
        }).detach();
        // Waits at most 200 x 10 ms = 2 s for the other thread to get the lock.
        for (int i = 0; i < 200 && !taken; i++)
          usleep(10000);
        fprintf(stderr, taken ? "<lock free>\n" : "<lock held>\n");
      };
      reset_3d_device();
      exit(4);
    },
    ::testing::ExitedWithCode(1),
    ::testing::AllOf(::testing::HasSubstr("<lock free>"), fatal_report_starts("can't reset 3d device:\nreset\n")));
  counter->failReset = false;
  EXPECT_TRUE(reset_3d_device()) << lastError();
}

TEST_F(DriverTest, SuccessfulResetRestartsTheFailureCount)
{
  ASSERT_TRUE(bringUp(true));
  // Two rounds of sixteen failures, each ending in a success: if the success did not restart the
  // count, failure 17 would come early in round two and the child would exit with 1, not 5.
  EXPECT_EXIT(
    {
      for (int round = 0; round < 2; round++)
      {
        counter->failReset = true;
        ost_d3d9_lose_device(realDevice(), 0);
        for (int i = 0; i < 16; i++)
          if (reset_3d_device())
            exit(3);
        counter->failReset = false;
        if (!reset_3d_device())
          exit(4);
      }
      exit(5);
    },
    ::testing::ExitedWithCode(5), "");
}

TEST_F(DriverTest, MultithreadedAccessIsSwitchedFromTheMainThreadOnly)
{
  drv_set_main_thread(true);
  // Disabling with nothing enabled is fatal, reporting a count of 0.
  EXPECT_EXIT(disable_multithreaded_access(), ::testing::ExitedWithCode(1),
    fatal_report_starts("incorrect needMtSync refcount=0"));
  // Enabling from a thread other than the marked main one is fatal.
  EXPECT_EXIT(
    {
      std::thread t([] { enable_multithreaded_access(); });
      t.join();
    },
    ::testing::ExitedWithCode(1),
    fatal_report_starts("multithreaded access bust be enabled/disabled from main thread!"));
  drv_set_main_thread(false);
}

TEST_F(DriverTest, DriverLockKeepsOtherThreadsOutWhileEnabled)
{
  drv_set_main_thread(true);
  std::atomic<bool> locked{false};
  auto other = [&locked] {
    driver_lock();
    locked = true;
    driver_unlock();
  };
  // Disabled: no locking at all.
  driver_lock();
  std::thread(other).join();
  EXPECT_TRUE(locked);
  driver_unlock();

  enable_multithreaded_access();
  locked = false;
  driver_lock();
  // Holds nest: the other thread waits until both are given back; the 20 ms sleeps give it time to
  // show it is blocked.
  driver_lock();
  std::thread waiter(other);
  usleep(20000);
  EXPECT_FALSE(locked);
  driver_unlock();
  usleep(20000);
  EXPECT_FALSE(locked); // one hold is left
  driver_unlock();
  waiter.join();
  EXPECT_TRUE(locked);

  // Enabling again gives up the holds this thread had.
  driver_lock();
  enable_multithreaded_access();
  locked = false;
  std::thread(other).join();
  EXPECT_TRUE(locked);
  driver_unlock(); // no hold left: nothing happens
  // Two disables match the two enables, bringing the count back to 0.
  disable_multithreaded_access();
  disable_multithreaded_access();
  EXPECT_EQ(drv_mt_sync_count(), 0);
  drv_set_main_thread(false);
}
