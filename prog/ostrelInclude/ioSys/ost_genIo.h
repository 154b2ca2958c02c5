#pragma once
#include <debug/ost_fatal.h>
#include <generic/ost_tab.h>
#include <exception>

class String;

// Stream errors. The game build stops through the fatal routine with the text
// "exception: " followed by the raising expression, as written at the raise site; the
// launcher build throws the exception object itself.
#if OSTREL_LAUNCHER
#define OST_STREAM_RAISE(exc) throw exc
#else
#define OST_STREAM_RAISE(exc) OST_FATAL("exception: %s", #exc)
#endif

// Output stream.
class IGenSave
{
public:
  struct SaveException : std::exception
  {
    const char *excDesc;
    int excFilePos;
    SaveException(const char *desc, int pos) : excDesc(desc), excFilePos(pos) {}
    const char *what() const noexcept override { return excDesc; }
  };

  virtual ~IGenSave() {}
  virtual void write(const void *ptr, int size) = 0;
  virtual int tell() = 0;
  virtual void seekto(int pos) = 0;
  virtual void seektoend(int ofs = 0) = 0;
  virtual void beginBlock() = 0;
  virtual void beginTaggedBlock(int tag) = 0;
  virtual void endBlock() = 0;
  virtual int getBlockLevel() = 0;

  void writeInt(int v) { write(&v, sizeof(v)); }
};

// Input stream.
class IGenLoad
{
public:
  struct LoadException : std::exception
  {
    const char *excDesc;
    int excFilePos;
    LoadException(const char *desc, int pos) : excDesc(desc), excFilePos(pos) {}
    const char *what() const noexcept override { return excDesc; }
  };

  virtual ~IGenLoad() {}
  virtual void read(void *ptr, int size) = 0;
  virtual int tryRead(void *ptr, int size) = 0;
  virtual int tell() = 0;
  virtual void seekto(int pos) = 0;
  virtual void seekrel(int delta) = 0;
  virtual int beginBlock() = 0;
  virtual int beginTaggedBlock() = 0;
  virtual void endBlock() = 0;
  virtual int getBlockLength() = 0;
  virtual int getBlockRest() = 0;
  virtual int getBlockLevel() = 0;

  int readInt()
  {
    int v;
    read(&v, sizeof(v));
    return v;
  }
};

// Reads n bytes into a block that grows with what the stream really holds, so that a huge stored
// size ends in a short read rather than a huge allocation. grow(size) resizes the owner's block to
// hold at least size bytes (content kept) and answers where byte 0 goes; the owner holds the live
// block at every read, so it can free it when a short read throws.
template <class Grow>
void read_growing(IGenLoad &cb, int64_t n, Grow grow)
{
  for (int64_t got = 0; got < n;)
  {
    int64_t chunk = got > 0x10000 ? got : 0x10000;
    int step = int(n - got < chunk ? n - got : chunk);
    char *base = (char *)grow(got + step);
    cb.read(base + got, step);
    got += step;
  }
}

// Nested length-prefixed blocks over write, tell and seekto. On disk: int32 length of
// what follows the length field (a tagged block's 4-byte tag included), then the contents.
class IBaseSave : public IGenSave
{
public:
  struct Block
  {
    int ofs; // position just after the block's length field
  };

  IBaseSave() : blocks(default_allocator) {}

  void beginBlock() override;
  void beginTaggedBlock(int tag) override;
  void endBlock() override;
  int getBlockLevel() override { return blocks.size(); }

protected:
  Tab<Block> blocks;
};

class IBaseLoad : public IGenLoad
{
public:
  struct Block
  {
    int ofs; // position just after the block's length field
    int len;
  };

  IBaseLoad() : blocks(default_allocator) {}

  int beginBlock() override;
  int beginTaggedBlock() override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override { return blocks.size(); }

protected:
  Tab<Block> blocks;
};

int read_stream_int(IGenLoad &cb);
// Reads a padded string record (int32 length n, n characters, padding to a multiple of 4)
// into a fresh string_allocator buffer that replaces str (the old one is freed there).
// A negative length is "bad string length".
char *read_stream_string(IGenLoad &cb, char *&str);
// The same record into a String.
void read_padded_string(IGenLoad &cb, String &s);
// Writes the record that both readers take.
void write_padded_string(IGenSave &cb, const char *s, int len = -1);
