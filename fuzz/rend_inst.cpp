// Render-instance stream (class "mat" of the fixed dump): an accepted kind clones each level's
// mesh and replaces a texture.
#include "fuzzCommon.h"
#include "fuzzSceneDump.h"
#include <ioSys/ost_memIo.h>
#include <scene/ost_rendInstRes.h>

static volatile int sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16 || !fuzz_scene_dump_ready())
    return 0;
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
