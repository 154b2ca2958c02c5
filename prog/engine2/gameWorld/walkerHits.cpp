// Walker hits: damage, the attacker's notice, the hit angle, the hit reaction, death with the
// ragdoll or the death animation, and the blood and bleeding effects.
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_levelChunks.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

// A walker already at zero life or below takes no hit and returns 1; every other path records the
// hit and returns 0.
int WalkerHitReceiver::applyHit(float damage, int kind, GameEntity *attacker, int arg, const Point3 &dir, int flag)
{
  if (w->life <= 0.f)
    return 1;
  w->lastHitKind = kind;
  w->lastHitArg = arg;
  w->lastHitDir = dir;
  w->timeSinceLastHit = 0.f;
  // The attacker is told only the life actually removed, measured before damage() runs: 30 damage
  // against 10 life reports 10. hitPending is set only when that amount is above zero.
  float dealt = fminf(damage, w->life);
  w->hitPending = dealt > 0.f;
  w->damage(damage, arg);
  if (attacker && is_object_of_class(attacker, Walker::classDesc()))
    static_cast<Walker *>(attacker)->onHitWalker(w, dealt, kind, w->life <= 0.f);
  w->lastAttacker = attacker;

  // With no attacker and a zero direction there is nothing to measure from, so the hit is placed
  // half a turn from the facing.
  if (!attacker && dir.x == 0 && dir.y == 0 && dir.z == 0)
    w->hitAngle = 3.1415927f;
  else
  {
    Point3 fd = w->motionFacet.getDir();
    Point3 f = walker_unit_dir(Point3(fd.x, 0, fd.z));
    Point3 d;
    // An attacker other than the walker itself gives the direction from this walker's eye to the
    // attacker's eye, flattened to the horizontal; otherwise the source lies against dir.
    WalkerMotion *am = attacker && attacker != w ? (WalkerMotion *)attacker->getMotionFacet() : nullptr;
    if (am)
    {
      Point3 e = sub(am->getEyePos(), w->getEyePos());
      d = walker_unit_dir(Point3(e.x, 0, e.z));
    }
    else
      d = walker_unit_dir(mul(dir, -1.f));
    // The angle runs from facing f to source d in x and z only. acos gives 0..π, and a negative
    // cross term moves the result to the other half: with d at right angles, c is 0 and a is π/2,
    // or 3π/2 on the other side.
    float c = f.x * d.x + f.z * d.z;
    float a = acosf(fminf(1.f, fmaxf(-1.f, c)));
    if (f.z * d.x - f.x * d.z < 0.f)
      a = 6.2831855f - a;
    w->hitAngle = a;
  }

  // Kind 0, which the contact knocks in WalkerPhysBody::step use, gets no reaction.
  if (kind >= 1)
    w->onHitReaction(dir, kind, damage, flag);
  // Below one life point the walker counts as dead. The ragdoll or death animation starts, and
  // life is pinned at -1 so any later hit returns 1 at the top.
  if (w->life < 1.f)
  {
    w->startRagdoll(dir, attacker);
    w->life = -1.f;
  }
  return 0;
}

// The hit kind becomes the hit state's value. A nonzero low byte of flag raises painTime to at
// least 5 but never shortens a longer one.
void Walker::onHitReaction(const Point3 &, int kind, float, int flag)
{
  if (kind != 0 && animController)
    animController->setState(ANIM_STATE_HIT, float(kind));
  if ((flag & 0xFF) && painTime < 5.f)
    painTime = 5.f;
}

void Walker::startRagdoll(const Point3 &dir, GameEntity *)
{
  // Nothing physical is started once the controller is in the dead class. Otherwise the ragdoll
  // starts at once only with a body and no die wait; if not, the push direction is kept in
  // pendingPushDir.
  if (!animController || !animController->checkClass(ANIM_CLASS_DEAD))
  {
    if (physBody && timeWaitOnDie == 0.f)
      physBody->startRagdoll(walker_unit_dir(dir));
    else
      pendingPushDir = dir;
  }
  if (animController)
    animController->setState(ANIM_STATE_DIE, 0.f);
}

void Walker::spawnBlood(float amount, const Point3 &dir)
{
  // Amounts below 1, or 500 and above, spawn nothing.
  if (amount >= 1.f && amount < 500.f && bloodEnabled)
    game_world_services().spawnBloodFx(((WalkerMotion *)getMotionFacet())->getEyePos(), walker_unit_dir(dir), amount);
}

void Walker::spawnBleed(const char *fx_name, float amount, const char *node_name, const Point3 &dir)
{
  IAnimCharFacet *f = getAnimCharFacet();
  // Nothing happens without the anim-char facet, the character and a bone of that name.
  GeomNodeTree::Node *node = f && animChar && node_name ? animChar->findNode(node_name) : nullptr;
  if (!node)
    return;
  // The effect is resolved once, on the first call whose name is an effect resource; later calls
  // reuse bleedFx whatever name they pass.
  if (!bleedFx && fx_name && *fx_name &&
      get_game_resource_class_id(get_game_resource_name_id(fx_name)) == EFFECT_GAMERES_CLASSID)
  {
    // The resource itself, not a copy: walkers naming the same effect share it.
    bleedFx = reinterpret_cast<EffectObject *>(get_game_resource_by_name(fx_name));
    if (bleedFx)
      bleedFx->setParam(HUID_RAYTRACER, level_load_services().effectRayTracer());
  }
  if (!bleedFx)
    return;
  // The effect spawns at the bone's world position, row 3 of its world matrix.
  Point3 pos = axis(node->wtm, 3), d = walker_unit_dir(dir);
  bleedFx->setParam(HUID_SPAWN_POS, &pos);
  bleedFx->setParam(HUID_SPAWN_DIR, &d);
  bleedFx->setParam(HUID_SPAWN, &amount);
}
