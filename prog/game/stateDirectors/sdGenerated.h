#pragma once
#include "stateDirector.h"
#include <anim/ost_animStateHolder.h>
#include <math.h>
#include <stdint.h>

// The common machinery of the generated state directors. Each machine is a table of states
// (entry function, update, anim-end and exit callbacks, class mask, node) emitted by
// tools/stategraph from the tables in graphs/.
namespace sd
{
class GenStateDirector;
typedef void (*Callback)(GenStateDirector &d);
typedef void (*EntryFunc)(GenStateDirector &d, bool use_blend, float blend);

struct StateDesc
{
  EntryFunc enter;
  Callback update, animEnd, exit; // null: nothing to do
  uint32_t classMask;
  int node; // bound-node index, -1 for none
  bool rewind;
  float blend; // default blend time
  int thread;
};

// The thread records kept in the holder's inline block "graph_thread_context", one per thread
// and each of 32-bit words: update, onAnimEnd, onExit, classTest, one wait slot per thread,
// state, root motion (3 floats). Callbacks are state indexes plus 1 (0: none), a wait slot a
// bound-node index plus 1 (0: none), so the records have the same size in every build: 36
// bytes for one thread, 3 x 44 bytes for three.
enum
{
  REC_UPDATE,
  REC_ANIM_END,
  REC_EXIT,
  REC_CLASS,
  REC_WAIT,
};
// The one-thread record.
struct GraphThreadContext
{
  uint32_t update;
  uint32_t onAnimEnd;
  uint32_t onExit;
  uint32_t classTest;
  uint32_t waitNode;
  int32_t state;
  float rootMotion[3];
};
static_assert(sizeof(GraphThreadContext) == 36, "thread record is 36 bytes");

enum
{
  MAX_NODES = 64,
  MAX_PARAMS = 5,
  MAX_THREADS = 3,
  MAX_POS_FIELDS = 2,
};

class MachineDesc final : public AnimV20::StateGraphDesc
{
public:
  constexpr MachineDesc(const char *const *states, int ns, const char *const *classes, int nc, const char *const *flags, int nf,
    const char *const *irqs, int ni, const char *const *nodes, int nn, const char *const *params, int np,
    const StateDesc *table, int threads = 1, const char *const *fifos = nullptr, const int *roots = nullptr,
    uint32_t real_params = 0) :
    states(states),
    classes(classes),
    flags(flags),
    irqs(irqs),
    nodes(nodes),
    params(params),
    fifos(fifos),
    roots(roots),
    table(table),
    stateCount(ns),
    classCount(nc),
    flagCount(nf),
    irqCount(ni),
    nodeCount(nn),
    paramCount(np),
    threadCount(threads),
    realParams(real_params)
  {}

  int getThreadCount() const override { return threadCount; }
  int getStateCount() const override { return stateCount; }
  int getStateClassCount() const override { return classCount; }
  int getFlagCount() const override { return flagCount; }
  int getIrqCount() const override { return irqCount; }
  int getNamedRangeCount() const override { return 0; }
  const char *getStateName(int i) const override { return at(states, stateCount, i); }
  const char *getStateClassName(int i) const override { return at(classes, classCount, i); }
  const char *getFlagName(int i) const override { return at(flags, flagCount, i); }
  const char *getIrqName(int i) const override { return at(irqs, irqCount, i); }
  const char *getNamedRangeName(int) const override { return nullptr; }

  static const char *at(const char *const *tab, int n, int i) { return (i >= 0 && i < n) ? tab[i] : nullptr; }

  // words of one thread record
  int recordWords() const { return REC_WAIT + threadCount + 4; }

  const char *const *states, *const *classes, *const *flags, *const *irqs, *const *nodes, *const *params;
  const char *const *fifos; // one fifo3 node per thread; null: "fifo3"
  const int *roots;          // the state reset enters per thread; null: state 0
  const StateDesc *table;
  int stateCount, classCount, flagCount, irqCount, nodeCount, paramCount, threadCount;
  uint32_t realParams; // bit i: extra parameter i is a real
};

// The state times (or a node's stored and current play positions) and the node's duration,
// read once for the per-cycle points of that node.
struct CycleWindow
{
  float last, cur, duration, offset;
  // fraction * duration passed in this update, whole cycles before the last value removed
  bool crosses(float fraction) const
  {
    float p = fraction * duration;
    return last - offset <= p && p < cur - offset;
  }
};

class GenStateDirector final : public AnimV20::StateDirector
{
public:
  explicit GenStateDirector(const MachineDesc &m) : m(&m), threads(m.threadCount), recWords(m.recordWords()) {}
  ~GenStateDirector() = default;

  void destroy() override;
  AnimV20::StateDirector *clone(AnimV20::AnimStateHolder *st) override;
  int getStateId(const char *name) override { return find(m->states, m->stateCount, name); }
  int getFlagId(const char *name) override { return find(m->flags, m->flagCount, name); }
  int getStateClassId(const char *name) override { return find(m->classes, m->classCount, name); }
  int getExtraId(const char *) override { return -1; }
  int getNamedRangeId(const char *name) override;
  int getIrqId(const char *name) override { return find(m->irqs, m->irqCount, name); }
  void setOwner(AnimV20::IAnimIrqTarget *o) override { owner = o; }
  void reset(bool enter_root) override;
  void gotoState(int state) override;
  void setFlag(int flag) override
  {
    if (flag >= 0)
      setFlagBit(flag & 31);
  }
  void clrFlag(int flag) override
  {
    if (flag >= 0)
      clrFlagBit(flag & 31);
  }
  int getFlag(int flag) override { return flag < 0 ? 0 : int(uint32_t(flags()) & (1u << (flag & 31))); }
  void setFlags(int value) override { holder->setParamInt(flagsId, value); }
  int getFlags() override { return flags(); }
  int getCurState(int t) override { return (t >= 0 && t < threads) ? curState(t) : -1; }
  int getFirstThreadState() override { return curState(); }
  bool checkCurStateClass(int state_class) override;
  bool checkNamedRange(int) override { return false; }
  void queryState(int, int, int *out) override { *out = 0; }
  bool queryThreadState(int, int *out, int) override { return *out = 0, false; }
  bool queryCurState(int, int *out) override { return *out = 0, false; }
  void getRootMotion(Point3 &motion) override;
  int getStateChangeCount() override { return stateChangeCount; }
  bool isStateInClass(int state, int state_class) override { return inClass(state, state_class); }
  const AnimV20::StateGraphDesc *getGraphDesc() override { return m; }
  int saveState(void **out) override;
  bool loadState(const void *block) override;
  bool init(AnimV20::AnimationGraph *graph, AnimV20::AnimStateHolder *st) override;
  void update() override;
  void notify(int event_id, AnimV20::IAnimBlendNode *src) override;
  int getStateCount() const { return m->stateCount; }

  // Used by the generated code.
  void enterCommon(int state, bool use_blend, float blend);
  int curState(int t = 0) const { return records ? int32_t(rec(t)[REC_WAIT + threads]) : -1; }
  bool flag(int bit) const { return (uint32_t(flags()) >> bit) & 1; }
  void setFlagBit(int bit) { holder->setParamInt(flagsId, int(uint32_t(flags()) | (1u << bit))); }
  void clrFlagBit(int bit) { holder->setParamInt(flagsId, int(uint32_t(flags()) & ~(1u << bit))); }
  int intParam(int i) const { return holder->getParamInt(extraIds[i]); }
  float realParam(int i) const { return holder->getParam(extraIds[i]); }
  void setIntParam(int i, int v) { holder->setParamInt(extraIds[i], v); }
  float nodeDuration(int node) const;
  // The time of thread t passes p in this update: last <= p < cur.
  bool crosses(float p, int t = 0) const
  {
    float last = timeParam(t, 0), cur = timeParam(t, 1);
    return last <= p && cur > p;
  }
  // The same for points fraction * duration in every loop of the node.
  CycleWindow cycleWindow(int node, int t = 0) const;
  bool crossesPerCycle(float fraction, int node, int t = 0) const { return cycleWindow(node, t).crosses(fraction); }
  // The node's play position in its cycle against the one stored in position field f by the
  // previous update; storePos keeps the new one.
  CycleWindow posWindow(int node, int f) const;
  void storePos(int f, float pos) { posFields[f] = pos; }
  float storedPos(int f) const { return posFields[f]; }
  void fire(int irq, int node, int t = 0);
  // The irq's data is the handle of a real holding v, valid during the call.
  void fireData(int irq, int node, int t, float v);
  int threadCount() const { return threads; }
  // thread record t inside the holder
  uint32_t *rec(int t) const { return records + t * recWords; }

  const MachineDesc *machine() const { return m; }
  AnimV20::IAnimBlendNode *boundNode(int i) const { return (i >= 0 && i < m->nodeCount) ? nodes[i] : nullptr; }
  AnimV20::AnimFifo3Ctrl *fifo3Ctrl(int t = 0) const { return fifo3[t]; }

private:
  static int find(const char *const *tab, int n, const char *name);
  int flags() const { return flagsSlot ? *flagsSlot : holder->getParamInt(flagsId); }
  // thread t's last (k 0) or current (k 1) state time
  float timeParam(int t, int k) const { return timeSlots[t][k] ? *timeSlots[t][k] : holder->getParam(timeIds[t][k]); }
  bool active() const { return curState(0) >= 0; }
  bool inClass(int state, int c) const
  {
    return unsigned(state) < unsigned(m->stateCount) && c >= 0 && c < 32 && ((m->table[state].classMask >> c) & 1);
  }
  void refreshThread();
  void loadThread(int t, const uint8_t *b);

  // what every update reads comes first (one cache line with the vtable pointer)
  const MachineDesc *m;
  AnimV20::AnimStateHolder *holder = nullptr;
  uint32_t *records = nullptr;
  // The holder's slots of the flags and the thread times, taken with the records (at reset and
  // clone): the reads of every update without a virtual call each. Null: through the holder.
  const int32_t *flagsSlot = nullptr;
  float *timeSlots[MAX_THREADS][2] = {};
  int threads, recWords; // the machine's thread count and words per thread record
  int flagsId = -1;
  int timeIds[MAX_THREADS][2] = {{-1, -1}, {-1, -1}, {-1, -1}}; // last, cur per thread
  int extraIds[MAX_PARAMS] = {-1, -1, -1, -1, -1};
  int contextId = -1;
  float posFields[MAX_POS_FIELDS] = {};
  AnimV20::AnimationGraph *graph = nullptr;
  AnimV20::AnimFifo3Ctrl *fifo3[MAX_THREADS] = {};
  AnimV20::IAnimIrqTarget *owner = nullptr;
  int stateChangeCount = 0;
  AnimV20::IAnimBlendNode *nodes[MAX_NODES] = {};
};

struct FactoryEntry
{
  const char *graphName;
  const MachineDesc *machine; // null: not built yet
};
extern const FactoryEntry factory_table[];
extern const int factory_table_count;

// Case-insensitive comparison through an ASCII upper-case table.
int compare_nocase(const char *a, const char *b);
} // namespace sd
