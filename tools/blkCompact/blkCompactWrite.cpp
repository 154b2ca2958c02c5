/*
 * Flattens a DataBlock tree into one byte image and writes it, or the block's text form, to a save
 * stream. ImageBuilder only appends zero-filled chunks rounded up to 4 bytes and patches 32-bit
 * fields by offset. Positions are kept as int offsets, so they stay valid when the vector
 * reallocates. build_compact_block_image reserves the root and name-table records first, lets
 * placeBlock fill the block records recursively, then appends the names.
 */
#include "blkCompactWrite.h"
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_genIo.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace
{
class ImageBuilder
{
public:
  ImageBuilder(std::vector<uint8_t> &out, int name_count) : img(out), nameCount(name_count) {}
  std::string error;

  // not inlined: GCC 12 reports a false -Warray-bounds on the inlined growth
  __attribute__((noinline)) int alloc(int bytes)
  {
    int ofs = (int)img.size();
    // Rounds up to a multiple of 4 and zero-fills, so padding bytes are 0: 5 bytes take 8, and 0
    // bytes take none and return the current end.
    img.insert(img.end(), size_t((bytes + 3) & ~3), uint8_t(0));
    return ofs;
  }
  void put32(int ofs, int32_t v) { memcpy(&img[ofs], &v, 4); }
  void putBytes(int ofs, const void *p, int n) { memcpy(&img[ofs], p, n); }
  int addData(const void *p, int n)
  {
    int ofs = alloc(n);
    putBytes(ofs, p, n);
    return ofs;
  }

  // rec is the offset of a 24-byte record the caller has already allocated. This block's parameter
  // and sub-block arrays are allocated before any child is placed, so the children's records sit
  // together and their own arrays follow them. An empty array is stored as offset 0.
  bool placeBlock(const DataBlock &b, int rec, int table_ofs, bool is_root)
  {
    int params = b.paramCount() ? alloc(8 * b.paramCount()) : 0;
    int subs = b.blockCount() ? alloc(24 * b.blockCount()) : 0;
    put32(rec + 0, params);
    put32(rec + 4, b.paramCount());
    put32(rec + 8, subs);
    put32(rec + 12, b.blockCount());
    put32(rec + 16, table_ofs);
    const char *name = b.getBlockName();
    put32(rec + 20, is_root || !name ? -1 : b.getNameId(name));
    for (int i = 0; i < b.paramCount(); i++)
    {
      const DataBlock::Param &p = *b.getParam(i);
      int prec = params + 8 * i;
      // Int, real, bool and colour values sit in the 4 bytes themselves, the real's bits copied
      // unchanged. Strings, points and the matrix are appended and the field holds their offset;
      // any other type stores 0.
      int32_t value = 0;
      switch (p.type)
      {
        case DataBlock::TYPE_STRING: value = addData(p.value.s, (int)strlen(p.value.s) + 1); break;
        case DataBlock::TYPE_INT: value = p.value.i; break;
        case DataBlock::TYPE_REAL: memcpy(&value, &p.value.r, 4); break;
        case DataBlock::TYPE_BOOL: value = p.value.b ? 1 : 0; break;
        case DataBlock::TYPE_Z3DCOLOR: value = (int32_t)p.value.c.u; break;
        case DataBlock::TYPE_POINT2: value = addData(&p.value.p2, 8); break;
        case DataBlock::TYPE_POINT3: value = addData(&p.value.p3, 12); break;
        case DataBlock::TYPE_POINT4: value = addData(&p.value.p4, 16); break;
        case DataBlock::TYPE_IPOINT2: value = addData(&p.value.ip2, 8); break;
        case DataBlock::TYPE_IPOINT3: value = addData(&p.value.ip3, 12); break;
        case DataBlock::TYPE_MATRIX: value = addData(&p.value.tm, 48); break;
        default: break;
      }
      // A name id of 65535 or more cannot fit below the reserved value. An unnamed parameter
      // stored as 65535 would read as a real name once there are more than 65535 names. Data
      // already appended stays in img; the caller clears it.
      if (p.nameId >= NO_NAME || (p.nameId < 0 && nameCount > NO_NAME))
      {
        char msg[200];
        if (p.nameId < 0)
          snprintf(msg, sizeof(msg), "unnamed parameter: with %d names its index 65535 would name one", nameCount);
        else
          snprintf(msg, sizeof(msg), "parameter '%.80s' needs name index %d", b.getParamName(i), p.nameId);
        error = std::string(msg) + "; the compact dump's 16-bit name indexes stop below 65535 (65535 is no name)";
        return false;
      }
      // Each 8-byte parameter record holds the 4-byte value, then the 16-bit name index, then the
      // 16-bit type.
      uint16_t name_id = p.nameId < 0 ? NO_NAME : (uint16_t)p.nameId;
      int16_t type = (int16_t)p.type;
      put32(prec, value);
      putBytes(prec + 4, &name_id, 2);
      putBytes(prec + 6, &type, 2);
    }
    for (int i = 0; i < b.blockCount(); i++)
      if (!placeBlock(*b.getBlock(i), subs + 24 * i, table_ofs, false))
        return false;
    return true;
  }

private:
  static constexpr int NO_NAME = 0xFFFF;
  std::vector<uint8_t> &img;
  int nameCount;
};
} // namespace

bool build_compact_block_image(const DataBlock &blk, std::vector<uint8_t> &image, std::string *error)
{
  image.clear();
  const NameMap *names = blk.getNameMap();
  int count = names ? names->nameCount() : 0;
  ImageBuilder b(image, count);
  // image was just cleared, so the root record lands at offset 0 and the name-table record at 24.
  int root = b.alloc(24 + 8); // the root record, then the name table record
  int table = root + 24;
  if (!b.placeBlock(blk, root, table, true))
  {
    if (error)
      *error = b.error;
    image.clear();
    return false;
  }
  // The name array and its strings follow all block data, and the table record is patched once
  // their offset is known.
  int arr = count ? b.alloc(4 * count) : 0;
  b.put32(table, arr);
  b.put32(table + 4, count);
  for (int i = 0; i < count; i++)
  {
    const char *s = names->getName(i);
    // addData runs before put32 does its write, so the write lands in the vector as grown.
    b.put32(arr + 4 * i, b.addData(s, (int)strlen(s) + 1));
  }
  return true;
}

// On failure nothing reaches cb, because the image is built in full before the size is written.
bool write_compact_block_dump(IGenSave &cb, const DataBlock &blk, std::string *error)
{
  std::vector<uint8_t> image;
  if (!build_compact_block_image(blk, image, error))
    return false;
  cb.writeInt((int)image.size());
  cb.write(image.data(), (int)image.size());
  return true;
}

namespace
{
class StringSave final : public IBaseSave
{
public:
  std::string text;
  void write(const void *p, int n) override { text.append((const char *)p, n); }
  int tell() override { return (int)text.size(); }
  void seekto(int) override {}
  void seektoend(int) override {}
};
} // namespace

void write_wrapped_block_text(IGenSave &cb, const DataBlock &blk)
{
  StringSave s;
  // The text is rendered in memory first so that its length can precede it.
  blk.saveText(s);
  static const char head[4] = {0, 0, 'S', 'B'}, tail[4] = {0, 'b', 'l', 'k'};
  cb.write(head, 4);
  cb.writeInt((int)s.text.size());
  cb.write(tail, 4);
  cb.write(s.text.data(), (int)s.text.size());
}
