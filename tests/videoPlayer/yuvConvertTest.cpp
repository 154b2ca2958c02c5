/*
 * Tests convert_yuv420_to_rgb32 against convert_yuv420_to_rgb32_ref and against fixed expected
 * bytes. Each output pixel is 4 bytes: B, G, R, then 0. The arguments are the destination, its
 * pitch in bytes, the Y, U and V planes, the Y and chroma strides, width, height and, for the fast
 * converter only, a flag that writes rows bottom-up. The cases cover flat colours, rounding of the
 * width, random planes with flipping, and negative source strides.
 */
#include <videoPlayer/ost_oggVideo.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <vector>

namespace
{
struct YuvGolden
{
  uint8_t y, u, v;
  uint8_t b, g, r;
};

// One flat colour through the converter: 16 x 2 pixels.
std::vector<uint8_t> yuv_convert_flat(uint8_t y, uint8_t u, uint8_t v)
{
  // Output starts as 0xAA so unwritten bytes show; each chroma plane holds half the width by half
  // the height, 8 by 1.
  std::vector<uint8_t> Y(16 * 2, y), U(8, u), V(8, v), out(16 * 2 * 4, 0xAA);
  convert_yuv420_to_rgb32(out.data(), 64, Y.data(), U.data(), V.data(), 16, 8, 16, 2, false);
  return out;
}
} // namespace

TEST(YuvConvert, GoldenColours)
{
  const YuvGolden cases[] = {
    {16, 128, 128, 0, 0, 0},      // black
    {82, 90, 240, 0, 0, 254},     // red
    {235, 128, 128, 253, 253, 253}, // 74 * 219 >> 6
    {255, 255, 255, 255, 123, 255}, // B saturates at 16 bits before the shift
    {0, 0, 0, 0, 135, 0},
    {128, 128, 128, 129, 129, 129},
  };
  for (const YuvGolden &c : cases)
  {
    std::vector<uint8_t> out = yuv_convert_flat(c.y, c.u, c.v);
    std::vector<uint8_t> ref(4);
    // The reference converts one pixel of the same colour, and all 32 fast pixels must match it.
    convert_yuv420_to_rgb32_ref(ref.data(), 4, &c.y, &c.u, &c.v, 1, 1, 1, 1);
    SCOPED_TRACE(testing::Message() << "yuv " << int(c.y) << "," << int(c.u) << "," << int(c.v));
    for (int p = 0; p < 32; p++)
    {
      EXPECT_EQ(out[p * 4 + 0], ref[0]);
      EXPECT_EQ(out[p * 4 + 1], ref[1]);
      EXPECT_EQ(out[p * 4 + 2], ref[2]);
      EXPECT_EQ(out[p * 4 + 3], 0);
    }
    // The fixed bytes pin both converters, not only their agreement.
    EXPECT_EQ(out[0], c.b);
    EXPECT_EQ(out[1], c.g);
    EXPECT_EQ(out[2], c.r);
  }
}

TEST(YuvConvert, WidthRoundsUpTo16AndStopsThere)
{
  // Width 200 rounds up to 208, the next multiple of 16; the 216-pixel pitch leaves room to see
  // that writing stops there.
  const int w = 200, h = 4, pw = 208, pitch = 216 * 4;
  std::vector<uint8_t> Y(pw * h, 82), U(pw / 2 * h / 2, 90), V(pw / 2 * h / 2, 240);
  std::vector<uint8_t> out(pitch * h, 0xAA);
  convert_yuv420_to_rgb32(out.data(), pitch, Y.data(), U.data(), V.data(), pw, pw / 2, w, h, false);
  for (int r = 0; r < h; r++)
  {
    // Pixel 207's red byte of 254 shows pixels 200..207 were converted, using the red from the
    // golden table; pixel 208 must keep 0xAA.
    EXPECT_EQ(out[r * pitch + 207 * 4 + 2], 254) << "row " << r; // pixels 200..207 written
    EXPECT_EQ(out[r * pitch + 208 * 4], 0xAA) << "row " << r;    // nothing past 208
  }
}

TEST(YuvConvert, MatchesPerPixelFormulaAndFlips)
{
  const int sizes[][2] = {{16, 2}, {48, 6}, {64, 32}};
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed gives the same planes on every run.
  auto rnd = [&] { return (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16); };
  for (auto &s : sizes)
  {
    int w = s[0], h = s[1];
    std::vector<uint8_t> Y(w * h), U(w / 2 * h / 2), V(w / 2 * h / 2);
    for (auto *p : {&Y, &U, &V})
      for (uint8_t &b : *p)
        b = rnd();
    std::vector<uint8_t> fast(w * h * 4), flipped(w * h * 4), ref(w * h * 4);
    convert_yuv420_to_rgb32(fast.data(), w * 4, Y.data(), U.data(), V.data(), w, w / 2, w, h, false);
    convert_yuv420_to_rgb32(flipped.data(), w * 4, Y.data(), U.data(), V.data(), w, w / 2, w, h, true);
    convert_yuv420_to_rgb32_ref(ref.data(), w * 4, Y.data(), U.data(), V.data(), w, w / 2, w, h);
    EXPECT_EQ(fast, ref) << w << "x" << h;
    // Flipped row r must equal reference row h - 1 - r.
    for (int r = 0; r < h; r++)
      EXPECT_TRUE(std::equal(ref.begin() + r * w * 4, ref.begin() + (r + 1) * w * 4,
        flipped.begin() + (h - 1 - r) * w * 4))
        << "row " << r;
  }
}

TEST(YuvConvert, NegativeSourceStride)
{
  // Planes stored bottom-up, handed over from their top row with a negative stride.
  const int w = 16, h = 4;
  std::vector<uint8_t> Y(w * h), U(8 * 2), V(8 * 2, 128);
  for (int r = 0; r < h; r++)
    for (int x = 0; x < w; x++)
      Y[(h - 1 - r) * w + x] = (uint8_t)(16 + r * 50);
  for (int i = 0; i < 16; i++)
    U[i] = 128;
  std::vector<uint8_t> out(w * h * 4);
  // Each plane pointer starts at its last stored row, which is display row 0, and the negative
  // strides step back one stored row per display row.
  convert_yuv420_to_rgb32(out.data(), w * 4, Y.data() + (h - 1) * w, U.data() + 8, V.data() + 8, -w, -8, w, h, false);
  // With neutral chroma, green is 74 * (Y - 16) >> 6, capped at 255: row 1 has Y 66, so 3700 >> 6
  // = 57.
  for (int r = 0; r < h; r++)
    EXPECT_EQ(out[r * w * 4 + 1], (74 * r * 50) >> 6 > 255 ? 255 : (74 * r * 50) >> 6) << "row " << r;
}
