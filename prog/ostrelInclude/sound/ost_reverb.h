#pragma once
// Reverb that follows the space around the camera: a fixed fan of rays probes the static level
// geometry, one ray per frame, and each reverb property is blended between its enclosed (x) and
// open (y) value of "config/reverb.blk" by how much of the fan is blocked.
#include <fmod/fmod.h>
#include <generic/ost_tab.h>
#include <math/ost_point2.h>
#include <math/ost_point3.h>

namespace FMOD
{
class EventReverb;
}

struct ReverbRay
{
  Point3 dir; // unit length
  float maxLength;
  float length;
};

class ReverbController
{
public:
  Tab<ReverbRay> closeRays, openRays;
  float closeSum = 0, closeMax = 0, openSum = 0, openMax = 0;
  int nextRay = 0;
  Point2 decayTime, reflections, reflectDelay, reverbDelay, hfReference, diffusion, room, roomHF, reverb;
  FMOD_REVERB_PROPERTIES props{};
  FMOD::EventReverb *reverbObj = nullptr;
  bool debug = false;
  float forceMixFactor = -1.f;
  // The factors of the last mix (before forcing), for the debug line and tests.
  float closeFactor = 0, openFactor = 0;
};

// False without an event system, without the preset "base" or when no reverb object is made.
bool create_base_reverb(ReverbController &rc);
void build_reverb_rays(ReverbController &rc);
void load_reverb_config(ReverbController &rc);
// Once per frame at the camera position: traces one ray and hands the mix to the reverb.
void update_reverb_mix(ReverbController &rc, const Point3 &camera_pos);
void release_reverb_zones(ReverbController &rc);

// Installed by the game: true while a level is loaded (its physics world exists). Without it no
// level counts as loaded and the reverb stays off.
extern bool (*reverb_level_loaded)();
