/*
 * Tests read_window_mask, which turns a 1-bit bottom-up BMP into window mask rectangles, one
 * rectangle per run of set pixels in a row, each one row high. mask_bmp builds such pictures from
 * text rows through write_bmp, and rects_text prints the result as half-open
 * [left,top-right,bottom) ranges. Malformed or unsupported pictures must be rejected with no
 * rectangles left behind.
 */
#include <appWnd.h>
#include <imageWriters.h>
#include <gtest/gtest.h>
#include <string.h>

namespace
{
// A picture from rows of '#' (set) and '.' (clear), top row first.
std::vector<uint8_t> mask_bmp(const std::vector<std::string> &rows, int bits = 1, bool top_down = false)
{
  BmpDesc d;
  d.width = (int)rows[0].size();
  d.height = (int)rows.size();
  d.bits = bits;
  d.topDown = top_down;
  std::vector<uint8_t> px;
  for (const std::string &r : rows)
    for (char c : r)
      px.push_back(c == '#');
  return write_bmp(d, px);
}

std::string rects_text(const std::vector<MaskRect> &rects)
{
  std::string s;
  for (const MaskRect &r : rects)
    s += "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
      std::to_string(r.bottom) + ")";
  return s;
}

// Writes v little-endian, as BMP header fields are stored.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    b[at + i] = (uint8_t)(v >> (8 * i));
}
} // namespace

TEST(WindowMask, RowsBecomeOneRowHighRectangles)
{
  struct Case
  {
    std::vector<std::string> rows;
    const char *rects;
  } cases[] = {
    {{"..####.."}, "[2,0-6,1)"},
    {{"......##"}, "[6,0-8,1)"},
    {{"#.#....."}, "[0,0-1,1)[2,0-3,1)"},
    {{"........"}, ""},
    // 33 pixels: 8-byte rows; pixel 32 comes from the second group. Rows are read bottom-up.
    {{"#................................", "................................#"}, "[32,1-33,2)[0,0-1,1)"},
    {{std::string(32, '#') + "#"}, "[0,0-33,1)"},
    {{std::string(32, '.') + ".", std::string(31, '.') + "##"}, "[31,1-33,2)"},
  };
  for (const Case &c : cases)
  {
    std::vector<uint8_t> bmp = mask_bmp(c.rows);
    std::vector<MaskRect> rects;
    ASSERT_TRUE(read_window_mask(bmp.data(), bmp.size(), rects)) << c.rows[0];
    EXPECT_EQ(rects_text(rects), c.rects) << c.rows[0];
  }
}

TEST(WindowMask, PixelsPastTheWidthInTheLastGroupAreIgnored)
{
  std::vector<uint8_t> bmp = mask_bmp({std::string(33, '.')});
  // Byte 10 of a BMP file header is where pixel data starts; this offset fits in its low byte.
  size_t offset = bmp[10];
  bmp[offset + 4] = 0xFF; // pixel 32 and seven padding bits
  bmp[offset + 5] = 0xFF;
  std::vector<MaskRect> rects;
  ASSERT_TRUE(read_window_mask(bmp.data(), bmp.size(), rects));
  // Only pixel 32 is read; the padding bits set with it, and byte 5, give no rectangle.
  EXPECT_EQ(rects_text(rects), "[32,0-33,1)");
}

TEST(WindowMask, PicturesThatLeaveTheWindowRectangular)
{
  std::vector<uint8_t> good = mask_bmp({"..####..", "########"});
  struct Case
  {
    const char *what;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  std::vector<Case> cases;
  cases.push_back({"ending at its last row", good, true});
  cases.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), false});
  cases.push_back({"8 bits per pixel", mask_bmp({"..####.."}, 8), false});
  cases.push_back({"top-down", mask_bmp({"..####.."}, 1, true), false});
  // The bit depth field sits at offset 28, so 29 bytes cut it in half.
  cases.push_back({"header cut before the bit depth", std::vector<uint8_t>(good.begin(), good.begin() + 29), false});
  cases.push_back({"empty", {}, false});
  std::vector<uint8_t> b = good;
  // Width at offset 18 and height at offset 22 are each 0x7FFFFFFF, so their product overflows 32
  // bits.
  put32(b, 18, 0x7FFFFFFF);
  put32(b, 22, 0x7FFFFFFF);
  cases.push_back({"sizes whose product overflows", b, false});
  b = good;
  // A width of -8.
  put32(b, 18, (uint32_t)-8);
  cases.push_back({"negative width", b, false});
  b = good;
  put32(b, 10, 0xFFFFFFF0u);
  cases.push_back({"pixel offset past the end", b, false});
  b = good;
  put32(b, 22, 0);
  cases.push_back({"no rows", b, false});
  for (const Case &c : cases)
  {
    // A copy of exactly the bytes, so that a read past them is seen by AddressSanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
    if (!c.bytes.empty())
      memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    std::vector<MaskRect> rects;
    EXPECT_EQ(read_window_mask(exact.get(), c.bytes.size(), rects), c.accepted) << c.what;
    if (!c.accepted)
    {
      // A rejected picture leaves no rectangles behind.
      EXPECT_TRUE(rects.empty()) << c.what;
    }
  }
}
