/*
 * Reads a block tree stored as one flat memory image of blocks, parameters and a shared name
 * table, linked by 32-bit offsets. Loading first checks the whole image with CompactImageChecker.
 * The checker walks the name table and every block reachable from the root at offset 0, and
 * collects each offset field. It then rewrites those fields from offsets counted from the image
 * start into offsets counted from the field itself. The CompactDataBlock accessors work only after
 * that, since each of them follows offsets through resolve; a relocated image is read in place or
 * copied into a DataBlock tree by setFromBinaryDump.
 */
#include "blkInternal.h"
#include <ioSys/ost_compactDataBlock.h>
#include <string.h>

// After relocation every offset field holds the distance from the field to its target.
template <class T>
static inline const T *resolve(const int32_t &field)
{
  // Example: a field at image offset 40 that targets offset 200 holds 160 once relocated, and
  // &field + 160 lands on offset 200. No base pointer is needed, so the image can be read at
  // whatever address it was loaded.
  return (const T *)((const char *)&field + field);
}

// True for the types whose Param::value holds an offset to data elsewhere in the image; int, bool,
// real and colour values sit in value itself. The checker relocates only the value fields of these
// types.
static inline bool offset_type(int type)
{
  return type == DataBlock::TYPE_STRING || type == DataBlock::TYPE_POINT2 || type == DataBlock::TYPE_POINT3 ||
         type == DataBlock::TYPE_POINT4 || type == DataBlock::TYPE_IPOINT2 || type == DataBlock::TYPE_IPOINT3 ||
         type == DataBlock::TYPE_MATRIX;
}

// A block's children lie contiguously, so child i is i records past the resolved blocksOfs; an
// index outside 0..numBlocks-1 gives nullptr.
const CompactDataBlock *CompactDataBlock::getBlock(int i) const
{
  return (i >= 0 && i < numBlocks) ? resolve<CompactDataBlock>(blocksOfs) + i : nullptr;
}

int CompactDataBlock::nameCount() const { return resolve<NameTable>(nameTableOfs)->nameCount; }

// Name entries are themselves offset fields, so two resolves are needed: one to the entry array
// and one from the chosen entry to its text. A negative or too large index gives nullptr, which
// covers the root's nameIdx of -1.
const char *CompactDataBlock::getNameByIndex(int idx) const
{
  const NameTable *t = resolve<NameTable>(nameTableOfs);
  if (idx < 0 || idx >= t->nameCount)
    return nullptr;
  const int32_t *names = resolve<int32_t>(t->namesOfs);
  return resolve<char>(names[idx]);
}

// Linear search over the table. With duplicate names the lowest index wins, and a null or absent
// name gives -1.
int CompactDataBlock::getNameId(const char *name) const
{
  if (!name)
    return -1;
  for (int i = 0, n = nameCount(); i < n; i++)
    if (strcmp(getNameByIndex(i), name) == 0)
      return i;
  return -1;
}

// Matches by name id rather than by text and returns the first parameter with that id; when the
// name is not in the table, the loop never runs.
int CompactDataBlock::findParam(const char *name) const
{
  int id = getNameId(name);
  for (int i = 0; id >= 0 && i < numParams; i++)
    if (getParam(i)->nameId == id)
      return i;
  return -1;
}

// Unlike getReal, which yields 0 on a type mismatch, this returns def both when the name is
// missing and when the parameter is not TYPE_REAL.
float get_param_real(const CompactDataBlock &blk, const char *name, float def)
{
  int i = blk.findParam(name);
  return i >= 0 && blk.getParamType(i) == DataBlock::TYPE_REAL ? blk.getReal(i) : def;
}

// Relocation sets the root's nameIdx to -1, so for the root this returns nullptr.
const char *CompactDataBlock::getBlockName() const { return getNameByIndex(nameIdx); }

// Parameter records are two words each, laid out contiguously from paramsOfs.
const CompactDataBlock::Param *CompactDataBlock::getParam(int i) const
{
  return (i >= 0 && i < numParams) ? resolve<Param>(paramsOfs) + i : nullptr;
}

const char *CompactDataBlock::getParamName(int i) const
{
  const Param *p = getParam(i);
  return p ? getNameByIndex(p->nameId) : nullptr;
}

// An out-of-range index reads as TYPE_NONE, which no getter and no fill_from_dump case matches.
int CompactDataBlock::getParamType(int i) const
{
  const Param *p = getParam(i);
  return p ? (int)p->type : (int)DataBlock::TYPE_NONE;
}

template <class T>
static inline T read_data(const CompactDataBlock::Param *p)
{
  T v;
  // Uses memcpy because the checker does not require value data to be aligned for T.
  memcpy(&v, resolve<char>(p->value), sizeof(T));
  return v;
}

// Each getter returns its zero value for an index out of range or for a parameter of another type;
// no conversion between types is made.
#define COMPACT_GETTER(T, Name, TYPE, expr, zero) \
  T CompactDataBlock::Name(int i) const           \
  {                                               \
    const Param *p = getParam(i);                 \
    if (!p || p->type != TYPE)                    \
      return zero;                                \
    return expr;                                  \
  }

static inline float float_bits(int32_t v)
{
  float f;
  memcpy(&f, &v, 4);
  return f;
}

// The fallback for getTm is the identity, not an all-zero matrix.
static TMatrix compact_identity()
{
  TMatrix tm;
  tm.identity();
  return tm;
}

// String and vector types follow value as an offset. Int, colour and real read value directly, and
// bool looks at its low byte only.
COMPACT_GETTER(const char *, getStr, DataBlock::TYPE_STRING, resolve<char>(p->value), nullptr)
COMPACT_GETTER(int, getInt, DataBlock::TYPE_INT, p->value, 0)
COMPACT_GETTER(bool, getBool, DataBlock::TYPE_BOOL, (p->value & 0xFF) != 0, false)
COMPACT_GETTER(float, getReal, DataBlock::TYPE_REAL, float_bits(p->value), 0.f)
COMPACT_GETTER(Point2, getPoint2, DataBlock::TYPE_POINT2, read_data<Point2>(p), Point2(0, 0))
COMPACT_GETTER(Point3, getPoint3, DataBlock::TYPE_POINT3, read_data<Point3>(p), Point3(0, 0, 0))
COMPACT_GETTER(Point4, getPoint4, DataBlock::TYPE_POINT4, read_data<Point4>(p), Point4(0, 0, 0, 0))
COMPACT_GETTER(IPoint2, getIPoint2, DataBlock::TYPE_IPOINT2, read_data<IPoint2>(p), IPoint2(0, 0))
COMPACT_GETTER(IPoint3, getIPoint3, DataBlock::TYPE_IPOINT3, read_data<IPoint3>(p), IPoint3(0, 0, 0))
COMPACT_GETTER(Z3DCOLOR, getZ3dcolor, DataBlock::TYPE_Z3DCOLOR, Z3DCOLOR((uint32_t)p->value), Z3DCOLOR(0u))
COMPACT_GETTER(TMatrix, getTm, DataBlock::TYPE_MATRIX, read_data<TMatrix>(p), compact_identity())
#undef COMPACT_GETTER

namespace
{
// Checks an image before anything in it is changed. Every 4-byte word that a record or a
// value occupies gets a role; a word claimed in two roles, a block record reached twice, an
// offset or count that leaves the image, or a text without its terminator makes the image bad.
// The fields to relocate are collected and changed only once the whole image has passed.
class CompactImageChecker
{
public:
  // Record words are numbered by field index. A record claimed again at the same offset therefore
  // passes, while an overlap at a shifted offset fails: parameter arrays at 64 and at 68 would
  // need word 68 as both PARAM0 + 1 and PARAM0. The gaps of 6, 2 and 2 are the word counts of the
  // block, parameter and name table records. All name offset words share NAME_OFS.
  enum Role : uint8_t
  {
    FREE,
    BLOCK0,
    PARAM0 = BLOCK0 + 6,
    NAMETABLE0 = PARAM0 + 2,
    NAME_OFS = NAMETABLE0 + 2,
    DATA,
  };

  CompactImageChecker(char *image, int n) :
    img(image), size(n), roles(default_allocator), relocs(default_allocator), stack(default_allocator)
  {}

  // Checks the name table first, because every block must point at it. Then walks blocks depth
  // first from the root at offset 0, using an explicit stack instead of recursion. Returns false
  // on the first violation; nothing in the image is written here.
  bool check()
  {
    // The image must hold at least the root record and be 4-byte aligned, because records are read
    // in place through typed pointers.
    if (!img || size < (int)sizeof(CompactDataBlock) || ((uintptr_t)img & 3))
      return false;
    // One role byte per 4-byte word, rounded up: a 30-byte image has 8 words.
    roles.resize((size + 3) / 4);
    memset(roles.data, FREE, roles.num);

    const CompactDataBlock &root = *(const CompactDataBlock *)img;
    tableOfs = root.nameTableOfs;
    if (!claimRecord(tableOfs, 2, NAMETABLE0))
      return false;
    const CompactDataBlock::NameTable &table = *(const CompactDataBlock::NameTable *)(img + tableOfs);
    if (table.nameCount < 0)
      return false;
    nameCount = table.nameCount;
    // With no names, namesOfs is neither checked nor relocated.
    if (nameCount)
    {
      if (!claimRecord(table.namesOfs, nameCount, NAME_OFS))
        return false;
      // The array field is queued first; then each entry's text is claimed and the entry itself is
      // queued.
      addReloc(tableOfs + offsetof(CompactDataBlock::NameTable, namesOfs));
      for (int i = 0; i < nameCount; i++)
      {
        int field = table.namesOfs + 4 * i;
        int32_t ofs;
        memcpy(&ofs, img + field, 4);
        if (!claimText(ofs))
          return false;
        addReloc(field);
      }
    }

    // Children are pushed in reverse, so they pop in index order.
    if (!checkBlock(0, 0))
      return false;
    while (stack.num)
    {
      Pending b = stack.back();
      stack.pop_back();
      if (!checkBlock(b.ofs, b.depth))
        return false;
    }
    return true;
  }

  // Must follow a successful check. Each queued field holds an offset from the image start and
  // becomes the distance from the field: 200 stored at field 40 becomes 160.
  void relocate()
  {
    for (int field : relocs)
    {
      int32_t v;
      memcpy(&v, img + field, 4);
      v -= field;
      memcpy(img + field, &v, 4);
    }
    ((CompactDataBlock *)img)->nameIdx = -1; // the root has no name
  }

private:
  struct Pending
  {
    int ofs, depth;
  };

  // Widened to 64 bits so that offset plus length cannot overflow when either one comes from the
  // image.
  bool inImage(int64_t ofs, int64_t bytes) const { return ofs >= 0 && bytes >= 0 && ofs + bytes <= size; }

  // count records of `words` 4-byte fields each, with roles first_role + field index
  bool claimRecord(int64_t ofs, int64_t words, int first_role, int count = 1)
  {
    if ((ofs & 3) || !inImage(ofs, words * 4 * count))
      return false;
    for (int64_t r = 0; r < count; r++)
      for (int64_t w = 0; w < words; w++)
      {
        // A word claimed again must want the role it already has. NAME_OFS words all want
        // NAME_OFS; other records want first_role plus the field index.
        uint8_t want = uint8_t(first_role + (first_role == NAME_OFS ? 0 : w));
        uint8_t &role = roles.data[(ofs >> 2) + r * words + w];
        if (role != FREE && role != want)
          return false;
        role = want;
      }
    return true;
  }

  bool claimData(int64_t ofs, int64_t bytes)
  {
    if (!inImage(ofs, bytes))
      return false;
    // Covers every word that any byte touches. Three characters and a terminator at offset 10 span
    // bytes 10 to 13, which are words 2 and 3.
    for (int64_t w = ofs >> 2; w <= (ofs + bytes - 1) >> 2; w++)
    {
      uint8_t &role = roles.data[w];
      if (role != FREE && role != DATA)
        return false;
      role = DATA;
    }
    return true;
  }

  bool claimText(int32_t ofs)
  {
    if (!inImage(ofs, 1))
      return false;
    // Searches only up to the image end, so a text that runs off the end finds no terminator and
    // fails.
    const void *nul = memchr(img + ofs, 0, size - ofs);
    return nul && claimData(ofs, (const char *)nul - (img + ofs) + 1);
  }

  // a word is relocated once however many records share it (shared parameter arrays)
  void addReloc(int field)
  {
    // marks is sized on first use, with one byte per word like roles.
    if (!marks.num)
    {
      marks.resize(roles.num);
      memset(marks.data, 0, marks.num);
    }
    uint8_t &mark = marks.data[field >> 2];
    if (!mark)
    {
      mark = 1;
      relocs.push_back(field);
    }
  }

  bool checkBlock(int ofs, int depth)
  {
    if ((ofs & 3) || !inImage(ofs, sizeof(CompactDataBlock)))
      return false;
    // A block record whose first word is already BLOCK0 was reached by a second path; claimRecord
    // alone would accept the identical claim.
    if (roles.data[ofs >> 2] == BLOCK0)
      return false; // reached twice: not a tree
    if (!claimRecord(ofs, 6, BLOCK0))
      return false;
    const CompactDataBlock &b = *(const CompactDataBlock *)(img + ofs);
    // Every block must name the root's table, so one table serves the whole tree.
    if (b.nameTableOfs != tableOfs || b.numParams < 0 || b.numBlocks < 0)
      return false;
    addReloc(ofs + offsetof(CompactDataBlock, nameTableOfs));

    if (b.numParams)
    {
      if (!claimRecord(b.paramsOfs, 2, PARAM0, b.numParams))
        return false;
      addReloc(ofs + offsetof(CompactDataBlock, paramsOfs));
      for (int i = 0; i < b.numParams; i++)
      {
        int rec = b.paramsOfs + 8 * i;
        const CompactDataBlock::Param &p = *(const CompactDataBlock::Param *)(img + rec);
        // Inline values need no further check and no relocation.
        if (!offset_type(p.type))
          continue;
        // Non-string values must fit their full blk_value_size inside the image; strings must have
        // their terminator inside it.
        bool ok = p.type == DataBlock::TYPE_STRING ? claimText(p.value) : claimData(p.value, blk_value_size(p.type));
        if (!ok)
          return false;
        addReloc(rec + offsetof(CompactDataBlock::Param, value));
      }
    }

    if (b.numBlocks)
    {
      // Children would sit at depth + 1, so a block at depth MAX_LOAD_DEPTH - 1 or deeper may have
      // none.
      if (depth + 1 >= DataBlock::MAX_LOAD_DEPTH)
        return false;
      // Only the span of the child array is checked here; each child record is claimed when it is
      // popped.
      if ((b.blocksOfs & 3) || !inImage(b.blocksOfs, (int64_t)b.numBlocks * (int64_t)sizeof(CompactDataBlock)))
        return false;
      addReloc(ofs + offsetof(CompactDataBlock, blocksOfs));
      for (int i = b.numBlocks - 1; i >= 0; i--)
        stack.push_back(Pending{b.blocksOfs + int(sizeof(CompactDataBlock)) * i, depth + 1});
    }
    return true;
  }

  char *img;
  int size;
  int32_t tableOfs = 0;
  int nameCount = 0;
  Tab<uint8_t> roles;
  Tab<uint8_t> marks{default_allocator};
  Tab<int> relocs;
  Tab<Pending> stack;
};
} // namespace

// On failure the image is left unmodified and nullptr is returned; on success the image itself is
// the root block.
CompactDataBlock *relocate_block_tree_dump(void *image, int n)
{
  CompactImageChecker checker((char *)image, n);
  if (!checker.check())
    return nullptr;
  checker.relocate();
  return (CompactDataBlock *)image;
}

// The stream holds a length and then that many image bytes. On success the default_allocator
// buffer becomes the returned root block. On a negative length or a failed check the result is
// nullptr and the buffer is freed.
CompactDataBlock *load_block_tree_dump(IGenLoad &cb)
{
  int n = cb.readInt();
  if (n < 0)
    return nullptr;
  // read in pieces, so that a size beyond the stream's end fails at the stream's end
  // without one blind allocation of that size
  char *image = nullptr;
  int have = 0, cap = 0;
  const int CHUNK = 1 << 20;
#if OSTREL_LAUNCHER
  try
  {
#endif
    while (have < n)
    {
      if (have == cap)
      {
        // Capacity starts at one chunk and then doubles, jumping to n once doubling would pass
        // half of n. For n of 3 MiB the steps are 1, 2 and 3 MiB, with one chunk read per step.
        cap = cap < CHUNK ? CHUNK : (cap > n / 2 ? n : cap * 2);
        if (cap > n)
          cap = n;
        image = (char *)default_allocator->realloc(image, cap);
      }
      // At most one chunk per read call, so the buffer grows only as data arrives.
      int piece = cap - have < CHUNK ? cap - have : CHUNK;
      cb.read(image + have, piece);
      have += piece;
    }
#if OSTREL_LAUNCHER
  }
  catch (...)
  {
    default_allocator->free(image);
    throw;
  }
#endif
  // With n = 0 nothing was read. The check rejects the 1-byte buffer as smaller than a block
  // record, so a zero length always yields nullptr.
  if (!image)
    image = (char *)default_allocator->alloc(1);
  if (!relocate_block_tree_dump(image, n))
  {
    default_allocator->free(image);
    return nullptr;
  }
  return (CompactDataBlock *)image;
}

// Copies parameters in order through the typed getters, then fills children at depth + 1.
// Parameters of unlisted types are skipped.
static void fill_from_dump(DataBlock &b, const CompactDataBlock &d, int depth)
{
  for (int i = 0; i < d.paramCount(); i++)
  {
    int type = d.getParamType(i);
    const char *name = d.getParamName(i);
    switch (type)
    {
      case DataBlock::TYPE_STRING: b.addStr(name, d.getStr(i)); break;
      case DataBlock::TYPE_INT: b.addInt(name, d.getInt(i)); break;
      case DataBlock::TYPE_REAL: b.addReal(name, d.getReal(i)); break;
      case DataBlock::TYPE_POINT2: b.addPoint2(name, d.getPoint2(i)); break;
      case DataBlock::TYPE_POINT3: b.addPoint3(name, d.getPoint3(i)); break;
      case DataBlock::TYPE_POINT4: b.addPoint4(name, d.getPoint4(i)); break;
      case DataBlock::TYPE_IPOINT2: b.addIPoint2(name, d.getIPoint2(i)); break;
      case DataBlock::TYPE_IPOINT3: b.addIPoint3(name, d.getIPoint3(i)); break;
      case DataBlock::TYPE_BOOL: b.addBool(name, d.getBool(i)); break;
      case DataBlock::TYPE_Z3DCOLOR: b.addZ3dcolor(name, d.getZ3dcolor(i)); break;
      case DataBlock::TYPE_MATRIX: b.addTm(name, d.getTm(i)); break;
      default: break;
    }
  }
  // A block at MAX_LOAD_DEPTH still gets its parameters, but not its children.
  if (depth >= DataBlock::MAX_LOAD_DEPTH)
    return;
  for (int i = 0; i < d.blockCount(); i++)
  {
    const CompactDataBlock &sub = *d.getBlock(i);
    // When addNewBlock returns null, that child and its subtree are skipped.
    if (DataBlock *nb = b.addNewBlock(sub.getBlockName()))
      fill_from_dump(*nb, sub, depth + 1);
  }
}

// Replaces all existing content; a null dump leaves the block empty.
void DataBlock::setFromBinaryDump(const CompactDataBlock *dump)
{
  clearData();
  if (!dump)
    return;
  Private::reserveBlockNames(*this, *dump);
  fill_from_dump(*this, *dump, 0);
}
