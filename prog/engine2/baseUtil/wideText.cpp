#include <util/ost_wideText.h>
#include <memory/ost_mem.h>
#include <win32/ost_win32_text.h>
#include <string.h>

static_assert(sizeof(WCHAR) == sizeof(char16_t), "wide text is UTF-16");

const char16_t *wide_from_utf8(const char *s)
{
  static thread_local char16_t buf[WIDE_FROM_UTF8_CAPACITY];
  if (!s)
    return nullptr;
  // a short buffer fails the conversion
  return MultiByteToWideChar(CP_UTF8, 0, s, -1, buf, WIDE_FROM_UTF8_CAPACITY) > 0 ? buf : nullptr;
}

namespace
{
// Each thread has its own buffer (the loading job measures text while the frame draws it),
// freed when the thread ends.
struct WideBuf
{
  char16_t *data = nullptr;
  int total = 0;
  ~WideBuf() { release(); }
  void release()
  {
    if (data)
      string_allocator->free(data);
    data = nullptr;
    total = 0;
  }
};
} // namespace

static thread_local WideBuf thread_wide;

const char16_t *utf8_to_wide_tmp(int count, const char *s)
{
  if (!s || count == 0)
    return nullptr;
  size_t n = count < 0 ? strlen(s) : strnlen(s, (size_t)count);
  if (n == 0)
    return nullptr;
  size_t need = mem_array_size(n + 1, sizeof(char16_t)) / sizeof(char16_t);
  if ((size_t)thread_wide.total < need)
  {
    thread_wide.release();
    thread_wide.data = (char16_t *)string_allocator->alloc(need * sizeof(char16_t));
    thread_wide.total = (int)need;
  }
  int units = MultiByteToWideChar(CP_UTF8, 0, s, (int)n, thread_wide.data, thread_wide.total - 1);
  thread_wide.data[units > 0 ? units : 0] = 0;
  return thread_wide.data;
}

void utf8_to_wide_tmp_release() { thread_wide.release(); }
