/*
 * Tests screen capture through the driver: a 64 x 48 frame of coloured boxes is drawn and
 * presented, captured with make_screenshot or make_huge_screenshot, compared pixel by pixel with
 * frame_pixel, and saved with save_screenshot as TGA or, after set_screenshot_writer, as JPEG. The
 * tests cover the fast back-buffer copy, the screen read used when the back buffer is not
 * A8R8G8B8, and refusals for windows that lie off the screen. They also check how
 * release_screen_capture, a device reset and shutdown_driver drop the kept copy and its device
 * reference. A test that captures ends by calling release_screen_capture with the flag of the path
 * it took.
 */
#include "captureTestUtil.h"

namespace
{
// Adapts save_jpeg32 to the writer signature that set_screenshot_writer takes: the same data, with
// the file name moved from last to first.
bool jpeg_writer(const char *file_name, const uint8_t *pixels, int w, int h, int stride)
{
  return save_jpeg32(pixels, w, h, stride, file_name);
}

// The test frame seen from x_offset on.
void expect_frame(const ScreenshotImage &img, int x_offset)
{
  // Image column x is compared with frame column x + x_offset. With offset 20, image column 0
  // shows frame column 20, which is the first column still on the screen when the window starts at
  // x = -20.
  expect_image(img, [x_offset](int x, int y) { return frame_pixel(x + x_offset, y); });
}
} // namespace

TEST_F(CaptureTest, FastCaptureOfTheFrameIsSavedAsTgaAndJpeg)
{
  ScreenshotImage img;
  ASSERT_NO_FATAL_FAILURE(captureFrame(img));
  // fast marks the back-buffer copy path. The default bring-up gets it here, unlike the screen
  // reads of the ScreenCapture cases.
  EXPECT_TRUE(img.fast);
  EXPECT_FALSE(img.huge);
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 48);
  expect_frame(img, 0);

  ASSERT_TRUE(save_screenshot(img));
  std::string tga = savedFile("tga");
  ASSERT_NE(tga, "");
  // The whole message is checked exactly, including its leading space and the missing space before
  // "saved".
  EXPECT_EQ(message(), " fast Screen shot \"" + tga + "\"saved");
  Picture pic;
  ASSERT_TRUE(read_tga(tga, pic));
  ASSERT_EQ(pic.w, 64);
  ASSERT_EQ(pic.h, 48);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++)
      ASSERT_EQ(pic.at(x, y), frame_pixel(x, y)) << x << "," << y;

  // Until now the writer was the one SetUp reset with nullptr, which wrote TGA. From here on,
  // files go through jpeg_writer with the "jpg" extension.
  set_screenshot_writer(jpeg_writer, "jpg");
  ASSERT_TRUE(save_screenshot(img));
  std::string jpg = savedFile("jpg");
  ASSERT_NE(jpg, "");
  EXPECT_EQ(message(), " fast Screen shot \"" + jpg + "\"saved");
  ASSERT_TRUE(read_jpeg(jpg, pic));
  ASSERT_EQ(pic.w, 64);
  ASSERT_EQ(pic.h, 48);
  // Inside each area, away from the edges that the compression blurs.
  const int points[][2] = {{16, 14}, {50, 34}, {32, 30}, {3, 44}, {56, 8}, {4, 24}};
  for (const auto &p : points)
    EXPECT_LE(channel_distance(pic.at(p[0], p[1]), frame_pixel(p[0], p[1])), 24) << p[0] << "," << p[1];
  release_screen_capture(true);
}

TEST_F(CaptureTest, BackBufferCopyIsKeptBetweenCapturesAndSeesTheNewFrame)
{
  ScreenshotImage img;
  ASSERT_NO_FATAL_FAILURE(captureFrame(img));
  // The first buffer address is kept to show that the next capture reuses it.
  uint8_t *first = img.pixels;

  ASSERT_TRUE(beginscene());
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFF123456u), 1.0f));
  ASSERT_TRUE(endscene());
  ASSERT_TRUE(present_frame(true));
  ASSERT_TRUE(make_screenshot(img));
  // The same pointer means the kept copy was not reallocated. The new clear colour at (10,10)
  // shows that it was refilled from the new frame.
  EXPECT_EQ(img.pixels, first);
  EXPECT_EQ(image_pixel(img, 10, 10), 0xFF123456u);
  release_screen_capture(true);
}

// A back buffer that is not A8R8G8B8 is read from the screen: the part of the window on it.
struct ScreenCase
{
  const char *name;
  D3DFORMAT desktop;
  // Screen position of the window's client origin, checked below through ClientToScreen.
  int x, y;
  // For the case at x = -20, 20 of the 64 columns are off the screen, so the picture is 44 wide
  // and starts at frame column 20.
  int width, xOffset; // of the picture: the columns left of the screen edge are cut
};
// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ScreenCase &c, std::ostream *os) { *os << c.name; }

class ScreenCapture : public CaptureTest, public ::testing::WithParamInterface<ScreenCase>
{
};

TEST_P(ScreenCapture, BackBufferNotA8R8G8B8IsReadFromTheVisiblePartOfTheWindow)
{
  const ScreenCase &c = GetParam();
  ASSERT_TRUE(bringUpOnDesktop(c.desktop, c.x, c.y)) << lastError();
  // The back buffer takes the desktop format, which is what selects the screen-read path.
  ASSERT_EQ(drv.bb.fmt, c.desktop);
  POINT origin = {0, 0};
  // Confirms the window really sits where the settings asked before its visible part is worked
  // out.
  ClientToScreen(drv.window, &origin);
  ASSERT_EQ(origin.x, c.x);
  ASSERT_EQ(origin.y, c.y);
  draw_and_present_frame();

  ScreenshotImage img;
  ASSERT_TRUE(make_screenshot(img)) << message();
  EXPECT_FALSE(img.fast);
  ASSERT_EQ(img.width, c.width);
  ASSERT_EQ(img.height, 48);
  expect_frame(img, c.xOffset);

  ASSERT_TRUE(save_screenshot(img));
  std::string tga = savedFile("tga");
  EXPECT_EQ(message(), "Screen shot \"" + tga + "\"saved");
  // false matches the non-fast path that make_screenshot took.
  release_screen_capture(false);
}

// Each case's name field becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Windows, ScreenCapture,
  ::testing::Values(ScreenCase{"X8R8G8B8", D3DFMT_X8R8G8B8, 100, 50, 64, 0},
    ScreenCase{"R5G6B5", D3DFMT_R5G6B5, 100, 50, 64, 0},
    ScreenCase{"PartlyOffTheLeftEdge", D3DFMT_R5G6B5, -20, 10, 44, 20}),
  [](const ::testing::TestParamInfo<ScreenCase> &info) { return std::string(info.param.name); });

TEST_F(CaptureTest, WindowWhollyOffTheScreenCannotBeCaptured)
{
  // A 64-wide window at x = -100 ends at -36, so none of it is on the screen.
  ASSERT_TRUE(bringUpOnDesktop(D3DFMT_R5G6B5, -100, 10)) << lastError();
  draw_and_present_frame();

  ScreenshotImage img;
  EXPECT_FALSE(make_screenshot(img));
  EXPECT_EQ(img.pixels, nullptr);
  // Only the first 20 characters are compared, because the error continues with " in " and a
  // location.
  EXPECT_EQ(lastError().substr(0, 20), "window out of screen");
  EXPECT_THAT(message(), ::testing::StartsWith("Can't make ScreenShot: window out of screen in "));
  // With no pixels captured, there is nothing to save.
  EXPECT_FALSE(save_screenshot(img));
}

TEST_F(CaptureTest, HugeShotWhoseTilesCannotBeCapturedFails)
{
  ASSERT_TRUE(bringUpOnDesktop(D3DFMT_R5G6B5, -100, 10)) << lastError();
  ScreenshotImage img;
  // The tiles are read from the screen, so an off-screen window fails. huge stays false and no
  // buffer is left behind.
  EXPECT_FALSE(make_huge_screenshot(2, img));
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_FALSE(img.huge);
  EXPECT_THAT(message(), ::testing::StartsWith("Can't lock window out of screen in "));
}

TEST_F(CaptureTest, DeviceResetDropsTheKeptBackBufferCopy)
{
  ScreenshotImage img;
  ASSERT_NO_FATAL_FAILURE(captureFrame(img));
  IDirect3DDevice9 *d = get_d3d_device();
  // AddRef followed by Release returns the current count and leaves it unchanged.
  auto refs = [d] {
    d->AddRef();
    return d->Release();
  };
  ULONG held = refs();
  release_screen_capture(true);
  // Releasing the capture drops exactly one device reference, the one held by the kept copy.
  EXPECT_EQ(refs(), held - 1);
  ASSERT_TRUE(make_screenshot(img));
  // A new capture takes that reference again.
  EXPECT_EQ(refs(), held);

  ASSERT_TRUE(loseAndReset()) << lastError();
  ULONG after_reset = refs();
  release_screen_capture(true);
  // After the reset, release finds nothing left to drop, so the reset already let go of the copy.
  EXPECT_EQ(refs(), after_reset);

  // Capturing works again after the reset.
  draw_and_present_frame();
  ASSERT_TRUE(make_screenshot(img));
  EXPECT_TRUE(img.fast);
  expect_frame(img, 0);
  release_screen_capture(true);
}

// Shutdown releases a capture still held: afterwards nothing but the test keeps the device.
TEST_F(CaptureTest, CaptureStillHeldAtShutdownIsReleased)
{
  ScreenshotImage img;
  ASSERT_NO_FATAL_FAILURE(captureFrame(img));
  IDirect3DDevice9 *d = get_d3d_device();
  d->AddRef();
  shutdown_driver();
  // A count of 0 after the test's own Release means shutdown left no other reference held.
  EXPECT_EQ(d->Release(), 0u);
}
