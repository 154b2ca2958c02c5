#pragma once
#include <ioSys/ost_dataBlock.h>

// Log line of the launcher's build; the game build keeps no log.
#if OSTREL_LAUNCHER
void blk_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#else
inline void blk_log(const char *, ...) {}
#endif

// Written through blk_log_hook by both builds: refusals that callers must hear about.
void blk_log_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

struct DataBlock::Private
{
  // Sub-block sharing the parent's name map; name_id is a map id or -1 for none.
  static DataBlock *newSubBlock(DataBlock &parent, int name_id);
  // The same block, not yet appended to the parent. Both answer null (logged) past the
  // depth limit, for REFUSED_NAME and for a name id too large for a block.
  static DataBlock *createSubBlock(const DataBlock &parent, int name_id);
  // Answered for a block name that would need an id past MAX_BLOCK_NAME_ID (already logged).
  static constexpr int REFUSED_NAME = -2;
  // The map id of a block name (len -1: up to its NUL), added when missing; -1 for no name;
  // REFUSED_NAME (logged) when the name would need an id too large for a block, and then a
  // missing name is not added.
  static int blockNameId(const DataBlock &b, const char *name, int len = -1);
  static void logBlockNameRefused(const DataBlock &b, const char *name, int len, int name_id);
  // Before a copy that adds parameters first: when the source's names could take the map past
  // the ids that block names can have, the source's block names are added now, so that they
  // still get such ids.
  static void reserveBlockNames(DataBlock &dst, const DataBlock &src);
  static void reserveBlockNames(DataBlock &dst, const CompactDataBlock &src);
  // Reorders the map of a root so that block names come first (a file-name tag keeps id 0)
  // and gives every parameter and block its new id; far blocks have no name yet and take
  // far_ids (old ids past MAX_BLOCK_NAME_ID). False, with nothing changed, when the block names
  // do not fit below MAX_BLOCK_NAME_ID + 1 even then.
  static bool moveBlockNamesFirst(DataBlock &root, DataBlock *const *far_blocks, const int *far_ids, int far_count);
  // Levels below b (0 without sub-blocks).
  static int height(const DataBlock &b);
  // Deep copy of src appended to parent, the depth already checked.
  static DataBlock *copyInto(DataBlock &parent, const DataBlock &src, const char *name);
  static void destroyBlock(DataBlock *b);
  static void freeParamValue(Param &p);
  static void freeParams(DataBlock &b);
  static Param *appendParam(DataBlock &b, int name_id, int type);
  // The adders' shared step: conflict check by id, then append; -1 on a conflict.
  static int addValue(DataBlock &b, int name_id, int type, const void *v);
  // The setters' shared step.
  static int setValue(DataBlock &b, const char *name, int type, const void *v);
  static void storeValue(Param &p, int type, const void *v);
  static void reportConflict(const DataBlock &b, int name_id, int existing_type);
  static bool nameIdMatches(const DataBlock &sub, int name_id);
  static void setNameId(DataBlock &b, int name_id);
  // Resets for a load; the launcher's build puts the file-name tag into the fresh map.
  static void resetForLoad(DataBlock &b, const char *filename);
  // The binary form's tables and records after its 12-byte header; false for a bad structure.
  static bool readBinary(DataBlock &b, IGenLoad &cb);
  static bool readBinaryParams(DataBlock &b, IGenLoad &cb, const NameMap *file_names, const NameMap &strs);
  static bool loadStream(DataBlock &b, IGenLoad &cb, const char *filename);
};

// Fills a parameter of a set type from its value text (strings are copied); a text that does
// not fit the type is logged by the launcher's build with the line and file.
void blk_convert_value(DataBlock::Param &p, const char *value, int value_len, int line, const char *filename);

// Value sizes of the binary form and the matching in-memory copy size.
int blk_value_size(int type);

#include <ioSys/ost_genIo.h>

// Collects small writes and hands them to the destination stream in large pieces; flush()
// before the destination is used directly again.
class BlkBufferedSave final : public IBaseSave
{
public:
  explicit BlkBufferedSave(IGenSave &to) : dest(to) {}

  void write(const void *p, int size) override
  {
    if (size <= 0)
      return;
    if (used + size > (int)sizeof(buf))
    {
      flush();
      if (size > (int)sizeof(buf) / 2)
      {
        dest.write(p, size);
        return;
      }
    }
    memcpy(buf + used, p, size);
    used += size;
  }
  int tell() override { return dest.tell() + used; }
  void seekto(int p) override
  {
    flush();
    dest.seekto(p);
  }
  void seektoend(int ofs = 0) override
  {
    flush();
    dest.seektoend(ofs);
  }
  void flush()
  {
    if (used)
    {
      int n = used;
      used = 0;
      dest.write(buf, n);
    }
  }
  void put(char c)
  {
    if (used == (int)sizeof(buf))
      flush();
    buf[used++] = c;
  }
  void put(const char *s) { write(s, (int)strlen(s)); }

private:
  IGenSave &dest;
  int used = 0;
  char buf[16384];
};
