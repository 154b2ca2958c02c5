/*
 * Checks conversion between 32-bit floats and 16-bit half floats. float_to_half truncates the
 * mantissa rather than rounding, turns overflow into infinity and turns values below the smallest
 * half denormal into a zero of the same sign; half_to_float is exact. The helpers read float bits
 * through memcpy so signed zeros and NaN payloads compare bit for bit. The last test sends every
 * non-NaN half pattern both ways.
 */
#include <math/ost_half.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

namespace
{
// Copies the bytes instead of casting a pointer, so the pattern is read without breaking strict
// aliasing; -0.f and 0.f differ here though they compare equal as floats.
uint32_t bits_of(float v)
{
  uint32_t b;
  memcpy(&b, &v, 4);
  return b;
}

float float_of(uint32_t b)
{
  float v;
  memcpy(&v, &b, 4);
  return v;
}
} // namespace

TEST(HalfFloat, FloatsConvertByTruncation)
{
  struct Case
  {
    float in;
    uint16_t out;
  } cases[] = {
    {1.0f, 0x3C00},
    {-2.0f, 0xC000},
    {0.5f, 0x3800},
    {65504.f, 0x7BFF},
    {65519.f, 0x7BFF}, // truncated, not rounded up to infinity
    {65536.f, 0x7C00},
    {-1e10f, 0xFC00},
    {1.f + 1.f / 1024, 0x3C01},
    {1.f + 1.f / 2048, 0x3C00},
    {ldexpf(1.f, -14), 0x0400},       // smallest normal
    {ldexpf(1.f, -15), 0x0200},       // denormal
    {ldexpf(1.f, -24), 0x0001},       // smallest denormal
    {ldexpf(1.5f, -24), 0x0001},      // truncated
    {-ldexpf(1.f, -24), 0x8001},
    {ldexpf(1.f, -25), 0x0000},
    {-ldexpf(1.f, -25), 0x8000},
    {0.f, 0x0000},
    {-0.f, 0x8000},
    {float_of(0x00000001), 0x0000}, // float denormal
    {float_of(0x80400000), 0x8000},
    {INFINITY, 0x7C00},
    {-INFINITY, 0xFC00},
    {float_of(0x7FC00000), 0x7C01},
    {float_of(0xFF800001), 0xFC01},
  };
  // A failing case prints its input as a hex float, which shows the mantissa bit that truncation
  // dropped; for example 1 + 2^-11 needs an eleventh mantissa bit, so it comes back as 0x3C00.
  for (const Case &c : cases)
    EXPECT_EQ(float_to_half(c.in), c.out) << std::hexfloat << c.in;
}

TEST(HalfFloat, HalvesConvertExactly)
{
  EXPECT_EQ(half_to_float(0x0001), ldexpf(1.f, -24));
  EXPECT_EQ(half_to_float(0x03FF), ldexpf(1023.f, -24));
  EXPECT_EQ(half_to_float(0x0400), ldexpf(1.f, -14));
  EXPECT_EQ(half_to_float(0x3C00), 1.f);
  EXPECT_EQ(half_to_float(0xC000), -2.f);
  EXPECT_EQ(half_to_float(0x7BFF), 65504.f);
  // Compared through bits_of because -0.f == 0.f as floats; only the bit pattern shows that the
  // sign survived.
  EXPECT_EQ(bits_of(half_to_float(0x8000)), 0x80000000u);
  EXPECT_EQ(bits_of(half_to_float(0x7C00)), 0x7F800000u);
  EXPECT_EQ(bits_of(half_to_float(0xFC00)), 0xFF800000u);
  EXPECT_EQ(bits_of(half_to_float(0x7C01)), 0x7F802000u); // NaN keeps its mantissa
}

TEST(HalfFloat, EveryFiniteHalfSurvivesTheRoundTrip)
{
  for (uint32_t h = 0; h < 0x10000; h++)
  {
    // 0x7C00 is the binary16 exponent field and 0x3FF its mantissa: all exponent bits set with a
    // nonzero mantissa is a NaN.
    if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF))
      continue; // NaNs collapse to 0x7C01
    ASSERT_EQ(float_to_half(half_to_float(uint16_t(h))), h) << std::hex << h;
  }
}
