// FTP LIST answers from the update server, line by line: an accepted entry is a plain file
// whose name is safe to join to a local folder, and its size is the digits the line held.
// The first line also serves as a mask matched against every accepted name.
#include "fuzzCommon.h"
#include <ftpClient.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  std::string text((const char *)data, size);
  std::string mask = text.substr(0, text.find('\n'));
  mask = mask.c_str();
  size_t pos = 0;
  while (pos <= text.size())
  {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    SimpleString name;
    uint64_t file_size = 0;
    if (parse_ftp_list_line(text.data() + pos, end - pos, name, file_size))
    {
      const char *n = name.str();
      size_t len = strlen(n);
      if (len == 0 || !ftp_name_is_safe(n, len) || strpbrk(n, "/\\:") || strcmp(n, "..") == 0 || strcmp(n, ".") == 0)
        abort();
      size_t line_end = end > pos && text[end - 1] == '\r' ? end - 1 : end;
      if (len > line_end - pos || text.compare(line_end - len, len, n) != 0)
        abort();
      if (!ftp_mask_matches("*", n) || !ftp_mask_matches(n, n))
        abort();
      ftp_mask_matches(mask.c_str(), n);
    }
    pos = end + 1;
  }
  return 0;
}
