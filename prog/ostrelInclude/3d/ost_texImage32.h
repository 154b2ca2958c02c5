#pragma once
#include <stdint.h>

// A 32-bit image record: width and height, then w x h pixels (bytes blue, green, red,
// alpha), rows from top to bottom, no padding; one block of 4 + w x h x 4 bytes.
struct TexImage32
{
  uint16_t w, h;

  uint8_t *pixels() { return (uint8_t *)(this + 1); }
  const uint8_t *pixels() const { return (const uint8_t *)(this + 1); }
};
