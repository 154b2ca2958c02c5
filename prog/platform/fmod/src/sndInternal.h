#pragma once
#include <fmod/fmod_event.h>
#include <SDL2/SDL.h>
#include <atomic>
#include <new>
#include <stdint.h>
#include <string.h>
#include <utility>

// Library heap: everything goes through the callbacks of FMOD_Memory_Initialize.
void *snd_alloc(size_t size);
void *snd_calloc(size_t size);
void snd_free(void *p);
char *snd_strdup(const char *s);
template <class T, class... A>
T *snd_new(A &&...a)
{
  void *p = snd_alloc(sizeof(T));
  return p ? new (p) T(std::forward<A>(a)...) : nullptr;
}
template <class T>
void snd_delete(T *p)
{
  if (p)
  {
    p->~T();
    snd_free(p);
  }
}

// A small growing array on the library heap.
template <class T>
struct SndVec
{
  T *data = nullptr;
  int num = 0, cap = 0;
  SndVec() = default;
  SndVec(const SndVec &) = delete;
  SndVec &operator=(const SndVec &) = delete;
  ~SndVec() { clear(); }
  bool push(const T &v)
  {
    if (num == cap)
    {
      int ncap = cap ? cap * 2 : 4;
      T *nd = (T *)snd_alloc(sizeof(T) * ncap);
      if (!nd)
        return false;
      for (int i = 0; i < num; i++)
      {
        new (nd + i) T(std::move(data[i]));
        data[i].~T();
      }
      snd_free(data);
      data = nd;
      cap = ncap;
    }
    new (data + num++) T(v);
    return true;
  }
  void erase(int i)
  {
    for (int j = i; j + 1 < num; j++)
      data[j] = data[j + 1];
    data[--num].~T();
  }
  void clear()
  {
    for (int i = 0; i < num; i++)
      data[i].~T();
    snd_free(data);
    data = nullptr;
    num = cap = 0;
  }
  T &operator[](int i) { return data[i]; }
  const T &operator[](int i) const { return data[i]; }
};

// WAV: a checked parser over a memory image.
struct SndSyncPoint
{
  uint32_t sample; // source frame
  char *name;
};
struct SndWave
{
  float *samples = nullptr; // frames * channels, interleaved
  uint32_t frames = 0;
  int channels = 0;
  int rate = 0;
  SndVec<SndSyncPoint> syncs;
  ~SndWave();
};
FMOD_RESULT snd_parse_wav(const void *data, size_t size, SndWave &out);
// Reads a whole file through the engine's file layer; null when missing or unreadable.
void *snd_read_file(const char *name, int *size);

struct SystemImpl;
struct EventSystemImpl;
struct EventImpl;
struct StreamState;

constexpr int SND_VOICES = 32;
constexpr int SND_BLOCK = 1024; // mixer block in frames
constexpr int SND_RATE = 48000;
constexpr int SND_MAX_DSP = 8;

struct SoundImpl : FMOD::Sound
{
  SystemImpl *sys = nullptr;
  FMOD_MODE mode = 0;
  bool isStream = false;
  SndWave wave;             // samples (not streams)
  StreamState *st = nullptr; // streams
  std::atomic<int> openState{FMOD_OPENSTATE_READY};
  char *name = nullptr;
  int playing = 0; // voices using it (main thread)
  bool released = false;
  int channels() const;
  int rate() const;
};

struct DSPImpl;
struct ChannelGroupImpl : FMOD::ChannelGroup
{
  SystemImpl *sys = nullptr;
  ChannelGroupImpl *parent = nullptr;
  float volume = 1.f;
  bool paused = false, mute = false;
  DSPImpl *dsp[SND_MAX_DSP] = {};
  int numDsp = 0;
  float *bus = nullptr; // SND_BLOCK stereo frames
  bool used = false;    // something was mixed in this block
  bool chainPaused() const;
  float chainGain() const; // volumes up to the master, 0 when muted or paused
};

struct DSPImpl : FMOD::DSP
{
  SystemImpl *sys = nullptr;
  FMOD_DSP_TYPE type = FMOD_DSP_TYPE_UNKNOWN;
  float param[16] = {};
  bool bypass = false;
  ChannelGroupImpl *group = nullptr;
  // biquad
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float z[2][2] = {};
  // echo
  float *echo = nullptr;
  int echoLen = 0, echoPos = 0, echoDelay = 1;
  void updateCoefficients();
  void process(float *buf, int frames);
};

struct Voice
{
  uint32_t gen = 1;
  bool active = false;
  SoundImpl *sound = nullptr;
  uint64_t pos = 0;  // 32.32 source frames (samples); streams: fraction only
  uint64_t step = 0; // 32.32 source frames per output frame
  int loopCount = 0; // extra passes, -1 endless
  bool paused = false;
  float volume = 1.f;     // channel volume
  float eventGain = 1.f;  // event volume and parameter curves
  float fade = 1.f, fadeStep = 0.f; // fade-out ramp per frame (0 step: none)
  int priority = 128;
  bool is3d = false;
  FMOD_VECTOR pos3d{}, vel3d{};
  bool hasPos = false;
  float minDist = 1.f, maxDist = 10000.f;
  float occDirect = 0.f, occReverb = 0.f;
  float reverbSend = 0.f;
  ChannelGroupImpl *group = nullptr;
  EventImpl *inst = nullptr; // owning event instance
  uint32_t instGen = 0;
  int soundIndex = -1;
  float frequency = 0.f;
};

struct QueuedCallback
{
  EventImpl *inst;
  uint32_t gen;
  int type;
  const char *name;
  int number;
  FMOD_EVENT_CALLBACK cb; // STOLEN only: the owner's callback when it was taken
  void *user;
};

struct ReverbState
{
  bool active = false;
  FMOD_REVERB_PROPERTIES props{};
  // derived
  float wetLate = 0, wetEarly = 0, damp = 0, allpassG = 0.5f;
  float combG[8] = {};
  int preEarly = 0, preLate = 0;
  // buffers
  float *pre = nullptr; // stereo predelay line
  int preLen = 0, prePos = 0;
  float *comb[2][8] = {};
  int combLen[2][8] = {}, combPos[2][8] = {};
  float combLp[2][8] = {};
  float *ap[2][4] = {};
  int apLen[2][4] = {}, apPos[2][4] = {};
  bool alloc();
  void release();
  void derive();
  void reset();
  void process(const float *in, float *out, int frames); // adds into out
};

struct StreamThread;
struct SystemImpl : FMOD::System
{
  EventSystemImpl *owner = nullptr;
  bool inited = false;
  SDL_AudioDeviceID dev = 0;
  int outChannels = 0;
  FMOD_SPEAKERMODE speakerMode = FMOD_SPEAKERMODE_STEREO;
  unsigned version = 0;
  char driverName[256] = {};
  FMOD_CAPS caps = 0;
  FMOD_SPEAKERMODE panelMode = FMOD_SPEAKERMODE_STEREO;
  Voice voice[SND_VOICES];
  int maxVoices = SND_VOICES;
  ChannelGroupImpl *master = nullptr;
  SndVec<ChannelGroupImpl *> groups; // children before parents; master last
  SndVec<SoundImpl *> sounds;
  SndVec<DSPImpl *> dsps;
  float *mixL = nullptr; // scratch: reverb input, output pair
  float *revIn = nullptr;
  float *outPair = nullptr;
  ReverbState reverb;
  FMOD_VECTOR lpos{}, lvel{}, lfwd{0, 0, 1}, lup{0, 1, 0};
  QueuedCallback queue[1024];
  int qHead = 0, qTail = 0;
  float *tap = nullptr; // one second of output frames
  int tapPos = 0, tapFill = 0;
  StreamThread *streams = nullptr;
  bool manualStreams = false; // tests pump the streams themselves

  void lock();
  void unlock();
  void mix(float *out, int frames);
  void mixBlock(float *out, int frames);
  void mixVoice(Voice &v, int frames);
  bool pushCallback(const QueuedCallback &c);
  Voice *voiceOf(FMOD::Channel *ch);
  FMOD::Channel *handleOf(int index);
  // loops -2: from the sound's mode
  FMOD_RESULT startVoice(SoundImpl *s, bool paused, ChannelGroupImpl *group, int *index, int loops = -2);
  void endVoice(Voice &v);
  ChannelGroupImpl *newGroup(ChannelGroupImpl *parent);
  void orderGroups();
  void releaseAll();
};

struct AudioLock
{
  SystemImpl *s;
  explicit AudioLock(SystemImpl *sys) : s(sys) { s->lock(); }
  ~AudioLock() { s->unlock(); }
};

// Streams (libvorbisfile over the file layer), serviced by one library thread.
FMOD_RESULT snd_stream_create(SystemImpl *sys, SoundImpl *s, const char *name, bool nonblocking);
void snd_stream_destroy(SoundImpl *s);
void snd_stream_restart(SoundImpl *s, int loops); // main thread, before a voice plays it
void snd_stream_set_loops(SoundImpl *s, int loops);
// Mixer side: reads up to frames frames at (readPos + index); answers frames available and eof.
void snd_streams_start(SystemImpl *sys);
void snd_streams_stop(SystemImpl *sys);
void snd_streams_pump(SystemImpl *sys);
// Mixer helpers for streams.
int snd_stream_mix(SoundImpl *s, Voice &v, float *bus, int frames, float gl, float gr, float *rev, float rl, float rr,
  bool *ended);

inline SystemImpl *sys_impl(FMOD::System *s) { return static_cast<SystemImpl *>(s); }
inline SoundImpl *sound_impl(FMOD::Sound *s) { return static_cast<SoundImpl *>(s); }

extern const unsigned SND_VERSION;
// Test seam values (see fmod_test.h).
struct SndTestSeam
{
  unsigned version = 0;
  char driver[256] = {};
  bool driverSet = false;
  FMOD_CAPS caps = 0;
  FMOD_SPEAKERMODE panel = FMOD_SPEAKERMODE_STEREO;
  FMOD_RESULT initResults[8] = {};
  int initCount = 0, initNext = 0;
  bool hold = false;
};
extern SndTestSeam snd_seam;
FMOD_RESULT snd_take_init_result(bool *forced);
