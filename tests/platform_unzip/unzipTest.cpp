/*
 * Checks the archive reader against archives that ZipWriter builds in memory, some with recorded
 * fields falsified on purpose. Each test builds the bytes, opens them with openMemory or from a
 * temporary file with open, and reads entries back by index through extract, check or
 * extractToFile. Each read is judged by its content or by its UnzipResult code. Damage is applied
 * either through per-entry writer hooks or by cutting and patching a built archive's bytes. The
 * last test extracts a whole archive into a folder with a size cap and a stop callback.
 */
#include <unzip/ost_unzip.h>
#include <zipWriter.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

// Extracts entry i into a buffer one byte longer than its recorded size, so an empty entry still
// gets a real pointer, and returns exactly the recorded size in bytes. The result is a non-fatal
// expectation tagged with the entry name, so a failed extract still returns whatever the buffer
// holds.
static std::string unzip_text(UnzipArchive &zip, int i, UnzipResult expect = UNZ_OK)
{
  std::vector<char> buf(zip.entry(i).size + 1);
  EXPECT_EQ(zip.extract(i, buf.data()), expect) << zip.entry(i).name;
  return std::string(buf.data(), zip.entry(i).size);
}

// Deterministic pseudo-random bytes from a fixed seed, so equal n always gives equal strings and
// tests rebuild the expected content instead of storing it. Each byte is the top 8 bits of a
// 32-bit multiply-add step that wraps in uint32_t.
static std::string unzip_noise(size_t n)
{
  std::string s(n, 0);
  uint32_t x = 12345;
  for (char &c : s)
  {
    x = x * 1103515245 + 12345;
    c = char(x >> 24);
  }
  return s;
}

TEST(Unzip, StoredAndDeflatedEntriesFromMemoryAndFromFile)
{
  ZipWriter w;
  // A 9-byte pattern repeated 100000 times, so this entry compresses well, unlike the noise
  // entries.
  std::string text(100000, 0);
  for (size_t i = 0; i < text.size(); i++)
    text[i] = "abcdefgh\n"[i % 9];
  w.add("text.txt", text);
  w.add("noise.bin", unzip_noise(300000)); // incompressible: deflate's stored blocks, read in chunks
  // Method 0 stores the bytes uncompressed, which exercises the second read path next to the
  // deflated entries.
  w.add("stored.bin", unzip_noise(1000), 0);
  w.addFolder("folder/");
  w.add("empty", "");
  w.comment = "an archive comment";
  std::vector<uint8_t> bytes = w.build();

  // mkstemp fills in the XXXXXX, so the same bytes can also be opened by path.
  char path[] = "/tmp/ostrel_unzip_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  close(fd);

  // Runs the same checks twice: pass 0 reads from memory, pass 1 reads from the file.
  for (int from_file = 0; from_file < 2; from_file++)
  {
    UnzipArchive zip;
    ASSERT_EQ(from_file ? zip.open(path) : zip.openMemory(bytes.data(), bytes.size()), UNZ_OK);
    // Entries are indexed in add order, so indexes 0 to 4 are text, noise, stored, folder and
    // empty.
    ASSERT_EQ(zip.count(), 5);
    EXPECT_FALSE(zip.truncated());
    EXPECT_EQ(zip.find("noise.bin"), 1);
    // Lookup is exact and case-sensitive.
    EXPECT_EQ(zip.find("NOISE.bin"), -1);
    EXPECT_EQ(unzip_text(zip, 0), text);
    EXPECT_EQ(unzip_text(zip, 1), unzip_noise(300000));
    EXPECT_EQ(unzip_text(zip, 2), unzip_noise(1000));
    EXPECT_TRUE(zip.entry(3).isFolder());
    EXPECT_EQ(zip.entry(4).size, 0u);
    EXPECT_EQ(unzip_text(zip, 4), "");
    // Index 5 equals count() and -1 lies below zero; both are refused as out of range, and nullptr
    // is passed because no data is written.
    EXPECT_EQ(zip.extract(5, nullptr), UNZ_ERR_RANGE);
    EXPECT_EQ(zip.extract(-1, nullptr), UNZ_ERR_RANGE);
  }
  unlink(path);
}

TEST(Unzip, FalsifiedEntriesAreRefusedWithTheirReason)
{
  ZipWriter w;
  // 10000 bytes in all, half noise and half one repeated letter; the "longer" and "shorter" cases
  // record 10001 and 9999 against this length.
  std::string data = unzip_noise(5000) + std::string(5000, 'z');
  struct Case
  {
    const char *name;
    void (*falsify)(ZipWriterEntry &);
    UnzipResult expect;
  } cases[] = {
    {"crc", [](ZipWriterEntry &e) { e.crcXor = 0x100; }, UNZ_ERR_CRC},
    {"encrypted", [](ZipWriterEntry &e) { e.extraFlags = 1; }, UNZ_ERR_ENCRYPTED},
    {"strong", [](ZipWriterEntry &e) { e.extraFlags = 0x40; }, UNZ_ERR_ENCRYPTED},
    {"lzma", [](ZipWriterEntry &e) { e.recordedMethod = 14; }, UNZ_ERR_METHOD},
    {"stored-as-deflated", [](ZipWriterEntry &e) { e.method = 0, e.recordedMethod = 8; }, UNZ_ERR_DATA},
    {"deflated-as-stored", [](ZipWriterEntry &e) { e.recordedMethod = 0; }, UNZ_ERR_SIZE},
    {"longer", [](ZipWriterEntry &e) { e.recordedSize = 10001; }, UNZ_ERR_DATA},
    {"shorter", [](ZipWriterEntry &e) { e.recordedSize = 9999; }, UNZ_ERR_DATA},
    {"no-data", [](ZipWriterEntry &e) { e.recordedCompSize = 0; }, UNZ_ERR_SIZE},
    {"cut-data", [](ZipWriterEntry &e) { e.recordedCompSize = 100; }, UNZ_ERR_DATA},
    {"ratio", [](ZipWriterEntry &e) { e.recordedSize = 0x70000000; }, UNZ_ERR_SIZE},
    {"past-end", [](ZipWriterEntry &e) { e.recordedCompSize = 0x00FFFFFF; }, UNZ_ERR_RANGE},
    {"offset", [](ZipWriterEntry &e) { e.recordedOffset = 0x00FFFFFF; }, UNZ_ERR_RANGE},
    {"offset-into-data", [](ZipWriterEntry &e) { e.recordedOffset = 40; }, UNZ_ERR_RANGE},
    {"zip64-size", [](ZipWriterEntry &e) { e.recordedSize = 0xFFFFFFFF; }, UNZ_ERR_ZIP64},
    {"zip64-offset", [](ZipWriterEntry &e) { e.recordedOffset = 0xFFFFFFFF; }, UNZ_ERR_ZIP64},
  };
  // Each case builds a fresh two-entry archive and falsifies only the second entry, then checks
  // that the untouched first entry still reads as "pad".
  for (const Case &c : cases)
  {
    ZipWriter one;
    one.add("pad.txt", "pad");
    c.falsify(one.add(c.name, data));
    std::vector<uint8_t> bytes = one.build();
    UnzipArchive zip;
    ASSERT_EQ(zip.openMemory(bytes.data(), bytes.size()), UNZ_OK) << c.name;
    ASSERT_EQ(zip.count(), 2);
    // The "ratio" and "zip64-size" cases record sizes of 20000 or more, and those get a 1-byte
    // buffer; they are expected to fail before any data is written.
    std::vector<char> buf(zip.entry(1).size < 20000 ? 20000 : 1);
    // check runs first and extract only when it passes, so a case's expected reason may come from
    // either stage.
    UnzipResult r = zip.check(1);
    if (r == UNZ_OK)
      r = zip.extract(1, buf.data());
    EXPECT_EQ(r, c.expect) << c.name << ": " << unzip_result_text(r);
    EXPECT_EQ(unzip_text(zip, 0), "pad") << c.name;
  }
}

TEST(Unzip, ArchiveLevelDamage)
{
  ZipWriter w;
  w.add("a.txt", "aaa");
  w.add("b.txt", "bbb");
  std::vector<uint8_t> good = w.build();

  UnzipArchive zip;
  // Ten bytes cannot hold an end record, so the archive is refused as a format error.
  EXPECT_EQ(zip.openMemory(good.data(), 10), UNZ_ERR_FORMAT);
  EXPECT_EQ(zip.openMemory("", 0), UNZ_ERR_FORMAT);
  EXPECT_EQ(zip.open("/nonexistent/x.zip"), UNZ_ERR_OPEN);
  // A path that names a folder fails at open, like a missing file.
  EXPECT_EQ(zip.open("/tmp"), UNZ_ERR_OPEN);

  // A copy of the same writer with a zip64 locator added; the whole archive is refused.
  ZipWriter z64 = w;
  z64.zip64Locator = true;
  std::vector<uint8_t> b64 = z64.build();
  EXPECT_EQ(zip.openMemory(b64.data(), b64.size()), UNZ_ERR_ZIP64);

  // A central directory cut at every length keeps the whole records before the cut.
  size_t cd_start = good.size() - 22 - (46 + 5) * 2;
  // Keeps the first cut bytes of the directory and appends the original end record. For example,
  // cut 60 gives 60/51 = 1 whole record and a truncated archive; cut 102 gives 2 records and no
  // truncation.
  for (size_t cut = 0; cut <= (46 + 5) * 2; cut++)
  {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + cd_start + cut);
    bytes.insert(bytes.end(), good.end() - 22, good.end());
    ASSERT_EQ(zip.openMemory(bytes.data(), bytes.size()), UNZ_OK) << cut;
    int whole = int(cut / 51);
    EXPECT_EQ(zip.count(), whole) << cut;
    EXPECT_EQ(zip.truncated(), cut < 102) << cut;
    for (int i = 0; i < zip.count(); i++)
      EXPECT_EQ(unzip_text(zip, i), i ? "bbb" : "aaa");
  }

  // The end record's offset past itself.
  std::vector<uint8_t> bad = good;
  // Byte size-6 is the lowest byte of the end record's little-endian directory offset (record
  // offset 16). 0xFF makes it point past the end record of this roughly 200-byte archive.
  bad[bad.size() - 6] = 0xFF;
  EXPECT_EQ(zip.openMemory(bad.data(), bad.size()), UNZ_ERR_FORMAT);
  // A comment length that does not reach the end of the file.
  bad = good;
  // The last two bytes are the comment length, and 5 claims a comment the file does not have.
  bad[bad.size() - 2] = 5;
  EXPECT_EQ(zip.openMemory(bad.data(), bad.size()), UNZ_ERR_FORMAT);
}

TEST(Unzip, NamesAndLinks)
{
  ZipWriter w;
  // A 9-byte name with a NUL after "zero". The reader reports the name cut at the NUL and sets
  // nameHasZero.
  w.add(std::string("zero\0name", 9), "z");
  w.addSymlink("link", "/etc/passwd");
  w.add("plain", "p");
  std::vector<uint8_t> bytes = w.build();
  UnzipArchive zip;
  ASSERT_EQ(zip.openMemory(bytes.data(), bytes.size()), UNZ_OK);
  EXPECT_TRUE(zip.entry(0).nameHasZero);
  EXPECT_EQ(zip.entry(0).name, "zero");
  EXPECT_TRUE(zip.entry(1).isSymlink());
  EXPECT_FALSE(zip.entry(2).isSymlink());

  struct Case
  {
    const char *name;
    bool safe;
  } cases[] = {
    {"a.txt", true},
    {"sub/dir/a.txt", true},
    {"sub\\a.txt", true},
    {"./a.txt", true},
    {"..a/b..", true},
    {"a/.../b", true},
    {"../a", false},
    {"a/../../b", false},
    {"a/..", false},
    {"..\\a", false},
    {"a\\..\\..\\b", false},
    {"/etc/x", false},
    {"\\x", false},
    {"C:x", false},
    {"c:\\x", false},
    {"a:b", false},
    {"", false},
  };
  // Judging by the cases, a safe name is non-empty, has no ".." component under either separator,
  // does not start with a slash or backslash, and contains no colon. "..a/b.." and "a/.../b" pass
  // because only a whole ".." component counts.
  for (const Case &c : cases)
    EXPECT_EQ(unzip_name_is_safe(c.name), c.safe) << c.name;
}

TEST(Unzip, ExtractToFileReplacesALinkInsteadOfWritingThroughIt)
{
  char dir[] = "/tmp/ostrel_unzip_dir_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d = dir;
  FILE *f = fopen((d + "/target").c_str(), "wb");
  fputs("target", f);
  fclose(f);
  // "out" is a link to "target". Extracting to "out" must replace the link, not write new content
  // into "target".
  ASSERT_EQ(symlink((d + "/target").c_str(), (d + "/out").c_str()), 0);

  ZipWriter w;
  w.add("x", "new content");
  std::vector<uint8_t> bytes = w.build();
  UnzipArchive zip;
  ASSERT_EQ(zip.openMemory(bytes.data(), bytes.size()), UNZ_OK);
  EXPECT_EQ(zip.extractToFile(0, (d + "/out").c_str()), UNZ_OK);
  struct stat st;
  // lstat inspects the link path itself, so S_ISREG shows that the link was replaced by a regular
  // file.
  ASSERT_EQ(lstat((d + "/out").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Zeroed, and at most 63 bytes are read, so the buffer stays terminated for EXPECT_STREQ.
  char buf[64] = {};
  f = fopen((d + "/target").c_str(), "rb");
  fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  EXPECT_STREQ(buf, "target");
  unlink((d + "/out").c_str());
  unlink((d + "/target").c_str());
  rmdir(dir);
}

// The cap is checked against the recorded sizes before anything is written; the stop question
// is asked before each entry and after each block, and ends the extraction at once.
static int stop_after_blocks = 0;
// Decrements the shared counter on every question and answers stop once it goes below zero. With 0
// the first question stops; with 2 the third question stops.
static bool stop_counted() { return --stop_after_blocks < 0; }

TEST(Unzip, FolderExtractionKeepsToItsCapAndStops)
{
  char dir[] = "/tmp/ostrel_unzip_cap_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d = dir, archive = d + "/a.zip";
  ZipWriter w;
  // 3 MiB each, so the recorded total is 6 MiB, 6291456 bytes.
  w.addFill("one.bin", 3u << 20, 'a');
  w.addFill("two.bin", 3u << 20, 'b');
  ASSERT_TRUE(w.write(archive.c_str()));

  struct Case
  {
    const char *what;
    uint64_t cap;
    int blocks; // stop after this many questions (-1: never)
    UnzipResult result;
    bool oneWhole, twoStarted;
  } cases[] = {
    {"no limits", 0, -1, UNZ_OK, true, true},
    {"cap at the recorded total", 6u << 20, -1, UNZ_OK, true, true},
    {"one byte under it", (6u << 20) - 1, -1, UNZ_ERR_TOO_BIG, false, false},
    {"stop before the first entry", 0, 0, UNZ_STOPPED, false, false},
    {"stop inside the first entry", 0, 2, UNZ_STOPPED, false, false},
  };
  for (const Case &c : cases)
  {
    std::string out = d + "/out";
    // Each case starts without an output folder, so files left by an earlier case cannot satisfy
    // this case's checks.
    std::filesystem::remove_all(out);
    UnzipLimits limits;
    limits.maxTotalSize = c.cap;
    stop_after_blocks = c.blocks;
    // Case value -1 installs no stop callback, so the counter is never consulted.
    limits.stopRequested = c.blocks >= 0 ? stop_counted : nullptr;
    EXPECT_EQ(unzip_archive_to_folder(archive.c_str(), out.c_str(), limits), c.result) << c.what;
    struct stat st;
    // Counts one.bin as whole only at its full 3 MiB size, so a partly written file fails this
    // check.
    EXPECT_EQ(stat((out + "/one.bin").c_str(), &st) == 0 && st.st_size == (3 << 20), c.oneWhole) << c.what;
    EXPECT_EQ(access((out + "/two.bin").c_str(), F_OK) == 0, c.twoStarted) << c.what;
  }
  std::filesystem::remove_all(d);
}
