// The music player: playlists, modes, fades, non-blocking streams and the script table `music`.
#include "musicPlayer.h"
#include <gameHooks.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <bindSquirrel/ost_sqVar.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <sound/ost_sound.h>
#include <workCycle/ost_mainWindow.h>

// Plays streamed music from two playlists, fight and ambient, chosen by the script global
// "combat_mode", with tracks picked at random. update drives it: it finishes a fade-out, frees
// streams stopped while still opening, eases curVolume toward volume, starts a fade when the mode
// changes, then waits for an opening stream, keeps a playing track or advances. Streams open
// non-blocking, so advance only creates the sound and openingCheck starts its channel once it is
// ready. Library calls go through sl(), which is the injected lib or the FMOD one here; bind_music
// exposes the player to scripts as the table "music".
MusicPlayer music_player;

namespace
{
class FmodMusicLib final : public MusicSoundLib
{
public:
  FMOD::System *sys() { return soundSystemHandles.system; }
  bool present() override { return sys() != nullptr; }
  // Without a system both creation calls null their output and return FMOD_ERR_UNINITIALIZED.
  FMOD_RESULT createStream(const char *name, FMOD_MODE mode, FMOD::Sound **sound) override
  {
    *sound = nullptr;
    return sys() ? sys()->createStream(name, mode, nullptr, sound) : FMOD_ERR_UNINITIALIZED;
  }
  FMOD_RESULT getOpenState(FMOD::Sound *s, FMOD_OPENSTATE *state) override
  {
    return s->getOpenState(state, nullptr, nullptr);
  }
  FMOD_RESULT release(FMOD::Sound *s) override { return s->release(); }
  FMOD_RESULT playSound(FMOD::Sound *s, bool paused, FMOD::Channel **channel) override
  {
    *channel = nullptr;
    return sys() ? sys()->playSound(FMOD_CHANNEL_FREE, s, paused, channel) : FMOD_ERR_UNINITIALIZED;
  }
  FMOD_RESULT setPriority(FMOD::Channel *c, int priority) override { return c->setPriority(priority); }
  FMOD_RESULT setVolume(FMOD::Channel *c, float volume) override { return c->setVolume(volume); }
  FMOD_RESULT setPaused(FMOD::Channel *c, bool paused) override { return c->setPaused(paused); }
  FMOD_RESULT isPlaying(FMOD::Channel *c, bool *playing) override { return c->isPlaying(playing); }
  FMOD_RESULT stop(FMOD::Channel *c) override { return c->stop(); }
};
FmodMusicLib fmod_music_lib;
} // namespace

MusicSoundLib *game_music_sound_lib() { return &fmod_music_lib; }

// Streams still waiting in deferredReleases are dropped here without being released.
MusicPlayer::~MusicPlayer() { deferredReleases.clearAndShrink(); }

MusicSoundLib &MusicPlayer::sl() { return lib ? *lib : *game_music_sound_lib(); }

int MusicPlayer::drawRandom()
{
  // A linear congruential step; bits 16 to 30 of the state give a value from 0 to 32767.
  rnd = rnd * 1103515245u + 12345u;
  return int((rnd >> 16) & 0x7FFF);
}

void MusicPlayer::readMusicVolume()
{
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const DataBlock *snd = settings ? settings->getBlockByName("sound") : nullptr;
  // A missing "sound" block or "music_volume" key keeps the current musicVolume.
  if (snd)
    musicVolume = snd->getReal("music_volume", musicVolume);
}

void MusicPlayer::addFighting(const char *name)
{
  // Names are ignored while no sound library is present.
  if (!sl().present())
    return;
  fightList.addNameId(name);
  readMusicVolume();
}

void MusicPlayer::addAmbient(const char *name)
{
  if (!sl().present())
    return;
  ambientList.addNameId(name);
  readMusicVolume();
}

void MusicPlayer::clearList(int which)
{
  NameMapCI &list = which == FIGHT ? fightList : ambientList;
  // Clearing the current mode's list keeps the playing track's name, so setMusicList can find that
  // track again in the new list.
  if (which == mode && track >= 0)
    if (const char *n = list.getName(track))
      rememberedName = n;
  list.clear();
}

void MusicPlayer::clearFighting() { clearList(FIGHT); }
void MusicPlayer::clearAmbient() { clearList(AMBIENT); }

void MusicPlayer::stop()
{
  if (channel)
  {
    sl().stop(channel);
    channel = nullptr;
  }
  if (sound)
  {
    FMOD_OPENSTATE st = FMOD_OPENSTATE_ERROR;
    // A stream that is not yet ready cannot be released now; it is queued and update releases it
    // once it reports ready.
    if (sl().getOpenState(sound, &st) == FMOD_OK && st == FMOD_OPENSTATE_READY)
      sl().release(sound);
    else
      deferredReleases.push_back(sound);
    sound = nullptr;
  }
  opening = false;
  streamName = String();
}

void MusicPlayer::reset()
{
  stop();
  fightList.clear();
  ambientList.clear();
  rememberedName = String();
  mode = AMBIENT;
  track = -1;
}

void MusicPlayer::applyVolume()
{
  if (!channel)
    return;
  // The product of three factors; below 0.001 the channel is paused, so a focus of 0 pauses the
  // music.
  float v = focus * curVolume * musicVolume;
  sl().setVolume(channel, v);
  sl().setPaused(channel, v < 0.001f);
}

bool MusicPlayer::fadeOutStep(float dt)
{
  // Returns true when no fade is running or the fade has just finished; false while it continues.
  if (!fadingOut)
    return true;
  if (channel || sound)
  {
    // With fadeOutSpeed 0.5 and dt 0.1, a volume of 1 drops to 0.95. When called with dt 0 the
    // volume stays above 0, so the fade carries on in later updates unless nothing is playing.
    curVolume -= fadeOutSpeed * dt;
    if (curVolume > 0.f)
    {
      applyVolume();
      return false;
    }
    curVolume = 0.f;
    applyVolume();
    stop();
  }
  fadingOut = false;
  return true;
}

void MusicPlayer::advance()
{
  const NameMapCI &list = currentList();
  int n = list.nameCount();
  // An empty list changes nothing, and whatever is playing is left alone.
  if (n == 0)
    return;
  int pick = 0;
  if (n > 1)
  {
    int r = drawRandom();
    if (track < 0)
      pick = r % n;
    else
    {
      // Excludes the current track: with 4 names and track 2, r % 3 gives 0, 1 or 2, and 2 is
      // moved to 3, so the result is 0, 1 or 3.
      pick = r % (n - 1);
      if (pick >= track)
        pick++;
    }
  }
  stop();
  track = pick;
  String file(0, "music/%s.ogg", list.getName(pick));
  const char *path = find_in_base_paths(file.str());
  FMOD::Sound *s = nullptr;
  // The stream opens non-blocking and unlooped; openingCheck starts it later.
  sl().createStream(path, FMOD_LOOP_OFF | FMOD_2D | FMOD_HARDWARE | FMOD_CREATESTREAM | FMOD_NONBLOCKING, &s);
  if (s)
  {
    sound = s;
    opening = true;
    streamName = list.getName(pick);
  }
  else
    track = -1;
}

void MusicPlayer::openingCheck()
{
  FMOD_OPENSTATE st = FMOD_OPENSTATE_ERROR;
  // An open error frees the sound and sets track to -1, so the next update advances.
  if (sl().getOpenState(sound, &st) != FMOD_OK || st == FMOD_OPENSTATE_ERROR)
  {
    sl().release(sound);
    sound = nullptr;
    opening = false;
    track = -1;
    streamName = String();
    return;
  }
  if (st != FMOD_OPENSTATE_READY)
    return;
  FMOD::Channel *c = nullptr;
  // The channel starts paused so its volume can be set before it is heard.
  sl().playSound(sound, true, &c);
  channel = c;
  if (channel)
    sl().setPriority(channel, 0);
  // Starting at 0.1 with a target of 1 makes update fade the track in.
  curVolume = 0.1f;
  volume = 1.f;
  applyVolume();
  if (channel)
    sl().setPaused(channel, false);
  opening = false;
}

static bool read_combat_mode()
{
  // False without a script VM or when "combat_mode" is null.
  if (!SquirrelVM::getVMPtr())
    return false;
  SquirrelRef v = SquirrelVM::getRootTable().getValue("combat_mode");
  return !v.isNull() && v.toBool();
}

void MusicPlayer::update(float dt)
{
  // Nothing happens until enableCountNow() reaches 1.
  if (enableCountNow() < 1)
    return;
  if (!fadeOutStep(dt))
    return;
  // Walking backwards keeps erase from skipping the entry after a removed one.
  for (int i = deferredReleases.size() - 1; i >= 0; i--)
  {
    FMOD_OPENSTATE st = FMOD_OPENSTATE_LOADING;
    if (sl().getOpenState(deferredReleases[i], &st) == FMOD_OK && st == FMOD_OPENSTATE_READY)
    {
      sl().release(deferredReleases[i]);
      deferredReleases.erase(i);
    }
  }
  float step = fadeInSpeed * dt;
  if (curVolume < volume)
    curVolume = curVolume + step < volume ? curVolume + step : volume;
  else if (curVolume > volume)
    curVolume = curVolume - step > volume ? curVolume - step : volume;

  int wanted = read_combat_mode() ? FIGHT : AMBIENT;
  // The mode switches only when the wanted list has names; track -1 makes the next advance pick
  // freely.
  if (wanted != mode && (wanted == FIGHT ? fightList : ambientList).nameCount() > 0)
  {
    fadingOut = true;
    bool over = fadeOutStep(0.f);
    mode = wanted;
    track = -1;
    if (!over)
      return;
  }
  if (opening)
  {
    openingCheck();
    return;
  }
  if (track >= 0)
  {
    applyVolume();
    bool playing = false;
    // A track that is still playing is kept; a finished or missing channel falls through to
    // advance.
    if (channel && sl().isPlaying(channel, &playing) == FMOD_OK && playing)
      return;
  }
  advance();
}

void MusicPlayer::setMusicList(const Tab<const char *> &fight, const Tab<const char *> &ambient)
{
  // Cleared first, so only the name the clears below remember counts.
  rememberedName = String();
  clearAmbient();
  clearFighting();
  for (const char *n : ambient)
    addAmbient(n);
  for (const char *n : fight)
    addFighting(n);
  if (!rememberedName.empty())
  {
    // If the playing track's name is in the new current list, it goes on playing under its new
    // index.
    track = currentList().getNameId(rememberedName.str());
    rememberedName = String();
    if (track >= 0)
      return;
  }
  track = -1;
  // A stream still opening is stopped at once; a playing one is faded out.
  if (opening)
    stop();
  else
  {
    fadingOut = true;
    fadeOutStep(0.f);
  }
}

// Script table.

namespace
{
void mu_add_fighting(const char *name) { music_player.addFighting(name); }
void mu_add_ambient(const char *name) { music_player.addAmbient(name); }
void mu_clear_fighting() { music_player.clearFighting(); }
void mu_clear_ambient() { music_player.clearAmbient(); }
void mu_update(float dt) { music_player.update(dt); }
void mu_advance() { music_player.advance(); }

// The strings of an array (other elements are skipped); false when the value is no array.
bool array_strings(const SquirrelRef &arr, Tab<const char *> &out)
{
  if (arr.getType() != OT_ARRAY)
    return false;
  for (int i = 0, n = arr.len(); i < n; i++)
  {
    SquirrelRef el = arr.getValue(i);
    if (el.getType() == OT_STRING)
      out.push_back(el.toString());
  }
  return true;
}

void mu_set_music_list(SquirrelRef fight, SquirrelRef ambient)
{
  // the texts stay alive in the arrays until the lists have copied them
  Tab<const char *> f, a;
  if (!array_strings(fight, f) || !array_strings(ambient, a))
  {
    // If either argument is not an array, a script argument error is raised and both lists stay as
    // they were.
    sq_arg_error();
    return;
  }
  music_player.setMusicList(f, a);
}
} // namespace

void bind_music()
{
  SquirrelRef t = SquirrelVM::createTable();
  SquirrelVM::getRootTable().setValue("music", t);
  bind_table_native(t, mu_add_fighting, "addFighting");
  bind_table_native(t, mu_add_ambient, "addAmbient");
  bind_table_native(t, mu_clear_fighting, "clearFighting");
  bind_table_native(t, mu_clear_ambient, "clearAmbient");
  bind_table_native(t, mu_set_music_list, "setMusicList");
  bind_table_native(t, mu_update, "update");
  bind_table_native(t, mu_advance, "advance");
  // The script variables point at the player's fields, so scripts read and write the live values.
  sq_register_global_float(t, "curVolume", &music_player.curVolume);
  sq_register_global_float(t, "volume", &music_player.volume);
  sq_register_global_float(t, "fadeInSpeed", &music_player.fadeInSpeed);
  sq_register_global_float(t, "fadeOutSpeed", &music_player.fadeOutSpeed);
}

void music_sound_system_closing()
{
  music_player.reset();
  music_player.deferredReleases.clear(); // released with the system
}

void install_music_hooks()
{
  // Each hook forwards to the single music_player.
  game_hook_services.setMusicFocus = [](float f) { music_player.setFocus(f); };
  game_hook_services.updateMusic = [](float dt) { music_player.update(dt); };
  game_hook_services.resetMusic = [] { music_player.reset(); };
}
