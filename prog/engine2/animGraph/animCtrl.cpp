// Queueing and mixing controllers: fifo, fifo3, linear, linearPoly, randomSwitch, paramSwitch.
#include <anim/ost_animCtrl.h>
#include <math/ost_mathBase.h>
#include <stdio.h>

namespace AnimV20
{
namespace
{
// Without a time parameter, the time stays at 0.
float time_now(AnimStateHolder &st, int time_param_id) { return time_param_id < 0 ? 0.f : st.getParam(time_param_id); }
} // namespace

// fifo

AnimFifoCtrl::AnimFifoCtrl(AnimationGraph &graph, const char *param_name) :
  AnimCtrlBase(ANIM_FIFO_CTRL_CID), fifoParamId(graph.addParamId(param_name, APT_FIFO)), timeParamId(graph.timeParamId)
{}

void AnimFifoCtrl::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  AnimFifoState *s = st.getFifoState(fifoParamId);
  // A missing state or an empty queue adds no weight.
  if (!s || s->entries.num == 0)
    return;
  // Outside phase 3, or with a single entry, the head of the queue takes all the weight.
  if (s->phase != 3 || s->entries.num < 2)
  {
    if (s->entries[0].node)
      s->entries[0].node->collectWeights(st, w, leaf_weights);
    return;
  }
  float morph = s->entries[1].morph;
  // k rises from 0 at s->start to 1 after morph seconds; e.g. morph 0.5 s with 0.2 s elapsed gives
  // 0.4 to the second entry and 0.6 to the first. A morph near zero gives everything to the second
  // entry at once.
  float k = morph >= 0.000001f ? (time_now(st, timeParamId) - s->start) / morph : 1.f;
  if (s->entries[0].node)
    s->entries[0].node->collectWeights(st, (1.f - k) * w, leaf_weights);
  if (s->entries[1].node)
    s->entries[1].node->collectWeights(st, k * w, leaf_weights);
}

// fifo3

void anim_fifo3_enqueue(AnimStateHolder &st, AnimFifo3State &s, IAnimBlendNode *node, float morph, float now)
{
  // A negative morph counts as an instant switch.
  if (morph < 0.f)
    morph = 0.f;
  // Nodes are kept as handles, which getNode turns back into nodes.
  uint32_t h = AnimFifo3State::handleOf(node);
  switch (s.phase)
  {
    // In an empty state, the node becomes current with no fade.
    case 0:
      s.node0 = h;
      s.phase = 1;
      return;
    case 1:
      // Enqueueing the current node again changes nothing.
      if (h == s.node0)
        return;
      // With a fade, the node fades in from now; without one, it replaces node0 at once.
      if (morph > 0.f)
      {
        s.node1 = h;
        s.morph1 = morph;
        s.start = now;
        s.phase = 2;
      }
      else
        s.node0 = h;
      if (node)
        node->resume(st, false);
      return;
    default:
      // Enqueueing the node that is fading in again cancels any node waiting behind it.
      if (h == s.node1)
        s.node2 = 0;
      else if (h == s.node0)
      {
        if (morph > 0.f)
        {
          // reverse the running fade without a jump in the weights; an instant fade has
          // already given node1 everything
          float f = s.morph1 >= 0.000001f ? 1.f - (now - s.start) / s.morph1 : 0.f;
          s.node0 = s.node1;
          s.node1 = h;
          s.morph1 = morph;
          s.start = now - f * morph;
          s.node2 = 0;
        }
        else
        {
          // An instant switch back drops both other nodes.
          s.node0 = h;
          s.node1 = s.node2 = 0;
          s.phase = 1;
        }
      }
      else
      {
        // Any other node waits in node2 and is paused while the current fade goes on; both fading
        // nodes are resumed.
        s.node2 = h;
        s.morph2 = morph;
        if (node)
          node->pause(st);
        if (IAnimBlendNode *n0 = s.getNode(0))
          n0->resume(st, false);
        if (IAnimBlendNode *n1 = s.getNode(1))
          n1->resume(st, false);
      }
      return;
  }
}

void anim_fifo3_collect(AnimStateHolder &st, const AnimFifo3State &s, float w, float *leaf_weights, float now)
{
  // Phase 1 weights only node0, phase 2 fades, and any other phase adds nothing.
  if (s.phase == 1)
  {
    if (IAnimBlendNode *n0 = s.getNode(0))
      n0->collectWeights(st, w, leaf_weights);
  }
  else if (s.phase == 2)
  {
    IAnimBlendNode *n0 = s.getNode(0), *n1 = s.getNode(1);
    if (s.morph1 >= 0.000001f)
    {
      // k is not clamped here; it is used exactly as computed from the elapsed time.
      float k = (now - s.start) / s.morph1;
      if (n0)
        n0->collectWeights(st, (1.f - k) * w, leaf_weights);
      if (n1)
        n1->collectWeights(st, k * w, leaf_weights);
    }
    else if (n1)
      n1->collectWeights(st, w, leaf_weights);
  }
}

AnimFifo3Ctrl::AnimFifo3Ctrl(AnimationGraph &graph, const char *param_name) :
  AnimCtrlBase(ANIM_FIFO3_CTRL_CID),
  stateParamId(graph.addInlineParamId(param_name, ANIM_FIFO3_STATE_SIZE, APT_FIFO3)),
  timeParamId(graph.timeParamId)
{}

void AnimFifo3Ctrl::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  if (AnimFifo3State *s = getState(st))
    anim_fifo3_collect(st, *s, w, leaf_weights, time_now(st, timeParamId));
}

void AnimFifo3Ctrl::resetState(AnimStateHolder &st)
{
  if (AnimFifo3State *s = getState(st))
    anim_fifo3_reset(*s);
}

void AnimFifo3Ctrl::enqueue(AnimStateHolder &st, IAnimBlendNode *node, float morph)
{
  if (AnimFifo3State *s = getState(st))
    anim_fifo3_enqueue(st, *s, node, morph, time_now(st, timeParamId));
}

// linear

AnimLinearCtrl::AnimLinearCtrl(AnimationGraph &graph, const char *param_name) :
  AnimCtrlBase(ANIM_LINEAR_CTRL_CID), varParamId(graph.addParamId(param_name, APT_FLOAT))
{}

AnimLinearCtrl::~AnimLinearCtrl()
{
  for (Child &c : children)
    dropRef(c.node);
}

void AnimLinearCtrl::addChild(IAnimBlendNode *node, float start, float end)
{
  // The controller holds a reference on each child, which the destructor drops.
  Child c = {takeRef(node), start, end};
  if (children.push_back(c) < 0)
    OST_FATAL("no mem");
}

void AnimLinearCtrl::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  enum
  {
    MAX_MIX = 64
  };
  struct Mix
  {
    IAnimBlendNode *node;
    float w;
  } mix[MAX_MIX];
  int n = 0;
  // lo and hi track the span covered by the children taken so far.
  float v = st.getParam(varParamId), lo = 0.f, hi = 0.f;
  for (const Child &c : children)
  {
    if (v < c.start || v > c.end)
      continue;
    // The first child whose span contains v takes the full weight.
    if (n == 0)
    {
      mix[n++] = Mix{c.node, w};
      lo = c.start;
      hi = c.end;
      continue;
    }
    float os = c.start, oe = c.end, t0 = 0.f, t1 = 0.f;
    // A child reaching further left or right than the span so far overlaps it on that side; the
    // overlap [os, oe] is where the weight crosses over between the old children and the new one.
    if (c.start < lo)
    {
      t0 = 1.f;
      os = lo;
      lo = c.start;
    }
    if (c.end > hi)
    {
      oe = hi;
      t0 = 0.f;
      t1 = 1.f;
      hi = c.end;
    }
    // E.g. a span of 0..10 so far, a new child 5..20 and v = 7.5 give os 5, oe 10 and f = 0.5, so
    // each side gets half. A child lying inside the span gives f = 0 and is left out.
    float f = (oe - os < 0.00001f) ? 0.5f : (v - os) / (oe - os) * (t0 - t1) + t1;
    // A mix in which one side would get less than 0.1% is skipped, and at most 64 children are
    // mixed.
    if (f >= 0.001f && f < 0.999f && n < MAX_MIX)
    {
      for (int i = 0; i < n; i++)
        mix[i].w *= f;
      mix[n++] = Mix{c.node, (1.f - f) * w};
    }
  }
  for (int i = 0; i < n; i++)
    mix[i].node->collectWeights(st, mix[i].w, leaf_weights);
}

// linearPoly

AnimLinearPolyCtrl::AnimLinearPolyCtrl(AnimationGraph &graph, const char *param_name) :
  AnimCtrlBase(ANIM_LINEAR_POLY_CTRL_CID), varParamId(graph.addParamId(param_name, APT_FLOAT))
{}

AnimLinearPolyCtrl::~AnimLinearPolyCtrl()
{
  for (Child &c : children)
    dropRef(c.node);
}

void AnimLinearPolyCtrl::addChild(IAnimBlendNode *node, float val)
{
  Child c = {takeRef(node), val};
  if (children.push_back(c) < 0)
    OST_FATAL("no mem");
}

// Insertion sort: few children, and a point that is not a number simply stays in place.
void AnimLinearPolyCtrl::resetState(AnimStateHolder &)
{
  // Children are sorted by val ascending, which the bracket search in collectWeights relies on;
  // children added after a reset stay unsorted until the next reset.
  for (int i = 1; i < children.num; i++)
    for (int j = i; j > 0 && children[j].val < children[j - 1].val; j--)
    {
      Child t = children[j];
      children[j] = children[j - 1];
      children[j - 1] = t;
    }
}

void AnimLinearPolyCtrl::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  if (children.num == 0 || varParamId < 0)
    return;
  float v = st.getParam(varParamId);
  // Values outside the points clamp to the first or last child.
  if (v <= children[0].val)
  {
    children[0].node->collectWeights(st, w, leaf_weights);
    return;
  }
  if (v >= children.back().val)
  {
    children.back().node->collectWeights(st, w, leaf_weights);
    return;
  }
  for (int i = 0; i + 1 < children.num; i++)
  {
    const Child &a = children[i], &b = children[i + 1];
    if (a.val > v || v > b.val)
      continue;
    // Neighbours with equal values give the lower one all the weight.
    if (b.val - a.val > 0.0000001f)
    {
      // E.g. points 0 and 4 with v = 1 give weights 0.75 and 0.25.
      float t = (v - a.val) / (b.val - a.val);
      a.node->collectWeights(st, (1.f - t) * w, leaf_weights);
      b.node->collectWeights(st, t * w, leaf_weights);
    }
    else
      a.node->collectWeights(st, w, leaf_weights);
    return;
  }
}

bool AnimLinearPolyCtrl::matchesNode(AnimStateHolder &, IAnimBlendNode *node)
{
  if (node == this)
    return true;
  for (const Child &c : children)
    if (c.node == node)
      return true;
  return false;
}

float AnimLinearPolyCtrl::getDuration(AnimStateHolder &st)
{
  // The first child's duration stands for the whole controller.
  return children.num ? children[0].node->getDuration(st) : 1.f;
}

void AnimLinearPolyCtrl::pause(AnimStateHolder &st)
{
  for (const Child &c : children)
    c.node->pause(st);
}

void AnimLinearPolyCtrl::resume(AnimStateHolder &st, bool rewind)
{
  for (const Child &c : children)
    c.node->resume(st, rewind);
}

// randomSwitch

AnimRandomSwitchCtrl::AnimRandomSwitchCtrl(AnimationGraph &graph, const char *param_name) :
  AnimCtrlBase(ANIM_RANDOM_SWITCH_CTRL_CID), choiceParamId(graph.addParamId(param_name, APT_INT))
{
  char buf[512];
  // The repeat counter is a separate parameter named after the choice parameter.
  snprintf(buf, sizeof(buf), "repcnt_%s", param_name);
  repeatParamId = graph.addParamId(buf, APT_INT);
}

AnimRandomSwitchCtrl::~AnimRandomSwitchCtrl()
{
  for (Child &c : children)
    dropRef(c.node);
}

void AnimRandomSwitchCtrl::addChild(IAnimBlendNode *node, float weight)
{
  // maxRepeat starts at 1.
  Child c = {takeRef(node), weight, 1};
  children.push_back(c);
}

void AnimRandomSwitchCtrl::finalizeWeights()
{
  float sum = 0.f;
  for (const Child &c : children)
    sum += c.weight;
  // If the weights do not sum to a positive value, they stay as given.
  if (sum <= 0.f)
    return;
  float run = 0.f;
  for (Child &c : children)
  {
    // Weights become running cumulative shares; e.g. 1, 1, 2 become 0.25, 0.5, 1. The last is then
    // forced to exactly 1.
    run += c.weight / sum;
    c.weight = run;
  }
  children.back().weight = 1.0f;
}

IAnimBlendNode *AnimRandomSwitchCtrl::activeChild(AnimStateHolder &st)
{
  int choice = st.getParamInt(choiceParamId);
  if (choice >= 0 && choice < children.num)
    return children[choice].node;
  // A choice out of range is reset to -1, so no child is active until the next draw.
  st.setParamInt(choiceParamId, -1);
  return nullptr;
}

int AnimRandomSwitchCtrl::pick(float r) const
{
  for (int i = 0; i < children.num; i++)
    if (children[i].weight > r)
      return i;
  return children.num - 1;
}

// Whether any draw of the generator (r = k / 32768) can give a child other than cur.
bool AnimRandomSwitchCtrl::otherCanComeUp(int cur) const
{
  // This makes 32768 evaluations of pick, and runs at most once for each recalcRandom.
  for (int k = 0; k < 0x8000; k++)
    if (pick(float(k) / 32768.f) != cur)
      return true;
  return false;
}

void AnimRandomSwitchCtrl::recalcRandom(AnimStateHolder &st)
{
  if (children.num <= 1)
  {
    // With one child or none there is nothing to draw, so the choice is fixed and the repeat count
    // is left as it is.
    st.setParamInt(choiceParamId, children.num ? 0 : -1);
    return;
  }
  int cur = st.getParamInt(choiceParamId), rep = st.getParamInt(repeatParamId), c;
  bool other_checked = false;
  for (;;)
  {
    // The draw uses the same scale as otherCanComeUp.
    c = pick(float(global_rnd()) / 32768.f);
    // A child below its repeat limit is accepted; choosing the current child again counts a
    // repeat, while any other child restarts the count.
    if (rep < children[c].maxRepeat)
    {
      rep = (c == cur) ? rep + 1 : 0;
      break;
    }
    // Any child other than the current one is taken, starting the count at 0.
    if (c != cur)
    {
      rep = 0;
      break;
    }
    // only the current child at its repeat limit can come up: keep it rather than draw for ever
    if (!other_checked && !otherCanComeUp(cur))
      break;
    // Once the check has found that another child can come up, drawing simply repeats.
    other_checked = true;
  }
  st.setParamInt(choiceParamId, c);
  st.setParamInt(repeatParamId, rep);
}

void AnimRandomSwitchCtrl::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  if (IAnimBlendNode *n = activeChild(st))
    n->collectWeights(st, w, leaf_weights);
}

void AnimRandomSwitchCtrl::resetState(AnimStateHolder &st) { st.setParamInt(choiceParamId, -1); }

bool AnimRandomSwitchCtrl::matchesNode(AnimStateHolder &st, IAnimBlendNode *node)
{
  return node == this || (node && activeChild(st) == node);
}

float AnimRandomSwitchCtrl::getDuration(AnimStateHolder &st)
{
  IAnimBlendNode *n = activeChild(st);
  return n ? n->getDuration(st) : 1.f;
}

void AnimRandomSwitchCtrl::setTimeFromSync(AnimStateHolder &st, float offset)
{
  if (IAnimBlendNode *n = activeChild(st))
    n->setTimeFromSync(st, offset);
}

float AnimRandomSwitchCtrl::getTimeToSync(AnimStateHolder &st, float dt)
{
  IAnimBlendNode *n = activeChild(st);
  return n ? n->getTimeToSync(st, dt) : dt;
}

void AnimRandomSwitchCtrl::pause(AnimStateHolder &st)
{
  if (IAnimBlendNode *n = activeChild(st))
    n->pause(st);
}

void AnimRandomSwitchCtrl::resume(AnimStateHolder &st, bool rewind)
{
  // Rewinding draws a new child before resuming.
  if (rewind)
    recalcRandom(st);
  if (IAnimBlendNode *n = activeChild(st))
    n->resume(st, rewind);
}

bool AnimRandomSwitchCtrl::isInNamedRange(AnimStateHolder &st, int range_id)
{
  IAnimBlendNode *n = activeChild(st);
  return n ? n->isInNamedRange(st, range_id) : false;
}

// paramSwitch

AnimParamSwitchCtrl::AnimParamSwitchCtrl(AnimationGraph &graph, const char *param_name) :
  AnimCtrlBase(ANIM_PARAM_SWITCH_CTRL_CID), varParamId(graph.addParamId(param_name, APT_FLOAT)),
  timeParamId(graph.timeParamId)
{
  char buf[64];
  // The state parameter is named after this object's address, so each controller gets its own
  // fifo3 state.
  snprintf(buf, sizeof(buf), "fifo_%p", (void *)this);
  stateParamId = graph.addInlineParamId(buf, ANIM_FIFO3_STATE_SIZE, APT_FIFO3);
}

AnimParamSwitchCtrl::~AnimParamSwitchCtrl()
{
  for (Child &c : children)
    dropRef(c.node);
}

void AnimParamSwitchCtrl::addChild(IAnimBlendNode *node, float range_from, float range_to)
{
  Child c = {takeRef(node), range_from, range_to};
  children.push_back(c);
}

void AnimParamSwitchCtrl::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  AnimFifo3State *s = st.getFifo3State(stateParamId);
  if (!s)
    return;
  float v = st.getParam(varParamId), now = time_now(st, timeParamId);
  for (int i = 0; i < children.num; i++)
    if (children[i].rangeFrom <= v && v < children[i].rangeTo)
    {
      // Only a change of range enqueues a child, which then fades in over morphTime.
      if (i != curIndex)
      {
        curIndex = i;
        anim_fifo3_enqueue(st, *s, children[i].node, morphTime, now);
      }
      break;
    }
  anim_fifo3_collect(st, *s, w, leaf_weights, now);
}

void AnimParamSwitchCtrl::resetState(AnimStateHolder &st)
{
  if (AnimFifo3State *s = st.getFifo3State(stateParamId))
    anim_fifo3_reset(*s);
  // With -1, the next collect enqueues whichever child matches, even if it was current before the
  // reset.
  curIndex = -1;
}

void AnimParamSwitchCtrl::resume(AnimStateHolder &st, bool rewind)
{
  // Only a rewinding resume resets the fifo state.
  if (rewind)
    resetState(st);
}
} // namespace AnimV20
