// A 500-element page parsed, laid out and painted at 800 x 600 by the component (our document
// model, made into litehtml's, laid out and drawn) against litehtml alone making, laying out and
// drawing the same page text through the same kind of container.
#include "hlCanvas.h"
#include <common/alternated.h>
#include <htmlayout/ost_htmlayout.h>
#include <string>
#include <vector>

namespace
{

std::string make_page()
{
  std::string page = "<html><head><style>.row{padding:2px;border-bottom:1px solid #ccc} .row b{color:#a00}"
                     " button{margin-left:4px}</style></head><body>";
  // 1 body + 100 rows of 5 elements (div, b, span, i, button) minus one: 500 elements under html.
  for (int i = 0; i < 100; i++)
  {
    std::string n = std::to_string(i);
    page += "<div class='row' id='row" + n + "'><b>Item " + n + "</b> <span>description of item " + n +
      " with a few more words</span> <i>note</i>" + (i ? "<button id='addon_load_" + n + "'>Load</button>" : "") +
      "</div>";
  }
  return page + "</body></html>";
}

const int kWidth = 800, kHeight = 600;

void paint_component(const std::string &page, std::vector<uint32_t> &pixels)
{
  HWND hwnd = (HWND)(uintptr_t)0x7000;
  HTMLayoutLoadHtml(hwnd, (LPCBYTE)page.data(), (UINT)page.size());
  HTMLayoutPaint(hwnd, pixels.data(), kWidth, kHeight, kWidth * 4);
}

struct LitehtmlAlone
{
  hl::Canvas canvas;
  litehtml::context context;
  LitehtmlAlone() { context.load_master_stylesheet(hl::master_css()); }

  void paint(const std::string &page, std::vector<uint32_t> &pixels)
  {
    canvas.viewWidth = kWidth;
    canvas.viewHeight = kHeight;
    litehtml::document::ptr doc = litehtml::document::createFromUTF8(page.c_str(), &canvas, &context);
    doc->render(kWidth);
    canvas.setTarget(pixels.data(), kWidth, kHeight, kWidth);
    canvas.fill(0, 0, kWidth, kHeight, litehtml::web_color(255, 255, 255));
    litehtml::position clip(0, 0, kWidth, kHeight);
    doc->draw(0, 0, 0, &clip);
    canvas.setTarget(nullptr, 0, 0, 0);
  }
};

void BM_Component(benchmark::State &state)
{
  std::string page = make_page();
  std::vector<uint32_t> pixels(kWidth * kHeight);
  for (auto _ : state)
    paint_component(page, pixels);
}

void BM_LitehtmlAlone(benchmark::State &state)
{
  std::string page = make_page();
  std::vector<uint32_t> pixels(kWidth * kHeight);
  LitehtmlAlone ref;
  for (auto _ : state)
    ref.paint(page, pixels);
}

BENCHMARK(BM_Component)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LitehtmlAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::string page = make_page();
  std::vector<uint32_t> a(kWidth * kHeight), b(kWidth * kHeight);
  LitehtmlAlone ref;
  bool ok = report_alternated("500-element page, parse + layout + paint 800x600 / litehtml alone", 5, 9, 1.5,
    [&] { paint_component(page, a); }, [&] { ref.paint(page, b); });
  return ok ? 0 : 1;
}
