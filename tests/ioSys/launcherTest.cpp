/*
 * Checks the stream classes in the build where a load or save error throws an exception instead of
 * ending the program. Each case checks the exception's description text and the file position it
 * records.
 */
#include "ioTestUtil.h"
#include <ioSys/ost_fastSeqRead.h>
#include <ioSys/ost_fileIo.h>
#include <ioSys/ost_memIo.h>
#include <ioSys/ost_zlibIo.h>
#include <string.h>

// The launcher's build throws the stream exceptions instead of stopping the program.
namespace
{
using namespace iotest;

// Runs fn and expects an Exc carrying the given text and position. Returning without a throw adds
// a failure. An exception of another type propagates and fails the case.
template <class Exc, class Fn>
void expect_throw(Fn fn, const char *text, int pos)
{
  try
  {
    fn();
    ADD_FAILURE() << "nothing thrown, expected " << text;
  }
  catch (const Exc &e)
  {
    EXPECT_STREQ(e.excDesc, text);
    EXPECT_EQ(e.excFilePos, pos) << text;
  }
}

TEST(LauncherStreams, LoadErrorsThrowWithTextAndPosition)
{
  char data[8] = {};
  InPlaceMemLoadCB mem(data, 8);
  // Reading 4 bytes at position 6 of 8 fails. The failed read and the refused seek to 9 both leave
  // the position at 6, which the later reports show.
  mem.seekto(6);
  char out[4];
  expect_throw<IGenLoad::LoadException>([&] { mem.read(out, 4); }, "read error", 6);
  expect_throw<IGenLoad::LoadException>([&] { mem.seekto(9); }, "seek ofs out of range", 6);
  expect_throw<IGenLoad::LoadException>([&] { mem.endBlock(); }, "endBlock without beginBlock", 6);
  FileLoadCB missing("no_such_file_anywhere.bin");
  // A file that did not open reports position 0 on its first read, as a save does on its first
  // write.
  expect_throw<IGenLoad::LoadException>([&] { missing.readInt(); }, "file not open", 0);
  FileSaveCB unmade("/no/such/folder/f.bin");
  expect_throw<IGenSave::SaveException>([&] { unmade.writeInt(1); }, "file not open", 0);
}

TEST(LauncherStreams, StringReadFailureFreesItsBuffer)
{
  // The record claims 1000 bytes of text but holds only 4 more bytes. The read fails after the
  // 4-byte length, at position 4, and the caller's pointer stays null.
  int32_t rec[2] = {1000, 0};
  InPlaceMemLoadCB mem(rec, sizeof(rec));
  char *s = nullptr;
  expect_throw<IGenLoad::LoadException>([&] { read_stream_string(mem, s); }, "read error", 4);
  EXPECT_EQ(s, nullptr);
}

TEST(LauncherStreams, ReaderErrorsThrow)
{
  TempDir dir;
  write_file(dir / "f.bin", std::string(5000, 'f'));
  clear_base_paths();
  std::string base = dir.base();
  add_base_path(base.c_str());
  {
    FastSeqFileReader rd;
    ASSERT_TRUE(rd.open("f.bin"));
    std::vector<char> b(6000);
    // Asking for 6000 bytes of a 5000-byte file fails at position 5000; so does a seek to 5001.
    expect_throw<IGenLoad::LoadException>([&] { rd.read(b.data(), 6000); }, "read error", 5000);
    expect_throw<IGenLoad::LoadException>([&] { rd.seekto(5001); }, "seek out of range", 5000);
    // With no back-seek room, any move back goes through the fatal report, which this build throws
    // as OstrelException rather than LoadException.
    rd.maxBackSeek = 0;
    EXPECT_THROW(rd.seekto(10), OstrelException) << "too long back seek is a fatal report";
  }
  clear_base_paths();

  // Two zlib header bytes and one junk byte are the entire source. The inflate error reports
  // position -1.
  unsigned char junk[16] = {0x78, 0x9C, 1, 2, 3};
  InPlaceMemLoadCB mem(junk, 3);
  ZlibLoadCB z(mem, 3);
  char out[10];
  expect_throw<IGenLoad::LoadException>([&] { z.read(out, 10); }, "ZLIB read error", -1);
}

class BrokenPairCB : public MemGeneralLoadCB
{
public:
  // Sets datasize alone, so the data pointer and size no longer agree.
  void breakPair() { datasize = 5; }
};

TEST(LauncherStreams, BrokenDataPairIsReportedBeforeClear)
{
  BrokenPairCB cb;
  cb.breakPair();
  ::testing::internal::CaptureStderr();
  // clear prints the failed pair check to stderr and still leaves the size at 0.
  cb.clear();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("(dataptr&&datasize)||(!dataptr&&!datasize)"));
  EXPECT_EQ(cb.size(), 0);
}
} // namespace
