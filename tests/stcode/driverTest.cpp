// Shader code over the real driver (offscreen): texture handles and the default driver calls.
#include "../drv3d/drvTestUtil.h"
#include "stcodeTestUtil.h"
#include <3d/ost_drvTextures.h>
#include <texWriters.h>

using ::testing::ElementsAre;

// Fixture that brings up the offscreen driver, sends stcode driver calls to the default driver
// instead of the recording one, and loads the shared dump.
class StcodeDriverTest : public DriverTest
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    stcode_driver = stcode_driver_default;
    ASSERT_TRUE(bringUp());
    ASSERT_TRUE(load_dump_text(STCODE_FIXTURE));
  }
  void TearDown() override
  {
    // The dump is released before the driver is torn down, the reverse of SetUp's order.
    release_shader_dump();
    DriverTest::TearDown();
  }
  // Runs block code with register 0 holding a texture handle.
  void runWithTexture(uint32_t handle, const std::string &body)
  {
    std::vector<uint32_t> c = assemble_stcode(body);
    stcode_block_regs();
    // The handle's raw bits go into register 0, which the test programs name as their B operand.
    memcpy(stcode_block_regs(), &handle, 4);
    exec_stcode(c.data(), int(c.size()));
  }
  BaseTexture *cubeTexture()
  {
    DdsDesc d;
    EXPECT_TRUE(dds_masks_for_format(21 /* A8R8G8B8 */, d));
    // The cube is 4 by 4 with all six faces, written as an in-memory DDS file and loaded from it.
    d.width = d.height = 4;
    d.caps2 = DDS_CUBEMAP | DDS_CUBEMAP_ALL_FACES;
    std::vector<uint8_t> file = write_dds(d, make_dds_body(d, 3));
    return create_dds_cubetex(file.data(), int(file.size()), 0, 1, 0, "cube");
  }
};

TEST_F(StcodeDriverTest, HandlesNameLiveTexturesOnly)
{
  // Null maps to handle 0, and handle 0 maps back to null.
  EXPECT_EQ(get_texture_handle(nullptr), 0u);
  EXPECT_EQ(get_texture_by_handle(0), nullptr);
  BaseTexture *a = create_tex(nullptr, 16, 8, TEXCF_RGB, 1, "a");
  ASSERT_TRUE(a);
  uint32_t ha = get_texture_handle(a);
  EXPECT_NE(ha, 0u);
  // Asking again returns the same handle.
  EXPECT_EQ(get_texture_handle(a), ha);
  EXPECT_EQ(get_texture_by_handle(ha), a);
  a->destroy();
  // Once the texture is destroyed, its handle resolves to null.
  EXPECT_EQ(get_texture_by_handle(ha), nullptr);
  // The freed slot is used again under another handle.
  BaseTexture *b = create_tex(nullptr, 16, 8, TEXCF_RGB, 1, "b");
  ASSERT_TRUE(b);
  uint32_t hb = get_texture_handle(b);
  EXPECT_NE(hb, ha);
  // The low 20 bits give the slot, which b reuses; the upper bits differ, so the stale handle
  // still fails.
  EXPECT_EQ(hb & 0xFFFFF, ha & 0xFFFFF);
  EXPECT_EQ(get_texture_by_handle(ha), nullptr);
  EXPECT_EQ(get_texture_by_handle(hb), b);
  // hb + 1 changes the slot bits, and no live texture sits in that slot.
  EXPECT_EQ(get_texture_by_handle(hb + 1), nullptr);
  b->destroy();
}

TEST_F(StcodeDriverTest, TextureInstructionsReachTheDriver)
{
  BaseTexture *tex = create_tex(nullptr, 16, 8, TEXCF_RGB, 1, "t");
  ASSERT_TRUE(tex);
  // TEXTURE binds register 0's texture to stage 2, SAMPLE_CONSTS at 4 fills registers 4 to 19, and
  // HALF_INV_SIZE fills registers 20 to 23.
  runWithTexture(get_texture_handle(tex), "TEXTURE A=2 B=0\nSAMPLE_CONSTS A=4 B=0\nHALF_INV_SIZE A=20 B=0");
  EXPECT_EQ(drv_state_cache.stageTex[2], tex);
  float *r = stcode_block_regs();
  // Registers 16 to 19 are the last row of SAMPLE_CONSTS: width 16, height 8, then 255 and -128.
  // HALF_INV_SIZE gives 0.5/16 and 0.5/8.
  EXPECT_THAT(std::vector<float>(r + 16, r + 24), ElementsAre(16, 8, 255, -128, 0.5f / 16, 0.5f / 8, 0, 0));

  BaseTexture *cube = cubeTexture();
  ASSERT_TRUE(cube) << lastError();
  // Marker value 9 shows which registers the cube runs leave alone.
  std::string marks = "IMM_VEC H=4 9 9 9 9\nIMM_VEC H=16 9 9 9 9\nIMM_VEC H=20 9 9 9 9\n";
  runWithTexture(get_texture_handle(cube), marks + "SAMPLE_CONSTS A=4 B=0\nHALF_INV_SIZE A=20 B=0");
  EXPECT_THAT(std::vector<float>(r + 16, r + 24), ElementsAre(9, 9, 9, 9, 9, 9, 9, 9));
  // r[4] is the first SAMPLE_CONSTS register, so the cube run writes none of the 16.
  EXPECT_EQ(r[4], 9.0f);
  // A handle of a destroyed texture counts as no texture.
  uint32_t stale = get_texture_handle(tex);
  tex->destroy();
  runWithTexture(stale, "SAMPLE_CONSTS A=4 B=0\nTEXTURE A=2 B=0");
  // The stale handle acts as a null texture: the last row reads 1, 1, 255, -128, the null
  // texture's 1 by 1 size.
  EXPECT_THAT(std::vector<float>(r + 16, r + 20), ElementsAre(1, 1, 255, -128));
  EXPECT_EQ(drv_state_cache.stageTex[2], nullptr);
  cube->destroy();
}

TEST_F(StcodeDriverTest, StatesAndConstantsReachTheDevice)
{
  // Only the device state cache is checked; the vertex constant sent from register 4 is not.
  runWithTexture(0, "CULL H=1\nIMM_VEC H=4 1 2 3 4\nVPR_CONST A=3 B=4\nFOGMODE H=2");
  EXPECT_EQ(drv_state_cache.cullMode, 1);
  EXPECT_EQ(drv_state_cache.fogType, 2);
}
