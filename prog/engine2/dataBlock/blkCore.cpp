/*
 * Implements the in-memory DataBlock tree. Each block holds a flat array of typed parameters and
 * an array of owned sub-block pointers, and every block created under a root shares that root's
 * reference-counted NameMap, which turns names into integer ids. A block keeps its name id in 16
 * bits, with 0xFFFF meaning no name, so block names must keep ids at or below MAX_BLOCK_NAME_ID.
 * For that reason adders, copies and loads route names through blockNameId, reserveBlockNames or
 * moveBlockNamesFirst. Getters return a default on a bad index, a missing name or a wrong type.
 * Setters replace the first parameter of a name, adders append, and both refuse a type that
 * differs from the existing one.
 */
#include "blkInternal.h"
#include <debug/ost_fatal.h>
#include <ioSys/ost_compactDataBlock.h>
#include <stdio.h>
#include <string.h>

bool blk_missing_file_is_fatal = true;
bool blk_bad_file_is_fatal = true;
// Read by reportConflict: when set, adding or setting a parameter with a type other than the
// existing one goes to fatal_handler instead of only being logged.
bool blk_type_conflict_is_fatal = true;

static void blk_log_to_stderr(const char *text) { fprintf(stderr, "%s\n", text); }
// Sink for every formatted message; blk_vlog checks for null, so setting it to null drops all
// messages.
void (*blk_log_hook)(const char *text) = blk_log_to_stderr;

static void blk_vlog(const char *fmt, va_list args)
{
  // vsnprintf cuts longer messages to 1023 characters and always terminates the buffer.
  char buf[1024];
  vsnprintf(buf, sizeof(buf), fmt, args);
  if (blk_log_hook)
    blk_log_hook(buf);
}

#if OSTREL_LAUNCHER
void blk_log(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  blk_vlog(fmt, args);
  va_end(args);
}
#endif

// Built in every configuration, unlike blk_log, so refusals reach the hook in the game build too.
void blk_log_error(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  blk_vlog(fmt, args);
  va_end(args);
}

// A fatal report goes to fatal_handler with this file's location. The launcher build also logs the
// message, and a non-fatal report in the game build produces no output at all.
void blk_report_error(bool is_fatal, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  if (is_fatal)
  {
    set_fatal_location(__FILE__, __LINE__);
    fatal_handler(true, fmt, args);
  }
#if OSTREL_LAUNCHER
  blk_vlog(fmt, args);
#endif
  va_end(args);
}

// Indexed by the type value, so the entries must stay in the order of DataBlock's TYPE_ constants,
// TYPE_COUNT of them.
static const char *const type_names[DataBlock::TYPE_COUNT] = {"TYPE_NONE", "TYPE_STRING", "TYPE_INT", "TYPE_REAL",
  "TYPE_POINT2", "TYPE_POINT3", "TYPE_POINT4", "TYPE_IPOINT2", "TYPE_IPOINT3", "TYPE_BOOL", "TYPE_Z3DCOLOR",
  "TYPE_MATRIX"};

const char *DataBlock::typeName(int type) { return (type >= 0 && type < TYPE_COUNT) ? type_names[type] : "unknown"; }

// Arrays double from 4 entries, then grow to multiples of 20 (geometrically): the many
// blocks with a few parameters stay small and large ones stay linear to build.
static void grow_for_one(TabStorage &tab, int elem_size)
{
  // Nothing to do while a free slot remains; callers write data[num] right after this returns.
  if (tab.num < tab.total)
    return;
  if (tab.total < 20)
  {
    // Small arrays double: capacity 0 becomes 4, then 8, 16 and, since 16 is still below 20, 32.
    tab_grow_realloc(4, elem_size, tab, tab.total ? tab.total * 2 : 4);
    return;
  }
  // From 20 up the request is one and a half times the count: a full array of 32 asks for 48. The
  // int64_t cast keeps the sum from overflowing int before the call.
  tab_grow_realloc(20, elem_size, tab, (int64_t)tab.num + (tab.num >> 1));
}

// A default block is a valid root with no name and its own map. The one reference taken here is
// released by the destructor or swapped by reset.
DataBlock::DataBlock() : nameId(0xFFFF), valid(1), isRoot(1), depth(0)
{
  nameMap = new NameMap(default_allocator);
  nameMap->addRef();
}

DataBlock::DataBlock(const char *filename) : DataBlock() { load(filename); }

// Sub-block form: it shares the parent's map and takes its validity. depth stays 0 here and is set
// by createSubBlock.
DataBlock::DataBlock(NameMap *map, bool parent_valid) :
  nameMap(map), nameId(0xFFFF), valid(parent_valid), isRoot(0), depth(0)
{
  if (nameMap)
    nameMap->addRef();
}

// Called first in the destructor, while the block still has its name, data and map.
void (*blk_destroy_hook)(const DataBlock *blk) = nullptr;

DataBlock::~DataBlock()
{
  if (blk_destroy_hook)
    blk_destroy_hook(this);
  nameId = 0xFFFF;
  // clearData frees string values and destroys the sub-blocks before this block drops its own map
  // reference.
  clearData();
  if (nameMap)
    nameMap->delRef();
  nameMap = nullptr;
}

// A root gets a new map rather than a cleared one. The new map is referenced before the old one is
// released, so any other holder of the old map keeps its names.
void DataBlock::reset()
{
  nameId = 0xFFFF;
  if (isRoot)
  {
    if (nameMap)
    {
      NameMap *old = nameMap;
      nameMap = new NameMap(default_allocator);
      nameMap->addRef();
      old->delRef();
    }
  }
  else
    // A sub-block keeps the tree's map: its own ids must stay those of the tree.
    blk_log("trying to reset child datablock");
  clearData();
}

// Frees parameter values, destroys every sub-block through destroyBlock and leaves both arrays
// without storage. The block's name and map are kept.
void DataBlock::clearData()
{
  Private::freeParams(*this);
  for (DataBlock *b : blocks)
    Private::destroyBlock(b);
  blocks.clearAndShrink();
}

void DataBlock::Private::freeParamValue(Param &p)
{
  // Only strings own memory, taken from string_allocator; every other type lives inline in the
  // value union.
  if (p.type == TYPE_STRING)
  {
    string_allocator->free(p.value.s);
    p.value.s = nullptr;
  }
}

void DataBlock::Private::freeParams(DataBlock &b)
{
  for (Param &p : b.params)
    freeParamValue(p);
  b.params.clearAndShrink();
}

DataBlock *DataBlock::Private::createSubBlock(const DataBlock &parent, int name_id)
{
  // Three refusals in order: a refused name, a parent at the depth limit and an id above
  // MAX_BLOCK_NAME_ID. The first needs no log here because REFUSED_NAME was logged when it was
  // produced.
  if (name_id == REFUSED_NAME)
    return nullptr;
  if (parent.depth >= MAX_LOAD_DEPTH)
  {
    const char *name = parent.getName(name_id);
    blk_log_error("BLK block '%s' refused: blocks nest at most %d deep in <%s>", name ? name : "", MAX_LOAD_DEPTH,
      parent.resolveFilename());
    return nullptr;
  }
  if (name_id > MAX_BLOCK_NAME_ID)
  {
    logBlockNameRefused(parent, parent.getName(name_id), -1, name_id);
    return nullptr;
  }
  // Placement-new in default_allocator memory, so destroyBlock, which runs the destructor and
  // frees to that allocator, is the matching release.
  DataBlock *b = new (default_allocator->alloc(sizeof(DataBlock))) DataBlock(parent.nameMap, parent.valid);
  setNameId(*b, name_id);
  // A root's child gets depth 1. The check above keeps every depth at or below MAX_LOAD_DEPTH.
  b->depth = parent.depth + 1;
  return b;
}

DataBlock *DataBlock::Private::newSubBlock(DataBlock &parent, int name_id)
{
  DataBlock *b = createSubBlock(parent, name_id);
  if (!b)
    return nullptr;
  // Growing first keeps data[num] within the storage.
  grow_for_one(parent.blocks.storage(), sizeof(DataBlock *));
  parent.blocks.data[parent.blocks.num++] = b;
  return b;
}

void DataBlock::Private::logBlockNameRefused(const DataBlock &b, const char *name, int len, int name_id)
{
  // len -1 means the length is measured up to the NUL.
  if (!name)
    name = "", len = 0;
  else if (len < 0)
    len = (int)strlen(name);
  blk_log_error("BLK block '%.*s' refused: block names take 16-bit ids below %d, and this name would need id %d in <%s>",
    len, name, MAX_BLOCK_NAME_ID + 1, name_id, b.resolveFilename());
}

int DataBlock::Private::blockNameId(const DataBlock &b, const char *name, int len)
{
  // No name or no map gives -1. setNameId turns -1 into 0xFFFF, so the caller makes an unnamed
  // block.
  if (!name || !b.nameMap)
    return -1;
  if (len < 0)
    len = (int)strlen(name);
  int id = b.nameMap->getNameId(name, len);
  if (id < 0)
  {
    // A missing name is added only while nameCount() is at most MAX_BLOCK_NAME_ID. At exactly that
    // count the new id equals MAX_BLOCK_NAME_ID and is accepted; one name later it is refused and
    // the map is left untouched.
    if (b.nameMap->nameCount() > MAX_BLOCK_NAME_ID)
    {
      logBlockNameRefused(b, name, len, b.nameMap->nameCount());
      return REFUSED_NAME;
    }
    id = b.nameMap->addNameId(name, len);
  }
  // A name that is already present, for example one added earlier as a parameter name, may hold an
  // id past the limit and is refused as well.
  if (id > MAX_BLOCK_NAME_ID)
  {
    logBlockNameRefused(b, name, len, id);
    return REFUSED_NAME;
  }
  return id;
}

namespace
{
// Adds the block names of a tree (DataBlock or CompactDataBlock) while they still get block ids.
template <class B>
void add_block_names(NameMap &map, const B &b, int depth)
{
  // Stops once the map holds more than MAX_BLOCK_NAME_ID names, since any later name could not get
  // a block id.
  for (int i = 0; i < b.blockCount() && map.nameCount() <= DataBlock::MAX_BLOCK_NAME_ID; i++)
  {
    const B &sub = *b.getBlock(i);
    if (const char *name = sub.getBlockName())
      map.addNameId(name);
    // Recursion is capped at MAX_LOAD_DEPTH levels.
    if (depth < DataBlock::MAX_LOAD_DEPTH)
      add_block_names(map, sub, depth + 1);
  }
}

void mark_block_names(const DataBlock &b, Tab<char> &is_block)
{
  for (int i = 0; i < b.blockCount(); i++)
  {
    const DataBlock &sub = *b.getBlock(i);
    int id = sub.getBlockName() ? sub.getNameId(sub.getBlockName()) : -1;
    // Ids beyond the table, which was sized before marking, are ignored.
    if (id >= 0 && id < is_block.num)
      is_block.data[id] = 1;
    mark_block_names(sub, is_block);
  }
}
} // namespace

void DataBlock::Private::reserveBlockNames(DataBlock &dst, const DataBlock &src)
{
  // Acts only when the maps differ and the two name counts together could exceed the
  // MAX_BLOCK_NAME_ID + 1 ids that block names can have; below that, every name a copy adds still
  // fits.
  if (dst.nameMap && src.nameMap && dst.nameMap != src.nameMap &&
      (int64_t)dst.nameMap->nameCount() + src.nameMap->nameCount() > MAX_BLOCK_NAME_ID + 1)
    add_block_names(*dst.nameMap, src, 0);
}

void DataBlock::Private::reserveBlockNames(DataBlock &dst, const CompactDataBlock &src)
{
  // Same test against the compact block's name count; there is no map to compare, so it is never
  // treated as the same map.
  if (dst.nameMap && (int64_t)dst.nameMap->nameCount() + src.nameCount() > MAX_BLOCK_NAME_ID + 1)
    add_block_names(*dst.nameMap, src, 0);
}

bool DataBlock::Private::moveBlockNamesFirst(DataBlock &root, DataBlock *const *far_blocks, const int *far_ids,
  int far_count)
{
  NameMap *map = root.nameMap;
  if (!map)
    return false;
  // n is taken before the map is cleared, and every table below has n entries indexed by old id.
  int n = map->nameCount();
  Tab<char> is_block(default_allocator);
  is_block.resize(n);
  memset(is_block.data, 0, n);
  mark_block_names(root, is_block);
  // Far ids mark names whose blocks are not yet in the tree but must still get a block id.
  for (int i = 0; i < far_count; i++)
    if (far_ids[i] >= 0 && far_ids[i] < n)
      is_block.data[far_ids[i]] = 1;

  Tab<int> new_id(default_allocator);
  new_id.resize(n);
  for (int i = 0; i < n; i++)
    new_id.data[i] = -1;
  int next = 0;
  const char *first = map->getName(0);
  // A name starting with byte 0xFF is the file-name tag that resetForLoad adds; it stays at id 0
  // so resolveFilename still finds it.
  if (first && (unsigned char)first[0] == 0xFF)
    new_id.data[0] = next++;
  // Block names take the next ids in their old order. With a tag at 0 and block names at old ids 5
  // and 9, those names become 1 and 2.
  for (int i = 0; i < n; i++)
    if (is_block.data[i] && new_id.data[i] < 0)
      new_id.data[i] = next++;
  // next - 1 is the largest id given to a block name. The map has not been touched yet, so
  // returning false here leaves the tree unchanged.
  if (next - 1 > MAX_BLOCK_NAME_ID)
    return false;
  // The remaining names follow in their old order after the block names.
  for (int i = 0; i < n; i++)
    if (new_id.data[i] < 0)
      new_id.data[i] = next++;

  // The map keeps its address (every block holds it): its names are added again in the new order.
  Tab<char *> texts(default_allocator);
  // texts is indexed by new id. Each name is duplicated so its text does not depend on the map's
  // storage after clear().
  texts.resize(n);
  for (int i = 0; i < n; i++)
    texts.data[new_id.data[i]] = dup_string(default_allocator, map->getName(i));
  map->clear();
  // Re-adding in new-id order is what makes each name's id match its new_id entry.
  for (int i = 0; i < n; i++)
  {
    map->addNameId(texts.data[i]);
    default_allocator->free(texts.data[i]);
  }

  // Parameters with a negative id and unnamed blocks (0xFFFF) keep their ids; every other id is
  // replaced through the table.
  struct Remap
  {
    const int *ids;
    void apply(DataBlock &b) const
    {
      for (Param &p : b.params)
        if (p.nameId >= 0)
          p.nameId = ids[p.nameId];
      for (DataBlock *sub : b.blocks)
      {
        if (sub->nameId != 0xFFFF)
          sub->nameId = ids[sub->nameId];
        apply(*sub);
      }
    }
  };
  Remap{new_id.data}.apply(root);
  // Far blocks are named only now, with the new ids their marks earned above.
  for (int i = 0; i < far_count; i++)
    setNameId(*far_blocks[i], new_id.data[far_ids[i]]);
  return true;
}

// A block with one child that itself has one child gives 2.
int DataBlock::Private::height(const DataBlock &b)
{
  int h = 0;
  for (const DataBlock *sub : b.blocks)
  {
    int sh = height(*sub) + 1;
    if (sh > h)
      h = sh;
  }
  return h;
}

DataBlock *DataBlock::Private::copyInto(DataBlock &parent, const DataBlock &src, const char *name)
{
  // Counts are taken before copying, so a source that contains this block ends.
  int src_blocks = src.blocks.num;
  // addNewBlock applies the depth and name checks itself; a refusal there skips this whole
  // subtree.
  DataBlock *nb = parent.addNewBlock(name ? name : src.getBlockName());
  if (!nb)
    return nullptr;
  nb->setParamsFrom(&src);
  // Both bounds limit the loop to the blocks src had at the start and still has.
  for (int i = 0; i < src_blocks && i < src.blocks.num; i++)
    copyInto(*nb, *src.blocks.data[i], nullptr);
  return nb;
}

void DataBlock::Private::destroyBlock(DataBlock *b)
{
  // Null is accepted and ignored.
  if (!b)
    return;
  b->~DataBlock();
  default_allocator->free(b);
}

// Block name ids are 16 bits wide with 0xFFFF for none; a name beyond that range cannot be kept.
void DataBlock::Private::setNameId(DataBlock &b, int name_id) { b.nameId = (name_id >= 0 && name_id < 0xFFFF) ? name_id : 0xFFFF; }

bool DataBlock::Private::nameIdMatches(const DataBlock &sub, int name_id)
{
  // A negative id matches only -1 against an unnamed block, so REFUSED_NAME matches no block.
  return name_id < 0 ? (name_id == -1 && sub.nameId == 0xFFFF) : (int)sub.nameId == name_id;
}

const char *DataBlock::getBlockName() const { return (nameId == 0xFFFF || !nameMap) ? nullptr : nameMap->getName(nameId); }

// A refused name leaves the old name in place, while a null name gives -1 and so clears the name.
void DataBlock::setBlockName(const char *name)
{
  int id = Private::blockNameId(*this, name);
  if (id != Private::REFUSED_NAME)
    Private::setNameId(*this, id);
}

int DataBlock::getNameId(const char *name) const { return nameMap ? nameMap->getNameId(name) : -1; }

const char *DataBlock::getName(int name_id) const { return nameMap ? nameMap->getName(name_id) : nullptr; }

// Reads the tag at id 0 that resolveForLoad adds in the launcher build. Without a map the answer
// is "empty", and when id 0 is an ordinary name it is "unknown".
const char *DataBlock::resolveFilename() const
{
  if (!nameMap)
    return "empty";
  const char *first = nameMap->getName(0);
  if (first && (unsigned char)first[0] == 0xFF)
    return first + 1;
  return "unknown";
}

// Returns the first match in array order; -1 finds the first unnamed sub-block.
DataBlock *DataBlock::getBlockByNameId(int name_id) const
{
  for (DataBlock *b : blocks)
    if (Private::nameIdMatches(*b, name_id))
      return b;
  return nullptr;
}

namespace
{
// One empty block per thread, so that a loader thread and the main thread never share it.
struct ThreadEmptyBlock
{
  DataBlock *blk = nullptr;
  // Runs at thread exit and frees the block to global_allocator, the allocator it was taken from.
  ~ThreadEmptyBlock()
  {
    if (blk)
    {
      blk->~DataBlock();
      global_allocator->free(blk);
    }
  }
};
} // namespace

// Never returns null. A missing name yields the calling thread's empty block, reset on every call
// so that changes made through an earlier result are gone; that block belongs to no tree and has
// its own map.
DataBlock *DataBlock::getBlockByNameEx(const char *name) const
{
  if (DataBlock *b = getBlockByName(name))
    return b;
  static thread_local ThreadEmptyBlock empty;
  if (!empty.blk)
    empty.blk = new (global_allocator->alloc(sizeof(DataBlock))) DataBlock;
  empty.blk->reset();
  return empty.blk;
}

DataBlock *DataBlock::addBlock(const char *name)
{
  // A name new to the map must not find the unnamed sub-blocks: it is added first.
  int id = Private::blockNameId(*this, name);
  if (id == Private::REFUSED_NAME)
    return nullptr;
  // With a null name the id is -1, so this returns the first unnamed sub-block.
  if (DataBlock *b = getBlockByNameId(id))
    return b;
  return Private::newSubBlock(*this, id);
}

DataBlock *DataBlock::addNewBlock(const char *name)
{
  // Always appends, even when a block of that name exists; REFUSED_NAME passes through to
  // createSubBlock, which returns null.
  return Private::newSubBlock(*this, Private::blockNameId(*this, name));
}

DataBlock *DataBlock::addNewBlock(const DataBlock *src, const char *name)
{
  if (!src)
    return nullptr;
  // The whole copy is checked up front: one level for the copy itself plus src's height, added to
  // this depth. At depth 3, copying a block of height 2 reaches depth 6.
  if (depth + 1 + Private::height(*src) > MAX_LOAD_DEPTH)
  {
    blk_log_error("BLK copy of block '%s' refused: blocks nest at most %d deep in <%s>",
      src->getBlockName() ? src->getBlockName() : "", MAX_LOAD_DEPTH, resolveFilename());
    return nullptr;
  }
  // Must come before copyInto, because setParamsFrom adds parameter names before the sub-block
  // names are reached.
  Private::reserveBlockNames(*this, *src);
  return Private::copyInto(*this, *src, name);
}

bool DataBlock::removeBlock(const char *name)
{
  // An unknown name returns false without adding it to the map.
  int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  // Runs backwards so that erase does not shift entries not yet visited; every matching block is
  // removed.
  for (int i = blocks.num - 1; i >= 0; i--)
    if (Private::nameIdMatches(*blocks.data[i], id))
    {
      Private::destroyBlock(blocks.data[i]);
      blocks.erase(i);
      removed = true;
    }
  return removed;
}

bool DataBlock::removeBlockById(int i)
{
  if (i < 0 || i >= blocks.num)
    return false;
  Private::destroyBlock(blocks.data[i]);
  blocks.erase(i);
  return true;
}

int DataBlock::findParamById(int name_id) const
{
  // Linear search that returns the first parameter with the id.
  for (int i = 0; i < params.num; i++)
    if (params.data[i].nameId == name_id)
      return i;
  return -1;
}

bool DataBlock::removeParam(const char *name)
{
  int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  // Backwards for the same reason as removeBlock; each string value is freed before its entry is
  // erased.
  for (int i = params.num - 1; i >= 0; i--)
    if (params.data[i].nameId == id)
    {
      Private::freeParamValue(params.data[i]);
      params.erase(i);
      removed = true;
    }
  return removed;
}

// Getters.

static TMatrix identity_tm()
{
  TMatrix tm;
  // For getTm the default is identity, not zero.
  tm.identity();
  return tm;
}

// Index getters return the zero value on a bad index or a type mismatch, without logging.
#define BLK_INDEX_GETTER(T, Name, TYPE, member, zero)                                     \
  T DataBlock::Name(int i) const                                                          \
  {                                                                                       \
    return (i >= 0 && i < params.num && params.data[i].type == TYPE) ? params.data[i].value.member : (zero); \
  }

BLK_INDEX_GETTER(const char *, getStr, TYPE_STRING, s, nullptr)
BLK_INDEX_GETTER(int, getInt, TYPE_INT, i, 0)
BLK_INDEX_GETTER(bool, getBool, TYPE_BOOL, b, false)
BLK_INDEX_GETTER(float, getReal, TYPE_REAL, r, 0.f)
BLK_INDEX_GETTER(Point2, getPoint2, TYPE_POINT2, p2, Point2(0, 0))
BLK_INDEX_GETTER(Point3, getPoint3, TYPE_POINT3, p3, Point3(0, 0, 0))
BLK_INDEX_GETTER(Point4, getPoint4, TYPE_POINT4, p4, Point4(0, 0, 0, 0))
BLK_INDEX_GETTER(IPoint2, getIPoint2, TYPE_IPOINT2, ip2, IPoint2(0, 0))
BLK_INDEX_GETTER(IPoint3, getIPoint3, TYPE_IPOINT3, ip3, IPoint3(0, 0, 0))
BLK_INDEX_GETTER(Z3DCOLOR, getZ3dcolor, TYPE_Z3DCOLOR, c, Z3DCOLOR(0u))
BLK_INDEX_GETTER(TMatrix, getTm, TYPE_MATRIX, tm, identity_tm())
#undef BLK_INDEX_GETTER

#if OSTREL_LAUNCHER
static void log_wrong_type(const DataBlock &b, int idx, int expected)
{
  // Logs the block, the parameter, the expected and actual type numbers and the file tag.
  const char *bname = b.getBlockName();
  const char *pname = b.getParamName(idx);
  blk_log("BLK param wrong type: block='%s', param='%s' %s expected (type %d!=%d) in file<%s>", bname ? bname : "",
    pname ? pname : "", DataBlock::typeName(expected), expected, b.getParamType(idx), b.resolveFilename());
}
#define BLK_WRONG_TYPE(idx, expected) log_wrong_type(*this, idx, expected)
#else
// In the game build a mismatch falls back to the default silently.
#define BLK_WRONG_TYPE(idx, expected) ((void)0)
#endif

// Uses the first parameter of the name. A missing name returns def silently; a wrong type returns
// def as well and is logged only in the launcher build.
#define BLK_NAME_GETTER(T, Name, ArgT, TYPE, member)    \
  T DataBlock::Name(const char *name, ArgT def) const   \
  {                                                     \
    int i = findParam(name);                            \
    if (i < 0)                                          \
      return def;                                       \
    if (params.data[i].type != TYPE)                    \
    {                                                   \
      BLK_WRONG_TYPE(i, TYPE);                          \
      return def;                                       \
    }                                                   \
    return params.data[i].value.member;                 \
  }

BLK_NAME_GETTER(const char *, getStr, const char *, TYPE_STRING, s)
BLK_NAME_GETTER(int, getInt, int, TYPE_INT, i)
BLK_NAME_GETTER(bool, getBool, bool, TYPE_BOOL, b)
BLK_NAME_GETTER(float, getReal, float, TYPE_REAL, r)
BLK_NAME_GETTER(Point2, getPoint2, const Point2 &, TYPE_POINT2, p2)
BLK_NAME_GETTER(Point3, getPoint3, const Point3 &, TYPE_POINT3, p3)
BLK_NAME_GETTER(Point4, getPoint4, const Point4 &, TYPE_POINT4, p4)
BLK_NAME_GETTER(IPoint2, getIPoint2, const IPoint2 &, TYPE_IPOINT2, ip2)
BLK_NAME_GETTER(IPoint3, getIPoint3, const IPoint3 &, TYPE_IPOINT3, ip3)
BLK_NAME_GETTER(Z3DCOLOR, getZ3dcolor, Z3DCOLOR, TYPE_Z3DCOLOR, c)
BLK_NAME_GETTER(TMatrix, getTm, const TMatrix &, TYPE_MATRIX, tm)
#undef BLK_NAME_GETTER

// Setters and adders.

int blk_value_size(int type)
{
  // Size that storeValue copies into the value union; 0 for an unknown type, so nothing is copied.
  switch (type)
  {
    case DataBlock::TYPE_STRING: return sizeof(char *);
    case DataBlock::TYPE_INT: return sizeof(int);
    case DataBlock::TYPE_REAL: return sizeof(float);
    case DataBlock::TYPE_POINT2: return sizeof(Point2);
    case DataBlock::TYPE_POINT3: return sizeof(Point3);
    case DataBlock::TYPE_POINT4: return sizeof(Point4);
    case DataBlock::TYPE_IPOINT2: return sizeof(IPoint2);
    case DataBlock::TYPE_IPOINT3: return sizeof(IPoint3);
    case DataBlock::TYPE_BOOL: return sizeof(bool);
    case DataBlock::TYPE_Z3DCOLOR: return sizeof(Z3DCOLOR);
    case DataBlock::TYPE_MATRIX: return sizeof(TMatrix);
    default: return 0;
  }
}

// v points at the value; for strings at the text itself.
void DataBlock::Private::storeValue(Param &p, int type, const void *v)
{
  if (type == TYPE_STRING)
  {
    // The copy is made before the old text is freed, so v may point into p's own string; null
    // stores an empty string.
    char *copy = dup_string(string_allocator, v ? (const char *)v : "");
    string_allocator->free(p.value.s);
    p.value.s = copy;
  }
  else
    memcpy((void *)&p.value, v, blk_value_size(type));
}

DataBlock::Param *DataBlock::Private::appendParam(DataBlock &b, int name_id, int type)
{
  grow_for_one(b.params.storage(), sizeof(Param));
  Param &p = b.params.data[b.params.num++];
  // Zeroing leaves the string pointer null, so storeValue's free of the previous text starts from
  // null.
  memset((void *)&p, 0, sizeof(p));
  p.nameId = name_id;
  p.type = type;
  return &p;
}

void DataBlock::Private::reportConflict(const DataBlock &b, int name_id, int existing_type)
{
  const char *name = b.getName(name_id);
  // Fatal or merely reported depending on blk_type_conflict_is_fatal.
  blk_report_error(blk_type_conflict_is_fatal, "BLK param '%s' already exists with type: %s in file <%s>", name ? name : "",
    DataBlock::typeName(existing_type), b.resolveFilename());
}

int DataBlock::Private::addValue(DataBlock &b, int name_id, int type, const void *v)
{
  // Adds and sets never let one name hold two types, so the first parameter's type stands for all
  // of them; unnamed parameters (id -1) form one such group.
  int first = b.findParamById(name_id);
  if (first >= 0 && b.params.data[first].type != type)
  {
    reportConflict(b, name_id, b.params.data[first].type);
    return -1;
  }
  Param *p = appendParam(b, name_id, type);
  storeValue(*p, type, v);
  // The index is taken after appendParam, whose growth may move the array.
  return int(p - b.params.data);
}

int DataBlock::Private::setValue(DataBlock &b, const char *name, int type, const void *v)
{
  int id = b.getNameId(name);
  // A name the map does not hold is a new parameter, never an unnamed one.
  int idx = (name && id < 0) ? -1 : b.findParamById(id);
  // An existing parameter is overwritten in place and keeps its index.
  if (idx >= 0)
  {
    Param &p = b.params.data[idx];
    if (p.type != type)
    {
      reportConflict(b, id, p.type);
      return -1;
    }
    storeValue(p, type, v);
    return idx;
  }
  // Without a map, id stays the -1 from getNameId and the parameter is appended unnamed.
  if (name && b.nameMap)
    id = b.nameMap->addNameId(name);
  Param *p = appendParam(b, id, type);
  storeValue(*p, type, v);
  return int(p - b.params.data);
}

#define BLK_SET_ADD(T, SetName, AddName, TYPE)                                                        \
  int DataBlock::SetName(const char *name, T v) { return Private::setValue(*this, name, TYPE, &v); } \
  int DataBlock::AddName(const char *name, T v)                                                      \
  {                                                                                                  \
    return Private::addValue(*this, (name && nameMap) ? nameMap->addNameId(name) : -1, TYPE, &v);    \
  }

BLK_SET_ADD(bool, setBool, addBool, TYPE_BOOL)
BLK_SET_ADD(int, setInt, addInt, TYPE_INT)
BLK_SET_ADD(float, setReal, addReal, TYPE_REAL)
BLK_SET_ADD(const Point2 &, setPoint2, addPoint2, TYPE_POINT2)
BLK_SET_ADD(const Point3 &, setPoint3, addPoint3, TYPE_POINT3)
BLK_SET_ADD(const Point4 &, setPoint4, addPoint4, TYPE_POINT4)
BLK_SET_ADD(const IPoint2 &, setIPoint2, addIPoint2, TYPE_IPOINT2)
BLK_SET_ADD(const IPoint3 &, setIPoint3, addIPoint3, TYPE_IPOINT3)
BLK_SET_ADD(Z3DCOLOR, setZ3dcolor, addZ3dcolor, TYPE_Z3DCOLOR)
BLK_SET_ADD(const TMatrix &, setTm, addTm, TYPE_MATRIX)
#undef BLK_SET_ADD

int DataBlock::setStr(const char *name, const char *v) { return Private::setValue(*this, name, TYPE_STRING, v); }
// The text itself is passed, which is the form storeValue expects for strings.
int DataBlock::addStr(const char *name, const char *v)
{
  return Private::addValue(*this, (name && nameMap) ? nameMap->addNameId(name) : -1, TYPE_STRING, v);
}

void DataBlock::setParamsFrom(const DataBlock *src)
{
  // A self copy is skipped because freeParams would free the source first.
  if (!src || src == this)
    return;
  Private::freeParams(*this);
  for (int i = 0; i < src->params.num; i++)
  {
    const Param &p = src->params.data[i];
    // Entries with a type outside the known range are dropped.
    if (p.type <= TYPE_NONE || p.type >= TYPE_COUNT)
      continue;
    const char *name = src->getName(p.nameId);
    // Names are re-added to this map, so src may use a different map; order and duplicates are
    // kept.
    int id = (name && nameMap) ? nameMap->addNameId(name) : -1;
    Private::addValue(*this, id, p.type, p.type == TYPE_STRING ? (const void *)p.value.s : (const void *)&p.value);
  }
}

void DataBlock::setFrom(const DataBlock *src)
{
  if (src == this)
    return;
  // Same map covers both a source inside this tree and any other block of this tree.
  if (src && src->nameMap == nameMap)
  {
    // src may lie inside this block, which clearData destroys: copy through a detached tree
    DataBlock tmp;
    tmp.setFrom(src);
    setFrom(&tmp);
    return;
  }
  // No extra level here: this block takes src's place rather than holding it.
  if (src && depth + Private::height(*src) > MAX_LOAD_DEPTH)
  {
    blk_log_error("BLK copy of block '%s' refused: blocks nest at most %d deep in <%s>",
      src->getBlockName() ? src->getBlockName() : "", MAX_LOAD_DEPTH, resolveFilename());
    return;
  }
  // Cleared only after the depth check, so a refused copy leaves the content intact.
  clearData();
  if (!src)
    return;
  // Reserved before setParamsFrom adds the parameter names.
  Private::reserveBlockNames(*this, *src);
  setParamsFrom(src);
  for (int i = 0; i < src->blocks.num; i++)
    Private::copyInto(*this, *src->blocks.data[i], nullptr);
}

void DataBlock::Private::resetForLoad(DataBlock &b, const char *filename)
{
  b.reset();
#if OSTREL_LAUNCHER
  // Added only to an empty map, so the tag gets id 0, where resolveFilename and
  // moveBlockNamesFirst look for it; a file name longer than the buffer is cut.
  if (filename && *filename && b.nameMap && b.nameMap->nameCount() == 0)
  {
    char tag[1024];
    snprintf(tag, sizeof(tag), "\xFF%s", filename);
    b.nameMap->addNameId(tag);
  }
#endif
}
