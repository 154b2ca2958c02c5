/*
 * Tests the DDSx texture loader by writing a header and a seeded body from a DdsxDesc, loading
 * them as a Tex, CubeTex or VolTex, and comparing each level read back byte for byte with the same
 * level cut from the body. The helpers in the anonymous namespace recompute the body's layout:
 * faces follow one another, and each face holds every level, each level's size times its slice
 * count. Some tests call bringUp with a device profile that refuses a format or lacks a
 * capability, which drives the loader onto its conversion, decode or one-level paths. Failures are
 * checked through the null result and the text of lastError().
 */
#include "texLoadTestUtil.h"
#include <3d/ost_dxtDecode.h>
#include <gmock/gmock.h>
#include <string.h>

using ::testing::StartsWith;

namespace
{
// The 1024 x 1024 DXT1 file with 11 levels: skips 2, 1 and 3 at qualities 1, 2 and 3
// (header bytes 22 and 23 are 0x21 and 0x33).
DdsxDesc dxt1_1024()
{
  DdsxDesc d = ddsx_dxt_desc(OST_FOURCC_DXT1, 1024, 1024, 11);
  d.skipMedium = 2;
  d.skipLow = 1;
  d.skipUltralow = 3;
  return d;
}

// Side of mip level l, never below 1: half(256, 3) is 32, and half(128, 8) is 1 because 128 >> 8
// is 0.
int half(int v, int l) { return (v >> l) > 1 ? v >> l : 1; }
// Depth halves per level only for a volume that is not also a cube, which matches the loader
// treating the cube flag as winning. Every other texture counts one slice per level.
int slices(const DdsxDesc &d, int l) { return d.volume && !d.cube ? half(d.depth, l) : 1; }

// Offset of stored level l of a face (faces follow each other).
size_t level_offset(const DdsxDesc &d, int l, int face = 0)
{
  // A single pass finds where level l starts and also totals the face, because a face's offset
  // needs the full size of all earlier faces. For dxt1_1024, level 2 starts after 524288 + 131072
  // = 655360 bytes.
  size_t face_size = 0, ofs = 0;
  for (int i = 0; i < d.levels; i++)
  {
    if (i == l)
      ofs = face_size;
    // Both operands are widened to size_t, so a large level times its slice count is multiplied in
    // size_t.
    face_size += (size_t)ddsx_level_size(d, i) * (size_t)slices(d, i);
  }
  // Face f begins at f whole face sizes. Plain and volume textures use face 0.
  return (size_t)face * face_size + ofs;
}

std::vector<uint8_t> stored_level(const std::vector<uint8_t> &body, const DdsxDesc &d, int l, int face = 0)
{
  // Gives the bytes of level l exactly as laid out in the body; these are the reference for every
  // read-back below.
  return slice_of(body, level_offset(d, l, face), (size_t)ddsx_level_size(d, l) * (size_t)slices(d, l));
}

DDSxHeader header_of(const std::vector<uint8_t> &file)
{
  DDSxHeader h;
  // Copying into a local struct avoids reading the header through the vector's unaligned data. The
  // file must hold at least sizeof(h) bytes.
  memcpy(&h, file.data(), sizeof(h));
  return h;
}
} // namespace

TEST(DdsxHeader, LevelSizesFollowTheFormat)
{
  // DXT1 1024 is 256 x 256 blocks of 8 bytes, so 524288. Its last three levels stay at 8 because a
  // level keeps at least one block. ARGB 256 x 128 at 4 bytes per texel ends at a 1 x 1 level of 4
  // bytes.
  struct Case
  {
    DdsxDesc desc;
    std::vector<uint32_t> sizes;
  } cases[] = {{dxt1_1024(), {524288, 131072, 32768, 8192, 2048, 512, 128, 32, 8, 8, 8}},
    {argb_ddsx(256, 128, 9), {131072, 32768, 8192, 2048, 512, 128, 32, 8, 4}}};
  for (const Case &c : cases)
  {
    DDSxHeader h = header_of(write_ddsx(c.desc, make_ddsx_body(c.desc, 1)));
    std::vector<uint32_t> sizes;
    for (int l = 0; l < c.desc.levels; l++)
      sizes.push_back(h.levelSize(l));
    EXPECT_EQ(sizes, c.sizes) << c.desc.format;
  }
}

TEST(DdsxHeader, QualityIndexChoosesTheSkipField)
{
  DdsxDesc d = dxt1_1024();
  std::vector<uint8_t> file = write_ddsx(d, {});
  // Pinning the raw bytes checks the header layout apart from the accessor under test.
  ASSERT_EQ(file[22], 0x21);
  ASSERT_EQ(file[23], 0x33);
  DDSxHeader h = header_of(file);
  // Quality 0 skips nothing, qualities 1 to 3 pick the medium, low and ultralow fields, and the
  // out-of-range values 4 and -1 give 0.
  int expected[] = {0, 2, 1, 3, 0, 0};
  int qualities[] = {0, 1, 2, 3, 4, -1};
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(h.skipForQuality(qualities[i]), expected[i]) << "quality " << qualities[i];
}

TEST_F(TexLoadTest, QualityLeavesOutTheLargestLevels)
{
  DdsxDesc d = dxt1_1024();
  std::vector<uint8_t> body = make_ddsx_body(d, 7);
  std::vector<uint8_t> file = write_ddsx(d, body);
  // Level 2 is where the loader must start reading at quality 1.
  EXPECT_EQ(level_offset(d, 2), 655360u);
  struct Case
  {
    // Each case holds a quality, the skip it must pick and the resulting side, which is 1024 >>
    // skip.
    int quality, skip, size;
  } cases[] = {{0, 0, 1024}, {1, 2, 256}, {2, 1, 512}, {3, 3, 128}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.quality);
    Tex *t = as_tex(loadDdsx(file, c.quality));
    ASSERT_NE(t, nullptr) << lastError();
    EXPECT_EQ(t->width, c.size);
    EXPECT_EQ(t->height, c.size);
    // Skipping drops only the largest levels, so stored level 10 always stays as the last level.
    EXPECT_EQ(t->getLevelCount(), 11 - c.skip);
    EXPECT_EQ(t->t.format, D3DFMT_DXT1);
    EXPECT_EQ(t->texelCode, 3);
    // Rows are counted in 4 x 4 blocks. At quality 3 the side is 128, so 32 blocks of 8 bytes make
    // 256-byte rows and there are 32 rows.
    int blocks = c.size / 4;
    EXPECT_EQ(read_level(t, 0, blocks * 8, blocks), stored_level(body, d, c.skip));
    EXPECT_EQ(read_level(t, 10 - c.skip, 8, 1), stored_level(body, d, 10));
  }
}

TEST_F(TexLoadTest, UncompressedLevelsLoadDownToOneTexel)
{
  DdsxDesc d = argb_ddsx(256, 128, 9);
  std::vector<uint8_t> body = make_ddsx_body(d, 3);
  Tex *t = as_tex(loadDdsx(write_ddsx(d, body), 0));
  ASSERT_NE(t, nullptr) << lastError();
  ASSERT_EQ(t->getLevelCount(), 9);
  EXPECT_EQ(t->texelCode, 4);
  // Each texel is 4 bytes, and half clamps both sides at 1 down to the 1 x 1 level 8.
  for (int l = 0; l < 9; l++)
    EXPECT_EQ(read_level(t, l, half(256, l) * 4, half(128, l)), stored_level(body, d, l)) << "level " << l;
}

TEST_F(TexLoadTest, PackedBodyIsInflatedAndItsAddressModesApply)
{
  DdsxDesc d = argb_ddsx(64, 32, 7);
  d.packed = true;
  d.addrU = d.addrV = 3;
  std::vector<uint8_t> body = make_ddsx_body(d, 5);
  std::vector<uint8_t> file = write_ddsx(d, body);
  uint32_t packed_size = header_of(file).packedSize;
  // The packed body follows the 32-byte header directly, and packedSize counts only that body.
  ASSERT_EQ(file.size(), 32u + packed_size);
  // The bytes added after the body let the final tell check show that the loader stops at
  // packedSize rather than at the end of the buffer.
  file.insert(file.end(), {'T', 'A', 'I', 'L'});

  InPlaceMemLoadCB cb(file.data(), (int)file.size());
  Tex *t = as_tex(keep(create_ddsx_tex(cb, 0, 0, 0)));
  ASSERT_NE(t, nullptr) << lastError();
  // Header address value 3 still arrives as clamp when the body is packed.
  EXPECT_EQ(t->t.addrU, D3DTADDRESS_CLAMP);
  EXPECT_EQ(t->t.addrV, D3DTADDRESS_CLAMP);
  for (int l = 0; l < 7; l++)
    EXPECT_EQ(read_level(t, l, half(64, l) * 4, half(32, l)), stored_level(body, d, l)) << "level " << l;
  EXPECT_LE(cb.tell(), (int)(32 + packed_size)); // what follows the packed body is left unread
}

TEST_F(TexLoadTest, PlainBodyGivesTheHeaderAddressModes)
{
  DdsxDesc d = argb_ddsx(8, 8, 1);
  d.addrU = 2;
  d.addrV = 5;
  Tex *t = as_tex(loadDdsx(write_ddsx(d, make_ddsx_body(d, 1)), 0));
  ASSERT_NE(t, nullptr) << lastError();
  // For an unpacked body, the header values 2 and 5 arrive as mirror and mirror-once.
  EXPECT_EQ(t->t.addrU, D3DTADDRESS_MIRROR);
  EXPECT_EQ(t->t.addrV, D3DTADDRESS_MIRRORONCE);
}

TEST_F(TexLoadTest, A16TextureLoadsAsA8R8G8B8FromTheHighBytesWhereTheDeviceLacksIt)
{
  bringUp(profile_refusing({D3DFMT_A16B16G16R16}));
  DdsxDesc d = plain_ddsx(D3DFMT_A16B16G16R16, 64, 4, 2, 3);
  std::vector<uint8_t> body = make_ddsx_body(d, 11);
  // A known first texel lets the test check the channel order of the converted data, not only its
  // bytes.
  put_a16_probe(body);
  Tex *t = as_tex(loadDdsx(write_ddsx(d, body), 0));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(t->t.format, D3DFMT_A8R8G8B8);

  // Level 0 is 4 x 2 texels of 4 bytes, giving 16-byte rows and 2 rows. Its first 4 bytes hold the
  // converted probe texel.
  EXPECT_EQ(slice_of(read_level(t, 0, 16, 2), 0, 4), A16_PROBE_ARGB);
  for (int l = 0; l < 3; l++)
    EXPECT_EQ(read_level(t, l, half(4, l) * 4, half(2, l)), a16_high_bytes(stored_level(body, d, l))) << "level " << l;

  // With the same refused format as a cube, no conversion happens here: creation fails and the
  // error names the cube texture.
  d.cube = true;
  d.width = d.height = 4;
  EXPECT_EQ(loadDdsx(write_ddsx(d, make_ddsx_body(d, 1)), 0), nullptr);
  EXPECT_THAT(lastError(), StartsWith("Error creating DDS CubeTexture\n(Code "));
}

TEST_F(TexLoadTest, CubeFlagWinsOverVolumeFlag)
{
  DdsxDesc d = argb_ddsx(4, 4, 1);
  d.cube = d.volume = true;
  std::vector<uint8_t> file = write_ddsx(d, make_ddsx_body(d, 1));
  // Both flag bits are set in the written header, so the loader really sees the two flags
  // together.
  ASSERT_EQ(header_of(file).flags & 0x1800, 0x1800u);
  BaseTexture *t = loadDdsx(file, 0);
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(t->getResourceType(), RES3D_CUBETEX);
}

TEST_F(TexLoadTest, CubeFacesFollowEachOtherWithAllTheirLevels)
{
  DdsxDesc d = argb_ddsx(8, 8, 4);
  d.cube = true;
  d.skipMedium = 1;
  std::vector<uint8_t> body = make_ddsx_body(d, 13);
  // Quality 1 with skipMedium 1 drops level 0 of every face, which leaves edge 4 and 3 levels.
  CubeTex *c = as_cube(loadDdsx(write_ddsx(d, body), 1));
  ASSERT_NE(c, nullptr) << lastError();
  EXPECT_EQ(c->edge, 4);
  ASSERT_EQ(c->getLevelCount(), 3);
  // Texture level j of a face must equal stored level 1 + j of that same face. So the loader skips
  // inside each face while stepping over every face's full 4-level run.
  for (int face = 0; face < 6; face++)
    for (int j = 0; j < 3; j++)
      EXPECT_EQ(read_face_level(c, face, j, half(4, j) * 4, half(4, j)), stored_level(body, d, 1 + j, face))
        << "face " << face << " level " << j;
}

TEST_F(TexLoadTest, CubeWithoutDeviceCubeMipsKeepsOneLevelPerFace)
{
  // Clearing the mipmapped-cube capability makes the loader keep one level per face.
  bringUp(profile_with([](OstD3D9Adapter &a) { a.caps.TextureCaps &= ~(DWORD)D3DPTEXTURECAPS_MIPCUBEMAP; }));
  DdsxDesc d = argb_ddsx(8, 8, 4);
  d.cube = true;
  std::vector<uint8_t> body = make_ddsx_body(d, 17);
  CubeTex *c = as_cube(loadDdsx(write_ddsx(d, body), 0));
  ASSERT_NE(c, nullptr) << lastError();
  ASSERT_EQ(c->getLevelCount(), 1);
  // Each face's level 0 is 8 x 8 texels, giving 32-byte rows. Face offsets still span all 4 stored
  // levels, so the loader must pass over the three unused levels of every face.
  for (int face = 0; face < 6; face++)
    EXPECT_EQ(read_face_level(c, face, 0, 32, 8), stored_level(body, d, 0, face)) << "face " << face;
}

TEST_F(TexLoadTest, StreamLoadIntoExistingTextureSkipsLevels)
{
  DdsxDesc small = argb_ddsx(256, 256, 9);
  Tex *t = as_tex(loadDdsx(write_ddsx(small, make_ddsx_body(small, 1)), 0));
  ASSERT_NE(t, nullptr) << lastError();

  DdsxDesc big = argb_ddsx(512, 512, 10);
  std::vector<uint8_t> body = make_ddsx_body(big, 21);
  std::vector<uint8_t> file = write_ddsx(big, body);
  // Each stream gets a fresh callback because reading moves its position.
  InPlaceMemLoadCB skip1(file.data(), (int)file.size());
  // Skipping one level of the 512 file leaves 256 x 256 with 9 levels, which fits. Texture level 0
  // gets stored level 1, and texture level 8 gets stored level 9.
  ASSERT_TRUE(t->loadDdsxStream(skip1, 0, 1)) << lastError();
  EXPECT_EQ(read_level(t, 0, 1024, 256), stored_level(body, big, 1));
  EXPECT_EQ(read_level(t, 8, 4, 1), stored_level(body, big, 9));

  InPlaceMemLoadCB skip0(file.data(), (int)file.size());
  // Without the skip, the 512 level does not match the 256 texture, so the load is refused.
  EXPECT_FALSE(t->loadDdsxStream(skip0, 0, 0));
  EXPECT_EQ(lastError(), "non-matching DDSx size");

  DdsxDesc cube = argb_ddsx(256, 256, 1);
  cube.cube = true;
  std::vector<uint8_t> cube_file = write_ddsx(cube, make_ddsx_body(cube, 1));
  InPlaceMemLoadCB cube_cb(cube_file.data(), (int)cube_file.size());
  // A cube file cannot stream into a plain texture, and a plain file cannot stream into a cube.
  // Only the same kind at the same size loads.
  EXPECT_FALSE(t->loadDdsxStream(cube_cb, 0, 0));
  EXPECT_EQ(lastError(), "not DDSx plain tex");

  CubeTex *c = as_cube(loadDdsx(cube_file, 0));
  ASSERT_NE(c, nullptr) << lastError();
  InPlaceMemLoadCB plain_cb(file.data(), (int)file.size());
  EXPECT_FALSE(c->loadDdsxStream(plain_cb, 0, 1));
  EXPECT_EQ(lastError(), "not DDSx cube tex");
  InPlaceMemLoadCB cube_again(cube_file.data(), (int)cube_file.size());
  EXPECT_TRUE(c->loadDdsxStream(cube_again, 0, 0)) << lastError();
}

TEST_F(TexLoadTest, NonSquareVolumeLoadsIntoItsOwnTexture)
{
  DdsxDesc d = argb_ddsx(64, 32, 7);
  d.volume = true;
  // Depth halves per level like the sides: 16, 8, 4, 2, 1, 1, 1 across the 7 levels.
  d.depth = 16;
  d.skipMedium = 1;
  std::vector<uint8_t> body = make_ddsx_body(d, 23);
  std::vector<uint8_t> file = write_ddsx(d, body);

  VolTex *v = as_vol(loadDdsx(file, 0));
  ASSERT_NE(v, nullptr) << lastError();
  EXPECT_EQ(v->width, 64);
  EXPECT_EQ(v->height, 32);
  EXPECT_EQ(v->depth, 16);
  ASSERT_EQ(v->getLevelCount(), 7);
  for (int l = 0; l < 7; l++)
    EXPECT_EQ(read_volume_level(v, l, half(64, l) * 4, half(32, l), half(16, l)), stored_level(body, d, l))
      << "level " << l;

  // Quality 1 with skipMedium 1 gives 32 x 16 x 8 and 6 levels, so level 0 has 128-byte rows, 16
  // rows and 8 slices.
  VolTex *medium = as_vol(loadDdsx(file, 1));
  ASSERT_NE(medium, nullptr) << lastError();
  EXPECT_EQ(medium->depth, 8);
  ASSERT_EQ(medium->getLevelCount(), 6);
  EXPECT_EQ(read_volume_level(medium, 0, 128, 16, 8), stored_level(body, d, 1));
}

TEST_F(TexLoadTest, DxtVolumeIsDecodedWhereTheDeviceRefusesTheFormat)
{
  // Refusing DXT1 makes the loader decode the volume into 4-byte texels.
  bringUp(profile_refusing({D3DFMT_DXT1}));
  DdsxDesc d = ddsx_dxt_desc(OST_FOURCC_DXT1, 8, 8, 4);
  d.volume = true;
  d.depth = 2;
  std::vector<uint8_t> body = make_ddsx_body(d, 29);
  VolTex *v = as_vol(loadDdsx(write_ddsx(d, body), 0));
  ASSERT_NE(v, nullptr) << lastError();
  EXPECT_EQ(v->t.format, D3DFMT_A8R8G8B8);
  for (int l = 0; l < 4; l++)
  {
    int w = half(8, l), h = half(8, l), n = slices(d, l);
    std::vector<uint8_t> src = stored_level(body, d, l), expected((size_t)w * h * 4 * n);
    // Every slice holds the same number of blocks, so the level splits evenly by slice count. The
    // source pitch is the per-slice size over its block rows: level 0 is 2 x 2 blocks of 8 bytes,
    // 32 bytes over 2 rows, so 16.
    size_t slice = src.size() / (size_t)n;
    for (int s = 0; s < n; s++)
      decode_dxt_blocks(expected.data() + (size_t)s * w * h * 4, w * 4, w, h, src.data() + s * slice,
        (int)ddsx_level_size(d, l) / ((h + 3) / 4), OST_FOURCC_DXT1);
    EXPECT_EQ(read_volume_level(v, l, w * 4, h, n), expected) << "level " << l;
  }
}

TEST_F(TexLoadTest, RowsShorterThanThePitchLandOnTheirRows)
{
  // Three texels of 3 bytes make 9-byte rows. Each row must land at the start of its own row in
  // the locked level, and level 1 is a single 3-byte row.
  DdsxDesc d = plain_ddsx(D3DFMT_R8G8B8, 24, 3, 3, 2);
  std::vector<uint8_t> body = make_ddsx_body(d, 31);
  Tex *t = as_tex(loadDdsx(write_ddsx(d, body), 0));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(read_level(t, 0, 9, 3), stored_level(body, d, 0));
  EXPECT_EQ(read_level(t, 1, 3, 1), stored_level(body, d, 1));
}

// Stored level sizes that disagree with the format would overrun the locked level.
TEST_F(TexLoadTest, StoredLevelSizeMustMatchTheFormat)
{
  // Each description below has a block or texel size that disagrees with its format: 16-byte DXT1
  // blocks, 64- and 16-bit ARGB texels, 32-byte DXT5 blocks, and a 48-bit cube.
  DdsxDesc dxt_big_blocks = ddsx_dxt_desc(OST_FOURCC_DXT1, 16, 16, 3);
  dxt_big_blocks.blockLog2 = 4;
  DdsxDesc argb_wide = argb_ddsx(16, 16, 3);
  argb_wide.bitsPerTexel = 64;
  DdsxDesc argb_narrow = argb_ddsx(16, 16, 3);
  argb_narrow.bitsPerTexel = 16;
  DdsxDesc dxt_volume = ddsx_dxt_desc(OST_FOURCC_DXT5, 8, 8, 2);
  dxt_volume.volume = true;
  dxt_volume.depth = 4;
  dxt_volume.blockLog2 = 5;
  DdsxDesc cube = argb_ddsx(8, 8, 2);
  cube.cube = true;
  cube.bitsPerTexel = 48;
  for (const DdsxDesc &d : {dxt_big_blocks, argb_wide, argb_narrow, dxt_volume, cube})
  {
    SCOPED_TRACE(d.format);
    EXPECT_EQ(loadDdsx(write_ddsx(d, make_ddsx_body(d, 1)), 0), nullptr);
    EXPECT_EQ(lastError(), "non-matching DDSx format");
  }

  DdsxDesc good = argb_ddsx(16, 16, 3);
  Tex *t = as_tex(loadDdsx(write_ddsx(good, make_ddsx_body(good, 1)), 0));
  ASSERT_NE(t, nullptr) << lastError();
  // A good load after the failures still gets table index 0, which shows the rejected loads
  // registered nothing.
  EXPECT_EQ(t->t.tableIndex, 0) << "failed loads leave nothing in the texture table";
  std::vector<uint8_t> wide = write_ddsx(argb_wide, make_ddsx_body(argb_wide, 1));
  InPlaceMemLoadCB cb(wide.data(), (int)wide.size());
  // Streaming into an existing texture rejects the same mismatch.
  EXPECT_FALSE(t->loadDdsxStream(cb, 0, 0));
  EXPECT_EQ(lastError(), "non-matching DDSx format");
}

TEST_F(TexLoadTest, HeaderWithoutLevelsToReadFailsCleanly)
{
  // Two levels with skip 2 at quality 3 leave nothing to read, and the loader reports the failure
  // as a creation error.
  DdsxDesc over_skip = argb_ddsx(256, 256, 2);
  over_skip.skipUltralow = 2;
  EXPECT_EQ(loadDdsx(write_ddsx(over_skip, make_ddsx_body(over_skip, 1)), 3), nullptr);
  EXPECT_THAT(lastError(), StartsWith("Error creating DDS D3DFORMAT(0x00000015; FOURCC="));

  DdsxDesc zero_size = argb_ddsx(16, 16, 5);
  // Here the skip of 6 overshoots the 5-level chain instead of exactly meeting it.
  zero_size.skipUltralow = 6;
  EXPECT_EQ(loadDdsx(write_ddsx(zero_size, make_ddsx_body(zero_size, 1)), 3), nullptr);
  EXPECT_THAT(lastError(), StartsWith("Error creating DDS D3DFORMAT(0x00000015; FOURCC="));

  DdsxDesc no_levels = argb_ddsx(16, 16, 0);
  EXPECT_EQ(loadDdsx(write_ddsx(no_levels, {}), 0), nullptr);

  DdsxDesc cube = over_skip;
  cube.cube = true;
  // The cube and volume variants each fail in their own creation step, and the message names that
  // step.
  EXPECT_EQ(loadDdsx(write_ddsx(cube, make_ddsx_body(cube, 1)), 3), nullptr);
  EXPECT_THAT(lastError(), StartsWith("Error creating DDS CubeTexture"));

  DdsxDesc vol = over_skip;
  vol.volume = true;
  vol.depth = 4;
  EXPECT_EQ(loadDdsx(write_ddsx(vol, make_ddsx_body(vol, 1)), 3), nullptr);
  EXPECT_THAT(lastError(), StartsWith("Error creating DDS VolTexture"));

  DdsxDesc good = argb_ddsx(16, 16, 1);
  Tex *t = as_tex(loadDdsx(write_ddsx(good, make_ddsx_body(good, 1)), 0));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(t->t.tableIndex, 0);
  std::vector<uint8_t> empty = write_ddsx(no_levels, {});
  InPlaceMemLoadCB cb(empty.data(), (int)empty.size());
  // Streaming a zero-level file into an existing texture is rejected as an invalid format.
  EXPECT_FALSE(t->loadDdsxStream(cb, 0, 0));
  EXPECT_EQ(lastError(), "invalid DDSx format");
}

TEST_F(TexLoadTest, OtherMagicIsNotDdsx)
{
  DdsxDesc d = argb_ddsx(4, 4, 1);
  std::vector<uint8_t> file = write_ddsx(d, make_ddsx_body(d, 1));
  // Changing one byte of the magic is enough for the loader to reject the file.
  file[3] = 'X';
  EXPECT_EQ(loadDdsx(file, 0), nullptr);
  EXPECT_EQ(lastError(), "invalid DDSx format");
}

namespace
{
// Tight rows of 4 x 4 blocks of level l of a block-compressed description.
void block_rows(const DdsxDesc &d, int l, int &row_bytes, int &rows)
{
  // Block columns are rounded up, then shifted by blockLog2. DXT1 100 x 60 at level 1 is 50 x 30,
  // so 13 blocks << 3 give 104 bytes, with 8 rows.
  row_bytes = (half(d.width, l) + 3) / 4 << d.blockLog2;
  rows = (half(d.height, l) + 3) / 4;
}
} // namespace

// Sides that are not multiples of 4: the levels hold ceil(w / 4) x ceil(h / 4) blocks, as the
// writers of the tools store them.
TEST_F(TexLoadTest, DdsxBlockLevelsWithSidesNotMultiplesOfFourLoadByteExact)
{
  struct Case
  {
    const char *what;
    DdsxDesc d;
  } cases[] = {
    {"DXT1 100 x 60, two levels", ddsx_dxt_desc(OST_FOURCC_DXT1, 100, 60, 2)},
    {"DXT5 100 x 60, full chain", ddsx_dxt_desc(OST_FOURCC_DXT5, 100, 60, 7)},
    {"DXT5 12 x 12, full chain", ddsx_dxt_desc(OST_FOURCC_DXT5, 12, 12, 4)},
    {"DXT3 6 x 6", ddsx_dxt_desc(OST_FOURCC_DXT3, 6, 6, 1)},
    {"DXT5 cube 12 x 12, full chain", ddsx_dxt_desc(OST_FOURCC_DXT5, 12, 12, 4)},
  };
  // The cube flag is set after initialisation. The loop below then compares all 6 faces.
  cases[4].d.cube = true;
  // The seed rises with every load, so each body differs.
  uint32_t seed = 40;
  for (Case &c : cases)
    for (bool packed : {false, true})
    {
      SCOPED_TRACE(std::string(c.what) + (packed ? ", packed" : ", plain"));
      // Every case runs both unpacked and packed, so both read paths must handle ceil-counted
      // levels.
      c.d.packed = packed;
      std::vector<uint8_t> body = make_ddsx_body(c.d, seed++);
      BaseTexture *tex = loadDdsx(write_ddsx(c.d, body), 0);
      ASSERT_NE(tex, nullptr) << lastError();
      ASSERT_EQ(tex->getLevelCount(), c.d.levels);
      for (int face = 0; face < (c.d.cube ? 6 : 1); face++)
        for (int l = 0; l < c.d.levels; l++)
        {
          int row_bytes, rows;
          block_rows(c.d, l, row_bytes, rows);
          std::vector<uint8_t> expected = stored_level(body, c.d, l, face);
          // This confirms the writer stored ceil(w / 4) x ceil(h / 4) blocks before the read-back
          // is compared.
          ASSERT_EQ(expected.size(), (size_t)row_bytes * rows);
          if (c.d.cube)
            EXPECT_EQ(read_face_level(as_cube(tex), face, l, row_bytes, rows), expected) << face << " " << l;
          else
            EXPECT_EQ(read_level(as_tex(tex), l, row_bytes, rows), expected) << l;
        }
    }
}

TEST_F(TexLoadTest, DdsxCeilBlockLevelsAreSkippedByTheirStoredSize)
{
  DdsxDesc d = ddsx_dxt_desc(OST_FOURCC_DXT1, 100, 60, 3);
  // Quality 1 skips stored level 0, which is 25 x 15 blocks or 3000 bytes. The loader must pass
  // over exactly that size.
  d.skipMedium = 1;
  for (bool packed : {false, true})
  {
    SCOPED_TRACE(packed);
    d.packed = packed;
    std::vector<uint8_t> body = make_ddsx_body(d, 50);
    Tex *t = as_tex(loadDdsx(write_ddsx(d, body), 1));
    ASSERT_NE(t, nullptr) << lastError();
    EXPECT_EQ(t->width, 50);
    ASSERT_EQ(t->getLevelCount(), 2);
    // Level 1 is 50 x 30, which is 13 x 8 blocks. Level 2 is 25 x 15, which is 7 x 4 blocks.
    EXPECT_EQ(read_level(t, 0, 13 * 8, 8), stored_level(body, d, 1));
    EXPECT_EQ(read_level(t, 1, 7 * 8, 4), stored_level(body, d, 2));

    std::vector<uint8_t> file = write_ddsx(d, body);
    InPlaceMemLoadCB cb(file.data(), (int)file.size());
    // Streaming the same file with skip 1 into the loaded texture must leave the same level
    // contents.
    ASSERT_TRUE(t->loadDdsxStream(cb, 0, 1)) << lastError();
    EXPECT_EQ(read_level(t, 1, 7 * 8, 4), stored_level(body, d, 2));
  }
}

// Blocks counted by the header's own rule (max(w >> (l + 2), 1)) still load: the level's last
// block column and row keep what they had.
TEST_F(TexLoadTest, DdsxBlocksCountedByTheHeadersRuleStillLoad)
{
  DdsxDesc d = ddsx_dxt_desc(OST_FOURCC_DXT1, 100, 60, 2);
  d.truncatedBlocks = true;
  for (bool packed : {false, true})
  {
    SCOPED_TRACE(packed);
    d.packed = packed;
    std::vector<uint8_t> body = make_ddsx_body(d, 60);
    // Under the header's rule, level 0 is 100 >> 2 by 60 >> 2, or 25 x 15 blocks. Level 1 is 100
    // >> 3 by 60 >> 3, or 12 x 7, one column and one row short of the 13 x 8 the texture holds.
    ASSERT_EQ(body.size(), 25u * 15 * 8 + 12u * 7 * 8);
    Tex *t = as_tex(loadDdsx(write_ddsx(d, body), 0));
    ASSERT_NE(t, nullptr) << lastError();
    EXPECT_EQ(read_level(t, 0, 25 * 8, 15), stored_level(body, d, 0));
    // The 12 x 7 stored blocks fill the top-left corner of the 13 x 8 level.
    EXPECT_EQ(read_level(t, 1, 13 * 8, 8), in_corner(stored_level(body, d, 1), 12 * 8, 7, 13 * 8, 8));
  }
}

// A volume of DXT5 on a device without DXT volumes is decoded; blocks counted by the header's
// rule decode only the texels they cover.
TEST_F(TexLoadTest, DdsxDecodedVolumeLevelsTakeEitherBlockCount)
{
  bringUp(profile_refusing({D3DFMT_DXT5}));
  for (bool truncated : {false, true})
  {
    SCOPED_TRACE(truncated);
    DdsxDesc d = ddsx_dxt_desc(OST_FOURCC_DXT5, 6, 6, 1);
    d.volume = true;
    // Each 6 x 6 slice is 2 x 2 ceil-counted blocks of 16 bytes, but only one block under the
    // header's rule, because 6 >> 2 is 1.
    d.depth = 2;
    d.truncatedBlocks = truncated;
    std::vector<uint8_t> body = make_ddsx_body(d, 70);
    VolTex *v = as_vol(loadDdsx(write_ddsx(d, body), 0));
    ASSERT_NE(v, nullptr) << lastError();
    ASSERT_EQ(v->t.format, D3DFMT_A8R8G8B8);
    int cols = truncated ? 1 : 2;
    for (int s = 0; s < 2; s++)
    {
      std::vector<uint8_t> slice = slice_of(body, (size_t)s * cols * cols * 16, (size_t)cols * cols * 16);
      // The buffer starts zeroed, so texels that no stored block covers compare as zero. One block
      // covers 4 x 4 texels, while two blocks cover all 6.
      std::vector<uint8_t> expected(6 * 6 * 4, 0);
      int covered = truncated ? 4 : 6;
      decode_dxt_blocks(expected.data(), 6 * 4, covered, covered, slice.data(), cols * 16, D3DFMT_DXT5);
      EXPECT_EQ(slice_of(read_volume_level(v, 0, 6 * 4, 6, 2), (size_t)s * 144, 144), expected) << s;
    }
  }
}

TEST_F(TexLoadTest, CreationFailureNamesAFormatNumberInFull)
{
  // Refusing plain ARGB makes creation fail, so the whole message can be compared.
  bringUp(profile_refusing({D3DFMT_A8R8G8B8}));
  DdsxDesc d = argb_ddsx(8, 4, 1);
  EXPECT_EQ(loadDdsx(write_ddsx(d, make_ddsx_body(d, 1)), 0), nullptr);
  EXPECT_EQ(lastError(), "Error creating DDS D3DFORMAT(0x00000015; FOURCC=....) size=8x4, levels=1 (hr=8876086C)\n");

  DdsxDesc fourcc = ddsx_dxt_desc(OST_FOURCC_DXT5, 8, 8, 1);
  // With a four-character code as the format, the message shows it both as a number and as
  // characters.
  fourcc.format = OST_MAKEFOURCC('A', 'T', 'I', '2');
  EXPECT_EQ(loadDdsx(write_ddsx(fourcc, make_ddsx_body(fourcc, 1)), 0), nullptr);
  EXPECT_EQ(lastError(), "Error creating DDS D3DFORMAT(0x32495441; FOURCC=ATI2) size=8x8, levels=1 (hr=8876086C)\n");
}

// A body shorter than the header implies is the stream's read error before any texture is
// made: with the format refused, a late check would end in the creation message instead.
TEST_F(TexLoadTest, ShortDdsxBodyIsAReadErrorBeforeTheTextureIsMade)
{
  // Because the format is refused, a body check made after creation would report the creation
  // message instead of the read error.
  bringUp(profile_refusing({D3DFMT_A32B32G32R32F}));
  DdsxDesc huge = plain_ddsx(D3DFMT_A32B32G32R32F, 128, 4096, 4096, 1);
  std::vector<uint8_t> no_body = write_ddsx(huge, {});
  DdsxDesc packed = argb_ddsx(64, 64, 1);
  packed.packed = true;
  std::vector<uint8_t> cut_packed = write_ddsx(packed, make_ddsx_body(packed, 1));
  // Dropping the last byte leaves the packed body one byte short of packedSize.
  cut_packed.pop_back();
  DdsxDesc dxt = ddsx_dxt_desc(OST_FOURCC_DXT1, 100, 60, 2);
  // The header's rule needs 25 x 15 + 12 x 7 blocks of 8 bytes, which is 3672. Ceil counting needs
  // 25 x 15 + 13 x 8 blocks, which is 3832.
  std::vector<uint8_t> cut_dxt = write_ddsx(dxt, make_ddsx_body(dxt, 1));
  cut_dxt.resize(32 + 25 * 15 * 8 + 12 * 7 * 8 - 1); // short of either block count

  // The read error ends the process with code 1, so each load runs as a death test.
  for (const std::vector<uint8_t> *file : {&no_body, &cut_packed, &cut_dxt})
    EXPECT_EXIT(loadDdsx(*file, 0), ::testing::ExitedWithCode(1),
      ::testing::HasSubstr("exception: LoadException(\"read error\",tell())"));
}

// A DDSx followed by more data (the next file of a pack, padding) is read by its header's sizes
// and leaves the stream where its body ends; only a stream that ends exactly where ceil-counted
// blocks end is read by those.
TEST_F(TexLoadTest, DdsxFollowedByMoreDataIsReadByItsHeadersSizes)
{
  for (bool packed : {false, true})
  {
    SCOPED_TRACE(packed);
    DdsxDesc first = ddsx_dxt_desc(OST_FOURCC_DXT1, 100, 60, 2);
    first.truncatedBlocks = true;
    first.packed = packed;
    DdsxDesc second = argb_ddsx(8, 8, 4);
    // Padding brings the second file to 4096 bytes including its 32-byte header.
    second.trailingBytes = 4096 - 32 - ddsx_body_size(second);
    std::vector<uint8_t> body1 = make_ddsx_body(first, 90), body2 = make_ddsx_body(second, 91);
    std::vector<uint8_t> file1 = write_ddsx(first, body1), file2 = write_ddsx(second, body2);
    std::vector<uint8_t> pack = file1;
    pack.insert(pack.end(), file2.begin(), file2.end());

    InPlaceMemLoadCB cb(pack.data(), (int)pack.size());
    Tex *t = as_tex(keep(create_ddsx_tex(cb, 0, 0, 0)));
    ASSERT_NE(t, nullptr) << lastError();
    EXPECT_EQ(read_level(t, 0, 25 * 8, 15), stored_level(body1, first, 0));
    EXPECT_EQ(read_level(t, 1, 13 * 8, 8), in_corner(stored_level(body1, first, 1), 12 * 8, 7, 13 * 8, 8));
    // The stream must stop exactly at the end of the first file's header-sized body.
    EXPECT_EQ(cb.tell(), (int)file1.size());

    // Reading on from the same callback must find the second header right there.
    Tex *t2 = as_tex(keep(create_ddsx_tex(cb, 0, 0, 0)));
    ASSERT_NE(t2, nullptr) << lastError();
    // Level l of the 8 x 8 ARGB texture is 8 >> l texels of 4 bytes, which gives 32 >> l bytes per
    // row and 8 >> l rows.
    for (int l = 0; l < 4; l++)
      EXPECT_EQ(read_level(t2, l, 32 >> l, 8 >> l), stored_level(body2, second, l)) << l;

    // On its own, the first file ends where the header's sizes end rather than where ceil-counted
    // blocks would, so it loads the same way.
    Tex *alone = as_tex(loadDdsx(file1, 0));
    ASSERT_NE(alone, nullptr) << lastError();
    EXPECT_EQ(read_level(alone, 1, 13 * 8, 8), in_corner(stored_level(body1, first, 1), 12 * 8, 7, 13 * 8, 8));
  }
}
