/*
 * Draws a real triangle through the shader-material path on a test device. For each pixel-shader
 * model and each state-block setting, tint.shd is built, written to a dump and parsed, and a
 * "tint" material with a red diffuse colour draws its element over two frames, after which the
 * window pixels are read back. Each iteration releases its material, dump shaders and vertex
 * declarations before the next one parses its own dump. TearDown repeats those releases, so a
 * failed assertion partway through the loop leaves no state behind for the next test.
 */
#include "../drv3d/drvTestUtil.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <3d/ost_drvBuffers.h>
#include <shDumpAsm.h>
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderElement.h>
#include <testMain/testData.h>

namespace
{
const DWORD CLEAR_BLUE = 0xFF0000FF, RED = 0xFFFF0000;
// The vertices cover the upper-left half of clip space, so pixels (5,5) and (2,60) lie inside the
// triangle and (58,58) lies outside it. The vertex colour is green, so seeing red proves the
// material colour is what reaches the pixels.
const TestVertex TRIANGLE[3] = {{-1, 1, 0.5f, 1, 0xFF00FF00}, {1, 1, 0.5f, 1, 0xFF00FF00}, {-1, -1, 0.5f, 1, 0xFF00FF00}};

class ShaderMaterialDraw : public DriverTest
{
protected:
  void TearDown() override
  {
    // State-block usage is reset first, and the release calls follow, so the next test starts with
    // state blocks off and no dump loaded.
    set_shader_use_stateblocks(false);
    release_vdecl_cache();
    release_dump_shaders();
    release_shader_dump();
    DriverTest::TearDown();
  }
};

// The material's diffuse colour reaches the pixels through local initialisation, the dynamic code
// and the vertex shader's constant, drawn by the element with and without state blocks.
TEST_F(ShaderMaterialDraw, ElementDrawsTheMaterialColour)
{
  ASSERT_TRUE(bringUp());
  ShaderDumpSource src;
  std::string err;
  ASSERT_TRUE(src.addFile(test_data_dir() + "/tint.shd", err)) << err;
  VertexBufferObj *vb = make_test_vb(TRIANGLE, 3);
  ASSERT_NE(vb, nullptr);

  // State-block usage is chosen before the material exists, because materialTest shows that
  // changing it once materials are alive is fatal.
  for (bool blocks : {false, true})
    for (const char *model : {"ps20", "ps11"})
    {
      SCOPED_TRACE(std::string(model) + (blocks ? " with state blocks" : ""));
      ShdDesc d;
      ASSERT_TRUE(src.build(model, d, err)) << err;
      std::vector<uint8_t> bytes = write_shader_dump(d);
      ASSERT_TRUE(parse_shader_dump(bytes.data(), int(bytes.size()), false));
      set_shader_use_stateblocks(blocks);
      ShaderMaterialDesc desc;
      ShaderMaterialDesc::setString(desc.className, "tint");
      desc.diffuse = Color4(1, 0, 0, 1);
      ShaderMaterial *mat = new_shader_material(&desc);
      ASSERT_NE(mat, nullptr);
      mat->addRef();
      ShaderElement *elem = mat->makeElement();
      ASSERT_NE(elem, nullptr);
      ShdSpan<ShaderChannelDesc> chans = elem->getChannels();
      std::vector<ShaderChannelTriple> ch;
      for (const ShaderChannelDesc &c : chans)
        ch.push_back({c.t, c.vbu, c.vbui});
      int vdecl = get_vdecl_for_channels(int(ch.size()), ch.data());

      // Two frames are drawn so that, with state blocks on, the first draw records the blocks and
      // the second draw applies the recorded ones. Both frames must give the same pixels.
      for (int frame = 0; frame < 2; frame++)
      {
        ASSERT_TRUE(beginscene());
        ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(CLEAR_BLUE), 1.0f));
        draw_prepared_elem({elem, nullptr, vb, vdecl, int(sizeof(TestVertex)), 0, 3, 0, 1});
        ASSERT_TRUE(endscene());
        ASSERT_TRUE(present_frame(true));
        std::vector<DWORD> px(64 * 64);
        ASSERT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, 0, 64, 64, px.data()));
        // Only the colour bits are compared: alpha is forced to full before the comparison.
        EXPECT_EQ(px[5 * 64 + 5] | 0xFF000000, RED);
        EXPECT_EQ(px[60 * 64 + 2] | 0xFF000000, RED);
        EXPECT_EQ(px[58 * 64 + 58] | 0xFF000000, CLEAR_BLUE);
      }
      if (blocks)
      {
        EXPECT_GE(elem->passStates[0], 0) << "recorded at the first draw";
      }
      // The material is released before state blocks are switched off, since that switch is fatal
      // while any material exists.
      mat->delRef();
      set_shader_use_stateblocks(false);
      release_dump_shaders();
      release_vdecl_cache();
    }
  vb->destroy();
}
} // namespace
