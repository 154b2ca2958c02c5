#pragma once
// The player input controller "sample": each act it turns the mouse, the "tps" shortcuts and the
// pad's sticks into the hero controller's input, owns the hero's cameras (the linked camera and
// the third-person camera of "config/cameras.blk") and gives the frame its camera. One object,
// made on first use and kept; main thread only.
#include <gui/ost_cameraController.h>
#include <gameWorld/ost_cameraPaths.h>
#include <gameWorld/ost_cameras.h>
#include <util/ost_zObject.h>
#include <sampleHero.h>

class DataBlock;
class JoystickClassDriver;
class JoystickDevice;
class Walker;

// The control switches (player_controls) are declared with the hero's controller, which reads them.

// The "tps" shortcut slots.
enum TpsShortcut
{
  TPS_LEFT = 0,
  TPS_RIGHT,
  TPS_FWD,
  TPS_BACK,
  TPS_JUMP,
  TPS_CROUCH,
  TPS_CAMERA_ZIN,
  TPS_CAMERA_ZOUT,
  TPS_BTN_SPEC,
  TPS_BTN2,
  TPS_BTN3,
  TPS_QUICK_LOAD,
  TPS_QUICK_SAVE,
  TPS_CAMERA_MOUSETURN,
  TPS_WEAPON_ZOOM,
  TPS_FIRE_PRIMARY,
  TPS_FIRE_SECONDARY,
  TPS_UNNAMED_17,
  TPS_USE,
  TPS_GAME_MENU,
  TPS_UNNAMED_20,
  TPS_RUN_MODE,
  TPS_ACTION3,
  TPS_ACTION4,
  TPS_ACTION5,
  TPS_ACTION6,
  TPS_SHORTCUT_COUNT
};
// Slot names ("tps/left", ...; null for the two unnamed slots).
extern const char *const tps_shortcut_names[TPS_SHORTCUT_COUNT];
// The slots' event ids (-1 for an unnamed slot or before registration).
extern int tps_shortcut_ids[TPS_SHORTCUT_COUNT];
// Names every slot (releasing its previous id) and registers the group "tps" with the 26 ids (a
// group registered before is replaced).
void register_tps_shortcuts();
// The group "tps" (null before registration).
struct ShortcutGroup *tps_shortcut_group();

// The hero controller's action bits that the act owns (cleared and set anew each act).
enum
{
  HERO_BUT_FIRE_PRIMARY = 0x01,
  HERO_BUT_FIRE_SECONDARY = 0x02,
  HERO_BUT_JUMP = 0x08,
  HERO_BUT_CROUCH = 0x20,
  HERO_BUT_BTN3 = 0x40,
  HERO_BUT_ACT_MASK = 0x6F,
};

class PlayerInputController final : public ICameraController
{
public:
  float projectionFactor = 1.3f; // 1 / tan(horizontal fov / 2)
  GameCamera *activeCamera = nullptr;
  LinkCamera *defaultCamera = nullptr; // owned
  TpsCamera *tpsCamera = nullptr;      // owned
  // The pad: the driver's user id of the game joystick's current device, found again through
  // the driver on every use, so a pad the driver has dropped is never touched (-1: none).
  int padUserId = -1;
  int axes[4] = {-1, -1, -1, -1}; // "L.Thumb.h", "L.Thumb.v", "R.Thumb.h", "R.Thumb.v"
  float padTurnSens[2] = {7.f, 7.f};
  float padTurnNonlin[2] = {1.f, 1.f};
  bool invertX = false, invertY = false;
  RefPtr<Walker> hero;
  CameraZoneTracker *zoneTracker = nullptr; // owned; made when the level has camera paths
  int cameraKind = 0;                       // 20 with the third-person camera, 0 with the linked one
  Point3 lookAtOffset = Point3(0, 0, 0);

  ~PlayerInputController() override;
  const char *getName() override { return "sample"; }
  void activate() override;
  void deactivate() override;
  void act(float mouse_dx, float mouse_dy) override;
  bool getCameraTm(TMatrix &tm) override;
  // Hands the transform's position to the hero's controller.
  void setCameraTm(const TMatrix &tm) override;
  void getFov(float &fov) override { fov = projectionFactor; }
  // Whether the game is paused: the scene frozen or game_pause_phase set.
  bool allowsGuiMouse() override;
  bool isValidController() override { return true; }

  void attach(Walker *w);
  void detach();
  // Takes the game joystick's current device and reads the pad settings.
  void padSetup();
  // The pad, found again by its id (null when the driver no longer has it).
  JoystickDevice *pad();
  // Turns the third-person camera towards dir (only while it is the active camera).
  void turnCamera(const Point3 &dir);

private:
  bool zoneCameraTm(TMatrix &tm);
};

// The controller, made on first use.
PlayerInputController *get_player_input();
// The controller when it exists (null before first use).
PlayerInputController *find_player_input();
// Detaches and deletes it (program end, tests).
void release_player_input();
// Settings applied: the controller (made when missing) reads its pad settings again.
void player_input_reread_pad_settings();

// set_hero_control: the controller attaches itself to w, then becomes the current camera
// controller. Called where player_input_defers_switch answers true (the level's loading job), the
// switch waits for activate_deferred_hero_control on the main thread.
void set_hero_control(Walker *w);
// Null: never defer. The level load installs its own.
extern bool (*player_input_defers_switch)();
// Main thread: makes the controller current when a deferred set_hero_control asked for it.
void activate_deferred_hero_control();
// turn_camera_to_dir.
void turn_camera_to_dir(const Point3 &dir);
// The horizontal field of view in degrees: stored as the controller's projection factor.
void set_player_fov(float degrees);
float get_player_fov();

// The game joystick's class driver the pad comes from (null: none); tests may replace it.
extern JoystickClassDriver *(*player_pad_driver)();
// The switch of the script shortcuts' "HeroControl" group (enable_hero_control_shortcuts; null:
// none); tests may replace it.
extern void (*hero_control_shortcuts_switch)(bool on);
// The current game time in ms, stamped into the hero controller's input.
extern int (*player_input_game_time)();

// The application hooks: the "tps" shortcuts at start-up, the controller and the fly camera at
// level start, the detach at level end.
void install_player_input_hooks();
