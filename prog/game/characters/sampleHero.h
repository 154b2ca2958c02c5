#pragma once
// The hero's controller, which turns the player's input into the heroine's movement, view and
// aim, and the network player's inert controller. Main thread only.
#include <gameWorld/ost_gameCharController.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>

class ParagraphWalker;

class SamplePlayerController : public PlayerController
{
public:
  static constexpr float MAX_PITCH = 1.3962634f; // 80 degrees

  Point3 cameraPos = Point3(0, 0, 0), cameraDir = Point3(0, 0, 1); // the camera, as last copied
  int moveType = 0;                       // last given to the walker (CMT_)
  Point3 moveDir = Point3(0, 0, 0);       // unit or zero
  int jump = 0;                           // 0 or 1
  Point3 lookDir = Point3(0, 0, 1);       // the player's view direction, unit
  bool freeView;                          // the third-person camera is not used
  float yawChange = 0.f, aimPitch = 0.f;  // of the last third-person update
  Point3 tpsLookDir = Point3(0, 0, 1);    // given to the walker in third-person mode
  float yaw = 0.f, pitch = 0.f;           // of the free view
  float maxPitch = MAX_PITCH, minPitch = -MAX_PITCH;

  // Free view unless the game uses the third-person camera.
  SamplePlayerController();

  const RuntimeClassDesc *getRuntimeClass() override;
  // Fatal "Unsupported controlled object class" when the controlled object is no humanoid;
  // input and view steps while it is the scene's hero; the input becomes the last input.
  void update(float dt, int clock_ms) override;
  // Both wrapped into [-pi, pi]; the pitch then held within the pitch limits.
  virtual void setViewAngles(float yaw, float pitch);

  void inputStep(ParagraphWalker *w);
  void viewStep(ParagraphWalker *w, float dt);
};

// The camera orientation the stick is read against, shared by every hero controller.
extern TMatrix hero_move_frame;

// Drives nothing: the network player's walker moves by what the network tells it.
class NetPlayerController : public GameCharacterController
{
public:
  const RuntimeClassDesc *getRuntimeClass() override;
  void update(float, int) override {}
};

extern const RuntimeClassDesc sample_player_controller_class_desc;
extern const RuntimeClassDesc net_player_controller_class_desc;
