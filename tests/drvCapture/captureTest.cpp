#include "captureTestUtil.h"

namespace
{
const char *const SETTINGS_64x48 = "video{ resolution:t=\"64x48\"; }";

bool jpeg_writer(const char *file_name, const uint8_t *pixels, int w, int h, int stride)
{
  return save_jpeg32(pixels, w, h, stride, file_name);
}

void expect_frame(const ScreenshotImage &img, int x_offset)
{
  int wrong = 0;
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++)
      if (image_pixel(img, x, y) != frame_pixel(x + x_offset, y) && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << image_pixel(img, x, y) << " instead of "
                      << frame_pixel(x + x_offset, y);
  EXPECT_EQ(wrong, 0);
}
} // namespace

TEST_F(CaptureTest, FastCaptureOfTheFrameIsSavedAsTgaAndJpeg)
{
  ASSERT_TRUE(bringUp(SETTINGS_64x48)) << lastError();
  draw_and_present_frame();

  ScreenshotImage img;
  ASSERT_TRUE(make_screenshot(img)) << message();
  EXPECT_TRUE(img.fast);
  EXPECT_FALSE(img.huge);
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 48);
  expect_frame(img, 0);

  ASSERT_TRUE(save_screenshot(img));
  std::string tga = savedFile("tga");
  ASSERT_NE(tga, "");
  EXPECT_EQ(message(), " fast Screen shot \"" + tga + "\"saved");
  Picture pic;
  ASSERT_TRUE(read_tga(tga, pic));
  ASSERT_EQ(pic.w, 64);
  ASSERT_EQ(pic.h, 48);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++)
      ASSERT_EQ(pic.at(x, y), frame_pixel(x, y)) << x << "," << y;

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
  ASSERT_TRUE(bringUp(SETTINGS_64x48)) << lastError();
  draw_and_present_frame();
  ScreenshotImage img;
  ASSERT_TRUE(make_screenshot(img));
  uint8_t *first = img.pixels;

  ASSERT_TRUE(beginscene());
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFF123456u), 1.0f));
  ASSERT_TRUE(endscene());
  ASSERT_TRUE(present_frame(true));
  ASSERT_TRUE(make_screenshot(img));
  EXPECT_EQ(img.pixels, first);
  EXPECT_EQ(image_pixel(img, 10, 10), 0xFF123456u);
  release_screen_capture(true);
}

class FrontBufferCapture : public CaptureTest, public ::testing::WithParamInterface<D3DFORMAT>
{
};

TEST_P(FrontBufferCapture, BackBufferNotA8R8G8B8IsReadFromTheScreen)
{
  ost_d3d9_set_profile(profile_with_desktop_format(GetParam()));
  ASSERT_TRUE(bringUp("video{ resolution:t=\"64x48\"; position:ip2=100,50; }")) << lastError();
  ASSERT_EQ(drv.bb.fmt, GetParam());
  draw_and_present_frame();

  ScreenshotImage img;
  ASSERT_TRUE(make_screenshot(img)) << message();
  EXPECT_FALSE(img.fast);
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 48);
  expect_frame(img, 0);

  ASSERT_TRUE(save_screenshot(img));
  std::string tga = savedFile("tga");
  EXPECT_EQ(message(), "Screen shot \"" + tga + "\"saved");
  release_screen_capture(false);
}

INSTANTIATE_TEST_SUITE_P(Formats, FrontBufferCapture, ::testing::Values(D3DFMT_X8R8G8B8, D3DFMT_R5G6B5));

TEST_F(CaptureTest, WindowPartlyOffTheLeftEdgeIsCapturedFromTheScreenEdge)
{
  ost_d3d9_set_profile(profile_with_desktop_format(D3DFMT_R5G6B5));
  ASSERT_TRUE(bringUp("video{ resolution:t=\"64x48\"; position:ip2=-20,10; }")) << lastError();
  POINT origin = {0, 0};
  ClientToScreen(drv.window, &origin);
  ASSERT_EQ(origin.x, -20);
  draw_and_present_frame();

  ScreenshotImage img;
  ASSERT_TRUE(make_screenshot(img)) << message();
  EXPECT_FALSE(img.fast);
  ASSERT_EQ(img.width, 44);
  ASSERT_EQ(img.height, 48);
  expect_frame(img, 20);
  release_screen_capture(false);
}

TEST_F(CaptureTest, WindowWhollyOffTheScreenCannotBeCaptured)
{
  ost_d3d9_set_profile(profile_with_desktop_format(D3DFMT_R5G6B5));
  ASSERT_TRUE(bringUp("video{ resolution:t=\"64x48\"; position:ip2=-100,10; }")) << lastError();
  draw_and_present_frame();

  ScreenshotImage img;
  EXPECT_FALSE(make_screenshot(img));
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(lastError().substr(0, 20), "window out of screen");
  EXPECT_THAT(message(), ::testing::StartsWith("Can't make ScreenShot: window out of screen in "));
  EXPECT_FALSE(save_screenshot(img));
}

TEST_F(CaptureTest, HugeShotWhoseTilesCannotBeCapturedFails)
{
  ost_d3d9_set_profile(profile_with_desktop_format(D3DFMT_R5G6B5));
  ASSERT_TRUE(bringUp("video{ resolution:t=\"64x48\"; position:ip2=-100,10; }")) << lastError();
  ScreenshotImage img;
  EXPECT_FALSE(make_huge_screenshot(2, img));
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_FALSE(img.huge);
  EXPECT_THAT(message(), ::testing::StartsWith("Can't lock window out of screen in "));
}

TEST_F(CaptureTest, DeviceResetDropsTheKeptBackBufferCopy)
{
  ASSERT_TRUE(bringUp(SETTINGS_64x48)) << lastError();
  draw_and_present_frame();
  IDirect3DDevice9 *d = get_d3d_device();
  auto refs = [d] {
    d->AddRef();
    return d->Release();
  };

  ScreenshotImage img;
  ASSERT_TRUE(make_screenshot(img));
  ULONG held = refs();
  release_screen_capture(true);
  EXPECT_EQ(refs(), held - 1);
  ASSERT_TRUE(make_screenshot(img));
  EXPECT_EQ(refs(), held);

  ost_d3d9_lose_device(d, 0);
  ASSERT_TRUE(reset_3d_device()) << lastError();
  ULONG after_reset = refs();
  release_screen_capture(true);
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
  ASSERT_TRUE(bringUp(SETTINGS_64x48)) << lastError();
  draw_and_present_frame();
  ScreenshotImage img;
  ASSERT_TRUE(make_screenshot(img));
  IDirect3DDevice9 *d = get_d3d_device();
  d->AddRef();
  shutdown_driver();
  EXPECT_EQ(d->Release(), 0u);
}
