// The scene's combat queries: the auto-target choice, the walker ray and explosions.
#include <gameWorld/ost_gameSceneScript.h>
#include <gameWorld/ost_animCharController.h>
#include <gameWorld/ost_physCollision.h>
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_walkerPhysBody.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <physics/ost_physObject.h>
#include <physics/ost_physSysInstance.h>
#include <physics/ost_physWorld.h>
#include <math.h>

using namespace tmops;

// Scores each walker other than w that accepts auto-targeting from w and is not dead. Distance
// weight is 1 inside rad0, 0 beyond rad1 and linear between; example: rad0 2, rad1 10, distance 6
// gives 0.5. It is then scaled by direction and by w's own weight, and the highest at or above
// threshold wins, ties keeping the earlier slot.
Walker *GameScene::findWalkerTarget(Walker *w, const AutoTargetParams &p)
{
  if (!w)
    return nullptr;
  Point3 eye = w->motionFacet.getEyePos();
  bool use_dir = length(p.dir) > 0.1f;
  float dir_angle = use_dir ? atan2f(p.dir.x, p.dir.z) : 0.f;
  Walker *best = nullptr;
  float best_weight = 0.f;
  for (int i = 0; i < entities.num; i++)
  {
    Walker *c = walker_or_null(entities[i]);
    if (!c || c == w || !c->acceptsAutoTargetFrom(w->infoFacet))
      continue;
    AnimCharController *ac = c->getAnimController();
    // With checkByAnimClass set, only walkers whose controller is in that class count; otherwise
    // falling walkers are skipped.
    if (p.checkByAnimClass != -1 ? !(ac && ac->checkClass(p.checkByAnimClass)) : (ac && ac->checkClass(ANIM_CLASS_FALLING)))
      continue;
    if (c->infoFacet.isDead())
      continue;
    Point3 delta = sub(c->motionFacet.getEyePos(), eye);
    float d = length(delta);
    Point3 u = d > 0.f ? mul(delta, 1.f / d) : Point3(0, 0, 0);
    float weight;
    if (d < p.rad0)
      weight = 1.f;
    else if (d > p.rad1)
      weight = 0.f;
    else
      weight = 1.f - (d - p.rad0) / (p.rad1 - p.rad0);
    if (use_dir)
    {
      float a = atan2f(u.x, u.z) - dir_angle;
      while (a > float(M_PI))
        a -= 2.f * float(M_PI);
      while (a < -float(M_PI))
        a += 2.f * float(M_PI);
      // Angle 0 gives weightFront and plus or minus pi gives weightBack, linear between, so a
      // target at a right angle gets their average.
      weight *= p.weightFront + (fabsf(a) / float(M_PI)) * (p.weightBack - p.weightFront);
    }
    weight *= w->autoTargetWeight(c);
    // Written negated, so a NaN weight is skipped too.
    if (!(weight >= p.threshold))
      continue;
    if (!best || weight > best_weight)
    {
      best = c;
      best_weight = weight;
    }
  }
  return best;
}

Walker *trace_ray_walkers(const Point3 &from, const Point3 &dir, Point3 &dist, Walker *ignore1, Walker *ignore2)
{
  GameScene *s = currentGameScene;
  if (!s)
    return nullptr;
  // dist.x is the trace length on entry and t is passed to every test; the last walker whose test
  // succeeds is returned, with dist set to (t, multiplier, decay).
  float t = dist.x;
  Walker *hit = nullptr;
  for (int i = 0; i < s->entities.num; i++)
  {
    Walker *w = walker_or_null(s->entities[i]);
    // ignore1 also serves as the shooter in the canBeHitBy test.
    if (!w || w == ignore1 || w == ignore2 || !w->hits().canBeHitBy(ignore1))
      continue;
    // The defaults apply when the trace leaves them unchanged.
    float multiplier = 1.f, decay = 0.2f;
    if (w->collisionFacet.traceRay(from, dir, t, &multiplier, &decay))
    {
      dist = Point3(t, multiplier, decay);
      hit = w;
    }
  }
  return hit;
}

// The walker whose hit receiver takes the hits of a ragdoll body (its owner is the walker's
// physical body, or the walker itself).
static Walker *ragdoll_owner(PhysObject *o)
{
  GameEntity *owner = (GameEntity *)o->ownerEntity;
  if (owner && is_object_of_class(owner, WalkerPhysBody::classDesc()))
    return static_cast<WalkerPhysBody *>(owner)->walker;
  return walker_or_null(owner);
}

// A value in [0, 0.5) from the engine's shared generator.
static float explosion_offset() { return float(global_rnd()) * (1.f / 32768.f) * 0.5f; }

// 1 within inner_rad, then e^-(v - inner_rad): inner 2, v 3 gives 0.368. outer_rad only cuts off.
static float explosion_falloff(float v, float inner_rad) { return v <= inner_rad ? 1.f : expf(-(v - inner_rad)); }

void GameScene::makeExplosion(const Point3 &pos, float inner_rad, float outer_rad, float damage, int arg, int kind,
  GameEntity *attacker, float impulse)
{
  for (int i = 0; i < entities.num; i++)
  {
    GameEntity *e = entities[i];
    if (!e)
      continue;
    Walker *w = walker_or_null(e);
    // The body-by-body path needs a nonzero impulse and a started ragdoll with bodies.
    if (impulse != 0.f && w && w->charState.ragdollStarted && w->physBody && w->physBody->ragdoll &&
        w->physBody->ragdoll->bodySet && w->physBody->ragdoll->bodySet->entryCount > 0)
    {
      PhysBodySet *set = w->physBody->ragdoll->bodySet;
      bool any = false;
      void *last = nullptr;
      for (int b = 0; b < set->entryCount; b++)
      {
        PhysObject *o = set->entries[b].object;
        if (!o || !o->body)
          continue;
        Point3 centre = o->body->position;
        Point3 delta = sub(centre, pos);
        float v = length(delta);
        if (v > outer_rad)
          continue;
        float f = explosion_falloff(v, inner_rad);
        Point3 n = v > 0.f ? mul(delta, 1.f / v) : Point3(0, 0, 0);
        Point3 ofs;
        ofs.y = explosion_offset();
        ofs.x = explosion_offset();
        ofs.z = explosion_offset();
        o->addImpulseAtPoint(add(centre, ofs), mul(n, f * impulse));
        // Damage is dealt once per run of consecutive bodies with the same owner.
        if (o->ownerEntity && o->ownerEntity != last)
        {
          last = o->ownerEntity;
          if (Walker *ow = ragdoll_owner(o))
          {
            any = true;
            ow->hits().applyHit(f * damage, kind, attacker, arg, n, 0);
          }
        }
      }
      // When no body led to a walker, damage falls through to the capsule test below.
      if (any)
        continue;
    }
    if (!w)
      continue; // only walkers have the hit and collision facets
    Point3 origin = w->collisionFacet.getOrigin();
    Point3 delta = sub(origin, pos);
    float v = length(delta);
    if (v > outer_rad)
      continue;
    float f = explosion_falloff(v, inner_rad);
    const WalkerCapsule &cap = w->collisionFacet.getClipCapsule();
    int visible = 0;
    // Each capsule end with a clear line to the blast adds half the damage. Example: f 1, damage
    // 100, one end blocked gives 50.
    for (const Point3 &end : {cap.a, cap.b})
    {
      Point3 seg = sub(end, pos);
      float l = length(seg);
      // A zero-length segment counts as visible.
      if (l <= 0.f || !phys_rayhit_static(mul(seg, 1.f / l), pos, l))
        visible++;
    }
    if (visible > 0)
      w->hits().applyHit(float(visible) * f * damage * 0.5f, kind, attacker, arg, v > 0.f ? mul(delta, 1.f / v) : Point3(0, 0, 0),
        0);
  }
}
