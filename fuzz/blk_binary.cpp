// Binary settings (and the other forms a settings stream may hold), read from memory; the writer's
// text of what loads must load back into the same tree.
#include "blkWalk.h"
#include "fuzzCommon.h"
#include <ioSys/ost_memIo.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  blk_bad_file_is_fatal = blk_type_conflict_is_fatal = !(size & 1);
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data, (int)size);
    DataBlock blk;
    if (blk.loadFromStream(cb, "fuzz.blk"))
    {
      fuzz_walk_block(blk);
      fuzz_text_round_trip(blk);
    }
  });
  return 0;
}
