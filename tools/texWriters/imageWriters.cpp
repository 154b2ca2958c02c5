#include "imageWriters.h"
#include <string.h>

static void put16(std::vector<uint8_t> &o, unsigned v)
{
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}
static void put32(std::vector<uint8_t> &o, uint32_t v)
{
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

static void encode_pixel(std::vector<uint8_t> &o, const uint8_t *p, int bits)
{
  switch (bits)
  {
  case 32: o.insert(o.end(), p, p + 4); break;
  case 24: o.insert(o.end(), p, p + 3); break;
  case 16: put16(o, (p[0] >> 3) | ((p[1] >> 3) << 5) | ((p[2] >> 3) << 10)); break;
  default: o.push_back(p[0]); break;
  }
}

std::vector<uint8_t> write_tga(const TgaDesc &d, const std::vector<uint8_t> &pixels)
{
  std::vector<uint8_t> o;
  o.push_back(uint8_t(d.idLength));
  o.push_back(d.mapLength ? 1 : 0);
  o.push_back(uint8_t(d.type));
  put16(o, 0);
  put16(o, d.mapLength);
  o.push_back(uint8_t(d.mapBits));
  put16(o, 0);
  put16(o, 0);
  put16(o, uint16_t(d.width));
  put16(o, uint16_t(d.height));
  o.push_back(uint8_t(d.bits));
  o.push_back(uint8_t(d.descriptor));
  o.insert(o.end(), d.idLength + (size_t)d.mapLength * ((d.mapBits + 7) / 8), 0x5A);
  if (d.width <= 0 || d.height <= 0)
    return o;
  bool rle = d.type == 10 || d.type == 11;
  bool top = d.descriptor & 0x20, mirror = d.descriptor & 0x10;
  int bpp = d.bits / 8;
  for (int r = 0; r < d.height; r++)
  {
    int y = top ? r : d.height - 1 - r;
    std::vector<uint8_t> row;
    for (int i = 0; i < d.width; i++)
    {
      int x = mirror ? d.width - 1 - i : i;
      encode_pixel(row, &pixels[((size_t)y * d.width + x) * 4], d.bits);
    }
    if (!rle)
    {
      o.insert(o.end(), row.begin(), row.end());
      continue;
    }
    // runs of equal encoded pixels, literal packets between them
    for (int x = 0; x < d.width;)
    {
      int run = 1;
      while (x + run < d.width && run < 128 && !memcmp(&row[(x + run) * bpp], &row[x * bpp], bpp))
        run++;
      if (run > 1)
      {
        o.push_back(uint8_t(0x80 | (run - 1)));
        o.insert(o.end(), &row[x * bpp], &row[x * bpp] + bpp);
        x += run;
        continue;
      }
      int n = 1;
      while (x + n < d.width && n < 128 &&
             (x + n + 1 >= d.width || memcmp(&row[(x + n + 1) * bpp], &row[(x + n) * bpp], bpp)))
        n++;
      o.push_back(uint8_t(n - 1));
      o.insert(o.end(), &row[x * bpp], &row[(x + n) * bpp]);
      x += n;
    }
  }
  return o;
}

std::vector<uint8_t> append_dds_trailer(std::vector<uint8_t> o, const DdsTrailer &t)
{
  put32(o, t.version);
  put32(o, t.addrU);
  put32(o, t.addrV);
  put16(o, t.mipSkipHigh);
  put16(o, t.rgbm);
  put32(o, 0);
  put16(o, t.mipSkipMedium);
  put16(o, 0);
  put32(o, 0);
  put16(o, t.mipSkipLow);
  put16(o, 0);
  put32(o, t.version);
  return o;
}
