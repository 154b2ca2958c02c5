#pragma once
// The player input (least form until the game application lands): every act it fills the input
// record of the scene hero's player controller from the keyboard and the mouse, and gives that
// controller the player's camera. Main thread only.
class PlayerController;
class GameCamera;

// One act's input as the hero controller reads it.
struct PlayerInputFrame
{
  int j1x = 0, j1y = 0; // stick: W/S/A/D or the arrow keys deflect it by 1000, by 300 with a Shift held
  int but = 0;          // bit 0 left, bit 1 right mouse button; 8 Space (jump); 0x20 C or Ctrl (crouch)
  float turnX = 0.f, turnY = 0.f; // radians per second: the act's mouse movement x 0.005 / dt
};
// The frame from the raw keyboard and mouse states (no turning for a dt of 0 or less).
PlayerInputFrame read_player_input(float dt);
// Copies the stick, the buttons and the turn rates into the controller's input record.
void apply_player_input(PlayerController *pc, const PlayerInputFrame &f);

// Whether the game uses the third-person camera: use_tps_camera of "config/cameras.blk", read on
// first use; the reset reads it again on the next use.
bool use_tps_camera();
void reset_use_tps_camera();

// One act: the idle time of the camera controls, then, when the current game scene has a hero with
// a player controller, its input; a controller without a camera gets the player's (made for the
// hero on first need: a TpsCamera when the game uses it, else a LinkCamera, and acted once by 0.1).
void player_input_act(float dt);
void player_input_act(float dt, const PlayerInputFrame &f);
// The player's camera (null before one is made); the release deletes it.
GameCamera *player_input_camera();
void player_input_release();
