#include "drvTestUtil.h"
#include "../../prog/engine2/drv3d/drvShadersInternal.h"
#include <3d/ost_drvShaders.h>

// The device refuses Reset while anyone holds the back buffer or a default-pool surface: the
// driver's reset lets go of its own first.
TEST_F(DriverTest, ResetDropsTheDriversSurfaceReferencesBeforeReset)
{
  ASSERT_TRUE(bringUp());
  IDirect3DDevice9 *d = realDevice();

  // Someone else holding the back buffer makes the reset fail, and the device waits for another.
  IDirect3DSurface9 *held = nullptr;
  ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &held), D3D_OK);
  ost_d3d9_lose_device(d, 0);
  EXPECT_FALSE(reset_device());
  EXPECT_EQ(lastError(), "reset\n(Code 8876086C)");
  EXPECT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  held->Release();

  // With only the driver's own references the reset works, again and again.
  for (int i = 0; i < 2; i++)
  {
    EXPECT_TRUE(reset_device()) << lastError();
    EXPECT_EQ(d->TestCooperativeLevel(), D3D_OK);
    ost_d3d9_lose_device(d, 0);
  }
  EXPECT_TRUE(reset_device()) << lastError();
  EXPECT_TRUE(beginscene());
  EXPECT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(0xFF00FF00), 1.0f));
  EXPECT_TRUE(endscene());
}

TEST(VertexStreamDescription, EachElementStartsWithinTheEightBitOffset)
{
  // sixteen FLOAT4 elements: the last starts at 240 and ends at 256
  std::vector<uint32_t> sixteen(16, VSD_REG(7, VSDT_FLOAT4));
  sixteen.push_back(VSD_END);
  Tab<D3DVERTEXELEMENT9> out;
  ASSERT_TRUE(drv_vsd_to_elements(sixteen.data(), out));
  ASSERT_EQ(out.size(), 17);
  EXPECT_EQ(out[15].Offset, 240);
  // a skip may end at 256 as long as no element follows
  const uint32_t skipped[] = {VSD_REG(0, VSDT_FLOAT4), VSD_SKIP(15), VSD_SKIP(15), VSD_SKIP(15), VSD_SKIP(15),
    VSD_STREAM(1), VSD_REG(5, VSDT_E3DCOLOR), VSD_END};
  out.clear();
  EXPECT_TRUE(drv_vsd_to_elements(skipped, out));
  // an element starting at 256 is refused
  std::vector<uint32_t> seventeen(sixteen);
  seventeen.insert(seventeen.end() - 1, VSD_REG(0, VSDT_FLOAT1));
  out.clear();
  EXPECT_FALSE(drv_vsd_to_elements(seventeen.data(), out));
  const uint32_t afterSkip[] = {VSD_SKIP(15), VSD_SKIP(15), VSD_SKIP(15), VSD_SKIP(15), VSD_SKIP(4),
    VSD_REG(0, VSDT_FLOAT1), VSD_END};
  out.clear();
  EXPECT_FALSE(drv_vsd_to_elements(afterSkip, out));
}

TEST_F(DriverTest, DeviceTakesADeclarationWithAnElementAtOffset240)
{
  ASSERT_TRUE(bringUp());
  std::vector<uint32_t> sixteen(16, VSD_REG(7, VSDT_FLOAT4));
  sixteen.push_back(VSD_END);
  EXPECT_GE(create_vdecl(sixteen.data()), 0) << lastError();
  std::vector<uint32_t> seventeen(17, VSD_REG(7, VSDT_FLOAT4));
  seventeen.push_back(VSD_END);
  EXPECT_EQ(create_vdecl(seventeen.data()), -1);
}
