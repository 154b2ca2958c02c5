/*
 * Tests element stcode, which runs once per drawn element against its locals, the globals or an
 * override block, and an optional per-instance buffer. runElement assembles a slice and runs it
 * for the fixture's elem. Vertex and pixel constants that fit below register 32 go into shadows,
 * which are sent as contiguous runs when the run ends; other constants and states go straight to
 * the driver. An instance buffer captures writes in its register range, a copy-only run fills only
 * those, and a constant array is sent once until the element's sent flag is cleared.
 */
#include "stcodeTestUtil.h"
#include <string.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(StcodeTest, ElementConstantsBelow32GoOutOnceAsRunsAtTheEnd)
{
  // GLOBTM writes four registers: at 28 it fills 28 to 31 and is shadowed, while at 29 it would
  // reach 32 and goes straight out. Registers 4 and 5 are adjacent and merge into one run; 7
  // stands alone because 6 is never written.
  runElement("IMM_VEC H=4 1 2 3 4\n"
             "VPR_CONST A=5 B=4\nVPR_CONST A=4 B=4\nVPR_CONST A=7 B=4\nVPR_CONST A=40 B=4\n"
             "FSH_CONST A=2 B=4\nFSH_CONST A=31 B=4\nFSH_CONST A=32 B=4\n"
             "GLOBTM H=28\nGLOBTM H=29");
  // Straight to the device: register 40, pixel register 32, and GLOBTM from register 29;
  // then the vertex shadow's runs 4-5 and 7, 28-31, and the pixel shadow's 2 and 31.
  const std::string f = "[1 2 3 4]", id = "[1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]";
  // The direct sends come first in program order, then the vertex runs in ascending order, then
  // the pixel runs.
  EXPECT_THAT(RecordingStcodeDriver::take(),
    ElementsAre("vs 40 " + f, "ps 32 " + f, "vs 29 " + id, "vs 4 [1 2 3 4 1 2 3 4]", "vs 7 " + f, "vs 28 " + id,
      "ps 2 " + f, "ps 31 " + f));
  // Sending the runs clears both dirty masks.
  EXPECT_EQ(stcode_shadows.vsDirty, 0u);
  EXPECT_EQ(stcode_shadows.psDirty, 0u);
}

TEST_F(StcodeTest, PixelShadowIsNotSentWithoutPixelShaders)
{
  // Without pixel shader support the pixel shadow is neither sent nor left dirty.
  RecordingStcodeDriver::pixelShaders = false;
  runElement("IMM_VEC H=4 1 2 3 4\nFSH_CONST A=2 B=4");
  EXPECT_THAT(RecordingStcodeDriver::take(), IsEmpty());
  EXPECT_EQ(stcode_shadows.psDirty, 0u);
}

TEST_F(StcodeTest, OverrideBlockStandsInForTheGlobals)
{
  // Override list: greal (global 1) at byte 16, gtex (global 3) at byte 20; others read byte 0.
  std::string err;
  ASSERT_TRUE(load_dump_text(std::string(STCODE_FIXTURE) + "class c\n  dyn d override 1:16 override 3:20\nendclass\n", &err))
    << err;
  // The variant is copied out so elem can point at it for the run.
  ShaderDynVariant dv = shdump_slice<ShaderDynVariant>(find_shader_class("c")->dynPool)[0];
  std::vector<uint32_t> data(8);
  float first[4] = {9, 8, 7, 6}, greal = 2.5f;
  memcpy(data.data(), first, 16);
  memcpy(&data[4], &greal, 4);
  // 777 sits at byte 20, where gtex's value is read from.
  data[5] = 777;
  elem.dynVariant = &dv;
  StcodeOverride ovr = {(const uint8_t *)data.data(), uint32_t(data.size() * 4)};
  // @gvec has no pair in the list, so GET_GVEC reads the four floats at byte 0; GET_GINT(real)
  // also reads byte 0.
  runElement("GET_GREAL A=1 B=@greal\nGET_GTEX A=2 B=@gtex\nGET_GVEC A=4 B=@gvec\nGET_GINT(real) A=3 B=@gint", &ovr);
  EXPECT_EQ(reg(1, true), 2.5f);
  // regBits gives the register's raw bits, so the texture value comes through as the stored 777.
  EXPECT_EQ(regBits(2, true), 777u);
  EXPECT_THAT(std::vector<float>(stcode_element_regs() + 4, stcode_element_regs() + 8), ElementsAre(9, 8, 7, 6));
  // An override block already holds converted values: the first value's bits as they are.
  EXPECT_EQ(reg(3, true), 9.0f);
  // A pairing past the block's end is refused.
  StcodeOverride small = {(const uint8_t *)data.data(), 20};
  std::vector<uint32_t> c = assemble_stcode("GET_GTEX A=2 B=@gtex");
  EXPECT_EXIT(exec_element_stcode(elem, c.data(), int(c.size()), &small), ::testing::ExitedWithCode(1),
    fatal_report_starts("exec_stcode: illegal instruction 17 GET_GTEX (index=0)"));
}

TEST_F(StcodeTest, InstanceBufferTakesThePerInstanceRange)
{
  StcodeInstanceBuffer inst;
  memset(&inst, 0, sizeof(inst));
  inst.first = 10;
  inst.end = 14;
  // Register r goes to slot r + base; with base 2, register 11 lands in slot 13, and the range
  // covers registers 10 to 13.
  inst.base = 3 * 4 - 10; // instance 3 of a range of 4 registers
  RecordingStcodeDriver::world = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {7, 8, 9}}};
  TMatrix itm = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}}};
  stcode_set_instance_tm(&itm);
  // Of all these instructions, the log shows only vertex 40, the ZTEST call and the vertex
  // shadow's register 5; the pixel constant and the other states send nothing in this instance
  // run.
  runElement("IMM_VEC H=4 1 2 3 4\nVPR_CONST A=11 B=4\nVPR_CONST A=40 B=4\nVPR_CONST A=5 B=4\n"
             "FSH_CONST A=1 B=4\nTEXTURE A=0 B=4\nFOGDENS H=4\nCOLORWRITE H=1\nFOGCOLOR H=1\nFOGMODE H=1\n"
             "CULL H=1\nZBIAS H=4\nSLOPEZBIAS H=4\nVPR_ARRAY A=0 B=0\nZTEST H=1\nWTM_POS H=8",
    nullptr, &inst);
  // VPR_CONST to register 11 landed in slot 13.
  EXPECT_THAT(std::vector<float>(inst.regs[13], inst.regs[13] + 4), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(RecordingStcodeDriver::take(), ElementsAre("vs 40 [1 2 3 4]", "ztest 1", "vs 5 [1 2 3 4]"));
  // World rows come from the instance's matrix.
  EXPECT_THAT(std::vector<float>(stcode_element_regs() + 8, stcode_element_regs() + 12), ElementsAre(1, 2, 3, 1));
  // GLOBTM in the range: the instance world x view x projection.
  RecordingStcodeDriver::view.identity();
  RecordingStcodeDriver::proj.identity();
  // With identity view and a projection that doubles x, the instance world with translation 1, 2,
  // 3 becomes x scale 2 and translation 2, 2, 3.
  RecordingStcodeDriver::proj.m[0][0] = 2;
  runElement("GLOBTM H=10", nullptr, &inst);
  // GLOBTM at 10 fills slots 12 to 15 with the product transposed, so the translation appears as
  // each row's fourth value.
  EXPECT_THAT(std::vector<float>(inst.regs[12], inst.regs[12] + 4), ElementsAre(2, 0, 0, 2));
  EXPECT_THAT(std::vector<float>(inst.regs[14], inst.regs[14] + 4), ElementsAre(0, 0, 1, 3));
  // With base 250, register 11 maps to slot 261, past the 256 slots, which is fatal.
  inst.base = 250;
  std::vector<uint32_t> c = assemble_stcode("VPR_CONST A=11 B=4");
  EXPECT_EXIT(exec_element_stcode(elem, c.data(), int(c.size()), nullptr, &inst), ::testing::ExitedWithCode(1),
    fatal_report_starts("instance buffer overflow: register 11 goes to slot 261 of 256"));
}

TEST_F(StcodeTest, ACopyOnlyRunFillsItsSlotsAlone)
{
  StcodeInstanceBuffer inst;
  memset(&inst, 0, sizeof(inst));
  inst.first = 10;
  inst.end = 14;
  // With base -6, register 10 maps to slot 4 and register 13 to slot 7.
  inst.base = 4 - 10; // instance 1 of a range of 4 registers
  inst.copyOnly = true;
  TMatrix itm = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}}};
  stcode_set_instance_tm(&itm);
  RecordingStcodeDriver::view.identity();
  RecordingStcodeDriver::proj.identity();
  runElement("IMM_VEC H=4 1 2 3 4\nGLOBTM H=10\nVPR_CONST A=13 B=4\nVPR_CONST A=40 B=4\nVPR_CONST A=5 B=4\n"
             "GLOBTM H=20\nFSH_CONST A=1 B=4\nZTEST H=1\nCULL H=1\nZWRITE_IMM H=1\nBLEND A=2 B=3",
    nullptr, &inst);
  // Identity view and projection leave the instance matrix, so the first transposed row is 1, 0,
  // 0, 1.
  EXPECT_THAT(std::vector<float>(inst.regs[4], inst.regs[4] + 4), ElementsAre(1, 0, 0, 1));
  EXPECT_THAT(std::vector<float>(inst.regs[7], inst.regs[7] + 4), ElementsAre(1, 2, 3, 4));
  // the batch's first element set the states and the constants outside the range
  EXPECT_THAT(RecordingStcodeDriver::take(), IsEmpty());
  // The instance matrix is cleared after use.
  stcode_set_instance_tm(nullptr);
}

TEST_F(StcodeTest, ConstantArrayGoesOutOncePerDraw)
{
  float regs[3][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
  // Three source registers; VPR_ARRAY B=2 sends only the first two.
  ShaderConstArray arr = {regs[0], 3};
  elem.constArray = &arr;
  runElement("VPR_ARRAY A=8 B=2");
  EXPECT_THAT(RecordingStcodeDriver::take(), ElementsAre("vs 8 [1 1 1 1 2 2 2 2]"));
  // The flag records the send, so the rerun below sends nothing.
  EXPECT_TRUE(elem.flags & SHELEM_CONST_ARRAY_SENT);
  exec_element_stcode(elem, code.data(), int(code.size()));
  EXPECT_THAT(RecordingStcodeDriver::take(), IsEmpty());
  // A count of 0 settles on the driver's constant count less the start, written into the code.
  elem.flags = 0;
  // With 40 constants, start 38 leaves room for 2 registers: 40 - 38.
  RecordingStcodeDriver::vsConsts = 40;
  runElement("VPR_ARRAY A=38 B=0");
  EXPECT_EQ(stcode_b(code[0]), 2);
  EXPECT_THAT(RecordingStcodeDriver::take(), ElementsAre("vs 38 [1 1 1 1 2 2 2 2]"));
  elem.flags = 0;
  // From 30 there is room for 10, so all 3 source registers go out.
  runElement("VPR_ARRAY A=30 B=0");
  EXPECT_THAT(RecordingStcodeDriver::take(), ElementsAre("vs 30 [1 1 1 1 2 2 2 2 3 3 3 3]"));
  elem.flags = 0;
  // A start past the constant count is fatal, and the report names the element's class.
  std::vector<uint32_t> c = assemble_stcode("VPR_ARRAY A=41 B=0");
  EXPECT_EXIT(exec_element_stcode(elem, c.data(), int(c.size())), ::testing::ExitedWithCode(1),
    fatal_report_starts("shader 'test_class' arrayStartIndex is 41, but hardware support only 40 VPR constants"));
}

// The last pair of the override list places the array; at any byte, the driver still gets the
// floats (aligned).
TEST_F(StcodeTest, ConstantArrayOfAnOverrideBlockComesFromItsLastPair)
{
  ShaderDynVariant dv;
  // override 0:ofs places the array at byte ofs: a count word followed by that many registers of
  // floats.
  auto load_with_array_at = [&](int ofs) {
    std::string err, text = std::string(STCODE_FIXTURE) + "class c\n  dyn d override 1:0 override 0:" +
                            std::to_string(ofs) + "\nendclass\n";
    ASSERT_TRUE(load_dump_text(text, &err)) << err;
    dv = shdump_slice<ShaderDynVariant>(find_shader_class("c")->dynPool)[0];
    elem.dynVariant = &dv;
    elem.flags = 0;
  };
  load_with_array_at(4);
  // Byte 4 holds count 1, followed by one register of floats 1, 2, 3, 4.
  std::vector<uint32_t> data = {0, 1, 0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u};
  StcodeOverride ovr = {(const uint8_t *)data.data(), uint32_t(data.size() * 4)};
  runElement("VPR_ARRAY A=40 B=4", &ovr);
  EXPECT_THAT(RecordingStcodeDriver::take(), ElementsAre("vs 40 [1 2 3 4]"));
  elem.flags = 0;
  data[1] = 2; // a count past the block's end
  std::vector<uint32_t> c = assemble_stcode("VPR_ARRAY A=40 B=4");
  EXPECT_EXIT(exec_element_stcode(elem, c.data(), int(c.size()), &ovr), ::testing::ExitedWithCode(1),
    fatal_report_starts("exec_stcode: illegal instruction 30 VPR_ARRAY (index=0)"));

  load_with_array_at(6);
  // A start at byte 6 puts the count and the floats off a 4-byte boundary: the count at bytes 6 to
  // 9, two registers at bytes 10 to 41.
  alignas(16) uint8_t block[6 + 4 + 32] = {};
  const uint32_t count = 2;
  const float regs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  memcpy(block + 6, &count, 4);
  memcpy(block + 10, regs, sizeof(regs));
  StcodeOverride unaligned = {block, uint32_t(sizeof(block))};
  runElement("VPR_ARRAY A=40 B=4", &unaligned);
  // Both registers arrive intact although they are read from byte 10.
  EXPECT_THAT(RecordingStcodeDriver::take(), ElementsAre("vs 40 [1 2 3 4 5 6 7 8]"));
}

TEST_F(StcodeTest, CachedRowsFollowTheTransforms)
{
  // A uniform scale of 2 inverts to 0.5, which is LVIEW_X's first component.
  RecordingStcodeDriver::worldView = {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}}};
  runElement("LVIEW_X H=0\nWTM_POS H=4");
  EXPECT_EQ(reg(0, true), 0.5f);
  EXPECT_EQ(reg(4, true), 0.0f);
  RecordingStcodeDriver::worldView = {{{4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {0, 0, 0}}};
  RecordingStcodeDriver::world.m[3][0] = 5;
  // Rerunning the same code picks up the changed transforms: scale 4 gives 0.25, and the world x
  // translation gives 5.
  exec_element_stcode(elem, code.data(), int(code.size()));
  EXPECT_EQ(reg(0, true), 0.25f);
  EXPECT_EQ(reg(4, true), 5.0f);
  // A singular world x view has no inverse: identity axes, not infinities.
  RecordingStcodeDriver::worldView = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 2, 3}}};
  // LVIEW_POS then gives the negated translation -1, -2, -3 with w 1.
  runElement("LVIEW_X H=0\nLVIEW_POS H=4");
  EXPECT_THAT(std::vector<float>(stcode_element_regs(), stcode_element_regs() + 8),
    ElementsAre(1, 0, 0, 0, -1, -2, -3, 1));
}

TEST_F(StcodeTest, LightmapSlotYieldsTheSceneLightmap)
{
  // lightmapOfs marks locals byte 24 as the lightmap slot, holding the 16-bit index 3.
  elem.lightmapOfs = 24;
  int16_t lm = 3;
  memcpy(locals + 24, &lm, 2);
  runElement("GET_TEX A=1 B=24");
  EXPECT_EQ(regBits(1, true), 0u); // no scene
  // The hook maps index 3 to 1003; with no hook the slot yields 0.
  shader_lightmap_texture_hook = [](int index) { return uint32_t(1000 + index); };
  runElement("GET_TEX A=1 B=24");
  EXPECT_EQ(regBits(1, true), 1003u);
}

TEST_F(StcodeTest, TextureRefreshRunsOnlyTheTextureInstructions)
{
  elem.lightmapOfs = 24;
  uint32_t tex[2] = {12, 300};
  memcpy(locals, tex, 8);
  shader_lightmap_texture_hook = [](int) { return 100u; };
  // CULL, VPR_CONST and STENCIL/ON send nothing in a refresh, while the texture fetches, the
  // TEXTURE binds and SAMPLE_CONSTS do run.
  std::vector<uint32_t> c = assemble_stcode("GET_TEX A=1 B=24\nTEXTURE A=0 B=1\nGET_TEX A=2 B=0\nTEXTURE A=1 B=2\n"
                                            "GET_GTEX A=3 B=@gtex\nTEXTURE A=2 B=3\nCULL H=1\nIMM_VEC H=8 1 2 3 4\n"
                                            "VPR_CONST A=1 B=8\nSTENCIL/ON D=1 S1=2 S2=3 4:5\nSAMPLE_CONSTS A=40 B=1");
  exec_element_stcode_textures(elem, c.data(), int(c.size()));
  EXPECT_THAT(RecordingStcodeDriver::take(), ElementsAre("tex 0 100", "tex 1 0", "tex 2 0"));
  // Register 52 is 40 + 12, the width in SAMPLE_CONSTS' last row; 64 is the width of the texture
  // in register 1.
  EXPECT_EQ(reg(52, true), 64.0f);
}
