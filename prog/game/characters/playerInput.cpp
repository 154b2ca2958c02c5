/*
 * Turns the raw keyboard and mouse state into one PlayerInputFrame per act and copies it into the
 * player controller of the current scene's hero. One file-static PlayerCamera holds the player's
 * camera and the controller it was lent to. player_input_act makes that camera again whenever it
 * is missing or aims at an entity other than the hero. Taking the camera back from a controller
 * clears the controller's pointer only if it still points at this camera. The third-person choice
 * is read from the cameras config once and cached in tps_camera_state until the reset.
 */
#include "playerInput.h"
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_gameScene.h>
#include <input/ost_input.h>

namespace
{
// Raw-input make codes (0x80 for the E0 keys).
enum
{
  KEY_W = 0x11,
  KEY_A = 0x1E,
  KEY_S = 0x1F,
  KEY_D = 0x20,
  KEY_C = 0x2E,
  KEY_LCTRL = 0x1D,
  KEY_LSHIFT = 0x2A,
  KEY_RSHIFT = 0x36,
  KEY_SPACE = 0x39,
  KEY_UP = 0xC8,
  KEY_LEFT = 0xCB,
  KEY_RIGHT = 0xCD,
  KEY_DOWN = 0xD0,
  KEY_RCTRL = 0x9D,
};

int tps_camera_state = -1; // -1 not read yet

// The camera and the controller that was given it (held, so that it can be taken back).
struct PlayerCamera
{
  GameCamera *camera = nullptr;
  RefPtr<PlayerController> user;
  ~PlayerCamera() { release(); }
  void release()
  {
    // The old user's pointer is cleared only while it still refers to this camera, so a controller
    // that was given another camera keeps it.
    if (user && user->camera == camera)
      user->camera = nullptr;
    user.release();
    delete camera;
    camera = nullptr;
  }
};
PlayerCamera &player_camera()
{
  static PlayerCamera c;
  return c;
}
} // namespace

PlayerInputFrame read_player_input(float dt)
{
  const KeyboardRawState &k = keyboard_raw_state;
  PlayerInputFrame f;
  // Opposite keys cancel out. D alone gives j1x 1000, D with Shift gives 300, and D with A gives
  // 0.
  int full = k.isKeyDown(KEY_LSHIFT) || k.isKeyDown(KEY_RSHIFT) ? 300 : 1000;
  auto down = [&](int a, int b) { return k.isKeyDown(a) || k.isKeyDown(b); };
  f.j1x = (down(KEY_D, KEY_RIGHT) ? full : 0) - (down(KEY_A, KEY_LEFT) ? full : 0);
  f.j1y = (down(KEY_W, KEY_UP) ? full : 0) - (down(KEY_S, KEY_DOWN) ? full : 0);
  // Only the first two mouse button bits are kept, giving values 0 to 3.
  f.but = (mouse_raw_state.buttons & 3u);
  if (k.isKeyDown(KEY_SPACE))
    f.but |= 8;
  if (k.isKeyDown(KEY_C) || k.isKeyDown(KEY_LCTRL) || k.isKeyDown(KEY_RCTRL))
    f.but |= 0x20;
  if (dt > 0.f)
  {
    // Example: a deltaX of 20 in an act of 0.02 s gives 20 × 0.005 / 0.02 = 5 radians per second.
    f.turnX = mouse_raw_state.deltaX * 0.005f / dt;
    f.turnY = mouse_raw_state.deltaY * 0.005f / dt;
  }
  return f;
}

void apply_player_input(PlayerController *pc, const PlayerInputFrame &f)
{
  pc->input.j1x = f.j1x;
  pc->input.j1y = f.j1y;
  pc->input.but = f.but;
  pc->input.turnX = f.turnX;
  pc->input.turnY = f.turnY;
}

bool use_tps_camera()
{
  // A state of -1 means the config has not been read yet, so it is read on the first call after
  // start or after reset_use_tps_camera.
  if (tps_camera_state < 0)
    tps_camera_state = load_cameras_config().useTpsCamera ? 1 : 0;
  return tps_camera_state == 1;
}
void reset_use_tps_camera() { tps_camera_state = -1; }

GameCamera *player_input_camera() { return player_camera().camera; }
void player_input_release() { player_camera().release(); }

void player_input_act(float dt) { player_input_act(dt, read_player_input(dt)); }

void player_input_act(float dt, const PlayerInputFrame &f)
{
  // Any turn resets the idle time; only a positive dt adds to it.
  if (f.turnX != 0.f || f.turnY != 0.f)
    player_input_idle_time = 0.f;
  else if (dt > 0.f)
    player_input_idle_time += dt;
  GameEntity *hero = currentGameScene ? currentGameScene->getHero() : nullptr;
  PlayerController *pc = player_controller_of(hero);
  if (!pc)
    return;
  apply_player_input(pc, f);
  // A controller that already has a camera keeps it, whether that camera is this one or another,
  // and nothing more is checked this act.
  if (pc->camera)
    return;
  PlayerCamera &pcam = player_camera();
  // The camera is rebuilt when none exists or its target is no longer this hero, and it is acted
  // once so it has a pose before first use.
  if (!pcam.camera || pcam.camera->target.get() != hero)
  {
    pcam.release();
    if (use_tps_camera())
      pcam.camera = create_tps_camera(hero);
    else
      pcam.camera = create_link_camera(hero);
    pcam.camera->act(0.1f);
  }
  // When the camera moves to another controller, the previous holder loses its pointer only if it
  // still points at this camera.
  if (pcam.user.get() != pc)
  {
    if (pcam.user && pcam.user->camera == pcam.camera)
      pcam.user->camera = nullptr;
    pcam.user = pc;
  }
  pc->camera = pcam.camera;
}
