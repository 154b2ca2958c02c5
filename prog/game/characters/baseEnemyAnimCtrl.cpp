// The walking enemy: turning, air steering, jump, attack and run flags, hits and death, and the
// attack, jump-attack, cast and jump irqs.
#include "walkerAnimCtrl.h"
#include "flagBits.h"
#include "paragraphWalker.h"
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <math.h>

// Resolves the state class, flag and int param ids used by this controller. Without a helper each
// id is -1, which the flag helpers ignore, so the controller runs without touching those bits.
void BaseEnemyAnimCtrl::postinit(AnimCharHelper *helper)
{
  AnimCharHelper *h = helper;
  hitClass = h ? h->getStateClassId("hit") : -1;
  fallDownClass = h ? h->getStateClassId("fallDown") : -1;
  mayTurnClass = h ? h->getStateClassId("mayTurn") : -1;
  jumpAttackClass = h ? h->getStateClassId("jumpAttack") : -1;
  attackFlag = h ? h->getFlagId("k_attack") : -1;
  runFlag = h ? h->getFlagId("k_run") : -1;
  jumpFlag = h ? h->getFlagId("k_jump") : -1;
  hitFlag = h ? h->getFlagId("hit") : -1;
  dieFlag = h ? h->getFlagId("die") : -1;
  flyingFlag = h ? h->getFlagId("flying") : -1;
  fallingFlag = h ? h->getFlagId("falling") : -1;
  attackIdParam = h ? h->getIntParamId("k_attack_id") : -1;
  hitIdParam = h ? h->getIntParamId("hit_id") : -1;
  jumpAttackIrq = lookupIrq("jump_attack");
  castAttackIrq = lookupIrq("cast_attack");
  jumpUpIrq = lookupIrq("jump_up");
  lookupAttackIrqs(attackIrqs);
  AnimCharController::postinit(helper);
}

void BaseEnemyAnimCtrl::update(float dt, int, AnimCharState &state, TpsHeroInput &input)
{
  bool jumpAttacking = inClass(jumpAttackClass);
  // Frozen gives zero velocity and a cut scene gives linVel; both then skip control and only run
  // inAirTime down, clamped at 0.
  if (frozen())
    velocity = Point3(0, 0, 0);
  else if (inCutScene())
    velocity = state.linVel;
  else
    velocity = jumpAttacking ? state.vel : state.linVel;
  if (frozen() || inCutScene())
  {
    // For example, an inAirTime of 0.01 with dt 0.016 becomes 0, not a negative value.
    state.inAirTime = fmaxf(0.f, state.inAirTime - dt);
    return;
  }

  // The flag word is read fresh from the director each frame, edited bit by bit, and written back
  // once by writeFlags at the end.
  controlFlags = readFlags();
  const Point3 &md = state.moveDir;
  // A near-zero move direction (absolute components summing under 0.001) is replaced by the
  // current facing, so the walker keeps its heading.
  if (fabsf(md.x) + fabsf(md.y) + fabsf(md.z) < 0.001f)
    state.moveDir = state.dir;
  if (mayTurnClass < 0 || inClass(mayTurnClass))
    turn_to(state.dir, state.moveDir, flag_bit_test(controlFlags, attackFlag) ? attackTurnSpeed : turnSpeed, dt);
  state.lookDir = state.dir;

  if (jumpAttacking)
  {
    if (ParagraphWalker *w = walker())
      w->applyJumpAttack(state, dt);
  }
  else
  {
    setJumpAttackDone(false);
    if (state.inAirTime > 0.f && owner)
    {
      // Air steering: k = min(5 x dt, 1) pulls the horizontal velocity toward moveDir x 4. With dt
      // 0.02, k is 0.1, so vel.x 0 with moveDir.x 1 gains 0.4. Vertical velocity is untouched.
      float k = fminf(5.f * dt, 1.f);
      owner->incVelocity(
        Point3((state.moveDir.x * 4.f - state.vel.x) * k, 0.f, (state.moveDir.z * 4.f - state.vel.z) * k));
    }
  }

  if (state.inAirTime <= 0.f)
  {
    flag_bit_set(controlFlags, fallingFlag, false);
    flag_bit_set(controlFlags, flyingFlag, false);
    // A pending jump request turns into the jump flag only on the ground, and is then consumed.
    if (state.wantJump)
    {
      flag_bit_set(controlFlags, jumpFlag, true);
      state.wantJump = false;
    }
  }
  else
  {
    flag_bit_set(controlFlags, jumpFlag, false);
    state.wantJump = false;
    flag_bit_set(controlFlags, flyingFlag, true);
    // falling is set whenever vel.y is not positive, including exactly 0.
    flag_bit_set(controlFlags, fallingFlag, !(state.vel.y > 0.f));
  }

  // Button bit 1 gives attack id 0, otherwise bit 2 gives id 2. With neither pressed, the attack
  // flag is cleared.
  if (input.but & 1)
  {
    if (charHelper)
      charHelper->setIntParam(attackIdParam, 0);
    flag_bit_set(controlFlags, attackFlag, true);
  }
  else if (input.but & 2)
  {
    if (charHelper)
      charHelper->setIntParam(attackIdParam, 2);
    flag_bit_set(controlFlags, attackFlag, true);
  }
  else
    flag_bit_set(controlFlags, attackFlag, false);

  flag_bit_set(controlFlags, runFlag, false);
  // Standing on the ground overrides the buttons: attack id 1 and the attack flag are set even
  // when a button chose 0 or 2.
  if (state.charMoveType == CMT_STAND && state.inAirTime <= 0.f)
  {
    if (charHelper)
      charHelper->setIntParam(attackIdParam, 1);
    flag_bit_set(controlFlags, attackFlag, true);
  }
  if (state.charMoveType == CMT_RUN)
    flag_bit_set(controlFlags, runFlag, true);
  writeFlags();
}

void BaseEnemyAnimCtrl::setState(int anim_state, float value)
{
  if (anim_state == ANIM_STATE_HIT)
  {
    // useHitFallOnly forces hit kind 2. Otherwise the value is rounded, so 1.6 becomes 2.
    float kind = useHitFallOnly ? 2.f : value;
    if (hitIdParam >= 0 && charHelper)
      charHelper->setIntParam(hitIdParam, int(lroundf(kind)));
    setFlag(hitFlag);
  }
  else if (anim_state == ANIM_STATE_DIE)
  {
    if (ParagraphWalker *w = walker())
      w->onDeath();
    setFlag(dieFlag);
  }
}

bool BaseEnemyAnimCtrl::checkClass(int anim_class)
{
  switch (anim_class)
  {
    case ANIM_CLASS_FALLING: return inClass(fallDownClass);
    case ANIM_CLASS_HIT: return inClass(hitClass);
    // Dead is read from controlFlags as last read or written by this controller.
    case ANIM_CLASS_DEAD: return flag_bit_test(controlFlags, dieFlag);
    default: return false;
  }
}

void BaseEnemyAnimCtrl::resetControlFlags()
{
  // Clears only the seven bits this controller uses in the director's current word, leaving the
  // other bits as they are.
  uint32_t f = readFlags();
  for (int id : {attackFlag, runFlag, jumpFlag, hitFlag, dieFlag, flyingFlag, fallingFlag})
    flag_bit_set(f, id, false);
  controlFlags = f;
  writeFlags();
}

int BaseEnemyAnimCtrl::irqValue(int id, int, int, float)
{
  ParagraphWalker *w = walker();
  // Irq lookups that failed are -1 too. Returning here keeps an unknown irq from matching every
  // missing one. Every path returns 0.
  if (id == -1)
    return 0;
  if (id == jumpUpIrq)
  {
    if (owner)
    {
      // jump_up replaces the whole velocity with 8 straight up, so horizontal motion is dropped.
      owner->setVelocity(Point3(0, 8, 0));
      owner->hasJumpVel = true;
    }
  }
  else if (id == castAttackIrq)
  {
    if (w)
      w->onCastAttack();
  }
  else if (id == jumpAttackIrq)
  {
    if (owner)
    {
      Point3 f = horizontalFacing();
      // The horizontal facing is scaled by jumpAttackVelH, with jumpAttackVelV upward.
      owner->setVelocity(Point3(f.x * jumpAttackVelH, jumpAttackVelV, f.z * jumpAttackVelH));
      owner->hasJumpVel = true;
    }
    if (w)
      w->onJumpAttack();
  }
  else if (attackIndex >= 0 && attackIndex < 4 && id == attackIrqs[attackIndex])
  {
    if (w)
      w->onAttack();
  }
  return 0;
}

void BaseEnemyAnimCtrl::setAirHitAnim() { setAnim("hit_fall"); }

// --- the depressor

DepressorAnimCtrl::~DepressorAnimCtrl() OST_ZOBJECT_DTOR_THROWS
{
  onStep.release();
  onShootStart.release();
  onShootOff.release();
  onShootEnd.release();
}

void DepressorAnimCtrl::postinit(AnimCharHelper *helper)
{
  // The base postinit runs first so the shared ids exist. The four extra irqs and the script
  // callbacks are added after it.
  BaseEnemyAnimCtrl::postinit(helper);
  stepIrq = lookupIrq("step");
  shootStartIrq = lookupIrq("shoot_start");
  shootOffIrq = lookupIrq("shoot_off");
  shootEndIrq = lookupIrq("shoot_end");
  // Without an owner or a script object, each callback is released and stays unbound, and irqValue
  // then skips it.
  SquirrelRef obj = owner ? owner->scriptObject : SquirrelRef();
  auto bind = [&](SquirrelFunction<> &f, const char *name) {
    f.release();
    if (!obj.isNull())
      f = SquirrelFunction<>(obj, name);
  };
  bind(onStep, "onStep");
  bind(onShootStart, "onShootStart");
  bind(onShootOff, "onShootOff");
  bind(onShootEnd, "onShootEnd");
}

int DepressorAnimCtrl::irqValue(int id, int a, int b, float value)
{
  SquirrelFunction<> *f = nullptr;
  if (id == -1)
    return 0;
  // This controller's own irqs call their script callback when bound. Every other id goes to the
  // base handling.
  if (id == stepIrq)
    f = &onStep;
  else if (id == shootStartIrq)
    f = &onShootStart;
  else if (id == shootOffIrq)
    f = &onShootOff;
  else if (id == shootEndIrq)
    f = &onShootEnd;
  else
    return BaseEnemyAnimCtrl::irqValue(id, a, b, value);
  if (f->isBound())
    (*f)();
  return 0;
}
