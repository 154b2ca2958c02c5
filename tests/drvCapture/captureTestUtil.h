#pragma once
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include <3d/ost_screenCapture.h>
#include <d3d9/ost_d3d9_profile.h>
#include <ioSys/ost_dataBlock.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The driver brought up headless in a window, with screenshots going to a folder of the test's own.
class CaptureTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  // init_driver and init_driver_window with this "settings.blk" text.
  bool bringUp(const char *settings_text);
  // The one file of the screenshot folder with this extension ("" when there is not exactly one).
  std::string savedFile(const char *ext) const;
  std::string lastError() const { return drv_last_error_raw(); }
  std::string message() const { return last_screenshot_message.str(); }

  DataBlock settings;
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

// A profile whose back buffer cannot be A8R8G8B8: its desktop runs in this format, and
// A8R8G8B8 is refused when the desktop format is X8R8G8B8.
OstD3D9Profile profile_with_desktop_format(D3DFORMAT fmt);

inline uint32_t image_pixel(const ScreenshotImage &img, int x, int y)
{
  return ((const uint32_t *)(img.pixels + (size_t)y * img.stride))[x];
}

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
