// Weighted and driven controllers: hub, directSync (with its sync-target operations), blender, BIS.
#include <anim/ost_animBlendNodeLeaf.h>
#include <anim/ost_animCtrl.h>
#include <string.h>

namespace AnimV20
{
namespace
{
// Implements four controllers that turn an incoming weight into weights for child blend nodes. The
// hub scales each enabled child by a per-child weight, taken either from fixed defaults or from a
// parameter block that resetState fills from them. directSync copies leaf weights and positions
// from a bound target graph into a block of sync records. The blender cross-fades two nodes along
// a timer parameter, and BIS only queues one of two nodes into a fifo3 controller, chosen by an
// integer mask. Hub and directSync blocks begin with a 32-bit length read by block_size, and each
// per-child loop stops at the shorter of the block's records and the child list.
int block_size(const void *block)
{
  int32_t size;
  // memcpy reads the leading word without assuming its alignment; callers treat it as the block's
  // whole length, these 4 bytes included.
  memcpy(&size, block, 4);
  return size;
}
} // namespace

// hub

AnimHubCtrl::AnimHubCtrl(AnimationGraph &graph, const char *weights_param) :
  AnimCtrlBase(ANIM_HUB_CTRL_CID), weightsParamId(weights_param ? graph.addParamId(weights_param, APT_BLOCK) : -1)
{}

AnimHubCtrl::~AnimHubCtrl()
{
  for (IAnimBlendNode *n : children)
    dropRef(n);
}

int AnimHubCtrl::addChild(IAnimBlendNode *node, bool enabled, float weight)
{
  // A node already present returns its existing index and keeps its first weight and enabled flag,
  // so children and defaults stay the same length.
  for (int i = 0; i < children.num; i++)
    if (children[i] == node)
      return i;
  children.push_back(takeRef(node));
  WeightRec r = {weight, uint8_t(enabled ? 1 : 0), {0, 0, 0}};
  defaults.push_back(r);
  return children.num - 1;
}

// A loaded block may be shorter than the child list: only the records it holds are read.
const AnimHubCtrl::WeightRec *AnimHubCtrl::weights(AnimStateHolder &st, int &n)
{
  n = 0;
  // A hub loaded as const has no parameter and always reads its defaults, one per child.
  if (weightsParamId < 0)
  {
    n = children.num;
    return defaults.data;
  }
  const char *block = (const char *)st.getParamPtrValue(weightsParamId);
  // No block yet, for example a hub with no children, gives no records, so callers visit nothing.
  if (!block)
    return nullptr;
  // Example: with 8-byte records, a block of length 20 holds (20-4)/8 = 2 records, so with 3
  // children n is 2; a length below 4 gives a negative count, which is clamped to 0.
  int recs = (block_size(block) - 4) / int(sizeof(WeightRec));
  n = recs < children.num ? (recs > 0 ? recs : 0) : children.num;
  return (const WeightRec *)(block + 4);
}

void AnimHubCtrl::resetState(AnimStateHolder &st)
{
  if (weightsParamId < 0)
    return;
  // The old block is dropped first so the new one matches the current child count; with no
  // children none is made and weights reports no records.
  st.freeParamBlock(weightsParamId);
  if (children.num == 0)
    return;
  char *block = (char *)st.allocParamBlock(weightsParamId, 4 + int(sizeof(WeightRec)) * children.num);
  memcpy(block + 4, defaults.data, sizeof(WeightRec) * children.num);
}

void AnimHubCtrl::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  int n;
  const WeightRec *wt = weights(st, n);
  // An enabled child gets its record weight times the hub's incoming weight, for example 0.5 under
  // w 0.8 gives 0.4.
  for (int i = 0; i < n; i++)
    if (wt[i].enabled)
      children[i]->collectWeights(st, wt[i].weight * w, leaf_weights);
}

bool AnimHubCtrl::matchesNode(AnimStateHolder &st, IAnimBlendNode *node)
{
  if (node == this)
    return true;
  // Unlike the other operations, this checks every child, enabled or not, and recurses into each.
  for (IAnimBlendNode *c : children)
    if (c->matchesNode(st, node))
      return true;
  return false;
}

// Calls f on each enabled child until it answers true; answers whether one did.
template <class F>
bool AnimHubCtrl::anyEnabledChild(AnimStateHolder &st, F f)
{
  int n;
  const WeightRec *wt = weights(st, n);
  for (int i = 0; i < n; i++)
    if (wt[i].enabled && f(children[i]))
      return true;
  return false;
}

void AnimHubCtrl::setTimeFromSync(AnimStateHolder &st, float offset)
{
  // The comma expression makes the lambda yield false, so the loop never stops early and every
  // enabled child is visited.
  anyEnabledChild(st, [&](IAnimBlendNode *c) { return c->setTimeFromSync(st, offset), false; });
}

void AnimHubCtrl::pause(AnimStateHolder &st)
{
  anyEnabledChild(st, [&](IAnimBlendNode *c) { return c->pause(st), false; });
}

void AnimHubCtrl::resume(AnimStateHolder &st, bool rewind)
{
  anyEnabledChild(st, [&](IAnimBlendNode *c) { return c->resume(st, rewind), false; });
}

bool AnimHubCtrl::isInNamedRange(AnimStateHolder &st, int range_id)
{
  // Here the child's own answer is returned, so the search stops at the first enabled child inside
  // the range.
  return anyEnabledChild(st, [&](IAnimBlendNode *c) { return c->isInNamedRange(st, range_id); });
}

// directSync

AnimDirectSyncCtrl::AnimDirectSyncCtrl(AnimationGraph &graph, const char *param_name) :
  AnimCtrlBase(ANIM_DIRECT_SYNC_CTRL_CID), syncParamId(graph.addParamId(param_name, APT_BLOCK))
{
  // the target graph's handle means nothing in a stream: saved as 0, bound again after loading
  graph.setParamSaveZeroed(syncParamId, 4, 4);
}

AnimDirectSyncCtrl::~AnimDirectSyncCtrl()
{
  for (IAnimBlendNode *n : children)
    dropRef(n);
}

void AnimDirectSyncCtrl::addChild(IAnimBlendNode *node, const char *linked_to, float offset, float scale, float clamp0,
  float clamp1)
{
  // children, linkedTo and links are pushed together, so index i means the same child in all three
  // and in the sync records.
  children.push_back(takeRef(node));
  linkedTo.push_back(linkedNames.addNameId(linked_to));
  Link l = {offset, scale, clamp0, clamp1};
  links.push_back(l);
}

// A loaded block may be shorter than the child list: only the records it holds are used.
AnimDirectSyncCtrl::Bound AnimDirectSyncCtrl::bound(AnimStateHolder &st)
{
  // Block layout: the length word, the target graph's handle at offset 4, then one SyncRec per
  // child from offset 8.
  Bound b = {nullptr, nullptr, 0};
  char *block = (char *)st.getParamPtrValue(syncParamId);
  if (!block || block_size(block) < 8)
    return b;
  uint32_t h;
  memcpy(&h, block + 4, 4);
  // A stale or zero handle resolves to null, which makes n zero, so nothing is synced or weighted
  // until bindSyncTarget runs again.
  b.target = AnimationGraph::fromHandle(h);
  int recs = (block_size(block) - 8) / int(sizeof(SyncRec));
  b.rec = (SyncRec *)(block + 8);
  b.n = b.target ? (recs < children.num ? recs : children.num) : 0;
  return b;
}

void AnimDirectSyncCtrl::bindSyncTarget(AnimationGraph *target, AnimStateHolder &st)
{
  int need = 8 + int(sizeof(SyncRec)) * children.num;
  char *block = (char *)st.getParamPtrValue(syncParamId);
  if (!block || block_size(block) < need)
    block = (char *)st.allocParamBlock(syncParamId, need);
  uint32_t h = target ? target->getHandle() : 0;
  memcpy(block + 4, &h, 4);
  // Unbinding stores handle 0 and leaves the records as they are; bound then reports none of them.
  if (!target)
    return;
  SyncRec *rec = (SyncRec *)(block + 8);
  const AnimBlender &tb = target->blender;
  for (int i = 0; i < children.num; i++)
  {
    // If the linked name is missing from the target or is not one of its blender's leaves, leafId
    // stays -1 and syncFromTarget skips this child.
    IAnimBlendNode *linked = target->getBlendNodePtr(linkedNames.getName(linkedTo[i]));
    rec[i].leafId = -1;
    // Searches from the last leaf id down, so the highest matching id wins.
    for (int id = tb.getLeafCount() - 1; id >= 0 && linked; id--)
      if (tb.getLeaf(id) == linked)
      {
        rec[i].leafId = id;
        break;
      }
  }
}

void AnimDirectSyncCtrl::resetSyncTarget(AnimStateHolder &st)
{
  Bound b = bound(st);
  // Each record goes back to no leaf and zero weight: syncFromTarget skips it and collectWeights
  // gives it nothing until bindSyncTarget fills leaf ids again.
  for (int i = 0; i < b.n; i++)
    b.rec[i] = SyncRec{-1, 0.f};
}

void AnimDirectSyncCtrl::syncFromTarget(AnimStateHolder &st)
{
  Bound b = bound(st);
  for (int i = 0; i < b.n; i++)
  {
    SyncRec &rec = b.rec[i];
    if (rec.leafId == -1)
      continue;
    rec.weight = b.target->blender.getLeafWeight(rec.leafId);
    AnimBlendNodeLeaf *leaf = b.target->blender.getLeaf(rec.leafId);
    float r = leaf ? leaf->getLastRelPos() : 0.f;
    const Link &l = links[i];
    // Example: r 0.5, scale 2 and offset 0.1 give 1.1, which is clamped to clamp1, so with the
    // loader's default 0.999 the child is set to 0.999.
    float c = r * l.scale + l.offset;
    if (c < l.clamp0)
      c = l.clamp0;
    if (c > l.clamp1)
      c = l.clamp1;
    children[i]->setRelPos(st, c);
  }
}

void AnimDirectSyncCtrl::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  Bound b = bound(st);
  // Each child carries the weight the last syncFromTarget copied from its target leaf, scaled by
  // w; records at 0 or below are skipped.
  for (int i = 0; i < b.n; i++)
    if (b.rec[i].weight > 0.f)
      children[i]->collectWeights(st, b.rec[i].weight * w, leaf_weights);
}

// blender

AnimBlenderCtrl::AnimBlenderCtrl(AnimationGraph &graph, const char *timer_name) :
  AnimCtrlBase(ANIM_BLENDER_CTRL_CID), timerParamId(graph.addParamId(timer_name, APT_TIMER))
{}

AnimBlenderCtrl::~AnimBlenderCtrl()
{
  dropRef(node1);
  dropRef(node2);
}

void AnimBlenderCtrl::setNodes(IAnimBlendNode *n1, IAnimBlendNode *n2)
{
  setRef(node1, n1);
  setRef(node2, n2);
}

void AnimBlenderCtrl::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  float t = st.getParam(timerParamId);
  if (t > duration)
  {
    // Past the end, the first call within 8 of duration posts the end event, then the timer is
    // parked at duration+12, outside that window. Example: duration 1 and t 1.2 post once and park
    // at 13; the next call sees 13, not below 9, and only parks it again.
    if (t < duration + 8.f)
      st.postIrq(ANIM_IRQ_SINGLE_END, this, 0, 0);
    st.setParam(timerParamId, duration + 12.f);
    return;
  }
  if (t < 0.f)
    return;
  // Example: at t 0.25 with morph 1, node1 gets 0.75*w and node2 0.25*w; from morph up to
  // duration, node2 alone gets w.
  if (t < morph)
  {
    if (node1)
      node1->collectWeights(st, (1.f - t / morph) * w, leaf_weights);
    if (node2)
      node2->collectWeights(st, (t / morph) * w, leaf_weights);
  }
  else if (node2)
    node2->collectWeights(st, w, leaf_weights);
}

bool AnimBlenderCtrl::matchesNode(AnimStateHolder &, IAnimBlendNode *node)
{
  // Only the controller and its two direct nodes are compared; unlike the hub, it does not ask the
  // nodes about their own children.
  return node && (node == this || node == node1 || node == node2);
}

void AnimBlenderCtrl::setRelPos(AnimStateHolder &st, float pos) { st.setParam(timerParamId, duration * pos); }

float AnimBlenderCtrl::getRelPos(AnimStateHolder &st)
{
  float t = st.getParam(timerParamId);
  // An overrun or parked timer reads as 1 and a negative one as 0, so for a positive duration the
  // result stays in 0..1.
  if (t > duration)
    return 1.f;
  if (t < 0.f)
    return 0.f;
  return t / duration;
}

// The sync offset is ignored: syncing always restarts the blend from time 0.
void AnimBlenderCtrl::setTimeFromSync(AnimStateHolder &st, float) { st.setParam(timerParamId, 0.f); }

void AnimBlenderCtrl::pause(AnimStateHolder &st)
{
  if (node1)
    node1->pause(st);
  if (node2)
    node2->pause(st);
}

void AnimBlenderCtrl::resume(AnimStateHolder &st, bool rewind)
{
  if (rewind)
    setTimeFromSync(st, 0.f);
  if (node1)
    node1->resume(st, rewind);
  if (node2)
    node2->resume(st, rewind);
}

bool AnimBlenderCtrl::isInNamedRange(AnimStateHolder &st, int range_id)
{
  return (node1 && node1->isInNamedRange(st, range_id)) || (node2 && node2->isInNamedRange(st, range_id));
}

// BIS

AnimBISCtrl::AnimBISCtrl(AnimationGraph &graph, const char *param_name) :
  AnimCtrlBase(ANIM_BIS_CTRL_CID), varParamId(graph.addParamId(param_name, APT_INT))
{}

AnimBISCtrl::~AnimBISCtrl()
{
  dropRef(node1);
  dropRef(node2);
  dropRef(fifo);
}

void AnimBISCtrl::setNodes(IAnimBlendNode *n1, IAnimBlendNode *n2, float m1, float m2)
{
  setRef(node1, n1);
  setRef(node2, n2);
  morph1 = m1;
  morph2 = m2;
}

void AnimBISCtrl::setFifo(AnimFifo3Ctrl *f) { setRef(fifo, f); }

void AnimBISCtrl::enqueueByMask(AnimStateHolder &st)
{
  if (!fifo)
    return;
  int v = st.getParamInt(varParamId);
  // Example: maskAnd 3, maskEq 1 and a variable of 5 give 5&3 = 1, so node1 is queued with morph1;
  // a variable of 6 gives 2 and queues node2.
  if ((v & maskAnd) == maskEq)
    fifo->enqueue(st, node1, morph1);
  else
    fifo->enqueue(st, node2, morph2);
}

// Ignores w and leaf_weights; each evaluation only queues the chosen node in the fifo.
void AnimBISCtrl::collectWeights(AnimStateHolder &st, float, float *) { enqueueByMask(st); }

void AnimBISCtrl::resetState(AnimStateHolder &st) { enqueueByMask(st); }
} // namespace AnimV20
