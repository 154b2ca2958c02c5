/*
 * Upper- and lower-case tables for single-byte characters are computed at compile time. The two
 * global tables get their values by static initialisation, so case-insensitive comparison works
 * before any code runs. Every byte maps to itself except the pairs set by make_cp1252_tables.
 * stricmp_ci and strnicmp_ci compare bytes after mapping them through the upper table.
 */
#include <ioSys/ost_files.h>

namespace
{
struct CaseTables
{
  unsigned char upper[256], lower[256];
};

constexpr CaseTables make_cp1252_tables()
{
  CaseTables t{};
  for (int c = 0; c < 256; c++)
    t.upper[c] = t.lower[c] = (unsigned char)c;
  // Sets both directions: upper[low] becomes up and lower[up] becomes low, so a letter already in
  // one case maps to itself in that table.
  auto pair = [&t](int up, int low) {
    t.upper[low] = (unsigned char)up;
    t.lower[up] = (unsigned char)low;
  };
  for (int c = 'A'; c <= 'Z'; c++)
    pair(c, c + 32);
  // The letters 0xC0–0xDE pair with the bytes 32 above them, except 0xD7, which has no pair.
  for (int c = 0xC0; c <= 0xDE; c++)
    if (c != 0xD7)
      pair(c, c + 32);
  pair(0x8A, 0x9A);
  pair(0x8C, 0x9C);
  pair(0x8E, 0x9E);
  pair(0x9F, 0xFF);
  return t;
}

constexpr CaseTables cp1252 = make_cp1252_tables();
} // namespace

// Filled statically as well, so comparisons made before start-up still work.
unsigned char upper_case_table[256] = {
#define R(i) cp1252.upper[i], cp1252.upper[i + 1], cp1252.upper[i + 2], cp1252.upper[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
  R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
  R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R
};
unsigned char lower_case_table[256] = {
#define R(i) cp1252.lower[i], cp1252.lower[i + 1], cp1252.lower[i + 2], cp1252.lower[i + 3]
  R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
  R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R
#undef R16
};

void init_case_tables()
{
  // Rewrites both tables with the computed values, undoing any change made to them at run time.
  for (int c = 0; c < 256; c++)
  {
    upper_case_table[c] = cp1252.upper[c];
    lower_case_table[c] = cp1252.lower[c];
  }
}

int stricmp_ci(const char *a, const char *b)
{
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  for (;; p++, q++)
  {
    // Differences come from upper-case forms: "abc" against "ABD" gives 'C' - 'D' = -1. Stopping
    // when *p is 0 also covers b ending first, since that case already differs.
    int d = upper_case_table[*p] - upper_case_table[*q];
    if (d || !*p)
      return d;
  }
}

int strnicmp_ci(const char *a, const char *b, int n)
{
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  // n of 0 or less compares nothing and returns 0.
  for (; n > 0; n--, p++, q++)
  {
    int d = upper_case_table[*p] - upper_case_table[*q];
    if (d || !*p)
      return d;
  }
  return 0;
}
