#pragma once
#include <ioSys/ost_genIo.h>
#include <win32/ost_win32_types.h>

// Overlapped reads. 64 process-wide request slots under one lock; a read's completion
// routine runs on the thread that started it, inside that thread's alertable waits and
// sleeps, so a reader stays on one thread from its first read to its last wait.

// Progress and idle callbacks of long reads.
class IoProgressCB
{
public:
  // Called at fixed points of a read; false asks the read to stop (the inflating stream
  // honours it).
  virtual bool progress(const char *src_file, int line) = 0;
  // Called while a read waits: sleeps alertably for ms > 0, does nothing for 0.
  virtual void sleep(int ms) = 0;

protected:
  ~IoProgressCB() = default;
};

enum
{
  ASYNC_READ_SLOTS = 64,
};

// Opens an existing file for overlapped sequential reading, shared for reading, without
// system buffering when unbuffered is set. Null on failure.
HANDLE open_file_handle(bool unbuffered, const char *name);
void close_file_handle(HANDLE h);
// Bytes per sector of the volume holding the file's folder; 0 when unknown.
int get_disk_sector_size(const char *name);

int alloc_async_read_slot(); // 0..63, or -1 when none is free
void free_async_read_slot(int slot);
// Starts reading size bytes at offset into buf; false when the slot is not allocated or
// the system refuses the read.
bool start_async_read(int slot, int size, HANDLE h, int offset, void *buf);
// False while the read is in flight (after one alertable 0 ms wait); when done stores
// the bytes read (0 for a failed read) and answers true.
bool check_async_read(int slot, int *out_bytes);
// check_async_read without the wait: true with the bytes once the read is done.
bool peek_async_read(int slot, int *out_bytes);
// One alertable 0 ms wait: runs the completions queued for this thread.
void run_async_completions();
// Reads started since the process began (a statistic for tests and tools).
int get_async_reads_started();

// Copies size bytes in 16 KiB pieces, calling cb->progress before the first piece and
// after each full piece (answers are ignored).
void memcpy_with_progress(void *dest, const void *src, int size, IoProgressCB *cb);

// Reads a file (opened by its name as given, with system buffering) in pieces of up to
// 128 KiB through one request slot; waits by calling the progress callback's sleep
// (a null callback sleeps alertably).
class AsyncCachedLoadCB : public IBaseLoad
{
public:
  AsyncCachedLoadCB(const char *name, IoProgressCB *cb);
  ~AsyncCachedLoadCB() override;
  AsyncCachedLoadCB(const AsyncCachedLoadCB &) = delete;
  AsyncCachedLoadCB &operator=(const AsyncCachedLoadCB &) = delete;

  bool isOpen() const { return file.handle != nullptr; }

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override { return file.pos; }
  void seekto(int pos) override;
  void seekrel(int delta) override { seekto(file.pos + delta); }

  static constexpr int CACHE_SIZE = 0x20000;

  IoProgressCB *progressCb;
  struct
  {
    int size = -1;
    int pos = -1;
    HANDLE handle = nullptr;
  } file;
  int cacheSize = 0;
  int cachedLen = 0, cachedOfs = 0;
  char *cache = nullptr;

private:
  void readThroughSlot(void *dest, int ofs, int size);
};
