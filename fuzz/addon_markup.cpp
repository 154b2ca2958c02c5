// Outside texts of the launcher's add-on page: inline markup limited, texts escaped, names
// checked. The limited markup must be stable under a second pass and hold no tag but the
// allowed ones; an escaped text holds no markup character.
#include "fuzzCommon.h"
#include <safeMarkup.h>
#include <stdlib.h>
#include <string.h>
#include <string>

static bool allowed_tag_at(const std::string &s, size_t at)
{
  size_t p = at + 1 + (s[at + 1] == '/');
  size_t end = p;
  while (end < s.size() && s[end] >= 'a' && s[end] <= 'z')
    end++;
  std::string name = s.substr(p, end - p);
  if (name != "b" && name != "i" && name != "u" && name != "br" && name != "p" && name != "span")
    return false;
  // Only quoted class and style values follow the name (their quotes are escaped inside).
  for (size_t q = end;;)
  {
    if (q >= s.size())
      return false;
    if (s[q] == '>')
      return true;
    if (s.compare(q, 8, " class=\"") != 0 && s.compare(q, 8, " style=\"") != 0)
      return false;
    size_t close = s.find('"', q + 8);
    if (close == std::string::npos)
      return false;
    q = close + 1;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  std::string in((const char *)data, size);
  in = in.c_str();
  std::string out = limit_inline_markup(in.c_str());
  if (limit_inline_markup(out.c_str()) != out)
    abort();
  for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1))
    if (!allowed_tag_at(out, at))
      abort();
  std::string text = escape_markup_text(in.c_str());
  if (text.find_first_of("<>\"'") != std::string::npos || escape_markup_text(text.c_str()) != text)
    abort();
  bool valid = is_valid_addon_name(in.c_str());
  if (valid && (in.empty() || in.size() > 64 || in[0] == '.' || in.find_first_of("/\\<>\"' *") != std::string::npos))
    abort();
  return 0;
}
