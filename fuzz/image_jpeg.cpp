// JPEG pictures through the reader's memory entry point; every pixel of a picture read is touched.
#include "fuzzCommon.h"
#include <3d/ost_imageFiles.h>
#include <3d/ost_texImage32.h>
#include <memory/ost_mem.h>
#include "imagePixels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  fuzz_guard([&] { fuzz_touch_image(load_jpeg32(data, (int)size, default_allocator)); });
  return 0;
}
