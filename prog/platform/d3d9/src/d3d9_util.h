/*
 * Inline helpers that turn packed Direct3D 9 values into what the OpenGL code needs: colours
 * become float vectors, raw state words become floats, and vertex declaration elements become
 * attribute slots, component counts and byte sizes.
 */
#pragma once
#include "d3d9_fixed.h"
#include "d3d9_internal.h"
#include <string.h>

// Small conversions shared by the program, state and draw code.

inline void colour_vec(DWORD c, float *out)
{
  // Unpacks ARGB into RGBA order, so 0x80FF0000 gives {1, 0, 0, 128/255}.
  out[0] = ((c >> 16) & 0xFF) / 255.0f;
  out[1] = ((c >> 8) & 0xFF) / 255.0f;
  out[2] = (c & 0xFF) / 255.0f;
  out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

inline float as_float(DWORD d)
{
  float f;
  // Copies the bits instead of converting the value, so a state word of 0x3F800000 reads back as
  // 1.0f.
  memcpy(&f, &d, 4);
  return f;
}

inline int ff_location(BYTE usage, BYTE index)
{
  switch (usage)
  {
  case D3DDECLUSAGE_POSITION:
  case D3DDECLUSAGE_POSITIONT:
    return index == 0 ? FF_POSITION : -1;
  case D3DDECLUSAGE_COLOR:
    return index == 0 ? FF_DIFFUSE : index == 1 ? FF_SPECULAR : -1;
  case D3DDECLUSAGE_TEXCOORD:
    // Texture coordinate index 3 maps to FF_TEXCOORD0 + 3, and index 8 or above has no slot.
    return index < 8 ? FF_TEXCOORD0 + index : -1;
  case D3DDECLUSAGE_NORMAL:
    return index == 0 ? FF_NORMAL : -1;
  case D3DDECLUSAGE_PSIZE:
    return index == 0 ? FF_PSIZE : -1;
  default:
    return -1;
  }
}

inline unsigned decl_components(BYTE type)
{
  switch (type)
  {
  case D3DDECLTYPE_FLOAT1:
    return 1;
  case D3DDECLTYPE_FLOAT2:
  case D3DDECLTYPE_SHORT2:
  case D3DDECLTYPE_SHORT2N:
  case D3DDECLTYPE_USHORT2N:
  case D3DDECLTYPE_FLOAT16_2:
    return 2;
  case D3DDECLTYPE_FLOAT3:
  case D3DDECLTYPE_UDEC3:
  case D3DDECLTYPE_DEC3N:
    return 3;
  default:
    // Every other type, unknown values included, counts as four components.
    return 4;
  }
}

inline unsigned decl_size(BYTE type)
{
  static const unsigned sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0};
  // A type of 18 or more answers 0 bytes and does not read past the table.
  return type < 18 ? sizes[type] : 0;
}
