/*
 * Generates the test signal a WaveSpec describes and encodes it either as a RIFF/WAVE image or as
 * an Ogg Vorbis stream. wave_sample gives one value per frame, applying the exponential decay to
 * the raw shape from undecayed_sample. build_wav quantises that value into the chosen sample
 * format and appends cue and label chunks for markers. build_ogg_samples feeds it, or
 * caller-supplied samples, to libvorbisenc in chunks, and both encoders copy the one value into
 * every channel.
 */
#include "waveWrite.h"
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vorbis/vorbisenc.h>

static float undecayed_sample(const WaveSpec &s, uint32_t i)
{
  switch (s.kind)
  {
    case WaveSpec::DC: return s.amplitude;
    case WaveSpec::SINE: return s.amplitude * (float)sin(2 * M_PI * s.frequency * double(i) / s.rate);
    case WaveSpec::IMPULSE: return i == s.impulseAt ? s.amplitude : 0.f;
    default: return 0.f;
  }
}

float wave_sample(const WaveSpec &s, uint32_t i)
{
  float v = undecayed_sample(s, i);
  // For example, decay=10 at 48000 Hz scales frame 4800 (0.1 s) by e^-1, about 0.37.
  return s.decay > 0.f ? v * (float)exp(-s.decay * double(i) / s.rate) : v;
}

// The sample as a signed integer of the bits, clamped.
static int32_t quantize(float v, int bits)
{
  // Full scale is 2^(bits-1)-1, and the clamp allows one step more on the negative side; with 8
  // bits, 0.5 becomes 63.5, which lrint rounds to 64.
  double full = double((1u << (bits - 1)) - 1);
  double q = double(v) * full;
  q = q > full ? full : q < -full - 1 ? -full - 1 : q;
  return int32_t(lrint(q));
}

static void put32(std::vector<uint8_t> &o, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    o.push_back(uint8_t(v >> (i * 8)));
}
static void put16(std::vector<uint8_t> &o, uint16_t v)
{
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}
static void tag(std::vector<uint8_t> &o, const char *t)
{
  for (int i = 0; i < 4; i++)
    o.push_back(uint8_t(t[i]));
}

std::vector<uint8_t> build_wav(const WaveSpec &s)
{
  std::vector<uint8_t> o;
  int bytes = s.format == WaveSpec::FLOAT32 ? 4 : s.format == WaveSpec::PCM24 ? 3 : s.format == WaveSpec::PCM8 ? 1 : 2;
  tag(o, "RIFF");
  // The RIFF size is unknown until every chunk is written, so this zero is overwritten at the end
  // with the final size minus 8.
  put32(o, 0);
  tag(o, "WAVE");
  tag(o, "fmt ");
  put32(o, 16);
  put16(o, s.format == WaveSpec::FLOAT32 ? 3 : 1);
  put16(o, uint16_t(s.channels));
  put32(o, uint32_t(s.rate));
  put32(o, uint32_t(s.rate * s.channels * bytes));
  put16(o, uint16_t(s.channels * bytes));
  put16(o, uint16_t(bytes * 8));
  tag(o, "data");
  put32(o, s.frames * s.channels * bytes);
  for (uint32_t i = 0; i < s.frames; i++)
  {
    float v = wave_sample(s, i);
    for (int c = 0; c < s.channels; c++)
    {
      if (bytes == 4)
      {
        uint32_t u;
        memcpy(&u, &v, 4);
        put32(o, u);
      }
      else if (bytes == 1)
        o.push_back(uint8_t(quantize(v, 8) + 128));
      else if (bytes == 3)
      {
        uint32_t u = uint32_t(quantize(v, 24));
        for (int b = 0; b < 3; b++)
          o.push_back(uint8_t(u >> (b * 8)));
      }
      else
      {
        float c16 = v * 32767.f;
        put16(o, uint16_t(int16_t(lrintf(c16 > 32767.f ? 32767.f : (c16 < -32768.f ? -32768.f : c16)))));
      }
    }
  }
  // RIFF chunks start on even offsets, so an odd-sized data chunk gets one pad byte that its size
  // does not count.
  if (o.size() & 1)
    o.push_back(0);
  if (!s.markers.empty())
  {
    tag(o, "cue ");
    put32(o, uint32_t(4 + 24 * s.markers.size()));
    put32(o, uint32_t(s.markers.size()));
    for (size_t i = 0; i < s.markers.size(); i++)
    {
      // Each cue point is 24 bytes: id, position, the chunk it points into, two zero offsets for
      // an uncompressed data chunk, and the sample offset.
      put32(o, uint32_t(i + 1)); // id
      put32(o, s.markers[i].sample);
      tag(o, "data");
      put32(o, 0);
      put32(o, 0);
      put32(o, s.markers[i].sample);
    }
    std::vector<uint8_t> list;
    tag(list, "adtl");
    for (size_t i = 0; i < s.markers.size(); i++)
    {
      const std::string &n = s.markers[i].name;
      tag(list, "labl");
      // The labl size counts the cue id and the name with its terminating zero, but not the pad
      // byte added after it.
      put32(list, uint32_t(4 + n.size() + 1));
      put32(list, uint32_t(i + 1));
      list.insert(list.end(), n.begin(), n.end());
      list.push_back(0);
      if (list.size() & 1)
        list.push_back(0);
    }
    tag(o, "LIST");
    put32(o, uint32_t(list.size()));
    o.insert(o.end(), list.begin(), list.end());
  }
  // Every chunk is in place now; the size excludes only the RIFF tag and the size field.
  uint32_t riff = uint32_t(o.size() - 8);
  memcpy(o.data() + 4, &riff, 4);
  return o;
}

std::vector<uint8_t> build_ogg(const WaveSpec &s, float quality) { return build_ogg_samples(s, {}, quality); }

std::vector<uint8_t> build_ogg_samples(const WaveSpec &s, const std::vector<float> &samples, float quality)
{
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // A rate or channel count the encoder rejects ends here with an empty image.
  if (vorbis_encode_init_vbr(&vi, s.channels, s.rate, quality) != 0)
  {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 12345);
  ogg_packet hdr, hdr_comm, hdr_code;
  vorbis_analysis_headerout(&vd, &vc, &hdr, &hdr_comm, &hdr_code);
  ogg_stream_packetin(&os, &hdr);
  ogg_stream_packetin(&os, &hdr_comm);
  ogg_stream_packetin(&os, &hdr_code);
  ogg_page og;
  auto emit = [&](bool flush) {
    while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og))
    {
      out.insert(out.end(), og.header, og.header + og.header_len);
      out.insert(out.end(), og.body, og.body + og.body_len);
    }
  };
  // The three header packets are flushed onto their own pages before any audio page.
  emit(true);
  const uint32_t chunk = 1024;
  for (uint32_t at = 0;; at += chunk)
  {
    // Frames go in 1024 at a time, so 4800 frames become four full chunks, one of 704, and a final
    // pass with n = 0.
    uint32_t n = at < s.frames ? (s.frames - at < chunk ? s.frames - at : chunk) : 0;
    if (n)
    {
      float **buf = vorbis_analysis_buffer(&vd, int(n));
      for (uint32_t i = 0; i < n; i++)
        for (int c = 0; c < s.channels; c++)
          buf[c][i] = samples.empty() ? wave_sample(s, at + i) : at + i < samples.size() ? samples[at + i] : 0.f;
    }
    // Calling this with 0 frames marks the end of input, so the last pass drains the remaining
    // blocks before the loop breaks.
    vorbis_analysis_wrote(&vd, int(n));
    ogg_packet op;
    while (vorbis_analysis_blockout(&vd, &vb) == 1)
    {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op))
      {
        ogg_stream_packetin(&os, &op);
        emit(false);
      }
    }
    if (!n)
      break;
  }
  emit(true);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

bool write_file_bytes(const char *file, const std::vector<uint8_t> &bytes)
{
  FILE *f = fopen(file, "wb");
  if (!f)
    return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}
