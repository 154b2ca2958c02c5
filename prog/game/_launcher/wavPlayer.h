#pragma once
#include <stdint.h>
#include <atomic>

class FileManager;

// The launcher's WAV sounds. Each sound path (in the launcher's path order) gets one record with
// its own output device and one buffer over the file's samples in the data pack, written once
// for a one-shot sound and again each time it ends for a looping one. The window pauses all
// sounds while it is minimised; shutdown closes them before the pack goes.

// The six values of a canonical PCM WAV header (bytes 20 to 35).
struct WaveFormat
{
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
};

// Reads the header at its fixed offsets and checks it: at least 44 bytes, PCM, 1 to 8 channels,
// 8, 16, 24 or 32 bits, a rate of 1 Hz to 384 kHz and a block alignment of channels times
// bytes per sample. The samples are the bytes past byte 44 in whole blocks. False with the
// reason ("too short", "not PCM", ...) otherwise.
bool read_wave_header(const uint8_t *file, uint32_t size, WaveFormat &format, uint32_t &data_length,
  const char **reason);

// An output buffer: the samples, the loop flag (user value 1) and the device's flags.
struct WaveHeader
{
  const uint8_t *data;
  uint32_t length;
  uint32_t user;     // 1: looping
  bool prepared;     // set by prepare, cleared by unprepare
  std::atomic<bool> queued; // written and not yet played out (the device's thread clears it)
};

// The platform's waveform output, one device per sound. A device reports each buffer it has
// played out through wave_buffer_done, on its own thread; no call of this interface may be made
// there.
class WaveOutput
{
public:
  virtual ~WaveOutput() = default;
  virtual unsigned deviceCount() = 0;
  // Null when no device could be opened for the format.
  virtual void *open(const WaveFormat &format) = 0;
  virtual bool prepare(void *device, WaveHeader *header) = 0;
  // Queues the buffer; refused while it is still queued.
  virtual bool write(void *device, WaveHeader *header) = 0;
  virtual bool pause(void *device) = 0;
  virtual bool restart(void *device) = 0;
  // Stops playback and gives queued buffers back (not reported as played out).
  virtual void reset(void *device) = 0;
  virtual void unprepare(void *device, WaveHeader *header) = 0;
  virtual void close(void *device) = 0;
};

// Called by a device when the buffer has played out: wakes the player thread, which queues a
// looping buffer again and releases a finished one.
void wave_buffer_done(void *device, WaveHeader *header);

// The output over SDL audio (one SDL device per sound).
WaveOutput &sdl_wave_output();
// Replaces the output (tests); null restores SDL's. Only while no sound is open.
void set_wave_output(WaveOutput *output);

// The data pack the sounds are read from.
extern FileManager *wav_data_pack;

// Script functions.
void playSound(const char *path, bool loop);
void stopSound(const char *path);
// Whether the path has a sound whose buffer is queued on its device.
bool sound_is_queued(const char *path);

class WavPlayer
{
public:
  void pauseAll();
  void resumeAll();
  // Stops and releases every sound and ends the player thread.
  void closeAll();
};
