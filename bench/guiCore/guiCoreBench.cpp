// Layout and drawing events through a node tree against a plain recursive loop that makes the
// same visual calls, timed in alternated rounds.
#include "../common/alternated.h"
#include <guiLua/ost_gui.h>

namespace
{
// Counts its calls, as a visual that draws nothing.
class CountingVisual final : public GuiVisual
{
public:
  int rects = 0, renders = 0;
  void setRect(const GuiScreenMetrics *m, const GuiRect *parent) override
  {
    // The base setRect still runs, so counting adds to its work and does not replace it.
    GuiVisual::setRect(m, parent);
    rects++;
  }
  void render(Event *) override { renders++; }
};

// Nodes of a tree of 1000 (fan-out 10), as the plain loop sees them.
struct PlainNode
{
  GuiRect rect;
  GuiVisual *back, *front; // called through the base, as nodes call them
  std::vector<PlainNode *> children;
};

// Builds two trees of 1000 that have the same shape, where node i's parent is (i - 1) / 10: nodes
// 1 to 10 hang under 0 and 11 to 20 under 1.
struct Trees
{
  GuiNode *root = nullptr;
  GuiScreenMetrics metrics;
  std::vector<PlainNode> plain;

  Trees()
  {
    metrics.screenWidth = 1280;
    metrics.screenHeight = 720;
    // Resizing once, before any address is taken, keeps the child pointers into plain valid.
    plain.resize(1000);
    std::vector<GuiNode *> nodes(1000);
    for (int i = 0; i < 1000; i++)
    {
      GuiNode *n = new GuiNode;
      n->rect.xOffset.pixels = float(i % 7);
      n->rect.xSize.parentWidth = 10;
      n->rect.ySize.fontHeight = 2;
      n->setBackVisual(new CountingVisual, nullptr);
      n->setFrontVisual(new CountingVisual, nullptr);
      nodes[i] = n;
      PlainNode &p = plain[i];
      p.rect = n->rect;
      p.back = new CountingVisual;
      p.front = new CountingVisual;
      if (i)
      {
        nodes[(i - 1) / 10]->addChild(n);
        plain[(i - 1) / 10].children.push_back(&p);
      }
    }
    root = nodes[0];
    // Only the root gets the screen metrics.
    root->setScreen(&metrics);
  }
  ~Trees()
  {
    delete root;
    for (PlainNode &p : plain)
      delete p.back, delete p.front;
  }
};

// Each node recalculates its rect against its parent's, then hands that rect to both visuals
// before its children recurse with it as their parent.
void plain_recalc(PlainNode &n, const GuiScreenMetrics *m, const GuiRect *parent)
{
  n.rect.recalc(m, parent);
  n.back->setRect(m, &n.rect);
  n.front->setRect(m, &n.rect);
  for (int i = int(n.children.size()) - 1; i >= 0; i--)
    plain_recalc(*n.children[i], m, &n.rect);
}

// The back visual renders before the children and the front after, so a node's front draws over
// its subtree.
void plain_render(PlainNode &n, Event *e)
{
  n.back->render(e);
  for (PlainNode *c : n.children)
    plain_render(*c, e);
  n.front->render(e);
}

void BM_Event(benchmark::State &state, int event_id)
{
  Trees t;
  for (auto _ : state)
    t.root->sendEvent(event_id);
  // Each iteration counts as 1000 items, one per node.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK_CAPTURE(BM_Event, recalc, RECALC_GUI_RECT_EVENT)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Event, render, RENDER_GUI_NODE_EVENT)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // This tree is separate from the one the registered benchmarks built, with fresh counters.
  Trees t;
  // The render event is built once. Render passes hand it straight to handleEvent, while recalc
  // passes go through sendEvent.
  Event render(nullptr, false, RENDER_GUI_NODE_EVENT);
  constexpr int REPEAT = 20;
  printf("\nalternated passes over a 1000-node tree (fan-out 10, counting visuals), %d passes a round, "
         "3 runs of 15 rounds:\n", REPEAT);
  // Each ratio fails if the node tree's median round is more than three times the plain loop's.
  bool ok = report_alternated("RECALC_GUI_RECT_EVENT / plain recursive recalc", 3, 15, 3.0,
    [&] {
      for (int i = 0; i < REPEAT; i++)
        t.root->sendEvent(RECALC_GUI_RECT_EVENT);
    },
    [&] {
      for (int i = 0; i < REPEAT; i++)
        plain_recalc(t.plain[0], &t.metrics, nullptr);
    });
  ok &= report_alternated("RENDER_GUI_NODE_EVENT / plain recursive render", 3, 15, 3.0,
    [&] {
      for (int i = 0; i < REPEAT; i++)
        t.root->handleEvent(&render, nullptr);
    },
    [&] {
      for (int i = 0; i < REPEAT; i++)
        plain_render(t.plain[0], &render);
    });
  benchmark::Shutdown();
  // The exit code depends only on the two alternated limits.
  return ok ? 0 : 1;
}
