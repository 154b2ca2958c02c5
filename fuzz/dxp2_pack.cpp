// DxP2 texture packs (written to a temporary file): the directory, then the first textures it
// names made and their data read by the pack update, into driver textures (offscreen SDL window).
#include "fuzzDriver.h"
#include <3d/ost_texMgr.h>
#include <3d/ost_texPacks.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 18)
    return 0;
  std::string path = std::string(fuzz_temp_folder()) + "/fuzz.dxp2";
  if (!fuzz_write_file(path.c_str(), data, size))
    return 0;
  fuzz_guard([&] {
    if (!acquire_texture_pack(path.c_str()))
      return;
    TextureId ids[8];
    int n = 0;
    for (int id = 0, cap = get_managed_texture_capacity(); id < cap && n < 8; id++)
      if (get_managed_texture_name(id) && acquire_managed_texture(id))
        ids[n++] = id;
    update_texture_packs();
    for (int i = 0; i < n; i++)
      release_managed_texture(ids[i]);
    release_texture_pack(path.c_str());
  });
  release_all_texture_packs();
  return 0;
}
