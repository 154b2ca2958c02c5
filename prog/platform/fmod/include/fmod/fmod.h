#pragma once
// Low-level sound system: the subset of FMOD Ex the engine calls, implemented over SDL2 audio
// and libvorbisfile. Calls answer an FMOD_RESULT, FMOD_OK on success.
#include <stddef.h>
#include <stdint.h>

typedef int FMOD_RESULT;
enum : int
{
  FMOD_OK = 0,
  FMOD_ERR_BADCOMMAND = 2,
  FMOD_ERR_CHANNEL_ALLOC = 10, // no free instance or voice
  FMOD_ERR_FILE_BAD = 13,
  FMOD_ERR_FILE_EOF = 15,
  FMOD_ERR_FILE_NOTFOUND = 18,
  FMOD_ERR_FORMAT = 20,
  FMOD_ERR_INITIALIZED = 28,
  FMOD_ERR_INVALID_HANDLE = 36,
  FMOD_ERR_INVALID_PARAM = 37,
  FMOD_ERR_MEMORY = 43,
  FMOD_ERR_NOTREADY = 51,
  FMOD_ERR_OUTPUT_CREATEBUFFER = 57, // the output layout was refused
  FMOD_ERR_OUTPUT_INIT = 61,         // no output device could be opened
  FMOD_ERR_UNINITIALIZED = 74,
  FMOD_ERR_EVENT_FAILED = 85,
  FMOD_ERR_EVENT_INFOONLY = 86,
  FMOD_ERR_EVENT_NOTFOUND = 88,
};
// Text of a result code (never null).
const char *FMOD_ErrorString(FMOD_RESULT result);

typedef unsigned int FMOD_MODE;
enum : unsigned int
{
  FMOD_DEFAULT = 0x0,
  FMOD_LOOP_OFF = 0x1,
  FMOD_LOOP_NORMAL = 0x2,
  FMOD_2D = 0x8,
  FMOD_3D = 0x10,
  FMOD_HARDWARE = 0x20,
  FMOD_SOFTWARE = 0x40,
  FMOD_CREATESTREAM = 0x80,
  FMOD_CREATESAMPLE = 0x100,
  FMOD_NONBLOCKING = 0x10000,
};

enum FMOD_OPENSTATE
{
  FMOD_OPENSTATE_READY = 0,
  FMOD_OPENSTATE_LOADING = 1,
  FMOD_OPENSTATE_ERROR = 2,
};

enum FMOD_SPEAKERMODE
{
  FMOD_SPEAKERMODE_RAW = 0,
  FMOD_SPEAKERMODE_MONO = 1,
  FMOD_SPEAKERMODE_STEREO = 2,
  FMOD_SPEAKERMODE_5POINT1 = 5,
};

enum FMOD_SOUND_FORMAT
{
  FMOD_SOUND_FORMAT_PCM16 = 2,
  FMOD_SOUND_FORMAT_PCMFLOAT = 5,
};

enum FMOD_DSP_RESAMPLER
{
  FMOD_DSP_RESAMPLER_NOINTERP = 0,
  FMOD_DSP_RESAMPLER_LINEAR = 1,
};

typedef unsigned int FMOD_CAPS;
enum : unsigned int
{
  FMOD_CAPS_NONE = 0,
  FMOD_CAPS_HARDWARE_EMULATED = 0x2,
};

enum FMOD_CHANNELINDEX
{
  FMOD_CHANNEL_FREE = -1,
  FMOD_CHANNEL_REUSE = -2,
};

enum FMOD_DSP_TYPE
{
  FMOD_DSP_TYPE_UNKNOWN = 0,
  FMOD_DSP_TYPE_MIXER = 1,
  FMOD_DSP_TYPE_OSCILLATOR = 2,
  FMOD_DSP_TYPE_LOWPASS = 3,
  FMOD_DSP_TYPE_ITLOWPASS = 4,
  FMOD_DSP_TYPE_HIGHPASS = 5,
  FMOD_DSP_TYPE_ECHO = 6,
  FMOD_DSP_TYPE_FLANGE = 7,
  FMOD_DSP_TYPE_DISTORTION = 8,
  FMOD_DSP_TYPE_NORMALIZE = 9,
  FMOD_DSP_TYPE_PARAMEQ = 10,
  FMOD_DSP_TYPE_PITCHSHIFT = 11,
  FMOD_DSP_TYPE_CHORUS = 12,
  FMOD_DSP_TYPE_REVERB = 13,
  FMOD_DSP_TYPE_VSTPLUGIN = 14,
  FMOD_DSP_TYPE_WINAMPPLUGIN = 15,
  FMOD_DSP_TYPE_ITECHO = 16,
  FMOD_DSP_TYPE_COMPRESSOR = 17,
  FMOD_DSP_TYPE_SFXREVERB = 18,
  FMOD_DSP_TYPE_COUNT
};
// Parameters of the processing types (others keep what they are given and pass audio through).
enum
{
  FMOD_DSP_LOWPASS_CUTOFF = 0,    // Hz, 10 to 22000, default 5000
  FMOD_DSP_LOWPASS_RESONANCE = 1, // Q, 1 to 10, default 1
  FMOD_DSP_HIGHPASS_CUTOFF = 0,   // Hz, 10 to 22000, default 5000
  FMOD_DSP_HIGHPASS_RESONANCE = 1,
  FMOD_DSP_ECHO_DELAY = 0,      // ms, 10 to 5000, default 500
  FMOD_DSP_ECHO_DECAYRATIO = 1, // 0 to 1, default 0.5
  FMOD_DSP_ECHO_MAXCHANNELS = 2,
  FMOD_DSP_ECHO_DRYMIX = 3, // default 1
  FMOD_DSP_ECHO_WETMIX = 4, // default 1
  FMOD_DSP_DISTORTION_LEVEL = 0, // 0 to 1, default 0.5
};

typedef unsigned int FMOD_MEMORY_TYPE;
typedef void *(*FMOD_MEMORY_ALLOCCALLBACK)(unsigned int size, FMOD_MEMORY_TYPE type);
typedef void *(*FMOD_MEMORY_REALLOCCALLBACK)(void *ptr, unsigned int size, FMOD_MEMORY_TYPE type);
typedef void (*FMOD_MEMORY_FREECALLBACK)(void *ptr, FMOD_MEMORY_TYPE type);
enum : unsigned int
{
  FMOD_MEMORY_NORMAL = 0x0,
  FMOD_MEMORY_ALL = 0xFFFFFFFF,
};

// Routes every allocation of the library through the three callbacks (the pool form is not
// supported: pool must be null). Must come before any other call; a second call while objects
// live answers FMOD_ERR_INITIALIZED. Null callbacks restore the C library heap.
FMOD_RESULT FMOD_Memory_Initialize(void *pool, int pool_len, FMOD_MEMORY_ALLOCCALLBACK alloc,
  FMOD_MEMORY_REALLOCCALLBACK realloc, FMOD_MEMORY_FREECALLBACK free, FMOD_MEMORY_TYPE flags);
// Bytes the library holds now and at most since start.
FMOD_RESULT FMOD_Memory_GetStats(int *current, int *max);

struct FMOD_VECTOR
{
  float x, y, z;
};

// The reverb properties the engine sets (levels in millibels, times in seconds).
struct FMOD_REVERB_PROPERTIES
{
  int Instance;
  int Environment;
  int Room;               // -10000 to 0
  int RoomHF;             // -10000 to 0
  int Reflections;        // -10000 to 1000
  float ReflectionsDelay; // 0 to 0.3
  int Reverb;             // -10000 to 2000
  float ReverbDelay;      // 0 to 0.1
  float DecayTime;        // 0.1 to 20
  float HFReference;      // 20 to 20000 Hz
  float Diffusion;        // 0 to 100 %
  float Density;          // 0 to 100 %
};

namespace FMOD
{
class System;
class Sound;
class Channel;
class ChannelGroup;
class DSP;

// Creates the low-level system (the event system makes its own; see EventSystem::getSystemObject).
FMOD_RESULT System_Create(System **system);

class System
{
public:
  FMOD_RESULT release();
  FMOD_RESULT init(int max_channels, unsigned int flags, void *extra);
  FMOD_RESULT close();
  FMOD_RESULT update();
  FMOD_RESULT getVersion(unsigned int *version);
  FMOD_RESULT getNumDrivers(int *num);
  FMOD_RESULT getDriverInfo(int id, char *name, int namelen, void *guid);
  FMOD_RESULT getDriverCaps(int id, FMOD_CAPS *caps, int *minfrequency, int *maxfrequency,
    FMOD_SPEAKERMODE *controlpanelspeakermode);
  FMOD_RESULT setSpeakerMode(FMOD_SPEAKERMODE mode);
  FMOD_RESULT getSpeakerMode(FMOD_SPEAKERMODE *mode);
  FMOD_RESULT setDSPBufferSize(unsigned int bufferlength, int numbuffers);
  FMOD_RESULT setSoftwareFormat(int samplerate, FMOD_SOUND_FORMAT format, int numoutputchannels, int maxinputchannels,
    FMOD_DSP_RESAMPLER resamplemethod);
  FMOD_RESULT createSound(const char *name, FMOD_MODE mode, void *exinfo, Sound **sound);
  FMOD_RESULT createStream(const char *name, FMOD_MODE mode, void *exinfo, Sound **sound);
  FMOD_RESULT createDSPByType(FMOD_DSP_TYPE type, DSP **dsp);
  FMOD_RESULT playSound(FMOD_CHANNELINDEX channelid, Sound *sound, bool paused, Channel **channel);
  FMOD_RESULT getChannel(int channelid, Channel **channel);
  FMOD_RESULT getMasterChannelGroup(ChannelGroup **group);
  FMOD_RESULT getChannelsPlaying(int *channels);
  FMOD_RESULT set3DListenerAttributes(int listener, const FMOD_VECTOR *pos, const FMOD_VECTOR *vel,
    const FMOD_VECTOR *forward, const FMOD_VECTOR *up);

protected:
  System() = default;
};

class Sound
{
public:
  FMOD_RESULT release();
  FMOD_RESULT getOpenState(FMOD_OPENSTATE *state, unsigned int *percentbuffered, bool *starving);
  FMOD_RESULT getLength(unsigned int *length_pcm);
  FMOD_RESULT getDefaults(float *frequency, int *channels);
  FMOD_RESULT getMode(FMOD_MODE *mode);

protected:
  Sound() = default;
};

// A channel handle names one playback on one of the system's voices; once that playback ends or
// its voice is taken for another, calls on the handle answer FMOD_ERR_INVALID_HANDLE.
class Channel
{
public:
  FMOD_RESULT stop();
  FMOD_RESULT isPlaying(bool *isplaying);
  FMOD_RESULT setPaused(bool paused);
  FMOD_RESULT getPaused(bool *paused);
  FMOD_RESULT setVolume(float volume);
  FMOD_RESULT getVolume(float *volume);
  FMOD_RESULT setLoopCount(int loopcount);
  FMOD_RESULT setPriority(int priority);
  FMOD_RESULT setFrequency(float frequency);
  FMOD_RESULT set3DAttributes(const FMOD_VECTOR *pos, const FMOD_VECTOR *vel);
  FMOD_RESULT get3DAttributes(FMOD_VECTOR *pos, FMOD_VECTOR *vel);
  FMOD_RESULT set3DMinMaxDistance(float mindistance, float maxdistance);
  FMOD_RESULT set3DOcclusion(float directocclusion, float reverbocclusion);
  FMOD_RESULT get3DOcclusion(float *directocclusion, float *reverbocclusion);
  FMOD_RESULT setChannelGroup(ChannelGroup *group);
  FMOD_RESULT getPosition(unsigned int *position_pcm);

protected:
  Channel() = default;
};

class ChannelGroup
{
public:
  FMOD_RESULT setVolume(float volume);
  FMOD_RESULT getVolume(float *volume);
  FMOD_RESULT setPaused(bool paused);
  FMOD_RESULT getPaused(bool *paused);
  FMOD_RESULT setMute(bool mute);
  FMOD_RESULT addDSP(DSP *dsp, void *connection);

protected:
  ChannelGroup() = default;
};

class DSP
{
public:
  FMOD_RESULT release();
  FMOD_RESULT remove();
  FMOD_RESULT setParameter(int index, float value);
  FMOD_RESULT getParameter(int index, float *value);
  FMOD_RESULT getType(FMOD_DSP_TYPE *type);
  FMOD_RESULT setBypass(bool bypass);

protected:
  DSP() = default;
};
} // namespace FMOD
