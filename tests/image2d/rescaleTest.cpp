/*
 * Checks rescale_image, which replaces a TexImage32 record (16-bit width and height, then 32-bit
 * pixels) with one of a new size. Shrinking averages each channel over the source footprint,
 * enlarging repeats pixels, equal sizes keep the record and out-of-range sizes are refused. The
 * helpers build a record, copy its pixels out and free both the old and the new record.
 */
#include <3d/ost_imageRescale.h>
#include <memory/ost_mem.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>
#include <vector>

namespace
{
TexImage32 *make_image(int w, int h, const std::vector<uint32_t> &px)
{
  // Four header bytes hold w and h, followed by w * h pixels.
  TexImage32 *img = (TexImage32 *)default_allocator->alloc(4 + (size_t)w * h * 4);
  img->w = (uint16_t)w;
  img->h = (uint16_t)h;
  memcpy(img->pixels(), px.data(), px.size() * 4);
  return img;
}

std::vector<uint32_t> pixels_of(const TexImage32 *img)
{
  std::vector<uint32_t> px((size_t)img->w * img->h);
  memcpy(px.data(), img->pixels(), px.size() * 4);
  return px;
}

// Rescales and frees both records; answers the new pixels.
std::vector<uint32_t> rescaled(int w, int h, const std::vector<uint32_t> &px, int nw, int nh)
{
  TexImage32 *src = make_image(w, h, px), *img = src;
  EXPECT_TRUE(rescale_image(nw, img, nh));
  EXPECT_NE(img, src);
  EXPECT_EQ(img->w, nw);
  EXPECT_EQ(img->h, nh);
  std::vector<uint32_t> out = pixels_of(img);
  default_allocator->free(img);
  default_allocator->free(src);
  return out;
}

// Replicates v into all four channel bytes.
uint32_t grey(uint8_t v) { return v * 0x01010101u; }

TEST(ImageRescale, HalvingAveragesEachTwoByTwoBlock)
{
  std::vector<uint32_t> src = {
    grey(0), grey(4), grey(100), grey(101),
    grey(8), grey(12), grey(102), grey(103),
    0x04030201, 0x08070605, grey(255), grey(255),
    0x0C0B0A09, 0x100F0E0D, grey(255), grey(254)};
  // Each channel is averaged separately and truncated: (0 + 4 + 8 + 12) / 4 = 6, and the low bytes
  // 1, 5, 9 and 13 give 7.
  std::vector<uint32_t> expect = {grey(6), grey(101), 0x0A090807, grey(254)};
  EXPECT_EQ(rescaled(4, 4, src, 2, 2), expect) << "255+255+255+254 truncates to 254";
}

TEST(ImageRescale, ThreeToTwoSplitsTheMiddleColumnInHalves)
{
  // Footprints of 1.5 pixels: (256 a + 128 b) / 384 and (128 b + 256 c) / 384.
  std::vector<uint32_t> got = rescaled(3, 1, {grey(30), grey(90), grey(200)}, 2, 1);
  // (7680 + 11520) / 384 = 50, and (11520 + 51200) / 384 = 163.3, which truncates to 163.
  EXPECT_EQ(got, (std::vector<uint32_t>{grey((256 * 30 + 128 * 90) / 384), grey((128 * 90 + 256 * 200) / 384)}));
}

TEST(ImageRescale, EnlargingRepeatsPixels)
{
  EXPECT_EQ(rescaled(2, 1, {0x11223344, 0xAABBCCDD}, 4, 2),
    (std::vector<uint32_t>{0x11223344, 0x11223344, 0xAABBCCDD, 0xAABBCCDD, 0x11223344, 0x11223344, 0xAABBCCDD,
      0xAABBCCDD}));
}

TEST(ImageRescale, LargeFootprintsDoNotOverflowTheSums)
{
  // 600 x 300 pixels into one: far beyond what 32-bit sums hold.
  std::vector<uint32_t> src(600 * 300, 0xFFFFFFFF);
  // Weighted by 256 per pixel as in the three-to-two case, 180000 pixels of 255 sum to about
  // 1.2e10 per channel, above 2^32.
  EXPECT_EQ(rescaled(600, 300, src, 1, 1), (std::vector<uint32_t>{0xFFFFFFFF}));
  for (size_t i = 0; i < src.size(); i++)
    src[i] = i % 2 ? grey(200) : grey(100);
  // Alternating 100 and 200 must average to exactly 150.
  EXPECT_EQ(rescaled(600, 300, src, 1, 1), (std::vector<uint32_t>{grey(150)}));
}

TEST(ImageRescale, SameSizeKeepsTheRecord)
{
  TexImage32 *src = make_image(2, 2, {1, 2, 3, 4}), *img = src;
  EXPECT_TRUE(rescale_image(2, img, 2));
  // No new record is made, so only src is freed.
  EXPECT_EQ(img, src);
  default_allocator->free(src);
}

TEST(ImageRescale, SizesOutsideTheRecordAreRefused)
{
  TexImage32 *src = make_image(2, 2, {1, 2, 3, 4}), *img = src;
  // The sizes are zero, negative, and 65536, which the 16-bit fields cannot hold.
  const int sizes[][2] = {{0, 2}, {2, 0}, {-1, 1}, {65536, 1}};
  for (const auto &s : sizes)
  {
    EXPECT_FALSE(rescale_image(s[0], img, s[1])) << s[0] << "x" << s[1];
    EXPECT_EQ(img, src);
  }
  default_allocator->free(src);
}

TEST(ImageRescale, EnlargingMoreThan256TimesIsFatal)
{
  // The body runs in a child process, which must exit with code 1 and print this message.
  EXPECT_EXIT(
    {
      TexImage32 *img = make_image(1, 1, {0});
      rescale_image(300, img, 1);
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr(":\n    bug in rescaling 1x1 image to 300x1  0 256\n"));
}
} // namespace
