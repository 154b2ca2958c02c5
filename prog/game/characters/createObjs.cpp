/*
 * Builds walkers: createObjs picks a controller for the walker type, looks the settings up through
 * the named settings cache, places the walker at the matrix's translation and moves it clear of
 * other walkers with separate_walker, then loads its resources with a reversed facing and hands it
 * the new controller. separate_walker scans the current scene's entities and pushes the walker's
 * origin in random sideways steps until it overlaps none. The scan restarts after every push,
 * because a new position can overlap a walker that was already checked.
 */
#include "createObjs.h"
#include <gameApp/namedBlk.h>
#include "sampleHero.h"
#include <AI/aiController.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

const DataBlock &empty_walker_settings()
{
  // One function-local static block, shared by every caller and kept for the life of the program.
  static DataBlock b;
  return b;
}

// Maps a generator value v to (2v - 32768) / 32768; for example, 16384 gives 0 and 0 gives -1.
static float signed_random() { return float(2 * global_rnd() - 32768) / 32768.f; }

void separate_walker(Walker *w, float radius, float mass)
{
  GameScene *scene = currentGameScene;
  if (!scene)
    return;
  Point3 &p = w->charState.origin;
  int attempts = 0;
  // The scan starts again from the first entity after any push. The loop ends only after a full
  // pass finds no overlap.
  for (bool restart = true; restart;)
  {
    restart = false;
    for (int i = 0; i < scene->entities.num && !restart; i++)
    {
      Walker *o = walker_or_null(scene->entities[i]);
      if (!o || o == w)
        continue;
      // Radii 0.4 and 0.5 give f = 0.909. When both walkers have positive mass, f drops to 0.227.
      float f = ((o->params ? o->params->rad : 0.f) + radius) * 1.01f;
      if (o->getMass() > 0.f && mass > 0.f)
        f *= 0.25f;
      const Point3 q = o->charState.origin;
      auto dist_sq = [&]() {
        float dy = p.y - q.y;
        // Height gaps under 2 are treated as 0, so walkers on roughly the same floor are compared
        // by horizontal distance alone.
        if (fabsf(dy) < 2.f)
          dy = 0.f;
        float dx = p.x - q.x, dz = p.z - q.z;
        return dx * dx + dy * dy + dz * dz;
      };
      if (!(dist_sq() < f * f))
        continue;
      while (dist_sq() < f * f)
      {
        float r1 = signed_random();
        float r2 = signed_random();
        p.x += f * r1;
        p.z += f * r2;
        // attempts counts steps over the whole call, across all walkers. From the eleventh step
        // on, each step also lifts the walker by 0.2.
        if (attempts >= 10)
          p.y += 0.2f;
        attempts++;
      }
      restart = true;
    }
  }
}

void createObjs(Walker *w, int walker_type, const TMatrix &tm, const char *settings_name, const char *res_name,
  const char *tex_from, const char *tex_to)
{
  RefPtr<GameCharacterController> ctrl;
  switch (walker_type)
  {
    case WALKER_TYPE_HERO: ctrl = new SamplePlayerController; break;
    case WALKER_TYPE_AI: ctrl = new AIController; break;
    case WALKER_TYPE_NET: ctrl = new NetPlayerController; break;
    case WALKER_TYPE_NONE: break;
    // WALKER_TYPE_NONE leaves ctrl null, so the walker ends up with no controller.
    default: OST_FATAL("Invalid walker type %d", walker_type);
  }
  if (!w)
    return;

  int idx = -1;
  if (settings_name)
  {
    named_blk_get(settings_name);
    idx = named_blk_find(settings_name);
  }
  // With no settings name, idx stays -1, the lookup gives null and the empty block is used, so the
  // defaults apply (rad 0.1, mass 0).
  const DataBlock *found = named_blk_block(idx);
  const DataBlock &blk = found ? *found : empty_walker_settings();

  float radius = blk.getBlockByNameEx("walker")->getBlockByNameEx("clip")->getReal("rad", 0.1f);
  float mass = blk.getReal("mass", 0.f);

  // The origin is set before separation, so the separated origin is the one written into the load
  // matrix further down.
  w->charState.origin = axis(tm, 3);
  separate_walker(w, radius, mass);

  Point3 fwd = axis(tm, 2);
  w->motionFacet.setLookDir(fwd);
  w->setMove(CMT_IDLE, fwd);

  // Set up facing the other way round; at the place the separation found.
  TMatrix turned = tm;
  // Negating axes 0 and 2 turns the matrix half way round the up axis, which stays as it was.
  set_axis(turned, 0, mul(axis(tm, 0), -1.f));
  set_axis(turned, 2, mul(axis(tm, 2), -1.f));
  set_axis(turned, 3, w->charState.origin);
  w->loadFromBlk(blk, res_name, tex_from, tex_to, turned);

  // The old controller's back link is cleared only while it still points at this walker, so the
  // released controller no longer refers to it.
  if (GameCharacterController *old = w->controller.get())
    if (old->controlledObject == w)
      old->controlledObject = nullptr;
  w->controller.release();
  w->controller = ctrl.get();
  if (ctrl)
    ctrl->setControlledEntity(w);

  w->resetHitTimers();
  w->notHero = walker_type != WALKER_TYPE_HERO;
  w->getClipCapsule();

  if (walker_type == WALKER_TYPE_HERO)
    w->placeOnGround();
}
