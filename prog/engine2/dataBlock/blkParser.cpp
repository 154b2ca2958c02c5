#include "blkInternal.h"
#include <debug/ost_fatal.h>
#include <ioSys/ost_files.h>
#include <util/ost_string.h>
#include <algorithm>
#include <bit>
#include <stdio.h>
#include <string.h>

// The text of a settings file, includes inserted in place, parsed in one growing buffer.
// The buffer always ends with a line feed and a NUL at `end`; any other NUL is the mark
// that closes the innermost include.
#if !OSTREL_LAUNCHER
thread_local bool blk_syntax_error_fails_load = false;
#endif

class DataBlockParser
{
public:
  struct SyntaxErrorException
  {
    char message[320];
  };

  static constexpr int MAX_INCLUDE_DEPTH = 64;
  // The whole text with its includes stays well inside the 32-bit sizes of the buffer.
  static constexpr int MAX_TEXT_SIZE = 0x40000000;

  DataBlockParser(const char *text, int len, const char *filename);
  ~DataBlockParser()
  {
    for (Include &inc : includes)
      inc.~Include();
    for (DataBlock::Param &p : pending)
      DataBlock::Private::freeParamValue(p);
    for (DataBlock *b : pendingBlocks)
      DataBlock::Private::destroyBlock(b);
  }
  DataBlockParser(const DataBlockParser &) = delete;
  DataBlockParser &operator=(const DataBlockParser &) = delete;

  void parse(DataBlock &root);
  int line() const { return curLine; }

private:
  struct Include
  {
    String name;
    int line;
  };

  [[noreturn]] void error(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  bool atEnd() const { return pos >= end; }
  // Most calls stand on the next token already, or on a line end and the next line's indentation.
  bool skipWhite(bool stop_at_mark = false)
  {
    char *p = pos;
    if (*p == '\r' && p[1] == '\n')
      p++;
    if (*p == '\n')
    {
      curLine++;
      p++;
      while (*p == ' ' || *p == '\t')
        p++;
      pos = p;
    }
    unsigned char c = (unsigned char)*p;
    if (c > ' ' && c != '/')
      return true;
    return skipWhiteSlow(stop_at_mark);
  }
  bool skipWhiteSlow(bool stop_at_mark);
  void skipBlockComment();
  void popInclude();
  bool readIdent(const char *&s, int &len, Tab<char> &scratch);
  void readQuoted(const char *&s, int &len, Tab<char> &scratch, bool stop_at_mark);
  void readValue(const char *&s, int &len, bool stop_at_mark);
  // The id of a name in the tree's map, adding it when missing.
  int nameIdOf(const char *s, int len)
  {
    uint64_t head = nameHead(s, len);
    const CachedName &c = nameCache[cacheSlot(head, len)];
    if (c.text && c.head == head && c.len == len && (len <= 8 || memcmp(c.text + 8, s + 8, len - 8) == 0))
      return c.id;
    return addName(s, len, head);
  }
  int addName(const char *s, int len, uint64_t head);
  int blockNameIdOf(const char *s, int len);
  void doInclude(char *stmt_start);
  const char *currentFile() const { return includes.num ? includes.back().name.str() : ""; }

  Tab<char> buf;
  char *pos = nullptr, *end = nullptr;
  int curLine = 1;
  Tab<Include> includes;
  Tab<char> nameScratch, valueScratch;

  // A settings file repeats a few names many times: the names met last answer most lookups
  // without a search of the name map. A name is told apart by its length and its first eight
  // bytes (zero-padded); only longer names compare the rest.
  struct CachedName
  {
    uint64_t head;
    int len;
    int id;
    const char *text;
  };
  static constexpr int NAME_CACHE_BITS = 10;
  NameMap *names = nullptr;
  CachedName nameCache[1 << NAME_CACHE_BITS] = {};
  uint64_t nameHead(const char *s, int len) const;
  static int cacheSlot(uint64_t head, int len)
  {
    return int(((head + len) * 0x9E3779B97F4A7C15ull) >> (64 - NAME_CACHE_BITS));
  }

  // Parameters and sub-blocks of the open blocks, innermost last: each block's runs are moved
  // into the block in one piece when it closes, so its arrays are allocated once, at their size.
  struct Level
  {
    DataBlock *blk;
    int firstParam, firstBlock;
    int serial;        // tells this block's entries in firstParams from those of other blocks
    int firstReplaced; // its first entry in replaced
  };
  Tab<DataBlock::Param> pending;
  Tab<DataBlock *> pendingBlocks;
  Tab<Level> levels;
  int levelSerial = 0;
  // The type of the first parameter of each name (by map id + 1) in the innermost open block
  // that has one, so that a duplicate name is checked without a search of the block's
  // parameters. A block's entries are undone when it closes, restoring those of the enclosing
  // blocks.
  struct FirstParam
  {
    int serial, type;
  };
  struct Replaced
  {
    int slot;
    FirstParam was;
  };
  Tab<FirstParam> firstParams;
  Tab<Replaced> replaced;
  // A root's blocks whose names took ids past the block range, with those ids: they are named
  // once the parse has moved the block names to the front of the map.
  bool rootLoad = false;
  Tab<DataBlock *> farBlocks;
  Tab<int> farIds;
  void addPending(const Level &level, const char *name, int name_len, int type, const char *value, int value_len);
  void commit(const Level &level);
};

namespace
{
struct CharTables
{
  bool ident[256];
  bool blank[256];      // blanks that do not end a line
  bool valueStop[256];  // characters an unquoted value must look at
  bool quotedStop[256]; // and a quoted one
  int8_t letterType[256]; // the one-letter type identifiers
  CharTables()
  {
    for (int c = 0; c < 256; c++)
    {
      ident[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      blank[c] = c == ' ' || c == '\t' || c == '\r' || c == 0x1A;
      valueStop[c] = c == ';' || c == '\n' || c == '\r' || c == 0 || c == '/';
      quotedStop[c] = c == '"' || c == '\'' || c == '~' || c == '\n' || c == '\r' || c == 0;
      letterType[c] = DataBlock::TYPE_NONE;
    }
    letterType['t'] = DataBlock::TYPE_STRING;
    letterType['i'] = DataBlock::TYPE_INT;
    letterType['r'] = DataBlock::TYPE_REAL;
    letterType['b'] = DataBlock::TYPE_BOOL;
    letterType['c'] = DataBlock::TYPE_Z3DCOLOR;
    letterType['m'] = DataBlock::TYPE_MATRIX;
  }
};
const CharTables char_tables;

int type_from_letter(const char *s, int len)
{
  if (len == 1)
    return char_tables.letterType[(unsigned char)s[0]];
  if (len == 2 && s[0] == 'p' && s[1] >= '2' && s[1] <= '4')
    return DataBlock::TYPE_POINT2 + (s[1] - '2');
  if (len == 3 && s[0] == 'i' && s[1] == 'p' && (s[2] == '2' || s[2] == '3'))
    return s[2] == '2' ? DataBlock::TYPE_IPOINT2 : DataBlock::TYPE_IPOINT3;
  return DataBlock::TYPE_NONE;
}

bool is_include_word(const char *s, int len)
{
  static const char word[] = "include";
  if (len != 7)
    return false;
  for (int i = 0; i < 7; i++)
  {
    char c = s[i];
    if (c >= 'A' && c <= 'Z')
      c += 32;
    if (c != word[i])
      return false;
  }
  return true;
}

// "a/./b" and "a/x/../b" collapse and '\' reads as '/', so that one file has one spelling.
void normalize_include_name(const char *src, String &out)
{
  out = src;
  char *s = out.data_ptr();
  if (!s)
    return;
  for (char *p = s; *p; p++)
    if (*p == '\\')
      *p = '/';
  char *w = s;
  const char *r = s;
  while (*r)
  {
    if (r[0] == '.' && r[1] == '/' && (r == s || r[-1] == '/'))
    {
      r += 2;
      continue;
    }
    if (r[0] == '.' && r[1] == '.' && r[2] == '/' && w > s && (r == s || r[-1] == '/'))
    {
      // drop the last written folder unless it is itself ".."
      char *prev = w - 1;
      while (prev > s && prev[-1] != '/')
        prev--;
      if (!(prev[0] == '.' && prev[1] == '.' && prev[2] == '/'))
      {
        w = prev;
        r += 3;
        continue;
      }
    }
    *w++ = *r++;
  }
  *w = 0;
  out.truncate(int(w - s));
}
} // namespace

DataBlockParser::DataBlockParser(const char *text, int len, const char *filename) :
  buf(default_allocator), includes(default_allocator), nameScratch(default_allocator), valueScratch(default_allocator),
  pending(default_allocator), pendingBlocks(default_allocator), levels(default_allocator), farBlocks(default_allocator),
  farIds(default_allocator)
{
  if (!text || len < 0)
    len = 0;
  if (len)
    if (const void *nul = memchr(text, 0, len))
      len = int((const char *)nul - text);
  // a UTF-8 byte-order mark is not part of the settings text
  if (len >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF)
    text += 3, len -= 3;
  buf.resize(len + 2);
  if (len)
    memcpy(buf.data, text, len);
  buf.data[len] = '\n';
  buf.data[len + 1] = 0;
  pos = buf.data;
  end = buf.data + len + 1;
  Include *top = includes.push_back_uninit();
  new (top) Include{String(filename ? filename : ""), 1};
}

void DataBlockParser::error(const char *fmt, ...)
{
  char msg[320];
  va_list args;
  va_start(args, fmt);
  vsnprintf(msg, sizeof(msg), fmt, args);
  va_end(args);
#if !OSTREL_LAUNCHER
  // The report names the file the error lies in (an included one too) and its line.
  if (!blk_syntax_error_fails_load)
  {
    const char *file = includes.back().name.str();
    OST_FATAL("BLK error '%s',%d: %s", file && *file ? file : "<unknown>", curLine, msg);
  }
#endif
  SyntaxErrorException e;
  memcpy(e.message, msg, sizeof(msg));
  throw e;
}

void DataBlockParser::popInclude()
{
  if (includes.num <= 1)
    return;
  Include &top = includes.back();
  curLine = top.line;
  top.~Include();
  includes.pop_back();
}

// The scanners below walk a local cursor: the parser's own fields could alias the text they
// read, and would otherwise be written back at every character.
void DataBlockParser::skipBlockComment()
{
  char *p = pos;
  int depth = 1;
  while (depth > 0)
  {
    char c = *p;
    if (c == 0)
    {
      if (p >= end)
        break;
      p++;
      popInclude();
    }
    else if (c == '\n')
    {
      curLine++;
      p++;
    }
    else if (c == '/' && p[1] == '*')
    {
      depth++;
      p += 2;
    }
    else if (c == '*' && p[1] == '/')
    {
      depth--;
      p += 2;
    }
    else
      p++;
  }
  pos = p;
}

// Skips blanks, comments and include marks; false at the end of the text (or at a mark
// when stop_at_mark is set).
bool DataBlockParser::skipWhiteSlow(bool stop_at_mark)
{
  char *p = pos;
  for (;;)
  {
    while (char_tables.blank[(unsigned char)*p])
      p++;
    char c = *p;
    if (c == '\n')
    {
      curLine++;
      p++;
    }
    else if (c == 0)
    {
      if (p >= end || stop_at_mark)
      {
        pos = p;
        return false;
      }
      p++;
      popInclude();
    }
    else if (c == '/' && p[1] == '/')
    {
      p += 2;
      while (*p != '\n' && *p != 0)
        p++;
    }
    else if (c == '/' && p[1] == '*')
    {
      pos = p + 2;
      skipBlockComment();
      p = pos;
    }
    else
    {
      pos = p;
      return true;
    }
  }
}

// A text without escapes is answered in place in the buffer; one with escapes is built in
// the scratch array. Either stays valid until the next read into the same scratch.
void DataBlockParser::readQuoted(const char *&s, int &len, Tab<char> &scratch, bool stop_at_mark)
{
  char q = *pos;
  char *start = pos + 1, *p = start;
  for (;;)
  {
    while (!char_tables.quotedStop[(unsigned char)*p])
      p++;
    if (*p != '"' && *p != '\'')
      break;
    if (*p == q)
      break;
    p++; // the other quote is an ordinary character
  }
  if (*p == q)
  {
    s = start;
    len = int(p - start);
    pos = p + 1;
  }
  else
  {
    scratch.clear();
    scratch.append(int(p - start), start, 100);
    for (;;)
    {
      char c = *p;
      if (c == q)
      {
        p++;
        break;
      }
      if (c == '\r' || c == '\n' || c == 0)
      {
        pos = p;
        error("unclosed string");
      }
      if (c == '~')
      {
        c = *++p;
        if (c == 0)
        {
          pos = p;
          error("unclosed string");
        }
        if (c == 'r')
          c = '\r';
        else if (c == 'n')
          c = '\n';
        else if (c == 't')
          c = '\t';
        else if (c == '\n')
          curLine++;
      }
      if (scratch.num == scratch.total)
        scratch.reserve(scratch.total + 100 + scratch.total / 2);
      scratch.data[scratch.num++] = c;
      p++;
    }
    pos = p;
    s = scratch.data ? scratch.data : "";
    len = scratch.num;
  }
  skipWhite(stop_at_mark);
  if (*pos == ';')
    pos++;
}

bool DataBlockParser::readIdent(const char *&s, int &len, Tab<char> &scratch)
{
  char c = *pos;
  if (c == '"' || c == '\'')
  {
    readQuoted(s, len, scratch, false);
    return true;
  }
  char *p = pos;
  while (char_tables.ident[(unsigned char)*p])
    p++;
  s = pos;
  len = int(p - pos);
  pos = p;
  return len > 0;
}

void DataBlockParser::readValue(const char *&s, int &len, bool stop_at_mark)
{
  char c = *pos;
  if (c == '"' || c == '\'')
  {
    readQuoted(s, len, valueScratch, stop_at_mark);
    return;
  }
  char *p = pos, *start = pos;
  bool spliced = false;
  valueScratch.clear();
  for (;;)
  {
    while (!char_tables.valueStop[(unsigned char)*p])
      p++;
    c = *p;
    if (c == ';' || c == '\n' || c == 0 || (c == '\r' && p[1] == '\n') || (c == '/' && p[1] == '/'))
      break;
    if (c == '/' && p[1] == '*')
    {
      char *q = p + 2;
      while (*q && *q != '\n' && !(q[0] == '*' && q[1] == '/'))
        q++;
      valueScratch.append(int(p - start), start, 100);
      spliced = true;
      if (q[0] == '*')
      {
        p = q + 2;
        start = p;
        continue;
      }
      // the line ends inside the comment: the value ends here, the comment is skipped
      for (;;)
      {
        if (*q == 0)
        {
          pos = q;
          error("unclosed string");
        }
        if (q[0] == '*' && q[1] == '/')
          break;
        if (*q == '\n')
          curLine++;
        q++;
      }
      start = p = q + 2;
      break;
    }
    p++;
  }
  pos = p;
  if (c == 0 && atEnd())
    error("unexpected EOF");
  if (spliced)
  {
    valueScratch.append(int(p - start), start, 100);
    s = valueScratch.data ? valueScratch.data : "";
    len = valueScratch.num;
  }
  else
  {
    s = start;
    len = int(p - start);
  }
  while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t'))
    len--;
  if (*pos == ';')
    pos++;
}

void DataBlockParser::doInclude(char *stmt_start)
{
  String including(currentFile());
  int stmt_line = curLine;
  const char *val;
  int val_len;
  readValue(val, val_len, true);
  String name(val, val_len);

  // the statement gives way to the end-of-include mark
  ptrdiff_t stmt_ofs = stmt_start - buf.data;
  ptrdiff_t removed = pos - stmt_start - 1;
  memmove(stmt_start + 1, pos, end + 1 - pos);
  *stmt_start = 0;
  end -= removed;
  buf.num -= (int)removed;

  String resolved;
  if (name.str()[0] != '/' && name.str()[0] != '\\')
  {
    const char *inc = including.str();
    int dir_len = 0;
    for (int i = 0; inc[i]; i++)
      if (inc[i] == '/' || inc[i] == '\\' || inc[i] == ':')
        dir_len = i + 1;
    resolved = String(inc, dir_len);
  }
  resolved += name;

  String norm, other;
  normalize_include_name(resolved.str(), norm);
  for (int i = 0; i < includes.num; i++)
  {
    normalize_include_name(includes.data[i].name.str(), other);
    if (norm == other)
    {
      curLine = stmt_line;
      error("recursive include of '%s'", resolved.str());
    }
  }
  if (includes.num > MAX_INCLUDE_DEPTH)
  {
    curLine = stmt_line;
    error("include files nested too deep");
  }

  file_ptr_t fp = file_open(resolved.str(), DF_READ);
  if (!fp)
  {
    blk_log("can't open include file '%s' for '%s'", resolved.str(), including.str());
    curLine = stmt_line;
    error("can't open include file");
  }
  Include *top = includes.push_back_uninit();
  new (top) Include{resolved, curLine};
  curLine = 1;

  int len = file_length(fp);
  if (len < 0 || (int64_t)buf.num + len > MAX_TEXT_SIZE)
  {
    file_close(fp);
    error("error loading include file");
  }
  // The buffer grows geometrically: a text of many includes costs about what one flat text does.
  int64_t need = (int64_t)buf.num + len;
  if (need > buf.total)
    buf.reserve((int)std::min<int64_t>(std::max<int64_t>(need, (int64_t)buf.total * 2), MAX_TEXT_SIZE + 2));
  buf.insert((int)stmt_ofs, len, nullptr, 4096);
  char *at = buf.data + stmt_ofs;
  int got = len ? file_read(fp, at, len) : 0;
  file_close(fp);
  end = buf.data + buf.num - 1;
  pos = at;
  if (got != len)
  {
    if (got < 0)
      got = 0;
    memset(at + got, ' ', len - got);
    error("error loading include file");
  }
  for (char *p = at; p < at + len; p++)
    if (*p == 0)
      *p = ' ';
  if (len >= 3 && (unsigned char)at[0] == 0xEF && (unsigned char)at[1] == 0xBB && (unsigned char)at[2] == 0xBF)
    at[0] = at[1] = at[2] = ' ';
}

static_assert(std::endian::native == std::endian::little, "name heads are read as little-endian words");

// The first eight bytes of a name, zero-padded. A short name inside the buffer is read as one
// word: the buffer stays readable up to its terminating NUL at `end`.
uint64_t DataBlockParser::nameHead(const char *s, int len) const
{
  uint64_t w = 0;
  if (len >= 8)
    memcpy(&w, s, 8);
  else if ((uintptr_t)s >= (uintptr_t)buf.data && (uintptr_t)s + 8 <= (uintptr_t)end + 1)
  {
    memcpy(&w, s, 8);
    w &= (1ull << (8 * len)) - 1;
  }
  else
    for (int i = 0; i < len; i++)
      w |= uint64_t((unsigned char)s[i]) << (8 * i);
  return w;
}

// A name missing from the cache: looked up in the map and cached.
int DataBlockParser::addName(const char *s, int len, uint64_t head)
{
  if (!names)
    return -1;
  int id = names->addNameId(s, len);
  nameCache[cacheSlot(head, len)] = CachedName{head, len, id, names->getName(id)};
  return id;
}

void DataBlockParser::addPending(const Level &level, const char *name, int name_len, int type, const char *value,
  int value_len)
{
  int id = nameIdOf(name, name_len);
  int slot = id + 1;
  if (slot >= firstParams.num)
  {
    int n = names && names->nameCount() + 1 > slot + 1 ? names->nameCount() + 1 : slot + 1;
    if (n > firstParams.total)
      firstParams.reserve(n > 2 * firstParams.total ? n : 2 * firstParams.total);
    while (firstParams.num < n)
      firstParams.push_back(FirstParam{-1, 0});
  }
  FirstParam &first = firstParams[slot];
  if (first.serial == level.serial)
  {
    if (first.type != type)
    {
      DataBlock::Private::reportConflict(*level.blk, id, first.type);
      return;
    }
  }
  else
  {
    if (replaced.num == replaced.total)
      replaced.reserve(replaced.total < 64 ? 64 : replaced.total * 2);
    replaced.push_back(Replaced{slot, first});
    firstParams[slot] = FirstParam{level.serial, type};
  }
  if (pending.num == pending.total)
    pending.reserve(pending.total < 64 ? 64 : pending.total * 2);
  DataBlock::Param &p = pending.data[pending.num++];
  memset((void *)&p, 0, sizeof(p));
  p.nameId = id;
  p.type = type;
  blk_convert_value(p, value, value_len, curLine, currentFile());
}

namespace
{
// Moves the items from first on to the end of a block's array, which a parse finds empty.
template <class T>
void move_pending(Tab<T> &pending, int first, Tab<T> &to)
{
  int n = pending.num - first;
  if (n <= 0)
    return;
  if (!to.data)
  {
    to.data = (T *)to.allocator->alloc(mem_array_size(n, sizeof(T)));
    to.total = n;
  }
  else
    tab_grow_realloc(1, sizeof(T), to.storage(), (int64_t)to.num + n);
  memcpy((void *)(to.data + to.num), (const void *)(pending.data + first), sizeof(T) * n);
  to.num += n;
  pending.num = first;
}
} // namespace

void DataBlockParser::commit(const Level &level)
{
  move_pending(pending, level.firstParam, level.blk->params);
  move_pending(pendingBlocks, level.firstBlock, level.blk->blocks);
  while (replaced.num > level.firstReplaced)
  {
    const Replaced &r = replaced.back();
    firstParams[r.slot] = r.was;
    replaced.pop_back();
  }
}

void DataBlockParser::parse(DataBlock &root)
{
  Level cur{&root, 0, 0, levelSerial++, replaced.num};
  names = root.nameMap;
  rootLoad = root.isRoot;
  levels.clear();
  for (;;)
  {
    if (!skipWhite())
      break;
    if (*pos == '}')
    {
      if (!levels.num)
        error("unexpected '}' in top block");
      pos++;
      commit(cur);
      cur = levels.back();
      levels.pop_back();
      continue;
    }
    char *ident_start = pos;
    const char *name;
    int name_len;
    if (!readIdent(name, name_len, nameScratch))
      error("expected identifier");
    if (!skipWhite())
      error("unexpected EOF");
    if (*pos == '{')
    {
      pos++;
      if (cur.blk->depth >= DataBlock::MAX_LOAD_DEPTH)
        error("blocks nested too deep");
      int id = blockNameIdOf(name, name_len);
      bool far = id > DataBlock::MAX_BLOCK_NAME_ID;
      DataBlock *sub = DataBlock::Private::createSubBlock(*cur.blk, far ? -1 : id);
      if (far)
      {
        farBlocks.push_back(sub);
        farIds.push_back(id);
      }
      if (pendingBlocks.num == pendingBlocks.total)
        pendingBlocks.reserve(pendingBlocks.total < 64 ? 64 : pendingBlocks.total * 2);
      pendingBlocks.data[pendingBlocks.num++] = sub;
      levels.push_back(cur);
      cur = Level{sub, pending.num, pendingBlocks.num, levelSerial++, replaced.num};
      continue;
    }
    if (*pos == ':')
    {
      pos++;
      skipWhite();
      const char *type_text;
      int type_len;
      if (atEnd() || !readIdent(type_text, type_len, valueScratch))
        error("expected type identifier");
      int type = type_from_letter(type_text, type_len);
      if (type == DataBlock::TYPE_NONE)
        error("unknown type");
      if (!skipWhite())
        error("unexpected EOF");
      if (*pos++ != '=')
        error("expected '='");
      if (!skipWhite())
        error("unexpected EOF");
      const char *value;
      int value_len;
      readValue(value, value_len, false);
      addPending(cur, name, name_len, type, value, value_len);
      continue;
    }
    if (!is_include_word(name, name_len))
      error("syntax error");
    doInclude(ident_start);
  }
  // the end of the text closes every open block
  commit(cur);
  while (levels.num)
  {
    commit(levels.back());
    levels.pop_back();
  }
  if (farBlocks.num && !DataBlock::Private::moveBlockNamesFirst(root, farBlocks.data, farIds.data, farBlocks.num))
    error("too many block names: block names take ids below %d", DataBlock::MAX_BLOCK_NAME_ID + 1);
}

// The id of a block name. A root's parse gives it any id (block names move to the front of the
// map at the end); a sub-block's parse shares its tree's map and refuses a name past the block
// range without adding it.
int DataBlockParser::blockNameIdOf(const char *s, int len)
{
  if (rootLoad || !names || names->nameCount() <= DataBlock::MAX_BLOCK_NAME_ID)
    return nameIdOf(s, len);
  int id = names->getNameId(s, len);
  if (id < 0 || id > DataBlock::MAX_BLOCK_NAME_ID)
    error("too many block names: block names take ids below %d", DataBlock::MAX_BLOCK_NAME_ID + 1);
  return id;
}

bool DataBlock::loadFromText(const char *text, int len, const char *filename)
{
  Private::resetForLoad(*this, filename);
  DataBlockParser parser(text, len, filename);
  try
  {
    parser.parse(*this);
  }
  catch (DataBlockParser::SyntaxErrorException &e)
  {
    Private::resetForLoad(*this, filename);
    valid = false;
#if OSTREL_LAUNCHER
    blk_report_error(blk_bad_file_is_fatal, "BLK error '%s',%d: %s", filename ? filename : "<unknown>", parser.line(),
      e.message);
#else
    blk_log_error("BLK error '%s',%d: %s", filename ? filename : "<unknown>", parser.line(), e.message);
#endif
    return false;
  }
  valid = true;
  return true;
}
