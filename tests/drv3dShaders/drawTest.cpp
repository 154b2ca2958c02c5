/*
 * Draws a red triangle from a driver vertex buffer, a vertex declaration and vertex and pixel
 * shaders, then reads the 64x64 window back. Drawing and checking run once, then again after a
 * device loss and reset. The same handles and buffer must still draw correctly after the reset.
 */
#include "../drv3d/drvTestUtil.h"
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvShaders.h>

namespace
{
const DWORD CLEAR_BLUE = 0xFF0000FF, RED = 0xFFFF0000;
const TestVertex TRIANGLE[3] = {{-1, 1, 0.5f, 1, RED}, {1, 1, 0.5f, 1, RED}, {-1, -1, 0.5f, 1, RED}};

class DriverObjectDrawTest : public DriverTest
{
protected:
  void bindAndDraw(VertexBufferObj *vb, int vdecl, int vs, int ps)
  {
    // Two constant registers starting at 0: the first is all ones, the second all zeros.
    const float c[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    ASSERT_TRUE(setvdecl(vdecl));
    ASSERT_TRUE(set_vertex_shader(vs));
    ASSERT_TRUE(set_pixel_shader(ps));
    ASSERT_TRUE(set_vs_const(0, c, 2));
    ASSERT_TRUE(beginscene());
    ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(CLEAR_BLUE), 1.0f));
    ASSERT_TRUE(setvsrc(0, vb, 0, sizeof(TestVertex)));
    ASSERT_TRUE(draw(D3DPT_TRIANGLELIST, 0, 1));
    ASSERT_TRUE(endscene());
    ASSERT_TRUE(present_frame(true));
  }
  void expectTriangle()
  {
    std::vector<DWORD> px(64 * 64);
    ASSERT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, 0, 64, 64, px.data()));
    // Alpha is forced to 0xFF so that only the colour channels are compared.
    EXPECT_EQ(px[5 * 64 + 5] | 0xFF000000, RED);
    EXPECT_EQ(px[60 * 64 + 2] | 0xFF000000, RED);
    // The triangle's corners are top-left, top-right and bottom-left, so the pixel at (58,58),
    // near the bottom-right, must still show the clear colour.
    EXPECT_EQ(px[58 * 64 + 58] | 0xFF000000, CLEAR_BLUE);
  }
};

TEST_F(DriverObjectDrawTest, TriangleFromDriverObjectsIsDrawnBeforeAndAfterAReset)
{
  ASSERT_TRUE(bringUp());
  const uint32_t vsd[] = {VSD_REG(0, VSDT_FLOAT4), VSD_REG(5, VSDT_E3DCOLOR), VSD_END};
  int vdecl = create_vdecl(vsd);
  int vs = create_vertex_shader((const uint32_t *)TEST_VS20);
  int ps = create_pixel_shader((const uint32_t *)TEST_PS20);
  ASSERT_TRUE(vdecl >= 0 && vs >= 0 && ps >= 0);
  VertexBufferObj *vb = make_test_vb(TRIANGLE, 3);
  ASSERT_NE(vb, nullptr);
  bindAndDraw(vb, vdecl, vs, ps);
  expectTriangle();

  ost_d3d9_lose_device(realDevice(), 0);
  ASSERT_TRUE(reset_3d_device());
  bindAndDraw(vb, vdecl, vs, ps);
  expectTriangle();
  vb->destroy();
}
} // namespace
