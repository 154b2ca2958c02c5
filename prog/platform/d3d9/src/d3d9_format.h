#pragma once
#include <d3d9/ost_d3d9.h>
#include "gl_api.h"
#include <vector>

// How each Direct3D format is stored in memory and in GL.

enum
{
  FMT_RENDERTARGET = 0x1,
  FMT_DEPTH = 0x2,
  FMT_STENCIL = 0x4,
  FMT_COMPRESSED = 0x8,
  FMT_ALPHA = 0x10,
  FMT_FLOAT = 0x20,
  FMT_LOCKABLE_DEPTH = 0x40,
  FMT_BLEND = 0x80,
  FMT_FILTER = 0x100,
  FMT_DISPLAY = 0x200, // usable as back buffer / display mode format
  FMT_DEPTH_TEXTURE = 0x400, // a depth format that textures may have
};

struct FormatInfo
{
  D3DFORMAT format;
  unsigned bytes;      // per texel, or per 4x4 block when compressed
  GLenum internal;
  GLenum glFormat;
  GLenum glType;
  GLint swizzle[4];
  unsigned flags;
  // Formats GL has no layout for: count texels of Direct3D memory to the GL layout above.
  void (*expand)(const unsigned char *src, unsigned char *dst, unsigned count) = nullptr;
  unsigned glBytes = 0; // per texel in the GL layout, when expanded
};

const FormatInfo *find_format(D3DFORMAT format);

struct LevelLayout
{
  unsigned pitch;   // bytes between rows (block rows when compressed)
  unsigned rows;    // rows (block rows)
  unsigned size;    // pitch * rows (* depth)
};

// Contiguous locked-level memory: uncompressed rows rounded up to 4 bytes, block rows for DXT.
LevelLayout level_layout(const FormatInfo &fmt, unsigned width, unsigned height, unsigned depth = 1);

inline unsigned level_extent(unsigned size, unsigned level)
{
  unsigned v = size >> level;
  return v ? v : 1;
}

// Texel data for GL: the memory itself, or for expanded formats a converted copy in `scratch`.
// depth counts slices of a volume level.
const void *gl_texel_data(const FormatInfo &fmt, const void *data, unsigned width, unsigned height, unsigned depth,
  std::vector<unsigned char> &scratch);

unsigned full_mip_chain(unsigned width, unsigned height, unsigned depth = 1);
