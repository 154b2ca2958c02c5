#pragma once
// Walker creation: a new walker's controller by walker type, its place clear of the walkers
// already in the scene and its set-up from its settings file. Main thread.
#include <math/ost_tmatrix.h>

class Walker;
class DataBlock;

enum
{
  WALKER_TYPE_HERO = 0, // SamplePlayerController
  WALKER_TYPE_AI = 1,   // AIController
  WALKER_TYPE_NET = 2,  // NetPlayerController
  WALKER_TYPE_NONE = 3, // no controller
};

// Fatal "Invalid walker type %d" for another type. The settings come from the named settings
// cache (an empty block when it has none); res_name, tex_from and tex_to go to the walker's
// set-up. A controller the walker had is released. Only the hero is put on the ground.
void createObjs(Walker *w, int walker_type, const TMatrix &tm, const char *settings_name, const char *res_name,
  const char *tex_from, const char *tex_to);

// The walker moved away from every walker of the current scene that it overlaps: steps of
// (f x r1, f x r2) sideways with r1, r2 from the engine's generator, from the eleventh step on
// also 0.2 upwards, where f is the sum of both radii x 1.01 (a quarter when both have mass);
// heights less than 2 apart count as equal.
void separate_walker(Walker *w, float radius, float mass);

// The empty block of walkers without settings.
const DataBlock &empty_walker_settings();
