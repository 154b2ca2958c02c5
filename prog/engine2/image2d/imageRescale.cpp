/*
 * Resamples a 32-bit image by box filtering: each destination pixel is the area-weighted average
 * of the source pixels its footprint covers, measured in 1/256 of a source pixel. footprints
 * splits an axis into equal spans, weight gives one span's overlap with one source cell, and
 * rescale_image sums weighted channels over the covered cells and divides by the footprint area.
 * On success img points to a new image from default_allocator; the old one is not freed here.
 */
#include <3d/ost_imageRescale.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <string.h>
#include <vector>

namespace
{
// Footprint of one destination column (or row) in 1/256 of a source pixel.
struct Span
{
  int64_t from, to;
};

std::vector<Span> footprints(int src, int dst)
{
  std::vector<Span> s((size_t)dst);
  for (int i = 0; i < dst; i++)
    s[(size_t)i] = {(int64_t)i * src * 256 / dst, (int64_t)(i + 1) * src * 256 / dst};
  return s;
}

// Covered part of source cell c by the span, in 1/256 steps.
inline int64_t weight(const Span &s, int64_t c)
{
  // Span 0..384 against cell 1 (256..512) gives lo 256, hi 384, weight 128.
  int64_t lo = s.from > c * 256 ? s.from : c * 256;
  int64_t hi = s.to < c * 256 + 256 ? s.to : c * 256 + 256;
  return hi - lo;
}
} // namespace

bool rescale_image(int new_w, TexImage32 *&img, int new_h)
{
  TexImage32 *src = img;
  // The size check comes first, so a same-size call succeeds without allocating or changing img.
  if (src->w == new_w && src->h == new_h)
    return true;
  if (new_w < 1 || new_h < 1 || new_w > 0xFFFF || new_h > 0xFFFF || src->w == 0 || src->h == 0)
    return false;

  int sw = src->w, sh = src->h;
  std::vector<Span> cols = footprints(sw, new_w), rows = footprints(sh, new_h);
  // The first empty footprint in row order: an empty column shows in row 0.
  size_t ex = 0, ey = 0;
  // A footprint is empty only when the source is enlarged more than 256 times: source 1 onto 300
  // gives span 0..0 for column 0.
  while (ex < cols.size() && cols[ex].to > cols[ex].from)
    ex++;
  while (ey < rows.size() && rows[ey].to > rows[ey].from)
    ey++;
  if (ex < cols.size() || ey < rows.size())
  {
    // The message reports the empty span's axis; the other axis shows its first footprint, or row
    // 0 for an empty column.
    const Span &fx = cols[ex < cols.size() ? ex : 0], &fy = rows[ex < cols.size() ? 0 : ey];
    OST_FATAL("bug in rescaling %dx%d image to %dx%d  %d %d", sw, sh, new_w, new_h, (int)(fx.to - fx.from),
      (int)(fy.to - fy.from));
  }

  TexImage32 *out = (TexImage32 *)default_allocator->tryAlloc((size_t)new_w * new_h * 4 + 4);
  if (!out)
    return false;
  out->w = (uint16_t)new_w;
  out->h = (uint16_t)new_h;

  const uint8_t *sp = src->pixels();
  uint8_t *dp = out->pixels();
  // 64-bit sums and area: a footprint may cover any number of source pixels.
  for (int y = 0; y < new_h; y++)
  {
    const Span &ry = rows[(size_t)y];
    // The last cell is taken from to - 1, so a span ending exactly on a cell edge does not include
    // the next cell: span 384..768 covers cells 1 and 2.
    int64_t y0 = ry.from >> 8, y1 = (ry.to - 1) >> 8;
    for (int x = 0; x < new_w; x++)
    {
      const Span &cx = cols[(size_t)x];
      int64_t x0 = cx.from >> 8, x1 = (cx.to - 1) >> 8;
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int64_t sy = y0; sy <= y1; sy++)
      {
        uint64_t wy = (uint64_t)weight(ry, sy);
        const uint8_t *line = sp + (size_t)sy * sw * 4;
        for (int64_t sx = x0; sx <= x1; sx++)
        {
          uint64_t wgt = wy * (uint64_t)weight(cx, sx);
          const uint8_t *p = line + sx * 4;
          sum[0] += p[0] * wgt;
          sum[1] += p[1] * wgt;
          sum[2] += p[2] * wgt;
          sum[3] += p[3] * wgt;
        }
      }
      // The area equals the sum of the weights, so a flat image keeps its values; the division
      // truncates.
      uint64_t area = (uint64_t)(cx.to - cx.from) * (uint64_t)(ry.to - ry.from);
      uint8_t *d = dp + ((size_t)y * new_w + x) * 4;
      for (int ch = 0; ch < 4; ch++)
        d[ch] = (uint8_t)(sum[ch] / area);
    }
  }
  // img is replaced only after the whole image is filled; on every false return it is left
  // untouched.
  img = out;
  return true;
}
