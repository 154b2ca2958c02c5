/*
 * Draws one triangle through the test driver with vertex shaders that read constants through the
 * address register and, in vs_2_0, through loops, then reads the window back to check the colour
 * each shader produced. assemble turns shader text into tokens. One pass-through pixel shader and
 * one vertex declaration are made once; each case then binds its own vertex shader, uploads CONSTS
 * and draws inside one scene.
 */
#include "../drv3d/drvTestUtil.h"
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvShaders.h>
#include <shaderAsm.h>
#include <sstream>

namespace
{
const DWORD FLOW_CLEAR_BLUE = 0xFF0000FF, FLOW_GREEN = 0xFF00FF00;
const TestVertex FLOW_TRIANGLE[3] = {{-1, 1, 0.5f, 1, FLOW_GREEN}, {1, 1, 0.5f, 1, FLOW_GREEN}, {-1, -1, 0.5f, 1, FLOW_GREEN}};

std::vector<uint32_t> assemble(const char *text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  std::vector<uint32_t> tokens;
  std::string err;
  // EXPECT rather than ASSERT because ASSERT needs a void function; on failure the error text is
  // printed and whatever tokens were produced are returned.
  EXPECT_TRUE(assemble_d3d_shader(lines, 1, tokens, err)) << err;
  return tokens;
}

// a0 holds c0.x = 3, so c[a0.x + 2] is c5; c2 (what an ignored offset would read) is red.
const float CONSTS[12 * 4] = {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0, //
  0, 0, 0, 0, 0, 0, 0, 0, 0.25f, 0, 0, 0.25f, 0.25f, 0, 0, 0.25f, 0.25f, 0, 0, 0.25f, 0.25f, 0, 0, 0.25f};

// The colour is built from constants read through a0 (both models) and, in vs_2_0, a loop over
// c8..c11 through aL plus a rep adding c5 twice; the stand-in's translation confirms the encoding.
TEST_F(DriverTest, RelativeConstantsAndLoopsDrawTheExpectedColour)
{
  ASSERT_TRUE(bringUp());
  const struct
  {
    const char *vs;
    DWORD colour;
  } cases[] = {
    {"vs_1_1\n"
     "dcl_position v0\n"
     "mov a0.x, c0.x\n"
     "mov oPos, v0\n"
     "mov r0, c[a0.x + 2]\n"
     "add oD0, r0, c2[a0.x]\n",
      0xFF00FFFF},
    {"vs_2_0\n"
     "dcl_position v0\n"
     "defi i0, 4, 8, 1, 0\n"
     "defi i1, 2, 0, 0, 0\n"
     "mova a0.x, c0.x\n"
     "mov oPos, v0\n"
     "mov r0, c1\n"
     "loop aL, i0\n"
     "add r0, r0, c[aL]\n"
     "endloop\n"
     "rep i1\n"
     "add r0, r0, c[2 + a0.x]\n"
     "endrep\n"
     "mov oD0, r0\n",
      0xFFFFFFFF},
  };
  const uint32_t vsd[] = {VSD_REG(0, VSDT_FLOAT4), VSD_REG(5, VSDT_E3DCOLOR), VSD_END};
  int vdecl = create_vdecl(vsd);
  std::vector<uint32_t> pst = assemble("ps_2_0\ndcl v0\nmov oC0, v0");
  int ps = create_pixel_shader(pst.data());
  ASSERT_TRUE(vdecl >= 0 && ps >= 0);
  VertexBufferObj *vb = make_test_vb(FLOW_TRIANGLE, 3);
  ASSERT_NE(vb, nullptr);
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.vs);
    std::vector<uint32_t> vst = assemble(c.vs);
    int vs = create_vertex_shader(vst.data());
    ASSERT_GE(vs, 0) << lastError();
    ASSERT_TRUE(setvdecl(vdecl));
    ASSERT_TRUE(set_vertex_shader(vs));
    ASSERT_TRUE(set_pixel_shader(ps));
    // Twelve registers c0..c11. Case 1 reads c5 twice for (0, 1, 1, 0); case 2 sums c8..c11 to (1,
    // 0, 0, 1), then adds c5 twice for (1, 1, 1, 1).
    ASSERT_TRUE(set_vs_const(0, CONSTS, 12));
    ASSERT_TRUE(beginscene());
    ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(FLOW_CLEAR_BLUE), 1.0f));
    ASSERT_TRUE(setvsrc(0, vb, 0, sizeof(TestVertex)));
    ASSERT_TRUE(draw(D3DPT_TRIANGLELIST, 0, 1));
    ASSERT_TRUE(endscene());
    ASSERT_TRUE(present_frame(true));
    std::vector<DWORD> px(64 * 64);
    ASSERT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, 0, 64, 64, px.data()));
    // Alpha is forced on before comparing, since the vs_1_1 sum leaves alpha 0. Pixel (5, 5) and
    // column 2 of row 60 lie inside the triangle over the upper-left half, since 60 + 2 < 64.
    EXPECT_EQ(px[5 * 64 + 5] | 0xFF000000, c.colour);
    EXPECT_EQ(px[60 * 64 + 2] | 0xFF000000, c.colour);
    // Column 58 of row 58 is past the diagonal edge, so it keeps the clear colour.
    EXPECT_EQ(px[58 * 64 + 58] | 0xFF000000, FLOW_CLEAR_BLUE);
  }
  vb->destroy();
}
} // namespace
