/*
 * Builds VRFS images from a file tree, stored or zlib-packed, and checks how they load, mount and
 * serve files. vromfs_build_image or the external packer turns entries into image bytes.
 * load_vromfs_from_mem or load_vromfs_file turns the bytes into a VromfsImage whose names are
 * lower-cased and sorted. mount_vromfs puts the image in front of the base paths, so the file
 * layer serves plain reads from memory and other opens from disk. Broken images are made by
 * editing one header or body field of a valid image, and each must load as null with a given
 * reason.
 */
#include "ostrelPaths.h"
#include "ioTestUtil.h"
#include "vromfsPack.h"
#include <nameMap/sortedNameSpy.h>
#include <ioSys/ost_fileIo.h>
#include <functional>
#include <string.h>
#include <zlib.h>

namespace
{
using namespace iotest;

// A small tree with folders, a size-0 file, mixed letter case and binary content.
std::vector<VromfsPackEntry> sample_tree()
{
  std::vector<VromfsPackEntry> t;
  // Copies the string's bytes into a new entry, so text and binary entries share one form.
  auto add = [&t](const char *name, const std::string &data) { t.push_back({name, std::vector<uint8_t>(data.begin(), data.end())}); };
  add("Config/Settings.blk", "video{ mode:t=\"windowed\" }\n");
  add("Config/gameparams.blk", "debug{}\n");
  // 5000 bytes, sized for the seek test: from offset 4990 only 10 bytes are left to read.
  add("scripts/main.nut", std::string(5000, 'n'));
  add("zzz.txt", "last");
  add("aaa.txt", "first");
  // Size 0, so the image holds the name but never serves it.
  add("empty.bin", "");
  std::vector<uint8_t> bin = make_test_bytes(70000, 7);
  // Seventh and largest entry; the table tests expect a count of 7.
  t.push_back({"data/level.bin", bin});
  return t;
}

std::vector<uint8_t> build(const std::vector<VromfsPackEntry> &tree, bool packed)
{
  std::vector<uint8_t> img;
  std::string err;
  // A failed build is recorded with the packer's error text, but the image is still returned, so
  // callers go on.
  EXPECT_TRUE(vromfs_build_image(tree, packed, img, &err)) << err;
  return img;
}

class PackedImage : public FileLayerTest
{
protected:
  TempDir dir;

  // Builds, loads from memory and mounts the sample tree, then returns the image so tests can
  // compare its entries with lookup results.
  VromfsImage *mountBuilt(bool packed)
  {
    std::vector<uint8_t> img = build(sample_tree(), packed);
    VromfsImage *v = load_vromfs_from_mem(img.data(), (int)img.size());
    EXPECT_NE(v, nullptr);
    mount_vromfs(v);
    return v;
  }
};

TEST_F(PackedImage, StoredAndPackedBodiesLoadToIdenticalTables)
{
  std::vector<uint8_t> stored = build(sample_tree(), false), packed = build(sample_tree(), true);
  // Packing must shrink the image; the 5000 repeated bytes alone compress well.
  EXPECT_LT(packed.size(), stored.size());
  write_file(dir / "stored/ob.vromfs.bin", stored);
  write_file(dir / "packed/ob.vromfs.bin", packed);

  // With no name given, the load finds the ob.vromfs.bin written under the current base path, so
  // the two loads differ only in their base.
  addBase(dir.base() + "stored/");
  VromfsImage *a = load_vromfs_file();
  // Dropping the stored folder keeps the second load from finding the stored image again.
  clear_base_paths();
  addBase(dir.base() + "packed/");
  VromfsImage *b = load_vromfs_file();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->count, 7);
  ASSERT_EQ(a->bodySize, b->bodySize);
  // Equal bodies byte for byte: inflating the packed body gives exactly the stored body.
  EXPECT_EQ(memcmp(a->body, b->body, a->bodySize), 0);
  for (int i = 0; i < a->count; i++)
  {
    EXPECT_STREQ(a->name(i), b->name(i));
    EXPECT_EQ(a->size(i), b->size(i));
    if (i)
    {
      // Strict order, so the table also holds no duplicates.
      EXPECT_LT(strcmp(a->name(i - 1), a->name(i)), 0) << "names are sorted";
    }
  }
  EXPECT_STREQ(a->name(0), "aaa.txt");
  EXPECT_STREQ(a->name(1), "config/gameparams.blk");
  // Lower case decides the order: "Config/..." kept as written would sort before "aaa.txt", since
  // 'C' comes before 'a' in ASCII.
  EXPECT_STREQ(a->name(2), "config/settings.blk") << "stored in lower case";
  free_vromfs_image(a);
  free_vromfs_image(b);
}

TEST_F(PackedImage, LookupNormalisesAndLowerCasesTheName)
{
  mountBuilt(true);
  int size = -1;
  // Backslashes and upper case must both map to the stored "config/settings.blk".
  const char *data = vromfs_find_file("Config\\Settings.BLK", &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, size), "video{ mode:t=\"windowed\" }\n");
  // Surrounding spaces, "./" and "x/.." are removed first, leaving "scripts/main.nut".
  EXPECT_NE(vromfs_find_file("  ./scripts/x/../MAIN.nut ", &size), nullptr);
  EXPECT_EQ(size, 5000);

  // A prefix of a name, a name past the last one, a missing file, the empty name and a folder that
  // exists only as a path prefix must all miss.
  for (const char *miss : {"aa.txt", "zzzz.txt", "config/none.blk", "", "config"})
  {
    size = -1;
    EXPECT_EQ(vromfs_find_file(miss, &size), nullptr) << miss;
    // A miss sets the size to 0 instead of leaving the caller's value.
    EXPECT_EQ(size, 0);
  }
  // The two ends of the sorted table must still be found.
  EXPECT_NE(vromfs_find_file("aaa.txt", &size), nullptr) << "the first name";
  EXPECT_NE(vromfs_find_file("ZZZ.TXT", &size), nullptr) << "the last name";
}

// Every file of the image is found by its name in the image's sorted name list; a miss asks the
// same list.
TEST_F(PackedImage, LookupsGoThroughTheSortedNameSearch)
{
  VromfsImage *v = mountBuilt(true);
  for (int i = 0; i < v->count; i++)
  {
    // Resets the spy's counters, so each lookup is counted on its own.
    SortedNameSpy::clear();
    int size = -1;
    const char *data = vromfs_find_file(v->name(i), &size);
    EXPECT_EQ(SortedNameSpy::calls, 1) << v->name(i);
    // The search is given the image's whole name table, in image order.
    ASSERT_EQ(SortedNameSpy::lastCount, v->count);
    EXPECT_EQ(SortedNameSpy::lastNames[i], v->name(i));
    // Same pointer: the data is served in place from the image body.
    EXPECT_EQ(data, v->data(i)) << v->name(i);
    EXPECT_EQ(size, v->size(i));
  }
  SortedNameSpy::clear();
  int size = -1;
  EXPECT_EQ(vromfs_find_file("config/none.blk", &size), nullptr);
  // A miss also costs exactly one search.
  EXPECT_EQ(SortedNameSpy::calls, 1);
}

TEST_F(PackedImage, WithoutAMountedImageNothingIsFound)
{
  // Nothing is mounted here, so even a name from the sample tree misses and the size becomes 0.
  int size = -1;
  EXPECT_EQ(vromfs_find_file("aaa.txt", &size), nullptr);
  EXPECT_EQ(size, 0);
}

TEST_F(PackedImage, PlainReadsAreServedFromMemoryOtherOpensFromDisk)
{
  mountBuilt(false);
  addBase(dir.base());
  // A disk file with other content shows which source each open used.
  write_file(dir / "aaa.txt", "disk version");

  file_ptr_t fp = file_open("aaa.txt", DF_READ);
  ASSERT_NE(fp, 0u);
  EXPECT_TRUE(file_is_in_memory(fp));
  // Memory handles are expected to carry the low bit set.
  EXPECT_EQ(fp & 1, 1u);
  // 5 bytes, the image's "first", not the 12-byte disk text.
  EXPECT_EQ(file_length(fp), 5);
  EXPECT_EQ(file_write(fp, "x", 1), 0) << "image files take no writes";
  EXPECT_EQ(file_printf(fp, "x"), 0);
  file_close(fp);
  EXPECT_EQ(read_engine_file("aaa.txt"), "first");
  // A read-write open skips the image and reaches the disk copy.
  EXPECT_EQ(read_engine_file("aaa.txt", DF_RDWR), "disk version");
}

TEST_F(PackedImage, ReadingAnImageFileStopsAtItsEnd)
{
  mountBuilt(true);
  file_ptr_t fp = file_open("scripts/main.nut", DF_READ);
  ASSERT_NE(fp, 0u);
  char buf[100];
  EXPECT_EQ(file_seek_to(fp, 4990), 0);
  // Reading 100 bytes from offset 4990 returns only the 10 bytes left; the next read returns 0.
  EXPECT_EQ(file_read(fp, buf, 100), 10);
  EXPECT_EQ(file_read(fp, buf, 100), 0);
  EXPECT_EQ(file_seek_to(fp, 5001), -1);
  // End 5000 plus -5000 gives position 0, the file's start.
  EXPECT_EQ(file_seek_to_end(fp, -5000), 0);
  EXPECT_EQ(file_tell(fp), 0);
  // Moving before the start fails and returns -1.
  EXPECT_EQ(file_seek_rel(fp, -1), -1);
  file_close(fp);
}

TEST_F(PackedImage, EmptyFilesAreNeverServedFromTheImage)
{
  mountBuilt(true);
  addBase(dir.base());
  // The image names empty.bin, yet it counts as absent until a disk copy appears.
  EXPECT_FALSE(file_exists("empty.bin"));
  EXPECT_EQ(file_open("empty.bin", DF_READ), 0u);
  write_file(dir / "empty.bin", "on disk");
  EXPECT_TRUE(file_exists("empty.bin"));
  EXPECT_EQ(read_engine_file("empty.bin"), "on disk");
}

// The same tree, loose in base paths or packed by the tool, reads the same through
// every entry point of the file layer, with the base paths searched in the same order.
TEST_F(PackedImage, PackedTreeIsServedExactlyAsTheLooseFiles)
{
  TempDir loose, shadow;
  // Only non-empty entries go on disk, matching what the image can serve.
  for (const VromfsPackEntry &e : sample_tree())
    if (!e.data.empty()) // empty files are never served from an image
      write_file(loose / e.name, e.data);
  write_file(shadow / "only_shadow.txt", "shadow");
  // A second copy of Config/Settings.blk in the later base path: it must lose to both the loose
  // file and the image.
  write_file(shadow / "Config/Settings.blk", "shadowed");

  std::string image = dir / "ob.vromfs.bin";
  // Runs the packer tool on the loose folder; any nonzero exit status fails the test.
  std::string cmd = std::string(VROMFS_PACKER) + " " + loose.path.string() + " " + image;
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

  // Case and slash variants, a "./" prefix, a file found only in the shadow path and a missing
  // name.
  const char *names[] = {"Config/Settings.blk", "config\\SETTINGS.blk", "./scripts/main.nut", "data/level.bin",
    "zzz.txt", "aaa.txt", "config/gameparams.blk", "only_shadow.txt", "missing.txt"};
  // Gives three views per name: the whole read, existence and a streamed read in 1000-byte pieces,
  // which stays empty when no handle opens.
  auto snapshot = [&names]() {
    std::vector<std::string> out;
    for (const char *n : names)
    {
      out.push_back(read_engine_file(n));
      out.push_back(file_exists(n) ? "exists" : "absent");
      FileLoadCB cb(n);
      std::string streamed;
      if (cb.fileHandle)
      {
        char buf[1000];
        for (int k; (k = cb.tryRead(buf, sizeof(buf))) > 0;)
          streamed.append(buf, k);
      }
      out.push_back(streamed);
    }
    return out;
  };

  addBase(loose.base());
  addBase(shadow.base());
  // From disk the loose folder is searched first and the shadow folder second.
  std::vector<std::string> from_disk = snapshot();

  clear_base_paths();
  // Strips the 13 characters of "ob.vromfs.bin", leaving the image's folder with its trailing
  // separator.
  addBase(image.substr(0, image.size() - strlen("ob.vromfs.bin")));
  VromfsImage *img = load_vromfs_file();
  ASSERT_NE(img, nullptr);
  mount_vromfs(img);
  // Swaps the loose folder for one that does not exist, so loose names can only come from the
  // image, while the shadow folder stays second.
  clear_base_paths();
  addBase(dir.base() + "nowhere/");
  addBase(shadow.base());
  std::vector<std::string> from_image = snapshot();

  ASSERT_EQ(from_disk.size(), from_image.size());
  for (size_t i = 0; i < from_disk.size(); i++)
    EXPECT_TRUE(from_disk[i] == from_image[i]) << names[i / 3] << ", view " << i % 3;
  EXPECT_EQ(from_image[0], "video{ mode:t=\"windowed\" }\n") << "the image comes before every base path";
}

// Each case breaks one field of a valid image; the loader answers null for all.
struct CorruptCase
{
  // Label printed with each failed expectation.
  const char *what;
  bool packed;
  // Edits either the file bytes or the body; a body edit makes the test repack, so the header
  // still matches it.
  std::function<void(std::vector<uint8_t> &file, std::vector<uint8_t> &body)> breakIt;
  const char *why; // what the loader says is wrong
};

// Reads and writes native-endian 32-bit values at any byte offset; memcpy needs no alignment.
void put32(std::vector<uint8_t> &v, size_t at, int32_t x) { memcpy(&v[at], &x, 4); }
int32_t get32(const std::vector<uint8_t> &v, size_t at)
{
  int32_t x;
  memcpy(&x, &v[at], 4);
  return x;
}

// Wraps a body in a header: the 8-byte magic, the body size at offset 8 and, for packed images,
// the compressed length at offset 12. A stored 1000-byte body gives VROMFS_HEADER_SIZE + 1000
// bytes with the body copied after the header.
std::vector<uint8_t> repack(const std::vector<uint8_t> &body, bool packed)
{
  std::vector<uint8_t> out(VROMFS_HEADER_SIZE + body.size());
  memcpy(out.data(), "VRFS\0\0PC", 8);
  put32(out, 8, (int32_t)body.size());
  if (!packed)
  {
    std::copy(body.begin(), body.end(), out.begin() + VROMFS_HEADER_SIZE);
    return out;
  }
  // Packed images keep only the header and append the zlib stream after it.
  out.resize(VROMFS_HEADER_SIZE);
  // compressBound gives room for any input; compress then sets len to the real length.
  uLongf len = compressBound(body.size());
  std::vector<uint8_t> z(len);
  compress(z.data(), &len, body.data(), body.size());
  put32(out, 12, (int32_t)len);
  out.insert(out.end(), z.begin(), z.begin() + len);
  return out;
}

// File edits hit the magic (byte 3), the platform tag (byte 6), the body size at 8, the packed
// size at 12 or bytes 20 to 59 of the zlib stream. Body edits use offsets 0 and 4 for the name
// table's offset and count, and 8 and 12 for the file table's offset and count; some follow those
// offsets into the tables. The inflate cases shift the stated body size by 16 either way.
const CorruptCase corrupt_cases[] = {
  {"short header", false, [](auto &f, auto &) { f.resize(12); }, "truncated"},
  {"wrong magic", false, [](auto &f, auto &) { f[3] = 'X'; }, "not a VRFS image"},
  {"wrong platform tag", true, [](auto &f, auto &) { f[6] = 'X'; }, "not a VRFS image"},
  {"truncated stored body", false, [](auto &f, auto &) { f.pop_back(); }, "truncated"},
  {"truncated packed body", true, [](auto &f, auto &) { f.erase(f.end() - 3, f.end()); }, "truncated"},
  {"huge body size", true, [](auto &f, auto &) { put32(f, 8, 0x7FFFFFF0); }, "a bad header"},
  {"body size below its header", false, [](auto &f, auto &) { put32(f, 8, 8); }, "a bad header"},
  {"negative packed size", true, [](auto &f, auto &) { put32(f, 12, -5); }, "a bad header"},
  {"packed size beyond the file", true, [](auto &f, auto &) { put32(f, 12, get32(f, 12) + 100); }, "truncated"},
  {"inflates short of the body size", true, [](auto &f, auto &) { put32(f, 8, get32(f, 8) + 16); }, "its packed body does not inflate"},
  {"inflates beyond the body size", true, [](auto &f, auto &) { put32(f, 8, get32(f, 8) - 16); }, "its packed body does not inflate"},
  {"corrupt zlib data", true, [](auto &f, auto &) { for (size_t i = 20; i < 60; i++) f[i] ^= 0x5A; }, "its packed body does not inflate"},
  {"name table outside the body", false, [](auto &, auto &b) { put32(b, 0, (int32_t)b.size() - 8); }, "a bad directory"},
  {"negative name count", false, [](auto &, auto &b) { put32(b, 4, -1); put32(b, 12, -1); }, "a bad directory"},
  {"name count beyond the body", false, [](auto &, auto &b) { put32(b, 4, 0x40000000); put32(b, 12, 0x40000000); }, "a bad directory"},
  {"counts differ", false, [](auto &, auto &b) { put32(b, 12, get32(b, 12) - 1); }, "a bad directory"},
  {"file table outside the body", false, [](auto &, auto &b) { put32(b, 8, (int32_t)b.size() - 20); }, "a bad directory"},
  {"name offset outside the body", true, [](auto &, auto &b) { put32(b, get32(b, 0) + 4, (int32_t)b.size()); }, "a bad directory"},
  {"name offset negative", false, [](auto &, auto &b) { put32(b, get32(b, 0), -100); }, "a bad directory"},
  {"name without terminator", false, [](auto &, auto &b) { put32(b, get32(b, 0), (int32_t)b.size() - 1); b.back() = 'x'; }, "a bad directory"},
  {"file data outside the body", true, [](auto &, auto &b) { put32(b, get32(b, 8) + 8, (int32_t)b.size() - 4); }, "a bad directory"},
  {"file size beyond the body", false, [](auto &, auto &b) { put32(b, get32(b, 8) + 12, 0x7FFFFFFF); }, "a bad directory"},
  {"negative file size", false, [](auto &, auto &b) { put32(b, get32(b, 8) + 12, -2); }, "a bad directory"},
};

TEST_F(PackedImage, BrokenImagesAreRejected)
{
  addBase(dir.base());
  for (const CorruptCase &c : corrupt_cases)
  {
    // Starts each case from a fresh valid stored image and strips its header to get the body
    // alone.
    std::vector<uint8_t> body = build(sample_tree(), false);
    body.erase(body.begin(), body.begin() + VROMFS_HEADER_SIZE);
    // The saved copy shows whether breakIt changed the body; only then is the file rebuilt around
    // it.
    std::vector<uint8_t> untouched = body;
    std::vector<uint8_t> file = repack(body, c.packed);
    c.breakIt(file, body);
    if (body != untouched)
      file = repack(body, c.packed);

    // From memory only null is checked; reasons are checked on the file load.
    VromfsImage *img = load_vromfs_from_mem(file.data(), (int)file.size());
    EXPECT_EQ(img, nullptr) << c.what << " (from memory)";
    free_vromfs_image(img);
    write_file(dir / "ob.vromfs.bin", file);
    // Starts as null so the check sees the loader set the reason.
    const char *why = nullptr;
    img = load_vromfs_file("ob.vromfs.bin", &why);
    EXPECT_EQ(img, nullptr) << c.what << " (from file)";
    EXPECT_STREQ(why, c.why) << c.what;
    free_vromfs_image(img);
  }
  fs::remove(dir / "ob.vromfs.bin");
  // Starts non-null so the check sees a missing file reset the reason to null.
  const char *why = "";
  EXPECT_EQ(load_vromfs_file("ob.vromfs.bin", &why), nullptr) << "missing image";
  EXPECT_EQ(why, nullptr) << "a missing image is no fault";
}

TEST_F(PackedImage, EmptyImageLoadsAndFindsNothing)
{
  // Even an empty tree builds a packed image that loads.
  std::vector<uint8_t> img = build({}, true);
  VromfsImage *v = load_vromfs_from_mem(img.data(), (int)img.size());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->count, 0);
  int size = -1;
  // Searches a given image without mounting it.
  EXPECT_EQ(vromfs_find_file_in(v, "a", &size), nullptr);
  free_vromfs_image(v);
}

// Each of count int32 offsets at base+offset becomes base+entry. The table and every entry must
// lie inside the size, else the call returns -1; on success it returns the count.
TEST(PointerTables, RelocationChecksEveryEntry)
{
  char base[64] = {};
  int32_t entries[3] = {40, 50, 60};
  memcpy(base + 8, entries, sizeof(entries));
  const char *ptrs[3] = {};
  // Entries 40, 50 and 60 become base+40, base+50 and base+60.
  EXPECT_EQ(relocate_ptr_table({8, 3}, base, sizeof(base), ptrs), 3);
  EXPECT_EQ(ptrs[0], base + 40);
  EXPECT_EQ(ptrs[2], base + 60);
  EXPECT_EQ(relocate_ptr_table({8, 0}, base, sizeof(base), ptrs), 0);
  // Two entries at offset 60 need bytes 60 to 67, past the 64-byte buffer.
  EXPECT_EQ(relocate_ptr_table({60, 2}, base, sizeof(base), ptrs), -1) << "table past the end";
  entries[1] = 64;
  memcpy(base + 8, entries, sizeof(entries));
  // An entry of 64 equals the size, so it points past the end and the call fails.
  EXPECT_EQ(relocate_ptr_table({8, 3}, base, sizeof(base), ptrs), -1) << "entry past the end";
}

TEST(PackerTool, RefusesNamesThatFallTogether)
{
  // Both names lower-case to "a.txt".
  std::vector<VromfsPackEntry> t = {{"A.txt", {1}}, {"a.TXT", {2}}};
  std::vector<uint8_t> img;
  std::string err;
  EXPECT_FALSE(vromfs_build_image(t, true, img, &err));
  // The error names the lower-cased form.
  EXPECT_EQ(err, "duplicate name: a.txt");
}
} // namespace
