/*
 * Tests the enemy animation controllers against real characters and graphs loaded by the rig
 * helper. The walker records every callback, velocity set and velocity increment. Each test builds
 * a controller, drives update with a character state and input it owns, then reads back the
 * director's flags, parameters and current state, or the calls the walker logged. Irqs are fired
 * straight at the director, so the controller's callbacks run without playing animation. The last
 * two tests instead run whole characters with act, so the director, the controller and script
 * callbacks all work together.
 */
#include "animCtrlTestUtil.h"
#include <math.h>

// The walking enemy and the depressor on the lizardman, eye-monster and depressor directors.
namespace
{
constexpr const char *LIZARD = "lizardman_animchar_animgraph";

// Fixture holding one rig, one recording walker and a BaseEnemyAnimCtrl bound to both. The state
// and input are passed to update by reference, so a test can read back the direction, move
// direction and jump request that the controller writes into them.
struct EnemyCtrlTest : AnimCtrlTest
{
  AcRig *r = nullptr;
  AcWalker *w = nullptr;
  BaseEnemyAnimCtrl *c = nullptr;
  AnimCharState st;
  TpsHeroInput in;

  // The controller is created by evaluating a script constructor built from cls, for example
  // "::BaseEnemyAnimCtrl()". Facing and moving along +x leaves nothing to turn, so a bare act
  // changes only what a test sets up.
  void make(const char *machine = "lizardman", const char *graph = LIZARD, const char *cls = "BaseEnemyAnimCtrl")
  {
    r = rig(machine, graph);
    w = walker();
    c = attach<BaseEnemyAnimCtrl>("t_c", std::string("::") + cls + "()", w, r);
    st.dir = Point3(1, 0, 0);
    st.moveDir = Point3(1, 0, 0);
  }
  void act(float dt = 0.1f) { c->update(dt, 0, st, in); }
};

// Componentwise comparison within 1e-5, for vectors that come out of trigonometry or
// normalisation.
void expect_near3(const Point3 &a, const Point3 &b)
{
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST_F(EnemyCtrlTest, PostinitFindsTheGraphNamesAndRegistersTheIrqs)
{
  make();
  AnimV20::StateDirector *d = r->d;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(c->hitClass, d->getStateClassId("hit"));
  EXPECT_EQ(c->mayTurnClass, d->getStateClassId("mayTurn"));
  EXPECT_EQ(c->jumpAttackClass, d->getStateClassId("jumpAttack"));
  EXPECT_GE(c->fallDownClass, 0);
  for (auto [id, name] : std::initializer_list<std::pair<int, const char *>>{{c->attackFlag, "k_attack"},
         {c->runFlag, "k_run"}, {c->jumpFlag, "k_jump"}, {c->hitFlag, "hit"}, {c->dieFlag, "die"},
         {c->flyingFlag, "flying"}, {c->fallingFlag, "falling"}})
  {
    EXPECT_GE(id, 0) << name;
    EXPECT_EQ(id, d->getFlagId(name)) << name;
  }
  EXPECT_GE(c->attackIdParam, 0);
  EXPECT_GE(c->hitIdParam, 0);
  // The lizardman graph has an attack1 irq but nothing for the second attack slot, so that slot
  // stays -1.
  EXPECT_EQ(c->attackIrqs[0], d->getIrqId("attack1"));
  EXPECT_EQ(c->attackIrqs[1], -1);
  EXPECT_EQ(c->jumpUpIrq, d->getIrqId("jump_up"));
  // each found irq is registered for the controller: a fired one reaches it
  r->fire("jump_up");
  ASSERT_EQ(w->sets.size(), 1u);
  EXPECT_P3_EQ(w->sets[0], Point3(0, 8, 0));
  EXPECT_TRUE(w->hasJumpVel);
}

TEST_F(EnemyCtrlTest, ZeroMoveDirectionBecomesTheFacingOneAndIsWrittenBack)
{
  make();
  r->enter("run");
  st.dir = Point3(0, 0, 1);
  // The absolute components sum to 0.0009, below the 0.001 limit, so the facing (0,0,1) replaces
  // the move direction and is written back into st.
  st.moveDir = Point3(0.0004f, -0.0003f, 0.0002f); // |x|+|y|+|z| < 0.001
  act();
  expect_near3(st.moveDir, Point3(0, 0, 1));
  expect_near3(st.dir, Point3(0, 0, 1));
  expect_near3(st.lookDir, Point3(0, 0, 1));
  // just above the limit it is a direction to turn to
  st.moveDir = Point3(0.0004f, 0, 0.0007f);
  act();
  EXPECT_EQ(st.moveDir.x, 0.0004f);
}

TEST_F(EnemyCtrlTest, TurnsOnlyInMayTurnStatesAtTheSpeedOfTheAttackFlag)
{
  make();
  // Speeds are in degrees per second. At 100 the 0.1 s act turns 10 degrees, and at 300 with
  // k_attack it turns 30 more, giving 40 in all.
  run("t_c.turnSpeed = 100; t_c.attackTurnSpeed = 300");
  st.dir = Point3(1, 0, 0);
  st.moveDir = Point3(0, 0, 1);
  r->enter("idle"); // not a mayTurn state
  act(0.1f);
  expect_near3(st.dir, Point3(1, 0, 0));
  expect_near3(st.lookDir, Point3(1, 0, 0));
  r->enter("run");
  act(0.1f); // 10 degrees
  float a = atan2f(st.dir.z, st.dir.x) * 180.f / float(M_PI);
  EXPECT_NEAR(a, 10.f, 1e-3f);
  expect_near3(st.lookDir, st.dir);
  // k_attack set in the director when the act starts: the attack speed
  r->d->setFlag(r->flag("k_attack"));
  act(0.1f);
  a = atan2f(st.dir.z, st.dir.x) * 180.f / float(M_PI);
  EXPECT_NEAR(a, 40.f, 1e-3f);
}

TEST_F(EnemyCtrlTest, JumpAttackClassLeavesTheCharacterToApplyJumpAttack)
{
  make();
  st.inAirTime = 0.5f;
  st.vel = Point3(1, 2, 0);
  st.linVel = Point3(7, 7, 7);
  st.moveDir = Point3(0, 0, 1);
  w->jumpAttackDone = true;
  // In the jump-attack class the controller hands the whole air motion to applyJumpAttack. It
  // keeps jumpAttackDone and takes st.vel as its velocity instead of linVel.
  r->enter("jump_attack_fly");
  ASSERT_TRUE(r->d->checkCurStateClass(c->jumpAttackClass));
  act(0.1f);
  EXPECT_EQ(w->calls, std::vector<std::string>({"applyJumpAttack"})) << "no air steering";
  EXPECT_TRUE(w->jumpAttackDone);
  EXPECT_P3_EQ(c->velocity, Point3(1, 2, 0));

  // out of the class: steering towards moveDir * 4 with k = min(5 dt, 1), jumpAttackDone cleared
  w->calls.clear();
  r->enter("jump_fly");
  act(0.1f);
  EXPECT_EQ(w->calls, std::vector<std::string>({"incVelocity"}));
  ASSERT_EQ(w->incs.size(), 1u);
  // Worked steering with vel (1,2,0), target moveDir*4 = (0,0,4) and k = min(5*0.1,1) = 0.5: the
  // increment is ((0-1)*0.5, 0, (4-0)*0.5). The vertical part is always 0.
  expect_near3(w->incs[0], Point3((st.moveDir.x * 4 - 1) * 0.5f, 0, (st.moveDir.z * 4 - 0) * 0.5f));
  EXPECT_FALSE(w->jumpAttackDone);
  EXPECT_P3_EQ(c->velocity, Point3(7, 7, 7));
  // 5*0.5 = 2.5 clamps to 1, so the whole horizontal difference is added in one step.
  act(0.5f); // k clamps at 1
  expect_near3(w->incs[1], Point3(st.moveDir.x * 4 - 1, 0, st.moveDir.z * 4));
  // on the ground no steering
  st.inAirTime = 0;
  act(0.1f);
  EXPECT_EQ(w->incs.size(), 2u);
}

TEST_F(EnemyCtrlTest, ButtonsAndMoveTypeGiveTheAttackVariant)
{
  make();
  struct Case
  {
    int but, moveType;
    float inAir;
    bool attack;
    // Before each case attackIdParam is seeded with 9, so a variant the controller never writes
    // shows up as 9.
    int variant; // -1: not written (stays 9)
  } cases[] = {
    {0, 3, 0, false, -1},
    {1, 3, 0, true, 0},
    {2, 3, 0, true, 2},
    {3, 3, 0, true, 0},  // bit 0 beats bit 1
    {1, 1, 0, true, 1},  // move type 1 on the ground after the buttons
    {2, 1, 0, true, 1},
    {0, 1, 0, true, 1},
    {2, 1, 0.3f, true, 2}, // in the air move type 1 does nothing
    {0, 1, 0.3f, false, -1},
  };
  for (const Case &k : cases)
  {
    // Flags and the parameter are reset every round, so each row is checked on its own and not
    // against what the previous row left behind.
    r->ch->getAnimState()->setParamInt(c->attackIdParam, 9);
    r->d->setFlags(0);
    in.but = k.but;
    st.charMoveType = k.moveType;
    st.inAirTime = k.inAir;
    act();
    SCOPED_TRACE("but " + std::to_string(k.but) + " move " + std::to_string(k.moveType));
    EXPECT_EQ(r->flagOn("k_attack"), k.attack);
    EXPECT_EQ(r->intParam("k_attack_id"), k.variant < 0 ? 9 : k.variant);
  }
  // a set k_attack is cleared when no button and no move type 1 asks for it
  r->d->setFlag(r->flag("k_attack"));
  in.but = 0;
  st.charMoveType = 3;
  st.inAirTime = 0;
  act();
  EXPECT_FALSE(r->flagOn("k_attack"));
}

TEST_F(EnemyCtrlTest, RunFlagOnlyWhileMoveTypeIsRun)
{
  make();
  // k_run is set before every act, so the expected result shows the controller clearing it for
  // each type except 4. The repeated 4 checks that the flag rises again after being cleared.
  const int types[] = {4, 3, 7, 4, 0, 1, 6};
  for (int t : types)
  {
    r->d->setFlag(r->flag("k_run"));
    st.charMoveType = t;
    act();
    EXPECT_EQ(r->flagOn("k_run"), t == 4) << t;
  }
}

TEST_F(EnemyCtrlTest, AirAndJumpFlags)
{
  make();
  // on the ground a jump request sets k_jump and is consumed
  r->d->setFlags((1 << r->flag("flying")) | (1 << r->flag("falling")));
  st.wantJump = true;
  act();
  EXPECT_TRUE(r->flagOn("k_jump"));
  EXPECT_FALSE(r->flagOn("flying"));
  EXPECT_FALSE(r->flagOn("falling"));
  EXPECT_FALSE(st.wantJump);
  // rising: flying, not falling, no k_jump, request dropped
  st.inAirTime = 0.2f;
  st.vel = Point3(0, 1, 0);
  st.wantJump = true;
  act();
  EXPECT_FALSE(r->flagOn("k_jump"));
  EXPECT_TRUE(r->flagOn("flying"));
  EXPECT_FALSE(r->flagOn("falling"));
  EXPECT_FALSE(st.wantJump);
  // level or sinking: falling
  st.vel = Point3(0, 0, 0);
  act();
  EXPECT_TRUE(r->flagOn("falling"));
  // After the act, controlFlags holds the same word the controller wrote to the director.
  EXPECT_EQ(uint32_t(r->d->getFlags()), c->controlFlags);
}

TEST_F(EnemyCtrlTest, HitsReportTheirKindAndDeathCallsOnDeath)
{
  make();
  // The hit value is rounded to the nearest integer for hit_id: 1.4 gives 1 and 2.6 gives 3.
  c->setState(ANIM_STATE_HIT, 1.4f);
  EXPECT_EQ(r->intParam("hit_id"), 1);
  EXPECT_TRUE(r->flagOn("hit"));
  c->setState(ANIM_STATE_HIT, 2.6f);
  EXPECT_EQ(r->intParam("hit_id"), 3) << "rounded to the nearest";
  // With useHitFallOnly every hit value is reported as hit_id 2.
  run("t_c.useHitFallOnly = true");
  for (float v : {0.f, 1.f, 4.f})
  {
    c->setState(ANIM_STATE_HIT, v);
    EXPECT_EQ(r->intParam("hit_id"), 2) << v;
  }
  EXPECT_TRUE(w->calls.empty());
  EXPECT_FALSE(c->checkClass(ANIM_CLASS_DEAD));
  c->setState(ANIM_STATE_DIE, 0.f);
  EXPECT_EQ(w->calls, std::vector<std::string>({"onDeath"}));
  EXPECT_TRUE(r->flagOn("die"));
  EXPECT_FALSE(c->checkClass(ANIM_CLASS_DEAD)) << "the flag word of the last act";
  act();
  EXPECT_TRUE(c->checkClass(ANIM_CLASS_DEAD));
  // After death a melee state adds no further walker call, so onDeath is still the only one.
  c->setState(ANIM_STATE_MELEE, 1.f);
  EXPECT_EQ(w->calls.size(), 1u);
}

TEST_F(EnemyCtrlTest, ClassTestsFollowTheDirectorsState)
{
  make();
  r->enter("hit");
  EXPECT_TRUE(c->checkClass(ANIM_CLASS_HIT));
  EXPECT_FALSE(c->checkClass(ANIM_CLASS_FALLING));
  r->enter("lie_down");
  EXPECT_TRUE(c->checkClass(ANIM_CLASS_FALLING));
  r->enter("run");
  // Each check asks the director's current state, so leaving hit changes the answer at once.
  EXPECT_FALSE(c->checkClass(ANIM_CLASS_HIT)) << "never cached";
  EXPECT_FALSE(c->checkClass(ANIM_CLASS_FLY));
}

TEST_F(EnemyCtrlTest, AttackIrqCountsOnlyForAttackIndex)
{
  make();
  // Only attackIndex 0 lets attack1 call onAttack. The values 1, 3, 4 and -1 all leave the log
  // empty.
  for (int index : {0, 1, 3, 4, -1})
  {
    w->calls.clear();
    c->attackIndex = index;
    r->fire("attack1");
    EXPECT_EQ(w->calls, index == 0 ? std::vector<std::string>({"onAttack"}) : std::vector<std::string>()) << index;
  }
  w->calls.clear();
  r->fire("cast_attack");
  EXPECT_EQ(w->calls, std::vector<std::string>({"onCastAttack"}));
}

TEST_F(EnemyCtrlTest, JumpAttackIrqPushesAlongTheHorizontalFacing)
{
  make();
  run("t_c.jumpAttackVelH = 5; t_c.jumpAttackVelV = 3");
  // Worked jump-attack push: horizontal (3,4) normalises to (0.6,0.8), times 5 gives (3,4), and
  // the vertical velocity 3 is added separately, so the result is (3,3,4).
  w->charState.dir = Point3(3, 7, 4);
  r->fire("jump_attack");
  EXPECT_EQ(w->calls, std::vector<std::string>({"setVelocity", "onJumpAttack"}));
  expect_near3(w->sets[0], Point3(3, 3, 4));
  EXPECT_TRUE(w->hasJumpVel);
  // A facing with no horizontal part gives only the vertical velocity, (0,3,0).
  w->charState.dir = Point3(0, 1, 0); // no horizontal part
  r->fire("jump_attack");
  expect_near3(w->sets[1], Point3(0, 3, 0));
}

TEST_F(EnemyCtrlTest, FrozenOrInCutSceneOnlyDecaysTheAirTime)
{
  make();
  st.vel = Point3(1, 0, 0);
  st.linVel = Point3(2, 0, 0);
  st.moveDir = Point3(0, 0, 0);
  st.inAirTime = 0.25f;
  // A pressed button with the flags cleared shows that neither frozen nor cut-scene acts write the
  // director's flags.
  in.but = 1;
  r->d->setFlags(0);
  w->isFrozen = true;
  act(0.1f);
  EXPECT_P3_EQ(c->velocity, Point3(0, 0, 0));
  // Frozen: velocity is zeroed and the air time decays by dt, 0.25 - 0.1 = 0.15.
  EXPECT_FLOAT_EQ(st.inAirTime, 0.15f);
  w->isFrozen = false;
  w->inCutSceneMode = true;
  // In cut-scene mode the velocity is linVel, and the air time decays from 0.15 by 0.2 and stops
  // at 0 instead of going negative.
  act(0.2f);
  EXPECT_P3_EQ(c->velocity, Point3(2, 0, 0));
  EXPECT_EQ(st.inAirTime, 0.f);
  EXPECT_P3_EQ(st.moveDir, Point3(0, 0, 0));
  EXPECT_EQ(r->d->getFlags(), 0);
  EXPECT_TRUE(w->calls.empty());
}

TEST_F(EnemyCtrlTest, WithoutADirectorTheEnemyStillTurnsAndSteers)
{
  // A null graph leaves the rig without a director, so every name lookup in postinit finds
  // nothing.
  make("lizardman", nullptr);
  ASSERT_EQ(r->d, nullptr);
  EXPECT_EQ(c->attackFlag, -1);
  EXPECT_EQ(c->mayTurnClass, -1);
  EXPECT_EQ(c->attackIdParam, -1) << "the director makes the parameters";
  // registerIrq is also reachable from script and returns -1 when there is no director.
  EXPECT_EQ(i("t_c.registerIrq(\"attack1\")"), -1);
  run("t_c.turnSpeed = 90");
  st.dir = Point3(1, 0, 0);
  st.moveDir = Point3(0, 0, 1);
  st.inAirTime = 0.1f;
  in.but = 1;
  w->jumpAttackDone = true;
  // 90 degrees per second over 1 s turns +x fully to +z. The in-air time makes the controller
  // steer with incVelocity and clear jumpAttackDone, even though no jump-attack class can be
  // checked.
  act(1.f);
  expect_near3(st.dir, Point3(0, 0, 1));
  EXPECT_EQ(c->controlFlags, 0u);
  EXPECT_FALSE(w->jumpAttackDone);
  EXPECT_EQ(w->calls, std::vector<std::string>({"incVelocity"}));
  for (int k : {ANIM_CLASS_FALLING, ANIM_CLASS_HIT, ANIM_CLASS_DEAD})
    EXPECT_FALSE(c->checkClass(k));
  // These calls are made with no director to see that they run, and endCutSceneMode still leaves
  // the walker out of cut-scene mode.
  c->setState(ANIM_STATE_HIT, 2.f);
  c->startCutSceneMode();
  c->endCutSceneMode();
  EXPECT_FALSE(w->inCutSceneMode);
}

TEST_F(EnemyCtrlTest, EyeMonsterGraphLacksFallingAndJump)
{
  // The eye-monster graph has no falling flag, jump flag, mayTurn class or hit_id parameter, so
  // those stay -1 and the code paths that use them are skipped.
  make("eye_monster", "eye_monster_animchar_animgraph");
  EXPECT_EQ(c->fallingFlag, -1);
  EXPECT_EQ(c->jumpFlag, -1);
  EXPECT_EQ(c->mayTurnClass, -1);
  EXPECT_EQ(c->hitIdParam, -1);
  r->d->setFlags(0);
  st.wantJump = true;
  act();
  // The jump request is still consumed even though no flag can show it.
  EXPECT_EQ(r->d->getFlags(), 0) << "nothing for the jump";
  EXPECT_FALSE(st.wantJump);
  st.inAirTime = 0.3f;
  st.vel = Point3(0, -1, 0);
  act();
  EXPECT_EQ(uint32_t(r->d->getFlags()), 1u << r->flag("flying")) << "no falling bit";
  // without a mayTurn class it always turns
  st.dir = Point3(1, 0, 0);
  // The small z makes the target not exactly opposite the facing. After 1 s the facing has reached
  // -x, because with no mayTurn class the controller turns in every state.
  st.moveDir = Point3(-1, 0, 0.001f);
  act(1.f);
  EXPECT_NEAR(st.dir.x, -1.f, 1e-3f);
  // a hit sets the flag without a hit_id
  c->setState(ANIM_STATE_HIT, 2.f);
  EXPECT_TRUE(r->flagOn("hit"));
}

// The director of the graph, except that it has no state "Root".
struct NoRootDirector final : AnimV20::StateDirector
{
  AnimV20::StateDirector *d;
  explicit NoRootDirector(AnimV20::StateDirector *real) : d(real) {}
  void destroy() override {}
  StateDirector *clone(AnimV20::AnimStateHolder *st) override { return d->clone(st); }
  int getStateId(const char *name) override { return strcmp(name, "Root") == 0 ? -1 : d->getStateId(name); }
  int getFlagId(const char *name) override { return d->getFlagId(name); }
  int getStateClassId(const char *name) override { return d->getStateClassId(name); }
  int getExtraId(const char *name) override { return d->getExtraId(name); }
  int getNamedRangeId(const char *name) override { return d->getNamedRangeId(name); }
  int getIrqId(const char *name) override { return d->getIrqId(name); }
  void setOwner(AnimV20::IAnimIrqTarget *o) override { d->setOwner(o); }
  void reset(bool root) override { d->reset(root); }
  void gotoState(int s) override { d->gotoState(s); }
  void setFlag(int f) override { d->setFlag(f); }
  void clrFlag(int f) override { d->clrFlag(f); }
  int getFlag(int f) override { return d->getFlag(f); }
  void setFlags(int v) override { d->setFlags(v); }
  int getFlags() override { return d->getFlags(); }
  int getCurState(int t) override { return d->getCurState(t); }
  int getFirstThreadState() override { return d->getFirstThreadState(); }
  bool checkCurStateClass(int c) override { return d->checkCurStateClass(c); }
  bool checkNamedRange(int r) override { return d->checkNamedRange(r); }
  void queryState(int s, int k, int *o) override { d->queryState(s, k, o); }
  bool queryThreadState(int k, int *o, int t) override { return d->queryThreadState(k, o, t); }
  bool queryCurState(int k, int *o) override { return d->queryCurState(k, o); }
  void getRootMotion(Point3 &m) override { d->getRootMotion(m); }
  int getStateChangeCount() override { return d->getStateChangeCount(); }
  bool isStateInClass(int s, int c) override { return d->isStateInClass(s, c); }
  const AnimV20::StateGraphDesc *getGraphDesc() override { return d->getGraphDesc(); }
  int saveState(void **out) override { return d->saveState(out); }
  bool loadState(const void *b) override { return d->loadState(b); }
  bool init(AnimV20::AnimationGraph *g, AnimV20::AnimStateHolder *st) override { return d->init(g, st); }
  void update() override { d->update(); }
  void notify(int id, AnimV20::IAnimBlendNode *src) override { d->notify(id, src); }
};

// Starting a cut scene turns the graph off and clears only the flags the controller owns, so bit
// 20 survives. Ending it re-enables the graph, resets the fifo3 to its null node at phase 1 and
// sends the director to Root.
TEST_F(EnemyCtrlTest, CutSceneModeStopsTheDirectorAndEndsAtRoot)
{
  make();
  r->d->setFlags(0);
  st.charMoveType = 4;
  in.but = 1;
  act();
  ASSERT_TRUE(r->flagOn("k_run"));
  // Bit 20 is assumed to be a flag the controller does not own, so it shows which bits the
  // controller leaves alone.
  int other = 1 << 20; // a flag the controller does not own stays
  r->d->setFlags(r->d->getFlags() | other | (1 << r->flag("hit")));
  run("t_c.startCutSceneMode()");
  EXPECT_TRUE(w->inCutSceneMode);
  EXPECT_FALSE(r->ch->isGraphEnabled());
  EXPECT_EQ(r->d->getFlags(), other);
  EXPECT_EQ(c->controlFlags, uint32_t(other));
  r->settle();
  // setAnim returns a positive value for a node that exists and 0 for an unknown name.
  EXPECT_GT(f("t_c.setAnim(\"hit\")"), 0.f);
  EXPECT_EQ(f("t_c.setAnim(\"no_such_node\")"), 0.f);
  r->enter("run");
  r->d->setFlag(r->flag("k_attack"));
  r->settle();
  run("t_c.endCutSceneMode()");
  EXPECT_FALSE(w->inCutSceneMode);
  EXPECT_TRUE(r->ch->isGraphEnabled());
  EXPECT_EQ(r->d->getFlags(), other);
  EXPECT_EQ(r->fifo3()->getNode(0), r->node("null"));
  EXPECT_EQ(r->fifo3()->phase, 1);
  EXPECT_STREQ(r->d->getGraphDesc()->getStateName(r->d->getFirstThreadState()), "Root");
}

// Without a Root state, ending a cut scene leaves the director in its current state while still
// clearing the flags and resetting the fifo3.
TEST_F(EnemyCtrlTest, EndCutSceneWithoutRootKeepsTheState)
{
  r = rig("lizardman", LIZARD);
  NoRootDirector noRoot(r->d);
  w = walker();
  // The controller is wired by hand instead of through attach, so the wrapper can be installed as
  // the helper's director before postinit looks up any names.
  run("::t_c <- ::BaseEnemyAnimCtrl()");
  c = native<BaseEnemyAnimCtrl>("::t_c");
  ASSERT_NE(c, nullptr);
  w->animController = c;
  w->animChar = r->ch;
  c->owner = w;
  // The helper made by the script constructor is deleted and replaced by one on the rig's
  // character, because the controller owns this pointer.
  delete c->charHelper;
  c->charHelper = new AnimCharHelper(r->ch);
  c->charHelper->director = &noRoot;
  c->postinit(c->charHelper);
  r->enter("run");
  r->d->setFlags((1 << r->flag("k_run")) | (1 << r->flag("k_attack")));
  r->settle();
  c->setAnim("hit");
  c->endCutSceneMode();
  EXPECT_STREQ(r->d->getGraphDesc()->getStateName(r->d->getFirstThreadState()), "run");
  EXPECT_EQ(r->d->getFlags(), 0);
  EXPECT_EQ(r->fifo3()->getNode(0), r->node("null"));
  EXPECT_EQ(r->fifo3()->phase, 1);
}

TEST_F(EnemyCtrlTest, DepressorIrqsCallTheCharactersScript)
{
  r = rig("depressor", "depressor_animchar_animgraph");
  w = walker();
  // The script object defines only onStep and onShootEnd, so the shoot_start and shoot_off irqs
  // find nothing to call and the log is step, end, step.
  run("::t_obj <- { onStep = function() { ::t_log.append(\"step\") }, onShootEnd = function() { ::t_log.append(\"end\") } }");
  w->scriptObject = eval("::t_obj");
  auto *dc = attach<DepressorAnimCtrl>("t_c", "::DepressorAnimCtrl()", w, r);
  ASSERT_NE(dc, nullptr);
  EXPECT_GE(dc->stepIrq, 0);
  EXPECT_GE(dc->shootOffIrq, 0);
  EXPECT_TRUE(dc->onStep.isBound());
  EXPECT_FALSE(dc->onShootStart.isBound());
  for (const char *irq : {"step", "shoot_start", "shoot_off", "shoot_end", "step"})
    r->fire(irq);
  EXPECT_EQ(scriptLog(), std::vector<std::string>({"step", "end", "step"}));
  r->fire("cast_attack");
  EXPECT_EQ(w->calls, std::vector<std::string>({"onCastAttack"})) << "the enemy's irqs stay";
  // The walker's reference to the script object is dropped before the test ends.
  w->scriptObject.reset();
}
} // namespace

namespace
{
// A lizardman whose script sets its move type and whose attack button is held: the controller and
// the character's own director run it, and the director's attack irq reaches the script's onAttack.
TEST_F(AnimCtrlTest, ScriptedLizardmanRunsAndAttacks)
{
  // Unlike the fixture tests, this one drives the character's own act after every controller
  // update, so the director changes state and fires irqs from real animation time.
  AcRig *r = rig("lizardman", "lizardman_animchar_animgraph");
  ParagraphWalker *w = make("t_liz", "{ onAttack = function() { ::t_log.append(\"attack\") } }");
  ASSERT_NE(w, nullptr);
  run("::t_ctrl <- ::BaseEnemyAnimCtrl()");
  auto *c = native<BaseEnemyAnimCtrl>("::t_ctrl");
  ASSERT_NE(c, nullptr);
  w->animChar = r->ch;
  w->animController = c;
  // init binds the controller to the walker and the character by machine name, in place of the rig
  // helper's attach.
  c->init(w, r->ch, "lizardman");
  w->charState.dir = Point3(0, 0, 1);
  auto frames = [&](int n) {
    for (int k = 0; k < n; k++)
    {
      c->update(0.05f, 0, w->charState, w->charState.input);
      r->ch->act(0.05f);
    }
  };
  auto state = [&] { return std::string(r->d->getGraphDesc()->getStateName(r->d->getFirstThreadState())); };
  frames(2);
  EXPECT_EQ(state(), "idle");
  run("::t_liz.getAnimCharState().charMoveType = ::CMT_RUN; ::t_liz.getAnimCharState().moveDir = ::Point3(1, 0, 0)");
  // Four 0.05 s frames are enough for the director to enter run and for the facing to turn from +z
  // to +x.
  frames(4);
  EXPECT_EQ(state(), "run");
  EXPECT_GT(w->charState.dir.x, 0.99f) << "turned to the move direction while running";
  run("::t_liz.getAnimCharState().charMoveType = ::CMT_WALK");
  w->charState.input.but = 1; // the attack button of its controller
  frames(2);
  EXPECT_EQ(state(), "attack1");
  EXPECT_TRUE(scriptLog().empty());
  // 20 frames of 0.05 s cover the full 1 s attack, passing its 0.6 s hit.
  frames(20); // the attack's hit comes at 0.6 of its 1 s animation
  EXPECT_EQ(scriptLog(), std::vector<std::string>({"attack"}));
  w->animChar = nullptr; // the rig's character outlives the humanoid
}
} // namespace

namespace
{
// An AI enemy beside the heroine: its controller asks to fire, its walker's act turns the request
// into the attack button, the enemy controller and the enemy's own director play the melee attack,
// and the blow its script deals reaches her through her hit handling. Without a request it idles.
TEST_F(AnimCtrlTest, AnAIEnemyBesideTheHeroineHurtsHerThroughItsAttack)
{
  // The heroine and the foe are both script walkers. The foe's onAttack logs "blow" and applies 10
  // damage to her, so her life always equals 100 minus 10 times the number of logged blows.
  AcRig *r = rig("pango", "pango_char_animgraph");
  ParagraphWalker *her = make("t_her");
  ParagraphWalker *foe = make("t_foe", "{ onAttack = function() {\n"
                                       "  ::t_log.append(\"blow\")\n"
                                       "  ::t_her.applyHit(10.0, ::HIT_Average, ::t_foe, 0, ::Point3(0, 0, 1), false)\n"
                                       "} }");
  ASSERT_NE(her, nullptr);
  ASSERT_NE(foe, nullptr);
  run("::t_ctrl <- ::BaseEnemyAnimCtrl()");
  auto *c = native<BaseEnemyAnimCtrl>("::t_ctrl");
  ASSERT_NE(c, nullptr);
  foe->animChar = r->ch;
  foe->animController = c;
  c->init(foe, r->ch, "pango");
  foe->charState.dir = Point3(0, 0, 1);
  her->charState.origin = Point3(0, 0, 1);
  // The AI controller drives the foe. The foe's act reads its fire request and turns it into input
  // buttons.
  AIController *ai = new AIController;
  foe->controller = ai;
  ai->setControlledEntity(foe);
  struct Release // the rig's character outlives the humanoid, however the test ends
  {
    ParagraphWalker *w;
    ~Release()
    {
      w->controller = nullptr;
      w->animChar = nullptr;
    }
  } release{foe};
  AIControllerParams p = AIControllerParams::defaults();
  p.bhvStepPeriod = 1000.f; // no behaviour step: the test decides when to fire
  ai->setParams(p);
  auto acts = [&](int n) {
    for (int k = 0; k < n; k++)
    {
      // Air time is forced to 0 before every act so the enemy controller takes the ground
      // branches.
      foe->charState.inAirTime = 0.f; // no level under it: it stands on the ground
      foe->act(0.05f, k * 50);
    }
  };
  auto state = [&] { return std::string(r->d->getGraphDesc()->getStateName(r->d->getFirstThreadState())); };

  acts(10);
  // With no weapon fire requested, no attack button is held and the attack state is never entered.
  EXPECT_EQ(foe->charState.input.but & 3, 0);
  EXPECT_NE(state(), "attack1");
  EXPECT_EQ(her->life, 100.f);

  ai->curWeaponFire = FIRE_PRIMARY;
  acts(1);
  EXPECT_EQ(foe->fireRequests, 1u);
  // One act with primary fire raises the request and presses bit 0 of the buttons. The director
  // enters attack1 on the act after.
  EXPECT_EQ(foe->charState.input.but & 3, 1) << "the request presses the first attack button";
  acts(1);
  EXPECT_EQ(state(), "attack1");
  acts(30); // the blow lands at 0.6 of the attack's 1 s animation, then the attack starts again
  std::vector<std::string> blows = scriptLog();
  ASSERT_GE(blows.size(), 1u);
  EXPECT_EQ(her->life, 100.f - 10.f * float(blows.size()));

  ai->curWeaponFire = FIRE_NONE;
  acts(30); // the running attack may still land its blow; none starts after it
  const size_t settled = scriptLog().size();
  // An attack already under way when fire stops may still land one more blow, so at most one extra
  // entry is allowed.
  EXPECT_LE(settled, blows.size() + 1);
  acts(40);
  EXPECT_EQ(scriptLog().size(), settled);
  EXPECT_EQ(foe->charState.input.but & 3, 0);
  EXPECT_EQ(her->life, 100.f - 10.f * float(settled));

  // A dead enemy's controller asks for nothing, so it never strikes again.
  ai->curWeaponFire = FIRE_PRIMARY;
  // With a negative life, fireRequests reads 0 after the acts even though primary fire is still
  // set, and no new blow is logged.
  foe->life = -1.f;
  acts(40);
  EXPECT_EQ(foe->fireRequests, 0u);
  EXPECT_EQ(scriptLog().size(), settled);
}
} // namespace
