#pragma once
#include <generic/ost_tab.h>
#include <stdint.h>

// Bounds-checked reading of an engine token stream, shared by both converters.
struct ConvReader
{
  const uint32_t *tokens = nullptr;
  int count = 0;
  int pos = 0;

  void start(const uint32_t *t, int n)
  {
    tokens = t;
    count = (t && n > 0) ? n : 0;
    pos = 0;
  }
  uint32_t next()
  {
    if (pos >= count)
      conv_out_of_buf();
    return tokens[pos++];
  }
  // Puts the last read token back.
  void back()
  {
    if (pos <= 0)
      conv_out_of_buf();
    pos--;
  }
  void skip(uint32_t n)
  {
    if (n > uint32_t(count - pos))
      conv_out_of_buf();
    pos += int(n);
  }

  [[noreturn]] static void conv_out_of_buf();
};

// Records the condition (printf format) for debugging and stops with "exception: ExcError()".
[[noreturn]] void conv_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
