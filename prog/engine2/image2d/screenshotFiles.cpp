/*
 * Builds screenshot file names and writes screenshots through a replaceable writer function.
 * save_screenshot takes the prefix, the local time and the current extension to pick an unused
 * file name. It passes the image to the current writer and records a status line in
 * last_screenshot_message. set_screenshot_writer swaps the writer and the extension together and
 * falls back to the TGA writer when given null.
 */
#include <3d/ost_screenshotFiles.h>
#include <ioSys/ost_files.h>
#include <time.h>

String screenshot_name_prefix("shot");
String screenshot_file_ext("tga");
String last_screenshot_message;

static screenshot_writer_t screenshot_writer = save_tga32;

void set_screenshot_writer(screenshot_writer_t writer, const char *ext)
{
  if (!writer)
  {
    writer = save_tga32;
    ext = "tga";
  }
  screenshot_writer = writer;
  screenshot_file_ext = ext;
}

screenshot_writer_t get_screenshot_writer() { return screenshot_writer; }

ScreenshotTime screenshot_local_time()
{
  time_t now = time(nullptr);
  tm lt = {};
  localtime_r(&now, &lt);
  // tm counts years from 1900 and months from 0, hence the adjustments.
  return {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec};
}

String make_screenshot_file_name(const char *prefix, const char *ext, const ScreenshotTime &t)
{
  String name(64, "%s %04d.%02d.%02d %02d.%02d.%02d", prefix, t.year, t.month, t.day, t.hour, t.minute, t.second);
  String file(64, "%s.%s", name.str(), ext);
  // Taken names get a counter before the extension, trying name.ext, then name.1.ext, name.2.ext
  // and so on until one is free.
  for (int n = 1; file_exists(file.str()); n++)
    file.printf(64, "%s.%d.%s", name.str(), n, ext);
  return file;
}

bool save_screenshot(const ScreenshotImage &img, String *saved_name)
{
  String file = make_screenshot_file_name(screenshot_name_prefix.str(), screenshot_file_ext.str(), screenshot_local_time());
  if (!img.pixels)
    return false;
  // On failure the message names the file; on success saved_name receives it.
  if (!screenshot_writer(file.str(), img.pixels, img.width, img.height, img.stride))
  {
    last_screenshot_message.printf(128, "screen shot \"%s\" wasn't saved (IO error)", file.str());
    return false;
  }
  last_screenshot_message.printf(128, "%s%sScreen shot \"%s\"saved", img.huge ? "Huge " : "", img.fast ? " fast " : "",
    file.str());
  if (saved_name)
    *saved_name = file;
  return true;
}
