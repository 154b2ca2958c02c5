#pragma once
#include <debug/ost_fatal.h>
#include <dbghelp/ost_dbghelp.h>
#include <win32/ost_win32_thread.h>
#include <gmock/gmock.h>
#include <stdio.h>
#include <string>
#include <vector>

// Hooks for reports made inside death tests: each step leaves a tagged record on stderr,
// which the parent reads back with parse_transcript.
inline void tagged_message_hook(const char *caption, const char *report, const char *call_stack)
{
  fprintf(stderr, "<caption>%s</caption><report>%s</report><stack>%s</stack>\n", caption, report, call_stack);
}

inline void tagged_shutdown_hook() { fprintf(stderr, "<shutdown/>\n"); }

// Symbol lookups are slow to set up: only children whose call stack is checked ask for them.
inline void install_tagged_hooks(bool symbols = false)
{
  if (symbols)
    SymInitialize(GetCurrentProcess(), ".;", FALSE);
  fatal_message_hook = tagged_message_hook;
  fatal_shutdown_hook = tagged_shutdown_hook;
}

struct Transcript
{
  int shutdowns = 0;
  std::vector<std::string> captions, reports, stacks; // one per message step
  std::string site;                                  // text of the "<site>" record, if any
  std::string events;                                // 'S' per shutdown step, 'M' per message step, in order
};

inline std::string tagged_text(const std::string &s, size_t &from, const char *tag)
{
  std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
  size_t a = s.find(open, from);
  if (a == std::string::npos)
    return std::string();
  a += open.size();
  size_t b = s.find(close, a);
  if (b == std::string::npos)
    return std::string();
  from = b + close.size();
  return s.substr(a, b - a);
}

inline Transcript parse_transcript(const std::string &err)
{
  Transcript t;
  for (size_t at = 0; at < err.size(); at++)
    if (err.compare(at, 11, "<shutdown/>") == 0)
    {
      t.shutdowns++;
      t.events += 'S';
    }
    else if (err.compare(at, 9, "<caption>") == 0)
      t.events += 'M';
  size_t pos = 0;
  while (err.find("<caption>", pos) != std::string::npos)
  {
    t.captions.push_back(tagged_text(err, pos, "caption"));
    t.reports.push_back(tagged_text(err, pos, "report"));
    t.stacks.push_back(tagged_text(err, pos, "stack"));
  }
  pos = 0;
  t.site = tagged_text(err, pos, "site");
  return t;
}

// A death-test matcher over the parsed stderr of the child; prints the whole text on failure.
template <class F>
inline ::testing::Matcher<const std::string &> transcript_is(F check)
{
  return ::testing::Truly([check](const std::string &err) {
    bool ok = check(parse_transcript(err));
    if (!ok)
      fprintf(stderr, "---- child stderr ----\n%s\n----------------------\n", err.c_str());
    return ok;
  });
}
