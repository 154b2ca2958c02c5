// launcher_pictures <folder> [width height]: the demo launcher's window mask "bitmask.bmp" (a
// rounded panel) and its pictures "img/logo.png" and "img/banner.png".
#include "imageWriters.h"
#include "texWriters.h"
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>

static bool inside_rounded(int x, int y, int w, int h, int r)
{
  // Clamps the point to the rectangle inset by r, then tests the distance, so only corner regions
  // can fail; with r = 28, pixel (0,0) lies about 40 from (28,28) and is outside.
  int cx = x < r ? r : x >= w - r ? w - r - 1 : x;
  int cy = y < r ? r : y >= h - r ? h - r - 1 : y;
  int dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= r * r;
}

int main(int argc, char **argv)
{
  if (argc != 2 && argc != 4)
  {
    fprintf(stderr, "usage: launcher_pictures <folder> [width height]\n");
    return 2;
  }
  std::string dir = argv[1];
  int w = argc == 4 ? atoi(argv[2]) : 800, h = argc == 4 ? atoi(argv[3]) : 600;
  if (w <= 0 || h <= 0)
    return 2;
  // The mkdir results are not checked, so folders that already exist are fine.
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/img").c_str(), 0755);

  BmpDesc mask;
  mask.width = w;
  mask.height = h;
  std::vector<uint8_t> bits((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      bits[(size_t)y * w + x] = inside_rounded(x, y, w, h, 28);
  if (!save_bytes(dir + "/bitmask.bmp", write_bmp(mask, bits)))
    return 1;

  // The logo: a gold diamond on a transparent ground.
  const int lw = 96, lh = 96;
  std::vector<uint8_t> logo((size_t)lw * lh * 4, 0);
  for (int y = 0; y < lh; y++)
    for (int x = 0; x < lw; x++)
    {
      // Manhattan distance from the centre makes the diamond; pixels with d above 44 stay fully
      // transparent.
      int d = abs(x - lw / 2) + abs(y - lh / 2);
      if (d > lw / 2 - 4)
        continue;
      uint8_t *p = &logo[((size_t)y * lw + x) * 4];
      // Channels are blue, green, red: at the centre, shade 255 gives (51, 191, 255), darkening by
      // 2 per step outward.
      int shade = 255 - d * 2;
      p[0] = (uint8_t)(shade / 5), p[1] = (uint8_t)(shade * 3 / 4), p[2] = (uint8_t)shade, p[3] = 255;
    }
  // The banner: a dusk gradient with a row of hills.
  const int bw = 640, bh = 160;
  std::vector<uint8_t> banner((size_t)bw * bh * 4);
  for (int y = 0; y < bh; y++)
    for (int x = 0; x < bw; x++)
    {
      uint8_t *p = &banner[((size_t)y * bw + x) * 4];
      // The hill line wanders up to 27 rows around row 112; pixels below it are dark ground, and
      // those above it are a gradient that reddens towards it.
      double hill = bh * 0.7 + 18 * sin(x / 40.0) + 9 * sin(x / 13.0);
      double t = (double)y / bh;
      if (y > hill)
        p[0] = 40, p[1] = 48, p[2] = 30;
      else
        p[0] = (uint8_t)(120 - 60 * t), p[1] = (uint8_t)(60 + 60 * t), p[2] = (uint8_t)(70 + 150 * t);
      p[3] = 255;
    }
  // The exit status is 0 only when both pictures are saved, and the banner is not attempted if
  // saving the logo fails.
  return save_bytes(dir + "/img/logo.png", write_png(lw, lh, logo)) &&
      save_bytes(dir + "/img/banner.png", write_png(bw, bh, banner)) ? 0 : 1;
}
