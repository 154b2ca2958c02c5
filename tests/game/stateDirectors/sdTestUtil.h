/*
 * Supplies the state-director tests with a machine's generated test graph text, a runtime and an
 * irq target that record what a director does, and a fixture that builds a director the way the
 * character does. SdFixture installs its RecordingRuntime as the global anim_graph_runtime before
 * the graph is loaded, so every fifo3 request and rewinding resume from then on is logged. Each
 * recorded call still reaches the real runtime, so behaviour is unchanged. The owner is attached
 * before the director's first reset, so irqs raised by that reset are already recorded.
 * Destruction goes in reverse: director, holder, graph, then the global runtime pointer.
 */
#pragma once
#include "ostrelPaths.h"
#include "animGraph/animGraphTestUtil.h"
#include <anim/ost_animCtrl.h>
#include <anim/ost_animPdl.h>
#include <sdGenerated.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace sdtest
{
using namespace AnimV20;
using namespace animtest;

inline std::string read_text_file(const std::string &path)
{
  // A file that cannot be opened yields an empty string rather than an error.
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The generated test graph of a machine (fifo3 and a one-second leaf per bound node).
inline std::string sd_test_graph_text(const std::string &machine)
{
  // For machine "ghost" this reads OSTREL_SD_TEST_GRAPHS + "/ghost.test.blk".
  return read_text_file(std::string(OSTREL_SD_TEST_GRAPHS) + "/" + machine + ".test.blk");
}

// The real runtime, with every fifo3 request recorded.
struct RecordingRuntime final : AnimGraphRuntime
{
  struct Request
  {
    IAnimBlendNode *node;
    float blend;
  };
  // Taken once at construction; every override forwards to it, so recording never changes what the
  // director sees.
  AnimGraphRuntime *real = get_anim_graph_runtime_impl();
  std::vector<Request> requests;
  std::vector<IAnimBlendNode *> rewinds; // nodes restarted from their beginning

  int addParamId(AnimationGraph *g, const char *n, int t) override { return real->addParamId(g, n, t); }
  int addInlineParamId(AnimationGraph *g, const char *n, int s, int t) override
  {
    return real->addInlineParamId(g, n, s, t);
  }
  int getNamedRangeId(AnimationGraph *g, const char *n) override { return real->getNamedRangeId(g, n); }
  IAnimBlendNode *getBlendNodePtr(AnimationGraph *g, const char *n) override { return real->getBlendNodePtr(g, n); }
  void enqueueFifo3(AnimFifo3Ctrl *c, AnimStateHolder *st, IAnimBlendNode *n, float morph, float x) override
  {
    // Only the node and morph time are kept, logged before forwarding so the list follows call
    // order.
    requests.push_back({n, morph});
    real->enqueueFifo3(c, st, n, morph, x);
  }
  bool isFifo3Ctrl(IAnimBlendNode *n) override { return real->isFifo3Ctrl(n); }
  bool matchesNode(IAnimBlendNode *n, AnimStateHolder *st, IAnimBlendNode *o) override
  {
    return real->matchesNode(n, st, o);
  }
  AnimFifo3State *getFifo3State(AnimFifo3Ctrl *c, AnimStateHolder *st, bool keep) override
  {
    return real->getFifo3State(c, st, keep);
  }
  float getDuration(IAnimBlendNode *n, AnimStateHolder *st) override { return real->getDuration(n, st); }
  void resume(IAnimBlendNode *n, AnimStateHolder *st, bool rewind) override
  {
    // Plain resumes are not logged; only those that restart the node from its beginning.
    if (rewind)
      rewinds.push_back(n);
    real->resume(n, st, rewind);
  }
};

// The director's owner: records every irq with its state and node.
struct RecordingOwner final : IAnimIrqTarget
{
  struct Irq
  {
    int id, state;
    IAnimBlendNode *node;
    bool hasData; // a handle of a real, read during the call
    float data;
  };
  std::vector<Irq> irqs;
  int irq(int id, IAnimBlendNode *src, int a, int b) override
  {
    // A non-zero b is a handle, resolved and dereferenced here because the value is only read
    // during the call; a is kept as the state.
    const float *v = b ? static_cast<const float *>(anim_handle_get(uint32_t(b))) : nullptr;
    irqs.push_back({id, a, src, v != nullptr, v ? *v : 0.f});
    return 0;
  }
};

// A director of a graph name on its machine's generated test graph (or on the graph text
// given), initialised and reset as the animated character does.
struct SdFixture
{
  RecordingRuntime runtime;
  RecordingOwner owner;
  std::unique_ptr<GraphFixture> graph;
  std::unique_ptr<AnimStateHolder> holder;
  StateDirector *d = nullptr;
  bool initOk = false;

  // The generated test graph with the leaves named given other durations.
  static std::string with_durations(std::string text, const std::vector<std::pair<std::string, float>> &leaves)
  {
    for (const auto &[name, seconds] : leaves)
    {
      // The key includes the closing quote and ';', so leaf "run" cannot match a node named
      // "run_fast". The first "time:r=" after it is replaced up to its ';', e.g. 2.5 becomes
      // "time:r=2.500000".
      std::string key = "name:t=\"" + name + "\";";
      size_t at = text.find(key);
      EXPECT_NE(at, std::string::npos) << name;
      if (at == std::string::npos)
        continue;
      size_t t = text.find("time:r=", at);
      size_t e = text.find(';', t);
      text.replace(t, e - t, "time:r=" + std::to_string(seconds));
    }
    return text;
  }

  SdFixture(const char *graph_name, const std::string &machine, const char *graph_text = nullptr)
  {
    // Installed before the graph is built, so the graph's parameter and node lookups already go
    // through the recorder.
    anim_graph_runtime = &runtime;
    graph.reset(new GraphFixture(graph_text ? std::string(graph_text) : sd_test_graph_text(machine), {simple_spec()}));
    d = create_state_director(graph_name);
    EXPECT_NE(d, nullptr) << graph_name;
    // A graph name with no director leaves initOk false and d null.
    if (!d)
      return;
    holder.reset(new AnimStateHolder(*graph->graph.get()));
    initOk = d->init(graph->graph.get(), holder.get());
    // On a failed init the owner stays unset and no reset is done.
    if (!initOk)
      return;
    holder->reset();
    graph->graph.get()->resetNodes(*holder);
    // The owner is set after the holder and nodes are reset but before the director's reset, so
    // that reset's irqs land in owner.irqs.
    d->setOwner(&owner);
    d->reset(true);
  }
  ~SdFixture()
  {
    // The director goes first, then the holder built on the graph, then the graph.
    if (d)
      d->destroy();
    holder.reset();
    graph.reset();
    anim_graph_runtime = nullptr;
  }
  // Assumes every director from create_state_director here is a generated one.
  sd::GenStateDirector &gen() { return *static_cast<sd::GenStateDirector *>(d); }
  int param(const char *name) { return graph->graph.get()->getParamId(name); }
  IAnimBlendNode *node(const char *name) { return graph->graph.get()->getBlendNodePtr(name); }
  // Reverse lookup: each machine node name is resolved and compared by pointer; null gives "", no
  // match gives "?".
  std::string nodeName(IAnimBlendNode *n)
  {
    if (!n)
      return "";
    const sd::MachineDesc *m = gen().machine();
    for (int i = 0; i < m->nodeCount; i++)
      if (node(m->nodes[i]) == n)
        return m->nodes[i];
    return "?";
  }
  std::string stateName()
  {
    const char *n = d->getGraphDesc()->getStateName(d->getFirstThreadState());
    return n ? n : "-";
  }
  void advance(float dt) { holder->advance(dt); }
  void setTimes(float cur, float last, int thread = 0)
  {
    // Thread 1 writes the parameters "curStateTime1" and "lastStateTime1".
    std::string n = std::to_string(thread);
    holder->setParam(param(("curStateTime" + n).c_str()), cur);
    holder->setParam(param(("lastStateTime" + n).c_str()), last);
  }
  std::string threadStateName(int t)
  {
    const char *n = d->getGraphDesc()->getStateName(d->getCurState(t));
    return n ? n : "-";
  }
};
} // namespace sdtest
