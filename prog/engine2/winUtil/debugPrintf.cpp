/*
 * Formats into a static 8192-byte buffer, cutting longer text, and sends the result to the
 * debugger output.
 */
#include <util/ost_winUtil.h>
#include <win32/ost_win32_process.h>
#include <stdarg.h>
#include <stdio.h>

void out_debug_printf(const char *fmt, ...)
{
  static char buf[8192];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  OutputDebugStringA(buf);
}
