// Render-instance stream (class "mat" of the fixed dump): an accepted kind clones each level's
// mesh and replaces a texture.
#include "fuzzCommon.h"
#include "fuzzSceneDump.h"
#include <ioSys/ost_memIo.h>
#include <scene/ost_rendInstRes.h>

static volatile int sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static std::vector<uint8_t> dump = write_shader_dump(fuzz_scene_dump_desc());
  static bool ready = false;
  if (size > 1 << 16)
    return 0;
  if (!ready)
  {
    if (!parse_shader_dump(dump.data(), int(dump.size()), false))
      return 0;
    shader_links.acquireTexture = [](int id) { return uint32_t(id + 1); };
    shader_links.releaseTexture = [](int) {};
    ready = true;
  }
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data, int(size));
    RenderableInstanceLodsResource *r = RenderableInstanceLodsResource::load(cb, 0);
    r->addRef();
    for (auto &lod : r->lods)
      if (lod.scene && lod.scene->mesh)
      {
        InstShaderMeshResource *m = lod.scene->mesh->clone();
        m->addRef();
        sink = sink + m->getMesh()->numElems + lod.scene->extra[0];
        m->delRef();
      }
    sink = sink + r->replaceTexture(1, 2);
    r->delRef();
  });
  return 0;
}
