/*
 * Tests loading of font files written with write_qfb. The areas covered are the height-based file
 * search, fonts and aliases listed in a DataBlock, textures shared by the fonts of a file, and the
 * handling of damaged headers, names, glyph indices and texel data. Files are written under
 * GuiTest's tmp folder with writeFile and loaded by base name, so "font" finds "font.768.bin" or
 * "font.bin". close_fonts empties the list between loads. A font that fails a check stays counted,
 * but it has no FontRec and is never found by name.
 */
#include "guiTestUtil.h"
#include <ioSys/ost_dataBlock.h>
#include <string.h>
#include <sys/stat.h>

using namespace StdGuiRender;

namespace
{
class GuiFontFile : public GuiTest
{
protected:
  QfbFile named(const char *name)
  {
    QfbFile f = qfb_box_font(name, 12);
    return f;
  }
  void loadBlk(const std::string &text)
  {
    DataBlock b;
    ASSERT_TRUE(b.loadFromText(text.c_str(), int(text.size())));
    load_fonts(b);
  }
  // The font list after loading one file that was written with `patch` applied.
  template <class Fn>
  const FontRec *loadPatched(QfbFile f, Fn patch)
  {
    std::vector<uint8_t> b = write_qfb(f);
    patch(f, b);
    writeFile("patched.bin", b);
    load_font_file(720, (tmp + "/patched").c_str());
    return get_font_count() ? get_font_rec(0) : nullptr;
  }
  static void put32(std::vector<uint8_t> &b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); }
};

struct SearchCase
{
  int height;
  std::vector<const char *> files; // heights as text, "" for the plain name
  const char *expect;
};

TEST_F(GuiFontFile, FileSearchFollowsTheStandardHeights)
{
  const SearchCase cases[] = {
    {768, {"768", "720"}, "f768"},
    {768, {"720"}, "f720"},
    {768, {""}, "f"},
    {768, {"720", ""}, "f720"},
    {1440, {"1200"}, "f1200"},
    {700, {"720", "600"}, "f720"},   // the first standard height above
    {700, {"768", "600"}, "f600"},   // downward from 720, never up past it
    {500, {"480", "1200"}, "f480"},
  };
  int n = 0;
  for (const SearchCase &c : cases)
  {
    // Each case uses a fresh folder. Each font is named after its file's height suffix, so the
    // loaded name shows which file was chosen.
    std::string dir = tmp + "/s" + std::to_string(n++);
    mkdir(dir.c_str(), 0755);
    for (const char *h : c.files)
    {
      std::string name = std::string("f") + h;
      // The path is relative to tmp, e.g. "s0/font.768.bin", or "s0/font.bin" for an empty height.
      writeFile(dir.substr(tmp.size() + 1) + "/font" + (*h ? std::string(".") + h : "") + ".bin",
        write_qfb(named(name.c_str())));
    }
    load_font_file(c.height, (dir + "/font").c_str());
    ASSERT_EQ(get_font_count(), 1) << c.height;
    EXPECT_STREQ(get_font_name(0), c.expect) << c.height;
    close_fonts();
  }
}

TEST_F(GuiFontFile, MissingFileIsFatal)
{
  // A missing file ends the process with a fatal report naming the base and the requested height.
  EXPECT_DEATH(load_font_file(768, "gui/none"), fatal_report_starts("cannot find font file for: <gui/none>, h=768"));
}

TEST_F(GuiFontFile, NamesMatchInAnyCaseAliasesOnlyExactly)
{
  writeFile("a.bin", write_qfb(named("Title")));
  writeFile("b.bin", write_qfb(named("Small")));
  // Aliases are processed in order, and each target is resolved when its alias is read. A name
  // that already belongs to a font is not taken as an alias.
  loadBlk("fontbins{ f:t=\"" + tmp + "/a\"; f:t=\"" + tmp + "/b\"; }\n"
          "alias{ header:t=\"TITLE\"; big:t=\"header\"; later:t=\"huge\"; huge:t=\"big\"; none:t=\"nope\"; "
          "small:t=\"title\"; }");
  EXPECT_EQ(get_font_id("title"), 0);
  EXPECT_EQ(get_font_id("SMALL"), 1);
  EXPECT_EQ(get_font_id("header"), 0);
  EXPECT_EQ(get_font_id("Header"), -1); // aliases match exactly
  EXPECT_EQ(get_font_id("big"), 0);     // an alias of an earlier alias
  EXPECT_EQ(get_font_id("later"), -1);  // named an alias made after it
  EXPECT_EQ(get_font_id("huge"), 0);
  EXPECT_EQ(get_font_id("none"), -1);
  EXPECT_EQ(get_font_id("small"), 1); // a font of that name exists: the alias is not made
  EXPECT_EQ(font_alias_find("small"), -1);
  // Only two fonts were loaded, so index 2 has no name.
  EXPECT_EQ(get_font_name(2), nullptr);
}

TEST_F(GuiFontFile, WithoutFontbinsTheSystemFontLoads)
{
  // Without a fontbins block, "gui/system" is loaded instead, and its absence here is fatal.
  EXPECT_DEATH(loadBlk("alias{ a:t=\"b\"; }"), fatal_report_starts("cannot find font file for: <gui/system>"));
}

TEST_F(GuiFontFile, VersionTwoOffsetsCountFromTheFileStart)
{
  int font = loadBoxFont(2);
  const FontRec *f = get_font_rec(font);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "Box");
  // The 8-bit and wide lookups must reach the same glyph record.
  EXPECT_EQ(f->glyph8('A')->advance, 'A' % 4 + 5 + 2);
  EXPECT_EQ(f->glyphW(u'A')->advance, 'A' % 4 + 5 + 2);
  // Code 0x4410 lies on a page the font lacks, so it falls back to glyph 0, whose advance is 4.
  EXPECT_EQ(f->glyphW(0x4410)->advance, 4); // no such page: glyph 0
}

TEST_F(GuiFontFile, FontsOfAFileShareTexturesReleasedOnce)
{
  QfbFile f = named("One");
  QfbFont second = f.fonts[0];
  second.name = "Two";
  f.fonts.push_back(second);
  writeFile("pair.bin", write_qfb(f));
  load_font_file(720, (tmp + "/pair").c_str());
  ASSERT_EQ(get_font_count(), 2);
  // The texture shared by both fonts is registered under the base name plus "@0". close_fonts must
  // release it once, leaving its id without a name.
  TextureId id = find_managed_texture_id((tmp + "/pair@0").c_str());
  ASSERT_NE(id, BAD_TEXTUREID);
  EXPECT_EQ(get_font_rec(0)->texIds[0], id);
  EXPECT_EQ(get_font_rec(1)->texIds[0], id);
  EXPECT_EQ(get_font_rec(0)->textures[0], get_font_rec(1)->textures[0]);
  close_fonts();
  EXPECT_EQ(get_managed_texture_name(id), nullptr);
  EXPECT_EQ(get_font_count(), 0);
}

TEST_F(GuiFontFile, BadMagicOrShortFileLoadsNothing)
{
  // A 6-byte file and a copy with byte 3 changed are both rejected without adding a font.
  writeFile("short.bin", {'Q', 'F', 'B', 3, 1, 0});
  load_font_file(720, (tmp + "/short").c_str());
  std::vector<uint8_t> b = write_qfb(named("x"));
  b[3] = 4;
  writeFile("magic.bin", b);
  load_font_file(720, (tmp + "/magic").c_str());
  EXPECT_EQ(get_font_count(), 0);
}

// Fonts that fail a check stay in the list, never selected nor found by name.
TEST_F(GuiFontFile, FontsWithDataOutsideTheirBlockStayUnloaded)
{
  struct Patch
  {
    const char *what;
    size_t field; // header field offset
    int32_t value;
  };
  // Each patch overwrites one 32-bit field of font 0's data header with a value reaching outside
  // the data block.
  const Patch patches[] = {
    {"glyph table past the end", 0, 1 << 20},
    {"glyph count past the end", 4, 100000},
    {"negative glyph count", 4, -1},
    {"page table past the end", 8, -100},
    {"page count past the end", 12, 1 << 24},
    {"texture table past the end", 16, 1 << 30},
    {"name past the end", 544, 1 << 20},
    {"name before the data", 544, -4},
  };
  for (const Patch &p : patches)
  {
    const FontRec *f = loadPatched(named("Bad"), [&](const QfbFile &file, std::vector<uint8_t> &b) {
      put32(b, qfb_font_data_pos(file, 0) + p.field, p.value);
    });
    ASSERT_EQ(get_font_count(), 1) << p.what;
    EXPECT_EQ(f, nullptr) << p.what;
    EXPECT_EQ(get_font_id("Bad"), -1) << p.what;
    // set_font with an unloaded font returns -1 and leaves no font current.
    EXPECT_EQ(set_font(0, 0), -1);
    EXPECT_EQ(get_font(), -1) << p.what;
    close_fonts();
  }
}

TEST_F(GuiFontFile, UnterminatedNameAndTruncatedDataStayUnloaded)
{
  QfbFile f = named("Cut");
  f.fonts.push_back(f.fonts[0]);
  f.fonts[1].name = "Next";
  // the name runs to the end of the data block without a zero
  loadPatched(f, [&](const QfbFile &file, std::vector<uint8_t> &b) {
    // Fills the last 8 bytes of font 0's data with 'x' and points the name offset there, so no
    // zero byte follows the name.
    size_t pos = qfb_font_data_pos(file, 0), size = qfb_font_data_size(file, 0);
    for (size_t i = pos + size - 8; i < pos + size; i++)
      b[i] = 'x';
    int32_t nameOfs = int32_t(size - 8);
    memcpy(&b[pos + 544], &nameOfs, 4);
  });
  ASSERT_EQ(get_font_count(), 2);
  EXPECT_EQ(get_font_rec(0), nullptr);
  ASSERT_NE(get_font_rec(1), nullptr);
  EXPECT_EQ(get_font_id("next"), 1);
  close_fonts();
  // cut inside the second font: the first stays, the second is listed without data
  loadPatched(f, [&](const QfbFile &file, std::vector<uint8_t> &b) { b.resize(qfb_font_data_pos(file, 1) + 100); });
  ASSERT_EQ(get_font_count(), 2);
  ASSERT_NE(get_font_rec(0), nullptr);
  EXPECT_EQ(get_font_rec(1), nullptr);
  EXPECT_EQ(get_font_rec(0)->textures[0], nullptr); // loading stopped before the textures
  close_fonts();
  // a size far past the file's end is read only as far as the file goes
  loadPatched(f, [&](const QfbFile &file, std::vector<uint8_t> &b) { put32(b, qfb_font_data_pos(file, 1) - 4, 0x7FFFFFFF); });
  ASSERT_EQ(get_font_count(), 2);
  EXPECT_NE(get_font_rec(0), nullptr);
  EXPECT_EQ(get_font_rec(1), nullptr);
}

TEST_F(GuiFontFile, GlyphIndicesPastTheCountReadAsGlyphZero)
{
  QfbFile f = named("Idx");
  // Indices 5000 and 4000 are past the glyph count, and 0xFFFF must read as glyph 0 too, while the
  // untouched 'D' keeps its own glyph.
  f.fonts[0].charMap['A'] = 5000;
  f.fonts[0].pages[0].glyphs['B' - 32] = 4000;
  f.fonts[0].pages[0].glyphs['C' - 32] = 0xFFFF;
  const FontRec *r = loadPatched(f, [](const QfbFile &, std::vector<uint8_t> &) {});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->glyph8('A'), &r->glyphs[0]);
  EXPECT_EQ(r->glyphW(u'B'), &r->glyphs[0]);
  EXPECT_EQ(r->glyphW(u'C'), &r->glyphs[0]);
  EXPECT_NE(r->glyphW(u'D'), &r->glyphs[0]);
}

TEST_F(GuiFontFile, TexelCountsAndEmptyTextures)
{
  QfbFile f = named("Tex");
  // Texel arrays longer or shorter than width x height still yield a texture.
  f.textures[0].texels.resize(f.textures[0].texels.size() + 50, 7); // more bytes than W x H
  const FontRec *r = loadPatched(f, [](const QfbFile &, std::vector<uint8_t> &) {});
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->textures[0], nullptr);
  close_fonts();
  f = named("Tex");
  f.textures[0].texels.resize(10); // fewer: the rest is zero
  r = loadPatched(f, [](const QfbFile &, std::vector<uint8_t> &) {});
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->textures[0], nullptr);
  close_fonts();
  f = named("Tex");
  // A zero width yields no texture. Text drawn in that font queues no batch, yet the pen still
  // moves by the sum of the glyph advances.
  f.textures[0].w = 0;
  r = loadPatched(f, [](const QfbFile &, std::vector<uint8_t> &) {});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->textures[0], nullptr); // no texture: glyphs only advance
  start_render();
  set_font(0, 0);
  goto_xy(10, 100);
  draw_str("ABC");
  EXPECT_EQ(get_pending_batch_count(), 0);
  EXPECT_FLOAT_EQ(get_text_x(), 10 + r->glyph8('A')->advance + r->glyph8('B')->advance + r->glyph8('C')->advance);
  end_render();
}
} // namespace

namespace
{
using GuiFontFileDeath = GuiTest;

TEST_F(GuiFontFileDeath, TextureLargerThanTheDriverTakesIsFatal)
{
  QfbFile f = qfb_box_font("Huge", 12);
  // A 65535 x 65535 texture is refused by the driver, so loading ends with a fatal Driver3d
  // report.
  f.textures[0].w = 65535;
  f.textures[0].h = 65535;
  f.textures[0].texels.resize(16);
  writeFile("huge.bin", write_qfb(f));
  EXPECT_DEATH(load_font_file(720, (tmp + "/huge").c_str()),
    fatal_report_starts("Driver3d error:\nglyph texture 65535x65535 is larger than"));
}
} // namespace
