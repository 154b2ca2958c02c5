// FastSeqReader over a patterned file, driven by an operation script; every byte read is
// checked against the pattern.
// Input: uint32 file size (taken modulo 1 MiB, plus 1), then 3-byte operations: an op byte
// (low 3 bits) and a uint16 argument.
#include "fuzzCommon.h"
#include <ioSys/ost_fastSeqRead.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

static const int FILE_SIZE = 1 << 20;
static std::string path;
static int sector_size;
static uint8_t got[0x40000];

static uint8_t pattern(int ofs) { return uint8_t(ofs * 7 + (ofs >> 9) * 13 + (ofs >> 17)); }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  path = std::string(fuzz_temp_folder()) + "/pattern.bin";
  std::string bytes(FILE_SIZE, 0);
  for (int i = 0; i < FILE_SIZE; i++)
    bytes[i] = (char)pattern(i);
  if (!fuzz_write_file(path.c_str(), bytes.data(), bytes.size()))
    abort();
  sector_size = get_disk_sector_size(path.c_str());
  return 0;
}

// Reads n bytes at the reader's position (tryRead or read) and checks them. The file is
// whole, so only a read past its end may fail.
static void read_and_check(FastSeqReader &r, int n, bool try_read)
{
  int at = r.tell();
  int want = n < r.file.size - at ? n : r.file.size - at;
  int done = n;
  if (!try_read && want < n)
  {
    r.read(got, n);
    __builtin_trap(); // a read past the end is an error
  }
  try
  {
    if (try_read)
      done = r.tryRead(got, n);
    else
      r.read(got, n);
  }
  catch (const IGenLoad::LoadException &e)
  {
    fprintf(stderr, "read error inside the file: %d bytes at %d: %s\n", n, at, e.what());
    __builtin_trap();
  }
  if (done != (try_read ? (want > 0 ? want : 0) : n) || r.tell() != at + done)
    __builtin_trap();
  for (int i = 0; i < done; i++)
    if (got[i] != pattern(at + i))
      __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 4096)
    return 0;
  FuzzBytes in{data, size};
  int file_size = 1 + int(in.u32() % FILE_SIZE);
  HANDLE h = open_file_handle(true, path.c_str());
  if (!h)
    abort();
  {
    FastSeqReader r;
    r.assignFile(h, file_size, sector_size, FastSeqFileReader::MAX_BACK_SEEK);
    fuzz_guard([&] {
      while (!in.empty())
      {
        int op = in.u8() & 7, arg = in.u16();
        switch (op)
        {
          case 0: r.seekto(arg * 16); break;
          case 1: r.seekrel((int16_t)arg); break;
          case 2: r.seekrel(arg * 16); break;
          case 3: read_and_check(r, arg * 4, false); break;
          case 4: read_and_check(r, arg * 4, true); break;
          case 5: read_and_check(r, arg & 0xFF, false); break;
          case 6: r.waitPendingReads(); break;
          case 7: r.seekto(file_size - (arg & 0xFFF) > 0 ? file_size - (arg & 0xFFF) : 0); break;
        }
      }
    });
  }
  close_file_handle(h);
  return 0;
}
