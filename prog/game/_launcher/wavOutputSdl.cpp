// The launcher's waveform output over SDL audio. SDL may open only one output device (its dummy
// driver and others that know just the default device), so every sound device is a voice of one
// mixing SDL device: each voice converts its own format and plays one buffer at a time.
#include "wavPlayer.h"
#include <SDL.h>
#include <string.h>
#include <algorithm>
#include <vector>

namespace
{
struct Voice
{
  SDL_AudioStream *stream = nullptr;
  bool widen24 = false; // SDL streams take no 24-bit samples: they go in as 32-bit ones
  bool paused = false;
  bool flushed = false; // the buffer's end is in the stream
  WaveHeader *current = nullptr;
  uint32_t position = 0;
};

const int MIX_RATE = 44100, MIX_CHANNELS = 2, MIX_FRAMES = 1024;

class SdlWaveOutput : public WaveOutput
{
public:
  unsigned deviceCount() override
  {
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      return 0;
    int n = SDL_GetNumAudioDevices(0);
    return n > 0 ? (unsigned)n : 1; // -1: the list is unknown, the default device may still open
  }

  void *open(const WaveFormat &f) override
  {
    if (!device && !openDevice())
      return nullptr;
    SDL_AudioFormat from = f.bitsPerSample == 8 ? AUDIO_U8 : f.bitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_S32LSB;
    SDL_AudioStream *stream = SDL_NewAudioStream(from, (Uint8)f.channels, (int)f.samplesPerSec, AUDIO_F32SYS,
      (Uint8)spec.channels, spec.freq);
    if (!stream)
    {
      closeDeviceIfIdle();
      return nullptr;
    }
    Voice *v = new Voice;
    v->stream = stream;
    v->widen24 = f.bitsPerSample == 24;
    SDL_LockAudioDevice(device);
    voices.push_back(v);
    SDL_UnlockAudioDevice(device);
    return v;
  }

  bool prepare(void *, WaveHeader *h) override
  {
    h->prepared = true;
    return true;
  }

  bool write(void *voice, WaveHeader *h) override
  {
    Voice *v = (Voice *)voice;
    SDL_LockAudioDevice(device);
    bool ok = h->prepared && !h->queued && !v->current;
    if (ok)
    {
      SDL_AudioStreamClear(v->stream);
      h->queued = true;
      v->current = h;
      v->position = 0;
      v->flushed = false;
    }
    SDL_UnlockAudioDevice(device);
    return ok;
  }

  bool pause(void *voice) override { return setPaused((Voice *)voice, true); }
  bool restart(void *voice) override { return setPaused((Voice *)voice, false); }

  void reset(void *voice) override
  {
    Voice *v = (Voice *)voice;
    SDL_LockAudioDevice(device);
    if (v->current)
      v->current->queued = false;
    v->current = nullptr;
    SDL_AudioStreamClear(v->stream);
    SDL_UnlockAudioDevice(device);
  }

  void unprepare(void *, WaveHeader *h) override
  {
    SDL_LockAudioDevice(device);
    if (!h->queued)
      h->prepared = false;
    SDL_UnlockAudioDevice(device);
  }

  void close(void *voice) override
  {
    Voice *v = (Voice *)voice;
    SDL_LockAudioDevice(device);
    voices.erase(std::remove(voices.begin(), voices.end(), v), voices.end());
    SDL_UnlockAudioDevice(device);
    SDL_FreeAudioStream(v->stream);
    delete v;
    closeDeviceIfIdle();
  }

private:
  bool openDevice()
  {
    SDL_AudioSpec want = {};
    want.freq = MIX_RATE;
    want.format = AUDIO_F32SYS;
    want.channels = MIX_CHANNELS;
    want.samples = MIX_FRAMES;
    want.callback = mix;
    want.userdata = this;
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &spec, 0);
    if (!device)
      return false;
    SDL_PauseAudioDevice(device, 0);
    return true;
  }

  void closeDeviceIfIdle()
  {
    if (device && voices.empty())
    {
      SDL_CloseAudioDevice(device);
      device = 0;
    }
  }

  bool setPaused(Voice *v, bool paused)
  {
    SDL_LockAudioDevice(device);
    v->paused = paused;
    SDL_UnlockAudioDevice(device);
    return true;
  }

  // Feeds the voice's buffer into its stream until it holds the bytes wanted or the buffer ends.
  void feed(Voice *v, int wanted)
  {
    const uint32_t CHUNK = 4096;
    while (!v->flushed && SDL_AudioStreamAvailable(v->stream) < wanted)
    {
      WaveHeader *h = v->current;
      uint32_t n = std::min(h->length - v->position, CHUNK);
      if (n == 0)
      {
        SDL_AudioStreamFlush(v->stream);
        v->flushed = true;
        break;
      }
      if (v->widen24)
      {
        n -= n % 3;
        uint8_t wide[CHUNK / 3 * 4];
        for (uint32_t i = 0; i < n / 3; i++)
        {
          wide[i * 4] = 0;
          memcpy(wide + i * 4 + 1, h->data + v->position + i * 3, 3);
        }
        SDL_AudioStreamPut(v->stream, wide, (int)(n / 3 * 4));
      }
      else
        SDL_AudioStreamPut(v->stream, h->data + v->position, (int)n);
      v->position += n;
    }
  }

  // SDL's audio thread, holding the device lock: sums the playing voices. A voice whose buffer
  // has played out only reports it; the player thread acts on the report.
  static void SDLCALL mix(void *user, Uint8 *stream, int len)
  {
    SdlWaveOutput *self = (SdlWaveOutput *)user;
    memset(stream, 0, (size_t)len);
    float *out = (float *)stream;
    self->scratch.resize((size_t)len / sizeof(float));
    for (Voice *v : self->voices)
    {
      if (v->paused || !v->current)
        continue;
      self->feed(v, len);
      int got = SDL_AudioStreamGet(v->stream, self->scratch.data(), len);
      for (int i = 0; i < got / (int)sizeof(float); i++)
        out[i] += self->scratch[(size_t)i];
      if (v->flushed && SDL_AudioStreamAvailable(v->stream) == 0)
      {
        WaveHeader *finished = v->current;
        finished->queued = false;
        v->current = nullptr;
        wave_buffer_done(v, finished);
      }
    }
  }

  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec spec = {};
  std::vector<Voice *> voices;
  std::vector<float> scratch;
};
} // namespace

WaveOutput &sdl_wave_output()
{
  static SdlWaveOutput output;
  return output;
}
