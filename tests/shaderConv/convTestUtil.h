#pragma once
#include <3d/ost_shaderConv.h>
#include <debug/ost_fatal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

typedef std::vector<uint32_t> Words;

// Conversions read from an exact-size heap copy, so a read past the stream shows under ASan.
inline Words ps_words(const Words &in)
{
  Words copy(in);
  int n = -1;
  const uint32_t *out = convert_pixel_shader_tokens(copy.empty() ? nullptr : copy.data(), int(copy.size()), n);
  return Words(out, out + n);
}

inline Words vp_words(const Words &in)
{
  Words copy(in);
  int n = -1;
  const uint32_t *out = convert_vertex_program(copy.empty() ? nullptr : copy.data(), int(copy.size()), n);
  return Words(out, out + n);
}

// Inside a death test: the report and the converter's condition text, tagged on stderr.
inline void conv_report_hook(const char *, const char *report, const char *)
{
  fprintf(stderr, "<report>%s</report><cond>%s</cond>\n", report, shader_conv_last_error());
}

// The child's report is "<source>,<line>:\n    " followed by exactly msg, and the converter
// names the condition cond (when given).
inline ::testing::Matcher<const std::string &> conv_fatal_is(const std::string &msg, const std::string &cond = "")
{
  return ::testing::Truly([msg, cond](const std::string &err) {
    std::string tail = ":\n    " + msg + "</report>";
    size_t at = err.find(tail);
    bool ok = at != std::string::npos && err.rfind("<report>", at) != std::string::npos;
    if (!cond.empty())
      ok = ok && err.find("<cond>" + cond + "</cond>") != std::string::npos;
    if (!ok)
      fprintf(stderr, "---- child stderr ----\n%s\n----------------------\n", err.c_str());
    return ok;
  });
}

inline const char EXC_ERROR[] = "exception: ExcError()";
inline const char EXC_OUT_OF_BUF[] = "exception: ExcOutOfBuf()";

inline std::string hex_words(const Words &w)
{
  std::string s;
  char buf[16];
  for (uint32_t x : w)
  {
    snprintf(buf, sizeof(buf), "%s0x%08X", s.empty() ? "" : ", ", x);
    s += buf;
  }
  return s;
}
