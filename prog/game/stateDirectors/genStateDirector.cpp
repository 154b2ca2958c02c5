/*
 * Runs the generated, table-driven state machines over an animation graph's fifo3 nodes. init
 * registers the parameter ids and binds the fifo3 controls and named nodes. reset (or clone) takes
 * the holder's slots through refreshThread, then clears the per-thread records kept inside the
 * holder's inline block. States are entered through the table's entry functions and enterCommon,
 * which run the old state's exit and queue the new node. update runs each thread's update
 * callback, then moves the current time into the last time. notify runs the anim-end callback when
 * a waited node reports. init must come before reset, and the director stays inactive until a
 * state is entered.
 */
#include "sdGenerated.h"
#include <anim/ost_animCtrl.h>
#include <memory/ost_mem.h>
#include <stdio.h>
#include <string.h>

using namespace AnimV20;

namespace sd
{
// Linear scan with strcmp in which the first match wins; every entry of tab must be non-null.
int GenStateDirector::find(const char *const *tab, int n, const char *name)
{
  if (!name)
    return -1;
  for (int i = 0; i < n; i++)
    if (strcmp(tab[i], name) == 0)
      return i;
  return -1;
}

void GenStateDirector::destroy() { del_obj(this); }

StateDirector *GenStateDirector::clone(AnimStateHolder *st)
{
  // The copy keeps the source's machine, ids, fifo3 controls and bound nodes; only the holder and
  // the slots taken from it change.
  GenStateDirector *d = new_obj<GenStateDirector>(*this);
  d->holder = st;
  // the copy reads its own holder's thread record, never the source's
  d->refreshThread();
  return d;
}

int GenStateDirector::getNamedRangeId(const char *name)
{
  return (graph && anim_graph_runtime && name) ? anim_graph_runtime->getNamedRangeId(graph, name) : -1;
}

void GenStateDirector::refreshThread()
{
  // records stay null until init has registered the inline block, which keeps every active() check
  // false.
  records = (holder && contextId >= 0) ? static_cast<uint32_t *>(holder->getParamPtr(contextId)) : nullptr;
  // the flags are an int and the times floats in the holder's slots (getParamPtr: null for a bad id)
  flagsSlot = holder ? static_cast<const int32_t *>(holder->getParamPtr(flagsId)) : nullptr;
  for (int t = 0; t < threads; t++)
    for (int k = 0; k < 2; k++)
      timeSlots[t][k] = holder ? static_cast<float *>(holder->getParamPtr(timeIds[t][k])) : nullptr;
}

bool GenStateDirector::init(AnimationGraph *g, AnimStateHolder *st)
{
  holder = st;
  // through the new holder until the reset takes its slots
  flagsSlot = nullptr;
  memset(timeSlots, 0, sizeof(timeSlots));
  graph = g;
  AnimGraphRuntime *rt = anim_graph_runtime;
  if (!rt || !g || !st)
    return false;
  // The block's size in bytes is threads * (4 + threads + 4) * 4: 36 for one thread and 3 x 44 =
  // 132 for three.
  contextId = rt->addInlineParamId(g, "graph_thread_context", threads * recWords * 4, APT_INLINE);
  for (int t = 0; t < threads; t++)
  {
    // A failure here returns with the later ids still at -1, so reset finds fifo3[0] or records
    // missing and does nothing.
    IAnimBlendNode *f = rt->getBlendNodePtr(g, m->fifos ? m->fifos[t] : "fifo3");
    if (!rt->isFifo3Ctrl(f))
      return false;
    fifo3[t] = static_cast<AnimFifo3Ctrl *>(f);
  }
  flagsId = rt->addParamId(g, "graphControlFlags", APT_INT);
  for (int t = 0; t < threads; t++)
  {
    char name[32];
    snprintf(name, sizeof(name), "lastStateTime%d", t);
    timeIds[t][0] = rt->addParamId(g, name, APT_FLOAT);
    snprintf(name, sizeof(name), "curStateTime%d", t);
    timeIds[t][1] = rt->addParamId(g, name, APT_TIMER);
  }
  // For example, realParams 0b101 registers extra parameters 0 and 2 as floats and 1 as an int.
  for (int i = 0; i < m->paramCount; i++)
    extraIds[i] = rt->addParamId(g, m->params[i], ((m->realParams >> i) & 1) ? APT_FLOAT : APT_INT);
  for (int i = 0; i < m->nodeCount; i++)
    if (!(nodes[i] = rt->getBlendNodePtr(g, m->nodes[i])))
      return false;
  return true;
}

void GenStateDirector::reset(bool enter_root)
{
  refreshThread();
  if (!records || !fifo3[0])
    return;
  for (int t = 0; t < threads; t++)
    anim_graph_runtime->getFifo3State(fifo3[t], holder, false);
  // Zeroing clears every callback reference, wait slot and root motion, and 0 bits read as 0.0f.
  memset(records, 0, size_t(threads) * recWords * 4);
  // A state of -1 makes active() false until a root or gotoState enters a state.
  for (int t = 0; t < threads; t++)
    rec(t)[REC_WAIT + threads] = uint32_t(-1);
  if (!enter_root)
    return;
  for (int t = 0; t < threads; t++)
  {
    int root = m->roots ? m->roots[t] : 0;
    m->table[root].enter(*this, false, 0.f);
  }
}

void GenStateDirector::gotoState(int state)
{
  if (records && state >= 0 && state < m->stateCount)
    m->table[state].enter(*this, false, 0.f);
}

void GenStateDirector::enterCommon(int state, bool use_blend, float blend)
{
  const StateDesc &s = m->table[state];
  const int t = s.thread;
  uint32_t *r = rec(t);
  // The old state's exit runs before its record fields are overwritten; loadThread clears this
  // field so that no exit runs.
  if (r[REC_EXIT])
    m->table[r[REC_EXIT] - 1].exit(*this);
  holder->setParam(timeIds[t][1], 0.f);
  holder->setParam(timeIds[t][0], 0.f);
  // References are stored as state + 1 so that 0 can mean none.
  uint32_t ref = uint32_t(state) + 1;
  r[REC_UPDATE] = s.update ? ref : 0;
  r[REC_ANIM_END] = s.animEnd ? ref : 0;
  r[REC_EXIT] = s.exit ? ref : 0;
  r[REC_CLASS] = ref;
  r[REC_WAIT + threads] = uint32_t(state);
  stateChangeCount++;
  r[REC_WAIT + threads + 1] = r[REC_WAIT + threads + 2] = r[REC_WAIT + threads + 3] = 0; // 0.f
  if (s.node >= 0)
  {
    IAnimBlendNode *n = nodes[s.node];
    if (s.rewind)
      anim_graph_runtime->resume(n, holder, true);
    // An explicit blend time overrides the state's default; the wait slot then holds node + 1 so
    // that notify can match it.
    anim_graph_runtime->enqueueFifo3(fifo3[t], holder, n, use_blend ? blend : s.blend, 0.f);
    r[REC_WAIT + t] = uint32_t(s.node) + 1;
  }
}

void GenStateDirector::update()
{
  if (!active())
    return;
  const StateDesc *table = m->table;
  for (int t = 0; t < threads; t++)
    if (uint32_t u = records[t * recWords + REC_UPDATE])
      table[u - 1].update(*this);
  // The last time takes the current one after the callbacks, so the next update's crosses() window
  // starts where this one ended.
  for (int t = 0; t < threads; t++)
    if (timeSlots[t][0])
      *timeSlots[t][0] = timeParam(t, 1);
    else
      holder->setParam(timeIds[t][0], timeParam(t, 1));
}

void GenStateDirector::notify(int, IAnimBlendNode *src)
{
  if (!active())
    return;
  // records in thread order, each record's slots in order; one callback at most
  for (int t = 0; t < threads; t++)
  {
    uint32_t *r = rec(t);
    for (int w = 0; w < threads; w++)
    {
      uint32_t n = r[REC_WAIT + w];
      if (!n || !anim_graph_runtime->matchesNode(nodes[n - 1], holder, src))
        continue;
      // The slot is cleared before the callback, so a callback that enters a new state can set a
      // fresh wait without it being wiped.
      r[REC_WAIT + w] = 0;
      if (r[REC_ANIM_END])
        m->table[r[REC_ANIM_END] - 1].animEnd(*this);
      return;
    }
  }
}

bool GenStateDirector::checkCurStateClass(int state_class)
{
  if (!active())
    return false;
  for (int t = 0; t < threads; t++)
    if (inClass(int(rec(t)[REC_CLASS]) - 1, state_class))
      return true;
  return false;
}

void GenStateDirector::getRootMotion(Point3 &motion)
{
  if (records)
  {
    float v[3];
    // Only thread 0's root motion is read; memcpy turns the record's 32-bit words into floats.
    memcpy(v, rec(0) + REC_WAIT + threads + 1, sizeof(v));
    motion = Point3(v[0], v[1], v[2]);
  }
  else
    motion = Point3(0, 0, 0);
}

// Per thread: state id (int32), current time, last time (float32), little-endian.
int GenStateDirector::saveState(void **out)
{
  const int size = 12 * threads;
  // The caller owns the 12 * threads bytes allocated from object_allocator; with no holder, both
  // times are saved as 0.
  uint8_t *b = static_cast<uint8_t *>(object_allocator->alloc(size));
  for (int t = 0; t < threads; t++)
  {
    int32_t state = curState(t);
    float cur = holder ? holder->getParam(timeIds[t][1]) : 0.f, last = holder ? holder->getParam(timeIds[t][0]) : 0.f;
    memcpy(b + 12 * t, &state, 4);
    memcpy(b + 12 * t + 4, &cur, 4);
    memcpy(b + 12 * t + 8, &last, 4);
  }
  *out = b;
  return size;
}

bool GenStateDirector::loadState(const void *block)
{
  if (!block || !records)
    return false;
  // The threads that pass the check are still loaded when another thread fails, so false can mean
  // a partial load.
  bool all = true;
  for (int t = 0; t < threads; t++)
  {
    const uint8_t *b = static_cast<const uint8_t *>(block) + 12 * t;
    int32_t state;
    memcpy(&state, b, 4);
    // an id outside the table, or of another thread's state, leaves this thread as it was
    if (state < 0 || state >= m->stateCount || m->table[state].thread != t)
    {
      all = false;
      continue;
    }
    loadThread(t, b);
  }
  return all;
}

void GenStateDirector::loadThread(int t, const uint8_t *b)
{
  int32_t state;
  float cur, last;
  memcpy(&state, b, 4);
  memcpy(&cur, b + 4, 4);
  memcpy(&last, b + 8, 4);
  rec(t)[REC_EXIT] = 0;
  m->table[state].enter(*this, false, 0.f);
  // The times are written after the entry call, so they replace whatever the entry set.
  holder->setParam(timeIds[t][1], cur);
  holder->setParam(timeIds[t][0], last);
}

float GenStateDirector::nodeDuration(int node) const { return anim_graph_runtime->getDuration(nodes[node], holder); }

static inline float whole_cycles(float v, float d)
{
  // whole cycles before v, (v / d - 0.5) rounded halves to even
  return d > 0.f ? nearbyintf(v / d - 0.5f) * d : 0.f;
}

CycleWindow GenStateDirector::cycleWindow(int node, int t) const
{
  CycleWindow w;
  w.last = timeParam(t, 0);
  w.cur = timeParam(t, 1);
  w.duration = nodeDuration(node);
  w.offset = whole_cycles(w.last, w.duration);
  return w;
}

CycleWindow GenStateDirector::posWindow(int node, int f) const
{
  CycleWindow w;
  w.last = posFields[f];
  // last is the position the previous update kept with storePos; cur is the node's position in its
  // cycle now.
  w.cur = nodes[node]->getCyclePos(*holder);
  w.duration = nodeDuration(node);
  w.offset = whole_cycles(w.last, w.duration);
  return w;
}

void GenStateDirector::fire(int irq, int node, int t)
{
  // Without an owner nothing is sent; the irq data is always 0.
  if (owner)
    owner->irq(irq, node >= 0 ? nodes[node] : nullptr, curState(t), 0);
}

void GenStateDirector::fireData(int irq, int node, int t, float v)
{
  if (!owner)
    return;
  float value = v;
  uint32_t h = anim_handle_alloc(&value);
  owner->irq(irq, node >= 0 ? nodes[node] : nullptr, curState(t), int(h));
  // The handle is freed as soon as irq returns, so a receiver must read the value during the call.
  anim_handle_free(h);
}
} // namespace sd
