// WAV images through the sound library's reader: sizes of the result checked against the input.
#include "fuzzCommon.h"
#include <fmod/fmod_test.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  unsigned frames = 0;
  int channels = 0, rate = 0, syncs = 0;
  if (fmod_test_parse_wav(data, size, &frames, &channels, &rate, &syncs) == FMOD_OK)
  {
    if (channels < 1 || channels > 2 || uint64_t(frames) * channels > size || syncs * 24 > int(size))
      __builtin_trap();
  }
  return 0;
}
