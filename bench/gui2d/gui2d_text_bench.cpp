// 20 000 glyphs a frame at 1280 x 720 on llvmpipe: draw_str with the cache's flush against a plain
// loop writing the same vertices and indices into arrays and drawing them straight through the
// driver, in alternated rounds (wall clock: the rasteriser's threads do the drawing). Each round
// ends by reading a pixel back, so the frame is finished.
#include "ostrelPaths.h"
#include "../common/alternated.h"
#include "../common/driverBringUp.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <d3d9/ost_d3d9_profile.h>
#include <gui/ost_stdGuiRender.h>
#include <qfbWrite.h>
#include <shDumpAsm.h>
#include <shDumpWrite.h>
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderVars.h>
#include <stdio.h>
#include <string>
#include <vector>

using namespace StdGuiRender;

namespace
{
const int LINES = 200, PER_LINE = 100; // 20 000 glyphs
std::string line_text;

void finish_frame()
{
  DWORD px;
  endscene();
  ost_d3d9_read_window_pixels(get_d3d_device(), 0, 0, 1, 1, &px);
}

void subject()
{
  beginscene();
  start_render();
  set_color(Z3DCOLOR(255, 255, 255, 255));
  for (int l = 0; l < LINES; l++)
  {
    goto_xy(4, float(14 + l * 3));
    draw_str(line_text.c_str());
  }
  end_render();
  finish_frame();
}

std::vector<GuiVertex> ref_verts;
std::vector<uint16_t> ref_indices;
ShaderElement *ref_elem = nullptr;
int ref_vdecl = -1;

void reference()
{
  beginscene();
  start_render();
  const FontRec &f = *get_font_rec(get_font());
  ref_verts.clear();
  ref_indices.clear();
  for (int l = 0; l < LINES; l++)
  {
    float pen = 4, y = float(14 + l * 3);
    for (char ch : line_text)
    {
      const FontGlyph &g = *f.glyph8(uint8_t(ch));
      int16_t x0 = int16_t((pen + f.xOfs + g.x0) * 8), x1 = int16_t((pen + f.xOfs + g.x1) * 8);
      int16_t y0 = int16_t((y + f.yOfs + g.y0) * 8), y1 = int16_t((y + f.yOfs + g.y1) * 8);
      int16_t u0 = int16_t(g.u0 * 4096), v0 = int16_t(g.v0 * 4096), u1 = int16_t(g.u1 * 4096), v1 = int16_t(g.v1 * 4096);
      int16_t w = int16_t(g.x1 - g.x0), h = int16_t(g.y1 - g.y0);
      uint16_t b = uint16_t(ref_verts.size() % 65536);
      ref_verts.push_back({x0, y0, 0xFFFFFFFFu, u0, v0, int16_t(-w), int16_t(-h)});
      ref_verts.push_back({x0, y1, 0xFFFFFFFFu, u0, v1, int16_t(-w), h});
      ref_verts.push_back({x1, y1, 0xFFFFFFFFu, u1, v1, w, h});
      ref_verts.push_back({x1, y0, 0xFFFFFFFFu, u1, v0, w, int16_t(-h)});
      for (uint16_t i : {0, 2, 1, 2, 0, 3})
        ref_indices.push_back(uint16_t(b + i));
      pen += g.advance;
    }
  }
  set_global_shader_int(find_shader_var_id("hasTexture"), 2);
  set_global_shader_int(find_shader_var_id("transparent"), 1);
  set_global_shader_texture(find_shader_var_id("tex"), f.texIds[0]);
  ref_elem->setStates(0, true);
  setvdecl(get_vdecl_handle(ref_vdecl));
  // 16-bit indices reach 16 384 quads a call: the 20 000 go in two
  const int QUADS_PER_CALL = 16384, quads = int(ref_verts.size() / 4);
  for (int q = 0; q < quads; q += QUADS_PER_CALL)
  {
    int n = quads - q < QUADS_PER_CALL ? quads - q : QUADS_PER_CALL;
    drawind_up(n * 4, n * 2, &ref_indices[size_t(q) * 6], &ref_verts[size_t(q) * 4], sizeof(GuiVertex));
  }
  set_global_shader_texture(find_shader_var_id("tex"), -1);
  end_render();
  finish_frame();
}

void BM_GuiText(benchmark::State &state)
{
  ost_d3d9_set_profile([] {
    OstD3D9Profile p = ost_d3d9_default_profile();
    p.adapters[0].desktopMode = {1920, 1080, 60, D3DFMT_X8R8G8B8};
    return p;
  }());
  if (!benchdriver::bring_up_driver("OstrelGuiBench", "gui2d bench", "1280x720"))
  {
    state.SkipWithError("no driver");
    return;
  }
  ShaderDumpSource src;
  std::string err;
  ShdDesc d;
  if (!src.addFile(GUI_SHADER_SOURCE, err) || !src.build("ps20", d, err))
  {
    state.SkipWithError(err.c_str());
    return;
  }
  std::vector<uint8_t> dump = write_shader_dump(d);
  parse_shader_dump(dump.data(), int(dump.size()), false);
  save_qfb("/tmp/gui2d_bench_box.bin", qfb_box_font("Box", 12));
  font_screen_height = 720;
  load_font_file(720, "/tmp/gui2d_bench_box");
  init();
  set_font(0, 0);
  for (int i = 0; i < PER_LINE; i++)
    line_text.push_back(char(33 + i % 94));
  ShaderMaterial *mat = new_shader_material_by_name("gui_default", nullptr);
  mat->addRef();
  ref_elem = mat->makeElement();
  const ShaderChannelTriple ch[4] = {
    {0x60000, SCUSAGE_POS, 0}, {0x40000, SCUSAGE_VCOL, 0}, {0x60000, SCUSAGE_TC, 0}, {0x60000, SCUSAGE_TC, 1}};
  ref_vdecl = get_vdecl_for_channels(4, ch);

  for (auto _ : state)
    subject();
  bool ok = report_alternated("draw_str 20000 glyphs + flush / plain arrays and one draw", 7, 15, 1.5, subject,
    reference, true);
  state.counters["within_limit"] = ok;

  mat->delRef();
  close();
  close_fonts();
  release_global_shader_textures();
  release_vdecl_cache();
  release_dump_shaders();
  release_shader_dump();
  shutdown_driver();
}
BENCHMARK(BM_GuiText)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
