/*
 * Converts between 32-bit floats and 16-bit halves by moving the sign, exponent and mantissa bits
 * directly, truncating instead of rounding.
 */
#include <math/ost_half.h>
#include <string.h>

uint16_t float_to_half(float v)
{
  uint32_t b;
  memcpy(&b, &v, 4);
  uint16_t sign = uint16_t((b >> 16) & 0x8000);
  uint32_t exp = (b >> 23) & 0xFF;
  uint32_t mant = b & 0x7FFFFF;

  if (exp == 0xFF)
    return sign | (mant ? 0x7C01 : 0x7C00);
  if (exp < 103) // zeros, float denormals and magnitudes below 2^-24
    return sign;
  if (exp < 113) // half denormals, truncated
    return sign | uint16_t((mant | 0x800000) >> (126 - exp));
  // Float exponent 142 is the largest a half can hold (2^15), so anything bigger becomes infinity.
  if (exp > 142)
    return sign | 0x7C00;
  // Rebiases the exponent from 127 to 15 and keeps the top 10 mantissa bits: 1.0f (exponent 127)
  // becomes 15 << 10 = 0x3C00.
  return sign | uint16_t((exp - 112) << 10) | uint16_t(mant >> 13);
}

float half_to_float(uint16_t h)
{
  uint32_t sign = uint32_t(h & 0x8000) << 16;
  uint32_t exp = (h >> 10) & 0x1F;
  uint32_t mant = h & 0x3FF;
  uint32_t b;

  if (exp == 0x1F)
    b = sign | 0x7F800000 | (mant << 13);
  else if (exp)
    b = sign | ((exp + 112) << 23) | (mant << 13);
  else if (!mant)
    b = sign;
  else
  {
    // denormal: shift the leading one into the implicit position
    exp = 113;
    while (!(mant & 0x400))
    {
      mant <<= 1;
      exp--;
    }
    b = sign | (exp << 23) | ((mant & 0x3FF) << 13);
  }
  float v;
  memcpy(&v, &b, 4);
  return v;
}
