// "fph3" fast-physics data: loaded and freed. Neither attached (init runs the init list's
// actions) nor stepped: a collision segment samples its stored subdivision count each time it
// runs, so one stored int makes a run as long as it likes.
#include "fuzzCommon.h"
#include <ioSys/ost_memIo.h>
#include <phys/ost_fastPhys.h>

static volatile float sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    FastPhysSystem sys;
    InPlaceMemLoadCB cb(data, (int)size);
    sys.load(cb);
    for (const FastPhysPoint &p : sys.points)
      sink = p.gravity + p.damping + p.windK;
    sink = float(sys.initActions.size() + sys.updateActions.size());
  });
  return 0;
}
