#pragma once
// Game sound: sound events kept and played by scripts and native code, event info records that
// resolve an event once and fire it at positions, the list of fire-and-forget instances that a
// level unload stops, category pause and effects, and the waveform callbacks into scripts.
//
// Everything works on the game's copies of the library pointers (sound/ost_sound.h); with sound
// off every operation does nothing and answers its neutral value. What scripts see of groups,
// instances and effect units are 32-bit handles of one table (kind, index, generation): a value
// that names nothing live acts as unresolved or none.
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <stdint.h>
#include <mutex>

namespace FMOD
{
class Event;
class EventGroup;
class DSP;
} // namespace FMOD

// The event system is not thread-safe: sound events are looked up on the level-loading thread
// while the main thread plays, changes and updates events. Every operation here holds this one lock
// (recursive: the library's callbacks arrive inside the locked update), and so must a direct call
// into the event system, the per-frame update among them. Lock order: after the driver lock, the
// loading screen's drawLock and the texture manager's (nothing here takes them); before the audio
// device's lock.
std::recursive_mutex &sound_event_mutex();
class SoundEventLock
{
public:
  SoundEventLock() : guard(sound_event_mutex()) {}
  SoundEventLock(const SoundEventLock &) = delete;
  SoundEventLock &operator=(const SoundEventLock &) = delete;

private:
  std::lock_guard<std::recursive_mutex> guard;
};

class SoundEvent
{
public:
  // Resolves group path and event name, or the full event path when name is empty or null.
  SoundEvent(const char *path, const char *name);
  virtual ~SoundEvent(); // stops a held instance

  // Starts an instance unless one is held or the event is unresolved.
  void play(const Point3 *pos = nullptr);
  int stop();
  void keyOff(int param_index);
  void set3DAttributes(const Point3 *pos, const Point3 *vel);
  int getParamId(const char *name); // -2 when idle or missing
  void setParam(int index, float value);

  FMOD::Event *event = nullptr;      // the held instance, null when idle
  FMOD::EventGroup *group = nullptr; // null when unresolved
  int eventIndex = -1;
  unsigned startCount = 0; // the sound start it was resolved under

  static int liveCount;
};

// Event info record (script class SoundEventInfo).
struct SoundEventInfo
{
  int32_t groupHandle = 0;
  int32_t eventId = -1;
  int32_t eventHandle = 0;
  bool needCallback = false;
};

bool resolve_sound_event_path(const char *path, SoundEventInfo *rec);
void sound_system_play_sound(const Point3 &pos, SoundEventInfo *rec);
void sound_system_stop_sound(SoundEventInfo *rec);
void sound_system_init_cb(SoundEventInfo *rec);
void sound_system_set_pos_sound(const Point3 &pos, SoundEventInfo *rec);
void sound_system_set_event_parameter(SoundEventInfo *rec, const char *name, float value);
void sound_system_set_event_parameter_by_range(SoundEventInfo *rec, const char *name, float t);
void sound_system_event_keyoff(SoundEventInfo *rec, const char *name);
void sound_system_event_set_pause(SoundEventInfo *rec, bool pause);
int sound_system_get_event_state(SoundEventInfo *rec);
bool sound_system_is_event_playing(SoundEventInfo *rec);

// Level unload: stops the playing list (last first, immediately) and the category "master".
void sound_system_stop_all();
// Destroys the placed level sounds the level loader made and empties the list.
void clear_level_sounds(Tab<SoundEvent *> &placed_level_sounds);
void sound_system_pause_all_events(bool pause, const char *category_path);
// The unit's handle, 0 on any failure.
uint32_t sound_system_set_dsp_for_category(const char *category_path, int dsp_type);
void sound_system_remove_dsp(uint32_t dsp);
void sound_system_dsp_set_parameter(uint32_t dsp, int index, float value);
int sound_system_get_num_events_in_group(const char *group_path);
// The voice language followed by "_voice" (the text changes with each call).
const char *sound_system_get_voice_project();
void sound_system_listener_by_hero(bool on);
void sound_system_use_sound_occlusion(bool on);

extern bool sound_listener_by_hero;
extern bool sound_use_occlusion;
// The current voice language ("English"), set by the game.
extern const char *voice_language;

// Instances started through sound_system_play_sound since the last stop_all.
int sound_system_playing_count();
FMOD::Event *sound_system_playing_event(int i);
// Handles: the live object, or null.
FMOD::EventGroup *sound_group_of_handle(uint32_t h);
FMOD::Event *sound_event_of_handle(uint32_t h);
FMOD::DSP *sound_dsp_of_handle(uint32_t h);
uint32_t sound_handle_of_group(FMOD::EventGroup *g);
uint32_t sound_handle_of_event(FMOD::Event *e);
// Every handle goes stale (the event system is going away).
void sound_forget_handles();
uint32_t sound_handle_of_dsp(FMOD::DSP *d);
void sound_forget_dsp_handle(uint32_t h);
