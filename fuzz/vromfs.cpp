// The packed image ("ob.vromfs.bin") from memory, then a lookup of every name it lists.
#include "fuzzCommon.h"
#include <ioSys/ost_vromfs.h>
#include <string.h>

static volatile int sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  fuzz_guard([&] {
    VromfsImage *img = load_vromfs_from_mem(data, (int)size);
    if (!img)
      return;
    for (int i = 0; i < img->count; i++)
    {
      const char *name = img->name(i);
      int got = 0;
      const char *p = vromfs_find_file_in(img, name, &got);
      if (p && got > 0)
        sink = sink + p[0] + p[got - 1];
    }
    int none = 0;
    vromfs_find_file_in(img, "no/such/file.blk", &none);
    free_vromfs_image(img);
  });
  return 0;
}
