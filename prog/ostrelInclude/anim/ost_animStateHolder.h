#pragma once
#include <anim/ost_animGraph.h>
#include <stdint.h>

class IGenSave;
class IGenLoad;

// Per-character values of an AnimationGraph: one 8-byte slot per parameter id (timers,
// scalars, inline states), plus native side storage for the owned blocks (type 7) and FIFO
// states (type 8). The holder advances timers and queue states every frame, posts events,
// copies and restores its values and saves them in the original's stream form.
// The graph must not gain parameters while holders exist (slots are sized once or at reset).
namespace AnimV20
{
// Receives the events of the blend nodes (the animated character).
class IAnimIrqTarget
{
public:
  virtual int irq(int irq, IAnimBlendNode *src, int a, int b) = 0;

protected:
  ~IAnimIrqTarget() = default;
};

enum
{
  ANIM_PARAM_PAUSED = 1, // AnimParamSlot::flags
};

// An inline parameter uses the 4 value bytes of its slot and the 8 bytes of each following
// continuation slot as one block.
struct AnimParamSlot
{
  uint16_t flags;
  int16_t link; // timers: id of a float parameter scaling the speed, 0 for none
  union
  {
    float f;
    int32_t i;
    uint32_t u;
  };
};
static_assert(sizeof(AnimParamSlot) == 8, "slot layout is the original's");

// Inline value of a type-6 parameter (28 bytes); nodes are blend-node handles.
struct AnimFifo3State
{
  uint32_t node0; // the node faded out, or the only one
  uint32_t node1; // the node faded in
  uint32_t node2; // the node queued next
  float morph1, morph2;
  int32_t phase; // 0 empty, 1 one node, 2 cross-fade
  float start;   // "::GlobalTime" when the cross-fade began

  IAnimBlendNode *getNode(int i) const { return IAnimBlendNode::fromHandle(i == 0 ? node0 : i == 1 ? node1 : node2); }
  static uint32_t handleOf(IAnimBlendNode *n) { return n ? n->getHandle() : 0; }
};
static_assert(sizeof(AnimFifo3State) == 28, "inline fifo3 state is 28 bytes");
enum
{
  ANIM_FIFO3_STATE_SIZE = 28
};

// Done by the holder every frame after the timers: ends a finished cross-fade.
void anim_fifo3_advance(AnimStateHolder &st, AnimFifo3State &s, float now);
// Initial state: nodes none, phase 0, start 0 (morph times kept).
void anim_fifo3_reset(AnimFifo3State &s);

// Value of a type-8 parameter, owned by the holder.
class AnimFifoState
{
public:
  struct Entry
  {
    IAnimBlendNode *node; // one reference
    float timeLeft;
    float morph;
    int32_t syncFlags; // bit 0: synchronise
  };

  AnimFifoState();
  ~AnimFifoState();
  AnimFifoState(const AnimFifoState &o);
  AnimFifoState &operator=(const AnimFifoState &) = delete;

  // Entries beyond n drop their node; new ones are empty.
  void resizeEntries(int n);
  void advance(AnimStateHolder &st, float now, float dt);

  Tab<Entry> entries;
  int32_t phase = 0; // 0 empty, 1 one entry, 2 entries queued, 3 cross-fade 0 -> 1
  float start = 0;

  OST_OBJECT_MEMORY
};

// Copy of all values of a holder (cloneValues).
struct AnimStateValues;

class AnimStateHolder
{
public:
  explicit AnimStateHolder(AnimationGraph &graph);
  virtual ~AnimStateHolder();
  AnimStateHolder(const AnimStateHolder &) = delete;
  AnimStateHolder &operator=(const AnimStateHolder &) = delete;

  virtual void setParamFlags(int id, int value, int mask);
  virtual int getParamFlags(int id, int mask);
  virtual float getParam(int id);
  virtual void setParam(int id, float v);
  virtual int getParamLink(int id);
  virtual void setParamLink(int id, int link);
  virtual int getParamInt(int id);
  virtual void setParamInt(int id, int v);
  // Address of the slot's value bytes, the start of an inline block.
  virtual void *getParamPtr(int id);
  // Types 7 and 8: the native value kept beside the slot (null when none).
  virtual void *getParamPtrValue(int id);
  virtual int postIrq(int irq, IAnimBlendNode *src, int a, int b);
  virtual void reset();
  virtual void setIrqHandler(IAnimIrqTarget *handler) { irqHandler = handler; }
  virtual void advance(float dt);
  virtual AnimStateValues *cloneValues();
  virtual void restoreValues(const AnimStateValues *copy);
  virtual void freeValues(AnimStateValues *copy);
  virtual void save(IGenSave &cb);
  virtual void load(IGenLoad &cb);

  // Type 7: replaces the block by a new zeroed one of `size` bytes (at least 4) whose first
  // int32 is the size; freeParamBlock leaves the parameter null.
  void *allocParamBlock(int id, int size);
  void freeParamBlock(int id);
  // Type 8: the FIFO state of the parameter.
  AnimFifoState *getFifoState(int id);
  // Type 6: the inline fifo3 state.
  AnimFifo3State *getFifo3State(int id);

  AnimationGraph *getGraph() const { return graph; }
  int getParamCount() const { return values.num; }
  int getTimeParamId() const { return timeParamId; }

private:
  void build();
  void freeAll();
  bool validId(int id) const { return id >= 0 && id < values.num; }
  void saveFifo3(IGenSave &cb, const AnimFifo3State &s);
  void loadFifo3(IGenLoad &cb, AnimFifo3State &s);
  void saveFifo(IGenSave &cb, const AnimFifoState &s);
  void loadFifo(IGenLoad &cb, AnimFifoState &s);

  AnimationGraph *graph;
  IAnimIrqTarget *irqHandler = nullptr;
  Tab<AnimParamSlot> values;
  Tab<void *> ptrValues; // per id: type-7 block or AnimFifoState, else null
  Tab<int> timerIds, fifoIds, fifo3Ids;
  int timeParamId = -1;
};
} // namespace AnimV20
