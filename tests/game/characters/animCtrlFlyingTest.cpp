/*
 * Tests the flying animation controllers. The flying dummy is tested without a director; its rush
 * attack, its speed easing towards a target, and its button, hit, freeze and death handling are
 * read from its fields and the walker's call log. The flying fighter runs on the eye-monster
 * graph, and its tests check its name lookups, attack and run flags, turning towards the last move
 * direction, velocity in frozen and cut-scene acts, irqs, hits, death and cut-scene reset. Every
 * test passes the fixture's own state and input to update so that values written back can be
 * checked.
 */
#include "animCtrlTestUtil.h"
#include <math.h>

// The flying controllers: the dummy flier's rush attack, speed and tremor, and the flying fighter
// on the eye-monster director.
namespace
{
void expect_near_p3(const Point3 &a, const Point3 &b, float eps = 1e-5f)
{
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Shared rig, walker, state and input. Each test makes the controller it needs.
struct FlyingCtrlTest : AnimCtrlTest
{
  AcRig *r = nullptr;
  AcWalker *w = nullptr;
  AnimCharState st;
  TpsHeroInput in;
};

TEST_F(FlyingCtrlTest, DummySwitchesGravityOffAndRushesWhileMoveTypeOneIsHeld)
{
  r = rig("eye_monster", nullptr);
  w = walker();
  auto *c = attach<FlyingDummyAnimCtrl>("t_c", "::FlyingDummyAnimCtrl()", w, r);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(w->charState.disableGravity);
  run("t_c.rushAttackLength = 0.25; t_c.rushAttackSpeed = 8");
  // The facing (0,0,2) is deliberately not unit length. The rush velocity is that facing
  // normalised times rushAttackSpeed, giving (0,0,8).
  st.dir = Point3(0, 0, 2);
  st.moveDir = Point3(0, 0, 1);
  st.charMoveType = CMT_STAND;
  st.vel = Point3(0, 0, 8);
  w->jumpAttackDone = true;
  c->update(0.1f, 0, st, in);
  // a rush starts at once: jumpAttackDone cleared, velocity along the normalised facing
  EXPECT_EQ(w->calls, std::vector<std::string>({"setVelocity", "onJumpAttack"}));
  expect_near_p3(w->sets[0], Point3(0, 0, 8));
  expect_near_p3(c->velocity, Point3(0, 0, 8));
  EXPECT_FALSE(w->jumpAttackDone);
  EXPECT_FLOAT_EQ(c->jumpAttackTime, 0.25f);
  EXPECT_TRUE(c->isMoving);
  // held: the rush runs (applyJumpAttack, time spent) and a new one starts once it has run out
  std::vector<int> starts;
  // A 0.25 s rush in 0.1 s acts lasts three acts, so new rushes start at acts 3 and 6. Each of
  // acts 1 to 6 calls applyJumpAttack.
  for (int k = 1; k <= 6; k++)
  {
    size_t before = w->sets.size();
    c->update(0.1f, 0, st, in);
    if (w->sets.size() > before)
      starts.push_back(k);
  }
  EXPECT_EQ(starts, std::vector<int>({3, 6})) << "0.25 s rushes in 0.1 s acts";
  EXPECT_EQ(std::count(w->calls.begin(), w->calls.end(), "applyJumpAttack"), 6);
  // a hit cuts the rush short: the next act starts a new one
  size_t before = w->sets.size();
  // A hit zeroes jumpAttackTime and, with these settings, sets tremorAmp to 0.5. The next act
  // starts a fresh rush even with a 0.01 s step.
  c->setState(ANIM_STATE_HIT, 1.f);
  EXPECT_EQ(c->jumpAttackTime, 0.f);
  EXPECT_FLOAT_EQ(w->tremorAmp, 0.5f);
  c->update(0.01f, 0, st, in);
  EXPECT_EQ(w->sets.size(), before + 1);
}

TEST_F(FlyingCtrlTest, DummySpeedApproachesFlySpeedAndOvershootsOnLongSteps)
{
  r = rig("eye_monster", nullptr);
  w = walker();
  auto *c = attach<FlyingDummyAnimCtrl>("t_c", "::FlyingDummyAnimCtrl()", w, r);
  ASSERT_NE(c, nullptr);
  st.dir = Point3(1, 0, 0);
  st.moveDir = Point3(1, 0, 0);
  st.charMoveType = CMT_RUN;
  c->update(0.1f, 0, st, in);
  // Speed eases with k = dt*5 towards a target of 3 while running: 0 + (3-0)*0.5 = 1.5, then 1.5 +
  // 1.5*0.5 = 2.25.
  EXPECT_FLOAT_EQ(c->curSpeed, 1.5f); // (3 - 0) * 0.5
  EXPECT_TRUE(c->isMoving);
  c->update(0.1f, 0, st, in);
  EXPECT_FLOAT_EQ(c->velocity.x, 1.5f) << "dir * the speed before the act";
  EXPECT_FLOAT_EQ(c->curSpeed, 2.25f);
  st.charMoveType = CMT_LEVITATE;
  // k is not clamped: 2.25 + 0.75*1.5 = 3.375, past the target.
  c->update(0.3f, 0, st, in); // dt * 5 = 1.5: past the target
  EXPECT_FLOAT_EQ(c->curSpeed, 2.25f + (3.f - 2.25f) * 1.5f);
  EXPECT_GT(c->curSpeed, 3.f);
  st.charMoveType = CMT_WALK;
  // Walking makes the target 0 and clears isMoving: 3.375 - 3.375*0.5 = 1.6875.
  c->update(0.1f, 0, st, in);
  EXPECT_FALSE(c->isMoving);
  EXPECT_FLOAT_EQ(c->curSpeed, 3.375f * 0.5f);
  EXPECT_TRUE(w->calls.empty());
}

TEST_F(FlyingCtrlTest, DummyButtonsDeathAndFrozenActs)
{
  r = rig("eye_monster", nullptr);
  w = walker();
  auto *c = attach<FlyingDummyAnimCtrl>("t_c", "::FlyingDummyAnimCtrl()", w, r);
  ASSERT_NE(c, nullptr);
  st.dir = Point3(1, 0, 0);
  st.moveDir = Point3(0, 0, 1);
  // Both attack bits are held, so one act calls onAttack and then onCastAttack.
  in.but = 3;
  c->update(0.1f, 0, st, in);
  EXPECT_EQ(w->calls, std::vector<std::string>({"onAttack", "onCastAttack"}));
  EXPECT_LT(st.dir.x, 1.f);
  EXPECT_P3_EQ(st.lookDir, st.dir);
  w->calls.clear();
  // frozen: zero velocity, only the in-air time decays
  c->curSpeed = 2.f;
  st.inAirTime = 0.05f;
  w->isFrozen = true;
  Point3 dir = st.dir;
  c->update(0.1f, 0, st, in);
  EXPECT_P3_EQ(c->velocity, Point3(0, 0, 0));
  EXPECT_EQ(st.inAirTime, 0.f);
  EXPECT_P3_EQ(st.dir, dir);
  EXPECT_EQ(c->curSpeed, 2.f);
  w->isFrozen = false;
  w->inCutSceneMode = true;
  st.inAirTime = 0.5f;
  // In a cut scene the velocity is the facing times the speed kept from before, 2, and the air
  // time falls from 0.5 to 0.4.
  c->update(0.1f, 0, st, in);
  expect_near_p3(c->velocity, Point3(dir.x * 2, dir.y * 2, dir.z * 2));
  EXPECT_FLOAT_EQ(st.inAirTime, 0.4f);
  EXPECT_TRUE(w->calls.empty());
  EXPECT_FALSE(c->checkClass(ANIM_CLASS_DEAD));
  c->setState(ANIM_STATE_DIE, 0.f);
  EXPECT_EQ(w->calls, std::vector<std::string>({"onDeath"}));
  // Unlike the base enemy, the dummy reports the dead class right after the die state, without
  // another act.
  EXPECT_TRUE(c->checkClass(ANIM_CLASS_DEAD));
  EXPECT_FALSE(c->checkClass(ANIM_CLASS_HIT));
  w->tremorAmp = 0;
  // setAirHitAnim sets the walker's tremor amplitude from hitTremorAmp.
  run("t_c.hitTremorAmp = 0.75; t_c.setAirHitAnim()");
  EXPECT_FLOAT_EQ(w->tremorAmp, 0.75f);
}

// Adds a flying fighter on the eye-monster graph, with the facing and move direction both on +x.
struct FlyingEnemyTest : FlyingCtrlTest
{
  FlyingEnemyAnimCtrl *c = nullptr;
  void make()
  {
    r = rig("eye_monster", "eye_monster_animchar_animgraph");
    w = walker();
    c = attach<FlyingEnemyAnimCtrl>("t_c", "::FlyingEnemyAnimCtrl()", w, r);
    ASSERT_NE(c, nullptr);
    st.dir = Point3(1, 0, 0);
    st.moveDir = Point3(1, 0, 0);
  }
  void act(float dt = 0.1f) { c->update(dt, 0, st, in); }
};

TEST_F(FlyingEnemyTest, PostinitLooksUpTheNamesAndSwitchesGravityOff)
{
  make();
  EXPECT_TRUE(w->charState.disableGravity);
  EXPECT_EQ(c->attackFlag, r->flag("k_attack"));
  EXPECT_EQ(c->runFlag, r->flag("k_run"));
  EXPECT_GE(c->dieFlag, 0);
  EXPECT_GE(c->jumpAttackClass, 0);
  EXPECT_GE(c->attackIdParam, 0);
  EXPECT_EQ(c->hitIdParam, -1);
  EXPECT_EQ(c->attackIrqs[1], r->d->getIrqId("attack2"));
  // The last move direction starts at +z, and the controller turns towards it while the move
  // direction is zero.
  EXPECT_P3_EQ(c->lastMoveDir, Point3(0, 0, 1));
}

TEST_F(FlyingEnemyTest, AttackFlagRisesOnlyOnThePressAndStays)
{
  make();
  r->d->setFlags(0);
  // The press edge is bit 0 in but and not in lastBut. A held bit 0 raises nothing, but bit 1 sets
  // k_attack every act it is held, with variant 2.
  in.but = 1;
  in.lastBut = 0;
  act();
  EXPECT_TRUE(r->flagOn("k_attack"));
  EXPECT_EQ(r->intParam("k_attack_id"), 0);
  r->d->clrFlag(r->flag("k_attack")); // the director ends the attack
  in.lastBut = 1; // still held
  act();
  EXPECT_FALSE(r->flagOn("k_attack"));
  EXPECT_EQ(r->intParam("k_attack_id"), 0);
  r->d->setFlag(r->flag("k_attack"));
  in.but = 0;
  act();
  EXPECT_TRUE(r->flagOn("k_attack")) << "never cleared by the controller";
  r->d->setFlags(0);
  in.but = 2;
  in.lastBut = 2;
  act();
  EXPECT_TRUE(r->flagOn("k_attack")) << "the second button sets it while held";
  EXPECT_EQ(r->intParam("k_attack_id"), 2);
  // move type 1 on the ground: variant 1; run flag for 4 and 7 only
  r->d->setFlags(0);
  in.but = 0;
  st.charMoveType = 1;
  act();
  EXPECT_TRUE(r->flagOn("k_attack"));
  EXPECT_EQ(r->intParam("k_attack_id"), 1);
  // Only move types 4 and 7 leave k_run set.
  for (int t : {4, 7, 3, 1})
  {
    st.charMoveType = t;
    act();
    EXPECT_EQ(r->flagOn("k_run"), t == 4 || t == 7) << t;
  }
}

TEST_F(FlyingEnemyTest, ZeroMoveDirectionTurnsTowardsTheLastOne)
{
  make();
  run("t_c.turnSpeed = 90");
  st.moveDir = Point3(0, 0, 0);
  // At 90 degrees per second, 0.5 s turns 45 degrees from +x towards the starting last direction
  // +z, which is also written into moveDir.
  act(0.5f); // towards +z at first: 45 degrees
  expect_near_p3(st.moveDir, Point3(0, 0, 1));
  EXPECT_NEAR(atan2f(st.dir.z, st.dir.x), float(M_PI) / 4, 1e-4f);
  st.moveDir = Point3(-1, 0, 0);
  act(0.01f);
  EXPECT_P3_EQ(c->lastMoveDir, Point3(-1, 0, 0));
  st.moveDir = Point3(0, 0, 0);
  act(2.f);
  expect_near_p3(st.moveDir, Point3(-1, 0, 0));
  expect_near_p3(st.dir, Point3(-1, 0, 0));
  expect_near_p3(st.lookDir, Point3(-1, 0, 0));
  // while k_attack is set it turns at attackTurnSpeed (0 by default)
  r->d->setFlag(r->flag("k_attack"));
  st.moveDir = Point3(1, 0, 0);
  act(0.5f);
  expect_near_p3(st.dir, Point3(-1, 0, 0));
}

TEST_F(FlyingEnemyTest, FrozenOrInCutSceneOnlyDecaysTheAirTimeAfterTheVelocity)
{
  make();
  // In a cut scene the velocity is the facing times |linVel| times flyVelK: |(3,0,4)| = 5, and 5*2
  // = 10 along +x.
  run("t_c.flyVelK = 2");
  st.linVel = Point3(3, 0, 4);
  st.inAirTime = 0.3f;
  in.but = 1;
  r->d->setFlags(0);
  w->inCutSceneMode = true;
  act(0.1f);
  expect_near_p3(c->velocity, Point3(10, 0, 0));
  EXPECT_FLOAT_EQ(st.inAirTime, 0.2f);
  EXPECT_EQ(r->d->getFlags(), 0);
  w->isFrozen = true;
  act(0.1f);
  EXPECT_P3_EQ(c->velocity, Point3(0, 0, 0));
  EXPECT_NEAR(st.inAirTime, 0.1f, 1e-6f);
  EXPECT_TRUE(w->calls.empty());
}

TEST_F(FlyingEnemyTest, IrqsHitsAndDeath)
{
  make();
  run("t_c.jumpAttackVelH = 4; t_c.jumpAttackVelV = 1; t_c.attackIndex = 1");
  // Horizontal (0,-2) normalises to (0,-1), times 4 gives (0,0,-4), and the vertical 1 is added,
  // giving (0,1,-4). This controller makes no onJumpAttack call.
  w->charState.dir = Point3(0, 0.5f, -2);
  r->fire("jump_attack");
  EXPECT_EQ(w->calls, std::vector<std::string>({"setVelocity"})) << "no onJumpAttack";
  expect_near_p3(w->sets[0], Point3(0, 1, -4));
  EXPECT_TRUE(w->hasJumpVel);
  w->calls.clear();
  // With attackIndex 1, only attack2 reaches onAttack and attack1 is ignored.
  r->fire("attack1");
  EXPECT_TRUE(w->calls.empty());
  r->fire("attack2");
  r->fire("cast_attack");
  EXPECT_EQ(w->calls, std::vector<std::string>({"onAttack", "onCastAttack"}));
  w->calls.clear();
  c->setState(ANIM_STATE_HIT, 1.f);
  EXPECT_TRUE(r->flagOn("hit"));
  r->enter("hit");
  EXPECT_TRUE(c->checkClass(ANIM_CLASS_HIT));
  c->setState(ANIM_STATE_DIE, 0.f);
  EXPECT_EQ(w->calls, std::vector<std::string>({"onDeath"}));
  act();
  EXPECT_TRUE(c->checkClass(ANIM_CLASS_DEAD));
  // the cut-scene start clears the four flags
  r->d->setFlags(r->d->getFlags() | (1 << r->flag("flying")) | (1 << r->flag("k_run")));
  r->settle();
  c->startCutSceneMode();
  EXPECT_EQ(uint32_t(r->d->getFlags()), 1u << r->flag("flying"));
  EXPECT_FALSE(c->checkClass(ANIM_CLASS_DEAD));
  c->endCutSceneMode();
  // Ending the cut scene leaves fifo3 on its null node. setAirHitAnim then puts the hit node in
  // front.
  EXPECT_EQ(r->fifo3()->getNode(0), r->node("null"));
  run("t_c.setAirHitAnim()");
  EXPECT_EQ(r->fifo3()->getNode(0), r->node("hit"));
}
} // namespace
