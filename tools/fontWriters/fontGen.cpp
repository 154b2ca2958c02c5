// qfb_font_gen OUT_BASE NAME=FILE.ttf...: rasterises TrueType fonts through FreeType into QFB
// version 3 files OUT_BASE.<height>.bin, one per standard screen height (glyphs 20 pixels tall at
// 720 lines, scaled), and OUT_BASE.bin at the 720 size. All fonts of a file share one texture.
// Characters: 32 to 126 and 160 to 255 through the 8-bit map and page 0, U+0410 to U+044F on page 4.
#include "qfbWrite.h"
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Each height h makes OUT_BASE.<h>.bin at a pixel size of h * 20 / 720, with integer division: 480
// gives 13, 1080 gives 30.
const int HEIGHTS[] = {480, 576, 600, 720, 768, 864, 900, 960, 1024, 1050, 1080, 1200};
const int ATLAS_W = 512, PAD = 4;

// Packs glyphs into a 512-wide atlas of one byte per texel. Cells go left to right along a row.
// When one does not fit, a new row starts PAD below the tallest cell of the current row. The
// texels grow by whole rows, starting at 8.
struct Packer
{
  std::vector<uint8_t> texels = std::vector<uint8_t>(size_t(ATLAS_W) * 8, 0);
  int x = PAD, y = PAD, rowH = 0;

  // Top-left of a w x h cell, the atlas grown to hold it.
  void place(int w, int h, int &ox, int &oy)
  {
    if (x + w + PAD > ATLAS_W)
      x = PAD, y += rowH + PAD, rowH = 0;
    ox = x, oy = y;
    x += w + PAD;
    rowH = h > rowH ? h : rowH;
    // Keeps PAD empty rows under the current row's tallest cell, so height() always covers every
    // placed cell plus padding.
    size_t need = size_t(ATLAS_W) * (y + rowH + PAD);
    if (texels.size() < need)
      texels.resize(need, 0);
  }
  int height() const { return int(texels.size() / ATLAS_W); }
};

struct Pending
{
  int font, glyph, x, y, w, h;
};

// Returns false when the face has no glyph for code, FreeType cannot render it, or its box would
// pass 255, since the box is stored in bytes. On success it appends the glyph and a Pending,
// because UVs wait for the final atlas height. Empty bitmaps, such as space, take no atlas cell.
bool add_glyph(FT_Face face, unsigned code, int ascent, QfbFont &f, Packer &pk, std::vector<Pending> &pend, int fi)
{
  if (FT_Get_Char_Index(face, code) == 0 || FT_Load_Char(face, code, FT_LOAD_RENDER))
    return false;
  FT_GlyphSlot s = face->glyph;
  int w = int(s->bitmap.width), h = int(s->bitmap.rows);
  QfbGlyph g;
  // FreeType advances are 26.6 fixed point, so >> 6 keeps whole pixels.
  g.advance = int16_t(s->advance.x >> 6);
  g.tex = 0;
  // Left bearing minus xOfs: with xOfs -2 the bitmap sits 2 pixels further right. Rows are counted
  // down from the ascent line, and negative values clamp to 0.
  int x0 = s->bitmap_left - f.xOfs, y0 = ascent - s->bitmap_top;
  if (x0 < 0)
    x0 = 0;
  if (y0 < 0)
    y0 = 0;
  if (x0 + w > 255 || y0 + h > 255)
    return false;
  g.x0 = uint8_t(x0), g.y0 = uint8_t(y0), g.x1 = uint8_t(x0 + w), g.y1 = uint8_t(y0 + h);
  int tx = 0, ty = 0;
  if (w && h)
  {
    pk.place(w, h, tx, ty);
    for (int r = 0; r < h; r++)
      memcpy(&pk.texels[size_t(ty + r) * ATLAS_W + tx], s->bitmap.buffer + r * s->bitmap.pitch, size_t(w));
  }
  pend.push_back({fi, int(f.glyphs.size()), tx, ty, w, h});
  f.glyphs.push_back(g);
  return true;
}

// All faces share one Packer, hence one texture. Each font's glyph 0 is the missing glyph: no
// texture (0xFFFF) and an advance of px / 3.
bool write_height(const std::string &path, int px, const std::vector<std::pair<std::string, FT_Face>> &faces)
{
  QfbFile file;
  Packer pk;
  std::vector<Pending> pend;
  for (size_t fi = 0; fi < faces.size(); fi++)
  {
    FT_Face face = faces[fi].second;
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
    // Metrics are 26.6. The descender is negative, so its negation is stored.
    int ascent = int(face->size->metrics.ascender >> 6), descent = int(-(face->size->metrics.descender >> 6));
    QfbFont f;
    f.name = faces[fi].first;
    f.height = uint8_t(ascent);
    f.descent = uint8_t(descent);
    f.lineSpacing = uint8_t(face->size->metrics.height >> 6);
    f.xOfs = -2;
    f.yOfs = int16_t(-ascent);
    QfbGlyph missing;
    missing.advance = int16_t(px / 3);
    missing.tex = 0xFFFF;
    f.glyphs.push_back(missing);
    QfbPage p0, p4;
    p0.first = 32;
    // Page 4 holds U+0410 to U+044F: low bytes 0x10 to 0x4F, 64 entries.
    p4.first = 0x10;
    for (unsigned c = 32; c < 256; c++)
    {
      // Codes 127 to 159 are skipped. A skipped or absent glyph is 0xFFFF in page 0 but 0, the
      // missing glyph, in charMap.
      uint16_t gi = (c < 127 || c >= 160) && add_glyph(face, c, ascent, f, pk, pend, int(fi)) ? uint16_t(f.glyphs.size() - 1) : 0xFFFF;
      f.charMap[c] = gi == 0xFFFF ? 0 : gi;
      p0.glyphs.push_back(gi);
    }
    for (unsigned c = 0x410; c < 0x450; c++)
      p4.glyphs.push_back(add_glyph(face, c, ascent, f, pk, pend, int(fi)) ? uint16_t(f.glyphs.size() - 1) : 0xFFFF);
    // Pages 1 to 3 stay empty and are written with no array.
    f.pages.resize(5);
    f.pages[0] = p0;
    f.pages[4] = p4;
    f.texCount = 1;
    file.fonts.push_back(f);
  }
  // power-of-two sizes keep glyph corners exact in 1/4096 texture units
  int H = 1;
  // Rounds up to a power of two: a packed height of 300 gives H = 512.
  while (H < pk.height())
    H *= 2;
  pk.texels.resize(size_t(ATLAS_W) * H, 0);
  for (const Pending &p : pend)
  {
    QfbGlyph &g = file.fonts[p.font].glyphs[p.glyph];
    // UVs use the final H, which is known only after every font is packed.
    g.u0 = float(p.x) / ATLAS_W, g.v0 = float(p.y) / H;
    g.u1 = float(p.x + p.w) / ATLAS_W, g.v1 = float(p.y + p.h) / H;
  }
  QfbTexture t;
  t.w = ATLAS_W, t.h = uint16_t(H);
  t.texels = pk.texels;
  file.textures.push_back(t);
  return save_qfb(path.c_str(), file);
}
} // namespace

int main(int argc, char **argv)
{
  if (argc < 3)
  {
    fprintf(stderr, "usage: qfb_font_gen OUT_BASE NAME=FILE.ttf...\n");
    return 2;
  }
  FT_Library lib;
  if (FT_Init_FreeType(&lib))
    return 1;
  std::vector<std::pair<std::string, FT_Face>> faces;
  for (int i = 2; i < argc; i++)
  {
    const char *eq = strchr(argv[i], '=');
    FT_Face face;
    if (!eq || FT_New_Face(lib, eq + 1, 0, &face))
    {
      fprintf(stderr, "qfb_font_gen: cannot open font %s\n", argv[i]);
      return 1;
    }
    // The font's name is the text before '='.
    faces.emplace_back(std::string(argv[i], size_t(eq - argv[i])), face);
  }
  bool ok = true;
  for (int h : HEIGHTS)
    ok = ok && write_height(std::string(argv[1]) + "." + std::to_string(h) + ".bin", h * 20 / 720, faces);
  // The plain OUT_BASE.bin uses 20 pixels, the same size as the 720 file.
  ok = ok && write_height(std::string(argv[1]) + ".bin", 20, faces);
  for (auto &f : faces)
    FT_Done_Face(f.second);
  FT_Done_FreeType(lib);
  if (!ok)
    fprintf(stderr, "qfb_font_gen: cannot write %s\n", argv[1]);
  return ok ? 0 : 1;
}
