// Animation graph text (up to the first zero byte) loaded over two fixed animations, then a
// few frames blended with every node's transform read; the state is saved and loaded back,
// then the bytes after the zero are loaded as a saved state.
#include "fuzzCommon.h"
#include <anim/ost_animBlendNodeLeaf.h>
#include <anim/ost_animData.h>
#include <anim/ost_animStateHolder.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <animWriter.h>
#include <string.h>
#include <vector>

using namespace AnimV20;

// Every blended value ends here so the work is not dropped as unused.
static volatile float sink;
// Two animations, built once at start, that every graph is created over.
static Tab<AnimData *> anims;

namespace
{
// Collects the state holder's saved bytes in memory; tell is the byte count and seeks are ignored.
class VecSave final : public IBaseSave
{
public:
  std::vector<char> bytes;
  void write(const void *p, int n) override
  {
    // A zero or negative count adds nothing.
    if (n > 0)
      bytes.insert(bytes.end(), (const char *)p, (const char *)p + n);
  }
  int tell() override { return (int)bytes.size(); }
  void seekto(int) override {}
  void seektoend(int) override {}
};
} // namespace

// Writes a version 200 ANIM image into memory and loads it. The hip position has three key times
// with twelve values each, each value being k + f + variant. For example, key 1, value 0 is 1 with
// variant 0 and 2 with variant 1, so the two animations differ.
static AnimData *make_anim(int variant)
{
  AnimSpec s;
  AnimSpec::Track pos{"hip", 1.f, {0, 10, 20}, {}}, knee{"knee", 0.5f, {0}, {}};
  for (int k = 0; k < 3; k++)
    for (int f = 0; f < 12; f++)
      pos.keys.push_back(float(k + f + variant));
  knee.keys.assign(12, 1.f);
  s.point3.push_back({ANIM_WR_POS, {pos, knee}});
  s.point3.push_back({ANIM_WR_SCALE, {knee}});
  s.point3.push_back({ANIM_WR_LIN_VEL, {AnimSpec::Track{"origin_lin_vel_node_name", 1.f, {0}, std::vector<float>(12, 1.f)}}});
  s.quat.push_back({ANIM_WR_ROT, {anim_quat_track("hip", {0, 10, 20}), anim_quat_track("knee", {0, 5})}});
  s.labels = {{"a_start", 0}, {"a_end", 20}, {"mid", 10}};
  std::vector<uint8_t> b = write_anim_v200(s);
  InPlaceMemLoadCB cb(b.data(), (int)b.size());
  AnimData *a = new AnimData;
  // This reference is the one kept in anims for the life of the process.
  a->addRef();
  a->load(cb);
  return a;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_ignore_leaks(); // a fatal stop leaves the graph being built behind
  anims.push_back(make_anim(0));
  anims.push_back(make_anim(1));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  // The text ends at the first zero byte, or at size if there is none. Any bytes after that zero
  // are loaded later as a saved state.
  size_t text_len = strnlen((const char *)data, size);
  fuzz_guard([&] {
    DataBlock blk;
    if (!blk.loadFromText((const char *)data, (int)text_len, "fuzz.blk"))
      return;
    // Uses an animGraph sub-block when the text has one, otherwise the whole tree.
    const DataBlock *gb = blk.getBlockByName("animGraph");
    RefPtr<AnimationGraph> g = create_anim_graph(gb ? *gb : blk, &anims);
    AnimStateHolder st(*g);
    // The nodes are reset in the new state before the blender is built and first blends.
    g->resetNodes(st);
    AnimBlender &b = g->blender;
    b.build();
    float n = 0;
    // Four frames of 0.3 each are advanced, blended and read.
    for (int frame = 0; frame < 4; frame++)
    {
      st.advance(0.3f);
      b.blend(g->getRoot(), st, nullptr);
      b.calcOriginVel(g->getRoot(), st);
      TMatrix tm;
      for (int i = 0; i < b.getNodeCount(); i++)
        if (b.getNodeTm(i, tm))
          n += tm.m[3][0];
      n += b.originLinVel.x;
    }
    for (int i = 0; i < g->getBlendNodeCount(); i++)
      if (IAnimBlendNode *node = g->getBlendNode(i))
        n += node->getDuration(st) + node->getRelPos(st) + (node->isInNamedRange(st, 0) ? 1 : 0);
    // The state is saved and its own bytes loaded straight back.
    VecSave out;
    st.save(out);
    InPlaceMemLoadCB in(out.bytes.data(), (int)out.bytes.size());
    st.load(in);
    // Only when a zero byte was found. For example, with size 10 and the zero at index 4, the 5
    // bytes from index 5 are loaded.
    if (text_len < size)
    {
      InPlaceMemLoadCB rest(data + text_len + 1, (int)(size - text_len - 1));
      st.load(rest);
      st.advance(0.1f);
      b.blend(g->getRoot(), st, nullptr);
    }
    sink = n;
  });
  return 0;
}
