// Level chunk "aCAM" (the chunk body inside its block) loaded into camera zones and paths; every
// path is then queried and evaluated at a few points.
#include "fuzzCommon.h"
#include <gameWorld/ost_cameraPaths.h>
#include <ioSys/ost_memIo.h>
#include <string.h>
#include <vector>

static volatile float sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 14)
    return 0;
  std::vector<uint8_t> chunk(size + 4);
  int32_t n = int32_t(size);
  memcpy(chunk.data(), &n, 4);
  if (size)
    memcpy(chunk.data() + 4, data, size);
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  cb.beginBlock();
  CameraPaths cp;
  bool ok = false;
  fuzz_guard([&] { ok = cp.load(cb); });
  if (!ok)
    return 0;
  CameraZoneTracker t;
  const Point3 points[] = {{0, 0, 0}, {1, 2, 3}, {-5, 0, 10}};
  for (const Point3 &p : points)
  {
    TMatrix m;
    float fov = 0;
    if (cp.getCameraTm(fov, t, p, m))
      sink = fov + m.m[3][0];
  }
  return 0;
}
