/*
 * Asynchronous file reads run through a fixed pool of request records, and each record is claimed
 * as a numbered slot. A caller claims a slot with alloc_async_read_slot and queues a read with
 * start_async_read. It then polls with check_async_read or peek_async_read, and finally returns
 * the slot with free_async_read_slot. ReadFileEx hands each completion back to the thread that
 * queued the read, and only while that thread is in an alertable wait. run_async_completions makes
 * such a wait for zero milliseconds, so reads are polled from the thread that started them. The
 * pool and its lock are shared by every thread.
 */
#include <ioSys/ost_asyncIo.h>
#include <ioSys/ost_files.h>
#include <osApiWrappers/ost_critSec.h>
#include <atomic>
#include <stddef.h>
#include <string.h>
#include <win32/ost_win32.h>

namespace
{
struct AsyncReadRequest
{
  OVERLAPPED ov; // first: the completion routine finds the record through it
  DWORD error;
  DWORD bytes;
  // Set only by on_read_done; peek_async_read treats it as the sign that error and bytes are
  // final.
  volatile bool done;
  void *buf;
};

struct AsyncReadPool
{
  AsyncReadRequest req[ASYNC_READ_SLOTS];
  // A set bit marks a free slot; slot s is bit s & 31 of word s >> 5, so slot 37 is bit 5 of word
  // 1.
  uint32_t freeMask[2] = {~0u, ~0u};
  CriticalSection lock;
  // Never signalled: an alertable 0 ms wait on it only lets queued completions run.
  HANDLE wakeEvent = nullptr;

  AsyncReadPool()
  {
    memset(req, 0, sizeof(req));
    create_critical_section(&lock);
  }
};

AsyncReadPool &pool()
{
  static AsyncReadPool p; // made on first use, thread-safe
  return p;
}

std::atomic<int> reads_started{0};

bool slot_allocated(AsyncReadPool &p, int slot)
{
  WinAutoLock guard(&p.lock);
  // A clear bit means the slot has been handed out.
  return !(p.freeMask[slot >> 5] & (1u << (slot & 31)));
}

HANDLE wake_event(AsyncReadPool &p)
{
  WinAutoLock guard(&p.lock);
  // Created under the lock, so concurrent first callers share one auto-reset event.
  if (!p.wakeEvent)
    p.wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return p.wakeEvent;
}

void CALLBACK on_read_done(DWORD error, DWORD bytes, LPOVERLAPPED ov)
{
  AsyncReadRequest *r = reinterpret_cast<AsyncReadRequest *>(ov);
  r->error = error;
  // A failed read reports 0 bytes, so readers see no data from it.
  r->bytes = error ? 0 : bytes;
  r->done = true;
}
} // namespace

HANDLE open_file_handle(bool unbuffered, const char *name)
{
  DWORD flags = FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN | (unbuffered ? FILE_FLAG_NO_BUFFERING : 0);
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
  // Callers test for nullptr rather than INVALID_HANDLE_VALUE.
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// The shared wake event stays: closing it here, as the original did, gains nothing and
// would race with other threads' polls.
void close_file_handle(HANDLE h)
{
  if (h && h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
}

int get_disk_sector_size(const char *name)
{
  char folder[DF_MAX_PATH];
  get_file_folder(name, folder);
  DWORD spc = 0, bps = 0, fc = 0, tc = 0;
  // An empty folder passes null, which asks about the root of the current directory; 0 is returned
  // on failure.
  if (!GetDiskFreeSpaceA(folder[0] ? folder : nullptr, &spc, &bps, &fc, &tc))
    return 0;
  return (int)bps;
}

int alloc_async_read_slot()
{
  AsyncReadPool &p = pool();
  WinAutoLock guard(&p.lock);
  for (int m = 0; m < 2; m++)
    if (p.freeMask[m])
    {
      // Takes the lowest free bit: with word 0 full and word 1 equal to 0b1100, the slot is 34; -1
      // means all are taken.
      int bit = __builtin_ctz(p.freeMask[m]);
      p.freeMask[m] &= ~(1u << bit);
      return m * 32 + bit;
    }
  return -1;
}

void free_async_read_slot(int slot)
{
  if (slot < 0 || slot >= ASYNC_READ_SLOTS)
    return;
  AsyncReadPool &p = pool();
  WinAutoLock guard(&p.lock);
  p.freeMask[slot >> 5] |= 1u << (slot & 31);
}

bool start_async_read(int slot, int size, HANDLE h, int offset, void *buf)
{
  if (slot < 0 || slot >= ASYNC_READ_SLOTS || size < 0 || offset < 0)
    return false;
  AsyncReadPool &p = pool();
  // Reads may only be queued on a slot that has been handed out and not freed.
  if (!slot_allocated(p, slot))
    return false;
  AsyncReadRequest &r = p.req[slot];
  // Zeroing clears OffsetHigh as well; a non-negative int offset always fits in Offset alone.
  memset(&r.ov, 0, sizeof(r.ov));
  r.ov.Offset = (DWORD)offset;
  r.error = 0;
  r.bytes = 0;
  r.done = false;
  r.buf = buf;
  if (!ReadFileEx(h, buf, (DWORD)size, &r.ov, on_read_done))
    return false;
  reads_started.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool peek_async_read(int slot, int *out_bytes)
{
  if (slot < 0 || slot >= ASYNC_READ_SLOTS)
    return false;
  AsyncReadRequest &r = pool().req[slot];
  // Allocation is not checked here: a freed slot still reports its last completed read.
  if (!r.done)
    return false;
  if (out_bytes)
    *out_bytes = (int)r.bytes;
  return true;
}

void run_async_completions() { WaitForSingleObjectEx(wake_event(pool()), 0, TRUE); }

bool check_async_read(int slot, int *out_bytes)
{
  if (slot < 0 || slot >= ASYNC_READ_SLOTS)
    return false;
  if (peek_async_read(slot, out_bytes))
    return true;
  run_async_completions();
  return peek_async_read(slot, out_bytes);
}

int get_async_reads_started() { return reads_started.load(std::memory_order_relaxed); }

void memcpy_with_progress(void *dest, const void *src, int size, IoProgressCB *cb)
{
  const int PIECE = 16 << 10;
  char *d = (char *)dest;
  const char *s = (const char *)src;
  if (cb)
    cb->progress(__FILE__, __LINE__);
  while (size > 0)
  {
    int n = size < PIECE ? size : PIECE;
    memcpy(d, s, n);
    d += n, s += n, size -= n;
    // Reports once before copying and again after each full 16 KiB piece: 40000 bytes copy as
    // 16384, 16384 and 7232 bytes with three reports in all.
    if (n == PIECE && cb)
      cb->progress(__FILE__, __LINE__);
  }
}
