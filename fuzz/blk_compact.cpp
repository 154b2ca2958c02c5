// Compact settings dump: int32 image size, then the image.
#include "blkWalk.h"
#include "fuzzCommon.h"
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <memory/ost_mem.h>
#include <string.h>
#include <memory>

// The tree, then every name of the root's name table.
static size_t walk(const CompactDataBlock &root)
{
  size_t sum = fuzz_walk_block(root);
  for (int i = 0; i < root.nameCount(); i++)
    if (const char *n = root.getNameByIndex(i))
      sum += strlen(n);
  return sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  if (size < 4)
    return 0;
  // The stored size is taken as it comes only when it matches the data: any other size ends
  // in a read error after one piece of up to 1 MiB, which slows fuzzing down for nothing.
  FuzzBytes in{data, size};
  if (in.u32() == size - 4)
    fuzz_guard([&] {
      InPlaceMemLoadCB cb(data, (int)size);
      if (CompactDataBlock *root = load_block_tree_dump(cb))
      {
        walk(*root);
        default_allocator->free(root);
      }
    });
  else
  {
    // The image itself, relocated in an exact-size copy (new[] gives 16-byte alignment).
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size - 4 + 1]);
    memcpy(copy.get(), data + 4, size - 4);
    if (CompactDataBlock *root = relocate_block_tree_dump(copy.get(), int(size - 4)))
      walk(*root);
  }
  return 0;
}
