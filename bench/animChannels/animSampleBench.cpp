// One skeleton update: sampling 60 position and 60 rotation tracks into local matrices and
// calcWtm of a 100-node tree, against a plain loop of the same cubics, slerps and matrix
// products with each track's segment known in advance.
#include "../common/benchAnimSpec.h"
#include "../common/timeRatio.h"
#include <3d/ost_geomNodeTree.h>
#include <anim/ost_animData.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <animWriter.h>
#include <nodeTreeWriter.h>
#include <math.h>

namespace
{
// Keys KEY_STEP apart span (KEYS-1)*KEY_STEP = 3100 time units. Only the first TRACKS nodes are
// animated; the other 40 keep their loaded local matrix.
constexpr int NODES = 100, TRACKS = 60, KEYS = 32, KEY_STEP = 100;

GeomNodeTree tree;
AnimData anim;

void setup()
{
  NodeTreeSpec s = make_node_chain(NODES);
  for (int i = 1; i < NODES; i++)
    s.nodes[i].parent = (i - 1) / 2; // a binary tree: parents before children
  std::vector<uint8_t> t = write_node_tree(s);
  InPlaceMemLoadCB tcb(t.data(), int(t.size()));
  tree.load(tcb);

  AnimSpec a = bench_anim_spec(0, TRACKS, KEYS, KEY_STEP, 0);
  std::vector<uint8_t> f = write_anim_v200(a);
  InPlaceMemLoadCB acb(f.data(), int(f.size()));
  anim.load(acb);
}

// Writes the rotation of a unit quaternion into axes 0 to 2 of m and leaves axis 3, the
// translation, untouched.
void quat_to_axes(const Quat &q, TMatrix &m)
{
  float x = q.x, y = q.y, z = q.z, w = q.w;
  tmops::set_axis(m, 0, Point3(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)));
  tmops::set_axis(m, 1, Point3(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)));
  tmops::set_axis(m, 2, Point3(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)));
}

// Frame times stride by 37 through 1 to 3100, never reaching 0. For example, i = 84 gives 3108 %
// 3100 + 1 = 9.
int frame_time(int64_t i) { return int((i * 37) % ((KEYS - 1) * KEY_STEP)) + 1; }

void BM_SampleAndCalcWtm(benchmark::State &state)
{
  int64_t i = 0;
  for (auto _ : state)
  {
    int t = frame_time(i++);
    for (int n = 0; n < TRACKS; n++)
    {
      TMatrix &tm = tree.nodes[n].tm;
      quat_to_axes(anim.rot.nodeAnim[n].sampleQuat(t), tm);
      tmops::set_axis(tm, 3, anim.pos.nodeAnim[n].samplePoint3(t));
    }
    // The local matrices were overwritten, so the world matrices are marked stale before calcWtm
    // recomputes them.
    tree.invalidateWtm();
    tree.calcWtm();
    benchmark::DoNotOptimize(tree.nodes[NODES - 1].wtm);
  }
}
BENCHMARK(BM_SampleAndCalcWtm)->Repetitions(5);

// The same arithmetic with the segment known: no bisection, no lazy-update bookkeeping.
void BM_PlainLoop(benchmark::State &state)
{
  std::vector<TMatrix> tm(NODES), wtm(NODES);
  std::vector<int> parent(NODES);
  for (int n = 0; n < NODES; n++)
  {
    tm[n] = tree.nodes[n].tm;
    // The parent index comes from pointer difference within the node array. The root gets -1,
    // which is never read because the world pass starts at node 1.
    parent[n] = n ? int(tree.nodes[n].parent - tree.nodes) : -1;
  }
  int64_t i = 0;
  for (auto _ : state)
  {
    int t = frame_time(i++);
    // Because keys sit every KEY_STEP units, the segment is a plain division. For example, t = 250
    // gives seg 2 and s = 0.5.
    int seg = t / KEY_STEP;
    float s = float(t - seg * KEY_STEP) / float(KEY_STEP);
    for (int n = 0; n < TRACKS; n++)
    {
      const AnimKeyQuat *qk = (const AnimKeyQuat *)anim.rot.nodeAnim[n].keys + seg;
      Quat q1, q2, q;
      quat_slerp_fast(qk[0].p, qk[1].p, q1, s);
      quat_slerp_fast(qk[0].a, qk[0].b, q2, s);
      // The two slerps are blended by 2s(1-s), which is 0 at both keys and 0.5 at mid-segment, so
      // the result passes through each key's p.
      quat_slerp_fast(q1, q2, q, 2.f * s * (1.f - s));
      quat_to_axes(q, tm[n]);
      const AnimKeyPoint3 &pk = ((const AnimKeyPoint3 *)anim.pos.nodeAnim[n].keys)[seg];
      Point3 p;
      for (int c = 0; c < 3; c++)
        p[c] = ((pk.k3[c] * s + pk.k2[c]) * s + pk.k1[c]) * s + pk.p[c];
      tmops::set_axis(tm[n], 3, p);
    }
    wtm[0] = tm[0];
    // Every parent precedes its child, so one forward pass always finds the parent's world matrix
    // already computed.
    for (int n = 1; n < NODES; n++)
      tmops::mul_tm_to(tm[n], wtm[parent[n]], wtm[n]);
    benchmark::DoNotOptimize(wtm[NODES - 1]);
  }
}
BENCHMARK(BM_PlainLoop)->Repetitions(5);
} // namespace

int main(int argc, char **argv)
{
  return run_time_ratio_benchmarks(argc, argv, setup,
    {{"sampling + calcWtm / plain loop", "BM_SampleAndCalcWtm", "BM_PlainLoop", 1.5}});
}
