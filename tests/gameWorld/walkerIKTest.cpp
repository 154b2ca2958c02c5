// Leg placement and head/eye look-at on small node trees.
#include "walkerIKTestUtil.h"
#include "walkerTestUtil.h"
#include <ioSys/ost_dataBlock.h>
#include <math.h>
#include <random>

using namespace tmops;

// root at the origin, hip 1 up, a thigh of 0.45 bent forward (+z) and a shin of 0.40.
static std::vector<WikNode> wik_leg_nodes()
{
  // z offsets bend the knee forward and the foot back. Each y is solved so the thigh is exactly
  // 0.45 and the shin 0.40 long, which the IK tests check.
  float kz = 0.0947f, ky = -sqrtf(0.45f * 0.45f - kz * kz);
  float fz = -0.0889f, fy = -sqrtf(0.40f * 0.40f - fz * fz);
  return {{"root", -1, Point3(0, 0, 0)}, {"hip", 0, Point3(0, 1, 0)}, {"knee", 1, Point3(0, ky, kz)},
    {"foot", 2, Point3(0, fy, fz)}};
}

struct WikLeg
{
  GeomNodeTree tree;
  LegIK leg;
  std::vector<TMatrix> anim; // the animated local matrices
  // The default block names the foot "FOOT" and gives knee axis (-1, 0, 0). The saved local
  // matrices are the pose every frame starts from.
  explicit WikLeg(const char *blk = "foot:t=\"FOOT\"; axis:p3=-1,0,0")
  {
    wik_load(tree, wik_leg_nodes());
    leg.initLeg(wk_blk(blk), tree);
    for (int i = 0; i < tree.nodeCount; i++)
      anim.push_back(tree.nodes[i].tm);
  }
  // A fresh blend of the animated pose, then one correction.
  void frame(float ground, float dt = 0.01f)
  {
    // Order matters: the pose is restored and world matrices recomputed before prepareLeg reads
    // them. The matrices are recomputed again after solving so pos() sees the corrected leg.
    for (int i = 0; i < tree.nodeCount; i++)
      tree.nodes[i].tm = anim[i];
    tree.invalidateWtm();
    tree.calcWtm();
    leg.prepareLeg();
    leg.groundDepth = ground;
    leg.solveLegIK(dt, tree);
    tree.calcWtm();
  }
  Point3 pos(int i) const { return axis(tree.nodes[i].wtm, 3); }
};

TEST(WalkerLegIK, SetUpReadsTheLegBlock)
{
  WikLeg l("foot:t=\"foot\"; trace_pos:p3=1,0,0; trace_pos:p3=2,0,0; trace_pos:p3=3,0,0;"
           " trace_pos:p3=4,0,0; trace_pos:p3=5,0,0; trace_pos:p3=6,0,0; trace_pos:p3=7,0,0;"
           " trace_dist:r=0.3; trace_up_offset:r=0.25; max_down_speed:r=4; axis:p3=0,0,2");
  // Seven trace_pos entries are given but only five are kept. The axis (0, 0, 2) is stored
  // normalized.
  ASSERT_TRUE(l.leg.active());
  EXPECT_EQ(l.leg.hipIndex, 1);
  ASSERT_EQ(l.leg.tracePosCount, 5);
  for (int i = 0; i < 5; i++)
    EXPECT_P3_NEAR(l.leg.tracePos[i], Point3(float(i + 1), 0, 0), 0.f);
  EXPECT_NEAR(l.leg.minReach, 0.0505f, 1e-5f);
  EXPECT_NEAR(l.leg.maxReach, 1.15f, 1e-5f);
  EXPECT_FLOAT_EQ(l.leg.traceUpOffset, 0.25f);
  EXPECT_FLOAT_EQ(l.leg.maxDownSpeed, 4.f);
  EXPECT_P3_NEAR(l.leg.kneeAxis, Point3(0, 0, 1), 1e-6f);
  // animFootDepth is the vertical drop from hip to foot: the y parts of the thigh and shin, each
  // length × cos of its lean.
  EXPECT_NEAR(l.leg.animFootDepth, 0.45f * cosf(asinf(0.0947f / 0.45f)) + 0.40f * cosf(asinf(0.0889f / 0.40f)), 1e-5f);

  // Without trace_pos, one trace point at the origin is used. min_dist sets minReach directly, and
  // groundDepth starts at FLT_MAX, meaning no ground found.
  WikLeg none("foot:t=\"foot\"; min_dist:r=0.2");
  ASSERT_EQ(none.leg.tracePosCount, 1);
  EXPECT_P3_NEAR(none.leg.tracePos[0], Point3(0, 0, 0), 0.f);
  EXPECT_FLOAT_EQ(none.leg.minReach, 0.2f);
  EXPECT_FLOAT_EQ(none.leg.groundDepth, FLT_MAX);
}

TEST(WalkerLegIK, LegsWithoutAChainOrLengthStayInactive)
{
  // An empty or unknown foot name, or a foot at root or hip, has no hip–knee–foot chain, so the
  // leg stays inactive.
  for (const char *foot : {"", "nope", "root", "hip"})
  {
    WikLeg l((std::string("foot:t=\"") + foot + "\"").c_str());
    EXPECT_FALSE(l.leg.active()) << foot;
  }
  GeomNodeTree t;
  // The knee sits on the hip, so the thigh has zero length and the leg is inactive even with a
  // full chain.
  wik_load(t, {{"root", -1, Point3(0, 0, 0)}, {"hip", 0, Point3(0, 1, 0)}, {"knee", 1, Point3(0, 0, 0)},
                {"foot", 2, Point3(0, -0.5f, 0)}});
  LegIK leg;
  leg.initLeg(wk_blk("foot:t=\"foot\""), t);
  EXPECT_FALSE(leg.active());
  leg.groundDepth = 0.f;
  leg.solveLegIK(0.01f, t); // nothing happens to an inactive leg
  EXPECT_FALSE(isnan(t.nodes[3].wtm.m[3][1]));
}

TEST(WalkerLegIK, GroundAtTheFootLeavesThePose)
{
  WikLeg l;
  Point3 f = l.pos(3);
  // Ground exactly at the animated foot depth, or deeper, leaves the pose untouched.
  l.frame(l.leg.animFootDepth);
  EXPECT_P3_NEAR(l.pos(3), f, 1e-6f);
  l.frame(l.leg.animFootDepth + 0.2f); // ground below: nothing to correct
  EXPECT_P3_NEAR(l.pos(3), f, 1e-6f);
}

TEST(WalkerLegIK, FootRisesAtOnceAndComesBackOverThreeFrames)
{
  WikLeg l;
  Point3 f = l.pos(3), h = l.pos(1);
  TMatrix footRot = l.tree.nodes[3].wtm;
  float depth = l.leg.animFootDepth;
  struct
  {
    float ground, raised;
  } frames[] = {{depth - 0.3f, 0.3f}, {depth, 0.2f}, {depth, 0.1f}, {depth, 0.f}, {depth, 0.f}};
  for (auto &fr : frames)
  {
    l.frame(fr.ground);
    SCOPED_TRACE(fr.raised);
    EXPECT_P3_NEAR(l.pos(3), Point3(f.x, f.y + fr.raised, f.z), 2e-4f);
    // Through every frame the hip stays put, both bones keep their lengths, the knee bends toward
    // +z and the foot keeps its world rotation.
    EXPECT_P3_NEAR(l.pos(1), h, 1e-6f);
    EXPECT_NEAR(length(sub(l.pos(2), l.pos(1))), 0.45f, 1e-4f);
    EXPECT_NEAR(length(sub(l.pos(3), l.pos(2))), 0.40f, 1e-4f);
    EXPECT_GT(l.pos(2).z, 0.f); // the knee still bends forward
    for (int r = 0; r < 3; r++)
      EXPECT_P3_NEAR(axis(l.tree.nodes[3].wtm, r), axis(footRot, r), 1e-4f);
  }
}

TEST(WalkerLegIK, TargetInsideTheMinimumReachUsesIt)
{
  WikLeg l;
  Point3 t = sub(l.pos(3), l.pos(1)), h = l.pos(1);
  // A ground depth of 0.01 asks for the foot almost at the hip, inside minReach. The foot lands on
  // the hip-to-target line at exactly minReach.
  t.y = -0.01f;
  l.frame(0.01f);
  EXPECT_P3_NEAR(l.pos(3), add(h, mul(t, l.leg.minReach / length(t))), 2e-4f);
}

TEST(WalkerLegIK, BodyOffsetCountsTheLegs)
{
  // Only the depths and a hip node are filled, which is all getBodyOffset reads here.
  auto mk = [](float anim, float ground, float cur) {
    LegIK l;
    static GeomNodeTree::Node dummy{};
    l.hipNode = &dummy;
    l.animFootDepth = anim, l.groundDepth = ground, l.curGroundDepth = cur;
    return l;
  };
  struct
  {
    const char *what;
    std::vector<LegIK> legs;
    bool found;
    float offset;
  } cases[] = {
    {"no legs", {}, false, 0},
    {"above and none", {mk(0.8f, 0.5f, 0.5f), mk(0.8f, FLT_MAX, FLT_MAX)}, false, 0},
    {"both above", {mk(0.8f, 0.5f, 0.5f), mk(0.8f, 0.7f, 0.7f)}, true, 0.1f},
    {"one of three above", {mk(0.8f, 0.5f, 0.5f), mk(0.8f, 0.9f, 0.9f), mk(0.8f, 1.f, 0.95f)}, true, -0.15f},
    {"one above, one below, one none", {mk(0.8f, 0.5f, 0.5f), mk(0.8f, 0.9f, 0.9f), mk(0.8f, FLT_MAX, 1.f)}, false, 0},
    {"both below", {mk(0.8f, 0.9f, 0.85f), mk(0.8f, 1.f, 0.95f)}, true, -0.15f},
    {"at the foot", {mk(0.8f, 0.8f, 0.8f)}, true, 0.f},
  };
  // The offset is the least animFootDepth - curGroundDepth over legs. Both below gives
  // min(0.8-0.85, 0.8-0.95) = -0.15. A leg with groundDepth FLT_MAX makes it return false in both
  // cases shown, and the appended inactive leg changes no outcome.
  for (auto &c : cases)
  {
    WalkerIKPostCtrl pc;
    for (LegIK &l : c.legs)
      pc.legList.push_back(l);
    LegIK inactive;
    inactive.groundDepth = 0.f;
    pc.legList.push_back(inactive);
    float o = 99.f;
    EXPECT_EQ(pc.getBodyOffset(o), c.found) << c.what;
    if (c.found)
    {
      EXPECT_NEAR(o, c.offset, 1e-6f) << c.what;
    }
  }
}

// --- quaternions -------------------------------------------------------------------------------

TEST(WalkerLookAt, QuaternionRoundTripOfRandomRotations)
{
  // A fixed seed keeps the 10000 normal-distributed, normalized quaternions the same on each run.
  std::mt19937 rng(53);
  std::normal_distribution<float> n(0.f, 1.f);
  for (int i = 0; i < 10000; i++)
  {
    float q[4] = {n(rng), n(rng), n(rng), n(rng)};
    float l = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    LookQuat a;
    a.x = q[0] / l, a.y = q[1] / l, a.z = q[2] / l, a.w = q[3] / l;
    TMatrix m;
    m.identity();
    look_quat_to_tm(a, m);
    // Odd iterations flip the z axis into a mirrored matrix. The recovered quaternion, flipped the
    // same way, must rebuild it.
    bool mirrored = i & 1;
    if (mirrored)
      set_axis(m, 2, mul(axis(m, 2), -1.f));
    LookQuat b = look_quat_from_tm(m);
    TMatrix back;
    back.identity();
    look_quat_to_tm(b, back);
    if (mirrored)
      set_axis(back, 2, mul(axis(back, 2), -1.f));
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++)
        ASSERT_NEAR(back.m[r][c], m.m[r][c], 1e-5f) << i;
    // Of q and -q the first in the search order wins: x is not negative unless it is about zero.
    ASSERT_GT(b.x, -1e-3f);
  }
}

TEST(WalkerLookAt, SlerpAndIdentity)
{
  LookQuat id, z90;
  z90.z = sinf(float(M_PI) / 4), z90.w = cosf(float(M_PI) / 4);
  // Halfway from identity to 90° about z is 45° about z: z = sin(π/8), w = cos(π/8).
  LookQuat h = look_slerp(id, z90, 0.5f);
  EXPECT_NEAR(h.z, sinf(float(M_PI) / 8), 1e-6f);
  EXPECT_NEAR(h.w, cosf(float(M_PI) / 8), 1e-6f);
  LookQuat neg;
  neg.z = -z90.z, neg.w = -z90.w; // the short way round from -q
  h = look_slerp(neg, id, 0.5f);
  EXPECT_NEAR(fabsf(h.z), sinf(float(M_PI) / 8), 1e-6f);
  LookQuat zero;
  // With w cleared every component is zero, and look_quat_to_tm then writes an identity rotation
  // over the axis set to (0, 1, 0).
  zero.w = 0.f;
  TMatrix m;
  m.identity();
  set_axis(m, 0, Point3(0, 1, 0));
  look_quat_to_tm(zero, m);
  EXPECT_P3_NEAR(axis(m, 0), Point3(1, 0, 0), 0.f);
  // look_dir and look_angles invert each other. A direction straight along +x gives a y angle of
  // exactly π/2.
  Point2 a = look_angles(look_dir(Point2(0.5f, -0.3f)));
  EXPECT_NEAR(a.x, 0.5f, 1e-6f);
  EXPECT_NEAR(a.y, -0.3f, 1e-6f);
  EXPECT_NEAR(look_angles(Point3(1.5f, 0, 0)).y, float(M_PI) / 2, 0.f);
}

// --- head ---------------------------------------------------------------------------------------

// Rows of a 90 degree turn about z: the base frame's x is the world up, its y the world -x.
static TMatrix wik_face_minus_x()
{
  TMatrix m;
  m.identity();
  set_axis(m, 0, Point3(0, 1, 0));
  set_axis(m, 1, Point3(-1, 0, 0));
  return m;
}

static std::vector<WikNode> wik_head_nodes()
{
  // The head carries the 90° turn, so its x axis points up and its y axis along -x. The eye is a
  // child of the head.
  WikNode head{"bip01 head", 2, Point3(0, 0.2f, 0), wik_face_minus_x()};
  WikNode eye{"eyeL", 3, Point3(0.1f, 0.f, 0.05f)}; // in head space: 0.1 up, 0.05 to the side
  return {{"root", -1, Point3(0, 0, 0)}, {"Bip01 Neck1", 0, Point3(0, 1.5f, 0)}, {"Bip01 Neck2", 1, Point3(0, 0.1f, 0)},
    head, eye};
}

struct WikHead
{
  GeomNodeTree tree;
  HeadLookAt h;
  std::vector<TMatrix> anim;
  explicit WikHead(const char *blk = "baseAngle:r=90; baseAxis:p3=0,0,1")
  {
    wik_load(tree, wik_head_nodes());
    h.initHead(tree, wk_blk(blk));
    for (int i = 0; i < tree.nodeCount; i++)
      anim.push_back(tree.nodes[i].tm);
  }
  // The target at yaw degrees in the base frame, 10 away from the eye point.
  void target(float yaw_deg)
  {
    float a = yaw_deg * float(M_PI) / 180.f;
    // The target is 10 from the head's world position offset by lookFrom, so it stays at the same
    // yaw seen from the look point.
    Point3 e = transform(tree.nodes[3].wtm, h.lookFrom);
    h.lookTarget = add(e, mul(Point3(-cosf(a), 0, sinf(a)), 10.f));
  }
  void frame(float dt)
  {
    for (int i = 0; i < tree.nodeCount; i++)
      tree.nodes[i].tm = anim[i];
    tree.invalidateWtm();
    h.solveHead(dt, tree);
  }
  // The head's facing (world yaw from -x towards +z), degrees.
  float facing() const
  {
    Point3 f = axis(tree.nodes[3].wtm, 1);
    return atan2f(f.z, -f.x) * 180.f / float(M_PI);
  }
};

TEST(WalkerLookAt, SetUpFindsHeadBaseAndEyes)
{
  WikHead a;
  EXPECT_EQ(a.h.headIndex, 3);
  EXPECT_EQ(a.h.baseNode, &a.tree.nodes[2]); // the nearest Bip01 Neck ancestor
  EXPECT_P3_NEAR(a.h.lookFrom, Point3(0, 0, 0), 0.f);

  // An eye block moves lookFrom to the eye's local offset (0.1, 0, 0.05), overriding the given
  // lookFrom. headTurnSpeed given as an integer is ignored, leaving 10. Eye angles are read in
  // degrees and stored in radians, and maxEyeAngles.y defaults to 30°.
  WikHead b("baseAngle:r=90; baseAxis:p3=0,0,1; lookFrom:p3=1,2,3; headTurnSpeed:i=3; eyeTurnSpeed:r=7;"
            " eye0{ name:t=\"eyeL\"; minEyeAngles:p2=-10,-20; }");
  EXPECT_P3_NEAR(b.h.lookFrom, Point3(0.1f, 0, 0.05f), 1e-6f);
  EXPECT_EQ(b.h.eyes[0].eyeNode, &b.tree.nodes[4]);
  EXPECT_EQ(b.h.eyes[1].eyeNode, nullptr);
  EXPECT_NEAR(b.h.eyes[0].minEyeAngles.x, -10 * 0.017453292f, 1e-7f);
  EXPECT_NEAR(b.h.eyes[0].maxEyeAngles.y, 30 * 0.017453292f, 1e-7f);
  EXPECT_FLOAT_EQ(b.h.headTurnSpeed, 10.f); // only a real counts
  EXPECT_FLOAT_EQ(b.h.eyeTurnSpeed, 7.f);

  WikHead c("head:t=\"nope\"");
  EXPECT_EQ(c.h.headNode, nullptr);
  EXPECT_EQ(c.h.headIndex, -1);
  // Without a base node the head is found but solveHead leaves the pose alone, so facing stays 0.
  WikHead d("base:t=\"nope\"");
  EXPECT_NE(d.h.headNode, nullptr);
  EXPECT_EQ(d.h.baseNode, nullptr);
  d.target(30);
  d.frame(0.2f); // inert
  EXPECT_NEAR(d.facing(), 0.f, 1e-4f);
}

TEST(WalkerLookAt, HeadTurnsWithinItsLimits)
{
  struct
  {
    float yaw, dt;
    std::vector<float> facing;
  } cases[] = {
    {30, 0.2f, {30, 30}},       // snaps
    {30, 0.01f, {3, 5.7f}},     // 10 % of what is left per pass
    {75, 0.2f, {70}},           // stops at the limit
    {-75, 0.2f, {-70}},
    {120, 0.2f, {0}},           // outside the dead zone: the default angles
    {120, 0.01f, {0}},
  };
  for (auto &c : cases)
  {
    WikHead h;
    h.target(c.yaw);
    for (float want : c.facing)
    {
      h.frame(c.dt);
      EXPECT_NEAR(h.facing(), want, 0.02f) << c.yaw << " " << c.dt;
      EXPECT_NEAR(axis(h.tree.nodes[3].wtm, 0).y, 1.f, 1e-4f); // stays upright
    }
  }
}

TEST(WalkerLookAt, WeightBlendsWithTheAnimation)
{
  WikHead h;
  h.target(30);
  LookQuat stored = h.h.headRot;
  h.h.lookWeight = 0.f;
  h.frame(0.2f);
  EXPECT_NEAR(h.facing(), 0.f, 1e-4f);
  // Weight 0 leaves both the animation and the stored rotation bit-for-bit unchanged.
  EXPECT_EQ(memcmp(&stored, &h.h.headRot, sizeof(stored)), 0);

  h.h.lookWeight = 0.5f;
  h.frame(0.2f);
  EXPECT_NEAR(h.facing(), 15.f, 0.02f);
  // headRot stores the rotation actually applied, the half-weighted one, read back from the head's
  // local matrix.
  LookQuat applied = look_quat_from_tm(h.tree.nodes[3].tm);
  EXPECT_NEAR(h.h.headRot.z, applied.z, 1e-5f);
  EXPECT_NEAR(h.h.headRot.y, applied.y, 1e-5f);
  // The next pass turns from the weighted rotation: full weight, 10 % of the way from 15 to 30.
  h.h.lookWeight = 1.f;
  h.frame(0.01f);
  // 15 + 0.1 × (30 − 15) = 16.5.
  EXPECT_NEAR(h.facing(), 16.5f, 0.05f);
}

TEST(WalkerLookAt, EyesFollowWithinTheirLimits)
{
  // eye1 reuses the same node with its own limits, so one node can back two eye entries.
  WikHead h("baseAngle:r=90; baseAxis:p3=0,0,1; eye0{ name:t=\"eyeL\" } eye1{ name:t=\"eyeL\"; maxEyeAngles:p2=10,10; }");
  EXPECT_EQ(h.h.eyes[1].eyeNode, &h.tree.nodes[4]);
  h.target(20);
  h.frame(0.2f);
  // Head at 20: the eye looks straight ahead of the head, along its -y axis.
  Point3 f = axis(h.tree.nodes[4].wtm, 1);
  EXPECT_P3_NEAR(f, mul(axis(h.tree.nodes[3].wtm, 1), -1.f), 1e-3f);
  WikDebugRec rec;
  h.h.renderDebug();
  ASSERT_EQ(rec.prims.size(), 5u);
  EXPECT_EQ(rec.prims[0].color, 0xFFFF00FFu);
  EXPECT_EQ(rec.prims[1].color, 0xFFFFFFFFu);
  // prims[1] spans lookDir and prims[2] the world up. prims[3] runs from its start back along -f,
  // the eye's forward.
  EXPECT_P3_NEAR(sub(rec.prims[1].b, rec.prims[1].a), h.h.lookDir, 1e-6f);
  EXPECT_EQ(rec.prims[2].color, 0xFFFFFF00u);
  EXPECT_P3_NEAR(sub(rec.prims[2].b, rec.prims[2].a), Point3(0, 1, 0), 1e-6f);
  EXPECT_P3_NEAR(rec.prims[3].b, sub(rec.prims[3].a, f), 1e-6f);
}

TEST(WalkerLookAt, PostControllerRunsLegsThenHead)
{
  // Legs and head on one root; children of a node are consecutive.
  std::vector<WikNode> leg = wik_leg_nodes(), head = wik_head_nodes();
  // Nodes are interleaved so every node's children stay consecutive, as the comment above
  // requires.
  std::vector<WikNode> nodes = {leg[0], leg[1], head[1], leg[2], head[2], leg[3], head[3], head[4]};
  int parents[] = {-1, 0, 0, 1, 2, 3, 4, 6};
  for (int i = 0; i < 8; i++)
    nodes[i].parent = parents[i];
  GeomNodeTree tree;
  wik_load(tree, nodes);
  WalkerIKPostCtrl pc;
  pc.initFromBlk(tree, wk_blk("leg{ foot:t=\"foot\"; axis:p3=-1,0,0; }\nleg{ foot:t=\"none\" }\n"
                               "head{ baseAngle:r=90; baseAxis:p3=0,0,1; }\nhead{ head:t=\"none\" }\n"));
  // The leg with foot "none" stays in legList as an inactive entry; the head with head "none" does
  // not replace lookAt.
  ASSERT_EQ(pc.legList.num, 2);
  ASSERT_NE(pc.lookAt, nullptr);
  EXPECT_EQ(pc.lookAt->headIndex, 6);
  // afterBlend runs first so the legs can read the animated pose before afterUpdate solves it.
  pc.afterBlend(tree);
  Point3 f = axis(tree.nodes[5].wtm, 3);
  pc.legList[0].groundDepth = pc.legList[0].animFootDepth - 0.3f;
  pc.setLookTarget(Point3(-10, 1.8f, 0));
  pc.setUseLegsIK(false);
  pc.afterUpdate(0.2f, tree);
  EXPECT_P3_NEAR(axis(tree.nodes[5].wtm, 3), f, 1e-6f); // legs off, the head still runs
  pc.setUseLegsIK(true);
  pc.afterUpdate(0.2f, tree);
  EXPECT_NEAR(axis(tree.nodes[5].wtm, 3).y, f.y + 0.3f, 2e-4f);

  WikDebugRec rec;
  pc.renderDebug();
  // Of the five primitives, prims[0] is the leg's trace origin sphere and prims[1] its trace line;
  // the rest are the head's lines.
  ASSERT_EQ(rec.prims.size(), 5u); // one trace origin, then the head's three lines
  EXPECT_EQ(rec.prims[0].kind, 's');
  EXPECT_EQ(rec.prims[0].color, 0xFFFF0000u); // ground above the foot
  EXPECT_EQ(rec.prims[1].kind, 'l');
  LegIK &l = pc.legList[0];
  float depth = -(axis(tree.nodes[5].wtm, 3).y - axis(tree.nodes[1].wtm, 3).y);
  // The trace line runs from maxReach − depth below the origin to traceUpOffset + depth above it.
  // depth is the foot's drop below the hip after the correction.
  EXPECT_NEAR(rec.prims[1].a.y, rec.prims[0].a.y - (l.maxReach - depth), 1e-5f);
  EXPECT_NEAR(rec.prims[1].b.y, rec.prims[0].a.y + (l.traceUpOffset + depth), 1e-5f);
}
