/*
 * Rewrites the %~ sequences of a format string into plain printf float lists for the printf
 * family, written to the caller's buffer or, when none is given, a shared static one that the next
 * such call overwrites.
 */
#include <debug/ost_format.h>
#include <debug/ost_fatal.h>
#include <util/ost_textBuf.h>
#include <string.h>

static char format_buf[512];

// seq points at the '%', so seq[2] and seq[3] are the two letters after %~; any other pair is
// fatal.
static const char *replacement(const char *seq)
{
  switch (seq[2])
  {
    case 'p':
      if (seq[3] == '2')
        return "(%f, %f)";
      if (seq[3] == '3')
        return "(%f, %f, %f)";
      if (seq[3] == '4')
        return "(%f, %f, %f, %f)";
      OST_FATAL("%s", "invalid %~p");
    case 'b':
      if (seq[3] == '2')
        return "(%f, %f)..(%f, %f)";
      if (seq[3] == '3')
        return "(%f,%f,%f)..(%f,%f,%f)";
      OST_FATAL("%s", "invalid %~b");
    case 't':
      if (seq[3] == 'm')
        return "\n(%f, %f, %f)\n(%f, %f, %f)\n(%f, %f, %f)\n(%f, %f, %f)\n";
      OST_FATAL("%s", "invalid %~t");
    default: OST_FATAL("%s", "unknown %~");
  }
}

const char *preprocess_ostrel_format_str(char *buf, int buf_size, const char *fmt)
{
  if (!fmt || !strstr(fmt, "%~"))
    return fmt;
  if (!buf)
  {
    buf = format_buf;
    buf_size = sizeof(format_buf);
  }
  if (buf_size < 1)
    return fmt;

  TextBuf out(buf, buf_size);
  // Copies only while two or more bytes remain, so a long result is cut short.
  while (*fmt && out.left >= 2)
  {
    if (fmt[0] == '%' && fmt[1] == '%')
    {
      // "%%" is a literal percent sign; its '%' never starts a sequence
      append_bounded(2, fmt, out);
      fmt += 2;
    }
    else if (fmt[0] == '%' && fmt[1] == '~')
    {
      const char *text = replacement(fmt);
      append_bounded(int(strlen(text)), text, out);
      // Each known sequence is four characters, such as %~p3.
      fmt += 4;
    }
    else
      append_bounded(1, fmt++, out);
  }
  text_buf_end(out);
  return buf;
}
