#pragma once
#include <debug/ost_format.h>
#include <memory/ost_mem.h>
#include <string.h>

// A format with its "%~" sequences expanded, in a buffer of the caller's frame, or from the
// heap when the expansion could outgrow it (a four-character sequence gives at most 53 characters).
class ExpandedFormat
{
public:
  explicit ExpandedFormat(const char *fmt)
  {
    if (!fmt || !strstr(fmt, "%~"))
    {
      text = fmt;
      return;
    }
    size_t need = strlen(fmt) * 14 + 1;
    char *buf = local;
    if (need > sizeof(local))
      buf = heap = (char *)string_allocator->alloc(need);
    text = preprocess_ostrel_format_str(buf, (int)(need > sizeof(local) ? need : sizeof(local)), fmt);
  }
  ~ExpandedFormat()
  {
    if (heap)
      string_allocator->free(heap);
  }
  ExpandedFormat(const ExpandedFormat &) = delete;
  ExpandedFormat &operator=(const ExpandedFormat &) = delete;

  const char *text;

private:
  char local[1024];
  char *heap = nullptr;
};
