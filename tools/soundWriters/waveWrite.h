#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Generated test waves: DC, sine, impulse or silence, with optional markers (cue points with labels).
struct WaveSpec
{
  enum Kind
  {
    DC,
    SINE,
    IMPULSE, // one sample of `amplitude` at frame `impulseAt`, zeros elsewhere
    SILENCE,
  } kind = DC;
  int rate = 48000;     // 8000 to 192000 (tests use 22050 to 48000)
  int channels = 1;     // 1 or 2 (both channels carry the same signal)
  uint32_t frames = 4800;
  float amplitude = 0.5f;
  float frequency = 1000.f; // sine
  uint32_t impulseAt = 0;
  enum Format
  {
    FLOAT32,
    PCM16,
    PCM8,  // unsigned, 128 is zero
    PCM24,
  } format = FLOAT32;
  float decay = 0.f; // the signal fades by e^(-decay * seconds): a click with a large value
  struct Marker
  {
    uint32_t sample;
    std::string name;
  };
  std::vector<Marker> markers;
};

// Sample value of channel-independent frame i.
float wave_sample(const WaveSpec &spec, uint32_t i);
// RIFF/WAVE image: fmt, data, then cue and LIST/adtl labl chunks when there are markers.
std::vector<uint8_t> build_wav(const WaveSpec &spec);
// Ogg Vorbis image (libvorbisenc, VBR at the quality, -0.1 to 1); empty on failure.
std::vector<uint8_t> build_ogg(const WaveSpec &spec, float quality = 0.6f);
// The same with the frames given (rate and channels from spec; frames past the end are zero;
// empty samples: the signal the WaveSpec describes).
std::vector<uint8_t> build_ogg_samples(const WaveSpec &spec, const std::vector<float> &samples, float quality = 0.6f);
bool write_file_bytes(const char *file, const std::vector<uint8_t> &bytes);
