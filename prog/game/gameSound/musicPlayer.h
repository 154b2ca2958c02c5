#pragma once
// The music player: background music streamed from "music/<name>.ogg". Level scripts give it a
// fight and an ambient playlist (table `music`); it picks tracks at random from the list of the
// current mode, fades between tracks and modes, follows the script's root slot `combat_mode` and
// stays silent while the window is inactive (focus factor 0) or a loading screen is up (the
// enable count below 1). One process-wide object, main thread only; the sound library opens the
// streams on its own threads (non-blocking creation).
#include <generic/ost_tab.h>
#include <util/ost_nameMap.h>
#include <util/ost_string.h>
#include <fmod/fmod.h>
#include <stdint.h>

// The sound library calls of the player; the default goes to the game's sound system (absent
// without sound), tests install a recording one.
class MusicSoundLib
{
public:
  virtual ~MusicSoundLib() = default;
  virtual bool present() = 0;
  virtual FMOD_RESULT createStream(const char *name, FMOD_MODE mode, FMOD::Sound **sound) = 0;
  virtual FMOD_RESULT getOpenState(FMOD::Sound *s, FMOD_OPENSTATE *state) = 0;
  virtual FMOD_RESULT release(FMOD::Sound *s) = 0;
  virtual FMOD_RESULT playSound(FMOD::Sound *s, bool paused, FMOD::Channel **channel) = 0;
  virtual FMOD_RESULT setPriority(FMOD::Channel *c, int priority) = 0;
  virtual FMOD_RESULT setVolume(FMOD::Channel *c, float volume) = 0;
  virtual FMOD_RESULT setPaused(FMOD::Channel *c, bool paused) = 0;
  virtual FMOD_RESULT isPlaying(FMOD::Channel *c, bool *playing) = 0;
  virtual FMOD_RESULT stop(FMOD::Channel *c) = 0;
};
MusicSoundLib *game_music_sound_lib();

class MusicPlayer
{
public:
  enum
  {
    AMBIENT,
    FIGHT
  };
  NameMapCI fightList, ambientList; // a name's id is its track index
  int mode = AMBIENT;
  int track = -1;
  String rememberedName;
  String streamName; // the track whose stream is open or opening (what is heard); empty: none
  FMOD::Sound *sound = nullptr;
  FMOD::Channel *channel = nullptr;
  bool opening = false;
  Tab<FMOD::Sound *> deferredReleases;
  float focus = 1.f, curVolume = 1.f, volume = 1.f, fadeInSpeed = 0.5f, fadeOutSpeed = 1.f, musicVolume = 0.8f;
  bool fadingOut = false;
  uint32_t rnd = 12348765;
  MusicSoundLib *lib = nullptr; // null: game_music_sound_lib()
  // The enable count (music plays while it is 1 or more); the level restarter's count in the
  // game, the player's own otherwise.
  int ownEnableCount = 1;
  int (*enableCount)() = nullptr;

  MusicPlayer() = default;
  MusicPlayer(const MusicPlayer &) = delete;
  MusicPlayer &operator=(const MusicPlayer &) = delete;
  ~MusicPlayer();

  void addFighting(const char *name);
  void addAmbient(const char *name);
  void clearFighting();
  void clearAmbient();
  // Both lists replaced; a playing track that stays in its mode's list plays on without a fade.
  void setMusicList(const Tab<const char *> &fight, const Tab<const char *> &ambient);
  void update(float dt);
  // Picks and opens a new track of the current list.
  void advance();
  // Ends the current track at once; a stream still opening is released once it is ready.
  void stop();
  // Stops, empties both lists, ambient mode, no track.
  void reset();
  void setFocus(float f) { focus = f; }
  // `music_volume` of the block sound of the settings (the current one as default).
  void readMusicVolume();
  int enableCountNow() const { return enableCount ? enableCount() : ownEnableCount; }
  // state := state * 1103515245 + 12345; yields bits 16 to 30.
  int drawRandom();

  const NameMapCI &currentList() const { return mode == FIGHT ? fightList : ambientList; }

private:
  MusicSoundLib &sl();
  void applyVolume();
  bool fadeOutStep(float dt);
  void openingCheck();
  void clearList(int which);
};

extern MusicPlayer music_player;

// The script table `music` in the root table of the open machine.
void bind_music();
// Fills the game hooks' music members (focus, update, reset).
void install_music_hooks();
// Before the sound system shuts down: the music stops and forgets its sounds, which go with the
// system (a window deactivated later in the shutdown still updates the music).
void music_sound_system_closing();
