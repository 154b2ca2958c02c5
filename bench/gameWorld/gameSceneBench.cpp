// The game scene's act and transparent pass over 5,000 entities (1,000 of them drawn in the
// transparent pass) against a plain loop over the same entities making the same virtual calls
// and a std::sort of the same keys. Runs are interleaved and repeated; medians give the ratio.
#include <gameWorld/ost_gameScene.h>
#include "../common/interleavedArgs.h"
#include "../common/ratioReporter.h"
#include <algorithm>
#include <random>
#include <vector>

namespace
{
// Times a GameScene's act and transparent pass over 5,000 counting entities against a hand loop
// that makes the same act calls, computes the same view depths and orders them with std::sort, and
// also times the act step alone on both sides. One World, built on first use, is shared by every
// benchmark and installs its scene as the current scene. main registers the four benchmarks, runs
// them with a CpuTimeReporter and prints median ratios, marking OVER when scene over plain for act
// plus transparent exceeds 1.30.
const int ENTITIES = 5000, TRANSPARENT = 1000;

class BenchEntity : public GameEntity
{
public:
  int acts = 0, draws = 0;
  void act(float, int) override { acts++; }
  void renderTrans() override { draws++; }
};

struct World
{
  GameScene *scene = nullptr;
  std::vector<GameEntity *> ents;

  World()
  {
    scene = new GameScene;
    scene->addRef();
    BaseGameScene::currentScene = scene;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-500.f, 500.f);
    std::uniform_int_distribution<int> pr(0, 3);
    for (int i = 0; i < ENTITIES; i++)
    {
      BenchEntity *e = new BenchEntity;
      e->transPos = Point3(pos(rng), pos(rng), pos(rng));
      e->transPr = pr(rng);
      // Every fifth entity (5000 / 1000 = 5) is marked as rendered, so indices 0, 5, 10 and so on
      // give the 1,000 transparent draws.
      e->renderedThisFrame = i % (ENTITIES / TRANSPARENT) == 0;
      ents.push_back(e);
    }
    // Called once, after all entities are made and before any timed loop.
    scene->addAndRemoveQueuedObjects();
    // Off-identity entries give the depth sort real keys: if getcol(2) returns (0.6, 0, 0.8), a
    // position of (100, 50, -200) has depth 60 - 160 = -100.
    cur_view_itm.identity();
    cur_view_itm.m[2][0] = 0.6f;
    cur_view_itm.m[2][2] = 0.8f;
  }
  ~World()
  {
    BaseGameScene::currentScene = nullptr;
    scene->delRef();
  }
};

// A function-local static, built on the first benchmark's call and destroyed at exit, so all four
// benchmarks run over the same entities and counters.
World &world()
{
  static World w;
  return w;
}

void BM_Scene(benchmark::State &state)
{
  World &w = world();
  for (auto _ : state)
  {
    w.scene->act(0.016f, 0);
    w.scene->renderTrans();
  }
}

void BM_SceneAct(benchmark::State &state)
{
  World &w = world();
  for (auto _ : state)
    w.scene->act(0.016f, 0);
}
void BM_PlainAct(benchmark::State &state)
{
  World &w = world();
  for (auto _ : state)
    for (GameEntity *e : w.ents)
      if (e->active)
        e->act(0.016f, 0);
}

void BM_PlainLoop(benchmark::State &state)
{
  World &w = world();
  std::vector<GameEntity *> list;
  list.reserve(w.ents.size());
  // The forward axis is read once, outside the timed loop.
  Point3 fwd = cur_view_itm.getcol(2);
  for (auto _ : state)
  {
    for (GameEntity *e : w.ents)
      if (e->active)
        e->act(0.016f, 0);
    list.clear();
    for (GameEntity *e : w.ents)
      if (e->active && e->renderedThisFrame)
      {
        e->transDepth = e->transPos.x * fwd.x + e->transPos.y * fwd.y + e->transPos.z * fwd.z;
        list.push_back(e);
      }
    // Lower transPr sorts first, then larger depth first; two priority-1 entities at depths 30 and
    // -100 draw the one at 30 first.
    std::sort(list.begin(), list.end(), [](const GameEntity *a, const GameEntity *b) {
      return a->transPr != b->transPr ? a->transPr < b->transPr : a->transDepth > b->transDepth;
    });
    for (GameEntity *e : list)
      e->renderTrans();
  }
}
} // namespace

int main(int argc, char **argv)
{
  InterleavedArgs args(argc, argv, 7);
  benchmark::RegisterBenchmark("scene/act+trans", BM_Scene)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("plain/act+trans", BM_PlainLoop)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("scene/act", BM_SceneAct)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("plain/act", BM_PlainAct)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&args.argc, args.argv);
  CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Times are found by registered name, so a benchmark filtered out on the command line leaves its
  // ratio line unprinted.
  auto s = reporter.times.find("scene/act+trans"), p = reporter.times.find("plain/act+trans");
  if (s != reporter.times.end() && p != reporter.times.end())
    printf("\nscene / plain (medians): %.3f us / %.3f us = %.2f (limit 1.30)%s\n", s->second, p->second,
      s->second / p->second, s->second / p->second <= 1.3 ? "" : "  OVER");
  auto sa = reporter.times.find("scene/act"), pa = reporter.times.find("plain/act");
  if (sa != reporter.times.end() && pa != reporter.times.end())
    printf("act alone: scene / plain (medians): %.3f us / %.3f us = %.2f\n", sa->second, pa->second, sa->second / pa->second);
  benchmark::Shutdown();
  return 0;
}
