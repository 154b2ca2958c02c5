/*
 * SimpleString owns one copy of its text from string_allocator, or null, and stores an empty
 * string as null. The remaining functions come in pairs that must be used together:
 * dup_string_array with free_string_array for arrays of duplicated C strings, and
 * construct_strings with free_strings for arrays of String objects in raw memory.
 */
#include <util/ost_simpleString.h>
#include <util/ost_string.h>
#include <new>
#include <string.h>

SimpleString &SimpleString::operator=(SimpleString &&s) noexcept
{
  // Without this check, a self-move would release the text and then take back the freed pointer.
  if (this != &s)
  {
    release();
    string = s.string;
    s.string = nullptr;
  }
  return *this;
}

void SimpleString::setStr(const char *s)
{
  if (s == string)
    return;
  // copy first: s may lie inside the old copy
  char *copy = (s && *s) ? dup_string(string_allocator, s) : nullptr;
  release();
  string = copy;
}

void SimpleString::release()
{
  if (string)
    string_allocator->free(string);
  string = nullptr;
}

int SimpleString::length() const { return string ? (int)strlen(string) : 0; }

char **dup_string_array(const char *const *src, int count)
{
  // A null source or a non-positive count gives null. In the result, null or empty source entries
  // become null entries.
  if (!src || count <= 0)
    return nullptr;
  char **arr = (char **)string_allocator->alloc(mem_array_size((size_t)count, sizeof(char *)));
  for (int i = 0; i < count; i++)
    arr[i] = (src[i] && *src[i]) ? dup_string(string_allocator, src[i]) : nullptr;
  return arr;
}

void free_string_array(char **arr, int count)
{
  // Each entry is freed and set to null, but the array block itself is not freed here.
  if (!arr)
    return;
  for (int i = 0; i < count; i++)
  {
    if (arr[i])
      string_allocator->free(arr[i]);
    arr[i] = nullptr;
  }
}

void construct_strings(String *arr, int count)
{
  // Placement new builds each String in memory that the caller has already allocated.
  for (int i = 0; i < count; i++)
    new (arr + i) String();
}

void free_strings(String *arr, int count, IMemoryAllocator *a)
{
  if (!arr)
    return;
  for (int i = 0; i < count; i++)
    arr[i].~String();
  // The destructors run first, and only then is the block returned to the allocator a that the
  // caller supplies.
  a->free(arr);
}
