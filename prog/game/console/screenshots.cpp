// The screenshot step after each frame of a running level: the requested screenshot of the back
// buffer, then the requested large one rendered in tiles with the eye adaptation held.
#include "gameConsole.h"
#include <mirokPostFx.h>
#include <3d/ost_screenCapture.h>
#include <guiLua/ost_guiStartup.h>
#include <memory/ost_mem.h>
#include <workCycle/ost_workCycle.h>

namespace
{
// Prints the saved file's name, or why nothing was saved.
void report_screenshot(bool saved, const String &name)
{
  console_print("\n%s", saved ? name.str() : last_screenshot_message.str());
}

// Saves the image, prints its name or the failure, and counts the capture as no work time.
void save_and_report(const ScreenshotImage &img)
{
  String name;
  bool saved = save_screenshot(img, &name);
  report_screenshot(saved, name);
  reset_work_time();
}

void take_screenshot()
{
  ScreenshotImage img;
  if (!make_screenshot(img))
  {
    report_screenshot(false, String());
    return;
  }
  save_and_report(img);
  release_screen_capture(img.fast);
}

void take_large_screenshot(int scale)
{
  MirokPostFx *fx = mirok_postfx;
  bool wasFrozen = fx ? fx->adaptationFrozen : false;
  if (fx)
    fx->adaptationFrozen = true;
  ScreenshotImage img;
  bool made = make_huge_screenshot(scale, img);
  if (fx && mirok_postfx == fx)
    fx->adaptationFrozen = wasFrozen;
  if (!made)
  {
    report_screenshot(false, String());
    return;
  }
  save_and_report(img);
  default_allocator->free(img.pixels);
}
} // namespace

void screenshot_frame_callback()
{
  // The captures present frames of their own, which come back here.
  static bool capturing = false;
  if (capturing)
    return;
  capturing = true;
  if (screenshot_request)
  {
    screenshot_request = false;
    take_screenshot();
  }
  if (pscreenshot_request && poster_screenshot_factor > 0)
  {
    pscreenshot_request = false;
    take_large_screenshot(poster_screenshot_factor);
  }
  capturing = false;
}

void request_screenshot(bool poster) { (poster ? pscreenshot_request : screenshot_request) = true; }
bool screenshot_requested(bool poster) { return poster ? pscreenshot_request : screenshot_request; }
void cancel_screenshot_requests() { screenshot_request = pscreenshot_request = false; }

void set_screenshot_frame_callback(bool on)
{
  if (on)
    present_hook_post = screenshot_frame_callback;
  else if (present_hook_post == screenshot_frame_callback)
    present_hook_post = nullptr;
}
