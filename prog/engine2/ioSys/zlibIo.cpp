/*
 * Reads a zlib stream of packed_size bytes from an IGenLoad source as plain bytes. Inflate starts
 * on the first read, input comes in chunks of at most IN_BUF_SZ, and at stream end close seeks the
 * source back over input read but not consumed, leaving it just past the packed data. read demands
 * every byte and raises otherwise; tryRead returns what it got.
 */
#include <ioSys/ost_zlibIo.h>
#include <string.h>

static voidpf zlib_alloc(voidpf, uInt items, uInt size) { return object_allocator->alloc(mem_array_size(items, size)); }
static void zlib_free(voidpf, voidpf p) { object_allocator->free(p); }

ZlibLoadCB::ZlibLoadCB(IGenLoad &source, int packed_size, IoProgressCB *cb) :
  src(&source), progressCb(cb), packedLeft(packed_size)
{
  memset(&strm, 0, sizeof(strm));
}

ZlibLoadCB::~ZlibLoadCB()
{
  if (streamLive)
    inflateEnd(&strm);
}

void ZlibLoadCB::endStream()
{
  streamLive = false;
  int err = inflateEnd(&strm);
  if (err != Z_OK)
    OST_FATAL("zlib error %d in %s", err, "inflateEnd");
}

void ZlibLoadCB::close()
{
  if (!isStarted || isFinished)
    return;
  if (strm.avail_in)
    src->seekrel(-(int)strm.avail_in);
  strm.avail_in = 0;
  endStream();
  isFinished = 1;
}

bool ZlibLoadCB::fillInput()
{
  // Stopping at the packed limit or on a cancelled progress leaves inflate without input, so the
  // read ends short.
  if (packedLeft <= 0 || (progressCb && !progressCb->progress(__FILE__, __LINE__)))
    return false;
  int n = src->tryRead(inBuf, packedLeft < IN_BUF_SZ ? packedLeft : IN_BUF_SZ);
  if (n <= 0)
    return false;
  packedLeft -= n;
  strm.next_in = inBuf;
  strm.avail_in = n;
  return true;
}

int ZlibLoadCB::inflateTo(void *ptr, int size)
{
  if (isFinished)
    return 0;
  if (progressCb && !progressCb->progress(__FILE__, __LINE__))
    return 0;
  if (!isStarted)
  {
    strm.zalloc = zlib_alloc;
    strm.zfree = zlib_free;
    strm.opaque = nullptr;
    int err = inflateInit(&strm);
    if (err != Z_OK)
      OST_FATAL("zlib error %d in %s", err, "inflateInit");
    isStarted = 1;
    streamLive = true;
  }
  strm.next_out = (Bytef *)ptr;
  strm.avail_out = size;
  while (strm.avail_out > 0)
  {
    if (!strm.avail_in)
      fillInput();
    int err = inflate(&strm, Z_SYNC_FLUSH);
    if (err == Z_STREAM_END)
    {
      int produced = size - (int)strm.avail_out;
      close();
      return produced;
    }
    if (err == Z_BUF_ERROR) // no progress possible: the input is exhausted
      break;
    if (err != Z_OK)
      OST_FATAL("zlib error %d (%s) in %s", err, strm.msg ? strm.msg : "", "inflate");
  }
  return size - (int)strm.avail_out;
}

void ZlibLoadCB::read(void *ptr, int size)
{
  if (size <= 0)
    return;
  if (inflateTo(ptr, size) != size)
  {
    // Marks the stream finished so any later read returns 0.
    isFinished = 1;
    OST_STREAM_RAISE(LoadException("ZLIB read error", -1));
  }
}

int ZlibLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0)
    return 0;
  return inflateTo(ptr, size);
}

// Skips only forward, by inflating into a scratch buffer; a zero or negative delta does nothing,
// and a short stream raises through read.
void ZlibLoadCB::seekrel(int delta)
{
  char skip[4096];
  while (delta > 0)
  {
    int n = delta < (int)sizeof(skip) ? delta : (int)sizeof(skip);
    read(skip, n);
    delta -= n;
  }
}
