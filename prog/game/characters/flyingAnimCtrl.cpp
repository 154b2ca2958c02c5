// The flying controllers: the dummy flier with its rush attack and hit tremor, and the flying
// fighter that drives its director's attack, run, hit and die flags without gravity.
#include "walkerAnimCtrl.h"
#include "flagBits.h"
#include "paragraphWalker.h"
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

void FlyingDummyAnimCtrl::postinit(AnimCharHelper *helper)
{
  if (owner)
    owner->charState.disableGravity = true;
  AnimCharController::postinit(helper);
}

void FlyingDummyAnimCtrl::update(float dt, int, AnimCharState &state, TpsHeroInput &input)
{
  // Frozen gives zero, a rush in progress reports state.vel, and otherwise the speed is curSpeed
  // along the facing.
  if (frozen())
    velocity = Point3(0, 0, 0);
  else if (jumpAttackTime > 0.f)
    velocity = state.vel;
  else
    velocity = tmops::mul(state.dir, curSpeed);
  if (inCutScene() || frozen())
  {
    state.inAirTime = fmaxf(0.f, state.inAirTime - dt);
    return;
  }

  ParagraphWalker *w = walker();
  // jumpAttackTime is the rush timer. While it is positive, the walker's jump-attack hook runs and
  // the timer counts down by dt.
  if (jumpAttackTime > 0.f)
  {
    if (w)
      w->applyJumpAttack(state, dt);
    jumpAttackTime -= dt;
  }
  turn_to(state.dir, state.moveDir, turnSpeed, dt);
  state.lookDir = state.dir;
  // Button bit 1 calls the attack hook directly, and bit 2 the cast hook, on every frame the bit
  // is held.
  if ((input.but & 1) && w)
    w->onAttack();
  if ((input.but & 2) && w)
    w->onCastAttack();

  isMoving = false;
  // Standing starts a rush when none is running. The speed along the facing is rushAttackSpeed,
  // e.g. a facing of length 2 with speed 10 gives a velocity of 5 x facing. A zero facing gives no
  // motion.
  if (state.charMoveType == CMT_STAND)
  {
    isMoving = true;
    if (jumpAttackTime <= 0.f)
    {
      setJumpAttackDone(false);
      jumpAttackTime = rushAttackLength;
      float len = tmops::length(state.dir);
      velocity = len > 0.f ? tmops::mul(state.dir, rushAttackSpeed / len) : Point3(0, 0, 0);
      if (owner)
        owner->setVelocity(velocity);
      if (w)
        w->onJumpAttack();
    }
  }
  else if (state.charMoveType == CMT_RUN || state.charMoveType == CMT_LEVITATE)
    isMoving = true;
  // curSpeed approaches flySpeed while moving, and 0 otherwise, at rate 5 x dt per frame. From 0
  // with dt 0.02 and flySpeed 10, it reaches 1.
  curSpeed += ((isMoving ? flySpeed : 0.f) - curSpeed) * dt * 5.f;
}

void FlyingDummyAnimCtrl::setState(int anim_state, float)
{
  if (anim_state == ANIM_STATE_HIT)
  {
    // A hit cancels any rush and sets the tremor.
    jumpAttackTime = 0.f;
    if (owner)
      owner->tremorAmp = hitTremorAmp;
  }
  else if (anim_state == ANIM_STATE_DIE)
  {
    if (ParagraphWalker *w = walker())
      w->onDeath();
    isDead = true;
  }
}

// Only the dead class is ever reported, and only after a die state.
bool FlyingDummyAnimCtrl::checkClass(int anim_class) { return anim_class == ANIM_CLASS_DEAD && isDead; }

void FlyingDummyAnimCtrl::setAirHitAnim()
{
  if (owner)
    owner->tremorAmp = hitTremorAmp;
}

// --- the flying fighter

void FlyingEnemyAnimCtrl::postinit(AnimCharHelper *helper)
{
  AnimCharHelper *h = helper;
  hitClass = h ? h->getStateClassId("hit") : -1;
  fallDownClass = h ? h->getStateClassId("fallDown") : -1;
  jumpAttackClass = h ? h->getStateClassId("jumpAttack") : -1;
  attackFlag = h ? h->getFlagId("k_attack") : -1;
  runFlag = h ? h->getFlagId("k_run") : -1;
  hitFlag = h ? h->getFlagId("hit") : -1;
  dieFlag = h ? h->getFlagId("die") : -1;
  attackIdParam = h ? h->getIntParamId("k_attack_id") : -1;
  hitIdParam = h ? h->getIntParamId("hit_id") : -1;
  jumpAttackIrq = lookupIrq("jump_attack");
  castAttackIrq = lookupIrq("cast_attack");
  lookupAttackIrqs(attackIrqs);
  // The last move direction starts as +z, so the fighter has a heading before any input.
  lastMoveDir = Point3(0, 0, 1);
  if (owner)
    owner->charState.disableGravity = true;
  AnimCharController::postinit(helper);
}

void FlyingEnemyAnimCtrl::update(float dt, int, AnimCharState &state, TpsHeroInput &input)
{
  // Speed is the length of linVel times flyVelK, applied along the facing and not along linVel.
  velocity = frozen() ? Point3(0, 0, 0) : tmops::mul(state.dir, tmops::length(state.linVel) * flyVelK);
  if (inCutScene() || frozen())
  {
    state.inAirTime = fmaxf(0.f, state.inAirTime - dt);
    return;
  }

  controlFlags = readFlags();
  const Point3 &md = state.moveDir;
  // A near-zero move direction falls back to the last non-zero one, which is kept for later
  // frames.
  if (fabsf(md.x) + fabsf(md.y) + fabsf(md.z) < 0.001f)
    state.moveDir = lastMoveDir;
  else
    lastMoveDir = state.moveDir;
  turn_to(state.dir, state.moveDir, flag_bit_test(controlFlags, attackFlag) ? attackTurnSpeed : turnSpeed, dt);
  state.lookDir = state.dir;

  if (inClass(jumpAttackClass))
  {
    if (ParagraphWalker *w = walker())
      w->applyJumpAttack(state, dt);
  }
  else
    setJumpAttackDone(false);

  if (input.but & 1)
  {
    if (charHelper)
      charHelper->setIntParam(attackIdParam, 0);
    // Button bit 1 sets the attack flag only on the frame it is pressed, while the attack id 0 is
    // written as long as it is held. Bit 2 sets the flag every held frame and, being checked
    // second, its id 2 wins.
    if (!(input.lastBut & 1))
      flag_bit_set(controlFlags, attackFlag, true);
  }
  if (input.but & 2)
  {
    if (charHelper)
      charHelper->setIntParam(attackIdParam, 2);
    flag_bit_set(controlFlags, attackFlag, true);
  }

  flag_bit_set(controlFlags, runFlag, false);
  // Standing on the ground forces attack id 1 and the attack flag. Running or levitating sets the
  // run flag instead.
  if (state.charMoveType == CMT_STAND && state.inAirTime <= 0.f)
  {
    if (charHelper)
      charHelper->setIntParam(attackIdParam, 1);
    flag_bit_set(controlFlags, attackFlag, true);
  }
  else if (state.charMoveType == CMT_RUN || state.charMoveType == CMT_LEVITATE)
    flag_bit_set(controlFlags, runFlag, true);
  writeFlags();
}

void FlyingEnemyAnimCtrl::setState(int anim_state, float value)
{
  if (anim_state == ANIM_STATE_HIT)
  {
    // The hit value is rounded to the nearest integer, with no forced kind.
    if (hitIdParam >= 0 && charHelper)
      charHelper->setIntParam(hitIdParam, int(lroundf(value)));
    setFlag(hitFlag);
  }
  else if (anim_state == ANIM_STATE_DIE)
  {
    if (ParagraphWalker *w = walker())
      w->onDeath();
    setFlag(dieFlag);
  }
}

bool FlyingEnemyAnimCtrl::checkClass(int anim_class)
{
  switch (anim_class)
  {
    case ANIM_CLASS_FALLING: return inClass(fallDownClass);
    case ANIM_CLASS_HIT: return inClass(hitClass);
    case ANIM_CLASS_DEAD: return flag_bit_test(controlFlags, dieFlag);
    default: return false;
  }
}

void FlyingEnemyAnimCtrl::resetControlFlags()
{
  uint32_t f = readFlags();
  // Only the four bits this controller uses are cleared.
  for (int id : {attackFlag, runFlag, hitFlag, dieFlag})
    flag_bit_set(f, id, false);
  controlFlags = f;
  writeFlags();
}

int FlyingEnemyAnimCtrl::irqValue(int id, int, int, float)
{
  ParagraphWalker *w = walker();
  // Failed irq lookups are -1 as well, so -1 is dropped before any comparison. Every path returns
  // 0.
  if (id == -1)
    return 0;
  if (id == jumpAttackIrq)
  {
    if (owner)
    {
      Point3 f = horizontalFacing();
      // The horizontal facing times jumpAttackVelH, with jumpAttackVelV up. Unlike the walking
      // enemy, no walker hook is called here.
      owner->setVelocity(Point3(f.x * jumpAttackVelH, jumpAttackVelV, f.z * jumpAttackVelH));
      owner->hasJumpVel = true;
    }
  }
  else if (id == castAttackIrq)
  {
    if (w)
      w->onCastAttack();
  }
  else
    for (int i = 0; i < 4; i++)
      if (attackIrqs[i] == id)
      {
        if (i == attackIndex && w)
          w->onAttack();
        break;
      }
  return 0;
}

void FlyingEnemyAnimCtrl::setAirHitAnim() { setAnim("hit"); }
