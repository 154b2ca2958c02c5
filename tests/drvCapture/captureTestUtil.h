#pragma once
#include "../drv3d/drvTestUtil.h"
#include <3d/ost_screenCapture.h>
#include <functional>
#include <string>
#include <vector>

// The driver brought up headless in a window, with screenshots going to a folder of the test's own.
class CaptureTest : public DriverTest
{
protected:
  void SetUp() override;
  void TearDown() override;

  // init_driver and init_driver_window with this "settings.blk" text.
  bool bringUp(const char *settings_text);
  // A 64 x 48 window at (x, y) on a desktop in this format (the back buffer takes it), brought up.
  bool bringUpOnDesktop(D3DFORMAT desktop, int x, int y);
  // The 64 x 48 window brought up, the test frame drawn and presented, and captured into img.
  void captureFrame(ScreenshotImage &img);
  // The one file of the screenshot folder with this extension ("" when there is not exactly one).
  std::string savedFile(const char *ext) const;
  std::string message() const { return last_screenshot_message.str(); }

  std::string dir;
};

// The test frame on a 64 x 48 back buffer: black with coloured rectangles (A8R8G8B8 values).
struct FrameBox
{
  int x0, y0, x1, y1;
  uint32_t colour;
};
extern const FrameBox FRAME_BOXES[4];
uint32_t frame_pixel(int x, int y);
// Draws the frame into the back buffer and presents it.
void draw_and_present_frame();

inline uint32_t image_pixel(const ScreenshotImage &img, int x, int y)
{
  return ((const uint32_t *)(img.pixels + (size_t)y * img.stride))[x];
}
// Every pixel of the image is want(x, y); the first few that are not are reported.
void expect_image(const ScreenshotImage &img, const std::function<uint32_t(int x, int y)> &want);

// A decoded picture file, pixels as 0xAARRGGBB, top row first.
struct Picture
{
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};
// Uncompressed 32-bit TGA, bottom-up or top-down.
bool read_tga(const std::string &file, Picture &pic);
// Any JPEG libjpeg decodes to RGB; alpha reads as 0xFF.
bool read_jpeg(const std::string &file, Picture &pic);
// Largest per-channel difference of two pixels.
int channel_distance(uint32_t a, uint32_t b);
