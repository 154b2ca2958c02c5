// Compact settings dump: int32 image size, then the image.
#include "fuzzCommon.h"
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <memory/ost_mem.h>
#include <string.h>
#include <memory>

static size_t walk(const CompactDataBlock &b)
{
  size_t sum = 0;
  if (const char *n = b.getBlockName())
    sum += strlen(n);
  for (int i = 0; i < b.nameCount(); i++)
    if (const char *n = b.getNameByIndex(i))
      sum += strlen(n);
  for (int i = 0; i < b.paramCount(); i++)
  {
    if (const char *n = b.getParamName(i))
      sum += strlen(n);
    switch (b.getParamType(i))
    {
      case DataBlock::TYPE_STRING: sum += strlen(b.getStr(i)); break;
      case DataBlock::TYPE_INT: sum += (size_t)b.getInt(i); break;
      case DataBlock::TYPE_REAL: sum += b.getReal(i) > 0; break;
      case DataBlock::TYPE_POINT2: sum += b.getPoint2(i).x > 0; break;
      case DataBlock::TYPE_POINT3: sum += b.getPoint3(i).z > 0; break;
      case DataBlock::TYPE_POINT4: sum += b.getPoint4(i).w > 0; break;
      case DataBlock::TYPE_IPOINT2: sum += (size_t)b.getIPoint2(i).y; break;
      case DataBlock::TYPE_IPOINT3: sum += (size_t)b.getIPoint3(i).z; break;
      case DataBlock::TYPE_BOOL: sum += b.getBool(i); break;
      case DataBlock::TYPE_Z3DCOLOR: sum += b.getZ3dcolor(i).u; break;
      case DataBlock::TYPE_MATRIX: sum += b.getTm(i).m[3][2] > 0; break;
    }
  }
  for (int i = 0; i < b.blockCount(); i++)
    if (const CompactDataBlock *sub = b.getBlock(i))
      sum += walk(*sub);
  return sum;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_fatal_ends_input();
  return 0;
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
