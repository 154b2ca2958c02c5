/*
 * Checks how the shader dump is found and loaded: the model chosen from the driver's pixel shader
 * support bits, the fallback to lower models when a file is missing, and the fatal reports for
 * missing or broken files. It also covers loading from a mounted vromfs image versus disk, and the
 * stateblock switch. ShaderDumpLoad gives each test a fresh temporary base directory and writes
 * dumps as compiledShaders/game.<suffix>.shdump.bin there or into a mounted image. The register
 * count marked into each dump tells them apart.
 */
#include "shTestUtil.h"
#include <ioSys/ost_files.h>
#include <ioSys/ost_vromfs.h>
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderVars.h>
#include <startup/ost_startup.h>
#include <vromfsPack.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

TEST(ShaderModels, ChoiceFromSupportBits)
{
  const struct
  {
    uint32_t bits;
    int model;
  } cases[] = {{0, 0}, {0x01, 1}, {0x03, 2}, {0x07, 3}, {0x0C, 4}, {0x2F, 5}, {0x3F, 6}, {0x10, 6}, {0x7F, 7}};
  for (auto &c : cases)
    EXPECT_EQ(choose_shader_model(c.bits), c.model) << c.bits;
  EXPECT_STREQ(shader_model_suffix(6), "ps2a");
  EXPECT_STREQ(shader_model_suffix(5), "ps2b");
  EXPECT_STREQ(shader_model_suffix(0), "ps11");
}

class ShaderDumpLoad : public ShaderDumpTest
{
protected:
  std::string dir;

  void SetUp() override
  {
    ShaderDumpTest::SetUp();
    char tmpl[] = "/tmp/shdumpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    mkdir((dir + "/compiledShaders").c_str(), 0755);
    clear_base_paths();
    base = dir + "/";
    add_base_path(base.c_str());
    // Reset in both SetUp and TearDown so the model one test remembered never reaches the next.
    shader_model_index = 255;
  }
  void TearDown() override
  {
    term_startup_modules(0x21);
    free_vromfs_image(mount_vromfs(nullptr));
    clear_base_paths();
    // Removes the temporary directory with everything written into it.
    system(("rm -rf " + dir).c_str());
    shader_model_index = 255;
    ShaderDumpTest::TearDown();
  }
  // A dump told apart by its register count.
  static std::vector<uint8_t> marked(int mark)
  {
    ShdDesc d = sample_desc();
    d.regCount = mark;
    return write_shader_dump(d);
  }
  void writeFile(const char *suffix, const std::vector<uint8_t> &bytes)
  {
    std::string name = dir + "/compiledShaders/game." + suffix + ".shdump.bin";
    FILE *f = fopen(name.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  void mountImage(const char *suffix, const std::vector<uint8_t> &bytes)
  {
    std::vector<uint8_t> img;
    ASSERT_TRUE(vromfs_build_image({{std::string("compiledShaders/game.") + suffix + ".shdump.bin", bytes}}, false, img));
    mount_vromfs(load_vromfs_from_mem(img.data(), int(img.size())));
  }
  std::string base;
};

TEST_F(ShaderDumpLoad, ModuleFallsBackToTheNextSupportedModel)
{
  // These bits choose model 4 (ps20). With no ps20 file the load steps down to model 3, whose ps14
  // file is marked 14, so ps13 is never read.
  CountingShaderDriver::psModels = 0x04 | 0x08;
  writeFile("ps14", marked(14));
  writeFile("ps13", marked(13));
  register_shaders_module();
  init_startup_modules(0x21);
  EXPECT_EQ(shader_model_index, 3);
  EXPECT_EQ(shader_dump.dir[SHD_REG_COUNT].count, 14u);
  EXPECT_EQ(shvar_material_pass_no, find_shader_var_id("material_pass_no"));
  EXPECT_NE(shvar_material_pass_no, -1);
  EXPECT_EQ(shvar_instancing_const_begin, -1);
  get_pixel_shader_handle(0);
  get_vertex_shader_handle(1);
  const ShaderChannelTriple pos = {0x20000, 0, 0};
  get_vdecl_for_channels(1, &pos);
  // Terminating deletes the one pixel shader, vertex shader and vdecl created above, empties the
  // vdecl cache, frees the dump and resets the cached variable ids.
  term_startup_modules(0x21);
  EXPECT_EQ(CountingShaderDriver::psDeleted, 1);
  EXPECT_EQ(CountingShaderDriver::vsDeleted, 1);
  EXPECT_EQ(CountingShaderDriver::vdeclDeleted, 1);
  EXPECT_EQ(get_vdecl_cache_size(), 0);
  EXPECT_EQ(shader_dump.data, nullptr);
  EXPECT_EQ(shvar_material_pass_no, -1);
  // The remembered model skips the choice: a later init loads ps14 directly.
  init_startup_modules(0x21);
  EXPECT_EQ(shader_model_index, 3);
}

TEST_F(ShaderDumpLoad, PrefersTwoAOverTwoB)
{
  // 0x3F chooses model 6; ps2a is marked 6 and ps2b 5, so the register count shows which file was
  // read.
  CountingShaderDriver::psModels = 0x3F;
  writeFile("ps2a", marked(6));
  writeFile("ps2b", marked(5));
  register_shaders_module();
  init_startup_modules(0x21);
  EXPECT_EQ(shader_model_index, 6);
  EXPECT_EQ(shader_dump.dir[SHD_REG_COUNT].count, 6u);
}

TEST_F(ShaderDumpLoad, NoDumpForAnyModelIsFatal)
{
  CountingShaderDriver::psModels = 0x0F;
  // Only a ps2a file exists, above anything these bits allow, so every model tried misses and init
  // is fatal.
  writeFile("ps2a", marked(6));
  register_shaders_module();
  EXPECT_EXIT(init_startup_modules(0x21), ::testing::ExitedWithCode(1),
    fatal_report_starts("Cannot find precompiled shaders for this videocard\n(while looking for files "
                        "compiledShaders/game.psXX.shdump.bin)\nThis can imply that videocard doesn't meet game's "
                        "requirements"));
}

TEST_F(ShaderDumpLoad, BrokenDiskFileIsFatal)
{
  std::vector<uint8_t> b = marked(4);
  // Overwriting byte 11 fails the version check, which is fatal for a disk file. Model 3 has no
  // file, and a missing file only answers false.
  b[11] = '3';
  writeFile("ps20", b);
  EXPECT_EXIT(load_shader_dump(4, "compiledShaders/game"), ::testing::ExitedWithCode(1),
    fatal_report_starts("Invalid 'compiledShaders/game.ps20.shdump.bin' version - recompile shaders!"));
  EXPECT_FALSE(load_shader_dump(3, "compiledShaders/game"));
}

// A register count past what operands reach is refused at load, before any register file is made.
TEST_F(ShaderDumpLoad, RegisterCountPastTheOperandsIsAVersionError)
{
  for (uint32_t count : {SHD_MAX_REG_COUNT + 1, 0x10000000u, 0x20000000u})
  {
    writeFile("ps20", marked(int(count)));
    EXPECT_EXIT(load_shader_dump(4, "compiledShaders/game"), ::testing::ExitedWithCode(1),
      fatal_report_starts("Invalid 'compiledShaders/game.ps20.shdump.bin' version - recompile shaders!"))
      << count;
  }
  writeFile("ps20", marked(int(SHD_MAX_REG_COUNT)));
  EXPECT_TRUE(load_shader_dump(4, "compiledShaders/game"));
}

TEST_F(ShaderDumpLoad, ImageEntryIsUsedThroughACopy)
{
  mountImage("ps20", marked(20));
  shader_globals_changed = false;
  ASSERT_TRUE(load_shader_dump(4, "compiledShaders/game"));
  EXPECT_TRUE(shader_dump.inImage);
  // A successful load raises shader_globals_changed.
  EXPECT_TRUE(shader_globals_changed);
  EXPECT_EQ(shader_dump.dir[SHD_REG_COUNT].count, 20u);
  int size = 0;
  const char *entry = vromfs_find_file("compiledShaders/game.ps20.shdump.bin", &size);
  EXPECT_NE((const void *)entry, (const void *)shader_dump.data);
}

TEST_F(ShaderDumpLoad, ImageEntryWithAWrongSizeFallsBackToDisk)
{
  std::vector<uint8_t> b = marked(20);
  // Flipping a bit of byte 12 makes the image entry's size disagree, so the disk file marked 21 is
  // read instead.
  b[12] ^= 4;
  mountImage("ps20", b);
  writeFile("ps20", marked(21));
  ASSERT_TRUE(load_shader_dump(4, "compiledShaders/game"));
  EXPECT_FALSE(shader_dump.inImage);
  EXPECT_EQ(shader_dump.dir[SHD_REG_COUNT].count, 21u);
}

TEST_F(ShaderDumpLoad, BrokenImageEntryWithoutADiskFileIsNotFound)
{
  std::vector<uint8_t> b = marked(20);
  b[0] = 'X';
  mountImage("ps20", b);
  // A broken image entry with no disk file only counts as not found, unlike the broken disk file
  // above, and leaves no dump loaded.
  EXPECT_FALSE(load_shader_dump(4, "compiledShaders/game"));
  EXPECT_EQ(shader_dump.data, nullptr);
}

TEST_F(ShaderDumpLoad, Version4FileLoadsFromDisk)
{
  ShdDesc d = sample_desc();
  writeFile("ps14", write_shader_dump(d, '4'));
  ASSERT_TRUE(load_shader_dump(3, "compiledShaders/game"));
  // A version '4' dump still loads; the class's code keeps the value -3 set in sample_desc.
  EXPECT_EQ(shdump_slice<ShaderCode>(find_shader_class("simple")->code)[0].value, -3);
}

TEST_F(ShaderDumpLoad, StateBlockSwitchAfterMaterialsIsFatal)
{
  set_shader_use_stateblocks(false);
  shader_links.registeredMaterialCount = []() { return 1; };
  // Setting the same value again is allowed with materials registered; only a change is fatal.
  set_shader_use_stateblocks(false);
  EXPECT_EXIT(set_shader_use_stateblocks(true), ::testing::ExitedWithCode(1),
    fatal_report_starts("It is too late to change stateblock usage - materials are created"));
  shader_links.registeredMaterialCount = []() { return 0; };
  set_shader_use_stateblocks(true);
  EXPECT_TRUE(shader_use_stateblocks());
  // Puts stateblocks back off for later tests.
  set_shader_use_stateblocks(false);
}
