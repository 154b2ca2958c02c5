#pragma once
// Controller fixtures: a current game scene with the script host, walkers added to it, a camera
// that records its acts, and a humanoid whose set-up and grounding are recorded.
#include <characters/createObjs.h>
#include <gameApp/namedBlk.h>
#include <characters/paragraphWalker.h>
#include <characters/sampleHero.h>
#include <AI/aiBhv.h>
#include <AI/aiController.h>
#include <gameWorld/worldScriptTestUtil.h>
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_walker.h>
#include <bindSquirrel/ost_sqBind.h>
#include <input/ost_input.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <workCycle/ost_workCycle.h>
#include <math.h>
#include <stdio.h>
#include <string>
#include <vector>

using namespace tmops;

inline std::string ct_p3(const Point3 &p)
{
  char b[96];
  snprintf(b, sizeof(b), "(%.9g, %.9g, %.9g)", p.x, p.y, p.z);
  return b;
}
#define EXPECT_P3_EQ(a, b) EXPECT_EQ(ct_p3(a), ct_p3(b))
#define EXPECT_P3_NEAR(a, b)                          \
  do                                                  \
  {                                                   \
    Point3 ct_a_ = (a), ct_b_ = (b);                  \
    EXPECT_NEAR(ct_a_.x, ct_b_.x, 1e-6f) << #a;       \
    EXPECT_NEAR(ct_a_.y, ct_b_.y, 1e-6f) << #a;       \
    EXPECT_NEAR(ct_a_.z, ct_b_.z, 1e-6f) << #a;       \
  } while (0)

// Forward (sin a, 0, cos a), side (cos a, 0, -sin a), up y.
inline TMatrix ct_yaw_tm(float a)
{
  TMatrix m;
  m.identity();
  set_axis(m, 0, Point3(cosf(a), 0, -sinf(a)));
  set_axis(m, 2, Point3(sinf(a), 0, cosf(a)));
  return m;
}

// A camera whose hold, matrix and view direction the test sets; it notes its acts.
class CtCamera final : public GameCamera
{
public:
  bool fixed = false;
  TMatrix tm = ct_yaw_tm(0.f);
  Point3 pos = Point3(0, 0, 0), dir = Point3(0, 0, 1);
  std::vector<float> acts;

  void getPos(Point3 &p) override { p = pos; }
  void getDir(Point3 &d) override { d = dir; }
  bool getCameraTm(TMatrix &m) override
  {
    m = tm;
    return true;
  }
  void getPosDir(Point3 &p, Point3 &d) override { p = pos, d = dir; }
  void setAngles(float, float) override {}
  void act(float dt) override { acts.push_back(dt); }
  void activate() override {}
  void hook0() override {}
  void setTarget(GameEntity *e) override { target = e; }
  bool isFixed() override { return fixed; }
};

// A player's controller other than the hero's.
class CtOtherPlayerController final : public PlayerController
{
public:
  void update(float, int) override {}
};

// A humanoid that records its set-up from settings and its grounding instead of doing them.
class CtWalker final : public ParagraphWalker
{
public:
  struct Setup
  {
    int v;
    std::string res, from, to;
    TMatrix tm;
    int moveType;
    Point3 moveDir, lookDir;
    GameCharacterController *controller;
  };
  std::vector<Setup> setups;
  int grounded = 0;

  bool loadFromBlk(const DataBlock &blk, const char *res, const char *from, const char *to, const TMatrix &tm) override
  {
    setups.push_back({blk.getInt("v", -1), res ? res : "-", from ? from : "-", to ? to : "-", tm, charState.charMoveType,
      charState.moveDir, charState.lookDir, controller.get()});
    return true;
  }
  void placeOnGround() override { grounded++; }
  int capsules = 0;
  void computeClipCapsule(WalkerCapsule &out) override
  {
    capsules++;
    out = WalkerCapsule();
  }
};

class CtTest : public WorldScriptTest
{
protected:
  uint32_t savedRnd = 0;

  void SetUp() override
  {
    WorldScriptTest::SetUp();
    savedRnd = global_rnd_state;
    cur_view_itm.identity();
    hero_move_frame.identity();
    player_controls = PlayerControlSwitches();
    named_blk_clear();
  }
  void TearDown() override
  {
    named_blk_clear();
    player_controls = PlayerControlSwitches();
    cur_view_itm.identity();
    hero_move_frame.identity();
    global_rnd_state = savedRnd;
    WorldScriptTest::TearDown();
  }
  // A walker of the scene (the scene owns it) at pos.
  template <class T>
  T *addWalker(const Point3 &pos)
  {
    T *w = new T;
    w->charState.origin = pos;
    scene->addAndRemoveQueuedObjects();
    return w;
  }
};
