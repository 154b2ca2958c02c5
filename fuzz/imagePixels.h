#pragma once
#include <3d/ost_texImage32.h>
#include <memory/ost_mem.h>

// Reads every pixel of a decoded picture (out-of-bounds sizes show under the sanitizers), then
// frees it.
inline void fuzz_touch_image(TexImage32 *img)
{
  if (!img)
    return;
  const uint8_t *px = img->pixels();
  uint32_t sum = 0;
  for (size_t i = 0, n = (size_t)img->w * img->h * 4; i < n; i++)
    sum += px[i];
  volatile uint32_t keep = sum;
  (void)keep;
  default_allocator->free(img);
}
