#pragma once
#include <stdarg.h>

// Bounded text writer over a caller's buffer. Writing never passes the end; once full,
// left is 0 and the text is terminated at the buffer's last byte. A piece that fits is not
// always followed by a terminator: the owner terminates at next when done (text_buf_end).
struct TextBuf
{
  char *next;
  int left; // bytes still free, terminator included

  TextBuf(char *buf, int size) : next(buf), left(size) {}
};

// Writes formatted text (with the "%~" expansion) and advances.
void text_buf_printf(TextBuf &tb, const char *fmt, ...);
void text_buf_vprintf(TextBuf &tb, const char *fmt, va_list args);
// Writes a zero-terminated text and advances.
void text_buf_puts(TextBuf &tb, const char *s);
// Appends count bytes of src.
void append_bounded(int count, const char *src, TextBuf &tb);
// Terminates the text at next when there is room.
inline void text_buf_end(TextBuf &tb)
{
  if (tb.left > 0)
    *tb.next = 0;
}
