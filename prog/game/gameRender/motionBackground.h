#pragma once
// The motion background: a frame frozen into a texture and shown blurred, as the picture of a
// paused game or as a backdrop that keeps smearing along a direction behind the world. Two
// 256 x 256 targets used in turn (tex1 holds the picture), an eight-tap blur pass and a copy pass.
// Main thread, except creation with the world renderer on the loading thread.
#include <3d/ost_texMgr.h>
#include <shaders/ost_postFx.h>

class BaseTexture;
struct SQVM;

struct MotionBackground
{
  bool captureRequested = false, standing = false;
  BaseTexture *tex1 = nullptr, *tex2 = nullptr;
  TextureId id1 = BAD_TEXTUREID, id2 = BAD_TEXTUREID;
  PostFxRenderer blur, copy;
  float directionX = 0, directionY = 0, spreadFactor = 0, shiftFactor = 0;
  float pendingTime = 0;
  int texVar = -1, texszVar = -1, weightVars[8] = {}, texTmVars[8] = {};
};
// Null without a level.
extern MotionBackground *motion_background;

// The game's pause phase: 0 normal, 1 capture the paused frame, 2 paused frame shown.
extern int game_pause_phase;

void motion_background_create();
void motion_background_destroy();
// One pass into tex2 from tex1, then the two swap: tap i weighs a / 8 and samples the picture
// scaled by s = 1 - i d / 8 about its centre and shifted by (i - 3.5) / 7 times (b, c).
void motion_background_blur_pass(float weight, float shift_x, float shift_y, float zoom);
// The tap transform of pass tap i: (s, s, l b + 0.5 - 0.5 s, l c + 0.5 - 0.5 s).
void motion_background_tap(int i, float shift_x, float shift_y, float zoom, float out[4]);
// Script functions' work: start stores the smear and asks for a capture (nothing without the
// object); stop clears standing and the request.
void start_motion_background(float dir_x, float dir_y, float spread, float shift);
void stop_motion_background();
// In the opaque world pass: a requested capture copies the current target into tex1.
void motion_background_capture();
// The act step: while standing the pending time grows by dt.
void motion_background_act(float dt);
// Before the frame, while standing: one smear pass over the pending time.
void motion_background_update();
// Instead of the frame's clear while standing: depth and stencil cleared, the picture copied.
void motion_background_draw();
inline bool motion_background_standing() { return motion_background && motion_background->standing; }

// The script side: start_motion_background and stop_motion_background (four numbers, else
// "Incorrect function argument") in the root table of vm.
void bind_motion_background_script_api(SQVM *vm);
