// 10,000 state directors (eye monsters in idle_breath, depressors in run and in shoot_loop), one
// update each per round, against a plain loop making the same holder reads and the time copy.
// Rounds alternate subject and reference; the median ratio of several runs is printed last.
#include "../common/alternated.h"
#include "../common/benchAnimSpec.h"
#include <anim/ost_animCtrl.h>
#include <anim/ost_animGraph.h>
#include <anim/ost_animPdl.h>
#include <anim/ost_animStateHolder.h>
#include <ioSys/ost_dataBlock.h>
#include <stateDirector.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace AnimV20;

namespace
{
constexpr int COUNT = 10000;

struct Group
{
  AnimationGraph *graph = nullptr;
  std::vector<AnimStateHolder *> holders;
  std::vector<StateDirector *> directors;
  int flags = -1, cur = -1, last = -1;
  int flagReads = 0, timeReads = 0; // per update of the state the group sits in
};

Tab<AnimData *> anims;

AnimationGraph *load_graph(const char *machine)
{
  std::ifstream f(std::string(OSTREL_SD_TEST_GRAPHS) + "/" + machine + ".test.blk");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  DataBlock blk;
  if (!blk.loadFromText(text.c_str(), int(text.size()), "bench.blk"))
    exit(1);
  AnimationGraph *g = create_anim_graph(*blk.getBlockByName("animGraph"), &anims);
  g->addRef();
  return g;
}

// n directors of the graph, each brought into its state by `enter`.
void fill(Group &gr, const char *graph_name, int n, void (*enter)(StateDirector *, AnimStateHolder *, AnimationGraph *))
{
  for (int i = 0; i < n; i++)
  {
    StateDirector *d = create_state_director(graph_name);
    AnimStateHolder *st = new AnimStateHolder(*gr.graph);
    if (!d || !d->init(gr.graph, st))
      exit(1);
    st->reset();
    gr.graph->resetNodes(*st);
    d->reset(true);
    enter(d, st, gr.graph);
    gr.holders.push_back(st);
    gr.directors.push_back(d);
  }
  gr.flags = gr.graph->getParamId("graphControlFlags");
  gr.cur = gr.graph->getParamId("curStateTime0");
  gr.last = gr.graph->getParamId("lastStateTime0");
}

Group eye, run, shoot;

void setup()
{
  anims.push_back(bench_make_anim(0, 4, 8, 100, 0));
  init_state_directors();
  eye.graph = load_graph("eye_monster");
  fill(eye, "eye_monster_animchar_animgraph", COUNT / 3 + 1, [](StateDirector *d, AnimStateHolder *, AnimationGraph *) {
    d->update();
  });
  // death, hits, then k_run or k_attack (two reads)
  eye.flagReads = 4;
  AnimationGraph *dep = load_graph("depressor");
  run.graph = shoot.graph = dep;
  fill(run, "depressor_animchar_animgraph", COUNT / 3, [](StateDirector *d, AnimStateHolder *, AnimationGraph *) {
    d->setFlag(d->getFlagId("k_run"));
    d->update();
  });
  // the per-cycle window (two time reads), death, hit, attack, run (k_run and flying)
  run.flagReads = 5;
  run.timeReads = 2;
  fill(shoot, "depressor_animchar_animgraph", COUNT / 3, [](StateDirector *d, AnimStateHolder *, AnimationGraph *g) {
    d->setFlag(d->getFlagId("k_attack"));
    d->update();
    d->notify(0x100000, g->getBlendNodePtr("shoot_start"));
  });
  // the per-cycle window, death, hit, k_attack
  shoot.flagReads = 3;
  shoot.timeReads = 2;
  for (Group *g : {&run, &shoot})
    for (StateDirector *d : g->directors)
      if (d->getFirstThreadState() != d->getStateId(g == &run ? "run" : "shoot_loop"))
        exit(2);
  for (StateDirector *d : eye.directors)
    if (d->getFirstThreadState() != d->getStateId("idle_breath"))
      exit(2);
}

void directors_update()
{
  for (Group *g : {&eye, &run, &shoot})
    for (StateDirector *d : g->directors)
      d->update();
}

volatile int sink;

void plain_update()
{
  int acc = 0;
  for (Group *g : {&eye, &run, &shoot})
    for (AnimStateHolder *st : g->holders)
    {
      for (int i = 0; i < g->flagReads; i++)
        acc += st->getParamInt(g->flags);
      for (int i = 0; i < g->timeReads; i += 2)
        acc += st->getParam(g->last) < st->getParam(g->cur);
      st->setParam(g->last, st->getParam(g->cur));
    }
  sink = acc;
}
} // namespace

int main()
{
  setup();
  bool ok = report_alternated("10,000 directors update / plain holder reads", 5, 31, 1.5, directors_update, plain_update);
  return ok ? 0 : 1;
}
