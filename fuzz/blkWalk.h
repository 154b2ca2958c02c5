#pragma once
#include <ioSys/ost_dataBlock.h>
#include <string.h>

// Reads every name and value of a loaded tree (DataBlock or CompactDataBlock), so that a
// value left broken by a loader shows.
template <class Block>
size_t fuzz_walk_block(const Block &b)
{
  size_t sum = 0;
  if (const char *n = b.getBlockName())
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
      case DataBlock::TYPE_MATRIX: sum += b.getTm(i).m[3][0] > 0; break;
    }
  }
  for (int i = 0; i < b.blockCount(); i++)
    if (const Block *sub = b.getBlock(i))
      sum += fuzz_walk_block(*sub);
  return sum;
}
