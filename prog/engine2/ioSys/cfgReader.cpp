/*
 * An INI-style text is parsed into named sections of key/value pairs, with every string copied
 * into string_allocator memory. parse clears the old contents and splits the text into lines.
 * parseLine tracks the current section and adds or replaces its pairs. Once all lines are read,
 * each section's pairs are sorted by key case-insensitively. The getters binary-search the current
 * section, so lookups are only valid after parse has finished. Keys seen before the first section
 * header are dropped.
 */
#include <ioSys/ost_cfgReader.h>
#include <ioSys/ost_files.h>
#include <generic/ost_sort.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum
{
  CFG_MAX_LINE = 511,
};

static bool is_cfg_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0 || c == 26; }

static int cmp_pairs(const void *a, const void *b)
{
  return stricmp_ci(((const CfgReader::Pair *)a)->key, ((const CfgReader::Pair *)b)->key);
}

CfgReader::CfgReader() : sections(default_allocator) {}

CfgReader::~CfgReader() { clear(); }

void CfgReader::clear()
{
  for (CfgDiv &div : sections)
  {
    for (Pair &p : div.pairs)
    {
      string_allocator->free(p.key);
      string_allocator->free(p.val);
    }
    string_allocator->free(div.name);
    // Sections are built in place with placement new, so their pair tables must be destroyed by
    // hand before clearing.
    div.pairs.~Tab<Pair>();
  }
  sections.clear();
  curSection = -1;
  includeCount = 0;
}

bool CfgReader::parse(const char *text)
{
  clear();
  if (!text)
    return false;
  const char *p = text;
  while (*p)
  {
    // With the '\r' of a "\r\n" already consumed below, this skips the '\n' that follows it.
    if (*p == '\n')
      p++;
    char line[CFG_MAX_LINE + 1];
    int n = 0;
    while (*p && *p != '\r' && *p != '\n')
    {
      // Lines longer than CFG_MAX_LINE are cut; the rest up to the line end is skipped.
      if (n < CFG_MAX_LINE)
        line[n++] = *p;
      p++;
    }
    if (*p)
      p++;
    line[n] = 0;
    parseLine(line);
  }
  for (CfgDiv &div : sections)
    if (div.pairs.size() > 1)
      sort_tab(div.pairs, cmp_pairs);
  return true;
}

int CfgReader::findSection(const char *name) const
{
  for (int i = 0; i < sections.size(); i++)
    if (stricmp_ci(sections[i].name, name) == 0)
      return i;
  return -1;
}

void CfgReader::setValue(CfgDiv &div, const char *key, const char *val, bool always_append)
{
  if (!always_append)
    for (Pair &p : div.pairs)
      if (stricmp_ci(p.key, key) == 0)
      {
        string_allocator->free(p.val);
        // A repeated key keeps its first position but takes the last value.
        p.val = dup_string(string_allocator, val);
        return;
      }
  Pair p = {dup_string(string_allocator, key), dup_string(string_allocator, val)};
  div.pairs.push_back(p, 8);
}

void CfgReader::parseLine(char *line)
{
  char *s = line;
  while (*s && is_cfg_blank(*s))
    s++;
  // Lines whose first non-blank character is '#', '\'', '/' or ';' are comments.
  if (!*s || strchr("#'/;", *s))
    return;

  if (*s == '[')
  {
    s++;
    while (*s && is_cfg_blank(*s))
      s++;
    if (!*s)
    {
      // A header with no name ends the current section, so following keys are dropped until the
      // next header.
      curSection = -1;
      return;
    }
    char *end = strchr(s, ']');
    // A missing ']' takes the rest of the line as the name.
    if (!end)
      end = s + strlen(s);
    while (end > s && is_cfg_blank(end[-1]))
      end--;
    *end = 0;
    // Headers naming an existing section, in any letter case, reopen it instead of adding another.
    curSection = findSection(s);
    if (curSection < 0)
    {
      if (sections.size() >= sections.capacity())
        sections.reserve(sections.capacity() + 8);
      CfgDiv *div = sections.push_back_uninit();
      div->name = dup_string(string_allocator, s);
      new (&div->pairs) Tab<Pair>(default_allocator);
      curSection = sections.size() - 1;
    }
    return;
  }

  if (curSection < 0)
    return;
  char *key = s;
  while (*s && *s != '=' && !is_cfg_blank(*s))
    s++;
  // A key with nothing after it on the line is ignored.
  if (!*s)
    return;
  *s++ = 0;
  // Any run of '=' and blanks separates key from value, so "k = = v" and "k v" both give v.
  while (*s && (*s == '=' || is_cfg_blank(*s)))
    s++;
  char quote = 0;
  if (*s == '"' || *s == '\'')
    quote = *s++;
  char *end = s + strlen(s);
  while (end > s && is_cfg_blank(end[-1]))
    end--;
  // The closing quote is dropped only when it matches the opening one; "a b" in quotes yields a b.
  if (quote && end > s && end[-1] == quote)
    end--;
  *end = 0;

  CfgDiv &div = sections[curSection];
  // Each INCLUDE line is kept under its own key, INCLUDE0, INCLUDE1 and so on, counted across the
  // whole text.
  if (strcmp(key, "INCLUDE") == 0)
  {
    char numbered[32];
    snprintf(numbered, sizeof(numbered), "INCLUDE%d", includeCount++);
    setValue(div, numbered, s, true);
  }
  else
    setValue(div, key, s, false);
}

const CfgReader::CfgDiv &CfgReader::getCurrentDiv() const
{
  if (curSection >= 0 && curSection < sections.size())
    return sections[curSection];
  // With no valid current section, lookups search this empty one and find nothing.
  static CfgDiv empty = {nullptr, Tab<Pair>(global_allocator)};
  return empty;
}

bool CfgReader::setCurrentSection(const char *name)
{
  int i = name ? findSection(name) : -1;
  if (i < 0)
    return false;
  curSection = i;
  return true;
}

const CfgReader::Pair *CfgReader::findPair(const CfgDiv &div, const char *key)
{
  if (!key)
    return nullptr;
  Pair k = {(char *)key, nullptr};
  // Binary search needs the sort done at the end of parse.
  return (const Pair *)tab_bsearch(div.pairs.size(), div.pairs.data, &k, sizeof(Pair), cmp_pairs);
}

bool CfgReader::getBool(const CfgDiv &div, const char *key)
{
  const Pair *p = findPair(div, key);
  if (!p)
    return false;
  for (const char *yes : {"on", "yes", "true"})
    if (stricmp_ci(p->val, yes) == 0)
      return true;
  for (const char *no : {"off", "no", "false"})
    if (stricmp_ci(p->val, no) == 0)
      return false;
  // Any other text is read as a number with base prefixes, so "0x10" is true and "0" is false; a
  // missing key is false.
  return strtol(p->val, nullptr, 0) != 0;
}

const char *CfgReader::getStr(const char *key, const char *def) const
{
  const Pair *p = findPair(getCurrentDiv(), key);
  return p ? p->val : def;
}

int CfgReader::getInt(const char *key, int def) const
{
  const Pair *p = findPair(getCurrentDiv(), key);
  // Base 0 reads "010" as octal, giving 8.
  return p ? (int)strtol(p->val, nullptr, 0) : def;
}

float CfgReader::getReal(const char *key, float def) const
{
  const Pair *p = findPair(getCurrentDiv(), key);
  return p ? (float)strtod(p->val, nullptr) : def;
}

Point4 CfgReader::getPoint4(const char *key, const Point4 &def) const
{
  const Pair *p = findPair(getCurrentDiv(), key);
  if (!p)
    return def;
  Point4 v = def;
  const char *s = p->val;
  for (int i = 0; i < 4; i++)
  {
    if (i > 0)
    {
      s = strchr(s, ',');
      // Fewer than four comma-separated parts, as in "1,2,3", return def whole rather than a
      // partly filled value.
      if (!s)
        return def;
      s++;
    }
    v[i] = (float)strtod(s, nullptr);
  }
  return v;
}
