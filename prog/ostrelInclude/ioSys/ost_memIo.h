#pragma once
#include <ioSys/ost_genIo.h>

// Input stream over a block of memory that it owns (memstream_allocator).
class MemGeneralLoadCB : public IBaseLoad
{
public:
  MemGeneralLoadCB() = default;
  ~MemGeneralLoadCB() override { clear(); }
  MemGeneralLoadCB(const MemGeneralLoadCB &) = delete;
  MemGeneralLoadCB &operator=(const MemGeneralLoadCB &) = delete;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seekrel(int delta) override;

  // n bytes of storage keeping the first min(old size, n); 0 clears.
  void resize(int n);
  void clear();

  const unsigned char *data() const { return dataptr; }
  int size() const { return datasize; }

protected:
  unsigned char *dataptr = nullptr;
  int datasize = 0;
  int curptr = 0;
};

// Memory stream over a buffer that the caller keeps and frees.
class InPlaceMemLoadCB : public MemGeneralLoadCB
{
public:
  InPlaceMemLoadCB(const void *buf, int size)
  {
    dataptr = (unsigned char *)buf;
    datasize = buf ? size : 0;
  }
  ~InPlaceMemLoadCB() override
  {
    dataptr = nullptr;
    datasize = 0;
  }
};
