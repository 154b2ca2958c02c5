// The game core's sound: projects, volumes, reverb and the per-frame update.
#include "gameSound.h"
#include <sound/ost_sound.h>
#include <sound/ost_soundSystem.h>
#include <sound/ost_reverb.h>
#include <fmod/fmod_event.h>
#include <physics/ost_physWorld.h>
#include <ioSys/ost_files.h>
#include <debug/ost_fatal.h>
#include <string>

// Sets sound up once at start rather than per level. game_sound_init starts sound, loads
// "sounds.fev" and the voice project, sets the volumes and creates the reverb. update_game_sound
// places listener 0 at the camera each frame and steps the reverb, and game_sound_term releases
// everything in reverse order.
ReverbController *game_reverb = nullptr;

static bool game_level_loaded() { return currentPhysWorld != nullptr; }

// Skipped when the file does not exist; the load result and project pointer are not kept.
static void load_project(FMOD::EventSystem *es, const char *file)
{
  FMOD::EventProject *p = nullptr;
  if (file_exists(file))
    es->load(file, nullptr, &p);
}

void game_sound_init()
{
  init_sound_if_enabled();
  FMOD::EventSystem *es = soundSystemHandles.eventSystem;
  if (!es)
    return;
  load_project(es, "sounds.fev");
  // The voice project's file is the name the sound system reports, plus ".fev".
  load_project(es, (std::string(sound_system_get_voice_project()) + ".fev").c_str());
  set_sound_volumes();
  reverb_level_loaded = game_level_loaded;
  game_reverb = new ReverbController;
  // If the "base" reverb cannot be made, its zones and the controller are freed and game_reverb
  // stays null, so the frame update skips reverb.
  if (!create_base_reverb(*game_reverb))
  {
    release_reverb_zones(*game_reverb);
    delete game_reverb;
    game_reverb = nullptr;
  }
}

void game_sound_term()
{
  if (game_reverb)
  {
    release_reverb_zones(*game_reverb);
    delete game_reverb;
    game_reverb = nullptr;
  }
  if (soundSystemHandles.eventSystem)
    soundSystemHandles.eventSystem->unload();
  if (fmod_shutdown_routine)
    fmod_shutdown_routine();
  fmod_shutdown_routine = nullptr;
  sound_player = null_sound_player();
}

void update_game_sound(const TMatrix &camera_tm)
{
  FMOD::EventSystem *es = soundSystemHandles.eventSystem;
  if (!es)
    return;
  // Column 3 is the camera's position, column 1 up and column 2 forward; the reverb is mixed at
  // that position.
  Point3 pos = camera_tm.getcol(3), up = camera_tm.getcol(1), fwd = camera_tm.getcol(2);
  FMOD_VECTOR p{pos.x, pos.y, pos.z}, v{0, 0, 0}, f{fwd.x, fwd.y, fwd.z}, u{up.x, up.y, up.z};
  FMOD_RESULT r = es->set3DListenerAttributes(0, &p, &v, &f, &u);
  if (r != FMOD_OK)
    OST_FATAL("FMOD error:\n%s", FMOD_ErrorString(r));
  if (game_reverb)
    update_reverb_mix(*game_reverb, pos);
  SoundEventLock lock; // the loading thread may be looking events up
  es->update();
}

void game_sound_reverb_reload()
{
  if (game_reverb)
    load_reverb_config(*game_reverb);
}
