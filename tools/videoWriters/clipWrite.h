#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Theora clips in Ogg files for tests and benchmarks (libtheoraenc).
struct ClipYuv
{
  uint8_t y, u, v;
};

struct ClipSpec
{
  int picW = 64, picH = 48;     // picture size
  int picX = 0, picY = 0;       // picture offset in the frame (from the top left; even)
  int frameW = 0, frameH = 0;   // encoded frame size; 0: the picture and offset rounded up to 16
  int fpsNum = 25, fpsDen = 1;
  int frames = 10;
  bool pattern = false;         // false: flat colour per frame (clip_flat_colour)
  bool moving = false;          // a gradient sliding with the frame number (under a pattern's blocks)
  bool otherStreamFirst = false; // a non-Theora stream's first page precedes the Theora headers
  int quality = 63;
  // Applied to the identification header after encoding (libtheora refuses such values).
  int patchFpsNum = -1, patchFpsDen = -1;
  int patchPicW = -1, patchPicH = -1; // also widens the frame in the header to fit
  long truncateAt = -1;         // file cut to this many bytes
};

// Colour of frame i of a flat clip.
ClipYuv clip_flat_colour(int i);
// Pattern clip values: a 16 x 16 corner marker at the picture's top left (Y 235), frame number
// bits as 16 x 16 blocks along the top (bit k at x = 16 + 16 k: Y 200 for one, 40 for zero),
// the rest of the picture Y 110; chroma 128 everywhere; outside the picture Y 16.
enum
{
  CLIP_MARKER_Y = 235,
  CLIP_BIT_ONE_Y = 200,
  CLIP_BIT_ZERO_Y = 40,
  CLIP_FILL_Y = 110,
  CLIP_OUTSIDE_Y = 16,
  CLIP_FRAME_BITS = 8,
};
// The picture of frame i as planes (picture size, chroma at half size rounded up).
void clip_picture(const ClipSpec &spec, int i, std::vector<uint8_t> &y, std::vector<uint8_t> &u,
  std::vector<uint8_t> &v);

// Writes the clip; false on a failure (message in err).
bool write_clip(const char *path, const ClipSpec &spec, std::string *err = nullptr);
