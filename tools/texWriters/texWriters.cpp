/*
 * Builds DDSx and DDS texture files in memory for test fixtures. For each format it computes the
 * size of every mip level and of the body, makes a repeatable pseudo-random body of that size, and
 * writes the header bytes around it. The size functions share half and blocks, so a body from
 * make_ddsx_body or make_dds_body matches what the corresponding writer's header describes.
 * write_ddsx can deflate the body with zlib, and write_dds fills a 128-byte header; save_bytes
 * writes either result to disk.
 */
#include "texWriters.h"
#include <stdio.h>
#include <string.h>
#include <zlib.h>

namespace
{
void append(std::vector<uint8_t> &out, const uint8_t *data, size_t size)
{
  if (!size)
    return;
  size_t at = out.size();
  out.resize(at + size);
  memcpy(out.data() + at, data, size);
}

// Writes the low 16 bits little-endian; b must already hold at + 2 bytes, because nothing here
// grows it.
void put16(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// Side of level l, never below 1; a width of 100 gives 25 at level 2 and 1 from level 6 on.
int half(int v, int l) { return (v >> l) > 1 ? v >> l : 1; }

// Blocks across a side of v texels: ceil(v / 4), or max(v / 4, 1) truncated.
uint32_t blocks(int v, bool truncated) { return truncated ? (uint32_t)(v / 4 > 1 ? v / 4 : 1) : (uint32_t)(v + 3) / 4; }

// The code that ddsx_dxt_desc and dds_level_size compare against to choose 8-byte blocks.
const uint32_t FOURCC_DXT1 = 0x31545844;

std::vector<uint8_t> pattern(uint32_t size, uint32_t seed)
{
  std::vector<uint8_t> b(size);
  // The seed is scrambled once, then a linear congruential step gives each byte from the top 8
  // bits of the state, so the same size and seed always give the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < size; i++)
  {
    x = x * 1664525u + 1013904223u;
    b[i] = (uint8_t)(x >> 24);
  }
  return b;
}
} // namespace

uint32_t ddsx_level_size(const DdsxDesc &d, int l)
{
  if (d.blockLog2)
    return blocks(half(d.width, l), d.truncatedBlocks) * blocks(half(d.height, l), d.truncatedBlocks) << d.blockLog2;
  return (uint32_t)half(d.width, l) * (uint32_t)half(d.height, l) * (uint32_t)d.bitsPerTexel / 8;
}

uint32_t ddsx_body_size(const DdsxDesc &d)
{
  uint32_t face = 0;
  for (int l = 0; l < d.levels; l++)
    face += ddsx_level_size(d, l) * (uint32_t)(d.volume && !d.cube ? half(d.depth, l) : 1);
  // Each of the six faces holds the whole mip chain.
  return face * (d.cube ? 6 : 1);
}

std::vector<uint8_t> make_ddsx_body(const DdsxDesc &d, uint32_t seed) { return pattern(ddsx_body_size(d), seed); }

std::vector<uint8_t> write_ddsx(const DdsxDesc &d, const std::vector<uint8_t> &body)
{
  std::vector<uint8_t> out(32, 0);
  memcpy(out.data(), "DDSx", 4);
  put32(out, 4, d.format);
  // Address modes take the low two nibbles; values above 15 are masked down.
  uint32_t flags = (uint32_t)(d.addrU & 15) | (uint32_t)(d.addrV & 15) << 4;
  if (d.cube)
    flags |= 0x800;
  if (d.volume)
    flags |= 0x1000;
  if (d.packed)
    flags |= 0x80000000u;
  put32(out, 8, flags);
  put16(out, 12, (uint32_t)d.width);
  put16(out, 14, (uint32_t)d.height);
  put16(out, 16, (uint32_t)d.levels);
  put16(out, 18, (uint32_t)d.depth);
  put16(out, 20, (uint32_t)d.bitsPerTexel);
  // The skip counts and blockLog2 take one nibble each, so values above 15 lose their high bits.
  out[22] = (uint8_t)((d.skipMedium & 15) << 4 | (d.skipLow & 15));
  out[23] = (uint8_t)((d.skipUltralow & 15) << 4 | (d.blockLog2 & 15));
  if (!d.packed)
    append(out, body.data(), body.size());
  else
  {
    // compressBound sizes the buffer, and compress2 then sets packed_size to the real output
    // length, which is both stored at offset 28 and used as the append length.
    uLongf packed_size = compressBound((uLong)body.size());
    std::vector<uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, body.data(), (uLong)body.size(), 9);
    put32(out, 28, (uint32_t)packed_size);
    append(out, packed.data(), packed_size);
  }
  // Trailing zeros are counted nowhere in the header.
  out.resize(out.size() + d.trailingBytes, 0);
  return out;
}

DdsxDesc ddsx_dxt_desc(uint32_t fourcc, int w, int h, int levels)
{
  DdsxDesc d;
  d.format = fourcc;
  d.width = w;
  d.height = h;
  d.levels = levels;
  // DXT1 gets 4 bits per texel and 8-byte blocks; any other code gets 8 bits and 16-byte blocks.
  d.bitsPerTexel = fourcc == FOURCC_DXT1 ? 4 : 8;
  d.blockLog2 = fourcc == FOURCC_DXT1 ? 3 : 4;
  return d;
}

bool dds_masks_for_format(uint32_t fmt, DdsDesc &d)
{
  struct Row
  {
    uint32_t format, bits, a, r, g, b;
  };
  // Each row maps a format number to its bit count and masks; the first row with a matching number
  // is used.
  static const Row rows[] = {
    {20, 24, 0, 0xFF0000, 0xFF00, 0xFF},
    {21, 32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF},
    {22, 32, 0, 0xFF0000, 0xFF00, 0xFF},
    {23, 16, 0, 0xF800, 0x7E0, 0x1F},
    {25, 16, 0x8000, 0x7C00, 0x3E0, 0x1F},
    {24, 16, 0, 0x7C00, 0x3E0, 0x1F},
    {26, 16, 0xF000, 0xF00, 0xF0, 0xF},
    {27, 8, 0, 0xE0, 0x1C, 0x3},
    {28, 8, 0xFF, 0, 0, 0},
    {29, 16, 0xFF00, 0xE0, 0x1C, 0x3},
    {30, 16, 0, 0xF00, 0xF0, 0xF},
    {32, 32, 0xFF000000, 0xFF, 0xFF00, 0xFF0000},
    {33, 32, 0, 0xFF, 0xFF00, 0xFF0000},
    {60, 16, 0, 0xFF, 0xFF00, 0},
    {51, 16, 0xFF00, 0xFF, 0, 0},
    {64, 32, 0, 0xFFFF, 0xFFFF0000, 0},
    {34, 32, 0, 0xFFFF, 0xFFFF0000, 0}, // G16R16: the V16U16 masks with the RGB flag
    {81, 16, 0, 0xFFFF, 0, 0},
  };
  for (const Row &r : rows)
    if (r.format == fmt)
    {
      // A mask format has no four-character code and always sets the RGB flag, even for a row with
      // only an alpha mask.
      d.fourcc = 0;
      d.rgb = true;
      d.bitCount = r.bits;
      d.aMask = r.a;
      d.rMask = r.r;
      d.gMask = r.g;
      d.bMask = r.b;
      return true;
    }
  return false;
}

uint32_t dds_level_size(const DdsDesc &d, int l)
{
  uint32_t w = (uint32_t)half(d.width, l), h = (uint32_t)half(d.height, l);
  // Codes 116 and 36 are sized per texel, at 16 and 8 bytes, not as blocks.
  if (d.fourcc == 116)
    return 16 * w * h;
  if (d.fourcc == 36)
    return 8 * w * h;
  // Any other nonzero code is sized as a block format.
  if (d.fourcc)
    return blocks((int)w, d.truncatedBlocks) * blocks((int)h, d.truncatedBlocks) * (d.fourcc == FOURCC_DXT1 ? 8 : 16);
  uint32_t row = w * (d.bitCount / 8);
  // Rows are rounded up to 4 bytes only in 2D files with paddedRows; a 3-texel, 24-bit row of 9
  // bytes becomes 12.
  return h * (d.paddedRows && !(d.caps2 & DDS_CUBEMAP) ? (row + 3) & ~3u : row);
}

uint32_t dds_body_size(const DdsDesc &d)
{
  uint32_t face = 0;
  for (int l = 0; l < d.mipCount; l++)
    face += dds_level_size(d, l);
  int faces = 1;
  if (d.caps2 & DDS_CUBEMAP)
  {
    faces = 0;
    // Counts the face bits from 0x400 through 0x8000, so a cube map with some faces gets a body
    // for those faces only, and one with no face bits gets 0 bytes.
    for (uint32_t bit = 0x400; bit <= 0x8000; bit <<= 1)
      faces += (d.caps2 & bit) ? 1 : 0;
  }
  return face * (uint32_t)faces;
}

std::vector<uint8_t> make_dds_body(const DdsDesc &d, uint32_t seed) { return pattern(dds_body_size(d), seed); }

std::vector<uint8_t> write_dds(const DdsDesc &d, const std::vector<uint8_t> &data)
{
  std::vector<uint8_t> out(128, 0);
  memcpy(out.data(), "DDS ", 4);
  put32(out, 4, 124);
  uint32_t flags = 0x1 | 0x2 | 0x4 | 0x1000; // caps, height, width, pixel format
  if (d.mipCountValid)
    flags |= 0x20000;
  if (d.pitchFlag)
    flags |= 0x8;
  put32(out, 8, flags);
  put32(out, 12, (uint32_t)d.height);
  put32(out, 16, (uint32_t)d.width);
  if (d.pitchFlag)
  {
    bool block_rows = d.fourcc && d.fourcc != 116 && d.fourcc != 36;
    // The pitch is level 0's bytes per row: per block row for block codes, per texel row
    // otherwise; a 10 x 6 DXT1 file gives 48 / 2 = 24.
    put32(out, 20, dds_level_size(d, 0) / (block_rows ? blocks(d.height, d.truncatedBlocks) : (uint32_t)d.height));
  }
  put32(out, 28, (uint32_t)d.mipCount);
  // Size of the pixel-format block.
  put32(out, 76, 32);
  uint32_t pf_flags = 0;
  // A code sets only the four-character-code flag, but the mask fields below are still written as
  // given.
  if (d.fourcc)
    pf_flags |= 0x4;
  else
  {
    if (d.rgb)
      pf_flags |= 0x40;
    if (d.aMask)
      pf_flags |= 0x1;
  }
  put32(out, 80, pf_flags);
  put32(out, 84, d.fourcc);
  put32(out, 88, d.bitCount);
  put32(out, 92, d.rMask);
  put32(out, 96, d.gMask);
  put32(out, 100, d.bMask);
  put32(out, 104, d.aMask);
  uint32_t caps = 0x1000; // texture
  if (d.mipCount > 1 || (d.caps2 & DDS_CUBEMAP))
    caps |= 0x8; // complex
  if (d.mipCount > 1)
    caps |= 0x400000; // mip-map
  put32(out, 108, caps);
  put32(out, 112, d.caps2);
  append(out, data.data(), data.size());
  out.resize(out.size() + d.trailingBytes, 0);
  return out;
}

bool save_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  // An empty vector writes nothing and still succeeds; fclose is checked too, because buffered
  // writes can fail there.
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}
