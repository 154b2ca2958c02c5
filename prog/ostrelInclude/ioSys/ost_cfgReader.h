#pragma once
#include <generic/ost_tab.h>
#include <math/ost_point4.h>

// INI-like text in named sections of key and value strings. Malformed lines are
// ignored; keys compare letter-case-blind; "INCLUDE" keys are kept as INCLUDE0,
// INCLUDE1, ... in text order and never opened.
class CfgReader
{
public:
  struct Pair
  {
    char *key, *val; // string_allocator
  };
  struct CfgDiv
  {
    char *name; // string_allocator
    Tab<Pair> pairs; // sorted by key after a parse
  };

  CfgReader();
  ~CfgReader();
  CfgReader(const CfgReader &) = delete;
  CfgReader &operator=(const CfgReader &) = delete;

  // Clears, then parses; false only for a null text.
  bool parse(const char *text);
  void clear();

  int sectionCount() const { return sections.size(); }
  const CfgDiv &getSection(int i) const { return sections[i]; }
  // The current section, or an empty one when there is none.
  const CfgDiv &getCurrentDiv() const;
  // Makes the named section current (letter case ignored); false when there is none.
  bool setCurrentSection(const char *name);

  static const Pair *findPair(const CfgDiv &div, const char *key);

  // "on", "yes", "true" / "off", "no", "false", else an integer (automatic base) not 0.
  static bool getBool(const CfgDiv &div, const char *key);
  bool getBool(const char *key) const { return getBool(getCurrentDiv(), key); }
  const char *getStr(const char *key, const char *def) const;
  int getInt(const char *key, int def) const;
  float getReal(const char *key, float def) const;
  // Four comma-separated reals; fewer than four give the default.
  Point4 getPoint4(const char *key, const Point4 &def) const;

protected:
  void parseLine(char *line);
  int findSection(const char *name) const;
  void setValue(CfgDiv &div, const char *key, const char *val, bool always_append);

  Tab<CfgDiv> sections;
  int curSection = -1;
  int includeCount = 0;
};
