#include "../drv3d/drvTestUtil.h"
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_shaderConv.h>

// Shaders written in the engine's token formats, converted and drawn through the driver.
namespace
{
struct Vertex
{
  float x, y, z, w;
  DWORD colour;
  float tc[4];
};

// vs 1.1: dcl_position v0; dcl_color v1; dcl_texcoord v2; mov oPos, v0; mov oD0, v1; mov oT0, v2
const uint32_t VPROG[] = {VPT_VERSION, VPT_VERSION_1_1, VPT_DCL, D3DDECLUSAGE_POSITION, 0, VPT_V, 0, VPT_DCL,
  D3DDECLUSAGE_COLOR, 0, VPT_V, 1, VPT_DCL, D3DDECLUSAGE_TEXCOORD, 0, VPT_V, 2, VPT_MOV, VPT_OPOS, VPT_V, 0, VPT_MOV,
  VPT_OD0, VPT_V, 1, VPT_MOV, VPT_OT, 0, VPT_V, 2, VPT_END};

const DWORD TEXEL_RED = 0xFFFF0000, TEXEL_GREEN = 0xFF00FF00, TEXEL_BLUE = 0xFF0000FF;

class ConvertedShaderTest : public DriverTest
{
protected:
  void TearDown() override
  {
    if (texture)
    {
      settex(nullptr, stage);
      texture->destroy();
    }
    DriverTest::TearDown();
  }

  // A 2 x 2 driver texture, red, green / blue, white, point-sampled on the stage.
  void bindQuadrants(int textureStage)
  {
    texture = create_tex(nullptr, 2, 2, TEXCF_NONPOW2 | TEXFMT_A8R8G8B8, 1, "quadrants");
    ASSERT_NE(texture, nullptr) << get_last_error_text();
    const DWORD texels[4] = {TEXEL_RED, TEXEL_GREEN, TEXEL_BLUE, 0xFFFFFFFF};
    ASSERT_TRUE(static_cast<Texture *>(texture)->updateFromImage32((const uint8_t *)texels, 8, 0, 0));
    stage = textureStage;
    texture->setFilter(1);
    texture->setMipFilter(1);
    ASSERT_TRUE(settex(texture, stage));
  }

  // Converts both programs, draws them over the whole window and answers its centre pixel.
  DWORD drawConverted(const std::vector<uint32_t> &pixelTokens, const std::vector<float> &constants, DWORD colour,
    std::initializer_list<float> tc)
  {
    const uint32_t vsd[] = {VSD_REG(0, VSDT_FLOAT4), VSD_REG(5, VSDT_E3DCOLOR), VSD_REG(7, VSDT_FLOAT4), VSD_END};
    int vdecl = create_vdecl(vsd);
    int vs = create_vprog(VPROG, sizeof(VPROG) / 4);
    int ps = create_pixel_shader_ostrel(pixelTokens.data(), (int)pixelTokens.size());
    EXPECT_GE(vdecl, 0);
    EXPECT_GE(vs, 0);
    EXPECT_GE(ps, 0) << lastError();
    if (vdecl < 0 || vs < 0 || ps < 0)
      return 0xDEADBEEF;
    Vertex v[4];
    const float xy[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (int i = 0; i < 4; i++)
    {
      v[i] = {xy[i][0], xy[i][1], 0.5f, 1.0f, colour, {}};
      std::copy(tc.begin(), tc.end(), v[i].tc);
    }
    EXPECT_TRUE(setvdecl(vdecl));
    EXPECT_TRUE(set_vertex_shader(vs));
    EXPECT_TRUE(set_pixel_shader(ps));
    if (!constants.empty())
    {
      EXPECT_TRUE(set_ps_const(0, constants.data(), (int)constants.size() / 4));
    }
    EXPECT_TRUE(beginscene());
    EXPECT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(0xFF000000), 1.0f));
    EXPECT_TRUE(draw_up(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)));
    EXPECT_TRUE(endscene());
    EXPECT_TRUE(present_frame(true));
    DWORD centre = 0;
    EXPECT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 32, 32, 1, 1, &centre));
    set_pixel_shader(-1);
    set_vertex_shader(-1);
    return centre;
  }

  BaseTexture *texture = nullptr;
  int stage = 0;
};

// Channels within +-2 (the window has no alpha).
void expect_colour(DWORD got, DWORD expected)
{
  for (int shift = 0; shift < 24; shift += 8)
    EXPECT_NEAR((int)((got >> shift) & 0xFF), (int)((expected >> shift) & 0xFF), 2)
      << std::hex << "got 0x" << got << ", expected 0x" << expected;
}

TEST_F(ConvertedShaderTest, Ps11ShiftsAndCoIssuesFromTextureCoordinates)
{
  ASSERT_TRUE(bringUp());
  // texcoord t0; mul_x2 r0.rgb, t0, v0; +mov r0.a, c0.b
  const std::vector<uint32_t> ps = {FSH_VERSION, FSH_PS_1_1, FSH_TEXCOORD, FSH_TEX, 0, FSH_MUL, FSH_REG, 0, FSH_RGB,
    FSH_X2, FSH_TEX, 0, FSH_VCOL0, FSH_COISSUE, FSH_MOV, FSH_REG, 0, FSH_A, FSH_CONST, 0, FSH_B, FSH_END};
  expect_colour(drawConverted(ps, {0, 0, 0.75f, 0}, 0xFF808080, {0.5f, 1.0f, 0.25f, 0}), 0xFF80FF40);
}

TEST_F(ConvertedShaderTest, Ps13ComparesABiasedDotProduct)
{
  ASSERT_TRUE(bringUp());
  // texcoord t0; dp4 r1, t0, c0; cmp r0, r1_bias, c1, c2: (0.5 - 0.25) - 0.5 < 0 picks c2
  const std::vector<uint32_t> ps = {FSH_VERSION, FSH_PS_1_3, FSH_TEXCOORD, FSH_TEX, 0, FSH_DP4, FSH_REG, 1, FSH_TEX, 0,
    FSH_CONST, 0, FSH_CMP, FSH_REG, 0, FSH_REG, 1, FSH_BIAS, FSH_CONST, 1, FSH_CONST, 2, FSH_END};
  expect_colour(drawConverted(ps, {1, -1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1}, 0xFFFFFFFF, {0.5f, 0.25f, 0, 0}), TEXEL_GREEN);
}

TEST_F(ConvertedShaderTest, Ps14ReadsATextureAtCoordinatesComputedInPhaseOne)
{
  ASSERT_TRUE(bringUp());
  bindQuadrants(1);
  // texcrd r0.rgb, t0; add r0.rgb, r0, c0; phase; texld r1, r0; mul r0, r1, v0
  const std::vector<uint32_t> ps = {FSH_VERSION, FSH_PS_1_4, FSH_TEXCOORD, FSH_REG, 0, FSH_TEX, 0, FSH_ADD, FSH_REG, 0,
    FSH_RGB, FSH_REG, 0, FSH_CONST, 0, FSH_PHASE, FSH_TEX, FSH_REG, 1, FSH_REG, 0, FSH_MUL, FSH_REG, 0, FSH_REG, 1,
    FSH_VCOL0, FSH_END};
  // (0.25, 0.25) + (0, 0.5) lands on the blue texel
  expect_colour(drawConverted(ps, {0, 0.5f, 0, 0}, 0xFFFFFFFF, {0.25f, 0.25f, 0, 0}), TEXEL_BLUE);
}

TEST_F(ConvertedShaderTest, Ps20SamplesADeclaredSampler)
{
  ASSERT_TRUE(bringUp());
  bindQuadrants(0);
  // dcl v0; dcl t0; dcl_2d s0; texld r0, t0, s0; mul r0, r0, v0; mov oC0, r0
  const std::vector<uint32_t> ps = {FSH_VERSION, FSH_PS_2_0, FSH_DCL, FSH_VCOL0, FSH_DCL, FSH_TEX, 0, FSH_DCL, FSH_2D,
    FSH_SMP, 0, FSH_TEX, FSH_REG, 0, FSH_TEX, 0, FSH_SMP, 0, FSH_MUL, FSH_REG, 0, FSH_REG, 0, FSH_VCOL0, FSH_MOV,
    FSH_OCOL, 0, FSH_REG, 0, FSH_END};
  expect_colour(drawConverted(ps, {}, 0xFF808080, {0.75f, 0.25f, 0, 0}), 0xFF008000);
}
} // namespace
