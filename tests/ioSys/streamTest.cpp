/*
 * Tests the stream layer: block framing on save and load streams, padded string records, memory
 * stream positions, and the fatal reports that misuse raises. VecSaveCB keeps written bytes in a
 * vector, so tests can compare them with word lists built by le(). Data is read back through
 * InPlaceMemLoadCB or file streams. Error cases run as death tests, each expected to exit with
 * code 1 and print its exception text. Block calls must pair, begin before end, and length or rest
 * queries are valid only inside a block.
 */
#include "ioTestUtil.h"
#include "vromfsPack.h"
#include <ioSys/ost_fileIo.h>
#include <ioSys/ost_memIo.h>
#include <util/ost_string.h>
#include <functional>
#include <string.h>

namespace
{
using namespace iotest;

// Save stream over a byte vector, for checking the bytes that blocks produce.
class VecSaveCB : public IBaseSave
{
public:
  // Grows on write. Bytes before pos are overwritten when the stream seeks back.
  std::vector<uint8_t> bytes;
  int pos = 0;

  // The vector grows only when pos + size passes its end, so seeking back and writing overwrites
  // in place. This is how the length word at a block's start gets its final value, as the block
  // tests show.
  void write(const void *ptr, int size) override
  {
    if (pos + size > (int)bytes.size())
      bytes.resize(pos + size);
    memcpy(bytes.data() + pos, ptr, size);
    pos += size;
  }
  int tell() override { return pos; }
  void seekto(int p) override { pos = p; }
  // ofs counts from the current size: with 12 bytes and ofs -4, pos becomes 8.
  void seektoend(int ofs) override { pos = (int)bytes.size() + ofs; }
};

// Packs each word low byte first. Negative words keep their two's-complement bits, so -1 gives
// four 0xFF bytes.
std::vector<uint8_t> le(std::initializer_list<int32_t> words)
{
  std::vector<uint8_t> v;
  for (int32_t w : words)
    for (int i = 0; i < 4; i++)
      v.push_back(uint8_t(uint32_t(w) >> (8 * i)));
  return v;
}

TEST(StreamBlocks, EmptyBlocksAreTheirLengthAndTag)
{
  VecSaveCB cb;
  cb.beginBlock();
  EXPECT_EQ(cb.getBlockLevel(), 1);
  cb.endBlock();
  // An empty untagged block is only its 4-byte length word, and that length is 0 because the word
  // does not count itself.
  EXPECT_EQ(cb.bytes, le({0}));

  VecSaveCB tagged;
  tagged.beginTaggedBlock(0x41424344);
  tagged.endBlock();
  // The length 4 counts the tag but not the length word.
  EXPECT_EQ(tagged.bytes, le({4, 0x41424344}));
  EXPECT_EQ(tagged.getBlockLevel(), 0);
}

TEST(StreamBlocks, ClosingAnInnerBlockPatchesOnlyItsOwnLength)
{
  VecSaveCB cb;
  cb.beginTaggedBlock(7);
  cb.writeInt(1);
  cb.beginBlock();
  cb.writeInt(2);
  cb.writeInt(3);
  cb.endBlock();
  cb.writeInt(4);
  cb.endBlock();
  // Outer length 24 = tag 4 + int 4 + inner header 4 + two ints 8 + int 4. Inner length 8 covers
  // only the 2 and the 3.
  EXPECT_EQ(cb.bytes, le({24, 7, 1, 8, 2, 3, 4}));
}

TEST(StreamBlocks, EndBlockLeavesTheReaderAtTheBlockEnd)
{
  // The length 12 covers 1, 2 and 3. The block runs from offset 4 to 16, and 99 sits after it.
  std::vector<uint8_t> data = le({12, 1, 2, 3, 99});
  InPlaceMemLoadCB cb(data.data(), (int)data.size());
  EXPECT_EQ(cb.beginBlock(), 12);
  EXPECT_EQ(cb.getBlockLength(), 12);
  EXPECT_EQ(cb.readInt(), 1);
  // Rest is block end 16 minus position 8.
  EXPECT_EQ(cb.getBlockRest(), 8);
  cb.endBlock();
  EXPECT_EQ(cb.tell(), 16) << "unread contents are skipped";

  cb.seekto(0);
  cb.beginBlock();
  for (int i = 0; i < 4; i++)
    cb.readInt();
  // Four ints put the position at 20, so rest is 16 - 20.
  EXPECT_EQ(cb.getBlockRest(), -4) << "negative once past the end";
  cb.endBlock();
  EXPECT_EQ(cb.tell(), 16) << "seeks back to the block end";
  EXPECT_EQ(cb.readInt(), 99);
}

TEST(StreamBlocks, TaggedBlockStartsBeforeItsTag)
{
  std::vector<uint8_t> data = le({8, 0x54414721, 5, 0x7FFFFFFF});
  InPlaceMemLoadCB cb(data.data(), (int)data.size());
  // Length 8 covers the tag and the 5. After the tag the position is 8, and the end is 4 + 8 = 12,
  // so rest is 4.
  EXPECT_EQ(cb.beginTaggedBlock(), 0x54414721);
  EXPECT_EQ(cb.getBlockLength(), 8);
  EXPECT_EQ(cb.getBlockRest(), 4);
  cb.endBlock();
  // Only the header is read here. Ending this block fails, as the table case for a block running
  // past the largest position shows.
  EXPECT_EQ(cb.beginBlock(), 0x7FFFFFFF) << "the largest length is accepted";
  EXPECT_EQ(cb.getBlockLevel(), 1);
  EXPECT_EQ(cb.getBlockRest(), 0x7FFFFFFF) << "start plus length is not wrapped";
}

TEST(StreamBlocks, RoundTripThroughAFile)
{
  TempDir dir;
  std::string name = dir / "blocks.bin";
  {
    FileSaveCB save(name.c_str());
    ASSERT_NE(save.fileHandle, 0u);
    save.beginTaggedBlock(0x31474154);
    write_padded_string(save, "hello");
    save.beginBlock();
    write_padded_string(save, "12345678");
    save.endBlock();
    save.writeInt(-1);
    save.endBlock();
    save.writeInt(0x55);
  }
  // 44 bytes: outer length and tag, "hello" record (4 + 5 padded to 8), inner length, "12345678"
  // record (4 + 8), then -1 and 0x55.
  EXPECT_EQ(read_file(name).size(), 4u + 4 + 12 + 4 + 12 + 4 + 4);

  FileLoadCB load(name.c_str());
  ASSERT_NE(load.fileHandle, 0u);
  EXPECT_EQ(load.beginTaggedBlock(), 0x31474154);
  String s;
  read_padded_string(load, s);
  EXPECT_STREQ(s.str(), "hello");
  EXPECT_EQ(s.length(), 5);
  EXPECT_EQ(load.beginBlock(), 12);
  // The inner contents are skipped without being read.
  load.endBlock();
  EXPECT_EQ(load.readInt(), -1);
  load.endBlock();
  EXPECT_EQ(load.readInt(), 0x55);
  // tryRead returns 0 once the file is exhausted.
  EXPECT_EQ(load.tryRead(&s, 1), 0);
}

TEST(StreamStrings, RecordsArePaddedToFourBytes)
{
  struct StrCase
  {
    const char *text;
    int consumed;
  };
  // consumed is the 4-byte length plus the text rounded up to a multiple of 4: "a" gives 4 + 4 =
  // 8, and "" gives 4 + 0.
  for (StrCase c : {StrCase{"abcde", 12}, StrCase{"abcdefgh", 12}, StrCase{"", 4}, StrCase{"a", 8}})
  {
    VecSaveCB save;
    write_padded_string(save, c.text);
    save.writeInt(0x77);
    ASSERT_EQ((int)save.bytes.size(), c.consumed + 4);

    InPlaceMemLoadCB a(save.bytes.data(), (int)save.bytes.size());
    // A 4-byte start buffer is too small for most cases. read_stream_string replaces the pointer
    // as needed, as the null start in the long-string test shows, and the result is freed through
    // the same allocator.
    char *str = (char *)string_allocator->alloc(4);
    read_stream_string(a, str);
    EXPECT_STREQ(str, c.text);
    EXPECT_EQ(a.tell(), c.consumed);
    EXPECT_EQ(a.readInt(), 0x77);
    string_allocator->free(str);

    InPlaceMemLoadCB b(save.bytes.data(), (int)save.bytes.size());
    // The String starts non-empty, which checks that reading replaces its text instead of
    // appending.
    String s("old text");
    read_padded_string(b, s);
    EXPECT_STREQ(s.str(), c.text);
    EXPECT_EQ(b.tell(), c.consumed);
  }
}

TEST(StreamStrings, LongStringsArriveWhole)
{
  std::string text(200000, 'q');
  // A single distinct byte deep in the text catches a read that drops or repeats a chunk.
  text[123456] = 'Z';
  VecSaveCB save;
  write_padded_string(save, text.c_str());
  InPlaceMemLoadCB cb(save.bytes.data(), (int)save.bytes.size());
  char *str = nullptr;
  read_stream_string(cb, str);
  EXPECT_EQ(std::string(str), text);
  string_allocator->free(str);
}

TEST(MemoryStreams, PositionsStayInsideTheData)
{
  char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  InPlaceMemLoadCB cb(data, 8);
  // Seeking to exactly the size is allowed.
  cb.seekto(8);
  EXPECT_EQ(cb.tell(), 8);
  cb.seekto(5);
  char out[10] = {};
  // tryRead clamps to the 3 bytes left and does not fail.
  EXPECT_EQ(cb.tryRead(out, 10), 3);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(cb.tell(), 8);
  EXPECT_EQ(cb.tryRead(out, 10), 0);
  // Null or zero-length reads at the end return without a fatal report.
  EXPECT_EQ(cb.tryRead(nullptr, 10), 0);
  cb.read(nullptr, 100);
  cb.read(out, 0);
  // A relative seek from 8 by -8 lands on the first byte.
  cb.seekrel(-8);
  EXPECT_EQ(cb.tell(), 0);
}

TEST(MemoryStreams, InPlaceStreamLeavesTheCallersBuffer)
{
  // The in-place stream only reads this buffer. The test frees it itself after checking that the
  // stream's destruction left the contents alone.
  char *buf = (char *)memstream_allocator->alloc(16);
  strcpy(buf, "kept");
  {
    InPlaceMemLoadCB cb(buf, 16);
    char c;
    cb.read(&c, 1);
  }
  EXPECT_STREQ(buf, "kept");
  memstream_allocator->free(buf);
}

TEST(MemoryStreams, ResizeKeepsThePrefixAndClampsThePosition)
{
  MemGeneralLoadCB cb;
  cb.resize(10);
  memcpy((void *)cb.data(), "0123456789", 10);
  cb.seekto(8);
  // Shrinking below the position clamps the position to the new size, 8 to 4.
  cb.resize(4);
  EXPECT_EQ(cb.size(), 4);
  EXPECT_EQ(cb.tell(), 4);
  cb.seekto(0);
  // Growing keeps the first 4 bytes, "0123".
  cb.resize(6);
  char out[4];
  cb.read(out, 4);
  EXPECT_EQ(memcmp(out, "0123", 4), 0);
  // Resizing to zero drops the data pointer as well as the size.
  cb.resize(0);
  EXPECT_EQ(cb.data(), nullptr);
  EXPECT_EQ(cb.size(), 0);
  EXPECT_EQ(cb.tell(), 0);
}

// Subclass that can put the read position where no valid stream would.
class BrokenMemLoadCB : public InPlaceMemLoadCB
{
public:
  BrokenMemLoadCB(const void *b, int s) : InPlaceMemLoadCB(b, s) {}
  // Writes the base class's curptr directly, bypassing the range checks of the seek calls.
  void setCurptr(int p) { curptr = p; }
};

struct ErrorCase
{
  const char *what;
  // Each case gets its own TempDir, so file cases have somewhere to create files.
  std::function<void(const TempDir &)> run;
  const char *message;
};

// Writes a 10-byte file and opens it with the given flags, for the handle-based stream cases.
file_ptr_t open_in(const TempDir &dir, const char *name, int flags)
{
  write_file(dir / name, std::string("0123456789"));
  return file_open((dir / name).c_str(), flags);
}

// Each entry triggers one misuse. The messages are kept character for character, spacing included,
// since they are matched against the fatal output.
const ErrorCase stream_errors[] = {
  {"save endBlock without block", [](const TempDir &) { VecSaveCB cb; cb.endBlock(); },
    "exception: SaveException(\"block not begun\", tell())"},
  {"negative block length", [](const TempDir &) {
     std::vector<uint8_t> d = le({-1}); InPlaceMemLoadCB cb(d.data(), 4); cb.beginBlock(); },
    "exception: LoadException(\"bad block header\",tell())"},
  {"negative tagged block length", [](const TempDir &) {
     std::vector<uint8_t> d = le({int32_t(0x80000000), 0}); InPlaceMemLoadCB cb(d.data(), 8); cb.beginTaggedBlock(); },
    "exception: LoadException(\"bad block header\", tell())"},
  {"block running past the largest position", [](const TempDir &) {
     // The header is accepted, but start 4 plus 0x7FFFFFFF exceeds the int range, so endBlock
     // reports a bad header.
     std::vector<uint8_t> d = le({0x7FFFFFFF, 0}); InPlaceMemLoadCB cb(d.data(), 8); cb.beginBlock(); cb.endBlock(); },
    "exception: LoadException(\"bad block header\", tell())"},
  {"block running past the data", [](const TempDir &) {
     // Length 100 fits in an int but runs past the 8 bytes, so endBlock's seek fails instead.
     std::vector<uint8_t> d = le({100, 0}); InPlaceMemLoadCB cb(d.data(), 8); cb.beginBlock(); cb.endBlock(); },
    "exception: LoadException(\"seek ofs out of range\",this->tell())"},
  {"load endBlock without block", [](const TempDir &) { InPlaceMemLoadCB cb(nullptr, 0); cb.endBlock(); },
    "exception: LoadException(\"endBlock without beginBlock\", tell())"},
  {"block length without block", [](const TempDir &) { InPlaceMemLoadCB cb(nullptr, 0); cb.getBlockLength(); },
    "exception: LoadException(\"block not begun\", tell())"},
  {"block rest without block", [](const TempDir &) { InPlaceMemLoadCB cb(nullptr, 0); cb.getBlockRest(); },
    "exception: LoadException(\"block not begun\", tell())"},
  {"negative string length", [](const TempDir &) {
     std::vector<uint8_t> d = le({-4}); InPlaceMemLoadCB cb(d.data(), 4); char *s = nullptr; read_stream_string(cb, s); },
    "exception: LoadException(\"bad string length\", cb.tell())"},
  {"string longer than its data", [](const TempDir &) {
     // The length is non-negative, so it passes the length check, and the read of its text then
     // fails.
     std::vector<uint8_t> d = le({0x7FFFFFF0, 1}); InPlaceMemLoadCB cb(d.data(), 8); String s; read_padded_string(cb, s); },
    "exception: LoadException(\"read error\",tell())"},
  {"save stream on a name that cannot be made", [](const TempDir &dir) {
     FileSaveCB cb((dir / "no/such/folder/x.bin").c_str()); cb.writeInt(1); },
    "exception: SaveException(\"file not open\",0)"},
  {"save tell without file", [](const TempDir &) { FileHandleSaveCB cb(0); cb.tell(); },
    "exception: SaveException(\"file not open\",0)"},
  {"save seek without file", [](const TempDir &) { FileHandleSaveCB cb(0); cb.seekto(0); },
    "exception: SaveException(\"file not open\", 0)"},
  {"save seektoend without file", [](const TempDir &) { FileHandleSaveCB cb(0); cb.seektoend(0); },
    "exception: SaveException(\"file not open\", 0)"},
  {"save seek before the start", [](const TempDir &dir) {
     FileHandleSaveCB cb(open_in(dir, "s.bin", DF_WRITE)); cb.seekto(-5); },
    "exception: SaveException(\"seek error\", tell())"},
  {"load read without file", [](const TempDir &) { FileLoadCB cb("no_such_file.bin"); cb.readInt(); },
    "exception: LoadException(\"file not open\",0)"},
  {"load tell without file", [](const TempDir &) { FileHandleLoadCB cb(0); cb.tell(); },
    "exception: LoadException(\"file not open\",0)"},
  {"load short read", [](const TempDir &dir) {
     // The file holds 10 bytes, so reading 20 fails.
     FileHandleLoadCB cb(open_in(dir, "r.bin", DF_READ)); char b[20]; cb.read(b, 20); },
    "exception: LoadException(\"read error\", tell())"},
  {"load seek before the start", [](const TempDir &dir) {
     FileHandleLoadCB cb(open_in(dir, "r.bin", DF_READ)); cb.seekto(-1); },
    "exception: LoadException(\"seek error\", tell())"},
  {"load relative seek before the start", [](const TempDir &dir) {
     FileHandleLoadCB cb(open_in(dir, "r.bin", DF_READ)); cb.seekrel(-1); },
    "exception: LoadException(\"seek error\",tell())"},
  {"memory read past the end", [](const TempDir &) {
     char d[4] = {}; InPlaceMemLoadCB cb(d, 4); char b[5]; cb.read(b, 5); },
    "exception: LoadException(\"read error\",tell())"},
  {"memory seek past the end", [](const TempDir &) { char d[4] = {}; InPlaceMemLoadCB cb(d, 4); cb.seekto(5); },
    "exception: LoadException(\"seek ofs out of range\",this->tell())"},
  {"memory relative seek before the start", [](const TempDir &) { char d[4] = {}; InPlaceMemLoadCB cb(d, 4); cb.seekrel(-1); },
    "exception: LoadException(\"seek ofs out of range\",this->tell())"},
  {"memory position out of range", [](const TempDir &) {
     // Position 9 lies past the 4-byte data, and tell reports it.
     char d[4] = {}; BrokenMemLoadCB cb(d, 4); cb.setCurptr(9); cb.tell(); },
    "exception: LoadException(\"invalid curptr\",0)"},
};

// No thread runs in these tests, so the death tests may simply fork.
class StreamErrors : public FileLayerTest
{
protected:
  void SetUp() override
  {
    FileLayerTest::SetUp();
    // The fast style forks the process without re-running the test binary.
    GTEST_FLAG_SET(death_test_style, "fast");
  }
};

TEST_F(StreamErrors, EachErrorStopsWithItsReport)
{
  for (const ErrorCase &c : stream_errors)
  {
    // A new directory for each case keeps files from one case out of the next.
    TempDir dir;
    EXPECT_EXIT(c.run(dir), ::testing::ExitedWithCode(1), fatal_text(c.message)) << c.what;
  }
}

TEST_F(StreamErrors, WritingToAnImageFileIsAWriteError)
{
  std::vector<uint8_t> file;
  // Builds an image holding one three-byte file and mounts it from memory.
  ASSERT_TRUE(vromfs_build_image({{"f.txt", {'a', 'b', 'c'}}}, false, file));
  mount_vromfs(load_vromfs_from_mem(file.data(), (int)file.size()));
  // Lookup by the uppercase name finds the lowercase entry.
  EXPECT_EQ(read_engine_file("F.TXT"), "abc");

  file_ptr_t fp = file_open("f.txt", DF_READ);
  ASSERT_TRUE(file_is_in_memory(fp));
  FileHandleSaveCB cb(fp);
  // A zero-length write to the in-memory file returns, while a one-byte write stops with a write
  // error.
  cb.write("x", 0);
  EXPECT_EXIT(cb.write("x", 1), ::testing::ExitedWithCode(1), fatal_text("exception: SaveException(\"write error\", tell())"));
  file_close(fp);
}
} // namespace
