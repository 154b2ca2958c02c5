#pragma once
// The game core's sound steps (least form until the game application lands): start-up with the
// event projects, volumes and reverb, the per-frame update at the camera, and shutdown.
#include <math/ost_tmatrix.h>

class ReverbController;

// After the start-up modules: starts sound when the settings enable it, loads "sounds.fev" and
// the voice project, sets the volumes and creates the reverb (none when it cannot be made).
void game_sound_init();
// Releases the reverb, unloads the projects, shuts the library down, back to the null player.
void game_sound_term();
// Each frame: listener 0 at the camera, the reverb step, the event system's update.
void update_game_sound(const TMatrix &camera_tm);
// "reverb_reload": reads "config/reverb.blk" again.
void game_sound_reverb_reload();

extern ReverbController *game_reverb;
