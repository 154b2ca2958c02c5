/*
 * A TextBuf write position next and a byte count left, which includes room for the terminator, are
 * advanced by bounded writers. Each piece is either copied whole with at least one byte still
 * spare, or cut to fill the buffer up to its last byte, which becomes the terminator and sets left
 * to 0. From then on every writer here does nothing.
 */
#include <util/ost_textBuf.h>
#include "formatExpand.h"
#include <stdio.h>
#include <string.h>

// No room left for the whole piece: the buffer's last byte becomes the terminator.
static void fill_up(TextBuf &tb)
{
  // For example, with left 5 only 4 bytes of text fit, and next ends on the fifth byte.
  tb.next += tb.left - 1;
  *tb.next = 0;
  tb.left = 0;
}

void append_bounded(int count, const char *src, TextBuf &tb)
{
  if (tb.left <= 0 || count < 0)
    return;
  // A piece needs count + 1 bytes so that one byte stays spare for a terminator. A fitting piece
  // is copied without one.
  if (tb.left < count + 1)
  {
    memcpy(tb.next, src, tb.left - 1);
    fill_up(tb);
    return;
  }
  memcpy(tb.next, src, count);
  tb.next += count;
  tb.left -= count;
}

void text_buf_vprintf(TextBuf &tb, const char *fmt, va_list args)
{
  if (tb.left <= 0)
    return;
  ExpandedFormat f(fmt);
  int n = f.text ? vsnprintf(tb.next, tb.left, f.text, args) : -1;
  // When formatting fails, the current position is terminated but not advanced.
  if (n < 0)
  {
    *tb.next = 0;
    return;
  }
  // vsnprintf has already written left - 1 chars and a zero, and fill_up moves to that zero and
  // marks the buffer full.
  if (n >= tb.left)
  {
    fill_up(tb);
    return;
  }
  tb.next += n;
  tb.left -= n;
}

void text_buf_printf(TextBuf &tb, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  text_buf_vprintf(tb, fmt, args);
  va_end(args);
}

void text_buf_puts(TextBuf &tb, const char *s)
{
  if (tb.left <= 0 || !s)
    return;
  size_t len = strlen(s);
  // As in append_bounded, a fitting string is copied without its terminator.
  if (len + 1 <= (size_t)tb.left)
  {
    memcpy(tb.next, s, len);
    tb.next += len;
    tb.left -= (int)len;
    return;
  }
  memcpy(tb.next, s, tb.left - 1);
  fill_up(tb);
}
