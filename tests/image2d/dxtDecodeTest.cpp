/*
 * Checks decode_dxt_blocks, which unpacks DXT1, DXT3 and DXT5 blocks into 32-bit pixels stored
 * blue, green, red, alpha. The helpers build an 8-byte colour block and decode a single block into
 * a 4x4 buffer. The tests trace the DXT1 endpoint-order rule, DXT5 interpolated alpha, DXT3
 * four-bit alpha, clipping to a rectangle with separate source and destination pitches, and
 * formats that must leave the output untouched.
 */
#include <3d/ost_dxtDecode.h>
#include <gtest/gtest.h>
#include <array>
#include <vector>

namespace
{
typedef std::array<uint8_t, 4> Bgra;

// A colour block with the endpoints and the first four pixel codes 0, 1, 2, 3.
std::vector<uint8_t> colour_block(uint16_t c0, uint16_t c1)
{
  // Endpoints are stored low byte first. 0xE4 is binary 11 10 01 00, read two bits per pixel from
  // the lowest, so pixels 0..3 get codes 0..3 and the zero bytes give code 0 to pixels 4..15.
  return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), 0xE4, 0, 0, 0};
}

// Decodes one 4x4 block into a buffer pre-filled with 0xCD, so unwritten bytes would break the
// expectations, and returns the first n pixels. The block size is passed as the source pitch
// because there is only one row of blocks.
std::vector<Bgra> decode(const std::vector<uint8_t> &blk, uint32_t format, int n = 4)
{
  std::vector<uint8_t> px(16 * 4, 0xCD);
  decode_dxt_blocks(px.data(), 16, 4, 4, blk.data(), (int)blk.size(), format);
  std::vector<Bgra> out;
  for (int i = 0; i < n; i++)
    out.push_back({px[i * 4], px[i * 4 + 1], px[i * 4 + 2], px[i * 4 + 3]});
  return out;
}

struct ColourCase
{
  const char *what;
  uint16_t c0, c1;
  Bgra code[4];
};

TEST(DxtDecode, Dxt1ColoursFollowTheEndpointOrder)
{
  // Endpoints are RGB565 and widen by shifting alone, so 0xF800 gives red 248 and 0xFFFF gives
  // 248, 252, 248. With c0 > c1, code 2 is (2 c0 + c1) / 3 rounded: red is (2*248 + 0) / 3 =
  // 165.3, giving 165, and blue is 248 / 3 = 82.7, giving 83. With c0 <= c1, code 2 is the
  // midpoint (248 / 2 = 124) and code 3 has alpha 0.
  const ColourCase cases[] = {
    {"four colours when c0 > c1", 0xF800, 0x001F, {{0, 0, 248, 255}, {248, 0, 0, 255}, {83, 0, 165, 255}, {165, 0, 83, 255}}},
    {"three colours and transparent black when c0 < c1", 0x001F, 0xF800,
      {{248, 0, 0, 255}, {0, 0, 248, 255}, {124, 0, 124, 255}, {83, 0, 165, 0}}},
    {"equal endpoints use three colours", 0x07E0, 0x07E0, {{0, 252, 0, 255}, {0, 252, 0, 255}, {0, 252, 0, 255}, {0, 252, 0, 0}}},
    {"widening does not repeat high bits", 0xFFFF, 0x0000,
      {{248, 252, 248, 255}, {0, 0, 0, 255}, {165, 168, 165, 255}, {83, 84, 83, 255}}},
  };
  for (const ColourCase &c : cases)
  {
    std::vector<Bgra> got = decode(colour_block(c.c0, c.c1), OST_FOURCC_DXT1);
    for (int k = 0; k < 4; k++)
      EXPECT_EQ(got[k], c.code[k]) << c.what << ", code " << k;
  }
}

TEST(DxtDecode, Dxt5AlwaysUsesFourColoursAndInterpolatesAlpha)
{
  // Alpha codes 0..7 for pixels 0..7 (3 bits each), then a c0 < c1 colour block.
  auto block = [](uint8_t a0, uint8_t a1) {
    // The two alpha endpoints come first, then six bytes of 3-bit indices read from the lowest
    // bit. The three nonzero bytes cover pixels 0..7, the first two rows of the block.
    std::vector<uint8_t> b = {a0, a1, 0x88, 0xC6, 0xFA, 0, 0, 0};
    std::vector<uint8_t> c = colour_block(0x001F, 0xF800);
    b.insert(b.end(), c.begin(), c.end());
    return b;
  };
  std::vector<Bgra> got = decode(block(255, 0), OST_FOURCC_DXT5, 8);
  // With a0 > a1, codes 2..7 blend in sevenths, so code 2 is 6 * 255 / 7 = 218.6, rounded to 219.
  const uint8_t eight[8] = {255, 0, 219, 182, 146, 109, 73, 36};
  for (int k = 0; k < 8; k++)
    EXPECT_EQ(got[k][3], eight[k]) << "a0 > a1, code " << k;
  // DXT5 colour ignores the endpoint order, so code 2 is (2 c0 + c1) / 3 with c0 blue, giving blue
  // 165 and red 83.
  EXPECT_EQ(got[2], (Bgra{165, 0, 83, 219})) << "four-colour code 2 although c0 < c1";
  EXPECT_EQ(got[3], (Bgra{83, 0, 165, 182}));

  got = decode(block(0, 255), OST_FOURCC_DXT5, 8);
  // With a0 <= a1, codes 2..5 blend in fifths (code 2 is 255 / 5 = 51), and codes 6 and 7 are
  // fixed at 0 and 255.
  const uint8_t six[8] = {0, 255, 51, 102, 153, 204, 0, 255};
  for (int k = 0; k < 8; k++)
    EXPECT_EQ(got[k][3], six[k]) << "a0 <= a1, code " << k;
}

TEST(DxtDecode, Dxt3TakesExplicitFourBitAlpha)
{
  // Sixteen 4-bit alphas, low nibble first, each scaled by 17: 0xF gives 255, 0x8 gives 136, 0x0
  // gives 0 and 0x1 gives 17.
  std::vector<uint8_t> b = {0x8F, 0x10, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> c = colour_block(0x001F, 0xF800);
  b.insert(b.end(), c.begin(), c.end());
  std::vector<Bgra> got = decode(b, OST_FOURCC_DXT3);
  EXPECT_EQ(got[0], (Bgra{248, 0, 0, 255}));
  EXPECT_EQ(got[1][3], 136);
  EXPECT_EQ(got[2], (Bgra{165, 0, 83, 0})) << "four colours";
  EXPECT_EQ(got[3][3], 17);
}

TEST(DxtDecode, WritesOnlyInsideTheRectangleAndFollowsBothPitches)
{
  // 6 x 5 pixels: 2 x 2 blocks of DXT1, each a solid colour chosen by its position.
  const int src_pitch = 8 * 2 + 5;
  // Each source row holds two 8-byte blocks plus 5 padding bytes of 0xEE, so the decoder must step
  // by src_pitch rather than by the block count.
  std::vector<uint8_t> src((size_t)src_pitch * 2, 0xEE);
  const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  for (int b = 0; b < 4; b++)
  {
    uint8_t *blk = &src[(size_t)(b / 2) * src_pitch + (b % 2) * 8];
    // With c1 = 0 and every code 0, c0 > c1 selects four-colour mode and each block decodes to its
    // c0 at full alpha.
    blk[0] = uint8_t(colours[b]), blk[1] = uint8_t(colours[b] >> 8), blk[2] = blk[3] = 0;
    blk[4] = blk[5] = blk[6] = blk[7] = 0;
  }
  // Destination rows are 10 pixels wide and 9 rows are allocated, leaving a margin on the right
  // and bottom that must keep its 0x5A fill.
  const int dst_pitch = 10 * 4;
  std::vector<uint8_t> dst((size_t)dst_pitch * 9, 0x5A);
  decode_dxt_blocks(dst.data(), dst_pitch, 6, 5, src.data(), src_pitch, OST_FOURCC_DXT1);
  const Bgra expect[4] = {{0, 0, 248, 255}, {0, 252, 0, 255}, {248, 0, 0, 255}, {248, 252, 248, 255}};
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 10; x++)
    {
      const uint8_t *p = &dst[(size_t)y * dst_pitch + x * 4];
      Bgra got = {p[0], p[1], p[2], p[3]};
      // Inside the 6 x 5 rectangle the source block is row y / 4, column x / 4. The partial blocks
      // at x 4..5 and y 4 are clipped.
      if (x < 6 && y < 5)
        EXPECT_EQ(got, expect[(y / 4) * 2 + x / 4]) << x << "," << y;
      else
        EXPECT_EQ(got, (Bgra{0x5A, 0x5A, 0x5A, 0x5A})) << "outside at " << x << "," << y;
    }
}

TEST(DxtDecode, OtherFormatsWriteNothing)
{
  std::vector<uint8_t> src(16, 0x11), dst(64, 0x77);
  // DXT2 and the value 21 are not decoded, so dst must keep its 0x77 fill.
  decode_dxt_blocks(dst.data(), 16, 4, 4, src.data(), 16, OST_MAKEFOURCC('D', 'X', 'T', '2'));
  decode_dxt_blocks(dst.data(), 16, 4, 4, src.data(), 16, 21);
  EXPECT_EQ(dst, std::vector<uint8_t>(64, 0x77));
}
} // namespace
