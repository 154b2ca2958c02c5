// litehtml drawing into a 32-bit buffer: FreeType glyphs, filled boxes, borders and pictures.
#include "hlCanvas.h"
#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>
#include <string.h>
#include <unordered_map>

namespace hl
{

// Face files are opened from this folder by file name; a missing file yields a null face that
// create_font replaces with the sans face.
static const char kFontFolder[] = "/usr/share/fonts/truetype/dejavu/";
// 16 << 20 is 16,777,216 pixels, the limit both decoders check before allocating the pixel buffer.
static const int kMaxImagePixels = 16 << 20;

struct Canvas::Face
{
  FT_Face face = nullptr;
  ~Face()
  {
    if (face)
      FT_Done_Face(face);
  }
};

// left and top place the bitmap relative to the pen and the baseline, coverage holds width times
// rows 8-bit alpha values, and advance moves the pen in whole pixels.
struct Canvas::Glyph
{
  int left = 0, top = 0, width = 0, rows = 0, advance = 0;
  std::vector<uint8_t> coverage;
};

// One face at one pixel size and decoration; several Fonts may borrow the same FT_Face, which the
// faces map owns.
struct Canvas::Font
{
  FT_Face face = nullptr;
  int size = 0;
  unsigned decoration = 0;
  int ascent = 0, descent = 0, height = 0, xHeight = 0;
  std::unordered_map<char32_t, Glyph> glyphs;
};

// If FreeType fails to start, library stays null, every face is null and fonts fall back to
// estimated metrics and empty glyphs.
Canvas::Canvas()
{
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) == 0)
    library = lib;
}

Canvas::~Canvas()
{
  // Fonts go before faces and faces before the library, since fonts borrow FT_Face pointers and
  // faces must be released while FreeType is still running.
  fonts.clear();
  faces.clear();
  if (library)
    FT_Done_FreeType((FT_Library)library);
}

// pitchWords counts 32-bit words per row, not bytes; clips pushed for an earlier target are
// dropped.
void Canvas::setTarget(uint32_t *pixels, int width, int height, int pitchWords)
{
  target = pixels;
  targetWidth = width;
  targetHeight = height;
  targetPitch = pitchWords;
  clips.clear();
}

// Opens each file once; a failed open is cached too, as a Face holding null, so it is not retried.
Canvas::Face *Canvas::face(const std::string &file)
{
  auto it = faces.find(file);
  if (it != faces.end())
    return it->second.get();
  auto f = std::make_unique<Face>();
  if (library && FT_New_Face((FT_Library)library, (kFontFolder + file).c_str(), 0, &f->face) != 0)
    f->face = nullptr;
  Face *out = f.get();
  faces[file] = std::move(f);
  return out;
}

// DejaVu serves every family: monospace and serif names pick those faces, all else the sans face.
static std::string face_file(const std::string &names, int weight, bool italic)
{
  // Only the first name of the list is used. Examples: Courier New, bold and italic, gives
  // DejaVuSansMono-BoldOblique.ttf; serif italic gives DejaVuSerif-Italic.ttf; sans-serif stays
  // DejaVuSans.ttf because it also contains sans.
  std::string first = names.substr(0, names.find(','));
  std::string l;
  for (char c : first)
    l += (char)tolower((unsigned char)c);
  std::string family = "DejaVuSans";
  if (l.find("mono") != std::string::npos || l.find("courier") != std::string::npos)
    family = "DejaVuSansMono";
  else if (l.find("serif") != std::string::npos && l.find("sans") == std::string::npos)
    family = "DejaVuSerif";
  // Weight 600 and above counts as bold; the serif face takes Italic suffixes where the sans faces
  // take Oblique.
  bool bold = weight >= 600;
  std::string style = bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "";
  if (family == "DejaVuSerif" && italic)
    style = bold ? "-BoldItalic" : "-Italic";
  return family + style + ".ttf";
}

litehtml::uint_ptr Canvas::create_font(const litehtml::tchar_t *faceName, int size, int weight,
  litehtml::font_style italic, unsigned int decoration, litehtml::font_metrics *fm)
{
  // Sizes are clamped to 1 through 512 pixels before entering the cache key, which for the default
  // font without decoration reads DejaVuSans.ttf/16/0.
  if (size < 1)
    size = 1;
  if (size > 512)
    size = 512;
  std::string file = face_file(faceName ? faceName : "", weight, italic == litehtml::fontStyleItalic);
  std::string key = file + "/" + std::to_string(size) + "/" + std::to_string(decoration);
  auto it = fonts.find(key);
  Font *font;
  if (it != fonts.end())
    font = it->second.get();
  else
  {
    auto f = std::make_unique<Font>();
    f->size = size;
    f->decoration = decoration;
    Face *fc = face(file);
    if (!fc->face)
      fc = face("DejaVuSans.ttf");
    f->face = fc->face;
    if (f->face && FT_Set_Pixel_Sizes(f->face, 0, size) == 0)
    {
      // FreeType metrics are 26.6 fixed point, so shifting right by 6 gives whole pixels; the
      // descender is negative and is negated.
      f->ascent = int(f->face->size->metrics.ascender >> 6);
      f->descent = int(-(f->face->size->metrics.descender >> 6));
      f->height = int(f->face->size->metrics.height >> 6);
    }
    else
    {
      // Estimated metrics when no face is usable: size 20 gives ascent 16, descent 4, height 20.
      f->ascent = size * 4 / 5;
      f->descent = size - f->ascent;
      f->height = size;
    }
    // The x-height is always half the size, even with a real face.
    f->xHeight = size / 2;
    font = f.get();
    fonts[key] = std::move(f);
  }
  if (fm)
  {
    fm->ascent = font->ascent;
    fm->descent = font->descent;
    fm->height = font->height;
    fm->x_height = font->xHeight;
    fm->draw_spaces = decoration != 0;
  }
  // The handle is the cached Font's address, valid for the canvas's lifetime, which is why
  // delete_font does nothing.
  return (litehtml::uint_ptr)font;
}

const Canvas::Glyph &Canvas::glyph(Font &f, char32_t cp)
{
  auto it = f.glyphs.find(cp);
  if (it != f.glyphs.end())
    return it->second;
  Glyph g;
  if (f.face)
  {
    // The size is set again before each load because Fonts of different sizes share one FT_Face,
    // which keeps whatever size was set last.
    FT_Set_Pixel_Sizes(f.face, 0, f.size);
    // A character that fails to load is cached as an empty glyph with zero advance, so it adds no
    // width and is never retried.
    if (FT_Load_Char(f.face, cp, FT_LOAD_RENDER) == 0)
    {
      FT_GlyphSlot s = f.face->glyph;
      g.left = s->bitmap_left;
      g.top = s->bitmap_top;
      g.width = (int)s->bitmap.width;
      g.rows = (int)s->bitmap.rows;
      g.advance = int(s->advance.x >> 6);
      g.coverage.resize(size_t(g.width) * g.rows);
      // Copies row by row because the FreeType bitmap pitch may be wider than its width.
      for (int y = 0; y < g.rows; y++)
        memcpy(&g.coverage[size_t(y) * g.width], s->bitmap.buffer + (ptrdiff_t)y * s->bitmap.pitch, g.width);
    }
  }
  // The returned reference stays valid as the map grows, since unordered_map rehashing does not
  // move elements.
  return f.glyphs.emplace(cp, std::move(g)).first->second;
}

static char32_t next_code_point(const char *&s)
{
  const unsigned char *p = (const unsigned char *)s;
  char32_t cp = *p++;
  // The lead byte gives the number of continuation bytes; for C3 A9, extra is 1, cp = 0xC3 & 0x1F
  // = 3, then (3 << 6) | 0x29 = 0xE9. A byte that is not a continuation ends the loop and is left
  // for the next call.
  int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
  if (extra)
    cp &= 0x3F >> extra;
  for (; extra && (*p & 0xC0) == 0x80; extra--)
    cp = (cp << 6) | (*p++ & 0x3F);
  s = (const char *)p;
  return cp;
}

int Canvas::text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont)
{
  Font *f = (Font *)hFont;
  if (!f || !text)
    return 0;
  int w = 0;
  // Width is the plain sum of advances; no kerning is applied.
  for (const char *s = text; *s;)
    w += glyph(*f, next_code_point(s)).advance;
  return w;
}

void Canvas::blend(uint32_t &dst, litehtml::web_color c, unsigned coverage)
{
  // Coverage scales the colour's alpha: alpha 255 with coverage 128 gives a = 128, and red 255
  // over red 0 becomes 255*128/255 = 128. Full opacity overwrites, zero leaves the pixel, and the
  // result is always opaque.
  unsigned a = c.alpha * coverage / 255;
  if (a == 0)
    return;
  if (a >= 255)
  {
    dst = 0xFF000000u | (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
    return;
  }
  unsigned r = (dst >> 16) & 0xFF, g = (dst >> 8) & 0xFF, b = dst & 0xFF;
  r = (c.red * a + r * (255 - a)) / 255;
  g = (c.green * a + g * (255 - a)) / 255;
  b = (c.blue * a + b * (255 - a)) / 255;
  dst = 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Clamps in place to the target first and then to the innermost clip; false when nothing remains
// or no target is set.
bool Canvas::clipRect(int &x0, int &y0, int &x1, int &y1) const
{
  if (x0 < 0)
    x0 = 0;
  if (y0 < 0)
    y0 = 0;
  if (x1 > targetWidth)
    x1 = targetWidth;
  if (y1 > targetHeight)
    y1 = targetHeight;
  if (!clips.empty())
  {
    const litehtml::position &c = clips.back();
    x0 = std::max(x0, c.left());
    y0 = std::max(y0, c.top());
    x1 = std::min(x1, c.right());
    y1 = std::min(y1, c.bottom());
  }
  return target && x0 < x1 && y0 < y1;
}

void Canvas::fill(int x, int y, int w, int h, litehtml::web_color c)
{
  int x0 = x, y0 = y, x1 = x + w, y1 = y + h;
  if (c.alpha == 0 || !clipRect(x0, y0, x1, y1))
    return;
  for (int yy = y0; yy < y1; yy++)
  {
    uint32_t *row = target + (ptrdiff_t)yy * targetPitch;
    for (int xx = x0; xx < x1; xx++)
      blend(row[xx], c, 255);
  }
}

void Canvas::draw_text(litehtml::uint_ptr, const litehtml::tchar_t *text, litehtml::uint_ptr hFont,
  litehtml::web_color color, const litehtml::position &pos)
{
  Font *f = (Font *)hFont;
  if (!f || !text || !target)
    return;
  // The baseline sits descent pixels above the box bottom; a glyph's top is measured upward from
  // it, so its bitmap starts at baseline - top.
  int x = pos.x, baseline = pos.bottom() - f->descent;
  for (const char *s = text; *s;)
  {
    const Glyph &g = glyph(*f, next_code_point(s));
    int gx = x + g.left, gy = baseline - g.top;
    int x0 = gx, y0 = gy, x1 = gx + g.width, y1 = gy + g.rows;
    if (clipRect(x0, y0, x1, y1))
      for (int yy = y0; yy < y1; yy++)
      {
        uint32_t *row = target + (ptrdiff_t)yy * targetPitch;
        // Coverage is indexed from the glyph's unclipped origin, so a glyph cut at the left or top
        // still reads the right bitmap pixels.
        const uint8_t *cov = &g.coverage[size_t(yy - gy) * g.width];
        for (int xx = x0; xx < x1; xx++)
          if (cov[xx - gx])
            blend(row[xx], color, cov[xx - gx]);
      }
    x += g.advance;
  }
  // Thickness grows with size, 16 px giving 1 and 28 px giving 2; each line spans the total
  // advance x - pos.x, with the underline just below the baseline, line-through half the x-height
  // above it and overline at the ascent.
  int thickness = std::max(1, f->size / 14);
  if (f->decoration & litehtml::font_decoration_underline)
    fill(pos.x, baseline + 1, x - pos.x, thickness, color);
  if (f->decoration & litehtml::font_decoration_linethrough)
    fill(pos.x, baseline - f->xHeight / 2, x - pos.x, thickness, color);
  if (f->decoration & litehtml::font_decoration_overline)
    fill(pos.x, baseline - f->ascent, x - pos.x, thickness, color);
}

void Canvas::draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker &marker)
{
  // A marker picture that is found replaces the marker shape; otherwise every marker type but none
  // is drawn as a filled box in the marker colour.
  if (!marker.image.empty() && findImage)
    if (const Image *img = findImage(marker.image, marker.baseurl ? marker.baseurl : ""))
    {
      drawImage(*img, marker.pos.x, marker.pos.y, marker.pos.width, marker.pos.height, marker.pos);
      return;
    }
  if (marker.marker_type == litehtml::list_style_type_none)
    return;
  fill(marker.pos.x, marker.pos.y, marker.pos.width, marker.pos.height, marker.color);
}

void Canvas::load_image(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, bool)
{
  if (loadImage && src && *src)
    loadImage(src, baseurl ? baseurl : "");
}

void Canvas::get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, litehtml::size &sz)
{
  // An unknown picture reports 0 by 0.
  const Image *img = findImage && src ? findImage(src, baseurl ? baseurl : "") : nullptr;
  sz.width = img ? img->width : 0;
  sz.height = img ? img->height : 0;
}

void Canvas::drawImage(const Image &img, int x, int y, int w, int h, const litehtml::position &clip)
{
  if (w <= 0 || h <= 0 || img.width <= 0 || img.height <= 0)
    return;
  // The clip is pushed and, with another clip active, narrowed to its overlap with the one below;
  // an empty overlap becomes a zero-size clip that clipRect rejects. It is popped before
  // returning.
  clips.push_back(clip);
  if (clips.size() > 1)
  {
    litehtml::position &c = clips.back(), &outer = clips[clips.size() - 2];
    int l = std::max(c.left(), outer.left()), t = std::max(c.top(), outer.top());
    int r = std::min(c.right(), outer.right()), b = std::min(c.bottom(), outer.bottom());
    c = litehtml::position(l, t, std::max(0, r - l), std::max(0, b - t));
  }
  int x0 = x, y0 = y, x1 = x + w, y1 = y + h;
  if (clipRect(x0, y0, x1, y1))
    for (int yy = y0; yy < y1; yy++)
    {
      // Nearest-neighbour scaling: source offset is destination offset times source size over
      // destination size, so a picture 10 wide drawn 20 wide reads column 5*10/20 = 2 at offset 5.
      const uint32_t *src = &img.pixels[size_t((int64_t)(yy - y) * img.height / h) * img.width];
      uint32_t *row = target + (ptrdiff_t)yy * targetPitch;
      for (int xx = x0; xx < x1; xx++)
      {
        uint32_t p = src[(int64_t)(xx - x) * img.width / w];
        // Alpha comes from the top byte, so fully transparent picture pixels leave the target
        // unchanged through blend.
        litehtml::web_color c(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24));
        blend(row[xx], c, 255);
      }
    }
  clips.pop_back();
}

void Canvas::draw_background(litehtml::uint_ptr, const litehtml::background_paint &bg)
{
  const litehtml::position &box = bg.clip_box;
  fill(box.x, box.y, box.width, box.height, bg.color);
  if (bg.image.empty() || !findImage)
    return;
  const Image *img = findImage(bg.image, bg.baseurl);
  if (!img)
    return;
  int w = bg.image_size.width > 0 ? bg.image_size.width : img->width;
  int h = bg.image_size.height > 0 ? bg.image_size.height : img->height;
  if (w <= 0 || h <= 0)
    return;
  bool rx = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_x;
  bool ry = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_y;
  int sx = bg.position_x, sy = bg.position_y;
  // A repeating axis steps the start back by whole tiles until it is at or before the box edge:
  // position 30, edge 0, tile 25 gives -20, so the first tile covers the edge. A non-repeating
  // axis draws exactly one tile at its position, each tile clipped to the box.
  if (rx)
    while (sx > box.x)
      sx -= w;
  if (ry)
    while (sy > box.y)
      sy -= h;
  for (int y = sy; y < (ry ? box.bottom() : sy + 1); y += h)
    for (int x = sx; x < (rx ? box.right() : sx + 1); x += w)
      drawImage(*img, x, y, w, h, box);
}

void Canvas::draw_borders(litehtml::uint_ptr, const litehtml::borders &b, const litehtml::position &p, bool)
{
  // A side is drawn only with positive width and a style other than none or hidden; every other
  // style paints as a solid band.
  auto visible = [](const litehtml::border &s) {
    return s.width > 0 && s.style != litehtml::border_style_none && s.style != litehtml::border_style_hidden;
  };
  // Top and bottom span the full width and left and right the full height, so each corner is
  // painted by two sides.
  if (visible(b.top))
    fill(p.x, p.y, p.width, b.top.width, b.top.color);
  if (visible(b.bottom))
    fill(p.x, p.bottom() - b.bottom.width, p.width, b.bottom.width, b.bottom.color);
  if (visible(b.left))
    fill(p.x, p.y, b.left.width, p.height, b.left.color);
  if (visible(b.right))
    fill(p.right() - b.right.width, p.y, b.right.width, p.height, b.right.color);
}

void Canvas::transform_text(litehtml::tstring &text, litehtml::text_transform tt)
{
  // Works byte by byte with the C character functions; transforms other than uppercase and
  // lowercase leave the text as it is.
  for (char &c : text)
    if (tt == litehtml::text_transform_uppercase)
      c = (char)toupper((unsigned char)c);
    else if (tt == litehtml::text_transform_lowercase)
      c = (char)tolower((unsigned char)c);
}

void Canvas::import_css(litehtml::tstring &text, const litehtml::tstring &url, litehtml::tstring &baseurl)
{
  std::string resolved;
  // When findCss supplies the sheet, baseurl becomes the resolved URL; otherwise text and baseurl
  // stay unchanged.
  if (findCss && findCss(url, baseurl, text, resolved))
    baseurl = resolved;
}

void Canvas::set_clip(const litehtml::position &pos, const litehtml::border_radiuses &, bool valid_x, bool valid_y)
{
  litehtml::position c = pos;
  // An axis that is not valid spans the whole target; border radii are ignored, so clips are
  // always rectangles.
  if (!valid_x)
  {
    c.x = 0;
    c.width = targetWidth;
  }
  if (!valid_y)
  {
    c.y = 0;
    c.height = targetHeight;
  }
  clips.push_back(c);
}

void Canvas::del_clip()
{
  if (!clips.empty())
    clips.pop_back();
}

// The client area is the view size, which is kept apart from the target buffer size.
void Canvas::get_client_rect(litehtml::position &client) const { client = litehtml::position(0, 0, viewWidth, viewHeight); }

void Canvas::get_media_features(litehtml::media_features &media) const
{
  media.type = litehtml::media_type_screen;
  media.width = media.device_width = viewWidth;
  media.height = media.device_height = viewHeight;
  // 8 bits per colour component, a 256-entry colour index and 96 dpi, the same ratio pt_to_px
  // uses.
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  media.resolution = 96;
}

void Canvas::get_language(litehtml::tstring &language, litehtml::tstring &culture) const
{
  language = "en";
  culture = "";
}

namespace
{
struct JpegError
{
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg's default error_exit ends the process; jumping back to the setjmp in decode_jpeg turns
// any error into a false return.
void jpeg_fail(j_common_ptr cinfo) { longjmp(((JpegError *)cinfo->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

bool decode_jpeg(const uint8_t *data, size_t size, Image &out)
{
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  // row is constructed before setjmp, so a jump back never skips its construction.
  std::vector<uint8_t> row;
  if (setjmp(err.jump))
  {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);
  // RGB output makes output_components 3, which the pixel packing below relies on.
  cinfo.out_color_space = JCS_RGB;
  // The size check runs after the header is read and before start_decompress allocates for the
  // image.
  if ((int64_t)cinfo.image_width * cinfo.image_height > kMaxImagePixels)
  {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  out.width = (int)cinfo.output_width;
  out.height = (int)cinfo.output_height;
  out.pixels.assign(size_t(out.width) * out.height, 0);
  row.resize(size_t(out.width) * cinfo.output_components);
  while (cinfo.output_scanline < cinfo.output_height)
  {
    // output_scanline is read before the call because each read advances it by one row.
    int y = (int)cinfo.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (int x = 0; x < out.width; x++)
    {
      const uint8_t *p = &row[size_t(x) * cinfo.output_components];
      out.pixels[size_t(y) * out.width + x] = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool decode_png(const uint8_t *data, size_t size, Image &out)
{
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Only the header is read here, so the pixel limit is checked before any buffer is allocated.
  if (!png_image_begin_read_from_memory(&image, data, size))
    return false;
  if ((int64_t)image.width * image.height > kMaxImagePixels)
  {
    png_image_free(&image);
    return false;
  }
  // BGRA byte order makes each pixel a 0xAARRGGBB word on a little-endian machine.
  image.format = PNG_FORMAT_BGRA;
  out.width = (int)image.width;
  out.height = (int)image.height;
  out.pixels.assign(size_t(out.width) * out.height, 0);
  // A row stride of 0 means rows are tightly packed, width pixels each.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
  {
    png_image_free(&image);
    out = Image();
    return false;
  }
  return true;
}
} // namespace

bool decode_image(const uint8_t *data, size_t size, Image &out)
{
  // out is reset first, so an unrecognised format returns false with an empty image.
  out = Image();
  static const uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The format is chosen by signature alone: the 8-byte PNG header, or the JPEG start FF D8 FF.
  if (size >= 8 && memcmp(data, pngSig, 8) == 0)
    return decode_png(data, size, out);
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return decode_jpeg(data, size, out);
  return false;
}

const char *master_css()
{
  // A string literal has static storage, so the returned pointer stays valid for the life of the
  // program.
  return R"(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, nav, section, article, aside, main { display: block; }
head, style, script, link, meta, title, popup { display: none; }
html { color: black; }
body { margin: 8px; }
li { display: list-item; list-style-type: disc; }
ul, ol { padding-left: 40px; margin-top: 1em; margin-bottom: 1em; }
p { margin-top: 1em; margin-bottom: 1em; }
h1 { font-size: 2em; margin: .67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: .75em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: .83em 0; font-weight: bold; }
h4, h5, h6 { margin: 1.12em 0; font-weight: bold; }
b, strong, th { font-weight: bold; }
i, em, cite, var { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
pre, code, tt, kbd, samp { font-family: monospace; }
pre { white-space: pre; }
a:link, a[href] { color: #0000ee; text-decoration: underline; }
table { display: table; border-spacing: 2px; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
tfoot { display: table-footer-group; }
tr { display: table-row; }
td, th { display: table-cell; padding: 1px; }
img { display: inline-block; }
br { display: block; }
button { display: inline-block; padding: 2px 6px; border: 1px solid #767676; background: #e9e9e9; }
input, textarea, hl-select, widget[type=dropdown], widget[type=select-dropdown] { display: inline-block; border: 1px solid #767676; background: white; min-width: 16px; min-height: 16px; }
input[type=checkbox], input[type=radio] { width: 12px; height: 12px; min-width: 0; min-height: 0; }
input[type=radio]:checked { background: #333333; }
popup { background: white; border: 1px solid #767676; }
option { display: block; }
hl-select[size] option:checked { background: #3875d7; color: white; }
:disabled { color: #888888; }
)";
}

} // namespace hl
