// Update descriptions from the server: a found description's program name holds no line
// break, its text starts at neither, and both came from the input in order.
#include "fuzzCommon.h"
#include <updateDescription.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  const char *text = (const char *)data;
  std::string program, description;
  bool found = parse_update_description(text, size, program, description);
  size_t len = strnlen(text, size);
  bool has_break = memchr(text, '\r', len) || memchr(text, '\n', len);
  if (found != has_break)
    abort();
  if (!found)
    return 0;
  if (program.find_first_of("\r\n") != std::string::npos || memcmp(text, program.data(), program.size()) != 0)
    abort();
  if (!description.empty() && (description[0] == '\r' || description[0] == '\n'))
    abort();
  if (description.size() > len || memcmp(text + len - description.size(), description.data(), description.size()) != 0)
    abort();
  return 0;
}
