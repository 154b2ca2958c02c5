/*
 * Encodes pixel arrays into image files in memory: TGA in raw or run-length form, JPEG through
 * libjpeg, PNG through libpng's simplified API, and one- or eight-bit BMP, plus the trailer
 * appended to DDS data. Pixels arrive as four bytes each in blue, green, red, alpha order, except
 * for BMP, which takes one byte per pixel. Multi-byte fields are written little-endian.
 */
#include "imageWriters.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>
#include <png.h>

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
  case 15:
  // Five bits per colour are kept: blue in the low bits, then green, then red, with the top bit
  // zero; grey depths fall to the default and keep only blue.
  case 16: put16(o, (p[0] >> 3) | ((p[1] >> 3) << 5) | ((p[2] >> 3) << 10)); break;
  default: o.push_back(p[0]); break;
  }
}

// Runs of equal encoded pixels, literal packets between them.
static void put_rle(std::vector<uint8_t> &o, const std::vector<uint8_t> &line, int bpp)
{
  int n = (int)(line.size() / bpp);
  auto same = [&](int a, int b) { return !memcmp(&line[(size_t)a * bpp], &line[(size_t)b * bpp], bpp); };
  for (int x = 0; x < n;)
  {
    int run = 1;
    // A run packet stores its length minus one with the top bit set, followed by one pixel, so a
    // run holds at most 128 pixels.
    while (x + run < n && run < 128 && same(x + run, x))
      run++;
    if (run > 1)
    {
      o.push_back(uint8_t(0x80 | (run - 1)));
      o.insert(o.end(), &line[(size_t)x * bpp], &line[(size_t)x * bpp] + bpp);
      x += run;
      continue;
    }
    int lit = 1;
    // A literal grows until it reaches 128 pixels or until the next two pixels are equal, leaving
    // them for a run; A A B C C codes as run A×2, literal B, run C×2.
    while (x + lit < n && lit < 128 && (x + lit + 1 >= n || !same(x + lit + 1, x + lit)))
      lit++;
    o.push_back(uint8_t(lit - 1));
    o.insert(o.end(), &line[(size_t)x * bpp], &line[(size_t)(x + lit) * bpp]);
    x += lit;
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
  // The ID text and colour map entries are filler bytes of 0x5A; only their lengths are set in the
  // header.
  o.insert(o.end(), d.idLength + (size_t)d.mapLength * ((d.mapBits + 7) / 8), 0x5A);
  if (d.width <= 0 || d.height <= 0)
    return o;
  bool rle = d.type == 10 || d.type == 11;
  bool top = d.descriptor & 0x20, mirror = d.descriptor & 0x10;
  int bpp = (d.bits + 7) / 8;
  // encoded pixels in file order, coded a row at a time or, crossing rows, all at once
  std::vector<uint8_t> line;
  for (int r = 0; r < d.height; r++)
  {
    // Source rows run from the top, so a bottom-up file (bit 5 clear) starts from the last source
    // row, and bit 4 reverses each row.
    int y = top ? r : d.height - 1 - r;
    for (int i = 0; i < d.width; i++)
    {
      int x = mirror ? d.width - 1 - i : i;
      encode_pixel(line, &pixels[((size_t)y * d.width + x) * 4], d.bits);
    }
    if (!rle)
      o.insert(o.end(), line.begin(), line.end());
    else if (!d.crossRows || r == d.height - 1)
      put_rle(o, line, bpp);
    // With crossRows, the encoded line keeps growing across rows and is coded once after the last
    // row, so packets may span row ends.
    if (!rle || !d.crossRows)
      line.clear();
  }
  return o;
}

std::vector<uint8_t> write_jpeg(const JpegDesc &d, const std::vector<uint8_t> &pixels)
{
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char *mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&info, &mem, &memSize);
  info.image_width = (JDIMENSION)d.width;
  info.image_height = (JDIMENSION)d.height;
  info.input_components = 4;
  // JCS_EXT_BGRX reads four bytes per pixel in blue, green, red order and ignores the fourth, so
  // alpha is dropped without a copy.
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, d.quality, TRUE);
  info.arith_code = d.arithmetic;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height)
  {
    JSAMPROW row = const_cast<uint8_t *>(&pixels[(size_t)info.next_scanline * d.width * 4]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> o(mem, mem + memSize);
  free(mem);
  return o;
}

std::vector<uint8_t> append_dds_trailer(std::vector<uint8_t> o, const DdsTrailer &t)
{
  // Eleven fields, with zero words in the unused slots, make the 32-byte descriptor, and the
  // version repeated after it brings the total to 36 bytes.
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

std::vector<uint8_t> write_png(int width, int height, const std::vector<uint8_t> &pixels)
{
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = (png_uint_32)width;
  image.height = (png_uint_32)height;
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports the needed size; the second writes into a vector
  // of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
    return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
    return {};
  out.resize(size);
  return out;
}

std::vector<uint8_t> write_bmp(const BmpDesc &d, const std::vector<uint8_t> &pixels)
{
  int palette = d.bits == 1 ? 2 : 256;
  // Rows are padded to whole 32-bit words: 800 pixels at 1 bit need 100 bytes, and at 8 bits they
  // need 800.
  uint32_t row = (uint32_t)((d.width * d.bits + 31) / 32 * 4);
  uint32_t offset = 14 + 40 + palette * 4, size = offset + row * d.height;
  std::vector<uint8_t> out(size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
      out[at + i] = (uint8_t)(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  put32(2, size);
  put32(10, offset);
  put32(14, 40);
  put32(18, (uint32_t)d.width);
  put32(22, (uint32_t)(d.topDown ? -d.height : d.height));
  out[26] = 1;
  out[28] = (uint8_t)d.bits;
  put32(34, row * d.height);
  put32(46, (uint32_t)palette);
  for (int i = 0; i < palette; i++)
  {
    uint8_t grey = (uint8_t)(d.bits == 1 ? i * 255 : i);
    put32(54 + i * 4, grey | grey << 8 | (uint32_t)grey << 16);
  }
  for (int y = 0; y < d.height; y++)
  {
    int fileRow = d.topDown ? y : d.height - 1 - y;
    uint8_t *dst = out.data() + offset + (size_t)fileRow * row;
    for (int x = 0; x < d.width; x++)
    {
      // The buffer starts zeroed, so in 1-bit mode only non-zero pixels touch it, each setting its
      // bit from the most significant end of the byte.
      uint8_t v = pixels[(size_t)y * d.width + x];
      if (d.bits == 8)
        dst[x] = v;
      else if (v)
        dst[x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
  }
  return out;
}
