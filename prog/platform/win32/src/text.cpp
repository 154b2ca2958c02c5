/*
 * Converts between UTF-16 and either UTF-8 or Windows-1252, the only ANSI code page served, and
 * maps Windows-1252 text to upper or lower case. Both converters check their arguments first. They
 * then walk the input one character at a time through a put helper, which stores into the caller's
 * buffer or, when the buffer size is zero, only counts. So a first call with no buffer answers the
 * size a second call needs. CP_ACP and CP_THREAD_ACP are treated as Windows-1252, matching what
 * GetACP reports, and invalid input becomes U+FFFD or a default character unless the caller asks
 * for failure.
 */
#include <win32/ost_win32.h>

#include <string.h>

#include <vector>

namespace
{

// Windows-1252 bytes 0x80..0x9F; the unassigned ones map to the C1 control of the same value.
const char16_t CP1252_HIGH[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
  0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Stands in for any byte sequence or UTF-16 unit that cannot be converted when the caller has not
// asked for strict failure.
const char32_t REPLACEMENT = 0xFFFD;

bool is_ansi(UINT cp) { return cp == CP_ACP || cp == CP_THREAD_ACP || cp == CP_WINDOWS_1252; }

// Only 0x80..0x9F differ from Latin-1; every other byte is its own code point, e.g. 0xE9 gives
// U+00E9.
char16_t cp1252_to_unicode(unsigned char b) { return b >= 0x80 && b < 0xA0 ? CP1252_HIGH[b - 0x80] : b; }

int unicode_to_cp1252(char32_t c)
{
  // These ranges are the same in Unicode and Windows-1252; anything else is searched for in the
  // table, and -1 means the character has no byte.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
    return (int)c;
  for (int i = 0; i < 32; i++)
    if (CP1252_HIGH[i] == c)
      return 0x80 + i;
  return -1;
}

// Decodes one UTF-8 sequence at s (n bytes left); answers its length, or 0 when invalid
// (the caller then takes one byte as invalid).
int decode_utf8(const unsigned char *s, size_t n, char32_t &out)
{
  unsigned char b = s[0];
  if (b < 0x80)
  {
    out = b;
    return 1;
  }
  int len;
  char32_t c, min;
  // The lead byte fixes the length and gives its low bits; each continuation byte adds 6 bits,
  // e.g. C3 A9: c = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  if ((b & 0xE0) == 0xC0)
    len = 2, c = b & 0x1F, min = 0x80;
  else if ((b & 0xF0) == 0xE0)
    len = 3, c = b & 0x0F, min = 0x800;
  else if ((b & 0xF8) == 0xF0)
    len = 4, c = b & 0x07, min = 0x10000;
  else
    return 0;
  // A sequence cut off by the end of the input is invalid rather than read past the end.
  if ((size_t)len > n)
    return 0;
  for (int i = 1; i < len; i++)
  {
    if ((s[i] & 0xC0) != 0x80)
      return 0;
    c = (c << 6) | (s[i] & 0x3F);
  }
  // Overlong forms (below min for their length), values past U+10FFFF and surrogate code points
  // are all rejected.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  out = c;
  return len;
}

int fail(DWORD error)
{
  SetLastError(error);
  return 0;
}

} // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_bytes, LPWSTR dst, int dst_chars)
{
  const bool utf8 = code_page == CP_UTF8;
  // A src_bytes of -1 means a NUL-terminated source; zero or any other negative, or a buffer size
  // given without a buffer, is invalid.
  if ((!utf8 && !is_ansi(code_page)) || !src || src_bytes == 0 || src_bytes < -1 || dst_chars < 0 ||
      (dst_chars > 0 && !dst))
    return fail(ERROR_INVALID_PARAMETER);
  // UTF-8 admits only MB_ERR_INVALID_CHARS; the ANSI page also admits MB_PRECOMPOSED, which
  // changes nothing here.
  if ((flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) || (utf8 && (flags & ~MB_ERR_INVALID_CHARS)))
    return fail(ERROR_INVALID_FLAGS);
  // With -1 the terminator is counted and converted, so the result includes the output's NUL.
  size_t n = src_bytes == -1 ? strlen(src) + 1 : (size_t)src_bytes;
  const unsigned char *s = (const unsigned char *)src;
  size_t count = 0;
  // Counts every unit but writes only when a buffer was given; false means the given buffer is
  // full.
  auto put = [&](char16_t u) -> bool {
    if (dst_chars > 0)
    {
      if (count >= (size_t)dst_chars)
        return false;
      dst[count] = u;
    }
    count++;
    return true;
  };
  for (size_t i = 0; i < n;)
  {
    char32_t c;
    if (utf8)
    {
      int len = decode_utf8(s + i, n - i, c);
      if (len == 0)
      {
        if (flags & MB_ERR_INVALID_CHARS)
          return fail(ERROR_NO_UNICODE_TRANSLATION);
        // Lenient mode skips one byte per bad sequence, so a 3-byte sequence cut after two bytes
        // gives two U+FFFD.
        c = REPLACEMENT;
        len = 1;
      }
      i += (size_t)len;
    }
    else
      c = cp1252_to_unicode(s[i++]);
    bool ok;
    // Code points above U+FFFF become a surrogate pair, e.g. U+1F600: 0xF600 splits into 0xD83D
    // and 0xDE00.
    if (c >= 0x10000)
    {
      c -= 0x10000;
      ok = put((char16_t)(0xD800 + (c >> 10))) && put((char16_t)(0xDC00 + (c & 0x3FF)));
    }
    else
      ok = put((char16_t)c);
    if (!ok)
      return fail(ERROR_INSUFFICIENT_BUFFER);
    // Keeps the count representable as the int result.
    if (count > 0x7FFFFFFF)
      return fail(ERROR_INVALID_PARAMETER);
  }
  return (int)count;
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_chars, LPSTR dst, int dst_bytes,
  LPCSTR default_char, LPBOOL used_default)
{
  const bool utf8 = code_page == CP_UTF8;
  if ((!utf8 && !is_ansi(code_page)) || !src || src_chars == 0 || src_chars < -1 || dst_bytes < 0 ||
      (dst_bytes > 0 && !dst) || (utf8 && (default_char || used_default)))
    return fail(ERROR_INVALID_PARAMETER);
  if ((utf8 && (flags & ~WC_ERR_INVALID_CHARS)) || (!utf8 && (flags & ~WC_NO_BEST_FIT_CHARS)))
    return fail(ERROR_INVALID_FLAGS);
  size_t n = (size_t)src_chars;
  if (src_chars == -1)
  {
    n = 0;
    while (src[n])
      n++;
    n++;
  }
  const char fallback = default_char ? default_char[0] : '?';
  bool defaulted = false;
  size_t count = 0;
  auto put = [&](char b) -> bool {
    if (dst_bytes > 0)
    {
      if (count >= (size_t)dst_bytes)
        return false;
      dst[count] = b;
    }
    count++;
    return true;
  };
  for (size_t i = 0; i < n;)
  {
    char32_t c = src[i++];
    bool invalid = false;
    // A high surrogate followed by a low one is joined into one code point; a lone surrogate of
    // either kind is invalid.
    if (c >= 0xD800 && c <= 0xDBFF && i < n && src[i] >= 0xDC00 && src[i] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (src[i++] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      invalid = true;
    bool ok = true;
    if (utf8)
    {
      if (invalid)
      {
        if (flags & WC_ERR_INVALID_CHARS)
          return fail(ERROR_NO_UNICODE_TRANSLATION);
        c = REPLACEMENT;
      }
      char buf[4];
      int len;
      if (c < 0x80)
        buf[0] = (char)c, len = 1;
      else if (c < 0x800)
        buf[0] = (char)(0xC0 | (c >> 6)), buf[1] = (char)(0x80 | (c & 0x3F)), len = 2;
      else if (c < 0x10000)
        buf[0] = (char)(0xE0 | (c >> 12)), buf[1] = (char)(0x80 | ((c >> 6) & 0x3F)),
        buf[2] = (char)(0x80 | (c & 0x3F)), len = 3;
      else
        buf[0] = (char)(0xF0 | (c >> 18)), buf[1] = (char)(0x80 | ((c >> 12) & 0x3F)),
        buf[2] = (char)(0x80 | ((c >> 6) & 0x3F)), buf[3] = (char)(0x80 | (c & 0x3F)), len = 4;
      for (int k = 0; k < len && ok; k++)
        ok = put(buf[k]);
    }
    else
    {
      // Characters Windows-1252 lacks, and lone surrogates, take the caller's default character or
      // '?', and are reported through used_default.
      int b = invalid ? -1 : unicode_to_cp1252(c);
      if (b < 0)
      {
        defaulted = true;
        b = (unsigned char)fallback;
      }
      ok = put((char)b);
    }
    if (!ok)
      return fail(ERROR_INSUFFICIENT_BUFFER);
    if (count > 0x7FFFFFFF)
      return fail(ERROR_INVALID_PARAMETER);
  }
  // used_default is written only when the whole conversion succeeds.
  if (used_default)
    *used_default = defaulted ? TRUE : FALSE;
  return (int)count;
}

UINT GetACP() { return CP_WINDOWS_1252; }

namespace
{

unsigned char upper_1252(unsigned char c)
{
  if (c >= 'a' && c <= 'z')
    return (unsigned char)(c - 32);
  // Latin-1 lower-case letters 0xE0..0xFE sit 32 above their capitals, except 0xF7, which is not a
  // letter.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
    return (unsigned char)(c - 32);
  switch (c)
  {
    case 0x9A: return 0x8A; // s caron
    case 0x9C: return 0x8C; // oe
    case 0x9E: return 0x8E; // z caron
    case 0xFF: return 0x9F; // y diaeresis
    default: return c;
  }
}

unsigned char lower_1252(unsigned char c)
{
  if (c >= 'A' && c <= 'Z')
    return (unsigned char)(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
    return (unsigned char)(c + 32);
  switch (c)
  {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

LPSTR map_case(LPSTR text, unsigned char (*map)(unsigned char))
{
  // A value below 0x10000 is not a pointer but a single character in the low bits; its mapped form
  // is returned the same way.
  if ((uintptr_t)text < 0x10000)
    return (LPSTR)(uintptr_t)map((unsigned char)(uintptr_t)text);
  for (unsigned char *p = (unsigned char *)text; *p; p++)
    *p = map(*p);
  return text;
}

// Maps exactly length bytes in place, NULs included, and answers length.
DWORD map_case_buffer(LPSTR text, DWORD length, unsigned char (*map)(unsigned char))
{
  if (!text)
    return 0;
  for (DWORD i = 0; i < length; i++)
    text[i] = (char)map((unsigned char)text[i]);
  return length;
}

} // namespace

LPSTR CharUpperA(LPSTR text) { return map_case(text, upper_1252); }
LPSTR CharLowerA(LPSTR text) { return map_case(text, lower_1252); }
DWORD CharUpperBuffA(LPSTR text, DWORD length) { return map_case_buffer(text, length, upper_1252); }
DWORD CharLowerBuffA(LPSTR text, DWORD length) { return map_case_buffer(text, length, lower_1252); }
