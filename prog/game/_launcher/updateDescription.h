#pragma once
#include <stddef.h>
#include <string>

// An update description from the server: the first line names the update program, the line
// breaks after it (CR or LF in any mix) are skipped, the rest is the text shown to the user.
// A text without any line break is no description. The text ends at its first zero byte.
bool parse_update_description(const char *text, size_t len, std::string &program, std::string &description);
