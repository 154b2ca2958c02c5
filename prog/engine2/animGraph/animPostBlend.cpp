// alignNode and rotateNode: loading, resolving node names per character, correcting the tree.
#include <anim/ost_animPostBlend.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_mathBase.h>
#include <stdlib.h>
#include <string.h>

namespace AnimV20
{
namespace
{
// Two post-blend controllers that correct node world matrices after blending. Each registers with
// the graph's blender when constructed and adds its weight in collectWeights. init resolves node
// names to tree indices stored in an inline param block of the state holder, and process reads
// those indices to edit the tree. init must run for a tree before process for the indices to match
// it. process does nothing at a weight of 0.001 or less and blends the rotation through
// anim_blend_rotation below 0.999. This constant is pi/180, written as pi times 1/180.
const float DEG_TO_RAD = 3.1415927f * 0.0055555557f;

const char *required(const DataBlock &blk, const char *key, const char *msg)
{
  const char *v = blk.getStr(key, nullptr);
  if (!v)
    OST_FATAL(msg);
  return v;
}

// Sets the three rotation axes and zeroes the translation.
void set_axes(TMatrix &tm, const Point3 &x, const Point3 &y, const Point3 &z)
{
  tmops::set_axis(tm, 0, x);
  tmops::set_axis(tm, 1, y);
  tmops::set_axis(tm, 2, z);
  tmops::set_axis(tm, 3, Point3(0, 0, 0));
}

// Z·Y·X of angles in degrees; an angle of exactly 0 leaves its factor the identity.
TMatrix euler_tm(const Point3 &deg)
{
  TMatrix x, y, z, zy, r;
  x.identity();
  y.identity();
  z.identity();
  if (deg.x != 0.f)
  {
    float a = deg.x * DEG_TO_RAD, c = cosf(a), s = sinf(a);
    set_axes(x, Point3(1, 0, 0), Point3(0, c, -s), Point3(0, s, c));
  }
  if (deg.y != 0.f)
  {
    float a = deg.y * DEG_TO_RAD, c = cosf(a), s = sinf(a);
    set_axes(y, Point3(c, 0, s), Point3(0, 1, 0), Point3(-s, 0, c));
  }
  if (deg.z != 0.f)
  {
    float a = deg.z * DEG_TO_RAD, c = cosf(a), s = sinf(a);
    set_axes(z, Point3(c, -s, 0), Point3(s, c, 0), Point3(0, 0, 1));
  }
  anim_apply_tm(z, y, zy);
  anim_apply_tm(zy, x, r);
  return r;
}

// v turned by a quaternion (unit when its vector part is not zero).
Point3 quat_rotate(const Point3 &qv, float qw, const Point3 &v)
{
  // Computes v + w·t + qv×t with t = 2·(qv×v); a zero vector part leaves v unchanged.
  Point3 t = tmops::mul(tmops::cross(qv, v), 2.f);
  return tmops::add(tmops::add(v, tmops::mul(t, qw)), tmops::cross(qv, t));
}

// Views the param slot's storage as ints; the inline block reserved by the loader holds the node
// indices.
int *node_indices(AnimStateHolder &st, int var_id) { return (int *)st.getParamPtr(var_id); }
} // namespace

int anim_resolve_tree_node(const GeomNodeTree &tree, const char *name)
{
  // "::root" maps to index 0, and any name that is unknown or out of range maps to -1.
  int idx = strcmp(name, "::root") == 0 ? 0 : tree.findNodeIndex(name);
  return (idx < 0 || idx >= tree.nodeCount) ? -1 : idx;
}

// alignNode

AnimAlignNodeCtrl::AnimAlignNodeCtrl(AnimationGraph &g) : AnimPostBlendCtrl(g)
{
  alignTm.identity();
  axisTm.identity();
  // The loader later replaces the identity matrices set above.
  pbId = g.blender.registerPostBlendCtrl(this);
}

void AnimAlignNodeCtrl::collectWeights(AnimStateHolder &, float w, float *) { graph->blender.addPostBlendWeight(pbId, w); }

void AnimAlignNodeCtrl::init(AnimStateHolder &st, GeomNodeTree &tree)
{
  // Slot 0 holds the target and slot 1 the source.
  int *idx = node_indices(st, varId);
  idx[0] = anim_resolve_tree_node(tree, targetNode.str());
  idx[1] = anim_resolve_tree_node(tree, srcNode.str());
}

void AnimAlignNodeCtrl::process(AnimStateHolder &st, float weight, GeomNodeTree &tree)
{
  const int *idx = node_indices(st, varId);
  int ti = idx[0], si = idx[1];
  if (weight <= 0.001f || ti < 0 || si < 0 || ti >= tree.nodeCount || si >= tree.nodeCount)
    return;
  // Computes world matrices up to the larger index, so both the source and the target are current.
  tree.calcWtmUpTo(ti > si ? ti : si);
  // Marks the matrices past the target as stale, so the next calcWtmUpTo recomputes them from the
  // changed target.
  if (tree.lastValidWtm > ti)
    tree.lastValidWtm = ti;

  GeomNodeTree::Node &target = tree.nodes[ti];
  const TMatrix &src = tree.nodes[si].wtm;
  TMatrix aligned, result;
  anim_apply_tm(src, alignTm, aligned);
  // useLocal multiplies the aligned matrix by the transpose of the target's local 3x3 part, with
  // no translation.
  if (useLocal)
  {
    TMatrix tt, s = aligned;
    tt.identity();
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++)
        tt.m[r][c] = target.tm.m[c][r];
    anim_apply_tm(tt, s, aligned);
  }
  if (weight < 0.999f)
  {
    TMatrix cur;
    anim_apply_tm(target.wtm, axisTm, cur);
    // Blends from the target's current matrix, with axisTm applied, toward the aligned one; the
    // length of the source's x axis sets the scale of the result.
    anim_blend_rotation(cur, aligned, weight, tmops::length(tmops::axis(src, 0)), result);
  }
  else
    result = aligned;

  TMatrix wtm;
  anim_apply_tm(result, axisTm, wtm);
  // The target keeps its own world position; only its rotation and scale change.
  tmops::set_axis(wtm, 3, tmops::axis(target.wtm, 3));
  target.wtm = wtm;
  // a target without a parent is a root: its local matrix is its world matrix
  TMatrix inv;
  if (!target.parent)
    target.tm = wtm;
  else if (tmops::inverse_tm(target.parent->wtm, inv))
    tmops::mul_tm(wtm, inv, target.tm);
}

IAnimBlendNode *load_align_node_ctrl(AnimationGraph &graph, const DataBlock &blk)
{
  const char *name = required(blk, "name", "not found 'name' param");
  AnimAlignNodeCtrl *ctrl = new AnimAlignNodeCtrl(graph);
  // The param name is "var" followed by the node name, e.g. "head" gives "varhead"; the 8 bytes
  // hold two int indices.
  ctrl->varId = graph.addInlineParamId(String(0, "var%s", name).str(), 8, APT_INLINE);
  ctrl->targetNode = blk.getStr("targetNode", "");
  ctrl->srcNode = blk.getStr("srcNode", "");
  ctrl->alignTm = euler_tm(blk.getPoint3("rot_euler", Point3(0, 0, 0)));
  ctrl->useLocal = blk.getBool("useLocal", false);
  Point3 s = blk.getPoint3("scale", Point3(1, 1, 1));
  // The x axis comes from s.z and the z axis from s.x, so even the default scale (1,1,1) swaps X
  // and Z instead of giving the identity.
  set_axes(ctrl->axisTm, Point3(0, 0, s.z), Point3(0, s.y, 0), Point3(s.x, 0, 0));
  return ctrl;
}

// rotateNode

AnimRotateNodeCtrl::AnimRotateNodeCtrl(AnimationGraph &g) : AnimPostBlendCtrl(g)
{
  pbId = g.blender.registerPostBlendCtrl(this);
}

void AnimRotateNodeCtrl::collectWeights(AnimStateHolder &, float w, float *)
{
  graph->blender.addPostBlendWeight(pbId, w);
}

void AnimRotateNodeCtrl::init(AnimStateHolder &st, GeomNodeTree &tree)
{
  int *idx = node_indices(st, varId);
  for (int i = 0; i < targetNodes.num; i++)
    idx[i] = anim_resolve_tree_node(tree, targetNames.getName(targetNodes[i]));
  // Comparing as unsigned puts -1 after every real index, so the valid indices come first in
  // ascending order.
  if (targetNodes.num > 1)
    qsort(idx, targetNodes.num, sizeof(int), [](const void *a, const void *b) {
      unsigned ua = unsigned(*(const int *)a), ub = unsigned(*(const int *)b); // -1 after every index
      return ua < ub ? -1 : (ua > ub ? 1 : 0);
    });
}

void AnimRotateNodeCtrl::process(AnimStateHolder &st, float weight, GeomNodeTree &tree)
{
  const int *idx = node_indices(st, varId);
  int n = targetNodes.num;
  // After sorting, idx[0] < 0 means no target name was resolved.
  if (weight <= 0.001f || n == 0 || idx[0] < 0)
    return;
  // The angle, in radians, is shared evenly between the targets, e.g. a param of 0.6 with kMul 1
  // and kAdd 0 over 3 nodes gives 0.2 each.
  float angle = (st.getParam(paramId) * kMul + kAdd) / float(n);
  // Degrees become negated radians, e.g. a course of 90 gives -pi/2.
  float course = (st.getParam(courseParamId) + kCourseAdd) * -0.017453292f;

  Point3 r = rotAxis;
  float rl = tmops::length(r);
  r = rl > 0.f ? tmops::mul(r, 1.f / rl) : Point3(0, 0, 0);
  // Turns dirAxis about the normalized rotAxis by the course angle; a zero rotAxis leaves dirAxis
  // unchanged.
  Point3 axis = quat_rotate(tmops::mul(r, sinf(course * 0.5f)), cosf(course * 0.5f), dirAxis);

  TMatrix rot;
  rot.identity();
  float al = tmops::length(axis);
  // A zero axis leaves the rotation as the identity.
  if (al > 0.f)
  {
    float x = axis.x / al, y = axis.y / al, z = axis.z / al;
    float c = cosf(angle), s = sinf(angle), t = 1.f - c;
    // The standard rotation matrix of the angle about the unit axis (x, y, z).
    set_axes(rot, Point3(t * x * x + c, t * x * y + s * z, t * x * z - s * y),
      Point3(t * x * y - s * z, t * y * y + c, t * y * z + s * x), Point3(t * x * z + s * y, t * y * z - s * x, t * z * z + c));
  }

  for (int i = 0; i < n; i++)
  {
    int ni = idx[i];
    if (ni < 0 || ni >= tree.nodeCount) // unresolved names sort last: never written
      continue;
    tree.calcWtmUpTo(ni);
    GeomNodeTree::Node &node = tree.nodes[ni];
    TMatrix w = node.wtm, turned;
    // The rotation is applied on top of the node's world matrix, and the original position is
    // restored two lines later, so the node turns in place.
    anim_apply_tm(rot, w, turned);
    if (weight < 0.999f)
      anim_blend_rotation(w, turned, weight, tmops::length(tmops::axis(w, 0)), turned);
    tmops::set_axis(turned, 3, tmops::axis(w, 3));
    node.wtm = turned;
    tree.setTmFlag(ni, true);
    // Marks the matrices past this node as stale so they get recomputed.
    if (tree.lastValidWtm > ni)
      tree.lastValidWtm = ni;
  }
}

IAnimBlendNode *load_rotate_node_ctrl(AnimationGraph &graph, const DataBlock &blk)
{
  const char *name = required(blk, "name", "not found 'name' param");
  const char *param = required(blk, "param", "not found 'param' param");
  const char *course = required(blk, "axis_course", "not found 'axis_course' param");
  AnimRotateNodeCtrl *ctrl = new AnimRotateNodeCtrl(graph);
  ctrl->paramId = graph.addParamId(param, APT_FLOAT);
  ctrl->courseParamId = graph.addParamId(course, APT_FLOAT);
  ctrl->kMul = blk.getReal("kMul", 1.f);
  ctrl->kAdd = blk.getReal("kAdd", 0.f);
  ctrl->kCourseAdd = blk.getReal("kCourseAdd", 0.f);
  ctrl->rotAxis = blk.getPoint3("rotAxis", Point3(0, 1, 0));
  ctrl->dirAxis = blk.getPoint3("dirAxis", Point3(0, 0, 1));
  int target_id = blk.getNameId("targetNode");
  for (int i = 0; i < blk.paramCount(); i++)
    if (blk.getParamNameId(i) == target_id && target_id >= 0 && blk.getParamType(i) == DataBlock::TYPE_STRING)
      ctrl->targetNodes.push_back(ctrl->targetNames.addNameId(blk.getStr(i)), 8);
  // Reserves 4 bytes per target index, and none when there are no targets.
  ctrl->varId = graph.addInlineParamId(String(0, "var%s", name).str(), 4 * ctrl->targetNodes.num, APT_INLINE);
  return ctrl;
}
} // namespace AnimV20
