// 20 000 glyphs a frame at 1280 x 720 on llvmpipe: draw_str with the cache's flush against a plain
// loop writing the same vertices and indices into arrays and drawing them straight through the
// driver, in alternated rounds (wall clock: the rasteriser's threads do the drawing). Each round
// ends by reading a pixel back, so the frame is finished. The same for 10 000 small untextured
// rectangles through render_rect against the plain loop writing their quads, and 10 000 GUI nodes
// with framed-box visuals (a fill and four border strips each) against the plain loop writing
// those quads.
#include "ostrelPaths.h"
#include "../common/alternated.h"
#include "../common/benchLength.h"
#include "../common/driverBringUp.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <d3d9/ost_d3d9_profile.h>
#include <gui/ost_stdGuiRender.h>
#include <guiLua/ost_gui.h>
#include <guiLua/ost_guiIds.h>
#include <guiLua/ost_guiStd.h>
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

// Draws the quads of ref_verts and ref_indices: 16-bit indices reach 16 384 quads a call.
void draw_ref_quads()
{
  const int QUADS_PER_CALL = 16384, quads = int(ref_verts.size() / 4);
  for (int q = 0; q < quads; q += QUADS_PER_CALL)
  {
    int n = quads - q < QUADS_PER_CALL ? quads - q : QUADS_PER_CALL;
    drawind_up(n * 4, n * 2, &ref_indices[size_t(q) * 6], &ref_verts[size_t(q) * 4], sizeof(GuiVertex));
  }
}

// One untextured quad in pixels into ref_verts and ref_indices, as render_rect writes it.
void push_ref_quad(float x0, float y0, float x1, float y1, uint32_t c)
{
  int16_t a = int16_t(x0 * 8), b = int16_t(y0 * 8), e = int16_t(x1 * 8), f = int16_t(y1 * 8);
  uint16_t base = uint16_t(ref_verts.size() % 65536);
  ref_verts.push_back({a, b, c, 0, 0, 0, 0});
  ref_verts.push_back({a, f, c, 0, 0, 0, 0});
  ref_verts.push_back({e, f, c, 0, 0, 0, 0});
  ref_verts.push_back({e, b, c, 0, 0, 0, 0});
  for (uint16_t k : {0, 2, 1, 2, 0, 3})
    ref_indices.push_back(uint16_t(base + k));
}

// Draws the untextured, opaque quads written and finishes the frame.
void finish_untextured_ref_quads()
{
  set_global_shader_int(find_shader_var_id("hasTexture"), 0);
  set_global_shader_int(find_shader_var_id("transparent"), 0);
  ref_elem->setStates(0, true);
  setvdecl(get_vdecl_handle(ref_vdecl));
  draw_ref_quads();
  end_render();
  finish_frame();
}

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
  draw_ref_quads(); // the 20 000 in two calls
  set_global_shader_texture(find_shader_var_id("tex"), -1);
  end_render();
  finish_frame();
}

const double RECT_LIMIT = 1.5, BOX_LIMIT = 1.5;
const int RECTS = 10000; // 100 x 100 rectangles of 6 x 4 pixels, colours changing along a row

Z3DCOLOR rect_color(int i) { return Z3DCOLOR(uint8_t(i * 7), uint8_t(255 - i), 128, 255); }

void subject_rects()
{
  beginscene();
  start_render();
  for (int i = 0; i < RECTS; i++)
  {
    float x = float(4 + (i % 100) * 12), y = float(4 + (i / 100) * 7);
    set_color(rect_color(i % 100));
    render_rect(x, y, x + 6, y + 4);
  }
  end_render();
  finish_frame();
}

void reference_rects()
{
  beginscene();
  start_render();
  ref_verts.clear();
  ref_indices.clear();
  for (int i = 0; i < RECTS; i++)
  {
    float x = float(4 + (i % 100) * 12), y = float(4 + (i / 100) * 7);
    push_ref_quad(x, y, x + 6, y + 4, rect_color(i % 100).u);
  }
  finish_untextured_ref_quads();
}

const Z3DCOLOR BOX_FILL(90, 120, 150, 255), BOX_BORDER(16, 16, 16, 255);
GuiNode *box_root = nullptr;
GuiScreenMetrics box_metrics;

// 10 000 nodes of 10 x 6 pixels under one root, each with a framed box of thickness 1.
void make_box_nodes()
{
  box_metrics.screenWidth = 1280;
  box_metrics.screenHeight = 720;
  box_root = new GuiNode;
  box_root->rect.xSize.pixels = 1280;
  box_root->rect.ySize.pixels = 720;
  for (int i = 0; i < RECTS; i++)
  {
    GuiNode *n = new GuiNode;
    n->rect.xOffset.pixels = float(4 + (i % 100) * 12);
    n->rect.yOffset.pixels = float(4 + (i / 100) * 7);
    n->rect.xSize.pixels = 10;
    n->rect.ySize.pixels = 6;
    n->setBackVisual(new StdGuiBoxVisual(BOX_FILL, BOX_BORDER, 1.f), nullptr);
    box_root->addChild(n);
  }
  box_root->setScreen(&box_metrics);
  box_root->sendEvent(RECALC_GUI_RECT_EVENT);
}

void subject_boxes()
{
  beginscene();
  start_render();
  box_root->sendEvent(RENDER_GUI_NODE_EVENT);
  end_render();
  finish_frame();
}

void reference_boxes()
{
  beginscene();
  start_render();
  ref_verts.clear();
  ref_indices.clear();
  for (int i = 0; i < RECTS; i++)
  {
    float x0 = float(4 + (i % 100) * 12), y0 = float(4 + (i / 100) * 7), x1 = x0 + 10, y1 = y0 + 6;
    push_ref_quad(x0 + 1, y0 + 1, x1 - 1, y1 - 1, BOX_FILL.u);
    push_ref_quad(x0, y0, x1, y0 + 1, BOX_BORDER.u);
    push_ref_quad(x0, y1 - 1, x1, y1, BOX_BORDER.u);
    push_ref_quad(x0, y0 + 1, x0 + 1, y1 - 1, BOX_BORDER.u);
    push_ref_quad(x1 - 1, y0 + 1, x1, y1 - 1, BOX_BORDER.u);
  }
  finish_untextured_ref_quads();
}

int runs = 3, rounds = 9;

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
  bool ok = report_alternated("draw_str 20000 glyphs + flush / plain arrays and one draw", runs, rounds, 1.5, subject,
    reference, true);
  // The limit is on the main thread's processor time (the records, batching and draw calls); the
  // frame's wall time, which the rasteriser's threads dominate, is shown beside it.
  ok &= report_alternated("render_rect 10000 rectangles + flush / plain arrays and one draw, processor", runs, rounds,
    RECT_LIMIT, subject_rects, reference_rects);
  report_alternated("  the same, wall time", 3, rounds, 0, subject_rects, reference_rects, true);
  make_box_nodes();
  ok &= report_alternated("10000 box nodes rendered + flush / plain arrays and draws, processor", runs, rounds, BOX_LIMIT,
    subject_boxes, reference_boxes);
  report_alternated("  the same, wall time", 3, rounds, 0, subject_boxes, reference_boxes, true);
  delete box_root;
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

// Seven runs of 15 rounds per ratio with --long, three of 9 by default; every line is printed as
// it comes.
int main(int argc, char **argv)
{
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (bench_long_form(argc, argv))
    runs = 7, rounds = 15;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
