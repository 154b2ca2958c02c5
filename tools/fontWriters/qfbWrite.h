#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// QFB font files for tests and the game folder: version 2 (one font, offsets from the start of
// the file) and version 3 (several fonts, offsets from the start of each font's data), every
// font of a file over the same glyph textures (one byte per texel).

struct QfbGlyph
{
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  uint8_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int16_t advance = 0;
  uint16_t tex = 0;
};

// Wide characters (c >> 8) == page index, low byte in [first, first + glyphs.size()).
struct QfbPage
{
  uint16_t first = 0;
  std::vector<uint16_t> glyphs; // empty: the page has no array
};

struct QfbFont
{
  std::string name;
  uint8_t height = 0, descent = 0, lineSpacing = 0;
  int16_t xOfs = 0, yOfs = 0;
  std::vector<QfbGlyph> glyphs;
  uint16_t charMap[256] = {};
  std::vector<QfbPage> pages;
  int texCount = 0;
};

struct QfbTexture
{
  uint16_t w = 0, h = 0;
  std::vector<uint8_t> texels;
  int32_t byteCount = -1; // written count; -1 the texels' size
};

struct QfbFile
{
  int version = 3;
  std::vector<QfbFont> fonts;
  std::vector<QfbTexture> textures;
};

std::vector<uint8_t> write_qfb(const QfbFile &file);
// Byte position of font i's data inside a written file (its 552-byte header first).
size_t qfb_font_data_pos(const QfbFile &file, int font);
// Size of font i's data.
size_t qfb_font_data_size(const QfbFile &file, int font);
bool save_qfb(const char *path, const QfbFile &file);

// A font of filled boxes for pixel tests: characters 33 to 126, glyph c a box (c % 4) + 5 wide
// and `height` tall at x 1 (advance width + 2), texels alternating 255 and 160 by column, each
// glyph in its own cell with at least 4 empty texels around it on one texture (power-of-two sizes).
QfbFile qfb_box_font(const char *name, int height);
