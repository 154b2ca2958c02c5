#pragma once
// Bits of a director's flag word by flag id; an id outside 0..31 (-1: the graph lacks the flag)
// changes and tests nothing.
#include <stdint.h>

inline void flag_bit_set(uint32_t &flags, int id, bool on)
{
  if (id < 0 || id > 31)
    return;
  if (on)
    flags |= 1u << id;
  else
    flags &= ~(1u << id);
}
inline bool flag_bit_test(uint32_t flags, int id) { return id >= 0 && id <= 31 && ((flags >> id) & 1u) != 0; }
