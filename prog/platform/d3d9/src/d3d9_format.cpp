/*
 * Describes the Direct3D 9 formats to GL. A table gives each format's texel or block size, GL
 * internal format, upload format and type, a swizzle that rebuilds the D3D channels, and
 * capability flags. find_format looks a format up, and level_layout gives a level's pitch, row
 * count and size in the D3D lock layout. gl_texel_data turns data in that layout into what GL is
 * given, expanding on the CPU the formats with no GL layout. full_mip_chain counts mip levels.
 */
#include "d3d9_format.h"
#include <math.h>
#include <string.h>

#define SW_RGBA {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}
#define SW_RGB1 {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}
// Luminance stored in red is repeated across red, green and blue, with alpha one.
#define SW_L1 {GL_RED, GL_RED, GL_RED, GL_ONE}
#define SW_LA {GL_RED, GL_RED, GL_RED, GL_GREEN}
// An alpha-only format keeps its byte in red and shows it as alpha over black.
#define SW_A {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}
#define SW_R111 {GL_RED, GL_ONE, GL_ONE, GL_ONE}
#define SW_RG11 {GL_RED, GL_GREEN, GL_ONE, GL_ONE}

// Expansions of formats without a GL layout (bytes in memory, low byte first).
static unsigned char widen(unsigned v, unsigned bits) { return (unsigned char)(v * 255 / ((1u << bits) - 1)); }
// Scales by the largest positive code and clamps the most negative to -1: in 8 bits, -128 / 127 is
// about -1.008 and becomes -1.0.
static float snorm(int v, unsigned bits)
{
  float f = (float)v / (float)((1 << (bits - 1)) - 1);
  return f < -1 ? -1 : f;
}
// Moves the field's top bit to bit 31 and shifts back arithmetically: the 5-bit value 31 becomes
// -1.
static int sext(unsigned v, unsigned bits) { return (int)(v << (32 - bits)) >> (32 - bits); }

static void expand_r3g3b2(const unsigned char *s, unsigned char *d, unsigned n)
{
  for (unsigned i = 0; i < n; i++, d += 4)
  {
    unsigned v = s[i];
    // Red is the top 3 bits, green the middle 3 and blue the low 2. widen stretches each to 0-255,
    // so 7 in 3 bits and 3 in 2 bits both give 255.
    d[0] = widen(v >> 5, 3), d[1] = widen((v >> 2) & 7, 3), d[2] = widen(v & 3, 2), d[3] = 255;
  }
}
static void expand_a8r3g3b2(const unsigned char *s, unsigned char *d, unsigned n)
{
  for (unsigned i = 0; i < n; i++, s += 2, d += 4)
  {
    unsigned v = s[0];
    // The first byte holds the colour and the second the alpha.
    d[0] = widen(v >> 5, 3), d[1] = widen((v >> 2) & 7, 3), d[2] = widen(v & 3, 2), d[3] = s[1];
  }
}
static void expand_a4l4(const unsigned char *s, unsigned char *d, unsigned n)
{
  for (unsigned i = 0; i < n; i++, d += 4)
  {
    unsigned char l = widen(s[i] & 15, 4);
    // The low nibble is luminance and the high nibble alpha; each is scaled so 15 gives 255.
    d[0] = d[1] = d[2] = l, d[3] = widen(s[i] >> 4, 4);
  }
}
// Writes four floats, the 16 bytes of one expanded texel.
static void put4(unsigned char *d, float x, float y, float z, float w)
{
  float v[4] = {x, y, z, w};
  memcpy(d, v, sizeof(v));
}
static void expand_x8l8v8u8(const unsigned char *s, unsigned char *d, unsigned n)
{
  for (unsigned i = 0; i < n; i++, s += 4, d += 16)
    put4(d, snorm((signed char)s[0], 8), snorm((signed char)s[1], 8), s[2] / 255.0f, 1);
}
static void expand_l6v5u5(const unsigned char *s, unsigned char *d, unsigned n)
{
  for (unsigned i = 0; i < n; i++, s += 2, d += 16)
  {
    unsigned v = s[0] | (s[1] << 8);
    // The 16-bit little-endian word has u in bits 0-4, v in bits 5-9 and luminance in bits 10-15,
    // divided by 63.
    put4(d, snorm(sext(v & 31, 5), 5), snorm(sext((v >> 5) & 31, 5), 5), (v >> 10) / 63.0f, 1);
  }
}
static void expand_a2w10v10u10(const unsigned char *s, unsigned char *d, unsigned n)
{
  for (unsigned i = 0; i < n; i++, s += 4, d += 16)
  {
    uint32_t v;
    memcpy(&v, s, 4);
    // The top 2 bits become alpha in steps of one third.
    put4(d, snorm(sext(v & 1023, 10), 10), snorm(sext((v >> 10) & 1023, 10), 10),
      snorm(sext((v >> 20) & 1023, 10), 10), (v >> 30) / 3.0f);
  }
}
static void expand_cxv8u8(const unsigned char *s, unsigned char *d, unsigned n)
{
  for (unsigned i = 0; i < n; i++, s += 2, d += 16)
  {
    float u = snorm((signed char)s[0], 8), v = snorm((signed char)s[1], 8);
    float c = 1 - u * u - v * v;
    // The third component is rebuilt as sqrt(1 - u^2 - v^2), and 0 where that would be negative.
    put4(d, u, v, c > 0 ? sqrtf(c) : 0, 1);
  }
}

// Render-target formats can also be blended and filtered; the others listed with TX can only be
// filtered.
static const unsigned RT = FMT_RENDERTARGET | FMT_BLEND | FMT_FILTER;
static const unsigned TX = FMT_FILTER;

// Each row holds the D3D format, bytes per texel (per 4x4 block when compressed), GL internal
// format, upload format and type, swizzle and flags. Rows with an expander also give the bytes it
// writes per texel, which match their GL upload format and type.
static const FormatInfo formats[] = {
  {D3DFMT_A8R8G8B8, 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, SW_RGBA, RT | FMT_ALPHA | FMT_DISPLAY},
  {D3DFMT_X8R8G8B8, 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, SW_RGB1, RT | FMT_DISPLAY},
  {D3DFMT_R5G6B5, 2, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, SW_RGBA, RT | FMT_DISPLAY},
  {D3DFMT_X1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, SW_RGB1, RT | FMT_DISPLAY},
  {D3DFMT_A1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, SW_RGBA, RT | FMT_ALPHA | FMT_DISPLAY},
  {D3DFMT_A4R4G4B4, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, SW_RGBA, RT | FMT_ALPHA},
  {D3DFMT_X4R4G4B4, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, SW_RGB1, RT},
  {D3DFMT_R8G8B8, 3, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, SW_RGBA, TX},
  {D3DFMT_A8, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, SW_A, TX | FMT_ALPHA},
  {D3DFMT_A8B8G8R8, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, SW_RGBA, RT | FMT_ALPHA},
  {D3DFMT_X8B8G8R8, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, SW_RGB1, RT},
  {D3DFMT_A2R10G10B10, 4, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, SW_RGBA, RT | FMT_ALPHA | FMT_DISPLAY},
  {D3DFMT_A2B10G10R10, 4, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, SW_RGBA, RT | FMT_ALPHA},
  {D3DFMT_G16R16, 4, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, SW_RG11, RT},
  {D3DFMT_A16B16G16R16, 8, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, SW_RGBA, RT | FMT_ALPHA},
  {D3DFMT_L8, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, SW_L1, TX},
  {D3DFMT_A8L8, 2, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, SW_LA, TX | FMT_ALPHA},
  {D3DFMT_L16, 2, GL_R16, GL_RED, GL_UNSIGNED_SHORT, SW_L1, TX},
  {D3DFMT_V8U8, 2, GL_RG8_SNORM, GL_RG, GL_BYTE, SW_RG11, TX},
  {D3DFMT_Q8W8V8U8, 4, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, SW_RGBA, TX},
  {D3DFMT_V16U16, 4, GL_RG16_SNORM, GL_RG, GL_SHORT, SW_RG11, TX},
  {D3DFMT_R16F, 2, GL_R16F, GL_RED, GL_HALF_FLOAT, SW_R111, RT | FMT_FLOAT},
  {D3DFMT_G16R16F, 4, GL_RG16F, GL_RG, GL_HALF_FLOAT, SW_RG11, RT | FMT_FLOAT},
  {D3DFMT_A16B16G16R16F, 8, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, SW_RGBA, RT | FMT_FLOAT | FMT_ALPHA},
  {D3DFMT_R32F, 4, GL_R32F, GL_RED, GL_FLOAT, SW_R111, FMT_RENDERTARGET | FMT_FLOAT},
  {D3DFMT_G32R32F, 8, GL_RG32F, GL_RG, GL_FLOAT, SW_RG11, FMT_RENDERTARGET | FMT_FLOAT},
  {D3DFMT_A32B32G32R32F, 16, GL_RGBA32F, GL_RGBA, GL_FLOAT, SW_RGBA, FMT_RENDERTARGET | FMT_FLOAT | FMT_ALPHA},
  {D3DFMT_R3G3B2, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, SW_RGBA, TX, expand_r3g3b2, 4},
  {D3DFMT_A8R3G3B2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, SW_RGBA, TX | FMT_ALPHA, expand_a8r3g3b2, 4},
  {D3DFMT_A4L4, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, SW_RGBA, TX | FMT_ALPHA, expand_a4l4, 4},
  {D3DFMT_X8L8V8U8, 4, GL_RGBA16F, GL_RGBA, GL_FLOAT, SW_RGBA, TX, expand_x8l8v8u8, 16},
  {D3DFMT_L6V5U5, 2, GL_RGBA16F, GL_RGBA, GL_FLOAT, SW_RGBA, TX, expand_l6v5u5, 16},
  {D3DFMT_A2W10V10U10, 4, GL_RGBA16F, GL_RGBA, GL_FLOAT, SW_RGBA, TX | FMT_ALPHA, expand_a2w10v10u10, 16},
  {D3DFMT_CxV8U8, 2, GL_RGBA16F, GL_RGBA, GL_FLOAT, SW_RGBA, TX, expand_cxv8u8, 16},
  {D3DFMT_Q16W16V16U16, 8, GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, SW_RGBA, TX | FMT_ALPHA},
  {D3DFMT_DXT1, 8, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, SW_RGBA, TX | FMT_COMPRESSED | FMT_ALPHA},
  {D3DFMT_DXT2, 16, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, SW_RGBA, TX | FMT_COMPRESSED | FMT_ALPHA},
  {D3DFMT_DXT3, 16, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, SW_RGBA, TX | FMT_COMPRESSED | FMT_ALPHA},
  {D3DFMT_DXT4, 16, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, SW_RGBA, TX | FMT_COMPRESSED | FMT_ALPHA},
  {D3DFMT_DXT5, 16, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, SW_RGBA, TX | FMT_COMPRESSED | FMT_ALPHA},
  {D3DFMT_D16_LOCKABLE, 2, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, SW_R111,
    FMT_DEPTH | FMT_LOCKABLE_DEPTH},
  {D3DFMT_D16, 2, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, SW_R111, FMT_DEPTH | FMT_DEPTH_TEXTURE},
  {D3DFMT_D24X8, 4, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, SW_R111, FMT_DEPTH | FMT_DEPTH_TEXTURE},
  {D3DFMT_D24S8, 4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, SW_R111,
    FMT_DEPTH | FMT_STENCIL | FMT_DEPTH_TEXTURE},
  // Depth textures by four-character code, sampled as raw depth.
  {(D3DFORMAT)MAKEFOURCC('D', 'F', '1', '6'), 2, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, SW_R111,
    FMT_DEPTH | FMT_DEPTH_TEXTURE},
  {(D3DFORMAT)MAKEFOURCC('D', 'F', '2', '4'), 4, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, SW_R111,
    FMT_DEPTH | FMT_DEPTH_TEXTURE},
  {D3DFMT_D24X4S4, 4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, SW_R111, FMT_DEPTH | FMT_STENCIL},
  {D3DFMT_D15S1, 2, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, SW_R111, FMT_DEPTH | FMT_STENCIL},
  {D3DFMT_D32, 4, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, SW_R111, FMT_DEPTH},
  {D3DFMT_D32F_LOCKABLE, 4, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, SW_R111,
    FMT_DEPTH | FMT_LOCKABLE_DEPTH},
  {D3DFMT_D24FS8, 4, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, SW_R111,
    FMT_DEPTH | FMT_STENCIL},
};

// Linear search. A format not in the table gives nullptr.
const FormatInfo *find_format(D3DFORMAT format)
{
  for (const FormatInfo &f : formats)
    if (f.format == format)
      return &f;
  return nullptr;
}

LevelLayout level_layout(const FormatInfo &fmt, unsigned width, unsigned height, unsigned depth)
{
  LevelLayout l;
  if (fmt.flags & FMT_COMPRESSED)
  {
    // Compressed levels count rows of 4x4 blocks: a DXT1 level 10 wide has 3 blocks of 8 bytes, so
    // its pitch is 24.
    l.pitch = (width + 3) / 4 * fmt.bytes;
    l.rows = (height + 3) / 4;
  }
  else
  {
    // Uncompressed pitch is rounded up to 4 bytes: 5 texels of R8G8B8 take 15 bytes and get a
    // pitch of 16.
    l.pitch = (width * fmt.bytes + 3) & ~3u;
    l.rows = height;
  }
  l.size = l.pitch * l.rows * depth;
  return l;
}

// Returns data itself for formats GL takes directly. Otherwise each source row, stepped by the D3D
// pitch, is expanded into scratch with rows packed tightly at width * glBytes, and scratch's data
// is returned. That pointer stays valid only while scratch is unchanged.
const void *gl_texel_data(const FormatInfo &fmt, const void *data, unsigned width, unsigned height, unsigned depth,
  std::vector<unsigned char> &scratch)
{
  if (!fmt.expand || !data)
    return data;
  LevelLayout l = level_layout(fmt, width, height);
  scratch.resize((size_t)width * height * depth * fmt.glBytes);
  const unsigned char *src = (const unsigned char *)data;
  unsigned char *dst = scratch.data();
  // Walks every row of every depth slice as one run of height * depth rows.
  for (unsigned row = 0; row < height * depth; row++, src += l.pitch, dst += (size_t)width * fmt.glBytes)
    fmt.expand(src, dst, width);
  return scratch.data();
}

// Counts levels down to 1 along the largest dimension, floor(log2(max)) + 1. For 256 x 64 x 1 that
// is 9, and for a largest side of 5 it is 3 (5, 2, 1).
unsigned full_mip_chain(unsigned width, unsigned height, unsigned depth)
{
  unsigned m = width > height ? width : height;
  if (depth > m)
    m = depth;
  unsigned levels = 1;
  while (m > 1)
  {
    m >>= 1;
    levels++;
  }
  return levels;
}
