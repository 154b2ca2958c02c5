/*
 * Exercises the asynchronous readers. FastSeqReader keeps BUF_CNT buffers reading ahead and allows
 * back seeks only within maxBackSeek of the furthest position. AsyncCachedLoadCB reads through one
 * cache or straight into large requests. ZlibLoadCB inflates from any load stream. The
 * process-wide async read slot pool and memcpy_with_progress are covered too. Each read is
 * compared byte for byte with make_test_bytes content, in next_piece sizes that cross buffer ends.
 * get_async_reads_started counts issued reads, which separates buffered from direct reads. Fatal
 * paths run as death tests and are matched by their report line.
 */
#include "ioTestUtil.h"
#include <ioSys/ost_fastSeqRead.h>
#include <ioSys/ost_memIo.h>
#include <memory/ost_mem.h>
#include <ioSys/ost_zlibIo.h>
#include <algorithm>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <win32/ost_win32.h>
#include <zlib.h>

namespace
{
using namespace iotest;

// Progress callback that counts its calls; its sleep sleeps alertably, as the game's does.
struct CountingProgress : IoProgressCB
{
  int progressCalls = 0, sleepCalls = 0;
  // The value progress returns; false asks the reader to stop.
  bool answer = true;
  bool progress(const char *, int) override
  {
    progressCalls++;
    return answer;
  }
  void sleep(int ms) override
  {
    sleepCalls++;
    // A zero or negative wait is only counted.
    if (ms > 0)
      SleepEx(ms, TRUE);
  }
};

std::vector<uint8_t> zlib_pack(const std::vector<uint8_t> &data, int level = 6)
{
  // compressBound gives the largest possible output; the vector is then cut to the length
  // compress2 wrote.
  uLongf len = compressBound(data.size());
  std::vector<uint8_t> out(len);
  // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT.
  EXPECT_EQ(compress2(out.data(), &len, data.data(), data.size(), level), Z_OK);
  out.resize(len);
  return out;
}

// 64 MiB of test bytes; each test writes the form it reads.
class LargeFileReading : public FileLayerTest
{
protected:
  TempDir dir;
  // The seed is fixed, so every run compares against the same bytes.
  std::vector<uint8_t> data = make_test_bytes(64 << 20, 12345);
};

// Read sizes that cross buffer ends in every way: tiny, odd, larger than a buffer.
int next_piece(uint32_t &x)
{
  x = x * 1103515245u + 12345u;
  // Two bits of the generator pick one of four size ranges: 1 to 7, up to 5000, up to 120000 and
  // up to 400000 bytes. The largest still fits the 400000-byte read buffers.
  switch ((x >> 16) % 4)
  {
    case 0: return 1 + (x >> 8) % 7;
    case 1: return 1 + (x >> 4) % 5000;
    case 2: return 1 + (x >> 4) % 120000;
    default: return 1 + (x >> 4) % 400000;
  }
}

TEST_F(LargeFileReading, SequentialReaderGivesTheBytesOfAPlainRead)
{
  write_file(dir / "big.bin", data);
  // One spare byte of room: a file longer than data would fill it and fail the size check.
  std::string plain(data.size() + 1, 0);
  FILE *f = fopen((dir / "big.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  plain.resize(fread(plain.data(), 1, plain.size(), f));
  fclose(f);
  ASSERT_EQ(plain.size(), data.size());
  ASSERT_EQ(memcmp(plain.data(), data.data(), plain.size()), 0);

  addBase(dir.base());
  FastSeqFileReader rd;
  ASSERT_TRUE(rd.open("big.bin"));
  EXPECT_EQ(rd.file.size, 64 << 20);
  std::vector<char> buf(400000);
  uint32_t x = 1;
  int most_in_flight = 0;
  size_t pos = 0;
  int reads_before = get_async_reads_started();
  while (pos < plain.size())
  {
    // At pos 1 only the first one-byte read has run, so the count shows what that single read
    // started.
    if (pos == 1)
    {
      EXPECT_EQ(get_async_reads_started() - reads_before, FastSeqReader::BUF_CNT)
        << "the first read issues a read for every buffer before it waits";
    }
    // The first read is one byte, so the check above sees its effect alone.
    int n = pos ? next_piece(x) : 1;
    int got = rd.tryRead(buf.data(), n);
    // tryRead returns the smaller of the request and the bytes left, so the last piece comes back
    // short.
    ASSERT_EQ(got, (int)std::min<size_t>(n, plain.size() - pos));
    ASSERT_EQ(memcmp(buf.data(), plain.data() + pos, got), 0) << "at " << pos;
    pos += got;
    // pendMask has one bit per buffer still in flight.
    most_in_flight = std::max(most_in_flight, __builtin_popcount(rd.pendMask));
  }
  EXPECT_EQ(rd.tell(), 64 << 20);
  EXPECT_EQ(rd.tryRead(buf.data(), 10), 0);
  EXPECT_LE(most_in_flight, FastSeqReader::BUF_CNT);
}

TEST_F(LargeFileReading, InflatingReaderOverTheSequentialReaderGivesTheOriginalBytes)
{
  // Level 1 leaves more packed data to pull through the reader.
  std::vector<uint8_t> packed = zlib_pack(data, 1);
  write_file(dir / "big.z", packed);
  addBase(dir.base());
  FastSeqFileReader rd;
  ASSERT_TRUE(rd.open("big.z"));
  // The packed size bounds what ZlibLoadCB takes from rd.
  ZlibLoadCB z(rd, (int)packed.size());
  std::vector<char> buf(400000);
  uint32_t x = 7;
  size_t pos = 0;
  while (pos < data.size())
  {
    // read must deliver every byte asked for, so the last piece is cut to what remains.
    int n = (int)std::min<size_t>(next_piece(x), data.size() - pos);
    z.read(buf.data(), n);
    ASSERT_EQ(memcmp(buf.data(), data.data() + pos, n), 0) << "at " << pos;
    pos += n;
  }
  EXPECT_EQ(z.tryRead(buf.data(), 100), 0) << "the stream has ended";
  EXPECT_EQ(rd.tell(), (int)packed.size()) << "the source stands after the packed data";
}

class SequentialReader : public FileLayerTest
{
protected:
  TempDir dir;
  std::vector<uint8_t> data = make_test_bytes(4 << 20, 77);

  void SetUp() override
  {
    // The base SetUp runs first, so the base paths are clear before the file is written.
    FileLayerTest::SetUp();
    write_file(dir / "mid.bin", data);
  }
};

TEST_F(SequentialReader, BackSeekBeyondTheLimitIsFatal)
{
  addBase(dir.base());
  // Trace: the seek to 100000 and a one-byte read leave the position at 100001. Moving back 32770
  // exceeds maxBackSeek 32768, and the report carries these three numbers.
  EXPECT_EXIT(
    {
      FastSeqFileReader rd;
      rd.open("mid.bin");
      char b[100];
      rd.seekto(100000);
      rd.read(b, 1);
      rd.seekrel(-32770);
    },
    ::testing::ExitedWithCode(1), fatal_text("too long back seek: pos=100001, relseek=-32770, maxBackSeek=32768"));
}

// Each back seek stays within maxBackSeek of the position before it, but the second
// reaches below data that the forward seek skipped.
TEST_F(SequentialReader, BackSeeksAreMeasuredFromTheFurthestPosition)
{
  addBase(dir.base());
  const int target = 1000000, mbs = FastSeqFileReader::MAX_BACK_SEEK;
  // Trace with mbs 32768: after the seek to 1000000, moving back mbs is allowed and its bytes are
  // checked. A mismatch exits with 3, so wrong data cannot pass as the expected exit. The next
  // seek is measured from 1000000, not from where the previous read ended, so it is -65536 and
  // fatal. Reaching _exit(0) would fail the expected code 1.
  EXPECT_EXIT(
    {
      FastSeqFileReader rd;
      rd.open("mid.bin");
      char b[16];
      rd.read(b, sizeof(b));
      rd.seekto(target);
      rd.seekto(target - mbs);
      rd.read(b, sizeof(b));
      if (memcmp(b, data.data() + target - mbs, sizeof(b)) != 0)
        _exit(3);
      rd.seekto(target - 2 * mbs);
      rd.read(b, sizeof(b));
      _exit(0);
    },
    ::testing::ExitedWithCode(1), fatal_text("too long back seek: pos=1000000, relseek=-65536, maxBackSeek=32768"));
}

// Back-seek room beyond what the buffers can hold is clamped; reading goes on.
TEST_F(SequentialReader, LargeBackSeekRoomStillReadsSequentially)
{
  // Every requested room is larger than the buffers can serve; 0x7FFFFFFF is the largest int.
  for (int mbs : {300000, 500000, 0x7FFFFFFF})
  {
    // The handle is opened and assigned by hand, bypassing the file layer and its base paths.
    HANDLE h = open_file_handle(true, (dir / "mid.bin").c_str());
    ASSERT_TRUE(h);
    FastSeqReader rd;
    rd.assignFile(h, (int)data.size(), get_disk_sector_size((dir / "mid.bin").c_str()), mbs);
    // Any of these requests is clamped to MAX_BACK_SEEK_LIMIT.
    EXPECT_EQ(rd.maxBackSeek, FastSeqReader::MAX_BACK_SEEK_LIMIT) << mbs;
    std::vector<uint8_t> got(data.size());
    uint32_t x = 5;
    for (int pos = 0; pos < (int)got.size();)
    {
      int n = std::min(next_piece(x), (int)got.size() - pos);
      rd.read(got.data() + pos, n);
      pos += n;
    }
    EXPECT_TRUE(got == data) << mbs;
    // After the whole file is read, a back seek of exactly the limit from the end still returns
    // the right bytes.
    rd.seekto((int)data.size() - FastSeqReader::MAX_BACK_SEEK_LIMIT);
    uint8_t b[64];
    rd.read(b, sizeof(b));
    EXPECT_EQ(memcmp(b, data.data() + data.size() - FastSeqReader::MAX_BACK_SEEK_LIMIT, sizeof(b)), 0) << mbs;
    // No read may still be in flight on the handle when it is closed.
    rd.waitPendingReads();
    close_file_handle(h);
  }
}

// Large aligned reads go straight into the caller's memory; data they passed over is read
// again for a back seek, and small reads afterwards go on through the buffers.
TEST_F(SequentialReader, LargeAlignedReadsBypassTheBuffers)
{
  addBase(dir.base());
  FastSeqFileReader rd;
  ASSERT_TRUE(rd.open("mid.bin"));
  const int piece = 1 << 20;
  // A 4096-aligned target at an aligned file offset lets each 1 MiB read go straight in.
  void *mem = aligned_alloc(4096, piece);
  uint8_t *big = (uint8_t *)mem;
  int reads_before = get_async_reads_started();
  rd.read(big, piece);
  EXPECT_EQ(memcmp(big, data.data(), piece), 0);
  rd.read(big, piece);
  EXPECT_EQ(memcmp(big, data.data() + piece, piece), 0);
  EXPECT_EQ(get_async_reads_started(), reads_before) << "no buffer was filled";

  // 100 bytes short of the full back-seek room from 2 MiB. These bytes were never in a buffer, so
  // the seek must read them again.
  const int back = 2 * piece - FastSeqFileReader::MAX_BACK_SEEK + 100;
  rd.seekto(back);
  uint8_t small[333];
  // The 333-byte reads run past 2 MiB + 200000, from re-read data into data not yet read.
  for (int pos = back; pos < 2 * piece + 200000; pos += sizeof(small))
  {
    rd.read(small, sizeof(small));
    ASSERT_EQ(memcmp(small, data.data() + pos, sizeof(small)), 0) << pos;
  }
  // unaligned now: the buffers serve the large read
  int at = rd.tell();
  // 333-byte steps left the position unaligned, so this large read goes through the buffers.
  rd.read(big, piece);
  EXPECT_EQ(memcmp(big, data.data() + at, piece), 0);
  // 3.5 MiB in a 4 MiB file. Reading half a MiB less 100 from there leaves exactly 100 bytes,
  // which tryRead returns.
  const int last = 4 * piece - piece / 2;
  ASSERT_LT(rd.tell(), last);
  rd.seekto(last);
  rd.read(big, piece / 2 - 100);
  EXPECT_EQ(memcmp(big, data.data() + last, piece / 2 - 100), 0);
  EXPECT_EQ(rd.tryRead(big, piece), 100);
  EXPECT_EQ(memcmp(big, data.data() + 4 * piece - 100, 100), 0);
  free(mem);
}

TEST_F(SequentialReader, RangeListLimitsTheReads)
{
  addBase(dir.base());
  FastSeqFileReader rd;
  ASSERT_TRUE(rd.open("mid.bin"));
  // Only the bytes inside these two spans are needed from the file.
  FastSeqReader::Range ranges[] = {{1000000, 1000100}, {2000000, 2300000}};
  rd.ranges = ranges;
  rd.rangesCount = 2;
  int reads_before = get_async_reads_started();
  rd.seekto(1000000);
  char got[100];
  rd.read(got, 100);
  EXPECT_EQ(memcmp(got, data.data() + 1000000, 100), 0);
  rd.seekto(2000000);
  std::vector<char> big(300000);
  rd.read(big.data(), (int)big.size());
  EXPECT_EQ(memcmp(big.data(), data.data() + 2000000, big.size()), 0);
  int reads = get_async_reads_started() - reads_before;
  // A full pass over 2.3 MiB would take more reads than this.
  EXPECT_LE(reads, 12) << "only spans that hold a range are read";

  // 3000000 lies outside both spans, so the read fails; in this build the failure is fatal.
  EXPECT_EXIT(
    {
      rd.seekto(3000000);
      rd.read(got, 100);
    },
    ::testing::ExitedWithCode(1), fatal_text("exception: LoadException(\"read error\", file.pos)"));
}


TEST_F(SequentialReader, ForwardSeekMovesReadingToThe32KiBBoundaryBelowTheTarget)
{
  addBase(dir.base());
  FastSeqFileReader rd;
  ASSERT_TRUE(rd.open("mid.bin"));
  int target = 3000000;
  rd.seekto(target);
  int lowest = INT32_MAX;
  // The lowest start among buffers still in flight shows where reading resumed.
  for (const FastSeqReader::Buf &b : rd.buf)
    if (rd.pendMask & b.mask)
      lowest = std::min(lowest, b.sa);
  // Example: 3000000 - 32768 = 2967232, which rounds down to a multiple of 32768 at 2949120. The
  // back-seek room below the target is then already being read.
  EXPECT_EQ(lowest, (target - FastSeqFileReader::MAX_BACK_SEEK) & ~0x7FFF);
  char got[64];
  rd.read(got, sizeof(got));
  EXPECT_EQ(memcmp(got, data.data() + target, sizeof(got)), 0);

  // After the 64-byte read the furthest position is target + 64, so this back seek is exactly
  // MAX_BACK_SEEK.
  rd.seekto(target + 64 - FastSeqFileReader::MAX_BACK_SEEK);
  rd.read(got, sizeof(got));
  EXPECT_EQ(memcmp(got, data.data() + target + 64 - FastSeqFileReader::MAX_BACK_SEEK, sizeof(got)), 0)
    << "a back seek of exactly maxBackSeek is allowed";
}

TEST_F(SequentialReader, TinyFileTakesOneReadOfOneSector)
{
  write_file(dir / "ten.bin", std::string("0123456789"));
  addBase(dir.base());
  FastSeqFileReader rd;
  ASSERT_TRUE(rd.open("ten.bin"));
  EXPECT_GT(rd.file.sectSize, 0);
  int before = get_async_reads_started();
  char got[10];
  rd.read(got, 10);
  EXPECT_EQ(memcmp(got, "0123456789", 10), 0);
  // The 10-byte file takes one read. Its buffer ends at the file end, while the next read offset
  // moves a whole sector.
  EXPECT_EQ(get_async_reads_started() - before, 1);
  EXPECT_EQ(rd.buf[0].sa, 0);
  EXPECT_EQ(rd.buf[0].ea, 10);
  EXPECT_EQ(rd.nextReadOfs, rd.file.sectSize);
  EXPECT_EQ(rd.tryRead(got, 1), 0);
}

TEST_F(SequentialReader, OpenRefusesMissingAndEmptyFiles)
{
  write_file(dir / "empty.bin", std::string());
  addBase(dir.base());
  FastSeqFileReader rd;
  EXPECT_FALSE(rd.open("missing.bin"));
  EXPECT_FALSE(rd.open("empty.bin"));
  // Neither a missing nor an empty file leaves a handle open.
  EXPECT_EQ(rd.file.handle, nullptr);
}

TEST_F(SequentialReader, WaitingForPendingReadsStartsOver)
{
  write_file(dir / "f.bin", make_test_bytes(500000, 3));
  addBase(dir.base());
  FastSeqFileReader rd;
  ASSERT_TRUE(rd.open("f.bin"));
  char b[10];
  rd.read(b, 10);
  // Waiting drops every buffer and puts the position back at 0, so the next read yields the first
  // bytes again.
  rd.waitPendingReads();
  EXPECT_EQ(rd.pendMask, 0);
  EXPECT_EQ(rd.readyMask, 0);
  EXPECT_EQ(rd.tell(), 0);
  char again[10];
  rd.read(again, 10);
  EXPECT_EQ(memcmp(b, again, 10), 0);
}

// A position that no read can fill ends in "read error", never in an endless wait.
TEST_F(SequentialReader, ReadsThatCannotBeSatisfiedAreReadErrors)
{
  const std::string report = "exception: LoadException(\"read error\", file.pos)";
  write_file(dir / "f.bin", make_test_bytes(1 << 20, 5));
  addBase(dir.base());

  // The file shrinks after open, so a read expecting 1 MiB gets short and then empty results and
  // ends in "read error".
  EXPECT_EXIT(
    {
      FastSeqFileReader rd;
      rd.open("f.bin");
      truncate((dir / "f.bin").c_str(), 100000);
      std::vector<char> b(1 << 20);
      rd.read(b.data(), (int)b.size());
    },
    ::testing::ExitedWithCode(1), fatal_text(report))
    << "file shrank after opening: short and empty reads";

  // Every slot is taken before the reader starts, so it gets none.
  EXPECT_EXIT(
    {
      for (int i = 0; i < ASYNC_READ_SLOTS; i++)
        alloc_async_read_slot();
      FastSeqFileReader rd;
      rd.open("f.bin");
      char b[10];
      rd.read(b, 10);
    },
    ::testing::ExitedWithCode(1), fatal_text(report))
    << "no request slot was granted";

  // An event handle is no file, so the system refuses every read.
  EXPECT_EXIT(
    {
      FastSeqReader rd;
      rd.assignFile(CreateEventA(nullptr, FALSE, FALSE, nullptr), 100000, 4096, 0);
      char b[10];
      rd.read(b, 10);
    },
    ::testing::ExitedWithCode(1), fatal_text(report))
    << "the system refuses the reads";
}

TEST_F(SequentialReader, ReadersShareTheSlotsThatAreLeft)
{
  write_file(dir / "f.bin", make_test_bytes(1 << 20, 6));
  addBase(dir.base());
  std::vector<int> held;
  // Leaves exactly two slots free for the reader.
  for (int i = 0; i < ASYNC_READ_SLOTS - 2; i++)
    held.push_back(alloc_async_read_slot());
  {
    FastSeqFileReader rd;
    ASSERT_TRUE(rd.open("f.bin"));
    std::vector<char> b(1 << 20);
    rd.read(b.data(), (int)b.size());
    EXPECT_EQ(read_file(dir / "f.bin"), std::string(b.begin(), b.end())) << "two slots are enough to read";
  }
  // The pool is process-wide, so held slots must return for later cases.
  for (int s : held)
    free_async_read_slot(s);
}

TEST_F(SequentialReader, ReadersOnSeveralThreadsEachGetTheirOwnData)
{
  addBase(dir.base());
  const int THREADS = 4;
  auto name_of = [](int t) { return std::string("t") + char('0' + t) + ".bin"; };
  std::vector<std::vector<uint8_t>> contents;
  for (int t = 0; t < THREADS; t++)
  {
    // Sizes and seeds differ per thread, so data from another thread's file cannot match.
    contents.push_back(make_test_bytes(700000 + t * 1000, 100 + t));
    write_file(dir / name_of(t), contents.back());
  }
  std::vector<int> ok(THREADS, 0);
  enter_multithreaded_memory_use(); // as the game's start-up does: the readers share the heap
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&, t] {
      FastSeqFileReader rd;
      // A failed open leaves ok[t] at 0.
      if (!rd.open(name_of(t).c_str()))
        return;
      std::vector<uint8_t> got(contents[t].size());
      for (size_t pos = 0; pos < got.size(); pos += 10000)
        rd.read(got.data() + pos, (int)std::min<size_t>(10000, got.size() - pos));
      // Each thread writes only its own element, and the results are read after every join.
      ok[t] = got == contents[t];
    });
  for (std::thread &th : threads)
    th.join();
  leave_multithreaded_memory_use();
  for (int t = 0; t < THREADS; t++)
    EXPECT_TRUE(ok[t]) << "thread " << t;
}

// tmpfs refuses O_DIRECT on many kernels; the reader must then read through the cache.
TEST_F(SequentialReader, ReadsFromAFileSystemWithoutUnbufferedReads)
{
  if (!fs::is_directory("/dev/shm"))
    GTEST_SKIP() << "no /dev/shm";
  // The process id keeps concurrent runs from sharing a name.
  std::string name = "/dev/shm/ostrel_io_test_" + std::to_string(getpid()) + ".bin";
  std::vector<uint8_t> content = make_test_bytes(1 << 20, 31);
  write_file(name, content);
  {
    FastSeqFileReader rd;
    ASSERT_TRUE(rd.open(name.c_str()));
    std::vector<uint8_t> got(content.size() - 3);
    // Starting at 3 makes the read unaligned and checks it against the matching part of the
    // content.
    rd.seekto(3);
    rd.read(got.data(), (int)got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + 3));
  }
  fs::remove(name);
}

namespace
{
// A file of the content in /dev/shm, removed with the object; empty name without /dev/shm.
struct ShmFile
{
  std::string name;
  explicit ShmFile(const std::vector<uint8_t> &content)
  {
    if (!fs::is_directory("/dev/shm"))
      return;
    // The size is part of the name too, so files of different sizes in one process never collide.
    name = "/dev/shm/ostrel_io_test_" + std::to_string(getpid()) + "_" + std::to_string(content.size()) + ".bin";
    write_file(name, content);
  }
  ~ShmFile()
  {
    if (!name.empty())
      fs::remove(name);
  }
};
} // namespace

// On a file system in memory unbuffered reads take any alignment: reads of 16 KiB and more go
// straight into the caller's memory, wherever it lies, and no reads are made ahead while they
// come. Small reads, back seeks and the file's end go on as before.
TEST_F(SequentialReader, LargeReadsIntoAnyMemoryGoStraightInOnAFileSystemInMemory)
{
  ShmFile file(data);
  if (file.name.empty())
    GTEST_SKIP() << "no /dev/shm";
  FastSeqFileReader rd;
  ASSERT_TRUE(rd.open(file.name.c_str()));
  // open sets anyAlignDirect only where the file system takes unaligned unbuffered reads.
  if (!rd.anyAlignDirect)
    GTEST_SKIP() << "/dev/shm refuses unaligned unbuffered reads here";
  std::vector<uint8_t> mem(FastSeqReader::MEMORY_DIRECT_READ_MIN * 4 + 64);
  // Three bytes past the start, so the target is unaligned.
  uint8_t *odd = mem.data() + 3;
  int pos = 0;
  int reads_before = get_async_reads_started();
  for (int size : {FastSeqReader::MEMORY_DIRECT_READ_MIN, 65536, 3 * FastSeqReader::MEMORY_DIRECT_READ_MIN + 5})
  {
    rd.read(odd, size);
    ASSERT_EQ(memcmp(odd, data.data() + pos, size), 0) << size;
    pos += size;
  }
  EXPECT_EQ(get_async_reads_started(), reads_before) << "no buffer was filled";

  // small reads fill buffers; a large read then drains what they hold and goes on straight in
  uint8_t small[100];
  rd.read(small, sizeof(small));
  ASSERT_EQ(memcmp(small, data.data() + pos, sizeof(small)), 0);
  pos += sizeof(small);
  // The 100-byte read started buffer reads.
  EXPECT_GT(get_async_reads_started(), reads_before);
  const int big = 2 << 20;
  std::vector<uint8_t> large(big + 1);
  // The 2 MiB read goes to an odd address; it first drains what the buffers hold.
  rd.read(large.data() + 1, big);
  ASSERT_EQ(memcmp(large.data() + 1, data.data() + pos, big), 0);
  pos += big;
  int after_big = get_async_reads_started();
  rd.read(odd, 65536);
  ASSERT_EQ(memcmp(odd, data.data() + pos, 65536), 0);
  pos += 65536;
  // The counter did not move, so no read ahead started during the 65536-byte read.
  EXPECT_EQ(get_async_reads_started(), after_big) << "no reads ahead while large reads come";

  // A 1000-byte back seek lands in data that only the caller's memory ever held, so it must be
  // read again.
  rd.seekto(pos - 1000);
  rd.read(small, sizeof(small));
  EXPECT_EQ(memcmp(small, data.data() + pos - 1000, sizeof(small)), 0) << "back seek into data read straight in";
  pos = (int)data.size() - 40000;
  rd.seekto(pos);
  // 40000 bytes remain from this position, so the 65536-byte request comes back short.
  EXPECT_EQ(rd.tryRead(odd, 65536), 40000);
  EXPECT_EQ(memcmp(odd, data.data() + pos, 40000), 0);
}

// On a disk, unaligned reads cannot be unbuffered: the buffers serve them, and the file never
// enters the page cache however the reader is called.
TEST_F(SequentialReader, ReadsLeaveAFileOnDiskOutOfThePageCache)
{
  std::string name = dir / "mid.bin";
  int fd = open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Flushing and then advising DONTNEED drops the file's cached pages. mincore on the mapping then
  // reports residency in bit 0 of each page byte.
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  // 4096-byte pages, rounded up.
  size_t pages = (data.size() + 4095) / 4096;
  std::vector<unsigned char> resident(pages);
  void *map = mmap(nullptr, data.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto cached_pages = [&] {
    mincore(map, data.size(), resident.data());
    return (size_t)std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
  };
  // Some file systems keep the pages anyway, and then the final count could not show anything.
  if (cached_pages() != 0)
  {
    munmap(map, data.size());
    close(fd);
    GTEST_SKIP() << "this file system keeps the file cached";
  }
  {
    FastSeqFileReader rd;
    ASSERT_TRUE(rd.open(name.c_str()));
    // A disk takes no unaligned unbuffered reads.
    EXPECT_FALSE(rd.anyAlignDirect);
    std::vector<uint8_t> mem(65536 + 16);
    int pos = 0;
    for (int size : {65536, 100, 65536, 1 << 15, 7})
    {
      // Offset 1 makes every target unaligned, so the buffers serve each read.
      rd.read(mem.data() + 1, size);
      ASSERT_EQ(memcmp(mem.data() + 1, data.data() + pos, size), 0) << size;
      pos += size;
    }
    // tryRead returns 0 at the end, which stops the loop.
    while (int n = rd.tryRead(mem.data() + 5, 65536))
    {
      ASSERT_EQ(memcmp(mem.data() + 5, data.data() + pos, n), 0) << pos;
      pos += n;
    }
    EXPECT_EQ(pos, (int)data.size());
  }
  // Every read bypassed the page cache, since none of the file's pages became resident. The
  // mapping itself is never touched, so it brings no pages in either.
  EXPECT_EQ(cached_pages(), 0u);
  munmap(map, data.size());
  close(fd);
}

TEST_F(SequentialReader, SeekOutsideTheFileIsAnError)
{
  // A 1000-byte file; a seek to 1001 is past its end.
  write_file(dir / "f.bin", std::string(1000, 'x'));
  addBase(dir.base());
  EXPECT_EXIT(
    {
      FastSeqFileReader rd;
      rd.open("f.bin");
      rd.seekto(1001);
    },
    ::testing::ExitedWithCode(1), fatal_text("exception: LoadException(\"seek out of range\", file.pos)"));
}

TEST(AsyncReadSlots, LowestFreeSlotIsGrantedUntilNoneIsLeft)
{
  std::vector<int> got;
  for (int i = 0; i < ASYNC_READ_SLOTS; i++)
    got.push_back(alloc_async_read_slot());
  // Once every slot is taken, the pool answers -1.
  EXPECT_EQ(alloc_async_read_slot(), -1);
  // Slots are granted lowest first: 0, 1, 2, and so on.
  for (int i = 0; i < ASYNC_READ_SLOTS; i++)
    EXPECT_EQ(got[i], i);
  free_async_read_slot(40);
  free_async_read_slot(3);
  free_async_read_slot(-1);
  free_async_read_slot(64);
  // 3 was freed after 40 yet comes back first, because the lowest free slot wins.
  EXPECT_EQ(alloc_async_read_slot(), 3);
  EXPECT_EQ(alloc_async_read_slot(), 40);
  for (int s : got)
    free_async_read_slot(s);
  char b[4];
  // Starting a read fails on a slot that was never granted; 70 is no granted slot either.
  EXPECT_FALSE(start_async_read(5, 4, nullptr, 0, b)) << "slot not allocated";
  EXPECT_FALSE(start_async_read(70, 4, nullptr, 0, b));
}

class CachedReader : public FileLayerTest
{
protected:
  TempDir dir;
  CountingProgress cb;
  std::vector<uint8_t> content = make_test_bytes(600000, 9);

  void SetUp() override
  {
    FileLayerTest::SetUp();
    write_file(dir / "c.bin", content);
  }
};

TEST_F(CachedReader, SmallReadsShareOneRequest)
{
  AsyncCachedLoadCB rd((dir / "c.bin").c_str(), &cb);
  ASSERT_TRUE(rd.isOpen());
  // The file is larger than CACHE_SIZE, so the cache takes its full size.
  EXPECT_EQ(rd.cacheSize, AsyncCachedLoadCB::CACHE_SIZE);
  int before = get_async_reads_started();
  char a[100], b[100];
  rd.read(a, 100);
  rd.read(b, 100);
  // Both 100-byte reads come from a single cache fill.
  EXPECT_EQ(get_async_reads_started() - before, 1);
  EXPECT_EQ(memcmp(a, content.data(), 100), 0);
  EXPECT_EQ(memcmp(b, content.data() + 100, 100), 0);
  EXPECT_GT(cb.progressCalls, 0);

  std::vector<char> big(200 << 10);
  rd.seekto(300000);
  rd.read(big.data(), (int)big.size());
  // 200 KiB goes straight into the caller's buffer in one read, and the cache keeps its contents.
  EXPECT_EQ(get_async_reads_started() - before, 2) << "one read straight into the caller's buffer";
  EXPECT_EQ(memcmp(big.data(), content.data() + 300000, big.size()), 0);
  EXPECT_EQ(rd.cachedOfs, 0) << "a direct read leaves the cache as it was";
  rd.seekto(150);
  rd.read(big.data(), 200000);
  EXPECT_EQ(memcmp(big.data(), content.data() + 150, 200000), 0);
  // Reading from 150 uses what the cache still holds, then one more fill serves the rest.
  EXPECT_EQ(get_async_reads_started() - before, 3) << "the cache's rest, then one cache fill for the remainder";
  // The new fill starts where the first cache ended: 0 + CACHE_SIZE.
  EXPECT_EQ(rd.cachedOfs, AsyncCachedLoadCB::CACHE_SIZE);

  rd.seekto((int)content.size() - 10);
  // 10 bytes remain, so 10 come back; the next call returns 0.
  EXPECT_EQ(rd.tryRead(big.data(), 100), 10);
  EXPECT_EQ(memcmp(big.data(), content.data() + content.size() - 10, 10), 0);
  EXPECT_EQ(rd.tryRead(big.data(), 100), 0);
}

TEST_F(CachedReader, SmallFileGetsACacheOfItsSize)
{
  write_file(dir / "s.bin", std::string("small"));
  AsyncCachedLoadCB rd((dir / "s.bin").c_str(), &cb);
  // A 5-byte file gets a 5-byte cache.
  EXPECT_EQ(rd.cacheSize, 5);
  AsyncCachedLoadCB none((dir / "none.bin").c_str(), &cb);
  EXPECT_FALSE(none.isOpen());
  // A reader that failed to open reports position -1.
  EXPECT_EQ(none.tell(), -1);
}

TEST_F(CachedReader, FailuresStopWithTheirReports)
{
  std::string name = dir / "c.bin";
  // Asking for one byte more than the file holds gives "eof".
  EXPECT_EXIT(
    {
      AsyncCachedLoadCB rd(name.c_str(), &cb);
      std::vector<char> b(content.size() + 1);
      rd.read(b.data(), (int)b.size());
    },
    ::testing::ExitedWithCode(1), fatal_text("exception: LoadException(\"eof\",file.pos)"));
  // The file shrinks after open, so the read comes back short and gives "incomplete read".
  EXPECT_EXIT(
    {
      AsyncCachedLoadCB rd(name.c_str(), &cb);
      truncate(name.c_str(), 1000);
      char b[2000];
      rd.read(b, 2000);
    },
    ::testing::ExitedWithCode(1), fatal_text("exception: LoadException(\"incomplete read\",file.pos)"));
  // The file handle is swapped for an event, so the read request cannot be placed.
  EXPECT_EXIT(
    {
      AsyncCachedLoadCB rd(name.c_str(), &cb);
      close_file_handle(rd.file.handle);
      rd.file.handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      char b[20];
      rd.read(b, 20);
    },
    ::testing::ExitedWithCode(1), fatal_text("exception: LoadException(\"can't place read request\",file.pos)"));
  // A negative position is out of range.
  EXPECT_EXIT(
    {
      AsyncCachedLoadCB rd(name.c_str(), &cb);
      rd.seekto(-1);
    },
    ::testing::ExitedWithCode(1), fatal_text("exception: LoadException(\"seek out of range\",file.pos)"));
}

class InflatingReader : public ::testing::Test
{
protected:
  // These cases do not derive from FileLayerTest, so they set the death-test style themselves.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  std::vector<uint8_t> plain = make_test_bytes(100000, 21);
  // zlib_pack's default level 6.
  std::vector<uint8_t> packed = zlib_pack(plain);
};

TEST_F(InflatingReader, SourceStandsRightAfterThePackedDataAtTheEnd)
{
  std::vector<uint8_t> src = packed;
  // Marker bytes after the packed data show whether the inflater reads past it.
  src.insert(src.end(), {'T', 'A', 'I', 'L'});
  InPlaceMemLoadCB mem(src.data(), (int)src.size());
  // The largest int puts no limit on the packed size, so only zlib's end of stream stops the
  // reads.
  ZlibLoadCB z(mem, 0x7FFFFFFF);
  std::vector<uint8_t> out(plain.size() + 50);
  // The request is 50 bytes larger than the output, so tryRead returns exactly the plain size.
  EXPECT_EQ(z.tryRead(out.data(), (int)out.size()), (int)plain.size());
  out.resize(plain.size());
  EXPECT_EQ(out, plain);
  // The source stands right after the packed data, and the marker is still unread.
  EXPECT_EQ(mem.tell(), (int)packed.size());
  z.close();
  EXPECT_EQ(mem.tell(), (int)packed.size()) << "closing again changes nothing";
  char tail[4];
  mem.read(tail, 4);
  EXPECT_EQ(memcmp(tail, "TAIL", 4), 0);
}

TEST_F(InflatingReader, NeverTakesMoreThanThePackedSize)
{
  std::vector<uint8_t> src = packed;
  // 20000 filler bytes follow the packed data; they must stay unread.
  src.resize(src.size() + 20000, 0xEE);
  InPlaceMemLoadCB mem(src.data(), (int)src.size());
  ZlibLoadCB z(mem, (int)packed.size());
  std::vector<uint8_t> out(plain.size());
  z.read(out.data(), (int)out.size());
  EXPECT_EQ(out, plain);
  EXPECT_LE(mem.tell(), (int)packed.size());
}

TEST_F(InflatingReader, SkippingForwardDropsTheSkippedBytes)
{
  InPlaceMemLoadCB mem(packed.data(), (int)packed.size());
  ZlibLoadCB z(mem, (int)packed.size());
  // Skipping forward inflates and drops 10000 bytes. A zero or negative skip leaves the position
  // where it was, so the read returns plain bytes from 10000.
  z.seekrel(10000);
  z.seekrel(0);
  z.seekrel(-5);
  char got[16];
  z.read(got, 16);
  EXPECT_EQ(memcmp(got, plain.data() + 10000, 16), 0);
  // The inflater reports position 0 and has no blocks, whatever it has read.
  EXPECT_EQ(z.tell(), 0);
  EXPECT_EQ(z.beginBlock(), 0);
  EXPECT_EQ(z.getBlockLevel(), 0);
}

TEST_F(InflatingReader, ProgressCallbackCanStopTheRead)
{
  CountingProgress cb;
  // With progress answering false, tryRead returns 0 and takes nothing from the source.
  cb.answer = false;
  InPlaceMemLoadCB mem(packed.data(), (int)packed.size());
  ZlibLoadCB z(mem, (int)packed.size(), &cb);
  char got[16];
  EXPECT_EQ(z.tryRead(got, 16), 0);
  EXPECT_EQ(mem.tell(), 0);
  cb.answer = true;
  EXPECT_EQ(z.tryRead(got, 16), 16);
  // The counts add up over both tryRead calls.
  EXPECT_GE(cb.progressCalls, 3);
}

TEST_F(InflatingReader, BrokenDataStopsWithItsReport)
{
  // Half the packed data ends the stream early, giving a read error at position -1.
  std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
  EXPECT_EXIT(
    {
      InPlaceMemLoadCB mem(truncated.data(), (int)truncated.size());
      ZlibLoadCB z(mem, 0x7FFFFFFF);
      std::vector<char> out(plain.size());
      z.read(out.data(), (int)out.size());
    },
    ::testing::ExitedWithCode(1), fatal_text("exception: LoadException(\"ZLIB read error\", -1)"));

  std::vector<uint8_t> bad_header = packed;
  // Changing the first byte breaks the zlib header, and the report quotes zlib's own code and
  // text.
  bad_header[0] = 0x00;
  EXPECT_EXIT(
    {
      InPlaceMemLoadCB mem(bad_header.data(), (int)bad_header.size());
      ZlibLoadCB z(mem, 0x7FFFFFFF);
      char out[10];
      z.tryRead(out, 10);
    },
    ::testing::ExitedWithCode(1), fatal_text("zlib error -3 (incorrect header check) in inflate"));
}

TEST_F(InflatingReader, DestroyingWithoutCloseLeavesTheSourceWhereItIs)
{
  InPlaceMemLoadCB mem(packed.data(), (int)packed.size());
  {
    ZlibLoadCB z(mem, (int)packed.size());
    char got[100];
    // Without close, the source stays wherever inflating left it, somewhere between 0 and the
    // packed size.
    z.read(got, 100);
  }
  EXPECT_GT(mem.tell(), 0);
  EXPECT_LE(mem.tell(), (int)packed.size());
}

TEST(ProgressCopy, CallsProgressBeforeTheFirstAndAfterEachFullPiece)
{
  CountingProgress cb;
  std::vector<char> src(40 << 10, 'p'), dst(40 << 10);
  // 40 KiB gives 3 progress calls. The count is cumulative, so the 32 KiB copy that follows adds 3
  // more, giving 6.
  memcpy_with_progress(dst.data(), src.data(), (int)src.size(), &cb);
  EXPECT_EQ(cb.progressCalls, 3);
  EXPECT_EQ(src, dst);
  memcpy_with_progress(dst.data(), src.data(), 32 << 10, &cb);
  EXPECT_EQ(cb.progressCalls, 6);
}
} // namespace
