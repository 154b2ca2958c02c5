/*
 * Checks the DDSx and DDS texture writers. A descriptor gives format, size, level count and flags,
 * and the level-size and body-size functions compute the bytes of each mip level. make_ddsx_body
 * and make_dds_body build a body of that size, and write_ddsx and write_dds put the header in
 * front of it. The tests read header fields back at fixed offsets with little-endian helpers and
 * compare lengths with sizes worked out by hand.
 */
#include <texWriters.h>
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

namespace
{
uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
  // The top byte is cast before shifting so that it does not shift into the sign bit of int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
uint32_t u16(const std::vector<uint8_t> &b, size_t at) { return b[at] | b[at + 1] << 8; }

const uint32_t DXT1 = 0x31545844, DXT5 = 0x35545844;

TEST(DdsxWriter, HeaderOfABlockCompressedTextureWithQualitySkips)
{
  DdsxDesc d = ddsx_dxt_desc(DXT1, 1024, 1024, 11);
  d.skipMedium = 2, d.skipLow = 1, d.skipUltralow = 3;
  d.addrU = 3, d.addrV = 2;
  std::vector<uint8_t> body = make_ddsx_body(d, 7);
  std::vector<uint8_t> f = write_ddsx(d, body);
  // The 32-byte header holds the magic and the format code, then flags 0x23 with addrU 3 in the
  // low nibble and addrV 2 in the next. After those come width and height 1024 as 16-bit values,
  // 11 levels, depth 1 and 4 bits per texel, then the skip counts in bytes 22 and 23 and a zero
  // packed size.
  const uint8_t expect[32] = {'D', 'D', 'S', 'x', 'D', 'X', 'T', '1', 0x23, 0, 0, 0, 0, 4, 0, 4,
    11, 0, 1, 0, 4, 0, 0x21, 0x33, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_GE(f.size(), 32u);
  EXPECT_EQ(memcmp(f.data(), expect, 32), 0);
  // DXT1 takes half a byte per texel, so 1024 * 1024 / 2 = 524288, quartering per level down to
  // one 8-byte block, which the 4x4, 2x2 and 1x1 levels all occupy.
  const uint32_t sizes[11] = {524288, 131072, 32768, 8192, 2048, 512, 128, 32, 8, 8, 8};
  uint32_t total = 0;
  for (int l = 0; l < 11; l++)
  {
    EXPECT_EQ(ddsx_level_size(d, l), sizes[l]) << "level " << l;
    total += sizes[l];
  }
  EXPECT_EQ(body.size(), total);
  EXPECT_EQ(f.size(), 32 + total);
  EXPECT_EQ(memcmp(f.data() + 32, body.data(), total), 0);
}

TEST(DdsxWriter, UncompressedLevelsGoDownToOneTexel)
{
  DdsxDesc d;
  d.format = 21; // A8R8G8B8
  d.width = 256, d.height = 128, d.levels = 9, d.bitsPerTexel = 32;
  // 256 x 128 x 4 = 131072. At level 8 the width is 1 and the height clamps to 1, leaving one
  // 4-byte texel.
  const uint32_t sizes[9] = {131072, 32768, 8192, 2048, 512, 128, 32, 8, 4};
  for (int l = 0; l < 9; l++)
    EXPECT_EQ(ddsx_level_size(d, l), sizes[l]) << "level " << l;
  std::vector<uint8_t> f = write_ddsx(d, make_ddsx_body(d, 1));
  EXPECT_EQ(u32(f, 4), 21u);
  EXPECT_EQ(u32(f, 8), 0x11u) << "wrap in both address fields";
  EXPECT_EQ(u16(f, 20), 32u);
  EXPECT_EQ(f[23], 0);
}

TEST(DdsxWriter, PackedBodyInflatesToThePlainOne)
{
  DdsxDesc d = ddsx_dxt_desc(DXT5, 64, 32, 4);
  d.packed = true;
  std::vector<uint8_t> body = make_ddsx_body(d, 3);
  std::vector<uint8_t> f = write_ddsx(d, body);
  // The high bit marks a packed body, and the default wrap addressing keeps 0x11.
  EXPECT_EQ(u32(f, 8), 0x80000011u);
  // Offset 28 holds the compressed length, and the bytes after the header form a zlib stream that
  // inflates back to the plain levels.
  uint32_t packed = u32(f, 28);
  ASSERT_EQ(f.size(), 32 + packed);
  std::vector<uint8_t> plain(body.size() + 16);
  uLongf plain_size = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &plain_size, f.data() + 32, packed), Z_OK);
  plain.resize(plain_size);
  EXPECT_EQ(plain, body);
}

TEST(DdsxWriter, CubeAndVolumeBodies)
{
  DdsxDesc cube = ddsx_dxt_desc(DXT1, 16, 16, 3);
  cube.cube = true;
  // An empty body is enough to read the flags, where the cube bit is 0x800. Each of the six faces
  // holds levels of 128, 32 and 8 bytes.
  EXPECT_EQ(u32(write_ddsx(cube, {}), 8), 0x811u);
  EXPECT_EQ(ddsx_body_size(cube), 6u * (128 + 32 + 8));

  DdsxDesc vol;
  vol.format = 21;
  vol.width = 64, vol.height = 32, vol.depth = 16, vol.levels = 3, vol.volume = true;
  std::vector<uint8_t> f = write_ddsx(vol, make_ddsx_body(vol, 2));
  EXPECT_EQ(u32(f, 8), 0x1011u);
  EXPECT_EQ(u16(f, 18), 16u);
  // Depth halves with each level too, giving 16, 8 and 4 slices at 4 bytes per texel.
  EXPECT_EQ(f.size(), 32u + 64 * 32 * 4 * 16 + 32 * 16 * 4 * 8 + 16 * 8 * 4 * 4);
}

TEST(DdsWriter, HeaderOfAMaskedTexture)
{
  DdsDesc d;
  // Format 21 gives 32 bits with alpha, so the pixel format flags are 0x41 and the red, green,
  // blue and alpha masks sit at offsets 92..104.
  ASSERT_TRUE(dds_masks_for_format(21, d)); // A8R8G8B8
  d.width = 8, d.height = 4, d.mipCount = 3;
  std::vector<uint8_t> f = write_dds(d, make_dds_body(d, 1));
  EXPECT_EQ(memcmp(f.data(), "DDS ", 4), 0);
  EXPECT_EQ(u32(f, 4), 124u);
  // The header size is 124, after the 4-byte magic. 0x21007 combines caps, height, width, pixel
  // format and mip count.
  EXPECT_EQ(u32(f, 8), 0x21007u);
  EXPECT_EQ(u32(f, 12), 4u) << "height before width";
  EXPECT_EQ(u32(f, 16), 8u);
  EXPECT_EQ(u32(f, 28), 3u);
  EXPECT_EQ(u32(f, 76), 32u);
  EXPECT_EQ(u32(f, 80), 0x41u);
  EXPECT_EQ(u32(f, 84), 0u);
  EXPECT_EQ(u32(f, 88), 32u);
  EXPECT_EQ(u32(f, 92), 0xFF0000u);
  EXPECT_EQ(u32(f, 96), 0xFF00u);
  EXPECT_EQ(u32(f, 100), 0xFFu);
  EXPECT_EQ(u32(f, 104), 0xFF000000u);
  EXPECT_EQ(u32(f, 112), 0u);
  // A 128-byte header, then levels of 8x4, 4x2 and 2x1 at 4 bytes per texel.
  EXPECT_EQ(f.size(), 128u + 128 + 32 + 8);
}

TEST(DdsWriter, RowsOfUncompressedLevelsArePaddedToFourBytes)
{
  DdsDesc d;
  ASSERT_TRUE(dds_masks_for_format(20, d)); // R8G8B8
  d.width = d.height = 3, d.mipCount = 2;
  // Rows of 9 bytes pad to 12, so 3 rows take 36, and the 1x1 level pads 3 bytes to 4. There is no
  // alpha, so the flags are 0x40.
  EXPECT_EQ(dds_level_size(d, 0), 36u);
  EXPECT_EQ(dds_level_size(d, 1), 4u);
  EXPECT_EQ(u32(write_dds(d, {}), 80), 0x40u);
}

TEST(DdsWriter, CubeMapWithSomeFacesAndACode)
{
  DdsDesc d;
  d.fourcc = DXT5;
  d.width = d.height = 16, d.mipCount = 2;
  d.caps2 = DDS_CUBEMAP | 0x400 | 0x2000; // +X and -Y
  std::vector<uint8_t> f = write_dds(d, make_dds_body(d, 1));
  // A fourcc sets pixel format flag 4. Only the two listed faces are stored, 2 * (256 + 64) bytes
  // for the 16x16 and 8x8 DXT5 levels.
  EXPECT_EQ(u32(f, 80), 4u);
  EXPECT_EQ(u32(f, 84), DXT5);
  EXPECT_EQ(u32(f, 112), 0x2600u);
  EXPECT_EQ(f.size(), 128u + 2 * (256 + 64));
}
} // namespace
