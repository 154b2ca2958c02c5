#pragma once
#include <3d/ost_screenshotFiles.h>

// Screen capture by the render driver. Main thread only, never inside a frame: the captures
// render and present themselves.

// Captures the picture just presented: a copy of the back buffer when it is A8R8G8B8 (fast),
// else the screen's front buffer (the window's client area clipped to the desktop). The
// pixels belong to the driver and stay valid until release_screen_capture(img.fast). On
// failure last_screenshot_message tells why and the answer is false.
bool make_screenshot(ScreenshotImage &img);

// Unlocks and releases the back-buffer copy (fast) or the front-buffer copy (not fast).
void release_screen_capture(bool fast);

// Renders the current scene as tiles x tiles tiles with off-centre projections and stitches
// them into one image of tiles times the back-buffer size (a count below 1 counts as 1).
// The pixels come from default_allocator and belong to the caller (img.huge is set). Needs
// the perspective of set_perspective, which is set again at the end.
bool make_huge_screenshot(int tiles, ScreenshotImage &img);
