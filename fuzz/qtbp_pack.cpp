// QTBP texture packs (written to a temporary file): the name block and records, then the first
// textures they name made from the pack's DDSx data, into driver textures (offscreen SDL window).
#include "fuzzDriver.h"
#include <3d/ost_texMgr.h>
#include <3d/ost_texPacks.h>
#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 18)
    return 0;
  std::string path = std::string(fuzz_temp_folder()) + "/fuzz.qtbp";
  if (!fuzz_write_file(path.c_str(), data, size))
    return 0;
  QtbpTexPackHolder h;
  fuzz_guard([&] {
    load_qtbp_texture_pack(h, path.c_str());
    for (int i = 0; i < h.count && i < 8; i++)
      if (h.ids[i] >= 0 && acquire_managed_texture(h.ids[i]))
        release_managed_texture(h.ids[i]);
  });
  // the names go before the pack that makes their textures; a name repeated in the pack has
  // one id, removed once
  fuzz_guard([&] {
    for (int i = 0; i < h.count; i++)
      if (h.ids[i] >= 0 && std::find(h.ids, h.ids + i, h.ids[i]) == h.ids + i)
        remove_managed_texture(h.ids[i]);
  });
  release_qtbp_texture_pack(h);
  return 0;
}
