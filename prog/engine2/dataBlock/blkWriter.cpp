/*
 * Writes a data block tree as text that the parser reads back: each parameter becomes a
 * `name:type=value` line and each sub-block a `name{` … `}` group, indented two spaces per depth,
 * with CRLF line ends. `saveText` sends `write_block_text` through a buffered writer and flushes
 * it at the end. `saveToTextFile` writes the text straight into an opened file, while `blk_text`
 * builds the whole text in a string first. `save_blk_text_whole` then hands that string to one
 * whole-file write.
 */
#include "blkInternal.h"
#include <ioSys/ost_fileIo.h>
#include <win32/ost_win32_fileSave.h>
#include <charconv>
#include <stdio.h>

namespace
{
bool is_plain_name(const char *s)
{
  for (; *s; s++)
  {
    char c = *s;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

// Each run of plain characters goes out in one write, and a two-byte `~` escape stands in for tab,
// LF, CR, double quote and tilde. For example, a"b is written as "a~"b". A single quote needs no
// escape, since the reader takes it as an ordinary character inside double quotes.
void write_quoted(BlkBufferedSave &o, const char *s)
{
  o.put('"');
  const char *run = s;
  for (; *s; s++)
  {
    const char *esc = nullptr;
    switch (*s)
    {
      case '\t': esc = "~t"; break;
      case '\n': esc = "~n"; break;
      case '\r': esc = "~r"; break;
      case '"': esc = "~\""; break;
      case '~': esc = "~~"; break;
      default: continue;
    }
    o.write(run, int(s - run));
    o.write(esc, 2);
    run = s + 1;
  }
  o.write(run, int(s - run));
  o.put('"');
}

// A name the reader would not take as a plain identifier is quoted: an empty one (or a block
// without a name) is "", which reads back as the empty name.
void write_name(BlkBufferedSave &o, const char *name)
{
  if (!name)
    name = "";
  if (*name && is_plain_name(name))
    o.put(name);
  else
    write_quoted(o, name);
}

// The width is capped at the deepest nesting a tree can have, so a caller's large starting
// depth cannot make every line huge.
void write_indent(BlkBufferedSave &o, int depth)
{
  // The static array holds exactly `2 * MAX_LOAD_DEPTH` spaces, so the cap below also keeps the
  // write inside it.
  static const struct Spaces
  {
    char s[2 * DataBlock::MAX_LOAD_DEPTH];
    Spaces() { memset(s, ' ', sizeof(s)); }
  } spaces;
  if (depth > DataBlock::MAX_LOAD_DEPTH)
    depth = DataBlock::MAX_LOAD_DEPTH;
  if (depth > 0)
    o.write(spaces.s, 2 * depth);
}

// "%d" and "%g": to_chars writes exactly what printf does, without parsing a format.
void write_int(BlkBufferedSave &o, int v)
{
  // The longest int, -2147483648, takes 11 chars, so 16 always suffice.
  char buf[16];
  o.write(buf, int(std::to_chars(buf, buf + sizeof(buf), v).ptr - buf));
}

void write_real(BlkBufferedSave &o, float v)
{
  char buf[32];
  // General format with precision 6 gives `%g` output: 0.1f is written as 0.1, and 1e7f as 1e+07.
  o.write(buf, int(std::to_chars(buf, buf + sizeof(buf), (double)v, std::chars_format::general, 6).ptr - buf));
}

// "%d, %d, ..."
void write_ints(BlkBufferedSave &o, std::initializer_list<int> values)
{
  for (const int *v = values.begin(); v != values.end(); v++)
  {
    if (v != values.begin())
      o.write(", ", 2);
    write_int(o, *v);
  }
}

// "%g, %g, ..."
void write_reals(BlkBufferedSave &o, std::initializer_list<float> values)
{
  for (const float *v = values.begin(); v != values.end(); v++)
  {
    if (v != values.begin())
      o.write(", ", 2);
    write_real(o, *v);
  }
}

const char *type_letter(int type)
{
  // Indexed by type number; 0, a negative type or one at `TYPE_COUNT` or above writes no letter.
  static const char *const letters[DataBlock::TYPE_COUNT] = {"", "t", "i", "r", "p2", "p3", "p4", "ip2", "ip3", "b", "c", "m"};
  return (type > 0 && type < DataBlock::TYPE_COUNT) ? letters[type] : "";
}

void write_value(BlkBufferedSave &o, const DataBlock::Param &p)
{
  const DataBlock::Param::Value &v = p.value;
  switch (p.type)
  {
    case DataBlock::TYPE_STRING: write_quoted(o, v.s ? v.s : ""); break;
    case DataBlock::TYPE_INT: write_int(o, v.i); break;
    case DataBlock::TYPE_REAL: write_real(o, v.r); break;
    case DataBlock::TYPE_POINT2: write_reals(o, {v.p2.x, v.p2.y}); break;
    case DataBlock::TYPE_POINT3: write_reals(o, {v.p3.x, v.p3.y, v.p3.z}); break;
    case DataBlock::TYPE_POINT4: write_reals(o, {v.p4.x, v.p4.y, v.p4.z, v.p4.w}); break;
    case DataBlock::TYPE_IPOINT2: write_ints(o, {v.ip2.x, v.ip2.y}); break;
    case DataBlock::TYPE_IPOINT3: write_ints(o, {v.ip3.x, v.ip3.y, v.ip3.z}); break;
    case DataBlock::TYPE_BOOL: o.put(v.b ? "yes" : "no"); break;
    case DataBlock::TYPE_Z3DCOLOR: write_ints(o, {v.c.r, v.c.g, v.c.b, v.c.a}); break;
    case DataBlock::TYPE_MATRIX:
    {
      // The matrix is four rows of three floats, written as `[[a, b, c] [d, e, f] [g, h, i] [j, k,
      // l]]`.
      const float(*m)[3] = v.tm.m;
      o.write("[[", 2);
      for (int row = 0; row < 4; row++)
      {
        if (row > 0)
          o.write("] [", 3);
        write_reals(o, {m[row][0], m[row][1], m[row][2]});
      }
      o.write("]]", 2);
      break;
    }
  }
}

void write_block_text(const DataBlock &b, BlkBufferedSave &o, int depth)
{
  for (int i = 0; i < b.paramCount(); i++)
  {
    const DataBlock::Param &p = *b.getParam(i);
    write_indent(o, depth);
    write_name(o, b.getName(p.nameId));
    o.put(':');
    o.put(type_letter(p.type));
    o.put('=');
    write_value(o, p);
    o.write("\r\n", 2);
  }
  // An indented blank line separates the parameters from the sub-blocks, and only when both are
  // present.
  if (b.paramCount() && b.blockCount())
  {
    write_indent(o, depth);
    o.write("\r\n", 2);
  }
  for (int i = 0; i < b.blockCount(); i++)
  {
    const DataBlock &sub = *b.getBlock(i);
    write_indent(o, depth);
    write_name(o, sub.getBlockName());
    o.write("{\r\n", 3);
    write_block_text(sub, o, depth + 1);
    write_indent(o, depth);
    o.write("}\r\n", 3);
    // A blank line goes between sibling blocks, but not after the last one.
    if (i + 1 < b.blockCount())
      o.write("\r\n", 2);
  }
}
} // namespace

void DataBlock::saveText(IGenSave &cb, int depth) const
{
  BlkBufferedSave o(cb);
  write_block_text(*this, o, depth);
  o.flush();
}

bool DataBlock::saveToTextFile(const char *filename) const
{
  file_ptr_t fp = file_open(filename, DF_WRITE | DF_CREATE);
  if (!fp)
    return false;
  FileHandleSaveCB cb(fp);
#if OSTREL_LAUNCHER
  // The file is closed before the exception passes on to the caller.
  try
  {
    saveText(cb, 0);
  }
  catch (...)
  {
    file_close(fp);
    throw;
  }
#else
  saveText(cb, 0);
#endif
  file_close(fp);
  return true;
}

namespace
{
// The text collected in memory, so that nothing is written before it is complete.
class TextCollector final : public IBaseSave
{
public:
  std::string &text;
  explicit TextCollector(std::string &out) : text(out) {}

  void write(const void *p, int size) override
  {
    if (size > 0)
      text.append((const char *)p, size_t(size));
  }
  int tell() override { return int(text.size()); }
  // Seeking back truncates the collected text, so anything written after that position is lost; a
  // position past the end is ignored.
  void seekto(int pos) override
  {
    if (pos >= 0 && size_t(pos) <= text.size())
      text.resize(size_t(pos));
  }
  void seektoend(int) override {}
};
} // namespace

std::string blk_text(const DataBlock &blk)
{
  std::string text;
  TextCollector cb(text);
  blk.saveText(cb, 0);
  return text;
}

int save_blk_text_whole(const DataBlock &blk, const char *path, unsigned mode)
{
  std::string text = blk_text(blk);
  // The text is built completely before the file is touched, and the result of `write_file_whole`
  // is returned as is.
  return write_file_whole(path, text.data(), text.size(), mode);
}
