#include "blkInternal.h"
#include <debug/ost_fatal.h>
#include <ioSys/ost_files.h>
#include <util/ost_string.h>
#include <stdio.h>
#include <string.h>

// The text of a settings file, includes inserted in place, parsed in one growing buffer.
// The buffer always ends with a line feed and a NUL at `end`; any other NUL is the mark
// that closes the innermost include.
class DataBlockParser
{
public:
#if OSTREL_LAUNCHER
  struct SyntaxErrorException
  {
    char message[320];
  };
#endif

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
  // Most calls stand on the next token already.
  bool skipWhite(bool stop_at_mark = false)
  {
    unsigned char c = (unsigned char)*pos;
    if (c > ' ' && c != '/')
      return true;
    return skipWhiteSlow(stop_at_mark);
  }
  bool skipWhiteSlow(bool stop_at_mark);
  void skipBlockComment();
  void popInclude();
  bool readIdent(const char *&s, int &len, Tab<char> &scratch);
  void readQuoted(Tab<char> &out, bool stop_at_mark);
  void readValue(const char *&s, int &len, bool stop_at_mark);
  void doInclude(char *stmt_start);
  const char *currentFile() const { return includes.num ? includes.back().name.str() : ""; }

  Tab<char> buf;
  char *pos = nullptr, *end = nullptr;
  int curLine = 1;
  Tab<Include> includes;
  Tab<char> nameScratch, valueScratch;

  // Parameters of the open blocks, innermost last: each block's run is moved into the block
  // in one piece when the block closes, so a block's array is allocated once, at its size.
  struct Level
  {
    DataBlock *blk;
    int first;
  };
  Tab<DataBlock::Param> pending;
  Tab<Level> levels;
  void addPending(DataBlock &blk, int first, const char *name, int name_len, int type, const char *value, int value_len);
  void commit(DataBlock &blk, int first);
};

namespace
{
struct CharTables
{
  bool ident[256];
  bool valueStop[256]; // characters an unquoted value must look at
  CharTables()
  {
    for (int c = 0; c < 256; c++)
    {
      ident[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      valueStop[c] = c == ';' || c == '\n' || c == '\r' || c == 0 || c == '/';
    }
  }
};
const CharTables char_tables;

int type_from_letter(const char *s, int len)
{
  switch (len)
  {
    case 1:
      switch (s[0])
      {
        case 't': return DataBlock::TYPE_STRING;
        case 'i': return DataBlock::TYPE_INT;
        case 'r': return DataBlock::TYPE_REAL;
        case 'b': return DataBlock::TYPE_BOOL;
        case 'c': return DataBlock::TYPE_Z3DCOLOR;
        case 'm': return DataBlock::TYPE_MATRIX;
      }
      break;
    case 2:
      if (s[0] == 'p' && s[1] >= '2' && s[1] <= '4')
        return DataBlock::TYPE_POINT2 + (s[1] - '2');
      break;
    case 3:
      if (s[0] == 'i' && s[1] == 'p' && (s[2] == '2' || s[2] == '3'))
        return s[2] == '2' ? DataBlock::TYPE_IPOINT2 : DataBlock::TYPE_IPOINT3;
      break;
  }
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
  pending(default_allocator), levels(default_allocator)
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
#if OSTREL_LAUNCHER
  SyntaxErrorException e;
  memcpy(e.message, msg, sizeof(msg));
  throw e;
#else
  OST_FATAL("%s", msg);
#endif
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

void DataBlockParser::skipBlockComment()
{
  int depth = 1;
  while (depth > 0)
  {
    char c = *pos;
    if (c == 0)
    {
      if (atEnd())
        return;
      pos++;
      popInclude();
    }
    else if (c == '\n')
    {
      curLine++;
      pos++;
    }
    else if (c == '/' && pos[1] == '*')
    {
      depth++;
      pos += 2;
    }
    else if (c == '*' && pos[1] == '/')
    {
      depth--;
      pos += 2;
    }
    else
      pos++;
  }
}

// Skips blanks, comments and include marks; false at the end of the text (or at a mark
// when stop_at_mark is set).
bool DataBlockParser::skipWhiteSlow(bool stop_at_mark)
{
  for (;;)
  {
    char c = *pos;
    if (c == ' ' || c == '\t' || c == '\r' || c == 0x1A)
      pos++;
    else if (c == '\n')
    {
      curLine++;
      pos++;
    }
    else if (c == 0)
    {
      if (atEnd() || stop_at_mark)
        return false;
      pos++;
      popInclude();
    }
    else if (c == '/' && pos[1] == '/')
    {
      pos += 2;
      while (*pos != '\n' && *pos != 0)
        pos++;
    }
    else if (c == '/' && pos[1] == '*')
    {
      pos += 2;
      skipBlockComment();
    }
    else
      return true;
  }
}

void DataBlockParser::readQuoted(Tab<char> &out, bool stop_at_mark)
{
  char q = *pos++;
  out.clear();
  for (;;)
  {
    char c = *pos;
    if (c == q)
    {
      pos++;
      break;
    }
    if (c == '\r' || c == '\n' || c == 0)
      error("unclosed string");
    if (c == '~')
    {
      c = *++pos;
      if (c == 0)
        error("unclosed string");
      if (c == 'r')
        c = '\r';
      else if (c == 'n')
        c = '\n';
      else if (c == 't')
        c = '\t';
      else if (c == '\n')
        curLine++;
    }
    if (out.num == out.total)
      out.reserve(out.total + 100 + out.total / 2);
    out.data[out.num++] = c;
    pos++;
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
    readQuoted(scratch, false);
    s = scratch.data ? scratch.data : "";
    len = scratch.num;
    return true;
  }
  char *start = pos;
  while (char_tables.ident[(unsigned char)*pos])
    pos++;
  s = start;
  len = int(pos - start);
  return len > 0;
}

void DataBlockParser::readValue(const char *&s, int &len, bool stop_at_mark)
{
  char c = *pos;
  if (c == '"' || c == '\'')
  {
    readQuoted(valueScratch, stop_at_mark);
    s = valueScratch.data ? valueScratch.data : "";
    len = valueScratch.num;
    return;
  }
  char *start = pos;
  bool spliced = false;
  valueScratch.clear();
  for (;;)
  {
    while (!char_tables.valueStop[(unsigned char)*pos])
      pos++;
    c = *pos;
    if (c == ';' || c == '\n' || c == 0 || (c == '\r' && pos[1] == '\n') || (c == '/' && pos[1] == '/'))
      break;
    if (c == '/' && pos[1] == '*')
    {
      char *q = pos + 2;
      while (*q && *q != '\n' && !(q[0] == '*' && q[1] == '/'))
        q++;
      valueScratch.append(int(pos - start), start, 100);
      spliced = true;
      if (q[0] == '*')
      {
        pos = q + 2;
        start = pos;
        continue;
      }
      // the line ends inside the comment: the value ends here, the comment is skipped
      for (;;)
      {
        if (*q == 0)
          error("unclosed string");
        if (q[0] == '*' && q[1] == '/')
          break;
        if (*q == '\n')
          curLine++;
        q++;
      }
      start = pos = q + 2;
      break;
    }
    pos++;
  }
  if (c == 0 && atEnd())
    error("unexpected EOF");
  if (spliced)
  {
    valueScratch.append(int(pos - start), start, 100);
    s = valueScratch.data ? valueScratch.data : "";
    len = valueScratch.num;
  }
  else
  {
    s = start;
    len = int(pos - start);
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

void DataBlockParser::addPending(DataBlock &blk, int first, const char *name, int name_len, int type, const char *value,
  int value_len)
{
  int id = blk.nameMap ? blk.nameMap->addNameId(name, name_len) : -1;
  for (int i = first; i < pending.num; i++)
    if (pending.data[i].nameId == id)
    {
      if (pending.data[i].type != type)
      {
        DataBlock::Private::reportConflict(blk, id, pending.data[i].type);
        return;
      }
      break;
    }
  if (pending.num == pending.total)
    pending.reserve(pending.total < 64 ? 64 : pending.total * 2);
  DataBlock::Param &p = pending.data[pending.num++];
  memset((void *)&p, 0, sizeof(p));
  p.nameId = id;
  p.type = type;
  blk_convert_value(p, value, value_len, curLine, currentFile());
}

void DataBlockParser::commit(DataBlock &blk, int first)
{
  int n = pending.num - first;
  if (n > 0)
  {
    Tab<DataBlock::Param> &params = blk.params;
    tab_grow_realloc(1, sizeof(DataBlock::Param), params.storage(), (int64_t)params.num + n);
    memcpy((void *)(params.data + params.num), (const void *)(pending.data + first), sizeof(DataBlock::Param) * n);
    params.num += n;
  }
  pending.num = first;
}

void DataBlockParser::parse(DataBlock &root)
{
  DataBlock *cur = &root;
  int first = 0;
  NameMap *names = root.nameMap;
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
      commit(*cur, first);
      cur = levels.back().blk;
      first = levels.back().first;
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
      if (levels.num >= DataBlock::MAX_LOAD_DEPTH)
        error("blocks nested too deep");
      levels.push_back(Level{cur, first});
      cur = DataBlock::Private::newSubBlock(*cur, names ? names->addNameId(name, name_len) : -1);
      first = pending.num;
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
      addPending(*cur, first, name, name_len, type, value, value_len);
      continue;
    }
    if (!is_include_word(name, name_len))
      error("syntax error");
    doInclude(ident_start);
  }
  // the end of the text closes every open block
  commit(*cur, first);
  while (levels.num)
  {
    commit(*levels.back().blk, levels.back().first);
    levels.pop_back();
  }
}

bool DataBlock::loadFromText(const char *text, int len, const char *filename)
{
  Private::resetForLoad(*this, filename);
  DataBlockParser parser(text, len, filename);
#if OSTREL_LAUNCHER
  try
  {
    parser.parse(*this);
  }
  catch (DataBlockParser::SyntaxErrorException &e)
  {
    Private::resetForLoad(*this, filename);
    valid = false;
    blk_report_error(blk_bad_file_is_fatal, "BLK error '%s',%d: %s", filename ? filename : "<unknown>", parser.line(),
      e.message);
    return false;
  }
#else
  parser.parse(*this);
#endif
  valid = true;
  return true;
}
