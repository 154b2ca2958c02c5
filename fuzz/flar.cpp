// "FLAR" chunk contents: point flares and lens flares loaded into driver buffers (offscreen SDL
// window, llvmpipe), a frame of both renderers drawn, everything released.
#include "fuzzDriver.h"
#include <3d/ost_drvTextures.h>
#include <ioSys/ost_memIo.h>
#include <scene/ost_currentView.h>
#include <scene/ost_legacyFlares.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  // The chunk around the input, as the level reader hands it over.
  std::vector<uint8_t> chunk = fuzz_level_chunk("FLAR", data, size);
  static const TextureId table[2] = {BAD_TEXTUREID, BAD_TEXTUREID};
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
    cb.beginTaggedBlock();
    load_point_flares(cb, table, 2);
    load_level_flares(cb, table, 2);
    set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
    if (beginscene())
    {
      set_point_flare_render_states();
      render_point_flares();
      restore_point_flare_render_states();
      render_level_flares();
      endscene();
    }
  });
  release_point_flares();
  release_level_flares();
  return 0;
}
