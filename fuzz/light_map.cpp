// "2DLM" light maps: loaded, then sampled at every vertex, every triangle's circle centre and a
// few points far outside the map, at heights across the layers.
#include "fuzzCommon.h"
#include <ioSys/ost_memIo.h>
#include <scene/ost_lightMap2d.h>

static volatile float sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    LightMap2D map;
    InPlaceMemLoadCB cb(data, (int)size);
    if (!map.load(cb))
      return;
    SH9 out;
    auto probe = [&](float x, float y, float z) {
      for (float dy : {-1.f, 0.f, 1.f, 5.f})
        if (map.sample(Point3(x, y + dy, z), out))
          sink = out.data()[26];
    };
    for (const LightMap2D::Vertex &v : map.verts)
      probe(v.pos.x, v.pos.y, v.pos.z);
    for (const LightMap2D::Triangle &t : map.faces)
      probe(t.cx, t.minY, t.cz);
    probe(1e30f, 0, -1e30f);
    probe(-2147483648.f * map.cellSize, 0, 0);
  });
  return 0;
}
