/*
 * Runs the shader dump against a real device. The first test assembles the sample "flat" class for
 * two shader models, parses the dump, builds its declaration and shaders, and draws one triangle
 * whose pixels are read back. The second writes the dump where the shaders module looks for it and
 * runs five module init/term cycles. After each term the handles are checked as invalid, and every
 * cycle must get the same driver slots back. make_flat_objects is the common path from a parsed
 * dump to driver handles, and TearDown releases the cache and the dump before the driver goes
 * down.
 */
#include "../drv3d/drvTestUtil.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvShaders.h>
#include <shDumpAsm.h>
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderDump.h>
#include <ioSys/ost_files.h>
#include <startup/ost_startup.h>
#include <testMain/testData.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace
{
const DWORD CLEAR_BLUE = 0xFF0000FF, GREEN = 0xFF00FF00;
// In clip space these corners cover the region where y >= x, the upper-left half of the window.
const TestVertex TRIANGLE[3] = {{-1, 1, 0.5f, 1, GREEN}, {1, 1, 0.5f, 1, GREEN}, {-1, -1, 0.5f, 1, GREEN}};

// The driver objects of the loaded dump's class "flat": its declaration and its pass's shaders.
struct FlatObjects
{
  int vdecl = -1, vs = -1, ps = -1;
};

// Uses the first code record of "flat" and the first pass of its first dynamic variant; it returns
// false if the class or that pass is absent.
bool make_flat_objects(FlatObjects &out)
{
  const ShaderClass *flat = find_shader_class("flat");
  if (!flat)
    return false;
  const ShaderCode &code = shdump_slice<ShaderCode>(flat->code)[0];
  std::vector<ShaderChannelTriple> ch;
  for (const ShaderChannelDesc &c : shdump_slice<ShaderChannelDesc>(code.channels))
    ch.push_back({c.t, c.vbu, c.vbui});
  const ShaderPassState *pass = shdump_ptr<ShaderPassState>(shdump_slice<ShaderDynVariant>(code.dynVariants)[0].passOfs[0]);
  if (!pass)
    return false;
  out.vdecl = get_vdecl_for_channels(int(ch.size()), ch.data());
  out.vs = get_vertex_shader_handle(pass->vs);
  out.ps = get_pixel_shader_handle(pass->ps);
  return true;
}

class ShaderDumpDraw : public DriverTest
{
protected:
  // The cache and the dump are released before the driver tears down, and the render hook is
  // restored for later tests.
  void TearDown() override
  {
    release_vdecl_cache();
    release_shader_dump();
    shader_links = shader_links_default;
    DriverTest::TearDown();
  }
};

// The flat class of the sample source, assembled for both shader generations, draws its triangle
// through its own declaration, vertex and pixel shaders.
TEST_F(ShaderDumpDraw, AssembledShadersDrawTheExpectedPixels)
{
  ASSERT_TRUE(bringUp());
  ShaderDumpSource src;
  std::string err;
  ASSERT_TRUE(src.addFile(test_data_dir() + "/src/flat.shd", err)) << err;
  VertexBufferObj *vb = make_test_vb(TRIANGLE, 3);
  ASSERT_NE(vb, nullptr);
  // The hook ignores indices and draws np primitives of type prim starting at vertex sv.
  shader_links.renderElement = [](ShaderElement *, int sv, int, int, int np, int prim) { draw(prim, sv, np); };

  for (const char *model : {"ps20", "ps11"})
  {
    SCOPED_TRACE(model);
    ShdDesc d;
    ASSERT_TRUE(src.build(model, d, err)) << err;
    std::vector<uint8_t> bytes = write_shader_dump(d);
    ASSERT_TRUE(parse_shader_dump(bytes.data(), int(bytes.size()), false));
    FlatObjects flat;
    ASSERT_TRUE(make_flat_objects(flat));
    int vdecl = flat.vdecl, vs = flat.vs, ps = flat.ps;
    ASSERT_GE(vs, 0);
    ASSERT_GE(ps, 0);
    // The cache is released at the end of each iteration, so this model's declaration is again
    // slot 0, and its channels must add up to one TestVertex.
    EXPECT_EQ(get_vdecl_stride(0), int(sizeof(TestVertex)));

    ASSERT_TRUE(beginscene());
    ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(CLEAR_BLUE), 1.0f));
    ASSERT_TRUE(set_vertex_shader(vs));
    ASSERT_TRUE(set_pixel_shader(ps));
    // There is no index buffer, so this is the non-indexed path: start vertex 0, three vertices,
    // one primitive.
    draw_prepared_elem({nullptr, nullptr, vb, vdecl, int(sizeof(TestVertex)), 0, 3, 0, 1});
    ASSERT_TRUE(endscene());
    ASSERT_TRUE(present_frame(true));
    // Alpha is forced on before comparing. Pixel (5,5) maps to about (-0.84, 0.84) and (2,60) to
    // about (-0.94, -0.875), both inside the triangle; (58,58) maps to about (0.81, -0.81),
    // outside it.
    std::vector<DWORD> px(64 * 64);
    ASSERT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, 0, 64, 64, px.data()));
    EXPECT_EQ(px[5 * 64 + 5] | 0xFF000000, GREEN);
    EXPECT_EQ(px[60 * 64 + 2] | 0xFF000000, GREEN);
    EXPECT_EQ(px[58 * 64 + 58] | 0xFF000000, CLEAR_BLUE);
    // Shaders and declarations are released per model so the next parse starts with no handles
    // from this one.
    release_dump_shaders();
    release_vdecl_cache();
  }
  vb->destroy();
}
// Level restarts terminate and initialise the module again: each cycle releases the vertex
// shader and the declaration it made, so the next cycle gets the same driver slots back.
TEST_F(ShaderDumpDraw, ModuleRestartsReuseTheDriverSlots)
{
  ASSERT_TRUE(bringUp());
  ShaderDumpSource src;
  std::string err;
  ASSERT_TRUE(src.addFile(test_data_dir() + "/src/flat.shd", err)) << err;
  ShdDesc d;
  ASSERT_TRUE(src.build("ps20", d, err)) << err;
  std::vector<uint8_t> bytes = write_shader_dump(d);
  // The dump is written under compiledShaders/ in a fresh temporary base path, named for the ps20
  // model the module is set to load.
  char tmpl[] = "/tmp/shrestartXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  mkdir((dir + "/compiledShaders").c_str(), 0755);
  FILE *f = fopen((dir + "/compiledShaders/game.ps20.shdump.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  clear_base_paths();
  std::string base = dir + "/";
  add_base_path(base.c_str());
  // The model index is saved here and restored at the end so later tests see the previous value.
  int saved_model = shader_model_index;
  shader_model_index = 4;
  register_shaders_module();

  std::vector<int> vs_slots, vdecl_slots;
  for (int cycle = 0; cycle < 5; cycle++)
  {
    init_startup_modules(0x21);
    FlatObjects flat;
    ASSERT_TRUE(make_flat_objects(flat));
    int vs = flat.vs, vdecl = flat.vdecl;
    ASSERT_GE(vs, 0);
    ASSERT_GE(vdecl, 0);
    EXPECT_TRUE(set_vertex_shader(vs));
    EXPECT_TRUE(setvdecl(vdecl));
    vs_slots.push_back(vs);
    vdecl_slots.push_back(vdecl);
    // After term the same handles must be rejected by the driver, which proves the module released
    // them.
    term_startup_modules(0x21);
    // released with the module: the driver knows the handles no more
    EXPECT_FALSE(set_vertex_shader(vs)) << cycle;
    EXPECT_FALSE(setvdecl(vdecl)) << cycle;
  }
  // Every cycle must receive the slot of the first cycle, so nothing leaks from one restart to the
  // next.
  EXPECT_THAT(vs_slots, ::testing::Each(vs_slots[0]));
  EXPECT_THAT(vdecl_slots, ::testing::Each(vdecl_slots[0]));

  shader_model_index = saved_model;
  clear_base_paths();
  system(("rm -rf " + dir).c_str());
}
} // namespace
