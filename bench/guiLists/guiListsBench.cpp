// The visual list's layout against a plain loop that places the same item rectangles, and the
// layout and recorded draw of 20 visible items out of 10000 against a list of 20, in alternated
// rounds.
#include "../common/alternated.h"
#include <guiLua/ost_guiLists.h>
#include <vector>

namespace
{
// Counts its calls, as a visual that draws nothing (the draw is recorded, not rasterised).
class CountingItem final : public GuiVisual
{
public:
  int rects = 0, renders = 0;
  CountingItem()
  {
    rect.xSize.parentWidth = 100.f;
    rect.ySize.parentHeight = 100.f;
  }
  void setRect(const GuiScreenMetrics *m, const GuiRect *parent) override
  {
    GuiVisual::setRect(m, parent);
    rects++;
  }
  void render(Event *) override { renders++; }
};

struct ListSetup
{
  GuiScreenMetrics metrics;
  GuiNode root;
  GuiVisualList *list;

  // A list of `count` items, `height` high, at (0, 0) and 200 wide.
  ListSetup(int count, float height, StdGuiVisualListRenderer *renderer)
  {
    metrics.screenWidth = 1280;
    metrics.screenHeight = 720;
    root.setScreen(&metrics);
    list = new GuiVisualList;
    list->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
    list->rect.xSize = GuiDistance(200.f);
    list->rect.ySize = GuiDistance(height);
    list->renderer = renderer;
    root.addChild(list);
    for (int i = 0; i < count; i++)
      list->insertItem(new CountingItem, i);
  }
};

// The same rectangles as the list places them: the template once, then each item's place.
void plain_layout(std::vector<CountingItem *> &items, const GuiScreenMetrics *m, const GuiRect &list_rect)
{
  const float H = 10.f, S = 4.f, B = 2.f;
  GuiRect placed;
  placed.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  placed.xOffset.pixels = B;
  placed.yOffset.pixels = B;
  placed.xSize.pixels = list_rect.width - 2 * B;
  placed.ySize.pixels = H;
  placed.recalc(m, &list_rect);
  float start = placed.y;
  for (size_t i = 0; i < items.size(); i++)
  {
    placed.y = start + float(i) * (H + S);
    items[i]->setRect(m, &placed);
  }
}

void BM_LayoutAllVisible(benchmark::State &state)
{
  ListSetup s(10000, 10000 * 14.f + 4.f, nullptr);
  for (auto _ : state)
    s.list->layoutItems();
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_LayoutAllVisible)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  bool ok = true;
  {
    ListSetup s(10000, 10000 * 14.f + 4.f, nullptr);
    std::vector<CountingItem *> plain;
    for (int i = 0; i < 10000; i++)
      plain.push_back(new CountingItem);
    constexpr int REPEAT = 5;
    printf("\nalternated: layout of 10000 items all in the visible range, %d passes a round, 3 runs of 15 rounds:\n", REPEAT);
    ok &= report_alternated("layoutItems / plain loop placing the same rectangles", 3, 15, 2.0,
      [&] {
        for (int i = 0; i < REPEAT; i++)
          s.list->layoutItems();
      },
      [&] {
        for (int i = 0; i < REPEAT; i++)
          plain_layout(plain, &s.metrics, s.list->rect);
      });
    for (CountingItem *c : plain)
      delete c;
  }
  {
    // Both draw 20 items: the small list all of its 20 rows (V 280); the big one, scrolled to a
    // row, the 18 rows of V 252 and one partly visible item at each end. One selected item in
    // view and a default-item decoration on the others.
    StdGuiVisualListRenderer *renderer = new StdGuiVisualListRenderer;
    renderer->addRef();
    renderer->selectedHilight.set(new CountingItem, nullptr);
    renderer->defaultItem.set(new CountingItem, nullptr);
    ListSetup big(10000, 256.f, renderer), small(20, 284.f, renderer);
    big.list->setScrollTarget(5000 * 14.f, false);
    big.list->selectIndex(5005, false);
    small.list->selectIndex(5, false);
    Event render(nullptr, false, RENDER_GUI_NODE_EVENT);
    constexpr int REPEAT = 200;
    printf("\nalternated: layout and recorded draw of the visible range, %d draws a round, 3 runs of 15 rounds:\n", REPEAT);
    ok &= report_alternated("20 visible of 10000 items / a list of 20", 3, 15, 1.2,
      [&] {
        for (int i = 0; i < REPEAT; i++)
          big.list->handleEvent(&render, nullptr);
      },
      [&] {
        for (int i = 0; i < REPEAT; i++)
          small.list->handleEvent(&render, nullptr);
      });
    renderer->delRef();
  }
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
