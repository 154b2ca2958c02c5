// Resolution texts of the video settings: one reading for every spelling.
#include <util/ost_videoMode.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

// Accepts leading spaces, a width, at least one separator made of spaces, 'x' or 'X', then a
// height, and ignores any trailing text. So "1920x1080" and " 1280 X 720@60" parse, while "1920"
// and "x1080" do not.
bool parse_video_resolution(const char *text, int &w, int &h)
{
  if (!text)
    return false;
  const char *p = text;
  while (*p == ' ')
    p++;
  if (*p < '0' || *p > '9')
    return false;
  long a = 0, b = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    a = a < 100000 ? a * 10 + (*p - '0') : a;
  const char *sep = p;
  while (*p == ' ' || *p == 'x' || *p == 'X')
    p++;
  if (p == sep || *p < '0' || *p > '9')
    return false;
  for (; *p >= '0' && *p <= '9'; p++)
    b = b < 100000 ? b * 10 + (*p - '0') : b;
  if (a < 1 || a > VIDEO_RESOLUTION_MAX_SIDE || b < 1 || b > VIDEO_RESOLUTION_MAX_SIDE)
    return false;
  w = (int)a;
  h = (int)b;
  return true;
}

bool same_video_resolution(const char *a, const char *b)
{
  int aw, ah, bw, bh;
  bool ra = parse_video_resolution(a, aw, ah), rb = parse_video_resolution(b, bw, bh);
  // When either side parses, both must parse to the same size: "1920x1080" matches "1920 X 1080".
  // When neither parses, the texts are compared case-insensitively, with null treated as empty.
  if (ra || rb)
    return ra && rb && aw == bw && ah == bh;
  return strcasecmp(a ? a : "", b ? b : "") == 0;
}

const char *video_resolution_spelling(const char *text, char *out, int out_size)
{
  int w, h;
  if (out_size <= 0)
    return out;
  // A parsed resolution is rewritten in the single "W x H" form, and anything else is copied as
  // given, truncated to out_size.
  if (parse_video_resolution(text, w, h))
    snprintf(out, out_size, "%d x %d", w, h);
  else
    snprintf(out, out_size, "%s", text ? text : "");
  return out;
}
