#pragma once
#include <regex.h>
#include <string>
#include <vector>

// POSIX extended regular expression search; on a match fills groups (0 = whole match).
inline bool regex_find(const std::string &text, const std::string &pattern, std::vector<std::string> *groups = nullptr)
{
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED) != 0)
    return false;
  regmatch_t m[10];
  bool found = regexec(&re, text.c_str(), 10, m, 0) == 0;
  if (found && groups)
  {
    groups->clear();
    for (const regmatch_t &g : m)
      groups->push_back(g.rm_so < 0 ? std::string() : text.substr(size_t(g.rm_so), size_t(g.rm_eo - g.rm_so)));
  }
  regfree(&re);
  return found;
}
