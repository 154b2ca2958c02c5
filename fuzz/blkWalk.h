#pragma once
#include <ioSys/ost_dataBlock.h>
#include <string.h>
#include <string>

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

// Two trees alike in shape, names (a missing name reads back as the empty one), types and
// values; reals are left to the text comparison, since the writer keeps six digits.
inline bool fuzz_same_tree(const DataBlock &a, const DataBlock &b)
{
  auto same_name = [](const char *x, const char *y) { return strcmp(x ? x : "", y ? y : "") == 0; };
  if (!same_name(a.getBlockName(), b.getBlockName()) || a.paramCount() != b.paramCount() ||
      a.blockCount() != b.blockCount())
    return false;
  for (int i = 0; i < a.paramCount(); i++)
  {
    int type = a.getParamType(i);
    if (type != b.getParamType(i) || !same_name(a.getParamName(i), b.getParamName(i)))
      return false;
    bool same = true;
    switch (type)
    {
      case DataBlock::TYPE_STRING: same = strcmp(a.getStr(i), b.getStr(i)) == 0; break;
      case DataBlock::TYPE_INT: same = a.getInt(i) == b.getInt(i); break;
      case DataBlock::TYPE_IPOINT2: same = a.getIPoint2(i) == b.getIPoint2(i); break;
      case DataBlock::TYPE_IPOINT3: same = a.getIPoint3(i) == b.getIPoint3(i); break;
      case DataBlock::TYPE_BOOL: same = a.getBool(i) == b.getBool(i); break;
      case DataBlock::TYPE_Z3DCOLOR: same = a.getZ3dcolor(i).u == b.getZ3dcolor(i).u; break;
    }
    if (!same)
      return false;
  }
  for (int i = 0; i < a.blockCount(); i++)
    if (!fuzz_same_tree(*a.getBlock(i), *b.getBlock(i)))
      return false;
  return true;
}

// The writer's text of a loaded tree loads back into the same tree and is written again unchanged.
inline void fuzz_text_round_trip(const DataBlock &blk)
{
  std::string text = blk_text(blk);
  DataBlock again;
  bool fatal = blk_bad_file_is_fatal;
  blk_bad_file_is_fatal = false;
  bool loaded = again.loadFromText(text.data(), (int)text.size(), "again.blk");
  blk_bad_file_is_fatal = fatal;
  if (!loaded || !fuzz_same_tree(blk, again) || blk_text(again) != text)
    __builtin_trap();
}
