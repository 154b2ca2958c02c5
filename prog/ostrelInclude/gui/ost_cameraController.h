#pragma once
#include <math/ost_tmatrix.h>
#include <stdint.h>

// The game's camera and input controllers: the one current controller gets the input that no
// GUI node took, is acted with the mouse movement and gives the camera transform. Fly mode
// swaps in the free-flying FlyModeController. Main thread only.

class ICameraController
{
public:
  virtual ~ICameraController() {}
  virtual const char *getName() = 0;
  virtual void activate() {}
  virtual void deactivate() {}
  // Answers whether the controller took the input.
  virtual bool onMouseEvent(float /*x*/, float /*y*/, int /*buttons*/, int /*prev_buttons*/, void * /*event*/)
  {
    return false;
  }
  // event_id: the input kind, keyboard_up_event_id() for a release.
  virtual bool onKeyboardEvent(int /*key_code*/, int /*event_id*/, void * /*event*/) { return false; }
  virtual bool onShortcut(int /*id*/) { return false; }
  virtual void act(float /*mouse_dx*/, float /*mouse_dy*/) {}
  // Once per drawn frame after the queued input (update).
  virtual void afterInput() {}
  // Inside the GUI's 2D pass, before the GUI tree (render).
  virtual void beforeRender() {}
  virtual bool getCameraTm(TMatrix & /*tm*/) { return false; }
  virtual void setCameraTm(const TMatrix & /*tm*/) {}
  virtual void getFov(float & /*fov*/) {}
  // Whether the GUI cursor may be drawn.
  virtual bool allowsGuiMouse() { return true; }
  virtual bool isValidController() { return false; }
};

// The input kind of key releases (KEYBOARD_UP_EVENT).
int keyboard_up_event_id();

extern ICameraController *currentCameraController;
// Makes c current: the old one gets deactivate, then c activate (nothing when c is current).
void switch_camera_controller(ICameraController *c);

// The camera transform the game took from the current controller for the last frame (identity
// while none gave one); fly mode starts from it.
extern TMatrix camera_tm;

// The free camera of fly mode: yaw, pitch and roll from the mouse, damped motion from its flags.
class FlyCamera
{
public:
  enum : int
  {
    MOVE_FORW = 0x001,
    MOVE_REV = 0x002,
    MOVE_LEFT = 0x004,
    MOVE_RIGHT = 0x008,
    MOVE_W_UP = 0x010,
    MOVE_W_DOWN = 0x020,
    MOVE_UP = 0x040,
    MOVE_DOWN = 0x080,
    TURBO = 0x100,
    ROLL_LEFT = 0x200,
    ROLL_RIGHT = 0x400,
  };

  float yawSpeed, pitchSpeed, rollSpeed;
  float speed, turboSpeed;
  float movingDamping, idleDamping;
  float yawSlowDown, pitchSlowDown, yawSpeedUp, pitchSpeedUp;
  int flags;
  TMatrix tm, itm;
  Point3 vel;
  float yaw, pitch, roll;
  float yawRate, pitchRate, rollRate;
  bool itmValid;

  FlyCamera();
  virtual ~FlyCamera() {}
  virtual void resetParams();
  virtual void resetState();
  virtual void act(float dt, float mouse_dx, float mouse_dy);
  virtual void getTm(TMatrix &out) const { out = tm; }
  virtual void getInvTm(TMatrix &out);
  // Takes yaw and pitch from the Z axis; roll becomes 0, rates and velocity stay.
  virtual void setTm(const TMatrix &m);
};

struct ShortcutGroup;

// The controller of fly mode, with the shortcut group "flymode" (enabled while it lives).
class FlyModeController final : public ICameraController
{
public:
  ShortcutGroup *group = nullptr;
  // "fly/move_left", "fly/move_right", "fly/move_up", "fly/move_down", "fly/move_forw",
  // "fly/move_rev", "fly/turbo", "fly/move_w_up", "fly/move_w_down"
  int ids[9];
  FlyCamera *camera;

  FlyModeController();
  ~FlyModeController() override;
  const char *getName() override { return "flymode"; }
  bool onMouseEvent(float, float, int, int, void *) override { return true; }
  // Moves nothing while the console is shown.
  void act(float mouse_dx, float mouse_dy) override;
  bool getCameraTm(TMatrix &m) override;
  void setCameraTm(const TMatrix &m) override { camera->setTm(m); }
  bool allowsGuiMouse() override { return false; }
  bool isValidController() override { return true; }
};

// Made on first use and kept.
FlyModeController *get_fly_mode_controller();
// The controller that fly mode replaced (null for none).
extern ICameraController *saved_camera_controller;
// Enters fly mode at camera_tm, remembering the current controller, or goes back to the saved
// one (fly mode stays when none was saved).
void toggle_fly_mode();
