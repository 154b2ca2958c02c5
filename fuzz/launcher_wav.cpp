// The launcher's WAV sounds: the header read at its fixed offsets and checked; an accepted file's
// samples must lie inside it in whole blocks, every one of them read.
#include "fuzzCommon.h"
#include <wavPlayer.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  WaveFormat format;
  uint32_t length = 0;
  const char *reason = nullptr;
  if (!read_wave_header(data, (uint32_t)size, format, length, &reason))
  {
    if (!reason)
      abort();
    return 0;
  }
  if (reason || format.blockAlign == 0 || length % format.blockAlign || 44 + (size_t)length > size ||
      size - 44 - length >= format.blockAlign)
    abort();
  unsigned sum = 0;
  for (uint32_t i = 0; i < length; i++)
    sum += data[44 + i];
  return sum == 0xFFFFFFFFu;
}
