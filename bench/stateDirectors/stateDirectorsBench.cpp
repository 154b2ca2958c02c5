// 10,000 state directors (eye monsters in idle_breath, depressors in run and in shoot_loop), one
// update each per round, against a plain loop making the same holder reads and the time copy.
// Then 1,000 heroine directors (body in armed_run, body in strike_A, arms in shoot_f_arms) against
// a plain loop making the same flag and parameter reads, the reads of the three time pairs and
// the three copies. Rounds alternate subject and reference; the median ratio of several runs is
// printed last.
#include "ostrelPaths.h"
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
volatile int sink;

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

// The heroine: three threads, three time pairs.
constexpr int HEROINE_COUNT = 1000;

struct HeroineGroup
{
  std::vector<AnimStateHolder *> holders;
  std::vector<StateDirector *> directors;
  int intReads = 0, timeReads = 0; // per update, all threads
};

AnimationGraph *heroine_graph = nullptr;
HeroineGroup h_run, h_strike, h_shoot;
int h_flags = -1, h_times[3][2];

void fill_heroine(HeroineGroup &gr, int n, const char *const *flags, const char *body, const char *arms)
{
  for (int i = 0; i < n; i++)
  {
    StateDirector *d = create_state_director("main_character_char_animgraph");
    AnimStateHolder *st = new AnimStateHolder(*heroine_graph);
    if (!d || !d->init(heroine_graph, st))
      exit(1);
    st->reset();
    heroine_graph->resetNodes(*st);
    d->reset(true);
    for (const char *const *f = flags; *f; f++)
      d->setFlag(d->getFlagId(*f));
    d->update();
    d->update();
    if (d->getCurState(0) != d->getStateId(body) || d->getCurState(1) != d->getStateId(arms) ||
        d->getCurState(2) != d->getStateId("face_idle"))
      exit(2);
    gr.holders.push_back(st);
    gr.directors.push_back(d);
  }
}

void setup_heroine()
{
  heroine_graph = load_graph("main_character");
  h_flags = heroine_graph->getParamId("graphControlFlags");
  for (int t = 0; t < 3; t++)
  {
    h_times[t][0] = heroine_graph->getParamId(("lastStateTime" + std::to_string(t)).c_str());
    h_times[t][1] = heroine_graph->getParamId(("curStateTime" + std::to_string(t)).c_str());
  }
  static const char *const run_flags[] = {"k_run", "combat", nullptr};
  static const char *const strike_flags[] = {"k_1_attack", nullptr};
  static const char *const shoot_flags[] = {"arms_shoot_F", "k_3_attack", nullptr};
  fill_heroine(h_run, HEROINE_COUNT / 3, run_flags, "armed_run", "noarms");
  fill_heroine(h_strike, HEROINE_COUNT / 3, strike_flags, "strike_A", "noarms");
  fill_heroine(h_shoot, HEROINE_COUNT - 2 * (HEROINE_COUNT / 3), shoot_flags, "shoot_f_stand", "shoot_f_arms");
  // armed_run: the per-cycle window; k_1_attack, the MAIN_ACTIONS checks down to RUN (31 reads with
  // shoot_fast); the arms' ArmsRoot and SHOOT_2hand checks (8)
  h_run.intReads = 39;
  h_run.timeReads = 2;
  // strike_A: six time points; PASSIVE_ACTIONS (12); the arms (8)
  h_strike.intReads = 20;
  h_strike.timeReads = 12;
  // shoot_f_stand: MAIN_ACTIONS down to SHOOT (18); shoot_f_arms: two time points
  h_shoot.intReads = 18;
  h_shoot.timeReads = 4;
}

void heroine_update()
{
  for (HeroineGroup *g : {&h_run, &h_strike, &h_shoot})
    for (StateDirector *d : g->directors)
      d->update();
}

void heroine_plain()
{
  int acc = 0;
  for (HeroineGroup *g : {&h_run, &h_strike, &h_shoot})
    for (AnimStateHolder *st : g->holders)
    {
      for (int i = 0; i < g->intReads; i++)
        acc += st->getParamInt(h_flags);
      for (int i = 0; i < g->timeReads; i += 2)
        acc += st->getParam(h_times[0][0]) < st->getParam(h_times[0][1]);
      for (int t = 0; t < 3; t++)
        st->setParam(h_times[t][0], st->getParam(h_times[t][1]));
    }
  sink = acc;
}

void directors_update()
{
  for (Group *g : {&eye, &run, &shoot})
    for (StateDirector *d : g->directors)
      d->update();
}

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
  setup_heroine();
  bool heroine_ok =
    report_alternated("1,000 heroine directors update / plain holder reads", 5, 31, 1.5, heroine_update, heroine_plain);
  return ok && heroine_ok ? 0 : 1;
}
