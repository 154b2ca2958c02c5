/*
 * Tests how shader globals are set from settings blocks. A parameter named after a global sets it
 * when its type matches, "__mul_" parameters scale colours, "__enable_group" switches off a block
 * together with its sub-blocks, and later values win. Each case is applied from a DataBlock and
 * from its compact image, starting from globals reset to -7 so that untouched ones read as UNSET.
 * The second test loads a level's "ShGV" chunk over defaults read from config/shdef.blk under a
 * temporary base path, and checks that a damaged chunk leaves the defaults in place.
 */
#include "dynTestUtil.h"
#include <blkCompactWrite.h>
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_memIo.h>
#include <shaders/ost_shaderGlobalsBlk.h>
#include <shaders/ost_shaderVars.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct Globals
{
  int gi;
  float gr;
  std::vector<float> gc, gc2;
};

Globals read_globals()
{
  Globals g{};
  float c[4] = {}, c2[4] = {};
  EXPECT_TRUE(get_global_shader_int(find_shader_var_id("gi"), g.gi));
  EXPECT_TRUE(get_global_shader_real(find_shader_var_id("gr"), g.gr));
  EXPECT_TRUE(get_global_shader_color4(find_shader_var_id("gc"), c));
  EXPECT_TRUE(get_global_shader_color4(find_shader_var_id("gc2"), c2));
  g.gc.assign(c, c + 4);
  g.gc2.assign(c2, c2 + 4);
  return g;
}

void reset_globals()
{
  // The value -7 marks a global that nothing has set, which is what UNSET compares against.
  set_global_shader_int(find_shader_var_id("gi"), -7);
  set_global_shader_real(find_shader_var_id("gr"), -7);
  set_global_shader_color4(find_shader_var_id("gc"), -7, -7, -7, -7);
  set_global_shader_color4(find_shader_var_id("gc2"), -7, -7, -7, -7);
}

// The stored "ShGV" form of a settings text: int32 size, then the compact image.
std::vector<uint8_t> shgv_chunk(const char *text)
{
  DataBlock blk;
  EXPECT_TRUE(blk.loadFromText(text, int(strlen(text))));
  std::vector<uint8_t> image;
  EXPECT_TRUE(build_compact_block_image(blk, image));
  std::vector<uint8_t> chunk(4);
  int32_t n = int32_t(image.size());
  // The size goes first as 4 bytes in host byte order, followed by the image.
  memcpy(chunk.data(), &n, 4);
  chunk.insert(chunk.end(), image.begin(), image.end());
  return chunk;
}

const std::vector<float> UNSET = {-7, -7, -7, -7};
} // namespace

class ShaderGlobalsFromSettings : public DynRenderTest
{
};

// Each text goes through both forms: the settings block and its compact image.
TEST_F(ShaderGlobalsFromSettings, ParametersSetTheGlobalsOfTheirName)
{
  // Globals the text must leave alone are expected as -7 or UNSET.
  struct Case
  {
    const char *text;
    Globals expected;
  };
  // For example, c=255,128,0,255 gives 1, 128/255, 0, 1, and __mul_gc:r=2 doubles only the colour
  // channels to 2, 256/255, 0, 1 with alpha kept; 51/255 gives alpha 0.2. A real multiplier works
  // before or after its colour, while an int multiplier or one for another name does nothing.
  // __enable_group:b=no drops its block and sub-blocks, but i=0 does not. Between blocks and
  // repeats the last value wins, and wrong types or names that differ in case leave the global
  // unset.
  const Case cases[] = {
    {"gi:i=5; gr:r=0.5; gc:p4=1,2,3,4", {5, 0.5f, {1, 2, 3, 4}, UNSET}},
    {"gc:p3=1,2,3", {-7, -7, {1, 2, 3, 1}, UNSET}},
    {"gi:b=yes", {1, -7, UNSET, UNSET}},
    {"gi:b=no", {0, -7, UNSET, UNSET}},
    {"gc:c=255,128,0,255; __mul_gc:r=2", {-7, -7, {2, 256 / 255.f, 0, 1}, UNSET}},
    {"gc:c=255,128,0,51", {-7, -7, {1, 128 / 255.f, 0, 0.2f}, UNSET}},
    {"__mul_gc:r=0.5; gc:c=255,255,255,255", {-7, -7, {0.5f, 0.5f, 0.5f, 1}, UNSET}},
    {"__mul_gc:i=3; gc:c=255,255,255,255", {-7, -7, {1, 1, 1, 1}, UNSET}},
    {"__mul_gc2:r=2; gc:c=255,255,255,255", {-7, -7, {1, 1, 1, 1}, UNSET}},
    {"__enable_group:b=no; gi:i=7; sub{ gr:r=9; }", {-7, -7, UNSET, UNSET}},
    {"__enable_group:b=yes; gi:i=7", {7, -7, UNSET, UNSET}},
    {"__enable_group:i=0; gi:i=7", {7, -7, UNSET, UNSET}},
    {"gi:i=3; off{ __enable_group:b=no; gr:r=9; deeper{ gc:p3=1,1,1; } } on{ gc2:p3=4,5,6; }",
      {3, -7, UNSET, {4, 5, 6, 1}}},
    {"gi:i=1; a{ gi:i=2; } b{ gi:i=3; }", {3, -7, UNSET, UNSET}},
    {"gi:i=1; gi:i=2", {2, -7, UNSET, UNSET}},
    // wrong types are skipped: a colour never lands in a 4-byte value
    {"gi:p3=1,2,3; gr:p4=1,2,3,4; gc:r=1; gc2:i=9", {-7, -7, UNSET, UNSET}},
    {"gi:r=2.5; gr:i=4; gc:b=yes; gc2:p2=1,2", {-7, -7, UNSET, UNSET}},
    {"gi:c=1,2,3,4; gr:b=yes", {-7, -7, UNSET, UNSET}},
    {"gi:t=\"5\"; gr:p2=1,2; gc:ip3=1,2,3; gt:i=4", {-7, -7, UNSET, UNSET}},
    {"nothing:i=1; Gi:i=1", {-7, -7, UNSET, UNSET}},
  };
  for (const Case &c : cases)
    for (int compact = 0; compact < 2; compact++)
    {
      // The trace names the case text and which form failed.
      SCOPED_TRACE(::testing::Message() << c.text << (compact ? " (compact)" : ""));
      reset_globals();
      DataBlock blk;
      ASSERT_TRUE(blk.loadFromText(c.text, int(strlen(c.text))));
      std::vector<uint8_t> image;
      if (compact)
      {
        ASSERT_TRUE(build_compact_block_image(blk, image));
        // The compact route relocates the image into a block tree and sets the globals from that
        // root.
        const CompactDataBlock *root = relocate_block_tree_dump(image.data(), int(image.size()));
        ASSERT_NE(root, nullptr);
        set_shader_globals_from_params(root);
      }
      else
        set_shader_globals_from_blk(&blk);
      Globals g = read_globals();
      EXPECT_EQ(g.gi, c.expected.gi);
      EXPECT_EQ(g.gr, c.expected.gr);
      EXPECT_THAT(g.gc, ::testing::Pointwise(::testing::FloatNear(1e-6f), c.expected.gc));
      EXPECT_THAT(g.gc2, ::testing::Pointwise(::testing::FloatNear(1e-6f), c.expected.gc2));
    }
  reset_globals();
  // Null blocks are accepted and change nothing, so gi still reads -7.
  set_shader_globals_from_blk(nullptr);
  set_shader_globals_from_params(nullptr);
  EXPECT_EQ(read_globals().gi, -7);
}

TEST_F(ShaderGlobalsFromSettings, TheLevelChunkWinsOverTheDefaults)
{
  char tmpl[] = "/tmp/shgvXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_EQ(mkdir((dir + "/config").c_str(), 0700), 0);
  FILE *f = fopen((dir + "/config/shdef.blk").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // These defaults are what the level chunk is loaded over.
  fputs("gi:i=1; gr:r=0.25; gc:p3=1,1,1;\n", f);
  fclose(f);
  // The path list is cleared so that it holds only the temporary directory.
  clear_base_paths();
  std::string base = dir + "/"; // kept by the path list, not copied
  ASSERT_TRUE(add_base_path(base.c_str()));

  reset_globals();
  std::vector<uint8_t> chunk = shgv_chunk("gi:i=2; gc2:p4=1,2,3,4");
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  // The level sets gi to 2 and gc2 to 1,2,3,4. gr stays at the default 0.25, and the default p3
  // colour gets alpha 1.
  EXPECT_TRUE(load_level_shader_globals(cb));
  Globals g = read_globals();
  EXPECT_EQ(g.gi, 2) << "the level's value";
  EXPECT_EQ(g.gr, 0.25f) << "the default where the level says nothing";
  EXPECT_EQ(g.gc, std::vector<float>({1, 1, 1, 1}));
  EXPECT_EQ(g.gc2, std::vector<float>({1, 2, 3, 4}));

  // a broken image keeps the defaults
  reset_globals();
  std::vector<uint8_t> bad = chunk;
  ASSERT_GT(bad.size(), 12u);
  std::fill(bad.begin() + 4, bad.begin() + 12, uint8_t(0x7F)); // the root's offsets and counts
  InPlaceMemLoadCB bad_cb(bad.data(), int(bad.size()));
  EXPECT_FALSE(load_level_shader_globals(bad_cb));
  // gi reads 1 even though the load fails, so the defaults are still applied when the chunk is
  // rejected.
  EXPECT_EQ(read_globals().gi, 1);

  // The paths are cleared before base goes out of scope and the files are removed.
  clear_base_paths();
  remove((dir + "/config/shdef.blk").c_str());
  rmdir((dir + "/config").c_str());
  rmdir(dir.c_str());
}
