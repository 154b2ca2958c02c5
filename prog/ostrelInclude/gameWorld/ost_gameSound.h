#pragma once
// The game's view of the sound event system: named events started at a 3D position. The system
// is one replaceable object; without event system handles (sound off) nothing is made.
#include <math/ost_point3.h>

namespace FMOD
{
class EventSystem;
class System;
} // namespace FMOD

class SoundEvent
{
public:
  virtual ~SoundEvent() = default; // stops and frees the event
  virtual bool isValid() const = 0;
  virtual bool isPlaying() const = 0;
  // Creates the instance, installs the end callback and starts it.
  virtual void start() = 0;
  virtual void set3DAttributes(const Point3 &pos) = 0;
};

class GameSoundSystem
{
public:
  virtual ~GameSoundSystem() = default;
  // False while sound is off (no event system).
  virtual bool hasEventSystem() = 0;
  // An event found by its group path and name, or by its name alone; null when sound is off.
  virtual SoundEvent *createEvent(const char *name) = 0;
};

// The event system of the sound library, handed over by the level loader (nulls: sound off).
struct SoundSystemHandles
{
  FMOD::System *system = nullptr;
  FMOD::EventSystem *eventSystem = nullptr;
};
extern SoundSystemHandles soundSystemHandles;

// The installed system; by default the one over soundSystemHandles.
GameSoundSystem &game_sound_system();
// Installs s (null: the default); answers the previous one.
GameSoundSystem *set_game_sound_system(GameSoundSystem *s);
