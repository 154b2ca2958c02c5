#pragma once
#include <math/ost_point3.h>

class IGenLoad;

// How the animation system reaches the per-character state directors without knowing them:
// the replaceable hooks that make directors and director programs, and the runtime service
// through which a director binds graph parameters and nodes by name and drives fifo3
// controllers. The game fills the hooks and creates the runtime at start-up; the hooks keep
// their defaults otherwise (programs are not available: loading one is fatal).
namespace AnimV20
{
class AnimationGraph;
class AnimStateHolder;
class IAnimBlendNode;
class IAnimIrqTarget;
class AnimFifo3Ctrl;
struct AnimFifo3State;

class StateGraphDesc;

// The per-character animation state machine (generated code of the game). Ids are small
// indexes into the graph's name tables; -1 means none.
class StateDirector
{
public:
  virtual void destroy() = 0;
  // A new director bound to another character's state holder.
  virtual StateDirector *clone(AnimStateHolder *st) = 0;
  virtual int getStateId(const char *name) = 0;
  virtual int getFlagId(const char *name) = 0;
  virtual int getStateClassId(const char *name) = 0;
  virtual int getExtraId(const char *name) = 0;
  virtual int getNamedRangeId(const char *name) = 0;
  virtual int getIrqId(const char *name) = 0;
  virtual void setOwner(IAnimIrqTarget *owner) = 0;
  virtual void reset(bool enter_root) = 0;
  virtual void gotoState(int state) = 0;
  virtual void setFlag(int flag) = 0;
  virtual void clrFlag(int flag) = 0;
  virtual int getFlag(int flag) = 0;
  virtual void setFlags(int value) = 0;
  virtual int getFlags() = 0;
  virtual int getCurState(int thread) = 0;
  virtual int getFirstThreadState() = 0;
  virtual bool checkCurStateClass(int state_class) = 0;
  virtual bool checkNamedRange(int range) = 0;
  virtual void queryState(int state, int key, int *out) = 0;
  virtual bool queryThreadState(int key, int *out, int thread) = 0;
  virtual bool queryCurState(int key, int *out) = 0;
  virtual void getRootMotion(Point3 &motion) = 0;
  virtual int getStateChangeCount() = 0;
  virtual bool isStateInClass(int state, int state_class) = 0;
  virtual const StateGraphDesc *getGraphDesc() = 0;
  // A block of the object allocator that the caller frees; answers its size.
  virtual int saveState(void **out) = 0;
  // False (nothing changed) for a block naming no state of the graph.
  virtual bool loadState(const void *block) = 0;
  // Binds parameters and nodes by name through the runtime; false when a name is missing.
  virtual bool init(AnimationGraph *graph, AnimStateHolder *st) = 0;
  virtual void update() = 0;
  virtual void notify(int event_id, IAnimBlendNode *src) = 0;

protected:
  ~StateDirector() = default;
};

// Static description of a director's graph: counts and name tables. A name getter answers
// null outside its table.
class StateGraphDesc
{
public:
  virtual int getThreadCount() const = 0;
  virtual int getStateCount() const = 0;
  virtual int getStateClassCount() const = 0;
  virtual int getFlagCount() const = 0;
  virtual int getIrqCount() const = 0;
  virtual int getNamedRangeCount() const = 0;
  virtual const char *getStateName(int i) const = 0;
  virtual const char *getStateClassName(int i) const = 0;
  virtual const char *getFlagName(int i) const = 0;
  virtual const char *getIrqName(int i) const = 0;
  virtual const char *getNamedRangeName(int i) const = 0;

protected:
  ~StateGraphDesc() = default;
};

// Eight global hooks, each with its default installed statically. loadPdl and
// loadPdlFromStream stop with "use AnimV20::registerGraphPdlMgr(); before" at their default;
// the creating hooks answer null, the others do nothing.
struct GraphPdlMgrHooks
{
  static StateDirector *(*createDirectorByGraph)(const char *graph_name);
  static int (*loadPdl)(const char *file_name);
  static int (*loadPdlFromStream)(const char *name, IGenLoad &cb, int size);
  static void (*unloadPdl)(int pdl_id);
  static StateDirector *(*createDirectorByPdl)(int pdl_id);
  static void (*pdlDirectorCloned)(int pdl_id);
  static void (*releasePdl)(int pdl_id);
  static void (*freeUnusedPdls)();

  // Puts every hook back to its default.
  static void setDefaults();
};

// The service a director uses while it initialises and runs. It forwards to the graph, the
// controller or the node and adds no checks of its own.
class AnimGraphRuntime
{
public:
  virtual int addParamId(AnimationGraph *graph, const char *name, int type) = 0;
  virtual int addInlineParamId(AnimationGraph *graph, const char *name, int size, int type) = 0;
  // Exact comparison; -1 when absent.
  virtual int getNamedRangeId(AnimationGraph *graph, const char *name) = 0;
  // Exact comparison; null when absent.
  virtual IAnimBlendNode *getBlendNodePtr(AnimationGraph *graph, const char *name) = 0;
  // Enqueues at the time held in the controller's time parameter; the last argument is unused.
  virtual void enqueueFifo3(AnimFifo3Ctrl *ctrl, AnimStateHolder *st, IAnimBlendNode *node, float morph,
    float ignored) = 0;
  virtual bool isFifo3Ctrl(IAnimBlendNode *node) = 0;
  virtual bool matchesNode(IAnimBlendNode *node, AnimStateHolder *st, IAnimBlendNode *other) = 0;
  // The character's fifo3 state after this adjustment: with keep_current and a node0 the
  // queued node is dropped and, unless a cross-fade runs, node1 too (phase 1); otherwise the
  // state is emptied.
  virtual AnimFifo3State *getFifo3State(AnimFifo3Ctrl *ctrl, AnimStateHolder *st, bool keep_current) = 0;
  virtual float getDuration(IAnimBlendNode *node, AnimStateHolder *st) = 0;
  virtual void resume(IAnimBlendNode *node, AnimStateHolder *st, bool rewind) = 0;

protected:
  ~AnimGraphRuntime() = default;
};

// The one implementation object (lives for the whole process).
AnimGraphRuntime *get_anim_graph_runtime_impl();
} // namespace AnimV20

// Installed by the game at start-up; null before.
extern AnimV20::AnimGraphRuntime *anim_graph_runtime;
