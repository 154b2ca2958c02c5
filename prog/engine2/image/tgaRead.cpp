#include <3d/ost_imageFiles.h>
#include <memory/ost_mem.h>
#include <string.h>

namespace
{
// n file pixels of bpp bytes to blue, green, red, alpha; the depth is chosen once per run of pixels.
void put_pixels(uint8_t *dst, const uint8_t *src, int n, int bpp)
{
  switch (bpp)
  {
  case 4: memcpy(dst, src, (size_t)n * 4); break;
  case 3:
    for (int i = 0; i < n; i++, dst += 4, src += 3)
      dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
    break;
  case 2:
    for (int i = 0; i < n; i++, dst += 4, src += 2)
    {
      unsigned v = src[0] | (src[1] << 8);
      dst[0] = uint8_t((v & 31) * 8);
      dst[1] = uint8_t(((v >> 5) & 31) * 8);
      dst[2] = uint8_t(((v >> 10) & 31) * 8);
      dst[3] = 255;
    }
    break;
  default:
    for (int i = 0; i < n; i++, dst += 4)
      dst[0] = dst[1] = dst[2] = dst[3] = src[i];
    break;
  }
}
} // namespace

TexImage32 *load_tga32(const void *data, int size, IMemoryAllocator *mem)
{
  const uint8_t *p = (const uint8_t *)data, *end = p + (size > 0 ? size : 0);
  if (!data || size < 18)
    return nullptr;
  int idLen = p[0], type = p[2];
  int mapLen = p[5] | (p[6] << 8), mapBits = p[7];
  int w = (int16_t)(p[12] | (p[13] << 8)), h = (int16_t)(p[14] | (p[15] << 8));
  int bits = p[16], desc = p[17];
  bool rle = type == 10 || type == 11;
  if (type == 2 || type == 10)
  {
    if (bits != 15 && bits != 16 && bits != 24 && bits != 32) // 15 and 16 bits: the same 5-5-5 pixels
      return nullptr;
  }
  else if (type == 3 || type == 11)
  {
    if (bits != 8)
      return nullptr;
  }
  else
    return nullptr;
  if (w <= 0 || h <= 0)
    return nullptr;
  int bpp = (bits + 7) / 8;
  size_t skip = 18 + (size_t)idLen + (size_t)mapLen * ((mapBits + 7) / 8);
  if (skip > (size_t)size)
    return nullptr;
  p += skip;
  // the data must be able to fill the picture before it is made: w x h pixels, or run-length
  // coded at least a count byte and a pixel for every 128 pixels
  size_t need = rle ? ((size_t)w * h + 127) / 128 * (1 + bpp) : (size_t)w * h * bpp;
  if (need > (size_t)(end - p))
    return nullptr;

  TexImage32 *img = (TexImage32 *)mem->tryAlloc(sizeof(TexImage32) + (size_t)w * h * 4);
  if (!img)
    return nullptr;
  img->w = (uint16_t)w;
  img->h = (uint16_t)h;
  bool topFirst = desc & 0x20, mirror = desc & 0x10;
  // A packet may go on past the end of a row into the next one, as many writers make them.
  int left = 0;        // pixels of the current packet still to come
  bool repeat = false; // the current packet repeats px
  uint8_t px[4];
  for (int r = 0; r < h; r++)
  {
    uint8_t *row = img->pixels() + (size_t)(topFirst ? r : h - 1 - r) * w * 4;
    if (!rle)
    {
      if (end - p < (ptrdiff_t)w * bpp)
        goto fail;
      put_pixels(row, p, w, bpp);
      p += (size_t)w * bpp;
    }
    else
    {
      for (int x = 0; x < w;)
      {
        if (!left)
        {
          if (p >= end)
            goto fail;
          int hdr = *p++;
          left = (hdr & 127) + 1;
          repeat = hdr & 128;
          if (repeat)
          {
            if (end - p < bpp)
              goto fail;
            put_pixels(px, p, 1, bpp);
            p += bpp;
          }
        }
        int n = left < w - x ? left : w - x;
        if (repeat)
          for (int i = 0; i < n; i++)
            memcpy(row + (x + i) * 4, px, 4);
        else
        {
          if (end - p < (ptrdiff_t)n * bpp)
            goto fail;
          put_pixels(row + x * 4, p, n, bpp);
          p += (size_t)n * bpp;
        }
        x += n;
        left -= n;
      }
    }
    if (mirror)
      for (int a = 0, b = w - 1; a < b; a++, b--)
      {
        uint8_t t[4];
        memcpy(t, row + a * 4, 4);
        memcpy(row + a * 4, row + b * 4, 4);
        memcpy(row + b * 4, t, 4);
      }
  }
  return img;
fail:
  mem->free(img);
  return nullptr;
}
