// State-director services: the director hooks with their defaults and the graph runtime.
#include <anim/ost_animCtrl.h>
#include <anim/ost_animPdl.h>

// Supplies default hooks for the state-director manager. Until a manager installs its own
// functions in GraphPdlMgrHooks, creating a director returns nullptr, loading a PDL is fatal and
// the other operations do nothing, and setDefaults puts these defaults back. AnimGraphRuntimeImpl
// passes each runtime call straight to the graph, node or FIFO3 controller.
// get_anim_graph_runtime_impl hands out one static instance. Nothing in this file assigns the
// global below, so it stays null until other code sets it.
AnimV20::AnimGraphRuntime *anim_graph_runtime = nullptr;

namespace AnimV20
{
namespace
{
StateDirector *no_director_by_graph(const char *) { return nullptr; }
int no_load_pdl(const char *) { OST_FATAL("use AnimV20::registerGraphPdlMgr(); before"); }
int no_load_pdl_from_stream(const char *, IGenLoad &, int) { OST_FATAL("use AnimV20::registerGraphPdlMgr(); before"); }
void no_pdl_op(int) {}
StateDirector *no_director_by_pdl(int) { return nullptr; }
void no_free_unused() {}

class AnimGraphRuntimeImpl final : public AnimGraphRuntime
{
public:
  int addParamId(AnimationGraph *graph, const char *name, int type) override { return graph->addParamId(name, type); }
  int addInlineParamId(AnimationGraph *graph, const char *name, int size, int type) override
  {
    return graph->addInlineParamId(name, size, type);
  }
  int getNamedRangeId(AnimationGraph *graph, const char *name) override { return graph->getNamedRangeId(name); }
  IAnimBlendNode *getBlendNodePtr(AnimationGraph *graph, const char *name) override
  {
    return graph->getBlendNodePtr(name);
  }
  // The last float argument is ignored.
  void enqueueFifo3(AnimFifo3Ctrl *ctrl, AnimStateHolder *st, IAnimBlendNode *node, float morph, float) override
  {
    ctrl->enqueue(*st, node, morph);
  }
  // A null node is not a FIFO3 controller.
  bool isFifo3Ctrl(IAnimBlendNode *node) override { return node && node->isSubOf(ANIM_FIFO3_CTRL_CID); }
  bool matchesNode(IAnimBlendNode *node, AnimStateHolder *st, IAnimBlendNode *other) override
  {
    return node->matchesNode(*st, other);
  }
  // With keep_current and a playing node0, the queued node2 is dropped. If no morph is running
  // (phase other than 2), node1 is also cleared and phase becomes 1, so only node0 keeps playing.
  // In every other case the whole state is cleared. For example, in phase 2 with three nodes, only
  // node2 goes and the morph to node1 continues.
  AnimFifo3State *getFifo3State(AnimFifo3Ctrl *ctrl, AnimStateHolder *st, bool keep_current) override
  {
    AnimFifo3State *s = ctrl->getState(*st);
    if (!s)
      return nullptr;
    if (keep_current && s->node0)
    {
      s->node2 = 0;
      if (s->phase != 2)
      {
        s->phase = 1;
        s->node1 = 0;
      }
    }
    else
    {
      s->node0 = s->node1 = s->node2 = 0;
      s->phase = 0;
      s->start = 0.f;
    }
    return s;
  }
  float getDuration(IAnimBlendNode *node, AnimStateHolder *st) override { return node->getDuration(*st); }
  void resume(IAnimBlendNode *node, AnimStateHolder *st, bool rewind) override { node->resume(*st, rewind); }
};
} // namespace

// The defaults are set by static initialization, so the hooks can be called before setDefaults
// ever runs.
StateDirector *(*GraphPdlMgrHooks::createDirectorByGraph)(const char *) = no_director_by_graph;
int (*GraphPdlMgrHooks::loadPdl)(const char *) = no_load_pdl;
int (*GraphPdlMgrHooks::loadPdlFromStream)(const char *, IGenLoad &, int) = no_load_pdl_from_stream;
void (*GraphPdlMgrHooks::unloadPdl)(int) = no_pdl_op;
StateDirector *(*GraphPdlMgrHooks::createDirectorByPdl)(int) = no_director_by_pdl;
void (*GraphPdlMgrHooks::pdlDirectorCloned)(int) = no_pdl_op;
void (*GraphPdlMgrHooks::releasePdl)(int) = no_pdl_op;
void (*GraphPdlMgrHooks::freeUnusedPdls)() = no_free_unused;

void GraphPdlMgrHooks::setDefaults()
{
  createDirectorByGraph = no_director_by_graph;
  loadPdl = no_load_pdl;
  loadPdlFromStream = no_load_pdl_from_stream;
  unloadPdl = no_pdl_op;
  createDirectorByPdl = no_director_by_pdl;
  pdlDirectorCloned = no_pdl_op;
  releasePdl = no_pdl_op;
  freeUnusedPdls = no_free_unused;
}

AnimGraphRuntime *get_anim_graph_runtime_impl()
{
  static AnimGraphRuntimeImpl impl;
  return &impl;
}
} // namespace AnimV20
