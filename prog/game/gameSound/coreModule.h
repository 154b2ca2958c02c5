#pragma once
// The game core: the start-up module "resources@tpscore" that brings the game's resources, effects,
// sound, shadows and omni lights up once and takes them down at quit; the per-level sound set-up
// (the event project "sounds.fev" on the first level, the voice banks per language and level), the
// per-frame sound update (listener, occlusion, reverb) and the device-reset handler.
#include <3d/ost_drv3d.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <startup/ost_startup.h>
#include <util/ost_string.h>

namespace FMOD
{
class Channel;
class EventProject;
} // namespace FMOD
class ReverbController;

class TpsCoreModule final : public StartupModule
{
public:
  String loadedLanguage;                            // the voice language of languageProject
  String loadedLevel;                               // the level of levelProject (empty: none)
  FMOD::EventProject *languageProject = nullptr;    // "<language>_voice_selka.fev"
  FMOD::EventProject *levelProject = nullptr;       // "<language>_voice_<level>.fev"
  bool mainMenu = false;    // the first set-up skips the voice banks
  bool soundLoaded = false; // "sounds.fev" has been loaded (or tried)

  TpsCoreModule() : StartupModule(100, 0x20) {}
  const char *getName() override { return "resources@tpscore"; }
  // Job manager, resource and effect factories, the effect interface, the start-up preload lists
  // of "config/preload_res.blk" ("__permanent" and "__onStart" held, the packs of "__onStart"
  // loaded unless it is asynchronous), sound, shadows and omni lights, the frame's shader blocks
  // and the screen and scene-target sizes.
  void doInit() override;
  // The running level, the reverb, the event projects and the sound library, the shadows, the
  // effect interface, the preload lists and the game resources, in that order.
  void doTerm() override;
};
extern TpsCoreModule *tps_core_module;

// start_game's part: installs the device-reset handler, makes the module once (the main-menu flag
// when current_scene_path names "mainmenu") and registers it. Answers the module.
TpsCoreModule *register_tps_core_module();

// Per level, on the loading thread: "sounds.fev" (media path "sounds/") the first time, then the
// language and level voice banks as the voice language and the level change; the volumes from the
// settings, the master muted until the first frame, and the reverb.
void setup_level_sound();
// Mutes the category "master", keeping the volume it had unless a restore is pending already; with
// restore_next_frame the next update_sound_frame gives that volume back.
void mute_master_sound(bool restore_next_frame);
// Each frame from the main scene's before-render, with the camera's world matrix: the master
// restore, listener 0 (at the camera, or by the hero walker with sound_listener_by_hero), the
// channels' occlusion (sound_use_occlusion), the reverb mix and the event system's update.
void update_sound_frame(float game_sec, const TMatrix &camera_tm);

// Where listener 0 goes for a camera at cam and a hero at hero: 5 units from the hero towards
// the camera when farther than 10, else half-way.
Point3 sound_listener_position(const Point3 &cam, const Point3 &hero);
// The hero's position for the listener; false without a hero walker. Tests put their own.
extern bool (*sound_hero_position)(Point3 &out);
// Direct and reverb occlusion of a sound at pos heard from listener, through the static scene's
// collision and the physical materials' occlusion factors.
void sound_occlusion(const Point3 &listener, const Point3 &pos, float &direct, float &reverb);

// The reverb zone set (null without sound, before the first level or when "base" is missing).
extern ReverbController *game_reverb;
// "reverb_reload": reads "config/reverb.blk" again.
void reverb_reload();
// Unloads the running level at term (the level flow installs it; null: nothing to unload).
extern void (*tps_core_unload_level)();

// Around a device reset. Before: the level effects', the environment lens flares' and the game
// scene's effects' device objects go. After: the material state blocks are rebuilt, the post-effect
// chain made again with "prev_frame_tex" rebound, a pause in progress captures its frame again,
// and one black frame is presented.
void tps_before_device_reset();
void tps_after_device_reset();
extern const Device3dResetHandler tps_device_reset_handler;

// The shader blocks of the frame and the scenes (-1 when the dump has none), and the screen and
// scene render-target sizes, as the core took them at start.
struct TpsFrameSetup
{
  int frameBlock = -1, staticSceneBlock = -1, dynamicSceneBlock = -1, dynamicShadowSceneBlock = -1;
  int screenW = 0, screenH = 0, sceneW = 0, sceneH = 0;
};
extern TpsFrameSetup tps_frame_setup;
