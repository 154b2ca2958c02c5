/*
 * Fixture and helpers for the capture tests. SetUp gives each test a fresh folder under /tmp and
 * points screenshot_name_prefix into it, so savedFile can find whatever save_screenshot wrote.
 * TearDown puts the scene, renderer, writer and prefix globals back and deletes the folder.
 * FRAME_BOXES defines the test frame once: draw_and_present_frame clears those rectangles on the
 * device, and frame_pixel computes the same picture on the CPU. read_tga and read_jpeg decode
 * saved files into Picture as 0xAARRGGBB for comparison.
 */
#include "captureTestUtil.h"
#include <workCycle/ost_workCycle.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <fstream>
#include <iterator>
#include <jpeglib.h>

void CaptureTest::SetUp()
{
  DriverTest::SetUp();
  // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
  char tmpl[] = "/tmp/drvCapture_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  screenshot_name_prefix = (dir + "/shot").c_str();
  // A null writer is the default, TGA, which the tests expect until they set their own.
  set_screenshot_writer(nullptr, nullptr);
  // Cleared so that message() reports only what this test produced.
  last_screenshot_message = "";
}

void CaptureTest::TearDown()
{
  // Tests point these globals at scene and renderer objects on their own stack, which are gone
  // after the test.
  current_scene = nullptr;
  scene_renderer = default_scene_renderer;
  DriverTest::TearDown();
  set_screenshot_writer(nullptr, nullptr);
  screenshot_name_prefix = "shot";
  (void)!system(("rm -rf '" + dir + "'").c_str());
}

bool CaptureTest::bringUp(const char *settings_text)
{
  // The settings text is installed first, so that DriverTest::bringUp comes up with it.
  useSettings(settings_text);
  return DriverTest::bringUp();
}

// A back buffer cannot be A8R8G8B8 on such a desktop: A8R8G8B8 is refused when the desktop
// format is X8R8G8B8.
bool CaptureTest::bringUpOnDesktop(D3DFORMAT desktop, int x, int y)
{
  // The profile must be set before bringUp, so the adapter reports this desktop format when the
  // driver comes up.
  ost_d3d9_set_profile(profile_with([&](OstD3D9Adapter &a) {
    a.desktopMode.Format = desktop;
    if (desktop == D3DFMT_X8R8G8B8)
      a.refusedFormats.push_back(D3DFMT_A8R8G8B8);
  }));
  char text[96];
  snprintf(text, sizeof(text), "video{ resolution:t=\"64x48\"; position:ip2=%d,%d; }", x, y);
  return bringUp(text);
}

void CaptureTest::captureFrame(ScreenshotImage &img)
{
  ASSERT_TRUE(bringUp("video{ resolution:t=\"64x48\"; }")) << lastError();
  draw_and_present_frame();
  ASSERT_TRUE(make_screenshot(img)) << message();
}

std::string CaptureTest::savedFile(const char *ext) const
{
  std::string found;
  int count = 0;
  DIR *d = opendir(dir.c_str());
  if (!d)
    return "";
  std::string tail = std::string(".") + ext;
  while (dirent *e = readdir(d))
  {
    std::string name = e->d_name;
    // Suffix match. The name must be longer than the suffix, so a bare ".tga" does not count.
    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
    {
      found = dir + "/" + name;
      count++;
    }
  }
  closedir(d);
  // Returns "" for none and also for several matches, so a stray extra file fails the test instead
  // of being picked.
  return count == 1 ? found : "";
}

// Each box is x0, y0 inclusive to x1, y1 exclusive, in A8R8G8B8. The boxes do not overlap.
const FrameBox FRAME_BOXES[4] = {{8, 8, 24, 20, 0xFFFF0000u}, {40, 24, 60, 44, 0xFF00FF00u},
  {28, 4, 36, 40, 0xFF0000FFu}, {0, 40, 8, 48, 0xFFFFFFFFu}};

uint32_t frame_pixel(int x, int y)
{
  uint32_t c = 0xFF000000u;
  // A later box would override an earlier one, in the same order the device clears them.
  for (const FrameBox &b : FRAME_BOXES)
    if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1)
      c = b.colour;
  return c;
}

void draw_and_present_frame()
{
  ASSERT_TRUE(beginscene()) << drv_last_error_raw();
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFF000000u), 1.0f));
  for (const FrameBox &b : FRAME_BOXES)
  {
    D3DRECT r = {b.x0, b.y0, b.x1, b.y1};
    // Clear covers the rectangle with exclusive right and bottom edges, matching the test in
    // frame_pixel.
    ASSERT_EQ(get_d3d_device()->Clear(1, &r, D3DCLEAR_TARGET, b.colour, 1.0f, 0), D3D_OK);
  }
  ASSERT_TRUE(endscene());
  ASSERT_TRUE(present_frame(true));
}

void expect_image(const ScreenshotImage &img, const std::function<uint32_t(int x, int y)> &want)
{
  int wrong = 0;
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++)
      if (image_pixel(img, x, y) != want(x, y) && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << image_pixel(img, x, y) << " instead of "
                      << want(x, y);
  EXPECT_EQ(wrong, 0);
}

bool read_tga(const std::string &file, Picture &pic)
{
  std::ifstream f(file, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Needs the 18-byte TGA header, image type 2 (uncompressed true colour) and 32 bits per pixel.
  // Anything else is refused.
  if (d.size() < 18 || d[2] != 2 || d[16] != 32)
    return false;
  // Header byte 0 is the length of the image ID field that follows the header, and it is skipped.
  size_t start = 18 + d[0];
  pic.w = d[12] | d[13] << 8;
  pic.h = d[14] | d[15] << 8;
  if (d.size() < start + (size_t)pic.w * pic.h * 4)
    return false;
  // Descriptor bit 5 set means the top row is stored first. Otherwise rows run bottom-up and are
  // read in reverse.
  bool top_down = (d[17] & 0x20) != 0;
  pic.px.resize((size_t)pic.w * pic.h);
  for (int y = 0; y < pic.h; y++)
  {
    const uint8_t *row = &d[start + (size_t)(top_down ? y : pic.h - 1 - y) * pic.w * 4];
    for (int x = 0; x < pic.w; x++)
    {
      const uint8_t *p = row + x * 4;
      // Stored bytes are B, G, R, A, and are packed into 0xAARRGGBB.
      pic.px[(size_t)y * pic.w + x] = p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    }
  }
  return true;
}

bool read_jpeg(const std::string &file, Picture &pic)
{
  FILE *fp = fopen(file.c_str(), "rb");
  if (!fp)
    return false;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, fp);
  jpeg_read_header(&cinfo, TRUE);
  // Asks libjpeg for RGB output whatever colour space the file uses.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  pic.w = (int)cinfo.output_width;
  pic.h = (int)cinfo.output_height;
  pic.px.resize((size_t)pic.w * pic.h);
  std::vector<uint8_t> row((size_t)pic.w * 3);
  for (int y = 0; y < pic.h; y++)
  {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (int x = 0; x < pic.w; x++)
      pic.px[(size_t)y * pic.w + x] = 0xFF000000u | row[x * 3] << 16 | row[x * 3 + 1] << 8 | row[x * 3 + 2];
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(fp);
  return true;
}

int channel_distance(uint32_t a, uint32_t b)
{
  int worst = 0;
  // Visits each of the four bytes, alpha included.
  for (int s = 0; s < 32; s += 8)
  {
    int d = abs((int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF));
    worst = d > worst ? d : worst;
  }
  return worst;
}
