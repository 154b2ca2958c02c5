// DDS files (2D and cube; DDSx data goes on to its reader) loaded into driver textures.
// The input's size picks the skipped levels and the level count.
#include "fuzzDriver.h"
#include <3d/ost_drvTextures.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 18)
    return 0;
  int skip = int(size % 3), levels = int(size / 3 % 3);
  fuzz_guard([&] {
    if (BaseTexture *t = create_dds_tex(data, (int)size, 0, levels, skip, "fuzz.dds"))
      t->destroy();
    if (BaseTexture *t = create_dds_cubetex(data, (int)size, 0, levels, skip, "fuzz.dds"))
      t->destroy();
  });
  return 0;
}
