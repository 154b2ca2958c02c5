/*
 * A sequential file reader with a read-ahead cache, whose disk reads go through the async read
 * slots. A read is served first from the cached window, then either by refilling the cache from
 * the current position or, when the rest is larger than the cache, by reading straight into the
 * caller's buffer. A file that cannot be opened or sized leaves no handle, so read raises eof and
 * tryRead returns 0.
 */
#include <ioSys/ost_asyncIo.h>
#include <string.h>
#include <win32/ost_win32.h>

namespace
{
// Stands in for a missing callback: sleeps alertably, never asks to stop.
struct DefaultProgress final : IoProgressCB
{
  bool progress(const char *, int) override { return true; }
  void sleep(int ms) override
  {
    if (ms > 0)
      SleepEx(ms, TRUE);
  }
};
DefaultProgress default_progress;
} // namespace

AsyncCachedLoadCB::AsyncCachedLoadCB(const char *name, IoProgressCB *cb) : progressCb(cb ? cb : &default_progress)
{
  HANDLE h = name ? open_file_handle(false, name) : nullptr;
  if (!h)
    return;
  DWORD high = 0;
  DWORD size = GetFileSize(h, &high);
  // Empty files and files of 2 GiB or more are rejected, since sizes and positions are kept as
  // int.
  if (size == INVALID_FILE_SIZE || high || size == 0 || size >= 0x80000000u)
  {
    close_file_handle(h);
    return;
  }
  file.handle = h;
  file.size = (int)size;
  file.pos = 0;
  // The cache is never larger than the file, so a refill at position 0 caches a small file whole.
  cacheSize = file.size < CACHE_SIZE ? file.size : CACHE_SIZE;
  cache = (char *)default_allocator->alloc(cacheSize);
}

AsyncCachedLoadCB::~AsyncCachedLoadCB()
{
  if (cache)
    default_allocator->free(cache);
  close_file_handle(file.handle);
}

// One overlapped read of size bytes at ofs into dest; the wait polls the completion
// itself, so a callback whose sleep is not alertable cannot stall it.
void AsyncCachedLoadCB::readThroughSlot(void *dest, int ofs, int size)
{
  int slot;
  while ((slot = alloc_async_read_slot()) < 0)
    progressCb->sleep(1);
  progressCb->progress(__FILE__, __LINE__);
  if (!start_async_read(slot, size, file.handle, ofs, dest))
  {
    free_async_read_slot(slot);
    // The cache may be partly overwritten, so it is marked empty before raising.
    cachedLen = 0;
    OST_STREAM_RAISE(LoadException("can't place read request",file.pos));
  }
  progressCb->sleep(0);
  int bytes = 0;
  while (!check_async_read(slot, &bytes))
    progressCb->sleep(1);
  free_async_read_slot(slot);
  if (bytes != size)
  {
    cachedLen = 0;
    OST_STREAM_RAISE(LoadException("incomplete read",file.pos));
  }
}

void AsyncCachedLoadCB::read(void *ptr, int size)
{
  if (size <= 0)
    return;
  if (!file.handle || size > file.size - file.pos)
    OST_STREAM_RAISE(LoadException("eof",file.pos));
  char *dest = (char *)ptr;
  if (file.pos >= cachedOfs && file.pos < cachedOfs + cachedLen)
  {
    // Example: cachedOfs 0, cachedLen 4096, pos 4000 and size 200 copy 96 bytes from the cache and
    // leave 104 to fetch from 4096.
    int n = cachedOfs + cachedLen - file.pos;
    n = n < size ? n : size;
    memcpy(dest, cache + (file.pos - cachedOfs), n);
    dest += n, size -= n, file.pos += n;
  }
  if (!size)
    return;
  if (size <= cacheSize)
  {
    cachedOfs = file.pos;
    // The refill stops at end of file, so cachedLen can be smaller than cacheSize.
    cachedLen = file.size - file.pos < cacheSize ? file.size - file.pos : cacheSize;
    readThroughSlot(cache, cachedOfs, cachedLen);
    memcpy(dest, cache, size);
  }
  else
    readThroughSlot(dest, file.pos, size);
  file.pos += size;
}

int AsyncCachedLoadCB::tryRead(void *ptr, int size)
{
  int left = file.handle ? file.size - file.pos : 0;
  // Asks for no more than remains, so tryRead never raises eof.
  if (size > left)
    size = left;
  if (size <= 0)
    return 0;
  read(ptr, size);
  return size;
}

void AsyncCachedLoadCB::seekto(int pos)
{
  // pos equal to the size is allowed and leaves nothing to read.
  if (!file.handle || pos < 0 || pos > file.size)
    OST_STREAM_RAISE(LoadException("seek out of range",file.pos));
  file.pos = pos;
}
