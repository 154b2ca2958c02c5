// 100 characters in view, each frame act then beforeRender (blend of three leaves under a hub
// over a 40-node skeleton, the node copies into the tree and the model instance, the tree
// update and the culling), against the same blends, node copies and tree updates called
// straight on AnimBlender and GeomNodeTree. Prints the time ratio at the end.
#include "../common/benchAnimSpec.h"
#include "../common/textShaderDump.h"
#include "../common/timeRatio.h"
#include <3d/ost_drv3d.h>
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animCtrl.h>
#include <anim/ost_animData.h>
#include <dynSceneWriter.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <animWriter.h>
#include <nodeTreeWriter.h>
#include <scene/ost_currentView.h>
#include <scene/ost_dynamicScene.h>
#include <math.h>
#include <string.h>
#include <string>
#include <vector>

using namespace AnimV20;

namespace
{
// Each character blends LEAVES leaves over a NODES-node skeleton, with tracks spanning
// (KEYS-1)*KEY_STEP time units.
constexpr int CHARS = 100, NODES = 40, LEAVES = 3, KEYS = 32, KEY_STEP = 100;
constexpr float DT = 1.f / 60.f;

const char *const DUMP = R"(
global real global_transp_r 1
global color4 world_view_pos 0 0 0 0
)";

ShdDesc desc;
std::vector<uint8_t> dumpBytes;
Tab<AnimData *> anims;
// The single graph, bind tree and model that every character and every Plain share.
AnimationGraph *graph;
GeomNodeTree *bindTree;
DynamicRenderableSceneLodsResource *model;
std::vector<IAnimCharacter2 *> chars;

// The baseline's per-character state: its own holder, tree and node matrices.
struct Plain
{
  // Each plain character gets its own holder, so its time and blend state are not shared with the
  // others.
  AnimStateHolder *state;
  GeomNodeTree tree;
  std::vector<TMatrix> instNodes;
};
std::vector<Plain *> plain;
// Only tree nodes the blender knows are listed here, so the plain loop copies exactly those.
std::vector<std::pair<int, int>> nodeMap; // tree node, blender node

std::string node_name(int n) { return "node" + std::to_string(n); }

// the root (node0) is placed by its owner
AnimData *make_anim(int leaf) { return bench_make_anim(1, NODES, KEYS, KEY_STEP, leaf); }

// A camera at the origin looking along +z, captured as the characters read it.
void set_view()
{
  set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  // The view matrix is hand-built: x and y pass through, w takes z, and depth maps near 1 and far
  // 5000 to 0 and 1.
  TMatrix4 &m = anim_view_record.wvp;
  memset(&m, 0, sizeof(m));
  float zn = 1, zf = 5000;
  m.m[0][0] = m.m[1][1] = 1;
  // With these two terms, z = 1 gives (5000 - 5000) / 4999 = 0, and z = 5000 gives depth equal to
  // w, that is 1.
  m.m[2][2] = zf / (zf - zn);
  m.m[2][3] = 1;
  m.m[3][2] = -zn * zf / (zf - zn);
  for (int c = 0; c < 4; c++)
    anim_view_record.extents[c] = fabsf(m.m[0][c]) + fabsf(m.m[1][c]) + fabsf(m.m[2][c]);
  anim_view_record.perspHk = 1.f / 0.75f;
  anim_view_record.perspValid = true;
}

void setup()
{
  // Without the shader dump nothing else can be set up, so the process stops.
  if (!load_text_shader_dump(DUMP, desc, dumpBytes))
    exit(1);
  register_anim_ctrl_kinds();
  // Builds graph text whose root is a hub with all LEAVES leaves as enabled children.
  std::string text = "animGraph{\nroot:t=\"hub\"\n";
  for (int i = 0; i < LEAVES; i++)
  {
    anims.push_back(make_anim(i));
    text += bench_leaf_text(i);
  }
  text += "AnimBlendCtrl{\n hub{ name:t=\"hub\"\n";
  for (int i = 0; i < LEAVES; i++)
    text += "  child{ name:t=\"l" + std::to_string(i) + "\"; enabled:b=yes\n  }\n";
  text += " }\n}\n}\n";
  DataBlock blk;
  blk.loadFromText(text.c_str(), int(text.size()), "bench.blk");
  graph = create_anim_graph(*blk.getBlockByName("animGraph"), &anims);
  graph->addRef();
  // Built only after the graph is created; both the characters and the plain loop blend through
  // this blender.
  graph->blender.build();

  NodeTreeSpec spec;
  DynLodsSpec lods;
  for (int n = 0; n < NODES; n++)
  {
    // A chain: node n hangs under n-1 (node 0 under -1), and each non-root node sits 0.1 along x
    // from its parent.
    spec.nodes.push_back({node_name(n), n - 1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {n ? 0.1f : 0.f, 0, 0}}});
    lods.nodeNames.push_back(node_name(n));
  }
  std::vector<uint8_t> treeBytes = write_node_tree(spec);
  InPlaceMemLoadCB tcb(treeBytes.data(), int(treeBytes.size()));
  bindTree = new GeomNodeTree;
  bindTree->load(tcb);
  std::vector<uint8_t> lodsBytes = write_dyn_lods(lods);
  InPlaceMemLoadCB lcb(lodsBytes.data(), int(lodsBytes.size()));
  model = DynamicRenderableSceneLodsResource::load(lcb, 0);
  model->addRef();

  set_view();
  AnimCharParams params;
  // The characters stand 30 to 48 m from the camera, well inside noAnimDist, so all of them
  // animate.
  params.noAnimDist = 500;
  params.noRenderDist = 1000;
  params.bsphereRad = 1;
  for (int i = 0; i < CHARS; i++)
  {
    IAnimCharacter2 *ch = create_anim_char();
    ch->initFromParams(params, model, (GameResource *)bindTree, graph);
    // A 10 by 10 grid 2 m apart in front of the camera. For example, i = 0 is at (-10, 0, 30) and
    // i = 99 at (8, 0, 48).
    ch->setPos(Point3(float(i % 10) * 2 - 10, 0, 30 + float(i / 10) * 2));
    chars.push_back(ch);

    Plain *p = new Plain;
    p->state = new AnimStateHolder(*graph);
    p->state->reset();
    graph->resetNodes(*p->state);
    p->tree.copyFrom(*bindTree);
    // The plain tree takes its root transform from the character's own tree, so both sides place
    // the root the same way.
    p->tree.nodes[0].tm = static_cast<AnimCharacter2 *>(ch)->getNodeTree()->nodes[0].tm;
    p->instNodes.resize(NODES);
    plain.push_back(p);
  }
  for (int n = 0; n < NODES; n++)
    if (int k = graph->blender.getNodeId(bindTree->nodes[n].name); k >= 0)
      nodeMap.push_back({n, k});
}

void teardown()
{
  // Characters are destroyed before the model, bind tree and graph they were initialised with are
  // released.
  for (IAnimCharacter2 *ch : chars)
    ch->destroy();
  for (Plain *p : plain)
  {
    delete p->state;
    delete p;
  }
  model->delRef();
  delete bindTree;
  graph->delRef();
  for (AnimData *a : anims)
    a->delRef();
}

void BM_CharacterFrames(benchmark::State &bs)
{
  for (auto _ : bs)
  {
    for (IAnimCharacter2 *ch : chars)
    {
      ch->act(DT);
      ch->beforeRender();
    }
    benchmark::ClobberMemory();
  }
  // Checked after timing: if the farthest character was culled or not animated, the time would not
  // cover the full work, so the result is marked as an error.
  if (!chars[CHARS - 1]->isInView() || !static_cast<AnimCharacter2 *>(chars[CHARS - 1])->isAnimatedThisFrame())
    bs.SkipWithError("characters out of view");
}
BENCHMARK(BM_CharacterFrames)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_PlainBlendAndTree(benchmark::State &bs)
{
  AnimBlender &b = graph->blender;
  for (auto _ : bs)
  {
    for (Plain *p : plain)
    {
      p->state->advance(DT);
      p->tree.invalidateWtm();
      // Node matrices are copied only when blend reports success; otherwise the tree keeps its
      // previous local matrices.
      if (b.blend(graph->getRoot(), *p->state, nullptr))
        for (const auto &m : nodeMap)
          b.getNodeTm(m.second, p->tree.nodes[m.first].tm);
      // World matrices are computed after the node copies and before the post-blend controllers,
      // which receive the tree.
      p->tree.calcWtm();
      b.processPostBlendCtrls(*p->state, p->tree);
      for (int n = 0; n < NODES; n++)
        p->instNodes[n] = p->tree.nodes[n].wtm;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainBlendAndTree)->Unit(benchmark::kMicrosecond)->Repetitions(5);
} // namespace

int main(int argc, char **argv)
{
  return run_time_ratio_benchmarks(argc, argv, setup,
    {{"100 characters: act + beforeRender / plain blend and tree", "BM_CharacterFrames", "BM_PlainBlendAndTree", 1.2}},
    teardown);
}
