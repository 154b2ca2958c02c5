/*
 * Tests the Win32 file-reading API as provided on Linux. ReadFileEx queues a read, and its
 * completion routine runs only on the issuing thread, inside that thread's alertable waits
 * (SleepEx or WaitForSingleObjectEx with TRUE). Each test writes a file of pattern bytes into a
 * per-test folder. It then issues reads through a Completion record, waits with complete, and
 * checks the error, byte count and data against the pattern. The tests also cover unbuffered reads
 * and their alignment rules, ReadFile finishing at once, requests refused at once, and the error
 * codes and dispositions of CreateFileA.
 */
#include "win32TestThreads.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{

// ov must stay the first member, because on_read casts the OVERLAPPED pointer it receives back to
// Completion. error and bytes start at 0xDEAD, so an untouched record never looks like a
// successful read of 0 bytes.
struct Completion
{
  OVERLAPPED ov = {};
  std::atomic<int> calls{0};
  DWORD error = 0xDEAD, bytes = 0xDEAD, thread = 0;
};

// Records the result and the calling thread, and counts calls so that complete can require exactly
// one delivery.
void CALLBACK on_read(DWORD error, DWORD bytes, LPOVERLAPPED ov)
{
  Completion *c = reinterpret_cast<Completion *>(ov);
  c->error = error;
  c->bytes = bytes;
  c->thread = GetCurrentThreadId();
  c->calls++;
}

// The byte at file offset i. i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each
// 256-byte block, so i = 0 gives 0 but i = 256 gives 1793 mod 256 = 1, and a read landing 256
// bytes off still mismatches.
unsigned char pattern(size_t i) { return (unsigned char)(i * 7 + (i >> 8)); }

std::string write_file(const std::string &dir, const char *name, size_t size)
{
  std::string path = dir + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  for (size_t i = 0; i < size; i++)
    fputc(pattern(i), f);
  fclose(f);
  return path;
}

// Compares data against the pattern starting at a file offset; a size of 0 always matches.
bool matches(const unsigned char *data, size_t offset, size_t size)
{
  for (size_t i = 0; i < size; i++)
    if (data[i] != pattern(offset + i))
      return false;
  return true;
}

// Whether the file system of path takes O_DIRECT reads at any alignment (file systems in memory
// do; disks want 512-byte alignment and refuse other reads).
bool takes_unaligned_direct(const std::string &path)
{
  int fd = open(path.c_str(), O_RDONLY | O_DIRECT);
  if (fd < 0)
    return true; // no O_DIRECT at all: reads go through the page cache
  char b[2];
  // Reads one byte at file offset 1 into an odd address, so both offset and buffer are unaligned;
  // success means this file system takes any alignment.
  bool ok = pread(fd, b + 1, 1, 1) == 1;
  close(fd);
  return ok;
}

// Waits alertably, as the engine's readers do, until the completion has run.
bool complete(Completion &c)
{
  // Up to 5000 alertable 1 ms sleeps, about five seconds, during which the routine can run.
  // Success requires exactly one call.
  for (int i = 0; i < 5000 && c.calls.load() == 0; i++)
    SleepEx(1, TRUE);
  return c.calls.load() == 1;
}

HANDLE open_read(const std::string &path, DWORD extra = 0)
{
  // Opens for reading, shared with other readers, and fails if the file does not exist; extra adds
  // flags such as FILE_FLAG_NO_BUFFERING.
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
    FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN | extra, nullptr);
}

class OverlappedRead : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/ost_win32_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir;
};

} // namespace

TEST_F(OverlappedRead, CompletionRunsOnTheIssuingThreadOnlyInsideItsAlertableWait)
{
  std::string path = write_file(dir, "data.bin", 100000);
  HANDLE f = open_read(path);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  std::vector<unsigned char> buf(4096);
  Completion c;
  c.ov.Offset = 8192;
  ASSERT_TRUE(ReadFileEx(f, buf.data(), 4096, &c.ov, on_read));
  // No alertable wait has happened yet, so the request still reports pending.
  EXPECT_FALSE(HasOverlappedIoCompleted(&c.ov));

  // Another thread's alertable sleeps and this thread's plain waits run nothing.
  run_on_thread([] { SleepEx(30, TRUE); });
  HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(never, 20), WAIT_TIMEOUT);
  Sleep(10);
  EXPECT_EQ(c.calls.load(), 0);

  // SleepEx returns WAIT_IO_COMPLETION as soon as a routine is delivered, long before the 2000 ms.
  EXPECT_EQ(SleepEx(2000, TRUE), WAIT_IO_COMPLETION);
  ASSERT_EQ(c.calls.load(), 1);
  EXPECT_EQ(c.thread, GetCurrentThreadId());
  EXPECT_EQ(c.error, 0u);
  EXPECT_EQ(c.bytes, 4096u);
  EXPECT_TRUE(HasOverlappedIoCompleted(&c.ov));
  // InternalHigh carries the same byte count that the routine received.
  EXPECT_EQ(c.ov.InternalHigh, 4096u);
  EXPECT_TRUE(matches(buf.data(), 8192, 4096));
  CloseHandle(never);
  CloseHandle(f);
}

TEST_F(OverlappedRead, ZeroTimeAlertableWaitOnAnEventIsAPollPoint)
{
  std::string path = write_file(dir, "data.bin", 5000);
  HANDLE f = open_read(path);
  HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  unsigned char buf[5000];
  Completion c;
  ASSERT_TRUE(ReadFileEx(f, buf, sizeof(buf), &c.ov, on_read));
  DWORD r = WAIT_TIMEOUT;
  // Each zero-time alertable wait either delivers the routine or times out. The plain Sleep
  // between polls is not alertable, so delivery can happen only in a poll, and r keeps that poll's
  // return value.
  for (int i = 0; i < 5000 && c.calls.load() == 0; i++)
  {
    r = WaitForSingleObjectEx(wake, 0, TRUE);
    if (c.calls.load() == 0)
      Sleep(1);
  }
  EXPECT_EQ(r, WAIT_IO_COMPLETION);
  EXPECT_EQ(c.bytes, 5000u);
  EXPECT_TRUE(matches(buf, 0, 5000));
  CloseHandle(wake);
  CloseHandle(f);
}

TEST_F(OverlappedRead, EndOfFileGivesShortAndEmptyReads)
{
  std::string path = write_file(dir, "short.bin", 10000);
  HANDLE f = open_read(path);
  ASSERT_EQ(GetFileSize(f, nullptr), 10000u);
  struct Case
  {
    DWORD offset, size, error, bytes;
  } cases[] = {
    {8192, 4096, 0, 1808},
    {0, 10000, 0, 10000},
    {10000, 4096, ERROR_HANDLE_EOF, 0},
    {20000, 16, ERROR_HANDLE_EOF, 0},
  };
  for (const Case &k : cases)
  {
    std::vector<unsigned char> buf(k.size);
    Completion c;
    c.ov.Offset = k.offset;
    ASSERT_TRUE(ReadFileEx(f, buf.data(), k.size, &c.ov, on_read));
    ASSERT_TRUE(complete(c));
    EXPECT_EQ(c.error, k.error) << "offset " << k.offset;
    EXPECT_EQ(c.bytes, k.bytes) << "offset " << k.offset;
    EXPECT_TRUE(matches(buf.data(), k.offset, c.bytes));
  }
  CloseHandle(f);
}

TEST(OverlappedReadError, AFailedReadGivesAnErrorCodeAndNoBytes)
{
  // Reading unmapped process memory fails in the kernel with EIO.
  HANDLE f = open_read("/proc/self/mem");
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  unsigned char buf[64];
  Completion c;
  c.ov.Offset = 0x1000;
  ASSERT_TRUE(ReadFileEx(f, buf, sizeof(buf), &c.ov, on_read));
  ASSERT_TRUE(complete(c));
  // The kernel's EIO arrives as ERROR_READ_FAULT with no bytes.
  EXPECT_EQ(c.error, (DWORD)ERROR_READ_FAULT);
  EXPECT_EQ(c.bytes, 0u);
  CloseHandle(f);
}

TEST_F(OverlappedRead, ManyReadsInFlightAllCompleteWithTheirData)
{
  // 64 reads of 0x18000 bytes (96 KiB) each, all issued before any is collected, covering 6 MiB.
  const size_t piece = 0x18000, count = 64;
  std::string path = write_file(dir, "big.bin", piece * count);
  HANDLE f = open_read(path);
  std::vector<unsigned char> buf(piece * count);
  std::vector<Completion> c(count);
  for (size_t i = 0; i < count; i++)
  {
    c[i].ov.Offset = (DWORD)(i * piece);
    ASSERT_TRUE(ReadFileEx(f, buf.data() + i * piece, (DWORD)piece, &c[i].ov, on_read));
  }
  CloseHandle(f); // the reads in flight keep the file open
  for (size_t i = 0; i < count; i++)
  {
    ASSERT_TRUE(complete(c[i])) << i;
    EXPECT_EQ(c[i].error, 0u);
    EXPECT_EQ(c[i].bytes, piece);
  }
  EXPECT_TRUE(matches(buf.data(), 0, buf.size()));
}

TEST_F(OverlappedRead, CompletionsOfAThreadThatEndedAreDropped)
{
  std::string path = write_file(dir, "data.bin", 4096);
  // The read may still land after the test: the buffer and record outlive it.
  static unsigned char buf[4096];
  static Completion c;
  run_on_thread([&] {
    HANDLE f = open_read(path);
    ReadFileEx(f, buf, 4096, &c.ov, on_read);
    CloseHandle(f);
  });
  SleepEx(30, TRUE);
  EXPECT_EQ(c.calls.load(), 0);
}

TEST_F(OverlappedRead, BadRequestsAreRefusedAtOnce)
{
  std::string path = write_file(dir, "data.bin", 16);
  HANDLE f = open_read(path);
  unsigned char buf[16];
  Completion c;
  // A missing OVERLAPPED is refused at once with ERROR_INVALID_PARAMETER, and so is a missing
  // routine, whose error code goes unchecked.
  EXPECT_FALSE(ReadFileEx(f, buf, 16, nullptr, on_read));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ReadFileEx(f, buf, 16, &c.ov, nullptr));
  CloseHandle(f);
  EXPECT_FALSE(ReadFileEx(f, buf, 16, &c.ov, on_read));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileSize(f, nullptr), INVALID_FILE_SIZE);
  // An alertable poll confirms that none of the refused requests queued a completion.
  SleepEx(0, TRUE);
  EXPECT_EQ(c.calls.load(), 0);
}

// Unbuffered reads: aligned requests on a file system that takes O_DIRECT; unaligned ones fail
// with ERROR_INVALID_PARAMETER where it refuses them, as on Windows, and the handle stays
// unbuffered (file systems in memory take them); file systems that refuse it at open.
static void read_unbuffered(const std::string &path, size_t size)
{
  bool any_align = takes_unaligned_direct(path);
  HANDLE f = open_read(path, FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
  DWORD sector = 0;
  // The sector size reported for the file's folder must be a power of two from 512 to 4096.
  ASSERT_TRUE(GetDiskFreeSpaceA(path.substr(0, path.rfind('/')).c_str(), nullptr, &sector, nullptr, nullptr));
  EXPECT_TRUE(sector >= 512 && sector <= 4096 && (sector & (sector - 1)) == 0) << sector;
  // A 4096-aligned 128 KiB buffer; bufferShift 1 makes one case's buffer unaligned.
  void *aligned = aligned_alloc(4096, 0x20000);
  struct Case
  {
    size_t bufferShift;
    DWORD offset, size;
  } cases[] = {{0, 0, 0x10000}, {0, 0x8000, 0x10000}, {1, 0x8000, 0x1000}, {0, 100, 0x1000}, {0, 0x18000, 0x8000}};
  for (const Case &k : cases)
  {
    unsigned char *buf = (unsigned char *)aligned + k.bufferShift;
    Completion c;
    c.ov.Offset = k.offset;
    ASSERT_TRUE(ReadFileEx(f, buf, k.size, &c.ov, on_read));
    ASSERT_TRUE(complete(c));
    size_t expect = k.offset + k.size > size ? size - k.offset : k.size;
    // Any of buffer shift, offset or size that is not a multiple of 512 makes the request
    // unaligned.
    if (!any_align && ((k.bufferShift | k.offset | k.size) & 511))
    {
      EXPECT_EQ(c.error, (DWORD)ERROR_INVALID_PARAMETER) << path << " at " << k.offset;
      EXPECT_EQ(c.bytes, 0u) << path << " at " << k.offset;
      continue;
    }
    EXPECT_EQ(c.error, 0u) << path << " at " << k.offset;
    EXPECT_EQ(c.bytes, expect) << path << " at " << k.offset;
    EXPECT_TRUE(matches(buf, k.offset, c.bytes)) << path << " at " << k.offset;
  }
  free(aligned);
  CloseHandle(f);
}

TEST_F(OverlappedRead, UnbufferedReadsWorkOnDiskFiles)
{
  read_unbuffered(write_file(dir, "direct.bin", 0x1C000), 0x1C000);
}

// Unaligned unbuffered reads in flight together on fresh handles: each one answers alike,
// all read where the file system takes them, all refused where it does not; an aligned read on
// the handle afterwards still succeeds.
TEST_F(OverlappedRead, UnalignedUnbufferedReadsInFlightAnswerAlike)
{
  const size_t piece = 0x1000, count = 8;
  // One byte more than 8 pieces, so read i at i * 4096 + 1 ends at or before the file end; the
  // last ends exactly there.
  std::string path = write_file(dir, "refused.bin", piece * count + 1);
  bool any_align = takes_unaligned_direct(path);
  std::vector<unsigned char> buf(piece * count + 64);
  void *aligned = aligned_alloc(4096, piece);
  // Sixty rounds on fresh handles, so reads answering differently while in flight together are
  // caught.
  for (int round = 0; round < 60; round++)
  {
    HANDLE f = open_read(path, FILE_FLAG_NO_BUFFERING);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<Completion> c(count);
    for (size_t i = 0; i < count; i++)
    {
      c[i].ov.Offset = (DWORD)(i * piece + 1);
      ASSERT_TRUE(ReadFileEx(f, buf.data() + 1 + i * piece, (DWORD)piece, &c[i].ov, on_read));
    }
    for (size_t i = 0; i < count; i++)
    {
      ASSERT_TRUE(complete(c[i])) << i;
      ASSERT_EQ(c[i].error, any_align ? 0u : (DWORD)ERROR_INVALID_PARAMETER) << "round " << round << ", read " << i;
      ASSERT_EQ(c[i].bytes, any_align ? piece : 0u);
    }
    if (any_align)
    {
      EXPECT_TRUE(matches(buf.data() + 1, 1, piece * count));
    }
    // An aligned read after the refused ones shows the handle is still usable.
    Completion a;
    a.ov.Offset = (DWORD)piece;
    ASSERT_TRUE(ReadFileEx(f, aligned, (DWORD)piece, &a.ov, on_read));
    ASSERT_TRUE(complete(a));
    EXPECT_EQ(a.error, 0u);
    EXPECT_TRUE(matches((unsigned char *)aligned, piece, piece));
    CloseHandle(f);
  }
  free(aligned);
}

// A read that completes before ReadFile returns: data at the offset, short at the end,
// nothing past it, and no completion routine.
TEST_F(OverlappedRead, ReadFileCompletesAtOnce)
{
  std::string path = write_file(dir, "sync.bin", 10000);
  HANDLE f = open_read(path, FILE_FLAG_NO_BUFFERING);
  void *mem = aligned_alloc(4096, 8192);
  unsigned char *buf = (unsigned char *)mem;
  struct
  {
    DWORD offset, size, expect;
  } cases[] = {{0, 8192, 8192}, {4096, 8192, 10000 - 4096}, {7, 100, 100}, {12288, 4096, 0}};
  bool any_align = takes_unaligned_direct(path);
  for (auto &k : cases)
  {
    OVERLAPPED ov = {};
    ov.Offset = k.offset;
    // 12345 shows whether ReadFile stored a count at all.
    DWORD got = 12345;
    if (!any_align && ((k.offset | k.size) & 511))
    {
      EXPECT_FALSE(ReadFile(f, buf, k.size, &got, &ov)) << k.offset;
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
      continue;
    }
    EXPECT_TRUE(ReadFile(f, buf, k.size, &got, &ov)) << k.offset;
    EXPECT_EQ(got, k.expect) << k.offset;
    EXPECT_TRUE(matches(buf, k.offset, got)) << k.offset;
  }
  DWORD got = 0;
  // The handle was opened overlapped, so a read without an OVERLAPPED is refused.
  EXPECT_FALSE(ReadFile(f, buf, 16, &got, nullptr));
  CloseHandle(f);
  OVERLAPPED ov = {};
  EXPECT_FALSE(ReadFile(f, buf, 16, &got, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  free(mem);
}

TEST(OverlappedReadTmpfs, UnbufferedReadsWorkOnTmpfs)
{
  struct stat st;
  if (stat("/dev/shm", &st) != 0)
    GTEST_SKIP() << "no /dev/shm";
  char tmpl[] = "/dev/shm/ost_win32_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  read_unbuffered(write_file(dir, "direct.bin", 0x1C000), 0x1C000);
  unlink((dir + "/direct.bin").c_str());
  rmdir(dir.c_str());
}

TEST(OverlappedReadProcfs, UnbufferedOpenFallsBackWhereTheFileSystemRefusesIt)
{
  // procfs refuses O_DIRECT; the open still succeeds, and reads go through buffered I/O.
  HANDLE f = open_read("/proc/self/cmdline", FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char buf[4096] = {};
  Completion c;
  ASSERT_TRUE(ReadFileEx(f, buf, sizeof(buf) - 1, &c.ov, on_read));
  ASSERT_TRUE(complete(c));
  EXPECT_EQ(c.error, 0u);
  EXPECT_GT(c.bytes, 0u);
  EXPECT_NE(strstr(buf, "platform_win32_test"), nullptr);
  CloseHandle(f);
}

TEST_F(OverlappedRead, OpenFailuresGiveTheSystemErrors)
{
  // A missing file, a missing folder and a folder opened as a file each map to their own Win32
  // error.
  EXPECT_EQ(open_read(dir + "/missing.bin"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open_read(dir + "/nofolder/missing.bin"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(open_read(dir), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

  write_file(dir, "sub.bin", 3);
  // A backslash is taken as a path separator, so this opens dir/sub.bin.
  std::string backslashed = dir + "\\sub.bin";
  HANDLE f = open_read(backslashed);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // Starts at 7, so the test can see that GetFileSize clears the high word for a small file.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(f, &high), 3u);
  EXPECT_EQ(high, 0u);
  CloseHandle(f);
}

TEST_F(OverlappedRead, CreateDispositionsFollowTheSystem)
{
  std::string path = dir + "/new.bin";
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // OPEN_ALWAYS on an existing file succeeds and reports ERROR_ALREADY_EXISTS through the last
  // error.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  CloseHandle(f);
  f = CreateFileA((dir + "/other.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS making a new file sets ERROR_SUCCESS, so the earlier ERROR_ALREADY_EXISTS does
  // not linger.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  CloseHandle(f);
}
