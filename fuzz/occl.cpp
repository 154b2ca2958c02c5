// "OCCL" chunk contents (sub-version, then the occluders): loaded into the occluder set, then
// plane sets built for cameras around and inside the occluders and shapes tested against them.
#include "fuzzCommon.h"
#include <ioSys/ost_memIo.h>
#include <scene/ost_occluders.h>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  std::vector<uint8_t> chunk = fuzz_level_chunk("OCCL", data, size);
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
    cb.beginTaggedBlock();
    if (cb.getBlockRest() < 4 || cb.readInt() != 0x20080514)
      return;
    load_occluders(cb);
    cb.endBlock();
    TMatrix4 vp = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.001f, 1}, {0, 0, -0.1f, 0}}};
    Frustum f(vp);
    OccluderSet &set = *occluder_set;
    const Point3 cams[3] = {Point3(0, 0, 0), Point3(0, 0, 20), Point3(-3, 7, 15)};
    for (const Point3 &cam : cams)
    {
      set.prepareForView(cam, f, 4);
      for (int i = 0; i < set.infoCount && i < 8; i++)
      {
        BBox3 b;
        b.lim[0] = set.infos[i].bmin;
        b.lim[1] = set.infos[i].bmax;
        is_box_occluded(b);
        is_sphere_occluded(set.infos[i].bmax, set.infos[i].size);
      }
    }
  });
  destroy_occluder_set();
  return 0;
}
