// The launcher's window mask: a one-bit bitmap read into rectangles, each checked to lie inside
// the picture.
#include "fuzzCommon.h"
#include <appWnd.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  std::vector<MaskRect> rects;
  if (!read_window_mask(data, size, rects))
  {
    if (!rects.empty())
      abort();
    return 0;
  }
  int32_t width, height;
  memcpy(&width, data + 18, 4);
  memcpy(&height, data + 22, 4);
  for (const MaskRect &r : rects)
    if (r.left < 0 || r.left >= r.right || r.right > width || r.top < 0 || r.bottom != r.top + 1 || r.bottom > height)
      abort();
  return 0;
}
