#pragma once
#include <anim/ost_animStateHolder.h>
#include <util/ost_nameMap.h>

class DataBlock;

// Blend controllers: the inner nodes of an animation graph. Each hands the weight it gets
// to its children, divided by a runtime parameter of the character's state holder: queued
// cross-fades (fifo, fifo3), mixing along ranges or points (linear, linearPoly), a random
// child (randomSwitch), a switch through a cross-fade (paramSwitch), weighted children
// (hub), weights and play positions copied from another character (directSync), a timed
// two-node morph (blender) and a fifo3 driven by a bit mask (BIS).
//
// Children are held with a reference and must exist when the controller is loaded. All
// per-character values live in the holder; a controller holds only parameter ids.
namespace AnimV20
{
// Makes the loader know the controller kinds of this module and the post-blend kinds.
void register_anim_ctrl_kinds();

class AnimCtrlBase : public IAnimBlendNode
{
public:
  void destroy() override {}
  bool isSubOf(uint32_t id) override { return id == classId || IAnimBlendNode::isSubOf(id); }

protected:
  explicit AnimCtrlBase(uint32_t cid) : classId(cid) {}
  static IAnimBlendNode *takeRef(IAnimBlendNode *n)
  {
    if (n)
      n->addRef();
    return n;
  }
  static void dropRef(IAnimBlendNode *n)
  {
    if (n)
      n->delRef();
  }
  // Holds n in slot with a reference, releasing what the slot held.
  template <class T>
  static void setRef(T *&slot, T *n)
  {
    takeRef(n);
    dropRef(slot);
    slot = n;
  }
  const uint32_t classId;
};

// Cross-fade through a queue of entries (the queue is filled only by loading saved state).
class AnimFifoCtrl : public AnimCtrlBase
{
public:
  AnimFifoCtrl(AnimationGraph &graph, const char *param_name);

  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &) override {}

  int fifoParamId, timeParamId;
};

// Fading from the current node to the next, with one more node queued.
class AnimFifo3Ctrl : public AnimCtrlBase
{
public:
  AnimFifo3Ctrl(AnimationGraph &graph, const char *param_name);

  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &st) override;
  // A negative morph counts as 0.
  void enqueue(AnimStateHolder &st, IAnimBlendNode *node, float morph);
  AnimFifo3State *getState(AnimStateHolder &st) { return st.getFifo3State(stateParamId); }

  int stateParamId, timeParamId;
};

// Shared by fifo3, paramSwitch and BIS: queueing into and weighing a fifo3 state at `now`.
void anim_fifo3_enqueue(AnimStateHolder &st, AnimFifo3State &s, IAnimBlendNode *node, float morph, float now);
void anim_fifo3_collect(AnimStateHolder &st, const AnimFifo3State &s, float w, float *leaf_weights, float now);

// Children cover ranges of the variable; overlapping ranges cross-fade.
class AnimLinearCtrl : public AnimCtrlBase
{
public:
  AnimLinearCtrl(AnimationGraph &graph, const char *param_name);
  ~AnimLinearCtrl() OST_ZOBJECT_DTOR_THROWS override;

  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &) override {}
  void addChild(IAnimBlendNode *node, float start, float end);

  struct Child
  {
    IAnimBlendNode *node; // one reference
    float start, end;
  };
  Tab<Child> children;
  int varParamId;
};

// Children sit at points of the variable; between two points both share the weight.
class AnimLinearPolyCtrl : public AnimCtrlBase
{
public:
  AnimLinearPolyCtrl(AnimationGraph &graph, const char *param_name);
  ~AnimLinearPolyCtrl() OST_ZOBJECT_DTOR_THROWS override;

  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  // Sorts the children by their point.
  void resetState(AnimStateHolder &st) override;
  bool matchesNode(AnimStateHolder &st, IAnimBlendNode *node) override;
  float getDuration(AnimStateHolder &st) override;
  void pause(AnimStateHolder &st) override;
  void resume(AnimStateHolder &st, bool rewind) override;
  void addChild(IAnimBlendNode *node, float val);

  struct Child
  {
    IAnimBlendNode *node; // one reference
    float val;
  };
  Tab<Child> children;
  int varParamId;
};

// Plays one child chosen at random by weight; a child plays at most maxRepeat + 1 times in a row.
class AnimRandomSwitchCtrl : public AnimCtrlBase
{
public:
  AnimRandomSwitchCtrl(AnimationGraph &graph, const char *param_name);
  ~AnimRandomSwitchCtrl() OST_ZOBJECT_DTOR_THROWS override;

  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &st) override;
  bool matchesNode(AnimStateHolder &st, IAnimBlendNode *node) override;
  float getDuration(AnimStateHolder &st) override;
  void setTimeFromSync(AnimStateHolder &st, float offset) override;
  float getTimeToSync(AnimStateHolder &st, float dt) override;
  void pause(AnimStateHolder &st) override;
  void resume(AnimStateHolder &st, bool rewind) override;
  bool isInNamedRange(AnimStateHolder &st, int range_id) override;

  void addChild(IAnimBlendNode *node, float weight);
  // Weights become cumulative shares ending at exactly 1 (unchanged when they sum to 0 or less).
  void finalizeWeights();
  // Draws a new choice with the engine's global random generator.
  void recalcRandom(AnimStateHolder &st);

  struct Child
  {
    IAnimBlendNode *node; // one reference
    float weight;
    int maxRepeat;
  };
  Tab<Child> children;
  int choiceParamId, repeatParamId;

private:
  IAnimBlendNode *activeChild(AnimStateHolder &st);
  int pick(float r) const;
  bool otherCanComeUp(int cur) const;
};

// Switches through a cross-fade to the first child whose range holds the variable.
class AnimParamSwitchCtrl : public AnimCtrlBase
{
public:
  AnimParamSwitchCtrl(AnimationGraph &graph, const char *param_name);
  ~AnimParamSwitchCtrl() OST_ZOBJECT_DTOR_THROWS override;

  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &st) override;
  void resume(AnimStateHolder &st, bool rewind) override;
  void addChild(IAnimBlendNode *node, float range_from, float range_to);

  struct Child
  {
    IAnimBlendNode *node; // one reference
    float rangeFrom, rangeTo;
  };
  float morphTime = 0.15f;
  Tab<Child> children;
  int varParamId;
  int curIndex = -1; // held by the controller, not per character
  int stateParamId, timeParamId;
};

// Weighted children; the weights are per character (a block of the holder) or constant.
class AnimHubCtrl : public AnimCtrlBase
{
public:
  // weights_param null: a constant hub that uses its defaults.
  AnimHubCtrl(AnimationGraph &graph, const char *weights_param);
  ~AnimHubCtrl() OST_ZOBJECT_DTOR_THROWS override;

  const char *getClassName() override { return "AnimHubCtrl"; }
  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &st) override;
  bool matchesNode(AnimStateHolder &st, IAnimBlendNode *node) override;
  void setTimeFromSync(AnimStateHolder &st, float offset) override;
  void pause(AnimStateHolder &st) override;
  void resume(AnimStateHolder &st, bool rewind) override;
  bool isInNamedRange(AnimStateHolder &st, int range_id) override;

  // The index of the child; a node already listed keeps its first weight and flag.
  int addChild(IAnimBlendNode *node, bool enabled, float weight);

  // Block: int32 size (4 + 8 n), then n records.
  struct WeightRec
  {
    float weight;
    uint8_t enabled;
    uint8_t pad[3];
  };
  static_assert(sizeof(WeightRec) == 8, "hub record layout is the original's");

  Tab<IAnimBlendNode *> children; // one reference each
  int weightsParamId;             // -1 for a constant hub
  Tab<WeightRec> defaults;

private:
  // The weights in use and how many children they cover (0 without a block).
  const WeightRec *weights(AnimStateHolder &st, int &n);
  template <class F>
  bool anyEnabledChild(AnimStateHolder &st, F f);
};

// The second operation table of directSync: ties a character's directSync to the graph of
// another (target) character. syncFromTarget must run after the target was blended and
// before this character's weights are collected.
class IAnimSyncTarget
{
public:
  // Makes sure the block exists; with a target graph stores it and the target's leaf id of
  // each child's linked node, else stores a null graph.
  virtual void bindSyncTarget(AnimationGraph *target, AnimStateHolder &st) = 0;
  virtual void resetSyncTarget(AnimStateHolder &st) = 0;
  virtual void syncFromTarget(AnimStateHolder &st) = 0;

protected:
  ~IAnimSyncTarget() = default;
};

// Copies the leaf weights and play positions of another character's graph.
class AnimDirectSyncCtrl : public AnimCtrlBase, public IAnimSyncTarget
{
public:
  AnimDirectSyncCtrl(AnimationGraph &graph, const char *param_name);
  ~AnimDirectSyncCtrl() OST_ZOBJECT_DTOR_THROWS override;

  const char *getClassName() override { return "AnimDirectSyncCtrl"; }
  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &) override {}

  void bindSyncTarget(AnimationGraph *target, AnimStateHolder &st) override;
  void resetSyncTarget(AnimStateHolder &st) override;
  void syncFromTarget(AnimStateHolder &st) override;

  void addChild(IAnimBlendNode *node, const char *linked_to, float offset, float scale, float clamp0, float clamp1);

  // Block: int32 size (8 + 8 n), the target graph's handle (saved as 0), then n records.
  struct SyncRec
  {
    int32_t leafId; // in the target graph's blender, -1 for none
    float weight;
  };
  struct Link
  {
    float offset, scale, clamp0, clamp1;
  };

  Tab<IAnimBlendNode *> children; // one reference each
  Tab<int> linkedTo;              // ids in linkedNames
  NameMap linkedNames;
  Tab<Link> links;
  int syncParamId;

private:
  // The block's records, its target graph and how many records are in use (0 when unbound).
  struct Bound
  {
    SyncRec *rec;
    AnimationGraph *target;
    int n;
  };
  Bound bound(AnimStateHolder &st);
};

// Morph from node1 to node2 over `morph` seconds of a timer, ended after `duration`.
class AnimBlenderCtrl : public AnimCtrlBase
{
public:
  AnimBlenderCtrl(AnimationGraph &graph, const char *timer_name);
  ~AnimBlenderCtrl() OST_ZOBJECT_DTOR_THROWS override;

  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &) override {}
  bool matchesNode(AnimStateHolder &st, IAnimBlendNode *node) override;
  float getDuration(AnimStateHolder &) override { return duration; }
  void setRelPos(AnimStateHolder &st, float pos) override;
  float getRelPos(AnimStateHolder &st) override;
  void setTimeFromSync(AnimStateHolder &st, float offset) override;
  float getTimeToSync(AnimStateHolder &, float) override { return 0.f; }
  void pause(AnimStateHolder &st) override;
  void resume(AnimStateHolder &st, bool rewind) override;
  bool isInNamedRange(AnimStateHolder &st, int range_id) override;

  void setNodes(IAnimBlendNode *n1, IAnimBlendNode *n2);

  IAnimBlendNode *node1 = nullptr, *node2 = nullptr; // one reference each
  float duration = 1.f, morph = 1.f;
  int timerParamId;
};

// Enqueues node1 or node2 into a fifo3 by a masked int variable; hands no weight on.
class AnimBISCtrl : public AnimCtrlBase
{
public:
  AnimBISCtrl(AnimationGraph &graph, const char *param_name);
  ~AnimBISCtrl() OST_ZOBJECT_DTOR_THROWS override;

  const char *getClassName() override { return "AnimBISCtrl"; }
  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &st) override;

  void setNodes(IAnimBlendNode *n1, IAnimBlendNode *n2, float m1, float m2);
  void setFifo(AnimFifo3Ctrl *f);

  IAnimBlendNode *node1 = nullptr, *node2 = nullptr; // one reference each
  AnimFifo3Ctrl *fifo = nullptr;                     // one reference
  float morph1 = 0.f, morph2 = 0.f;
  int varParamId;
  int maskAnd = 0, maskEq = 0;

private:
  void enqueueByMask(AnimStateHolder &st);
};
} // namespace AnimV20
