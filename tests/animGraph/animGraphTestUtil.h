#pragma once
#include <anim/ost_animBlendNodeLeaf.h>
#include <anim/ost_animData.h>
#include <anim/ost_animStateHolder.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <animWriter.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <string>
#include <vector>

namespace animtest
{
using namespace AnimV20;

// A point3 track whose value is (base + key time, 0, 0) at every key (k1 = 1 per key unit).
inline AnimSpec::Track ramp_track(const std::string &node, std::vector<int> times, float base, float weight = 1.f)
{
  AnimSpec::Track t{node, weight, times, {}};
  for (size_t i = 0; i < times.size(); i++)
  {
    int len = i + 1 < times.size() ? times[i + 1] - times[i] : 1;
    float p[12] = {base + float(times[i]), 0, 0, float(len), 0, 0, 0, 0, 0, 0, 0, 0};
    t.keys.insert(t.keys.end(), p, p + 12);
  }
  return t;
}

// A constant point3 track.
inline AnimSpec::Track const_track(const std::string &node, Point3 v, float weight = 1.f)
{
  return AnimSpec::Track{node, weight, {0}, {v.x, v.y, v.z, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
}

// A constant quaternion track: angle about z.
inline AnimSpec::Track const_rot_track(const std::string &node, float angle, float weight = 1.f)
{
  float s = sinf(angle / 2), c = cosf(angle / 2);
  AnimSpec::Track t{node, weight, {0}, {}};
  for (int k = 0; k < 4; k++)
  {
    float q[4] = {0, 0, s, c};
    t.keys.insert(t.keys.end(), q, q + 4);
  }
  return t;
}

// Labels start/end around keys 0..29 plus any extra given.
inline AnimSpec simple_spec(std::vector<AnimSpec::Label> labels = {})
{
  AnimSpec s;
  s.point3.push_back({ANIM_WR_POS, {ramp_track("hip", {0, 29}, 0)}});
  s.quat.push_back({ANIM_WR_ROT, {const_rot_track("hip", 0)}});
  s.labels = {{"walk_start", 0}, {"walk_end", 29}};
  s.labels.insert(s.labels.end(), labels.begin(), labels.end());
  return s;
}

// New AnimData with one reference for the caller.
inline AnimData *make_anim(const AnimSpec &spec)
{
  std::vector<uint8_t> bytes = write_anim_v200(spec);
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  AnimData *a = new AnimData;
  a->addRef();
  EXPECT_TRUE(a->load(cb));
  return a;
}

inline bool load_blk_text(DataBlock &blk, const std::string &text)
{
  return blk.loadFromText(text.c_str(), int(text.size()), "test.blk");
}

// A graph built from "animGraph" text with the animations given by index (a2d_id); holds them.
struct GraphFixture
{
  Tab<AnimData *> anims;
  RefPtr<AnimationGraph> graph;

  GraphFixture(const std::string &text, std::vector<AnimSpec> specs)
  {
    for (const AnimSpec &s : specs)
      anims.push_back(make_anim(s));
    DataBlock blk;
    EXPECT_TRUE(load_blk_text(blk, text));
    const DataBlock *gb = blk.getBlockByName("animGraph");
    EXPECT_TRUE(gb);
    graph = create_anim_graph(gb ? *gb : blk, &anims);
  }
  ~GraphFixture()
  {
    graph.release();
    for (AnimData *a : anims)
      a->delRef();
    anims.clearAndShrink();
  }
  template <class T = IAnimBlendNode>
  T *node(const char *name)
  {
    return static_cast<T *>(graph->getBlendNodePtr(name));
  }
  int param(const char *name) { return graph->getParamId(name); }
};

// Answers every event with a fixed result and records them.
struct RecordingIrq : IAnimIrqTarget
{
  int answer = 0;
  std::vector<int> irqs;
  std::vector<IAnimBlendNode *> sources;
  int irq(int irq, IAnimBlendNode *src, int, int) override
  {
    irqs.push_back(irq);
    sources.push_back(src);
    return answer;
  }
};

// Collects weights for one leaf and answers its key time.
inline int key_at(AnimStateHolder &st, AnimBlendNodeLeaf *leaf, std::vector<float> &weights)
{
  weights.assign(leaf->graph->blender.getLeafCount() + 1, 0.f);
  leaf->collectWeights(st, 1.f, weights.data());
  return leaf->curKeyTime;
}
} // namespace animtest
