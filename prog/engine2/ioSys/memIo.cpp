/*
 * Reads from a memory buffer: dataptr holds datasize bytes, and curptr is the read cursor, kept
 * between 0 and datasize. read raises on a short read, while tryRead returns what is available.
 * resize and clear replace the buffer through memstream_allocator.
 */
#include <ioSys/ost_memIo.h>
#include <string.h>

void MemGeneralLoadCB::read(void *ptr, int size)
{
  // A null target or a non-positive size reads nothing and raises nothing.
  if (!ptr || size <= 0)
    return;
  if (size > datasize - curptr)
    OST_STREAM_RAISE(LoadException("read error",tell()));
  memcpy(ptr, dataptr + curptr, size);
  curptr += size;
}

int MemGeneralLoadCB::tryRead(void *ptr, int size)
{
  if (!ptr || size <= 0)
    return 0;
  int n = size < datasize - curptr ? size : datasize - curptr;
  if (n <= 0)
    return 0;
  memcpy(ptr, dataptr + curptr, n);
  curptr += n;
  return n;
}

int MemGeneralLoadCB::tell()
{
  if (curptr < 0 || curptr > datasize)
    OST_STREAM_RAISE(LoadException("invalid curptr",0));
  return curptr;
}

void MemGeneralLoadCB::seekto(int pos)
{
  if (pos < 0 || pos > datasize)
    OST_STREAM_RAISE(LoadException("seek ofs out of range",this->tell()));
  curptr = pos;
}

void MemGeneralLoadCB::seekrel(int delta)
{
  // Computed in 64 bits so a large delta cannot wrap back into range.
  int64_t pos = int64_t(curptr) + delta;
  if (pos < 0 || pos > datasize)
    OST_STREAM_RAISE(LoadException("seek ofs out of range",this->tell()));
  curptr = (int)pos;
}

#if OSTREL_LAUNCHER
// In launcher builds this reports to stderr when exactly one of dataptr and datasize is set;
// otherwise it expands to nothing.
#define CHECK_DATA_PAIR()                                                                        \
  if (!((dataptr && datasize) || (!dataptr && !datasize)))                                       \
    report_failed_assert(__FILE__, __LINE__, "(dataptr&&datasize)||(!dataptr&&!datasize)")
#include <stdio.h>
static void report_failed_assert(const char *file, int line, const char *expr)
{
  fprintf(stderr, "%s,%d: assert failed: %s\n", file, line, expr);
}
#else
#define CHECK_DATA_PAIR()
#endif

void MemGeneralLoadCB::resize(int n)
{
  CHECK_DATA_PAIR();
  if (n <= 0)
  {
    clear();
    return;
  }
  unsigned char *p = (unsigned char *)memstream_allocator->alloc(n);
  if (dataptr)
  {
    // Keeps the first min(datasize, n) bytes. Example: shrinking 100 to 40 with curptr 70 keeps 40
    // bytes and moves curptr to 40.
    memcpy(p, dataptr, datasize < n ? datasize : n);
    memstream_allocator->free(dataptr);
  }
  dataptr = p;
  datasize = n;
  if (curptr > n)
    curptr = n;
}

void MemGeneralLoadCB::clear()
{
  CHECK_DATA_PAIR();
  if (dataptr)
    memstream_allocator->free(dataptr);
  dataptr = nullptr;
  datasize = 0;
  curptr = 0;
}
