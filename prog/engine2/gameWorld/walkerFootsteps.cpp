// Walker footsteps: each foot's height above the level is watched, and a foot coming down plays
// the event of who walks, the material under the foot and the movement type.
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_gameScene.h>
#include <phys/ost_physMat.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <sound/ost_sound.h>
#include <fmod/fmod_event.h>
#include <math/ost_tmatrixOps.h>

using namespace tmops;

// Plays footstep sounds when a foot comes down. The right foot is checked on the first frame of a
// three-frame cycle and the left on the third, so each foot is checked every third frame.
// checkFoot casts a short ray under the foot and keeps its last raised height, so a foot that was
// raised and is now near the ground plays one step. The sound event is chosen from hero or npc,
// the material's sound group (falling back to ground), and crouch, run or walk.
void Walker::updateFootsteps()
{
  if (!soundSystemHandles.eventSystem || !nodes->footL || !nodes->footR)
    return;
  int c = footstepCounter++;
  if (c == 0)
    checkFoot(nodes->footR, footStateR);
  if (footstepCounter == 3)
  {
    checkFoot(nodes->footL, footStateL);
    footstepCounter = 0;
  }
}

void Walker::checkFoot(WalkerNode *foot, float &state)
{
  Point3 p = axis(foot->wtm, 3);
  Point3 s(p.x, p.y + 0.1f, p.z), n;
  float d = 0.45f;
  int pmid = -1;
  if (!trace_ray_static_scene_normal(s, Point3(0, -1, 0), d, pmid, n))
    return;
  // Distances run from 0.1 above the foot. A state over 0.3 (foot over 0.2 up) followed by d under
  // 0.25 (within 0.15) plays a step once and resets the state. Rays that miss within 0.45 change
  // nothing.
  if (state > 0.3f && d < 0.25f)
  {
    const char *mat = "";
    if (pmid >= 0 && pmid < get_phys_mat_count() && phys_mats.mats[pmid].soundMaterial)
      mat = phys_mats.mats[pmid].soundMaterial;
    playFootstep(s, mat);
    state = 0.f;
  }
  else if (d > 0.3f)
    state = d;
}

void Walker::playFootstep(const Point3 &pos, const char *material)
{
  FMOD::EventSystem *es = soundSystemHandles.eventSystem;
  if (!es)
    return;
  FMOD::EventGroup *steps = nullptr, *who = nullptr, *mat = nullptr;
  if (es->getGroup("sounds/footsteps", true, &steps) != FMOD_OK || !steps)
    return;
  bool hero = currentGameScene && currentGameScene->getHero() == this;
  if (steps->getGroup(hero ? "player" : "npc", true, &who) != FMOD_OK || !who)
    return;
  // An unknown material retries with the ground group.
  if (who->getGroup(*material ? material : "ground", true, &mat) != FMOD_OK || !mat)
    if (who->getGroup("ground", true, &mat) != FMOD_OK || !mat)
      return;
  const char *name = charState.charMoveType == CMT_CROUCH ? "crouch" : charState.turbo ? "run" : "walk";
  FMOD::Event *ev = nullptr;
  if (mat->getEvent(name, FMOD_EVENT_DEFAULT, &ev) != FMOD_OK || !ev)
    return;
  ev->start();
  FMOD_VECTOR fp = {pos.x, pos.y, pos.z};
  ev->set3DAttributes(&fp, nullptr);
}
