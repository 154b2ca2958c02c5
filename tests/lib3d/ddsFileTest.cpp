/*
 * Checks how texture descriptors are read from a DDS file's trailer, from an @-suffix in a texture
 * name and from named presets in config/gameparams.blk, and how a descriptor turns a quality level
 * into the number of mip levels to drop. The fixture gives each test a fresh temporary directory
 * and writes files there through write(). On tear-down it deletes the directory and resets the
 * global texture_quality and the preset table, so no test sees another's state.
 */
#include <3d/ost_ddsFile.h>
#include <ioSys/ost_files.h>
#include <workCycle/ost_mainWindow.h>
#include <imageWriters.h>
#include <texWriters.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
class DdsFileTest : public ::testing::Test
{
protected:
  std::string dir;
  void SetUp() override
  {
    char tmpl[] = "/tmp/ddsFileXXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl afterwards holds the directory's actual name.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
    // texture_quality is the global read by the one-argument mip_skip_for_quality; it is reset so
    // a test that changes it cannot leak into later tests.
    texture_quality = 0;
    reset_texture_presets();
  }
  std::string write(const char *name, const std::vector<uint8_t> &bytes)
  {
    std::string p = dir + "/" + name;
    EXPECT_TRUE(save_bytes(p, bytes));
    return p;
  }
  // Builds a minimal 4x4 DDS image with a body for one level, the base that the trailer tests
  // append to.
  std::vector<uint8_t> dds()
  {
    DdsDesc d;
    d.width = d.height = 4;
    dds_masks_for_format(21, d); // A8R8G8B8
    return write_dds(d, make_dds_body(d, 1));
  }
};
} // namespace

TEST_F(DdsFileTest, TrailerGivesTheLevelsToDrop)
{
  DdsTrailer t;
  t.mipSkipHigh = 5;
  t.mipSkipMedium = 2;
  t.mipSkipLow = 0;
  std::string p = write("a.dds", append_dds_trailer(dds(), t));
  TextureFileDescriptor d;
  ASSERT_TRUE(read_texture_descriptor(p.c_str(), d));
  // With high 5, medium 2 and low 0 stored, qualities 1 and 2 give the medium and low values as
  // stored, while quality 0 gives 3 rather than 5 and quality 3 gives 100.
  EXPECT_EQ(mip_skip_for_quality(d, 0), 3);
  EXPECT_EQ(mip_skip_for_quality(d, 1), 2);
  EXPECT_EQ(mip_skip_for_quality(d, 2), 0);
  EXPECT_EQ(mip_skip_for_quality(d, 3), 100);
  // Without a quality argument the global texture_quality is used.
  texture_quality = 3;
  EXPECT_EQ(mip_skip_for_quality(d), 100);
  texture_quality = 0;
  EXPECT_EQ(mip_skip_for_quality(d), 3);
}

TEST_F(DdsFileTest, TrailerAddressFixUp)
{
  struct Case
  {
    uint32_t u, v, wantU, wantV;
  } cases[] = {{0, 0, 1, 1}, {3, 0, 3, 3}, {2, 3, 2, 3}, {8, 0, 1, 1}};
  for (const Case &c : cases)
  {
    DdsTrailer t;
    t.addrU = c.u;
    t.addrV = c.v;
    // The same file name is rewritten each round, so each read sees only this row's trailer.
    std::string p = write("b.dds", append_dds_trailer(dds(), t));
    TextureFileDescriptor d;
    EXPECT_TRUE(read_texture_descriptor(p.c_str(), d));
    EXPECT_EQ(d.addrU, c.wantU) << c.u << " " << c.v;
    EXPECT_EQ(d.addrV, c.wantV) << c.u << " " << c.v;
  }
}

TEST_F(DdsFileTest, ShortFileKeepsTheDefaults)
{
  // 35 bytes of filler cannot hold even the 128-byte DDS header, so the read fails and must leave
  // the descriptor's defaults untouched.
  std::string p = write("short.DDS", std::vector<uint8_t>(35, 0xEE));
  TextureFileDescriptor d;
  EXPECT_FALSE(read_texture_descriptor(p.c_str(), d));
  EXPECT_EQ(d.version, 4u);
  EXPECT_EQ(d.addrU, 1u);
  EXPECT_EQ(d.mipSkipMedium, 1);
  EXPECT_EQ(d.mipSkipLow, 2);
  TextureFileDescriptor none;
  // A file that does not exist fails the same way, and both that file and an empty name give no
  // texture.
  EXPECT_FALSE(read_texture_descriptor((dir + "/none.dds").c_str(), none));
  EXPECT_EQ(load_dds_texture_file((dir + "/none.dds").c_str(), 0, 0), nullptr);
  EXPECT_EQ(load_dds_texture_file("", 0, 0), nullptr);
}

TEST_F(DdsFileTest, SuffixTable)
{
  struct Case
  {
    const char *name;
    bool result;
    uint32_t u, v;
    int high, medium, low, rgbm;
  } cases[] = {
    {"tex/wall@Acw_Q012.tga", true, 3, 1, 0, 1, 2, 0},
    {"tex/wall@Q0F3.tga", true, 1, 1, 0, 15, 3, 0},
    {"tex/wall@Am.tga", true, 2, 2, 0, 1, 2, 0},
    {"tex/wall@AbM_q21.tga", true, 4, 2, 2, 1, 2, 0},
    {"tex/wall@Ax.tga", true, 1, 1, 0, 1, 2, 0},
    {"tex/wall@FRGBM_Ac.tga", true, 3, 3, 0, 1, 2, 1},
    {"tex/wall@fxxxx_Ac.tga", true, 3, 3, 0, 1, 2, 0},
    {"tex/wall.tga", false, 7, 7, 9, 9, 9, 0},
    {"te@x/wall.tga", false, 7, 7, 9, 9, 9, 0},
    {"tex/wall@P0.tga", false, 7, 7, 9, 9, 9, 0}, // no presets
  };
  // The rows show that @Acw sets U 3 and V 1, a single address letter as in @Am sets both, and an
  // unknown letter as in @Ax leaves 1. Q with three digits sets high, medium and low, and FRGBM
  // sets the rgbm mark while another F-word does not. Names with no @ in the file part, or naming
  // a missing preset, fail.
  for (const Case &c : cases)
  {
    TextureFileDescriptor d;
    // Sentinels 7 and 9 show which fields a call wrote: failing names leave them, while a
    // successful name resets every field it does not set to its default (the @Ax row reads back 1,
    // 1, 0, 1, 2).
    d.addrU = d.addrV = 7;
    d.mipSkipHigh = d.mipSkipMedium = d.mipSkipLow = 9;
    EXPECT_EQ(read_texture_descriptor(c.name, d), c.result) << c.name;
    EXPECT_EQ(d.addrU, c.u) << c.name;
    EXPECT_EQ(d.addrV, c.v) << c.name;
    EXPECT_EQ(d.mipSkipHigh, c.high) << c.name;
    EXPECT_EQ(d.mipSkipMedium, c.medium) << c.name;
    EXPECT_EQ(d.mipSkipLow, c.low) << c.name;
    EXPECT_EQ(d.rgbm, c.rgbm) << c.name;
  }
  TextureFileDescriptor q;
  // The @Q0F3 row stores medium 15 and low 3, and quality 1 still yields 3.
  parse_texture_name_suffix(q, "x@Q0F3");
  EXPECT_EQ(mip_skip_for_quality(q, 1), 3);
}

TEST_F(DdsFileTest, PresetsComeFromGameParams)
{
  // Static, so the buffer handed to add_base_path outlives this function.
  static std::string base;
  base = dir + "/";
  ASSERT_TRUE(add_base_path(base.c_str()));
  std::string cfg = dir + "/config";
  ASSERT_EQ(mkdir(cfg.c_str(), 0755), 0);
  std::string text = "texturesPresets{ clamp:t=\"Acc_Q123\"; num:i=5; rgbm:t=\"FRGBM_P0\"; }\n";
  // The config is written after the base path is registered, and get_texture_presets below finds
  // it under that path.
  write("config/gameparams.blk", std::vector<uint8_t>(text.begin(), text.end()));
  const TexturePresets &p = get_texture_presets();
  // There are three entries, one per key, in file order: Acc_Q123 gives U 3 and low skip 3, the
  // integer num falls back to defaults, and FRGBM_P0 copies entry 0.
  ASSERT_EQ(p.count, 3);
  EXPECT_EQ(p.data[0].addrU, 3u);
  EXPECT_EQ(p.data[0].mipSkipLow, 3);
  EXPECT_EQ(p.data[1].addrU, 1u); // not a string: defaults
  EXPECT_EQ(p.data[2].addrU, 3u);  // preset 0 copied
  EXPECT_EQ(p.data[2].rgbm, 0);    // the preset's mark replaces the name's
  TextureFileDescriptor d;
  // P0 in a name takes preset 0, whose Q123 gives high skip 1, and the preset's rgbm mark 0 wins
  // over the FRGBM in the name.
  EXPECT_TRUE(parse_texture_name_suffix(d, "ui/x@FRGBM_P0.jpg"));
  EXPECT_EQ(d.mipSkipHigh, 1);
  EXPECT_EQ(d.rgbm, 0);
  // Only indexes 0 to 2 exist, so P3 fails.
  EXPECT_FALSE(parse_texture_name_suffix(d, "ui/x@P3.jpg"));
  // indexes too long for an int are past every preset, never wrapped onto one
  EXPECT_FALSE(parse_texture_name_suffix(d, "ui/x@P4294967296.jpg"));
  EXPECT_FALSE(parse_texture_name_suffix(d, "ui/x@P18446744073709551616000.jpg"));
  // Unregisters the temporary directory before TearDown deletes it.
  clear_base_paths();
}
