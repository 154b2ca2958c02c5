/*
 * Writes a DataBlock tree in a binary form and reads it back, and decides which reader a stream
 * needs. save writes a twelve-byte header, the tree's name table, a table of every string value,
 * and then each block's params and sub-blocks depth first; the header is filled in last, once the
 * total size is known. loadStream reads the first twelve bytes: the binary signature leads to
 * readBinary, a wrapping header gives the length of the text inside it, and anything else is read
 * again from the start as text. load finds the file under one of four names before opening it.
 */
#include "blkInternal.h"
#include <ioSys/ost_fileIo.h>
#include <util/ost_string.h>
#include <algorithm>
#include <string.h>

static const unsigned char blk_signature[8] = {'b', 'l', 'k', ' ', 0, '1', '.', '1'};
static const unsigned char wrapped_head[4] = {0, 0, 'S', 'B'};
static const unsigned char wrapped_tail[4] = {0, 'b', 'l', 'k'};

// One table serves the whole tree, and records store each string value as its id in that table.
static void collect_strings(const DataBlock &b, NameMap &strs)
{
  for (int i = 0; i < b.paramCount(); i++)
    if (b.getParamType(i) == DataBlock::TYPE_STRING)
      strs.addNameId(b.getStr(i));
  for (int i = 0; i < b.blockCount(); i++)
    collect_strings(*b.getBlock(i), strs);
}

// A record holds the param count, then for each param a four-byte name id, a type byte and the
// value. It then holds the sub-block count, and for each sub-block its name id, or -1 when
// unnamed, followed by its own record. A bool takes one byte, a color takes four 32-bit ints in r,
// g, b, a order, and a string takes its id in strs.
static void write_block_record(const DataBlock &b, BlkBufferedSave &o, const NameMap &strs)
{
  o.writeInt(b.paramCount());
  for (int i = 0; i < b.paramCount(); i++)
  {
    const DataBlock::Param &p = *b.getParam(i);
    o.writeInt(p.nameId);
    unsigned char type = (unsigned char)p.type;
    o.write(&type, 1);
    switch (p.type)
    {
      case DataBlock::TYPE_STRING: o.writeInt(strs.getNameId(p.value.s)); break;
      case DataBlock::TYPE_BOOL:
      {
        unsigned char v = p.value.b ? 1 : 0;
        o.write(&v, 1);
        break;
      }
      case DataBlock::TYPE_Z3DCOLOR:
      {
        int32_t c[4] = {p.value.c.r, p.value.c.g, p.value.c.b, p.value.c.a};
        o.write(c, sizeof(c));
        break;
      }
      default: o.write(&p.value, blk_value_size(p.type)); break;
    }
  }
  o.writeInt(b.blockCount());
  for (int i = 0; i < b.blockCount(); i++)
  {
    const DataBlock &sub = *b.getBlock(i);
    const char *name = sub.getBlockName();
    o.writeInt(name ? sub.getNameId(name) : -1);
    write_block_record(sub, o, strs);
  }
}

void DataBlock::save(IGenSave &cb) const
{
  BlkBufferedSave o(cb);
  // These twelve bytes are overwritten at the end with the signature and the length from start to
  // end, header included: a body of 100 bytes gives 112.
  int start = o.tell();
  static const char zeros[12] = {};
  o.write(zeros, sizeof(zeros));
  if (nameMap)
    nameMap->save(o);
  else
    o.writeInt(0);
  NameMap strs(default_allocator);
  collect_strings(*this, strs);
  strs.save(o);
  write_block_record(*this, o, strs);
  int end_pos = o.tell();
  o.seekto(start);
  o.write(blk_signature, sizeof(blk_signature));
  o.writeInt(end_pos - start);
  o.seekto(end_pos);
  o.flush();
}

bool DataBlock::saveToBinaryFile(const char *filename) const
{
  // Only a file that cannot be opened answers false.
  FileSaveCB cb(filename);
  if (!cb.fileHandle)
    return false;
  save(cb);
  return true;
}

bool DataBlock::Private::readBinaryParams(DataBlock &b, IGenLoad &cb, const NameMap *file_names, const NameMap &strs)
{
  // A negative count fails. A TYPE_NONE entry is skipped without reading a value, and a type at or
  // past TYPE_COUNT fails.
  int count = cb.readInt();
  if (count < 0)
    return false;
  NameMap &names = *b.nameMap;
  for (int i = 0; i < count; i++)
  {
    unsigned char head[5];
    cb.read(head, sizeof(head));
    int32_t file_id;
    memcpy(&file_id, head, 4);
    int type = head[4];
    if (type == TYPE_NONE)
      continue;
    if (type >= TYPE_COUNT)
      return false;
    int id = -1;
    // For a root, the file's table is the map itself, so the id is looked up again through its own
    // name. A sub-block adds the file's name to the shared map and takes that id, and a name
    // missing from the file's table leaves -1.
    if (!file_names)
      id = names.getNameId(names.getName(file_id));
    else if (const char *name = file_names->getName(file_id))
      id = names.addNameId(name);

    Param::Value v;
    const void *src = &v;
    switch (type)
    {
      case TYPE_STRING: src = strs.getName(cb.readInt()); break;
      case TYPE_BOOL:
      {
        unsigned char byte;
        cb.read(&byte, 1);
        v.b = byte != 0;
        break;
      }
      case TYPE_Z3DCOLOR:
      {
        int32_t c[4];
        cb.read(c, sizeof(c));
        v.c = Z3DCOLOR(c[0], c[1], c[2], c[3]);
        break;
      }
      default: cb.read(&v, blk_value_size(type)); break;
    }
    // The text form writes a missing name as "": to the type check the two are one name, so
    // that the text loads back whole.
    int empty_id = names.getNameId("");
    if (id < 0 || id == empty_id)
    {
      // Example: an unnamed int at index 2 and an empty-named real at index 5 give first 2, so an
      // incoming unnamed real is reported and skipped. Its value was already read, so the stream
      // stays in step.
      int unnamed = b.findParamById(-1), empty = empty_id >= 0 ? b.findParamById(empty_id) : -1;
      int first = unnamed < 0 ? empty : empty < 0 ? unnamed : std::min(unnamed, empty);
      if (first >= 0 && b.params.data[first].type != type)
      {
        reportConflict(b, id, b.params.data[first].type);
        continue;
      }
    }
    addValue(b, id, type, src);
  }
  return true;
}

bool DataBlock::Private::readBinary(DataBlock &b, IGenLoad &cb)
{
  // A root owns its fresh map and takes the file's table as it is; a sub-block shares the
  // tree's map, so the file's names are added to it as text.
  NameMap *file_names = nullptr;
  if (!b.isRoot)
    file_names = new NameMap(default_allocator);
  RefPtr<NameMap> file_names_ref(file_names);
  if (!(file_names ? file_names : b.nameMap)->load(cb))
    return false;
  NameMap strs(default_allocator);
  if (!strs.load(cb) || !readBinaryParams(b, cb, file_names, strs))
    return false;

  // An explicit stack of frames, each a block and its children still to read, follows the writer's
  // depth-first order: a child's name id, params and child count, then all of its children before
  // its next sibling.
  struct Frame
  {
    DataBlock *blk;
    int left;
  };
  Tab<Frame> stack(default_allocator);
  int count = cb.readInt();
  if (count < 0)
    return false;
  stack.push_back(Frame{&b, count});
  while (stack.num)
  {
    if (stack.back().left == 0)
    {
      stack.pop_back();
      continue;
    }
    stack.back().left--;
    DataBlock *parent = stack.back().blk;
    int file_id = cb.readInt();
    int id = -1;
    if (!file_names)
      id = b.nameMap->getNameId(b.nameMap->getName(file_id));
    else if (const char *name = file_names->getName(file_id))
      id = blockNameId(b, name);
    // Nesting that is too deep, a refused name or a name id past MAX_BLOCK_NAME_ID ends the load.
    // loadStream then resets what was read.
    if (stack.num >= MAX_LOAD_DEPTH || parent->depth >= MAX_LOAD_DEPTH || id == REFUSED_NAME)
      return false;
    if (id > MAX_BLOCK_NAME_ID)
    {
      logBlockNameRefused(b, b.nameMap->getName(id), -1, id);
      return false;
    }
    DataBlock *sub = newSubBlock(*parent, id);
    if (!readBinaryParams(*sub, cb, file_names, strs))
      return false;
    count = cb.readInt();
    if (count < 0)
      return false;
    stack.push_back(Frame{sub, count});
  }
  return true;
}

// Reads from the stream's position to its end (a chunk that comes back short ends it).
static void read_rest(IGenLoad &cb, Tab<char> &text, int limit)
{
  const int CHUNK = 65536;
  for (;;)
  {
    // Example: a limit of 12 asks for at most 12 bytes. With no real limit the stream is read in
    // 64 KiB chunks until one chunk comes back short.
    int want = limit - text.num < CHUNK ? limit - text.num : CHUNK;
    if (want <= 0)
      return;
    if (text.num + want > text.total)
      tab_grow_realloc(CHUNK, 1, text.storage(), (int64_t)text.total + (text.total >> 1) + want);
    int got = cb.tryRead(text.data + text.num, want);
    if (got > 0)
      text.num += got;
    if (got < want)
      return;
  }
}

bool DataBlock::Private::loadStream(DataBlock &b, IGenLoad &cb, const char *filename)
{
  const char *fname = filename ? filename : "<unknown>";
  resetForLoad(b, filename);
  int start = cb.tell();
  unsigned char head[12];
  int got = cb.tryRead(head, sizeof(head));

  // Only a full twelve bytes can form a binary or wrapping header.
  if (got == 12 && memcmp(head, blk_signature, sizeof(blk_signature)) == 0)
  {
    if (!readBinary(b, cb))
    {
      resetForLoad(b, filename);
      b.valid = false;
      // A failed binary read leaves the block reset and invalid, and blk_bad_file_is_fatal decides
      // how the error is reported.
      blk_report_error(blk_bad_file_is_fatal, "Bad BLK file: '%s'", fname);
      return false;
    }
    b.valid = true;
    return true;
  }

  Tab<char> text(default_allocator);
  if (got == 12 && memcmp(head, wrapped_head, 4) == 0 && memcmp(head + 8, wrapped_tail, 4) == 0)
  {
    int32_t n;
    memcpy(&n, head + 4, 4);
    // Bytes four to seven hold the text length n. A negative n, or fewer bytes than n, fails
    // without a report.
    if (n > 0)
      read_rest(cb, text, n);
    if (n < 0 || text.num < n)
    {
      b.valid = false;
      return false;
    }
    return b.loadFromText(text.data, n, filename);
  }

  // A stream shorter than twelve bytes holds only those bytes, so a limit of 12 reads all of it,
  // and an empty stream loads as empty text.
  cb.seekto(start);
  read_rest(cb, text, got == 12 ? 0x7FFFFFFF : 12);
  return b.loadFromText(text.data, text.num, filename);
}

bool DataBlock::loadFromStream(IGenLoad &cb, const char *filename)
{
#if OSTREL_LAUNCHER
  // Only this build turns a read exception into a reset, invalid block and a report.
  try
  {
    return Private::loadStream(*this, cb, filename);
  }
  catch (IGenLoad::LoadException &)
  {
    Private::resetForLoad(*this, filename);
    valid = false;
    blk_report_error(blk_bad_file_is_fatal, "BLK read error: '%s'", filename ? filename : "<unknown>");
    return false;
  }
#else
  return Private::loadStream(*this, cb, filename);
#endif
}

bool DataBlock::load(const char *filename)
{
  Private::resetForLoad(*this, nullptr);
  if (!filename || !*filename)
  {
    valid = false;
    blk_report_error(blk_missing_file_is_fatal, "invalid BLK filename: '%s'", filename ? filename : "");
    return false;
  }
  // The first name that exists wins: "cfg" tries cfg, cfg.blk, cfg.bin and cfg.blk.bin. chosen
  // points into forms, which lives until the function returns.
  String forms[4] = {String(filename), String(0, "%s.blk", filename), String(0, "%s.bin", filename),
    String(0, "%s.blk.bin", filename)};
  const char *chosen = nullptr;
  for (const String &f : forms)
    if (file_exists(f.str()))
    {
      chosen = f.str();
      break;
    }
  if (!chosen)
  {
    valid = false;
    blk_log("Unable to load BLK from files \"%s\", \"%s\", \"%s\", \"%s\"", forms[0].str(), forms[1].str(), forms[2].str(),
      forms[3].str());
    blk_report_error(blk_missing_file_is_fatal, "BLK not found: '%s'", filename);
    return false;
  }
  FileLoadCB cb(chosen);
  if (!cb.fileHandle)
  {
    valid = false;
    blk_report_error(blk_bad_file_is_fatal, "BLK not found: '%s'", chosen);
    return false;
  }
  // A negative file length is reported as a bad file, not a missing one.
  if (file_length(cb.fileHandle) < 0)
  {
    valid = false;
    blk_report_error(blk_bad_file_is_fatal, "Bad BLK file: '%s'", chosen);
    return false;
  }
  return loadFromStream(cb, chosen);
}
