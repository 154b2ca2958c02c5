#pragma once
// Voice banks: the spoken phrases of AI walkers from "gameData/voices.blk". A bank block holds
// weighted variants; every bank made from it picks one, whose phrase kinds name sound events. A
// phrase plays only near the camera, above the priority of the bank's last phrase and outside the
// cool-down that all banks share. Main thread (or the loading thread while the main thread only
// draws).
#include <math/ost_point3.h>

class SoundEvent;
class GameEntity;

enum
{
  VOICE_IDLE = 0,
  VOICE_ENEMY_SIGHTED = 1,
  VOICE_ATTACK = 2,
  VOICE_HIT = 3,
  VOICE_DIED = 4,
  VOICE_GRENADE = 5,
  VOICE_RETREAT = 6,
  VOICE_KINDS = 7,
};

class VoiceBank
{
public:
  static constexpr float MAX_DIST_SQ = 900.f; // 30 m from the camera

  SoundEvent *slots[VOICE_KINDS] = {}; // owned; null for a kind the variant lacks
  int lastKind = -1;                   // the last kind started; -1 none

  VoiceBank() = default;
  ~VoiceBank();
  VoiceBank(const VoiceBank &) = delete;
  VoiceBank &operator=(const VoiceBank &) = delete;

  // The bank block name of "gameData/voices.blk" with one variant picked by weight; null when the
  // file, the block or its variants are missing.
  static VoiceBank *load(const char *name);
  // Starts the phrase of kind at pos; false when refused (far from the camera, not above the last
  // phrase's priority, no event, in the shared cool-down) or out of range.
  static bool play(int kind, VoiceBank *bank, const Point3 &pos);

  // The playing phrase's event (null when lastKind is -1).
  SoundEvent *current() const { return lastKind >= 0 ? slots[lastKind] : nullptr; }
};

// The name, priority and cool-down (ms) of a phrase kind (null name outside the range).
const char *voice_kind_name(int kind);
int voice_kind_priority(int kind);
int voice_kind_cooldown_ms(int kind);

// The shared cool-down deadline in milliseconds of the engine clock; -10000 at every level start.
extern int voice_cooldown_deadline;
void voice_reset_cooldown();
// The clock the cool-down reads (get_time_msec; tests put their own). The camera is the current
// view's position; the variant pick draws from the engine's global generator (global_rnd).
extern int (*voice_clock_msec)();

// Lets an AI walker say a phrase of kind: nothing unless it has a team member, an AI controller
// with a voice bank and, when the scene has a hero, stands in relation to the hero (1 a new enemy
// sensed, 3 pain, 4 death).
void play_ai_walker_voice(GameEntity *walker, int kind);
// Told of every request of play_ai_walker_voice before it is checked (null: nobody; tests note them).
extern void (*ai_walker_voice_observer)(GameEntity *walker, int kind);
