// Blender: leaf and post-blend registries, per-node mixing of the weighted leaves.
#include <anim/ost_animBlendNodeLeaf.h>
#include <anim/ost_animData.h>
#include <anim/ost_animStateHolder.h>
#include <debug/ost_fatal.h>
#include <string.h>

namespace AnimV20
{
// Leaf weights and channel weights below this are ignored by both blending and origin velocity.
static constexpr float MIN_WEIGHT = 0.001f;

static inline void madd(Point3 &acc, const Point3 &v, float k)
{
  acc.x += v.x * k;
  acc.y += v.y * k;
  acc.z += v.z * k;
}
static inline Point3 scaled(const Point3 &v, float k) { return Point3(v.x * k, v.y * k, v.z * k); }

AnimBlender::~AnimBlender()
{
  // Buffers are freed first; after that each registered leaf and controller is unregistered, which
  // drops the blender's reference to it.
  freeBuffers();
  // entries are cleared first: a dying leaf or controller finds itself unregistered
  for (int i = 0; i < bnl.num; i++)
    if (AnimBlendNodeLeaf *l = bnl[i])
      unregisterLeaf(i, l);
  bnl.clearAndShrink();
  for (int i = 0; i < pbCtrl.num; i++)
    if (AnimPostBlendCtrl *c = pbCtrl[i])
      unregisterPostBlendCtrl(i, c);
  pbCtrl.clearAndShrink();
  pbCtrlWeights.clearAndShrink();
}

void AnimBlender::freeBuffers()
{
  for (ChanMap &m : chanMap)
    delete[] m.pos;
  chanMap.clearAndShrink();
  leafWeights.clearAndShrink();
  posRec.clearAndShrink();
  sclRec.clearAndShrink();
  rotRec.clearAndShrink();
  nodeAnimated.clearAndShrink();
  animNodeNames.clear();
}

int AnimBlender::registerLeaf(AnimBlendNodeLeaf *leaf)
{
  // The blender holds one reference for each registered leaf until unregisterLeaf.
  leaf->addRef();
  // Any change to the set of leaves forces build to redo the channel maps.
  built = false;
  // Slots freed by unregistered leaves are reused before the table grows, so the ids of living
  // leaves never change.
  for (int i = 0; i < bnl.num; i++)
    if (!bnl[i])
    {
      bnl[i] = leaf;
      return i;
    }
  // push_back returns the index of the new entry, which becomes the leaf's id.
  return bnl.push_back(leaf);
}

void AnimBlender::unregisterLeaf(int id, AnimBlendNodeLeaf *leaf)
{
  if (id < 0 || id >= bnl.num)
    OST_FATAL("invalid id=%d, n=%p (bnl.count=%d)", id, (void *)leaf, bnl.num);
  // The id must still hold the same leaf it was given for; a mismatch is fatal.
  if (bnl[id] != leaf)
    OST_FATAL("invalid id=%d, n=%p (bnl[%d]=%p)", id, (void *)leaf, id, (void *)bnl[id]);
  bnl[id] = nullptr;
  leaf->delRef();
}

int AnimBlender::registerPostBlendCtrl(AnimPostBlendCtrl *ctrl)
{
  ctrl->addRef();
  int id = -1;
  // The first free slot is used; if there is none, a slot is appended.
  for (int i = 0; i < pbCtrl.num && id < 0; i++)
    if (!pbCtrl[i])
      id = i;
  if (id < 0)
    id = pbCtrl.push_back(nullptr);
  pbCtrl[id] = ctrl;
  // The weights grow with the table, and all of them are zeroed, including those of other
  // controllers.
  pbCtrlWeights.resize(pbCtrl.num);
  memset(pbCtrlWeights.data, 0, sizeof(float) * pbCtrlWeights.num);
  return id;
}

void AnimBlender::unregisterPostBlendCtrl(int id, AnimPostBlendCtrl *ctrl)
{
  if (id < 0 || id >= pbCtrl.num)
    OST_FATAL("invalid id=%d, n=%p (pbCtrl.count=%d)", id, (void *)ctrl, pbCtrl.num);
  if (pbCtrl[id] != ctrl)
    OST_FATAL("invalid id=%d, n=%p (pbCtrl[%d]=%p)", id, (void *)ctrl, id, (void *)pbCtrl[id]);
  pbCtrl[id] = nullptr;
  ctrl->delRef();
}

AnimPostBlendCtrl::~AnimPostBlendCtrl() OST_ZOBJECT_DTOR_THROWS
{
  // Deleted while registered: the blender's reference is the one that goes, and a temporary
  // one keeps that release from deleting the controller a second time.
  if (pbId != -1 && graph && graph->blender.getPostBlendCtrl(pbId) == this)
  {
    addRef();
    graph->blender.unregisterPostBlendCtrl(pbId, this);
    // The extra count is removed directly rather than through delRef, so no second release runs.
    ref_count--;
  }
  pbId = -1;
}

static void map_channel_nodes(NameMap &names, const AnimDataChannel &ch, int *out, int n)
{
  // Each node name gets an id in the shared name map, so the same name in any leaf or channel maps
  // to one record.
  for (int j = n - 1; j >= 0; j--)
    out[j] = names.addNameId(ch.nodeName[j]);
}

void AnimBlender::build()
{
  // The maps are rebuilt only after a registration has cleared built.
  if (built)
    return;
  freeBuffers();
  // There is one map per leaf slot; free slots keep an empty map.
  chanMap.resize(bnl.num);
  for (int i = 0; i < bnl.num; i++)
    chanMap[i] = ChanMap();
  for (int i = bnl.num - 1; i >= 0; i--)
  {
    AnimData *a = bnl[i] ? bnl[i]->anim : nullptr;
    if (!a)
      continue;
    ChanMap &m = chanMap[i];
    m.posNum = a->pos.nodeAnim.num;
    m.sclNum = a->scale.nodeAnim.num;
    m.rotNum = a->rot.nodeAnim.num;
    // A single allocation holds all three channel kinds, with scl and rot pointing into it, so
    // freeBuffers deletes only pos. The +1 keeps the array non-empty when a leaf has no channels.
    m.pos = new int[m.posNum + m.sclNum + m.rotNum + 1];
    m.scl = m.pos + m.posNum;
    m.rot = m.scl + m.sclNum;
    map_channel_nodes(animNodeNames, a->pos, m.pos, m.posNum);
    map_channel_nodes(animNodeNames, a->scale, m.scl, m.sclNum);
    map_channel_nodes(animNodeNames, a->rot, m.rot, m.rotNum);
  }
  leafWeights.resize(bnl.num);
  if (leafWeights.num)
    memset(leafWeights.data, 0, sizeof(float) * leafWeights.num);
  // The records are sized by the number of distinct node names across all leaves.
  int n = animNodeNames.nameCount();
  posRec.resize(n);
  sclRec.resize(n);
  rotRec.resize(n);
  nodeAnimated.resize(n);
  if (n)
  {
    memset(posRec.data, 0, sizeof(AnimBlendRec3) * n);
    memset(sclRec.data, 0, sizeof(AnimBlendRec3) * n);
    memset(rotRec.data, 0, sizeof(AnimBlendRecQuat) * n);
    memset(nodeAnimated.data, 0, n);
  }
  // Scale records start at unit scale, so a node that is never scaled reads 1 rather than 0.
  for (AnimBlendRec3 &r : sclRec)
    r.value[0] = Point3(1, 1, 1);
  built = true;
}

void AnimBlender::collect(IAnimBlendNode *root, AnimStateHolder &st)
{
  // collect can run without build, as it does from calcOriginVel, so it sizes the weights itself.
  if (leafWeights.num != bnl.num)
    leafWeights.resize(bnl.num);
  if (leafWeights.num)
    memset(leafWeights.data, 0, sizeof(float) * leafWeights.num);
  if (pbCtrlWeights.num)
    memset(pbCtrlWeights.data, 0, sizeof(float) * pbCtrlWeights.num);
  if (root)
    root->collectWeights(st, 1.0f, leafWeights.data);
}

static void too_many_contributions(const char *kind, int leaf, const char *name, int j, int node, int count)
{
  OST_FATAL("%s: Need to increase max anims for node %d and name=%s, j=%d, targetChN=%d: %d\n", kind, leaf, name, j, node,
    count);
}

template <class Rec, class V>
static inline void add_contribution(Rec &r, const V &v, float cw)
{
  // Callers check count against ANIM_BLEND_MAX_CONTRIB before calling this.
  r.value[r.count] = v;
  r.weight[r.count] = cw;
  r.totalWeight += cw;
  r.count++;
}

static void mix_point3(AnimBlendRec3 &r)
{
  // A single contribution keeps its value as sampled; its weight does not scale it.
  if (r.count < 2)
    return;
  Point3 s(0, 0, 0);
  for (int k = 0; k < r.count; k++)
    madd(s, r.value[k], r.weight[k]);
  // This is a weighted average; e.g. values 0 and 10 with weights 1 and 3 give 7.5.
  r.value[0] = scaled(s, 1.0f / r.totalWeight);
}

static void mix_quat(AnimBlendRecQuat &r)
{
  if (r.count < 2)
    return;
  Quat q;
  // Successive slerps, each toward the next rotation by its share of the running weight, build the
  // weighted blend; with weights 1, 1, 2 the first step goes halfway and the last goes 2/4 of the
  // way.
  float sum = r.weight[0] + r.weight[1];
  quat_slerp_fast(r.value[0], r.value[1], q, r.weight[1] / sum);
  for (int k = 2; k < r.count; k++)
  {
    sum += r.weight[k];
    Quat prev = q;
    quat_slerp_fast(prev, r.value[k], q, r.weight[k] / sum);
  }
  r.value[0] = q;
}

// Position or scale channels of one leaf into their records; `filter` is given for a filtered leaf.
static void add_point3_channels(const char *kind, int leaf, const AnimDataChannel &ch, const int *map, int num,
  AnimBlendRec3 *recs, float g, int t, const AnimForeignFilter *filter, bool scale)
{
  for (int j = 0; j < num; j++)
  {
    int nd = map[j];
    // A filter limits these channels to its single node.
    if (nd < 0 || (filter && nd != filter->node))
      continue;
    float cw = g * ch.nodeWeight[j];
    if (cw < MIN_WEIGHT)
      continue;
    AnimBlendRec3 &r = recs[nd];
    if (r.count >= ANIM_BLEND_MAX_CONTRIB)
      too_many_contributions(kind, leaf, ch.nodeName[j], j, nd, r.count);
    Point3 v = ch.nodeAnim[j].samplePoint3(t);
    if (filter && scale)
      v = scaled(v, filter->scaleMul);
    else if (filter)
    {
      v.x *= filter->posMul.x;
      v.z *= filter->posMul.z;
      // Filtered positions are scaled per axis, and y is also shifted by posAddY.
      v.y = v.y * filter->posMul.y + filter->posAddY;
    }
    add_contribution(r, v, cw);
  }
}

bool AnimBlender::blend(IAnimBlendNode *root, AnimStateHolder &st, const AnimForeignFilter *filter)
{
  build();
  collect(root, st);

  bool any = false;
  // The loop stops at the first leaf that has an animation and enough weight; if there is none,
  // the records keep their previous results and false is returned.
  for (int i = 0; i < bnl.num && !any; i++)
    any = bnl[i] && bnl[i]->anim && leafWeights[i] >= MIN_WEIGHT;
  if (!any)
    return false;

  int n = posRec.num;
  for (int k = 0; k < n; k++)
  {
    // Counts and totals are reset on every blend, and add_contribution overwrites the values.
    posRec[k].count = sclRec[k].count = rotRec[k].count = 0;
    posRec[k].totalWeight = sclRec[k].totalWeight = rotRec[k].totalWeight = 0;
  }

  for (int i = 0; i < bnl.num; i++)
  {
    AnimBlendNodeLeaf *leaf = bnl[i];
    float g = leafWeights[i];
    if (!leaf || !leaf->anim || g < MIN_WEIGHT)
      continue;
    const AnimData &a = *leaf->anim;
    const ChanMap &m = chanMap[i];
    // All channels of a leaf are sampled at the key time set by its collectWeights.
    int t = leaf->curKeyTime;
    // the node filter applies to foreign-animation leaves, and not to rotations
    bool filtered = filter && (leaf->flags & AnimBlendNodeLeaf::FLG_FOREIGN_ANIMATION);
    const AnimForeignFilter *ff = filtered ? filter : nullptr;
    add_point3_channels("pos", i, a.pos, m.pos, m.posNum, posRec.data, g, t, ff, false);
    add_point3_channels("scl", i, a.scale, m.scl, m.sclNum, sclRec.data, g, t, ff, true);
    for (int j = 0; j < m.rotNum; j++)
    {
      int nd = m.rot[j];
      if (nd < 0)
        continue;
      float cw = g * a.rot.nodeWeight[j];
      if (cw < MIN_WEIGHT)
        continue;
      AnimBlendRecQuat &r = rotRec[nd];
      if (r.count >= ANIM_BLEND_MAX_CONTRIB)
        too_many_contributions("rot", i, a.rot.nodeName[j], j, nd, r.count);
      add_contribution(r, a.rot.nodeAnim[j].sampleQuat(t), cw);
    }
  }

  for (int k = 0; k < n; k++)
  {
    // Once set, nodeAnimated stays set until the next build.
    if (posRec[k].count || sclRec[k].count || rotRec[k].count)
      nodeAnimated[k] = 1;
    mix_point3(posRec[k]);
    mix_point3(sclRec[k]);
    mix_quat(rotRec[k]);
  }
  return true;
}

void AnimBlender::calcOriginVel(IAnimBlendNode *root, AnimStateHolder &st)
{
  // Weights come from the current state; build is not called here.
  collect(root, st);
  Point3 lin(0, 0, 0), ang(0, 0, 0);
  float wsum = 0;
  for (int i = 0; i < bnl.num; i++)
  {
    AnimBlendNodeLeaf *leaf = bnl[i];
    float t = leafWeights[i];
    if (!leaf || !leaf->anim || t < MIN_WEIGHT || (leaf->flags & AnimBlendNodeLeaf::FLG_DISABLE_ORIGIN_VEL))
      continue;
    // Each leaf's velocities scale with its time scale; velocities from the animation also scale
    // with the leaf's rate, while addMove scales only with the time scale.
    float k = leaf->timeScaleParamId >= 0 ? st.getParam(leaf->timeScaleParamId) : 1.0f;
    float r = k * leaf->rate;
    const AnimData &a = *leaf->anim;
    if (a.originLinVel.numKeys)
      madd(lin, a.originLinVel.samplePoint3(leaf->curKeyTime), r * t);
    madd(lin, leaf->addMove, k * t);
    if (a.originAngVel.numKeys)
      madd(ang, a.originAngVel.samplePoint3(leaf->curKeyTime), r * t);
    wsum += t;
  }
  // The sums are divided by the total weight of the leaves that contributed, giving a weighted
  // average.
  if (wsum != 0)
  {
    originLinVel = scaled(lin, 1.0f / wsum);
    originAngVel = scaled(ang, 1.0f / wsum);
  }
  else
    originLinVel = originAngVel = Point3(0, 0, 0);
}

bool AnimBlender::getNodeResults(int node, AnimBlendRec3 **pos, AnimBlendRecQuat **rot, AnimBlendRec3 **scl)
{
  if (node < 0 || node >= posRec.num)
    return false;
  // A null out pointer skips that kind, and a node without contributions gets nullptr.
  if (pos)
    *pos = posRec[node].count ? &posRec[node] : nullptr;
  if (rot)
    *rot = rotRec[node].count ? &rotRec[node] : nullptr;
  if (scl)
    *scl = sclRec[node].count ? &sclRec[node] : nullptr;
  return true;
}

bool AnimBlender::getNodeTm(int node, TMatrix &tm) const
{
  // Only nodes that received a contribution in some blend since the last build give a matrix,
  // built from slot 0 of each record, which holds the mixed value.
  if (node < 0 || node >= posRec.num || !nodeAnimated[node])
    return false;
  anim_node_tm(rotRec[node].value[0], sclRec[node].value[0], posRec[node].value[0], tm);
  return true;
}

void AnimBlender::initPostBlendCtrls(AnimStateHolder &st, GeomNodeTree &tree)
{
  for (AnimPostBlendCtrl *c : pbCtrl)
    if (c)
      c->init(st, tree);
}

void AnimBlender::processPostBlendCtrls(AnimStateHolder &st, GeomNodeTree &tree)
{
  for (int i = 0; i < pbCtrl.num; i++)
    if (pbCtrl[i] && pbCtrlWeights[i] > 0)
      pbCtrl[i]->process(st, pbCtrlWeights[i], tree);
}
} // namespace AnimV20
