// GUI picture description (settings text) from outside, read as "fz/atlas.blk" by the picture
// manager: every picture and stripe name it lists is requested, acquired, measured and
// released, then everything is cleared. Textures come from a factory that sizes them by name
// (the tests' fake texture).
#include "fuzzCommon.h"
#include "../tests/lib3d/fakeTex.h"
#include <guiLua/ost_guiPictures.h>
#include <3d/ost_drvTextures.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <string>

namespace
{
class FuzzPicFactory final : public TextureFactory
{
public:
  BaseTexture *createTexture(TextureId id) override
  {
    const char *name = get_managed_texture_name(id);
    size_t n = name ? strlen(name) : 0;
    if (n % 3 == 0)
      return nullptr; // some names have no texture
    return new FakeSizedTex(int(n * 7 % 300), int(n * 13 % 200));
  }
  void releaseTexture(BaseTexture *tex, TextureId) override
  {
    if (tex)
      tex->destroy();
  }
} fuzz_pic_factory;

std::string fuzz_pic_base;

void request(const std::string &name)
{
  TextureId tex;
  float uv0[2], uv1[2], tc[2], size[2];
  int id = get_picture_or_missing(name.c_str(), tex, uv0, uv1);
  if (id < 0)
    return;
  if (get_picture_info(id, tc, size) && !(tc[0] <= 1.f && tc[1] <= 1.f))
    __builtin_trap(); // corners stay inside the texture
  release_picture(id);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 14)
    return 0;
  blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
  if (fuzz_pic_base.empty())
  {
    fuzz_pic_base = std::string(fuzz_temp_folder()) + "/";
    mkdir((fuzz_pic_base + "fz").c_str(), 0755);
  }
  if (!fuzz_write_file((fuzz_pic_base + "fz/atlas.blk").c_str(), data, size))
    return 0;
  clear_base_paths();
  add_base_path(fuzz_pic_base.c_str());
  default_texture_factory = &fuzz_pic_factory;
  fuzz_guard([&] {
    DataBlock blk;
    if (!blk.loadFromText((const char *)data, int(size)))
      return;
    request("fz/atlas#missing one");
    for (int b = 0; b < blk.blockCount() && b < 64; b++)
    {
      const DataBlock *tb = blk.getBlock(b);
      for (int k = 0; k < tb->blockCount() && k < 256; k++)
      {
        const DataBlock *pb = tb->getBlock(k);
        const char *name = pb->getStr("name", nullptr);
        if (name)
          request(std::string("fz/atlas#") + name);
        const char *prefix = pb->getStr("prefix", nullptr);
        int count = pb->getInt("count", 0), base = pb->getInt("base", 0);
        for (int n = 0; prefix && n < count && n < 16; n++)
          request("fz/atlas#" + std::string(prefix) + std::to_string((long long)base + n));
      }
      const char *tex = tb->getStr("name", nullptr);
      if (tex)
        request(tex);
    }
  });
  PictureManager::clearAll();
  clear_base_paths();
  return 0;
}
