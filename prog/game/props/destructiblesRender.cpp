// Destructibles' drawing: intact instances (faded between camera and hero), debris, effects, and
// the shadow casters; the shot's reach into the static scene.
#include "destructiblesInternal.h"
#include <gameWorld/ost_gameEntity.h>
#include <gameWorld/ost_gameScene.h>
#include <math/ost_frustum.h>
#include <math/ost_tmatrixOps.h>
#include <physics/ost_physObjInstance.h>
#include <scene/ost_rendInstMgr.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <shaders/ost_renderElemCache.h>
#include <math.h>

using namespace tmops;

// Filled by destr_collect_fades in the opaque pass and read by destr_render_trans, so the
// transparent pass has to follow the opaque one in the same frame; kind holds DestrKind::index.
Tab<DestrFaded> destr_faded;
// Handed, never changed, to the pools when the faded instances are drawn.
static Frustum destr_null_frustum;

// An instance fades only when one of its ends is nearer than d and one end is within 2.5. Alpha is
// 0.2 when an end is within 0.5, else 0.4 times the nearer depth, so it stays below 1. Example: z0
// = 1.5, z1 = 3 and d = 4 give 0.4 × 1.5 = 0.6.
bool destr_fade_alpha(float z0, float z1, float d, float &alpha)
{
  if (!((z0 < d || z1 < d) && (z0 < 2.5f || z1 < 2.5f)))
    return false;
  alpha = z0 < 0.5f || z1 < 0.5f ? 0.2f : 0.4f * fminf(z0, z1);
  return true;
}

void destr_collect_fades(const CurrentView &view, const Point3 *hero, bool draw)
{
  destr_adopt_pending();
  destr_faded.clear();
  // Without a hero, d stays far below any depth, so nothing fades.
  float d = -1e30f;
  if (hero)
  {
    // d is the farther of the feet depth and the depth of a point 1.7 above, less 0.5, so an
    // instance must be at least 0.5 nearer than that to fade.
    float h0 = view_depth(view, *hero), h1 = view_depth(view, add(*hero, Point3(0, 1.7f, 0)));
    d = fmaxf(h0, h1) - 0.5f;
  }
  for (DestrKind *k : destr_kinds)
  {
    if (draw && k->pool)
      k->pool->beginRender(nullptr);
    for (int i = 0; i < k->count; i++)
    {
      // Dead instances and those the pool culls are neither faded nor drawn. A kind without a pool
      // still enters the faded list, but nothing of it is drawn.
      if (!k->alive(i) || (k->pool && !k->pool->isInstanceVisible(i)))
        continue;
      Point3 p = k->position(i);
      float z0 = view_depth(view, p), z1 = view_depth(view, add(p, Point3(0, k->volumeHeight(i), 0)));
      float alpha;
      if (destr_fade_alpha(z0, z1, d, alpha))
        destr_faded.push_back(DestrFaded{k->index, i, alpha});
      else if (draw && k->pool)
        k->pool->renderInstance(i);
    }
    if (draw && k->pool)
      k->pool->endRender();
  }
}

static bool hero_position(Point3 &out)
{
  // Answers false when there is no scene, no hero, or a hero without a team-member facet.
  GameEntity *hero = currentGameScene ? currentGameScene->getHero() : nullptr;
  ITeamMember *m = hero ? hero->getTeamMemberFacet() : nullptr;
  if (!m)
    return false;
  out = m->getPos();
  return true;
}

void destr_render_opaque()
{
  Point3 hero;
  bool has_hero = hero_position(hero);
  destr_collect_fades(current_view, has_hero ? &hero : nullptr, true);
  // Debris still in its opaque time is drawn here at full alpha; the rest is drawn in the
  // transparent pass.
  for (DestrDebris &dd : destr_debris)
    if (dd.opaqueLeft > 0)
      dd.obj->render(1.f);
  for (DestrKind *k : destr_kinds)
  {
    if (k->hitFx)
      k->hitFx->render(1);
    if (k->deathFx)
      k->deathFx->render(1);
  }
}

void destr_render_trans()
{
  for (DestrDebris &dd : destr_debris)
    if (dd.opaqueLeft <= 0)
    {
      // The alpha shrinks in step with the fade time left.
      float a = float(dd.fadeLeft) * dd.invFade;
      dd.obj->render(a);
      dd.obj->renderTrans(a);
    }
  for (DestrKind *k : destr_kinds)
  {
    if (k->hitFx)
      k->hitFx->render(2);
    if (k->deathFx)
      k->deathFx->render(2);
  }
  for (DestrKind *k : destr_kinds)
  {
    if (!k->pool)
      continue;
    // beginRender runs once per kind, and only when that kind has a faded instance, so kinds with
    // nothing faded do no render setup.
    bool begun = false;
    for (const DestrFaded &f : destr_faded)
      if (f.kind == k->index)
      {
        if (!begun)
          k->pool->beginRender(&destr_null_frustum);
        begun = true;
        k->pool->renderInstanceFaded(f.inst, f.alpha);
      }
    if (begun)
      k->pool->endRender();
  }
}

static void destr_add_shadow_casters()
{
  for (DestrKind *k : destr_kinds)
  {
    for (int i = 0; i < k->count; i++)
      if (k->castsShadow(i))
      {
        Point3 c = k->position(i);
        float r = k->radius[i];
        BBox3 box;
        box.lim[0] = sub(c, Point3(r, r, r));
        box.lim[1] = add(c, Point3(r, r, r));
        shadows_add_caster(c, r, box, c.y - r, &k->handles[i]);
      }
    k->markedCount = 0;
    shadows_add_caster_object(k);
  }
}

void destr_register_shadow_hook() { shadows_add_caster_hook(destr_add_shadow_casters); }

float destr_shot_length(const Point3 &from, const Point3 &dir)
{
  float frac = 1.f;
  int pmid = -1;
  Point3 norm;
  // The ray is 100 long along dir, and frac is the hit's fraction of it: for example, 0.25 gives
  // 25.
  if (trace_ray_static_scene_for_kind(1, from, mul(dir, 100.f), frac, pmid, norm))
    return frac * 100.f;
  return 100.f;
}
