#include "consoleLevelFixture.h"
#include <3d/ost_imageFiles.h>
#include <memory/ost_mem.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
// The files of the current folder with that extension.
std::vector<std::string> shot_files(const char *ext)
{
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator("."))
    if (e.path().extension() == ext)
      out.push_back(e.path().filename().string());
  return out;
}

std::string shot_file_bytes(const std::string &name)
{
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
} // namespace

// A requested screenshot: one JPEG file of the frame just presented, its name printed.
TEST_F(ConsoleLevel, ScreenshotRequestWritesTheFrameAsJpeg)
{
  load();
  set_screenshot_writer(game_jpeg_screenshot_writer, "jpg");
  std::vector<DWORD> px = frame();
  exec("screenshot");
  console.out.clear();
  screenshot_frame_callback();
  EXPECT_FALSE(screenshot_requested(false));
  std::vector<std::string> files = shot_files(".jpg");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(console.out, "\n" + files[0]);

  std::string data = shot_file_bytes(files[0]);
  TexImage32 *img = load_jpeg32(data.data(), int(data.size()), default_allocator);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->w, W);
  ASSERT_EQ(img->h, H);
  const uint8_t *p = img->pixels();
  double total = 0;
  for (size_t i = 0; i < px.size(); i++)
    for (int ch = 0; ch < 3; ch++)
      total += abs(int(p[i * 4 + ch]) - int((px[i] >> (8 * ch)) & 0xFF));
  default_allocator->free(img);
  EXPECT_LE(total / (double(px.size()) * 3), 6.0) << "the back buffer within 6/255 on average";

  console.out.clear();
  screenshot_frame_callback();
  EXPECT_EQ(console.out, "") << "no request, no file";
  EXPECT_EQ(shot_files(".jpg").size(), 1u);
}

// A large screenshot at scale 3 is three times the back buffer each way; with scale 0 the request
// waits.
TEST_F(ConsoleLevel, LargeScreenshotIsThreeTimesTheFrame)
{
  load();
  set_screenshot_writer(save_tga32, "tga");
  current_scene = &game_main_scene;
  frame();
  exec("pscreenshot 0");
  exec("pscreenshot");
  screenshot_frame_callback();
  EXPECT_TRUE(screenshot_requested(true)) << "scale 0: nothing yet";
  EXPECT_TRUE(shot_files(".tga").empty());
  exec("pscreenshot 3");
  console.out.clear();
  screenshot_frame_callback();
  EXPECT_FALSE(screenshot_requested(true));
  std::vector<std::string> files = shot_files(".tga");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(console.out, "\n" + files[0]);
  std::string data = shot_file_bytes(files[0]);
  ASSERT_GE(data.size(), 18u);
  int w = uint8_t(data[12]) | uint8_t(data[13]) << 8, h = uint8_t(data[14]) | uint8_t(data[15]) << 8;
  EXPECT_EQ(w, 3 * W);
  EXPECT_EQ(h, 3 * H);
}

// Installed as the main loop's step after each frame, taken out only when it is the one installed.
TEST_F(ConsoleLevel, FrameCallbackComesAndGoesWithTheLevel)
{
  set_screenshot_frame_callback(true);
  EXPECT_EQ(present_hook_post, screenshot_frame_callback);
  set_screenshot_frame_callback(false);
  EXPECT_EQ(present_hook_post, nullptr);
  void (*other)() = [] {};
  present_hook_post = other;
  set_screenshot_frame_callback(false);
  EXPECT_EQ(present_hook_post, other);
  present_hook_post = nullptr;
}
