// Rich text layout of 10 KB (a colour tag every 20 words, justified) against a plain loop that
// measures the same words with get_str_bbox and sums them, in alternated rounds.
#include "../common/alternated.h"
#include "../common/driverBringUp.h"
#include <d3d9/ost_d3d9_profile.h>
#include <gui/ost_stdGuiRender.h>
#include <guiLua/ost_guiStd.h>
#include <qfbWrite.h>
#include <string>
#include <vector>

namespace
{
// Times StdGuiTextVisual::relayout of about 10 KB of colour-tagged text against measuring the same
// words one by one with get_str_bbox. BM_GuiRelayout brings up the driver and a box font, builds
// the text and the word list once into these globals, and then runs both sides in alternation.
std::string tagged;
std::vector<std::string> words;
StdGuiTextVisual *visual = nullptr;
volatile float sink;

void subject()
{
  visual->relayout();
  // The volatile sink keeps the result in use; when there are no fragments it takes 0.
  sink = visual->fragments.size() ? visual->fragments.back().x : 0.f;
}

void reference()
{
  float sum = 0;
  for (const std::string &w : words)
  {
    StdGuiRender::Rect r = StdGuiRender::get_str_bbox(w.c_str());
    sum += r.x1 - r.x0;
  }
  sink = sum;
}

void BM_GuiRelayout(benchmark::State &state)
{
  if (!benchdriver::bring_up_driver("OstrelGuiStdBench", "guiStd bench", "64x64"))
  {
    state.SkipWithError("no driver");
    return;
  }
  save_qfb("/tmp/guistd_bench_box.bin", qfb_box_font("Box", 12));
  StdGuiRender::font_screen_height = 720;
  load_font_file(720, "/tmp/guistd_bench_box");
  StdGuiRender::set_font(0, 0);
  // Words are 2 to 8 copies of one letter. Every 20th word gets a tag in front of it, opening at i
  // = 0, 40, ... and closing at 20, 60, ..., until the text reaches 10240 bytes.
  for (int i = 0; tagged.size() < 10240; i++)
  {
    std::string w(size_t(2 + i % 7), char('a' + i % 26));
    words.push_back(w);
    if (i % 20 == 0)
      tagged += i % 40 ? "</color> " : "<color=#FF8000>";
    tagged += w + " ";
  }
  visual = new StdGuiTextVisual;
  visual->rect.xSize = GuiDistance(600);
  visual->rect.ySize = GuiDistance(4000);
  visual->setRect(nullptr, nullptr);
  visual->baseAlignX = 3;
  visual->setText(tagged.c_str());

  for (auto _ : state)
    subject();
  bool ok = report_alternated("relayout of 10 KB tagged text / plain word measure", 7, 21, 2.0, subject, reference);
  state.counters["within_limit"] = ok;
  delete visual;
  StdGuiRender::close_fonts();
  shutdown_driver();
}
BENCHMARK(BM_GuiRelayout)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
