#pragma once
#include <ioSys/ost_asyncIo.h>

// Sequential reader: keeps up to six unbuffered overlapped reads of 96 KiB in flight
// ahead of the read position. Used by one thread from its first read to its last wait.
// A position that no read can cover (a failed or short read, no request slot, outside
// the range list) is a "read error", never an endless wait.
class FastSeqReader : public IBaseLoad
{
public:
  static constexpr int BUF_CNT = 6;
  static constexpr int BUF_SZ = 0x18000;
  static constexpr int BUF_ALIGN = 4096;
  static constexpr int RANGE_ALIGN = 0x8000;
  // Larger maxBackSeek values are clamped: the current buffer and two more stay free.
  static constexpr int MAX_BACK_SEEK_LIMIT = BUF_SZ * (BUF_CNT - 3);
  // Reads of at least this much go straight into the caller's memory where alignment allows.
  static constexpr int DIRECT_READ_MIN = BUF_SZ * 2;
  // On a file whose unbuffered reads take any alignment (a file system in memory, where a read
  // waits for no device), reads of at least this much go straight into the caller's memory at
  // any alignment, and none are made ahead while such reads come.
  static constexpr int MEMORY_DIRECT_READ_MIN = 0x4000;

  struct Range
  {
    int start, end;
  };

  FastSeqReader();
  ~FastSeqReader() override;
  FastSeqReader(const FastSeqReader &) = delete;
  FastSeqReader &operator=(const FastSeqReader &) = delete;

  // Takes an open overlapped handle (waiting for reads of the previous file first).
  void assignFile(HANDLE h, int size, int sector_size, int max_back_seek);

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override { return file.pos; }
  void seekto(int pos) override;
  void seekrel(int delta) override { seekto(file.pos + delta); }

  // Lets every read in flight finish and drops all data; pos goes back to 0.
  void waitPendingReads();
  // Frees the buffers and gives their request slots back.
  void closeData();

  struct
  {
    int pos = 0;
    int size = 0;
    HANDLE handle = nullptr;
    int sectSize = 0;
  } file;

  struct Buf
  {
    int sa; // file offset of the first byte
    int ea; // end offset, exclusive
    char *data;
    int mask;   // 1 << index
    short slot; // request slot, -1 when none was granted
  } buf[BUF_CNT];

  int curBuf = -1; // index of the buffer being consumed
  void *bufAlloc[BUF_CNT] = {};
  int pendMask = 0, readyMask = 0;
  int nextReadOfs = 0;
  int backSeekCheckPos = 0;
  int maxBackSeek = 0;
  int furthestPos = 0; // back seeks are measured from here
  int lowestPos = 0;   // data below was given up to keep reading
  bool anyAlignDirect = false; // unbuffered reads of the file take any alignment
  bool directRequest = false;  // the request being served can go straight into the caller's memory

  // Optional: the only parts of the file worth reading, and a progress callback.
  const Range *ranges = nullptr;
  int rangesCount = 0;
  IoProgressCB *progressCb = nullptr;

protected:
  void refill();
  void pollCompletions();
  void releaseOldBuffers();
  void issueReads();
  int findBuffer(int mask_set, int pos) const;
  void dropCurrent();
  bool releaseOnDemand();
  int readDirect(char *dest, int want);
  bool directSuits(const char *dest, int want) const;
  bool rewindTo(int pos);
  int slotMask() const;
};

// A FastSeqReader over a file it opens by name (base paths; the packed image is not used).
class FastSeqFileReader : public FastSeqReader
{
public:
  static constexpr int MAX_BACK_SEEK = 0x8000;

  ~FastSeqFileReader() override;

  // False for a file that cannot be opened or whose size is 0 or at least 2 GiB.
  bool open(const char *name);
  void close();
};
