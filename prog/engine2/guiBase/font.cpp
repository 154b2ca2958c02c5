// QFB font files: finding the file for the screen height, reading its fonts into native records
// (every offset and range checked against the font data), the shared glyph textures, aliases.
#include "guiBaseInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvCaps.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_fastSeqRead.h>
#include <ioSys/ost_genIo.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <string>
#include <vector>

namespace
{
// Byte sizes of the record layouts. The header fields that are read end with the name offset at
// bytes 544..547; each glyph takes 24 bytes, each page 8 and each texture entry 8.
const int HEADER_SIZE = 552, GLYPH_SIZE = 24, PAGE_SIZE = 8, TEXTURE_ENTRY_SIZE = 8;
const uint32_t GLYPH_TEX_FLAGS = 0x2401;
// Standard screen heights in ascending order, searched by load_font_file when no file exists for
// the exact height.
const int STD_HEIGHTS[] = {480, 576, 600, 720, 768, 864, 900, 960, 1024, 1050, 1080, 1200, 1440};
const int STD_HEIGHT_COUNT = int(sizeof(STD_HEIGHTS) / sizeof(STD_HEIGHTS[0]));

// What a font record points into.
struct FontData
{
  // The FontRec's glyphs, pages, name, textures and texIds pointers point into these members.
  // parse_font sizes them before taking the pointers and nothing here resizes them later, so the
  // pointers stay valid until unload_font deletes the record.
  std::vector<StdGuiRender::FontGlyph> glyphs;
  std::vector<StdGuiRender::FontRec::Page> pages;
  // Glyph indices of all pages laid end to end; each Page::glyph points at its own run.
  std::vector<uint16_t> pageGlyphs;
  std::string name;
  std::vector<BaseTexture *> textures;
  std::vector<TextureId> texIds;
};

struct Alias
{
  std::string name;
  int index;
};

// An index into fonts is the font id handed out by get_font_id. A font that fails to parse keeps
// its slot unloaded, so the ids of later fonts do not shift.
std::vector<StdGuiRender::FontRec> fonts;
std::vector<Alias> aliases; // sorted by name in byte order

int32_t rd32(const uint8_t *p)
{
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint16_t rd16(const uint8_t *p)
{
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Reads the font data into a native record; false when an offset or range leaves the data.
// Offsets count from `origin` bytes before the data.
bool parse_font(StdGuiRender::FontRec &f, const uint8_t *b, int64_t size, int64_t origin)
{
  if (size < HEADER_SIZE)
    return false;
  // Turns a file offset into a data offset and accepts it only when len bytes from there fit
  // inside the data. Writing len <= size - out keeps out + len from overflowing. Example: with
  // origin 8, an offset of 8 is data byte 0.
  auto range = [&](int64_t ofs, int64_t len, int64_t &out) {
    out = ofs - origin;
    return len >= 0 && out >= 0 && out <= size && len <= size - out;
  };
  int32_t glyphCount = rd32(b + 4), pageCount = rd32(b + 12), texCount = rd32(b + 20);
  int64_t glyphOfs = 0, pageOfs = 0, texOfs = 0, nameOfs = 0;
  if (glyphCount < 0 || pageCount < 0 || texCount < 0)
    return false;
  if (glyphCount && !range(rd32(b + 0), int64_t(glyphCount) * GLYPH_SIZE, glyphOfs))
    return false;
  if (pageCount && !range(rd32(b + 8), int64_t(pageCount) * PAGE_SIZE, pageOfs))
    return false;
  if (texCount && !range(rd32(b + 16), int64_t(texCount) * TEXTURE_ENTRY_SIZE, texOfs))
    return false;
  // The name must start inside the data and its terminating zero must lie inside the data, so the
  // string copy below stops within the block.
  if (!range(rd32(b + 544), 1, nameOfs) || !memchr(b + nameOfs, 0, size_t(size - nameOfs)))
    return false;

  FontData *d = new FontData;
  d->name = (const char *)(b + nameOfs);
  d->glyphs.resize(glyphCount);
  for (int i = 0; i < glyphCount; i++)
  {
    const uint8_t *g = b + glyphOfs + int64_t(i) * GLYPH_SIZE;
    StdGuiRender::FontGlyph &o = d->glyphs[i];
    memcpy(&o.u0, g, 16);
    // Glyph box relative to the pen, one unsigned byte per edge; draw_chars adds the pen and the
    // font offsets to it.
    o.x0 = g[16], o.y0 = g[17], o.x1 = g[18], o.y1 = g[19];
    o.advance = int16_t(rd16(g + 20));
    o.texIndex = rd16(g + 22);
  }
  // Glyph indices past the glyph array fall back to glyph 0.
  auto checked_glyph = [&](uint16_t gi) -> uint16_t { return gi < glyphCount ? gi : 0; };
  d->pages.resize(pageCount);
  // The first pass checks every page's index array and sums the counts, so pageGlyphs is allocated
  // once and the page pointers taken in the second pass stay valid; -1 marks a page without an
  // array.
  std::vector<int64_t> arrays(pageCount, -1);
  size_t total = 0;
  for (int i = 0; i < pageCount; i++)
  {
    const uint8_t *p = b + pageOfs + int64_t(i) * PAGE_SIZE;
    StdGuiRender::FontRec::Page &pg = d->pages[i];
    pg.first = rd16(p + 4);
    pg.count = rd16(p + 6);
    pg.glyph = nullptr;
    int64_t ofs;
    // A page with no glyphs or a zero offset keeps a null glyph pointer, and glyphW then gives
    // glyph 0 for its characters.
    if (pg.count && rd32(p) != 0)
    {
      if (!range(rd32(p), int64_t(pg.count) * 2, ofs))
      {
        // A failed page check frees the partly built data and leaves f as it was, so the record
        // stays unloaded.
        delete d;
        return false;
      }
      arrays[i] = ofs;
      total += pg.count;
    }
  }
  d->pageGlyphs.resize(total);
  for (int i = 0, at = 0; i < pageCount; i++)
    if (arrays[i] >= 0)
    {
      StdGuiRender::FontRec::Page &pg = d->pages[i];
      for (int k = 0; k < pg.count; k++)
      {
        uint16_t gi = rd16(b + arrays[i] + 2 * k);
        // 0xFFFF marks a character without a glyph and maps to glyph 0, like any index past the
        // glyph array.
        d->pageGlyphs[at + k] = gi == 0xFFFF ? 0 : checked_glyph(gi);
      }
      pg.glyph = &d->pageGlyphs[at];
      at += pg.count;
    }
  d->textures.assign(texCount, nullptr);
  d->texIds.assign(texCount, BAD_TEXTUREID);

  f.loaded = true;
  f.glyphCount = glyphCount;
  f.pageCount = pageCount;
  f.texCount = texCount;
  f.height = b[25];
  f.descent = b[26];
  f.lineSpacing = b[27];
  f.xOfs = int16_t(rd16(b + 28));
  f.yOfs = int16_t(rd16(b + 30));
  // The map for single-byte text: 256 glyph indices of 16 bits each, from byte 32 through byte
  // 543.
  for (int c = 0; c < 256; c++)
    f.charMap[c] = checked_glyph(rd16(b + 32 + 2 * c));
  f.name = d->name.c_str();
  f.glyphs = d->glyphs.data();
  f.pages = d->pages.data();
  f.textures = d->textures.data();
  f.texIds = d->texIds.data();
  // f.data owns the FontData that unload_font deletes.
  f.data = d;
  return true;
}

[[noreturn]] void driver_fatal()
{
  OST_FATAL("Driver3d error:\n%s", get_last_error_text());
}

// The texture section: one texture per slot of the first new font, shared by all new fonts.
void load_textures(IGenLoad &rd, int first_font, const char *base_name)
{
  // Only the first new font's texture count says how many textures follow. If that font failed to
  // parse the count is 0 and nothing is read.
  const StdGuiRender::FontRec &first = fonts[first_font];
  int texCount = first.loaded ? first.texCount : 0;
  // a font cannot use more textures than the file holds
  for (int i = first_font; i < int(fonts.size()); i++)
    if (fonts[i].texCount > texCount)
      fonts[i].texCount = texCount;
  if (!texCount)
    return;
  rd.beginBlock();
  std::vector<uint8_t> texels;
  for (int t = 0; t < texCount; t++)
  {
    uint16_t w, h;
    int32_t n;
    rd.read(&w, 2);
    rd.read(&h, 2);
    rd.read(&n, 4);
    // A negative byte count is taken as zero.
    int64_t count = n > 0 ? n : 0, area = int64_t(w) * h;
    // An empty texture's bytes are skipped and its slot stays null, so draw_chars only advances
    // over glyphs on it.
    if (!area)
    {
      rd.seekrel(int(count));
      continue;
    }
    // a texture the driver would make at another size cannot take the texels as they are
    const DriverCaps &caps = get_driver_caps();
    if ((caps.maxTexWidth > 0 && w > caps.maxTexWidth) || (caps.maxTexHeight > 0 && h > caps.maxTexHeight))
    {
      set_last_error("glyph texture %dx%d is larger than %dx%d", w, h, caps.maxTexWidth, caps.maxTexHeight);
      driver_fatal();
    }
    BaseTexture *tex = create_tex(nullptr, w, h, GLYPH_TEX_FLAGS, 1, base_name);
    if (!tex)
      driver_fatal();
    TextureInfo info;
    if (!static_cast<Texture *>(tex)->getinfo(info, 0) || info.w != w || info.h != h)
    {
      tex->destroy();
      set_last_error("glyph texture %dx%d was made at another size", w, h);
      driver_fatal();
    }
    // The buffer always holds the full w*h bytes: a short count leaves the rest zero and a long
    // one is skipped. Example: for 4x2 with 10 bytes, 8 are read and 2 skipped; with 5 bytes, 5
    // are read and the last 3 stay zero.
    texels.assign(size_t(area), 0);
    int64_t used = count < area ? count : area;
    rd.read(texels.data(), int(used));
    if (count > used)
      rd.seekrel(int(count - used));
    if (!static_cast<Texture *>(tex)->updateFromLum8(texels.data(), w, 0, 0))
      driver_fatal();
    char name[512];
    // The managed name is the base name plus the slot, as in gui/system@0. That one texture and id
    // go to every new loaded font that has the slot.
    snprintf(name, sizeof(name), "%s@%i", base_name, t);
    TextureId id = add_managed_texture_basetex(name, tex);
    for (int i = first_font; i < int(fonts.size()); i++)
      if (fonts[i].loaded && t < fonts[i].texCount)
      {
        fonts[i].textures[t] = tex;
        fonts[i].texIds[t] = id;
      }
  }
  rd.endBlock();
}

void unload_font(StdGuiRender::FontRec &f)
{
  // A record without data, whether never parsed or already unloaded, is only zeroed.
  if (!f.data)
  {
    memset(&f, 0, sizeof(f));
    return;
  }
  for (int t = 0; t < f.texCount; t++)
  {
    BaseTexture *tex = f.textures[t];
    TextureId id = f.texIds[t];
    // A slot already cleared by the unload of a font sharing the texture, or whose id has no
    // managed name, is skipped.
    if (!tex || id == BAD_TEXTUREID || !get_managed_texture_name(id))
      continue;
    // the texture is shared: the other fonts forget it, so it goes once
    for (StdGuiRender::FontRec &o : fonts)
      if (&o != &f && o.data)
        for (int k = 0; k < o.texCount; k++)
          if (o.textures[k] == tex)
          {
            o.textures[k] = nullptr;
            o.texIds[k] = BAD_TEXTUREID;
          }
    remove_managed_texture(id);
    tex->destroy();
  }
  delete (FontData *)f.data;
  memset(&f, 0, sizeof(f));
}

// Reads size bytes in steps, so that a size beyond the file's end fails before it is allocated.
bool read_block(IGenLoad &rd, std::vector<uint8_t> &block, int32_t size)
{
  // Example: 150000 bytes are read as 65536, 65536 and 18928. A stream that runs short fails on
  // that step, after at most 64 KiB more were allocated. A size of 0 gives an empty block and
  // succeeds.
  const int32_t STEP = 1 << 16;
  block.clear();
  for (int32_t left = size; left > 0;)
  {
    int32_t n = left < STEP ? left : STEP;
    size_t at = block.size();
    block.resize(at + size_t(n));
    if (rd.tryRead(block.data() + at, n) < n)
      return false;
    left -= n;
  }
  return true;
}

bool try_open(FastSeqFileReader &rd, std::string &out, const char *fmt, const char *n, int h)
{
  char name[512];
  // With the pattern "%s.bin" the height is passed but not used.
  snprintf(name, sizeof(name), fmt, n, h);
  if (!rd.open(name))
    return false;
  out = name;
  return true;
}
} // namespace

int StdGuiRender::font_screen_height = 0;

const StdGuiRender::FontGlyph *StdGuiRender::FontRec::glyphW(uint16_t c) const
{
  if (!glyphCount)
    return nullptr;
  // The high byte picks the page and the low byte a slot in it. Example: c = 0x0141 is page 1,
  // slot 65; with first 32 and count 96 it reads the page's entry 33. A character outside every
  // page gets glyph 0, and nullptr comes back only for a font with no glyphs.
  int p = c >> 8, lo = c & 0xFF;
  if (p < pageCount && pages[p].glyph && lo >= pages[p].first && lo < pages[p].first + pages[p].count)
    return &glyphs[pages[p].glyph[lo - pages[p].first]];
  return &glyphs[0];
}

void load_font_stream(IGenLoad &rd, const char *base_name)
{
  uint8_t head[8];
  // The header is "QFB", a version byte of 2 or 3, then a 32-bit value. For version 2 that value
  // is the byte size of its one font; for version 3 it is the font count, and each font is then
  // preceded by its own 4-byte size. Any other header loads nothing.
  if (rd.tryRead(head, 8) < 8 || memcmp(head, "QFB", 3) != 0 || (head[3] != 2 && head[3] != 3))
    return;
  int version = head[3];
  int32_t count = version == 3 ? rd32(head + 4) : 1;
  int first = int(fonts.size());
  std::vector<uint8_t> block;
  // complete stays true only when every font block was read; otherwise the texture section is not
  // read.
  bool complete = count > 0;
  for (int i = 0; i < count && complete; i++)
  {
    int32_t size = 0;
    if (version == 2)
      size = rd32(head + 4);
    else if (rd.tryRead(&size, 4) < 4)
    {
      complete = false;
      break;
    }
    // The record is added before its block is read, so a short block still leaves an unloaded
    // slot.
    fonts.push_back(StdGuiRender::FontRec{});
    // Version 2 offsets count from the start of the file, 8 header bytes before the data; version
    // 3 offsets count from the start of each block.
    if (size < 0 || !read_block(rd, block, size))
      complete = false;
    else // a font that fails its checks stays in the list unloaded
      parse_font(fonts.back(), block.data(), size, version == 2 ? 8 : 0);
  }
  if (complete)
    load_textures(rd, first, base_name);
}

void load_font_file(int h, const char *n)
{
  FastSeqFileReader rd;
  std::string name;
  // Search order: the exact height; then the smallest standard height not below h (1440 when h is
  // above them all); then each standard height from that one downward; then the file without a
  // height. Example: h = 700 tries name.700.bin, then 720, then 720, 600, 576 and 480.
  bool found = try_open(rd, name, "%s.%d.bin", n, h);
  int i = 0;
  while (i < STD_HEIGHT_COUNT - 1 && STD_HEIGHTS[i] < h)
    i++;
  if (!found && STD_HEIGHTS[i] != h)
    found = try_open(rd, name, "%s.%d.bin", n, STD_HEIGHTS[i]);
  for (int k = i; !found && k >= 0; k--)
    found = try_open(rd, name, "%s.%d.bin", n, STD_HEIGHTS[k]);
  if (!found)
    found = try_open(rd, name, "%s.bin", n, 0);
  // Finding no file at all is fatal.
  if (!found)
    OST_FATAL("cannot find font file for: <%s>, h=%d", n, h);
  // The family name n, not the file name, becomes the textures' base name.
  load_font_stream(rd, n);
}

int font_alias_find(const char *name)
{
  size_t lo = 0, hi = aliases.size();
  while (lo < hi)
  {
    size_t mid = (lo + hi) / 2;
    // Binary search in byte order with strcmp, so alias names match case-sensitively, unlike font
    // names in get_font_id.
    int c = strcmp(aliases[mid].name.c_str(), name);
    if (c == 0)
      return aliases[mid].index;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -1;
}

int font_alias_add(const char *name, int index)
{
  // An existing alias keeps its index; the new one is ignored and the old index is returned.
  int old = font_alias_find(name);
  if (old >= 0)
    return old;
  size_t at = 0;
  // A linear scan to the first greater name keeps aliases sorted for the binary search.
  while (at < aliases.size() && strcmp(aliases[at].name.c_str(), name) < 0)
    at++;
  aliases.insert(aliases.begin() + at, Alias{name, index});
  return index;
}

void font_alias_clear()
{
  aliases.clear();
  aliases.shrink_to_fit();
}

int StdGuiRender::get_font_id(const char *name)
{
  if (!name)
    return -1;
  // Loaded font names are tried first, case-insensitively; aliases are tried only when no font
  // matches.
  for (int i = 0; i < int(fonts.size()); i++)
    if (fonts[i].loaded && strcasecmp(fonts[i].name, name) == 0)
      return i;
  return font_alias_find(name);
}

const char *StdGuiRender::get_font_name(int index)
{
  return index >= 0 && index < int(fonts.size()) ? fonts[index].name : nullptr;
}

const StdGuiRender::FontRec *StdGuiRender::get_font_rec(int index)
{
  return index >= 0 && index < int(fonts.size()) && fonts[index].loaded ? &fonts[index] : nullptr;
}

int StdGuiRender::get_font_count() { return int(fonts.size()); }

void StdGuiRender::load_fonts(const DataBlock &blk)
{
  // A zero font_screen_height lets the current screen height pick the files.
  int h = font_screen_height;
  if (!h)
  {
    int w;
    get_screen_size(w, h);
  }
  const DataBlock *bins = blk.getBlockByName("fontbins");
  if (!bins)
  {
    // without fontbins the system family stands in and no alias is read
    load_font_file(h, "gui/system");
    return;
  }
  // Each string parameter of fontbins names one font family. Its fonts are appended in turn, so
  // ids follow the block's order.
  for (int i = 0; i < bins->paramCount(); i++)
    if (bins->getParamType(i) == DataBlock::TYPE_STRING)
      load_font_file(h, bins->getStr(i));
  if (const DataBlock *alias = blk.getBlockByName("alias"))
    for (int i = 0; i < alias->paramCount(); i++)
    {
      if (alias->getParamType(i) != DataBlock::TYPE_STRING)
        continue;
      const char *name = alias->getParamName(i);
      // A name that already resolves to a font or an alias is not redefined.
      if (get_font_id(name) >= 0)
        continue;
      // The target resolves like any name, so an alias may point at an alias added earlier in the
      // block.
      int idx = get_font_id(alias->getStr(i));
      if (idx >= 0)
        font_alias_add(name, idx);
    }
}

void StdGuiRender::close_fonts()
{
  // A texture shared by several fonts is destroyed by the first of them unloaded here and cleared
  // from the rest.
  for (int i = int(fonts.size()) - 1; i >= 0; i--)
    unload_font(fonts[i]);
  fonts.clear();
  fonts.shrink_to_fit();
}
