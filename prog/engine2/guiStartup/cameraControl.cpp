// The current camera controller, fly mode and its controller.
#include <gui/ost_cameraController.h>
#include <gui/ost_shortcuts.h>
#include <guiLua/ost_guiStartup.h>
#include <guiLua/ost_guiIds.h>
#include <console/ost_console.h>
#include <workCycle/ost_workCycle.h>

// The controller whose act, afterInput and beforeRender the work-cycle hooks call each frame; null
// means none.
ICameraController *currentCameraController = nullptr;
// The controller to go back to when fly mode is turned off.
ICameraController *saved_camera_controller = nullptr;
static FlyModeController *fly_mode_controller = nullptr;

static TMatrix identity_tm()
{
  TMatrix m;
  m.identity();
  return m;
}
// The transform fly mode starts from each time it is turned on.
TMatrix camera_tm = identity_tm();

int keyboard_up_event_id() { return KEYBOARD_UP_EVENT; }

void switch_camera_controller(ICameraController *c)
{
  ICameraController *old = currentCameraController;
  // Switching to the current controller does nothing. Otherwise the old one is deactivated before
  // the new one is activated.
  if (old == c)
    return;
  if (old)
    old->deactivate();
  currentCameraController = c;
  if (c)
    c->activate();
}

static const char *const FLY_SHORTCUTS[9] = {"fly/move_left", "fly/move_right", "fly/move_up", "fly/move_down",
  "fly/move_forw", "fly/move_rev", "fly/turbo", "fly/move_w_up", "fly/move_w_down"};
// The camera flag of each shortcut, in the order above.
static const int FLY_BITS[9] = {FlyCamera::MOVE_LEFT, FlyCamera::MOVE_RIGHT, FlyCamera::MOVE_UP, FlyCamera::MOVE_DOWN,
  FlyCamera::MOVE_FORW, FlyCamera::MOVE_REV, FlyCamera::TURBO, FlyCamera::MOVE_W_UP, FlyCamera::MOVE_W_DOWN};

FlyModeController::FlyModeController() : camera(new FlyCamera)
{
  for (int i = 0; i < 9; i++)
  {
    // Starts at -1 because gui_shortcut_id_set releases the previous id before storing the new
    // one.
    ids[i] = -1;
    gui_shortcut_id_set(ids[i], FLY_SHORTCUTS[i]);
  }
  group = register_shortcut_group("flymode", ids, 9);
  add_shortcut_handler(group);
}

FlyModeController::~FlyModeController()
{
  if (group)
  {
    // The handler is removed before its group is unregistered. The nine shortcut ids are released
    // last.
    remove_shortcut_handler(group);
    unregister_shortcut_group(group);
    group = nullptr;
  }
  delete camera;
  camera = nullptr;
  event_class_ids_release(9, ids);
}

void FlyModeController::act(float mouse_dx, float mouse_dy)
{
  // While the console is visible, the camera gets no act at all, so it neither moves nor slows.
  if (ConsoleDriver *con = get_console_driver())
    if (con->isVisible())
      return;
  for (int i = 0; i < 9; i++)
  {
    // Each flag is set or cleared every frame from its shortcut, so a released key stops its move
    // at once.
    if (is_shortcut_active(get_shortcut_entry(ids[i])))
      camera->flags |= FLY_BITS[i];
    else
      camera->flags &= ~FLY_BITS[i];
  }
  camera->act(act_dt, mouse_dx, mouse_dy);
}

bool FlyModeController::getCameraTm(TMatrix &m)
{
  camera->getTm(m);
  return true;
}

FlyModeController *get_fly_mode_controller()
{
  if (!fly_mode_controller)
    fly_mode_controller = new FlyModeController;
  return fly_mode_controller;
}

void toggle_fly_mode()
{
  FlyModeController *fly = get_fly_mode_controller();
  if (currentCameraController == fly)
  {
    // Turning fly mode off goes back to the saved controller and forgets it.
    if (saved_camera_controller && saved_camera_controller != fly)
      switch_camera_controller(saved_camera_controller);
    saved_camera_controller = nullptr;
    return;
  }
  // Turning fly mode on saves the current controller and places the fly camera at camera_tm before
  // switching.
  saved_camera_controller = currentCameraController;
  fly->setCameraTm(camera_tm);
  switch_camera_controller(fly);
}

void release_fly_mode_controller()
{
  // Pointers to the controller are cleared directly, without deactivate, before it is deleted.
  if (currentCameraController == fly_mode_controller && fly_mode_controller)
    currentCameraController = nullptr;
  if (saved_camera_controller == fly_mode_controller)
    saved_camera_controller = nullptr;
  delete fly_mode_controller;
  fly_mode_controller = nullptr;
}
