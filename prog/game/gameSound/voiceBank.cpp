// Voice banks of AI walkers and the shared cool-down.
#include "voiceBank.h"
#include <AI/aiController.h>
#include <sound/ost_soundSystem.h>
#include <gameWorld/ost_gameScene.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_mathBase.h>
#include <perfMon/ost_perfTimer.h>
#include <scene/ost_currentView.h>

namespace
{
// One entry per phrase kind, indexed by the VOICE_ constants, so the table's order must match that
// enum.
struct VoiceKind
{
  const char *name;
  int priority;
  int cooldownMs;
};
// Higher priority outranks lower in play; a cool-down of 0 leaves the kind outside the shared
// cool-down both ways: it ignores the deadline and never moves it.
const VoiceKind voice_kinds[VOICE_KINDS] = {
  {"idle", 0, 4000},
  {"enemy_sighted", 1, 5000},
  {"attack", 1, 3000},
  {"hit", 1, 800},
  {"died", 2, 0},
  {"grenade", 1, 4000},
  {"retreat", 1, 3000},
};

// Valid kinds are 0 to VOICE_KINDS - 1; the three lookups below return null or 0 for anything else
// instead of reading past the table.
bool kind_ok(int kind) { return kind >= 0 && kind < VOICE_KINDS; }

// The settings loader's reports are not fatal here: a missing voice file leaves walkers silent.
bool load_quietly(DataBlock &blk, const char *file)
{
  BlkReportsOff quiet(BlkReportsOff::MISSING | BlkReportsOff::BAD);
  return blk.load(file);
}
} // namespace

const char *voice_kind_name(int kind) { return kind_ok(kind) ? voice_kinds[kind].name : nullptr; }
int voice_kind_priority(int kind) { return kind_ok(kind) ? voice_kinds[kind].priority : 0; }
int voice_kind_cooldown_ms(int kind) { return kind_ok(kind) ? voice_kinds[kind].cooldownMs : 0; }

// Far enough in the past that the first phrase after a reset passes the cool-down check at any
// non-negative clock reading.
int voice_cooldown_deadline = -10000;
void voice_reset_cooldown() { voice_cooldown_deadline = -10000; }
int (*voice_clock_msec)() = game_time_msec;

VoiceBank::~VoiceBank()
{
  // Each slot is owned by the bank; null slots are deleted harmlessly.
  for (SoundEvent *&s : slots)
  {
    delete s;
    s = nullptr;
  }
}

VoiceBank *VoiceBank::load(const char *name)
{
  if (!name)
    return nullptr;
  DataBlock file;
  if (!load_quietly(file, "gameData/voices.blk"))
    return nullptr;
  const DataBlock *bank = file.getBlockByName(name);
  if (!bank || bank->blockCount() <= 0)
    return nullptr;
  // Weights below 1 count as none; when none is left the first variant is taken.
  int sum = 0;
  // A weight read as 0 or negative adds nothing. With weights 2, 0, 3 the sum is 5.
  for (int i = 0; i < bank->blockCount(); i++)
  {
    const int w = bank->getBlock(i)->getInt("weight", 1);
    sum += w > 0 ? w : 0;
  }
  const DataBlock *variant = bank->getBlock(0);
  if (sum > 0)
  {
    // Walks the variants subtracting weights until r goes negative: with weights 2, 0, 3, r = 1
    // picks the first, and r = 3 gives 1, stays 1, then -2 and picks the third.
    int r = global_rnd() % sum;
    for (int i = 0; i < bank->blockCount(); i++)
    {
      const int w = bank->getBlock(i)->getInt("weight", 1);
      r -= w > 0 ? w : 0;
      if (r < 0)
      {
        variant = bank->getBlock(i);
        break;
      }
    }
  }
  VoiceBank *b = new VoiceBank;
  for (int k = 0; k < VOICE_KINDS; k++)
  {
    // Only string params become events; a kind missing from the variant or given another type
    // leaves its slot null.
    const int p = variant->findParam(voice_kinds[k].name);
    if (p >= 0 && variant->getParamType(p) == DataBlock::TYPE_STRING)
      b->slots[k] = new SoundEvent(variant->getStr(p), nullptr);
  }
  b->lastKind = -1;
  return b;
}

bool VoiceBank::play(int kind, VoiceBank *bank, const Point3 &pos)
{
  if (!bank || !kind_ok(kind))
    return false;
  const Point3 cam = current_view.pos;
  const float dx = pos.x - cam.x, dy = pos.y - cam.y, dz = pos.z - cam.z;
  // Squared distance against MAX_DIST_SQ avoids a square root: an offset of (20, 20, 10) gives
  // exactly 900 and still plays.
  if (dx * dx + dy * dy + dz * dz > MAX_DIST_SQ)
    return false;
  if (bank->lastKind >= 0 && voice_kinds[bank->lastKind].priority >= voice_kinds[kind].priority)
    return false;
  SoundEvent *ev = bank->slots[kind];
  if (!ev || ev->eventIndex < 0)
    return false;
  const int cooldown = voice_kinds[kind].cooldownMs;
  // Kinds with a cool-down are refused until the clock reaches the shared deadline, whichever bank
  // set it.
  if (cooldown > 0 && voice_clock_msec() < voice_cooldown_deadline)
    return false;
  // Only this bank's previous phrase is cut off; other walkers keep talking.
  if (SoundEvent *last = bank->current())
    last->stop();
  bank->lastKind = kind;
  ev->play(&pos);
  // The deadline moves only when play left an event, so a phrase that did not start does not
  // silence the other banks.
  if (ev->event && cooldown > 0)
    voice_cooldown_deadline = voice_clock_msec() + cooldown;
  return true;
}

void (*ai_walker_voice_observer)(GameEntity *walker, int kind) = nullptr;

void play_ai_walker_voice(GameEntity *walker, int kind)
{
  // The observer sees every request, including ones refused by the checks below.
  if (ai_walker_voice_observer)
    ai_walker_voice_observer(walker, kind);
  ITeamMember *m = walker ? walker->getTeamMemberFacet() : nullptr;
  if (!m || !walker->controller)
    return;
  // When the scene has a hero, walkers that are not its enemies stay silent; without a scene or
  // hero this check is skipped.
  if (GameScene *scene = get_game_scene())
    if (GameEntity *hero = scene->getHero(); hero && !m->isEnemy(hero))
      return;
  AIController *c = ai_controller_of(walker->controller.get());
  if (c && c->voice)
    VoiceBank::play(kind, c->voice, m->getPos());
}
