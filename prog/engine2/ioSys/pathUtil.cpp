/*
 * Text-only path normalization, plus the comparisons and splits built on it; nothing here touches
 * the disk. normalize_path strips blanks and a quote pair and turns '\' into '/'. It then
 * collapses doubled slashes and leading "./", removes "." segments and resolves "name/.." pairs.
 */
#include <ioSys/ost_files.h>
#include <string.h>

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

static void cut_chars(char *at, int count) { memmove(at, at + count, strlen(at + count) + 1); }

static void strip_blanks_and_quotes(char *p)
{
  // Repeats until stable, since dropping a quote pair can expose more blanks. Each pass removes
  // only the first two quotes.
  for (bool changed = true; changed;)
  {
    changed = false;
    int lead = 0;
    while (is_blank(p[lead]))
      lead++;
    if (lead)
      cut_chars(p, lead), changed = true;
    int len = (int)strlen(p);
    while (len > 0 && is_blank(p[len - 1]))
      p[--len] = 0, changed = true;
    char *q1 = strchr(p, '"');
    char *q2 = q1 ? strchr(q1 + 1, '"') : nullptr;
    if (q2)
    {
      cut_chars(q2, 1);
      cut_chars(q1, 1);
      changed = true;
    }
  }
}

static void remove_dot_segments(char *p)
{
  for (char *s = p; *s; s++)
    if (s[0] == '.' && s > p && (s[-1] == '/' || s[-1] == ':') && (s[1] == '/' || s[1] == 0))
    {
      cut_chars(s, s[1] ? 2 : 1);
      // Steps back so the character moved into place is checked as well.
      s--;
    }
}

static void resolve_dotdot_segments(char *p)
{
  char *s = p;
  while ((s = strstr(s, "/..")) != nullptr)
  {
    if (s[3] != '/' && s[3] != 0)
    {
      s += 3;
      continue;
    }
    char *seg = s;
    while (seg > p && seg[-1] != '/' && seg[-1] != ':')
      seg--;
    int seg_len = int(s - seg);
    if (seg_len == 0 || (seg_len == 2 && seg[0] == '.' && seg[1] == '.'))
    {
      s += 3;
      continue;
    }
    // Removes the segment, the "/.." and a following '/', then rescans from the start. Example:
    // "a/b/../c" becomes "a/c", and "a/../../b" becomes "../b".
    cut_chars(seg, seg_len + 3 + (s[3] == '/' ? 1 : 0));
    s = p;
  }
}

void normalize_path(char *p)
{
  if (!p)
    return;
  strip_blanks_and_quotes(p);
  if (!p[0])
    return;
  // Starts at the second character, so a leading '\' is kept.
  for (char *s = p + 1; *s; s++)
    if (*s == '\\')
      *s = '/';
  if (strlen(p) > 1)
  {
    for (char *s = p; (s = strstr(s, "//")) != nullptr;)
      cut_chars(s, 1);
    while (p[0] == '.' && p[1] == '/')
      cut_chars(p, 2);
  }
  remove_dot_segments(p);
  resolve_dotdot_segments(p);
}

static void copy_cut(char *dest, const char *src)
{
  size_t n = strnlen(src, DF_MAX_PATH - 1);
  memmove(dest, src, n);
  dest[n] = 0;
}

bool paths_equal(const char *a, const char *b)
{
  if (!a || !b)
    return !a && !b;
  char na[DF_MAX_PATH], nb[DF_MAX_PATH];
  copy_cut(na, a);
  copy_cut(nb, b);
  normalize_path(na);
  normalize_path(nb);
  // Example: "Data\A.txt" and "data/./a.TXT" compare equal.
  return stricmp_ci(na, nb) == 0;
}

char *get_file_folder(const char *src, char *dest)
{
  copy_cut(dest, src ? src : "");
  normalize_path(dest);
  if (char *slash = strrchr(dest, '/'))
    slash[1] = 0;
  else if (char *colon = strchr(dest, ':'))
    colon[1] = 0;
  else
    dest[0] = 0;
  return dest;
}

const char *get_file_ext(const char *path)
{
  if (!path || !*path)
    return nullptr;
  const char *dot = strrchr(path, '.');
  if (!dot)
    return nullptr;
  const char *bs = strrchr(path, '\\'), *fs = strrchr(path, '/');
  // Returns the last dot itself, or null when a separator follows it: "a/b.tar.gz" gives ".gz",
  // and "dir.v2/file" gives null.
  if ((bs && bs > dot) || (fs && fs > dot))
    return nullptr;
  return dot;
}
