#pragma once
#include <math/ost_color.h>
#include <math/ost_ipoint.h>
#include <math/ost_point2.h>
#include <math/ost_point3.h>
#include <math/ost_point4.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>

class IGenLoad;

// Read-only image of a block tree that level and resource data embed. Stored form: int32
// image size, then the image, whose records refer to each other by byte offsets from the
// image's start. The loader checks every offset and count, then turns each offset field
// into a distance from the field itself, so that records resolve without the image base.
//
// Records (little-endian, 4-byte aligned):
//   block, 24 bytes: params offset, param count, sub-blocks offset, sub-block count,
//                    name table offset, own name index (not read for the root)
//   param, 8 bytes:  4-byte value (int, real, bool, colour; else the offset of the data),
//                    uint16 name index, int16 type
//   name table, 8 bytes: offset of the int32 name offsets, name count
class CompactDataBlock
{
public:
  struct NameTable
  {
    int32_t namesOfs;
    int32_t nameCount;
  };
  struct Param
  {
    int32_t value;
    uint16_t nameId;
    int16_t type;
  };

  int paramCount() const { return numParams; }
  int blockCount() const { return numBlocks; }
  const CompactDataBlock *getBlock(int i) const;
  // Null for the root and for an index outside the name table.
  const char *getBlockName() const;
  // Null without a name table or for an index outside it.
  const char *getParamName(int i) const;
  int getParamType(int i) const;

  const char *getStr(int i) const;
  int getInt(int i) const;
  bool getBool(int i) const;
  float getReal(int i) const;
  Point2 getPoint2(int i) const;
  Point3 getPoint3(int i) const;
  Point4 getPoint4(int i) const;
  IPoint2 getIPoint2(int i) const;
  IPoint3 getIPoint3(int i) const;
  Z3DCOLOR getZ3dcolor(int i) const;
  TMatrix getTm(int i) const;

  const Param *getParam(int i) const;
  const char *getNameByIndex(int idx) const;
  int nameCount() const;
  // Index of the name in the image's name table, -1 when it is not there.
  int getNameId(const char *name) const;
  // The first parameter of the block with that name, -1 when none.
  int findParam(const char *name) const;

  int32_t paramsOfs;
  int32_t numParams;
  int32_t blocksOfs;
  int32_t numBlocks;
  int32_t nameTableOfs;
  int32_t nameIdx;
};

// The value of the block's first parameter of that name when it is a real, else def.
float get_param_real(const CompactDataBlock &blk, const char *name, float def);

static_assert(sizeof(CompactDataBlock) == 24, "compact block record is 24 bytes");
static_assert(sizeof(CompactDataBlock::Param) == 8, "compact parameter record is 8 bytes");

// Reads the int32 size n and n bytes (from default_allocator), checks and relocates the
// image and answers its root block, which starts the allocation: the caller frees it through
// default_allocator. A negative size or an image whose offsets, counts or texts leave it
// answers null (nothing to free). A short read is the stream's load error.
CompactDataBlock *load_block_tree_dump(IGenLoad &cb);

// The same over a caller's copy of the image (n bytes, 4-byte aligned), relocated in place;
// null when the image is bad (then left unchanged).
CompactDataBlock *relocate_block_tree_dump(void *image, int n);
