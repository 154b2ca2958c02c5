#pragma once
// Sound module: brings the sound library and its event system up from the user's settings, gives
// the library a memory space of its own and installs the engine-wide plain sound player. Machines
// without a usable output run in a silent mode for the rest of the process: the pointers stay null
// and every sound operation does nothing.

#include <stdint.h>

namespace FMOD
{
class System;
class EventSystem;
} // namespace FMOD

// Plain playback of sound files and streams (GUI sounds, movie sound tracks). Volumes 0 to 1,
// loop counts -1 for endless.
class SoundPlayer
{
public:
  virtual void *loadSound(const char *name) = 0;
  virtual void startSound(void *sound, int loop_count, float volume) = 0;
  virtual void releaseSound(void *sound) = 0;
  virtual void *createStream(const char *name, bool looped) = 0;
  virtual void setStreamVolume(void *stream, float volume) = 0;
  virtual void playStream(void *stream, int loop_count, float volume) = 0;
  virtual void stopStream(void *stream) = 0;
  virtual void releaseStream(void *stream) = 0;

protected:
  ~SoundPlayer() = default;
};

// The handle the null player answers; the simple player takes it as no sound.
#define SOUND_PLAYER_INVALID_HANDLE ((void *)(uintptr_t)0xBAD0000)

SoundPlayer *null_sound_player();
SoundPlayer *simple_sound_player();
// The current player: the null player until init_fmod, again after the game core's termination.
extern SoundPlayer *sound_player;

// The module's own objects (null when sound is off or silent).
extern FMOD::EventSystem *fmod_event_system;
extern FMOD::System *fmod_system;
extern bool fmod_silent_mode; // set once, never cleared
// Set to shutdown_fmod by a successful start; the game core calls it and clears it.
extern void (*fmod_shutdown_routine)();

// The game's copies of the two pointers, taken by init_sound_if_enabled; every game sound
// operation reads these.
struct SoundSystemHandles
{
  FMOD::System *system = nullptr;
  FMOD::EventSystem *eventSystem = nullptr;
};
extern SoundSystemHandles soundSystemHandles;

// With `fmod_sound_enable` of the settings block `sound`: init_fmod, the start-up modules of
// mask 2, then the game's copies of the pointers. Without it no library call is made.
void init_sound_if_enabled();
// Starts the library (fatal "FMOD error:\n%s" on start-up errors; silent when no output opens).
void init_fmod();
// Releases the event system (or the plain system); the memory space goes unless silent.
void shutdown_fmod();
// Volumes of the categories "master" (1), "FX" (`sound_volume`) and "Speech" (`speech_volume`).
void set_sound_volumes();
// Changes with every start, so that objects resolved under an earlier event system see it gone.
extern unsigned fmod_start_count;
