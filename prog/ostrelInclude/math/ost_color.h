#pragma once
#include <stdint.h>

// Packed colour: one 32-bit word, blue in the low byte, then green, red and alpha.
struct Z3DCOLOR
{
  union
  {
    struct
    {
      uint8_t b, g, r, a;
    };
    uint32_t u;
  };

  Z3DCOLOR() = default;
  constexpr explicit Z3DCOLOR(uint32_t c) : u(c) {}
  constexpr Z3DCOLOR(int cr, int cg, int cb, int ca = 255) :
    u(uint32_t(cb & 0xFF) | uint32_t(cg & 0xFF) << 8 | uint32_t(cr & 0xFF) << 16 | uint32_t(ca & 0xFF) << 24)
  {}

  bool operator==(const Z3DCOLOR &c) const { return u == c.u; }
  bool operator!=(const Z3DCOLOR &c) const { return u != c.u; }
};

static_assert(sizeof(Z3DCOLOR) == 4, "Z3DCOLOR is one 32-bit word");
