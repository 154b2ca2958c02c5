#pragma once
// Walker post-controller: two-bone leg placement on the level's ground and the head and eye
// look-at, run on the animated character's node tree after every blend.
#include <anim/ost_animCharacter2.h>
#include <3d/ost_geomNodeTree.h>
#include <generic/ost_tab.h>
#include <math/ost_color.h>
#include <math/ost_point2.h>
#include <float.h>

class DataBlock;
using AnimV20::IAnimCharTreeListener;
using AnimV20::IAnimCharacter2;

// Debug drawing of the walker and its post-controller; the default draws through debug3d,
// tests install a recorder.
class IWalkerDebugDraw
{
public:
  virtual void line(const Point3 &a, const Point3 &b, Z3DCOLOR c) = 0;
  virtual void sphere(const Point3 &c, float r, Z3DCOLOR col) = 0;
  virtual void capsule(const Point3 &a, const Point3 &b, float r, Z3DCOLOR col) = 0;

protected:
  ~IWalkerDebugDraw() = default;
};
IWalkerDebugDraw &walker_debug_draw();
// Null restores the debug3d drawing; answers the previous one (null for the default).
IWalkerDebugDraw *set_walker_debug_draw(IWalkerDebugDraw *d);

// Quaternion (x, y, z, w); all zeros stands for the identity.
struct LookQuat
{
  float x = 0, y = 0, z = 0, w = 1;
};
// Of the 16 sign choices of the component magnitudes, the one whose matrix is nearest in the
// off-diagonal entries; a mirrored matrix has its row 2 negated first.
LookQuat look_quat_from_tm(const TMatrix &m);
// Rotation rows (row-vector convention); translation left untouched.
void look_quat_to_tm(const LookQuat &q, TMatrix &m);
// Not normalised.
LookQuat look_slerp(const LookQuat &a, const LookQuat &b, float t);

// Yaw around and pitch against the x axis of a frame.
Point2 look_angles(const Point3 &d);
Point3 look_dir(const Point2 &yaw_pitch);

struct LegIK
{
  GeomNodeTree::Node *hipNode = nullptr, *kneeNode = nullptr, *footNode = nullptr;
  int hipIndex = -1;
  Point3 kneeAxisInHip = Point3(0, 0, 0), kneeAxis = Point3(0, 0, 1);
  float minReach = 0, maxReach = 0, maxDownSpeed = 10;
  Point3 legUp = Point3(0, 1, 0);
  float traceUpOffset = 0;
  Point3 tracePos[5];
  int tracePosCount = 0;
  float animFootDepth = 0;
  float groundDepth = FLT_MAX, curGroundDepth = FLT_MAX;
  Point3 legDown = Point3(0, -1, 0);

  bool active() const { return hipNode != nullptr; }
  // A leg whose thigh or shin is shorter than 1e-6 stays inactive.
  void initLeg(const DataBlock &blk, GeomNodeTree &tree);
  void prepareLeg();
  void traceLegGround();
  void solveLegIK(float dt, GeomNodeTree &tree);
  void renderDebug();
};

struct EyeLookAt
{
  GeomNodeTree::Node *eyeNode = nullptr;
  Point2 minEyeAngles = Point2(-0.5235988f, -0.5235988f), maxEyeAngles = Point2(0.5235988f, 0.5235988f);
  LookQuat eyeRot;
};

class HeadLookAt
{
public:
  Point3 lookTarget = Point3(0, 0, 0);
  float lookWeight = 1.f;
  GeomNodeTree::Node *headNode = nullptr, *baseNode = nullptr;
  int headIndex = -1;
  TMatrix baseRot;
  Point3 lookFrom = Point3(0, 0, 0);
  Point3 lookDir = Point3(0, 0, 0);
  LookQuat headRot;
  float headTurnSpeed = 10.f, eyeTurnSpeed = 20.f;
  Point2 minAngles, maxAngles, deadZoneMin, deadZoneMax, defHeadAngles;
  EyeLookAt eyes[2];

  HeadLookAt();
  void initHead(GeomNodeTree &tree, const DataBlock &blk);
  void solveHead(float dt, GeomNodeTree &tree);
  void solveEye(float dt, EyeLookAt &eye);
  void renderDebug();

private:
  TMatrix baseFrame() const;
};

class WalkerIKPostCtrl final : public IAnimCharTreeListener
{
public:
  bool legsEnabled = true;
  Tab<LegIK> legList{container_allocator};
  HeadLookAt *lookAt = nullptr; // owned

  WalkerIKPostCtrl() = default;
  ~WalkerIKPostCtrl();
  WalkerIKPostCtrl(const WalkerIKPostCtrl &) = delete;
  WalkerIKPostCtrl &operator=(const WalkerIKPostCtrl &) = delete;

  void initFromBlk(GeomNodeTree &tree, const DataBlock &legs_blk);
  void attach(IAnimCharacter2 *) override {}
  void detach(IAnimCharacter2 *) override {}
  void afterBlend(GeomNodeTree &tree) override;
  // The post-controller pass: legs, then the look-at.
  void afterUpdate(float dt, GeomNodeTree &tree) override { apply(dt, tree); }
  void apply(float dt, GeomNodeTree &tree);

  void traceGround();
  // The vertical body offset the feet ask for; false when there is none.
  bool getBodyOffset(float &offset);
  void renderDebug();
  IAnimCharTreeListener *postCtrl() { return this; }

  // Character natives.
  void setUseLegsIK(bool on) { legsEnabled = on; }
  void setLookTarget(const Point3 &p)
  {
    if (lookAt)
      lookAt->lookTarget = p;
  }
  void setLookControlFactor(float f)
  {
    if (lookAt)
      lookAt->lookWeight = f;
  }
};
