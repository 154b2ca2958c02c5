/*
 * String keeps its text in a Tab<char> where num counts the characters plus the terminating zero,
 * so num 0 means no text at all, and total is the capacity reported by the allocator's getSize.
 * Assignment reuses the existing storage when it is large enough. Insertion and appending grow it
 * through tab_insert_items. The printf family formats straight into the storage, expanding "%~"
 * sequences through ExpandedFormat, and retries once with a larger buffer when the first attempt
 * does not fit.
 */
#include <util/ost_string.h>
#include "formatExpand.h"
#include <stdio.h>
#include <string.h>

static int text_len(const char *s)
{
  size_t len = strlen(s);
  // mem_array_size rejects a length whose size plus the terminator cannot be served, so every
  // later len + 1 fits.
  return (int)mem_array_size(len + 1, 1) - 1;
}

String::String(const char *s) : Tab<char>(string_allocator)
{
  if (!s)
    return;
  int len = text_len(s);
  data = (char *)allocator->alloc((size_t)len + 1);
  // total records what the allocator actually handed out, which can be more than len + 1.
  total = (int)allocator->getSize(data);
  memcpy(data, s, (size_t)len + 1);
  num = len + 1;
}

String::String(const char *s, int len) : Tab<char>(string_allocator)
{
  if (len > 0)
    append(s, len);
}

String::String(int reserve, const char *fmt, ...) : Tab<char>(string_allocator)
{
  va_list args;
  va_start(args, fmt);
  vprintf(reserve, fmt, args);
  va_end(args);
}

String::String(const String &s) : Tab<char>(s.allocator)
{
  if (s.num > 0)
  {
    data = (char *)allocator->alloc((size_t)s.num);
    total = (int)allocator->getSize(data);
    memcpy(data, s.data, s.num);
    num = s.num;
  }
}

String &String::operator=(const String &s)
{
  // Copying goes through the const char* assignment, which reuses this string's storage when it is
  // large enough.
  if (this != &s)
    *this = s.str();
  return *this;
}

String &String::operator=(const char *s)
{
  if (!s || !*s)
  {
    // The storage is kept and only num is reset, so a later assignment can reuse it.
    num = 0;
    return *this;
  }
  // When s already lies inside this string's storage, the text fits. memmove copies it to the
  // front without reallocating, which realloc could otherwise invalidate.
  if (s >= data && s < data + total)
  {
    // a tail of our own text: it already fits
    int len = (int)strlen(s);
    memmove(data, s, len + 1);
    num = len + 1;
    return *this;
  }
  int len = text_len(s);
  if (total < len + 1)
  {
    data = (char *)allocator->realloc(data, (size_t)len + 1);
    total = (int)allocator->getSize(data);
  }
  memcpy(data, s, len + 1);
  num = len + 1;
  return *this;
}

String &String::operator=(const Tab<char> &chars)
{
  if (chars.num <= 0)
    return *this = "";
  // Copying stops at the first zero or after num chars, whichever comes first. For example,
  // "ab\0cd" with num 5 becomes "ab".
  String tmp(chars.data, (int)strnlen(chars.data, chars.num));
  return *this = tmp;
}

// A null argument compares as the empty string.
bool String::equals(const char *s) const { return strcmp(str(), s ? s : "") == 0; }

int String::insert(int at, const char *s, int count)
{
  // When nothing is inserted, the position is still clamped into 0..length() and returned.
  if (count < 1)
    return at < 0 ? 0 : (at > length() ? length() : at);
  if (at < 0)
    at = 0;
  if (at > length())
    at = length();

  mem_array_size((size_t)num + count + (num == 0 ? 1 : 0), 1); // a text beyond the heap's reach is fatal

  // text from our own storage is copied out first: growing may move it
  String own;
  if (s && s >= data && s < data + total)
  {
    own.allocator = allocator;
    own.append(s, count);
    s = own.data;
  }

  // An empty string has no terminator yet, so count + 1 slots are made. Inserting "abc" gives num
  // 4 with data[3] = 0. Otherwise the terminator stays at the end, because at never exceeds
  // length().
  if (num == 0)
  {
    if (tab_insert_items(CHAR_GRAN, 1, storage(), 0, count + 1, nullptr) < 0)
      return -1;
    data[count] = 0;
  }
  else if (tab_insert_items(CHAR_GRAN, 1, storage(), at, count, nullptr) < 0)
    return -1;
  // A null source fills the gap with spaces. The return value is the position used, or -1 when the
  // allocation fails.
  if (s)
    memcpy(data + at, s, count);
  else
    memset(data + at, ' ', count);
  return at;
}

int String::append(const char *s, int count) { return insert(length(), s, count); }

int String::appendStr(const char *s)
{
  if (!s || !*s)
    return length();
  return append(s, text_len(s));
}

int String::vprintf(int reserve, const char *fmt, va_list args)
{
  if (reserve < 1)
    reserve = 1;
  if (total < reserve)
  {
    data = (char *)allocator->realloc(data, (size_t)reserve);
    total = (int)allocator->getSize(data);
  }
  ExpandedFormat f(fmt);

  va_list again;
  va_copy(again, args);
  // The first pass formats into the current storage. vsnprintf reports the full length, so n >
  // total - 1 means the text was cut off.
  int n = f.text ? vsnprintf(data, total, f.text, args) : -1;
  if (n >= 0 && n <= total - 1)
  {
    num = n + 1;
    if (num < total)
    {
      // After a fit, the spare capacity is given back.
      allocator->shrink(data, (size_t)num);
      total = (int)allocator->getSize(data);
    }
  }
  else if (n >= 0)
  {
    // The retry uses the copied va_list, because the first vsnprintf used up args. For example,
    // total 64 and n 100 grow the storage to 101 bytes and format again.
    size_t need = mem_array_size((size_t)n + 1, 1);
    if ((size_t)total < need)
    {
      data = (char *)allocator->realloc(data, need);
      total = (int)allocator->getSize(data);
    }
    n = vsnprintf(data, total, f.text, again);
    num = n >= 0 ? n + 1 : 0;
  }
  va_end(again);
  if (n < 0)
  {
    // a failed formatting leaves an empty, terminated text
    data[0] = 0;
    num = 1;
  }
  return n;
}

int String::printf(int reserve, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int n = vprintf(reserve, fmt, args);
  va_end(args);
  return n;
}

int String::avprintf(int reserve, const char *fmt, va_list args)
{
  String tmp;
  // The text is formatted into a separate String and then appended. The result is the count from
  // vsnprintf even when nothing was appended.
  int n = tmp.vprintf(reserve, fmt, args);
  if (tmp.length() > 0)
    append(tmp.data, tmp.length());
  return n;
}

int String::aprintf(int reserve, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int n = avprintf(reserve, fmt, args);
  va_end(args);
  return n;
}

int String::insertPrintf(int reserve, int at, const char *fmt, ...)
{
  String tmp;
  va_list args;
  va_start(args, fmt);
  int n = tmp.vprintf(reserve, fmt, args);
  va_end(args);
  if (tmp.length() > 0)
    insert(at, tmp.data, tmp.length());
  return n;
}

String String::join(const String &a, const String &b)
{
  // A side counts as empty when it has no storage or its first char is the terminator. In that
  // case, a copy of the other side is returned without building anything new.
  bool aEmpty = a.num == 0 || a.data[0] == 0;
  bool bEmpty = b.num == 0 || b.data[0] == 0;
  if (bEmpty)
    return String(a);
  if (aEmpty)
    return String(b);
  String r;
  int la = a.length(), lb = b.length();
  // Both texts are copied into a single allocation of la + lb + 1 bytes.
  r.data = (char *)r.allocator->alloc(mem_array_size((size_t)la + lb + 1, 1));
  r.total = (int)r.allocator->getSize(r.data);
  memcpy(r.data, a.data, la);
  memcpy(r.data + la, b.data, lb);
  r.data[la + lb] = 0;
  r.num = la + lb + 1;
  return r;
}

String String::operator+(const String &b) const { return join(*this, b); }

void String::allocExact(int n)
{
  // The old contents are not kept, and the new n bytes, num included, are all zero.
  tab_resize_exact(1, storage(), n);
  if (n > 0)
    memset(data, 0, n);
}

void String::truncate(int len)
{
  if (len < 0)
    len = 0;
  // truncate only shortens: a len at or beyond the current length changes nothing.
  if (len < length())
  {
    data[len] = 0;
    num = len + 1;
  }
}

String String::mk(const char *fmt, ...)
{
  String s;
  va_list args;
  va_start(args, fmt);
  s.vprintf(64, fmt, args);
  va_end(args);
  return s;
}
