/*
 * Holds a small list of typed values keyed by four-character codes, filled directly or copied from
 * a DataBlock's parameters. Every setter goes through entry_for, which finds or appends the entry
 * for a code and empties it for the new type. String values are owned copies from string_allocator
 * and are freed when their entry is overwritten or cleared. fromDataBlock clears the list and
 * routes each parameter to the setter for its type, and simple_pblock_dump prints the entries in
 * list order.
 */
#include <pblock/ost_simplePBlock.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <util/ost_string.h>
#include <string.h>

int pblock_fourcc(const char *name)
{
  // The code starts as four spaces, and each character, up to four, replaces one byte with the
  // first character lowest. For example, "ab" gives 0x20206261, and a null or empty name gives all
  // spaces.
  uint32_t code = 0x20202020u;
  for (int i = 0; name && i < 4 && name[i]; i++)
    code = (code & ~(0xFFu << (i * 8))) | (uint32_t((unsigned char)name[i]) << (i * 8));
  return int(code);
}

void free_pblock_strings(int count, SimplePBlock::Entry *entries)
{
  // Only string entries own memory.
  for (int i = 0; i < count; i++)
    if (entries[i].type == DataBlock::TYPE_STRING && entries[i].s)
      string_allocator->free(entries[i].s);
}

void SimplePBlock::clear()
{
  free_pblock_strings(entries.size(), entries.data);
  entries.clear();
}

int SimplePBlock::find(int code) const
{
  // Returns the first entry with the code, or -1.
  for (int i = 0; i < entries.size(); i++)
    if (entries[i].code == code)
      return i;
  return -1;
}

namespace
{
// The entry of the code, emptied for a value of the given type.
SimplePBlock::Entry &entry_for(Tab<SimplePBlock::Entry> &entries, int code, int type)
{
  SimplePBlock::Entry *e = nullptr;
  for (int i = 0; i < entries.size() && !e; i++)
    if (entries[i].code == code)
      e = &entries[i];
  if (e)
  {
    // The old text is freed here because the memset below wipes the pointer.
    if (e->type == DataBlock::TYPE_STRING && e->s)
      string_allocator->free(e->s);
  }
  else
  {
    e = entries.push_back_uninit(8);
    // The allocators stop the program (or throw, in the launcher) rather than answer null, so the
    // entry exists; the compiler cannot see that and warns of a write through null.
    if (!e)
      __builtin_unreachable();
  }
  // Zeroing leaves no value of the previous type behind.
  memset((void *)e, 0, sizeof(*e));
  e->code = code;
  e->type = type;
  return *e;
}
} // namespace

void SimplePBlock::setStr(int code, const char *v)
{
  // the copy first: v may be the entry's own text
  char *copy = dup_string(string_allocator, v ? v : "");
  entry_for(entries, code, DataBlock::TYPE_STRING).s = copy;
}

void SimplePBlock::setInt(int code, int v) { entry_for(entries, code, DataBlock::TYPE_INT).i = v; }
void SimplePBlock::setReal(int code, float v) { entry_for(entries, code, DataBlock::TYPE_REAL).r = v; }
void SimplePBlock::setPoint3(int code, const Point3 &v) { entry_for(entries, code, DataBlock::TYPE_POINT3).p3 = v; }
void SimplePBlock::setBool(int code, bool v) { entry_for(entries, code, DataBlock::TYPE_BOOL).b = v; }
void SimplePBlock::setColor(int code, Z3DCOLOR v) { entry_for(entries, code, DataBlock::TYPE_Z3DCOLOR).c = v; }

void SimplePBlock::fromDataBlock(const DataBlock &blk)
{
  clear();
  for (int i = 0; i < blk.paramCount(); i++)
  {
    // Parameters whose names share their first four characters map to one entry, and the later
    // value wins.
    int code = pblock_fourcc(blk.getParamName(i));
    switch (blk.getParamType(i))
    {
      case DataBlock::TYPE_STRING: setStr(code, blk.getStr(i)); break;
      case DataBlock::TYPE_INT: setInt(code, blk.getInt(i)); break;
      case DataBlock::TYPE_REAL: setReal(code, blk.getReal(i)); break;
      case DataBlock::TYPE_POINT3: setPoint3(code, blk.getPoint3(i)); break;
      case DataBlock::TYPE_BOOL: setBool(code, blk.getBool(i)); break;
      case DataBlock::TYPE_Z3DCOLOR: setColor(code, blk.getZ3dcolor(i)); break;
      // Any other parameter type stops the program instead of being skipped.
      default:
      {
        const char *pname = blk.getParamName(i), *bname = blk.getBlockName();
        OST_FATAL("param type %d of param %s in %s is not supported!", blk.getParamType(i), pname ? pname : "",
          bname ? bname : "");
      }
    }
  }
}

void simple_pblock_dump(String &out, const SimplePBlock &pb)
{
  out.printf(0, "count=%d", pb.entries.size());
  for (int i = 0; i < pb.entries.size(); i++)
  {
    const SimplePBlock::Entry &e = pb.entries[i];
    // Bytes print from low to high, so the code reads in the order of the name it came from.
    char c0 = char(e.code), c1 = char(e.code >> 8), c2 = char(e.code >> 16), c3 = char(e.code >> 24);
    switch (e.type)
    {
      case DataBlock::TYPE_STRING: out.aprintf(0, " %c%c%c%c(%d):s=%s", c0, c1, c2, c3, i, e.s ? e.s : ""); break;
      case DataBlock::TYPE_INT: out.aprintf(0, " %c%c%c%c(%d):i=%i", c0, c1, c2, c3, i, e.i); break;
      case DataBlock::TYPE_REAL: out.aprintf(0, " %c%c%c%c(%d):r=%.4f", c0, c1, c2, c3, i, e.r); break;
      case DataBlock::TYPE_POINT3:
        out.aprintf(0, " %c%c%c%c(%d):p=(%.4f %.4f %.4f)", c0, c1, c2, c3, i, e.p3.x, e.p3.y, e.p3.z);
        break;
      case DataBlock::TYPE_BOOL: out.aprintf(0, " %c%c%c%c(%d):b=%s", c0, c1, c2, c3, i, e.b ? "true" : "false"); break;
      case DataBlock::TYPE_Z3DCOLOR:
        out.aprintf(0, " %c%c%c%c(%d):c=(%d %d %d %d)", c0, c1, c2, c3, i, e.c.r, e.c.g, e.c.b, e.c.a);
        break;
      default: out.aprintf(0, " %c%c%c%c(%d):?#???", c0, c1, c2, c3, i); break;
    }
  }
}
