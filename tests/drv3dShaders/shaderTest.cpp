/*
 * Tests how vertex stream description tokens become D3D vertex elements, including offsets, usages
 * and the limits that are refused. It also tests how declarations, vertex shaders and pixel
 * shaders are created and bound: handle numbering, reuse of freed handles, the exact error texts,
 * the behaviour when pixel shaders are absent, and the emptying of every table on shutdown.
 */
#include "../drv3d/drvTestUtil.h"
#include "../../prog/engine2/drv3d/drvShadersInternal.h"
#include <3d/ost_drvShaders.h>
#include <3d/ost_shaderConv.h>

namespace
{
class ShaderTest : public DriverTest
{
};

// One token list, labelled for failure messages, with the elements drv_vsd_to_elements must
// produce for it.
struct ElementCase
{
  const char *what;
  std::vector<uint32_t> vsd;
  std::vector<D3DVERTEXELEMENT9> elements; // without the end element
};

// Compares all six fields of a vertex element.
bool same(const D3DVERTEXELEMENT9 &a, const D3DVERTEXELEMENT9 &b)
{
  return a.Stream == b.Stream && a.Offset == b.Offset && a.Type == b.Type && a.Method == b.Method &&
         a.Usage == b.Usage && a.UsageIndex == b.UsageIndex;
}

TEST(VertexStreamDescription, TokensGiveTheListedElements)
{
  const uint8_t POS = D3DDECLUSAGE_POSITION, TC = D3DDECLUSAGE_TEXCOORD, COL = D3DDECLUSAGE_COLOR;
  // Offsets grow by each element's size: FLOAT3 takes 12 bytes and D3DCOLOR takes 4, giving 0, 12,
  // 16. A skip of 3 after one FLOAT1 (4 bytes) places the next element at 4 + 12 = 16.
  const ElementCase cases[] = {
    {"elements follow each other", {VSD_REG(0, VSDT_FLOAT3), VSD_REG(5, VSDT_E3DCOLOR), VSD_REG(7, VSDT_FLOAT2), VSD_END},
      {{0, 0, D3DDECLTYPE_FLOAT3, 0, POS, 0}, {0, 12, D3DDECLTYPE_D3DCOLOR, 0, COL, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, 0, TC, 0}}},
    {"a stream token restarts the offset",
      {VSD_STREAM(0), VSD_REG(0, VSDT_FLOAT4), VSD_STREAM(1), VSD_REG(6, VSDT_SHORT2N), VSD_END},
      {{0, 0, D3DDECLTYPE_FLOAT4, 0, POS, 0}, {1, 0, D3DDECLTYPE_SHORT2N, 0, COL, 1}}},
    {"a skip of 3 advances 12 bytes", {VSD_REG(0, VSDT_FLOAT1), VSD_SKIP(3), VSD_REG(3, VSDT_HALF4), VSD_END},
      {{0, 0, D3DDECLTYPE_FLOAT1, 0, POS, 0}, {0, 16, D3DDECLTYPE_FLOAT16_4, 0, D3DDECLUSAGE_NORMAL, 0}}},
    {"high registers", {VSD_REG(17, VSDT_FLOAT1), VSD_REG(18, VSDT_FLOAT1), VSD_REG(15, VSDT_FLOAT1),
                         VSD_REG(31, VSDT_FLOAT1), VSD_END},
      {{0, 0, D3DDECLTYPE_FLOAT1, 0, TC, 15}, {0, 4, D3DDECLTYPE_FLOAT1, 0, TC, 8}, {0, 8, D3DDECLTYPE_FLOAT1, 0, POS, 1},
        {0, 12, D3DDECLTYPE_FLOAT1, 0, TC, 22}}},
    {"type 8 is unused and takes no room, other tokens are ignored",
      {VSD_REG(1, 8), 0x00000012, 0x80000000, VSD_REG(2, VSDT_UBYTE4), VSD_END},
      {{0, 0, D3DDECLTYPE_UNUSED, 0, D3DDECLUSAGE_BLENDWEIGHT, 0}, {0, 0, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_BLENDINDICES, 0}}},
  };
  for (const ElementCase &c : cases)
  {
    Tab<D3DVERTEXELEMENT9> out;
    ASSERT_TRUE(drv_vsd_to_elements(c.vsd.data(), out)) << c.what;
    // The output holds one more element than listed: the end element appended after them.
    ASSERT_EQ(out.size(), (int)c.elements.size() + 1) << c.what;
    for (size_t i = 0; i < c.elements.size(); i++)
      EXPECT_TRUE(same(out[i], c.elements[i])) << c.what << " element " << i << " offset " << out[i].Offset;
    D3DVERTEXELEMENT9 end = D3DDECL_END();
    EXPECT_TRUE(same(out.back(), end)) << c.what;
  }
}

TEST(VertexStreamDescription, LayoutBeyondTheEightBitOffsetOrWithoutEndIsRefused)
{
  // Seventeen FLOAT4 elements would put the last one at offset 256, past 255.
  std::vector<uint32_t> big(17, VSD_REG(7, VSDT_FLOAT4));
  big.push_back(VSD_END);
  Tab<D3DVERTEXELEMENT9> out;
  EXPECT_FALSE(drv_vsd_to_elements(big.data(), out));
  // Fifteen FLOAT4 elements end at 240, and a FLOAT3 starting there still fits.
  std::vector<uint32_t> fits(15, VSD_REG(7, VSDT_FLOAT4));
  fits.push_back(VSD_REG(7, VSDT_FLOAT3));
  fits.push_back(VSD_END);
  out.clear();
  EXPECT_TRUE(drv_vsd_to_elements(fits.data(), out));
  // no end token: the walk stops at its limit instead of running on
  std::vector<uint32_t> endless(1024, 0x00000001);
  out.clear();
  EXPECT_FALSE(drv_vsd_to_elements(endless.data(), out));
}

TEST_F(ShaderTest, DeclarationsAreCreatedAndBound)
{
  ASSERT_TRUE(bringUp());
  const uint32_t vsd[] = {VSD_REG(0, VSDT_FLOAT4), VSD_REG(5, VSDT_E3DCOLOR), VSD_END};
  int a = create_vdecl(vsd);
  int b = create_vdecl(vsd);
  // Handles are issued in order from 0, and an identical description still gets its own entry.
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_TRUE(setvdecl(b));
  // Handle 2 was never created.
  EXPECT_FALSE(setvdecl(2));
  EXPECT_EQ(lastError(), "Bad VDECL");
  EXPECT_FALSE(setvdecl(-1));
  EXPECT_EQ(create_vdecl(nullptr), -1);
  EXPECT_EQ(lastError(), "NULL in create_vdecl(VSD)");
  // Twenty FLOAT4 elements exceed the offset limit, so creation fails with a coded error and no
  // entry is added; the table stays at 2.
  std::vector<uint32_t> big(20, VSD_REG(0, VSDT_FLOAT4));
  big.push_back(VSD_END);
  EXPECT_EQ(create_vdecl(big.data()), -1);
  EXPECT_THAT(lastError(), ::testing::StartsWith("create_vdecl(VSD)\n(Code "));
  EXPECT_EQ(drv_vdecl_table_size(), 2);
  EXPECT_TRUE(set_fvf_vdecl(D3DFVF_XYZ | D3DFVF_DIFFUSE));
}

TEST_F(ShaderTest, VertexShadersFromTokensAndPrograms)
{
  ASSERT_TRUE(bringUp());
  int vs = create_vertex_shader((const uint32_t *)TEST_VS20);
  EXPECT_EQ(vs, 0);
  EXPECT_TRUE(set_vertex_shader(vs));
  EXPECT_TRUE(set_vertex_shader(-1));
  // Only handle 0 exists at this point.
  EXPECT_FALSE(set_vertex_shader(1));
  EXPECT_EQ(lastError(), "Bad VPROG");
  const uint32_t prog[] = {VPT_VERSION, VPT_VERSION_1_1, VPT_MOV, VPT_OPOS, VPT_C, 4, VPT_END};
  // The count is in tokens (7 here), and the program takes the next handle, 1.
  EXPECT_EQ(create_vprog(prog, 7), 1);
  EXPECT_EQ(create_vprog(nullptr, 7), -1);
  EXPECT_EQ(lastError(), "NULL in create_vprog");
  // A zero token count gives the same error text as a null pointer.
  EXPECT_EQ(create_vprog(prog, 0), -1);
  EXPECT_EQ(lastError(), "NULL in create_vprog");
  const float c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(set_vs_const(4, c, 2));
  float back[8] = {};
  // Reads the two registers back from the device: register 4 gets 1..4 and register 5 gets 5..8.
  ASSERT_EQ(realDevice()->GetVertexShaderConstantF(4, back, 2), D3D_OK);
  EXPECT_EQ(back[7], 8.0f);
  const uint32_t garbage[] = {0x12345678, 0x0000FFFF};
  EXPECT_EQ(create_vertex_shader(garbage), -1);
  EXPECT_THAT(lastError(), ::testing::StartsWith("create_vertex_shader\n(Code "));
  // the failed creation left its entry free
  EXPECT_EQ(create_vertex_shader((const uint32_t *)TEST_VS20), 2);
}

TEST_F(ShaderTest, DeletedPixelShaderHandlesAreReusedLastInFirstOut)
{
  ASSERT_TRUE(bringUp());
  for (int i = 0; i < 8; i++)
    ASSERT_EQ(create_pixel_shader((const uint32_t *)TEST_PS20), i);
  // Handles 5 and 7 are freed in that order. The second delete of 7 and the delete of the
  // never-created 100 change nothing.
  delete_pixel_shader(5);
  delete_pixel_shader(7);
  delete_pixel_shader(7);
  delete_pixel_shader(100);
  // Freed handles are reused last in, first out: 7, then 5, and only then the new handle 8.
  EXPECT_EQ(create_pixel_shader((const uint32_t *)TEST_PS20), 7);
  EXPECT_EQ(create_pixel_shader((const uint32_t *)TEST_PS20), 5);
  EXPECT_EQ(create_pixel_shader((const uint32_t *)TEST_PS20), 8);
}

TEST_F(ShaderTest, PixelShaderBindingAndConstants)
{
  ASSERT_TRUE(bringUp());
  int ps = create_pixel_shader((const uint32_t *)TEST_PS20);
  ASSERT_EQ(ps, 0);
  EXPECT_TRUE(set_pixel_shader(ps));
  EXPECT_TRUE(set_pixel_shader(-1));
  EXPECT_FALSE(set_pixel_shader(1));
  // The pixel shader error text differs from the "Bad VPROG" text used for vertex shaders.
  EXPECT_EQ(lastError(), "invalid pixel shader handle");
  delete_pixel_shader(ps);
  EXPECT_TRUE(set_pixel_shader(ps)); // an empty entry unbinds
  const float c[4] = {0.5f, 0.25f, 0, 1};
  EXPECT_TRUE(set_ps_const(2, c, 1));
  const uint32_t garbage[] = {0xFFFF0200, 0x7777, 0x0000FFFF};
  EXPECT_EQ(create_pixel_shader(garbage), -1);
  EXPECT_THAT(lastError(), ::testing::StartsWith("create_pixel_shader error\n(Code "));
  EXPECT_EQ(create_pixel_shader_ostrel(nullptr, 4), -1);
  EXPECT_EQ(lastError(), "create_pixel_shader_ostrel error");
}

// A ps_3_0 input of POSITION index 1 makes a shader the caller later deletes; index 0 is refused with
// -1, and deleting that -1 (as a caller that kept it would) does nothing.
TEST_F(ShaderTest, Ps30PositionInputsCreateOrAnswerMinusOne)
{
  ASSERT_TRUE(bringUp());
  const uint32_t PS3 = 0xFFFF0300, OC0 = 0x800F0800, END = 0x0000FFFF;
  const uint32_t position1[] = {PS3, 0x0200001F, 0x80010000, 0x900F0002, 0x02000001, OC0, 0x90E40002, END};
  const uint32_t position0[] = {PS3, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, OC0, 0x90E40000, END};
  int ps = create_pixel_shader(position1);
  ASSERT_EQ(ps, 0);
  EXPECT_TRUE(set_pixel_shader(ps));
  EXPECT_TRUE(set_pixel_shader(-1));
  // Frees handle 0, which the refused creation must not take.
  delete_pixel_shader(ps);
  int refused = create_pixel_shader(position0);
  EXPECT_EQ(refused, -1);
  EXPECT_THAT(lastError(), ::testing::StartsWith("create_pixel_shader error\n(Code "));
  delete_pixel_shader(refused);
  // the refusal kept the freed handle for the next shader
  EXPECT_EQ(create_pixel_shader(position1), ps);
}

TEST_F(ShaderTest, WithoutPixelShadersBindingAnswersFalseAndKeepsTheLastError)
{
  ASSERT_TRUE(bringUp());
  // With no pixel shader models reported, these calls fail without setting any error text of their
  // own.
  drv.caps.psModels = 0;
  set_last_error("earlier");
  const float c[4] = {};
  EXPECT_FALSE(set_pixel_shader(-1));
  EXPECT_FALSE(set_pixel_shader(0));
  EXPECT_FALSE(set_ps_const(0, c, 1));
  EXPECT_EQ(lastError(), "earlier");
}

TEST_F(ShaderTest, ShutdownReleasesEveryTable)
{
  ASSERT_TRUE(bringUp());
  const uint32_t vsd[] = {VSD_REG(0, VSDT_FLOAT4), VSD_END};
  // Reserving table capacity does not change handle numbering: creations still start at 0.
  reserve_vertex_shaders(128, 64);
  reserve_pixel_shaders(512);
  ASSERT_EQ(create_vdecl(vsd), 0);
  ASSERT_EQ(create_vertex_shader((const uint32_t *)TEST_VS20), 0);
  ASSERT_EQ(create_pixel_shader((const uint32_t *)TEST_PS20), 0);
  ASSERT_EQ(create_pixel_shader((const uint32_t *)TEST_PS20), 1);
  // Leaves handle 0 on the free list and handle 1 live, so shutdown has both to clear.
  delete_pixel_shader(0);
  shutdown_driver();
  EXPECT_EQ(drv_vdecl_table_size(), 0);
  // a new device starts from empty tables and free list
  ASSERT_TRUE(bringUp());
  // After the new bring-up, numbering restarts at 0 for pixel shaders and declarations alike.
  EXPECT_EQ(create_pixel_shader((const uint32_t *)TEST_PS20), 0);
  EXPECT_EQ(create_vdecl(vsd), 0);
}
} // namespace
