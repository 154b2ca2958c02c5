/*
 * Checks the screenshot file layer. save_tga32 and save_jpeg32 write strided 32-bit pixel rows to
 * TGA and JPEG files, make_screenshot_file_name builds dated names that skip files already
 * present, and save_screenshot writes through the writer chosen by set_screenshot_writer and
 * reports into last_screenshot_message. The writer, its extension and screenshot_name_prefix are
 * globals, so the fixture points the prefix into a temporary folder and restores the prefix and
 * the TGA writer after each test. Files go below a TempDir, which deletes its folder when
 * destroyed.
 */
#include <3d/ost_screenshotFiles.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <jpeglib.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
struct TempDir
{
  std::string path;
  TempDir()
  {
    char tmpl[] = "/tmp/image2d_XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and returns it, and the text is copied into
    // path.
    path = mkdtemp(tmpl);
  }
  // The result of system is discarded, so a failed removal does not fail the test.
  ~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

std::vector<uint8_t> read_file(const std::string &name)
{
  std::ifstream f(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Creates an empty file so that the name counts as taken.
void touch(const std::string &name) { fclose(fopen(name.c_str(), "wb")); }

TEST(TgaWriter, WritesTheHeaderAndRowsFromTheLastUp)
{
  TempDir dir;
  // 3 x 2 pixels in rows of 16 bytes: the padding must not reach the file.
  uint8_t px[2][16];
  for (int y = 0; y < 2; y++)
    for (int i = 0; i < 16; i++)
      px[y][i] = (uint8_t)(y * 100 + i);
  ASSERT_TRUE(save_tga32(dir.file("a.tga").c_str(), &px[0][0], 3, 2, 16));
  std::vector<uint8_t> f = read_file(dir.file("a.tga"));
  // The 18-byte header has image type 2 at byte 2, width 3 and height 2 as 16-bit little-endian
  // values at bytes 12 and 14, 32 bits per pixel and descriptor 8. Rows follow bottom row first,
  // 12 bytes each, without the 4 padding bytes.
  std::vector<uint8_t> expect = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 32, 8};
  expect.insert(expect.end(), px[1], px[1] + 12);
  expect.insert(expect.end(), px[0], px[0] + 12);
  EXPECT_EQ(f, expect);
}

TEST(TgaWriter, FailsWithoutPixelsOrWritableFile)
{
  TempDir dir;
  uint8_t px[4] = {};
  // A null pixel pointer and a path inside a folder that does not exist both return false.
  EXPECT_FALSE(save_tga32(dir.file("a.tga").c_str(), nullptr, 1, 1, 4));
  EXPECT_FALSE(save_tga32(dir.file("no/such/folder/a.tga").c_str(), px, 1, 1, 4));
}

TEST(JpegWriter, WritesAnRgbJpegThatDecodesToTheImage)
{
  TempDir dir;
  // Each row carries 8 padding bytes beyond its 160 bytes of pixels, and these must be skipped.
  const int w = 40, h = 24, stride = w * 4 + 8;
  std::vector<uint8_t> px((size_t)stride * h, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      uint8_t *p = &px[(size_t)y * stride + x * 4];
      p[0] = x < w / 2 ? 200 : 20; // blue on the left, red on the right
      p[1] = 60;
      p[2] = x < w / 2 ? 20 : 200;
      p[3] = 0;
    }
  std::string name = dir.file("a.jpg");
  ASSERT_TRUE(save_jpeg32(px.data(), w, h, stride, name.c_str()));

  FILE *f = fopen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  // The header is read first so the component count and the progressive flag can be checked before
  // decoding.
  jpeg_read_header(&cinfo, TRUE);
  EXPECT_EQ(cinfo.num_components, 3);
  EXPECT_FALSE(cinfo.progressive_mode);
  jpeg_start_decompress(&cinfo);
  ASSERT_EQ((int)cinfo.output_width, w);
  ASSERT_EQ((int)cinfo.output_height, h);
  std::vector<uint8_t> row((size_t)w * 3);
  int y = 0;
  while (cinfo.output_scanline < cinfo.output_height)
  {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    // Samples are taken two columns in from each side, away from the colour step at x = 20.
    for (int x : {2, w - 3})
    {
      // libjpeg returns red, green, blue, so output channel c matches source byte 2 - c. Lossy
      // coding is allowed to differ by up to 12 levels.
      const uint8_t *src = &px[(size_t)y * stride + x * 4];
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(row[(size_t)x * 3 + c], src[2 - c], 12) << x << "," << y << " channel " << c;
    }
    y++;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(f);
}

TEST(JpegWriter, FailsWhenTheFileCannotBeCreated)
{
  uint8_t px[4] = {};
  EXPECT_FALSE(save_jpeg32(px, 1, 1, 4, "/nonexistent-folder/a.jpg"));
}

TEST(ScreenshotNames, AreDatedAndNeverOverwrite)
{
  TempDir dir;
  std::string prefix = dir.file("shot");
  ScreenshotTime t = {2024, 5, 1, 12, 0, 0};
  // The first name has no counter. While a file with the name exists, a counter of .1, .2 and so
  // on is inserted before the extension.
  const char *expect[] = {"shot 2024.05.01 12.00.00.tga", "shot 2024.05.01 12.00.00.1.tga",
    "shot 2024.05.01 12.00.00.2.tga"};
  for (const char *e : expect)
  {
    String name = make_screenshot_file_name(prefix.c_str(), "tga", t);
    EXPECT_EQ(std::string(name.str()), dir.file(e));
    touch(name.str());
  }
  // The year is zero-padded to four digits and the seconds to two.
  ScreenshotTime t2 = {987, 12, 31, 23, 59, 7};
  EXPECT_EQ(std::string(make_screenshot_file_name(prefix.c_str(), "jpg", t2).str()),
    dir.file("shot 0987.12.31 23.59.07.jpg"));
}

TEST(ScreenshotWriter, NullSelectsTheTgaWriterWithItsExtension)
{
  set_screenshot_writer([](const char *, const uint8_t *, int, int, int) { return true; }, "png");
  // A non-null writer is used as given, together with the extension passed with it.
  EXPECT_NE(get_screenshot_writer(), &save_tga32);
  EXPECT_STREQ(screenshot_file_ext.str(), "png");
  // Null restores save_tga32 and forces the tga extension, ignoring the one passed.
  set_screenshot_writer(nullptr, "jpg");
  EXPECT_EQ(get_screenshot_writer(), &save_tga32);
  EXPECT_STREQ(screenshot_file_ext.str(), "tga");
}

struct SaveScreenshot : ::testing::Test
{
  TempDir dir;
  // Points the global prefix into the temp folder. TearDown resets both globals so that later
  // tests see the defaults.
  void SetUp() override { screenshot_name_prefix = dir.file("shot").c_str(); }
  void TearDown() override
  {
    screenshot_name_prefix = "shot";
    set_screenshot_writer(nullptr, nullptr);
  }
};

TEST_F(SaveScreenshot, ReportsTheSavedFileWithItsKind)
{
  uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ScreenshotImage img;
  img.width = 2, img.height = 1, img.stride = 8, img.pixels = px;
  // The huge and fast flags put the words Huge and fast ahead of the message, with two spaces
  // between them.
  img.huge = true, img.fast = true;
  ASSERT_TRUE(save_screenshot(img));
  using ::testing::MatchesRegex;
  std::string pattern = "Huge  fast Screen shot \"" + dir.file("shot") +
                        " [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\\.tga\"saved";
  EXPECT_THAT(last_screenshot_message.str(), MatchesRegex(pattern));
  // Cuts the file name out from between the quotes of the message.
  std::string file = std::string(last_screenshot_message.str()).substr(strlen("Huge  fast Screen shot \""));
  file.resize(file.size() - strlen("\"saved"));
  // The file is an 18-byte TGA header plus 2 pixels of 4 bytes.
  EXPECT_EQ(read_file(file).size(), 18u + 8u);

  img.huge = img.fast = false;
  ASSERT_TRUE(save_screenshot(img));
  // Without the flags, the message starts directly with Screen shot.
  EXPECT_THAT(last_screenshot_message.str(), MatchesRegex("Screen shot \".*\"saved"));
}

TEST_F(SaveScreenshot, FailureOfTheWriterIsReported)
{
  set_screenshot_writer([](const char *, const uint8_t *, int, int, int) { return false; }, "jpg");
  uint8_t px[4] = {};
  ScreenshotImage img;
  img.width = img.height = 1, img.stride = 4, img.pixels = px;
  // Cleared so the check sees only the message from this call.
  last_screenshot_message = "";
  EXPECT_FALSE(save_screenshot(img));
  // A false result from the writer gives the lowercase failure message naming the jpg file.
  EXPECT_THAT(last_screenshot_message.str(),
    ::testing::MatchesRegex("screen shot \"" + dir.file("shot") + " .*\\.jpg\" wasn't saved \\(IO error\\)"));

  img.pixels = nullptr;
  last_screenshot_message = "";
  // Without pixels the call returns false and leaves the message empty.
  EXPECT_FALSE(save_screenshot(img)) << "an image without pixels";
  EXPECT_STREQ(last_screenshot_message.str(), "");
}
} // namespace
