// Per-character parameter values: slots, frame advance, copies.
#include <anim/ost_animStateHolder.h>
#include <memory/ost_mem.h>
#include <string.h>

namespace AnimV20
{
// Keeps one character's values for each parameter of a graph: an array of slots and a parallel
// array of owned pointers, both sized to the graph's param count by build. build also lists the
// timer, FIFO and FIFO3 ids, so advance can update the timers first and then the queues, using the
// global time param as the current time. Pointer values are AnimFifoState objects for FIFO params
// and size-prefixed memory blocks otherwise. cloneValues, restoreValues and freeValues copy and
// free these deeply. Every accessor that takes an id ignores invalid ids.
struct AnimStateValues
{
  Tab<AnimParamSlot> slots;
  Tab<void *> ptrs;
};

AnimStateHolder::AnimStateHolder(AnimationGraph &g) : graph(&g) { build(); }

AnimStateHolder::~AnimStateHolder() { freeAll(); }

void AnimStateHolder::build()
{
  int n = graph->getParamCount();
  values.resize(n);
  ptrValues.resize(n);
  if (n)
  {
    // Zeroed slots give each inline FIFO3 state phase 0 with no nodes.
    memset(values.data, 0, sizeof(AnimParamSlot) * n);
    memset(ptrValues.data, 0, sizeof(void *) * n);
  }
  timeParamId = graph->timeParamId;
  for (int id = 0; id < n; id++)
    switch (graph->getParamType(id))
    {
      case APT_TIMER: timerIds.push_back(id, 8); break;
      case APT_FIFO:
        fifoIds.push_back(id);
        // Each FIFO param owns a heap state, while a FIFO3 state lives inside its slot.
        ptrValues[id] = new AnimFifoState;
        break;
      case APT_FIFO3: fifo3Ids.push_back(id); break;
    }
}

static void free_ptr_value(int type, void *p)
{
  if (!p)
    return;
  // Every non-FIFO pointer is taken to be a memory block and freed with mem_free.
  if (type == APT_FIFO)
    delete (AnimFifoState *)p;
  else
    mem_free(p);
}

static void *copy_ptr_value(int type, const void *p)
{
  if (!p)
    return nullptr;
  if (type == APT_FIFO)
    return new AnimFifoState(*(const AnimFifoState *)p);
  // The first int32 of a block is its total size, written by allocParamBlock, and exactly that
  // many bytes are copied.
  int size = *(const int32_t *)p;
  void *b = default_allocator->alloc(size);
  memcpy(b, p, size);
  return b;
}

void AnimStateHolder::freeAll()
{
  for (int id = 0; id < ptrValues.num; id++)
    free_ptr_value(graph->getParamType(id), ptrValues[id]);
  // The graph pointer is kept, so build can run again in reset.
  values.clearAndShrink();
  ptrValues.clearAndShrink();
  timerIds.clearAndShrink();
  fifoIds.clearAndShrink();
  fifo3Ids.clearAndShrink();
}

void AnimStateHolder::reset()
{
  // Rebuilding picks up params added to the graph since the last build and gives each FIFO a fresh
  // state.
  freeAll();
  build();
}

void AnimStateHolder::setParamFlags(int id, int value, int mask)
{
  if (validId(id))
    values[id].flags = uint16_t((values[id].flags & ~mask) | (value & mask));
}
int AnimStateHolder::getParamFlags(int id, int mask) { return validId(id) ? values[id].flags & mask : 0; }
float AnimStateHolder::getParam(int id) { return validId(id) ? values[id].f : 0.f; }
void AnimStateHolder::setParam(int id, float v)
{
  if (validId(id))
    values[id].f = v;
}
int AnimStateHolder::getParamLink(int id) { return validId(id) ? values[id].link : 0; }
void AnimStateHolder::setParamLink(int id, int link)
{
  // The link is stored in 16 bits.
  if (validId(id))
    values[id].link = int16_t(link);
}
int AnimStateHolder::getParamInt(int id) { return validId(id) ? values[id].i : 0; }
void AnimStateHolder::setParamInt(int id, int v)
{
  if (validId(id))
    values[id].i = v;
}
// Returns the address of the slot's int field, which inline data such as the FIFO3 state and node
// indices use as storage.
void *AnimStateHolder::getParamPtr(int id) { return validId(id) ? &values[id].i : nullptr; }
void *AnimStateHolder::getParamPtrValue(int id) { return validId(id) ? ptrValues[id] : nullptr; }

int AnimStateHolder::postIrq(int irq, IAnimBlendNode *src, int a, int b)
{
  return irqHandler ? irqHandler->irq(irq, src, a, b) : 0;
}

void *AnimStateHolder::allocParamBlock(int id, int size)
{
  if (!validId(id) || graph->getParamType(id) != APT_BLOCK)
    return nullptr;
  // A block is at least 4 bytes so it can hold its size prefix, e.g. a size of 2 gives a 4-byte
  // block holding 4; any previous block is freed first.
  if (size < 4)
    size = 4;
  mem_free(ptrValues[id]);
  void *b = default_allocator->alloc(size);
  memset(b, 0, size);
  *(int32_t *)b = size;
  ptrValues[id] = b;
  return b;
}

void AnimStateHolder::freeParamBlock(int id)
{
  if (!validId(id) || graph->getParamType(id) != APT_BLOCK)
    return;
  mem_free(ptrValues[id]);
  ptrValues[id] = nullptr;
}

AnimFifoState *AnimStateHolder::getFifoState(int id)
{
  return (validId(id) && graph->getParamType(id) == APT_FIFO) ? (AnimFifoState *)ptrValues[id] : nullptr;
}

AnimFifo3State *AnimStateHolder::getFifo3State(int id)
{
  return (validId(id) && graph->getParamType(id) == APT_FIFO3) ? (AnimFifo3State *)&values[id].i : nullptr;
}

void AnimStateHolder::advance(float dt)
{
  AnimParamSlot *v = values.data;
  for (int id : timerIds)
  {
    if (v[id].flags & ANIM_PARAM_PAUSED)
      continue;
    int link = v[id].link;
    // A link scales the step by the linked param's value, e.g. dt 0.016 with a link value of 0.5
    // adds 0.008. A link of 0 means no scaling, so param 0 can never act as a link source.
    v[id].f += (link && validId(link)) ? dt * v[link].f : dt;
  }
  // Read after the timers advance, so the queues see this frame's time.
  float now = validId(timeParamId) ? v[timeParamId].f : 0.f;
  for (int id : fifoIds)
    if (!(v[id].flags & ANIM_PARAM_PAUSED) && ptrValues[id])
      ((AnimFifoState *)ptrValues[id])->advance(*this, now, dt);
  for (int id : fifo3Ids)
    if (!(v[id].flags & ANIM_PARAM_PAUSED))
      anim_fifo3_advance(*this, *(AnimFifo3State *)&v[id].i, now);
}

AnimStateValues *AnimStateHolder::cloneValues()
{
  AnimStateValues *c = new AnimStateValues;
  c->slots = values;
  c->ptrs.resize(ptrValues.num);
  for (int id = 0; id < ptrValues.num; id++)
    c->ptrs[id] = copy_ptr_value(graph->getParamType(id), ptrValues[id]);
  return c;
}

void AnimStateHolder::restoreValues(const AnimStateValues *copy)
{
  // A copy with a different param count is ignored.
  if (!copy || copy->slots.num != values.num)
    return;
  for (int id = 0; id < ptrValues.num; id++)
  {
    int type = graph->getParamType(id);
    free_ptr_value(type, ptrValues[id]);
    ptrValues[id] = copy_ptr_value(type, copy->ptrs[id]);
  }
  values = copy->slots;
}

void AnimStateHolder::freeValues(AnimStateValues *copy)
{
  if (!copy)
    return;
  // The copy's types come from this holder's graph, so it must have been made by a holder built
  // from the same param layout.
  for (int id = 0; id < copy->ptrs.num; id++)
    free_ptr_value(graph->getParamType(id), copy->ptrs[id]);
  delete copy;
}
} // namespace AnimV20
