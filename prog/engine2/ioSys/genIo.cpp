/*
 * Length-prefixed blocks and padded strings on top of the generic save and load streams. A block
 * is a 4-byte length followed by its content. The blocks vectors hold one entry per open block, so
 * blocks nest and each endBlock closes the innermost. A string is a 4-byte length, then its
 * characters, then zero bytes up to a multiple of 4.
 */
#include <ioSys/ost_genIo.h>
#include <util/ost_string.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

void IBaseSave::beginBlock()
{
  writeInt(0);
  blocks.push_back(Block{tell()});
}

void IBaseSave::beginTaggedBlock(int tag)
{
  beginBlock();
  writeInt(tag);
}

void IBaseSave::endBlock()
{
  if (!blocks.size())
    OST_STREAM_RAISE(SaveException("block not begun", tell()));
  // The length counts only the bytes after the header, tag included. Example: a header written at
  // 100 with 10 bytes of content gives start 104 and end 114; 10 is written at 100, then the
  // stream returns to 114.
  int end = tell();
  int start = blocks.back().ofs;
  seekto(start - 4);
  writeInt(end - start);
  seekto(end);
  blocks.pop_back();
}

int IBaseLoad::beginBlock()
{
  int len = readInt();
  if (len < 0)
    OST_STREAM_RAISE(LoadException("bad block header",tell()));
  blocks.push_back(Block{tell(), len});
  return len;
}

int IBaseLoad::beginTaggedBlock()
{
  int len = readInt();
  if (len < 0)
    OST_STREAM_RAISE(LoadException("bad block header", tell()));
  blocks.push_back(Block{tell(), len});
  return readInt();
}

void IBaseLoad::endBlock()
{
  if (!blocks.size())
    OST_STREAM_RAISE(LoadException("endBlock without beginBlock", tell()));
  Block b = blocks.back();
  // The end is computed in 64 bits: a length near INT_MAX would wrap.
  int64_t end = int64_t(b.ofs) + b.len;
  if (end > INT_MAX)
    OST_STREAM_RAISE(LoadException("bad block header", tell()));
  // Seeking to the recorded end skips whatever part of the block was left unread.
  seekto(int(end));
  blocks.pop_back();
}

int IBaseLoad::getBlockLength()
{
  if (!blocks.size())
    OST_STREAM_RAISE(LoadException("block not begun", tell()));
  return blocks.back().len;
}

int IBaseLoad::getBlockRest()
{
  if (!blocks.size())
    OST_STREAM_RAISE(LoadException("block not begun", tell()));
  // Negative once reading has run past the block's end.
  int64_t rest = int64_t(blocks.back().ofs) + blocks.back().len - tell();
  if (rest > INT_MAX || rest < INT_MIN)
    OST_STREAM_RAISE(LoadException("bad block header", tell()));
  return int(rest);
}

int read_stream_int(IGenLoad &cb) { return cb.readInt(); }

// Characters arrive in pieces into a growing buffer, so a garbage length ends in a read
// error at the end of the data, not in one huge allocation.
static char *read_chars(IGenLoad &cb, int n, IMemoryAllocator *a)
{
  const int PIECE = 1 << 16;
  struct Buf
  {
    IMemoryAllocator *a;
    char *p;
    ~Buf() { a->free(p); } // reached only when a read throws (launcher)
  } buf{a, nullptr};
  int have = 0, cap = n < PIECE ? n : PIECE;
  buf.p = (char *)a->alloc(cap + 1);
  while (have < n)
  {
    int piece = n - have < PIECE ? n - have : PIECE;
    if (have + piece > cap)
    {
      // Capacity doubles until it passes half of n, then jumps to n. Example, n = 200000: 65536,
      // then 131072, then 200000.
      cap = cap > n / 2 ? n : cap * 2;
      buf.p = (char *)a->realloc(buf.p, cap + 1);
    }
    cb.read(buf.p + have, piece);
    have += piece;
  }
  buf.p[n] = 0;
  char *done = buf.p;
  buf.p = nullptr;
  return done;
}

static int read_string_length(IGenLoad &cb)
{
  using LoadException [[maybe_unused]] = IGenLoad::LoadException;
  int n = cb.readInt();
  if (n < 0)
    OST_STREAM_RAISE(LoadException("bad string length", cb.tell()));
  return n;
}

char *read_stream_string(IGenLoad &cb, char *&str)
{
  int n = read_string_length(cb);
  char *s = read_chars(cb, n, string_allocator);
  // The old string is freed only after the new one has been read whole, so a failed read leaves
  // str as it was.
  if (str)
    string_allocator->free(str);
  str = s;
  if (int pad = (4 - n % 4) % 4)
    cb.seekrel(pad);
  return str;
}

void read_padded_string(IGenLoad &cb, String &s)
{
  int n = read_string_length(cb);
  char *text = read_chars(cb, n, string_allocator);
  s.resize(n + 1);
  memcpy(s.data, text, n + 1);
  string_allocator->free(text);
  if (int pad = (4 - n % 4) % 4)
    cb.seekrel(pad);
}

void write_padded_string(IGenSave &cb, const char *s, int len)
{
  if (len < 0)
    len = s ? (int)strlen(s) : 0;
  cb.writeInt(len);
  cb.write(s, len);
  static const char zeros[4] = {};
  // Example: len 5 adds 3 zero bytes, 12 bytes in all with the length.
  if (int pad = (4 - len % 4) % 4)
    cb.write(zeros, pad);
}
