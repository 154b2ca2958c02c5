#pragma once
#include <stdint.h>

// Four-character codes of the block-compressed formats, as D3DFORMAT values.
#define OST_MAKEFOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

enum : uint32_t
{
  OST_FOURCC_DXT1 = OST_MAKEFOURCC('D', 'X', 'T', '1'),
  OST_FOURCC_DXT3 = OST_MAKEFOURCC('D', 'X', 'T', '3'),
  OST_FOURCC_DXT5 = OST_MAKEFOURCC('D', 'X', 'T', '5'),
};

// Decodes the 4 x 4 blocks of a w x h rectangle into 32-bit pixels (bytes blue, green,
// red, alpha). src_pitch is the byte size of one row of blocks. Only pixels inside the
// rectangle are written; formats other than DXT1, DXT3 and DXT5 write nothing.
void decode_dxt_blocks(uint8_t *dst, int dst_pitch, int w, int h, const uint8_t *src, int src_pitch,
  uint32_t format);
