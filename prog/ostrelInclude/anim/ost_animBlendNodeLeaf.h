#pragma once
#include <anim/ost_animGraph.h>

// Leaves play one AnimData each: they turn a timer or scalar parameter of the character's
// state holder into a key time, sampled by the blender, and add their weight to it. Every
// leaf registers itself in the graph's blender at construction and leaves it at destruction.
namespace AnimV20
{
struct AnimNamedRange
{
  int start, end; // key times
  int rangeId;    // index in the graph's range names
};

class AnimBlendNodeLeaf : public IAnimBlendNode
{
public:
  enum
  {
    FLG_DISABLE_ORIGIN_VEL = 1,
    FLG_ADDITIVE = 2,
    FLG_FOREIGN_ANIMATION = 4,
  };

  AnimBlendNodeLeaf(AnimData *a, AnimationGraph &g, int key_time);
  ~AnimBlendNodeLeaf() OST_ZOBJECT_DTOR_THROWS override;

  void destroy() override;
  bool isSubOf(uint32_t id) override { return id == ANIMBLEND_LEAF_IID || IAnimBlendNode::isSubOf(id); }
  const char *getClassName() override { return "AnimBlendNodeLeaf"; }
  virtual float getLastRelPos() { return 0.0f; }

  // Adds the ranges of a "labels" block, sorted by range id.
  void readNamedRanges(const DataBlock &blk);
  // addMove from the keys addMoveDirH/V and addMoveDist, divided by `time` when it is not 0.
  void readAddMove(const DataBlock &blk, float time);

  AnimData *anim; // one reference, may be null
  AnimationGraph *graph;
  float rate = 0;
  int curKeyTime;
  int leafId;
  int timeScaleParamId = -1;
  int flags = 0;
  Point3 addMove = Point3(0, 0, 0);
  Tab<AnimNamedRange> ranges;

protected:
  bool keyInRange(int key, int range_id) const;
};

// Looping playback of [startKey, startKey + durKeys) on a timer parameter.
class AnimBlendNodeLeafContinuous : public AnimBlendNodeLeaf
{
public:
  AnimBlendNodeLeafContinuous(AnimData *a, AnimationGraph &g, const char *timer_name);

  bool isSubOf(uint32_t id) override { return id == ANIMBLEND_LEAF_CONTINUOUS_CID || AnimBlendNodeLeaf::isSubOf(id); }
  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &st) override;
  float getDuration(AnimStateHolder &) override { return duration; }
  void setRelPos(AnimStateHolder &st, float pos) override;
  float getRelPos(AnimStateHolder &st) override;
  // Whole key ticks of the timer modulo the cycle's ticks, over the cycle's ticks.
  float getCyclePos(AnimStateHolder &st) override;
  void setTimeFromSync(AnimStateHolder &st, float offset) override;
  float getTimeToSync(AnimStateHolder &st, float dt) override;
  void pause(AnimStateHolder &st) override;
  void resume(AnimStateHolder &st, bool rewind) override;
  bool isInNamedRange(AnimStateHolder &st, int range_id) override;
  float getLastRelPos() override;

  // Fatal "incorrect anim time=%.5f" below 0.0001 s.
  void setRangeByKeys(int first_key, int last_key, float seconds);
  void setRangeByLabels(const char *start_label, const char *end_label, float seconds);
  void setSyncByLabel(const char *label);

  int timerParamId;
  int startKey = 0;
  int durKeys = 1;
  float duration = 0;
  float syncTime = 0;
  bool eoaIrq = false;
  bool rewind = false;

protected:
  void updateKeyTime(AnimStateHolder &st, float t, float w, float *leaf_weights);
};

// Played once: reaching the end pauses the timer and posts ANIM_IRQ_SINGLE_END; the
// handler's answer 1 loops, 2 holds again, 3 un-pauses at the end, others hold.
class AnimBlendNodeLeafSingle : public AnimBlendNodeLeafContinuous
{
public:
  AnimBlendNodeLeafSingle(AnimData *a, AnimationGraph &g, const char *timer_name);

  // Accepts its own id and the leaf ids, not the continuous one.
  bool isSubOf(uint32_t id) override { return id == ANIMBLEND_LEAF_SINGLE_CID || AnimBlendNodeLeaf::isSubOf(id); }
  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void setTimeFromSync(AnimStateHolder &st, float offset) override;
  void resume(AnimStateHolder &st, bool rewind) override;
};

// A fixed frame.
class AnimBlendNodeLeafStill : public AnimBlendNodeLeaf
{
public:
  AnimBlendNodeLeafStill(AnimData *a, AnimationGraph &g, int key_time) : AnimBlendNodeLeaf(a, g, key_time) {}

  bool isSubOf(uint32_t id) override { return id == ANIMBLEND_LEAF_STILL_CID || AnimBlendNodeLeaf::isSubOf(id); }
  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &) override {}
  float getDuration(AnimStateHolder &) override { return 0.0f; }
};

// The key time follows a float parameter mapped from [pStart, pStart + pRange].
class AnimBlendNodeLeafParametric : public AnimBlendNodeLeaf
{
public:
  AnimBlendNodeLeafParametric(AnimData *a, AnimationGraph &g, const char *var_name);

  bool isSubOf(uint32_t id) override { return id == ANIMBLEND_LEAF_PARAMETRIC_CID || AnimBlendNodeLeaf::isSubOf(id); }
  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &) override {}
  float getDuration(AnimStateHolder &) override { return 0.0f; }
  bool isInNamedRange(AnimStateHolder &st, int range_id) override;

  void setRange(const char *start_label, const char *end_label, float p_start, float p_end);

  int varParamId;
  int startKey = 0;
  int durKeys = 1;
  float pStart = 0, pRange = 1, mulk = 1, addk = 0;
  bool looping = false;
};

// Takes part in the tree, contributes nothing ("null" and "stub").
class AnimBlendNodeNull : public IAnimBlendNode
{
public:
  void destroy() override {}
  bool isSubOf(uint32_t id) override { return id == ANIMBLEND_NULL_CID || IAnimBlendNode::isSubOf(id); }
  void collectWeights(AnimStateHolder &, float, float *) override {}
  void resetState(AnimStateHolder &) override {}
};

// Leaf blocks of an "AnimBlendNodeLeaf" block (kind = the sub-block's name, ignoring case);
// null for an unknown kind. The leaf is registered under its name.
IAnimBlendNode *create_anim_leaf(AnimationGraph &g, AnimData *a, const DataBlock &blk);
// "null" and "stub" of an "AnimBlendCtrl" block.
void create_anim_null_node(AnimationGraph &g, const DataBlock &blk);
} // namespace AnimV20
