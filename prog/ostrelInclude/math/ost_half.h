#pragma once
#include <stdint.h>

// IEEE 754 binary16. Conversion to half truncates (no rounding): magnitudes below 2^-24
// give a signed zero, above the largest half infinity; NaN gives 0x7C01 with its sign.
uint16_t float_to_half(float v);
// Exact: half denormals are normalised, infinity and NaN keep their mantissa.
float half_to_float(uint16_t h);
