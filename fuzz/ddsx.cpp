// DDSx streams (2D, cube, volume; stored or packed) loaded into driver textures at a quality
// picked by the input's size.
#include "fuzzDriver.h"
#include <3d/ost_drvTextures.h>
#include <ioSys/ost_memIo.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 18)
    return 0;
  int quality = int(size % 4), levels = int(size / 4 % 3);
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data, (int)size);
    if (BaseTexture *t = create_ddsx_tex(cb, 0, levels, quality))
      t->destroy();
  });
  return 0;
}
