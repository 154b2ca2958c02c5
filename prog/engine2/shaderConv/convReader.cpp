/*
 * Keeps the last conversion error in a fixed 256-byte buffer, truncated by snprintf and
 * overwritten by each error. conv_out_of_buf and conv_error then stop through OST_FATAL.
 */
#include "convReader.h"
#include <3d/ost_shaderConv.h>
#include <debug/ost_fatal.h>
#include <stdarg.h>
#include <stdio.h>

static char last_error[256];

const char *shader_conv_last_error() { return last_error; }

void ConvReader::conv_out_of_buf()
{
  snprintf(last_error, sizeof(last_error), "read outside the token stream");
  OST_FATAL("exception: ExcOutOfBuf()");
}

void conv_error(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  vsnprintf(last_error, sizeof(last_error), fmt, args);
  va_end(args);
  OST_FATAL("exception: ExcError()");
}
