/*
 * Two-bone leg IK, plus a replaceable debug-draw hook. Each LegIK is built from a data block
 * naming a foot bone, whose parent and grandparent serve as knee and hip; it casts rays down from
 * its foot in traceLegGround, then bends knee and hip in solveLegIK so the foot does not sink
 * below the eased ground depth. Depth is measured from the hip along legDown. WalkerIKPostCtrl
 * owns the legs and an optional HeadLookAt: afterBlend refreshes each leg's animated foot depth,
 * apply solves the legs and then the head, and getBodyOffset turns the leg results into a vertical
 * body shift. Debug drawing goes through an IWalkerDebugDraw that falls back to the 3D debug
 * primitives.
 */
#include <gameWorld/ost_walkerIK.h>
#include <gameWorld/ost_physCollision.h>
#include <debug/ost_debug3d.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

namespace
{
struct Debug3dDraw final : IWalkerDebugDraw
{
  void line(const Point3 &a, const Point3 &b, Z3DCOLOR c) override { draw_debug_line(a, b, c); }
  void sphere(const Point3 &c, float r, Z3DCOLOR col) override { draw_debug_sphere(c, r, col); }
  void capsule(const Point3 &a, const Point3 &b, float r, Z3DCOLOR col) override
  {
    DebugCapsule c;
    c.a = c.ends[0] = a;
    c.b = c.ends[1] = b;
    Point3 d = sub(b, a);
    float l = length(d);
    // A zero-length capsule gets an upward direction instead of dividing by zero.
    c.dir = l > 0.f ? mul(d, 1.f / l) : Point3(0, 1, 0);
    c.r = r;
    draw_debug_capsule(c, col);
  }
};
Debug3dDraw debug3d_draw;
IWalkerDebugDraw *cur_debug_draw = &debug3d_draw;

Point3 pos_of(const GeomNodeTree::Node *n) { return axis(n->wtm, 3); }

Point3 unit_or_zero(const Point3 &v)
{
  float l = length(v);
  return l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

// Rows of a rotation by angle about a unit axis (row-vector convention), zero translation.
TMatrix axis_rotation(const Point3 &a, float angle)
{
  float c = cosf(angle), s = sinf(angle), k = 1.f - c;
  TMatrix m;
  m.identity();
  set_axis(m, 0, Point3(k * a.x * a.x + c, k * a.x * a.y + a.z * s, k * a.x * a.z - a.y * s));
  set_axis(m, 1, Point3(k * a.x * a.y - a.z * s, k * a.y * a.y + c, k * a.y * a.z + a.x * s));
  set_axis(m, 2, Point3(k * a.x * a.z + a.y * s, k * a.y * a.z - a.x * s, k * a.z * a.z + c));
  return m;
}

// The 3x3 product a·b; translation of a kept.
TMatrix rot_mul_keep_pos(const TMatrix &a, const TMatrix &b)
{
  TMatrix r;
  for (int i = 0; i < 3; i++)
    set_axis(r, i, rotate(b, axis(a, i)));
  set_axis(r, 3, axis(a, 3));
  return r;
}

// r applied in m's own frame: the rows r·m, m's translation kept.
TMatrix pre_rotate(const TMatrix &r, const TMatrix &m)
{
  TMatrix out = rot_mul_keep_pos(r, m);
  // rot_mul_keep_pos kept r's translation, so it is replaced here with m's.
  set_axis(out, 3, axis(m, 3));
  return out;
}

// Cosines pushed just outside [-1, 1] by rounding map to π or 0 instead of NaN.
float clamped_acos(float c) { return c <= -1.f ? float(M_PI) : c >= 1.f ? 0.f : acosf(c); }
} // namespace

IWalkerDebugDraw &walker_debug_draw() { return *cur_debug_draw; }
// Passing null restores the built-in drawer. The previous drawer is returned, or null when it was
// the built-in one, so a caller can hand back exactly what it received.
IWalkerDebugDraw *set_walker_debug_draw(IWalkerDebugDraw *d)
{
  IWalkerDebugDraw *old = cur_debug_draw;
  cur_debug_draw = d ? d : &debug3d_draw;
  return old == &debug3d_draw ? nullptr : old;
}

void LegIK::initLeg(const DataBlock &blk, GeomNodeTree &tree)
{
  // The leg returns before its nodes are stored when the foot, the knee or the hip is missing, or
  // when a bone is near zero length.
  GeomNodeTree::Node *foot = tree.findNode(blk.getStr("foot", nullptr));
  if (!foot || !foot->parent || !foot->parent->parent)
    return;
  GeomNodeTree::Node *knee = foot->parent, *hip = knee->parent;

  kneeAxis = unit_or_zero(blk.getPoint3("axis", Point3(0, 0, 1)));
  // The knee axis is also expressed in the hip's frame through the knee's local matrix, so
  // solveLegIK can turn the hip about it.
  kneeAxisInHip = rotate(knee->tm, kneeAxis);
  tracePosCount = 0;
  // Up to five trace_pos points are read in order. With none, a single point at the foot's origin
  // is used.
  for (int i = 0; i < blk.paramCount() && tracePosCount < 5; i++)
    if (blk.getParamType(i) == DataBlock::TYPE_POINT3 && strcmp(blk.getParamName(i), "trace_pos") == 0)
      tracePos[tracePosCount++] = blk.getPoint3(i);
  if (!tracePosCount)
    tracePos[tracePosCount++] = Point3(0, 0, 0);

  // World matrices must be current before the bone lengths are measured.
  tree.calcWtm();
  float thigh = length(sub(pos_of(hip), pos_of(knee))), shin = length(sub(pos_of(knee), pos_of(foot)));
  if (thigh < 1e-6f || shin < 1e-6f)
    return; // a degenerate leg would put NaN into the tree
  // minReach keeps the hip-to-foot distance 1% above |thigh − shin|, so the knee is never folded
  // flat. For example, thigh 0.45 and shin 0.40 give at least 0.0505.
  minReach = fmaxf(fabsf(thigh - shin) * 1.01f, blk.getReal("min_dist", 0.f));
  maxReach = thigh + shin + blk.getReal("trace_dist", 0.2f);
  traceUpOffset = blk.getReal("trace_up_offset", 0.f);
  maxDownSpeed = blk.getReal("max_down_speed", 10.f);
  footNode = foot;
  kneeNode = knee;
  hipNode = hip;
  hipIndex = tree.getNodeIndex(hip);
  prepareLeg();
}

void LegIK::prepareLeg()
{
  // legDown is rebuilt from legUp each time. animFootDepth is the foot's depth below the hip along
  // legDown in the animated pose.
  legDown = mul(legUp, -1.f);
  if (active())
    animFootDepth = -dot(legUp, sub(pos_of(footNode), pos_of(hipNode)));
}

void LegIK::traceLegGround()
{
  if (!active())
    return;
  // FLT_MAX stands for no ground found; the body-offset and debug colour code test for it.
  groundDepth = FLT_MAX;
  // Each ray starts traceUpOffset above the hip's level along legUp, because the foot sits depth
  // below the hip.
  float a = traceUpOffset - dot(legUp, sub(pos_of(footNode), pos_of(hipNode)));
  float len = traceUpOffset + maxReach;
  bool hit = false;
  for (int i = 0; i < tracePosCount; i++)
  {
    Point3 start = add(transform(footNode->wtm, tracePos[i]), mul(legUp, a));
    Point3 n;
    if (phys_trace_ray_normal(start, legDown, 2, len, n))
      hit = true;
  }
  // Subtracting traceUpOffset measures the result from the hip's level rather than from the ray
  // start.
  if (hit)
    groundDepth = len - traceUpOffset;
}

void LegIK::solveLegIK(float dt, GeomNodeTree &tree)
{
  if (!active())
    return;
  tree.calcWtm();
  // Rising ground is taken at once. Falling ground is followed by at most maxDownSpeed·dt per
  // call, for example 10 × 0.02 = 0.2.
  if (groundDepth - curGroundDepth <= 0.f)
    curGroundDepth = groundDepth;
  else
    curGroundDepth += fminf(groundDepth - curGroundDepth, maxDownSpeed * dt);

  Point3 H = pos_of(hipNode), K = pos_of(kneeNode), F = pos_of(footNode);
  Point3 v = sub(F, H);
  float depth = -dot(legUp, v);
  // A foot already at or above the ground depth keeps its animated pose.
  if (curGroundDepth >= depth - 0.001f)
    return;
  // T is the hip-to-foot vector v raised along legUp until its depth equals curGroundDepth.
  Point3 T = add(v, mul(legUp, depth - curGroundDepth));
  float vl = length(v);
  // d is |T|, which is the sideways part of v (vl² − depth²) plus curGroundDepth²; it is then held
  // at minReach or more.
  float d2 = curGroundDepth * curGroundDepth + vl * vl - depth * depth;
  float d = sqrtf(d2 > 0.f ? d2 : 0.f);
  if (d < minReach)
    d = minReach;
  const float tiny = 5.421011e-20f; // 2^-64
  if (vl < tiny || d < tiny)
    return;

  Point3 thighV = sub(K, H), shinV = sub(F, K);
  float l1 = length(thighV), l2 = length(shinV);
  // a0 and b0 are the current angles of thigh and shin to the hip-foot line. a1 and b1 are the
  // angles a triangle with sides l1, l2 and d needs by the law of cosines, with c·l1 being the
  // thigh's share of d.
  float a0 = clamped_acos(dot(thighV, v) / (l1 * vl));
  float c = (l1 * l1 - l2 * l2 + d * d) / (2.f * l1 * d);
  float a1 = clamped_acos(c);
  float b0 = clamped_acos(dot(shinV, v) / (l2 * vl));
  float b1 = clamped_acos((d - c * l1) / l2);

  // The foot's old world rotation is kept so the foot's local matrix can be rebuilt afterwards to
  // hold that world orientation.
  TMatrix oldFootW = footNode->wtm;
  kneeNode->tm = pre_rotate(axis_rotation(kneeAxis, -(a1 - a0) - (b1 - b0)), kneeNode->tm);
  TMatrix hipLocal = pre_rotate(axis_rotation(kneeAxisInHip, a1 - a0), hipNode->tm);
  TMatrix hipW;
  if (hipNode->parent)
    mul_tm_to(hipLocal, hipNode->parent->wtm, hipW);
  else
    hipW = hipLocal;

  // Swing the hip-to-foot line onto T about the hip position.
  Point3 sx = cross(v, T);
  // The shortest-arc quaternion takes v onto T: (v×T, |v||T| + v·T), normalised. Opposite vectors
  // give zero length, and no swing is applied.
  float sw = vl * length(T) + dot(v, T);
  float ql = sqrtf(dot(sx, sx) + sw * sw);
  if (ql > 0.f)
  {
    LookQuat q;
    q.x = sx.x / ql, q.y = sx.y / ql, q.z = sx.z / ql, q.w = sw / ql;
    TMatrix r;
    r.identity();
    look_quat_to_tm(q, r);
    hipW = rot_mul_keep_pos(hipW, r);
  }
  // The swing is about the hip, so the hip's world position is put back.
  set_axis(hipW, 3, H);
  hipNode->wtm = hipW;

  // The local matrix is rebuilt from the new world matrix. If the parent's matrix does not invert,
  // the old local matrix stays.
  if (hipNode->parent)
  {
    TMatrix pinv;
    if (inverse_tm(hipNode->parent->wtm, pinv))
      mul_tm_to(hipW, pinv, hipNode->tm);
  }
  else
    hipNode->tm = hipW;
  // The knee's world matrix is redone from the new hip, because the foot correction below needs
  // it.
  mul_tm_to(kneeNode->tm, hipW, kneeNode->wtm);
  TMatrix kinv;
  if (inverse33(kneeNode->wtm, kinv))
  {
    Point3 keep = axis(footNode->tm, 3);
    footNode->tm = rot_mul_keep_pos(oldFootW, kinv);
    set_axis(footNode->tm, 3, keep);
  }
  int last = hipIndex > -1 ? hipIndex : -1;
  if (last < tree.lastValidWtm)
    tree.lastValidWtm = last;
}

void LegIK::renderDebug()
{
  if (!active())
    return;
  // Red means ground above the animated foot, green means ground found at or below it, and blue
  // means no ground found.
  Z3DCOLOR col = groundDepth < animFootDepth ? Z3DCOLOR(0xFFFF0000u)
                 : groundDepth < FLT_MAX     ? Z3DCOLOR(0xFF00FF00u)
                                             : Z3DCOLOR(0xFF0000FFu);
  float depth = -dot(legUp, sub(pos_of(footNode), pos_of(hipNode)));
  IWalkerDebugDraw &dd = walker_debug_draw();
  for (int i = 0; i < tracePosCount; i++)
  {
    Point3 p = transform(footNode->wtm, tracePos[i]);
    dd.sphere(p, 0.01f, col);
    // The line spans the traced range, from maxReach below the hip's level to traceUpOffset above
    // it.
    dd.line(add(p, mul(legDown, maxReach - depth)), add(p, mul(legUp, traceUpOffset + depth)), col);
  }
}

WalkerIKPostCtrl::~WalkerIKPostCtrl() { delete lookAt; }

void WalkerIKPostCtrl::initFromBlk(GeomNodeTree &tree, const DataBlock &legs_blk)
{
  for (int i = 0; i < legs_blk.blockCount(); i++)
  {
    const DataBlock *b = legs_blk.getBlock(i);
    if (strcmp(b->getBlockName(), "leg") != 0)
      continue;
    // Every "leg" sub-block adds a leg, even one whose initLeg returns early; other block names
    // are skipped.
    LegIK &leg = legList[legList.push_back(LegIK(), 8)];
    leg.initLeg(*b, tree);
  }
  if (const DataBlock *h = legs_blk.getBlockByName("head"))
  {
    lookAt = new HeadLookAt;
    lookAt->initHead(tree, *h);
  }
}

void WalkerIKPostCtrl::afterBlend(GeomNodeTree &)
{
  for (LegIK &l : legList)
    l.prepareLeg();
}

void WalkerIKPostCtrl::apply(float dt, GeomNodeTree &tree)
{
  // The legs are solved first and the world matrices recomputed, so the head solve sees the
  // adjusted skeleton.
  if (legsEnabled && legList.num)
  {
    for (LegIK &l : legList)
      l.solveLegIK(dt, tree);
    tree.calcWtm();
  }
  if (lookAt)
    lookAt->solveHead(dt, tree);
}

void WalkerIKPostCtrl::traceGround()
{
  for (LegIK &l : legList)
    l.traceLegGround();
}

// This counts the active legs, those with ground above the animated foot (a), and those with
// ground found at or below it (b).
bool WalkerIKPostCtrl::getBodyOffset(float &offset)
{
  int n = 0, a = 0, b = 0;
  for (const LegIK &l : legList)
    if (l.active())
    {
      n++;
      if (l.groundDepth < l.animFootDepth)
        a++;
      else if (l.groundDepth < FLT_MAX)
        b++;
    }
  if (n == 0)
    return false;
  // When more than half of the active legs stand on raised ground, the smallest shift is taken.
  // With legDown (0,-1,0) and ground 0.1 and 0.05 above two feet, the offset is 0.05.
  if (n < 2 * a)
  {
    float best = FLT_MAX;
    for (const LegIK &l : legList)
      if (l.active() && l.groundDepth < l.animFootDepth)
        best = fminf(best, l.legDown.y * (l.groundDepth - l.animFootDepth));
    offset = best;
    return true;
  }
  // When every active leg found ground and none is raised, the largest drop toward the eased
  // ground is taken, capped at 0. Any leg without ground gives false.
  if (a + b == n)
  {
    float best = 0.f;
    for (const LegIK &l : legList)
      if (l.active() && l.animFootDepth <= l.groundDepth)
        best = fminf(best, l.legDown.y * (l.curGroundDepth - l.animFootDepth));
    offset = best;
    return true;
  }
  return false;
}

void WalkerIKPostCtrl::renderDebug()
{
  for (LegIK &l : legList)
    l.renderDebug();
  if (lookAt && lookAt->headNode)
    lookAt->renderDebug();
}
