#pragma once
#include <util/ost_string.h>

// Screenshot files: dated names that never overwrite, the replaceable writer and the
// TGA and JPEG writers over 32-bit images in memory (bytes blue, green, red, alpha).

struct ScreenshotImage
{
  int width = 0, height = 0;
  int stride = 0; // bytes from one row to the next
  uint8_t *pixels = nullptr; // rows top to bottom
  bool huge = false; // assembled from tiles
  bool fast = false; // taken from the back-buffer copy
};

typedef bool (*screenshot_writer_t)(const char *file_name, const uint8_t *pixels, int w, int h, int stride);

// Uncompressed 32-bit TGA, rows from the last one up.
bool save_tga32(const char *file_name, const uint8_t *pixels, int w, int h, int stride);
// Baseline JPEG at quality 80 through libjpeg; the fourth byte of each pixel is ignored.
bool save_jpeg32(const uint8_t *pixels, int w, int h, int stride, const char *file_name);

// Null writer: the TGA writer with the extension "tga".
void set_screenshot_writer(screenshot_writer_t writer, const char *ext);
screenshot_writer_t get_screenshot_writer();
extern String screenshot_name_prefix; // initially "shot"
extern String screenshot_file_ext; // initially "tga"
extern String last_screenshot_message;

struct ScreenshotTime
{
  int year, month, day, hour, minute, second;
};
ScreenshotTime screenshot_local_time();
// "prefix yyyy.mm.dd hh.mm.ss.ext", or with ".1", ".2", ... before the extension while
// a file of that name exists.
String make_screenshot_file_name(const char *prefix, const char *ext, const ScreenshotTime &t);

// Names the file by the local time and writes it; sets last_screenshot_message and, when
// saved_name is given, the name of the file written.
bool save_screenshot(const ScreenshotImage &img, String *saved_name = nullptr);
