#include <ioSys/ost_fastSeqRead.h>
#include <ioSys/ost_files.h>
#include <limits.h>
#include <string.h>
#include <win32/ost_win32.h>

FastSeqReader::FastSeqReader()
{
  for (int i = 0; i < BUF_CNT; i++)
  {
    buf[i].sa = buf[i].ea = 0;
    buf[i].data = (char *)default_allocator->allocAligned(BUF_SZ, BUF_ALIGN, &bufAlloc[i]);
    buf[i].mask = 1 << i;
    buf[i].slot = (short)alloc_async_read_slot();
  }
}

FastSeqReader::~FastSeqReader() { closeData(); }

void FastSeqReader::assignFile(HANDLE h, int size, int sector_size, int max_back_seek)
{
  waitPendingReads();
  file.handle = h;
  file.size = size;
  file.sectSize = sector_size > 0 ? sector_size : 4096;
  file.pos = 0;
  // A file system that takes an unbuffered read of one byte at an odd offset keeps the file in
  // memory: reading straight into the caller's memory there costs one copy and no wait.
  anyAlignDirect = false;
  if (h && size > 1)
  {
    char probe[2];
    OVERLAPPED ov = {};
    ov.Offset = 1;
    DWORD got = 0;
    anyAlignDirect = ReadFile(h, probe + 1, 1, &got, &ov) && got == 1;
  }
  // Data kept for back seeks must leave the current buffer and two more free for reading
  // ahead, else sequential reads would find no buffer to fill.
  maxBackSeek = max_back_seek < MAX_BACK_SEEK_LIMIT ? max_back_seek : MAX_BACK_SEEK_LIMIT;
}

void FastSeqReader::closeData()
{
  waitPendingReads();
  for (int i = 0; i < BUF_CNT; i++)
  {
    if (bufAlloc[i])
      default_allocator->free(bufAlloc[i]);
    bufAlloc[i] = nullptr;
    buf[i].data = nullptr;
    free_async_read_slot(buf[i].slot);
    buf[i].slot = -1;
  }
}

void FastSeqReader::waitPendingReads()
{
  while (pendMask)
  {
    for (int i = 0; i < BUF_CNT; i++)
      if ((pendMask & buf[i].mask) && check_async_read(buf[i].slot, nullptr))
        pendMask &= ~buf[i].mask;
    if (pendMask)
      SleepEx(1, TRUE);
  }
  pendMask = readyMask = 0;
  nextReadOfs = 0;
  backSeekCheckPos = 0;
  furthestPos = lowestPos = 0;
  curBuf = -1;
  file.pos = 0;
}

// Buffers that can take reads: those holding a request slot and memory.
int FastSeqReader::slotMask() const
{
  int m = 0;
  for (int i = 0; i < BUF_CNT; i++)
    if (buf[i].slot >= 0 && buf[i].data)
      m |= buf[i].mask;
  return m;
}

// One alertable wait serves every pending buffer of the pass.
void FastSeqReader::pollCompletions()
{
  bool waited = false;
  for (int i = 0; i < BUF_CNT; i++)
  {
    if (!(pendMask & buf[i].mask))
      continue;
    int bytes = 0;
    if (!peek_async_read(buf[i].slot, &bytes))
    {
      if (waited)
        continue;
      run_async_completions();
      waited = true;
      if (!peek_async_read(buf[i].slot, &bytes))
        continue;
    }
    if (bytes < 0)
      OST_STREAM_RAISE(LoadException("async read failed", buf[i].sa));
    pendMask &= ~buf[i].mask;
    readyMask |= buf[i].mask;
    int64_t ea = int64_t(buf[i].sa) + bytes;
    buf[i].ea = ea < buf[i].ea ? int(ea) : buf[i].ea;
  }
}

// Back seeks reach maxBackSeek below the furthest position read, so a ready buffer that
// ends at or below that point is released. backSeekCheckPos is the furthest position at
// which the next ready buffer becomes free. With maxBackSeek 0 every backward seek is
// fatal, so buffers wholly behind pos go too.
void FastSeqReader::releaseOldBuffers()
{
  if (file.pos > furthestPos)
    furthestPos = file.pos;
  int next = INT_MAX;
  for (int i = 0; i < BUF_CNT; i++)
  {
    if (!(readyMask & buf[i].mask))
      continue;
    int64_t freeAt = int64_t(buf[i].ea) + maxBackSeek;
    if (freeAt <= furthestPos)
    {
      readyMask &= ~buf[i].mask;
      if (curBuf == i)
        curBuf = -1;
    }
    else if (freeAt < next)
      next = int(freeAt);
  }
  backSeekCheckPos = next;
}

// With every buffer held and none holding pos, the oldest buffer wholly behind pos is
// given up; back seeks into it are refused from then on.
bool FastSeqReader::releaseOnDemand()
{
  int oldest = -1;
  for (int i = 0; i < BUF_CNT; i++)
    if ((readyMask & buf[i].mask) && buf[i].ea <= file.pos && (oldest < 0 || buf[i].ea < buf[oldest].ea))
      oldest = i;
  if (oldest < 0)
    return false;
  readyMask &= ~buf[oldest].mask;
  if (curBuf == oldest)
    curBuf = -1;
  if (buf[oldest].ea > lowestPos)
    lowestPos = buf[oldest].ea;
  return true;
}

void FastSeqReader::issueReads()
{
  // A request that goes straight into the caller's memory needs no reads ahead, only the data at
  // its position when no buffer has them.
  if (directRequest && findBuffer(readyMask | pendMask, file.pos) >= 0)
    return;
  int free_mask = slotMask() & ~(pendMask | readyMask);
  for (int i = 0; i < BUF_CNT && nextReadOfs < file.size; i++)
  {
    if (!(free_mask & buf[i].mask))
      continue;
    int sa, ea;
    for (;;)
    {
      sa = nextReadOfs;
      int64_t next = int64_t(sa) + BUF_SZ;
      if (next >= file.size)
      {
        next = (int64_t(file.size) + file.sectSize - 1) / file.sectSize * file.sectSize;
        next = next < 0x7FFFFFFF ? next : 0x7FFFFFFF;
      }
      ea = nextReadOfs = int(next);
      if (!ranges)
        break;
      const Range *r = nullptr;
      for (int k = 0; k < rangesCount && !r; k++)
        if (ranges[k].start < ea && ranges[k].end > sa)
          r = &ranges[k];
      if (r)
      {
        int rs = r->start & ~(RANGE_ALIGN - 1);
        int64_t re = (int64_t(r->end) + RANGE_ALIGN - 1) & ~int64_t(RANGE_ALIGN - 1);
        if (rs > sa)
          sa = rs;
        if (re < nextReadOfs)
          ea = nextReadOfs = int(re);
        break;
      }
      if (nextReadOfs >= file.size)
        return;
    }
    buf[i].sa = sa;
    buf[i].ea = ea;
    if (start_async_read(buf[i].slot, ea - sa, file.handle, sa, buf[i].data))
      pendMask |= buf[i].mask;
    else
    {
      // A read the system refused leaves an empty buffer: its span reads as an error.
      buf[i].ea = sa;
      readyMask |= buf[i].mask;
    }
  }
}

void FastSeqReader::refill()
{
  pollCompletions();
  releaseOldBuffers();
  issueReads();
}

int FastSeqReader::findBuffer(int mask_set, int pos) const
{
  for (int i = 0; i < BUF_CNT; i++)
    if ((mask_set & buf[i].mask) && pos >= buf[i].sa && pos < buf[i].ea)
      return i;
  return -1;
}

void FastSeqReader::dropCurrent()
{
  if (curBuf < 0)
    return;
  if (!maxBackSeek)
    readyMask &= ~buf[curBuf].mask;
  curBuf = -1;
}

void FastSeqReader::read(void *ptr, int size)
{
  if (tryRead(ptr, size) != size)
    OST_STREAM_RAISE(LoadException("read error", file.pos));
}

int FastSeqReader::tryRead(void *ptr, int size)
{
  if (size > file.size - file.pos)
    size = file.size - file.pos;
  if (size <= 0)
    return 0;
  char *dest = (char *)ptr;
  directRequest = directSuits(dest, size);

  if (curBuf >= 0)
  {
    Buf &b = buf[curBuf];
    if (file.pos >= b.sa && file.pos + size <= b.ea)
    {
      memcpy(dest, b.data + (file.pos - b.sa), size);
      file.pos += size;
      // Refill when a buffer is free or one left behind can be freed: reads start early.
      if (!directRequest && ((slotMask() & ~(pendMask | readyMask)) || file.pos >= backSeekCheckPos))
        refill();
      return size;
    }
    if (file.pos >= b.sa && file.pos < b.ea)
    {
      int n = b.ea - file.pos;
      memcpy(dest, b.data + (file.pos - b.sa), n);
      file.pos += n;
      dest += n;
    }
    dropCurrent();
  }
  int done = int(dest - (char *)ptr);
  directRequest = directSuits(dest, size - done);
  if (int n = readDirect(dest, size - done))
  {
    dest += n;
    done += n;
    if (done == size)
      return size;
  }
  refill();

  int rewound = -1;
  while (done < size)
  {
    int i = findBuffer(readyMask, file.pos);
    if (i < 0 && directRequest)
      if (int n = readDirect(dest, size - done))
      {
        dest += n;
        done += n;
        continue;
      }
    if (i >= 0)
    {
      curBuf = i;
      Buf &b = buf[i];
      int n = b.ea - file.pos < size - done ? b.ea - file.pos : size - done;
      memcpy(dest, b.data + (file.pos - b.sa), n);
      file.pos += n;
      dest += n;
      done += n;
      if (file.pos >= b.ea)
        dropCurrent();
      // A request going straight in reads nothing ahead: past the buffers it reads directly.
      if (directRequest)
        pollCompletions();
      else
        refill();
      continue;
    }
    i = findBuffer(pendMask, file.pos);
    if (i >= 0)
    {
      while (pendMask & buf[i].mask)
      {
        refill();
        if (!(pendMask & buf[i].mask))
          break;
        // Returns as soon as a completion arrives.
        SleepEx(1, TRUE);
        if (progressCb)
          progressCb->progress(__FILE__, __LINE__);
      }
      refill();
      continue;
    }
    // Nothing holds or is fetching pos: wait for reads still in flight, which may free
    // buffers; when none is left the position cannot be read.
    if (!pendMask)
    {
      refill();
      if (!pendMask && findBuffer(readyMask, file.pos) < 0)
      {
        // Data passed over by a direct read is read again, once per position.
        if (rewound != file.pos && rewindTo(file.pos))
        {
          rewound = file.pos;
          continue;
        }
        if (!releaseOnDemand())
          break;
      }
      continue;
    }
    refill();
    SleepEx(1, TRUE);
  }
  if (done < size)
    OST_STREAM_RAISE(LoadException("read error", file.pos));
  return done;
}

// Whether a read of want bytes into dest at the position can go straight into dest: a large one at
// a sector-aligned position into sector-aligned memory, or on a file that takes any alignment one of
// MEMORY_DIRECT_READ_MIN bytes or more.
bool FastSeqReader::directSuits(const char *dest, int want) const
{
  if (ranges)
    return false;
  if (anyAlignDirect)
    return want >= MEMORY_DIRECT_READ_MIN;
  int sect = file.sectSize;
  return want - want % sect >= DIRECT_READ_MIN && !(file.pos % sect) && !((uintptr_t)dest % sect);
}

// A read that directSuits, where no buffer holds or fetches the data, goes straight into the
// caller's memory: one request and no copy. Answers the bytes read that way (0 when the buffers
// are used instead).
int FastSeqReader::readDirect(char *dest, int want)
{
  if (!directSuits(dest, want) || findBuffer(readyMask | pendMask, file.pos) >= 0)
    return 0;
  int sect = file.sectSize;
  int len = anyAlignDirect ? want : want - want % sect;
  // The caller waits for these bytes anyway: the read is made on this thread.
  OVERLAPPED ov = {};
  ov.Offset = (DWORD)file.pos;
  DWORD got = 0;
  if (progressCb)
    progressCb->progress(__FILE__, __LINE__);
  if (!ReadFile(file.handle, dest, (DWORD)len, &got, &ov))
    return 0; // the buffers try again and report the failure
  int bytes = got < (DWORD)len ? (int)got : len;
  file.pos += bytes;
  if (file.pos > furthestPos)
    furthestPos = file.pos;
  if (file.pos > nextReadOfs)
    nextReadOfs = file.pos - file.pos % sect;
  return bytes;
}

// Moves reading back to pos, which no buffer holds and reads have passed; a buffer is
// freed for it when none is (one that lies ahead first). False when nothing can be done.
bool FastSeqReader::rewindTo(int pos)
{
  if (ranges || pos >= nextReadOfs)
    return false;
  if (!(slotMask() & ~(pendMask | readyMask)))
  {
    int victim = -1;
    for (int i = 0; i < BUF_CNT; i++)
      if ((readyMask & buf[i].mask) && buf[i].sa > pos && (victim < 0 || buf[i].sa > buf[victim].sa))
        victim = i;
    if (victim < 0)
      return releaseOnDemand() && rewindTo(pos);
    readyMask &= ~buf[victim].mask;
    if (curBuf == victim)
      curBuf = -1;
  }
  nextReadOfs = pos - pos % file.sectSize;
  refill();
  return true;
}

void FastSeqReader::seekto(int pos)
{
  if (pos < 0 || pos > file.size)
    OST_STREAM_RAISE(LoadException("seek out of range", file.pos));
  // Back seeks are measured from the furthest position read: data further back may
  // already be gone, or never read when a forward seek skipped it.
  if (file.pos > furthestPos)
    furthestPos = file.pos;
  if (int64_t(pos) < int64_t(furthestPos) - maxBackSeek || pos < lowestPos)
    OST_FATAL("too long back seek: pos=%d, relseek=%d, maxBackSeek=%d", furthestPos, pos - furthestPos, maxBackSeek);
  if (curBuf >= 0 && pos < buf[curBuf].sa)
    curBuf = -1;
  if (curBuf >= 0 && pos >= buf[curBuf].ea)
    dropCurrent();
  file.pos = pos;
  if (pos > furthestPos)
    furthestPos = pos;
  if (int64_t(pos) >= int64_t(nextReadOfs) + maxBackSeek)
  {
    int ofs = (pos - maxBackSeek) & ~(RANGE_ALIGN - 1);
    if (ofs > nextReadOfs)
      nextReadOfs = ofs;
    refill();
  }
}

FastSeqFileReader::~FastSeqFileReader() { close(); }

bool FastSeqFileReader::open(const char *name)
{
  close();
  const char *path = find_in_base_paths(name);
  if (!path)
    return false;
  HANDLE h = open_file_handle(true, path);
  if (!h)
    return false;
  DWORD high = 0;
  DWORD size = GetFileSize(h, &high);
  if (size == INVALID_FILE_SIZE || high || size == 0 || size >= 0x80000000u)
  {
    close_file_handle(h);
    return false;
  }
  assignFile(h, (int)size, get_disk_sector_size(path), MAX_BACK_SEEK);
  return true;
}

void FastSeqFileReader::close()
{
  waitPendingReads();
  if (file.handle)
    close_file_handle(file.handle);
  file.handle = nullptr;
}
