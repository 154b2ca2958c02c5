// Update descriptions: the update program's name and the text shown with it.
#include "updateDescription.h"
#include <string.h>

// The program name is everything before the first CR or LF, and the description starts after the
// whole run of breaks: "up.sh\r\n\r\nNew maps" gives "up.sh" and "New maps".
bool parse_update_description(const char *text, size_t len, std::string &program, std::string &description)
{
  const char *zero = (const char *)memchr(text, 0, len);
  if (zero)
    len = size_t(zero - text);
  size_t first_break = 0;
  while (first_break < len && text[first_break] != '\r' && text[first_break] != '\n')
    first_break++;
  // No break at all returns false and leaves program and description untouched.
  if (first_break == len)
    return false;
  size_t rest = first_break;
  while (rest < len && (text[rest] == '\r' || text[rest] == '\n'))
    rest++;
  program.assign(text, first_break);
  description.assign(text + rest, len - rest);
  return true;
}
