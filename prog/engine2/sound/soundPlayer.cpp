// The engine's plain sound players: the null player and the simple player over the library.
#include <sound/ost_sound.h>
#include <fmod/fmod.h>
#include <memory/ost_mem.h>
#include <stdint.h>

namespace
{
// Every operation ignores its arguments. Loads and stream creations return
// SOUND_PLAYER_INVALID_HANDLE, which no_handle counts as no handle, so the simple player also
// accepts these results.
class NullSoundPlayer final : public SoundPlayer
{
public:
  void *loadSound(const char *) override { return SOUND_PLAYER_INVALID_HANDLE; }
  void startSound(void *, int, float) override {}
  void releaseSound(void *) override {}
  void *createStream(const char *, bool) override { return SOUND_PLAYER_INVALID_HANDLE; }
  void setStreamVolume(void *, float) override {}
  void playStream(void *, int, float) override {}
  void stopStream(void *) override {}
  void releaseStream(void *) override {}
};

// Pairs a stream's sound with the channel of its latest play. The channel stays null until
// playStream succeeds and is reset by stopStream.
struct SoundStream
{
  FMOD::Sound *sound;
  FMOD::Channel *channel;
};

// A handle of the null player (kept from before the start) counts as none.
static bool no_handle(void *h) { return !h || h == SOUND_PLAYER_INVALID_HANDLE; }

class SimpleSoundPlayer final : public SoundPlayer
{
public:
  // In silent mode there is no system: the operations act as the null player's.
  void *loadSound(const char *name) override
  {
    if (!fmod_system)
      return SOUND_PLAYER_INVALID_HANDLE;
    FMOD::Sound *s = nullptr;
    // A failed load returns nullptr instead of the invalid handle. no_handle rejects both, so
    // startSound and releaseSound ignore either one.
    if (fmod_system->createSound(name, FMOD_HARDWARE | FMOD_2D, nullptr, &s) != FMOD_OK)
      return nullptr;
    return s;
  }
  void startSound(void *sound, int loops, float volume) override
  {
    if (!fmod_system || no_handle(sound))
      return;
    FMOD::Channel *ch = nullptr;
    // The library picks a free channel and starts it unpaused. The channel is not kept, so the
    // loop count and volume can only be set here, right after the start.
    if (fmod_system->playSound(FMOD_CHANNEL_FREE, (FMOD::Sound *)sound, false, &ch) != FMOD_OK)
      return;
    if (ch->setLoopCount(loops) != FMOD_OK)
      return;
    ch->setVolume(volume);
  }
  void releaseSound(void *sound) override
  {
    if (fmod_system && !no_handle(sound))
      ((FMOD::Sound *)sound)->release();
  }
  void *createStream(const char *name, bool looped) override
  {
    if (!fmod_system)
      return SOUND_PLAYER_INVALID_HANDLE;
    // The record comes from default_allocator and goes back to it, either here on failure or in
    // releaseStream.
    SoundStream *st = (SoundStream *)default_allocator->alloc(sizeof(SoundStream));
    st->sound = nullptr;
    st->channel = nullptr;
    // Looping is fixed when the stream is created. The loops argument of playStream only sets the
    // channel's loop count on each play.
    FMOD_MODE mode = FMOD_HARDWARE | FMOD_2D | (looped ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF);
    if (fmod_system->createStream(name, mode, nullptr, &st->sound) != FMOD_OK)
    {
      default_allocator->free(st);
      return nullptr;
    }
    return st;
  }
  void setStreamVolume(void *stream, float volume) override
  {
    SoundStream *st = (SoundStream *)stream;
    if (fmod_system && !no_handle(st) && st->channel)
      st->channel->setVolume(volume);
  }
  void playStream(void *stream, int loops, float volume) override
  {
    SoundStream *st = (SoundStream *)stream;
    if (!fmod_system || no_handle(st))
      return;
    // Each play stores its new channel in the record and replaces the earlier one, so
    // setStreamVolume and stopStream reach only the latest channel.
    if (fmod_system->playSound(FMOD_CHANNEL_FREE, st->sound, false, &st->channel) != FMOD_OK)
      return;
    if (st->channel->setLoopCount(loops) != FMOD_OK)
      return;
    st->channel->setVolume(volume);
  }
  void stopStream(void *stream) override
  {
    SoundStream *st = (SoundStream *)stream;
    if (!fmod_system || no_handle(st) || !st->channel)
      return;
    st->channel->stop();
    // Once the channel is cleared, setStreamVolume and a second stopStream do nothing until the
    // next play.
    st->channel = nullptr;
  }
  void releaseStream(void *stream) override
  {
    SoundStream *st = (SoundStream *)stream;
    if (!fmod_system || no_handle(st))
      return;
    st->sound->release();
    default_allocator->free(st);
  }
};

NullSoundPlayer null_player;
SimpleSoundPlayer simple_player;
} // namespace

SoundPlayer *null_sound_player() { return &null_player; }
SoundPlayer *simple_sound_player() { return &simple_player; }
// The engine starts with the null player; simple_sound_player() returns the library-backed one.
SoundPlayer *sound_player = &null_player;
