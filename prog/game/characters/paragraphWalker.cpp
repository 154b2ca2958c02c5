/*
 * Implements ParagraphWalker, a walker whose behaviour is driven by a script object. bindCallbacks
 * looks up named script functions, and most operations call them when bound and fall back to
 * built-in behaviour otherwise. act runs once per frame: collision sync, then the burn and flagged
 * effects on the locally scaled step, then the base walker act with the player's input routed
 * through the character state, then the script update, the ghost trails, and the kill and fall
 * checks. ParagraphWalkerHits filters and applies hits through the scripts and cheats, and
 * ParagraphWalkerTeam answers team queries from the walker's info facet and life.
 */
#include "paragraphWalker.h"
#include "lineEmitter.h"
#include "sampleHero.h"
#include <AI/aiStimulus.h>
#include <AI/aiController.h>
#include <gameSound/voiceBank.h>
#include <AI/team.h>
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_walkerIK.h>
#include <gameWorld/ost_walkerPhysBody.h>
#include <anim/ost_animCharacter2.h>
#include <debug/ost_fatal.h>
#include <fx/ost_effectObject.h>
#include <math/ost_tmatrixOps.h>
#include <memory/ost_mem.h>
#include <shaders/ost_shaderVars.h>
#include <workCycle/ost_workCycle.h>
#include <string.h>
#include <strings.h>

using namespace tmops;

// Registered at static initialisation, with the walker class as its parent.
const RuntimeClassDesc paragraph_walker_class_desc = OST_CONCRETE_CLASS_DESC(ParagraphWalker, &walker_class_desc);
static RuntimeClassRegistrar paragraph_walker_registrar(&paragraph_walker_class_desc);

CharacterCheats character_cheats;

// Looked up by the script registration; -1 sets nothing.
int paragraph_walker_is_frozen_var = -1, paragraph_walker_bonus_color_var = -1;

static bool is_player_controlled(GameEntity *e) { return player_controller_of(e) != nullptr; }

const RuntimeClassDesc *ParagraphWalker::classDesc() { return &paragraph_walker_class_desc; }
const RuntimeClassDesc *ParagraphWalker::getRuntimeClass() { return &paragraph_walker_class_desc; }

ParagraphWalker::ParagraphWalker() = default;

ParagraphWalker::~ParagraphWalker() OST_ZOBJECT_DTOR_THROWS
{
  delete ghostTrails;
  ghostTrails = nullptr;
  unbindCallbacks();
  releaseBurn();
  delete flaggedFx;
  flaggedFx = nullptr;
}

// Can be called again: both burnEmitter and burnFx are null afterwards.
void ParagraphWalker::releaseBurn()
{
  if (burnEmitter)
  {
    LineEmitter *e = burnEmitter;
    burnEmitter = nullptr;
    e->delRef();
  }
  delete burnFx;
  burnFx = nullptr;
}

// Any earlier bindings are released first. A null object leaves every callback unbound and
// scriptObject as it was.
void ParagraphWalker::bindCallbacks(const SquirrelRef &obj)
{
  unbindCallbacks();
  if (obj.isNull())
    return;
  scriptObject = obj;
  onDieFn = SquirrelFunction<>(obj, "onDie");
  updateFn = SquirrelFunction<>(obj, "update");
  onHitFn = SquirrelFunction<int>(obj, "onHit");
  onApplyHitFn = SquirrelFunction<>(obj, "onApplyHit");
  weHitWalkerFn = SquirrelFunction<>(obj, "weHitWalker");
  canHitFn = SquirrelFunction<int>(obj, "canHit");
  irqFn = SquirrelFunction<int>(obj, "irq");
  onLaunchFn = SquirrelFunction<>(obj, "onLaunch");
  getAutoTargetWeightFn = SquirrelFunction<float>(obj, "getAutoTargetWeight");
  receiveDamageFn = SquirrelFunction<>(obj, "receiveDamage");
  onDeathFn = SquirrelFunction<>(obj, "onDeath");
  onAttackFn = SquirrelFunction<>(obj, "onAttack");
  onCastAttackFn = SquirrelFunction<>(obj, "onCastAttack");
  onJumpAttackFn = SquirrelFunction<>(obj, "onJumpAttack");
  applyJumpAttackFn = SquirrelFunction<>(obj, "applyJumpAttack");
}

void ParagraphWalker::unbindCallbacks()
{
  onDieFn.release();
  updateFn.release();
  onHitFn.release();
  onApplyHitFn.release();
  weHitWalkerFn.release();
  canHitFn.release();
  irqFn.release();
  onLaunchFn.release();
  getAutoTargetWeightFn.release();
  receiveDamageFn.release();
  onDeathFn.release();
  onAttackFn.release();
  onCastAttackFn.release();
  onJumpAttackFn.release();
  applyJumpAttackFn.release();
}

void ParagraphWalker::releaseScriptObject()
{
  scriptObject.reset();
  unbindCallbacks();
}

// --- act -----------------------------------------------------------------------------------

void ParagraphWalker::act(float dt, int clock_ms)
{
  // The collision setting is pushed to the body only when it differs from isCollidable.
  if (physBody && physBody->collisionEnabled != isCollidable)
    physBody->setPhysCollision(isCollidable);
  // The scaled step drives the effects, the script update and the trails, while Walker::act
  // receives the raw dt.
  float step = dt * localTimeScale;

  updateBurn(step);

  updateFlagged(step);

  // The player's input passes through the walker's record for the act and back; the player's
  // camera follows after it. The walker act runs with the unscaled step either way.
  if (PlayerController *pc = player_controller_of(this))
  {
    RefPtr<GameCharacterController> held(pc); // the act may replace the walker's controller
    // Bit 4 of the player's buttons is cleared before every act.
    pc->input.but &= ~4;
    charState.input = pc->input;
    Walker::act(dt, clock_ms);
    // The input is copied back so changes made to charState.input during the act reach the player
    // controller.
    pc->input = charState.input;
    if (pc->camera)
      pc->camera->act(act_dt);
  }
  else
    Walker::act(dt, clock_ms);

  if (updateFn.isBound())
    updateFn(step);
  if (ghostTrails)
    ghostTrails->update(step, charState.dir);
  // The kill and fall checks run after the act and the script update, so a death shown by the
  // animation this frame is applied in the same frame.
  killCheck();
  fallCheck();
}

void ParagraphWalker::updateBurn(float step)
{
  // painTime counts down and is clamped at 0. While it is positive, burnRate falls linearly and
  // burnRate x step particles are spawned.
  painTime -= step;
  if (painTime <= 0.f)
    painTime = 0.f;
  else
  {
    burnRate -= burnRateDecay * step;
    if (burnFx)
      burnFx->spawnParticles(burnEmitter, burnRate * step);
  }
  if (burnFx)
    burnFx->update(step);
}

void ParagraphWalker::updateFlagged(float step)
{
  // The effect name is compared every frame. A change deletes the old effect and clones the new
  // one, unless the new name is empty.
  if (strcmp(requestedFlagged.str(), currentFlagged.str()) != 0)
  {
    delete flaggedFx;
    flaggedFx = nullptr;
    if (!requestedFlagged.empty())
      flaggedFx = clone_effect_resource(requestedFlagged.str());
    currentFlagged = requestedFlagged.str();
  }
  if (flaggedFx)
  {
    TMatrix m;
    m.identity();
    Point3 p = pwTeam.getPos();
    // The effect is placed 0.5 above the walker's position, with identity rotation.
    set_axis(m, 3, Point3(p.x, p.y + 0.5f, p.z));
    flaggedFx->setParam(HUID_TM, &m);
    flaggedFx->update(step);
  }
}

// A self-inflicted hit: no attacker, an upward direction and flag 0.
void ParagraphWalker::applyHitToSelf(float damage, int kind, int arg)
{
  ((WalkerHitReceiver *)getHitFacet())->applyHit(damage, kind, nullptr, arg, Point3(0, 1, 0), 0);
}

void ParagraphWalker::killCheck()
{
  // An animation in the dead class while life is still above 0 triggers a lethal hit. Once the
  // walker is dead, the check does nothing more.
  if (!pwTeam.isDead() && animController && animController->checkClass(ANIM_CLASS_DEAD))
    applyHitToSelf(1000000.f, HIT_None, 0);
}

void ParagraphWalker::fallCheck()
{
  if (!animController)
    return;
  // Being on a ladder counts as not airborne. The fall start height is taken on the first airborne
  // frame.
  if (charState.inAirTime > 0.f && !animController->ladder_in)
  {
    if (!falling)
    {
      falling = true;
      fallStartHeight = charState.origin.y;
    }
    return;
  }
  if (!falling)
    return;
  falling = false;
  float drop = fallStartHeight - charState.origin.y;
  // With min 3, max 10 and damage 100, a drop of 6.5 gives (6.5 - 3) / 7 x 100 = 50. Drops above
  // max are lethal with HIT_Huge; drops at or below min do nothing.
  if (!(drop > minFallHeight))
    return;
  if (drop > maxFallHeight)
    applyHitToSelf(1000000.f, HIT_Huge, 300);
  else
    applyHitToSelf((drop - minFallHeight) / (maxFallHeight - minFallHeight) * maxFallDamage, HIT_Average, 300);
}

// --- hits ----------------------------------------------------------------------------------

ParagraphWalkerHits::ParagraphWalkerHits(ParagraphWalker *o) : WalkerHitReceiver(o), pw(o) {}

bool ParagraphWalkerHits::canBeHitBy(GameEntity *attacker)
{
  // A walker can never be hit by itself or while dead. Attackers that are not walkers can always
  // hit.
  if (attacker == pw || pw->pwTeam.isDead())
    return false;
  Walker *aw = walker_or_null(attacker);
  if (!aw)
    return true;
  bool enemy = pw->pwTeam.isEnemy(attacker);
  ParagraphWalker *apw = paragraph_walker_or_null(aw);
  // The attacker's canHit script decides whenever it returns anything other than -1. Otherwise
  // team enmity decides.
  if (apw && apw->canHitFn.isBound())
  {
    int r = apw->canHitFn(pw);
    if (r != -1)
      return r != 0;
  }
  return enemy;
}

int ParagraphWalkerHits::applyHit(float damage, int kind, GameEntity *attacker, int arg, const Point3 &dir, int flag)
{
  // The onApplyHit script takes over the whole hit: the base receiver is skipped and 0 is
  // returned.
  if (pw->onApplyHitFn.isBound())
  {
    pw->onApplyHitFn(damage, kind, attacker, arg, dir);
    return 0;
  }
  Walker *aw = walker_or_null(attacker);
  // The onHit script can replace the hit kind before damage is applied.
  if (pw->onHitFn.isBound())
    kind = pw->onHitFn(damage, kind, aw, dir, flag != 0);
  if (character_cheats.adrenalin && is_player_controlled(pw))
    damage = 0.f;
  // hyperpower is checked after adrenalin, so a player-controlled attacker hitting a
  // player-controlled walker still deals 1000000 when both cheats are on.
  if (character_cheats.hyperpower && is_player_controlled(attacker))
    damage = 1000000.f;
  int was_dead = WalkerHitReceiver::applyHit(damage, kind, attacker, arg, dir, flag);
  // A walker that dies from this hit plays no voice and sends no stimulus.
  if (pw->pwTeam.isDead())
    return was_dead;
  if (damage > 0.1f)
    play_ai_walker_voice(pw, 3);
  // Only an attacker from another team triggers the stimuli: a hit stimulus at the attacker's
  // origin for this walker, and a message broadcast to its team from this walker's position.
  if (aw && aw->team != pw->team)
  {
    HitStimulus hit(aw->charState.origin);
    pw->handleStimulus(&hit);
    SimpleMessageStimulus msg(pw);
    ai_broadcast_stimulus(&msg, pw->team, pw->pwTeam.getPos());
  }
  return was_dead;
}

void ParagraphWalker::handleStimulus(BaseStimulus *s)
{
  // Only AI controllers that have a subscription list receive the stimulus.
  if (s && controller && is_object_of_class(controller.get(), &ai_controller_class_desc))
    if (Tab<StimulusSubscription> *list = static_cast<AIController *>(controller.get())->getStimulusSubscriptions())
      ai_dispatch_stimulus(*list, s);
}

void ParagraphWalker::onHitWalker(Walker *victim, float damage, int kind, bool died)
{
  if (weHitWalkerFn.isBound())
    weHitWalkerFn(victim, damage, kind, died);
}

void ParagraphWalker::damage(float amount, int arg)
{
  // A bound receiveDamage script fully replaces the life subtraction.
  if (receiveDamageFn.isBound())
    receiveDamageFn(amount, arg);
  else
    life -= amount;
}

float ParagraphWalker::autoTargetWeight(Walker *candidate)
{
  // The weight defaults to 1 when no script is bound.
  return getAutoTargetWeightFn.isBound() ? getAutoTargetWeightFn(candidate) : 1.f;
}

void ParagraphWalker::startRagdoll(const Point3 &dir, GameEntity *attacker)
{
  Walker::startRagdoll(dir, attacker);
  // The voice and onDie run after the base ragdoll start.
  play_ai_walker_voice(this, 4);
  if (onDieFn.isBound())
    onDieFn();
}

int ParagraphWalker::irq(int id, int arg, int node, const float *data)
{
  // A null data pointer is passed to the script as 0.
  return irqFn.isBound() ? irqFn(id, arg, node, data ? *data : 0.f) : 0;
}

// --- team ----------------------------------------------------------------------------------

Point3 ParagraphWalkerTeam::getPos() { return pw->infoFacet.getPos(); }
Point3 ParagraphWalkerTeam::getBoxCenter() { return pw->infoFacet.getBoxCenter(); }
Point3 ParagraphWalkerTeam::getViewDir() { return pw->infoFacet.getViewDir(); }
// A life of exactly 0 counts as dead.
bool ParagraphWalkerTeam::isDead() { return pw->life <= 0.f; }
int ParagraphWalkerTeam::getTeamId() { return pw->team; }

bool ParagraphWalkerTeam::isEnemy(GameEntity *other)
{
  ITeamMember *m = other ? other->getTeamMemberFacet() : nullptr;
  if (!m)
    return false;
  int a = pw->team, b = m->getTeamId();
  // A team id of -1 on either side is never an enemy.
  return a != -1 && b != -1 && get_team_relation(a, b) == REL_ENEMY;
}

int ParagraphWalker::getRelation(GameEntity *other)
{
  ITeamMember *m = other ? other->getTeamMemberFacet() : nullptr;
  // Entities without a team facet count as neutral.
  if (!m)
    return REL_NEUTRAL;
  return get_team_relation(team, m->getTeamId());
}

bool ParagraphWalker::isEnemyWalker(Walker *other) { return other != this && pwTeam.isEnemy(other); }

bool ParagraphWalker::isHeroControlled()
{
  return controller && is_object_of_class(controller.get(), &sample_player_controller_class_desc);
}

// --- the rest of the operations --------------------------------------------------------------

void ParagraphWalker::resetPhysAndAnim()
{
  // The body is switched off and on whenever either an active or a parked body exists.
  if (physBody || parkedPhysBody)
  {
    enablePhysBody(false);
    enablePhysBody(true);
  }
  if (animChar)
    animChar->resetAnimation();
}

void ParagraphWalker::setAimPitch(float pitch, float aim, bool first_person)
{
  // An aim outside [-1, 1] narrows the pitch limit to 45 degrees and forces the FPS state to 1.
  float limit = 80.f, state = first_person ? 1.f : -1.f;
  if (aim > 1.f || aim < -1.f)
  {
    limit = 45.f;
    state = 1.f;
  }
  if (animController)
    animController->setState(ANIM_STATE_FPS, state);
  // Radians to degrees, with values above 180 wrapped to negative: 6.0 rad is 343.8 degrees, which
  // becomes -16.2. The result is then clamped, so 100 becomes 80.
  float deg = pitch * 57.295776f;
  if (deg > 180.f)
    deg -= 360.f;
  aimPitch = deg < -limit ? -limit : deg > limit ? limit : deg;
}

void ParagraphWalker::applyJumpAttack(AnimCharState &state, float step)
{
  if (!applyJumpAttackFn.isBound())
    return;
  // The walker's own state slot is pushed onto the VM stack, referenced, and popped again so the
  // stack stays balanced.
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  push_anim_char_state(v, charStateSlot);
  SquirrelRef st;
  st.setFromStack(-1);
  sq_pop(v, 1);
  (void)state; // scripts see the walker's own state record
  applyJumpAttackFn(st, step);
}

void ParagraphWalker::onDeath()
{
  if (onDeathFn.isBound())
    onDeathFn();
}
void ParagraphWalker::onAttack()
{
  if (onAttackFn.isBound())
    onAttackFn();
}
void ParagraphWalker::onCastAttack()
{
  if (onCastAttackFn.isBound())
    onCastAttackFn();
}
void ParagraphWalker::onJumpAttack()
{
  if (onJumpAttackFn.isBound())
    onJumpAttackFn();
}

// --- drawing -------------------------------------------------------------------------------

static void set_shading(ParagraphWalker *w)
{
  set_global_shader_int(paragraph_walker_is_frozen_var, w->useFrozenShading ? 1 : 0);
  const Color4 &c = w->bonusColor;
  set_global_shader_color4(paragraph_walker_bonus_color_var, c.r, c.g, c.b, c.a);
}

void ParagraphWalker::render()
{
  set_shading(this);
  Walker::render();
}

void ParagraphWalker::renderTrans()
{
  set_shading(this);
  Walker::renderTrans();
  if (burnFx)
  {
    // The burn particles are tinted by the walker's opacity in every channel and drawn with pass
    // 2.
    Color3 k(opacity, opacity, opacity);
    burnFx->setParam(HUID_COLOR_MULT, &k);
    burnFx->render(2);
  }
}

void ParagraphWalker::renderDebug()
{
  Walker::renderDebug();
  // Debug line: 5 units from viewPos along viewDir.
  walker_debug_draw().line(viewPos, add(viewPos, mul(viewDir, 5.f)), Z3DCOLOR(0xFF0000FFu));
}

// --- burning and trails --------------------------------------------------------------------

void ParagraphWalker::initBurnEffect()
{
  // Any previous burn is released first. The cloned effect is kept only when it is a particle
  // effect; otherwise it is deleted.
  releaseBurn();
  if (EffectObject *fx = clone_effect_resource("burn_people_fx"))
  {
    if (fx->isSubOf(PARTICLE_EFFECT_CLASS_ID))
    {
      burnFx = static_cast<ParticleEffectBase *>(fx);
      burnFx->setParam(HUID_EMITTER, nullptr);
    }
    else
      delete fx;
  }
  burnEmitter = new LineEmitter;
  // The emitter holds its own reference, which releaseBurn drops.
  burnEmitter->addRef();
  for (const auto &seg : burn_segment_nodes)
  {
    String a(0, "Bip01 %s", seg[0]), b(0, "Bip01 %s", seg[1]);
    // Pairs with a missing node are skipped by addSegment, and normalize then spreads the shares
    // over the segments that remain.
    burnEmitter->addSegment(findNode(a.str()), findNode(b.str()));
  }
  burnEmitter->normalize();
}

void ParagraphWalker::spawnBurn(float time, float start_rate, float end_rate)
{
  // Without a burn effect, the timers stay as they were.
  if (!burnFx)
    return;
  painTime = time;
  burnRate = start_rate;
  // Time 2 with rates 100 and 20 gives a decay of 40 per unit of step. A time of 0 or less keeps
  // the previous decay.
  if (time > 0.f)
    burnRateDecay = (start_rate - end_rate) / time;
}

void ParagraphWalker::setGhostTrails(GhostTrails *t)
{
  // Takes ownership of t and deletes the trails held before.
  delete ghostTrails;
  ghostTrails = t;
}
