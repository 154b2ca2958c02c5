#pragma once
#include <generic/ost_tab.h>
#include <stdarg.h>

// Text in a Tab<char> whose num counts the terminating zero: num 0 is empty (maybe without
// storage), otherwise num = length + 1. Formatting goes through the "%~" expansion.
class String : public Tab<char>
{
public:
  static constexpr int CHAR_GRAN = 8;

  String() : Tab<char>(string_allocator) {}
  explicit String(IMemoryAllocator *a) : Tab<char>(a) {}
  String(const char *s);
  String(const char *s, int len); // len characters of s (spaces for null)
  String(int reserve, const char *fmt, ...);
  String(const String &s);
  String(String &&s) noexcept : Tab<char>(static_cast<Tab<char> &&>(s)) {}
  ~String() = default;

  String &operator=(const char *s);
  String &operator=(const String &s);
  String &operator=(String &&s) noexcept
  {
    Tab<char>::operator=(static_cast<Tab<char> &&>(s));
    return *this;
  }
  String &operator=(const Tab<char> &chars);

  // The text; an empty String reads as "".
  const char *str() const { return num > 0 ? data : ""; }
  const char *c_str() const { return str(); }
  char *data_ptr() { return data; }
  int length() const { return num > 0 ? num - 1 : 0; }
  bool empty() const { return length() == 0; }

  bool equals(const char *s) const;
  bool operator==(const char *s) const { return equals(s); }
  bool operator==(const String &s) const { return equals(s.str()); }
  bool operator!=(const char *s) const { return !equals(s); }
  bool operator!=(const String &s) const { return !equals(s.str()); }

  // Appends count characters of s (count spaces when s is null); answers their position.
  int append(const char *s, int count);
  int appendStr(const char *s);
  String &operator+=(const char *s)
  {
    appendStr(s);
    return *this;
  }
  String &operator+=(const String &s)
  {
    append(s.str(), s.length());
    return *this;
  }
  String &operator+=(char c)
  {
    append(&c, 1);
    return *this;
  }
  // Inserts count characters (or spaces) at 'at', clamped to 0..length; answers the position.
  int insert(int at, const char *s, int count);

  // Replaces the content with formatted text; answers the character count, negative on failure.
  int printf(int reserve, const char *fmt, ...);
  int vprintf(int reserve, const char *fmt, va_list args);
  // Appends formatted text.
  int aprintf(int reserve, const char *fmt, ...);
  int avprintf(int reserve, const char *fmt, va_list args);
  // Inserts formatted text at 'at'.
  int insertPrintf(int reserve, int at, const char *fmt, ...);

  String operator+(const String &b) const;

  // Exactly n bytes of storage, content discarded (num becomes 0).
  void allocExact(int n);
  // Drops trailing characters so that the length is len (no growth).
  void truncate(int len);

  static String join(const String &a, const String &b);
  static String mk(const char *fmt, ...);
};

// The value of a hexadecimal digit of either case; 0 for any other character.
inline int hex_digit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return 0;
}
