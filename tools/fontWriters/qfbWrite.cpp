// QFB writer: font data blocks (header, glyph table, page table and arrays, texture table,
// name) and the shared texture section.
#include "qfbWrite.h"
#include <stdio.h>
#include <string.h>

namespace
{
// Header layout: six int32 offsets and counts at 0, height, descent and line spacing at 25 to 27,
// xOfs and yOfs at 28, the 256-entry charMap at 32, and the name offset at 544.
const int HEADER_SIZE = 552;

void put32(std::vector<uint8_t> &b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); }
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void app(std::vector<uint8_t> &b, const void *p, size_t n)
{
  size_t at = b.size();
  b.resize(at + n);
  if (n)
    memcpy(b.data() + at, p, n);
}

// origin is added to every stored offset. It is 8 for version 2, where the tag and the size int
// precede the data, making offsets file-relative. It is 0 for version 3. Each glyph takes 24
// bytes: four floats, four box bytes, the advance and tex.
std::vector<uint8_t> font_data(const QfbFont &f, int origin)
{
  std::vector<uint8_t> b(HEADER_SIZE, 0);
  size_t glyphOfs = b.size();
  for (const QfbGlyph &g : f.glyphs)
  {
    app(b, &g.u0, 4), app(b, &g.v0, 4), app(b, &g.u1, 4), app(b, &g.v1, 4);
    uint8_t box[4] = {g.x0, g.y0, g.x1, g.y1};
    app(b, box, 4);
    app(b, &g.advance, 2), app(b, &g.tex, 2);
  }
  size_t pageOfs = b.size();
  // The page table is reserved before the arrays. Each 8-byte entry holds the array's offset (0
  // when empty), first and count, and arrays follow in page order.
  b.resize(b.size() + 8 * f.pages.size());
  for (size_t i = 0; i < f.pages.size(); i++)
  {
    const QfbPage &p = f.pages[i];
    size_t at = pageOfs + 8 * i;
    put32(b, at, p.glyphs.empty() ? 0 : int32_t(b.size()) + origin);
    put16(b, at + 4, p.first);
    put16(b, at + 6, uint16_t(p.glyphs.size()));
    for (uint16_t g : p.glyphs)
      app(b, &g, 2);
  }
  size_t texOfs = b.size();
  // Eight zero bytes are reserved per texture entry and left zero.
  b.resize(b.size() + 8 * size_t(f.texCount), 0);
  size_t nameOfs = b.size();
  app(b, f.name.c_str(), f.name.size() + 1);
  // Padding keeps each font block a multiple of 4 bytes.
  while (b.size() % 4)
    b.push_back(0);
  put32(b, 0, int32_t(glyphOfs) + origin);
  put32(b, 4, int32_t(f.glyphs.size()));
  put32(b, 8, int32_t(pageOfs) + origin);
  put32(b, 12, int32_t(f.pages.size()));
  put32(b, 16, int32_t(texOfs) + origin);
  put32(b, 20, f.texCount);
  b[25] = f.height, b[26] = f.descent, b[27] = f.lineSpacing;
  put16(b, 28, uint16_t(f.xOfs));
  put16(b, 30, uint16_t(f.yOfs));
  for (int c = 0; c < 256; c++)
    put16(b, 32 + 2 * c, f.charMap[c]);
  put32(b, 544, int32_t(nameOfs) + origin);
  return b;
}
} // namespace

std::vector<uint8_t> write_qfb(const QfbFile &file)
{
  // Layout: "QFB" and a version byte, a font count (absent in version 2), each font's int32 size
  // and data, then the texture section's length and the section itself.
  std::vector<uint8_t> out = {'Q', 'F', 'B', uint8_t(file.version)};
  int32_t n = int32_t(file.fonts.size());
  if (file.version != 2)
    app(out, &n, 4);
  for (const QfbFont &f : file.fonts)
  {
    std::vector<uint8_t> d = font_data(f, file.version == 2 ? 8 : 0);
    int32_t size = int32_t(d.size());
    app(out, &size, 4);
    app(out, d.data(), d.size());
  }
  std::vector<uint8_t> sec;
  for (const QfbTexture &t : file.textures)
  {
    // byteCount only changes the written count. The texels are always written in full.
    int32_t count = t.byteCount >= 0 ? t.byteCount : int32_t(t.texels.size());
    app(sec, &t.w, 2), app(sec, &t.h, 2), app(sec, &count, 4);
    app(sec, t.texels.data(), t.texels.size());
  }
  int32_t len = int32_t(sec.size());
  app(out, &len, 4);
  app(out, sec.data(), sec.size());
  return out;
}

size_t qfb_font_data_pos(const QfbFile &file, int font)
{
  // The first size int sits after the tag (version 2) or after the tag and count (version 3). For
  // example, version 3 font 1 is at 8 + 4 + size0 + 4.
  size_t at = file.version == 2 ? 4 : 8;
  for (int i = 0; i < font; i++)
    at += 4 + qfb_font_data_size(file, i);
  return at + 4;
}

size_t qfb_font_data_size(const QfbFile &file, int font)
{
  // Rebuilds the block to measure it; origin does not change its size.
  return font_data(file.fonts[font], file.version == 2 ? 8 : 0).size();
}

bool save_qfb(const char *path, const QfbFile &file)
{
  std::vector<uint8_t> b = write_qfb(file);
  FILE *f = fopen(path, "wb");
  if (!f)
    return false;
  bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  // fclose is checked too, so a failed final flush reports false.
  return fclose(f) == 0 && ok;
}

QfbFile qfb_box_font(const char *name, int height)
{
  QfbFile file;
  QfbFont f;
  f.name = name;
  f.height = uint8_t(height);
  f.descent = 2;
  f.lineSpacing = uint8_t(height + 4);
  f.yOfs = int16_t(-height);
  // power-of-two sizes keep glyph corners exact in 1/4096 texture units
  const int cellW = 16, cellH = height + 8, perRow = 16, W = perRow * cellW;
  int H = 1;
  while (H < 6 * cellH)
    H *= 2;
  QfbTexture t;
  t.w = uint16_t(W), t.h = uint16_t(H);
  t.texels.assign(size_t(W) * H, 0);
  f.glyphs.push_back(QfbGlyph{}); // glyph 0: nothing, advances 4
  f.glyphs[0].advance = 4;
  f.glyphs[0].tex = 0xFFFF;
  for (int c = 33; c <= 126; c++)
  {
    // 'A' (65): k 32, w 6, column 0, row 2, so tx 4 and ty 2 * cellH + 4.
    int k = c - 33, w = c % 4 + 5;
    int tx = (k % perRow) * cellW + 4, ty = (k / perRow) * cellH + 4;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < w; x++)
        t.texels[size_t(ty + y) * W + tx + x] = x % 2 ? 160 : 255;
    QfbGlyph g;
    g.u0 = float(tx) / W, g.v0 = float(ty) / H, g.u1 = float(tx + w) / W, g.v1 = float(ty + height) / H;
    g.x0 = 1, g.y0 = 0, g.x1 = uint8_t(1 + w), g.y1 = uint8_t(height);
    g.advance = int16_t(w + 2);
    g.tex = 0;
    f.charMap[c] = uint16_t(f.glyphs.size());
    f.glyphs.push_back(g);
  }
  QfbPage p0;
  p0.first = 32;
  // Space, 32, keeps charMap's 0, glyph 0.
  for (int c = 32; c < 127; c++)
    p0.glyphs.push_back(f.charMap[c]);
  f.pages.push_back(p0);
  f.texCount = 1;
  file.fonts.push_back(f);
  file.textures.push_back(t);
  return file;
}
