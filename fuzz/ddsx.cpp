// DDSx streams (2D, cube, volume; stored or packed) loaded into driver textures at a quality
// picked by the input's size.
#include "fuzzCommon.h"
#include "fuzzDriver.h"
#include <3d/ost_drvTextures.h>
#include <ioSys/ost_memIo.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_bring_up_driver();
  fuzz_fatal_ends_input();
  // A short stream is a fatal report in the game: the texture being loaded stays registered.
  fuzz_ignore_leaks();
  return 0;
}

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
