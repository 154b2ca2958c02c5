#pragma once
// The hero's controller, which turns the player's input into the heroine's movement, view and
// aim, and the network player's inert controller. Main thread only.
#include <gameWorld/ost_gameCharController.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>

class ParagraphWalker;

// The control switches: written by the player input controller and the settings, read by the
// hero's controller and the game's script functions.
struct PlayerControlSwitches
{
  float mouseTurnSensX = 1.f, mouseTurnSensY = 1.f;
  float mouseVertSign = -1.f; // -1 normal, +1 inverted
  bool alwaysRun = true;
  float moveToTurn = 0.f; // turn x gained per unit of move x
  bool rumble = true;
  bool tpsCameraOff = true; // the hero's view is free
};
extern PlayerControlSwitches player_controls;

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
  bool cameraShake = false; // a request of this act; the player input clears it every act
  Point3 handedPos = Point3(0, 0, 0); // the last position the player's camera handed over
  bool hasHandedPos = false;

  // Free view while the third-person camera is off.
  SamplePlayerController();

  const RuntimeClassDesc *getRuntimeClass() override;
  // Fatal "Unsupported controlled object class" when the controlled object is no humanoid;
  // input and view steps while it is the scene's hero; the input becomes the last input.
  void update(float dt, int clock_ms) override;
  // Both wrapped into [-pi, pi]; the pitch then held within the pitch limits.
  virtual void setViewAngles(float yaw, float pitch);

  void handPos(const Point3 &p)
  {
    handedPos = p;
    hasHandedPos = true;
  }

  void inputStep(ParagraphWalker *w);
  void viewStep(ParagraphWalker *w, float dt);
};

// The camera orientation the stick is read against, shared by every hero controller.
extern TMatrix hero_move_frame;
// The way a stick (x right, y forward) moves her under a camera matrix: along the camera's right
// and forward laid flat on the ground, so a camera looking down walks her as fast as a level one.
// A camera looking straight down takes its up axis as forward. Unit, or zero without input.
Point3 camera_move_dir(const TMatrix &camera, float x, float y);

// Drives nothing: the network player's walker moves by what the network tells it.
class NetPlayerController : public GameCharacterController
{
public:
  const RuntimeClassDesc *getRuntimeClass() override;
  void update(float, int) override {}
};

extern const RuntimeClassDesc sample_player_controller_class_desc;
extern const RuntimeClassDesc net_player_controller_class_desc;
