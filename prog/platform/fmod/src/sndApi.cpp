// Low-level calls: system, sounds, channels, channel groups and effects.
#include "sndInternal.h"
#include <math.h>

// Puts the low-level sound API on an SDL2 float output device whose callback runs SystemImpl::mix.
// System_Create takes the reported version, driver name, caps and speaker mode from the test seam.
// init opens the device and builds the master group, the reverb and the scratch buffers, and close
// undoes all of that in the reverse order. Sounds are either decoded whole into memory (Ogg when
// the data starts with "OggS", WAV otherwise) or handed to the stream code. Every Channel call
// finds its voice through the most recently created system, under the device lock that the mixer
// also holds. Channel groups and effects store settings that the mixer reads under that same lock.
FMOD_RESULT snd_decode_ogg_all(const void *data, int size, SndWave &out); // sndStream.cpp
// The target of every Channel call. Each System_Create replaces it, and release clears it only if
// it still points at the system being released.
static SystemImpl *g_last_system = nullptr;
static SystemImpl *current_system() { return g_last_system; }

// The speaker mode starts as the seam's control-panel mode, so init opens six channels only when
// that mode, or a later setSpeakerMode, is 5.1.
FMOD_RESULT FMOD::System_Create(System **system)
{
  if (!system)
    return FMOD_ERR_INVALID_PARAM;
  SystemImpl *s = snd_new<SystemImpl>();
  if (!s)
    return FMOD_ERR_MEMORY;
  // A seam version of 0 keeps SND_VERSION.
  s->version = snd_seam.version ? snd_seam.version : SND_VERSION;
  if (snd_seam.driverSet)
    snprintf(s->driverName, sizeof(s->driverName), "%s", snd_seam.driver);
  else
    snprintf(s->driverName, sizeof(s->driverName), "SDL2 default output");
  s->caps = snd_seam.caps;
  s->panelMode = snd_seam.panel;
  s->speakerMode = s->panelMode;
  g_last_system = s;
  *system = s;
  return FMOD_OK;
}

// close runs first, so the device callback has stopped before the memory it reads is freed.
FMOD_RESULT FMOD::System::release()
{
  SystemImpl *s = sys_impl(this);
  close();
  if (g_last_system == s)
    g_last_system = nullptr;
  snd_delete(s);
  return FMOD_OK;
}

// SDL passes the buffer length in bytes, and dividing by the bytes per frame gives frames. For
// example, 8192 bytes of stereo float is 8192 / (4 * 2) = 1024 frames.
static void SDLCALL snd_audio_callback(void *user, Uint8 *stream, int len)
{
  SystemImpl *s = (SystemImpl *)user;
  s->mix((float *)stream, len / int(sizeof(float) * s->outChannels));
}

FMOD_RESULT FMOD::System::init(int max_channels, unsigned flags, void *extra)
{
  SystemImpl *s = sys_impl(this);
  if (s->inited)
    return FMOD_ERR_INITIALIZED;
  bool forced;
  // A queued seam result takes the place of opening the device. A non-OK result is returned before
  // SDL is touched. An OK result, or an empty queue, opens the device normally.
  FMOD_RESULT r = snd_take_init_result(&forced);
  if (forced && r != FMOD_OK)
    return r;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    return FMOD_ERR_OUTPUT_INIT;
  // Only 5.1 asks for six channels. Stereo, mono and raw all open a stereo device.
  int want_ch = s->speakerMode == FMOD_SPEAKERMODE_5POINT1 ? 6 : 2;
  SDL_AudioSpec want{}, have{};
  want.freq = SND_RATE;
  want.format = AUDIO_F32SYS;
  want.channels = (Uint8)want_ch;
  want.samples = SND_BLOCK;
  want.callback = snd_audio_callback;
  want.userdata = s;
  // With 0 allowed changes, SDL converts to the requested spec, so outChannels can be taken from
  // want_ch instead of from have.
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!dev)
  {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // A failed six-channel open reports a buffer-creation error, and a failed stereo open reports
    // an output-init error, so callers can tell the two apart.
    return want_ch == 6 ? FMOD_ERR_OUTPUT_CREATEBUFFER : FMOD_ERR_OUTPUT_INIT;
  }
  s->outChannels = want_ch;
  // A request outside 1..SND_VOICES-1 gets SND_VOICES. For example, 0 or 100000 both give
  // SND_VOICES.
  s->maxVoices = max_channels > 0 && max_channels < SND_VOICES ? max_channels : SND_VOICES;
  // Each scratch buffer holds one block of SND_BLOCK stereo frames.
  s->revIn = (float *)snd_calloc(sizeof(float) * SND_BLOCK * 2);
  s->outPair = (float *)snd_calloc(sizeof(float) * SND_BLOCK * 2);
  s->inited = true; // before newGroup, which locks the (still paused) device
  s->dev = dev;
  s->master = s->newGroup(nullptr);
  // inited is already true at this point, so close() undoes everything done so far, including
  // closing the device and quitting the subsystem.
  if (!s->revIn || !s->outPair || !s->master || !s->reverb.alloc())
  {
    close();
    return FMOD_ERR_MEMORY;
  }
  // While the seam holds the device, stream work is not run by the stream thread and has to be
  // pumped by hand.
  s->manualStreams = snd_seam.hold;
  snd_streams_start(s);
  // SDL opens devices paused. The device starts only here, after all mixer state exists; while
  // held, only fmod_test_mix drives it.
  if (!snd_seam.hold)
    SDL_PauseAudioDevice(dev, 0);
  return FMOD_OK;
}

// Voices are cleared first, so the Sound::release calls below find no voice still using their
// sound. Each release erases itself from the list, which is why the loops always take element 0.
// Groups are freed directly, the master among them, so the master pointer is reset as well.
void SystemImpl::releaseAll()
{
  for (int i = 0; i < SND_VOICES; i++)
    voice[i].active = false, voice[i].sound = nullptr, voice[i].inst = nullptr;
  while (sounds.num)
    sounds[0]->release();
  while (dsps.num)
    dsps[0]->release();
  for (int i = 0; i < groups.num; i++)
  {
    snd_free(groups[i]->bus);
    snd_delete(groups[i]);
  }
  groups.clear();
  master = nullptr;
}

// Calling close on a system that is not initialised returns OK and does nothing. Streams stop
// first, then the device is paused and closed, and only after that are the buffers the callback
// reads freed.
FMOD_RESULT FMOD::System::close()
{
  SystemImpl *s = sys_impl(this);
  if (!s->inited)
    return FMOD_OK;
  snd_streams_stop(s);
  if (s->dev)
  {
    SDL_PauseAudioDevice(s->dev, 1);
    SDL_CloseAudioDevice(s->dev);
    s->dev = 0;
    // Each successful init is paired with exactly one SDL_QuitSubSystem here.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  s->releaseAll();
  s->reverb.release();
  s->reverb.active = false;
  snd_free(s->revIn);
  snd_free(s->outPair);
  snd_free(s->tap);
  s->revIn = s->outPair = s->tap = nullptr;
  s->tapFill = s->tapPos = 0;
  s->inited = false;
  return FMOD_OK;
}

// There is nothing to do here, because mixing runs inside the device callback.
FMOD_RESULT FMOD::System::update() { return FMOD_OK; }

FMOD_RESULT FMOD::System::getVersion(unsigned *version)
{
  if (!version)
    return FMOD_ERR_INVALID_PARAM;
  *version = sys_impl(this)->version;
  return FMOD_OK;
}

FMOD_RESULT FMOD::System::getNumDrivers(int *num)
{
  if (!num)
    return FMOD_ERR_INVALID_PARAM;
  *num = 1;
  return FMOD_OK;
}

// Only driver 0 exists. The guid is never written, and the name is truncated to namelen.
FMOD_RESULT FMOD::System::getDriverInfo(int id, char *name, int namelen, void *guid)
{
  if (id != 0)
    return FMOD_ERR_INVALID_PARAM;
  if (name && namelen > 0)
    snprintf(name, namelen, "%s", sys_impl(this)->driverName);
  return FMOD_OK;
}

FMOD_RESULT FMOD::System::getDriverCaps(int id, FMOD_CAPS *caps, int *minf, int *maxf, FMOD_SPEAKERMODE *panel)
{
  if (id != 0)
    return FMOD_ERR_INVALID_PARAM;
  SystemImpl *s = sys_impl(this);
  if (caps)
    *caps = s->caps;
  if (minf)
    *minf = 8000;
  if (maxf)
    *maxf = SND_RATE;
  if (panel)
    *panel = s->panelMode;
  return FMOD_OK;
}

// Must be called before init, because the mode fixes the device channel count when init opens the
// device. Only stereo, 5.1, mono and raw are accepted.
FMOD_RESULT FMOD::System::setSpeakerMode(FMOD_SPEAKERMODE mode)
{
  SystemImpl *s = sys_impl(this);
  if (s->inited)
    return FMOD_ERR_INITIALIZED;
  if (mode != FMOD_SPEAKERMODE_STEREO && mode != FMOD_SPEAKERMODE_5POINT1 && mode != FMOD_SPEAKERMODE_MONO &&
      mode != FMOD_SPEAKERMODE_RAW)
    return FMOD_ERR_INVALID_PARAM;
  s->speakerMode = mode;
  return FMOD_OK;
}

FMOD_RESULT FMOD::System::getSpeakerMode(FMOD_SPEAKERMODE *mode)
{
  if (!mode)
    return FMOD_ERR_INVALID_PARAM;
  *mode = sys_impl(this)->speakerMode;
  return FMOD_OK;
}

// The sizes are checked to be non-zero and then discarded; the mixer keeps SND_BLOCK regardless.
FMOD_RESULT FMOD::System::setDSPBufferSize(unsigned len, int num)
{
  if (sys_impl(this)->inited)
    return FMOD_ERR_INITIALIZED;
  return len && num > 0 ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

// The mixer always runs at 48 kHz in float with linear resampling; other requests are refused.
FMOD_RESULT FMOD::System::setSoftwareFormat(int rate, FMOD_SOUND_FORMAT format, int outch, int maxin,
  FMOD_DSP_RESAMPLER resampler)
{
  if (sys_impl(this)->inited)
    return FMOD_ERR_INITIALIZED;
  if (rate != SND_RATE || format != FMOD_SOUND_FORMAT_PCMFLOAT || resampler != FMOD_DSP_RESAMPLER_LINEAR)
    return FMOD_ERR_FORMAT;
  return FMOD_OK;
}

static bool is_ogg(const void *data, int size) { return size >= 4 && memcmp(data, "OggS", 4) == 0; }

// Reads the whole file, decodes it and frees the raw bytes whatever the outcome. On success the
// new sound is owned by s->sounds until Sound::release or releaseAll. On any failure the
// half-built sound is freed directly, because it was never listed, and *out stays null.
FMOD_RESULT snd_load_sample(SystemImpl *s, const char *name, FMOD_MODE mode, SoundImpl **out)
{
  *out = nullptr;
  int size = 0;
  void *data = snd_read_file(name, &size);
  if (!data)
    return FMOD_ERR_FILE_NOTFOUND;
  SoundImpl *snd = snd_new<SoundImpl>();
  if (!snd)
  {
    snd_free(data);
    return FMOD_ERR_MEMORY;
  }
  // The decoder is chosen from the first four bytes only, so anything that is not Ogg is handed to
  // the WAV parser.
  FMOD_RESULT r = is_ogg(data, size) ? snd_decode_ogg_all(data, size, snd->wave) : snd_parse_wav(data, size, snd->wave);
  snd_free(data);
  if (r == FMOD_OK)
  {
    snd->name = snd_strdup(name);
    if (!snd->name)
      r = FMOD_ERR_MEMORY;
  }
  if (r == FMOD_OK && !s->sounds.push(snd))
    r = FMOD_ERR_MEMORY;
  if (r != FMOD_OK)
  {
    snd_free(snd->name);
    snd_delete(snd);
    return r;
  }
  snd->sys = s;
  snd->mode = mode;
  *out = snd;
  return FMOD_OK;
}

// FMOD_CREATESTREAM is redirected before the init and name checks, because createStream makes
// those checks itself.
FMOD_RESULT FMOD::System::createSound(const char *name, FMOD_MODE mode, void *exinfo, Sound **sound)
{
  if (!sound)
    return FMOD_ERR_INVALID_PARAM;
  *sound = nullptr;
  if (mode & FMOD_CREATESTREAM)
    return createStream(name, mode, exinfo, sound);
  SystemImpl *s = sys_impl(this);
  if (!s->inited)
    return FMOD_ERR_UNINITIALIZED;
  if (!name)
    return FMOD_ERR_INVALID_PARAM;
  SoundImpl *snd;
  FMOD_RESULT r = snd_load_sample(s, name, mode, &snd);
  *sound = snd;
  return r;
}

FMOD_RESULT FMOD::System::createStream(const char *name, FMOD_MODE mode, void *exinfo, Sound **sound)
{
  if (!sound)
    return FMOD_ERR_INVALID_PARAM;
  *sound = nullptr;
  SystemImpl *s = sys_impl(this);
  if (!s->inited)
    return FMOD_ERR_UNINITIALIZED;
  if (!name)
    return FMOD_ERR_INVALID_PARAM;
  SoundImpl *snd = snd_new<SoundImpl>();
  if (!snd)
    return FMOD_ERR_MEMORY;
  snd->sys = s;
  // A stream's mode always carries FMOD_CREATESTREAM, even when the caller reached here through
  // createStream directly.
  snd->mode = mode | FMOD_CREATESTREAM;
  snd->isStream = true;
  snd->name = snd_strdup(name);
  // The sound is listed before snd_stream_create runs. That way a failure can go through
  // release(), which both unlists it and destroys any stream state already made.
  if (!snd->name || !s->sounds.push(snd))
  {
    snd_free(snd->name);
    snd_delete(snd);
    return FMOD_ERR_MEMORY;
  }
  FMOD_RESULT r = snd_stream_create(s, snd, name, (mode & FMOD_NONBLOCKING) != 0);
  if (r != FMOD_OK)
  {
    snd->release();
    return r;
  }
  *sound = snd;
  return FMOD_OK;
}

// Only FMOD_CHANNEL_FREE is accepted, and a sound already marked released is refused. *channel
// stays null on any failure.
FMOD_RESULT FMOD::System::playSound(FMOD_CHANNELINDEX id, Sound *sound, bool paused, Channel **channel)
{
  if (channel)
    *channel = nullptr;
  SystemImpl *s = sys_impl(this);
  if (!sound || sound_impl(sound)->released)
    return FMOD_ERR_INVALID_PARAM;
  if (id != FMOD_CHANNEL_FREE)
    return FMOD_ERR_INVALID_PARAM;
  int index;
  FMOD_RESULT r = s->startVoice(sound_impl(sound), paused, nullptr, &index);
  if (r == FMOD_OK && channel)
    *channel = s->handleOf(index);
  return r;
}

// Returns a handle for any index below maxVoices, whether or not that voice is active. Calls made
// through the handle fail later if no voice matches it.
FMOD_RESULT FMOD::System::getChannel(int id, Channel **channel)
{
  SystemImpl *s = sys_impl(this);
  if (!channel)
    return FMOD_ERR_INVALID_PARAM;
  *channel = nullptr;
  if (id < 0 || id >= s->maxVoices)
    return FMOD_ERR_INVALID_PARAM;
  *channel = s->handleOf(id);
  return FMOD_OK;
}

FMOD_RESULT FMOD::System::getMasterChannelGroup(ChannelGroup **group)
{
  if (!group)
    return FMOD_ERR_INVALID_PARAM;
  *group = sys_impl(this)->master;
  // master is null before init and after close, and in those cases the call reports UNINITIALIZED.
  return *group ? FMOD_OK : FMOD_ERR_UNINITIALIZED;
}

// The count is taken under the lock because the mixer clears active when a voice ends.
FMOD_RESULT FMOD::System::getChannelsPlaying(int *channels)
{
  if (!channels)
    return FMOD_ERR_INVALID_PARAM;
  SystemImpl *s = sys_impl(this);
  AudioLock l(s);
  int n = 0;
  for (int i = 0; i < s->maxVoices; i++)
    n += s->voice[i].active;
  *channels = n;
  return FMOD_OK;
}

// Only listener 0 exists. A null vector keeps the value stored earlier.
FMOD_RESULT FMOD::System::set3DListenerAttributes(int listener, const FMOD_VECTOR *pos, const FMOD_VECTOR *vel,
  const FMOD_VECTOR *fwd, const FMOD_VECTOR *up)
{
  if (listener != 0)
    return FMOD_ERR_INVALID_PARAM;
  SystemImpl *s = sys_impl(this);
  AudioLock l(s);
  if (pos)
    s->lpos = *pos;
  if (vel)
    s->lvel = *vel;
  if (fwd)
    s->lfwd = *fwd;
  if (up)
    s->lup = *up;
  return FMOD_OK;
}

FMOD_RESULT FMOD::System::createDSPByType(FMOD_DSP_TYPE type, DSP **dsp)
{
  if (!dsp)
    return FMOD_ERR_INVALID_PARAM;
  *dsp = nullptr;
  SystemImpl *s = sys_impl(this);
  if (!s->inited)
    return FMOD_ERR_UNINITIALIZED;
  // Rejects the mixer type, everything at or below it, the count sentinel and the two plugin
  // types.
  if (type <= FMOD_DSP_TYPE_MIXER || type >= FMOD_DSP_TYPE_COUNT || type == FMOD_DSP_TYPE_VSTPLUGIN ||
      type == FMOD_DSP_TYPE_WINAMPPLUGIN)
    return FMOD_ERR_INVALID_PARAM;
  DSPImpl *d = snd_new<DSPImpl>();
  if (!d)
    return FMOD_ERR_MEMORY;
  d->sys = s;
  d->type = type;
  switch (type)
  {
    case FMOD_DSP_TYPE_LOWPASS:
    // Low-pass and high-pass filters both start at 5000 and 1 in their first two parameters.
    case FMOD_DSP_TYPE_HIGHPASS: d->param[0] = 5000.f, d->param[1] = 1.f; break;
    case FMOD_DSP_TYPE_ECHO:
      d->param[0] = 500.f, d->param[1] = 0.5f, d->param[2] = 0.f, d->param[3] = 1.f, d->param[4] = 1.f;
      // The echo line holds 5 s + 1 frame of stereo. Its delay starts at SND_RATE / 2 frames,
      // which is 500 ms, matching param[0].
      d->echoLen = 5 * SND_RATE + 1;
      d->echo = (float *)snd_calloc(sizeof(float) * d->echoLen * 2);
      d->echoDelay = SND_RATE / 2;
      break;
    case FMOD_DSP_TYPE_DISTORTION: d->param[0] = 0.5f; break;
    default: break;
  }
  // Coefficients are derived from the default parameters before anything mixes with this effect.
  d->updateCoefficients();
  // A failed echo allocation is caught here as well, so the effect is freed and never listed.
  if ((type == FMOD_DSP_TYPE_ECHO && !d->echo) || !s->dsps.push(d))
  {
    snd_free(d->echo);
    snd_delete(d);
    return FMOD_ERR_MEMORY;
  }
  *dsp = d;
  return FMOD_OK;
}

// ---- sounds

FMOD_RESULT FMOD::Sound::release()
{
  // Voices playing this sound are ended under the lock. Only after the lock is released is the
  // sound dropped from the system list. released is set before the stream state and the object are
  // freed.
  SoundImpl *s = sound_impl(this);
  SystemImpl *sys = s->sys;
  if (sys)
  {
    {
      AudioLock l(sys);
      for (int i = 0; i < SND_VOICES; i++)
        if (sys->voice[i].active && sys->voice[i].sound == s)
          sys->endVoice(sys->voice[i]);
    }
    for (int i = 0; i < sys->sounds.num; i++)
      if (sys->sounds[i] == s)
      {
        sys->sounds.erase(i);
        break;
      }
  }
  s->released = true;
  if (s->isStream)
    snd_stream_destroy(s);
  snd_free(s->name);
  snd_delete(s);
  return FMOD_OK;
}

FMOD_RESULT FMOD::Sound::getOpenState(FMOD_OPENSTATE *state, unsigned *percent, bool *starving)
{
  // Percent always reads 100 and starving always reads false; only the state comes from the sound.
  if (state)
    *state = (FMOD_OPENSTATE)sound_impl(this)->openState.load();
  if (percent)
    *percent = 100;
  if (starving)
    *starving = false;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Sound::getLength(unsigned *length)
{
  SoundImpl *s = sound_impl(this);
  if (!length)
    return FMOD_ERR_INVALID_PARAM;
  // A stream reports NOTREADY instead of a length. A sample reports its frame count.
  if (s->isStream)
    return FMOD_ERR_NOTREADY;
  *length = s->wave.frames;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Sound::getDefaults(float *frequency, int *channels)
{
  SoundImpl *s = sound_impl(this);
  // Needs the sound fully open; for a non-blocking stream this means after its open finishes.
  if (s->openState.load() != FMOD_OPENSTATE_READY)
    return FMOD_ERR_NOTREADY;
  if (frequency)
    *frequency = float(s->rate());
  if (channels)
    *channels = s->channels();
  return FMOD_OK;
}

FMOD_RESULT FMOD::Sound::getMode(FMOD_MODE *mode)
{
  if (!mode)
    return FMOD_ERR_INVALID_PARAM;
  *mode = sound_impl(this)->mode;
  return FMOD_OK;
}

// ---- channels

#define CHANNEL_VOICE                          \
  SystemImpl *sys = current_system();          \
  if (!sys || !sys->inited)                    \
    return FMOD_ERR_INVALID_HANDLE;            \
  AudioLock lock_(sys);                        \
  Voice *v = sys->voiceOf(this);               \
  if (!v)                                      \
    return FMOD_ERR_INVALID_HANDLE;

// Every Channel method goes through CHANNEL_VOICE. It holds the device lock until the method
// returns, and answers INVALID_HANDLE when the last-created system is gone or closed, or when the
// handle no longer maps to a voice.
FMOD_RESULT FMOD::Channel::stop()
{
  CHANNEL_VOICE
  sys->endVoice(*v);
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::isPlaying(bool *playing)
{
  // Cleared before the check, so an invalid or finished handle reports false along with the error.
  if (playing)
    *playing = false;
  CHANNEL_VOICE
  if (playing)
    *playing = true;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::setPaused(bool paused)
{
  CHANNEL_VOICE
  v->paused = paused;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::getPaused(bool *paused)
{
  CHANNEL_VOICE
  if (paused)
    *paused = v->paused;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::setVolume(float volume)
{
  CHANNEL_VOICE
  v->volume = volume < 0.f || volume != volume ? 0.f : (volume > 1.f ? 1.f : volume);
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::getVolume(float *volume)
{
  CHANNEL_VOICE
  if (volume)
    *volume = v->volume;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::setLoopCount(int count)
{
  CHANNEL_VOICE
  if (count < -1)
    return FMOD_ERR_INVALID_PARAM;
  v->loopCount = count;
  // For a stream the count is also passed to the stream reader, which feeds the voice.
  if (v->sound->isStream)
    snd_stream_set_loops(v->sound, count);
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::setPriority(int priority)
{
  CHANNEL_VOICE
  if (priority < 0 || priority > 256)
    return FMOD_ERR_INVALID_PARAM;
  v->priority = priority;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::setFrequency(float frequency)
{
  CHANNEL_VOICE
  if (!(frequency >= 100.f && frequency <= 8.f * SND_RATE))
    return FMOD_ERR_INVALID_PARAM;
  // The step is a 32.32 fixed-point source advance per output frame. For example, 24000 Hz at
  // 48000 gives 0.5 * 2^32 = 2147483648, which is half a source frame per output frame. The range
  // check above is written as a negated AND so that NaN also fails.
  v->step = uint64_t(double(frequency) / SND_RATE * 4294967296.0);
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::set3DAttributes(const FMOD_VECTOR *pos, const FMOD_VECTOR *vel)
{
  CHANNEL_VOICE
  if (!v->is3d)
    return FMOD_ERR_BADCOMMAND;
  if (pos)
    v->pos3d = *pos, v->hasPos = true;
  if (vel)
    v->vel3d = *vel;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::get3DAttributes(FMOD_VECTOR *pos, FMOD_VECTOR *vel)
{
  CHANNEL_VOICE
  if (!v->is3d)
    return FMOD_ERR_BADCOMMAND;
  if (pos)
    *pos = v->pos3d;
  if (vel)
    *vel = v->vel3d;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::set3DMinMaxDistance(float mind, float maxd)
{
  CHANNEL_VOICE
  if (!(mind > 0.f) || !(maxd >= mind))
    return FMOD_ERR_INVALID_PARAM;
  v->minDist = mind, v->maxDist = maxd;
  return FMOD_OK;
}

// Clamps to [0, 1] and maps NaN to 0.
static float unit(float x) { return x != x ? 0.f : (x < 0.f ? 0.f : (x > 1.f ? 1.f : x)); }

FMOD_RESULT FMOD::Channel::set3DOcclusion(float direct, float reverb)
{
  CHANNEL_VOICE
  v->occDirect = unit(direct);
  v->occReverb = unit(reverb);
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::get3DOcclusion(float *direct, float *reverb)
{
  CHANNEL_VOICE
  if (direct)
    *direct = v->occDirect;
  if (reverb)
    *reverb = v->occReverb;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::setChannelGroup(ChannelGroup *group)
{
  CHANNEL_VOICE
  v->group = group ? static_cast<ChannelGroupImpl *>(group) : sys->master;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Channel::getPosition(unsigned *position)
{
  CHANNEL_VOICE
  if (position)
    *position = unsigned(v->pos >> 32);
  return FMOD_OK;
}

// ---- channel groups

#define GROUP_LOCK                                        \
  ChannelGroupImpl *g = static_cast<ChannelGroupImpl *>(this); \
  AudioLock lock_(g->sys);

// Each group method takes the device lock through GROUP_LOCK. NaN and negative volumes become 0.
// Unlike Channel::setVolume, there is no upper clamp.
FMOD_RESULT FMOD::ChannelGroup::setVolume(float volume)
{
  GROUP_LOCK
  g->volume = volume != volume || volume < 0.f ? 0.f : volume;
  return FMOD_OK;
}

FMOD_RESULT FMOD::ChannelGroup::getVolume(float *volume)
{
  GROUP_LOCK
  if (volume)
    *volume = g->volume;
  return FMOD_OK;
}

FMOD_RESULT FMOD::ChannelGroup::setPaused(bool paused)
{
  GROUP_LOCK
  g->paused = paused;
  return FMOD_OK;
}

FMOD_RESULT FMOD::ChannelGroup::getPaused(bool *paused)
{
  GROUP_LOCK
  if (paused)
    *paused = g->paused;
  return FMOD_OK;
}

FMOD_RESULT FMOD::ChannelGroup::setMute(bool mute)
{
  GROUP_LOCK
  g->mute = mute;
  return FMOD_OK;
}

FMOD_RESULT FMOD::ChannelGroup::addDSP(DSP *dsp, void *connection)
{
  GROUP_LOCK
  DSPImpl *d = static_cast<DSPImpl *>(dsp);
  // The effect must belong to the same system and must not already sit in a group. A full chain of
  // SND_MAX_DSP is reported as MEMORY.
  if (!d || d->sys != g->sys || d->group)
    return FMOD_ERR_INVALID_PARAM;
  if (g->numDsp == SND_MAX_DSP)
    return FMOD_ERR_MEMORY;
  g->dsp[g->numDsp++] = d;
  d->group = g;
  return FMOD_OK;
}

// ---- effects

FMOD_RESULT FMOD::DSP::remove()
{
  DSPImpl *d = static_cast<DSPImpl *>(this);
  AudioLock l(d->sys);
  if (ChannelGroupImpl *g = d->group)
  {
    // Later effects shift down one place, so the chain keeps its order. A detached effect stays
    // owned by the system's list.
    for (int i = 0; i < g->numDsp; i++)
      if (g->dsp[i] == d)
      {
        for (int j = i; j + 1 < g->numDsp; j++)
          g->dsp[j] = g->dsp[j + 1];
        g->numDsp--;
        break;
      }
    d->group = nullptr;
  }
  return FMOD_OK;
}

FMOD_RESULT FMOD::DSP::release()
{
  DSPImpl *d = static_cast<DSPImpl *>(this);
  // The effect is detached under the lock before it leaves the system list and its echo memory is
  // freed.
  remove();
  SystemImpl *s = d->sys;
  for (int i = 0; i < s->dsps.num; i++)
    if (s->dsps[i] == d)
    {
      s->dsps.erase(i);
      break;
    }
  snd_free(d->echo);
  snd_delete(d);
  return FMOD_OK;
}

FMOD_RESULT FMOD::DSP::setParameter(int index, float value)
{
  DSPImpl *d = static_cast<DSPImpl *>(this);
  // Indexes 0..15 are accepted and NaN is refused. The range is not checked against the effect
  // type.
  if (index < 0 || index >= 16 || value != value)
    return FMOD_ERR_INVALID_PARAM;
  AudioLock l(d->sys);
  d->param[index] = value;
  if (d->type == FMOD_DSP_TYPE_ECHO && index == FMOD_DSP_ECHO_DELAY)
  {
    // The echo delay is given in milliseconds and converted to frames, then clamped to
    // 1..echoLen-1. For example, 250 ms gives 12000 frames at 48 kHz.
    int n = int(value * SND_RATE / 1000.f);
    d->echoDelay = n < 1 ? 1 : (n >= d->echoLen ? d->echoLen - 1 : n);
  }
  d->updateCoefficients();
  return FMOD_OK;
}

FMOD_RESULT FMOD::DSP::getParameter(int index, float *value)
{
  // The value is read without the lock; only setParameter writes it.
  DSPImpl *d = static_cast<DSPImpl *>(this);
  if (index < 0 || index >= 16 || !value)
    return FMOD_ERR_INVALID_PARAM;
  *value = d->param[index];
  return FMOD_OK;
}

FMOD_RESULT FMOD::DSP::getType(FMOD_DSP_TYPE *type)
{
  if (!type)
    return FMOD_ERR_INVALID_PARAM;
  *type = static_cast<DSPImpl *>(this)->type;
  return FMOD_OK;
}

FMOD_RESULT FMOD::DSP::setBypass(bool bypass)
{
  DSPImpl *d = static_cast<DSPImpl *>(this);
  AudioLock l(d->sys);
  // Stored under the lock because the mixer reads it each block.
  d->bypass = bypass;
  return FMOD_OK;
}
