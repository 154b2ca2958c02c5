// Queue states kept in parameters: the inline fifo3 state and the owned FIFO state, and how
// the state holder advances them every frame.
#include <anim/ost_animStateHolder.h>

namespace AnimV20
{
// Advances the two queue kinds kept in parameters. A fifo3 state has three node slots; in phase 2
// it morphs node0 into node1 over morph1 from start. Once the morph ends, node2 is promoted or the
// state drops to phase 1. An AnimFifoState holds a list of entries, each with a reference to its
// node. Its advance counts down the first entry's timeLeft; when that runs out, it either starts a
// morph into the second entry (phase 3) or drops the first entry and sets the phase from how many
// remain.
void anim_fifo3_advance(AnimStateHolder &st, AnimFifo3State &s, float now)
{
  if (s.phase != 2 || now - s.start < s.morph1)
    return;
  s.node0 = s.node1;
  if (s.node2)
  {
    s.node1 = s.node2;
    s.node2 = 0;
    s.morph1 = s.morph2;
    s.start = now;
    // The promoted node resumes without rewinding.
    if (IAnimBlendNode *n = s.getNode(1))
      n->resume(st, false);
  }
  else
  {
    s.node1 = 0;
    s.phase = 1;
  }
}

void anim_fifo3_reset(AnimFifo3State &s)
{
  s.node0 = s.node1 = s.node2 = 0;
  s.phase = 0;
  s.start = 0;
}

AnimFifoState::AnimFifoState() { entries.reserve(4); }

// Each copied node gets its own reference, so the original and the copy each release their own.
AnimFifoState::AnimFifoState(const AnimFifoState &o) : entries(o.entries), phase(o.phase), start(o.start)
{
  for (Entry &e : entries)
    if (e.node)
      e.node->addRef();
}

AnimFifoState::~AnimFifoState()
{
  // resizeEntries(0) releases each node's reference before the storage goes.
  resizeEntries(0);
  entries.clearAndShrink();
}

void AnimFifoState::resizeEntries(int n)
{
  // When shrinking, references are released before the resize drops the entries; when growing, the
  // new entries start empty.
  for (int i = n; i < entries.num; i++)
    if (entries[i].node)
      entries[i].node->delRef();
  int old = entries.num;
  entries.resize(n);
  for (int i = old; i < n; i++)
    entries[i] = Entry{nullptr, 0, 0, 0};
}

void AnimFifoState::advance(AnimStateHolder &st, float now, float dt)
{
  if (!entries.num)
    return;
  Entry &e0 = entries[0];
  // Outside phases 2 and 3 the count stops instead of going below zero, e.g. a timeLeft of 0.1
  // with dt 0.2 stays at 0.1.
  if (phase != 2 && phase != 3)
  {
    if (dt <= e0.timeLeft)
      e0.timeLeft -= dt;
    return;
  }
  if (dt <= e0.timeLeft)
  {
    e0.timeLeft -= dt;
    return;
  }
  // An expiring head followed by an entry with a positive morph starts that morph (phase 3) and
  // extends the head by the morph time instead of being removed.
  if (phase == 2 && entries.num > 1 && entries[1].morph > 0)
  {
    Entry &e1 = entries[1];
    phase = 3;
    if ((e1.syncFlags & 1) && e1.node)
      e1.node->setTimeFromSync(st, e0.timeLeft);
    e0.timeLeft += e1.morph;
    start = now;
    return;
  }
  // A morph that has ended in phase 3, or an expiring head with no morph to follow, removes the
  // head.
  if (e0.node)
    e0.node->delRef();
  entries.erase(0);
  if (entries.num == 0)
    phase = 0;
  else if (entries.num == 1)
    phase = 1;
  else
  {
    phase = 2;
    Entry &n0 = entries[0];
    if ((n0.syncFlags & 1) && n0.node)
      n0.timeLeft = n0.node->getTimeToSync(st, n0.timeLeft);
  }
}
} // namespace AnimV20
