/*
 * Tests DDS loading through create_dds_tex, create_dds_cubetex and Tex::load_dds_tex. Each test
 * describes a file with DdsDesc, fills a body from a seed with make_dds_body, wraps it with
 * write_dds and creates a texture. It then reads levels back with read_level or read_face_level
 * and compares them with slices of the body, found by summing dds_level_size. Cases cover skipped
 * levels, padded and unpadded rows, formats chosen by masks, the A16 fallback, partial and skipped
 * cubes, DDSx data, error messages, non-power-of-two sizes, block counting, trailing bytes and cut
 * files.
 */
#include "texLoadTestUtil.h"
#include <3d/ost_dxtDecode.h>
#include <gmock/gmock.h>
#include <algorithm>
#include <string.h>

using ::testing::StartsWith;

namespace
{
// Fills the masks and bit count for a D3D format through dds_masks_for_format, then sets the size
// and mip count. EXPECT is used because a fatal assert cannot stop a helper that returns a value.
DdsDesc masked(uint32_t format, int w, int h, int mips)
{
  DdsDesc d;
  EXPECT_TRUE(dds_masks_for_format(format, d)) << format;
  d.width = w;
  d.height = h;
  d.mipCount = mips;
  return d;
}

// Levels lie back to back, so level l starts at the sum of the sizes before it. For padded R8G8B8
// 3 x 3, level 1 starts at 36.
size_t dds_level_offset(const DdsDesc &d, int l)
{
  size_t ofs = 0;
  for (int i = 0; i < l; i++)
    ofs += dds_level_size(d, i);
  return ofs;
}

// face_ofs selects a face of a cube body. Levels are counted from that face's start.
std::vector<uint8_t> dds_level(const std::vector<uint8_t> &body, const DdsDesc &d, int l, size_t face_ofs = 0)
{
  return slice_of(body, face_ofs + dds_level_offset(d, l), dds_level_size(d, l));
}

// The local order is skip, flags, levels. create_dds_tex takes them as flags, levels, skip.
BaseTexture *create(const std::vector<uint8_t> &file, int skip = 0, int flags = 0, int levels = 0)
{
  return create_dds_tex(file.data(), (int)file.size(), flags, levels, skip, "test.dds");
}
} // namespace

// 512 x 512 DXT5 has 10 levels, 512 down to 1.
TEST_F(TexLoadTest, DdsSkipStopsAtFourTexelsForDxt)
{
  DdsDesc d;
  d.width = d.height = 512;
  d.mipCount = 10;
  d.fourcc = OST_FOURCC_DXT5;
  std::vector<uint8_t> body = make_dds_body(d, 3);
  std::vector<uint8_t> file = write_dds(d, body);

  // Skipping 3 leaves 64 x 64 with 7 levels. Level 0 is 16 rows of 16 blocks x 16 bytes, and the
  // last level is one 16-byte block from body level 9.
  Tex *t = as_tex(keep(create(file, 3)));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(t->width, 64);
  EXPECT_EQ(t->getLevelCount(), 7);
  EXPECT_EQ(t->t.format, D3DFMT_DXT5);
  EXPECT_EQ(t->texelCode, 4);
  EXPECT_EQ(read_level(t, 0, 16 * 16, 16), dds_level(body, d, 3));
  EXPECT_EQ(read_level(t, 6, 16, 1), dds_level(body, d, 9));

  // Skipping 8 would give 2 x 2, but DXT stops at 4 x 4. That leaves 3 levels (4, 2, 1), taken
  // from body level 7.
  Tex *small = as_tex(keep(create(file, 8)));
  ASSERT_NE(small, nullptr) << lastError();
  EXPECT_EQ(small->width, 4);
  EXPECT_EQ(small->height, 4);
  EXPECT_EQ(small->getLevelCount(), 3);
  EXPECT_EQ(read_level(small, 0, 16, 1), dds_level(body, d, 7));
}

TEST_F(TexLoadTest, DdsRowsArePaddedToFourBytes)
{
  DdsDesc d = masked(D3DFMT_R8G8B8, 3, 3, 2);
  // A 3 x 3 R8G8B8 row is 9 bytes padded to 12, so 3 rows make 36. The 1 x 1 level is 3 bytes
  // padded to 4.
  EXPECT_EQ(dds_level_size(d, 0), 36u);
  EXPECT_EQ(dds_level_size(d, 1), 4u);
  std::vector<uint8_t> body = make_dds_body(d, 5);
  Tex *t = as_tex(keep(create(write_dds(d, body))));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(t->t.format, D3DFMT_R8G8B8);
  EXPECT_EQ(t->texelCode, 3);
  std::vector<uint8_t> rows;
  // The device rows are tight: the first 9 bytes of each 12-byte stored row.
  for (int r = 0; r < 3; r++)
    rows.insert(rows.end(), body.begin() + r * 12, body.begin() + r * 12 + 9);
  EXPECT_EQ(read_level(t, 0, 9, 3), rows);
  EXPECT_EQ(read_level(t, 1, 3, 1), slice_of(body, 36, 3));
}

TEST_F(TexLoadTest, DdsMasksSelectTheFormat)
{
  struct Case
  {
    uint32_t masks_of;
    bool rgb_flag;
    D3DFORMAT expected;
  } cases[] = {
    {D3DFMT_A8R8G8B8, true, D3DFMT_A8R8G8B8},
    {D3DFMT_X8R8G8B8, true, D3DFMT_X8R8G8B8},
    {D3DFMT_R5G6B5, true, D3DFMT_R5G6B5},
    {D3DFMT_A1R5G5B5, true, D3DFMT_A1R5G5B5},
    {D3DFMT_X1R5G5B5, true, D3DFMT_X1R5G5B5},
    {D3DFMT_A4R4G4B4, true, D3DFMT_A4R4G4B4},
    {D3DFMT_X4R4G4B4, true, D3DFMT_X4R4G4B4},
    {D3DFMT_A8, false, D3DFMT_A8},
    {D3DFMT_A8B8G8R8, true, D3DFMT_A8B8G8R8},
    {D3DFMT_X8B8G8R8, true, D3DFMT_X8B8G8R8},
    {D3DFMT_V8U8, false, D3DFMT_V8U8},
    {D3DFMT_A8L8, false, D3DFMT_A8L8},
    {D3DFMT_V16U16, false, D3DFMT_V16U16},
    {D3DFMT_V16U16, true, D3DFMT_G16R16},
    {D3DFMT_L16, false, D3DFMT_L16},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.expected);
    DdsDesc d = masked(c.masks_of, 4, 4, 1);
    // The rgb flag is what separates two formats with the same masks: V16U16 without it and G16R16
    // with it.
    d.rgb = c.rgb_flag;
    std::vector<uint8_t> body = make_dds_body(d, 7);
    Tex *t = as_tex(keep(create(write_dds(d, body))));
    ASSERT_NE(t, nullptr) << lastError();
    EXPECT_EQ(t->t.format, c.expected);
    // In these cases texelCode equals the bytes per texel.
    EXPECT_EQ(t->texelCode, d.bitCount / 8);
    EXPECT_EQ(read_level(t, 0, 4 * (int)d.bitCount / 8, 4), body);
  }
}

TEST_F(TexLoadTest, DdsA16LoadsAsA8R8G8B8FromTheHighBytesWhereTheDeviceLacksIt)
{
  // With A16B16G16R16 refused by the device profile, the loader must convert.
  bringUp(profile_refusing({D3DFMT_A16B16G16R16}));
  DdsDesc d;
  d.width = d.height = 2;
  d.mipCount = 2;
  d.fourcc = D3DFMT_A16B16G16R16;
  std::vector<uint8_t> body = make_dds_body(d, 9);
  // put_a16_probe writes known values, and A16_PROBE_ARGB is what their first texel must become.
  put_a16_probe(body);
  Tex *t = as_tex(keep(create(write_dds(d, body))));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(t->t.format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(slice_of(read_level(t, 0, 8, 2), 0, 4), A16_PROBE_ARGB);
  // A 2 x 2 A8R8G8B8 level is 2 rows of 8 bytes.
  EXPECT_EQ(read_level(t, 0, 8, 2), a16_high_bytes(dds_level(body, d, 0)));
  EXPECT_EQ(read_level(t, 1, 4, 1), a16_high_bytes(dds_level(body, d, 1)));
}

TEST_F(TexLoadTest, DdsCubeFillsOnlyThePresentFaces)
{
  DdsDesc d = masked(D3DFMT_A8R8G8B8, 8, 8, 2);
  d.caps2 = DDS_CUBEMAP | 0x400 | 0x2000; // +X and -Y
  std::vector<uint8_t> body = make_dds_body(d, 11);
  // Only the two present faces are stored, each 8 x 8 x 4 = 256 plus 4 x 4 x 4 = 64, which is 320
  // bytes.
  ASSERT_EQ(body.size(), 2u * (256 + 64));
  CubeTex *c = as_cube(keep(create(write_dds(d, body))));
  ASSERT_NE(c, nullptr) << lastError();
  EXPECT_EQ(c->edge, 8);
  ASSERT_EQ(c->getLevelCount(), 2);
  // Faces absent from the file must read back as zero.
  std::vector<uint8_t> zero0(256, 0), zero1(64, 0);
  for (int face = 0; face < 6; face++)
  {
    SCOPED_TRACE(face);
    if (face == CUBEFACE_POSX || face == CUBEFACE_NEGY)
    {
      // -Y is the second face stored, so it starts after the 320 bytes of +X.
      size_t face_ofs = face == CUBEFACE_POSX ? 0 : 320;
      EXPECT_EQ(read_face_level(c, face, 0, 32, 8), dds_level(body, d, 0, face_ofs));
      EXPECT_EQ(read_face_level(c, face, 1, 16, 4), dds_level(body, d, 1, face_ofs));
    }
    else
    {
      EXPECT_EQ(read_face_level(c, face, 0, 32, 8), zero0);
      EXPECT_EQ(read_face_level(c, face, 1, 16, 4), zero1);
    }
  }
}

TEST_F(TexLoadTest, DdsCubeSkipsLevelsOfEveryFace)
{
  DdsDesc d;
  d.width = d.height = 16;
  d.mipCount = 3;
  d.fourcc = OST_FOURCC_DXT1;
  d.caps2 = DDS_CUBEMAP | DDS_CUBEMAP_ALL_FACES;
  std::vector<uint8_t> body = make_dds_body(d, 13);
  // All six faces are stored, each the same size.
  size_t face_size = dds_body_size(d) / 6;
  // Skipping 1 level of 16 x 16 leaves edge 8 with 2 levels. An 8 x 8 DXT1 level is 2 rows of two
  // 8-byte blocks, which is 16 bytes a row.
  CubeTex *c = as_cube(keep(create(write_dds(d, body), 1)));
  ASSERT_NE(c, nullptr) << lastError();
  EXPECT_EQ(c->edge, 8);
  ASSERT_EQ(c->getLevelCount(), 2);
  for (int face = 0; face < 6; face++)
  {
    EXPECT_EQ(read_face_level(c, face, 0, 16, 2), dds_level(body, d, 1, face * face_size)) << face;
    EXPECT_EQ(read_face_level(c, face, 1, 8, 1), dds_level(body, d, 2, face * face_size)) << face;
  }
}

TEST_F(TexLoadTest, DdsDataInDdsxFormGoesToTheDdsxReader)
{
  // An 8 x 8 ARGB DDSx description with 4 levels.
  DdsxDesc x = argb_ddsx(8, 8, 4);
  std::vector<uint8_t> body = make_ddsx_body(x, 3);
  std::vector<uint8_t> file = write_ddsx(x, body);
  Tex *t = as_tex(keep(create(file, 2)));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(t->width, 8) << "skip does not apply to DDSx data";
  EXPECT_EQ(t->getLevelCount(), 4);

  // The same data also loads into the existing texture, and its level 0 is the body's first 256
  // bytes.
  ASSERT_TRUE(t->load_dds_tex(file.data(), (int)file.size(), 0, 0)) << lastError();
  EXPECT_EQ(read_level(t, 0, 32, 8), slice_of(body, 0, 256));
}

TEST_F(TexLoadTest, BrokenDdsDataIsReported)
{
  DdsDesc argb = masked(D3DFMT_A8R8G8B8, 16, 16, 1);
  std::vector<uint8_t> good = write_dds(argb, make_dds_body(argb, 1));
  // 128 bytes is exactly the header that write_dds puts before the body.
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 128);
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> hundred(good.begin(), good.begin() + 100);
  std::vector<uint8_t> no_mips = good;
  // File offset 28, after the 4-byte magic, is the DDS mip count field.
  no_mips[28] = 0;
  DdsDesc odd_masks = argb;
  // A green mask that matches no known format.
  odd_masks.gMask = 0xF00;
  // 256 x 128 is refused as a cube before any data is read, so the body can be empty.
  DdsDesc wide_cube = masked(D3DFMT_A8R8G8B8, 256, 128, 1);
  wide_cube.caps2 = DDS_CUBEMAP | DDS_CUBEMAP_ALL_FACES;
  DdsDesc no_rgb_cube = masked(D3DFMT_A8, 4, 4, 1);
  no_rgb_cube.rgb = false;
  no_rgb_cube.caps2 = DDS_CUBEMAP | DDS_CUBEMAP_ALL_FACES;

  // For "truncated level", 16 x 16 x 4 = 1024 bytes are needed and 1023 remain.
  struct Case
  {
    const char *what;
    std::vector<uint8_t> file;
    const char *error;
  } cases[] = {
    {"100 bytes", hundred, "invalid DDS format"},
    {"header only", header_only, "invalid DDS data"},
    {"truncated level", truncated, "invalid DDS data (level 0: 1024 bytes, 1023 left)"},
    {"zero mip count", no_mips, "invalid number of mipmaps in DDS"},
    {"unknown masks", write_dds(odd_masks, make_dds_body(odd_masks, 1)), "Unknown DDPF_RGB format"},
    {"non-square cube", write_dds(wide_cube, {}), "non-square DDS cubemap"},
    {"cube without RGB", write_dds(no_rgb_cube, make_dds_body(no_rgb_cube, 1)), "Don`t support format"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(keep(create(c.file)), nullptr);
    EXPECT_EQ(lastError(), c.error);
  }

  EXPECT_EQ(create_dds_tex(nullptr, 0, 0, 0, 0, "x"), nullptr);
  EXPECT_EQ(lastError(), "NULL in create_dds_tex");
  EXPECT_EQ(create_dds_cubetex(nullptr, 0, 0, 0, 0, "x"), nullptr);
  EXPECT_EQ(lastError(), "NULL in create_dds_cubetex");
  EXPECT_EQ(create_dds_cubetex(good.data(), (int)good.size(), 0, 0, 0, "x"), nullptr);
  EXPECT_EQ(lastError(), "not a cubemap");

  Tex *t = as_tex(keep(create(good)));
  ASSERT_NE(t, nullptr) << lastError();
  // The existing good texture takes table slot 0, so no failed creation above kept a slot.
  EXPECT_EQ(t->t.tableIndex, 0) << "failed creations leave nothing in the texture table";
  EXPECT_FALSE(t->load_dds_tex(nullptr, 0, 1, 0));
  EXPECT_EQ(lastError(), "NULL in load_dds_tex");
  EXPECT_FALSE(t->load_dds_tex(good.data(), (int)good.size(), 1, 1));
  EXPECT_EQ(lastError(), "non-matching DDS format");
  EXPECT_FALSE(t->load_dds_tex(truncated.data(), (int)truncated.size(), 1, 0));
  EXPECT_THAT(lastError(), StartsWith("invalid DDS data"));
}

// A level size that the format does not imply would overrun the locked level.
TEST_F(TexLoadTest, DdsLevelSizeMustMatchTheTextureFormat)
{
  DdsDesc a8 = masked(D3DFMT_A8, 8, 8, 1);
  Tex *t = as_tex(keep(create(write_dds(a8, make_dds_body(a8, 1)))));
  ASSERT_NE(t, nullptr) << lastError();
  ASSERT_EQ(t->t.format, D3DFMT_A8);

  DdsDesc a16_code = a8; // A8 masks, but the code field names A16B16G16R16: 8 bytes a texel
  a16_code.fourcc = D3DFMT_A16B16G16R16;
  std::vector<uint8_t> file = write_dds(a16_code, make_dds_body(a16_code, 2));
  // The A8 level holds 8 x 8 = 64 bytes, while the A16B16G16R16 code implies 8 bytes a texel. The
  // mismatch is refused before anything is copied.
  EXPECT_FALSE(t->load_dds_tex(file.data(), (int)file.size(), 1, 0));
  EXPECT_EQ(lastError(), "invalid DDS data");

  DdsDesc half_float;
  half_float.width = half_float.height = 8;
  half_float.fourcc = D3DFMT_A16B16G16R16F;
  // The half-float code is refused with the same error on creation.
  EXPECT_EQ(keep(create(write_dds(half_float, make_dds_body(half_float, 1)))), nullptr);
  EXPECT_EQ(lastError(), "invalid DDS data");
}

TEST_F(TexLoadTest, DdsNonPowerOfTwoNeedsTheCapability)
{
  // Clears the conditional non-power-of-two capability, so asking for TEXCF_NONPOW2 must fail.
  bringUp(profile_with([](OstD3D9Adapter &a) { a.caps.TextureCaps &= ~(DWORD)D3DPTEXTURECAPS_NONPOW2CONDITIONAL; }));
  DdsDesc d = masked(D3DFMT_A8R8G8B8, 8, 8, 1);
  EXPECT_EQ(keep(create(write_dds(d, make_dds_body(d, 1)), 0, TEXCF_NONPOW2)), nullptr);
  EXPECT_EQ(lastError(), "Non-power-2 textures not supported");
}

TEST_F(TexLoadTest, DdsNonPowerOfTwoTextureHasOneLevel)
{
  // 12 x 6 with 3 mips in the file still loads with one level and clamp addressing. Its rows are
  // 12 x 4 = 48 bytes, 6 of them.
  DdsDesc d = masked(D3DFMT_A8R8G8B8, 12, 6, 3);
  std::vector<uint8_t> body = make_dds_body(d, 4);
  Tex *t = as_tex(keep(create(write_dds(d, body), 0, TEXCF_NONPOW2)));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(t->width, 12);
  EXPECT_EQ(t->height, 6);
  EXPECT_EQ(t->getLevelCount(), 1);
  EXPECT_EQ(t->t.addrU, D3DTADDRESS_CLAMP);
  EXPECT_EQ(read_level(t, 0, 48, 6), dds_level(body, d, 0));
}

namespace
{
// A file as texture and image tools write it: mask rows unpadded, ceil(w / 4) x ceil(h / 4) blocks.
DdsDesc tool_masked(uint32_t format, int w, int h, int mips)
{
  // Tool-written mask rows carry no padding to four bytes.
  DdsDesc d = masked(format, w, h, mips);
  d.paddedRows = false;
  return d;
}

DdsDesc tool_dxt(uint32_t fourcc, int w, int h, int mips, bool cube = false)
{
  DdsDesc d;
  d.fourcc = fourcc;
  d.width = w;
  d.height = h;
  d.mipCount = mips;
  if (cube)
    d.caps2 = DDS_CUBEMAP | DDS_CUBEMAP_ALL_FACES;
  return d;
}

// Tight rows of level l as the device holds them: texels, or rows of 4 x 4 blocks.
void level_rows(const DdsDesc &d, int l, int &row_bytes, int &rows)
{
  // Level sizes halve down to at least 1. Example: DXT1 100 x 60 level 1 is 50 x 30, which gives
  // (50 + 3) / 4 = 13 blocks x 8 = 104 bytes a row and (30 + 3) / 4 = 8 rows.
  int w = std::max(d.width >> l, 1), h = std::max(d.height >> l, 1);
  if (d.fourcc)
  {
    // DXT1 blocks are 8 bytes; the other DXT codes use 16.
    row_bytes = (w + 3) / 4 * (d.fourcc == OST_FOURCC_DXT1 ? 8 : 16);
    rows = (h + 3) / 4;
  }
  else
  {
    row_bytes = w * (int)d.bitCount / 8;
    rows = h;
  }
}

// Level l of a face as the device holds it, from a body in the description's form (rows padded
// or not).
std::vector<uint8_t> tight_level(const std::vector<uint8_t> &body, const DdsDesc &d, int l, size_t face_ofs)
{
  int row_bytes, rows;
  level_rows(d, l, row_bytes, rows);
  std::vector<uint8_t> stored = dds_level(body, d, l, face_ofs);
  // The stored pitch is derived from the level size, so padded and unpadded bodies work alike.
  // Padded R8G8B8 3 x 3 gives 36 / 3 = 12 with 9 bytes kept.
  size_t pitch = stored.size() / (size_t)rows;
  std::vector<uint8_t> out;
  for (int r = 0; r < rows; r++)
    out.insert(out.end(), stored.begin() + (ptrdiff_t)(r * pitch), stored.begin() + (ptrdiff_t)(r * pitch + row_bytes));
  return out;
}

// Every level of every face of the texture holds the body's texels.
void expect_dds_levels(BaseTexture *tex, const DdsDesc &d, const std::vector<uint8_t> &body)
{
  // Every level in the description must have been created.
  ASSERT_EQ(tex->getLevelCount(), d.mipCount);
  bool is_cube = (d.caps2 & DDS_CUBEMAP) != 0;
  size_t face_size = dds_body_size(d) / (is_cube ? 6 : 1);
  for (int face = 0; face < (is_cube ? 6 : 1); face++)
    for (int l = 0; l < d.mipCount; l++)
    {
      int row_bytes, rows;
      level_rows(d, l, row_bytes, rows);
      std::vector<uint8_t> expected = tight_level(body, d, l, face * face_size);
      if (is_cube)
        EXPECT_EQ(read_face_level(as_cube(tex), face, l, row_bytes, rows), expected) << face << " " << l;
      else
        EXPECT_EQ(read_level(as_tex(tex), l, row_bytes, rows), expected) << "level " << l;
    }
}
} // namespace

TEST_F(TexLoadTest, DdsFilesAsToolsWriteThemLoadByteExact)
{
  const bool cube = true;
  struct Case
  {
    const char *what;
    DdsDesc d;
  } cases[] = {
    {"R5G6B5 16 x 16, full chain", tool_masked(D3DFMT_R5G6B5, 16, 16, 5)},
    {"A1R5G5B5 8 x 4, full chain", tool_masked(D3DFMT_A1R5G5B5, 8, 4, 4)},
    {"A4R4G4B4 2 x 2, full chain", tool_masked(D3DFMT_A4R4G4B4, 2, 2, 2)},
    {"R8G8B8 5 x 3, full chain", tool_masked(D3DFMT_R8G8B8, 5, 3, 3)},
    {"R8G8B8 7 x 7, full chain", tool_masked(D3DFMT_R8G8B8, 7, 7, 3)},
    {"DXT1 100 x 60, two levels", tool_dxt(OST_FOURCC_DXT1, 100, 60, 2)},
    {"DXT5 100 x 60, full chain", tool_dxt(OST_FOURCC_DXT5, 100, 60, 7)},
    {"DXT5 12 x 12, full chain", tool_dxt(OST_FOURCC_DXT5, 12, 12, 4)},
    {"DXT3 6 x 6", tool_dxt(OST_FOURCC_DXT3, 6, 6, 1)},
    {"DXT5 cube 12 x 12, full chain", tool_dxt(OST_FOURCC_DXT5, 12, 12, 4, cube)},
    {"DXT1 cube 6 x 6, two levels", tool_dxt(OST_FOURCC_DXT1, 6, 6, 2, cube)},
    {"R5G6B5 cube 4 x 4, full chain", tool_masked(D3DFMT_R5G6B5, 4, 4, 3)},
  };
  // tool_masked takes no cube argument, so the last case is made a cube here.
  cases[11].d.caps2 = DDS_CUBEMAP | DDS_CUBEMAP_ALL_FACES;
  // Each case gets its own seed, so its bytes differ from the others.
  uint32_t seed = 20;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> body = make_dds_body(c.d, seed++);
    BaseTexture *tex = keep(create(write_dds(c.d, body)));
    ASSERT_NE(tex, nullptr) << lastError();
    expect_dds_levels(tex, c.d, body);
  }
}

namespace
{
DdsDesc with_more_bytes(DdsDesc d, uint32_t trailing, bool pitch)
{
  d.trailingBytes = trailing;
  d.pitchFlag = pitch;
  return d;
}
} // namespace

// Files followed by more bytes (padding to a sector, the next file of a pack) are read in the form
// the header gives, its pitch when DDSD_PITCH is set, else the standard one: never in a form that
// the trailing bytes happen to cover.
TEST_F(TexLoadTest, DdsFilesFollowedByMoreBytesLoadByteExact)
{
  const bool pitch = true, cube = true;
  DdsDesc magick = tool_masked(D3DFMT_R8G8B8, 256, 128, 9);
  // Enough trailing bytes to bring header plus body to the next multiple of 4096. If it is already
  // aligned, a whole 4096 is added.
  uint32_t to_sector = 4096 - (128 + dds_body_size(magick)) % 4096;
  DdsDesc padded = masked(D3DFMT_R8G8B8, 6, 6, 3);
  // 6 x 6 R8G8B8 has 18-byte rows padded to 20, and 6 rows make 120. This is the pitch 20 of that
  // case.
  ASSERT_EQ(dds_level_size(padded, 0), 120u);
  struct Case
  {
    const char *what;
    DdsDesc d;
  } cases[] = {
    {"Pillow R8G8B8 6 x 6, pitch 18, 64 bytes more", with_more_bytes(tool_masked(D3DFMT_R8G8B8, 6, 6, 1), 64, pitch)},
    {"Pillow R8G8B8 6 x 6, pitch 18, 4 bytes more", with_more_bytes(tool_masked(D3DFMT_R8G8B8, 6, 6, 1), 4, pitch)},
    {"R8G8B8 6 x 6 without the pitch flag, 64 bytes more",
      with_more_bytes(tool_masked(D3DFMT_R8G8B8, 6, 6, 1), 64, !pitch)},
    {"ImageMagick R8G8B8 256 x 128 chain, 4 bytes more", with_more_bytes(magick, 4, pitch)},
    {"R8G8B8 256 x 128 chain padded to a sector", with_more_bytes(magick, to_sector, !pitch)},
    {"padded R8G8B8 6 x 6 chain with its pitch 20, 64 bytes more", with_more_bytes(padded, 64, pitch)},
    {"DXT1 100 x 60, 512 bytes more", with_more_bytes(tool_dxt(OST_FOURCC_DXT1, 100, 60, 2), 512, !pitch)},
    {"DXT5 cube 12 x 12 chain, 100 bytes more", with_more_bytes(tool_dxt(OST_FOURCC_DXT5, 12, 12, 4, cube), 100, !pitch)},
  };
  uint32_t seed = 80;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> body = make_dds_body(c.d, seed++);
    std::vector<uint8_t> file = write_dds(c.d, body);
    // Header, body and trailing bytes all reach the file, so the loader really sees the extra
    // bytes.
    ASSERT_EQ(file.size(), 128 + body.size() + c.d.trailingBytes);
    BaseTexture *tex = keep(create(file));
    ASSERT_NE(tex, nullptr) << lastError();
    expect_dds_levels(tex, c.d, body);
  }
}

// Blocks counted max(w / 4, 1) across, as the loader's own rule has it: the level's last block
// column and row stay as they were.
TEST_F(TexLoadTest, DdsBlocksCountedByTheLoadersRuleStillLoad)
{
  DdsDesc d = tool_dxt(OST_FOURCC_DXT1, 100, 60, 2);
  // Blocks are counted as max(w / 4, 1). At 100 x 60, level 0 stays 25 x 15, but level 1 (50 x 30)
  // stores 12 x 7 blocks instead of the device's 13 x 8.
  d.truncatedBlocks = true;
  std::vector<uint8_t> body = make_dds_body(d, 31);
  ASSERT_EQ(body.size(), 25u * 15 * 8 + 12u * 7 * 8);
  Tex *t = as_tex(keep(create(write_dds(d, body))));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(read_level(t, 0, 25 * 8, 15), dds_level(body, d, 0));
  // The device level is 13 x 8 blocks. Its 12 x 7 stored blocks are compared in the corner, and
  // in_corner holds the rest of the level.
  EXPECT_EQ(read_level(t, 1, 13 * 8, 8), in_corner(dds_level(body, d, 1), 12 * 8, 7, 13 * 8, 8));
}

// Cut files are refused with the short level, whichever form they were written in.
TEST_F(TexLoadTest, CutToolDdsFilesAreRefused)
{
  // Cutting one byte shortens the last level stored. DXT1 100 x 60 level 1 is 13 x 8 x 8 = 832
  // bytes. DXT5 12 x 12 level 2 is one 16-byte block. For the cube, the last face's 6 x 6 level is
  // 2 x 2 x 16 = 64 bytes.
  struct Case
  {
    DdsDesc d;
    const char *error;
  } cases[] = {
    // Taken in the standard form: the 1 x 1 level wants 2 bytes.
    {tool_masked(D3DFMT_R5G6B5, 16, 16, 5), "invalid DDS data (level 4: 2 bytes, 1 left)"},
    {tool_dxt(OST_FOURCC_DXT1, 100, 60, 2), "invalid DDS data (level 1: 832 bytes, 831 left)"},
    {tool_dxt(OST_FOURCC_DXT5, 12, 12, 3), "invalid DDS data (level 2: 16 bytes, 15 left)"},
    {tool_dxt(OST_FOURCC_DXT5, 12, 12, 2, true), "invalid DDS data (level 1: 64 bytes, 63 left)"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.error);
    std::vector<uint8_t> file = write_dds(c.d, make_dds_body(c.d, 1));
    // Drops the final byte of the body.
    file.pop_back();
    EXPECT_EQ(keep(create(file)), nullptr);
    EXPECT_EQ(lastError(), c.error);
  }
}
