/*
 * Decodes DXT1, DXT3 and DXT5 compressed textures into 32-bit pixels ordered blue, green, red,
 * alpha. decode_dxt_blocks walks the 4 x 4 blocks row by row; decode_block expands each through
 * its colour palette and, for DXT3 and DXT5, the alpha half held in the block's first 8 bytes.
 * Only pixels inside w x h are copied out, so edge blocks are clipped, and an unknown format
 * writes nothing.
 */
#include <3d/ost_dxtDecode.h>
#include <stddef.h>
#include <string.h>

namespace
{
// Palette of one colour block, bytes blue, green, red, alpha.
void colour_palette(const uint8_t *blk, bool allow_three_colour, uint8_t pal[4][4])
{
  // Both endpoints are little-endian 5-6-5 values, blue in the low five bits.
  unsigned c0 = blk[0] | (blk[1] << 8), c1 = blk[2] | (blk[3] << 8);
  // Widened by shifting alone: the low bits stay 0.
  int e0[3] = {int(c0 & 31) << 3, int((c0 >> 5) & 63) << 2, int(c0 >> 11) << 3};
  int e1[3] = {int(c1 & 31) << 3, int((c1 >> 5) & 63) << 2, int(c1 >> 11) << 3};
  // Only DXT1 can take the three-colour mode, when c0 <= c1; DXT3 and DXT5 colour halves always
  // use four colours.
  bool four = !allow_three_colour || c0 > c1;
  for (int ch = 0; ch < 3; ch++)
  {
    pal[0][ch] = (uint8_t)e0[ch];
    pal[1][ch] = (uint8_t)e1[ch];
    // Rounded thirds: endpoints 248 and 0 give (496 + 0 + 1) / 3 = 165 in four-colour mode, and
    // the midpoint 124 in three-colour mode.
    pal[2][ch] = (uint8_t)(four ? (2 * e0[ch] + e1[ch] + 1) / 3 : (e0[ch] + e1[ch]) / 2);
    pal[3][ch] = (uint8_t)((e0[ch] + 2 * e1[ch] + 1) / 3);
  }
  pal[0][3] = pal[1][3] = pal[2][3] = 255;
  // In three-colour mode entry 3 is fully transparent.
  pal[3][3] = four ? 255 : 0;
}

void dxt5_alpha_palette(const uint8_t *blk, uint8_t pal[8])
{
  int a0 = blk[0], a1 = blk[1];
  pal[0] = (uint8_t)a0;
  pal[1] = (uint8_t)a1;
  // Eight-entry mode with six interpolated sevenths: a0 = 255, a1 = 0 gives entry 2 as (6 * 255 +
  // 3) / 7 = 219.
  if (a0 > a1)
    for (int k = 2; k < 8; k++)
      pal[k] = (uint8_t)(((8 - k) * a0 + (k - 1) * a1 + 3) / 7);
  else
  {
    // Otherwise four interpolated fifths, then fixed 0 and 255.
    for (int k = 2; k < 6; k++)
      pal[k] = (uint8_t)(((6 - k) * a0 + (k - 1) * a1 + 2) / 5);
    pal[6] = 0;
    pal[7] = 255;
  }
}

// Decodes one block into a 4 x 4 pixel array.
void decode_block(const uint8_t *blk, uint32_t format, uint8_t out[16][4])
{
  // DXT3 and DXT5 keep alpha in bytes 0 to 7 and the colour half at byte 8.
  const uint8_t *colour = format == OST_FOURCC_DXT1 ? blk : blk + 8;
  uint8_t pal[4][4];
  colour_palette(colour, format == OST_FOURCC_DXT1, pal);
  // Two index bits per pixel, pixel 0 in the lowest bits, pixels in row-major order within the
  // block.
  uint32_t idx = colour[4] | (colour[5] << 8) | (colour[6] << 16) | ((uint32_t)colour[7] << 24);
  for (int i = 0; i < 16; i++)
    memcpy(out[i], pal[(idx >> (2 * i)) & 3], 4);

  if (format == OST_FOURCC_DXT3)
  {
    for (int i = 0; i < 16; i++)
    {
      // Four bits per pixel, low nibble first; multiplying by 17 maps 15 to 255.
      int a = (blk[i >> 1] >> ((i & 1) * 4)) & 15;
      out[i][3] = (uint8_t)(a * 17);
    }
  }
  else if (format == OST_FOURCC_DXT5)
  {
    uint8_t apal[8];
    dxt5_alpha_palette(blk, apal);
    uint64_t bits = 0;
    // The 48 bits after the two alpha endpoints hold sixteen 3-bit palette indices.
    for (int b = 0; b < 6; b++)
      bits |= (uint64_t)blk[2 + b] << (8 * b);
    for (int i = 0; i < 16; i++)
      out[i][3] = apal[(bits >> (3 * i)) & 7];
  }
}
} // namespace

void decode_dxt_blocks(uint8_t *dst, int dst_pitch, int w, int h, const uint8_t *src, int src_pitch,
  uint32_t format)
{
  int block_bytes;
  if (format == OST_FOURCC_DXT1)
    block_bytes = 8;
  else if (format == OST_FOURCC_DXT3 || format == OST_FOURCC_DXT5)
    block_bytes = 16;
  else
    return;

  // Block counts round up: h = 5 gives two block rows, the second with one row copied.
  for (int by = 0; by * 4 < h; by++)
  {
    const uint8_t *row = src + (ptrdiff_t)by * src_pitch;
    int rows = h - by * 4 < 4 ? h - by * 4 : 4;
    for (int bx = 0; bx * 4 < w; bx++)
    {
      uint8_t px[16][4];
      decode_block(row + (ptrdiff_t)bx * block_bytes, format, px);
      // Each block column is 16 destination bytes wide, four pixels of four bytes; src_pitch is
      // the byte size of one row of blocks.
      int cols = w - bx * 4 < 4 ? w - bx * 4 : 4;
      for (int y = 0; y < rows; y++)
        memcpy(dst + (ptrdiff_t)(by * 4 + y) * dst_pitch + (ptrdiff_t)bx * 16, px[y * 4], (size_t)cols * 4);
    }
  }
}
