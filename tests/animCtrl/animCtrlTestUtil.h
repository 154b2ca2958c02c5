#pragma once
#include <anim/ost_animCtrl.h>
#include <anim/ost_animStateHolder.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_genIo.h>
#include <gtest/gtest.h>
#include <string.h>
#include <memory>
#include <string>
#include <vector>

namespace animtest
{
using namespace AnimV20;

// A child that records what its parent hands it.
class RecNode : public IAnimBlendNode
{
public:
  void destroy() override {}
  void collectWeights(AnimStateHolder &, float w, float *) override { weight += w, calls++; }
  void resetState(AnimStateHolder &) override {}
  void setRelPos(AnimStateHolder &, float p) override { relPos = p; }
  void pause(AnimStateHolder &) override { paused++; }
  void resume(AnimStateHolder &, bool) override { resumed++; }

  float weight = 0.f, relPos = -1.f;
  int calls = 0, paused = 0, resumed = 0;
};

// A graph built in code: "::GlobalTime", recording children A, B, C, ... and the
// controllers read from text through the loader's kinds.
struct TestGraph
{
  AnimationGraph *graph;
  std::unique_ptr<AnimStateHolder> st;

  explicit TestGraph(int children = 3)
  {
    register_anim_ctrl_kinds();
    graph = new AnimationGraph;
    graph->addRef();
    graph->timeParamId = graph->addParamId("::GlobalTime", APT_TIMER);
    for (int i = 0; i < children; i++)
    {
      char name[2] = {char('A' + i), 0};
      graph->registerBlendNode(name, new RecNode);
    }
  }
  ~TestGraph()
  {
    st.reset();
    graph->delRef();
  }

  // One controller block, e.g. "hub{ name:t=\"h\"; ... }".
  IAnimBlendNode *add(const char *one_line)
  {
    // a value ends at a line end or ';', not at '}'
    std::string text;
    for (const char *c = one_line; *c; c++)
      text += *c == '}' ? std::string("\n}") : std::string(1, *c);
    DataBlock blk;
    EXPECT_TRUE(blk.loadFromText(text.c_str(), (int)text.size()));
    const DataBlock *sub = blk.getBlock(0);
    AnimCtrlCreateFunc create = find_anim_ctrl_kind(sub->getBlockName());
    EXPECT_NE(create, nullptr);
    IAnimBlendNode *n = create(*graph, *sub);
    const char *name = sub->getStr("name", nullptr);
    if (name)
      graph->registerBlendNode(name, n);
    return n;
  }
  // The holder, made once every parameter exists.
  AnimStateHolder &state()
  {
    if (!st)
    {
      st.reset(new AnimStateHolder(*graph));
      graph->resetNodes(*st);
    }
    return *st;
  }
  RecNode *rec(const char *name) { return static_cast<RecNode *>(graph->getBlendNodePtr(name)); }
  IAnimBlendNode *node(const char *name) { return graph->getBlendNodePtr(name); }
  int param(const char *name) { return graph->getParamId(name); }
  void setTime(float t) { state().setParam(graph->timeParamId, t); }

  // Weights the children get from one collect of the named node.
  std::vector<float> collect(const char *ctrl, const char *children = "ABC")
  {
    for (const char *c = children; *c; c++)
    {
      char name[2] = {*c, 0};
      rec(name)->weight = 0.f;
    }
    node(ctrl)->collectWeights(state(), 1.f, nullptr);
    std::vector<float> out;
    for (const char *c = children; *c; c++)
    {
      char name[2] = {*c, 0};
      out.push_back(rec(name)->weight);
    }
    return out;
  }
};

// Memory output stream for save tests.
class VecSaveCB : public IBaseSave
{
public:
  std::vector<uint8_t> bytes;
  int pos = 0;
  void write(const void *p, int size) override
  {
    if (pos + size > (int)bytes.size())
      bytes.resize(pos + size);
    memcpy(bytes.data() + pos, p, size);
    pos += size;
  }
  int tell() override { return pos; }
  void seekto(int p) override { pos = p; }
  void seektoend(int ofs) override { pos = (int)bytes.size() + ofs; }
};
} // namespace animtest
