/*
 * Sets up and tears down each GUI test and provides its file and frame helpers. SetUp brings the
 * driver up on a 1920 x 1080 desktop profile and builds a "ps20" shader dump from two sources,
 * then parses it. It also wraps the render hook to count draws, makes a temporary folder,
 * initialises the renderer at font height 720 and opens a scene. TearDown undoes each of these.
 * The helpers write font files into that folder and read back a presented frame.
 */
#include "ostrelPaths.h"
#include "guiTestUtil.h"
#include "../../prog/engine2/dynRender/dynRenderInternal.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <shDumpAsm.h>
#include <shDumpWrite.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <testMain/testData.h>
#include <stdio.h>
#include <stdlib.h>

// Static so the captureless render hook set in SetUp can count into it; SetUp zeroes it for each
// test.
int GuiTest::draws = 0;

void GuiTest::SetUp()
{
  DriverTest::SetUp();
  // a desktop wide enough for a 1280 x 720 window
  ost_d3d9_set_profile(profile_with([](OstD3D9Adapter &a) { a.desktopMode = {1920, 1080, 60, D3DFMT_X8R8G8B8}; }));
  useSettings(driverSettings());
  ASSERT_TRUE(bringUp());
  ShaderDumpSource src;
  std::string err;
  ASSERT_TRUE(src.addFile(GUI_SHADER_SOURCE, err)) << err;
  ASSERT_TRUE(src.addFile(test_data_dir() + "/gui_other.shd", err)) << err;
  ShdDesc d;
  ASSERT_TRUE(src.build("ps20", d, err)) << err;
  // Kept in the member for the life of the test, alongside the parsed dump.
  dumpBytes = write_shader_dump(d);
  ASSERT_TRUE(parse_shader_dump(dumpBytes.data(), int(dumpBytes.size()), false));
  draws = 0;
  // Counts, then forwards to the default hook so pixels are still drawn; TearDown puts the default
  // back.
  dyn_render_driver.render = [](ShaderElement *e, int sv, int nv, int si, int np) {
    draws++;
    dyn_render_driver_default.render(e, sv, nv, si, np);
  };
  char tmpl[] = "/tmp/gui2dXXXXXX";
  // mkdtemp replaces the XXXXXX in place, so tmpl then holds the folder's path.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  tmp = tmpl;
  StdGuiRender::font_screen_height = 720;
  StdGuiRender::init();
  // Remembers whether a scene is open, so TearDown ends it only if readFrame has not.
  inScene = beginscene();
}

void GuiTest::TearDown()
{
  if (inScene)
    endscene();
  StdGuiRender::close();
  StdGuiRender::close_fonts();
  font_alias_clear();
  StdGuiRender::utf8_text = false;
  StdGuiRender::font_screen_height = 0;
  dyn_render_driver = dyn_render_driver_default;
  release_global_shader_textures();
  release_vdecl_cache();
  release_dump_shaders();
  release_shader_dump();
  // tmp stays empty when an assertion returned from SetUp before mkdtemp, so no removal is run
  // then.
  if (!tmp.empty())
    system(("rm -rf " + tmp).c_str());
  DriverTest::TearDown();
}

std::string GuiTest::writeFile(const std::string &name, const std::vector<uint8_t> &bytes)
{
  std::string path = tmp + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f)
  {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

int GuiTest::loadBoxFont(int version)
{
  QfbFile f = qfb_box_font("Box", 12);
  f.version = version;
  writeFile("box.bin", write_qfb(f));
  int before = StdGuiRender::get_font_count();
  // Loaded by the base path without ".bin"; the font count taken before loading is answered as the
  // new font's index and made current with spacing 0.
  load_font_file(720, (tmp + "/box").c_str());
  StdGuiRender::set_font(before, 0);
  return before;
}

std::vector<DWORD> GuiTest::readFrame()
{
  std::vector<DWORD> px(size_t(W) * H);
  // Cleared before endscene, so TearDown never ends this scene a second time, even when endscene
  // fails.
  inScene = false;
  EXPECT_TRUE(endscene());
  EXPECT_TRUE(present_frame(true));
  EXPECT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, 0, W, H, px.data()));
  // Alpha is forced to 255, so comparisons depend only on the colour channels.
  for (DWORD &p : px)
    p |= 0xFF000000;
  return px;
}
