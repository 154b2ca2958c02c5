#include "sdGenerated.h"
#include <anim/ost_animCtrl.h>
#include <memory/ost_mem.h>
#include <string.h>

using namespace AnimV20;

namespace sd
{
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
  thread = (holder && contextId >= 0) ? static_cast<GraphThreadContext *>(holder->getParamPtr(contextId)) : nullptr;
}

bool GenStateDirector::init(AnimationGraph *g, AnimStateHolder *st)
{
  holder = st;
  graph = g;
  AnimGraphRuntime *rt = anim_graph_runtime;
  if (!rt || !g || !st)
    return false;
  contextId = rt->addInlineParamId(g, "graph_thread_context", sizeof(GraphThreadContext), APT_INLINE);
  IAnimBlendNode *f = rt->getBlendNodePtr(g, "fifo3");
  if (!rt->isFifo3Ctrl(f))
    return false;
  fifo3 = static_cast<AnimFifo3Ctrl *>(f);
  flagsId = rt->addParamId(g, "graphControlFlags", APT_INT);
  lastTimeId = rt->addParamId(g, "lastStateTime0", APT_FLOAT);
  curTimeId = rt->addParamId(g, "curStateTime0", APT_TIMER);
  for (int i = 0; i < m->paramCount; i++)
    extraIds[i] = rt->addParamId(g, m->params[i], APT_INT);
  for (int i = 0; i < m->nodeCount; i++)
    if (!(nodes[i] = rt->getBlendNodePtr(g, m->nodes[i])))
      return false;
  return true;
}

void GenStateDirector::reset(bool enter_root)
{
  refreshThread();
  if (!thread || !fifo3)
    return;
  anim_graph_runtime->getFifo3State(fifo3, holder, false);
  memset(thread, 0, sizeof(*thread));
  thread->state = -1;
  if (enter_root)
    m->table[0].enter(*this, false, 0.f);
}

void GenStateDirector::gotoState(int state)
{
  if (thread && state >= 0 && state < m->stateCount)
    m->table[state].enter(*this, false, 0.f);
}

void GenStateDirector::enterCommon(int state, bool use_blend, float blend)
{
  GraphThreadContext &th = *thread;
  if (th.onExit)
    m->table[th.onExit - 1].exit(*this);
  holder->setParam(curTimeId, 0.f);
  holder->setParam(lastTimeId, 0.f);
  const StateDesc &s = m->table[state];
  uint32_t ref = uint32_t(state) + 1;
  th.update = s.update ? ref : 0;
  th.onAnimEnd = s.animEnd ? ref : 0;
  th.onExit = s.exit ? ref : 0;
  th.classTest = ref;
  th.state = state;
  stateChangeCount++;
  th.rootMotion[0] = th.rootMotion[1] = th.rootMotion[2] = 0.f;
  if (s.node >= 0)
  {
    IAnimBlendNode *n = nodes[s.node];
    if (s.rewind)
      anim_graph_runtime->resume(n, holder, true);
    anim_graph_runtime->enqueueFifo3(fifo3, holder, n, use_blend ? blend : s.blend, 0.f);
    th.waitNode = uint32_t(s.node) + 1;
  }
}

void GenStateDirector::update()
{
  if (!active())
    return;
  if (thread->update)
    m->table[thread->update - 1].update(*this);
  holder->setParam(lastTimeId, holder->getParam(curTimeId));
}

void GenStateDirector::notify(int, IAnimBlendNode *src)
{
  if (!active() || !thread->waitNode)
    return;
  if (!anim_graph_runtime->matchesNode(nodes[thread->waitNode - 1], holder, src))
    return;
  thread->waitNode = 0;
  if (thread->onAnimEnd)
    m->table[thread->onAnimEnd - 1].animEnd(*this);
}

void GenStateDirector::getRootMotion(Point3 &motion)
{
  if (thread)
    motion = Point3(thread->rootMotion[0], thread->rootMotion[1], thread->rootMotion[2]);
  else
    motion = Point3(0, 0, 0);
}

int GenStateDirector::saveState(void **out)
{
  uint8_t *b = static_cast<uint8_t *>(object_allocator->alloc(12));
  int32_t state = curState();
  float cur = holder ? holder->getParam(curTimeId) : 0.f, last = holder ? holder->getParam(lastTimeId) : 0.f;
  memcpy(b, &state, 4);
  memcpy(b + 4, &cur, 4);
  memcpy(b + 8, &last, 4);
  *out = b;
  return 12;
}

bool GenStateDirector::loadState(const void *block)
{
  int32_t state;
  float cur, last;
  if (!block || !thread)
    return false;
  memcpy(&state, block, 4);
  memcpy(&cur, static_cast<const uint8_t *>(block) + 4, 4);
  memcpy(&last, static_cast<const uint8_t *>(block) + 8, 4);
  if (state < 0 || state >= m->stateCount)
    return false;
  thread->onExit = 0;
  m->table[state].enter(*this, false, 0.f);
  holder->setParam(curTimeId, cur);
  holder->setParam(lastTimeId, last);
  return true;
}

float GenStateDirector::nodeDuration(int node) const { return anim_graph_runtime->getDuration(nodes[node], holder); }

CycleWindow GenStateDirector::cycleWindow(int node) const
{
  CycleWindow w;
  w.last = holder->getParam(lastTimeId);
  w.cur = holder->getParam(curTimeId);
  w.duration = nodeDuration(node);
  // whole cycles before the last time, (last / d - 0.5) rounded halves to even
  w.offset = w.duration > 0.f ? nearbyintf(w.last / w.duration - 0.5f) * w.duration : 0.f;
  return w;
}

void GenStateDirector::fire(int irq, int node)
{
  if (owner)
    owner->irq(irq, node >= 0 ? nodes[node] : nullptr, curState(), 0);
}
} // namespace sd
