#pragma once
#include <memory/ost_mem.h>

class String;

// One owned zero-terminated copy of a text, from string_allocator; null stands for the
// empty text (an empty text is never stored).
class SimpleString
{
public:
  SimpleString() = default;
  SimpleString(const char *s) { setStr(s); }
  SimpleString(const SimpleString &s) { setStr(s.string); }
  SimpleString(SimpleString &&s) noexcept : string(s.string) { s.string = nullptr; }
  ~SimpleString() { release(); }

  SimpleString &operator=(const char *s)
  {
    setStr(s);
    return *this;
  }
  SimpleString &operator=(const SimpleString &s)
  {
    setStr(s.string);
    return *this;
  }
  SimpleString &operator=(SimpleString &&s) noexcept;

  // Nothing when s is our own pointer; the old copy is freed; null or "" leaves null.
  void setStr(const char *s);
  void release();

  const char *str() const { return string ? string : ""; }
  const char *c_str() const { return str(); }
  int length() const;
  bool empty() const { return string == nullptr; }

private:
  char *string = nullptr;
};

// Arrays of zero-terminated strings: string_allocator copies; null or "" gives a null entry.
char **dup_string_array(const char *const *src, int count);
// Frees each text of such an array, sets it to null; the array itself stays.
void free_string_array(char **arr, int count);
// count empty String objects constructed in place.
void construct_strings(String *arr, int count);
// Frees each String's storage, then the array itself (allocated from a).
void free_strings(String *arr, int count, IMemoryAllocator *a);
