/*
 * Chooses Direct3D formats for texture creation flags, fits sizes to device limits, creates
 * textures and reports their memory. init_texture_part must run first: it fills format_table by
 * probing candidate lists against the adapter. drv_format_for_flags later reads that table, or
 * format_codes directly when the flags' top byte is non-zero. create_tex joins the steps: flag
 * cleanup, size fitting, format choice, device creation, registration and an optional upload. The
 * format_sizes table feeds the memory, bit-depth and level-shape helpers, and the statistics
 * switch read at init makes creation append rows to a CSV file.
 */
#include "drvTexturesInternal.h"
#include <3d/ost_imageRescale.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <workCycle/ost_mainWindow.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <stdarg.h>
#include <stdio.h>

// Texture formats and their selection, create_tex, the byte sizes of formats (memory size of
// textures, level shapes of the loaders), the statistics file and the copy between textures.

bool drv_texture_statistics = false;

namespace
{
// Deleted and given a header at init when statistics are on; drv_texlog appends one line to it per
// call.
const char *TEXLOG_NAME = "texlog.csv";

#define DF24 ((D3DFORMAT)MAKEFOURCC('D', 'F', '2', '4'))
#define DF16 ((D3DFORMAT)MAKEFOURCC('D', 'F', '1', '6'))

// Indexed by the top byte of the flags; index 0 means the format is chosen by kind instead, and
// indices 0x15 to 0x18 are the four formats is_depth_format recognises.
const D3DFORMAT format_codes[0x19] = {D3DFMT_UNKNOWN, D3DFMT_A2R10G10B10, D3DFMT_A2B10G10R10, D3DFMT_A16B16G16R16,
  D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_G16R16, D3DFMT_G16R16F, D3DFMT_G32R32F, D3DFMT_R16F, D3DFMT_R32F,
  D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5, D3DFMT_A8R8G8B8, D3DFMT_V16U16, D3DFMT_L16, D3DFMT_A8, D3DFMT_L8,
  D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, DF24, DF16, D3DFMT_D16, D3DFMT_D24S8};

// Candidate lists by alpha preference and precision index; the first supported format wins.
typedef std::initializer_list<D3DFORMAT> Candidates;
#define F(x) D3DFMT_##x

// First index is the alpha preference, second the precision index; the first precision index tries
// the smallest formats first and the last tries A8R8G8B8 or X8R8G8B8 first.
const Candidates colour_candidates[4][3] = {
  {{F(R3G3B2), F(R5G6B5), F(X1R5G5B5), F(A1R5G5B5), F(X4R4G4B4), F(A4R4G4B4), F(A8R3G3B2), F(R8G8B8), F(X8R8G8B8),
     F(A8R8G8B8), F(L8), F(A4L4), F(A8L8)},
    {F(R5G6B5), F(X1R5G5B5), F(A1R5G5B5), F(X4R4G4B4), F(A4R4G4B4), F(R3G3B2), F(A8R3G3B2), F(R8G8B8), F(X8R8G8B8),
      F(A8R8G8B8), F(L8), F(A4L4), F(A8L8)},
    {F(X8R8G8B8), F(A8R8G8B8), F(R8G8B8), F(R5G6B5), F(X1R5G5B5), F(A1R5G5B5), F(X4R4G4B4), F(A4R4G4B4), F(R3G3B2),
      F(A8R3G3B2), F(L8), F(A8L8), F(A4L4)}},
  {{F(A1R5G5B5), F(A4R4G4B4), F(A8R3G3B2), F(A8R8G8B8), F(A4L4), F(A8L8)},
    {F(A1R5G5B5), F(A4R4G4B4), F(A8R3G3B2), F(A8R8G8B8), F(A4L4), F(A8L8)},
    {F(A8R8G8B8), F(A1R5G5B5), F(A4R4G4B4), F(A8R3G3B2), F(A8L8), F(A4L4)}},
  {{F(A4R4G4B4), F(A8R3G3B2), F(A1R5G5B5), F(A8R8G8B8), F(A4L4), F(A8L8)},
    {F(A4R4G4B4), F(A1R5G5B5), F(A8R3G3B2), F(A8R8G8B8), F(A4L4), F(A8L8)},
    {F(A8R8G8B8), F(A4R4G4B4), F(A1R5G5B5), F(A8R3G3B2), F(A8L8), F(A4L4)}},
  {{F(A8R3G3B2), F(A4R4G4B4), F(A1R5G5B5), F(A8R8G8B8), F(A4L4), F(A8L8)},
    {F(A4R4G4B4), F(A8R3G3B2), F(A1R5G5B5), F(A8R8G8B8), F(A8L8), F(A4L4)},
    {F(A8R8G8B8), F(A4R4G4B4), F(A1R5G5B5), F(A8R3G3B2), F(A8L8), F(A4L4)}}};

// Same indexing as the colour lists, with luminance formats tried before colour ones.
const Candidates luminance_candidates[4][3] = {
  {{F(L8), F(A4L4), F(A8L8), F(R3G3B2), F(R5G6B5), F(X1R5G5B5), F(A1R5G5B5), F(X4R4G4B4), F(A4R4G4B4), F(A8R3G3B2),
     F(R8G8B8), F(X8R8G8B8), F(A8R8G8B8)},
    {F(L8), F(A4L4), F(A8L8), F(R5G6B5), F(X1R5G5B5), F(A1R5G5B5), F(X4R4G4B4), F(A4R4G4B4), F(R3G3B2), F(A8R3G3B2),
      F(R8G8B8), F(X8R8G8B8), F(A8R8G8B8)},
    {F(L8), F(A8L8), F(A4L4), F(X8R8G8B8), F(A8R8G8B8), F(R8G8B8), F(R5G6B5), F(X1R5G5B5), F(A1R5G5B5), F(X4R4G4B4),
      F(A4R4G4B4), F(R3G3B2), F(A8R3G3B2)}},
  {{F(A4L4), F(A8L8), F(A1R5G5B5), F(A4R4G4B4), F(A8R3G3B2), F(A8R8G8B8)},
    {F(A4L4), F(A8L8), F(A1R5G5B5), F(A4R4G4B4), F(A8R3G3B2), F(A8R8G8B8)},
    {F(A8L8), F(A4L4), F(A8R8G8B8), F(A1R5G5B5), F(A4R4G4B4), F(A8R3G3B2)}},
  {{F(A4L4), F(A8L8), F(A4R4G4B4), F(A8R3G3B2), F(A1R5G5B5), F(A8R8G8B8)},
    {F(A4L4), F(A8L8), F(A4R4G4B4), F(A1R5G5B5), F(A8R3G3B2), F(A8R8G8B8)},
    {F(A8L8), F(A4L4), F(A8R8G8B8), F(A4R4G4B4), F(A1R5G5B5), F(A8R3G3B2)}},
  {{F(A4L4), F(A8L8), F(A8R3G3B2), F(A4R4G4B4), F(A1R5G5B5), F(A8R8G8B8)},
    {F(A8L8), F(A4L4), F(A4R4G4B4), F(A8R3G3B2), F(A1R5G5B5), F(A8R8G8B8)},
    {F(A8L8), F(A4L4), F(A8R8G8B8), F(A4R4G4B4), F(A1R5G5B5), F(A8R3G3B2)}}};

// Alpha preferences 0 and 1 use these lists, and 2 and 3 use the high-alpha ones, which hold only
// formats with a luminance channel.
const Candidates bump_low_alpha[3] = {{F(V8U8), F(V16U16), F(X8L8V8U8), F(L6V5U5)},
  {F(V8U8), F(V16U16), F(X8L8V8U8), F(L6V5U5)}, {F(V16U16), F(V8U8), F(X8L8V8U8), F(L6V5U5)}};
const Candidates bump_high_alpha[3] = {
  {F(L6V5U5), F(X8L8V8U8)}, {F(L6V5U5), F(X8L8V8U8)}, {F(X8L8V8U8), F(L6V5U5)}};
#undef F

// Selected formats by kind row (colour, luminance, bump, render target, depth-compatible target),
// alpha preference and precision index; and the palettised one.
enum
{
  ROW_COLOUR,
  ROW_LUMINANCE,
  ROW_BUMP,
  ROW_RTARGET,
  ROW_RTARGET_DEPTH,
  ROW_COUNT
};
// Filled by init_texture_part; an entry stays D3DFMT_UNKNOWN when no candidate passed its checks.
D3DFORMAT format_table[ROW_COUNT][4][3];
D3DFORMAT palette_format = D3DFMT_UNKNOWN;

int precision_index(uint32_t flags)
{
  // Precision value 1 gives index 0 and 2 gives 1; 0, 3 and above give 2, the widest formats.
  uint32_t p = (flags & TEXCF_PRECISION_MASK) >> 4;
  return p == 1 ? 0 : p == 2 ? 1 : 2;
}

bool check_format(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT fmt)
{
  // Without a Direct3D object every format reads as unsupported.
  return drv.d3d && drv.d3d->CheckDeviceFormat(drv.adapter, drv.devType, drv.displayFormat, usage, type, fmt) == D3D_OK;
}

D3DFORMAT first_supported(const Candidates &list, DWORD usage, bool depth_compatible)
{
  for (D3DFORMAT fmt : list)
  {
    if (!check_format(usage, D3DRTYPE_TEXTURE, fmt))
      continue;
    // Depth-compatible targets must also match the back-buffer depth format and, when
    // zbitsSameAsRender is set, have the same bit count as drv.depthColorBits.
    if (depth_compatible)
    {
      if (FAILED(drv.d3d->CheckDepthStencilMatch(drv.adapter, drv.devType, drv.displayFormat, fmt, drv.bb.depthFmt)))
        continue;
      if (drv.zbitsSameAsRender && drv_tex_format_bits(fmt) != drv.depthColorBits)
        continue;
    }
    return fmt;
  }
  return D3DFMT_UNKNOWN;
}

void read_statistics_switch()
{
  // Statistics are on only when the game parameters have a debug block with textureStatistics set.
  const DataBlock *params = game_params_block_getter ? game_params_block_getter() : nullptr;
  const DataBlock *debug = params ? params->getBlockByName("debug") : nullptr;
  drv_texture_statistics = debug && debug->getBool("textureStatistics", false);
  if (!drv_texture_statistics)
    return;
  file_delete(TEXLOG_NAME);
  drv_texlog("name;pointer;created;max W;max H;mip;real W;real H;size\n");
}

int full_chain_levels(int w, int h)
{
  // Counts levels down to 1 along the longer side: 256x64 gives 9.
  int m = w > h ? w : h, levels = 1;
  while (m > 1)
  {
    m >>= 1;
    levels++;
  }
  return levels;
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The nearer power of two; half-way goes down.
int nearer_pow2(int v)
{
  if (v <= 1)
    return 1;
  int p = 1;
  while (p < v && p < (1 << 30))
    p <<= 1;
  // Example: 100 gives 128 because 28 < 36, while 96 gives 64 because 32 < 32 fails.
  return p - v < v - p / 2 ? p : p / 2;
}

IDirect3DSurface9 *level0_surface(BaseTexture *tex)
{
  Tex *t = static_cast<Tex *>(tex);
  IDirect3DSurface9 *s = nullptr;
  // The surface holds a reference the caller releases; a texture without a Direct3D texture gives
  // null.
  if (t->tex && FAILED(t->tex->GetSurfaceLevel(0, &s)))
    s = nullptr;
  return s;
}
} // namespace

// Formats

bool is_depth_format(int flags)
{
  // Only a format code in the top byte marks depth: 0x15 to 0x18 are DF24, DF16, D16 and D24S8 in
  // format_codes.
  uint32_t code = (uint32_t)flags >> 24;
  return code >= 0x15 && code <= 0x18;
}

bool init_texture_part()
{
  for (int a = 0; a < 4; a++)
    for (int p = 0; p < 3; p++)
    {
      format_table[ROW_COLOUR][a][p] = first_supported(colour_candidates[a][p], 0, false);
      format_table[ROW_LUMINANCE][a][p] = first_supported(luminance_candidates[a][p], 0, false);
      format_table[ROW_BUMP][a][p] = first_supported(a < 2 ? bump_low_alpha[p] : bump_high_alpha[p], 0, false);
      format_table[ROW_RTARGET][a][p] = first_supported(colour_candidates[a][p], D3DUSAGE_RENDERTARGET, false);
      format_table[ROW_RTARGET_DEPTH][a][p] = first_supported(colour_candidates[a][p], D3DUSAGE_RENDERTARGET, true);
    }
  // Palettised textures have one format for every alpha and precision choice.
  palette_format = check_format(0, D3DRTYPE_TEXTURE, D3DFMT_P8) ? D3DFMT_P8 : D3DFMT_UNKNOWN;
  read_statistics_switch();
  return true;
}

D3DFORMAT drv_format_for_flags(uint32_t flags)
{
  uint32_t code = flags >> 24;
  // Codes past the table's end give D3DFMT_UNKNOWN.
  if (code)
    return code < 0x19 ? format_codes[code] : D3DFMT_UNKNOWN;
  int a = (flags & TEXCF_ALPHA_MASK) >> 6, p = precision_index(flags);
  switch (flags & TEXCF_KIND_MASK)
  {
  case TEXCF_RGB: return format_table[ROW_COLOUR][a][p];
  case TEXCF_LUMINANCE: return format_table[ROW_LUMINANCE][a][p];
  case TEXCF_PALETTE: return palette_format;
  case TEXCF_BUMP: return format_table[ROW_BUMP][a][p];
  // Render targets that share the screen depth buffer use the depth-compatible row.
  case TEXCF_RTARGET: return format_table[(flags & TEXCF_SCREENDEPTH) ? ROW_RTARGET_DEPTH : ROW_RTARGET][a][p];
  default: return D3DFMT_UNKNOWN;
  }
}

uint32_t get_texture_format(int flags) { return drv_format_for_flags((uint32_t)flags); }

int get_texture_format_caps(int flags)
{
  D3DFORMAT fmt = drv_format_for_flags((uint32_t)flags);
  if (fmt == D3DFMT_UNKNOWN)
    return 0;
  // Bit i of the result is set when the format supports usages[i]: 1 plain, 2 depth-stencil, 4
  // render target, then autogen mips, filtering and post-pixel-shader blending.
  static const DWORD usages[6] = {0, D3DUSAGE_DEPTHSTENCIL, D3DUSAGE_RENDERTARGET, D3DUSAGE_AUTOGENMIPMAP,
    D3DUSAGE_QUERY_FILTER, D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING};
  int caps = 0;
  for (int i = 0; i < 6; i++)
    if (check_format(usages[i], D3DRTYPE_TEXTURE, fmt))
      caps |= 1 << i;
  return caps;
}

bool is_texture_format_usable(int flags)
{
  // An unknown format gives 0 caps, so it is never usable.
  int caps = get_texture_format_caps(flags);
  if (is_depth_format(flags))
    return (caps & 2) != 0;
  if ((flags & TEXCF_KIND_MASK) == TEXCF_RTARGET)
    return (caps & 4) != 0;
  return (caps & 1) != 0;
}

int drv_block_texel_code(D3DFORMAT fmt)
{
  // Non-zero only for DXT1, DXT3 and DXT5; create_tex stores it in texelCode.
  if (fmt == D3DFMT_DXT1)
    return 3;
  return fmt == D3DFMT_DXT3 || fmt == D3DFMT_DXT5 ? 4 : 0;
}

bool drv_cube_mips_unsupported() { return !(drv.caps.capsFlags2 & DRVCAP2_MIP_CUBEMAP); }

// Sizes

bool drv_fit_tex_size(uint32_t flags, bool pow2_rule, int &w, int &h, int &levels)
{
  const DriverCaps &c = drv.caps;
  // Render targets tied to the depth buffer are clamped to its size before rounding and halved
  // below it afterwards, since rounding can go up: with depthW 900, a width of 1000 clamps to 900,
  // rounds to 1024 and halves to 512.
  bool limited = drv_rtarget_limited(flags);
  if (limited)
    drv_clamp_rtarget_to_depth(w, h);
  if (flags & TEXCF_NONPOW2)
  {
    if (!(c.capsFlags2 & DRVCAP2_NONPOW2))
    {
      DRV_ERROR("Non-power-2 textures not supported");
      return false;
    }
    w = clampi(w, c.minTexWidth, c.maxTexWidth);
    h = clampi(h, c.minTexHeight, c.maxTexHeight);
    // Non-power-of-two textures are clamped to the limits and get one level; the other paths leave
    // levels as passed.
    levels = 1;
  }
  else if (pow2_rule)
  {
    w = nearer_pow2(clampi(w, c.minTexWidth, c.maxTexWidth));
    h = nearer_pow2(clampi(h, c.minTexHeight, c.maxTexHeight));
    if (c.maxTexAspect > 0)
    {
      // The short side is regrown to keep the ratio within maxTexAspect: with aspect 8, 1024x64
      // becomes 1024x128.
      if (w >= h && w / h > c.maxTexAspect)
        h = nearer_pow2(w / c.maxTexAspect);
      else if (h > w && h / w > c.maxTexAspect)
        w = nearer_pow2(h / c.maxTexAspect);
    }
  }
  if (limited)
    drv_halve_rtarget_to_depth(w, h);
  return true;
}

bool drv_rtarget_limited(uint32_t flags)
{
  // Depth-format textures are never limited; colour render targets are when they use the screen
  // depth or the driver limits target size.
  return (flags & TEXCF_KIND_MASK) == TEXCF_RTARGET && !is_depth_format(flags) &&
         ((flags & TEXCF_SCREENDEPTH) || drv.limitRtargetSize);
}

void drv_clamp_rtarget_to_depth(int &w, int &h)
{
  if (w > drv.bb.depthW)
    w = drv.bb.depthW;
  if (h > drv.bb.depthH)
    h = drv.bb.depthH;
}

void drv_halve_rtarget_to_depth(int &w, int &h)
{
  while (w > drv.bb.depthW && w > 1)
    w /= 2;
  while (h > drv.bb.depthH && h > 1)
    h /= 2;
}

DWORD drv_tex_usage(uint32_t flags)
{
  DWORD usage = 0;
  if (flags & TEXCF_AUTOGENMIPS)
    usage |= D3DUSAGE_AUTOGENMIPMAP;
  if (flags & TEXCF_DYNAMIC)
    usage |= D3DUSAGE_DYNAMIC;
  if (is_depth_format(flags))
    usage |= D3DUSAGE_DEPTHSTENCIL;
  else if ((flags & TEXCF_KIND_MASK) == TEXCF_RTARGET)
    usage |= D3DUSAGE_RENDERTARGET;
  return usage;
}

D3DPOOL drv_tex_pool(uint32_t flags)
{
  if (flags & TEXCF_DYNAMIC)
    return (flags & TEXCF_SYSMEMPOOL) ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT;
  // Depth and render-target textures live in the default pool, dynamic ones follow
  // TEXCF_SYSMEMPOOL, and all others are managed.
  if (is_depth_format(flags) || (flags & TEXCF_KIND_MASK) == TEXCF_RTARGET)
    return D3DPOOL_DEFAULT;
  return D3DPOOL_MANAGED;
}

// Memory sizes

namespace
{
// Bytes of a texel (of a 4 x 4 block for block formats) and where the format counts: level in
// drv_level_memory_size, stats in get_texture_memory_size, bits in drv_tex_format_bits.
// drv_level_shape knows every row.
struct FormatSize
{
  D3DFORMAT fmt;
  uint8_t bytes;
  uint8_t block, level, stats, bits;
};

#define F(x) D3DFMT_##x
// Rows with level 0 (DF24, DF16) give 0 from drv_level_memory_size, and rows with stats 0, such as
// D32, stop get_texture_memory_size with a fatal error.
const FormatSize format_sizes[] = {
  // format             bytes block level stats bits
  {F(R8G8B8),            3, 0, 1, 1, 1},
  {F(A8R8G8B8),          4, 0, 1, 1, 1},
  {F(X8R8G8B8),          4, 0, 1, 1, 1},
  {F(A2B10G10R10),       4, 0, 1, 1, 0},
  {F(A8B8G8R8),          4, 0, 1, 1, 0},
  {F(X8B8G8R8),          4, 0, 1, 1, 0},
  {F(G16R16),            4, 0, 1, 1, 0},
  {F(A2R10G10B10),       4, 0, 1, 1, 1},
  {F(X8L8V8U8),          4, 0, 1, 1, 1},
  {F(Q8W8V8U8),          4, 0, 1, 1, 1},
  {F(V16U16),            4, 0, 1, 1, 1},
  {F(A2W10V10U10),       4, 0, 1, 1, 0},
  {F(D32),               4, 0, 1, 0, 0},
  {F(D24S8),             4, 0, 1, 1, 0},
  {F(D24X8),             4, 0, 1, 0, 0},
  {F(D24X4S4),           4, 0, 1, 0, 0},
  {F(D32F_LOCKABLE),     4, 0, 1, 0, 0},
  {F(D24FS8),            4, 0, 1, 0, 0},
  {F(G16R16F),           4, 0, 1, 1, 0},
  {F(R32F),              4, 0, 1, 1, 0},
  {DF24,                 4, 0, 0, 1, 0},
  {F(R5G6B5),            2, 0, 1, 1, 1},
  {F(X1R5G5B5),          2, 0, 1, 1, 1},
  {F(A1R5G5B5),          2, 0, 1, 1, 1},
  {F(A4R4G4B4),          2, 0, 1, 1, 1},
  {F(A8R3G3B2),          2, 0, 1, 1, 1},
  {F(X4R4G4B4),          2, 0, 1, 1, 1},
  {F(A8P8),              2, 0, 1, 1, 0},
  {F(A8L8),              2, 0, 1, 1, 1},
  {F(V8U8),              2, 0, 1, 1, 1},
  {F(L6V5U5),            2, 0, 1, 1, 1},
  {F(D16_LOCKABLE),      2, 0, 1, 0, 0},
  {F(D15S1),             2, 0, 1, 0, 0},
  {F(D16),               2, 0, 1, 1, 0},
  {F(L16),               2, 0, 1, 1, 0},
  {F(R16F),              2, 0, 1, 1, 0},
  {F(CxV8U8),            2, 0, 1, 1, 0},
  {DF16,                 2, 0, 0, 1, 0},
  {F(R3G3B2),            1, 0, 1, 1, 1},
  {F(A8),                1, 0, 1, 1, 0},
  {F(P8),                1, 0, 1, 1, 0},
  {F(L8),                1, 0, 1, 1, 1},
  {F(A4L4),              1, 0, 1, 1, 1},
  {F(A16B16G16R16),      8, 0, 1, 1, 0},
  {F(Q16W16V16U16),      8, 0, 1, 1, 0},
  {F(A16B16G16R16F),     8, 0, 1, 1, 0},
  {F(G32R32F),           8, 0, 1, 1, 0},
  {F(A32B32G32R32F),    16, 0, 1, 1, 0},
  {F(DXT1),              8, 1, 1, 1, 0},
  {F(DXT2),             16, 1, 1, 1, 0},
  {F(DXT3),             16, 1, 1, 1, 0},
  {F(DXT4),             16, 1, 1, 1, 0},
  {F(DXT5),             16, 1, 1, 1, 0},
};
#undef F

// The format's row, null for formats outside the table.
const FormatSize *format_size(D3DFORMAT fmt)
{
  // Linear search in table order; formats absent from the table give null.
  for (const FormatSize &f : format_sizes)
    if (f.fmt == fmt)
      return &f;
  return nullptr;
}
} // namespace

int drv_tex_format_bits(D3DFORMAT fmt)
{
  const FormatSize *f = format_size(fmt);
  // Only rows marked in the bits column report bytes times 8; all others give 0.
  return f && f->bits ? f->bytes * 8 : 0;
}

int drv_level_memory_size(D3DFORMAT fmt, int w, int h)
{
  const FormatSize *f = format_size(fmt);
  if (!f || !f->level)
    return 0;
  // Block formats count whole 4x4 blocks: DXT1 at 10x6 takes 3 x 2 blocks of 8 bytes, 48 bytes.
  if (f->block)
    return ((w + 3) / 4) * ((h + 3) / 4) * f->bytes;
  return w * h * f->bytes;
}

bool drv_level_shape(D3DFORMAT fmt, int w, int h, TexLevelShape &shape)
{
  const FormatSize *f = format_size(fmt);
  if (!f)
    return false;
  if (f->block)
  {
    shape.rowBytes = (uint32_t)(w + 3) / 4 * f->bytes;
    shape.rows = (uint32_t)(h + 3) / 4;
  }
  else
  {
    shape.rowBytes = (uint32_t)w * f->bytes;
    shape.rows = (uint32_t)h;
  }
  // The shape is filled for any known format; the result is false for an unknown format or a zero
  // or negative size.
  return w > 0 && h > 0;
}

int get_texture_memory_size(IDirect3DBaseTexture9 *tex)
{
  if (!tex)
    return 0;
  D3DFORMAT fmt;
  int w, h, depth = 1;
  D3DRESOURCETYPE type = tex->GetType();
  if (type == D3DRTYPE_VOLUMETEXTURE)
  {
    D3DVOLUME_DESC desc;
    if (FAILED(static_cast<IDirect3DVolumeTexture9 *>(tex)->GetLevelDesc(0, &desc)))
      return 0;
    fmt = desc.Format, w = desc.Width, h = desc.Height, depth = desc.Depth;
  }
  else
  {
    D3DSURFACE_DESC desc;
    HRESULT hr = type == D3DRTYPE_CUBETEXTURE ? static_cast<IDirect3DCubeTexture9 *>(tex)->GetLevelDesc(0, &desc)
                                              : static_cast<IDirect3DTexture9 *>(tex)->GetLevelDesc(0, &desc);
    if (FAILED(hr))
      return 0;
    fmt = desc.Format, w = desc.Width, h = desc.Height;
  }
  const FormatSize *f = format_size(fmt);
  // Formats with no row or a zero stats column end the program here.
  if (!f || !f->stats)
    OST_FATAL("unsupported fmt: %08X", (unsigned)fmt);
  // Bytes per texel in halves, so that DXT1 counts one half.
  int halves = f->block ? f->bytes / 8 : f->bytes * 2;
  // Example: a 256x256 A8R8G8B8 texture has 8 halves per texel, so level 0 is 262144 bytes; nine
  // levels sum to 349524, each a quarter of the one before with truncating division.
  int64_t level0 = (int64_t)w * h * halves / 2, total = 0;
  int levels = (int)tex->GetLevelCount();
  // At most 32 levels are counted, which keeps the shift within the 64-bit range.
  for (int i = 0; i < levels && i < 32; i++)
    total += level0 >> (2 * i);
  if (type == D3DRTYPE_CUBETEXTURE)
    total *= 6;
  else if (type == D3DRTYPE_VOLUMETEXTURE)
    total *= depth;
  return (int)total;
}

// Statistics file

void drv_texlog(const char *fmt, ...)
{
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  // Lines longer than the 1024-byte buffer are cut.
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  // The file is opened and closed for each line, so nothing stays open between calls; a failed
  // open drops the line.
  file_ptr_t fp = file_open(TEXLOG_NAME, DF_WRITE | DF_APPEND);
  if (!fp)
    return;
  file_printf(fp, "%s", line);
  file_close(fp);
}

// create_tex

BaseTexture *create_tex(TexImage32 *image, int w, int h, int flags, int levels, const char *name)
{
  uint32_t cflg = (uint32_t)flags;
  bool rtarget = (cflg & TEXCF_KIND_MASK) == TEXCF_RTARGET;
  // Multisampling is kept only for render targets with antialiased targets on and a non-zero
  // maxaa, and only when they are no larger than the back buffer they will be drawn through.
  if (!rtarget || !drv.rtargetAa || drv.maxaa == 0 || w > drv.bb.w || h > drv.bb.h)
    cflg &= ~TEXCF_MULTISAMPLED;

  void *mem = container_allocator->tryAlloc(sizeof(Tex));
  if (!mem)
  {
    DRV_ERROR("create_tex: not enough memory");
    return nullptr;
  }
  Tex *tex = ::new (mem) Tex(cflg);

  // The requested size, before image substitution and fitting, goes into the statistics line.
  int arg_w = w, arg_h = h;
  // A zero width or height with an image takes both from the image.
  if (image && (w == 0 || h == 0))
  {
    w = image->w;
    h = image->h;
  }
  if (w <= 0 || h <= 0)
  {
    DRV_ERROR("create_tex: no size specified");
    delete tex;
    return nullptr;
  }

  // pow2_rule is true here, so sizes are rounded to the nearer power of two unless TEXCF_NONPOW2
  // is set.
  if (!drv_fit_tex_size(cflg, true, w, h, levels))
  {
    delete tex;
    return nullptr;
  }

  D3DFORMAT fmt = drv_format_for_flags(cflg);
  if (fmt == D3DFMT_UNKNOWN)
  {
    DRV_ERROR("texture format not supported");
    delete tex;
    return nullptr;
  }
  tex->t.format = fmt;
  if (int code = drv_block_texel_code(fmt))
    tex->texelCode = (uint16_t)code;
  tex->width = (uint16_t)w;
  tex->height = (uint16_t)h;

  IDirect3DTexture9 *d3dTex = nullptr;
  // Render targets first try take_prealloc_render_target; a new texture is created only when it
  // returns false.
  bool pooled = rtarget && take_prealloc_render_target(fmt, w, h, levels, &d3dTex);
  if (!pooled)
  {
    if (!drv.device)
    {
      DRV_ERROR("Error creating texture");
      delete tex;
      return nullptr;
    }
    driver_lock();
    // A negative level count is passed as 0, which Direct3D takes as a full mip chain.
    HRESULT hr = drv.device->CreateTexture(w, h, levels < 0 ? 0 : levels, drv_tex_usage(cflg), fmt,
      drv_tex_pool(cflg), &d3dTex, nullptr);
    driver_unlock();
    // On a lost device the texture object is still returned, without a Direct3D texture.
    if (hr == D3DERR_DEVICELOST)
      d3dTex = nullptr;
    else if (FAILED(hr))
    {
      DRV_ERROR_CODE(hr, "Error creating texture");
      delete tex;
      return nullptr;
    }
  }
  if (d3dTex)
  {
    tex->setD3dTex(d3dTex);
    tex->t.levelCount = (uint16_t)d3dTex->GetLevelCount();
  }
  else if (levels > 0)
    tex->t.levelCount = (uint16_t)levels;
  else
    tex->t.levelCount = (uint16_t)((cflg & TEXCF_AUTOGENMIPS) ? 1 : full_chain_levels(w, h));

  if (drv_texture_statistics && d3dTex)
    drv_texlog("%s;%p;create_tex;%d;%d;%d;%d;%d;%d\n", name ? name : "", (void *)d3dTex, arg_w, arg_h, 0, w, h,
      get_texture_memory_size(d3dTex));
  // Registration comes before the upload, so a failed upload unregisters the texture before
  // deleting it.
  drv_register_texture(tex, tex->t);

  if (image && d3dTex)
  {
    TexImage32 *img = image;
    // An image of another size is rescaled to the fitted size; when rescale_image replaced img,
    // the new image is freed below.
    bool ok = (img->w == w && img->h == h) || rescale_image(w, img, h);
    if (ok)
      ok = tex->updateFromImage32(img->pixels(), w * 4, 0, TEXUPD_GENMIPS);
    if (img != image)
      default_allocator->free(img);
    if (!ok)
    {
      drv_unregister_texture(tex->t);
      delete tex;
      return nullptr;
    }
  }
  return tex;
}

// Copies

bool stretch_rect(BaseTexture *src, BaseTexture *dst)
{
  // Only Tex objects are accepted; a null side means the back buffer.
  if ((src && !dynamic_cast<Tex *>(src)) || (dst && !dynamic_cast<Tex *>(dst)) || !drv.device)
    return false;
  IDirect3DSurface9 *srcSurf = nullptr, *dstSurf = nullptr;
  RECT srcRect, *srcRectPtr = nullptr;
  // A multisampled source that is the current target was drawn into the back buffer, so its pixels
  // are read from there, limited to the target's size.
  if (src && (static_cast<Tex *>(src)->t.flags & TEXCF_MULTISAMPLED) && drv.target.tex == src)
  {
    srcSurf = drv.bb.color;
    if (srcSurf)
      srcSurf->AddRef();
    srcRect = RECT{0, 0, drv.target.w, drv.target.h};
    srcRectPtr = &srcRect;
  }
  else if (src)
    srcSurf = level0_surface(src);
  else if ((srcSurf = drv.bb.color) != nullptr)
    srcSurf->AddRef();
  if (dst)
    dstSurf = level0_surface(dst);
  else if ((dstSurf = drv.bb.color) != nullptr)
  {
    // AddRef balances the shared Release at the end; copying into the back buffer marks it as
    // drawn.
    dstSurf->AddRef();
    drv.backBufDrawn = true;
  }
  // With either surface missing nothing is copied and the result is false.
  HRESULT hr = D3DERR_INVALIDCALL;
  if (srcSurf && dstSurf)
  {
    driver_lock();
    hr = drv.device->StretchRect(srcSurf, srcRectPtr, dstSurf, nullptr, D3DTEXF_LINEAR);
    driver_unlock();
  }
  if (srcSurf)
    srcSurf->Release();
  if (dstSurf)
    dstSurf->Release();
  // A lost device counts as success.
  return SUCCEEDED(hr) || hr == D3DERR_DEVICELOST;
}

// With the back buffer current, tex is null, so the back buffer is the source.
bool copy_current_render_target(BaseTexture *dst) { return stretch_rect(drv.target.tex, dst); }
