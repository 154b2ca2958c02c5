/*
 * Registers the runtime classes of the hero's player controller and of the inert network
 * controller. It also keeps the state that every hero controller shares: hero_move_frame and the
 * player_controls switches. On each update in which its walker is the scene's hero,
 * SamplePlayerController runs inputStep and then viewStep. inputStep sets the camera frame, move
 * type, direction and jump; viewStep turns the free view or builds the third-person look
 * direction. lastInput is updated on every update so that stick changes are seen between
 * consecutive calls.
 */
#include "sampleHero.h"
#include "paragraphWalker.h"
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_gameScene.h>
#include <bindSquirrel/ost_sqBind.h>
#include <debug/ost_fatal.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

using namespace tmops;

const RuntimeClassDesc sample_player_controller_class_desc =
  OST_CONCRETE_CLASS_DESC(SamplePlayerController, &player_controller_class_desc);
const RuntimeClassDesc net_player_controller_class_desc =
  OST_CONCRETE_CLASS_DESC(NetPlayerController, &game_character_controller_class_desc);
static RuntimeClassRegistrar reg_sample_player(&sample_player_controller_class_desc),
  reg_net_player(&net_player_controller_class_desc);

const RuntimeClassDesc *SamplePlayerController::getRuntimeClass() { return &sample_player_controller_class_desc; }
const RuntimeClassDesc *NetPlayerController::getRuntimeClass() { return &net_player_controller_class_desc; }

static TMatrix identity_tm()
{
  TMatrix m;
  m.identity();
  return m;
}
TMatrix hero_move_frame = identity_tm();

static Point3 unit_or_zero(const Point3 &v)
{
  float l = length(v);
  return l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

Point3 camera_move_dir(const TMatrix &camera, float x, float y)
{
  // Right and forward are laid flat by dropping their vertical parts. For a camera looking
  // straight down the flattened forward is almost zero, so its up axis is used instead.
  Point3 right = axis(camera, 0), fwd = axis(camera, 2);
  right.y = 0.f;
  fwd.y = 0.f;
  if (length(fwd) < 1e-3f)
  {
    fwd = axis(camera, 1);
    fwd.y = 0.f;
  }
  // Only the direction counts, not how far the stick is pushed. Example: identity camera, x = y =
  // 1000 gives (1000, 0, 1000), normalised to about (0.707, 0, 0.707).
  return unit_or_zero(add(mul(unit_or_zero(right), x), mul(unit_or_zero(fwd), y)));
}

// Arc sine of a vertical component, +-pi/2 at and beyond +-1.
static float elevation_of(float y) { return y <= -1.f ? -1.5707964f : y >= 1.f ? 1.5707964f : asinf(y); }

PlayerControlSwitches player_controls;

// freeView is copied from the switch once, at construction; later changes to tpsCameraOff do not
// reach an existing controller.
SamplePlayerController::SamplePlayerController() : freeView(player_controls.tpsCameraOff) {}

void SamplePlayerController::setViewAngles(float y, float p)
{
  yaw = norm_s_ang(y);
  pitch = norm_s_ang(p);
  if (pitch > maxPitch)
    pitch = maxPitch;
  else if (pitch < minPitch)
    pitch = minPitch;
}

void SamplePlayerController::update(float dt, int)
{
  if (GameEntity *e = controlledObject)
  {
    ParagraphWalker *w = paragraph_walker_or_null(e);
    if (!w)
      OST_FATAL("Unsupported controlled object class");
    if (currentGameScene && currentGameScene->getHero() == e)
    {
      inputStep(w);
      viewStep(w, dt);
    }
  }
  // This runs even when the walker is not the hero, so the changed test in inputStep always
  // compares with the previous update.
  lastInput = input;
}

void SamplePlayerController::inputStep(ParagraphWalker *w)
{
  cameraPos = axis(cur_view_itm, 3);
  cameraDir = axis(cur_view_itm, 2);
  w->viewPos = cameraPos;
  w->viewDir = cameraDir;

  // squares in 64 bits: the stick values are the input code's to scale
  int64_t x = input.j1x, y = input.j1y;
  // With a deflection of exactly 100 the walker walks (the type test uses 99), but this does not
  // count as moving for the frame hold.
  bool moving = llabs(x) > 100 || llabs(y) > 100;
  // 250000 is 500 squared. Full deflection on one axis (1000) runs. Shift on both axes gives 2 ×
  // 90000 = 180000, which walks.
  bool running = x * x + y * y > 250000;
  bool changed = input.j1x != lastInput.j1x || input.j1y != lastInput.j1y;

  // While the stick is held still and the camera holds, movement keeps its direction.
  bool holds = camera && camera->isFixed();
  // The frame is refreshed unless the stick is held unchanged under a fixed camera. If getCameraTm
  // fails, the previous frame stays.
  if (!(moving && holds && !changed))
  {
    TMatrix tm;
    if (!camera)
      hero_move_frame = cur_view_itm;
    else if (camera->getCameraTm(tm))
      hero_move_frame = tm;
  }

  int type = CMT_STAND;
  if (llabs(x) > 99 || llabs(y) > 99)
    type = running ? CMT_RUN : CMT_WALK;
  // The crouch bit turns standing into sitting and any movement into crouching.
  if (input.but & 0x20)
    type = type == CMT_STAND ? CMT_SIT : CMT_CROUCH;
  moveType = type;
  moveDir = camera_move_dir(hero_move_frame, float(input.j1x), float(input.j1y));
  w->setMove(moveType, moveDir);

  jump = (input.but & 8) ? 1 : 0;
  w->setWantJump(jump != 0);
}

void SamplePlayerController::viewStep(ParagraphWalker *w, float dt)
{
  if (camera)
  {
    Point3 p, d;
    camera->getPosDir(p, d);
    lookDir = unit_or_zero(d);
  }
  else
    lookDir = unit_or_zero(axis(cur_view_itm, 2));

  if (freeView)
  {
    // Pending addPitch corrections are folded into this act's turn and then cleared at the end of
    // the branch. Its y part adds to yaw and its x part adds to pitch.
    float change = norm_s_ang(input.turnX * dt + w->addPitch.y);
    float newYaw = norm_s_ang(yaw + change);
    float newPitch = norm_s_ang(input.turnY * dt + w->addPitch.x + pitch);
    setViewAngles(newYaw, newPitch);
    w->turnBy(change);
    w->charState.lookDir.y = 0.f;
    w->setAimPitch(pitch, 0.f, true);
    w->addPitch = Point3(0, 0, 0);
    return;
  }

  Point3 fwd = w->charState.dir;
  // Heading is measured from +x toward +z, matching the cos/sin order used to rebuild the
  // direction below.
  float heading = atan2f(fwd.z, fwd.x), elevation = elevation_of(fwd.y);
  float pitchOfs, yawOfs;
  w->aimAngles(lookDir, pitchOfs, yawOfs);
  float y = heading + yawOfs, p = elevation + pitchOfs;
  // Rebuilds a unit vector from yaw y and pitch p. Example: y = 0, p = 0 gives (1, 0, 0).
  tpsLookDir = Point3(cosf(y) * cosf(p), sinf(p), sinf(y) * cosf(p));
  w->motionFacet.setLookDir(tpsLookDir);
  // The aim pitch follows how steeply the move frame's forward axis points up or down, not
  // lookDir.
  aimPitch = elevation_of(axis(hero_move_frame, 2).y);
  w->setAimPitch(aimPitch, 0.f, false);
}
