/*
 * Tests the image readers against files built byte by byte. The fixture makes a fresh temporary
 * directory and registers the JPEG, no-extension and TGA loaders used by load_image_file, and it
 * removes both afterwards. write_tga, write_jpeg and save_jpeg32 build the inputs, and Img frees
 * each decoded picture through default_allocator. TGA tests cover every image type and depth, row
 * order, run-length packets and broken or oversized headers. JPEG tests cover names, forged sizes,
 * cut files and a row-by-row comparison with libjpeg's own decoding.
 */
#include <3d/ost_imageFiles.h>
#include <3d/ost_screenshotFiles.h>
#include <memory/ost_mem.h>
#include <imageWriters.h>
#include <texWriters.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace
{
class ImageFilesTest : public ::testing::Test
{
protected:
  std::string dir;
  void SetUp() override
  {
    // mkdtemp replaces the X's with a unique name and creates the directory.
    char tmpl[] = "/tmp/imageFilesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Loaders are registered for each test and cleared in TearDown, so every test starts from the
    // same set.
    register_image_loader(&jpeg_image_loader);
    register_image_loader(&noext_image_loader);
    register_image_loader(&tga_image_loader);
  }
  void TearDown() override
  {
    // The whole directory goes in one shell command, and a nonzero status fails the test.
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
    clear_image_loaders();
  }
  std::string write(const char *name, const std::vector<uint8_t> &bytes)
  {
    // A failed save fails the test but still returns the path.
    std::string p = dir + "/" + name;
    EXPECT_TRUE(save_bytes(p, bytes));
    return p;
  }
  struct Img
  {
    TexImage32 *p;
    // Frees the picture when the Img leaves scope, including after a failed ASSERT.
    ~Img() { default_allocator->free(p); }
  };
  std::vector<uint8_t> pixelsOf(const TexImage32 *img)
  {
    // Copies the w * h four-byte pixels, so two pictures can be compared with ==.
    return std::vector<uint8_t>(img->pixels(), img->pixels() + (size_t)img->w * img->h * 4);
  }
};

std::vector<uint8_t> read_bytes(const std::string &path)
{
  std::vector<uint8_t> out;
  // A file that cannot be opened gives an empty vector.
  if (FILE *f = fopen(path.c_str(), "rb"))
  {
    uint8_t buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
      out.insert(out.end(), buf, buf + n);
    fclose(f);
  }
  return out;
}

// w x h pixels whose bytes are distinct per position, alpha 255.
std::vector<uint8_t> pattern(int w, int h, bool grey = false)
{
  std::vector<uint8_t> p((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      uint8_t *q = &p[((size_t)y * w + x) * 4];
      // Worked: x = 2, y = 1 gives 32 + 48 + 8 = 88.
      uint8_t v = uint8_t(x * 16 + y * 48 + 8);
      q[0] = v, q[1] = uint8_t(v ^ 0x5A), q[2] = uint8_t(y * 40), q[3] = 255;
      // Grey pictures repeat the value in all four bytes, alpha included.
      if (grey)
        q[1] = q[2] = q[3] = q[0];
      if (x == 1) // a run for the run-length writer
        memcpy(q, q - 4, 4);
    }
  return p;
}

// What the reader gives for a source pixel at the given depth.
std::vector<uint8_t> expected_at_depth(std::vector<uint8_t> p, int bits)
{
  for (size_t i = 0; i < p.size(); i += 4)
  {
    // 24-, 16- and 15-bit pixels carry no alpha, and the reader gives 255.
    if (bits == 24 || bits == 16 || bits == 15)
      p[i + 3] = 255;
    // Five bits per colour keep only the top five: 0xAB reads back as 0xA8.
    if (bits == 16 || bits == 15)
      for (int c = 0; c < 3; c++)
        p[i + c] &= 0xF8;
  }
  return p;
}
} // namespace

TEST_F(ImageFilesTest, TgaEveryTypeDepthAndRowOrder)
{
  const int w = 5, h = 3;
  // Types 2 and 10 are true colour, plain and run-length coded, and 3 and 11 are the same for
  // grey. Each depth is tried with five descriptors.
  struct Depth
  {
    int type, bits;
  } depths[] = {{2, 32}, {2, 24}, {2, 16}, {2, 15}, {10, 32}, {10, 24}, {10, 16}, {10, 15}, {3, 8}, {11, 8}};
  for (const Depth &dp : depths)
    for (int desc : {0x08, 0x28, 0x18, 0x38, 0x00})
    {
      SCOPED_TRACE(::testing::Message() << "type " << dp.type << " bits " << dp.bits << " desc " << desc);
      bool grey = dp.bits == 8;
      std::vector<uint8_t> src = pattern(w, h, grey);
      TgaDesc d;
      d.type = dp.type, d.bits = dp.bits, d.width = w, d.height = h, d.descriptor = desc;
      // A 3-byte image ID must be skipped before the pixels.
      d.idLength = 3;
      std::string p = write("t.tga", write_tga(d, src));
      Img img{load_image_file(p.c_str(), default_allocator)};
      ASSERT_NE(img.p, nullptr);
      ASSERT_EQ(img.p->w, w);
      ASSERT_EQ(img.p->h, h);
      // Grey files come back as the source itself, one value in all four bytes.
      EXPECT_EQ(pixelsOf(img.p), grey ? src : expected_at_depth(src, dp.bits));
    }
}

TEST_F(ImageFilesTest, TgaDescriptorsPlaceAndMirrorRows)
{
  // 2 x 2 file rows A B / C D as stored, 32 bits
  std::vector<uint8_t> file = write_tga(TgaDesc{2, 32, 2, 2, 0x28}, std::vector<uint8_t>(16, 0));
  const uint8_t A = 1, B = 2, C = 3, D = 4;
  uint8_t stored[4] = {A, B, C, D};
  // Each stored pixel is its letter in all four bytes, written after the 18-byte header.
  for (int i = 0; i < 4; i++)
    memset(&file[18 + i * 4], stored[i], 4);
  struct Case
  {
    int desc;
    uint8_t first[4]; // image pixels top-left, top-right, bottom-left, bottom-right
  } cases[] = {{0x28, {A, B, C, D}}, {0x08, {C, D, A, B}}, {0x18, {D, C, B, A}}, {0x38, {B, A, D, C}}};
  for (const Case &c : cases)
  {
    // From the cases: with 0x20 set, the first stored row is on top, and without it rows are
    // flipped; 0x10 mirrors each row.
    file[17] = uint8_t(c.desc);
    std::string p = write("rows.tga", file);
    Img img{load_image_file(p.c_str(), default_allocator)};
    ASSERT_NE(img.p, nullptr);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(img.p->pixels()[i * 4], c.first[i]) << "desc " << c.desc << " pixel " << i;
  }
}

// 15-bit files (as many tools write 5-5-5 colour) read like 16-bit ones.
TEST_F(ImageFilesTest, Tga15And16BitColourBits)
{
  for (int bits : {16, 15})
  {
    std::vector<uint8_t> file = write_tga(TgaDesc{2, bits, 2, 1, 0x28}, std::vector<uint8_t>(8, 0));
    ASSERT_EQ(file[16], bits);
    file[18] = 0xFF, file[19] = 0x7F; // all fifteen colour bits
    file[20] = 0x00, file[21] = 0x80; // bit 15 alone
    std::string p = write("c16.tga", file);
    Img img{load_image_file(p.c_str(), default_allocator)};
    ASSERT_NE(img.p, nullptr) << bits;
    // 0x7FFF gives 31 per channel, read back as 31 << 3 = 248. Bit 15 alone reads as black, and
    // alpha is 255 either way.
    EXPECT_EQ(pixelsOf(img.p), (std::vector<uint8_t>{248, 248, 248, 255, 0, 0, 0, 255})) << bits;
  }
}

// Run-length packets that go on into the next row, as common tools write them, read as the
// same picture coded row by row.
TEST_F(ImageFilesTest, TgaPacketsMayCrossRows)
{
  const int w = 5, h = 4;
  struct Depth
  {
    int type, bits;
  } depths[] = {{10, 32}, {10, 24}, {10, 16}, {10, 15}, {11, 8}};
  for (const Depth &dp : depths)
    for (int desc : {0x08, 0x28, 0x38})
    {
      SCOPED_TRACE(::testing::Message() << "bits " << dp.bits << " desc " << desc);
      bool grey = dp.bits == 8;
      // two flat rows (one run of 10) over two rows of distinct pixels (a literal packet of 10)
      std::vector<uint8_t> src = pattern(w, h, grey);
      // Rows 0 and 1 become copies of pixel 0, so they form one run of 10.
      for (size_t i = 4; i < (size_t)w * 2 * 4; i++)
        src[i] = src[i % 4];
      // Rows 2 and 3 get first bytes 88 to 160, all different.
      for (int i = w * 2; i < w * h; i++)
        memset(&src[i * 4], i * 8 + 8, grey ? 4 : 1);
      TgaDesc d;
      d.type = dp.type, d.bits = dp.bits, d.width = w, d.height = h, d.descriptor = desc;
      d.crossRows = true;
      std::vector<uint8_t> crossing = write_tga(d, src);
      // A packet header's low seven bits hold the count less one, so a count over w spans rows.
      ASSERT_GT((crossing[18] & 127) + 1, w); // the first packet covers two rows
      d.crossRows = false;
      std::vector<uint8_t> byRow = write_tga(d, src);
      Img a{load_tga32(crossing.data(), (int)crossing.size(), default_allocator)};
      Img b{load_tga32(byRow.data(), (int)byRow.size(), default_allocator)};
      ASSERT_NE(a.p, nullptr);
      ASSERT_NE(b.p, nullptr);
      EXPECT_EQ(pixelsOf(a.p), grey ? src : expected_at_depth(src, dp.bits));
      // The file whose packets cross rows decodes the same as the one coded row by row.
      EXPECT_EQ(pixelsOf(a.p), pixelsOf(b.p));
      // cut inside the last packet: no picture
      crossing.resize(crossing.size() - 1);
      // One byte short leaves the last packet incomplete.
      EXPECT_EQ(load_tga32(crossing.data(), (int)crossing.size(), default_allocator), nullptr);
    }
  // a last packet running past the picture's end fills it and the rest is left unread
  std::vector<uint8_t> file = write_tga(TgaDesc{11, 8, 3, 2, 0x28}, std::vector<uint8_t>(3 * 2 * 4, 7));
  // The plain file is two 2-byte run packets, one per row.
  ASSERT_EQ(file.size(), 18u + 2 * 2);
  file.resize(18);
  file.push_back(0x80 | 9), file.push_back(7); // 10 pixels for 6
  Img img{load_tga32(file.data(), (int)file.size(), default_allocator)};
  ASSERT_NE(img.p, nullptr);
  EXPECT_EQ(pixelsOf(img.p), std::vector<uint8_t>(3 * 2 * 4, 7));
}

TEST_F(ImageFilesTest, BrokenTgaGivesNull)
{
  std::vector<uint8_t> good = write_tga(TgaDesc{10, 24, 4, 2, 0x28}, pattern(4, 2));
  std::vector<std::pair<const char *, std::vector<uint8_t>>> cases;
  std::vector<uint8_t> b;
  // Header offsets: 2 image type, 5-7 colour map length and entry size, 12 width, 14 height, 16
  // bits per pixel, 17 descriptor.
  b = good, b[12] = 0, b[13] = 0;
  cases.push_back({"width 0", b});
  b = good, b[14] = 0xFF, b[15] = 0xFF;
  cases.push_back({"height -1", b});
  b = good, b.resize(b.size() - 1);
  cases.push_back({"short", b});
  b = good, b[18] = 0x7F; // 128 literal pixels
  cases.push_back({"literal packet past the data", b});
  b = good, b.resize(18 + 11), b.push_back(0x80 | 7); // a run of 8 for the last row, without its pixel
  cases.push_back({"run without its pixel", b});
  b = good, b[2] = 1;
  cases.push_back({"colour-mapped", b});
  b = good, b[16] = 8;
  cases.push_back({"true colour at 8 bits", b});
  b = good, b[5] = 0xFF, b[6] = 0xFF, b[7] = 32;
  cases.push_back({"colour map past the end", b});
  b = std::vector<uint8_t>(good.begin(), good.begin() + 10);
  // Ten bytes, short of the 18-byte header.
  cases.push_back({"header cut", b});
  for (auto &c : cases)
  {
    std::string p = write("bad.tga", c.second);
    EXPECT_EQ(load_image_file(p.c_str(), default_allocator), nullptr) << c.first;
  }
  std::string p = write("good.tga", good);
  // The unchanged file loads, so each case fails because of its one change.
  Img img{load_image_file(p.c_str(), default_allocator)};
  EXPECT_NE(img.p, nullptr);
}

// Hands out the default allocator's memory and keeps the largest request.
class LargestRequest final : public IMemoryAllocator
{
public:
  // The biggest size asked of alloc, tryAlloc, allocAligned or realloc.
  size_t largest = 0;
  void destroy() override {}
  bool isEmpty() override { return false; }
  size_t getSize(void *p) override { return default_allocator->getSize(p); }
  void *alloc(size_t sz) override { return default_allocator->alloc(note(sz)); }
  void *tryAlloc(size_t sz) override { return default_allocator->tryAlloc(note(sz)); }
  void *allocAligned(size_t sz, size_t a, void **out) override { return default_allocator->allocAligned(note(sz), a, out); }
  void shrink(void *p, size_t sz) override { default_allocator->shrink(p, sz); }
  bool resizeInplace(void *p, size_t sz) override { return default_allocator->resizeInplace(p, sz); }
  void *realloc(void *p, size_t sz) override { return default_allocator->realloc(p, note(sz)); }
  void free(void *p) override { default_allocator->free(p); }

private:
  // Records sz and passes it on unchanged.
  size_t note(size_t sz) { return largest = std::max(largest, sz), sz; }
};

TEST_F(ImageFilesTest, TgaTooShortForItsSizeMakesNoPicture)
{
  // a few bytes claiming 32767 x 32767 pixels (4 GiB decoded), plain and run-length coded
  for (int type : {2, 10})
  {
    std::vector<uint8_t> file = write_tga(TgaDesc{type, 32, 2, 2, 0x28}, pattern(2, 2));
    // Width and height 0x7FFF each: 32767 * 32767 * 4 bytes is close to 4 GiB.
    file[12] = file[14] = 0xFF, file[13] = file[15] = 0x7F;
    LargestRequest mem;
    EXPECT_EQ(load_tga32(file.data(), (int)file.size(), &mem), nullptr) << type;
    // The loader must refuse before asking for any buffer of 1 MiB or more.
    EXPECT_LT(mem.largest, 1u << 20) << type;
  }
  // exactly enough run-length data: one 128-pixel run per row
  std::vector<uint8_t> file = write_tga(TgaDesc{11, 8, 128, 2, 0x28}, std::vector<uint8_t>(128 * 2 * 4, 9));
  // 256 pixels in 4 bytes: two packets of the longest run, 128 pixels each.
  ASSERT_EQ(file.size(), 18u + 2 * 2);
  Img img{load_tga32(file.data(), (int)file.size(), default_allocator)};
  ASSERT_NE(img.p, nullptr);
  EXPECT_EQ(img.p->w, 128);
}

TEST_F(ImageFilesTest, JpegAndNamesWithoutExtension)
{
  std::vector<uint8_t> src(16 * 8 * 4, 0);
  for (size_t i = 0; i < src.size(); i += 4)
    src[i] = 200, src[i + 1] = 100, src[i + 2] = 50;
  std::string jpg = dir + "/pic.JPG";
  // The upper-case .JPG name must still reach the JPEG reader.
  ASSERT_TRUE(save_jpeg32(src.data(), 16, 8, 16 * 4, jpg.c_str()));
  Img img{load_image_file(jpg.c_str(), default_allocator)};
  ASSERT_NE(img.p, nullptr);
  EXPECT_EQ(img.p->w, 16);
  EXPECT_EQ(img.p->h, 8);
  const uint8_t *px = img.p->pixels();
  // Lossy coding keeps colours within 4 of the source, and JPEG gives alpha 255.
  EXPECT_NEAR(px[0], 200, 4);
  EXPECT_NEAR(px[1], 100, 4);
  EXPECT_NEAR(px[2], 50, 4);
  EXPECT_EQ(px[3], 255);

  // ".jpg" missing, ".tga" present
  write("only.tga", write_tga(TgaDesc{2, 32, 2, 2, 0x28}, pattern(2, 2)));
  Img tga{load_image_file((dir + "/only").c_str(), default_allocator)};
  ASSERT_NE(tga.p, nullptr);
  EXPECT_EQ(pixelsOf(tga.p), pattern(2, 2));

  std::string empty = dir + "/empty.jpg";
  // A zero-byte .jpg, 100 bytes of junk and a missing file (below) each give null.
  fclose(fopen(empty.c_str(), "wb"));
  EXPECT_EQ(load_image_file(empty.c_str(), default_allocator), nullptr);
  std::string junk = write("junk.jpeg", std::vector<uint8_t>(100, 0x42));
  EXPECT_EQ(load_image_file(junk.c_str(), default_allocator), nullptr);
  std::vector<uint8_t> cut;
  {
    FILE *f = fopen(jpg.c_str(), "rb");
    uint8_t buf[4096];
    size_t n = fread(buf, 1, sizeof(buf), f);
    fclose(f);
    // The file less its last 6 bytes, as far as it fits the 4096-byte buffer.
    cut.assign(buf, buf + n - 6);
  }
  std::string half = write("half.jpg", cut);
  Img part{load_image_file(half.c_str(), default_allocator)}; // a warning and an inserted end
  EXPECT_NE(part.p, nullptr);
  EXPECT_EQ(load_image_file((dir + "/nothing").c_str(), default_allocator), nullptr);
}

// A few hundred bytes claiming 64783 x 3072 pixels (the shape of a fuzzer find).
TEST_F(ImageFilesTest, JpegClaimingHugePictureIsRefused)
{
  std::vector<uint8_t> src = pattern(16, 8);
  std::string jpg = dir + "/small.jpg";
  ASSERT_TRUE(save_jpeg32(src.data(), 16, 8, 16 * 4, jpg.c_str()));
  std::vector<uint8_t> bytes = read_bytes(jpg);
  size_t sof = 0;
  // Finds the start-of-frame marker, 0xFFC0 or 0xFFC2. Height is at offsets 5-6 and width at 7-8,
  // big-endian.
  for (size_t i = 2; i + 9 < bytes.size() && !sof; i++)
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2))
      sof = i;
  ASSERT_NE(sof, 0u);
  struct Case
  {
    int w, h;
    bool loads;
  } cases[] = {{16, 8, true}, {64783, 3072, false}, {20000, 8, false}, {8, 20000, false}, {2000, 2000, false}};
  for (const Case &c : cases)
  {
    bytes[sof + 5] = uint8_t(c.h >> 8), bytes[sof + 6] = uint8_t(c.h);
    bytes[sof + 7] = uint8_t(c.w >> 8), bytes[sof + 8] = uint8_t(c.w);
    Img img{load_jpeg32(bytes.data(), (int)bytes.size(), default_allocator)};
    // Only the true 16 x 8 size loads, and every forged size gives null.
    EXPECT_EQ(img.p != nullptr, c.loads) << c.w << "x" << c.h;
  }
}

// A file cut off in the middle keeps its decoded top and ends in libjpeg's flat fill.
TEST_F(ImageFilesTest, JpegCutOffEndsInFlatRows)
{
  const int w = 64, h = 256;
  std::vector<uint8_t> src((size_t)w * h * 4);
  uint32_t r = 1;
  for (size_t i = 0; i < src.size(); i++)
    r = r * 1103515245u + 12345u, src[i] = uint8_t(r >> 16);
  std::string jpg = dir + "/noise.jpg";
  ASSERT_TRUE(save_jpeg32(src.data(), w, h, w * 4, jpg.c_str()));
  std::vector<uint8_t> whole = read_bytes(jpg);
  Img full{load_jpeg32(whole.data(), (int)whole.size(), default_allocator)};
  ASSERT_NE(full.p, nullptr);
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() / 3);
  Img part{load_jpeg32(cut.data(), (int)cut.size(), default_allocator)};
  ASSERT_NE(part.p, nullptr);
  ASSERT_EQ(part.p->w, w);
  ASSERT_EQ(part.p->h, h);
  const uint8_t *a = full.p->pixels(), *b = part.p->pixels();
  // The first 16 rows decode the same as in the whole file.
  EXPECT_EQ(memcmp(a, b, (size_t)w * 4 * 16), 0); // top rows as in the whole file
  const uint8_t *last = b + (size_t)(h - 1) * w * 4;
  // From the middle down, every row equals the last, a flat grey near 128 with alpha 255.
  for (int y = h / 2; y < h; y++)
    EXPECT_EQ(memcmp(b + (size_t)y * w * 4, last, (size_t)w * 4), 0) << y;
  for (int x = 0; x < w * 4; x += 4)
  {
    EXPECT_NEAR(last[x], 128, 2);
    EXPECT_NEAR(last[x + 1], 128, 2);
    EXPECT_NEAR(last[x + 2], 128, 2);
    EXPECT_EQ(last[x + 3], 255);
  }
}

namespace
{
// libjpeg's own decoding of the file to its end (blue, green, red, alpha), warnings ignored.
std::vector<uint8_t> libjpeg_pixels(const std::vector<uint8_t> &file)
{
  jpeg_decompress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  // Warnings are dropped by an emit_message that does nothing.
  err.emit_message = [](j_common_ptr, int) {};
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), (unsigned long)file.size());
  jpeg_read_header(&info, TRUE);
  // Four bytes per pixel, so rows compare byte for byte with pixelsOf.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  std::vector<uint8_t> px((size_t)info.output_width * info.output_height * 4);
  // Reads one scanline per call into its own row of px.
  while (info.output_scanline < info.output_height)
  {
    JSAMPROW row = &px[(size_t)info.output_scanline * info.output_width * 4];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return px;
}
} // namespace

// A cut arithmetic-coded file decodes on to its last row as libjpeg does: its rows past the end
// of the data are not all alike, so the flat ending of Huffman-coded files does not apply.
TEST_F(ImageFilesTest, ArithmeticJpegCutOffDecodesLikeLibjpeg)
{
  const int w = 256, h = 200;
  std::vector<uint8_t> src((size_t)w * h * 4);
  uint32_t r = 5;
  for (size_t i = 0; i < src.size(); i++)
    r = r * 1103515245u + 12345u, src[i] = uint8_t((r >> 16) & 0x3F) + uint8_t(i / 4 % w);
  JpegDesc d;
  d.width = w, d.height = h, d.arithmetic = true;
  std::vector<uint8_t> whole = write_jpeg(d, src);
  // The whole file, then a half and a fifth of it.
  for (size_t cut : {whole.size(), whole.size() / 2, whole.size() / 5})
  {
    SCOPED_TRACE(::testing::Message() << cut << " of " << whole.size() << " bytes");
    std::vector<uint8_t> file(whole.begin(), whole.begin() + cut);
    Img img{load_jpeg32(file.data(), (int)file.size(), default_allocator)};
    ASSERT_NE(img.p, nullptr);
    ASSERT_EQ(img.p->w, w);
    ASSERT_EQ(img.p->h, h);
    // Rows are compared against libjpeg's decoding of the same cut bytes.
    std::vector<uint8_t> want = libjpeg_pixels(file), got = pixelsOf(img.p);
    for (int y = 0; y < h; y++)
      ASSERT_EQ(memcmp(&got[(size_t)y * w * 4], &want[(size_t)y * w * 4], (size_t)w * 4), 0) << "row " << y;
  }
}

TEST_F(ImageFilesTest, ScreenshotTgaReadsBack)
{
  std::vector<uint8_t> src = pattern(6, 4);
  // Alpha is set from the byte index, so varied alpha must survive save_tga32 and the reload
  // exactly.
  for (size_t i = 3; i < src.size(); i += 4)
    src[i] = uint8_t(i);
  std::string p = dir + "/shot.tga";
  ASSERT_TRUE(save_tga32(p.c_str(), src.data(), 6, 4, 6 * 4));
  Img img{load_image_file(p.c_str(), default_allocator)};
  ASSERT_NE(img.p, nullptr);
  EXPECT_EQ(pixelsOf(img.p), src);
}
