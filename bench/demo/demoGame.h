#pragma once
// The game brought up in this process as varnok brings it up, on the demo level of the game folder,
// with a device recorder in front of the driver's device; then frames stepped one by one: a fixed
// 0.01 s act, the work cycle's draw, the present, and the recorded draw replayed by a plain loop.
#include "../common/recordingDevice.h"
#include <string>
#include <vector>

namespace demogame
{
// The recorder in front of the device (one pass: the draw), once the device exists.
extern RecordingDevice *recorder;

// Runs the game in the game folder (a temporary data home whose "settings.blk" is the folder's with
// the resolution given, the level "demo" first) and calls started once the level runs; the program
// then exits with started's answer through the game's shutdown (0: the window closes as after
// varnok's last frame). False when the game folder's settings cannot be read or written; otherwise
// it does not return.
bool run(const char *program, const char *resolution, int (*started)());

// One act of 0.01 s: window messages, main-thread actions, the scene's act.
void act();
// The work cycle's draw of the current scene, recorded when record is set (the last recording is
// dropped first).
void draw(bool record);
// The pending frame presented.
void present();
// The recorded draw issued straight to the device between the driver's begin and end of scene.
void replay_draw();
// The device's back buffer on the present (the loop's frame).
void present_replayed();
// Waits until the rasteriser has finished what was issued (so its work counts where it was caused).
void finish();
// The back buffer's pixels (A8R8G8B8, rows top down); empty on failure.
std::vector<uint32_t> read_back_buffer(int &w, int &h);
// True while the demo level's main scene is the current one.
bool level_running();
// Runs the work cycle (the loading screen) until the demo level runs again, at most the seconds
// given; false when it does not.
bool wait_for_level(int seconds);
} // namespace demogame
