// WAV reader: RIFF/WAVE with PCM 8/16/24/32-bit or 32-bit float, one or two channels; cue points
// with their labels become sync points. Every chunk is checked against the file.
#include "sndInternal.h"
#include <fmod/fmod_test.h>
#include <stdio.h>

SndWave::~SndWave()
{
  // Each sync point owns its name string, so every name is freed here.
  snd_free(samples);
  for (int i = 0; i < syncs.num; i++)
    snd_free(syncs[i].name);
}

// The top byte is widened to uint32_t before the shift so that it never reaches an int's sign bit.
static uint32_t rd32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
static uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

FMOD_RESULT snd_parse_wav(const void *data, size_t size, SndWave &out)
{
  const uint8_t *b = (const uint8_t *)data;
  // The 12-byte header is "RIFF", a 32-bit size, then "WAVE".
  if (!b || size < 12 || memcmp(b, "RIFF", 4) != 0 || memcmp(b + 8, "WAVE", 4) != 0)
    return FMOD_ERR_FORMAT;
  uint32_t riff = rd32(b + 4);
  // The RIFF size may be smaller than the buffer, and bytes past riff + 8 are ignored. A size that
  // runs past the buffer is rejected.
  if ((uint64_t)riff + 8 > size)
    return FMOD_ERR_FILE_BAD;
  size_t end = riff + 8;
  const uint8_t *fmt = nullptr, *pcm = nullptr, *cue = nullptr;
  uint32_t fmtLen = 0, pcmLen = 0, cueLen = 0;
  struct Label
  {
    uint32_t id;
    const uint8_t *text;
    uint32_t len;
  };
  SndVec<Label> labels;
  size_t at = 12;
  // Each chunk has an 8-byte id and length, then a body padded to an even length. A later fmt,
  // data or cue chunk replaces an earlier one.
  while (at + 8 <= end)
  {
    const uint8_t *c = b + at;
    uint32_t len = rd32(c + 4);
    if ((uint64_t)at + 8 + len > end)
      return FMOD_ERR_FILE_BAD;
    const uint8_t *body = c + 8;
    if (!memcmp(c, "fmt ", 4))
      fmt = body, fmtLen = len;
    else if (!memcmp(c, "data", 4))
      pcm = body, pcmLen = len;
    else if (!memcmp(c, "cue ", 4))
      cue = body, cueLen = len;
    else if (!memcmp(c, "LIST", 4) && len >= 4 && !memcmp(body, "adtl", 4))
    {
      // Within the adtl list, only labl subchunks of at least 4 bytes (the cue id) are kept; the
      // rest of the body is the text. Odd lengths are padded, so a 5-byte labl advances 14 bytes.
      uint32_t p = 4;
      while (p + 8 <= len)
      {
        uint32_t sl = rd32(body + p + 4);
        if ((uint64_t)p + 8 + sl > len)
          return FMOD_ERR_FILE_BAD;
        if (!memcmp(body + p, "labl", 4) && sl >= 4)
          labels.push(Label{rd32(body + p + 8), body + p + 12, sl - 4});
        p += 8 + sl + (sl & 1);
      }
    }
    // The 64-bit addition keeps a huge length from wrapping at back to a small value.
    at += 8 + (uint64_t)len + (len & 1);
  }
  if (!fmt || !pcm || fmtLen < 16)
    return FMOD_ERR_FORMAT;
  // fmt layout: format tag at 0, channels at 2, rate at 4, block align at 12, bits per sample at
  // 14.
  int tag = rd16(fmt), ch = rd16(fmt + 2), bits = rd16(fmt + 14), align = rd16(fmt + 12);
  uint32_t rate = rd32(fmt + 4);
  if (tag == 0xFFFE && fmtLen >= 40) // extensible: the sub-format's first word
    tag = rd16(fmt + 24);
  bool isFloat = tag == 3;
  if ((tag != 1 && tag != 3) || ch < 1 || ch > 2 || rate < 1000 || rate > 192000)
    return FMOD_ERR_FORMAT;
  if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return FMOD_ERR_FORMAT;
  // Block align must match exactly; for example, 16-bit stereo needs 4.
  if (align != ch * bits / 8)
    return FMOD_ERR_FORMAT;
  // A trailing partial frame is dropped.
  uint32_t frames = pcmLen / align;
  if ((uint64_t)frames * ch > (64u << 20))
    return FMOD_ERR_MEMORY;
  float *s = (float *)snd_alloc(sizeof(float) * (size_t)frames * ch + 4);
  if (!s)
    return FMOD_ERR_MEMORY;
  size_t n = (size_t)frames * ch;
  // Converts samples to float. 8-bit data is unsigned, centred on 128. 24-bit samples are built in
  // the top three bytes and shifted down arithmetically to sign-extend, so bytes 00 00 80 give
  // -8388608, which is -1.0.
  for (size_t i = 0; i < n; i++)
  {
    const uint8_t *p = pcm + i * (bits / 8);
    float v;
    if (isFloat)
      memcpy(&v, p, 4);
    else if (bits == 8)
      v = (p[0] - 128) / 128.f;
    else if (bits == 16)
      v = int16_t(rd16(p)) / 32768.f;
    else if (bits == 24)
      v = (int32_t(uint32_t(p[0] << 8) | uint32_t(p[1] << 16) | (uint32_t)p[2] << 24) >> 8) / 8388608.f;
    else
      v = float(int32_t(rd32(p)) / 2147483648.0);
    // Float samples outside ±16 are zeroed too.
    if (!(v >= -16.f && v <= 16.f)) // NaN and infinities
      v = 0.f;
    s[i] = v;
  }
  // Output is replaced only after every sample converts. A cue error below returns with the
  // samples already stored.
  snd_free(out.samples);
  out.samples = s;
  out.frames = frames;
  out.channels = ch;
  out.rate = (int)rate;
  if (cue && cueLen >= 4)
  {
    // Each cue entry is 24 bytes, with the sample offset at byte 20. An offset equal to frames,
    // the end, is allowed.
    uint32_t count = rd32(cue);
    if ((uint64_t)count * 24 + 4 > cueLen)
      return FMOD_ERR_FILE_BAD;
    for (uint32_t i = 0; i < count; i++)
    {
      const uint8_t *e = cue + 4 + i * 24;
      uint32_t id = rd32(e), sample = rd32(e + 20);
      if (sample > frames)
        return FMOD_ERR_FILE_BAD;
      char name[64];
      // The name defaults to the cue id in decimal. A matching label replaces it, truncated to 63
      // characters and stopped at its first NUL.
      snprintf(name, sizeof(name), "%u", id);
      for (int l = 0; l < labels.num; l++)
        if (labels[l].id == id)
        {
          uint32_t k = 0;
          while (k < labels[l].len && k + 1 < sizeof(name) && labels[l].text[k])
            name[k] = (char)labels[l].text[k], k++;
          name[k] = 0;
          break;
        }
      SndSyncPoint sp{sample, snd_strdup(name)};
      if (!sp.name || !out.syncs.push(sp))
      {
        snd_free(sp.name);
        return FMOD_ERR_MEMORY;
      }
    }
  }
  return FMOD_OK;
}

FMOD_RESULT fmod_test_parse_wav(const void *data, size_t size, unsigned *frames, int *channels, int *rate, int *syncs)
{
  SndWave w;
  // Fields are copied out whatever the result, and w frees its buffers when the function returns.
  FMOD_RESULT r = snd_parse_wav(data, size, w);
  if (frames)
    *frames = w.frames;
  if (channels)
    *channels = w.channels;
  if (rate)
    *rate = w.rate;
  if (syncs)
    *syncs = w.syncs.num;
  return r;
}
