// One character frame through the animation graph: advancing the state, blending 10 leaves
// (5 weighted under a hub, 2 cross-fading in a fifo3, 3 idle) over 60 nodes and reading every
// node's transform, against a plain loop that samples the same 7 tracks per node at the same
// key times and averages them into the same matrices.
#include "../common/benchAnimSpec.h"
#include "../common/timeRatio.h"
#include <anim/ost_animCtrl.h>
#include <anim/ost_animBlendNodeLeaf.h>
#include <anim/ost_animData.h>
#include <anim/ost_animStateHolder.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <animWriter.h>
#include <math.h>
#include <string>
#include <vector>

using namespace AnimV20;

namespace
{
constexpr int NODES = 60, LEAVES = 10, KEYS = 32, KEY_STEP = 100;
constexpr float DT = 1.f / 60.f;

Tab<AnimData *> anims;
AnimationGraph *graph;
AnimStateHolder *state;
TMatrix results[NODES];

// Leaves contributing in the frame: hub children 0..4 (weight 1 each), fifo3 8 -> 9 halfway.
struct Active
{
  int leaf;
  float weight;
};
const Active ACTIVE[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {8, 0.5f}, {9, 0.5f}};
constexpr int ACTIVE_NUM = sizeof(ACTIVE) / sizeof(ACTIVE[0]);

AnimData *make_anim(int leaf) { return bench_make_anim(0, NODES, KEYS, KEY_STEP, leaf); }

void setup()
{
  register_anim_ctrl_kinds();
  std::string text = "animGraph{\nroot:t=\"hub\"\n";
  for (int i = 0; i < LEAVES; i++)
  {
    anims.push_back(make_anim(i));
    text += bench_leaf_text(i);
  }
  text += "AnimBlendCtrl{\n fifo3{ name:t=\"f3\"; varname:t=\"f3state\"\n }\n hub{ name:t=\"hub\"\n";
  for (int i = 0; i < 8; i++)
    text += "  child{ name:t=\"l" + std::to_string(i) + "\"; enabled:b=" + (i < 5 ? "yes" : "no") + "\n  }\n";
  text += "  child{ name:t=\"f3\"\n  }\n }\n}\n}\n";
  DataBlock blk;
  blk.loadFromText(text.c_str(), int(text.size()), "bench.blk");
  graph = create_anim_graph(*blk.getBlockByName("animGraph"), &anims);
  graph->addRef();
  state = new AnimStateHolder(*graph);
  graph->resetNodes(*state);

  // a cross-fade from l8 to l9 that stays halfway for the whole run
  auto *f3 = static_cast<AnimFifo3Ctrl *>(graph->getBlendNodePtr("f3"));
  f3->enqueue(*state, graph->getBlendNodePtr("l8"), 0);
  f3->enqueue(*state, graph->getBlendNodePtr("l9"), 1e6f);
  f3->getState(*state)->start = -0.5e6f;
  graph->blender.build();
}

void BM_GraphFrame(benchmark::State &bs)
{
  AnimBlender &b = graph->blender;
  for (auto _ : bs)
  {
    state->advance(DT);
    b.blend(graph->getRoot(), *state, nullptr);
    for (int n = 0; n < NODES; n++)
      b.getNodeTm(n, results[n]);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_GraphFrame)->Repetitions(5);

// The same tracks sampled at the leaves' key times, averaged with the same weights.
void BM_PlainLoop(benchmark::State &bs)
{
  struct Src
  {
    const AnimData *anim;
    float rate, weight;
    int durKeys;
  } src[ACTIVE_NUM];
  float total = 0;
  for (int i = 0; i < ACTIVE_NUM; i++)
  {
    auto *leaf = static_cast<AnimBlendNodeLeafContinuous *>(graph->blender.getLeaf(ACTIVE[i].leaf));
    src[i] = Src{leaf->anim, leaf->rate, ACTIVE[i].weight, leaf->durKeys};
    total += ACTIVE[i].weight;
  }
  float now = 0;
  for (auto _ : bs)
  {
    now += DT;
    int keys[ACTIVE_NUM];
    for (int i = 0; i < ACTIVE_NUM; i++)
      keys[i] = int(src[i].rate * now) % src[i].durKeys;
    for (int n = 0; n < NODES; n++)
    {
      Point3 p(0, 0, 0);
      Quat q{0, 0, 0, 0};
      for (int i = 0; i < ACTIVE_NUM; i++)
      {
        float w = src[i].weight;
        Point3 v = src[i].anim->pos.nodeAnim[n].samplePoint3(keys[i]);
        Quat r = src[i].anim->rot.nodeAnim[n].sampleQuat(keys[i]);
        p.x += v.x * w, p.y += v.y * w, p.z += v.z * w;
        if (q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w < 0)
          w = -w;
        q.x += r.x * w, q.y += r.y * w, q.z += r.z * w, q.w += r.w * w;
      }
      float len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
      float x = q.x / len, y = q.y / len, z = q.z / len, w = q.w / len;
      TMatrix &tm = results[n];
      tm.m[0][0] = 1 - 2 * (y * y + z * z), tm.m[0][1] = 2 * (x * y + z * w), tm.m[0][2] = 2 * (x * z - y * w);
      tm.m[1][0] = 2 * (x * y - z * w), tm.m[1][1] = 1 - 2 * (x * x + z * z), tm.m[1][2] = 2 * (y * z + x * w);
      tm.m[2][0] = 2 * (x * z + y * w), tm.m[2][1] = 2 * (y * z - x * w), tm.m[2][2] = 1 - 2 * (x * x + y * y);
      tm.m[3][0] = p.x / total, tm.m[3][1] = p.y / total, tm.m[3][2] = p.z / total;
    }
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_PlainLoop)->Repetitions(5);

void teardown()
{
  delete state;
  graph->delRef();
  for (AnimData *a : anims)
    a->delRef();
  anims.clearAndShrink();
}
} // namespace

int main(int argc, char **argv)
{
  return run_time_ratio_benchmarks(argc, argv, setup, {{"graph frame / plain loop", "BM_GraphFrame", "BM_PlainLoop", 1.5}},
    teardown);
}
